/*
 * Checks the component's parameter selectors against a table of the nine expected parameters. A
 * parameter's number is derived from its name in three steps: runtimeHash hashes the name,
 * hostParameterId formats that hash as host ID text, and auParameterNumber hashes the text again;
 * idOf chains all three. The AUParameters fixture opens a fresh component for each test and reads
 * the list in SetUp, so every test starts from default values.
 */
#include "AUHostFixture.h"

#include <cstdio>
#include <cstring>

using namespace ombrelo_host_test;

namespace {

// The runtime's parameter ID hash (h * 65599 + c over signed bytes).
uint32_t runtimeHash(const std::string& text) {
    uint32_t h = 0;
    // Each char passes through signed char, then int32_t, then uint32_t, so bytes above 0x7f are
    // sign-extended: byte 0xC3 adds 0xFFFFFFC3. Overflow wraps modulo 2^32.
    for (char c : text) h = h * 65599u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    return h;
}

std::string hostParameterId(const std::string& runtimeId) {
    char text[32];
    // %08x pads to eight hex digits, so the text is always 17 characters plus the terminator and
    // fits the 32-byte buffer. For example, a hash of 0xaee39 becomes hashed_0x000aee39.
    std::snprintf(text, sizeof text, "hashed_0x%08x", runtimeHash(runtimeId));
    return text;
}

// What JUCE's Audio Unit wrapper makes of a parameter ID text: its 31-hash with
// the sign bit cleared, since some hosts refuse negative parameter numbers.
uint32_t auParameterNumber(const std::string& hostId) {
    uint32_t h = 0;
    // Unlike runtimeHash, this reads bytes unsigned. For example, "ab" gives 31*97 + 98 = 3105,
    // and the final mask then clears bit 31.
    for (char c : hostId) h = 31u * h + static_cast<uint32_t>(static_cast<unsigned char>(c));
    return h & 0x7fffffffu;
}

struct Expected {
    const char* name;
    float defaultValue;
    uint32_t numSteps;
};

// Kept in the order the component lists its parameters, since the list test compares position by
// position. Wave's 2 steps and InstrumentRange's 3 match the two and three value texts ValueTexts
// reads; the other parameters have 0.
const Expected kParameters[] = {
    {"Dry", 0.5f, 0},           {"SubMix", 0.5f, 0},        {"Range", 0.32f, 0},
    {"Sub-1", 0.5f, 0},         {"Sub-2", 0.0f, 0},         {"Wave", 0.0f, 2},
    {"LowPassFilter", 0.0f, 0}, {"HighPassFilter", 0.1f, 0}, {"InstrumentRange", 0.0f, 3},
};

class AUParameters : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal assertion in SetUp skips the test body, so no test calls a selector on an
        // unopened component.
        ASSERT_TRUE(component.isOpen());
        ids = component.parameterIds();
    }
    uint32_t idOf(const char* name) const { return auParameterNumber(hostParameterId(name)); }
    std::string text(uint32_t id, float value) const {
        // Starts as "unset" so a call that writes nothing shows up in the compared text.
        char buffer[64] = "unset";
        EXPECT_EQ(component.proc<VESK_AUParameterStringFromValueProc>(kVESK_AUSel_ParameterStringFromValue)(
                      component.self(), id, value, buffer, sizeof buffer),
                  kVESK_AUNoErr);
        return buffer;
    }

    AUComponent component;
    std::vector<uint32_t> ids;
};

} // namespace

TEST(AUParameterNumbers, FollowTheHostIdsOfTheRuntimeIds) {
    // The host IDs the adapter makes, then the numbers the Audio Unit wrapper derives.
    EXPECT_EQ(hostParameterId("Dry"), "hashed_0x21ee3acb");
    EXPECT_EQ(hostParameterId("Wave"), "hashed_0x000aee39");
    EXPECT_EQ(hostParameterId("Sub-1"), "hashed_0x79af2f44");
    // "a" checks a single byte's value and "ab" checks the factor of 31.
    EXPECT_EQ(auParameterNumber("a"), 97u);
    EXPECT_EQ(auParameterNumber("ab"), 31u * 97u + 98u);
}

TEST_F(AUParameters, ListsNineInRuntimeOrderWithDerivedNumbers) {
    ASSERT_EQ(ids.size(), 9u);
    // Comparing entry by entry checks both the order and each derived number.
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], idOf(kParameters[i].name)) << kParameters[i].name;

    // A short list is filled as far as it goes and still reports the full count.
    uint32_t two[2] = {0, 0};
    // count goes in as the buffer's capacity and comes back as the total: 9 here, against a
    // capacity of 2. two[1] holds the second parameter, SubMix.
    uint32_t count = 2;
    ASSERT_EQ(component.proc<VESK_AUGetParameterListProc>(kVESK_AUSel_GetParameterList)(component.self(), two, &count),
              kVESK_AUNoErr);
    EXPECT_EQ(count, 9u);
    EXPECT_EQ(two[1], idOf("SubMix"));
}

