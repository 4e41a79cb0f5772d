// The built VST3 and LV2 under JUCE's hosting, run on an audio thread of the test's own as a
// busy host runs them: blocks of every length up to the prepared maximum, notes and
// controllers, and an automation change in most blocks, the host's main loop turning
// between blocks. Once warm, the plug-in's own code allocates and locks nothing there, nor on
// a new audio thread from its first block on, nor on any of a pool of more new ones. JUCE's
// side does: the hosting in this program, and the format wrapper that JUCE compiles into the
// plug-in's binary. Each counted allocation and lock is told apart by its stack: the plug-in's
// own when the stack passes through a function of ours in the plug-in's binary (found by name
// in the binary's symbol table). What JUCE's side takes is printed. On a new thread that
// includes the room the loader allocates for the plug-in's thread-locals at the first one the
// thread reaches: JUCE's VST3 wrapper's, as it takes the host's automation, in a stack of the
// wrapper's own.
#include "Hosts.h"
#include "JuceHostedOmbrelo.h"
#include "Rendering.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <iostream>
#include <ostream>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace ombrelo_e2e {
namespace {

// Whose code asked for an allocation or a lock.
enum Origin { ours, wrapper, hosting, unknown, origins };

struct Tally {
    std::size_t allocations[origins] = {};
    std::size_t locks[origins] = {};
};

// Set before the audio thread observes, read only by it: where the plug-in's binary is
// loaded, and the extents of our functions in it, sorted (addresses relative to the load).
const void* pluginBase = nullptr;
std::uintptr_t pluginBias = 0;
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ourFunctions;
thread_local Tally* blockTally = nullptr;

bool inOurFunction(const void* address)
{
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(address) - pluginBias;
    auto it = std::upper_bound(ourFunctions.begin(), ourFunctions.end(), std::make_pair(at, UINTPTR_MAX));
    return it != ourFunctions.begin() && at < std::prev(it)->second;
}

// Our functions, by their names in the binary's full symbol table: in namespace VESK.
void readOurFunctions(const juce::File& binary)
{
    juce::MemoryBlock file;
    ASSERT_TRUE(binary.loadFileAsData(file));
    const auto* bytes = static_cast<const char*>(file.getData());
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes);
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes + header->e_shoff);
    ourFunctions.clear();
    for (int s = 0; s < header->e_shnum; ++s) {
        if (sections[s].sh_type != SHT_SYMTAB) {
            continue;
        }
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(bytes + sections[s].sh_offset);
        const char* names = bytes + sections[sections[s].sh_link].sh_offset;
        for (std::size_t i = 0; i < sections[s].sh_size / sizeof(Elf64_Sym); ++i) {
            const Elf64_Sym& symbol = symbols[i];
            if (ELF64_ST_TYPE(symbol.st_info) == STT_FUNC && symbol.st_size > 0 &&
                std::strstr(names + symbol.st_name, "4VESK") != nullptr) {
                ourFunctions.emplace_back(symbol.st_value, symbol.st_value + symbol.st_size);
            }
        }
    }
    std::sort(ourFunctions.begin(), ourFunctions.end());
}

Origin originOf(const void* caller)
{
    void* frames[128];
    const int n = backtrace(frames, 128);
    // The frames up to the counted call are the counter's and this observer's.
    int i = 0;
    while (i < n && frames[i] != caller) {
        ++i;
    }
    if (i == n || n == 128) {
        return unknown;
    }
    Origin origin = hosting;
    for (; i < n; ++i) {
        Dl_info info{};
        if (dladdr(frames[i], &info) == 0 || info.dli_fbase != pluginBase) {
            continue;
        }
        if (inOurFunction(frames[i])) {
            return ours;
        }
        origin = wrapper;
    }
    return origin;
}

void observe(ombrelo_test::Counted what, const void* caller, const void*)
{
    if (blockTally != nullptr) {
        const Origin origin = originOf(caller);
        ++(what == ombrelo_test::Counted::lock ? blockTally->locks : blockTally->allocations)[origin];
    }
}

