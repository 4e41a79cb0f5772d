#include "VESK_Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace b64 = VESK::base64;

namespace {
std::string decodeToString(const std::string& text)
{
    std::vector<std::uint8_t> out(b64::decodedMaxSize(text.size()) + 1, 0xAA);
    const std::size_t n = b64::decode(text.data(), text.size(), out.data());
    EXPECT_LE(n, b64::decodedMaxSize(text.size()));
    return std::string(out.begin(), out.begin() + static_cast<long>(n));
}
} // namespace

TEST(Base64, Rfc4648Vectors)
{
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& v : vectors) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(v.first.data());
        EXPECT_EQ(b64::encode(bytes, v.first.size()), v.second);
        EXPECT_EQ(b64::encodedSize(v.first.size()), v.second.size());
        EXPECT_EQ(decodeToString(v.second), v.first);
    }
}

TEST(Base64, AllByteValuesRoundTrip)
{
    std::vector<std::uint8_t> bytes(256);
    for (int i = 0; i < 256; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    for (std::size_t n : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(255), std::size_t(256)}) {
        const std::string text = b64::encode(bytes.data(), n);
        EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        const std::string back = decodeToString(text);
        EXPECT_EQ(back, std::string(bytes.begin(), bytes.begin() + static_cast<long>(n)));
    }
    EXPECT_EQ(b64::encode(bytes.data() + 0xF8, 8), "+Pn6+/z9/v8=");
}

TEST(Base64, RejectsMalformedText)
{
    const char* bad[] = {
        "Zg",        // not a whole quantum
        "Zg=",       // not a whole quantum
        "Zm9vY",     // stray symbol
        "Z===",      // only one symbol in the last quantum
        "====",      // nothing but fill
        "Zg==Zg==",  // fill before the end
        "Zm=v",      // fill in the middle of a quantum
        "=Zm9",      // fill first
        "Zm9v!mFy",  // outside the alphabet
        "Zm9v YmFy", // blanks are not skipped
        "Zm9vYg==\n",
        "Zm9-", "Zm9_", // the URL-safe alphabet is not this one
        "Zm9v\xC3\xA9mE", // bytes above 0x7F
        "QR==", "Zh==", "Zm9=", "Zm9vZm+=", // bits left over by the fill are not zero
    };
    for (const char* text : bad) {
        const std::string s(text);
        std::vector<std::uint8_t> out(b64::decodedMaxSize(s.size()) + 1);
        EXPECT_THROW(b64::decode(s.data(), s.size(), out.data()), b64::ParseError) << s;
    }
    const std::string nul("Zm\0v", 4);
    std::uint8_t out[3];
    EXPECT_THROW(b64::decode(nul.data(), nul.size(), out), b64::ParseError);
}
