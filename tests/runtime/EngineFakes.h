/*
 * Provides the test fakes for the engine: FakePatcher answers the patcher interface with a fixed
 * shape, fills every output sample with 1.0 and logs each engine callback, while FakeInterfaceImpl
 * logs what the engine notifies and pushes. Both write Call entries into a caller-owned Timeline,
 * and only when it is non-null. Each fake logs first and then runs its optional hook, so anything
 * a hook sets off in the engine appears after the callback's own entry. Buffers supplies channel
 * storage with pointer arrays, names reduces a timeline to its labels for order checks, and
 * makeValueless builds an EventVariant that holds no alternative.
 */
#pragma once
// A patcher that records what the engine asks of it, and an interface implementation that
// records what the engine pushes, sharing one timeline so tests can check order.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "VESK.h"

namespace ombrelo_test {

// One logged callback; the meaning of the numeric fields depends on the caller, e.g.
// FakePatcher::process stores numIn in time, numOut in value and frames in id.
struct Call {
    std::string what;
    double time = 0;
    double value = 0;
    std::int64_t id = 0;
};

using Timeline = std::vector<Call>;

class FakePatcher : public VESK::PatcherInterfaceImpl {
public:
    // Both pointers are optional and not owned; destroyed is incremented in the destructor so a
    // test can see when the engine deletes the patcher.
    explicit FakePatcher(Timeline* log = nullptr, int* destroyed = nullptr) : _log(log), _destroyed(destroyed) {}
    ~FakePatcher() override
    {
        if (_destroyed) {
            ++*_destroyed;
        }
    }

    // Shape of the patcher.
    VESK::Index numParameters = 0;
    // Parameter ids by index; getParameterId falls back to "p" for any index past the end.
    std::vector<std::string> ids;
    VESK::Index inputs = 2, outputs = 2;
    bool fixedSize = false;
    // Both start at 0 and are only set by prepareToProcess, so the getters report 0 until the
    // engine has prepared the patcher.
    double sampleRate = 0;
    VESK::Index maxBlockSize = 0;
    // Each log entry builds a std::string and grows the timeline; turning this off keeps process
    // itself from logging while its output and hook still run.
    bool recordProcess = true;

    // Hooks the tests use to call the engine from inside the patcher.
    std::function<void(FakePatcher&)> onInitialize;
    // Hooks run after the callback has logged its entry, and an exception they throw propagates
    // out of the callback into the engine.
    std::function<void(FakePatcher&, double time, VESK::ClockId)> onClock;
    std::function<void(FakePatcher&, VESK::ParameterIndex, double value, double time)> onParameter;
    std::function<void(FakePatcher&)> onProcess;
    std::function<void(FakePatcher&)> onSetPreset;
    std::function<void(FakePatcher&)> onGetPreset;
    // The state a swap takes from this patcher, and the one it hands the next.
    std::function<void(VESK::PatcherStateInterface&)> onExtractState;
    std::function<void(VESK::PatcherStateInterface&)> onInitializeWithState;

    int prepareCount = 0;
    // preparedRate stays -1 until prepareToProcess runs; the prepared* fields hold the arguments
    // of the most recent call, and prepareCount counts the calls.
    double preparedRate = -1;
    VESK::Index preparedSize = 0;
    bool preparedForce = true;
    int getPresetCount = 0;
    int setPresetCount = 0;

    // Dereferences getEngine() directly, so it needs the patcher to be attached to an engine.
    VESK::EngineInterface& eng() { return *getEngine(); }
    void log(const std::string& what, double time = 0, double value = 0, std::int64_t id = 0)
    {
        if (_log) {
            _log->push_back(Call{what, time, value, id});
        }
    }

