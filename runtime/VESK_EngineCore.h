#pragma once
// The single-threaded scheduler and block processor that owns and runs the installed patcher.
#include <functional>
#include <memory>
#include <vector>

#include "VESK_EngineInterface.h"
#include "VESK_EventHandler.h"
#include "VESK_EventList.h"
#include "VESK_Events.h"
#include "VESK_ParamNameHash.h"
#include "VESK_ParameterEventInterface.h"
#include "VESK_PatcherInterface.h"
#include "VESK_PublishedParameterValues.h"

namespace VESK {

class PatcherState;
class PatcherEventSender;

class EngineCore : public EngineInterface, public ParameterEventInterface, public ProbingInterface {
public:
    EngineCore();
    EngineCore(const EngineCore&) = delete;
    EngineCore& operator=(const EngineCore&) = delete;
    ~EngineCore() override;

    virtual PatcherInterface& getPatcher() const;
    virtual bool prepareToProcess(double sampleRate, Index maxBlockSize, bool force);

    // Parameter queries reach the installed patcher; setting through the engine does nothing.
    Index getNumParameters() const override;
    const char* getParameterName(ParameterIndex index) const override;
    const char* getParameterId(ParameterIndex index) const override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override;
    ParameterValue getParameterValue(ParameterIndex index) override;
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override;

    virtual bool setPatcher(UniquePtr<PatcherInterface> patcher);
    virtual Index InitialActiveParameterInterfaces() { return 4; }
    // Type 3: a trigger interface; any other type: a synchronous interface.
    virtual ParameterEventInterfaceUniquePtr createParameterInterface(ParameterEventInterface::Type type,
                                                                      EventHandler* handler);
    void scheduleEvent(EventVariant event) override;
    void* getProbingChannels(std::uint32_t outletId) const override;
    virtual void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                         Index numOutputs, Index frames, const EventList<MidiEvent>* midiInput,
                         EventList<MidiEvent>* midiOutput);
    virtual void setPresetSync(std::unique_ptr<PatcherState> preset);
    virtual std::shared_ptr<const PatcherState> getPresetSync();
    virtual void beginProcessDataRefs() {}
    virtual void endProcessDataRefs() {}
    void setScheduleCallback(std::function<void(MillisecondTime)> callback) override;
    void drainEvents() override {}

    // EngineInterface: clocks and re-targeting (scheduler)
    void scheduleClockEvent(EventTarget* target, ClockId clockIndex, MillisecondTime time) override;
    void scheduleClockEventWithValue(EventTarget* target, ClockId clockIndex, MillisecondTime time,
                                     ParameterValue value) override;
    void flushClockEvents(EventTarget* target, ClockId clockIndex, bool execute) override;
    void flushClockEventsWithValue(EventTarget* target, ClockId clockIndex, ParameterValue value,
                                   bool execute) override;
    void updatePatcherEventTarget(const EventTarget*, PatcherEventTarget*) override {}
    void rescheduleEventTarget(const EventTarget*) override {}

    // EngineInterface: services to the patch
    void sendMidiEvent(int port, int b1, int b2, int b3, MillisecondTime time) override;
    void sendMidiEventList(int port, const listbase<double, 0>& bytes, MillisecondTime time) override;
    void sendOutlet(EngineLink* sender, Index outletIndex, ParameterValue value, std::int64_t sampleOffset) override;
    void sendDataRefUpdated(DataRefIndex index) override;
    void sendTempoEvent(double tempo) override;
    void sendTransportEvent(TransportState state) override;
    void sendBeatTimeEvent(double beattime) override;
    void sendTimeSignatureEvent(std::int64_t numerator, std::int64_t denominator) override;
    void sendNumMessage(MessageTag tag, MessageTag objectId, double number, MillisecondTime time) override;
    void sendListMessage(MessageTag tag, MessageTag objectId, const listbase<double, 0>& list,
                         MillisecondTime time) override;
    void sendBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    void notifyParameterValueChanged(ParameterIndex index, ParameterValue value, bool ignoreValue) override;
    void scheduleParameterChange(ParameterIndex index, ParameterValue value, MillisecondTime offset) override;
    void scheduleParameterBang(ParameterIndex index, MillisecondTime offset) override;
    MillisecondTime getCurrentTime() override { return _currentTime; }
    void presetTouched() override;

