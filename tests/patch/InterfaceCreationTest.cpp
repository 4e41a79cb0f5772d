// A parameter interface made while audio runs (the editor opening during playback) must
// start with the patch's values without reading the patch off the audio thread, and must
// not miss a change made between its creation and the block that activates it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "VESK.h"

namespace {

using VESK::Index;
using VESK::ParameterEventInterface;

class Editor : public VESK::EventHandler {
public:
    void eventsAvailable() override {}
    void handleParameterEvent(const VESK::ParameterEvent& e) override { parameters.push_back(e); }
    std::vector<VESK::ParameterEvent> parameters;
};

struct Blocks {
    static constexpr Index frames = 64;
    std::vector<float> in = std::vector<float>(frames, 0.25f);
    std::vector<float> left = std::vector<float>(frames), right = std::vector<float>(frames);

    void run(VESK::CoreObject& core)
    {
        const float* ins[] = {in.data(), in.data()};
        float* outs[] = {left.data(), right.data()};
        core.process(ins, 2, outs, 2, frames);
    }
};

// The continuous parameters: every value in [0, 1] is kept as set.
const Index kContinuous[] = {0, 1, 2, 3, 4, 6, 7};

// Generation g's value of parameter p; consecutive generations always differ.
double valueOf(long g, Index p) { return static_cast<double>((g * 37 + static_cast<long>(p) * 11) % 101) / 100.0; }

// One thread runs blocks and sets parameters from it, generation by generation, while
// another keeps creating and destroying interfaces: each must start with the values of a
// generation the patch held while it was being made. The audio thread waits at every
// stretch of generations until an interface has been made in it, so on a busy or single
// core the creations still overlap the changes instead of coming after all of them.
TEST(ThreadedInterfaceCreation, NewInterfacesStartWithThePatchValuesWhileBlocksRun)
{
    constexpr long Generations = 300;
    constexpr long Stretch = 50;
    Editor processor;
    VESK::CoreObject core(&processor);
    ASSERT_TRUE(core.prepareToProcess(48000.0, Blocks::frames, false));
    Blocks blocks;
    blocks.run(core); // start-up
    for (Index p : kContinuous) {
        core.setParameterValue(p, valueOf(0, p), 0);
    }
    blocks.run(core);

    std::atomic<long> settled{0}; // the generation every value of the patch holds
    std::atomic<long> created{0};
    std::atomic<bool> creating{true}; // false once the main thread has stopped making them
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        for (long g = 1; g <= Generations; ++g) {
            while (g % Stretch == 0 && created.load() < g / Stretch && creating.load()) {
                blocks.run(core);
                std::this_thread::yield();
            }
            for (Index p : kContinuous) {
                core.setParameterValue(p, valueOf(g, p), 0);
            }
            blocks.run(core);
            settled.store(g);
        }
        while (!stop.load()) {
            blocks.run(core);
        }
    });

    bool allMatched = true;
    while (settled.load() < Generations) {
        const long before = settled.load();
        Editor editor;
        auto iface = core.createParameterInterface(ParameterEventInterface::SingleProducer, &editor);
        std::vector<double> values;
        for (Index p : kContinuous) {
            values.push_back(iface->getParameterValue(p));
        }
        // While it was made the patch moved from generation `before` to at most `after` + 1.
        const long after = settled.load();
        for (std::size_t k = 0; k < values.size(); ++k) {
            bool held = false;
            for (long g = before; g <= after + 1 && !held; ++g) {
                held = values[k] == valueOf(g, kContinuous[k]);
            }
            if (!held) {
                allMatched = false;
                ADD_FAILURE() << "parameter " << kContinuous[k] << " read " << values[k] << " between generations "
                              << before << " and " << after + 1;
            }
        }
        iface->drainEvents();
        ++created;
        if (!allMatched) {
            break;
        }
    }
    creating.store(false);
    while (settled.load() < Generations) {
        std::this_thread::yield();
    }

    // Made while blocks still run, after the last change: exactly the patch's values.
    Editor last;
    auto lastInterface = core.createParameterInterface(ParameterEventInterface::SingleProducer, &last);
    for (Index p : kContinuous) {
        EXPECT_EQ(lastInterface->getParameterValue(p), valueOf(Generations, p)) << "parameter " << p;
    }
    stop.store(true);
    audio.join();
    lastInterface.reset();
    EXPECT_GE(created.load(), Generations / Stretch);
}

// A synchronous preset applied after an interface was made but before the next block,
// which is when the engine takes the interface on: the interface was not yet told of the
// change, and still ends up with the preset's value once that block has run.
TEST(InterfaceCreation, ChangeBeforeTheFirstBlockReachesTheNewInterface)
{
    Editor processor;
    VESK::CoreObject core(&processor);
    ASSERT_TRUE(core.prepareToProcess(48000.0, Blocks::frames, false));
    Blocks blocks;
    blocks.run(core);
    const Index subMix = core.getParameterIndexForID("SubMix");
    core.setParameterValue(subMix, 0.9, 0);
    blocks.run(core);
    auto preset = std::make_unique<VESK::PatcherState>();
    VESK::copyPreset(*core.getPresetSync(), *preset);
    core.setParameterValue(subMix, 0.2, 0);
    blocks.run(core);

    Editor editor;
    auto iface = core.createParameterInterface(ParameterEventInterface::SingleProducer, &editor);
    EXPECT_EQ(iface->getParameterValue(subMix), 0.2);
    core.setPresetSync(std::move(preset));
    blocks.run(core);
    iface->drainEvents();
    EXPECT_EQ(iface->getParameterValue(subMix), 0.9);
    // The preset set every parameter, but only SubMix moved: it alone is sent.
    ASSERT_EQ(editor.parameters.size(), 1u);
    EXPECT_EQ(editor.parameters[0].index, subMix);
    EXPECT_EQ(editor.parameters[0].value, 0.9);

    // Only what changed is sent: a second interface made at rest hears nothing.
    Editor quiet;
    auto other = core.createParameterInterface(ParameterEventInterface::SingleProducer, &quiet);
    blocks.run(core);
    other->drainEvents();
    EXPECT_TRUE(quiet.parameters.empty());
    EXPECT_EQ(other->getParameterValue(subMix), 0.9);
}

} // namespace
