/*
 * Tests PatcherState, a map from names to ValueHolder entries of many kinds: numbers, strings,
 * lists, signals, externals, buffers, data references, event targets, nested sub-states and
 * numbered sub-state arrays. The tests pin the rules add keeps: the first value under a name
 * stays, while owning values are taken from the caller even when the name is already used. They
 * also pin that typed reads convert nothing, and they cover what mutable and const lookups do with
 * missing names or other kinds, how ownership passes back out through the getters, and the numeric
 * type codes. The last test covers the dummy state, which stores nothing and returns defaults.
 */
#include "VESK_PatcherState.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <variant>

using VESK::PatcherState;
using VESK::ValueHolder;

namespace {

// Counts live instances so tests can see an external deleted exactly once.
struct CountedExternal : VESK::ExternalBase {
    // Static and shared by all tests, so each test that relies on it resets it first.
    static int alive;
    CountedExternal() { ++alive; }
    ~CountedExternal() override { --alive; }

    // The remaining overrides do nothing and return zero, empty text or their input unchanged,
    // which is just enough to make the type concrete.
    VESK::Index getNumParameters() const override { return 0; }
    const char* getParameterName(VESK::ParameterIndex) const override { return ""; }
    const char* getParameterId(VESK::ParameterIndex) const override { return ""; }
    void getParameterInfo(VESK::ParameterIndex, VESK::ParameterInfo*) const override {}
    VESK::ParameterValue getParameterValue(VESK::ParameterIndex) override { return 0; }
    void setParameterValue(VESK::ParameterIndex, VESK::ParameterValue, VESK::MillisecondTime) override {}
    VESK::ParameterValue convertToNormalizedParameterValue(VESK::ParameterIndex, VESK::ParameterValue v) const override { return v; }
    VESK::ParameterValue convertFromNormalizedParameterValue(VESK::ParameterIndex, VESK::ParameterValue v) const override { return v; }
    VESK::ParameterValue constrainParameterValue(VESK::ParameterIndex, VESK::ParameterValue v) const override { return v; }
    VESK::Index getNumMidiInputPorts() const override { return 0; }
    VESK::Index getNumMidiOutputPorts() const override { return 0; }
    VESK::Index getNumInputChannels() const override { return 0; }
    VESK::Index getNumOutputChannels() const override { return 0; }
    void prepareToProcess(double, VESK::Index, bool) override {}
    void process(const VESK::SampleValue* const*, VESK::Index, VESK::SampleValue* const*, VESK::Index, VESK::Index) override {}
    void processMidiEvent(VESK::MillisecondTime, int, const VESK::u8*, VESK::Index) override {}
    void processClockEvent(VESK::MillisecondTime, VESK::ClockId, bool, VESK::ParameterValue) override {}
};
int CountedExternal::alive = 0;

// Uses malloc because the tests hand such blocks back with std::free once they take them out of
// the state. Only element 0 is set; the other three are never read.
double* signalBlock(double first)
{
    double* block = static_cast<double*>(std::malloc(4 * sizeof(double)));
    block[0] = first;
    return block;
}

// A call that returns normally is reported as a failure. The exact text pins the error to the
// map's own at() lookup rather than some other out_of_range.
void expectOutOfRange(const std::function<void()>& f)
{
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "unordered_map::at: key not found");
    }
}

} // namespace

TEST(PatcherState, AddNeverOverwrites)
{
    PatcherState s;
    s.add("Dry", 0.5);
    // Ignored: the first double under "Dry" stays.
    s.add("Dry", 0.25);
    EXPECT_EQ(s.getDouble("Dry"), 0.5);

    s.add("name", "first");
    s.add("name", "second");
    EXPECT_STREQ(s.getString("name"), "first");

    s.add("kind", 1.5f); // a float under a double's name is dropped too
    s.add("kind", 2.0);
    // The float added first stays, and the later double did not replace it.
    EXPECT_EQ(s.getFloat("kind"), 1.5f);
}

