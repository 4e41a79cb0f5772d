// A host that releases and prepares the plug-in again (deactivate, reactivate), or calls
// reset(), expects it to start from a clean signal state: two exports of one session must
// come out the same. The parameters and the state stay as they were. The clean start is
// taken only by a block that owns the engine: a save or a patcher swap running on another
// thread never has the patcher prepared under it, and the clean start waits for them.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "RecordingPatcher.h"
#include "VESK_JuceAudioProcessor.h"
#include "VESK_PluginEntry.h"

namespace {

constexpr double rate = 48000;
constexpr int frames = 512;

std::string stateOf(juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block.toString().toStdString();
}

// Half a second of a decaying low E, then a G: the tracker, the filters and both voices all
// hold something at its end.
std::vector<float> render(juce::AudioProcessor& processor)
{
    const int blocks = 48;
    std::vector<float> out;
    juce::AudioBuffer<float> buffer(2, frames);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b) {
        for (int s = 0; s < frames; ++s) {
            const double t = (b * frames + s) / rate;
            const double f = b < blocks / 2 ? 82.41 : 98.0;
            const auto x = static_cast<float>(0.5 * std::exp(-2 * t) * std::sin(2 * M_PI * f * t));
            buffer.setSample(0, s, x);
            buffer.setSample(1, s, x);
        }
        processor.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch) {
            out.insert(out.end(), buffer.getReadPointer(ch), buffer.getReadPointer(ch) + frames);
        }
        dynamic_cast<VESK::JuceAudioProcessor&>(processor).handleAsyncUpdate();
    }
    return out;
}

TEST(ThreadedCleanStart, RendersWithAReactivationOrAResetBetweenThemAreBitIdentical)
{
    const struct {
        const char* name;
        std::function<void(juce::AudioProcessor&)> between;
    } roads[] = {
        {"release and prepare", [](juce::AudioProcessor& p) { p.releaseResources(); p.prepareToPlay(rate, frames); }},
        {"reset", [](juce::AudioProcessor& p) { p.reset(); }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        std::unique_ptr<juce::AudioProcessor> processor{createPluginFilter()};
        processor->prepareToPlay(rate, frames);
        processor->getParameters()[1]->setValueNotifyingHost(0.9f); // SubMix: the voices loud
        render(*processor);
        const std::string state = stateOf(*processor);

        road.between(*processor);
        const std::vector<float> first = render(*processor);
        road.between(*processor);
        const std::vector<float> second = render(*processor);

        ASSERT_EQ(first.size(), second.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < first.size(); ++i) {
            differing += first[i] != second[i] ? 1 : 0;
        }
        EXPECT_EQ(differing, 0u) << "of " << first.size() << " samples";
        EXPECT_EQ(stateOf(*processor), state);
        EXPECT_FLOAT_EQ(processor->getParameters()[1]->getValue(), 0.9f);
    }
}

// Where a thread stops halfway until the test lets it go on.
class Gate {
public:
    // On the held thread.
    void pass()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _reached = true;
        _changed.notify_all();
        _changed.wait(lock, [this] { return _opened; });
    }
    void awaitReached()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [this] { return _reached; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _opened = true;
        _changed.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _reached = false;
    bool _opened = false;
};

// Counts its forced preparations (the clean starts), and holds a save (inside getPreset) or
// a swap away from it (inside extractState) at a gate, noting a preparation made meanwhile.
class HoldingPatcher : public ombrelo_test::RecordingPatcher {
public:
    std::atomic<int> cleanStarts{0};
    std::atomic<bool> preparedWhileHeld{false};
    Gate* saveGate = nullptr;
    Gate* swapGate = nullptr;

    void prepareToProcess(double sampleRate_, VESK::Index maxBlockSize_, bool force) override
    {
        if (_held.load()) {
            preparedWhileHeld.store(true);
        }
        if (force) {
            cleanStarts.fetch_add(1);
        }
        RecordingPatcher::prepareToProcess(sampleRate_, maxBlockSize_, force);
    }
    void getPreset(VESK::PatcherStateInterface&) override { hold(saveGate); }
    void extractState(VESK::PatcherStateInterface&) override { hold(swapGate); }

private:
    void hold(Gate* gate)
    {
        if (gate != nullptr) {
            _held.store(true);
            gate->pass();
            _held.store(false);
        }
    }

    std::atomic<bool> _held{false};
};

class ThreadedCleanStartTiming : public ::testing::Test {
protected:
    void SetUp() override
    {
        patcher = new HoldingPatcher();
        ASSERT_TRUE(core().setPatcher(VESK::UniquePtr<VESK::PatcherInterface>(patcher)));
        processor->prepareToPlay(rate, frames);
        block();
        ASSERT_EQ(patcher->cleanStarts.load(), 1);
    }

    VESK::CoreObject& core() { return processor->getCoreObject(); }
    // One block on this thread, the audio thread here; returns what it allocated.
    std::size_t block()
    {
        juce::AudioBuffer<float> buffer(2, frames);
        buffer.clear();
        juce::MidiBuffer midi;
        ombrelo_test::AllocationScope allocations;
        processor->processBlock(buffer, midi);
        return allocations.count();
    }

    std::unique_ptr<VESK::JuceAudioProcessor> processor{
        dynamic_cast<VESK::JuceAudioProcessor*>(createPluginFilter())};
    HoldingPatcher* patcher = nullptr; // owned by the core object
};

// A host that stops processing (reset()) and autosaves while the next block arrives.
TEST_F(ThreadedCleanStartTiming, ABlockMeetingASaveLeavesThePatcherAloneAndTheCleanStartToTheNextBlock)
{
    Gate save;
    patcher->saveGate = &save;
    processor->reset();
    std::thread saving([this] {
        juce::MemoryBlock state;
        processor->getStateInformation(state);
    });
    save.awaitReached();
    block(); // the save owns the engine: this block passes through
    EXPECT_FALSE(patcher->preparedWhileHeld.load());
    EXPECT_EQ(patcher->cleanStarts.load(), 1);
    save.open();
    saving.join();

    EXPECT_EQ(block(), 0u);
    EXPECT_EQ(patcher->cleanStarts.load(), 2);
    block();
    EXPECT_EQ(patcher->cleanStarts.load(), 2) << "one clean start per reset()";
}

TEST_F(ThreadedCleanStartTiming, ACleanStartAskedForDuringAPatcherSwapIsTakenByTheFirstBlockAfterIt)
{
    Gate swap;
    patcher->swapGate = &swap;
    auto* incoming = new HoldingPatcher();
    std::thread swapping([this, incoming] {
        EXPECT_TRUE(core().setPatcher(VESK::UniquePtr<VESK::PatcherInterface>(incoming)));
    });
    swap.awaitReached();
    processor->reset();
    block(); // skipped: the swap is in progress
    swap.open();
    swapping.join();
    // The swap prepares the incoming patcher as the outgoing one was, not forced.
    EXPECT_EQ(incoming->cleanStarts.load(), 0);

    block();
    EXPECT_EQ(incoming->cleanStarts.load(), 1);
}

} // namespace
