#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace VESK {

// Base64 of RFC 4648: standard alphabet, "=" fill to whole quanta of 4 characters.
namespace base64 {

// Thrown by decode for a text with a wrong length, a misplaced or
// superfluous "=", or a character outside the alphabet.
class ParseError : public std::domain_error {
public:
    using std::domain_error::domain_error;
};

std::size_t encodedSize(std::size_t bytes);

// Upper bound of the decoded size of a text of `length` characters.
std::size_t decodedMaxSize(std::size_t length);

std::string encode(const std::uint8_t* data, std::size_t size);

// Decodes into `out`, which has room for decodedMaxSize(length) bytes, and
// returns the number of bytes written. Nothing is written past that bound
// even for bad input; what `out` holds after a throw is unspecified.
std::size_t decode(const char* text, std::size_t length, std::uint8_t* out);

} // namespace base64
} // namespace VESK
