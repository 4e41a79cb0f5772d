#pragma once
// The built VST3 or LV2, loaded by JUCE's own plug-in hosting. Create, use and destroy it
// on the message thread, as JUCE's hosting requires.
#include "HostedOmbrelo.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace ombrelo_e2e {

class JuceHostedOmbrelo : public HostedOmbrelo {
public:
    enum class Format { vst3, lv2 };

    // `bundle`: the .vst3 bundle or the .lv2 bundle directory, absolute; `lv2Uri`: the plug-in's
    // URI in an LV2 bundle, by which JUCE's LV2 hosting finds it. Throws std::runtime_error.
    JuceHostedOmbrelo(Format format, const juce::File& bundle, const juce::String& lv2Uri, double sampleRate,
                      int maximumBlockSize);
    ~JuceHostedOmbrelo() override;

    std::string formatName() const override;
    void prepare(double sampleRate, int maximumBlockSize) override;
    void setParameter(const std::string& name, float normalised) override;
    float parameter(const std::string& name) const override;
    void process(float* left, float* right, int frames) override;
    void idle() override;
    std::vector<std::uint8_t> pluginState() override;
    void restorePluginState(const std::vector<std::uint8_t>& block) override;

    juce::AudioPluginInstance& instance() { return *_instance; }

private:
    juce::AudioProcessorParameter& find(const std::string& name) const;

    Format _format;
    juce::String _lv2Uri;
    std::unique_ptr<juce::AudioPluginFormat> _pluginFormat;
    std::unique_ptr<juce::AudioPluginInstance> _instance;
    juce::MidiBuffer _midi;
};

} // namespace ombrelo_e2e