TEST(PatcherState, OwningValuesAreTakenEvenWhenKeyIsPresent)
{
    PatcherState s;
    double* kept = signalBlock(1.0);
    // The state now owns this block; kept is used later only to compare the pointer that comes
    // back out.
    s.add("sig", kept);
    s.add("sig", signalBlock(2.0)); // freed at once; ASan would report a leak otherwise

    CountedExternal::alive = 0;
    VESK::HolderPtr<VESK::ExternalBase> first(new CountedExternal);
    VESK::HolderPtr<VESK::ExternalBase> second(new CountedExternal);
    // add moves out of the holder pointer and leaves it empty.
    s.add("ext", first);
    EXPECT_FALSE(first);
    // The name is already used, yet the pointer is still emptied and its object destroyed, so only
    // the first external is alive.
    s.add("ext", second);
    EXPECT_FALSE(second);
    EXPECT_EQ(CountedExternal::alive, 1);

    VESK::SerializedBuffer buf(VESK::DataType{}, 3, static_cast<char*>(std::malloc(3)));
    s.add("buf", buf);
    VESK::SerializedBuffer again(VESK::DataType{}, 5, static_cast<char*>(std::malloc(5)));
    // The second buffer's data is taken and released, so its data becomes null, while the stored
    // entry keeps the first buffer of size 3.
    s.add("buf", again);
    EXPECT_EQ(again.data, nullptr);
    EXPECT_EQ(s.getBuffer("buf").size, 3u);

    VESK::DataRef ref;
    ref.data = static_cast<char*>(std::malloc(2));
    ref.ownsData = true;
    // An owning reference is taken like the buffer: the caller's data pointer is cleared and the
    // stored copy keeps ownsData.
    s.add("ref", ref);
    EXPECT_EQ(ref.data, nullptr);
    EXPECT_TRUE(s.getDataRef("ref").ownsData);

    // getSignal hands ownership back and empties the entry, so a second read gives null.
    double* out = s.getSignal("sig");
    EXPECT_EQ(out, kept);
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(s.getSignal("sig"), nullptr);
    std::free(out); // the state no longer owns it

    {
        // Moves the external out of the state; a second read finds nothing. When ext leaves the
        // block it deletes the object and the count drops to 0.
        VESK::HolderPtr<VESK::ExternalBase> ext = s.getExternalPtr("ext");
        EXPECT_TRUE(ext);
        EXPECT_FALSE(s.getExternalPtr("ext"));
    }
    EXPECT_EQ(CountedExternal::alive, 0);
}

TEST(PatcherState, DestroyingTheStateReleasesWhatItOwns)
{
    CountedExternal::alive = 0;
    {
        PatcherState s;
        VESK::HolderPtr<VESK::ExternalBase> ext(new CountedExternal);
        s.add("ext", ext);
        s.add("sig", signalBlock(0));
        VESK::MultiDataRef m;
        m.block = std::malloc(8);
        s.add("multi", m);
        s.getSubState("sub").add("nested", signalBlock(1));
    }
    EXPECT_EQ(CountedExternal::alive, 0);
}

// Each getter accepts only the exact kind that was stored. There is no conversion between float
// and double or between integer widths, and a mismatch throws bad_variant_access.
TEST(PatcherState, TypedReadsAreExact)
{
    PatcherState s;
    s.add("d", 1.0);
    s.add("f", 1.0f);
    s.add("l", 3L);
    s.add("u32", std::uint32_t(7));
    s.add("u64", std::uint64_t(9));
    s.add("b", true);

    EXPECT_THROW(s.getFloat("d"), std::bad_variant_access);
    EXPECT_THROW(s.getDouble("f"), std::bad_variant_access);
    EXPECT_THROW(s.getUInt64("u32"), std::bad_variant_access);
    EXPECT_THROW(s.getInt("u64"), std::bad_variant_access);
    EXPECT_THROW(s.getBool("l"), std::bad_variant_access);
    EXPECT_THROW(s.getString("d"), std::bad_variant_access);
    EXPECT_EQ(s.getInt("l"), 3L);
    EXPECT_EQ(s.getUInt32("u32"), 7u);
    EXPECT_EQ(s.getUInt64("u64"), 9u);
    EXPECT_TRUE(s.getBool("b"));
    // the failed read leaves the value alone
    EXPECT_EQ(s.getDouble("d"), 1.0);
}

