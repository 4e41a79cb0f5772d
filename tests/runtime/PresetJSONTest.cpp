/*
 * Tests the conversion between PatcherState and JSON. convertPresetToJSONObj writes only preset
 * kinds (numbers, strings, lists, buffers, sub-states and sub-state arrays) and writes null for a
 * state that holds none. convertJSONObjToPreset reads JSON back: it adds only names not yet
 * present, merges into existing sub-states, and on malformed input throws while keeping what it
 * has already read. copyPreset copies the preset values of one state into another. A table-driven
 * test sends each state through writing, text, parsing and reading, compares the result entry by
 * entry with an expected state, and checks that the text stays the same from then on. Other tests
 * pin depth limits, UTF-8 handling, refusal of zero bytes, exact error kinds, and an allocation
 * count for reading a list that does not grow with its length.
 */
#include "AllocationCounter.h"
#include "VESK_Base64.h"
#include "VESK_PatcherState.h"
#include "VESK_PresetJSON.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using Json = nlohmann::json;
using VESK::PatcherState;
using VESK::ValueHolder;

namespace {

// Copies the bytes into a malloc block held by the buffer; adding the buffer to a state hands that
// block over.
VESK::SerializedBuffer makeBuffer(VESK::DataType type, std::initializer_list<std::uint8_t> bytes)
{
    char* data = static_cast<char*>(std::malloc(bytes.size()));
    std::size_t i = 0;
    for (std::uint8_t b : bytes) {
        data[i++] = static_cast<char>(b);
    }
    return VESK::SerializedBuffer(type, bytes.size(), data);
}

std::string written(const PatcherState& s)
{
    // dump() without indentation gives compact text. nlohmann::json keeps object keys in a
    // std::map, so they come out sorted.
    return VESK::convertPresetToJSONObj(s).dump();
}

void readText(const std::string& text, PatcherState& s)
{
    // Json::parse throws on text that is not JSON before the reader runs.
    Json j = Json::parse(text);
    VESK::convertJSONObjToPreset(j, s);
}

ValueHolder::Type typeOf(const PatcherState& s, const char* key)
{
    // Uses at(), so a missing key throws instead of inserting a None entry the way the non-const
    // getters do.
    return s.entries().at(VESK::String(key)).getType();
}

} // namespace

TEST(PresetJSONWriter, PatchShapedStateIsSortedAndCompact)
{
    PatcherState s;
    s.getSubState("Dry").add("value", 0.5);
    s.add("__presetid", "vesk");
    s.getSubState("__sps").getSubState("HPF");
    // Keys sort by byte: 'D' comes before '_', so "Dry" is written first. The empty HPF sub-state
    // writes as null.
    EXPECT_EQ(written(s), R"({"Dry":{"value":0.5},"__presetid":"vesk","__sps":{"HPF":null}})");
}

TEST(PresetJSONWriter, StatesWithoutPresetValuesWriteNull)
{
    PatcherState empty;
    // An empty state writes null, not an empty object.
    EXPECT_EQ(written(empty), "null");

    PatcherState s;
    s.add("flag", true);
    s.add("count", 3L);
    s.add("sig", static_cast<double*>(std::calloc(4, sizeof(double))));
    s.add("target", static_cast<VESK::PatcherEventTarget*>(nullptr));
    VESK::DataRef ref;
    s.add("ref", ref);
    VESK::MultiDataRef multi;
    s.add("multi", multi);
    VESK::HolderPtr<VESK::ExternalBase> ext;
    s.add("ext", ext);
    // Bools, integers, signals, event targets, data references and externals are not preset kinds,
    // so a state of only these writes null.
    EXPECT_EQ(written(s), "null");

    PatcherState outer;
    outer.getSubState("inner").add("flag", true);
    outer.getSubStateAt("noslots", 0); // one empty slot: an array holding null
    // inner holds only a bool and so writes null, but it stays as a key of the outer object.
    EXPECT_EQ(written(outer), R"({"inner":null,"noslots":[null]})");
}

TEST(PresetJSONWriter, NumbersListsAndTexts)
{
    PatcherState s;
    s.add("f", 0.1f);
    s.add("u32", std::uint32_t(7));
    s.add("u64", std::uint64_t(18446744073709551615ull));
    s.add("text", "a \"quoted\" text");
    VESK::listbase<double, 0> list;
    list.push(1.0);
    list.push(-2.5);
    list.push(3.0);
    s.add("list", list);
    s.add("empty", VESK::listbase<double, 0>());

    const Json j = VESK::convertPresetToJSONObj(s);
    // The float is widened to double, so its written value is the double nearest 0.1f, which
    // differs from 0.1.
    EXPECT_EQ(j["f"].get<double>(), static_cast<double>(0.1f));
    EXPECT_NE(j["f"].get<double>(), 0.1);
    EXPECT_EQ(j["u32"].dump(), "7");
    EXPECT_TRUE(j["u32"].is_number_unsigned());
    // The largest uint64 is written exactly as an unsigned integer and does not pass through
    // double.
    EXPECT_EQ(j["u64"].dump(), "18446744073709551615");
    EXPECT_EQ(j["text"], "a \"quoted\" text");
    EXPECT_EQ(j["list"].dump(), "[1.0,-2.5,3.0]");
    // An empty list writes null, like a state without preset values.
    EXPECT_TRUE(j["empty"].is_null());
}

