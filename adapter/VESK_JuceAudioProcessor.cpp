#include "VESK_JuceAudioProcessor.h"

#include <algorithm>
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

// JUCE's timer thread picks a timer under its lock and calls it after letting go, and
// stopTimer() off the message thread does not wait for a callback already picked. So the
// timer is an object of its own: the processor detaches from it, waiting for a callback
// that runs, and the timer lives on until the message thread is past any callback that
// picked it.
class JuceAudioProcessor::OutgoingEventsTimer : public juce::Timer {
public:
    explicit OutgoingEventsTimer(JuceAudioProcessor& owner) : _owner(&owner) {}

    void timerCallback() override
    {
        if (auto* hook = timerPassHookForTests.load(std::memory_order_relaxed)) {
            hook();
        }
        std::lock_guard<std::mutex> lock(_ownerMutex);
        if (_owner != nullptr) {
            _owner->pollOutgoingEvents();
        }
    }

    // Returns once no callback runs on the owner; none reaches it afterwards.
    void detach()
    {
        stopTimer();
        std::lock_guard<std::mutex> lock(_ownerMutex);
        _owner = nullptr;
    }

private:
    std::mutex _ownerMutex;
    JuceAudioProcessor* _owner;
};

std::atomic<void (*)()> JuceAudioProcessor::timerPassHookForTests{nullptr};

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
    _eventsTimer = std::make_shared<OutgoingEventsTimer>(*this);
    _eventsTimer->startTimerHz(outgoingEventsPollHz);
}

JuceAudioProcessor::~JuceAudioProcessor()
{
    stopOutgoingEventsTimer();
    // Before any field goes: the thread reads the queues and the format manager.
    stopLoader();
}

void JuceAudioProcessor::stopOutgoingEventsTimer()
{
    if (_eventsTimer == nullptr) {
        return;
    }
    // Hosts may destroy the processor on their own thread (JUCE's LV2 wrapper on Linux does)
    // while the message thread runs the timers.
    _eventsTimer->detach();
    if (!juce::MessageManager::existsAndIsCurrentThread()) {
        // The message thread may have picked the timer and not yet called it: the message
        // holds the timer until that pass is over. Without a message manager there is no
        // callback, and a message that cannot be posted lets go of the timer at once.
        juce::MessageManager::callAsync([timer = _eventsTimer] {});
    }
    _eventsTimer.reset();
}

void JuceAudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    // Every preparation is a new start (hosts prepare on activation, after a release): forced,
    // so the patch forgets its signal memory and two renders of a session come out the same.
    _core.prepareToProcess(sampleRate, static_cast<Index>(samplesPerBlock), true);
    // Room for the bypassed blocks, which run the patch on a copy of their input.
    const int channels = std::max(getTotalNumInputChannels(), getTotalNumOutputChannels());
    _bypassScratch.setSize(channels, samplesPerBlock, false, false, true);
    _bypassScratchDouble.setSize(channels, samplesPerBlock, false, false, true);
    _bypassPieceMidi.ensureSize(bypassPieceMidiBytes);
}

void JuceAudioProcessor::releaseResources() {}

void JuceAudioProcessor::reset()
{
    // Hosts may call this on any thread, also while blocks run or a state is saved: the
    // next block that has the engine to itself does it.
    _core.requestCleanStart();
}

bool JuceAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    // Only the declared layout. A host granted another one may still hand over the declared
    // channel counts (a strict mono track asks for mono and then gives two channels per bus),
    // and the VST3 wrapper then processes a blank buffer. The declared stereo pair is fed
    // with a buffer we can process on every track kind; a mono track then gives its channel
    // to the first input, or to both.
    if (layouts.inputBuses.size() != getBusCount(true) || layouts.outputBuses.size() != getBusCount(false)) {
        return false;
    }
    for (const bool isInput : {true, false}) {
        const auto& buses = isInput ? layouts.inputBuses : layouts.outputBuses;
        for (int i = 0; i < buses.size(); ++i) {
            if (buses.getReference(i) != getBus(isInput, i)->getDefaultLayout()) {
                return false;
            }
        }
    }
    return true;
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
