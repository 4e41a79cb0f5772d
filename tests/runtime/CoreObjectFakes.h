/*
 * Provides test doubles that tests wire together: makePatcher creates a ParamPatcher and hands its
 * ownership to a CoreObject while the test keeps a raw pointer, and a RecordingHandler attached to
 * that core object collects the events it passes out. ParamPatcher stores parameter values in
 * atomics, reports each change to its engine, and records parameter and message events on the
 * audio thread for later inspection. RecordingHandler's drain pulls queued events into its list,
 * so tests call it before reading events. CoreRig builds the full setup in a fixed order: handler,
 * then patcher, then core object, then buffers. It prepares the core object for 64-frame blocks at
 * 48 kHz.
 */
#pragma once
// A small patcher with parameters that behaves like a generated patch towards its engine
// (every set is reported, changes touch the preset), a handler that records what it is
// handed, and a core object around them. Used by the core object and asynchronous interface tests.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "VESK.h"

namespace core_test {

using VESK::Index;
using VESK::MillisecondTime;
using VESK::ParameterIndex;
using VESK::ParameterValue;

// Parameters range over [0, 10]; the normalised value is a tenth of it.
class ParamPatcher : public VESK::PatcherInterfaceImpl {
public:
    // One processParameterEvent call as the patch received it; value is the raw argument, before
    // clamping.
    struct Received {
        ParameterIndex index;
        double value;
        MillisecondTime time;
    };
    // One message event; number stays 0 for lists and bangs, and list is filled only for lists.
    struct Message {
        VESK::MessageEvent::Type type;
        VESK::MessageTag tag;
        VESK::MessageTag objectId;
        MillisecondTime time;
        double number;
        std::vector<double> list;
    };

    // Ids are "p0", "p1", … in index order; destroyed, when given, is a counter the destructor
    // increments.
    explicit ParamPatcher(Index numParameters = 4, int* destroyed = nullptr)
        : _values(numParameters), _destroyed(destroyed)
    {
        for (Index i = 0; i < numParameters; ++i) {
            _ids.push_back("p" + std::to_string(i));
        }
    }
    // Lets a test count how many patchers the core object has deleted, for example on replacement
    // or teardown.
    ~ParamPatcher() override
    {
        if (_destroyed != nullptr) {
            ++*_destroyed;
        }
    }

    // Audio-thread records; read them only once the blocks have stopped.
    std::vector<Received> received;
    std::vector<Message> messages;
    int processCount = 0;
    // Runs after the outputs are written, on the thread running the block, once per process call.
    std::function<void(ParamPatcher&)> onProcess;

    // The patch's own change of a parameter, reported like every set.
    void setValue(ParameterIndex index, double value)
    {
        // Out-of-range indices are dropped with no engine notice.
        if (index >= _values.size()) {
            return;
        }
        const double v = clamp(value);
        const double old = _values[index].load(std::memory_order_relaxed);
        _values[index].store(v, std::memory_order_relaxed);
        // Notifies even when the value is unchanged, so the engine must already be set;
        // setValue(0, 12) with an old value of 10 clamps to 10, notifies, and skips presetTouched.
        getEngine()->notifyParameterValueChanged(index, v, false);
        if (v != old) {
            getEngine()->presetTouched();
        }
    }
    // Atomic only so that a test may create an interface while blocks run.
    double value(ParameterIndex index) const { return _values[index].load(std::memory_order_relaxed); }