TEST(PresetJSONWriter, Buffers)
{
    PatcherState s;
    auto audio = makeBuffer({VESK::DataType::Float32AudioBuffer, 2, 48000.0}, {1, 2, 3, 4});
    s.add("audio", audio);
    // A type code the writer has no name for writes "type" as null, while the bytes are still
    // written.
    auto odd = makeBuffer({static_cast<VESK::DataType::Type>(3), 0, 0.0}, {0xFF});
    s.add("odd", odd);
    VESK::SerializedBuffer none;
    // A default buffer writes empty data with the Untyped name.
    s.add("none", none);
    // Only the audio buffer types add channels and samplerate; TypedArray writes just its name.
    auto typed = makeBuffer({VESK::DataType::TypedArray, 0, 0.0}, {0, 0, 0});
    s.add("typed", typed);

    EXPECT_EQ(written(s),
              R"({"audio":{"binary":true,"data":"AQIDBA==","type":{"channels":2,"samplerate":48000.0,"type":"Float32AudioBuffer"}},)"
              R"("none":{"binary":true,"data":"","type":{"type":"Untyped"}},)"
              R"("odd":{"binary":true,"data":"/w==","type":null},)"
              R"("typed":{"binary":true,"data":"AAAA","type":{"type":"TypedArray"}}})");
}

TEST(PresetJSONWriter, SubStateArraysInSlotOrder)
{
    PatcherState s;
    s.getSubStateAt("voices", 1).add("gain", 2.0);
    s.getSubStateAt("voices", 0).add("gain", 1.0);
    s.getSubStateAt("voices", 2);
    // Slots are written in slot order, not insertion order, and the empty slot 2 writes null.
    EXPECT_EQ(written(s), R"({"voices":[{"gain":1.0},{"gain":2.0},null]})");

    PatcherState gappy;
    gappy.getSubStateAt("voices", 0);
    gappy.getSubStateAt("voices", 2);
    // Slots 0 and 2 without 1 leave a gap, which both the writer and copyPreset refuse with
    // out_of_range.
    EXPECT_THROW(VESK::convertPresetToJSONObj(gappy), std::out_of_range);
    PatcherState copy;
    EXPECT_THROW(VESK::copyPreset(gappy, copy), std::out_of_range);
}

TEST(PresetJSONReader, ValueKinds)
{
    PatcherState s;
    readText(R"({
        "num": 7, "neg": -3, "real": 0.25, "text": "hi",
        "emptyArr": [], "list": [1, 2.5], "strings": ["x", 1], "nested": [[1]], "nulls": [null, {"v": 1}],
        "slots": [{"v": 1}, null],
        "notBinary": {"binary": 1}, "falseBinary": {"binary": false, "x": 2},
        "buf": {"binary": true},
        "yes": true, "nothing": null,
        "sub": {"inner": {"v": 3}}
    })",
             s);

    // JSON integers are read as doubles.
    EXPECT_EQ(s.getDouble("num"), 7.0);
    EXPECT_EQ(s.getDouble("neg"), -3.0);
    EXPECT_EQ(s.getDouble("real"), 0.25);
    EXPECT_STREQ(s.getString("text"), "hi");
    // An array is kept only when its first element is a number (a list) or an object (a sub-state
    // array). Empty arrays, or arrays led by a string, an array or null, are dropped, as are bare
    // bools and nulls.
    for (const char* absent : {"emptyArr", "strings", "nested", "nulls", "yes", "nothing"}) {
        EXPECT_FALSE(s.containsValue(absent)) << absent;
    }
    const VESK::listbase<double, 0> list = s.getList("list");
    ASSERT_EQ(list.length, 2u);
    EXPECT_EQ(list[1], 2.5);

    // A null after a leading object still takes a slot, as an empty state: two slots.
    EXPECT_EQ(s.entries().at(VESK::String("slots")).getSubStateMapSize(), 2u);
    EXPECT_EQ(s.getSubStateAt("slots", 0).getDouble("v"), 1.0);
    EXPECT_TRUE(s.getSubStateAt("slots", 1).isEmpty());

    // Only "binary": true marks a buffer; with any other value the object is an ordinary
    // sub-state, and its bool "binary" is dropped like any bool.
    EXPECT_EQ(s.getSubState("notBinary").getDouble("binary"), 1.0);
    EXPECT_EQ(s.getSubState("falseBinary").getDouble("x"), 2.0);
    EXPECT_FALSE(s.getSubState("falseBinary").containsValue("binary"));

    const VESK::SerializedBuffer& buf = s.getBuffer("buf");
    EXPECT_EQ(buf.size, 0u);
    // A buffer object with neither data nor type reads as an empty Untyped buffer.
    EXPECT_EQ(buf.type.type, VESK::DataType::Untyped);

    EXPECT_EQ(s.getSubState("sub").getSubState("inner").getDouble("v"), 3.0);
}

