// The host's view: a core object that installs this system's patch through its exported
// entry points, runs blocks, takes parameters from other threads and gives its state back
// as preset JSON.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "VESK.h"

namespace {

using VESK::Index;

class Host : public VESK::EventHandler {
public:
    std::atomic<int> wakeUps{0};
    std::vector<VESK::ParameterEvent> parameters;

    void eventsAvailable() override { wakeUps.fetch_add(1); }
    void handleParameterEvent(const VESK::ParameterEvent& e) override { parameters.push_back(e); }
    void drain() { boundInterface->drainEvents(); }
};

// Stereo single-precision blocks of a 110 Hz sine, as a host would hand them over.
struct HostBlocks {
    static constexpr Index frames = 256;
    std::vector<float> left = std::vector<float>(frames), right = std::vector<float>(frames);
    std::vector<float> outLeft = std::vector<float>(frames), outRight = std::vector<float>(frames);
    long position = 0;

    void run(VESK::CoreObject& core)
    {
        for (Index s = 0; s < frames; ++s, ++position) {
            left[s] = right[s] = static_cast<float>(0.4 * std::sin(2.0 * 3.14159265358979323846 * 110.0 * position / 48000.0));
        }
        const float* ins[] = {left.data(), right.data()};
        float* outs[] = {outLeft.data(), outRight.data()};
        core.process(ins, 2, outs, 2, frames);
    }
};

nlohmann::json presetJSON(VESK::CoreObject& core)
{
    auto state = core.getPresetSync();
    EXPECT_FALSE(state->isDummy());
    return VESK::convertPresetToJSONObj(*state);
}

const char* const kNames[] = {"Dry",    "SubMix",        "Range",          "Sub-1",          "Sub-2",
                              "Wave",   "LowPassFilter", "HighPassFilter", "InstrumentRange"};

TEST(CoreObjectPatch, InstallsThePatchAndReportsItsInitialState)
{
    Host host;
    VESK::CoreObject core(&host);
    ASSERT_EQ(core.getNumParameters(), 9u);
    for (Index i = 0; i < 9; ++i) {
        EXPECT_STREQ(core.getParameterName(i), kNames[i]);
        EXPECT_EQ(core.getParameterIndexForID(kNames[i]), i);
    }
    EXPECT_EQ(core.getNumInputChannels(), 2u);
    EXPECT_EQ(core.getNumOutputChannels(), 2u);
    EXPECT_EQ(core.getNumMidiInputPorts(), 1u);
    EXPECT_EQ(core.getNumMidiOutputPorts(), 0u);
    EXPECT_EQ(core.getSampleRate(), 44100.0); // not prepared yet: the patch's default

    ASSERT_TRUE(core.prepareToProcess(48000.0, HostBlocks::frames, false));
    HostBlocks blocks;
    for (int i = 0; i < 8; ++i) {
        blocks.run(core);
    }
    double energy = 0;
    for (Index s = 0; s < HostBlocks::frames; ++s) {
        ASSERT_TRUE(std::isfinite(blocks.outLeft[s]));
        EXPECT_EQ(blocks.outLeft[s], blocks.outRight[s]); // both outputs carry one signal
        energy += blocks.outLeft[s] * blocks.outLeft[s];
    }
    EXPECT_GT(energy, 0.0);

    // Start-up reported every parameter once to the host, with its initial value.
    host.drain();
    ASSERT_GE(host.parameters.size(), 9u);
    const double initial[] = {0.5, 0.5, 0.32, 0.5, 0, 0, 0, 0.1, 0};
    for (Index i = 0; i < 9; ++i) {
        EXPECT_DOUBLE_EQ(core.getParameterValue(i), initial[i]) << kNames[i];
    }

    const nlohmann::json json = presetJSON(core);
    EXPECT_EQ(json["__presetid"], "vesk");
    for (Index i = 0; i < 9; ++i) {
        EXPECT_DOUBLE_EQ(json[kNames[i]]["value"].get<double>(), initial[i]) << kNames[i];
    }
    // Each subpatcher has an empty sub-state, which preset JSON writes as null.
    ASSERT_TRUE(json["__sps"].is_object());
    EXPECT_EQ(json["__sps"].size(), 4u);
    for (const char* sub : {"instrument_tracking_filter", "tracking_filters", "HPF", "LPF"}) {
        ASSERT_TRUE(json["__sps"].contains(sub)) << sub;
        EXPECT_TRUE(json["__sps"][sub].is_null()) << sub;
    }
}

// A queued preset is fitted to the patch where it is queued: one the patch could not read
// whole is refused there and the block changes nothing; one that gives some parameters sets
// just those.
TEST(CoreObjectPatch, QueuedPresetsThePatchCannotReadWholeAreRefused)
{
    const std::pair<const char*, nlohmann::json> cases[] = {
        {"a parameter without its value", {{"SubMix", {{"value", 0.9}}}, {"Wave", {{"shape", 1.0}}}}},
        {"a text for a value", {{"SubMix", {{"value", 0.9}}}, {"Wave", {{"value", "Full"}}}}},
        {"a number for a parameter", {{"SubMix", {{"value", 0.9}}}, {"Wave", 1.0}}},
        {"a number for the sub-patchers", {{"SubMix", {{"value", 0.9}}}, {"__sps", 1.0}}},
        {"only two parameters", {{"SubMix", {{"value", 0.9}}}, {"Wave", {{"value", 1.0}}}}},
    };
    for (const auto& [what, preset] : cases) {
        SCOPED_TRACE(what);
        const bool applies = std::string(what) == "only two parameters";
        Host host;
        VESK::CoreObject core(&host);
        ASSERT_TRUE(core.prepareToProcess(48000.0, HostBlocks::frames, false));
        HostBlocks blocks;
        blocks.run(core);
        auto state = std::make_unique<VESK::PatcherState>();
        nlohmann::json text = preset;
        VESK::convertJSONObjToPreset(text, *state);
        core.setPreset(std::move(state));
        blocks.run(core);
        const nlohmann::json json = presetJSON(core);
        EXPECT_DOUBLE_EQ(json["SubMix"]["value"].get<double>(), applies ? 0.9 : 0.5);
        EXPECT_DOUBLE_EQ(json["Wave"]["value"].get<double>(), applies ? 1.0 : 0.0);
        EXPECT_DOUBLE_EQ(json["Dry"]["value"].get<double>(), 0.5);
    }
}

// Host threads set parameters while the audio thread runs; the state read back afterwards
// holds the last value each thread set, as the patch constrains it.
TEST(ThreadedCoreObjectPatch, ParametersFromOtherThreadsEndInThePatchState)
{
    Host host;
    VESK::CoreObject core(&host);
    ASSERT_TRUE(core.prepareToProcess(48000.0, HostBlocks::frames, false));

    struct Producer {
        Index index;
        double last;     // the final value the thread sets
        double expected; // what the patch keeps of it
    };
    const Producer producers[] = {
        {0, 0.25, 0.25},       // Dry
        {1, 0.8, 0.8},         // SubMix
        {5, 0.7, 1.0},         // Wave rounds to "Full"
        {8, 1.6, 2.0},         // InstrumentRange rounds to "High"
        {6, 1.7, 1.0},         // LowPassFilter clamps
    };

    std::atomic<bool> producersDone{false};
    std::thread audio([&] {
        HostBlocks blocks;
        int after = 0;
        while (after < 2) {
            if (producersDone.load()) {
                ++after;
            }
            blocks.run(core);
        }
    });
    std::vector<std::thread> threads;
    for (const Producer& p : producers) {
        threads.emplace_back([&core, p] {
            for (int n = 0; n < 500; ++n) {
                core.setParameterValue(p.index, p.last * n / 500.0, 0);
            }
            core.setParameterValue(p.index, p.last, 0);
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    producersDone.store(true);
    audio.join();
    host.drain();

    const nlohmann::json json = presetJSON(core);
    for (const Producer& p : producers) {
        EXPECT_DOUBLE_EQ(json[kNames[p.index]]["value"].get<double>(), p.expected) << kNames[p.index];
    }
    // Untouched parameters keep their initial values.
    EXPECT_DOUBLE_EQ(json["Range"]["value"].get<double>(), 0.32);
    EXPECT_DOUBLE_EQ(json["HighPassFilter"]["value"].get<double>(), 0.1);
}

} // namespace
