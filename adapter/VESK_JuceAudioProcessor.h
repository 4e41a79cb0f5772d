#pragma once
// The plug-in as JUCE sees it: a juce::AudioProcessor that embeds one core object and presents
// it to the host. Construction and teardown live in VESK_JuceAudioProcessor.cpp, the reading
// of the description in VESK_JuceAudioProcessorDescription.cpp, the audio block in
// VESK_JuceAudioProcessorBlock.cpp, outgoing events, state and programs in
// VESK_JuceAudioProcessorState.cpp (the saved block's format in VESK_StateBlock.cpp), and the
// loader thread in VESK_JuceAudioProcessorDataRefs.cpp.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "VESK_CoreObject.h"
#include "VESK_CoreObjectHolder.h"
#include "VESK_EventHandler.h"
#include "VESK_EventList.h"
#include "VESK_EventQueue.h" // the queues with their sanitizer annotations
#include "VESK_Events.h"
#include "VESK_Types.h"

namespace VESK {

class BinaryData;
class JuceAudioParameterFactory;
class PatcherState;
class PresetList;

// Engine time of one block, from the step before it to the step after it.
struct TimeConverter {
    double sampleRate = 0;
    MillisecondTime blockStart = 0;
    double millisecondsPerSample = 0;
    double samplesPerMillisecond = 0;
};

class JuceAudioProcessor : public EventHandler,
                           public CoreObjectHolder,
                           public juce::AudioProcessor,
                           private juce::Thread {
public:
    using json = nlohmann::json;

    // None of the four is kept; a null factory makes the processor use one of its own.
    JuceAudioProcessor(const json& description, const json& presets, const BinaryData& data,
                       JuceAudioParameterFactory* factory);
    // Any thread: returns once no timer callback runs on this processor or can start.
    ~JuceAudioProcessor() override;
    // The destructor's stop of the timer, for a wrapper that frees what the timer's drains
    // reach (its listeners) before the processor goes; the destructor's stop is then a no-op.
    // Not concurrently with the destructor.
    void stopOutgoingEventsTimer();

    // For tests: when set, called on the message thread as a pass of a processor's timer
    // begins, before the pass touches the timer, so that a test can hold a pass that has
    // picked the timer.
    static std::atomic<void (*)()> timerPassHookForTests;
    // For tests: whether the timer was stopped ahead of the destructor.
    bool outgoingEventsTimerStopped() const { return _eventsTimer == nullptr; }

    // Buses from the description's "inlets" and "outlets", else from the core's channel counts.
    static juce::AudioProcessor::BusesProperties makeBusesPropertiesForVESKObject(CoreObject& core,
                                                                                const json& description);

    CoreObject& getCoreObject() { return _core; }

    // Runtime parameter index -> host parameter index (visible parameters only).
    const std::unordered_map<ParameterIndex, std::int32_t>& getParamIndexMap() const { return _paramIndexMap; }
    // Runtime parameters whose patch-side changes are reported to the host.
    const std::set<ParameterIndex>& getNotifyParams() const { return _notifyParams; }

    // EventHandler (runtime callbacks)
    void eventsAvailable() override;
    void handleParameterEvent(const ParameterEvent& event) override;
    void handleMessageEvent(const MessageEvent& event) override;
    void handlePresetEvent(const PresetEvent& event) override;
    void handleStartupEvent(const StartupEvent& event) override;

    // Host prepares for playback at this rate with blocks of at most this size.
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    // Host has stopped playback; nothing is held that needs freeing.
    void releaseResources() override;
    // Host asks for a clean start: the next block begins from a clean signal state (any thread).
    void reset() override;
    // Host asks whether a layout is acceptable: only the declared one.
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    // Host hands one block of audio and MIDI, processed in place (audio thread).
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    // The same over double-precision channels (hosts call it only if double precision is declared).
    void processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    // Bypassed blocks: the audio passes unchanged, while the patch still takes in the host's
    // changes and reports its values (it runs on a copy of the input that is thrown away).
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    // Host opens the editor window; the host owns the result.
    juce::AudioProcessorEditor* createEditor() override;
    // Host asks whether an editor exists.
    bool hasEditor() const override;
    // Host shows the plug-in's name.
    const juce::String getName() const override;
    // Host routes MIDI in only when the patch has a MIDI input port.
    bool acceptsMidi() const override;
    // Host takes MIDI out only when the patch has a MIDI output port.
    bool producesMidi() const override;
    // This is an audio effect, not a MIDI effect.
    bool isMidiEffect() const override;
    // Host may not skip blocks of silent input: the patch's voices can still sound.
    bool silenceInProducesSilenceOut() const override;
    // Host keeps processing this long after input stops.
    double getTailLengthSeconds() const override;
    // Host lists programs: the start-up state plus the preset list.
    int getNumPrograms() override;
    // Host asks which program was last selected.
    int getCurrentProgram() override;
    // Host selects a program.
    void setCurrentProgram(int index) override;
    // Host shows a program's name.
    const juce::String getProgramName(int index) override;
    // Host renames a program; names are fixed.
    void changeProgramName(int index, const juce::String& newName) override;
    // Host saves the plug-in state into its project.
    void getStateInformation(juce::MemoryBlock& destData) override;
    // Host restores a saved state.
    void setStateInformation(const void* data, int sizeInBytes) override;
    // The same restore, telling whether the block was applied: false when it was refused
    // (nothing is applied then) or failed midway. For hosts whose restore call has a status.
    bool restoreState(const void* data, int sizeInBytes);

    // Message thread: hands the runtime's outgoing events to the handlers above. A timer
    // calls it while the audio thread has marked events as waiting; callable directly.
    void handleAsyncUpdate();

    // Pieces of host MIDI one block takes in (and the patch's MIDI out it keeps room for).
    static constexpr std::size_t midiListRoom = 256;
    // How often the message thread looks for outgoing events.
    static constexpr int outgoingEventsPollHz = 50;

    // Audio thread, around the core object's block: transport changes and the host's MIDI
    // into runtime events (the host's MIDI buffer is emptied), then the patch's MIDI back
    // into the host's buffer at sample offsets within a block of `frames` samples.
    TimeConverter preProcess(juce::MidiBuffer& midi);
    void postProcess(TimeConverter& converter, juce::MidiBuffer& midi, int frames);

    // Data references filled from audio files. Queues a load for the loader thread; one
    // calling thread at a time.
    void loadDataRef(const juce::String& id, const juce::File& file);
    // Decodes the reader's audio and hands it to the data reference id, on the calling thread;
    // once the loader thread is asked to exit, it stops between two pieces and hands nothing over.
    void loadDataRef(const juce::String& id, const juce::String& fileName,
                     std::unique_ptr<juce::AudioFormatReader> reader);
    // The one listener told of completed loads (a DataRefUpdatedMessage); null clears it.
    // Clear it before the listener is destroyed.
    void addDataRefListener(juce::MessageListener* listener);
    // The file name loaded into the data reference id, or the empty text.
    juce::String loadedDataRefFile(const juce::String& id);

private:
    class OutgoingEventsTimer;

    // Loader thread body: decodes queued files and frees released buffers.
    void run() override;
    // Message thread, from the timer: drains when the audio thread has marked events as waiting.
    void pollOutgoingEvents();

    // Adds the buses of an "inlets" or "outlets" array; false when ports is not an array.
    static bool readPortBuses(BusesProperties& buses, bool isInput, const std::string& defaultName,
                              const json& ports);
    // Whether the parameter record at this array position has "meta" "notify" true.
    static bool isNotifyRecord(const json& parameterRecords, ParameterIndex position);
    // The list of named presets for a non-empty preset JSON, or null (reported on stderr),
    // also when one of its presets does not fit the patch.
    static std::unique_ptr<PresetList> readPresetList(const json& presets, const CoreObject& core);
    template <typename Sample>
    void processBlockOf(juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midi);
    template <typename Sample>
    void processBypassedBlockOf(juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midi,
                                juce::AudioBuffer<Sample>& scratch);
    // Hands the queued outgoing events to the handlers, one drain at a time.
    void drainOutgoingEvents();
    // Under the LV2 wrapper: has every parameter's current value sent to the host.
    void announceValuesToLv2Host();

    // Loads the data references the description declares from the embedded binary files.
    void loadDeclaredDataRefs(const json& description, const BinaryData& data);
    // Stops the loader thread and frees what the release queue still holds; buffers the
    // runtime hands back afterwards (the core object is torn down last) are freed at once.
    void stopLoader();

    using DeallocQueue = moodycamel::ReaderWriterQueue<char*, 32>;
    using LoadQueue = moodycamel::ReaderWriterQueue<std::pair<juce::String, juce::File>, 32>;

    EventList<MidiEvent> _midiInput;
    EventList<MidiEvent> _midiOutput;
    std::unique_ptr<PresetList> _presetList;
    std::shared_ptr<const PatcherState> _initialPreset;
    std::int32_t _currentProgram = 0;
    bool _isInStartup = false;
    bool _isSettingPreset = false;
    std::unordered_map<ParameterIndex, std::int32_t> _paramIndexMap;
    std::set<ParameterIndex> _notifyParams;
    std::unordered_map<juce::String, juce::String> _dataRefFiles;
    std::mutex _dataRefMutex;
    double _lastTempo = -1;
    std::int32_t _lastTimeSigNumerator = 0;
    std::int32_t _lastTimeSigDenominator = 0;
    double _lastBeatTime = -1;
    bool _lastPlaying = false;
    juce::AudioFormatManager _formatManager;
    juce::MessageListener* _dataRefListener = nullptr;
    std::unique_ptr<DeallocQueue> _deallocQueue;
    std::unique_ptr<LoadQueue> _loadQueue;
    // Where the release callbacks push; shared with them, null once the queue is closed.
    std::shared_ptr<std::atomic<DeallocQueue*>> _releaseTarget =
        std::make_shared<std::atomic<DeallocQueue*>>(_deallocQueue.get());
    // Sized when preparing; the patch runs on these in bypassed blocks.
    juce::AudioBuffer<float> _bypassScratch;
    juce::AudioBuffer<double> _bypassScratchDouble;
    // The patch's MIDI out of a bypassed block's later pieces, one piece at a time: none
    // comes from the host. Room for a full outgoing list, each event a sample position, a
    // size and three bytes.
    juce::MidiBuffer _bypassPieceMidi;
    static constexpr std::size_t bypassPieceMidiBytes =
        midiListRoom * (sizeof(std::int32_t) + sizeof(std::uint16_t) + 3);
    // Drains run on the message thread and on whichever thread restores a state; never on
    // the audio thread, which only raises the flag below.
    std::mutex _drainMutex;
    // Set by the audio thread when the runtime has outgoing events, cleared by the timer
    // before it drains: a flag is all the audio thread touches, never a lock or the
    // message queue (whose post locks, allocates and writes to a pipe).
    std::atomic<bool> _eventsWaiting{false};
    // Calls pollOutgoingEvents at outgoingEventsPollHz; it may outlive the processor.
    std::shared_ptr<OutgoingEventsTimer> _eventsTimer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JuceAudioProcessor)
};

} // namespace VESK
