// The whole patch's process for 512-frame blocks at 48 kHz, default settings with both
// voices on, fed a bass-like tone so every stage does its real work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "vesk_source.h"

namespace {

using Patch = VESK::veskmatic<VESK::EXTERNALENGINE>;

// Start-up events are delivered at once; meter values are counted and dropped.
class BenchEngine : public VESK::EngineInterface {
public:
    Patch* patch = nullptr;
    // Milliseconds, advanced after each block by 1000 / 48000 * 512, about 10.67.
    double now = 0;
    std::int64_t meterValues = 0;

    void scheduleClockEvent(VESK::EventTarget* target, VESK::ClockId clock, double time) override
    {
        // Clock events are only queued here; startup delivers them, so none fire during initialize
        // or prepareToProcess.
        pendingClocks.push_back({target, clock, time});
    }
    // Valued clock events are only counted, never delivered.
    void scheduleClockEventWithValue(VESK::EventTarget*, VESK::ClockId, double, double) override { ++meterValues; }
    void scheduleParameterBang(VESK::ParameterIndex index, double) override { pendingBangs.push_back(index); }
    double getCurrentTime() override { return now; }

    void startup()
    {
        for (const Clock& c : pendingClocks) {
            // A clock scheduled before the current time runs at the current time instead: one at
            // -5 with now at 0 runs at 0.
            c.target->processClockEvent(std::max(now, c.time), c.id, false, 0);
        }
        for (VESK::ParameterIndex index : pendingBangs) {
            patch->processParameterBangEvent(index, now);
        }
        // Cleared after both loops so a second startup does not deliver the same events again.
        pendingClocks.clear();
        pendingBangs.clear();
    }

    // Every remaining engine call is accepted and ignored, so the patch runs with no host behind
    // it.
    void sendNumMessage(VESK::MessageTag, VESK::MessageTag, double, double) override {}
    void notifyParameterValueChanged(VESK::ParameterIndex, double, bool) override {}
    void presetTouched() override {}
    void flushClockEvents(VESK::EventTarget*, VESK::ClockId, bool) override {}
    void flushClockEventsWithValue(VESK::EventTarget*, VESK::ClockId, double, bool) override {}
    void sendMidiEvent(int, int, int, int, double) override {}
    void sendMidiEventList(int, const VESK::listbase<double, 0>&, double) override {}
    void sendOutlet(VESK::EngineLink*, VESK::Index, double, std::int64_t) override {}
    void sendDataRefUpdated(VESK::DataRefIndex) override {}
    void sendTempoEvent(double) override {}
    void sendTransportEvent(VESK::TransportState) override {}
    void sendBeatTimeEvent(double) override {}
    void sendTimeSignatureEvent(std::int64_t, std::int64_t) override {}
    void sendListMessage(VESK::MessageTag, VESK::MessageTag, const VESK::listbase<double, 0>&, double) override {}
    void sendBangMessage(VESK::MessageTag, VESK::MessageTag, double) override {}
    void scheduleParameterChange(VESK::ParameterIndex, double, double) override {}
    void updatePatcherEventTarget(const VESK::EventTarget*, VESK::PatcherEventTarget*) override {}
    void rescheduleEventTarget(const VESK::EventTarget*) override {}

private:
    struct Clock {
        VESK::EventTarget* target;
        VESK::ClockId id;
        double time;
    };
    std::vector<Clock> pendingClocks;
    std::vector<VESK::ParameterIndex> pendingBangs;
};

// state.range(0): 0 plays the tone, 1 plays one second of it and then silence, where the
// filters' tails decay toward the smallest numbers.
void BM_PatchProcess(benchmark::State& state)
{
    constexpr double sr = 48000;
    constexpr VESK::Index frames = 512;
    BenchEngine engine;
    Patch patch;
    engine.patch = &patch;
    // The engine link must be set before initialize, and startup comes after prepareToProcess so
    // it delivers what both of them queued.
    patch.engine = &engine;
    patch.initialize();
    patch.prepareToProcess(sr, frames, false);
    engine.startup();
    patch.setParameterValue(4, 1.0, 0); // Sub-2 on beside the default Sub-1, so both voices sound

    // A plucked-bass stand-in: 98 Hz with a few harmonics and a slow decay, one second looped.
    const std::size_t loop = static_cast<std::size_t>(sr);
    std::vector<double> tone(loop);
    for (std::size_t i = 0; i < loop; i++) {
        const double t = static_cast<double>(i) / sr;
        const double p = 2 * 3.14159265358979323846 * 98 * t;
        // The envelope 0.6 * e^(-1.5t) shrinks to about 0.13 at t = 1 s, while the 2nd and 3rd
        // harmonics sit at 0.4 and 0.2 of the fundamental.
        tone[i] = 0.6 * std::exp(-1.5 * t) * (std::sin(p) + 0.4 * std::sin(2 * p) + 0.2 * std::sin(3 * p));
    }
    std::vector<double> out0(frames), out1(frames);
    // Each output channel has its own buffer, while both inputs read the same tone.
    double* outs[2] = {out0.data(), out1.data()};
    // Mode 1 first renders 93 full blocks of the tone (93 * 512 = 47616 frames), then zeroes it so
    // the timed loop feeds only silence.
    if (state.range(0) == 1) {
        for (std::size_t pos = 0; pos + frames <= loop; pos += frames) {
            const double* ins[2] = {tone.data() + pos, tone.data() + pos};
            patch.process(ins, 2, outs, 2, frames);
            engine.now += 1000.0 / sr * frames;
        }
        std::fill(tone.begin(), tone.end(), 0.0);
    }
    std::size_t pos = 0;
    // The counters below use this wall-clock span over all timed iterations.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const double* ins[2] = {tone.data() + pos, tone.data() + pos};
        patch.process(ins, 2, outs, 2, frames);
        benchmark::DoNotOptimize(out0.data());
        benchmark::ClobberMemory();
        engine.now += 1000.0 / sr * frames;
        pos += frames;
        // Wraps before a block would run past the loop, so the last 384 of the 48000 frames are
        // never fed.
        if (pos + frames > loop) {
            pos = 0;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double totalFrames = static_cast<double>(state.iterations()) * frames;
    // One second over 100000 iterations of 512 frames gives about 19.5 ns per frame.
    state.counters["ns_per_frame"] = seconds * 1e9 / totalFrames;
    // Seconds of audio rendered per second of processing.
    state.counters["realtime_factor"] = (totalFrames / sr) / seconds;
    state.SetItemsProcessed(static_cast<std::int64_t>(totalFrames));
}

// Each mode runs as a separate case, labelled silenceAfterNote:0 and silenceAfterNote:1.
BENCHMARK(BM_PatchProcess)->Arg(0)->Arg(1)->ArgName("silenceAfterNote")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
