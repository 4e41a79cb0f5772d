// The processor's readers of the embedded description and the preset list. They run only
// during construction; errors of the JSON library are reported on stderr and construction goes on.
#include <exception>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>

#include "VESK_JuceAudioProcessor.h"
#include "VESK_PresetList.h"
#include "VESK_StateBlock.h"

namespace VESK {

namespace {

int channelCount(Index n) { return n > 1024 ? 1024 : static_cast<int>(n); }

} // namespace

// Signal ports counted per bus name; one bus per name, in byte order of the names.
bool JuceAudioProcessor::readPortBuses(BusesProperties& buses, bool isInput, const std::string& defaultName,
                                       const json& ports)
{
    if (!ports.is_array()) {
        return false;
    }
    std::map<std::string, int> counts;
    for (const nlohmann::json& port : ports) {
        if (!port.is_object() || !port.contains("index") || !port.contains("tag") || !port.contains("type")) {
            continue;
        }
        // A "type" that is not text throws: the whole description is then distrusted.
        if (port.at("type").get<std::string>() != "signal") {
            continue;
        }
        std::string name = defaultName;
        if (port.contains("meta")) {
            const nlohmann::json& meta = port.at("meta");
            if (meta.is_object() && meta.contains("bus") && meta.at("bus").is_string()) {
                name = meta.at("bus").get<std::string>();
            }
        }
        ++counts[name];
    }
    for (const auto& [name, count] : counts) {
        buses.addBus(isInput, juce::String::fromUTF8(name.c_str()), juce::AudioChannelSet::canonicalChannelSet(count),
                     true);
    }
    return true;
}

juce::AudioProcessor::BusesProperties JuceAudioProcessor::makeBusesPropertiesForVESKObject(CoreObject& core,
                                                                                         const json& description)
{
    try {
        if (description.is_object() && description.contains("inlets")) {
            BusesProperties buses;
            if (readPortBuses(buses, true, "Input", description.at("inlets")) && description.contains("outlets")
                && readPortBuses(buses, false, "Output", description.at("outlets"))) {
                return buses;
            }
        }
    } catch (const std::exception&) {
        std::cerr << "exception processing inlet json" << std::endl;
    }

    BusesProperties fallback;
    if (const Index inputs = core.getNumInputChannels(); inputs != 0) {
        fallback.addBus(true, "Input", juce::AudioChannelSet::canonicalChannelSet(channelCount(inputs)), true);
    }
    if (const Index outputs = core.getNumOutputChannels(); outputs != 0) {
        fallback.addBus(false, "Output", juce::AudioChannelSet::canonicalChannelSet(channelCount(outputs)), true);
    }
    return fallback;
}

bool JuceAudioProcessor::isNotifyRecord(const json& parameterRecords, ParameterIndex position)
{
    // By array position, not by the record's "index"; only the boolean true counts.
    if (!parameterRecords.is_array() || position >= parameterRecords.size()) {
        return false;
    }
    const json& record = parameterRecords[static_cast<json::size_type>(position)];
    if (!record.is_object() || !record.contains("meta")) {
        return false;
    }
    const json& meta = record.at("meta");
    if (!meta.is_object() || !meta.contains("notify")) {
        return false;
    }
    const json& notify = meta.at("notify");
    return notify.is_boolean() && notify.get<bool>();
}

std::unique_ptr<PresetList> JuceAudioProcessor::readPresetList(const json& presets, const CoreObject& core)
{
    // null, {} and [] mean no list; any other value is handed on as JSON text.
    if (presets.empty()) {
        return nullptr;
    }
    try {
        auto list = std::make_unique<PresetList>(presets.dump());
        // A program is applied on the audio thread, where a preset the patch cannot apply
        // would fail halfway: the list is checked whole here, as a state block is.
        for (std::size_t i = 0; i < list->size(); ++i) {
            std::string reason;
            if (!presetFitsPatch(*list->presetAtIndex(i), core, reason)) {
                throw std::invalid_argument("preset " + std::to_string(i + 1) + " (" + list->presetNameAtIndex(i)
                                            + "): " + reason);
            }
        }
        return list;
    } catch (const std::exception& e) {
        std::cerr << "exception reading presets json " << e.what() << std::endl;
    }
    return nullptr;
}

} // namespace VESK
