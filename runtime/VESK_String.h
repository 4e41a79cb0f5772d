#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace VESK {

// Heap string, always NUL-terminated.
class String {
public:
    String() : _data(new char[1]), _length(0), _capacity(1) { _data[0] = '\0'; }

    String(const char* text)
    {
        const std::uint64_t n = text ? std::strlen(text) : 0;
        std::uint64_t cap = 16;
        while (n >= cap) {
            cap *= 2;
        }
        char* data = new char[cap];
        if (n != 0) {
            std::memcpy(data, text, n);
        }
        data[n] = '\0';
        // The members only once the calls are over: stored before them, the compiler must
        // assume a call changed the capacity while still knowing the block's size, and
        // under ASan warns of an overrun on an append path that cannot be taken.
        _data = data;
        _length = n;
        _capacity = cap;
    }

    String(const String& other) : String(other._data) {}

    String& operator=(const String& other)
    {
        if (&other != this) {
            String copy(other);
            swap(copy);
        }
        return *this;
    }

    ~String() { delete[] _data; }

    String& append(const char* text)
    {
        if (text != nullptr) {
            appendBytes(text, std::strlen(text));
        }
        return *this;
    }

    String& append(char c) { return appendBytes(&c, 1); }

    String& operator+=(const char* text) { return append(text); }
    String& operator+=(char c) { return append(c); }

    const char* c_str() const { return _data; }
    std::uint64_t len() const { return _length; }
    std::uint64_t capacity() const { return _capacity; }

    bool operator==(const String& other) const { return std::strcmp(_data, other._data) == 0; }
    bool operator!=(const String& other) const { return !(*this == other); }

    void swap(String& other) noexcept
    {
        char* d = _data;
        _data = other._data;
        other._data = d;
        std::uint64_t v = _length;
        _length = other._length;
        other._length = v;
        v = _capacity;
        _capacity = other._capacity;
        other._capacity = v;
    }

private:
    String& appendBytes(const char* bytes, std::uint64_t k)
    {
        if (k == 0) {
            return *this;
        }
        const std::uint64_t newLength = _length + k;
        if (newLength >= _capacity) {
            std::uint64_t cap = _capacity < 16 ? 16 : _capacity;
            while (newLength >= cap) {
                cap *= 2;
            }
            // The new bytes may lie in the old block (a string appended to itself): copy
            // them before that block goes.
            char* fresh = new char[cap];
            std::memcpy(fresh, _data, _length);
            std::memcpy(fresh + _length, bytes, k);
            delete[] _data;
            _data = fresh;
            _capacity = cap;
        } else {
            std::memmove(_data + _length, bytes, k);
        }
        _length = newLength;
        _data[_length] = '\0';
        return *this;
    }

    char* _data;
    std::uint64_t _length;
    std::uint64_t _capacity;
};

// 65599 hash over the text's bytes read as signed; unsigned 32-bit arithmetic.
struct StringHasher {
    static std::uint32_t hash(const char* text)
    {
        std::uint32_t h = 0;
        for (const char* p = text; p && *p; ++p) {
            h = h * 65599u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*p)));
        }
        return h;
    }

    std::size_t operator()(const String& s) const { return hash(s.c_str()); }
};

} // namespace VESK
