// The runtime's outgoing events at the processor: the three rules for host parameters, the
// order of a block's values against a restored state's, programs from a preset list, and
// the message thread's drain against a processor destroyed on another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "AllocationCounter.h"
#include "HostListener.h"
#include "VESK_BinaryData.h"
#include "VESK_EmbeddedDescription.h"
#include "VESK_JuceAudioProcessor.h"
#include "VESK_PresetJSON.h"

namespace {

using json = nlohmann::json;
using ombrelo_test::HostListener;

// At 48 kHz a block lasts 4/3 ms: with the first block's push at 0, block 12 (16 ms) is the
// next that pushes the patch's changes, and blocks 1 to 11 keep them in their dirty slots.
constexpr int frames = 64;
constexpr int Dry = 0, SubMix = 1, Range = 2, Sub1 = 3, Sub2 = 4, Wave = 5;

struct Instance {
    explicit Instance(const json& description = VESK::embeddedPatcherDescription(), const json& presets = json::object())
        : data(table), processor(description, presets, data, nullptr)
    {
        processor.prepareToPlay(48000, frames);
    }

    // Blocks on a thread of their own, as a host's audio thread; `cc` >= 0 adds MIDI CC 0 to the last.
    void blocks(int count, int cc = -1)
    {
        std::thread audio([&] {
            for (int b = 0; b < count; ++b) {
                juce::AudioBuffer<float> buffer(2, frames);
                buffer.clear();
                juce::MidiBuffer midi;
                if (cc >= 0 && b == count - 1) {
                    midi.addEvent(juce::MidiMessage::controllerEvent(1, 0, cc), 0);
                }
                processor.processBlock(buffer, midi);
            }
        });
        audio.join();
    }
    float host(int index) { return processor.getParameters()[index]->getValue(); }
    double patchValue(const char* name)
    {
        return VESK::convertPresetToJSONObj(*processor.getCoreObject().getPresetSync())[name]["value"].get<double>();
    }

