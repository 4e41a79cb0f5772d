#pragma once
// Events kept in ascending time order; a new event goes after every event of equal time.
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "VESK_Events.h"

namespace VESK {

template <typename T>
class EventList {
public:
    using container = std::vector<T>;
    using iterator = typename container::iterator;
    using const_iterator = typename container::const_iterator;
    using size_type = typename container::size_type;

    EventList() = default;
    explicit EventList(size_type room) { _events.reserve(room); }

    void addEvent(const T& e) { insertSorted(upperBound(eventTime(e)), e); }
    void addEvent(T&& e)
    {
        const MillisecondTime t = eventTime(e);
        insertSorted(upperBound(t), std::move(e));
    }
    // A MIDI event into a list of variants.
    template <typename U = T, typename = std::enable_if_t<std::is_same<U, EventVariant>::value>>
    void addEvent(MidiEvent&& e)
    {
        const MillisecondTime t = e.time;
        insertSorted(upperBound(t), EventVariant(std::in_place_index<MidiEventIndex>, std::move(e)));
    }

    // First event whose time is strictly greater than t; end() when there is none.
    iterator getFirstEventAfterTime(MillisecondTime t) { return _events.begin() + upperBound(t); }
    const_iterator getFirstEventAfterTime(MillisecondTime t) const { return _events.begin() + upperBound(t); }

    // Position at which an event of time t would be inserted.
    size_type insertionIndex(MillisecondTime t) const { return upperBound(t); }
    // Insertion at a known position, for callers that must keep another position stable.
    void insertAt(size_type pos, T&& e) { _events.insert(_events.begin() + static_cast<std::ptrdiff_t>(pos), std::move(e)); }

    iterator begin() { return _events.begin(); }
    iterator end() { return _events.end(); }
    const_iterator begin() const { return _events.begin(); }
    const_iterator end() const { return _events.end(); }

    T& operator[](size_type i) { return _events[i]; }
    const T& operator[](size_type i) const { return _events[i]; }

    iterator erase(const_iterator pos) { return _events.erase(pos); }
    iterator erase(const_iterator first, const_iterator last) { return _events.erase(first, last); }
    void clear() { _events.clear(); }
    void reserve(size_type n) { _events.reserve(n); }
    size_type size() const { return _events.size(); }
    size_type capacity() const { return _events.capacity(); }
    bool empty() const { return _events.empty(); }

private:
    // Binary search for the first event later than t; a NaN comparison counts as "not later".
    size_type upperBound(MillisecondTime t) const
    {
        size_type first = 0;
        size_type count = _events.size();
        while (count > 0) {
            const size_type half = count / 2;
            const size_type mid = first + half;
            if (eventTime(_events[mid]) > t) {
                count = half;
            } else {
                first = mid + 1;
                count -= half + 1;
            }
        }
        return first;
    }

    template <typename E>
    void insertSorted(size_type pos, E&& e)
    {
        _events.insert(_events.begin() + static_cast<std::ptrdiff_t>(pos), std::forward<E>(e));
    }

    container _events;
};

} // namespace VESK
