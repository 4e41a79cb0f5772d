// The entry JUCE's wrappers call once per plug-in instance.
#include "VESK_PluginEntry.h"

#include "VESK_BinaryData.h"
#include "VESK_EmbeddedDescription.h"
#include "VESK_JuceAudioParameterFactory.h"
#include "VESK_JuceAudioProcessor.h"

namespace {

thread_local juce::AudioProcessor* createdOnThisThread = nullptr;

} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Everything but the processor lives only while the processor is constructed.
    const VESK::BinaryDataImpl::Table table;
    const VESK::BinaryDataImpl binaryData(table);
    const nlohmann::json description = VESK::embeddedPatcherDescription();
    const nlohmann::json presets = VESK::embeddedPresetList();
    VESK::JuceAudioParameterFactory factory(description);
    createdOnThisThread = new VESK::JuceAudioProcessor(description, presets, binaryData, &factory);
    return createdOnThisThread;
}

namespace VESK {

juce::AudioProcessor* takeProcessorCreatedOnThisThread()
{
    juce::AudioProcessor* processor = createdOnThisThread;
    createdOnThisThread = nullptr;
    return processor;
}

} // namespace VESK
