/*
 * Reads the description's parameter records once into a map from runtime index to meta object.
 * Then, per runtime parameter, it asks the core for its info and builds an EnumParameter, a
 * FloatParameter, or nothing when the parameter is invisible. The meta object supplies the ID
 * version hint and the automatable flag; without one a parameter gets hint 1 and is automatable.
 * The first create does the lookup and hands off to the virtual creators, which a subclass can
 * replace.
 */
#include "VESK_JuceAudioParameterFactory.h"

#include <exception>
#include <iostream>
#include <limits>

#include "VESK_JuceAudioParameter.h"

namespace VESK {

namespace {

// A JSON number as a 32-bit int, fractions cut toward zero; out-of-range values saturate.
std::int32_t toInt32(const nlohmann::json& number)
{
    if (number.is_number_float()) {
        const double d = number.get<double>();
        // Written as not-greater so NaN also enters: NaN gives 0, and -3e9 gives INT32_MIN.
        if (!(d > static_cast<double>(std::numeric_limits<std::int32_t>::min()))) {
            return d != d ? 0 : std::numeric_limits<std::int32_t>::min();
        }
        if (d >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
            return std::numeric_limits<std::int32_t>::max();
        }
        // Truncates toward zero: 2.9 gives 2, -2.9 gives -2.
        return static_cast<std::int32_t>(d);
    }
    if (number.is_number_unsigned()) {
        const auto u = number.get<std::uint64_t>();
        // Unsigned values above INT32_MAX, such as 5000000000, saturate to INT32_MAX.
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                   ? std::numeric_limits<std::int32_t>::max()
                   : static_cast<std::int32_t>(u);
    }
    const auto i = number.get<std::int64_t>();
    if (i < std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (i > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(i);
}

} // namespace

JuceAudioParameterFactory::JuceAudioParameterFactory(const json& description)
{
    try {
        // A description that is not an object, or has no parameters, leaves the map empty, so
        // every lookup falls back to defaults.
        if (!description.is_object() || !description.contains("parameters")) {
            return;
        }
        const json& parameters = description.at("parameters");
        if (!parameters.is_array()) {
            return;
        }
        for (const json& record : parameters) {
            // Records without an index or a meta key are skipped instead of failing the whole
            // list.
            if (!record.is_object() || !record.contains("index") || !record.contains("meta")) {
                continue;
            }
            const json& index = record.at("index");
            const json& meta = record.at("meta");
            if (!index.is_number() || !meta.is_object()) {
                continue;
            }
            // Widened from the signed 32-bit index, as the records' indices are written.
            const auto key = static_cast<ParameterIndex>(static_cast<std::int64_t>(toInt32(index)));
            // A repeated index keeps the last record's meta.
            _paramMeta[key] = meta;
        }
    } catch (const std::exception& e) {
        // A thrown json error stops the loop but keeps the records already stored.
        std::cerr << "exception reading parameters json " << e.what() << std::endl;
    }
}

JuceAudioParameterFactory::~JuceAudioParameterFactory() = default;

juce::RangedAudioParameter* JuceAudioParameterFactory::create(CoreObject& core, ParameterIndex index)
{
    ParameterInfo info; // invisible until the patcher describes the parameter
    info.visible = false;
    core.getParameterInfo(index, &info);
    if (!info.visible) {
        return nullptr;
    }

    const auto it = _paramMeta.find(index);
    // Copied out; a missing index yields a null json, which automate() and the versionhint check
    // treat as defaults.
    const json meta = it != _paramMeta.end() ? it->second : json();

    int versionHint = 1;
    if (meta.is_object() && meta.contains("versionhint") && meta.at("versionhint").is_number()) {
        // A fractional hint such as 2.7 is cut to 2.
        versionHint = toInt32(meta.at("versionhint"));
    }
    return create(core, index, info, versionHint, meta);
}

juce::RangedAudioParameter* JuceAudioParameterFactory::create(CoreObject& core, ParameterIndex index,
                                                              const ParameterInfo& info, int versionHint,
                                                              const json& meta)
{
    // Names alone do not make a choice parameter: steps 0 with names still gives a FloatParameter.
    if (info.enumValues != nullptr && info.steps >= 1) {
        return createEnum(core, index, info, versionHint, meta);
    }
    return createFloat(core, index, info, versionHint, meta);
}

juce::RangedAudioParameter* JuceAudioParameterFactory::createEnum(CoreObject& core, ParameterIndex index,
                                                                  const ParameterInfo& info, int versionHint,
                                                                  const json& meta)
{
    // Returns an owning raw pointer; the processor passes it to addParameter, which takes
    // ownership.
    return new EnumParameter(index, info, core, versionHint, automate(meta));
}

juce::RangedAudioParameter* JuceAudioParameterFactory::createFloat(CoreObject& core, ParameterIndex index,
                                                                   const ParameterInfo& info, int versionHint,
                                                                   const json& meta)
{
    return new FloatParameter(index, info, core, versionHint, automate(meta));
}

bool JuceAudioParameterFactory::automate(const json& meta)
{
    // Only a JSON boolean counts: a string "false" or a number 0 leaves the parameter automatable.
    if (meta.is_object() && meta.contains("automate") && meta.at("automate").is_boolean()) {
        return meta.at("automate").get<bool>();
    }
    return true;
}

} // namespace VESK
