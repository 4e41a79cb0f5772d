// The entry JUCE's wrappers call once per plug-in instance.
#include "VESK_PluginEntry.h"

#include "VESK_BinaryData.h"
#include "VESK_EmbeddedDescription.h"
#include "VESK_JuceAudioParameterFactory.h"
#include "VESK_JuceAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Everything but the processor lives only while the processor is constructed.
    const VESK::BinaryDataImpl::Table table;
    const VESK::BinaryDataImpl binaryData(table);
    const nlohmann::json description = VESK::embeddedPatcherDescription();
    const nlohmann::json presets = VESK::embeddedPresetList();
    VESK::JuceAudioParameterFactory factory(description);
    return new VESK::JuceAudioProcessor(description, presets, binaryData, &factory);
}
