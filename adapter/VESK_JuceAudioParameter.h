#pragma once
// Host parameters bound to one runtime parameter of a core object. They hold no value of
// their own: every read and write goes, normalised, through the core object's interface.
#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

#include "VESK_CoreObject.h"
#include "VESK_ParameterInfo.h"
#include "VESK_Types.h"

namespace VESK {

// "hashed_0x" and the eight lowercase hex digits of the runtime id's StringHasher value, so
// the host's identity of a parameter follows its runtime id, not its position.
juce::ParameterID paramIdForVESKParam(CoreObject& core, ParameterIndex index, int versionHint);

class FloatParameter : public juce::RangedAudioParameter {
public:
    FloatParameter(ParameterIndex index, const ParameterInfo& info, CoreObject& core, int versionHint,
                   bool automatable);
    ~FloatParameter() override;

    // Host reads the current normalised value: the runtime's, not a copy.
    float getValue() const override;
    // Host (or editor) sets a normalised value; an unchanged value queues nothing.
    void setValue(float value) override;
    // Host's reset target, normalised.
    float getDefaultValue() const override;
    // Host's display name, cut to the length it can show.
    juce::String getName(int maximumStringLength) const override;
    // Host's unit label.
    juce::String getLabel() const override;
    // Host's text for a normalised value: the runtime value with two decimals.
    juce::String getText(float normalisedValue, int maximumStringLength) const override;
    // Host turns typed text back into a normalised value.
    float getValueForText(const juce::String& text) const override;
    // Whether the host may record automation for this parameter.
    bool isAutomatable() const override;
    // The runtime id; the wrappers identify the parameter by the "hashed_0x" ID of the base.
    juce::String getParameterID() const override;
    // The plain range the host sees (steps follow from its interval).
    const juce::NormalisableRange<float>& getNormalisableRange() const override;

    ParameterIndex getVESKIndex() const { return _index; }

protected:
    // The runtime value of a normalised one.
    double toRuntimeValue(float normalisedValue) const;

    ParameterIndex _index;
    CoreObject& _core;
    juce::String _unit;
    juce::String _displayName;
    float _defaultValue;
    juce::NormalisableRange<float> _range;
    bool _automatable;
};

class EnumParameter : public FloatParameter {
public:
    EnumParameter(ParameterIndex index, const ParameterInfo& info, CoreObject& core, int versionHint,
                  bool automatable);
    ~EnumParameter() override;

    // Host's text for a normalised value: the name of the nearest choice, or empty outside them.
    juce::String getText(float normalisedValue, int maximumStringLength) const override;

private:
    std::vector<juce::String> _enumValues;
};

} // namespace VESK