    VESK::Index getNumParameters() const override { return numParameters; }
    const char* getParameterName(VESK::ParameterIndex) const override { return "p"; }
    const char* getParameterId(VESK::ParameterIndex i) const override
    {
        return i < ids.size() ? ids[i].c_str() : "p";
    }
    void getParameterInfo(VESK::ParameterIndex, VESK::ParameterInfo*) const override {}
    VESK::ParameterValue getParameterValue(VESK::ParameterIndex) override { return 0; }
    void setParameterValue(VESK::ParameterIndex, VESK::ParameterValue, VESK::MillisecondTime) override {}
    // Normalising divides by 10 and the reverse multiplies by 10, so 5.0 maps to 0.5 and back to
    // 5.0.
    VESK::ParameterValue convertToNormalizedParameterValue(VESK::ParameterIndex, VESK::ParameterValue v) const override
    {
        return v / 10.0;
    }
    VESK::ParameterValue convertFromNormalizedParameterValue(VESK::ParameterIndex, VESK::ParameterValue v) const override
    {
        return v * 10.0;
    }
    VESK::ParameterValue constrainParameterValue(VESK::ParameterIndex, VESK::ParameterValue v) const override
    {
        return v;
    }

    // Shares the plain initialize path, so onInitialize runs whether or not a state is handed in.
    void initialize(VESK::PatcherStateInterface& state) override
    {
        if (onInitializeWithState) {
            onInitializeWithState(state);
        }
        initialize();
    }
    void initialize() override
    {
        log("initialize");
        if (onInitialize) {
            onInitialize(*this);
        }
    }
    VESK::Index getNumMidiInputPorts() const override { return 1; }
    VESK::Index getNumMidiOutputPorts() const override { return 1; }
    VESK::Index getNumInputChannels() const override { return inputs; }
    VESK::Index getNumOutputChannels() const override { return outputs; }

    void prepareToProcess(double sr, VESK::Index size, bool force) override
    {
        ++prepareCount;
        sampleRate = preparedRate = sr;
        maxBlockSize = preparedSize = size;
        preparedForce = force;
    }
    // Outputs are set to 1.0 before the hook runs, so a hook may overwrite them; channels at or
    // past numOut are never touched here.
    void process(const double* const*, VESK::Index numIn, double* const* out, VESK::Index numOut,
                 VESK::Index frames) override
    {
        if (recordProcess) {
            log("process", static_cast<double>(numIn), static_cast<double>(numOut), static_cast<std::int64_t>(frames));
        }
        for (VESK::Index c = 0; c < numOut; ++c) {
            for (VESK::Index s = 0; s < frames; ++s) {
                out[c][s] = 1.0;
            }
        }
        if (onProcess) {
            onProcess(*this);
        }
    }

    void extractState(VESK::PatcherStateInterface& state) override
    {
        if (onExtractState) {
            onExtractState(state);
        }
    }
    // The count and the "filled" entry are applied before onGetPreset, so a throwing hook still
    // leaves both behind.
    void getPreset(VESK::PatcherStateInterface& preset) override
    {
        ++getPresetCount;
        preset.add("filled", true);
        if (onGetPreset) {
            onGetPreset(*this);
        }
    }
    // The count and the log entry come before onSetPreset, so a throwing hook still shows the
    // attempt.
    void setPreset(VESK::MillisecondTime time, VESK::PatcherStateInterface&) override
    {
        ++setPresetCount;
        log("setPreset", time);
        if (onSetPreset) {
            onSetPreset(*this);
        }
    }
    VESK::Index getNumDataRefs() const override { return 0; }
    VESK::DataRef* getDataRef(VESK::DataRefIndex) override { return nullptr; }
    VESK::Index getNumSignalInParameters() const override { return 0; }
    VESK::Index getNumSignalOutParameters() const override { return 0; }
    const char* resolveTag(VESK::MessageTag) const override { return ""; }
    VESK::Index getMaxBlockSize() const override { return maxBlockSize; }
    double getSampleRate() const override { return sampleRate; }
    bool hasFixedVectorSize() const override { return fixedSize; }
    VESK::MillisecondTime getPatcherTime() const override { return 0; }

