#pragma once
// One Ombrelo instance as some host sees it: the built VST3 or LV2 through JUCE's plug-in
// hosting, or the Audio Unit stand-in through its C interface. The tests drive all of them
// the same way and compare what comes out.
#include <cstdint>
#include <string>
#include <vector>

namespace ombrelo_e2e {

class HostedOmbrelo {
public:
    virtual ~HostedOmbrelo() = default;

    virtual std::string formatName() const = 0;
    // Stereo in, stereo out.
    virtual void prepare(double sampleRate, int maximumBlockSize) = 0;
    // Normalised values (0 to 1) by the parameter's name; a missing name fails the test.
    virtual void setParameter(const std::string& name, float normalised) = 0;
    virtual float parameter(const std::string& name) const = 0;
    // In place: the two channels hold the input and receive the output.
    virtual void process(float* left, float* right, int frames) = 0;
    // Delivers the plug-in's pending messages, as a host's main loop does between blocks.
    virtual void idle() = 0;
    // The plug-in's own state block, unwrapped from whatever the format puts around it.
    virtual std::vector<std::uint8_t> pluginState() = 0;
    virtual void restorePluginState(const std::vector<std::uint8_t>& block) = 0;
};

} // namespace ombrelo_e2e
