/*
 * Checks the default values of DataType and DataRef, the names DataType::nameOf gives for kind
 * numbers, and that moving a DataRef, MultiDataRef or SerializedBuffer passes its malloc'd block
 * to the destination and empties the source. A single owner is what keeps the block from being
 * freed twice or leaked when both objects are destroyed at the end of each test.
 */
#include "VESK_DataRef.h"
#include "VESK_SerializedBuffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

using VESK::DataRef;
using VESK::DataType;
using VESK::MultiDataRef;

TEST(DataRef, DefaultsAndTypeNames)
{
    const DataType t;
    EXPECT_EQ(t.type, DataType::Untyped);
    EXPECT_EQ(t.channels, 0u);

    const DataRef r;
    EXPECT_EQ(r.name, nullptr);
    EXPECT_EQ(r.file, nullptr);
    EXPECT_EQ(r.tag, nullptr);
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(r.sizeInBytes, 0u);
    EXPECT_FALSE(r.touched || r.ownsData || r.internal);
    EXPECT_EQ(r.slot, -1);
    EXPECT_EQ(r.type.type, DataType::Untyped);

    // nameOf maps kind numbers to names, but 3 and 5 give a null pointer, so a caller must check
    // the result before using it as a string.
    EXPECT_STREQ(DataType::nameOf(0), "Untyped");
    EXPECT_STREQ(DataType::nameOf(1), "Float32AudioBuffer");
    EXPECT_STREQ(DataType::nameOf(2), "Float64AudioBuffer");
    EXPECT_EQ(DataType::nameOf(3), nullptr);
    EXPECT_STREQ(DataType::nameOf(4), "TypedArray");
    EXPECT_EQ(DataType::nameOf(5), nullptr);
}

// Under AddressSanitizer a double release or a leak of the owned block fails these.
TEST(DataRef, MoveTransfersOwnershipOnce)
{
    DataRef src;
    src.name = "buf";
    // The block comes from malloc and ownsData is set, so from here on the DataRef is the one
    // expected to release it.
    src.data = static_cast<char*>(std::malloc(16));
    src.size = src.sizeInBytes = 16;
    src.ownsData = true;
    src.slot = 3;
    src.type = DataType{DataType::Float32AudioBuffer, 2, 48000.0};

    DataRef dst(std::move(src));
    EXPECT_EQ(src.name, nullptr);
    EXPECT_EQ(src.data, nullptr);
    EXPECT_FALSE(src.ownsData);
    // The moved-from slot goes back to -1, the same value a default DataRef has.
    EXPECT_EQ(src.slot, -1);
    EXPECT_STREQ(dst.name, "buf");
    EXPECT_TRUE(dst.ownsData);
    EXPECT_EQ(dst.size, 16u);
    EXPECT_EQ(dst.type.channels, 2u);

    DataRef other;
    other.data = static_cast<char*>(std::malloc(8));
    other.ownsData = true;
    other = std::move(dst); // releases other's own block, takes dst's
    EXPECT_EQ(dst.data, nullptr);
    EXPECT_TRUE(other.ownsData);
}

TEST(DataRef, MultiDataRefReleasesItsBlockOnce)
{
    MultiDataRef a;
    a.first = 1;
    // Only a holds the block before the move; after it only b does, so exactly one release happens
    // when both go out of scope.
    a.block = std::malloc(32);
    MultiDataRef b(std::move(a));
    EXPECT_EQ(a.block, nullptr);
    EXPECT_NE(b.block, nullptr);
    EXPECT_EQ(b.first, 1u);
}

TEST(DataRef, SerializedBufferMoveZeroesTheSource)
{
    VESK::SerializedBuffer a(DataType{DataType::TypedArray, 0, 0.0}, 4, static_cast<char*>(std::malloc(4)));
    VESK::SerializedBuffer b(std::move(a));
    // Besides a null data pointer, the source is left with size zero and an Untyped type, so
    // nothing reads it as a four-byte TypedArray.
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.size, 0u);
    EXPECT_EQ(a.type.type, DataType::Untyped);
    EXPECT_EQ(b.size, 4u);
    EXPECT_EQ(b.type.type, DataType::TypedArray);
}
