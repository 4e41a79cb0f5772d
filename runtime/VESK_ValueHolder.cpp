/*
 * Gives ValueHolder its sub-state behaviour. Non-const access turns any holder into a sub-state or
 * a slot map on demand and creates missing slots. Const access only reads, and throws when the
 * value is of another kind or a slot is missing. getType turns variant indices into the public
 * codes.
 */
#include "VESK_ValueHolder.h"

#include "VESK_PatcherState.h"

#include <stdexcept>

namespace VESK {

namespace {
// Thrown by the const slot lookup for a slot the map lacks.
[[noreturn]] void throwMissingSlot()
{
    throw std::out_of_range("unordered_map::at: key not found");
}
} // namespace

ValueHolder::~ValueHolder() = default;

ValueHolder::operator const PatcherState&() const
{
    return *std::get<7>(_value);
}

ValueHolder::operator PatcherState&()
{
    if (_value.index() != 7) {
        allocateSubState();
    }
    return *std::get<7>(_value);
}

void ValueHolder::allocateSubState()
{
    // The object is made before emplace, so a failed allocation leaves the old value in place.
    auto fresh = std::make_shared<PatcherState>();
    _value.emplace<7>(std::move(fresh));
}

void ValueHolder::allocateSubStateMap()
{
    auto fresh = std::make_shared<SubStateMap>();
    _value.emplace<9>(std::move(fresh));
}

PatcherState& ValueHolder::operator[](std::uint64_t slot)
{
    if (_value.index() != 9) {
        allocateSubStateMap();
    }
    SubStateMap& map = *std::get<9>(_value);
    std::shared_ptr<ValueHolder>& holder = map[slot];
    if (!holder) {
        holder = std::make_shared<ValueHolder>();
    }
    // The non-const conversion turns the new empty holder into a sub-state. For slot 3 of a float
    // holder, the float is dropped, the map gets one entry, and that entry holds alternative 7.
    return static_cast<PatcherState&>(*holder);
}

const PatcherState& ValueHolder::operator[](std::uint64_t slot) const
{
    // Throws std::bad_variant_access for a holder without a slot map.
    const SubStateMap& map = *std::get<9>(_value);
    const auto it = map.find(slot);
    if (it == map.end()) {
        throwMissingSlot();
    }
    return static_cast<const PatcherState&>(*it->second);
}

std::uint64_t ValueHolder::getSubStateMapSize() const
{
    if (_value.index() != 9) {
        return 0;
    }
    return std::get<9>(_value)->size();
}

ValueHolder::Type ValueHolder::getType() const
{
    static constexpr Type byIndex[] = {
        Type::None,      Type::Float,        Type::Double,      Type::Int64,    Type::UInt32, Type::Bool,
        Type::External,  Type::SubState,     Type::EventTarget, Type::SubStateArray,
        Type::List,      Type::DataRef,      Type::MultiDataRef, Type::Signal,  Type::String, Type::UInt64,
        Type::Buffer,
    };
    static_assert(sizeof(byIndex) / sizeof(byIndex[0]) == std::variant_size_v<decltype(_value)>,
                  "one type code per alternative");
    const std::size_t index = _value.index();
    // A holder left empty by a failed replacement reads as nothing.
    return index < std::variant_size_v<decltype(_value)> ? byIndex[index] : Type::None;
}

} // namespace VESK