    // Not virtual.
    void processEventsUntil(MillisecondTime time);
    void handlePresetEvent(const PresetEvent& event);
    void addToActiveInterfaces(ParameterEventInterfaceImpl* impl);
    void removeFromActiveInterfaces(ParameterEventInterfaceImpl* impl); // every occurrence
    bool isDispatching() const { return _dispatchContext != nullptr; }
    // The patcher is rendering or having a preset applied.
    bool isInsidePatcher() const { return _insidePatcherProcess || _startupOrPreset; }
    void sendOutgoingEvent(const EventVariant& event);
    void notifyOutgoingEvents();
    void notifyParameterValueChanged(ParameterEvent cause, ParameterIndex index, ParameterValue value);

    void setPatcherChangedHandler(PatcherChangedHandler* handler) { _patcherChangedHandler = handler; }
    ParameterIndex getParameterIndexForID(const char* id) const { return _parameterIdIndex.get(id); }
    void setCurrentTime(MillisecondTime time) { _currentTime = time; }
    MillisecondTime getMinimumClockSpacing() const { return _minimumClockSpacing; }
    const std::vector<ParameterEventInterfaceImpl*>& getActiveInterfaces() const { return _activeInterfaces; }
    // The patch's values as reported to the interfaces; safe to read while a block runs.
    const PublishedParameterValues& getPublishedParameterValues() const { return _publishedValues; }

    static constexpr MillisecondTime InitialClockSpacing = 0.02267573696; // one sample at 44100 Hz
    // What one block can bring into the lists: the host's MIDI (256 events in the host
    // adapter's list), MIDI kept from blocks that passed through (256), transport and
    // parameter changes, and the patch's own clocks; with room to spare, so that the block
    // road never grows them.
    static constexpr std::size_t InitialListRoom = 1024;
    // A flush takes its matches from both lists.
    static constexpr std::size_t FlushRoom = 2 * InitialListRoom;

protected:
    struct DispatchContext {
        EngineCore* engine;
        MillisecondTime end;
        std::size_t position; // of the running event in the current list
    };

    void moveScheduledEventsToCurrent(MillisecondTime time);
    // Tells the interface that queued a parameter event that the patch is being handed it.
    void noteParameterEventDispatched(const ParameterEvent& event);
    void doSendMidiEvent(MidiEvent event);
    template <typename Match>
    void doFlushClockEvents(bool execute, Match match);
    void applyClockSpacing(ClockEvent& clock) const;
    void removeTargetedScheduledEvents();
    void installPatcher(UniquePtr<PatcherInterface>& patcher);
    void startPatcher(PatcherStateInterface& state);
    void rebuildParameterIdIndex();
    // Re-reads every value of the installed patcher; only while no block runs.
    void publishPatcherValues();
    void refreshActiveInterfaces();
    // The engine is going: every interface still on the active list is told, so that a
    // synchronous one outliving the engine does not reach back into it.
    void deactivateActiveInterfaces();
    void applyPreset(MillisecondTime time, PatcherState& preset);
    std::shared_ptr<const PatcherState> capturePreset();
    PatcherEventSender makeSender();

    // Fields in their documented order.
    UniquePtr<PatcherInterface> _patcher;
    MillisecondTime _currentTime = 0.0;
    EventList<EventVariant> _currentEvents;
    EventList<EventVariant> _scheduledEvents;
    bool _insidePatcherProcess = false;
    std::vector<ParameterEventInterfaceImpl*> _activeInterfaces;
    PatcherChangedHandler* _patcherChangedHandler = nullptr;
    ParamNameHash _parameterIdIndex;
    std::function<void(MillisecondTime)> _scheduleCallback;
    MillisecondTime _minimumClockSpacing = InitialClockSpacing;
    DispatchContext* _dispatchContext = nullptr;
    bool _startupOrPreset = false;
    EventList<MidiEvent>* _midiOutput = nullptr;
    bool _presetTouched = false;
    PublishedParameterValues _publishedValues;
    std::vector<EventVariant> _flushedEvents; // matches of the running flushes, in delivery order
};

// Target of any kind that carries one, as an EventTarget (null for the kinds without).
const EventTarget* eventTargetOf(const EventVariant& event);

} // namespace VESK
