// The built VST3 and LV2 under JUCE's hosting, run on an audio thread of the test's own as a
// busy host runs them: blocks of every length up to the prepared maximum, notes and
// controllers, and an automation change in most blocks, the host's main loop turning
// between blocks. Once warm, nothing on that thread allocates, the plug-in nor the hosting.
// Locks: the plug-in wrappers take JUCE's callback lock around every block and notify the
// host of each automation change under JUCE's listener locks, which the plug-in cannot
// avoid; what is checked is that a busy block takes no more locks than a quiet one of the
// same kind, so that none is the plug-in's own.
#include "Hosts.h"
#include "JuceHostedOmbrelo.h"
#include "Rendering.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <ostream>
#include <random>
#include <thread>

namespace ombrelo_e2e {
namespace {

struct Counts {
    std::size_t allocations = 0;
    std::size_t locks = 0;
};

class AudioThread : public ::testing::TestWithParam<Host> {};

void PrintTo(Host host, std::ostream* os) { *os << hostName(host); }

TEST_P(AudioThread, BusyBlocksAllocateNothingAndLockNoMoreThanQuietOnes)
{
    constexpr int blocks = 2000;
    constexpr int warmUp = 16;
    const auto hosted = openJuceHosted(GetParam());
    hosted->prepare(sampleRate, blockSize);
    juce::AudioPluginInstance& plugin = hosted->instance();
    const juce::Array<juce::AudioProcessorParameter*>& parameters = plugin.getParameters();
    ASSERT_GT(parameters.size(), 0);

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    std::atomic<int> processed{0};
    std::atomic<int> idled{0};
    // Allocations summed, locks the most of any one block.
    Counts busy, busyAutomated, quiet, quietAutomated;
    std::size_t automated = 0;

    std::thread audio([&] {
        std::mt19937 random(18);
        auto uniform = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
        int sounding = -1;
        double position = 0;
        for (int b = 0; b < blocks; ++b) {
            // First quiet blocks of a fixed length, with nothing to do and then with one
            // automation change each, for what the hosting and the wrappers take; then the
            // busy ones. The warm-up blocks are busy, to grow what the busy pattern grows.
            const bool isQuiet = b >= warmUp && b < warmUp + 128;
            const int frames = isQuiet ? blockSize : uniform(1, blockSize);
            buffer.setSize(2, frames, false, false, true);
            for (int s = 0; s < frames; ++s) {
                const float x = 0.5f * static_cast<float>(std::sin(2 * M_PI * 55.0 * (position + s) / sampleRate));
                buffer.setSample(0, s, x);
                buffer.setSample(1, s, x);
            }
            position += frames;
            midi.clear();
            if (!isQuiet) {
                for (int e = uniform(0, 4); e > 0; --e) {
                    const int at = uniform(0, frames - 1);
                    if (uniform(0, 2) == 0) {
                        midi.addEvent(juce::MidiMessage::controllerEvent(1, uniform(0, 1), uniform(0, 127)), at);
                    } else if (sounding < 0) {
                        sounding = uniform(36, 72);
                        midi.addEvent(juce::MidiMessage::noteOn(1, sounding, 0.8f), at);
                    } else {
                        midi.addEvent(juce::MidiMessage::noteOff(1, sounding), at);
                        sounding = -1;
                    }
                }
            }
            const bool automate = isQuiet ? b >= warmUp + 64 : uniform(0, 9) < 8;
            juce::AudioProcessorParameter* parameter = parameters[uniform(0, parameters.size() - 1)];
            const float value = static_cast<float>(uniform(0, 1000)) / 1000.0f;
            {
                ombrelo_test::AllocationScope allocationScope;
                ombrelo_test::LockScope lockScope;
                if (automate) {
                    parameter->setValue(value);
                }
                plugin.processBlock(buffer, midi);
                if (b >= warmUp) {
                    Counts& counts = isQuiet ? (automate ? quietAutomated : quiet) : (automate ? busyAutomated : busy);
                    counts.allocations += allocationScope.count();
                    counts.locks = std::max(counts.locks, lockScope.count());
                    automated += automate ? 1 : 0;
                }
            }
            processed.store(b + 1);
            while (idled.load() < b + 1) {
                std::this_thread::yield();
            }
        }
    });
    for (int done = 0; done < blocks;) {
        if (processed.load() > done) {
            hosted->idle();
            done = processed.load();
            idled.store(done);
        } else {
            std::this_thread::yield();
        }
    }
    audio.join();

    EXPECT_EQ(busy.allocations + busyAutomated.allocations + quiet.allocations + quietAutomated.allocations, 0u);
    if (ombrelo_test::countsLocks()) {
        EXPECT_LE(busy.locks, quiet.locks);
        EXPECT_LE(busyAutomated.locks, quietAutomated.locks);
        std::cout << hostName(GetParam()) << ": at most " << quiet.locks << " locks in a quiet block, "
                  << quietAutomated.locks << " with an automation change; at most " << busy.locks << " and "
                  << busyAutomated.locks << " in a busy one\n";
    }
    EXPECT_GT(automated, blocks / 2u);
    EXPECT_GT(quiet.locks + quietAutomated.locks, 0u); // the counter sees the plug-in's locks at all
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioThread, ::testing::Values(Host::vst3, Host::lv2),
                         [](const ::testing::TestParamInfo<Host>& info) { return hostName(info.param); });

} // namespace
} // namespace ombrelo_e2e