TEST(PatcherState, GetterForMissingKeyThrowsAndLeavesEmptyEntry)
{
    PatcherState s;
    EXPECT_TRUE(s.isEmpty());
    // The non-const getter inserts an entry of type None under the missing name before it throws.
    EXPECT_THROW(s.getDouble("missing"), std::bad_variant_access);
    EXPECT_TRUE(s.containsValue("missing"));
    EXPECT_FALSE(s.isEmpty());
    EXPECT_EQ(s.entries().at(VESK::String("missing")).getType(), ValueHolder::Type::None);
    // adding under the empty entry's name keeps the empty entry
    s.add("missing", 2.0);
    EXPECT_THROW(s.getDouble("missing"), std::bad_variant_access);
}

TEST(PatcherState, ListsAreCopiedInAndOut)
{
    PatcherState s;
    VESK::listbase<double, 0> l;
    l.push(1.0);
    l.push(2.0);
    s.add("list", l);
    // add stored a copy, so this change to l does not reach the state.
    l[0] = 99.0;
    VESK::listbase<double, 0> out = s.getList("list");
    ASSERT_EQ(out.length, 2u);
    EXPECT_EQ(out[0], 1.0);
    // getList also returns a copy, so changing out leaves the stored list unchanged.
    out[1] = 5.0;
    EXPECT_EQ(s.getList("list")[1], 2.0);
}

TEST(PatcherState, SubStateReplacesOtherValueAndIsStable)
{
    PatcherState s;
    s.add("x", 1.0);
    // Unlike add, getSubState replaces the double under "x" with an empty sub-state.
    PatcherState& sub = s.getSubState("x");
    EXPECT_TRUE(sub.isEmpty());
    sub.add("value", 0.5);
    // A later call returns the same object, so references to a sub-state stay valid while its
    // entry is kept.
    PatcherState& again = s.getSubState("x");
    EXPECT_EQ(&again, &sub);
    EXPECT_EQ(again.getDouble("value"), 0.5);
    EXPECT_THROW(s.getDouble("x"), std::bad_variant_access);

    const PatcherState& cs = s;
    EXPECT_EQ(&cs.getSubState("x"), &sub);
}

TEST(PatcherState, SubStateArraySlotsAreNumberedByTheCaller)
{
    PatcherState s;
    // Creates the array entry with slot 3 only; the map size is 1, so slots are keys the caller
    // picks, not positions.
    PatcherState& slot3 = s.getSubStateAt("voices", 3);
    slot3.add("gain", 1.0);
    const ValueHolder& holder = s.entries().at(VESK::String("voices"));
    EXPECT_EQ(holder.getType(), ValueHolder::Type::SubStateArray);
    EXPECT_EQ(holder.getSubStateMapSize(), 1u);
    EXPECT_EQ(&s.getSubStateAt("voices", 3), &slot3);

    const PatcherState& cs = s;
    EXPECT_EQ(cs.getSubStateAt("voices", 3).entries().size(), 1u);
    // The const form inserts nothing: a missing slot or a missing name throws out_of_range.
    expectOutOfRange([&] { cs.getSubStateAt("voices", 0); });
    expectOutOfRange([&] { cs.getSubStateAt("nothing", 0); });

    // a sub-state array under a name replaces a plain sub-state, and back
    s.getSubState("voices");
    // The plain sub-state has replaced the array, and it reports a slot map size of 0.
    EXPECT_EQ(s.entries().at(VESK::String("voices")).getSubStateMapSize(), 0u);
}

TEST(PatcherState, ConstLookupsInsertNothing)
{
    PatcherState s;
    s.add("d", 1.0);
    const PatcherState& cs = s;
    expectOutOfRange([&] { cs.getSubState("missing"); });
    EXPECT_FALSE(cs.containsValue("missing"));
    // A name holding another kind throws bad_variant_access in both const forms, and neither form
    // replaces the entry.
    EXPECT_THROW(cs.getSubState("d"), std::bad_variant_access);
    EXPECT_THROW(cs.getSubStateAt("d", 0), std::bad_variant_access);
    EXPECT_EQ(s.entries().size(), 1u);
}

