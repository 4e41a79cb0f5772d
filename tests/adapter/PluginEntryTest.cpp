// Identity accessors, the embedded configuration and the binary-data store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "VESK_BinaryData.h"
#include "VESK_EmbeddedDescription.h"
#include "VESK_PluginIdentity.h"

namespace {

// Every identity value is compared against a literal, so a change to the plugin's name,
// manufacturer, codes or version needs the same change here; the website is checked only as
// nonempty and the e-mail only for an '@'.
TEST(PluginIdentity, AccessorsAnswerThePluginsIdentity)
{
    EXPECT_STREQ(JuceStatic_Plugin_Name(), "Ombrelo");
    EXPECT_STREQ(JuceStatic_Plugin_VersionString(), "0.0.1");
    EXPECT_STREQ(JuceStatic_Plugin_Manufacturer(), "ZAMUR");
    EXPECT_EQ(JuceStatic_Plugin_Code(), 0x5771346E); // 'Wq4n', first character in the top byte
    EXPECT_EQ(JuceStatic_Plugin_ManufacturerCode(), 0x5A616D75); // 'Zamu'
    EXPECT_EQ(JuceStatic_Plugin_VersionCode(), 1);
    EXPECT_GT(std::strlen(JuceStatic_Plugin_ManufacturerWebsite()), 0u);
    EXPECT_NE(std::string(JuceStatic_Plugin_ManufacturerEmail()).find('@'), std::string::npos);
}

TEST(EmbeddedDescription, IsCompactJsonOfTheStatedLength)
{
    const std::string text = VESK::embeddedPatcherDescriptionText;
    // The length is a fixed count, so any edit to the embedded description text must update it
    // here as well.
    EXPECT_EQ(text.size(), 3470u);
    // Re-dumping sorts the keys but keeps every byte count: any whitespace outside texts would show.
    EXPECT_EQ(nlohmann::json::parse(text).dump().size(), text.size());
    // The cached accessor must equal a fresh parse of the same text, so it holds the description
    // unchanged.
    EXPECT_EQ(VESK::embeddedPatcherDescription(), nlohmann::json::parse(text));
}

TEST(EmbeddedDescription, DescribesNineParametersAndTheSignalPorts)
{
    const nlohmann::json& d = VESK::embeddedPatcherDescription();
    const char* names[] = {"Dry", "SubMix", "Range", "Sub-1", "Sub-2", "Wave", "LowPassFilter", "HighPassFilter",
                           "InstrumentRange"};
    // ASSERT rather than EXPECT, because the loop below indexes nine entries and operator[] on a
    // const json array past its end is undefined.
    ASSERT_EQ(d.at("parameters").size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) {
        const nlohmann::json& p = d.at("parameters")[i];
        // Each entry's index equals its position, and both its name and its paramId equal the same
        // string; no entry carries meta, the key the outgoing-events tests add to make a parameter
        // notify.
        EXPECT_EQ(p.at("index"), i);
        EXPECT_EQ(p.at("name"), names[i]);
        EXPECT_EQ(p.at("paramId"), names[i]);
        EXPECT_FALSE(p.contains("meta"));
    }
    // Only entries 5 and 8 are checked for enumValues, with two and three choices.
    EXPECT_EQ(d.at("parameters")[5].at("enumValues"), nlohmann::json({"Half", "Full"}));
    EXPECT_EQ(d.at("parameters")[8].at("enumValues"), nlohmann::json({"Standard", "Low", "High"}));
    // Two signal inlets tagged in1 and in2 plus one midi inlet; the mono-source test swaps this
    // array for a single signal inlet.
    EXPECT_EQ(d.at("inlets"), nlohmann::json::parse(R"([{"type":"signal","index":1,"tag":"in1","meta":""},
        {"type":"signal","index":2,"tag":"in2","meta":""},{"type":"midi"}])"));
    EXPECT_EQ(d.at("outlets"), nlohmann::json::parse(R"([{"type":"signal","index":1,"tag":"out1","meta":""},
        {"type":"signal","index":2,"tag":"out2","meta":""}])"));
    EXPECT_EQ(d.at("externalDataRefs"), nlohmann::json::array());
    EXPECT_EQ(d.at("meta").size(), 6u);
}

TEST(EmbeddedDescription, PresetListIsTheEmptyObject)
{
    // The preset list is the text "{}", which parses to an empty object rather than an empty
    // array.
    EXPECT_STREQ(VESK::embeddedPresetListText, "{}");
    EXPECT_TRUE(VESK::embeddedPresetList().is_object());
    EXPECT_TRUE(VESK::embeddedPresetList().empty());
}

TEST(BinaryData, LookupCopiesAPresentEntryAndLeavesTheEntryUntouchedOtherwise)
{
    // The array holds five chars with its terminating null, while the entry declares a size of 4.
    static const char bytes[] = "RIFF";
    VESK::BinaryDataImpl::Table table;
    // The fields are given in order as kind, name, data, size, reserved1, reserved2, matching the
    // checks below.
    table["a.wav"] = VESK::BinaryDataEntry{3, "a.wav", bytes, 4, 7, 8};
    const VESK::BinaryDataImpl store(table);

    // The name is preset so that any write made by a failed lookup would show, and data is
    // expected to stay at its default nullptr.
    VESK::BinaryDataEntry entry;
    entry.name = "untouched";
    EXPECT_FALSE(store.get("b.wav", entry));
    EXPECT_EQ(entry.name, "untouched");
    EXPECT_EQ(entry.data, nullptr);

    ASSERT_TRUE(store.get("a.wav", entry));
    EXPECT_EQ(entry.kind, 3);
    EXPECT_EQ(entry.name, "a.wav");
    // The copied entry points at the same bytes array; the content is not duplicated.
    EXPECT_EQ(entry.data, bytes);
    EXPECT_EQ(entry.size, 4u);
    EXPECT_EQ(entry.reserved1, 7);
    EXPECT_EQ(entry.reserved2, 8);

    const VESK::BinaryDataImpl::Table empty;
    // An empty table finds nothing for any name.
    EXPECT_FALSE(VESK::BinaryDataImpl(empty).get("a.wav", entry));
}

} // namespace