    VESK::BinaryDataImpl::Table table;
    VESK::BinaryDataImpl data;
    VESK::JuceAudioProcessor processor;
};

TEST(ThreadedOutgoingEvents, StartupIsSilentAndOnlyNotifyParametersReportThePatchsOwnChanges)
{
    json description = VESK::embeddedPatcherDescription();
    description["parameters"][SubMix]["meta"] = {{"notify", true}};
    Instance instance(description);
    ASSERT_EQ(instance.processor.getNotifyParams().count(SubMix), 1u);
    HostListener listener;
    instance.processor.juce::AudioProcessor::addListener(&listener);

    // The first block dispatches the start-up; its drain sets the host parameters silently.
    instance.blocks(1);
    instance.processor.handleAsyncUpdate();
    EXPECT_TRUE(listener.changes.empty());
    EXPECT_TRUE(listener.gestureBegins.empty());
    EXPECT_FLOAT_EQ(instance.host(Dry), 0.5f);

    // MIDI CC 0 sets four parameters inside the patch; past the push interval they come out.
    instance.blocks(12, 127); // the change in block 12
    instance.processor.handleAsyncUpdate();
    const float subMix = instance.host(SubMix);
    EXPECT_NE(subMix, 0.5f);
    EXPECT_TRUE(listener.heard(SubMix, subMix));
    EXPECT_EQ(listener.gestureBegins, std::vector<int>{SubMix});
    EXPECT_EQ(listener.gestureEnds, std::vector<int>{SubMix});
    for (int index : {Range, Sub1, Sub2}) {
        SCOPED_TRACE(index);
        for (const auto& change : listener.changes) {
            EXPECT_NE(change.index, index);
        }
    }
    // Unreported, the host parameters still read the patch's values.
    EXPECT_NEAR(instance.host(Range), instance.patchValue("Range"), 1e-6);
    instance.processor.juce::AudioProcessor::removeListener(&listener);
}

// A state restored while the patch's own changes are still on their way out: the host
// parameters end with the restored values, the ones the patch holds. Two roads for the
// older values: pushed by a block but not yet drained (they must be handed over before the
// restore's), and still waiting in a dirty slot (the restore's newer value replaces them).
TEST(ThreadedOutgoingEvents, ARestoredStateIsNotOverwrittenByOlderValuesFromABlock)
{
    struct Case {
        const char* what;
        int changeBlocks; // the change in the last of them: block 12 pushes it, block 1 keeps it
    };
    const Case cases[] = {{"pushed, not drained", 12}, {"waiting in the dirty slot", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance instance;
        instance.blocks(1);
        instance.processor.handleAsyncUpdate();
        juce::MemoryBlock saved;
        instance.processor.getStateInformation(saved);

        instance.blocks(c.changeBlocks, 127);
        ASSERT_NE(instance.patchValue("SubMix"), 0.5);
        instance.processor.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        instance.blocks(15); // past the push interval
        instance.processor.handleAsyncUpdate();

        EXPECT_DOUBLE_EQ(instance.patchValue("SubMix"), 0.5);
        EXPECT_FLOAT_EQ(instance.host(SubMix), 0.5f);
        EXPECT_NEAR(instance.host(Range), instance.patchValue("Range"), 1e-6);
    }
}

// A plain LV2 host sends two values of a parameter in every block, 1 - v and then v, as JUCE's wrapper
// hands them over: each only when it differs from what the host parameter reads. The message
// thread drains between the two sets, while the parameter reads 1 - v. What it drains is older
// than that: an echo of an earlier block's v, or, in a fresh instance, the start-up's values. It
// must not become the value read back, or the host's v that follows is taken as no change and
// the block ends on 1 - v.
TEST(ThreadedOutgoingEvents, TwoValuesInOneBlockEndOnTheSecondWhenTheMessageThreadDrainsBetween)
{
    struct Case {
        const char* what;
        bool drainStartUp; // before the pairs begin
        bool vIsDefault;
    };
    const Case cases[] = {{"an echo of an earlier block's value", true, false},
                          {"the start-up's values, v the default", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance instance;
        instance.blocks(1);
        if (c.drainStartUp) {
            instance.processor.handleAsyncUpdate();
        }
        juce::AudioProcessorParameter* range = instance.processor.getParameters()[Range];
        const auto setFromHost = [range](float value) {
            if (value != range->getValue()) {
                range->setValueNotifyingHost(value);
            }
        };
        const float v = c.vIsDefault ? range->getDefaultValue() : 0.7f;
        ASSERT_NE(v, 0.5f);

        // 1: the first value is set; 2: the message thread has drained; 3: the block ran; 0: checked.
        std::atomic<int> step{0};
        std::thread audio([&] {
            for (int b = 0; b < 30; ++b) {
                while (step.load() != 0) {
                    std::this_thread::yield();
                }
                setFromHost(1.0f - v);
                step.store(1);
                while (step.load() != 2) {
                    std::this_thread::yield();
                }
                setFromHost(v);
                juce::AudioBuffer<float> buffer(2, frames);
                buffer.clear();
                juce::MidiBuffer midi;
                instance.processor.processBlock(buffer, midi);
                step.store(3);
            }
        });
        for (int b = 0; b < 30; ++b) {
            while (step.load() != 1) {
                std::this_thread::yield();
            }
            instance.processor.handleAsyncUpdate();
            step.store(2);
            while (step.load() != 3) {
                std::this_thread::yield();
            }
            EXPECT_NEAR(instance.patchValue("Range"),
                        instance.processor.getCoreObject().convertFromNormalizedParameterValue(Range, v), 1e-6)
                << "block " << b;
            EXPECT_FLOAT_EQ(range->getValue(), v) << "block " << b;
            step.store(0);
        }
        audio.join();
    }
}

json presetList()
{
    return json::array({
        {{"name", "A"}, {"preset", {{"SubMix", {{"value", 0.1}}}}}},
        {{"name", "B"}, {"preset", {{"SubMix", {{"value", 0.9}}}, {"Wave", {{"value", 1}}}}}},
    });
}

// The message thread stops draining while the blocks go on changing SubMix and three more by
// MIDI: the outgoing queue fills. A program selected then is applied in a block, its values
// finding no room. No block allocates; once the message thread drains again, the host
// parameters read what the patch holds.
TEST(ThreadedPrograms, AProgramAppliedInABlockWhileTheOwnerIsNotDrainingAllocatesNothing)
{
    Instance instance(VESK::embeddedPatcherDescription(), presetList());
    auto& p = instance.processor;
    instance.blocks(1);
    p.handleAsyncUpdate();

    constexpr int Blocks = 4000;
    std::atomic<int> ran{0};
    std::size_t allocations = 0;
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, frames);
        juce::MidiBuffer midi;
        for (int b = 0; b < Blocks; ++b) {
            buffer.clear();
            midi.clear();
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 0, b % 128), 0);
            ombrelo_test::AllocationScope scope;
            p.processBlock(buffer, midi);
            allocations += scope.count();
            ran.store(b + 1);
            while (b == Blocks / 2 && ran.load() != -1) { // the program is selected here
                std::this_thread::yield();
            }
        }
    });
    while (ran.load() != Blocks / 2 + 1) {
        std::this_thread::yield();
    }
    p.setCurrentProgram(2);
    ran.store(-1);
    audio.join();
    EXPECT_EQ(allocations, 0u);

    for (int round = 0; round < 40; ++round) {
        p.handleAsyncUpdate();
        instance.blocks(1);
    }
    p.handleAsyncUpdate();
    EXPECT_FLOAT_EQ(instance.host(Wave), 1.0f);
    for (int index : {SubMix, Range, Sub1, Sub2}) {
        EXPECT_NEAR(instance.host(index), p.getCoreObject().convertToNormalizedParameterValue(
                                              index, instance.patchValue(p.getCoreObject().getParameterId(index))),
                    1e-6)
            << index;
    }
}

