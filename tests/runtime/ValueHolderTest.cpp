/*
 * Checks ValueHolder's conversions and sub-state handling. Reading through a non-const holder
 * picks the stored kind, and a mismatched kind throws std::bad_variant_access. A stored signal
 * block is handed out once, then nullptr. Converting to PatcherState& replaces the held value with
 * a sub-state. The holder can also wrap a shared PatcherState or keep a sparse, index-keyed map of
 * sub-states.
 */
#include "VESK_PatcherState.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <variant>

using VESK::PatcherState;
using VESK::ValueHolder;

TEST(ValueHolder, ReadsOnNonConstHoldersPickTheMatchingKind)
{
    ValueHolder b(true);
    bool flag = b;
    EXPECT_TRUE(flag);
    ValueHolder d(2.5);
    double x = d;
    EXPECT_EQ(x, 2.5);
    ValueHolder u(std::uint64_t(4));
    std::uint64_t n = u;
    EXPECT_EQ(n, 4u);

    double* block = static_cast<double*>(std::malloc(sizeof(double)));
    ValueHolder sig(block);
    // The failed read throws without disturbing the stored pointer.
    EXPECT_THROW(static_cast<void>(static_cast<bool>(sig)), std::bad_variant_access);
    double* out = sig; // the read as bool above must not have moved the block out
    EXPECT_EQ(out, block);
    // The first pointer read moved the block out, so the second gets nullptr while the type stays
    // Signal.
    double* second = sig;
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(sig.getType(), ValueHolder::Type::Signal);
    // After taking the block out, the caller owns it and frees it.
    std::free(out);

    ValueHolder text("abc");
    const char* t = text;
    EXPECT_STREQ(t, "abc");
    EXPECT_THROW(static_cast<void>(static_cast<double>(text)), std::bad_variant_access);
    ValueHolder empty;
    EXPECT_EQ(empty.getType(), ValueHolder::Type::None);
    EXPECT_THROW(static_cast<void>(static_cast<float>(empty)), std::bad_variant_access);
}

TEST(ValueHolder, SubStateConversionsAndReallocation)
{
    ValueHolder h(2.0);
    PatcherState& sub = h; // replaces the double
    EXPECT_EQ(h.getType(), ValueHolder::Type::SubState);
    sub.add("x", 1.0);
    // Converting again returns the same sub-state rather than allocating a new one.
    PatcherState& same = h;
    EXPECT_EQ(&same, &sub);

    h.allocateSubState(); // replaces even an existing sub-state
    const ValueHolder& ch = h;
    const PatcherState& fresh = ch;
    EXPECT_TRUE(fresh.isEmpty());

    auto shared = std::make_shared<PatcherState>();
    shared->add("y", 3.0);
    ValueHolder sharing(shared);
    const PatcherState& viaHolder = static_cast<const ValueHolder&>(sharing);
    // The holder refers to the shared object itself, not a copy.
    EXPECT_EQ(&viaHolder, shared.get());
}

TEST(ValueHolder, SubStateArraySlots)
{
    ValueHolder h;
    const ValueHolder& ch = h;
    EXPECT_EQ(h.getSubStateMapSize(), 0u);
    // Const indexing without a sub-state map throws bad_variant_access.
    EXPECT_THROW(ch[0], std::bad_variant_access);

    // Non-const indexing creates slots on demand. Indices 0 and 5 give a map of size 2, with no
    // slots in between.
    h[0].add("a", 1.0);
    h[5].add("b", 2.0);
    EXPECT_EQ(h.getSubStateMapSize(), 2u);
    EXPECT_EQ(ch[5].entries().size(), 1u);
    // Const indexing of a slot that was never created throws out_of_range.
    EXPECT_THROW(ch[1], std::out_of_range);
    EXPECT_EQ(&h[0], &ch[0]);

    // Reallocating the map discards every slot.
    h.allocateSubStateMap();
    EXPECT_EQ(h.getSubStateMapSize(), 0u);
}
