/*
 * Provides the doubles for the synchronous interface tests. ValuePatcher records each parameter
 * event as it arrives, then clamps it and reports the result back through the engine, so an
 * interface's echo comes from inside the event itself. Handler stores every delivered event in
 * order and counts wake-ups, which synchronous interfaces should never cause. Rig owns an Engine
 * running a ValuePatcher and has already run a 10-frame start-up block. ValuePatcher also tracks
 * nesting depth and whether an event came during process, for tests that check how events are
 * handed in.
 */
#pragma once
// A patcher that keeps parameter values in [0, 10] and reports them back like the generated
// patch, a handler that keeps every event it is handed, and an engine rig around them.
#include <functional>
#include <vector>

#include "EngineFakes.h"
#include "VESK.h"

namespace sync_test {

using VESK::EventVariant;
using VESK::Index;
using VESK::MillisecondTime;
using VESK::ParameterEvent;
using VESK::ParameterEventInterface;
using VESK::ParameterIndex;

// One arrival as the patch saw it, with the value before clamping.
struct Received {
    ParameterIndex index;
    double value;
    MillisecondTime time;
};

class ValuePatcher : public ombrelo_test::FakePatcher {
public:
    explicit ValuePatcher(std::vector<double> initial, ombrelo_test::Timeline* log = nullptr)
        : FakePatcher(log), values(std::move(initial))
    {
        // The parameter count follows the length of the initial values, so Rig({7, 8, 9, 4}) has
        // four parameters.
        numParameters = values.size();
    }

    std::vector<double> values;
    std::vector<Received> received; // as they arrived, before clamping
    int depth = 0;                  // of nested parameter events
    // Deepest nesting seen; a value above 1 means an event arrived while another was still being
    // handled.
    int maxDepth = 0;
    bool rendering = false;
    // Counts events that arrived while process was running, for example those caused by the
    // onProcess hook.
    int receivedWhileRendering = 0;

    // Keeps values in [0, 10]: 15 becomes 10, -1 becomes 0, and 6.5 stays 6.5.
    static double clamp(double v) { return v < 0 ? 0 : (v > 10 ? 10 : v); }

    // The patch's own change, reported outside any event handler of its own.
    void report(ParameterIndex i, double v)
    {
        // The clamped value is stored before the notice goes out, so anything reading back during
        // the notice sees the new value.
        values[i] = clamp(v);
        eng().notifyParameterValueChanged(i, values[i], false);
    }

    // An index past the end reads as 0 instead of failing.
    VESK::ParameterValue getParameterValue(ParameterIndex i) override { return i < values.size() ? values[i] : 0; }
    VESK::ParameterValue constrainParameterValue(ParameterIndex, VESK::ParameterValue v) const override
    {
        return clamp(v);
    }
    void processParameterEvent(ParameterIndex i, VESK::ParameterValue v, MillisecondTime t) override
    {
        // Recorded before any hook or report, so received keeps the raw value, such as 15 rather
        // than 10.
        received.push_back(Received{i, v, t});
        receivedWhileRendering += rendering ? 1 : 0;
        ++depth;
        maxDepth = depth > maxDepth ? depth : maxDepth;
        FakePatcher::processParameterEvent(i, v, t); // logs, then the onParameter hook
        // Only indices the patch holds are reported back; index 99 is recorded but produces no
        // report.
        if (i < values.size()) {
            report(i, v);
        }
        --depth;
    }
    void process(const double* const* in, Index numIn, double* const* out, Index numOut, Index frames) override
    {
        // The flag covers the whole base process, including the onProcess hook, so events caused
        // by that hook count as received while rendering.
        rendering = true;
        FakePatcher::process(in, numIn, out, numOut, frames);
        rendering = false;
    }
};

class Handler : public VESK::EventHandler {
public:
    int wakeUps = 0;
    std::vector<EventVariant> events;
    std::function<void(const ParameterEvent&)> onParameter;

    // Only counts; the synchronous tests expect this to stay 0 because delivery happens by direct
    // call.
    void eventsAvailable() override { ++wakeUps; }
    void handleParameterEvent(const ParameterEvent& e) override
    {
        events.emplace_back(e);
        // The hook runs after the event is stored, so it already finds its own event in events.
        if (onParameter) {
            onParameter(e);
        }
    }
    void handleMidiEvent(const VESK::MidiEvent& e) override { events.emplace_back(e); }
    void handleMessageEvent(const VESK::MessageEvent& e) override { events.emplace_back(e); }
    void handlePresetEvent(const VESK::PresetEvent& e) override { events.emplace_back(e); }
    void handleTempoEvent(const VESK::TempoEvent& e) override { events.emplace_back(e); }
    void handleTransportEvent(const VESK::TransportEvent& e) override { events.emplace_back(e); }
    void handleBeatTimeEvent(const VESK::BeatTimeEvent& e) override { events.emplace_back(e); }
    void handleTimeSignatureEvent(const VESK::TimeSignatureEvent& e) override { events.emplace_back(e); }
    void handleStartupEvent(const VESK::StartupEvent& e) override { events.emplace_back(e); }
    void handleBBUEvent(const VESK::BBUEvent& e) override { events.emplace_back(e); }

    // Parameter events only, in delivery order, with other kinds skipped.
    std::vector<ParameterEvent> parameters() const
    {
        std::vector<ParameterEvent> out;
        for (const auto& e : events) {
            if (e.index() == VESK::ParameterEventIndex) {
                out.push_back(std::get<ParameterEvent>(e));
            }
        }
        return out;
    }
};

// An engine at 1000 Hz (a frame lasts 1 ms) whose start-up block has run: the time is 10 ms.
struct Rig {
    VESK::Engine engine;
    // Raw pointer into the patcher that engine owns once setPatcher takes it; it stays valid as
    // long as engine keeps that patcher.
    ValuePatcher* patcher;
    ombrelo_test::Buffers out{2, 64};

    explicit Rig(std::vector<double> initial = {1, 2, 3}) : patcher(new ValuePatcher(std::move(initial)))
    {
        engine.setPatcher(VESK::PatcherPtr(patcher));
        engine.prepareToProcess(1000.0, 64, false);
        block(10);
    }
    // No inputs are passed, so the patcher must render from its own state.
    void block(Index frames = 10) { engine.process(nullptr, 0, out.out(), 2, frames, nullptr, nullptr); }
};

inline EventVariant parameterEvent(ParameterIndex index, double value, MillisecondTime time,
                                   ParameterEventInterface* source = nullptr)
{
    // Field order is index, time, value, source and target, with target left null.
    return EventVariant(ParameterEvent{index, time, value, source, nullptr});
}

} // namespace sync_test
