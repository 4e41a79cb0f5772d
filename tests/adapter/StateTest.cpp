// State save and restore through the processor with the real patch: the block format, a
// restore that reaches the host parameters before it returns, blocks that are refused whole,
// non-finite host values, and restores on another thread than the message thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostListener.h"
#include "VESK_JuceAudioProcessor.h"
#include "VESK_NullPatcher.h"
#include "VESK_PatcherState.h"
#include "VESK_PluginEntry.h"
#include "VESK_PresetJSON.h"

namespace {

using json = nlohmann::json;
using ombrelo_test::HostListener;

constexpr int frames = 64;
constexpr int SubMix = 1, Wave = 5, InstrumentRange = 8; // host (and runtime) indices

std::string textOf(const juce::MemoryBlock& block)
{
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

class ThreadedState : public ::testing::Test {
protected:
    void SetUp() override
    {
        processor->prepareToPlay(48000, frames);
        block(); // start-up
        processor->handleAsyncUpdate();
        processor->juce::AudioProcessor::addListener(&listener);
    }
    void TearDown() override { processor->juce::AudioProcessor::removeListener(&listener); }

    void block(int count = 1, float level = 0.3f)
    {
        for (int b = 0; b < count; ++b) {
            juce::AudioBuffer<float> buffer(2, frames);
            for (int s = 0; s < frames; ++s) {
                const float x = level * static_cast<float>(std::sin(2 * M_PI * 110.0 * (blocks * frames + s) / 48000));
                buffer.setSample(0, s, x);
                buffer.setSample(1, s, x);
            }
            ++blocks;
            juce::MidiBuffer midi;
            processor->processBlock(buffer, midi);
            lastBlock = std::move(buffer);
        }
    }
    // Sets host parameters as automation does and lets the patch take them.
    void setHost(int index, float normalised)
    {
        processor->getParameters()[index]->setValueNotifyingHost(normalised);
        block();
        processor->handleAsyncUpdate();
    }
    juce::MemoryBlock save()
    {
        juce::MemoryBlock out;
        processor->getStateInformation(out);
        return out;
    }
    void restore(const std::string& bytes)
    {
        processor->setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
    }
    float host(int index) { return processor->getParameters()[index]->getValue(); }
    // The value the patch itself holds (a synchronous preset read).
    double patchValue(const char* name)
    {
        return VESK::convertPresetToJSONObj(*processor->getCoreObject().getPresetSync())[name]["value"].get<double>();
    }

    std::unique_ptr<VESK::JuceAudioProcessor> processor{
        dynamic_cast<VESK::JuceAudioProcessor*>(createPluginFilter())};
    HostListener listener;
    juce::AudioBuffer<float> lastBlock;
    int blocks = 0;
};

TEST_F(ThreadedState, SavedBlockIsCompactSortedPresetJsonFollowedByOneZeroByte)
{
    setHost(SubMix, 0.8f);
    const std::string bytes = textOf(save());
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.back(), '\0');
    const std::string text = bytes.substr(0, bytes.size() - 1);
    EXPECT_EQ(text.find('\0'), std::string::npos);

    const json parsed = json::parse(text);
    EXPECT_EQ(parsed.dump(), text); // compact, keys in ascending order
    EXPECT_EQ(parsed["__presetid"], "vesk");
    EXPECT_TRUE(parsed["__sps"].is_object());
    for (const char* name : {"Dry", "SubMix", "Range", "Sub-1", "Sub-2", "Wave", "LowPassFilter", "HighPassFilter",
                             "InstrumentRange"}) {
        EXPECT_TRUE(parsed[name]["value"].is_number()) << name;
    }
    EXPECT_NEAR(parsed["SubMix"]["value"].get<double>(), 0.8, 1e-6);

    // Saving again overwrites the block from its start rather than appending.
    juce::MemoryBlock reused;
    reused.append("leftover text that is longer than nothing", 41);
    processor->getStateInformation(reused);
    EXPECT_EQ(textOf(reused), bytes);
}

TEST_F(ThreadedState, RestoreGivesTheSavedValuesAndTellsTheHostBeforeReturning)
{
    setHost(SubMix, 0.2f);
    setHost(Wave, 1.0f);
    setHost(InstrumentRange, 1.0f);
    const juce::MemoryBlock saved = save();
    setHost(SubMix, 0.9f);
    setHost(Wave, 0.0f);
    setHost(InstrumentRange, 0.5f);
    listener.clear();

    processor->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));

    // No block and no message loop in between.
    EXPECT_NEAR(host(SubMix), 0.2f, 1e-6);
    EXPECT_EQ(host(Wave), 1.0f);
    EXPECT_EQ(host(InstrumentRange), 1.0f);
    EXPECT_NEAR(patchValue("SubMix"), 0.2, 1e-6);
    EXPECT_EQ(patchValue("InstrumentRange"), 2.0);
    for (int index : {SubMix, Wave, InstrumentRange}) {
        SCOPED_TRACE(index);
        EXPECT_TRUE(listener.heard(index, host(index)));
        EXPECT_TRUE(HostListener::contains(listener.gestureBegins, index));
        EXPECT_TRUE(HostListener::contains(listener.gestureEnds, index));
    }
    EXPECT_EQ(textOf(save()), textOf(saved));
}

