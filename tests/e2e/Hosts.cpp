#include "Hosts.h"

#include "JuceHostedOmbrelo.h"
#include "Rendering.h"
#include "StandInOmbrelo.h"

#include <stdexcept>

namespace ombrelo_e2e {

namespace {

// The build gives the binary inside the bundle: <bundle>/Contents/<architecture>-linux/<name>.so.
juce::File vst3Bundle()
{
    // Three parent steps climb from the .so past the architecture folder and Contents to the
    // bundle directory itself.
    return juce::File(OMBRELO_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

} // namespace

std::string hostName(Host host)
{
    switch (host) {
    case Host::standIn: return "StandIn";
    case Host::vst3: return "VST3";
    case Host::lv2: return "LV2";
    }
    // Reached only for a value outside the three enumerators, since the switch has no default.
    return "?";
}

std::unique_ptr<JuceHostedOmbrelo> openJuceHosted(Host host)
{
    if (host == Host::vst3)
        return std::make_unique<JuceHostedOmbrelo>(JuceHostedOmbrelo::Format::vst3, vst3Bundle(), juce::String(),
                                                   sampleRate, blockSize);
    if (host == Host::lv2)
        return std::make_unique<JuceHostedOmbrelo>(JuceHostedOmbrelo::Format::lv2, juce::File(OMBRELO_LV2_BUNDLE),
                                                   OMBRELO_LV2_URI, sampleRate, blockSize);
    // Host::standIn ends here, as it has its own C interface.
    throw std::invalid_argument(hostName(host) + " is not hosted through JUCE");
}

std::unique_ptr<HostedOmbrelo> openOmbrelo(Host host)
{
    std::unique_ptr<HostedOmbrelo> plugin;
    if (host == Host::standIn) {
        plugin = std::make_unique<StandInOmbrelo>(OMBRELO_AU_LIBRARY);
    } else {
        plugin = openJuceHosted(host);
    }
    // For the JUCE-hosted formats this throws when the plug-in is not stereo in and out.
    plugin->prepare(sampleRate, blockSize);
    return plugin;
}

} // namespace ombrelo_e2e
