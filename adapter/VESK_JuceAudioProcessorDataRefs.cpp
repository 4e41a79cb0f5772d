// Data references: the loader thread "fileLoadAndDealloc" and the data references the
// description declares.
#include <exception>
#include <iostream>
#include <string>

#include "VESK_BinaryData.h"
#include "VESK_JuceAudioProcessor.h"

namespace VESK {

void JuceAudioProcessor::run()
{
    while (!threadShouldExit()) {
        // Queued file loads and the freeing of released buffers run here.
        wait(500);
    }
}

void JuceAudioProcessor::loadDeclaredDataRefs(const json& description, const BinaryData& data)
{
    try {
        if (!description.is_object() || !description.contains("externalDataRefs")) {
            return;
        }
        const json& refs = description.at("externalDataRefs");
        if (!refs.is_array()) {
            return;
        }
        for (const json& ref : refs) {
            if (!ref.is_object() || !ref.contains("file") || !ref.contains("id")) {
                continue;
            }
            const std::string file = ref.at("file").get<std::string>();
            const std::string id = ref.at("id").get<std::string>();
            BinaryDataEntry entry;
            if (!data.get(file, entry) || entry.size == 0) {
                continue;
            }
            // The reader decodes from the embedded bytes in place, before construction ends.
            auto stream = std::make_unique<juce::MemoryInputStream>(entry.data, static_cast<std::size_t>(entry.size),
                                                                    false);
            std::unique_ptr<juce::AudioFormatReader> reader(_formatManager.createReaderFor(std::move(stream)));
            loadDataRef(juce::String::fromUTF8(id.c_str()), juce::String::fromUTF8(file.c_str()), std::move(reader));
        }
    } catch (const std::exception& e) {
        std::cerr << "exception reading/loading externalDataRefs" << e.what() << std::endl;
    }
}

void JuceAudioProcessor::loadDataRef(const juce::String& id, const juce::String& fileName,
                                     std::unique_ptr<juce::AudioFormatReader> reader)
{
    if (reader == nullptr) {
        return;
    }
    // Decoding and the hand-over to the core object come with the runtime's data-reference road;
    // until then the declared file is only recorded.
    const std::lock_guard<std::mutex> lock(_dataRefMutex);
    _dataRefFiles[id] = fileName;
}

} // namespace VESK