// A patcher whose preset is whatever the test puts there, and which keeps the preset a
// restore hands it: the state road as a patch with texts and deep trees would use it.
class KeepingPatcher : public VESK::NullPatcher {
public:
    std::function<void(VESK::PatcherStateInterface&)> fill;
    json received; // what the last restore handed over, as preset JSON
    int restores = 0;

    void getPreset(VESK::PatcherStateInterface& preset) override { fill(preset); }
    void setPreset(VESK::MillisecondTime, VESK::PatcherStateInterface& preset) override
    {
        received = VESK::convertPresetToJSONObj(dynamic_cast<VESK::PatcherState&>(preset));
        ++restores;
    }
};

// What a save writes, a restore reads back: the patcher gets the very preset the block holds.
// A state the reader would refuse or read as another is not saved at all, and says why.
TEST_F(ThreadedState, ASaveOfAnyPatchersStateRestoresWhatItWrote)
{
    auto* patcher = new KeepingPatcher();
    ASSERT_TRUE(processor->getCoreObject().setPatcher(VESK::UniquePtr<VESK::PatcherInterface>(patcher)));
    using Fill = std::function<void(VESK::PatcherStateInterface&)>;
    const auto deep = [](int levels, VESK::PatcherStateInterface& p) -> VESK::PatcherStateInterface& {
        VESK::PatcherStateInterface* at = &p;
        for (int i = 0; i < levels; ++i) {
            at = &at->getSubState("a");
        }
        return *at;
    };
    struct Case {
        const char* what;
        Fill fill;
        bool saved;
        const char* text; // the block's text, when the case fixes it
    };
    const Case cases[] = {
        {"a text that is not UTF-8",
         [](VESK::PatcherStateInterface& p) {
             p.add("id", "ve\xFFsk");
             p.getSubState("Dry").add("value", 0.5);
         },
         true, "{\"Dry\":{\"value\":0.5},\"id\":\"ve\xEF\xBF\xBDsk\"}"},
        {"a value 256 levels below the top", [&](VESK::PatcherStateInterface& p) { deep(256, p).add("v", 1.0); },
         true, nullptr},
        {"a value 257 levels below the top", [&](VESK::PatcherStateInterface& p) { deep(257, p).add("v", 1.0); },
         false, nullptr},
        {"two keys that are not UTF-8",
         [](VESK::PatcherStateInterface& p) {
             p.add("\xFF", 1.0);
             p.add("\xFE", 2.0);
         },
         false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        patcher->fill = c.fill;
        testing::internal::CaptureStderr();
        const std::string bytes = textOf(save());
        const std::string err = testing::internal::GetCapturedStderr();
        if (!c.saved) {
            EXPECT_EQ(bytes, "");
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            continue;
        }
        EXPECT_EQ(err, "");
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes.back(), '\0');
        const std::string text = bytes.substr(0, bytes.size() - 1);
        if (c.text != nullptr) {
            EXPECT_EQ(text, c.text);
        }
        const int before = patcher->restores;
        testing::internal::CaptureStderr();
        restore(bytes);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(patcher->restores, before + 1);
        EXPECT_EQ(patcher->received, json::parse(text));
    }
}

