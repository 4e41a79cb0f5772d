// A plain LV2 host that asks for the values with patch:Get hears them in the block that asked,
// at any pace, and the answer allocates and locks nothing on the host's audio thread.
#include "LilvHostedOmbrelo.h"

#include <lv2/atom/atom.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

namespace ombrelo_lilv {
namespace {

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

using Parameters = std::map<std::string, LilvHostedOmbrelo::Parameter>;

std::string uriOf(const Parameters& parameters, const std::string& label)
{
    for (const auto& [uri, parameter] : parameters) {
        if (parameter.label == label) {
            return uri;
        }
    }
    ADD_FAILURE() << "the description lists no parameter " << label;
    return {};
}

// The plug-in announces its start-up values on its own once its message thread has run: the
// host waits for them, at about a device's pace, so that what it hears afterwards is the answer.
void startAndHearTheStartUpValues(LilvHostedOmbrelo& plugin, const Parameters& parameters)
{
    plugin.activate();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (plugin.announced().size() < parameters.size() && std::chrono::steady_clock::now() < giveUp) {
        plugin.run();
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(1e6 * blockSize / sampleRate)));
    }
    ASSERT_EQ(plugin.announced().size(), parameters.size()) << "the start-up values were never announced";
    // A few more blocks, for anything the message thread still had on its way.
    for (int block = 0; block < 8; ++block) {
        plugin.run();
    }
    plugin.forgetAnnounced();
}

struct Case {
    const char* name;
    std::vector<std::pair<const char*, float>> edits; // sent with patch:Set in a block before
    const char* asked;                                // one parameter's label, or null for all
    bool blank;                                       // the Get forged as an atom:Blank
    bool allAskedBefore;                              // every value asked and answered in a block before
};

// Edits of every kind: a continuous value, the choices of both enumerations.
const Case cases[] = {
    {"every value, none edited", {}, nullptr, false, false},
    {"every value, after edits", {{"Dry", 0.25f}, {"Wave", 1.0f}, {"InstrumentRange", 2.0f}, {"HighPassFilter", 0.7f}},
     nullptr, false, false},
    {"one value, after edits", {{"Dry", 0.25f}, {"Range", 0.9f}}, "Range", false, false},
    {"every value, asked as an atom:Blank", {{"Dry", 0.25f}}, nullptr, true, false},
    {"one value, after a Get of every value", {{"Dry", 0.25f}}, "Dry", false, true},
};

TEST(Lv2ValueAnswers, APatchGetIsAnsweredInItsBlockWithTheCurrentValuesWithoutAllocatingOrLocking)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LilvHostedOmbrelo plugin(OMBRELO_LV2_BUNDLE, OMBRELO_LV2_URI, sampleRate, blockSize);
        const Parameters parameters = plugin.writableParameters();
        ASSERT_EQ(parameters.size(), 9u) << "the description lists another set of writable parameters";
        startAndHearTheStartUpValues(plugin, parameters);
        std::map<std::string, float> expected;
        for (const auto& [uri, parameter] : parameters) {
            if (c.asked == nullptr || parameter.label == c.asked) {
                expected[uri] = parameter.defaultValue;
            }
        }
        for (const auto& [label, value] : c.edits) {
            const std::string uri = uriOf(parameters, label);
            plugin.sendSet(uri, value);
            if (expected.count(uri) != 0) {
                expected[uri] = value;
            }
        }
        plugin.run();
        if (c.allAskedBefore) {
            plugin.sendGet();
        }
        plugin.run();
        const std::size_t plainLocks = plugin.lastRunLocks();
        if (c.allAskedBefore) {
            ASSERT_EQ(plugin.announced().size(), parameters.size()) << "the Get of every value was not answered";
        }
        plugin.forgetAnnounced();

        if (c.asked == nullptr) {
            plugin.sendGet(c.blank);
        } else {
            plugin.sendGet(uriOf(parameters, c.asked), c.blank);
        }
        plugin.run();

        EXPECT_EQ(plugin.lastRunAllocations(), 0u);
        // JUCE's wrapper locks its processor's callback lock in every block; the answer adds none.
        EXPECT_EQ(plugin.lastRunLocks(), plainLocks);
        EXPECT_EQ(plugin.announced().size(), expected.size());
        for (const auto& [uri, value] : expected) {
            const auto heard = plugin.announced().find(uri);
            if (heard == plugin.announced().end()) {
                ADD_FAILURE() << parameters.at(uri).label << " was not in the answer";
            } else {
                EXPECT_NEAR(heard->second, value, 1e-5f) << parameters.at(uri).label;
            }
        }
    }
}

// The room the host offers bounds the answer: the messages that fit are sent, none beyond it,
// also where the host counts the atom's header in the size it offers.
TEST(Lv2ValueAnswers, TheAnswerStaysWithinTheOfferedRoom)
{
    for (const bool sizeCountsHeader : {false, true}) {
        SCOPED_TRACE(sizeCountsHeader ? "the offered size counts the header" : "the offered size leaves it out");
        LilvHostedOmbrelo plugin(OMBRELO_LV2_BUNDLE, OMBRELO_LV2_URI, sampleRate, blockSize);
        const Parameters parameters = plugin.writableParameters();
        startAndHearTheStartUpValues(plugin, parameters);
        // The atom and the sequence's headers and four of the nine 72-byte messages, but for 4
        // bytes: three fit, and a fourth would end past the buffer if the header were taken
        // for room.
        plugin.offerOutputRoom(sizeof(LV2_Atom) + sizeof(LV2_Atom_Sequence_Body) + 4 * 72 - 4, sizeCountsHeader);
        plugin.sendGet();
        plugin.run();

        EXPECT_FALSE(plugin.wroteBeyondOutputRoom());
        EXPECT_GE(plugin.announced().size(), 1u);
        EXPECT_LT(plugin.announced().size(), parameters.size());
        for (const auto& [uri, value] : plugin.announced()) {
            EXPECT_NEAR(value, parameters.at(uri).defaultValue, 1e-5f) << parameters.at(uri).label;
        }
    }
}

} // namespace
} // namespace ombrelo_lilv
