/*
 * Exercises the default behaviour that the patcher interface and EventHandler give to
 * implementations, using the fakes from EngineFakes.h. LinearPatcher overrides only the raw getter
 * and setter, so the normalised calls must reach them through the default conversion.
 * CountingPatcher counts destroy() calls to check how UniquePtr disposes of a patcher. The last
 * test checks that Engine binds each new parameter interface to its handler.
 */
#include <gtest/gtest.h>

#include "EngineFakes.h"
#include "VESK.h"

using namespace VESK;
using ombrelo_test::FakePatcher;

namespace {

// Maps [0, 10] linearly and records the last set.
class LinearPatcher : public FakePatcher {
public:
    // A fixed 5, which the range [0, 10] turns into 0.5.
    ParameterValue getParameterValue(ParameterIndex) override { return 5.0; }
    void setParameterValue(ParameterIndex i, ParameterValue v, MillisecondTime t) override
    {
        lastIndex = i;
        lastValue = v;
        lastTime = t;
    }
    ParameterIndex lastIndex = 0;
    // These start at -1 so that a call which never reached the setter is visible.
    double lastValue = -1, lastTime = -1;
};

} // namespace

TEST(Interfaces, NormalisedDefaultsUseTheImplementationsConversionAndSetter)
{
    LinearPatcher p;
    EXPECT_DOUBLE_EQ(p.getParameterNormalized(0), 0.5);
    // A value of 0.5 over [0, 10] must arrive at the setter as 5, with the index and time passed
    // unchanged.
    p.setParameterValueNormalized(2, 0.5, 12.0);
    EXPECT_EQ(p.lastIndex, 2u);
    EXPECT_DOUBLE_EQ(p.lastValue, 5.0);
    EXPECT_EQ(p.lastTime, 12.0);
}

TEST(Interfaces, PreparedParameterInfoIsInvisible)
{
    ParameterInfo info;
    EXPECT_EQ(info.ioType, IOTypeUndefined);
    EXPECT_EQ(info.maximum, 1.0);
    EXPECT_EQ(info.exponent, 1.0);
    EXPECT_FALSE(info.visible);
    EXPECT_EQ(info.enumValues, nullptr);
    EXPECT_STREQ(info.displayName, "");
    EXPECT_EQ(info.signalIndex, -1);
}

TEST(Interfaces, UniquePtrDisposesOfAPatcherThroughDestroyOnce)
{
    int destroyed = 0;
    class CountingPatcher : public FakePatcher {
    public:
        explicit CountingPatcher(int* count) : FakePatcher(nullptr, nullptr), _count(count) {}
        // The count is raised before delete this, so the test can still see the disposal after the
        // object is gone.
        void destroy() override
        {
            ++*_count;
            delete this;
        }

    private:
        int* _count;
    };
    {
        UniquePtr<PatcherInterface> p(new CountingPatcher(&destroyed));
        // The move transfers ownership, so only one destroy happens when both pointers leave
        // scope.
        UniquePtr<PatcherInterface> moved = std::move(p);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
    {
        // An empty UniquePtr must not call destroy, so the count stays at 1.
        UniquePtr<PatcherInterface> empty;
    }
    EXPECT_EQ(destroyed, 1);
    {
        // A pointer to the concrete class converts and keeps disposal through destroy().
        UniquePtr<PatcherInterface> p = UniquePtr<CountingPatcher>(new CountingPatcher(&destroyed));
    }
    EXPECT_EQ(destroyed, 2);
}

TEST(Interfaces, InitializeWithStateCallsPlainInitialize)
{
    ombrelo_test::Timeline log;
    FakePatcher p(&log);
    PatcherStateDummy state;
    // The call goes through the base class so that the interface's initialize(state) runs; the log
    // must then show exactly one plain initialize.
    static_cast<PatcherInterface&>(p).initialize(state);
    EXPECT_EQ(ombrelo_test::names(log), (std::vector<std::string>{"initialize"}));
}

TEST(Interfaces, LastInterfaceCreatedForAHandlerIsTheBoundOne)
{
    struct Handler : EventHandler {
        void eventsAvailable() override {}
    } handler;
    Engine engine;
    // Each create call rebinds the handler, so boundInterface follows the most recent interface
    // whatever its producer mode.
    auto first = engine.createParameterInterface(ParameterEventInterface::SingleProducer, &handler);
    EXPECT_EQ(handler.boundInterface, first.get());
    auto second = engine.createParameterInterface(ParameterEventInterface::MultiProducer, &handler);
    EXPECT_EQ(handler.boundInterface, second.get());
}
