/*
 * Checks String and StringHasher. Hashes must equal fixed 32-bit tags used for patch objects and
 * host parameter ids, including empty and high-byte input. Capacity grows by doubling from 16 so
 * that the text plus its terminator fits. Appends keep the text across reallocation, even when the
 * source points into the string itself. Equality and deep copies also let String act as an
 * unordered_map key.
 */
#include "VESK_String.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

using VESK::String;
using VESK::StringHasher;

namespace {
std::uint32_t hashOf(const char* text)
{
    // The hasher returns size_t, so it is truncated to 32 bits to compare against the tag tables.
    return static_cast<std::uint32_t>(StringHasher{}(String(text)));
}
} // namespace

TEST(StringHasher, MatchesThePatchTagTables)
{
    struct Case {
        const char* text;
        std::uint32_t tag;
    };
    const Case cases[] = {
        {"valin", 0x25A08786},
        {"format", 0x374297D7},
        {"valout", 0xCD02B92D},
        {"setup", 0x17F32C7D},
        {"startupbang", 0xF18A7415},
        {"number_obj-1", 0x3E8468A5},
        {"number_obj-60", 0xCB3FC206},
        {"loadmess_obj-25", 0x85C7F49A},
        {"loadmess_obj-42", 0x85C9F515},
        {"loadmess_obj-83", 0x85CDF612},
        {"loadmess_obj-13", 0x85C6F459},
        {"loadmess_obj-4", 0xFB7BA25D},
        {"loadmess_obj-10", 0x85C6F456},
        {"instrument_tracking_filter/loadmess_obj-40", 0xC6CBB84C},
        {"HPF/loadmess_obj-40", 0x106FAD62},
        {"instrument_tracking_filter/loadmess_obj-68", 0xC6CDB8D2},
        {"HPF/loadmess_obj-68", 0x1071ADE8},
        {"tracking_filters/loadmess_obj-15", 0x72650D5F},
        {"tracking_filters/loadmess_obj-13", 0x72650D5D},
        {"tracking_filters/loadmess_obj-14", 0x72650D5E},
        {"tracking_filters/loadmess_obj-6", 0x42B3085B},
        {"tracking_filters/loadmess_obj-116", 0x3439499B},
        {"tracking_filters/loadmess_obj-4", 0x42B30859},
        {"tracking_filters/loadmess_obj-5", 0x42B3085A},
        {"tracking_filters/loadmess_obj-114", 0x34394999},
        {"tracking_filters/loadmess_obj-115", 0x3439499A},
        {"LPF/loadmess_obj-81", 0xDF51DC63},
        {"LPF/loadmess_obj-77", 0xDF50DC2A},
        {"LPF/loadmess_obj-76", 0xDF50DC29},
        // host parameter ids
        {"Dry", 0x21EE3ACB},
        {"Wave", 0x000AEE39},
        {"Sub-1", 0x79AF2F44},
        {"Sub-2", 0x79AF2F45},
    };
    for (const Case& c : cases) {
        // Streaming the text names which entry failed, since every case is checked rather than
        // stopping at the first mismatch.
        EXPECT_EQ(hashOf(c.text), c.tag) << c.text;
    }
}

TEST(StringHasher, EmptyAndHighBytes)
{
    // Both an empty literal and a default-constructed String hash to 0.
    EXPECT_EQ(hashOf(""), 0u);
    EXPECT_EQ(StringHasher{}(String()), 0u);
    // A single byte hashes to its own value, so "a" gives 97.
    EXPECT_EQ(hashOf("a"), 97u);
    // Bytes are read as signed: 0xFF becomes -1, which as uint32 is 0xFFFFFFFF, and 0x80 becomes
    // -128.
    EXPECT_EQ(hashOf("\xFF"), 0xFFFFFFFFu);
    EXPECT_EQ(hashOf("\x80"), static_cast<std::uint32_t>(-128));
    // a signed byte carries into the next step: (-1) * 65599 + 'a'
    EXPECT_EQ(hashOf("\xFF" "a"), static_cast<std::uint32_t>(-65599 + 97));
}

