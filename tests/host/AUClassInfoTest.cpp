/*
 * Drives the component's class-info calls the way a host keeps a project: save fetches the
 * dictionary through the GetClassInfo selector, copies each entry's bytes into a std::map and
 * hands the record back with ReleaseClassInfo, while restore builds an entry array pointing into
 * such a map and passes it to SetClassInfo. The tests check the identity entries and the state
 * block, a round trip on the same and on a fresh instance, refusal of dictionaries whose identity
 * differs or is missing, malformed records, and the status a restore reports for state blocks of
 * several shapes.
 */
#include "AUHostFixture.h"

#include <algorithm>
#include <cstring>
#include <map>

using namespace ombrelo_host_test;

namespace {

// Four bytes, most significant first, the form the identity entries are compared in: 1 gives {0,
// 0, 0, 1}.
std::vector<uint8_t> number(uint32_t value) {
    return {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}

// A host's own copy of a dictionary, as it would keep it in a project.
using Dictionary = std::map<std::string, std::vector<uint8_t>>;

// One component per test; SetUp stops a test before it touches a component that failed to open.
class AUClassInfoTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(component.isOpen()); }

    // The instance forms pass the fixture's component to the static forms, which also serve a
    // second instance.
    Dictionary save() const { return save(component); }
    VESK_AUStatus restore(const Dictionary& dictionary) const { return restore(component, dictionary); }

    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void.
    static Dictionary save(const AUComponent& component) {
        VESK_AUClassInfo* info = nullptr;
        EXPECT_EQ(component.proc<VESK_AUGetClassInfoProc>(kVESK_AUSel_GetClassInfo)(component.self(), &info),
                  kVESK_AUNoErr);
        Dictionary copy;
        // A null record gives an empty dictionary and no release, so the test then fails at its
        // first lookup of a key.
        if (info == nullptr) return copy;
        for (uint32_t i = 0; i < info->numEntries; ++i) {
            // The bytes are copied before the record is released, so the dictionary does not
            // depend on the record after the release.
            const auto* bytes = static_cast<const uint8_t*>(info->entries[i].data);
            copy[info->entries[i].key] = std::vector<uint8_t>(bytes, bytes + info->entries[i].size);
        }
        EXPECT_EQ(component.proc<VESK_AUReleaseClassInfoProc>(kVESK_AUSel_ReleaseClassInfo)(component.self(), info),
                  kVESK_AUNoErr);
        return copy;
    }

    // The entries point into the dictionary's keys and byte vectors, so the dictionary must stay
    // alive and unchanged until SetClassInfo returns.
    static VESK_AUStatus restore(const AUComponent& component, const Dictionary& dictionary) {
        std::vector<VESK_AUClassInfoEntry> entries;
        for (const auto& [key, value] : dictionary)
            entries.push_back({key.c_str(), value.data(), uint32_t(value.size())});
        VESK_AUClassInfo info{uint32_t(entries.size()), entries.data()};
        return component.proc<VESK_AUSetClassInfoProc>(kVESK_AUSel_SetClassInfo)(component.self(), &info);
    }

    // Maps a position in the component's parameter list to its id; at() throws on a position past
    // the end.
    uint32_t id(std::size_t index) const { return component.parameterIds().at(index); }

    AUComponent component;
};

} // namespace

TEST_F(AUClassInfoTest, HoldsIdentityAndTheStateBlock) {
    const Dictionary saved = save();
    EXPECT_EQ(saved.at("version"), number(0));
    EXPECT_EQ(saved.at("type"), number(kVESK_AUType_MusicEffect));
    EXPECT_EQ(saved.at("subtype"), number(kVESK_AUSubType_Ombrelo));
    EXPECT_EQ(saved.at("manufacturer"), number(kVESK_AUManufacturer_Zamu));
    // The plug-in's state block: preset text ended by one zero byte.
    const std::vector<uint8_t>& state = saved.at(kVESK_AUClassInfoStateKey);
    // With the check below, the zero byte is the only one, so the preset text holds no embedded
    // zero.
    ASSERT_FALSE(state.empty());
    EXPECT_EQ(state.back(), 0u);
    EXPECT_EQ(std::count(state.begin(), state.end(), 0), 1);
}

TEST_F(AUClassInfoTest, SaveThenRestoreRoundTrip) {
    ASSERT_EQ(component.initialize(48000.0, 128), kVESK_AUNoErr);
    ASSERT_EQ(component.setParameter(id(0), 0.2f), kVESK_AUNoErr);  // Dry
    ASSERT_EQ(component.setParameter(id(5), 1.0f), kVESK_AUNoErr);  // Wave: Full
    ASSERT_EQ(component.setParameter(id(8), 1.0f), kVESK_AUNoErr);  // InstrumentRange: High
    StereoBlock io(128);
    ASSERT_EQ(component.render(io.block), kVESK_AUNoErr); // the patch takes the changes
    const Dictionary saved = save();

    ASSERT_EQ(component.setParameter(id(0), 0.9f), kVESK_AUNoErr);
    ASSERT_EQ(component.setParameter(id(5), 0.0f), kVESK_AUNoErr);
    ASSERT_EQ(component.setParameter(id(8), 0.0f), kVESK_AUNoErr);
    ASSERT_EQ(component.render(io.block), kVESK_AUNoErr);

    // Both the component and each parameter were changed after the save, so these values can only
    // come from the restore.
    ASSERT_EQ(restore(saved), kVESK_AUNoErr);
    EXPECT_NEAR(component.parameter(id(0)), 0.2f, 1e-6);
    EXPECT_NEAR(component.parameter(id(5)), 1.0f, 1e-6);
    EXPECT_NEAR(component.parameter(id(8)), 1.0f, 1e-6);
    // The dictionary after the restore matches the saved one byte for byte, state block included.
    EXPECT_EQ(save(), saved);

    // A fresh instance takes it too.
    AUComponent fresh;
    ASSERT_TRUE(fresh.isOpen());
    // This instance was never initialized, so a restore must not need an initialize first.
    ASSERT_EQ(restore(fresh, saved), kVESK_AUNoErr);
    EXPECT_NEAR(fresh.parameter(id(0)), 0.2f, 1e-6);
    EXPECT_NEAR(fresh.parameter(id(8)), 1.0f, 1e-6);
}