TEST(PresetJSONReader, NullAddsNothingAndExistingKeysWin)
{
    PatcherState s;
    Json null;
    VESK::convertJSONObjToPreset(null, s);
    EXPECT_TRUE(s.isEmpty());

    s.add("Dry", 0.5);
    s.getSubState("sub").add("a", 1.0);
    // Existing keys win at every level, but an existing sub-state is merged into: "a" keeps 1.0
    // while the new "b" is added.
    readText(R"({"Dry": 0.9, "sub": {"a": 2, "b": 3}})", s);
    EXPECT_EQ(s.getDouble("Dry"), 0.5);
    EXPECT_EQ(s.getSubState("sub").getDouble("a"), 1.0);
    EXPECT_EQ(s.getSubState("sub").getDouble("b"), 3.0);
}

TEST(PresetJSONReader, BufferTypes)
{
    PatcherState s;
    readText(R"({
        "f32": {"binary": true, "data": "AQIDBA==", "type": {"type": "Float32AudioBuffer", "channels": 2, "samplerate": 48000}},
        "f64": {"binary": true, "data": "", "type": {"type": "Float64AudioBuffer", "channels": 1.0, "samplerate": 44100.5}},
        "typed": {"binary": true, "type": {"type": "TypedArray"}},
        "untyped": {"binary": true, "type": {"type": "Untyped"}},
        "unknown": {"binary": true, "type": {"type": "Something"}},
        "typeNotObject": {"binary": true, "data": 5, "type": "Float32AudioBuffer"}
    })",
             s);
    const VESK::SerializedBuffer& f32 = s.getBuffer("f32");
    ASSERT_EQ(f32.size, 4u);
    EXPECT_EQ(std::memcmp(f32.data, "\x01\x02\x03\x04", 4), 0);
    EXPECT_EQ(f32.type.type, VESK::DataType::Float32AudioBuffer);
    EXPECT_EQ(f32.type.channels, 2u);
    EXPECT_EQ(f32.type.samplerate, 48000.0);

    const VESK::SerializedBuffer& f64 = s.getBuffer("f64");
    EXPECT_EQ(f64.size, 0u);
    EXPECT_EQ(f64.type.type, VESK::DataType::Float64AudioBuffer);
    // A channel count given as 1.0 is accepted as the integer 1, and a fractional samplerate is
    // kept.
    EXPECT_EQ(f64.type.channels, 1u);
    EXPECT_EQ(f64.type.samplerate, 44100.5);

    EXPECT_EQ(s.getBuffer("typed").type.type, VESK::DataType::TypedArray);
    EXPECT_EQ(s.getBuffer("untyped").type.type, VESK::DataType::Untyped);
    // An unknown type name reads as Untyped and does not fail.
    EXPECT_EQ(s.getBuffer("unknown").type.type, VESK::DataType::Untyped);
    EXPECT_EQ(s.getBuffer("typeNotObject").type.type, VESK::DataType::Untyped);
    // When type is not an object the buffer reads as Untyped and empty, and the numeric data
    // raises no error.
    EXPECT_EQ(s.getBuffer("typeNotObject").size, 0u);
}