// Where the loader put the plug-in's binary, the one inside the bundle: its file, and the
// offset of its addresses.
juce::File loadedBinary(const juce::File& bundle)
{
    struct Search {
        juce::File bundle;
        juce::File binary;
    } search{bundle, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& s = *static_cast<Search*>(data);
            if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/' &&
                juce::File(info->dlpi_name).isAChildOf(s.bundle)) {
                s.binary = juce::File(info->dlpi_name);
                pluginBias = info->dlpi_addr;
            }
            return 0;
        },
        &search);
    return search.binary;
}

juce::File bundleOf(Host host)
{
    return host == Host::vst3 ? juce::File(OMBRELO_VST3_BINARY).getParentDirectory() : juce::File(OMBRELO_LV2_BUNDLE);
}

const char* originName(int origin)
{
    static const char* const names[origins] = {"the plug-in's own code",
                                               "JUCE's wrapper in the plug-in and what it calls",
                                               "JUCE's hosting", "unattributed"};
    return names[origin];
}

class AudioThread : public ::testing::TestWithParam<Host> {};

TEST_P(AudioThread, PluginCodeAllocatesAndLocksNothing)
{
    constexpr int blocks = 2000;
    const auto hosted = openJuceHosted(GetParam());
    hosted->prepare(sampleRate, blockSize);
    juce::AudioPluginInstance& plugin = hosted->instance();
    const juce::Array<juce::AudioProcessorParameter*>& parameters = plugin.getParameters();
    ASSERT_GT(parameters.size(), 0);
    const juce::File binary = loadedBinary(bundleOf(GetParam()));
    ASSERT_TRUE(binary.existsAsFile());
    readOurFunctions(binary);
    ASSERT_FALSE(ourFunctions.empty());
    Dl_info loaded{};
    ASSERT_NE(dladdr(reinterpret_cast<const void*>(pluginBias + ourFunctions.front().first), &loaded), 0);
    pluginBase = loaded.dli_fbase;

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    std::atomic<int> processed{0};
    std::atomic<int> idled{0};
    // By road: the same thread warm, a new thread from its first block, and a host's pool of new
    // threads, each counted from its first block.
    enum { warmRoad, newRoad, poolRoad, roadCount };
    Tally total[roadCount], most[roadCount];
    std::size_t automated = 0;
    std::mt19937 random;
    auto uniform = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    int sounding = -1;
    double position = 0;

    // One block of the pattern, counted on a road or not; the host's main loop turns after it.
    // A thread's first block is automated, before anything of the plug-in's has run on it.
    const auto playBlock = [&](int road, bool counted, bool first) {
        const int frames = uniform(1, blockSize);
        buffer.setSize(2, frames, false, false, true);
        for (int s = 0; s < frames; ++s) {
            const float x = 0.5f * static_cast<float>(std::sin(2 * M_PI * 55.0 * (position + s) / sampleRate));
            buffer.setSample(0, s, x);
            buffer.setSample(1, s, x);
        }
        position += frames;
        midi.clear();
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
        const bool automate = uniform(0, 9) < 8 || first;
        juce::AudioProcessorParameter* parameter = parameters[uniform(0, parameters.size() - 1)];
        const float value = static_cast<float>(uniform(0, 1000)) / 1000.0f;
        Tally tally;
        blockTally = counted ? &tally : nullptr;
        if (automate) {
            parameter->setValue(value);
        }
        plugin.processBlock(buffer, midi);
        blockTally = nullptr;
        for (int o = 0; o < origins; ++o) {
            total[road].allocations[o] += tally.allocations[o];
            total[road].locks[o] += tally.locks[o];
            most[road].allocations[o] = std::max(most[road].allocations[o], tally.allocations[o]);
            most[road].locks[o] = std::max(most[road].locks[o], tally.locks[o]);
        }
        automated += counted && automate ? 1 : 0;
        const int done = processed.load() + 1;
        processed.store(done);
        while (idled.load() < done) {
            std::this_thread::yield();
        }
    };
    const auto startObserving = [] {
        // The unwinder loads itself on its first use.
        void* first[1];
        backtrace(first, 1);
        ombrelo_test::observeThisThread(observe);
    };
    // The pattern twice on one thread, counted the second time: what a thread's first blocks
    // grow is grown by then. Then once on a thread created only now, long after the plug-in
    // was loaded, counted from its first block, as a host's new audio thread runs it. The first
    // thread lives on meanwhile, as a host's former audio thread may: the new one cannot be
    // given its stack and thread-locals, nor anything the plug-in keyed by them.
    std::promise<void> freshDone;
    std::thread warm([&, done = freshDone.get_future()] {
        startObserving();
        for (int b = 0; b < 2 * blocks; ++b) {
            if (b % blocks == 0) {
                random.seed(18);
            }
            playBlock(warmRoad, b >= blocks, b == 0);
        }
        ombrelo_test::observeThisThread(nullptr);
        done.wait();
    });
    std::thread fresh;
    const auto turnMainLoop = [&](int until) {
        for (int done = processed.load(); done < until;) {
            if (processed.load() > done) {
                hosted->idle();
                done = processed.load();
                idled.store(done);
            } else {
                std::this_thread::yield();
            }
        }
    };
    turnMainLoop(2 * blocks);
    fresh = std::thread([&] {
        startObserving();
        random.seed(18);
        for (int b = 0; b < blocks; ++b) {
            playBlock(newRoad, true, b == 0);
        }
        ombrelo_test::observeThisThread(nullptr);
    });
    turnMainLoop(3 * blocks);
    fresh.join();

    // More workers than a host would give one instance: each runs a few blocks in turn, all of
    // them alive until the last is done.
    constexpr int poolThreads = 12, poolBlocks = 40;
    std::promise<void> poolDone;
    const std::shared_future<void> poolEnd = poolDone.get_future().share();
    std::vector<std::thread> pool;
    for (int t = 0; t < poolThreads; ++t) {
        std::atomic<bool> played{false};
        pool.emplace_back([&, t] {
            startObserving();
            random.seed(18 + t);
            for (int b = 0; b < poolBlocks; ++b) {
                playBlock(poolRoad, true, b == 0);
            }
            ombrelo_test::observeThisThread(nullptr);
            played.store(true);
            poolEnd.wait();
        });
        turnMainLoop(3 * blocks + (t + 1) * poolBlocks);
        while (!played.load()) {
            std::this_thread::yield();
        }
    }
    poolDone.set_value();
    for (auto& thread : pool) {
        thread.join();
    }
    freshDone.set_value();
    warm.join();

    const char* const roads[] = {"warm", "new thread", "a pool of new threads"};
    const int roadBlocks[] = {blocks, blocks, poolThreads * poolBlocks};
    for (int road = 0; road < roadCount; ++road) {
        SCOPED_TRACE(roads[road]);
        EXPECT_EQ(total[road].allocations[ours], 0u);
        EXPECT_EQ(total[road].locks[ours], 0u);
        EXPECT_EQ(total[road].allocations[unknown] + total[road].locks[unknown], 0u) << "a stack could not be followed";
        for (int o = wrapper; o < origins; ++o) {
            std::cout << hostName(GetParam()) << " (" << roads[road] << "), " << originName(o) << ": "
                      << total[road].allocations[o] << " allocations and " << total[road].locks[o]
                      << " locks over " << roadBlocks[road] << " blocks, at most " << most[road].allocations[o]
                      << " and "
                      << most[road].locks[o] << " in one\n";
        }
        if (ombrelo_test::countsLocks()) {
            // The counter sees locks taken in the plug-in's binary at all: the wrapper's callback lock.
            EXPECT_GE(total[road].locks[wrapper], static_cast<std::size_t>(roadBlocks[road]));
        }
    }
    EXPECT_GT(automated, blocks);
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioThread, ::testing::Values(Host::vst3, Host::lv2),
                         [](const ::testing::TestParamInfo<Host>& info) { return hostName(info.param); });

} // namespace
} // namespace ombrelo_e2e
