#pragma once
// The three ways of hosting the built plug-in, by the artefact paths the build gives.
#include "HostedOmbrelo.h"

#include <memory>
#include <string>

namespace ombrelo_e2e {

enum class Host { standIn, vst3, lv2 };

std::string hostName(Host host);

class JuceHostedOmbrelo;

// Opened and prepared for stereo at the tests' sample rate and block size. Throws.
std::unique_ptr<HostedOmbrelo> openOmbrelo(Host host);

// The VST3 or the LV2 through JUCE's hosting, opened but not prepared: the caller may choose
// the bus layout first. Throws.
std::unique_ptr<JuceHostedOmbrelo> openJuceHosted(Host host);

} // namespace ombrelo_e2e