TEST(PresetJSONReader, RoundTripKeepsPresetValues)
{
    PatcherState s;
    s.getSubState("Dry").add("value", 0.5);
    s.add("__presetid", "vesk");
    s.add("u32", std::uint32_t(7));
    VESK::listbase<double, 0> list;
    list.push(4.0);
    s.add("list", list);
    s.add("gone", VESK::listbase<double, 0>());
    s.getSubStateAt("arr", 0).add("x", 1.0);
    s.getSubStateAt("arr", 1);
    auto buf = makeBuffer({VESK::DataType::Float64AudioBuffer, 3, 96000.0}, {9, 8, 7, 6, 5});
    s.add("buf", buf);

    Json j = VESK::convertPresetToJSONObj(s);
    PatcherState back;
    VESK::convertJSONObjToPreset(j, back);

    EXPECT_EQ(back.getSubState("Dry").getDouble("value"), 0.5);
    EXPECT_STREQ(back.getString("__presetid"), "vesk");
    // Every number comes back as a double, so the u32 entry now has a different kind.
    EXPECT_EQ(back.getDouble("u32"), 7.0); // number kinds are not kept
    EXPECT_EQ(back.getList("list")[0], 4.0);
    // The empty list was written as null, and null adds nothing.
    EXPECT_FALSE(back.containsValue("gone"));
    // The arr array was written as [{"x":1.0},null] and reads back with its empty slot 1.
    EXPECT_EQ(back.getSubStateAt("arr", 0).getDouble("x"), 1.0);
    const VESK::SerializedBuffer& b = back.getBuffer("buf");
    ASSERT_EQ(b.size, 5u);
    EXPECT_EQ(std::memcmp(b.data, "\x09\x08\x07\x06\x05", 5), 0);
    EXPECT_EQ(b.type.channels, 3u);
    EXPECT_EQ(b.type.samplerate, 96000.0);

    // from the first read on the text is stable
    Json again = VESK::convertPresetToJSONObj(back);
    const std::string text = again.dump();
    PatcherState third;
    VESK::convertJSONObjToPreset(again, third);
    EXPECT_EQ(VESK::convertPresetToJSONObj(third).dump(), text);
}

TEST(PresetJSONReader, ReadsBackTheWritersTextOfNonFiniteValues)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    PatcherState s;
    VESK::listbase<double, 0> list;
    for (double v : {nan, 2.0, -inf}) {
        list.push(v);
    }
    s.add("list", list);
    auto buf = makeBuffer({VESK::DataType::Float32AudioBuffer, 2, nan}, {1, 2, 3});
    s.add("buf", buf);
    s.add("gain", inf);

    const std::string text = written(s);
    PatcherState back;
    ASSERT_NO_THROW(readText(text, back)) << text;
    const auto& l = back.getList("list");
    ASSERT_EQ(l.length, 3u);
    // The writer writes a non-finite number as 0, so NaN and -infinity in the list read back as
    // 0.0.
    EXPECT_EQ(l[0], 0.0);
    EXPECT_EQ(l[1], 2.0);
    EXPECT_EQ(l[2], 0.0);
    const VESK::SerializedBuffer& b = back.getBuffer("buf");
    EXPECT_EQ(b.size, 3u);
    EXPECT_EQ(b.type.channels, 2u);
    // The NaN samplerate was written as 0 as well.
    EXPECT_EQ(b.type.samplerate, 0.0);
    EXPECT_EQ(back.getDouble("gain"), 0.0); // as in a list: null would carry nothing
}

namespace {

// The preset content of two states, entry by entry: the same keys, kinds and values.
void expectSameContent(const PatcherState& actual, const PatcherState& expected, const std::string& path)
{
    const auto& a = actual.entries();
    const auto& e = expected.entries();
    // Equal sizes plus every expected key found in actual means the key sets match both ways.
    EXPECT_EQ(a.size(), e.size()) << path;
    for (const auto& entry : e) {
        const std::string where = path + "/" + entry.first.c_str();
        const auto found = a.find(entry.first);
        if (found == a.end()) {
            ADD_FAILURE() << where << " is missing";
            continue;
        }
        const ValueHolder& want = entry.second;
        const ValueHolder& got = found->second;
        // ASSERT returns from this function, so a kind mismatch skips the value check and stops
        // the remaining keys of this level.
        ASSERT_EQ(got.getType(), want.getType()) << where;
        switch (want.getType()) {
            case ValueHolder::Type::Double:
                EXPECT_EQ(static_cast<double>(got), static_cast<double>(want)) << where;
                break;
            case ValueHolder::Type::String:
                EXPECT_STREQ(static_cast<const char*>(got), static_cast<const char*>(want)) << where;
                break;
            case ValueHolder::Type::List: {
                const auto& g = static_cast<const VESK::listbase<double, 0>&>(got);
                const auto& w = static_cast<const VESK::listbase<double, 0>&>(want);
                ASSERT_EQ(g.length, w.length) << where;
                for (std::uint64_t i = 0; i < w.length; ++i) {
                    ASSERT_EQ(g[i], w[i]) << where << "[" << i << "]";
                }
                break;
            }
            case ValueHolder::Type::SubState:
                expectSameContent(static_cast<const PatcherState&>(got), static_cast<const PatcherState&>(want), where);
                break;
            case ValueHolder::Type::SubStateArray:
                // Slots are compared by index from 0 to size - 1, which expects them to be
                // numbered without gaps, as the reader builds them.
                ASSERT_EQ(got.getSubStateMapSize(), want.getSubStateMapSize()) << where;
                for (std::uint64_t i = 0; i < want.getSubStateMapSize(); ++i) {
                    expectSameContent(got[i], want[i], where + "[" + std::to_string(i) + "]");
                }
                break;
            case ValueHolder::Type::Buffer: {
                const auto& g = static_cast<const VESK::SerializedBuffer&>(got);
                const auto& w = static_cast<const VESK::SerializedBuffer&>(want);
                EXPECT_EQ(g.type.type, w.type.type) << where;
                EXPECT_EQ(g.type.channels, w.type.channels) << where;
                EXPECT_EQ(g.type.samplerate, w.type.samplerate) << where;
                ASSERT_EQ(g.size, w.size) << where;
                EXPECT_EQ(std::memcmp(g.data, w.data, w.size), 0) << where;
                break;
            }
            default:
                // The expected states use only the kinds the reader can build, so any other kind
                // here is an error in the case table.
                ADD_FAILURE() << where << ": the reader makes no such kind";
        }
    }
}

// The state `levels` sub-states below s, along the key "a".
PatcherState& nestedIn(PatcherState& s, int levels)
{
    PatcherState* at = &s;
    for (int i = 0; i < levels; ++i) {
        // getSubState creates each missing level on the way down; with levels 0 this returns s
        // itself.
        at = &at->getSubState("a");
    }
    return *at;
}

} // namespace