std::string nested(int depth)
{
    std::string s;
    for (int i = 0; i < depth; ++i) {
        s += "{\"a\":";
    }
    s += "{}";
    for (int i = 0; i < depth; ++i) {
        s += "}";
    }
    return s;
}

TEST_F(ThreadedState, ABlockThatIsNotAPresetChangesNothingAndSaysSoOnOneLine)
{
    setHost(SubMix, 0.7f);
    const std::string good = textOf(save());
    const std::string goodText = good.substr(0, good.size() - 1);
    struct Case {
        const char* what;
        std::string bytes;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"empty", ""},
        {"only the zero byte", "\0"s},
        {"no zero byte", goodText},
        {"truncated", goodText.substr(0, goodText.size() / 2) + "\0"s},
        {"not JSON", "hello\0"s},
        {"a JSON array", "[1,2]\0"s},
        {"a JSON number", "3\0"s},
        {"a JSON text", "\"SubMix\"\0"s},
        {"a text value after a good one", "{\"InstrumentRange\":{\"value\":\"high\"},\"SubMix\":{\"value\":0.1}}\0"s},
        {"an entry without value", "{\"Dry\":{\"level\":0.3},\"SubMix\":{\"value\":0.1}}\0"s},
        {"a list value", "{\"Dry\":{\"value\":[1,2]},\"SubMix\":{\"value\":0.1}}\0"s},
        {"an object value", "{\"Dry\":{\"value\":{\"x\":1}}}\0"s},
        {"a boolean value", "{\"Dry\":{\"value\":true},\"SubMix\":{\"value\":0.1}}\0"s},
        {"a null value", "{\"Dry\":{\"value\":null},\"SubMix\":{\"value\":0.1}}\0"s},
        {"an entry that is a bare number", "{\"SubMix\":0.9}\0"s},
        {"an empty entry", "{\"SubMix\":{}}\0"s},
        {"an entry that is a buffer", "{\"SubMix\":{\"binary\":true,\"data\":\"\"}}\0"s},
        {"a number beyond double", "{\"Dry\":{\"value\":1e400}}\0"s},
        {"a sub-state array of mixed kinds", "{\"SubMix\":{\"value\":0.1},\"__sps\":[{},3]}\0"s},
        {"a buffer that is not base64", "{\"SubMix\":{\"value\":0.1},\"blob\":{\"binary\":true,\"data\":\"@@@@\"}}\0"s},
        {"nested beyond any preset", nested(300) + "\0"s},
        {"nested one level beyond the reader's limit",
         "{\"SubMix\":{\"value\":0.1},\"deep\":" + nested(256) + "}\0"s},
        // A zero byte must not cut a key into a parameter's name, nor a text short.
        {"a key holding a zero byte", "{\"SubMix\":{\"value\":0.9},\"Dry\\u0000\":{\"value\":\"s\"}}\0"s},
        {"a key cut to a good entry", "{\"SubMix\\u0000x\":{\"value\":0.9}}\0"s},
        {"a text holding a zero byte", "{\"SubMix\":{\"value\":0.9},\"__presetid\":\"ve\\u0000sk\"}\0"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        listener.clear();
        testing::internal::CaptureStderr();
        restore(c.bytes);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.back(), '\n');
        EXPECT_EQ(textOf(save()), good);
        EXPECT_NEAR(host(SubMix), 0.7f, 1e-6);
        EXPECT_TRUE(listener.changes.empty());
        block();
        processor->handleAsyncUpdate();
        EXPECT_NEAR(patchValue("SubMix"), 0.7, 1e-6);
        restore(good); // keeps a failing case from spoiling the next ones
    }
    // A null pointer with a size, as a careless host might pass.
    testing::internal::CaptureStderr();
    processor->setStateInformation(nullptr, 12);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(textOf(save()), good);
}

