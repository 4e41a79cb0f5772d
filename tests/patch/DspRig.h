#pragma once
// Drives the patch's signal side the way the engine does: start-up events first, then
// block by block dispatch, process and time advance. The stand-in engine keeps its
// records in storage reserved up front, so it allocates nothing inside a block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "vesk_source.h"

namespace dsp_test {

using Patch = VESK::veskmatic<VESK::EXTERNALENGINE>;
using VESK::Index;

constexpr VESK::ClockId MeterClock = 0x622A0C4F;
constexpr double Pi = 3.14159265358979323846;

// Parameter indices.
enum : VESK::ParameterIndex { Dry = 0, SubMix, Range, Sub1, Sub2, Wave, LowPassFilter, HighPassFilter, InstrumentRange };

class DspEngine : public VESK::EngineInterface {
public:
    struct Scheduled {
        bool isBang;
        VESK::EventTarget* target;
        VESK::ClockId clock;
        VESK::ParameterIndex index;
        double time;
        bool hasValue;
        double value;
    };

    DspEngine()
    {
        pending.reserve(1 << 12);
        dispatching.reserve(1 << 12);
        meter.reserve(1 << 14);
    }

    double now = 0;
    std::vector<Scheduled> pending;
    std::vector<Scheduled> meter; // every meter value the patch sent, in order

    void scheduleClockEvent(VESK::EventTarget* target, VESK::ClockId clock, double time) override
    {
        pending.push_back({false, target, clock, 0, time, false, 0});
    }
    void scheduleClockEventWithValue(VESK::EventTarget* target, VESK::ClockId clock, double time,
                                     double value) override
    {
        const Scheduled e{false, target, clock, 0, time, true, value};
        pending.push_back(e);
        if (clock == MeterClock) {
            meter.push_back(e);
        }
    }
    void scheduleParameterBang(VESK::ParameterIndex index, double offset) override
    {
        pending.push_back({true, nullptr, 0, index, now + offset, false, 0});
    }
    double getCurrentTime() override { return now; }

    void sendNumMessage(VESK::MessageTag, VESK::MessageTag, double, double) override {}
    void notifyParameterValueChanged(VESK::ParameterIndex, double, bool) override {}
    void presetTouched() override {}
    void flushClockEvents(VESK::EventTarget*, VESK::ClockId, bool) override {}
    void flushClockEventsWithValue(VESK::EventTarget*, VESK::ClockId, double, bool) override {}
    void sendMidiEvent(int, int, int, int, double) override {}
    void sendMidiEventList(int, const VESK::listbase<double, 0>&, double) override {}
    void sendOutlet(VESK::EngineLink*, Index, double, std::int64_t) override {}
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

    // Everything due by `until`, in scheduling order, stamped no earlier than now.
    // Bangs go to `patch`, null for a subpatcher's rig (a subpatcher schedules none).
    void dispatchUntil(double until, VESK::PatcherEventTarget* patch)
    {
        dispatching.clear();
        auto due = [until](const Scheduled& e) { return e.time <= until; };
        for (const Scheduled& e : pending) {
            if (due(e)) {
                dispatching.push_back(e);
            }
        }
        pending.erase(std::remove_if(pending.begin(), pending.end(), due), pending.end());
        for (const Scheduled& e : dispatching) {
            const double t = std::max(now, e.time);
            if (e.isBang) {
                // Only a whole patch schedules bangs: one on a rig without it is the test's fault.
                if (patch == nullptr) {
                    ADD_FAILURE() << "parameter bang " << e.index << " with no patch to take it";
                    continue;
                }
                patch->processParameterBangEvent(e.index, t);
            } else {
                e.target->processClockEvent(t, e.clock, e.hasValue, e.value);
            }
        }
    }

private:
    std::vector<Scheduled> dispatching;
};

// A patch (or one subpatcher) on the stand-in engine, initialised and prepared.
// `block` runs one engine block: dispatch, process, advance the time.
template <class P>
class Rig {
public:
    Rig(double sampleRate, Index maxBlockSize) : sr(sampleRate)
    {
        patcher->engine = &engine;
        patcher->initialize();
        startup(*patcher);
        patcher->prepareToProcess(sampleRate, maxBlockSize, false);
    }

    void block(const double* const* in, Index numIn, double* const* out, Index numOut, Index n)
    {
        const double end = engine.now + 1000.0 / sr * static_cast<double>(n);
        engine.dispatchUntil(end, patcher.get());
        patcher->process(in, numIn, out, numOut, n);
        engine.now = end;
    }

