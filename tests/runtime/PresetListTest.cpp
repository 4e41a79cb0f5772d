/*
 * Builds PresetList from JSON text and checks what it keeps. An array keeps its object entries in
 * order and skips the others. An object's entries come back in sorted key order. Lookups by index
 * or by name hand out independent copies of each preset, and out-of-range lookups give an empty
 * name or nullptr. Malformed or mistyped JSON and extreme nesting raise nlohmann::json exceptions
 * (or std::length_error) out of the constructor.
 */
#include "VESK_PatcherState.h"
#include "VESK_PresetList.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using Json = nlohmann::json;
using VESK::PresetList;

TEST(PresetList, EmptyObjectGivesNoPresets)
{
    PresetList list("{}");
    EXPECT_EQ(list.size(), 0u);
    // Lookups past the end of the list return nullptr or an empty name rather than throwing.
    EXPECT_EQ(list.presetAtIndex(0), nullptr);
    EXPECT_EQ(list.presetNameAtIndex(0), "");
    EXPECT_EQ(list.presetWithName(""), nullptr);
}

TEST(PresetList, ArrayEntriesInOrderSkippingNonObjects)
{
    PresetList list(R"([
        {"name": "Deep", "preset": {"__presetid": "vesk", "Dry": {"value": 0.25}}},
        5, "x", null,
        {"name": "Bare"},
        {"name": "Deep", "preset": {"Dry": {"value": 0.75}}}
    ])");
    // Three entries survive: 5, "x" and null are dropped, while {"name": "Bare"} counts even
    // without a preset.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.presetNameAtIndex(0), "Deep");
    EXPECT_EQ(list.presetNameAtIndex(1), "Bare");
    EXPECT_EQ(list.presetNameAtIndex(3), "");
    EXPECT_EQ(list.presetAtIndex(3), nullptr);

    auto first = list.presetAtIndex(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getSubState("Dry").getDouble("value"), 0.25);
    EXPECT_FALSE(first->containsValue("__presetid")); // copies lose texts

    // copies are handed out; the list's own state is unchanged by them
    first->getSubState("Dry").add("extra", 1.0);
    EXPECT_FALSE(list.presetAtIndex(0)->getSubState("Dry").containsValue("extra"));

    // An entry with no "preset" key yields an empty state, not nullptr.
    EXPECT_TRUE(list.presetAtIndex(1)->isEmpty());
    // With the duplicate name "Deep", the first match wins: 0.25, not 0.75.
    EXPECT_EQ(list.presetWithName("Deep")->getSubState("Dry").getDouble("value"), 0.25);
    // Name matching is case-sensitive.
    EXPECT_EQ(list.presetWithName("deep"), nullptr);
}

TEST(PresetList, ObjectEntriesInSortedKeyOrder)
{
    // A preset of null is accepted here, whereas a number (4) throws in ErrorsEscape.
    PresetList list(R"({"b": {"name": "Second", "preset": {}}, "a": {"name": "First", "preset": null}})");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.presetNameAtIndex(0), "First");
    EXPECT_EQ(list.presetNameAtIndex(1), "Second");
}

TEST(PresetList, ErrorsEscape)
{
    EXPECT_THROW(PresetList("{"), Json::parse_error);
    EXPECT_THROW(PresetList("/* no comments */ {}"), Json::parse_error);
    // A missing name and a non-string name both surface as type_error from the JSON reader.
    EXPECT_THROW(PresetList(R"([{"preset": {}}])"), Json::type_error);
    EXPECT_THROW(PresetList(R"([{"name": 3}])"), Json::type_error);
    EXPECT_THROW(PresetList(R"([{"name": "x", "preset": {"a": [1, "b"]}}])"), Json::type_error);
    // A non-object preset fails on iteration rather than on type conversion.
    EXPECT_THROW(PresetList(R"([{"name": "x", "preset": 4}])"), Json::invalid_iterator);
}

TEST(PresetList, DeepNestingMeetsTheReadersDepthLimit)
{
    // Far deeper than any stack could recurse.
    const std::size_t depth = 200000;
    std::string text = R"([{"name": "deep", "preset": )";
    for (std::size_t i = 0; i < depth; ++i) {
        text += R"({"a":)";
    }
    text += "1";
    text.append(depth, '}');
    text += "}]";
    // 200000 nested objects must hit the reader's depth check, which throws std::length_error.
    EXPECT_THROW(PresetList{text}, std::length_error);
}