TEST_F(AUClassInfoTest, RefusesDictionariesOfOtherComponents) {
    const Dictionary saved = save();
    // The change comes after the save: had a refused restore applied the saved state, SubMix would
    // leave 0.7.
    ASSERT_EQ(component.setParameter(id(1), 0.7f), kVESK_AUNoErr);
    const struct {
        const char* what;
        const char* key;
        bool remove;
        std::vector<uint8_t> value;
    } cases[] = {
        {"other version", "version", false, number(1)},
        {"other type", "type", false, number(kVESK_AUType_Effect)},
        {"other subtype", "subtype", false, number(VESK_AU_FOURCC('a', 'b', 'c', 'd'))},
        {"other maker", "manufacturer", false, number(VESK_AU_FOURCC('a', 'b', 'c', 'd'))},
        {"short number", "type", false, {0x61, 0x75}},
        {"no version", "version", true, {}},
        {"no type", "type", true, {}},
        {"no subtype", "subtype", true, {}},
        {"no maker", "manufacturer", true, {}},
    };
    for (const auto& c : cases) {
        Dictionary changed = saved;
        if (c.remove)
            changed.erase(c.key);
        else
            changed[c.key] = c.value;
        EXPECT_EQ(restore(changed), kVESK_AUErr_InvalidClassInfo) << c.what;
        EXPECT_NEAR(component.parameter(id(1)), 0.7f, 1e-6) << c.what << ": the state stays";
    }

    // Ours without a state block restores nothing and succeeds, as JUCE's wrapper does.
    Dictionary bare = saved;
    bare.erase(kVESK_AUClassInfoStateKey);
    EXPECT_EQ(restore(bare), kVESK_AUNoErr);
    EXPECT_NEAR(component.parameter(id(1)), 0.7f, 1e-6);

    // Malformed records.
    VESK_AUClassInfoEntry nullKey{nullptr, nullptr, 0};
    VESK_AUClassInfo withNullKey{1, &nullKey};
    auto set = component.proc<VESK_AUSetClassInfoProc>(kVESK_AUSel_SetClassInfo);
    EXPECT_EQ(set(component.self(), &withNullKey), kVESK_AUErr_BadArgument);
    VESK_AUClassInfo noEntries{3, nullptr};
    EXPECT_EQ(set(component.self(), &noEntries), kVESK_AUErr_BadArgument);
    EXPECT_EQ(set(component.self(), nullptr), kVESK_AUErr_BadArgument);
}

// The plug-in decides which state blocks it takes; the stand-in passes its refusal on.
TEST_F(AUClassInfoTest, ReportsAStateBlockThePluginRefuses) {
    using namespace std::string_literals;
    ASSERT_EQ(component.initialize(48000.0, 128), kVESK_AUNoErr);
    ASSERT_EQ(component.setParameter(id(1), 0.7f), kVESK_AUNoErr); // SubMix
    StereoBlock io(128);
    ASSERT_EQ(component.render(io.block), kVESK_AUNoErr);
    // Each case's state block is written as a std::string from an "s" literal, which keeps the
    // embedded zero a plain C string would end at.
    const Dictionary saved = save();
    const struct {
        const char* what;
        std::string block;
        VESK_AUStatus status;
        float subMix; // afterwards
    } cases[] = {
        {"not JSON", "SubMix=0.2\0"s, kVESK_AUErr_InvalidState, 0.7f},
        {"no zero byte", "{\"SubMix\":{\"value\":0.2}}"s, kVESK_AUErr_InvalidState, 0.7f},
        {"a bare number for a parameter", "{\"SubMix\":0.2}\0"s, kVESK_AUErr_InvalidState, 0.7f},
        {"a JSON array", "[0.2]\0"s, kVESK_AUErr_InvalidState, 0.7f},
        {"one parameter", "{\"SubMix\":{\"value\":0.2}}\0"s, kVESK_AUNoErr, 0.2f},
        {"an empty preset", "{}\0"s, kVESK_AUNoErr, 0.7f},
    };
    for (const auto& c : cases) {
        Dictionary changed = saved;
        changed[kVESK_AUClassInfoStateKey].assign(c.block.begin(), c.block.end());
        // Catches what the plug-in prints about a refusal; the next call discards it, keeping the
        // test output quiet.
        testing::internal::CaptureStderr(); // the plug-in's own account of a refusal
        EXPECT_EQ(restore(changed), c.status) << c.what;
        testing::internal::GetCapturedStderr();
        EXPECT_NEAR(component.parameter(id(1)), c.subMix, 1e-6) << c.what;
        // Puts SubMix back to 0.7 before the next case, so each case starts from the same state.
        ASSERT_EQ(restore(saved), kVESK_AUNoErr);
    }
}