    // Stereo convenience: the same signal on both inputs, blocks of `blockSize`.
    void render(const std::vector<double>& input, std::vector<double>& out0, std::vector<double>& out1,
                Index blockSize)
    {
        out0.assign(input.size(), 0);
        out1.assign(input.size(), 0);
        for (Index pos = 0; pos < input.size(); pos += blockSize) {
            const Index n = std::min<Index>(blockSize, input.size() - pos);
            const double* in[2] = {input.data() + pos, input.data() + pos};
            double* out[2] = {out0.data() + pos, out1.data() + pos};
            block(in, 2, out, 2, n);
        }
    }

    // Mono in, output 0 only (the subpatchers' signal and cutoff inputs).
    void renderFilter(const std::vector<double>& input, const std::vector<double>& cutoff, std::vector<double>& out0,
                      std::vector<double>* out1, Index blockSize)
    {
        out0.assign(input.size(), 0);
        if (out1 != nullptr) {
            out1->assign(input.size(), 0);
        }
        for (Index pos = 0; pos < input.size(); pos += blockSize) {
            const Index n = std::min<Index>(blockSize, input.size() - pos);
            const double* in[2] = {input.data() + pos, cutoff.data() + pos};
            double* out[2] = {out0.data() + pos, out1 != nullptr ? out1->data() + pos : nullptr};
            block(in, 2, out, out1 != nullptr ? 2 : 1, n);
        }
    }

    void set(VESK::ParameterIndex index, double value) { patcher->setParameterValue(index, value, engine.now); }

    P& operator*() { return *patcher; }
    P* operator->() { return patcher.get(); }

    DspEngine engine;
    double sr;

private:
    struct Destroy {
        void operator()(P* p) const { p->destroy(); }
    };

    static void startup(Patch&) {} // the patch's initialize schedules its own start-up
    template <class S>
    static void startup(S& sub)
    {
        sub.startup();
    }

    std::unique_ptr<P, Destroy> patcher{new P()};
};

// ---- signals and measurements ----

inline std::vector<double> sine(double frequency, double sampleRate, Index n, double amplitude = 1.0)
{
    std::vector<double> s(n);
    for (Index i = 0; i < n; i++) {
        s[i] = amplitude * std::sin(2 * Pi * frequency * static_cast<double>(i) / sampleRate);
    }
    return s;
}

// Amplitude of the component at `frequency` over [begin, end), by correlation.
inline double amplitudeAt(const std::vector<double>& x, double frequency, double sampleRate, Index begin, Index end)
{
    double re = 0, im = 0;
    for (Index i = begin; i < end; i++) {
        const double ph = 2 * Pi * frequency * static_cast<double>(i) / sampleRate;
        re += x[i] * std::cos(ph);
        im += x[i] * std::sin(ph);
    }
    return 2 * std::sqrt(re * re + im * im) / static_cast<double>(end - begin);
}

inline double dB(double ratio) { return 20 * std::log10(ratio); }

inline double rms(const std::vector<double>& x, Index begin, Index end)
{
    double s = 0;
    for (Index i = begin; i < end; i++) {
        s += x[i] * x[i];
    }
    return std::sqrt(s / static_cast<double>(end - begin));
}

// The frequency of the strongest component in [low, high], searched in `step` Hz.
inline double strongestFrequency(const std::vector<double>& x, double sampleRate, Index begin, Index end, double low,
                                 double high, double step)
{
    double best = low, bestAmp = -1;
    for (double f = low; f <= high; f += step) {
        const double a = amplitudeAt(x, f, sampleRate, begin, end);
        if (a > bestAmp) {
            bestAmp = a;
            best = f;
        }
    }
    return best;
}

// Gain (linear) of a subpatcher's output `which` for a sine at f under a steady cutoff,
// measured after a second of settling.
template <class S>
double gainThrough(double sampleRate, double f, double cutoffHz, int which = 0)
{
    Rig<S> rig(sampleRate, 512);
    const Index n = 2 * static_cast<Index>(sampleRate);
    const std::vector<double> in = sine(f, sampleRate, n);
    const std::vector<double> cutoff(n, cutoffHz);
    std::vector<double> out0, out1;
    rig.renderFilter(in, cutoff, out0, which == 1 ? &out1 : nullptr, 512);
    return amplitudeAt(which == 1 ? out1 : out0, f, sampleRate, n / 2, n);
}

// The level in dB behind a display meter reading above 0 (a level L above -40 dB
// reads 1 - 10^(-0.0375 (L + 40))).
inline double meterLevel(double reading) { return -40 - (20 / 0.75) * std::log10(1 - reading); }

} // namespace dsp_test
