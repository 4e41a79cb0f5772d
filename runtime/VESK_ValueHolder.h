/*
 * Holds one value of a patcher's state as a variant of seventeen alternatives: plain numbers,
 * owned objects and signal blocks, strings, buffers and nested sub-states. Constructors pick the
 * alternative by argument type, and conversion operators read it back by that exact alternative.
 * getType translates the variant index into the Type codes. Sub-states nest either as one shared
 * PatcherState or as a map from slot numbers to further holders.
 */
#pragma once

#include "VESK_DataRef.h"
#include "VESK_ExternalBase.h"
#include "VESK_List.h"
#include "VESK_SerializedBuffer.h"
#include "VESK_String.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <variant>

namespace VESK {

class PatcherState;
class PatcherEventTarget;

// Owning pointer; taking it from another holder pointer leaves that one null.
template <typename T>
class HolderPtr {
public:
    HolderPtr() = default;
    explicit HolderPtr(T* object) : _object(object) {}
    // Also takes from a non-const lvalue, so copying a HolderPtr moves ownership. The index 6
    // constructor of ValueHolder relies on this to take the caller's pointer.
    HolderPtr(HolderPtr& other) noexcept : _object(other.release()) {}
    HolderPtr(HolderPtr&& other) noexcept : _object(other.release()) {}
    HolderPtr& operator=(HolderPtr& other) noexcept { return take(other); }
    HolderPtr& operator=(HolderPtr&& other) noexcept { return take(other); }
    ~HolderPtr() { reset(); }

    T* get() const { return _object; }
    T* operator->() const { return _object; }
    T& operator*() const { return *_object; }
    explicit operator bool() const { return _object != nullptr; }

    T* release() noexcept
    {
        T* object = _object;
        _object = nullptr;
        return object;
    }

    // The new pointer is stored before the old object is deleted, so the holder already points at
    // the new object while the old one is destroyed.
    void reset(T* object = nullptr)
    {
        T* old = _object;
        _object = object;
        delete old; // through T's virtual destructor
    }

private:
    HolderPtr& take(HolderPtr& other) noexcept
    {
        // Assigning a pointer to itself keeps the object.
        if (&other != this) {
            reset(other.release());
        }
        return *this;
    }

    T* _object = nullptr;
};

// One tagged value of a state. Holders are never copied; reads are exact
// (no conversion between kinds) and throw std::bad_variant_access otherwise.
class ValueHolder {
public:
    // These codes differ from the variant indices. For example, long sits at index 3 but reads as
    // Int64 (14); getType holds the mapping.
    enum class Type : std::int32_t {
        None = 0,
        Float = 1,
        Double = 2,
        External = 3,
        SubState = 4,
        SubStateArray = 5,
        EventTarget = 6,
        List = 7,
        DataRef = 8,
        MultiDataRef = 9,
        Signal = 10,
        String = 11,
        UInt32 = 12,
        Bool = 13,
        Int64 = 14,
        UInt64 = 15,
        Buffer = 16,
    };

    using SubStateMap = std::unordered_map<std::uint64_t, std::shared_ptr<ValueHolder>>;

    // A default holder holds std::monostate and reads as Type::None. SubStateMap maps slot numbers
    // to shared holders, each of which gets a sub-state when its slot is first taken.
    ValueHolder() = default;
    ValueHolder(float v) : _value(std::in_place_index<1>, v) {}
    ValueHolder(double v) : _value(std::in_place_index<2>, v) {}
    // An int argument matches several of these constructors equally well and does not compile;
    // pass long to reach index 3.
    ValueHolder(long v) : _value(std::in_place_index<3>, v) {}
    ValueHolder(std::uint32_t v) : _value(std::in_place_index<4>, v) {}
    ValueHolder(bool v) : _value(std::in_place_index<5>, v) {}
    // Takes the object out of the caller's pointer, which is null afterwards.
    ValueHolder(HolderPtr<ExternalBase>& v) : _value(std::in_place_index<6>, v) {}
    ValueHolder(std::shared_ptr<PatcherState> v) : _value(std::in_place_index<7>, std::move(v)) {}
    ValueHolder(PatcherEventTarget* v) : _value(std::in_place_index<8>, v) {}
    ValueHolder(const listbase<double, 0>& v) : _value(std::in_place_index<10>, v) {}
    ValueHolder(VESK::DataRef&& v) : _value(std::in_place_index<11>, std::move(v)) {}
    ValueHolder(VESK::MultiDataRef&& v) : _value(std::in_place_index<12>, std::move(v)) {}
    // The block is later released with std::free, so it must come from malloc, calloc or realloc.
    // The holder owns it until the double* read hands it back.
    ValueHolder(double* v) : _value(std::in_place_index<13>, v) {}
    ValueHolder(const char* v) : _value(std::in_place_index<14>, v) {}
    ValueHolder(std::uint64_t v) : _value(std::in_place_index<15>, v) {}
    ValueHolder(SerializedBuffer&& v) : _value(std::in_place_index<16>, std::move(v)) {}