TEST_F(ThreadedState, PartialAndPaddedBlocksAreApplied)
{
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string bytes;
        double subMix; // the patch's value afterwards
    };
    const Case cases[] = {
        {"one parameter", "{\"SubMix\":{\"value\":0.25}}\0"s, 0.25},
        {"an empty object", "{}\0"s, 0.25},
        {"null, as saved during a patcher swap", "null\0"s, 0.25},
        {"bytes after the zero byte", "{\"SubMix\":{\"value\":0.5}}\0padding"s, 0.5},
        {"a byte-order mark", "\xEF\xBB\xBF{\"SubMix\":{\"value\":0.125}}\0"s, 0.125},
        {"out of range is clamped", "{\"SubMix\":{\"value\":7}}\0"s, 1.0},
        {"a huge number is clamped", "{\"SubMix\":{\"value\":-1e308}}\0"s, 0.0},
        // Its innermost object lies 256 levels below the top, the deepest the reader takes.
        {"nested to the reader's limit", "{\"SubMix\":{\"value\":0.375},\"deep\":" + nested(255) + "}\0"s, 0.375},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        restore(c.bytes);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_DOUBLE_EQ(patchValue("SubMix"), c.subMix);
        EXPECT_NEAR(host(SubMix), c.subMix, 1e-6);
    }
}

// NaN and infinities from the host never reach the signal graph, whichever road they take.
TEST_F(ThreadedState, NonFiniteHostValuesLeaveTheOutputFinite)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf};
    auto& core = processor->getCoreObject();
    for (float v : values) {
        SCOPED_TRACE(v);
        for (int k = 0; k < processor->getParameters().size(); ++k) {
            auto* p = processor->getParameters()[k];
            p->setValueNotifyingHost(v);
            p->setValue(v);
            p->setValue(p->getValueForText(std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf")));
            core.setParameterValue(static_cast<VESK::ParameterIndex>(k), v, 0);
            core.setParameterValueNormalized(static_cast<VESK::ParameterIndex>(k), v, 0);
        }
        block(20, 0.8f);
        processor->handleAsyncUpdate();
        for (int k = 0; k < processor->getParameters().size(); ++k) {
            const float x = host(k);
            EXPECT_TRUE(x >= 0.0f && x <= 1.0f) << k << " " << x;
        }
        for (int c = 0; c < 2; ++c) {
            for (int s = 0; s < frames; ++s) {
                ASSERT_TRUE(std::isfinite(lastBlock.getSample(c, s)));
            }
        }
    }
}

// A host that restores on its own thread while the message thread runs the asynchronous
// update and the audio thread renders: the two drains never run at once (ThreadSanitizer
// watches), and afterwards the host parameters agree with the patch.
TEST_F(ThreadedState, RestoresOnAnotherThreadDoNotOverlapTheAsynchronousDrain)
{
    setHost(SubMix, 0.3f);
    const juce::MemoryBlock low = save();
    setHost(SubMix, 0.6f);
    const juce::MemoryBlock high = save();

    std::atomic<bool> stop{false};
    std::thread audio([&] {
        int n = 0;
        while (!stop.load()) {
            juce::AudioBuffer<float> buffer(2, frames);
            buffer.clear();
            juce::MidiBuffer midi;
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 0, (n++ * 7) % 128), 1);
            processor->processBlock(buffer, midi);
            std::this_thread::yield();
        }
    });
    std::atomic<bool> restoring{true};
    std::thread restorer([&] {
        for (int i = 0; i < 100; ++i) {
            const juce::MemoryBlock& state = i % 2 == 0 ? low : high;
            processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        }
        restoring.store(false);
    });
    while (restoring.load()) {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
    }
    restorer.join();
    stop.store(true);
    audio.join();

    processor->setStateInformation(low.getData(), static_cast<int>(low.getSize()));
    EXPECT_NEAR(host(SubMix), 0.3f, 1e-6);
    EXPECT_NEAR(patchValue("SubMix"), 0.3, 1e-6);
}

} // namespace
