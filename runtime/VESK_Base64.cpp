/*
 * Turns bytes into standard base64 text and back, with "=" filling the last quantum of four
 * characters. encode packs each group of three bytes into 24 bits and emits four 6-bit symbols,
 * then handles a tail of one or two bytes. decode is strict: it throws ParseError on a bad length,
 * an unknown character, misplaced padding or non-zero leftover bits, so each byte string has
 * exactly one accepted text. The two size helpers let callers reserve output before calling.
 */
#include "VESK_Base64.h"

namespace VESK {
namespace base64 {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int kPad = -2;
constexpr int kInvalid = -1;

// Maps a character to its 6-bit value 0..63, or to the sentinels kPad for "=" and kInvalid for
// anything else; being negative, both stay apart from real values.
int symbolValue(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return kPad;
    return kInvalid;
}

} // namespace

std::size_t encodedSize(std::size_t bytes)
{
    // Rounds up to whole quanta: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, and 0 bytes give 0.
    return (bytes + 2) / 3 * 4;
}

std::size_t decodedMaxSize(std::size_t length)
{
    // An 8-character text gives 6, but one ending in "==" decodes to only 4, so this is a bound
    // and not the exact size.
    return length / 4 * 3;
}

std::string encode(const std::uint8_t* data, std::size_t size)
{
    std::string text;
    text.reserve(encodedSize(size));
    std::size_t i = 0;
    // The test is written as i + 3 <= size rather than i <= size - 3 so that it cannot wrap when
    // size is below 3.
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t q = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        text += kAlphabet[(q >> 18) & 63];
        text += kAlphabet[(q >> 12) & 63];
        text += kAlphabet[(q >> 6) & 63];
        text += kAlphabet[q & 63];
    }
    // rest is 0, 1 or 2; one byte leaves two symbols and "==", two bytes leave three symbols and
    // "=".
    const std::size_t rest = size - i;
    if (rest != 0) {
        std::uint32_t q = std::uint32_t(data[i]) << 16;
        if (rest == 2) {
            q |= std::uint32_t(data[i + 1]) << 8;
        }
        text += kAlphabet[(q >> 18) & 63];
        text += kAlphabet[(q >> 12) & 63];
        text += rest == 2 ? kAlphabet[(q >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

std::size_t decode(const char* text, std::size_t length, std::uint8_t* out)
{
    // An empty text passes this check, skips the loop and returns 0.
    if (length % 4 != 0) {
        throw ParseError("base64: input length is not a multiple of 4");
    }
    std::size_t written = 0;
    for (std::size_t i = 0; i < length; i += 4) {
        const bool last = i + 4 == length;
        int v[4];
        for (int k = 0; k < 4; ++k) {
            v[k] = symbolValue(text[i + k]);
            if (v[k] == kInvalid) {
                throw ParseError("base64: character outside the alphabet");
            }
        }
        // "=" may only fill the last one or two places of the final quantum.
        const bool padOk = v[0] != kPad && v[1] != kPad && (v[2] != kPad || v[3] == kPad) && (last || v[3] != kPad);
        if (!padOk) {
            throw ParseError("base64: misplaced padding");
        }
        // Bits that the fill leaves over must be zero, so that each byte string has one text.
        const bool spareBitsZero = v[2] == kPad ? (v[1] & 0x0F) == 0 : v[3] != kPad || (v[2] & 0x03) == 0;
        if (!spareBitsZero) {
            throw ParseError("base64: non-zero bits before the padding");
        }
        // A padded place adds no bits, so the bytes it would have held come out as zero and are
        // not written.
        const std::uint32_t q = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                                (v[2] == kPad ? 0u : std::uint32_t(v[2]) << 6) | (v[3] == kPad ? 0u : std::uint32_t(v[3]));
        // Each quantum writes at least one byte; each "=" removes one of the three.
        out[written++] = std::uint8_t(q >> 16);
        if (v[2] != kPad) {
            out[written++] = std::uint8_t(q >> 8);
        }
        if (v[3] != kPad) {
            out[written++] = std::uint8_t(q);
        }
    }
    return written;
}

} // namespace base64
} // namespace VESK