    // Alternatives 6 and 13 own what they point to, so a copy would free it twice.
    ValueHolder(const ValueHolder&) = delete;
    ValueHolder& operator=(const ValueHolder&) = delete;
    ~ValueHolder();

    // The integer reads are distinct: a holder made from a std::uint32_t and read as std::uint64_t
    // throws.
    operator float() const { return std::get<1>(_value); }
    operator double() const { return std::get<2>(_value); }
    operator long() const { return std::get<3>(_value); }
    operator std::uint32_t() const { return std::get<4>(_value); }
    operator bool() const { return std::get<5>(_value); }
    operator std::uint64_t() const { return std::get<15>(_value); }
    operator PatcherEventTarget*() const { return std::get<8>(_value); }
    operator const listbase<double, 0>&() const { return std::get<10>(_value); }
    // These non-const reads give a reference into the held value, so changes made through it stay
    // in the holder.
    operator VESK::DataRef&() { return std::get<11>(_value); }
    operator VESK::MultiDataRef&() { return std::get<12>(_value); }
    operator SerializedBuffer&() { return std::get<16>(_value); }
    operator const SerializedBuffer&() const { return std::get<16>(_value); }
    operator const char*() const { return std::get<14>(_value).c_str(); }
    operator const PatcherState&() const;

    // Hand the owned object or block to the caller; a null stays behind.
    operator HolderPtr<ExternalBase>() { return HolderPtr<ExternalBase>(std::get<6>(_value)); }
    // A template so that it is chosen only for double* itself: as a plain
    // non-const operator it would win a read of a non-const holder as bool.
    template <typename P, typename = std::enable_if_t<std::is_same<P, double*>::value>>
    operator P()
    {
        return std::get<13>(_value).release();
    }

    // The sub-state; a holder of anything else first gets a new empty one.
    operator PatcherState&();

    // Both replace whatever the holder held with a new empty object, even one of the same kind.
    // Callers check the index first to keep an existing one.
    void allocateSubState();
    void allocateSubStateMap();

    // Sub-state in a slot of a sub-state array; the non-const form creates
    // the array and the slot on demand.
    PatcherState& operator[](std::uint64_t slot);
    const PatcherState& operator[](std::uint64_t slot) const;

    // Counts the slots created through the non-const operator[], or returns 0 for a holder of
    // anything else.
    std::uint64_t getSubStateMapSize() const;
    Type getType() const;

private:
    // Owns the block given at index 13 and frees it with std::free on destruction. After release,
    // that free is of a null pointer and does nothing.
    struct SignalBlock {
        explicit SignalBlock(double* block_) : block(block_) {}
        SignalBlock(const SignalBlock&) = delete;
        SignalBlock& operator=(const SignalBlock&) = delete;
        ~SignalBlock() { std::free(block); }
        double* release()
        {
            double* b = block;
            block = nullptr;
            return b;
        }
        double* block;
    };

    // Each alternative's index is fixed, because constructors, reads and getType name them by
    // number. Inserting or reordering one breaks all three.
    std::variant<std::monostate,              // 0
                 float,                       // 1
                 double,                      // 2
                 long,                        // 3
                 std::uint32_t,               // 4
                 bool,                        // 5
                 HolderPtr<ExternalBase>,     // 6
                 std::shared_ptr<PatcherState>, // 7
                 PatcherEventTarget*,         // 8
                 std::shared_ptr<SubStateMap>, // 9
                 listbase<double, 0>,         // 10
                 VESK::DataRef,               // 11
                 VESK::MultiDataRef,          // 12
                 SignalBlock,                 // 13
                 String,                      // 14
                 std::uint64_t,               // 15
                 SerializedBuffer>            // 16
        _value;
};

} // namespace VESK