TEST(String, CapacityFollowsDoublingRule)
{
    struct Case {
        std::size_t length;
        std::uint64_t capacity;
    };
    // Capacity is the smallest power of two, at least 16, that exceeds the length, leaving room
    // for the terminator. For example, 15 chars fit in 16, while 16 chars need 32.
    for (Case c : {Case{0, 16}, Case{15, 16}, Case{16, 32}, Case{31, 32}, Case{32, 64}}) {
        const std::string text(c.length, 'x');
        String s(text.c_str());
        EXPECT_EQ(s.len(), c.length);
        EXPECT_EQ(s.capacity(), c.capacity) << c.length;
        EXPECT_EQ(std::string(s.c_str()), text);
    }

    String d;
    // A default String holds only the terminator (capacity 1). Appending "" leaves it there, and
    // the first real character jumps straight to 16.
    EXPECT_EQ(d.capacity(), 1u);
    EXPECT_STREQ(d.c_str(), "");
    d.append("");
    EXPECT_EQ(d.capacity(), 1u);
    d.append('x');
    EXPECT_EQ(d.capacity(), 16u);
    EXPECT_STREQ(d.c_str(), "x");
}

TEST(String, AppendMovesToLargerBlockKeepingText)
{
    String s("abcdefghijklmno"); // 15 characters, capacity 16
    ASSERT_EQ(s.capacity(), 16u);
    s.append('p');
    EXPECT_EQ(s.capacity(), 32u);
    EXPECT_EQ(s.len(), 16u);
    EXPECT_STREQ(s.c_str(), "abcdefghijklmnop");

    // 16 + 36 = 52 characters plus terminator need 53 bytes, so 32 doubles to 64.
    s += "0123456789abcdefghijklmnopqrstuvwxyz"; // 52 characters: 32 -> 64
    EXPECT_EQ(s.len(), 52u);
    EXPECT_EQ(s.capacity(), 64u);
    EXPECT_STREQ(s.c_str(), "abcdefghijklmnop0123456789abcdefghijklmnopqrstuvwxyz");
}

TEST(String, AppendingItsOwnTextWhileGrowing)
{
    String s("abcdefghijklmno"); // 15 characters, capacity 16: the append moves the block
    // The source pointer lies inside the block that the append replaces, so the text must be read
    // before the old block goes away.
    s.append(s.c_str());
    EXPECT_EQ(s.capacity(), 32u);
    EXPECT_STREQ(s.c_str(), "abcdefghijklmnoabcdefghijklmno");

    String t("abc"); // room enough: no move
    // t.c_str() + 1 is "bc". It fits in the existing capacity, so the append works in place,
    // giving "abcbc".
    t += t.c_str() + 1;
    EXPECT_STREQ(t.c_str(), "abcbc");
}

TEST(String, EqualityIgnoresCapacityAndCopiesAreDeep)
{
    String grown;
    grown.append("Dry");
    String built("Dry");
    // Equality compares text, so strings built by different paths match.
    EXPECT_TRUE(grown == built);
    EXPECT_FALSE(built == String("Dr"));

    String copy(built);
    // Changing the copy leaves the original's text untouched, so the copy has its own block.
    copy.append('!');
    EXPECT_STREQ(built.c_str(), "Dry");
    String assigned;
    assigned = copy;
    // Self-assignment must leave the text intact.
    assigned = assigned;
    EXPECT_STREQ(assigned.c_str(), "Dry!");
}

TEST(String, KeysAMap)
{
    std::unordered_map<String, int, StringHasher> map;
    map[String("Dry")] = 1;
    map[String("SubMix")] = 2;
    String key;
    // append returns the String, so calls chain. The key built this way hashes and compares equal
    // to "Dry".
    key.append("Dr").append('y');
    EXPECT_EQ(map.at(key), 1);
    EXPECT_EQ(map.count(String("Wave")), 0u);
}