    // Logs the first data byte as the value, or -1 for an empty message, with the port as the id.
    void processMidiEvent(VESK::MillisecondTime t, int port, const VESK::u8* data, VESK::Index length) override
    {
        log("midi", t, length ? data[0] : -1, port);
    }
    // Logs the clock value as value and the id as id, then gives the hook the same time and id.
    void processClockEvent(VESK::MillisecondTime t, VESK::ClockId id, bool, VESK::ParameterValue v) override
    {
        log("clock", t, v, id);
        if (onClock) {
            onClock(*this, t, id);
        }
    }
    void processNormalizedParameterEvent(VESK::ParameterIndex, VESK::ParameterValue, VESK::MillisecondTime) override {}
    void processParameterEvent(VESK::ParameterIndex i, VESK::ParameterValue v, VESK::MillisecondTime t) override
    {
        log("param", t, v, static_cast<std::int64_t>(i));
        if (onParameter) {
            onParameter(*this, i, v, t);
        }
    }
    void processOutletEvent(VESK::EngineLink*, VESK::Index o, VESK::ParameterValue v, VESK::MillisecondTime t) override
    {
        log("outlet", t, v, static_cast<std::int64_t>(o));
    }
    void processOutletAtCurrentTime(VESK::EngineLink*, VESK::Index o, VESK::ParameterValue v) override
    {
        log("outletNow", 0, v, static_cast<std::int64_t>(o));
    }
    void processDataViewUpdate(VESK::DataRefIndex i, VESK::MillisecondTime t) override { log("dataview", t, 0, i); }
    void processNumMessage(VESK::MessageTag tag, VESK::MessageTag, VESK::MillisecondTime t, double n) override
    {
        log("num", t, n, tag);
    }
    void processListMessage(VESK::MessageTag tag, VESK::MessageTag, VESK::MillisecondTime t,
                            const VESK::listbase<double, 0>& l) override
    {
        log("list", t, static_cast<double>(l.length), tag);
    }
    void processBangMessage(VESK::MessageTag tag, VESK::MessageTag, VESK::MillisecondTime t) override
    {
        log("bang", t, 0, tag);
    }
    void processTempoEvent(VESK::MillisecondTime t, double tempo) override { log("tempo", t, tempo); }
    void processParameterBangEvent(VESK::ParameterIndex i, VESK::MillisecondTime t) override
    {
        log("pbang", t, 0, static_cast<std::int64_t>(i));
    }

private:
    Timeline* _log;
    int* _destroyed;
};

// Records what the engine hands an interface; optionally drains prepared incoming events.
class FakeInterfaceImpl : public VESK::ParameterEventInterfaceImpl {
public:
    explicit FakeInterfaceImpl(Timeline* log = nullptr) : _log(log) {}

    std::vector<VESK::EventVariant> outgoing;
    // Holds the cause event of each notification, in call order, while the log entry records its
    // time, value and index.
    std::vector<VESK::ParameterEvent> notified; // the causes handed to notifyParameterValueChanged
    std::vector<VESK::EventVariant> incoming;   // moved into the schedule at the next block
    std::vector<double> pushTimes;
    int refreshCount = 0;
    int notifyOutgoingCount = 0;
    bool active = true;

    void log(const std::string& what, double time = 0, double value = 0, std::int64_t id = 0)
    {
        if (_log) {
            _log->push_back(Call{what, time, value, id});
        }
    }

    VESK::Index getNumParameters() const override { return 0; }
    const char* getParameterName(VESK::ParameterIndex) const override { return ""; }
    const char* getParameterId(VESK::ParameterIndex) const override { return ""; }
    void getParameterInfo(VESK::ParameterIndex, VESK::ParameterInfo*) const override {}
    VESK::ParameterValue getParameterValue(VESK::ParameterIndex) override { return 0; }
    void setParameterValue(VESK::ParameterIndex, VESK::ParameterValue, VESK::MillisecondTime) override {}
    VESK::ParameterValue convertToNormalizedParameterValue(VESK::ParameterIndex, VESK::ParameterValue v) const override
    {
        return v;
    }
    VESK::ParameterValue convertFromNormalizedParameterValue(VESK::ParameterIndex, VESK::ParameterValue v) const override
    {
        return v;
    }
    VESK::ParameterValue constrainParameterValue(VESK::ParameterIndex, VESK::ParameterValue v) const override
    {
        return v;
    }
    // Events queue here untouched until the engine calls drainIncomingQueueToEventList.
    void scheduleEvent(VESK::EventVariant e) override { incoming.push_back(std::move(e)); }
    void drainEvents() override {}