// Whatever the writer writes reads back as the same preset, or the writer refuses it: a
// host that saves a block must get the same plug-in back when it restores it. Each state
// goes the whole way: written, made text (strictly: the text must be UTF-8), parsed, read.
TEST(PresetJSONRoundTrip, WhatIsWrittenReadsBackOrIsRefused)
{
    // TooDeep and KeysCollide expect the writer to throw length_error and invalid_argument; such
    // cases go no further than the write.
    enum Outcome { ReadsBack, TooDeep, KeysCollide };
    using Build = std::function<void(PatcherState&)>;
    struct Case {
        const char* name;
        Build input;
        Build expected; // empty: the input itself, as the reader builds it
        Outcome outcome;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"the patch's shape",
         [](PatcherState& s) {
             s.getSubState("Dry").add("value", 0.5);
             s.add("__presetid", "vesk");
             s.getSubState("__sps").getSubState("HPF").add("cut", 120.0);
         },
         {}, ReadsBack},
        {"numbers of every kind come back as doubles",
         [](PatcherState& s) {
             s.add("f", 0.1f);
             s.add("u32", std::uint32_t(7));
             s.add("u64", std::uint64_t(1) << 60);
         },
         [](PatcherState& s) {
             s.add("f", static_cast<double>(0.1f));
             s.add("u32", 7.0);
             s.add("u64", static_cast<double>(std::uint64_t(1) << 60));
         },
         ReadsBack},
        {"a lone NaN or infinity is written as 0, as in a list",
         [=](PatcherState& s) {
             s.add("nan", nan);
             s.add("inf", inf);
             s.add("floatInf", -std::numeric_limits<float>::infinity());
             s.getSubState("Dry").add("value", nan);
             s.add("list", VESK::listbase<double, 0>{nan, 1.0});
         },
         [](PatcherState& s) {
             s.add("nan", 0.0);
             s.add("inf", 0.0);
             s.add("floatInf", 0.0);
             s.getSubState("Dry").add("value", 0.0);
             s.add("list", VESK::listbase<double, 0>{0.0, 1.0});
         },
         ReadsBack},
        {"a long list",
         [](PatcherState& s) {
             VESK::listbase<double, 0> list;
             for (int i = 0; i < 5000; ++i) {
                 list.push(i * 0.5 - 7.0);
             }
             s.add("list", list);
         },
         {}, ReadsBack},
        {"sub-state arrays and buffers",
         [](PatcherState& s) {
             s.getSubStateAt("voices", 0).add("gain", 1.0);
             s.getSubStateAt("voices", 1).add("gain", 2.0);
             auto buf = makeBuffer({VESK::DataType::Float32AudioBuffer, 2, 44100.0}, {1, 2, 3, 4, 5});
             s.add("buf", buf);
         },
         {}, ReadsBack},
        // Stored files rely on it: an array that starts with null is not preset data.
        {"an array whose slot 0 is empty adds nothing",
         [](PatcherState& s) {
             s.getSubStateAt("voices", 0);
             s.getSubStateAt("voices", 1).add("gain", 2.0);
             s.add("kept", 1.0);
         },
         [](PatcherState& s) { s.add("kept", 1.0); }, ReadsBack},
        {"a value 256 levels below the top",
         [](PatcherState& s) {
             // Here the deepest written object is at level 256, which is the deepest the writer
             // accepts.
             nestedIn(s, 256).add("v", 1.0);
             s.add("top", 2.0);
         },
         {}, ReadsBack},
        {"a value 257 levels below the top", [](PatcherState& s) { nestedIn(s, 257).add("v", 1.0); }, {},
         TooDeep},
        {"a value 256 levels below the top through sub-state arrays",
         [](PatcherState& s) {
             PatcherState* at = &s;
             for (int i = 0; i < 256; ++i) {
                 // Each array level counts once, as a plain sub-state does, so 256 levels through
                 // arrays are still accepted.
                 at = &at->getSubStateAt("a", 0);
             }
             at->add("v", 1.0);
         },
         {}, ReadsBack},
        {"an empty list 257 levels below the top",
         [](PatcherState& s) { nestedIn(s, 257).add("l", VESK::listbase<double, 0>()); }, {}, TooDeep},
        {"only unwritten values 257 levels below the top",
         [](PatcherState& s) {
             nestedIn(s, 257).add("flag", true);
             s.add("top", 2.0);
         },
         [](PatcherState& s) {
             // The state at level 257 writes null, so level 256 reads back as an empty state with
             // no "a".
             nestedIn(s, 256);
             s.add("top", 2.0);
         },
         ReadsBack},
        {"keys and texts in UTF-8",
         [](PatcherState& s) {
             s.getSubState("Gr\xC3\xBCn").add("value", 0.25);
             s.add("id", "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB8");
             s.add("\xEF\xBF\xBD", 3.0);
         },
         {}, ReadsBack},
        {"a key or text that is not UTF-8 is written with U+FFFD",
         [](PatcherState& s) {
             // The string is split so that the hex escape stops before the b, which would
             // otherwise be read as another hex digit of the escape.
             s.add("a\xFF" "b", 1.0);
             // The same split keeps c and d out of the \xFE escape.
             s.add("id", "ab\xFE" "cd\xC3");
         },
         [](PatcherState& s) {
             // Each invalid byte becomes the replacement character, as this expected state spells
             // out.
             s.add("a\xEF\xBF\xBD" "b", 1.0);
             s.add("id", "ab\xEF\xBF\xBD" "cd\xEF\xBF\xBD");
         },
         ReadsBack},
        {"two keys that are not UTF-8 would be written as one",
         [](PatcherState& s) {
             // Both invalid keys would become the same replacement key, so the writer refuses
             // instead of dropping one.
             s.add("\xFF", 1.0);
             s.add("\xFE", 2.0);
         },
         {}, KeysCollide},
        {"a key that is not UTF-8 would be written as its neighbour",
         [](PatcherState& s) {
             s.getSubState("sub").add("\xEF\xBF\xBD", 1.0);
             // After replacement this key would equal its valid sibling, which collides the same
             // way.
             s.getSubState("sub").add("\xC0", 2.0);
         },
         {}, KeysCollide},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PatcherState input;
        c.input(input);
        switch (c.outcome) {
            case TooDeep:
                EXPECT_THROW(VESK::convertPresetToJSONObj(input), std::length_error);
                continue;
            case KeysCollide:
                EXPECT_THROW(VESK::convertPresetToJSONObj(input), std::invalid_argument);
                continue;
            case ReadsBack:
                break;
        }
        std::string text;
        // With default error handling, dump() throws on invalid UTF-8, so this also checks that
        // the writer replaced every bad byte.
        ASSERT_NO_THROW(text = VESK::convertPresetToJSONObj(input).dump());
        PatcherState back;
        ASSERT_NO_THROW(readText(text, back)) << text.substr(0, 200);
        PatcherState expected;
        (c.expected ? c.expected : c.input)(expected);
        expectSameContent(back, expected, "");
        // and from then on the text is stable
        EXPECT_EQ(VESK::convertPresetToJSONObj(back).dump(), VESK::convertPresetToJSONObj(expected).dump());
    }
}

