#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

namespace VESK {

namespace Platform {

// Deliberately internal linkage: every source file that includes this header
// gets its own flag, so each part of the system reports a bad index once.
static std::atomic<bool> s_ErrorReportingInfo{false};

// The element accessors are forced inline so that they reach the flag of the
// source file that calls them; an out-of-line template copy would be shared by
// every file and with it whichever flag the linker happened to keep.
#define VESK_LIST_INLINE inline __attribute__((always_inline))

static VESK_LIST_INLINE void reportListIndexOutOfRange()
{
    if (!s_ErrorReportingInfo.exchange(true)) {
        std::fputs("list index out of range\n", stdout);
    }
}

} // namespace Platform

// Growable array of 8-byte numbers; the first N elements live inside the object.
// Out-of-range reads yield 0 and writes go to a scratch slot: never thrown, never logged.
template <typename T, std::size_t N>
class listbase {
    static_assert(sizeof(T) == 8, "listbase holds 8-byte numbers");

public:
    // The element count. Assigning to it resizes the owning list.
    class Length {
    public:
        Length& operator=(std::uint64_t n)
        {
            _owner->setLength(n);
            return *this;
        }
        Length& operator=(const Length& other) { return *this = other._value; }
        Length& operator+=(std::uint64_t n) { return *this = _value + n; }
        Length& operator-=(std::uint64_t n) { return *this = _value - n; }
        Length& operator++() { return *this = _value + 1; }
        Length& operator--() { return *this = _value - 1; }
        operator std::uint64_t() const { return _value; }

    private:
        friend class listbase;
        explicit Length(listbase* owner) : _owner(owner) {}
        Length(const Length&) = delete;

        std::uint64_t _value = 0;
        listbase* _owner;
    };

    Length length{this};

    listbase() = default;

    // A literal: the first N values stay inline, the rest go to the block.
    listbase(std::initializer_list<T> init)
    {
        for (T v : init) {
            if (length._value < N) {
                _inline[length._value] = v;
                ++length._value;
                _allocated = N;
            } else {
                push(v);
            }
        }
    }

    listbase(const listbase& other)
    {
        const std::uint64_t n = other.length._value;
        if (n != 0) {
            takeBlock(n, false);
        }
        length._value = n;
        if (n != 0) {
            for (std::uint64_t i = 0; i < n; ++i) {
                (*this)[i] = other[i];
            }
        }
    }

    ~listbase()
    {
        std::free(values);
        values = nullptr;
    }

    listbase& operator=(const listbase& other)
    {
        if (&other == this) {
            return *this;
        }
        length = other.length._value;
        for (std::uint64_t i = 0; i < length._value; ++i) {
            (*this)[i] = other[i];
        }
        return *this;
    }

    template <std::size_t M, typename = std::enable_if_t<M != N && (M == 0 || M == 1)>>
    listbase& operator=(const listbase<T, M>& other)
    {
        length = other.length;
        for (std::uint64_t i = 0; i < length._value; ++i) {
            (*this)[i] = other[i];
        }
        return *this;
    }

    void push(T value)
    {
        const std::uint64_t n = length._value;
        reserveKeeping(n + 1, n);
        length._value = n + 1;
        slot(n) = value;
    }

    VESK_LIST_INLINE T operator[](std::uint64_t i) const
    {
        if (i >= length._value) {
            Platform::reportListIndexOutOfRange();
            return 0;
        }
        return i < N ? _inline[i] : values[i - N];
    }

    VESK_LIST_INLINE T& operator[](std::uint64_t i)
    {
        if (i >= length._value) {
            Platform::reportListIndexOutOfRange();
            _scratch = 0;
            return _scratch;
        }
        return slot(i);
    }

    std::uint64_t allocated() const { return _allocated; }
    const T* block() const { return values; }

private:
    template <typename, std::size_t>
    friend class listbase;

    // A count no allocator could serve, or whose block size would wrap (a length decremented
    // below 0, say), is refused before anything changes.
    static std::uint64_t blockSizeFor(std::uint64_t n)
    {
        if (n > std::uint64_t(PTRDIFF_MAX) / sizeof(T) - 8) {
            throw std::bad_alloc();
        }
        return (n + 8) & ~std::uint64_t(7);
    }

    T& slot(std::uint64_t i) { return i < N ? _inline[i] : values[i - N]; }

    // Room first: when it cannot be had the list keeps its length rather than claiming
    // storage it lacks.
    void setLength(std::uint64_t n)
    {
        reserveKeeping(n, length._value);
        length._value = n;
    }

    // Makes room for n elements, keeping those below `keep`.
    void reserveKeeping(std::uint64_t n, std::uint64_t keep)
    {
        if (_allocated < n) {
            takeBlock(n, true, keep);
        }
    }

    void takeBlock(std::uint64_t n, bool keepContent, std::uint64_t keep = 0)
    {
        const std::uint64_t count = blockSizeFor(n);
        T* fresh = static_cast<T*>(std::calloc(count, sizeof(T)));
        if (fresh == nullptr) {
            throw std::bad_alloc();
        }
        if (keepContent && values != nullptr && keep > N) {
            std::memcpy(fresh, values, (keep - N) * sizeof(T));
        }
        std::free(values);
        values = fresh;
        _allocated = count;
    }

    T* values = nullptr;
    std::array<T, N> _inline{};
    std::uint64_t _allocated = 0;
    T _scratch = 0;
};

} // namespace VESK