    void refreshParameterCountAndValues() override { ++refreshCount; }
    void notifyParameterValueChanged(VESK::ParameterEvent cause, VESK::ParameterIndex index,
                                     VESK::ParameterValue value) override
    {
        notified.push_back(cause);
        log("changed", cause.time, value, static_cast<std::int64_t>(index));
    }
    // Moves every queued event into the list in queue order, raising any time earlier than now to
    // now: an event stamped 3.0 and drained at 5.0 enters at 5.0, one at 8.0 keeps 8.0. The queue
    // is cleared afterwards.
    void drainIncomingQueueToEventList(VESK::EventList<VESK::EventVariant>& list, VESK::MillisecondTime now) override
    {
        for (auto& e : incoming) {
            if (VESK::eventTime(e) < now) {
                VESK::setEventTime(e, now);
            }
            list.addEvent(std::move(e));
        }
        incoming.clear();
    }
    void pushDirtyParameters(VESK::MillisecondTime now) override
    {
        pushTimes.push_back(now);
        log("pushDirty", now);
    }
    // Logs before storing, so the timeline entry and the outgoing vector hold the same sequence.
    void pushOutgoingEvent(VESK::EventVariant e) override
    {
        describe(e);
        outgoing.push_back(std::move(e));
    }
    void notifyOutgoingEvents() override { ++notifyOutgoingCount; }
    // Reports the flag that deactivate clears; nothing here sets it back to true.
    bool isActive() override { return active; }
    void deactivate() override { active = false; }
    void notifyParameterInterfaceDeleted() override {}

private:
    // Startup events log as startupBegin or startupEnd, presets log their type as value, parameter
    // events log value and index, and every other alternative logs "out" with its variant index as
    // the id.
    void describe(const VESK::EventVariant& e)
    {
        switch (e.index()) {
        case VESK::StartupEventIndex:
            log(std::get<VESK::StartupEvent>(e).type == VESK::StartupEvent::Begin ? "startupBegin" : "startupEnd",
                VESK::eventTime(e));
            break;
        case VESK::PresetEventIndex:
            log("preset", VESK::eventTime(e), std::get<VESK::PresetEvent>(e).type);
            break;
        case VESK::ParameterEventIndex:
            log("out:param", VESK::eventTime(e), std::get<VESK::ParameterEvent>(e).value,
                static_cast<std::int64_t>(std::get<VESK::ParameterEvent>(e).index));
            break;
        default:
            log("out", VESK::eventTime(e), 0, static_cast<std::int64_t>(e.index()));
            break;
        }
    }

    Timeline* _log;
};

// Channel buffers for one block.
struct Buffers {
    // The default fill of 7.0 differs from the 1.0 the fake patcher writes and from 0.0, so any
    // sample the engine leaves alone or clears is visible.
    Buffers(std::size_t channels, std::size_t frames, double fill = 7.0)
        : data(channels, std::vector<double>(frames, fill))
    {
        for (auto& c : data) {
            // The pointers refer into the inner vectors, so data must not be resized or reassigned
            // after construction; in() and out() share these same pointers.
            ptrs.push_back(c.data());
        }
    }
    double* const* out() { return ptrs.data(); }
    const double* const* in() const { return ptrs.data(); }
    // Returns true when there are no channels or no frames.
    bool all(double v) const
    {
        for (auto& c : data) {
            for (double x : c) {
                if (x != v) {
                    return false;
                }
            }
        }
        return true;
    }
    std::vector<std::vector<double>> data;
    std::vector<double*> ptrs;
};

// A variant left without a value by a constructor that threw inside emplace.
inline VESK::EventVariant makeValueless()
{
    // Copying this functor throws an int, so constructing the PresetEvent fails inside emplace.
    struct ThrowOnCopy {
        ThrowOnCopy() = default;
        ThrowOnCopy(const ThrowOnCopy&) { throw 1; }
        void operator()(VESK::ConstPresetPtr) const {}
    };
    // By standard std::variant rules emplace destroys the held ParameterEvent first, so when the
    // new alternative's constructor throws the variant is left valueless by exception.
    VESK::EventVariant v = VESK::ParameterEvent{};
    try {
        ThrowOnCopy f;
        v.emplace<VESK::PresetEventIndex>(0.0, VESK::PresetEvent::Get, nullptr, f);
    } catch (int) {
    }
    return v;
}

// Keeps only the labels, in timeline order, so tests can compare call order without times or
// values.
inline std::vector<std::string> names(const Timeline& log)
{
    std::vector<std::string> out;
    for (auto& c : log) {
        out.push_back(c.what);
    }
    return out;
}

} // namespace ombrelo_test