// A list read from a block takes its room once: pushed one by one it was copied every 8
// elements, so the time to restore a long list grew with the square of its length.
TEST(PresetJSONReader, ALongListIsReadWithoutRegrowing)
{
    const auto allocationsFor = [](std::size_t length) {
        Json j = Json::parse("{\"list\":" + Json(std::vector<int>(length, 3)).dump() + "}");
        PatcherState s;
        // The JSON is parsed before the scope opens, so only allocations made by the reader are
        // counted.
        ombrelo_test::AllocationScope scope;
        VESK::convertJSONObjToPreset(j, s);
        const std::size_t count = scope.count();
        EXPECT_EQ(s.getList("list").length, length);
        return count;
    };
    // If the count grew with the length, 8000 and 16 elements would give different counts.
    EXPECT_EQ(allocationsFor(8000), allocationsFor(16));
}

// Malformed input: each raises its error, keeps what was read before, and
// (under the sanitizers) neither crashes nor leaks.
TEST(PresetJSONReader, MalformedInputRaisesItsError)
{
    // TypeError302 and InvalidIterator207 name the nlohmann error id each case must raise.
    enum Kind { TypeError302, InvalidIterator207, Base64, OutOfRange, TooDeep };
    struct Case {
        const char* name;
        std::string text;
        Kind kind;
    };
    std::string deep;
    // 300 nested objects, well past the 256 levels the writer accepts.
    for (int i = 0; i < 300; ++i) {
        deep += "{\"a\":";
    }
    deep += "1";
    deep += std::string(300, '}');
    // Each level a state in an array of them, which counts as one level as a state does.
    const auto deepThroughArrays = [](int levels) {
        std::string text;
        // Each level is an object whose "a" is an array holding the next level's object.
        for (int i = 0; i < levels; ++i) {
            text += "{\"a\":[";
        }
        text += "{\"v\":1}";
        for (int i = 0; i < levels; ++i) {
            text += "]}";
        }
        return text;
    };

    // An array led by a number is read as a list and expects only numbers, so a later non-number
    // raises type error 302. A top value that is not an object, or a non-object after a leading
    // object, fails as invalid_iterator 207 when its key is asked for.
    const Case cases[] = {
        {"number then string", R"({"a":[1,"x"]})", TypeError302},
        {"number then bool", R"({"a":[1,true]})", TypeError302},
        {"number then object", R"({"a":[1,{}]})", TypeError302},
        {"number at top", "5", InvalidIterator207},
        {"array at top", "[1,2]", InvalidIterator207},
        {"empty array at top", "[]", InvalidIterator207},
        {"string at top", R"("x")", InvalidIterator207},
        {"bool at top", "true", InvalidIterator207},
        {"object then number", R"({"a":[{},5]})", InvalidIterator207},
        {"object then array", R"({"a":[{},[1]]})", InvalidIterator207},
        {"object then string", R"({"a":[{"v":1},"s"]})", InvalidIterator207},
        {"base64 short", R"({"b":{"binary":true,"data":"Zg="}})", Base64},
        {"base64 symbol", R"({"b":{"binary":true,"data":"Zm9v!mFy"}})", Base64},
        {"base64 inner fill", R"({"b":{"binary":true,"data":"Zg==Zg=="}})", Base64},
        {"base64 url alphabet", R"({"b":{"binary":true,"data":"-_-_"}})", Base64},
        {"type name missing", R"({"b":{"binary":true,"data":"AAAA","type":{}}})", TypeError302},
        {"type name number", R"({"b":{"binary":true,"type":{"type":5}}})", TypeError302},
        {"channels missing", R"({"b":{"binary":true,"data":"AAAA","type":{"type":"Float32AudioBuffer","samplerate":1}}})", TypeError302},
        {"channels text", R"({"b":{"binary":true,"type":{"type":"Float32AudioBuffer","channels":"2","samplerate":1}}})", TypeError302},
        {"channels bool", R"({"b":{"binary":true,"type":{"type":"Float32AudioBuffer","channels":true,"samplerate":1}}})", TypeError302},
        {"samplerate missing", R"({"b":{"binary":true,"type":{"type":"Float64AudioBuffer","channels":2}}})", TypeError302},
        {"channels negative", R"({"b":{"binary":true,"type":{"type":"Float32AudioBuffer","channels":-1,"samplerate":1}}})", OutOfRange},
        {"channels huge", R"({"b":{"binary":true,"type":{"type":"Float32AudioBuffer","channels":1e300,"samplerate":1}}})", OutOfRange},
        {"nested too deep", deep, TooDeep},
        {"nested too deep through arrays of states", deepThroughArrays(300), TooDeep},
        // Refused before the reader's recursion runs out of stack.
        {"nested 100000 levels through arrays of states", deepThroughArrays(100000), TooDeep},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsed outside read, so text that fails to parse fails the test instead of counting as
        // the expected error.
        Json j = Json::parse(c.text);
        PatcherState s;
        // Present before every read, to show that a failing read keeps existing entries.
        s.add("keep", 1.0);
        const std::function<void()> read = [&] { VESK::convertJSONObjToPreset(j, s); };
        switch (c.kind) {
            case TypeError302:
                try {
                    read();
                    ADD_FAILURE() << "no exception";
                } catch (const Json::type_error& e) {
                    EXPECT_EQ(e.id, 302);
                    EXPECT_NE(std::string(e.what()).find("type must be "), std::string::npos) << e.what();
                }
                break;
            case InvalidIterator207:
                try {
                    read();
                    ADD_FAILURE() << "no exception";
                } catch (const Json::invalid_iterator& e) {
                    EXPECT_EQ(e.id, 207);
                    EXPECT_NE(std::string(e.what()).find("cannot use key() for non-object iterators"),
                              std::string::npos);
                }
                break;
            case Base64:
                EXPECT_THROW(read(), VESK::base64::ParseError);
                break;
            case OutOfRange:
                EXPECT_THROW(read(), std::out_of_range);
                break;
            case TooDeep:
                EXPECT_THROW(read(), std::length_error);
                break;
        }
        EXPECT_EQ(s.getDouble("keep"), 1.0);
    }
}

