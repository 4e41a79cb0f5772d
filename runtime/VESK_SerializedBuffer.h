/*
 * Owns one typed byte block alone: copies are deleted, and each move hands the pointer over and
 * resets the source, so only the last holder's destructor frees it.
 */
#pragma once

#include "VESK_DataRef.h"

#include <cstdint>
#include <cstdlib>

namespace VESK {

// A typed block of bytes inside a state; owns its malloc'ed data.
struct SerializedBuffer {
    DataType type;
    std::uint64_t size = 0;
    char* data = nullptr;

    SerializedBuffer() = default;
    SerializedBuffer(DataType type_, std::uint64_t size_, char* data_) : type(type_), size(size_), data(data_) {}
    SerializedBuffer(const SerializedBuffer&) = delete;
    SerializedBuffer& operator=(const SerializedBuffer&) = delete;

    SerializedBuffer(SerializedBuffer&& other) noexcept : type(other.type), size(other.size), data(other.data)
    {
        other.clear();
    }

    SerializedBuffer& operator=(SerializedBuffer&& other) noexcept
    {
        // Without this check a self-move would free the block and then keep its dangling pointer.
        if (&other != this) {
            // The replaced block is freed here, and the cleared source later frees only null.
            std::free(data);
            type = other.type;
            size = other.size;
            data = other.data;
            other.clear();
        }
        return *this;
    }

    ~SerializedBuffer() { std::free(data); }

private:
    void clear() noexcept
    {
        type = DataType();
        size = 0;
        data = nullptr;
    }
};

} // namespace VESK
