#pragma once
// A growable array of bytes.
#include <cstddef>
#include <cstring>
#include <vector>

namespace VESK {

class DataBuffer {
public:
    // size zero bytes.
    explicit DataBuffer(std::size_t size) : _bytes(size, 0) {}
    // A copy of size bytes (zeros when bytes is null).
    DataBuffer(const char* bytes, std::size_t size) : _bytes(size, 0)
    {
        if (bytes != nullptr && size != 0) {
            std::memcpy(_bytes.data(), bytes, size);
        }
    }
    // A copy of the text with its terminating zero byte (a null text is the empty text).
    explicit DataBuffer(const char* text) : DataBuffer(orEmpty(text), std::strlen(orEmpty(text)) + 1) {}

    // Grows with zero bytes or shrinks to n bytes.
    void resize(std::size_t n) { _bytes.resize(n, 0); }

    char* data() { return _bytes.data(); }
    const char* data() const { return _bytes.data(); }
    std::size_t size() const { return _bytes.size(); }

private:
    static const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

    std::vector<char> _bytes;
};

} // namespace VESK
