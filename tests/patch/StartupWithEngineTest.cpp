// The patch under the real runtime: the engine's first block runs the start-up schedule.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "AllocationCounter.h"
#include "VESK_CoreObject.h"
#include "vesk_source.h"

namespace {

using Patch = VESK::veskmatic<VESK::EXTERNALENGINE>;
using VESK::vesk_source_detail::TAG;

// Keeps every parameter and message event it is handed. drain() does nothing until the handler is
// bound to an interface. Tests call it after processing so that queued events reach the vectors.
class Recorder : public VESK::EventHandler {
public:
    void eventsAvailable() override {}
    void handleParameterEvent(const VESK::ParameterEvent& e) override { parameters.push_back(e); }
    void handleMessageEvent(const VESK::MessageEvent& e) override { messages.push_back(e); }
    void drain()
    {
        if (boundInterface != nullptr) {
            boundInterface->drainEvents();
        }
    }

    std::vector<VESK::ParameterEvent> parameters;
    std::vector<VESK::MessageEvent> messages;
};

// Runs blocks of silence through a core object.
struct Rig {
    // Two zero-filled channels of 64 frames, reused for every block, so every block is silence.
    static constexpr VESK::Index frames = 64;
    double in[2][frames] = {};
    double out[2][frames] = {};
    const double* inputs[2] = {in[0], in[1]};
    double* outputs[2] = {out[0], out[1]};