    Index getNumParameters() const override { return _values.size(); }
    const char* getParameterName(ParameterIndex index) const override { return getParameterId(index); }
    const char* getParameterId(ParameterIndex index) const override
    {
        // An unknown index yields an empty id rather than failing.
        return index < _ids.size() ? _ids[index].c_str() : "";
    }
    void getParameterInfo(ParameterIndex, VESK::ParameterInfo*) const override {}
    ParameterValue getParameterValue(ParameterIndex index) override
    {
        return index < _values.size() ? value(index) : 0.0;
    }
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime) override
    {
        setValue(index, value);
    }
    ParameterValue convertToNormalizedParameterValue(ParameterIndex, ParameterValue v) const override
    {
        // Clamps before normalising: 25 gives 1.0 and 4 gives 0.4. The reverse direction does not
        // clamp, so 1.5 gives 15.
        return clamp(v) / 10.0;
    }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex, ParameterValue v) const override
    {
        return v * 10.0;
    }
    ParameterValue constrainParameterValue(ParameterIndex, ParameterValue v) const override { return clamp(v); }

    void initialize() override {}
    Index getNumMidiInputPorts() const override { return 1; }
    Index getNumMidiOutputPorts() const override { return 0; }
    Index getNumInputChannels() const override { return 2; }
    Index getNumOutputChannels() const override { return 2; }

    // Only stores the values; getSampleRate reads 0 until this has run.
    void prepareToProcess(double sampleRate, Index maxBlockSize, bool) override
    {
        _sampleRate = sampleRate;
        _maxBlockSize = maxBlockSize;
    }
    // Each output is twice its input; an output without input is silent.
    void process(const double* const* in, Index numIn, double* const* out, Index numOut, Index frames) override
    {
        ++processCount;
        for (Index c = 0; c < numOut; ++c) {
            for (Index s = 0; s < frames; ++s) {
                // With one input and two outputs, channel 1 is written as zeros.
                out[c][s] = c < numIn ? 2.0 * in[c][s] : 0.0;
            }
        }
        if (onProcess) {
            onProcess(*this);
        }
    }

    void extractState(VESK::PatcherStateInterface&) override {}
    // Each preset key is the parameter's id.
    void getPreset(VESK::PatcherStateInterface& preset) override
    {
        for (Index i = 0; i < _values.size(); ++i) {
            preset.add(_ids[i].c_str(), value(i));
        }
    }
    void setPreset(MillisecondTime, VESK::PatcherStateInterface& preset) override
    {
        for (Index i = 0; i < _values.size(); ++i) {
            // Only ids present in the preset are restored, each through setValue, so every restore
            // notifies and may touch the preset.
            if (preset.containsValue(_ids[i].c_str())) {
                setValue(i, preset.getDouble(_ids[i].c_str()));
            }
        }
    }
    Index getNumDataRefs() const override { return 0; }
    VESK::DataRef* getDataRef(VESK::DataRefIndex) override { return nullptr; }
    Index getNumSignalInParameters() const override { return 0; }
    Index getNumSignalOutParameters() const override { return 0; }
    const char* resolveTag(VESK::MessageTag) const override { return ""; }
    Index getMaxBlockSize() const override { return _maxBlockSize; }
    double getSampleRate() const override { return _sampleRate; }
    bool hasFixedVectorSize() const override { return false; }
    MillisecondTime getPatcherTime() const override { return 0; }

    void processMidiEvent(MillisecondTime, int, const VESK::u8*, Index) override {}
    void processClockEvent(MillisecondTime, VESK::ClockId, bool, ParameterValue) override {}
    void processNormalizedParameterEvent(ParameterIndex, ParameterValue, MillisecondTime) override {}
    void processParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time) override
    {
        // push_back allocates only when capacity runs out, which is why CoreRig reserves room in
        // advance.
        received.push_back(Received{index, value, time});
        setValue(index, value);
    }
    void processOutletEvent(VESK::EngineLink*, Index, ParameterValue, MillisecondTime) override {}
    void processOutletAtCurrentTime(VESK::EngineLink*, Index, ParameterValue) override {}
    void processDataViewUpdate(VESK::DataRefIndex, MillisecondTime) override {}
    void processNumMessage(VESK::MessageTag tag, VESK::MessageTag objectId, MillisecondTime time,
                           double number) override
    {
        messages.push_back(Message{VESK::MessageEvent::Number, tag, objectId, time, number, {}});
    }
    void processListMessage(VESK::MessageTag tag, VESK::MessageTag objectId, MillisecondTime time,
                            const VESK::listbase<double, 0>& list) override
    {
        Message m{VESK::MessageEvent::List, tag, objectId, time, 0, {}};
        // Copies exactly list.length entries, so the record outlives the caller's list.
        for (Index i = 0; i < list.length; ++i) {
            m.list.push_back(list[i]);
        }
        messages.push_back(m);
    }
    void processBangMessage(VESK::MessageTag tag, VESK::MessageTag objectId, MillisecondTime time) override
    {
        messages.push_back(Message{VESK::MessageEvent::Bang, tag, objectId, time, 0, {}});
    }
    void processParameterBangEvent(ParameterIndex, MillisecondTime) override {}

