#pragma once

#include <cstdint>
#include <cstdlib>

namespace VESK {

// What a block of data holds. channels and samplerate mean something only for
// the two audio-buffer types.
struct DataType {
    enum Type : std::int32_t {
        Untyped = 0, // accepts no outside data
        Float32AudioBuffer = 1,
        Float64AudioBuffer = 2,
        TypedArray = 4,
    };

    Type type = Untyped;
    std::uint64_t channels = 0;
    double samplerate = 0.0;

    // "Untyped", "Float32AudioBuffer", "Float64AudioBuffer", "TypedArray"; null for other codes.
    static const char* nameOf(std::int32_t code)
    {
        switch (code) {
            case Untyped: return "Untyped";
            case Float32AudioBuffer: return "Float32AudioBuffer";
            case Float64AudioBuffer: return "Float64AudioBuffer";
            case TypedArray: return "TypedArray";
            default: return nullptr;
        }
    }
};

// Patcher-side data reference: filled and owned by the patcher. Move-only, since
// a reference that owns its data must release it exactly once.
struct DataRef {
    const char* name = nullptr; // a reference without a name is not exposed
    const char* file = nullptr;
    const char* tag = nullptr;
    std::uint64_t size = 0;
    std::uint64_t reserved = 0;
    std::uint64_t sizeInBytes = 0;
    char* data = nullptr;
    bool touched = false;
    bool ownsData = false; // data came from malloc on the patcher side
    bool internal = false; // never exposed to the host
    std::int64_t slot = -1;
    DataType type;

    DataRef() = default;
    DataRef(const DataRef&) = delete;
    DataRef& operator=(const DataRef&) = delete;

    DataRef(DataRef&& other) noexcept { takeFrom(other); }

    DataRef& operator=(DataRef&& other) noexcept
    {
        if (&other != this) {
            releaseOwned();
            takeFrom(other);
        }
        return *this;
    }

    ~DataRef() { releaseOwned(); }

    // Releases a self-allocated block; outside data belongs to whoever handed it over.
    void releaseOwned()
    {
        if (ownsData) {
            std::free(data);
            data = nullptr;
            ownsData = false;
        }
    }

private:
    void takeFrom(DataRef& other)
    {
        name = other.name;
        file = other.file;
        tag = other.tag;
        size = other.size;
        reserved = other.reserved;
        sizeInBytes = other.sizeInBytes;
        data = other.data;
        touched = other.touched;
        ownsData = other.ownsData;
        internal = other.internal;
        slot = other.slot;
        type = other.type;

        other.name = nullptr;
        other.file = nullptr;
        other.tag = nullptr;
        other.data = nullptr;
        other.ownsData = false;
        other.slot = -1;
    }
};

// A further state value of the patcher side; owns its block (from malloc).
struct MultiDataRef {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    void* block = nullptr;
    std::uint64_t fourth = 0;

    MultiDataRef() = default;
    MultiDataRef(const MultiDataRef&) = delete;
    MultiDataRef& operator=(const MultiDataRef&) = delete;

    MultiDataRef(MultiDataRef&& other) noexcept
        : first(other.first), second(other.second), block(other.block), fourth(other.fourth)
    {
        other.block = nullptr;
    }

    MultiDataRef& operator=(MultiDataRef&& other) noexcept
    {
        if (&other != this) {
            std::free(block);
            first = other.first;
            second = other.second;
            block = other.block;
            fourth = other.fourth;
            other.block = nullptr;
        }
        return *this;
    }

    ~MultiDataRef() { std::free(block); }
};

} // namespace VESK
