/*
 * Checks the byte buffer and the reference-list reader. A buffer built from a size is zero-filled,
 * one built from bytes copies them, and one built from text keeps the terminating zero; resizing
 * keeps the leading bytes and zero-fills any growth. The list reader takes a JSON array, or an
 * object read in key order, and keeps only object entries with both an id and a location. nlohmann
 * parse and type errors reach the caller.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "VESK.h"

using namespace VESK;

TEST(ExternalDataBuffer, ConstructsZeroedCopiedOrFromTextAndResizesWithZeros)
{
    DataBuffer zeros(std::size_t{4});
    ASSERT_EQ(zeros.size(), 4u);
    for (std::size_t i = 0; i < zeros.size(); ++i) {
        EXPECT_EQ(zeros.data()[i], 0);
    }

    const char bytes[] = {1, 2, 3};
    DataBuffer copy(bytes, 3);
    ASSERT_EQ(copy.size(), 3u);
    EXPECT_EQ(std::memcmp(copy.data(), bytes, 3), 0);

    DataBuffer text("abc");
    ASSERT_EQ(text.size(), 4u); // with its terminating zero
    EXPECT_STREQ(text.data(), "abc");

    // Growing from 3 to 5 keeps bytes 1, 2, 3 and fills the two new places with zero.
    copy.resize(5);
    ASSERT_EQ(copy.size(), 5u);
    EXPECT_EQ(copy.data()[2], 3);
    EXPECT_EQ(copy.data()[3], 0);
    EXPECT_EQ(copy.data()[4], 0);
    copy.resize(1);
    ASSERT_EQ(copy.size(), 1u);
    EXPECT_EQ(copy.data()[0], 1);
}

TEST(ExternalDataRefList, ReadsDeclarationsFromArraysAndObjects)
{
    const DataRefList list(R"([
        {"id": "a", "file": "a.wav"},
        {"id": "b", "url": "http://example.invalid/b.wav"},
        {"id": "c", "file": "c.wav", "url": "http://example.invalid/c.wav"},
        {"file": "no-id.wav"},
        {"id": "no-location"},
        7, null, "text"
    ])");
    // Only a, b and c are kept; the entries lacking an id or any location are dropped, and so are
    // the number, null and text items.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.datarefIdAtIndex(0), "a");
    EXPECT_EQ(list.datarefLocationAtIndex(0), "a.wav");
    EXPECT_EQ(list.datarefTypeAtIndex(0), DataRefList::File);
    EXPECT_EQ(list.datarefIdAtIndex(1), "b");
    EXPECT_EQ(list.datarefTypeAtIndex(1), DataRefList::Url);
    EXPECT_EQ(list.datarefLocationAtIndex(2), "c.wav"); // the file wins
    EXPECT_EQ(list.datarefTypeAtIndex(2), DataRefList::File);
    // Index 3 is past the end, and the accessors answer an empty id and location with the File
    // type.
    EXPECT_EQ(list.datarefIdAtIndex(3), "");
    EXPECT_EQ(list.datarefLocationAtIndex(3), "");
    EXPECT_EQ(list.datarefTypeAtIndex(3), DataRefList::File);

    // An object's values come in the order of their names.
    const DataRefList byName(R"({"z": {"id": "last", "file": "z"}, "a": {"id": "first", "url": "a"}})");
    ASSERT_EQ(byName.size(), 2u);
    EXPECT_EQ(byName.datarefIdAtIndex(0), "first");
    EXPECT_EQ(byName.datarefIdAtIndex(1), "last");

    EXPECT_EQ(DataRefList("null").size(), 0u);
    EXPECT_EQ(DataRefList("3").size(), 0u);
    EXPECT_EQ(DataRefList(R"({"id": "top", "file": "t"})").size(), 0u); // its values are texts
}

TEST(ExternalDataRefList, LetsParseAndTypeErrorsThrough)
{
    EXPECT_THROW(DataRefList("[{"), nlohmann::json::parse_error);
    EXPECT_THROW(DataRefList(R"([{"id": 3, "file": "f"}])"), nlohmann::json::type_error);
    // A null file is not treated as absent: the type_error escapes just as it does for a numeric
    // id.
    EXPECT_THROW(DataRefList(R"([{"id": "x", "file": null, "url": "u"}])"), nlohmann::json::type_error);
}