TEST(ThreadedPrograms, PresetsOfAListAreProgramsAfterTheStartupState)
{
    Instance instance(VESK::embeddedPatcherDescription(), presetList());
    auto& p = instance.processor;
    instance.blocks(1);
    p.handleAsyncUpdate();

    EXPECT_EQ(p.getNumPrograms(), 3);
    EXPECT_EQ(p.getProgramName(0), "inital");
    EXPECT_EQ(p.getProgramName(1), "A");
    EXPECT_EQ(p.getProgramName(2), "B");
    EXPECT_EQ(p.getProgramName(3), "");
    EXPECT_EQ(p.getProgramName(-1), "");
    p.changeProgramName(1, "renamed");
    EXPECT_EQ(p.getProgramName(1), "A");

    HostListener listener;
    p.juce::AudioProcessor::addListener(&listener);
    p.setCurrentProgram(2);
    EXPECT_EQ(p.getCurrentProgram(), 2);
    EXPECT_DOUBLE_EQ(instance.patchValue("SubMix"), 0.5); // queued: applied by the next block
    instance.blocks(1);
    p.handleAsyncUpdate();
    EXPECT_DOUBLE_EQ(instance.patchValue("SubMix"), 0.9);
    EXPECT_FLOAT_EQ(instance.host(SubMix), 0.9f);
    EXPECT_FLOAT_EQ(instance.host(Wave), 1.0f);
    EXPECT_TRUE(listener.heard(SubMix, 0.9f));
    EXPECT_TRUE(HostListener::contains(listener.gestureBegins, Wave));

    // Program 0 is a copy of the start-up state: selecting it again works every time.
    for (int round = 0; round < 2; ++round) {
        p.setCurrentProgram(0);
        instance.blocks(1);
        p.handleAsyncUpdate();
        EXPECT_DOUBLE_EQ(instance.patchValue("SubMix"), 0.5);
        EXPECT_FLOAT_EQ(instance.host(Wave), 0.0f);
        p.setCurrentProgram(1);
        instance.blocks(1);
        EXPECT_DOUBLE_EQ(instance.patchValue("SubMix"), 0.1);
    }

    // Beyond the list: the index is kept, nothing is applied.
    p.setCurrentProgram(7);
    instance.blocks(1);
    EXPECT_EQ(p.getCurrentProgram(), 7);
    EXPECT_DOUBLE_EQ(instance.patchValue("SubMix"), 0.1);
    p.juce::AudioProcessor::removeListener(&listener);
}

// JUCE's LV2 wrapper makes and deletes the processor on the host's thread while its own
// message thread (here the test's) runs the timers. The host's parameter callback holds the
// timer's drain until the processor is gone, or for long enough to show that the destructor
// waits for the drain.
TEST(ThreadedOutgoingEventsTeardown, AProcessorDestroyedOffTheMessageThreadWaitsForTheRunningDrain)
{
    struct SlowHost : juce::AudioProcessorListener {
        std::atomic<bool> entered{false};
        std::atomic<bool> destroyed{false};
        std::atomic<bool> destroyedWhileInside{false};

        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override
        {
            if (entered.exchange(true)) {
                return;
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            while (!destroyed.load() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            destroyedWhileInside.store(destroyed.load());
        }
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    } host;

    std::atomic<bool> hostDone{false};
    std::thread hostThread([&] {
        VESK::BinaryDataImpl::Table table;
        VESK::BinaryDataImpl data(table);
        auto processor = std::make_unique<VESK::JuceAudioProcessor>(VESK::embeddedPatcherDescription(),
                                                                    presetList(), data, nullptr);
        processor->juce::AudioProcessor::addListener(&host);
        processor->prepareToPlay(48000, frames);
        juce::AudioBuffer<float> buffer(2, frames);
        juce::MidiBuffer midi;
        for (int b = 0; b < 2; ++b) { // the start-up, then a program the timer reports to the host
            if (b == 1) {
                processor->setCurrentProgram(2);
            }
            buffer.clear();
            processor->processBlock(buffer, midi);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!host.entered.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        processor.reset();
        host.destroyed.store(true);
        hostDone.store(true);
    });
    while (!hostDone.load()) {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    hostThread.join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);

    EXPECT_TRUE(host.entered.load());
    EXPECT_FALSE(host.destroyedWhileInside.load());
}

} // namespace