TEST(PatcherState, TypeCodes)
{
    PatcherState s;
    VESK::listbase<double, 0> l;
    VESK::DataRef ref;
    VESK::MultiDataRef multi;
    VESK::SerializedBuffer buf;
    // Null, empty and default values are enough, because the stored kind follows the static type
    // passed to add, not the content.
    VESK::HolderPtr<VESK::ExternalBase> ext;
    s.add("float", 1.0f);
    s.add("double", 1.0);
    s.add("ext", ext);
    s.getSubState("sub");
    s.getSubStateAt("arr", 0);
    s.add("target", static_cast<VESK::PatcherEventTarget*>(nullptr));
    s.add("list", l);
    s.add("ref", ref);
    s.add("multi", multi);
    s.add("sig", static_cast<double*>(nullptr));
    s.add("str", "x");
    s.add("u32", std::uint32_t(1));
    s.add("bool", false);
    s.add("long", 1L);
    s.add("u64", std::uint64_t(1));
    s.add("buf", buf);

    using T = ValueHolder::Type;
    const std::pair<const char*, T> expected[] = {
        {"float", T::Float},    {"double", T::Double},  {"ext", T::External},  {"sub", T::SubState},
        {"arr", T::SubStateArray}, {"target", T::EventTarget}, {"list", T::List}, {"ref", T::DataRef},
        {"multi", T::MultiDataRef}, {"sig", T::Signal}, {"str", T::String},    {"u32", T::UInt32},
        {"bool", T::Bool},      {"long", T::Int64},     {"u64", T::UInt64},    {"buf", T::Buffer},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(static_cast<int>(s.entries().at(VESK::String(e.first)).getType()), static_cast<int>(e.second))
            << e.first;
    }
    // Two numeric codes are pinned exactly, so reordering the enum fails here even if the names
    // still match.
    EXPECT_EQ(static_cast<int>(T::SubStateArray), 5);
    EXPECT_EQ(static_cast<int>(T::Buffer), 16);
}

TEST(PatcherState, DummiesAndDummyPreset)
{
    EXPECT_FALSE(PatcherState().isDummy());
    EXPECT_TRUE(VESK::DummyPreset().isDummy());
    EXPECT_TRUE(VESK::DummyPreset().isEmpty());

    VESK::PatcherStateDummy dummy;
    VESK::PatcherStateInterface& d = dummy;
    d.add("x", 1.0);
    VESK::HolderPtr<VESK::ExternalBase> ext(new CountedExternal);
    CountedExternal::alive = 1;
    // The dummy does not take the pointer, so ext still holds its object.
    d.add("ext", ext);
    EXPECT_TRUE(ext); // the caller keeps it
    double* block = signalBlock(0);
    d.add("sig", block);
    // The dummy did not take the block either, so the caller frees it.
    std::free(block);

    EXPECT_TRUE(d.isEmpty());
    EXPECT_FALSE(d.containsValue("x"));
    // Both sub-state lookups return the dummy itself, whatever the name or slot.
    EXPECT_EQ(&d.getSubState("a"), &d);
    EXPECT_EQ(&d.getSubStateAt("b", 7), &d);
    // Every getter returns a zero, false or empty default instead of throwing.
    EXPECT_EQ(d.getDouble("x"), 0.0);
    EXPECT_EQ(d.getUInt64("x"), 0u);
    EXPECT_FALSE(d.getBool("x"));
    EXPECT_STREQ(d.getString("x"), "");
    EXPECT_EQ(d.getList("x").length, 0u);
    EXPECT_EQ(d.getSignal("x"), nullptr);
    EXPECT_FALSE(d.getExternalPtr("x"));
    // getBuffer returns one shared object for every name.
    EXPECT_EQ(&d.getBuffer("x"), &d.getBuffer("y"));
    EXPECT_EQ(d.getDataRef("x").slot, -1);
}