// Keys and texts end at their first zero byte once they are in a state: one holding a zero
// byte is refused rather than cut, so a reader never builds a key the JSON did not name.
TEST(PresetJSONReader, KeysAndTextsHoldingAZeroByteAreRefused)
{
    const char* cases[] = {
        R"({"Dry\u0000":{"value":1}})",
        R"({"a":{"Dry\u0000x":1}})",
        R"({"a":[{"\u0000":1}]})",
        R"({"id":"ve\u0000sk"})",
        R"({"a":{"b":"\u0000"}})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        Json j = Json::parse(text);
        PatcherState s;
        EXPECT_THROW(VESK::convertJSONObjToPreset(j, s), std::invalid_argument);
        // Neither the key cut at its zero byte nor the text's own key was added.
        EXPECT_FALSE(s.containsValue("Dry"));
        EXPECT_FALSE(s.containsValue("id"));
    }
}

TEST(PresetJSONReader, EntriesBeforeAFailureStay)
{
    PatcherState s;
    Json j = Json::parse(R"({"a":1,"b":[{"v":2},7],"c":3})");
    // Keys are read in sorted order a, b, c. In b the 7 after an object raises the error, so a and
    // b's slot 0 stay and c is never read.
    EXPECT_THROW(VESK::convertJSONObjToPreset(j, s), Json::invalid_iterator);
    EXPECT_EQ(s.getDouble("a"), 1.0);
    EXPECT_EQ(s.getSubStateAt("b", 0).getDouble("v"), 2.0);
    EXPECT_FALSE(s.containsValue("c"));
}

