#include "VESK_PublishedParameterValues.h"

namespace VESK {

void PublishedParameterValues::resize(Index count)
{
    if (count == _size) {
        return;
    }
    _entries = count > 0 ? std::make_unique<Entry[]>(count) : nullptr;
    _size = count;
}

void PublishedParameterValues::publish(ParameterIndex index, ParameterValue value)
{
    if (index >= _size) {
        return;
    }
    Entry& entry = _entries[index];
    // The patch reports every set, moved or not; only a move counts as a change.
    if (entry.value.load() == value) {
        return;
    }
    // Value first, then the sequence: a reader that sees the sequence sees the value.
    const std::uint64_t next = _sequence.load() + 1;
    entry.value.store(value);
    entry.changed.store(next);
    _sequence.store(next);
}

ParameterValue PublishedParameterValues::value(ParameterIndex index) const
{
    return index < _size ? _entries[index].value.load() : 0.0;
}

bool PublishedParameterValues::changedSince(ParameterIndex index, std::uint64_t sequence) const
{
    return index < _size && _entries[index].changed.load() > sequence;
}

} // namespace VESK
