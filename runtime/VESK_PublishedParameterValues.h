#pragma once
// The patch's parameter values as the engine last heard of them, readable from any thread.
// A parameter interface made while blocks run starts from these: the patch's own fields
// belong to the thread running the engine.
#include <atomic>
#include <cstdint>
#include <memory>

#include "VESK_Types.h"

namespace VESK {

class PublishedParameterValues {
public:
    // Only while no block runs and no interface is being made: a patcher swap.
    void resize(Index count);
    Index size() const { return _size; }

    // The thread running the engine; an index beyond the size is ignored.
    void publish(ParameterIndex index, ParameterValue value);

    // Any thread. Values read after taking the sequence include every change it counts.
    std::uint64_t sequence() const { return _sequence.load(); }
    ParameterValue value(ParameterIndex index) const;

    // The thread running the engine: whether the value changed after that sequence.
    bool changedSince(ParameterIndex index, std::uint64_t sequence) const;

private:
    struct Entry {
        std::atomic<ParameterValue> value{0.0};
        std::atomic<std::uint64_t> changed{0}; // the sequence of its last change
    };

    std::unique_ptr<Entry[]> _entries;
    Index _size = 0;
    std::atomic<std::uint64_t> _sequence{0};
};

} // namespace VESK
