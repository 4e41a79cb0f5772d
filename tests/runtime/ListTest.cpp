/*
 * Checks the storage rules of listbase for a list with no inline room: growth by push or by
 * setting length, copying and assignment, and refusal of lengths that cannot be allocated. Writing
 * length is itself a resize, so tests set it directly to reach a capacity without pushing.
 * allocated() and block() expose the capacity and the heap block. The one-element list shows
 * inline storage spilling to a block and being assigned into a heap list.
 */
#include "VESK_List.h"

#include <gtest/gtest.h>

using VESK::listbase;
using List = listbase<double, 0>;

// None of these tests reads out of range: the once-per-file report is the
// subject of ListReport*.cpp and must stay unobserved here.

TEST(List, PushGrowsInBlocksOfEight)
{
    List l;
    EXPECT_EQ(l.length, 0u);
    // A fresh list owns no block, so its capacity is 0 until the first push.
    EXPECT_EQ(l.allocated(), 0u);
    EXPECT_EQ(l.block(), nullptr);
    l.push(1.0);
    EXPECT_EQ(l.allocated(), 8u);
    for (int i = 1; i < 9; ++i) {
        l.push(i + 1.0);
    }
    EXPECT_EQ(l.length, 9u);
    // The ninth element needs more than 8 slots, so capacity moves to 16, the next multiple of
    // eight above the count.
    EXPECT_EQ(l.allocated(), 16u);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(l[i], i + 1.0);
    }
}

TEST(List, BlockSizeIsNextMultipleOfEightAboveCount)
{
    struct Case {
        std::uint64_t n, expected;
    };
    // Exact multiples go one block higher: 8 gives 16, not 8, and 16 gives 24.
    for (Case c : {Case{1, 8}, Case{7, 8}, Case{8, 16}, Case{9, 16}, Case{16, 24}}) {
        List l;
        // Setting length alone triggers the allocation being measured.
        l.length = c.n;
        EXPECT_EQ(l.allocated(), c.expected) << c.n;
    }
}

TEST(List, CopiesAreIndependentAndEmptyCopyHasNoBlock)
{
    List empty;
    List emptyCopy(empty);
    EXPECT_EQ(emptyCopy.length, 0u);
    EXPECT_EQ(emptyCopy.block(), nullptr);

    List src;
    for (int i = 0; i < 3; ++i) {
        src.push(i * 2.0);
    }
    List copy(src);
    // A copy gets its own block sized for its count, 3 elements giving 8, so writes to it leave
    // src alone.
    EXPECT_NE(copy.block(), src.block());
    EXPECT_EQ(copy.allocated(), 8u);
    copy[0] = 42.0;
    EXPECT_EQ(src[0], 0.0);
    EXPECT_EQ(copy[2], 4.0);

    List assigned;
    assigned = src;
    EXPECT_EQ(assigned.length, 3u);
    EXPECT_EQ(assigned[1], 2.0);
    assigned = assigned; // self-assignment keeps everything
    EXPECT_EQ(assigned.length, 3u);
    EXPECT_EQ(assigned[2], 4.0);
}

TEST(List, AssigningEmptyKeepsTheBlock)
{
    List l;
    l.length = 10;
    const double* block = l.block();
    // Assigning a shorter list only changes the count: the 16-slot block made for length 10 stays
    // and is reused.
    l = List();
    EXPECT_EQ(l.length, 0u);
    EXPECT_EQ(l.allocated(), 16u);
    EXPECT_EQ(l.block(), block);
}

TEST(List, ShrinkAndRegrowExposesOldValuesGrowingPastCapacityExposesZeros)
{
    List l;
    for (int i = 0; i < 6; ++i) {
        l.push(i + 10.0);
    }
    l.length = 2;
    // Growing back within capacity does not clear anything, so the values left at 4 and 5 by the
    // pushes reappear.
    l.length = 6;
    EXPECT_EQ(l.allocated(), 8u);
    EXPECT_EQ(l[4], 14.0);
    EXPECT_EQ(l[5], 15.0);

    l.length = 12; // new block: kept content below the previous count, zeros after
    EXPECT_EQ(l.allocated(), 16u);
    EXPECT_EQ(l[5], 15.0);
    for (int i = 6; i < 12; ++i) {
        EXPECT_EQ(l[i], 0.0);
    }
}

TEST(List, LengthCopiedBetweenListsResizesTheTarget)
{
    List a, b;
    a.length = 4;
    b.length = a.length; // the count, not the owner, goes across
    EXPECT_EQ(b.length, 4u);
    // b now owns its own block, so the push changes only b.
    b.push(1.0);
    EXPECT_EQ(b.length, 5u);
    EXPECT_EQ(a.length, 4u);
}

TEST(List, OneElementLiteralAndAssignmentFromIt)
{
    listbase<double, 1> lit{7.5};
    EXPECT_EQ(lit.length, 1u);
    // With one slot of inline room, a one-element literal fits without a heap block.
    EXPECT_EQ(lit.allocated(), 1u);
    EXPECT_EQ(lit.block(), nullptr);
    EXPECT_EQ(lit[0], 7.5);

    lit.push(8.5); // spills to the block
    List l;
    l.push(99.0);
    l.push(99.0);
    l.push(99.0);
    // Assignment copies both the inline element and the spilled one into the heap list and
    // replaces its earlier three values.
    l = lit;
    EXPECT_EQ(l.length, 2u);
    EXPECT_EQ(l[0], 7.5);
    EXPECT_EQ(l[1], 8.5);
}

TEST(List, IndexList)
{
    listbase<unsigned long long, 0> idx;
    // The largest 64-bit value round-trips, so elements are stored unchanged.
    idx.push(18446744073709551615ull);
    idx.push(3);
    EXPECT_EQ(idx[0], 18446744073709551615ull);
    EXPECT_EQ(idx[1], 3u);
}

TEST(List, LengthWithoutRoomIsRefusedAndLeavesTheList)
{
    List l;
    EXPECT_THROW(--l.length, std::bad_alloc); // would wrap to 2^64 - 1
    EXPECT_EQ(l.length, 0u);
    EXPECT_EQ(l.allocated(), 0u);

    l.push(1.0);
    l.push(2.0);
    // Each of these lengths would need more than can be allocated; the resize throws before it
    // touches the count, the capacity or the data.
    for (std::uint64_t n : {std::uint64_t(1) << 62, ~std::uint64_t(0), ~std::uint64_t(0) - 7}) {
        EXPECT_THROW(l.length = n, std::bad_alloc) << n;
        EXPECT_EQ(l.length, 2u);
        EXPECT_EQ(l.allocated(), 8u);
        EXPECT_EQ(l[1], 2.0);
    }
    // The list stays usable afterwards: a copy of it sees the old length of 2.
    List copy(l);
    EXPECT_EQ(copy.length, 2u);
}
