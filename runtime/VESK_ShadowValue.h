#pragma once

#include <atomic>
#include <cstring>

namespace VESK {

// The owner-side copy of one parameter value. Both kinds share one shape so the
// asynchronous interface can hold either in a vector: load(), store(), compareExchange(), and
// copies that go value by value (a vector of atomics could not be resized).

// Plain value: read and written by one thread at a time.
class ShadowValue {
public:
    ShadowValue() = default;
    ShadowValue(double value) : _value(value) {}

    double load() const { return _value; }
    void store(double value) { _value = value; }
    bool compareExchange(double expected, double desired)
    {
        // By bits, as the atomic kind compares: a NaN matches itself.
        if (std::memcmp(&_value, &expected, sizeof expected) != 0) {
            return false;
        }
        _value = desired;
        return true;
    }

private:
    double _value = 0.0;
};

// Sequentially consistent atomic value: read on any thread while the owner's
// threads and the audio thread write it.
class AtomicShadowValue {
public:
    AtomicShadowValue() = default;
    AtomicShadowValue(double value) : _value(value) {}
    AtomicShadowValue(const AtomicShadowValue& other) : _value(other.load()) {}
    AtomicShadowValue& operator=(const AtomicShadowValue& other)
    {
        store(other.load());
        return *this;
    }

    double load() const { return _value.load(std::memory_order_seq_cst); }
    void store(double value) { _value.store(value, std::memory_order_seq_cst); }
    // Writes desired only if the value is still expected, in one step.
    bool compareExchange(double expected, double desired)
    {
        return _value.compare_exchange_strong(expected, desired, std::memory_order_seq_cst);
    }

private:
    std::atomic<double> _value{0.0};
};

} // namespace VESK
