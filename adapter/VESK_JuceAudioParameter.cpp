/*
 * Builds host parameters that forward every value read and write to the core object by runtime
 * index. Each keeps only facts fixed at construction: the hashed host ID, unit, display name,
 * normalised default and plain range. EnumParameter overrides only the text output, naming the
 * choice nearest the runtime value with round-half-even.
 */
#include "VESK_JuceAudioParameter.h"

#include <cmath>
#include <cstdio>

#include "VESK_String.h"

namespace VESK {

juce::ParameterID paramIdForVESKParam(CoreObject& core, ParameterIndex index, int versionHint)
{
    const std::uint32_t hash = StringHasher::hash(core.getParameterId(index));
    char text[24];
    // %08x gives eight digits for any 32-bit value, so a hash of 0x1f becomes hashed_0x0000001f,
    // 17 characters inside the 24-byte buffer.
    std::snprintf(text, sizeof(text), "hashed_0x%08x", static_cast<unsigned int>(hash));
    return juce::ParameterID(juce::String(text), versionHint);
}

namespace {

juce::NormalisableRange<float> rangeOf(const ParameterInfo& info)
{
    // Interval 1 means one unit of the parameter's own scale, whatever the number of steps.
    const float interval = info.steps != 0 ? 1.0f : 0.0f;
    // Linear skew; a 0..10 range with any nonzero steps snaps to 0, 1, …, 10, while steps 0 gives
    // interval 0, a continuous range.
    return juce::NormalisableRange<float>(static_cast<float>(info.minimum), static_cast<float>(info.maximum),
                                          interval, 1.0f, false);
}

juce::String displayNameOf(CoreObject& core, ParameterIndex index, const ParameterInfo& info)
{
    // A null or empty display name falls back to the runtime id, not to the name given to the base
    // class.
    if (info.displayName != nullptr && info.displayName[0] != '\0') {
        return juce::String::fromUTF8(info.displayName);
    }
    return juce::String::fromUTF8(core.getParameterId(index));
}

// Round half to even, independent of the floating-point environment's rounding mode.
double roundHalfEven(double x)
{
    const double r = std::round(x);
    // std::round sends halves away from zero, so exact halves are redone on x/2: 2.5 gives
    // 2*round(1.25)=2, 3.5 gives 4, -2.5 gives -2.
    if (std::fabs(x - std::trunc(x)) == 0.5) {
        return 2.0 * std::round(x / 2.0);
    }
    return r;
}

} // namespace

// The normalised default is computed once here from the initial value and returned unchanged
// afterwards.
FloatParameter::FloatParameter(ParameterIndex index, const ParameterInfo& info, CoreObject& core, int versionHint,
                               bool automatable)
    : juce::RangedAudioParameter(paramIdForVESKParam(core, index, versionHint),
                                 juce::String::fromUTF8(core.getParameterName(index))),
      _index(index),
      _core(core),
      _unit(info.unit != nullptr ? juce::String::fromUTF8(info.unit) : juce::String()),
      _displayName(displayNameOf(core, index, info)),
      _defaultValue(static_cast<float>(core.convertToNormalizedParameterValue(index, info.initialValue))),
      _range(rangeOf(info)),
      _automatable(automatable)
{
}

FloatParameter::~FloatParameter() = default;

float FloatParameter::getValue() const { return static_cast<float>(_core.getParameterNormalized(_index)); }

void FloatParameter::setValue(float value)
{
    // Compared in float against the core's value narrowed to float, so a write equal at float
    // precision makes no core call.
    if (value != getValue()) {
        _core.setParameterValueNormalized(_index, value, 0);
    }
}

float FloatParameter::getDefaultValue() const { return _defaultValue; }

juce::String FloatParameter::getName(int maximumStringLength) const
{
    return _displayName.substring(0, maximumStringLength);
}

juce::String FloatParameter::getLabel() const { return _unit; }

double FloatParameter::toRuntimeValue(float normalisedValue) const
{
    return _core.convertFromNormalizedParameterValue(_index, normalisedValue);
}

juce::String FloatParameter::getText(float normalisedValue, int maximumStringLength) const
{
    // The base formatter gets the runtime value: if the core maps 0.25 to 0.5, the text reads
    // 0.50.
    return juce::AudioProcessorParameter::getText(static_cast<float>(toRuntimeValue(normalisedValue)),
                                                  maximumStringLength);
}

float FloatParameter::getValueForText(const juce::String& text) const
{
    // Only the leading number counts: "0.5 dB" reads as 0.5, text with no number as 0, before the
    // core normalises it.
    return static_cast<float>(_core.convertToNormalizedParameterValue(_index, text.getFloatValue()));
}

bool FloatParameter::isAutomatable() const { return _automatable; }

juce::String FloatParameter::getParameterID() const { return juce::String::fromUTF8(_core.getParameterId(_index)); }

const juce::NormalisableRange<float>& FloatParameter::getNormalisableRange() const { return _range; }

EnumParameter::EnumParameter(ParameterIndex index, const ParameterInfo& info, CoreObject& core, int versionHint,
                             bool automatable)
    : FloatParameter(index, info, core, versionHint, automatable)
{
    // Reads exactly steps names, so the array must hold that many; a null name becomes empty, and
    // with no array the list stays empty and getText returns empty text.
    if (info.enumValues != nullptr) {
        for (std::int32_t i = 0; i < info.steps; ++i) {
            const char* text = info.enumValues[i];
            _enumValues.push_back(text != nullptr ? juce::String::fromUTF8(text) : juce::String());
        }
    }
}

EnumParameter::~EnumParameter() = default;

juce::String EnumParameter::getText(float normalisedValue, int maximumStringLength) const
{
    const double x = toRuntimeValue(normalisedValue);
    if (!std::isfinite(x)) {
        return {};
    }
    // Runtime 0.5 picks index 0; 1.5 rounds to 2, out of range for two choices, giving empty text;
    // -0.4 rounds to -0.0, which passes the check and selects index 0.
    const double i = roundHalfEven(x);
    if (i < 0.0 || i >= static_cast<double>(_enumValues.size())) {
        return {};
    }
    return _enumValues[static_cast<std::size_t>(i)].substring(0, maximumStringLength);
}

} // namespace VESK
