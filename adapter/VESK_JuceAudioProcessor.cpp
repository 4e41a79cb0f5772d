#include "VESK_JuceAudioProcessor.h"

#include <exception>
#include <iostream>

#include "VESK_BinaryData.h"
#include "VESK_JuceAudioParameter.h"
#include "VESK_JuceAudioParameterFactory.h"
#include "VESK_JuceAudioProcessorEditor.h"
#include "VESK_PatcherState.h"
#include "VESK_PluginIdentity.h"
#include "VESK_PresetList.h"

namespace VESK {

JuceAudioProcessor::JuceAudioProcessor(const json& description, const json& presets, const BinaryData& data,
                                       JuceAudioParameterFactory* factory)
    : CoreObjectHolder(this),
      juce::AudioProcessor(makeBusesPropertiesForVESKObject(_core, description)),
      juce::Thread("fileLoadAndDealloc"),
      _midiInput(midiListRoom),
      _midiOutput(midiListRoom),
      _deallocQueue(std::make_unique<DeallocQueue>(32)),
      _loadQueue(std::make_unique<LoadQueue>(32))
{
    _formatManager.registerBasicFormats();

    std::unique_ptr<JuceAudioParameterFactory> ownFactory;
    if (factory == nullptr) {
        ownFactory = std::make_unique<JuceAudioParameterFactory>(description);
        factory = ownFactory.get();
    }

    json parameterRecords;
    if (description.is_object() && description.contains("parameters") && description.at("parameters").is_array()) {
        parameterRecords = description.at("parameters");
    }

    const Index count = _core.getNumParameters();
    std::int32_t hostIndex = 0;
    for (ParameterIndex i = 0; i < count; ++i) {
        juce::RangedAudioParameter* parameter = factory->create(_core, i);
        if (parameter == nullptr) {
            continue;
        }
        _paramIndexMap[i] = hostIndex++;
        addParameter(parameter);
        if (isNotifyRecord(parameterRecords, i)) {
            _notifyParams.insert(i);
        }
    }

    _initialPreset = _core.getPresetSync();
    _presetList = readPresetList(presets, _core);
    loadDeclaredDataRefs(description, data);

    startThread();
    startTimerHz(outgoingEventsPollHz);
}

JuceAudioProcessor::~JuceAudioProcessor()
{
    stopTimer();
    // Before any field goes: the thread reads the queues and the format manager.
    stopLoader();
}

void JuceAudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    _core.prepareToProcess(sampleRate, static_cast<Index>(samplesPerBlock), false);
}

void JuceAudioProcessor::releaseResources() {}

bool JuceAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    // Only what the patch really serves: it sums its input to mono and gives every output the
    // same signal, so a matched main pair, mono or stereo, is right. An unmatched pair is not
    // offered: a host that negotiates mono in and stereo out may still hand over two input
    // channels, and the VST3 wrapper then processes a blank buffer. Other buses, and the
    // declared layout as a whole, stay as the description made them.
    if (layouts.inputBuses.size() != getBusCount(true) || layouts.outputBuses.size() != getBusCount(false)) {
        return false;
    }
    bool declared = true;
    for (const bool isInput : {true, false}) {
        const auto& buses = isInput ? layouts.inputBuses : layouts.outputBuses;
        for (int i = 0; i < buses.size(); ++i) {
            const bool asDeclared = buses.getReference(i) == getBus(isInput, i)->getDefaultLayout();
            declared = declared && asDeclared;
            if (i > 0 && !asDeclared) {
                return false;
            }
        }
    }
    if (declared) {
        return true;
    }
    if (layouts.inputBuses.isEmpty() || layouts.outputBuses.isEmpty()) {
        return false;
    }
    const juce::AudioChannelSet& in = layouts.getMainInputChannelSet();
    return in == layouts.getMainOutputChannelSet()
        && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
}

juce::AudioProcessorEditor* JuceAudioProcessor::createEditor()
{
    return new VESKAudioProcessorEditor(this, _core);
}

bool JuceAudioProcessor::hasEditor() const { return true; }

const juce::String JuceAudioProcessor::getName() const { return juce::String(JuceStatic_Plugin_Name()); }

bool JuceAudioProcessor::acceptsMidi() const { return _core.getNumMidiInputPorts() != 0; }

bool JuceAudioProcessor::producesMidi() const { return _core.getNumMidiOutputPorts() != 0; }

bool JuceAudioProcessor::isMidiEffect() const { return false; }

bool JuceAudioProcessor::silenceInProducesSilenceOut() const { return false; }

double JuceAudioProcessor::getTailLengthSeconds() const { return 0.0; }

} // namespace VESK