TEST_F(AUParameters, InfoAndDefaults) {
    auto info = component.proc<VESK_AUGetParameterInfoProc>(kVESK_AUSel_GetParameterInfo);
    for (const Expected& e : kParameters) {
        VESK_AUParameterInfo i{};
        ASSERT_EQ(info(component.self(), idOf(e.name), &i), kVESK_AUNoErr) << e.name;
        EXPECT_STREQ(i.name, e.name);
        EXPECT_STREQ(i.unit, "");
        EXPECT_EQ(i.minValue, 0.0f) << e.name;
        EXPECT_EQ(i.maxValue, 1.0f) << e.name;
        EXPECT_NEAR(i.defaultValue, e.defaultValue, 1e-6) << e.name;
        EXPECT_EQ(i.numSteps, e.numSteps) << e.name;
        // The flags must be exactly these three; any extra bit fails the check.
        EXPECT_EQ(i.flags, uint32_t(kVESK_AUParameterFlag_Readable | kVESK_AUParameterFlag_Writable |
                                    kVESK_AUParameterFlag_Automatable))
            << e.name;
        // Before any change the value is the default.
        EXPECT_NEAR(component.parameter(idOf(e.name)), e.defaultValue, 1e-6) << e.name;
    }
    VESK_AUParameterInfo unknown{};
    // This name is not in the list, so its derived number matches no parameter. The null info
    // pointer is tried with a known ID so that only the pointer differs.
    EXPECT_EQ(info(component.self(), idOf("NoSuchParameter"), &unknown), kVESK_AUErr_InvalidParameter);
    EXPECT_EQ(info(component.self(), idOf("Dry"), nullptr), kVESK_AUErr_BadArgument);
}

TEST_F(AUParameters, SetThenGet) {
    const struct {
        const char* name;
        float set, expected;
    } cases[] = {
        {"Dry", 0.25f, 0.25f},
        {"SubMix", 0.8f, 0.8f},
        {"Wave", 1.0f, 1.0f},
        {"InstrumentRange", 0.5f, 0.5f},
        {"HighPassFilter", 1.5f, 1.0f}, // beyond the range: clamped
        {"LowPassFilter", -2.0f, 0.0f},
    };
    // The cases run in order on one component, so Dry keeps its 0.25 for the bad-value loop below.
    for (const auto& c : cases) {
        EXPECT_EQ(component.setParameter(idOf(c.name), c.set), kVESK_AUNoErr) << c.name;
        EXPECT_NEAR(component.parameter(idOf(c.name)), c.expected, 1e-6) << c.name;
    }
    // A value that is not a number reaches nothing.
    for (float bad : {NAN, INFINITY, -INFINITY}) {
        // Each refused value must leave Dry at the 0.25 set by the first case.
        EXPECT_EQ(component.setParameter(idOf("Dry"), bad), kVESK_AUErr_InvalidParameterValue);
        EXPECT_NEAR(component.parameter(idOf("Dry")), 0.25f, 1e-6);
    }
    EXPECT_EQ(component.setParameter(idOf("NoSuchParameter"), 0.5f), kVESK_AUErr_InvalidParameter);
    float value = 0;
    // Here a raw number, not one made by idOf, is expected to match no parameter.
    EXPECT_EQ(component.proc<VESK_AUGetParameterProc>(kVESK_AUSel_GetParameter)(component.self(), 12345u, &value),
              kVESK_AUErr_InvalidParameter);
}

TEST_F(AUParameters, ValueTexts) {
    // Dry prints with two decimals.
    EXPECT_EQ(text(idOf("Dry"), 0.5f), "0.50");
    EXPECT_EQ(text(idOf("Wave"), 0.0f), "Half");
    EXPECT_EQ(text(idOf("Wave"), 1.0f), "Full");
    EXPECT_EQ(text(idOf("InstrumentRange"), 0.0f), "Standard");
    EXPECT_EQ(text(idOf("InstrumentRange"), 0.5f), "Low");
    EXPECT_EQ(text(idOf("InstrumentRange"), 1.0f), "High");

    auto fromText = component.proc<VESK_AUParameterValueFromStringProc>(kVESK_AUSel_ParameterValueFromString);
    float value = -1;
    // A stepped parameter's text is read as its step number: "1" is the middle of three steps,
    // 0.5. SubMix's "0.8" is taken as the value itself.
    ASSERT_EQ(fromText(component.self(), idOf("InstrumentRange"), "1", &value), kVESK_AUNoErr);
    EXPECT_NEAR(value, 0.5f, 1e-6);
    ASSERT_EQ(fromText(component.self(), idOf("SubMix"), "0.8", &value), kVESK_AUNoErr);
    EXPECT_NEAR(value, 0.8f, 1e-6);
    EXPECT_EQ(fromText(component.self(), idOf("SubMix"), nullptr, &value), kVESK_AUErr_BadArgument);

    // A text longer than the buffer is cut and terminated.
    char small[3] = {'x', 'x', 'x'};
    ASSERT_EQ(component.proc<VESK_AUParameterStringFromValueProc>(kVESK_AUSel_ParameterStringFromValue)(
                  component.self(), idOf("InstrumentRange"), 0.0f, small, sizeof small),
              kVESK_AUNoErr);
    // A 3-byte buffer holds two characters and the terminator, so "Standard" becomes "St". The
    // buffer starts with no terminator, so only the call can have written one.
    EXPECT_STREQ(small, "St");
}
