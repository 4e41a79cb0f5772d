/*
 * Implements PatcherState, a tree of named ValueHolders kept in a std::map ordered by key text,
 * together with fitPresetTo. Every add goes through addEntry, which keeps whatever value is
 * already stored under a key. Non-const reads go through lookupOrInsert, which creates an empty
 * entry for a missing key, so reading can grow the tree. Const lookups throw instead of inserting.
 * fitTo walks a patcher's own state against a preset, checks that the two agree on kinds, and adds
 * the sub-states the preset lacks so that the patcher's later reads find them.
 */
#include "VESK_PatcherState.h"

#include <stdexcept>
#include <tuple>
#include <utility>

namespace VESK {

namespace {
// Value reads go through the const holder, so only the exact const conversion applies.
template <typename T>
T readAs(const ValueHolder& holder)
{
    // static_cast on a const holder selects its const conversion operator, so a read never takes
    // the non-const, moving path.
    return static_cast<T>(holder);
}
} // namespace

PatcherState::~PatcherState() = default;

ValueHolder& PatcherState::lookupOrInsert(const char* key)
{
    // The transparent comparator finds an existing key from the raw text, so no String is built
    // for a hit.
    const auto it = _map.find(key);
    if (it != _map.end()) {
        return it->second;
    }
    // Only a missing key costs an allocation: the String key plus a default ValueHolder.
    return _map.try_emplace(String(key)).first->second;
}

// The holder is built either way, so owning handles are taken from the caller
// even when the key is present; then it is dropped and the stored value stays.
template <typename V>
void PatcherState::addEntry(const char* key, V&& value)
{
    if (_map.find(key) != _map.end()) {
        ValueHolder discarded(std::forward<V>(value));
        return;
    }
    // The String key and the holder are built in place from the text and the forwarded value.
    _map.emplace(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(std::forward<V>(value)));
}

PatcherState& PatcherState::getSubState(const char* key)
{
    return lookupOrInsert(key);
}

PatcherState& PatcherState::getSubStateAt(const char* key, std::uint64_t index)
{
    return lookupOrInsert(key)[index];
}

const PatcherState& PatcherState::getSubState(const char* key) const
{
    const auto it = _map.find(key);
    if (it == _map.end()) {
        // This overload cannot change the map, so a missing key throws instead of being inserted.
        throw std::out_of_range("unordered_map::at: key not found");
    }
    return it->second;
}

const PatcherState& PatcherState::getSubStateAt(const char* key, std::uint64_t index) const
{
    const auto it = _map.find(key);
    if (it == _map.end()) {
        throw std::out_of_range("unordered_map::at: key not found");
    }
    const ValueHolder& holder = it->second;
    return holder[index];
}

bool PatcherState::isEmpty() const
{
    return _map.empty();
}

void PatcherState::add(const char* key, float value) { addEntry(key, value); }
void PatcherState::add(const char* key, double value) { addEntry(key, value); }
void PatcherState::add(const char* key, long value) { addEntry(key, value); }
void PatcherState::add(const char* key, std::uint32_t value) { addEntry(key, value); }
void PatcherState::add(const char* key, std::uint64_t value) { addEntry(key, value); }
void PatcherState::add(const char* key, bool value) { addEntry(key, value); }
void PatcherState::add(const char* key, HolderPtr<ExternalBase>& value) { addEntry(key, value); }
void PatcherState::add(const char* key, PatcherEventTarget* value) { addEntry(key, value); }
void PatcherState::add(const char* key, const listbase<double, 0>& value) { addEntry(key, value); }
// These three overloads move from the caller's object. Because addEntry builds the holder even for
// a present key, the caller's object is moved from in every case.
void PatcherState::add(const char* key, DataRef& value) { addEntry(key, std::move(value)); }
void PatcherState::add(const char* key, MultiDataRef& value) { addEntry(key, std::move(value)); }
void PatcherState::add(const char* key, double* value) { addEntry(key, value); }
void PatcherState::add(const char* key, const char* value) { addEntry(key, value); }
void PatcherState::add(const char* key, SerializedBuffer& value) { addEntry(key, std::move(value)); }

// If the typed read throws, the empty entry inserted for a missing key remains in the map.
float PatcherState::getFloat(const char* key) { return readAs<float>(lookupOrInsert(key)); }
double PatcherState::getDouble(const char* key) { return readAs<double>(lookupOrInsert(key)); }
long PatcherState::getInt(const char* key) { return readAs<long>(lookupOrInsert(key)); }
std::uint32_t PatcherState::getUInt32(const char* key) { return readAs<std::uint32_t>(lookupOrInsert(key)); }
std::uint64_t PatcherState::getUInt64(const char* key) { return readAs<std::uint64_t>(lookupOrInsert(key)); }
bool PatcherState::getBool(const char* key) { return readAs<bool>(lookupOrInsert(key)); }
// The conversion is from the non-const holder, through which an owning handle leaves the state for
// the caller.
HolderPtr<ExternalBase> PatcherState::getExternalPtr(const char* key) { return lookupOrInsert(key); }
PatcherEventTarget* PatcherState::getEventTarget(const char* key)
{
    return readAs<PatcherEventTarget*>(lookupOrInsert(key));
}

listbase<double, 0> PatcherState::getList(const char* key)
{
    const ValueHolder& holder = lookupOrInsert(key);
    // The list is bound through the const conversion and copied into the return value.
    const listbase<double, 0>& list = holder;
    return list;
}

DataRef& PatcherState::getDataRef(const char* key) { return lookupOrInsert(key); }
MultiDataRef& PatcherState::getMultiDataRef(const char* key) { return lookupOrInsert(key); }
double* PatcherState::getSignal(const char* key)
{
    double* block = lookupOrInsert(key);
    return block;
}

const char* PatcherState::getString(const char* key)
{
    const ValueHolder& holder = lookupOrInsert(key);
    return holder;
}

SerializedBuffer& PatcherState::getBuffer(const char* key) { return lookupOrInsert(key); }

bool PatcherState::containsValue(const char* key) const
{
    // Returns true for any entry, including an empty one that a getter inserted.
    return _map.find(key) != _map.end();
}

namespace {

bool fitTo(PatcherState& preset, const PatcherState& own, bool nested)
{
    // Below the root, a sub-state given at all is read whole (a parameter's holds its value).
    const bool whole = nested && !preset.isEmpty();
    for (const auto& [key, expected] : own.entries()) {
        const ValueHolder::Type kind = expected.getType();
        // Entries of the patcher's own that hold nothing are not compared.
        if (kind == ValueHolder::Type::None) {
            continue;
        }
        const auto given = preset.entries().find(key.c_str());
        if (given == preset.entries().end()) {
            if (kind == ValueHolder::Type::SubState) {
                // The result is ignored: the sub-state just created is empty, so it is not read
                // whole, holds nothing to mismatch, and the call always returns true. It only adds
                // the nested sub-states.
                fitTo(preset.getSubState(key.c_str()), static_cast<const PatcherState&>(expected), true);
            } else if (whole && kind != ValueHolder::Type::SubStateArray) {
                return false;
            }
            continue;
        }
        // The kinds must match exactly: a Float given where a Double is expected fails.
        if (given->second.getType() != kind) {
            return false;
        }
        if (kind == ValueHolder::Type::SubState &&
            !fitTo(preset.getSubState(key.c_str()), static_cast<const PatcherState&>(expected), true)) {
            return false;
        }
    }
    return true;
}

} // namespace

// The root is never read whole, so a preset that lacks top-level plain values still fits.
bool fitPresetTo(PatcherState& preset, const PatcherState& own) { return fitTo(preset, own, false); }

} // namespace VESK