TEST(PresetCopy, CopiesPresetValuesOnly)
{
    PatcherState src;
    src.add("__presetid", "vesk");
    src.getSubState("Dry").add("value", 0.5);
    src.add("f", 1.5f);
    src.add("u32", std::uint32_t(3));
    src.add("u64", std::uint64_t(4));
    src.add("flag", true);
    src.add("count", 5L);
    src.add("sig", static_cast<double*>(std::calloc(2, sizeof(double))));
    VESK::listbase<double, 0> list;
    list.push(8.0);
    src.add("list", list);
    src.getSubStateAt("arr", 0).add("x", 1.0);
    src.getSubStateAt("arr", 1).add("x", 2.0);
    auto buf = makeBuffer({VESK::DataType::Float32AudioBuffer, 1, 44100.0}, {1, 2, 3});
    src.add("buf", buf);

    PatcherState dst;
    VESK::copyPreset(src, dst);
    // copyPreset skips __presetid, and it skips the kinds the writer does not write.
    EXPECT_FALSE(dst.containsValue("__presetid"));
    for (const char* skipped : {"flag", "count", "sig"}) {
        EXPECT_FALSE(dst.containsValue(skipped)) << skipped;
    }
    EXPECT_EQ(dst.getSubState("Dry").getDouble("value"), 0.5);
    // Unlike a JSON round trip, the copy keeps the exact number kinds of float, u32 and u64.
    EXPECT_EQ(dst.getFloat("f"), 1.5f);
    EXPECT_EQ(dst.getUInt32("u32"), 3u);
    EXPECT_EQ(dst.getUInt64("u64"), 4u);
    EXPECT_EQ(dst.getList("list")[0], 8.0);
    EXPECT_EQ(dst.getSubStateAt("arr", 1).getDouble("x"), 2.0);
    EXPECT_EQ(typeOf(dst, "arr"), ValueHolder::Type::SubStateArray);

    VESK::SerializedBuffer& a = src.getBuffer("buf");
    VESK::SerializedBuffer& b = dst.getBuffer("buf");
    // The buffer is copied in depth: the copy has its own data block with the same bytes.
    EXPECT_NE(a.data, b.data);
    ASSERT_EQ(b.size, 3u);
    EXPECT_EQ(std::memcmp(a.data, b.data, 3), 0);
    EXPECT_EQ(b.type.samplerate, 44100.0);

    // the copy is independent of its source
    dst.getSubState("Dry").add("other", 1.0);
    EXPECT_FALSE(src.getSubState("Dry").containsValue("other"));
}