private:
    static double clamp(double v) { return v > 10.0 ? 10.0 : (v < 0.0 ? 0.0 : v); }

    // std::atomic cannot be moved, so this vector is sized once in the constructor and never
    // resized.
    std::vector<std::atomic<double>> _values;
    std::vector<std::string> _ids;
    double _sampleRate = 0;
    Index _maxBlockSize = 0;
    int* _destroyed;
};

// Keeps a copy of every event it is handed, in order; counts the wake-ups.
class RecordingHandler : public VESK::EventHandler {
public:
    // Atomic so a test can read the count while another thread signals.
    std::atomic<int> wakeUps{0};
    // Plain vector; it is filled only by drain, so read it on the draining thread.
    std::vector<VESK::EventVariant> events;

    void eventsAvailable() override { wakeUps.fetch_add(1); }
    void handleParameterEvent(const VESK::ParameterEvent& e) override { events.emplace_back(e); }
    void handleMidiEvent(const VESK::MidiEvent& e) override { events.emplace_back(e); }
    void handleMessageEvent(const VESK::MessageEvent& e) override { events.emplace_back(e); }
    void handlePresetEvent(const VESK::PresetEvent& e) override { events.emplace_back(e); }
    void handleTempoEvent(const VESK::TempoEvent& e) override { events.emplace_back(e); }
    void handleTransportEvent(const VESK::TransportEvent& e) override { events.emplace_back(e); }
    void handleBeatTimeEvent(const VESK::BeatTimeEvent& e) override { events.emplace_back(e); }
    void handleTimeSignatureEvent(const VESK::TimeSignatureEvent& e) override { events.emplace_back(e); }
    void handleStartupEvent(const VESK::StartupEvent& e) override { events.emplace_back(e); }
    void handleBBUEvent(const VESK::BBUEvent& e) override { events.emplace_back(e); }

    // Picks out parameter events by variant index, keeping their order.
    std::vector<VESK::ParameterEvent> parameterEvents() const
    {
        std::vector<VESK::ParameterEvent> out;
        for (const auto& e : events) {
            if (e.index() == VESK::ParameterEventIndex) {
                out.push_back(std::get<VESK::ParameterEvent>(e));
            }
        }
        return out;
    }
    void drain() { boundInterface->drainEvents(); }
};

// raw does not own the patcher and stays valid only while the returned pointer, or whatever takes
// it over, keeps the patcher alive.
inline VESK::UniquePtr<VESK::PatcherInterface> makePatcher(ParamPatcher*& raw, Index numParameters = 4,
                                                           int* destroyed = nullptr)
{
    raw = new ParamPatcher(numParameters, destroyed);
    return VESK::UniquePtr<VESK::PatcherInterface>(raw);
}

// A core object, whose own interface takes changes from any thread, around a prepared
// ParamPatcher; its record has room, so that recording allocates nothing in a block.
struct CoreRig {
    RecordingHandler handler;
    ParamPatcher* patcher = nullptr;
    // Declared after handler and patcher so both exist first; had patcher come later, its nullptr
    // initialiser would overwrite the pointer makePatcher just stored.
    VESK::CoreObject core;
    std::vector<float> in, left, right;

    explicit CoreRig(Index numParameters = 4)
        : core(makePatcher(patcher, numParameters), &handler), in(64, 0.25f), left(64), right(64)
    {
        // The 64-frame maximum matches the buffer sizes used by block().
        core.prepareToProcess(48000.0, 64, false);
        // 100000 entries keep the audio-thread record from growing mid-block in the threaded
        // tests.
        patcher->received.reserve(100000);
    }

    void block()
    {
        // Both inputs share one buffer, so each output sample becomes 2 × 0.25 = 0.5.
        const float* ins[] = {in.data(), in.data()};
        float* outs[] = {left.data(), right.data()};
        core.process(ins, 2, outs, 2, 64);
    }
};

} // namespace core_test