    void block(VESK::CoreObject& core, const VESK::EventList<VESK::MidiEvent>* midi = nullptr)
    {
        core.process(inputs, 2, outputs, 2, frames, midi, nullptr);
    }
};

TEST(PatchStartupWithEngine, TheFirstBlockPutsLoadTimeValuesInPlaceAndReportsEachParameterOnce)
{
    Recorder handler;
    // The raw pointer is kept only to read the patch's fields after the core object has been given
    // it.
    Patch* patch = new Patch();
    VESK::CoreObject core(VESK::PatcherPtr(patch), &handler);
    // Preparation alone leaves the defaults in place; only the first block runs start-up.
    core.prepareToProcess(44100, Rig::frames, false);
    EXPECT_EQ(patch->butterworth_01_freq, 1000.0);
    EXPECT_EQ(patch->rangefactor_01_value, 0.0);

    Rig rig;
    rig.block(core);
    EXPECT_EQ(patch->butterworth_01_freq, 10.0);
    EXPECT_EQ(patch->envelope_01_gain1, 5.0);
    EXPECT_EQ(patch->envelope_01_ceiling, 0.5);
    EXPECT_EQ(patch->highpass_01_basefreq, 80.0);
    EXPECT_EQ(patch->rect_tilde_01_freqfactor, 0.25);
    EXPECT_EQ(patch->rect_tilde_02_freqfactor, 0.5);
    EXPECT_EQ(patch->rangefactor_01_value, 1.0);
    EXPECT_EQ(patch->rect_tilde_01_pulsewidth, 0.75);

    handler.drain();
    const double initial[9] = {0.5, 0.5, 0.32, 0.5, 0, 0, 0, 0.1, 0};
    ASSERT_EQ(handler.parameters.size(), 9u);
    for (VESK::ParameterIndex i = 0; i < 9; ++i) {
        EXPECT_EQ(handler.parameters[i].index, i);
        EXPECT_EQ(handler.parameters[i].value, initial[i]);
    }
    std::vector<VESK::MessageTag> tags;
    for (const auto& m : handler.messages) {
        tags.push_back(m.tag);
    }
    // Two setup messages and then one valout, the same sequence as against the fake engine.
    EXPECT_EQ(tags, (std::vector<VESK::MessageTag>{TAG("setup"), TAG("setup"), TAG("valout")}));

    // Nothing of the start-up is left for the next block.
    handler.parameters.clear();
    handler.messages.clear();
    rig.block(core);
    handler.drain();
    EXPECT_TRUE(handler.parameters.empty());
}

// A plug-in inserted into a playing session runs its start-up in the audio thread's first
// block, together with whatever the host set meanwhile.
TEST(PatchStartupWithEngine, AFreshInstancesFirstBlockAllocatesNothing)
{
    // Each row pairs the Wave and InstrumentRange values set before the first block with the pulse
    // width and range factor they must produce. Wave 0 gives 0.75 and 1 gives 0.5. InstrumentRange
    // 0, 1 and 2 give factors of 1, 0.5 and 1.5.
    enum class Before { nothing, values, preset };
    const char* const beforeNames[] = {"nothing", "values", "a preset"};
    struct Row {
        Before before;
        double wave, instrumentRange;
        double pulseWidth, rangeFactor;
    };
    const Row rows[] = {
        {Before::nothing, 0, 0, 0.75, 1},
        {Before::values, 1, 1, 0.5, 0.5},
        {Before::values, 0, 2, 0.75, 1.5},
        {Before::preset, 1, 2, 0.5, 1.5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << beforeNames[static_cast<int>(r.before)] << " before it: Wave " << r.wave
                                        << ", InstrumentRange " << r.instrumentRange);
        Recorder handler;
        Patch* patch = new Patch();
        VESK::CoreObject core(VESK::PatcherPtr(patch), &handler);
        core.prepareToProcess(44100, Rig::frames, false);
        if (r.before == Before::values) {
            // Index 8 is InstrumentRange, as the entry-point test confirms by name.
            core.setParameterValue(5, r.wave, 0);
            core.setParameterValue(8, r.instrumentRange, 0);
        } else if (r.before == Before::preset) {
            auto preset = std::make_unique<VESK::PatcherState>();
            preset->getSubState("Wave").add("value", r.wave);
            preset->getSubState("InstrumentRange").add("value", r.instrumentRange);
            core.setPreset(std::move(preset));
        }

        Rig rig;
        // The scope starts after construction, preparation and any values or preset, so it counts
        // only the first block.
        ombrelo_test::AllocationScope scope;
        rig.block(core);
        EXPECT_EQ(scope.count(), 0u);
        EXPECT_EQ(patch->rect_tilde_01_pulsewidth, r.pulseWidth);
        EXPECT_EQ(patch->rangefactor_01_value, r.rangeFactor);
    }
}

// Building the core object with just a handler uses the exported entry points to create the patch,
// which has nine parameters.
TEST(PatchStartupWithEngine, TheExportedEntryPointsInstallThePatch)
{
    Recorder handler;
    VESK::CoreObject core(&handler);
    ASSERT_EQ(core.getNumParameters(), 9u);
    EXPECT_STREQ(core.getParameterName(8), "InstrumentRange");
    core.prepareToProcess(48000, Rig::frames, false);
    Rig rig;
    rig.block(core);

    // Control change 0 = 127 reaches SubMix, Sub-2, Sub-1 and Range through the block's MIDI.
    VESK::EventList<VESK::MidiEvent> midi;
    VESK::MidiEvent cc;
    cc.time = core.getCurrentTime();
    cc.length = 3;
    // Status 0xB2 is a control change on the third MIDI channel, counting channels from zero as
    // index 2.
    cc.data[0] = 0xB2;
    cc.data[1] = 0;
    cc.data[2] = 127;
    midi.addEvent(cc);
    rig.block(core, &midi);
    // The core object reads values back from its own interface, which hears of changes
    // at most once per 15 ms of engine time.
    for (int i = 0; i < 16; ++i) {
        rig.block(core);
    }
    handler.drain();
    for (VESK::ParameterIndex i : {1, 4, 3, 2}) {
        EXPECT_NEAR(core.getParameterValue(i), 0.999999999996, 1e-15) << i;
    }

    // The preset tree the engine reads from the patch, and back.
    std::shared_ptr<const VESK::PatcherState> preset = core.getPresetSync();
    ASSERT_TRUE(preset);
    EXPECT_TRUE(preset->containsValue("__presetid"));
    EXPECT_TRUE(preset->getSubState("__sps").containsValue("tracking_filters"));
    EXPECT_EQ(const_cast<VESK::PatcherState&>(preset->getSubState("SubMix")).getDouble("value"),
              core.getParameterValue(1));

    // A partial preset naming only InstrumentRange is enough to set parameter 8.
    auto change = std::make_unique<VESK::PatcherState>();
    change->getSubState("InstrumentRange").add("value", 1.0);
    core.setPresetSync(std::move(change));
    handler.drain();
    EXPECT_EQ(core.getParameterValue(8), 1.0);
}

// 20 blocks of 512 at 44.1 kHz are 10240 samples. Only samples 0, 4410 and 8820 fall inside,
// because the next reading, at 13230, comes after the last block.
TEST(PatchStartupWithEngine, TheMeterIsShownEveryHundredMilliseconds)
{
    Recorder handler;
    VESK::CoreObject core(&handler);
    constexpr VESK::Index frames = 512;
    core.prepareToProcess(44100, frames, false);
    std::vector<double> in0(frames), in1(frames), out0(frames), out1(frames);
    const double* inputs[2] = {in0.data(), in1.data()};
    double* outputs[2] = {out0.data(), out1.data()};
    for (int block = 0; block < 20; ++block) {
        core.process(inputs, 2, outputs, 2, frames, nullptr, nullptr);
    }
    handler.drain();

    // Taken at samples 0, 4410 and 8820, each shown at the start of the block after its own.
    std::vector<double> times;
    for (const auto& m : handler.messages) {
        if (m.tag == TAG("valout") && m.objectId == TAG("number_obj-1")) {
            times.push_back(m.time);
            EXPECT_EQ(m.number, 0.0) << "silence in, nothing on the meter";
        }
    }
    // The reading at 4410 falls in block 8, since 4410 / 512 ≈ 8.6, so it is shown at block 9. The
    // reading at 8820 falls in block 17 and is shown at block 18.
    const double blockMs = 1000.0 * frames / 44100;
    ASSERT_EQ(times.size(), 3u);
    EXPECT_NEAR(times[0], 1 * blockMs, 1e-9);
    EXPECT_NEAR(times[1], 9 * blockMs, 1e-9);
    EXPECT_NEAR(times[2], 18 * blockMs, 1e-9);
}

} // namespace
