#pragma once
// Decides for each runtime parameter whether the host gets a parameter, of which class,
// with which ID version and whether it is automatable, from the description's "meta" records.
#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <unordered_map>

#include "VESK_CoreObject.h"
#include "VESK_ParameterInfo.h"
#include "VESK_Types.h"

namespace VESK {

class JuceAudioParameterFactory {
public:
    using json = nlohmann::json;

    explicit JuceAudioParameterFactory(const json& description);
    virtual ~JuceAudioParameterFactory();

    // A new host parameter for the runtime parameter, or null when it is not visible.
    juce::RangedAudioParameter* create(CoreObject& core, ParameterIndex index);

    virtual juce::RangedAudioParameter* create(CoreObject& core, ParameterIndex index, const ParameterInfo& info,
                                               int versionHint, const json& meta);
    virtual juce::RangedAudioParameter* createEnum(CoreObject& core, ParameterIndex index,
                                                   const ParameterInfo& info, int versionHint, const json& meta);
    virtual juce::RangedAudioParameter* createFloat(CoreObject& core, ParameterIndex index,
                                                    const ParameterInfo& info, int versionHint, const json& meta);

    // "automate" of the meta object when it is a boolean; true otherwise.
    bool automate(const json& meta);

private:
    std::unordered_map<ParameterIndex, json> _paramMeta;
};

} // namespace VESK
