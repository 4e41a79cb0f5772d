#pragma once
// A bounded queue for any number of producing threads and one consumer. Each enqueue takes
// its place from one counter, so the consumer is handed the items in the order their enqueues
// took them, whichever threads made them: no producer's items can overtake those another
// thread queued before. All the room is made with the queue and an enqueue never allocates;
// it refuses an item that finds the room taken. Nothing is kept per producer, so a thread
// needs nothing made for it before its first enqueue.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "VESK_EventQueue.h"

namespace VESK {

template <typename T>
class TicketQueue final : public EventQueueBase<T> {
public:
    // Room for at least `room` items, rounded up to a power of two.
    explicit TicketQueue(std::size_t room) : _mask(roundUp(room) - 1), _cells(new Cell[_mask + 1])
    {
        for (std::size_t i = 0; i <= _mask; ++i) {
            _cells[i].sequence.store(i, std::memory_order_relaxed);
        }
    }

    TicketQueue(const TicketQueue&) = delete;
    TicketQueue& operator=(const TicketQueue&) = delete;

    std::size_t room() const { return _mask + 1; }

    // Bounded: an item that finds no room is dropped, as tryEnqueue would refuse it.
    void enqueue(const T& item) override { tryEnqueue(item); }

    bool tryEnqueue(const T& item) override
    {
        std::uint64_t ticket = _tail.load(std::memory_order_relaxed);
        Cell* cell;
        for (;;) {
            cell = &_cells[ticket & _mask];
            const std::uint64_t sequence = cell->sequence.load(std::memory_order_acquire);
            const auto lead = static_cast<std::int64_t>(sequence - ticket);
            if (lead == 0) {
                if (_tail.compare_exchange_weak(ticket, ticket + 1, std::memory_order_relaxed)) {
                    break;
                }
            } else if (lead < 0) {
                return false; // the cell still holds the item one lap ahead: full
            } else {
                ticket = _tail.load(std::memory_order_relaxed);
            }
        }
        cell->item = item;
        cell->sequence.store(ticket + 1, std::memory_order_release);
        return true;
    }

    // Consumer: whether every ticket taken so far has been handed over.
    bool drained() const { return _tail.load(std::memory_order_acquire) == _head; }

    // False when nothing is waiting, and also while the producer of the next ticket is still
    // writing it: what was queued after it waits for a later call, so the order holds.
    bool dequeue(T& out) override
    {
        Cell& cell = _cells[_head & _mask];
        if (cell.sequence.load(std::memory_order_acquire) != _head + 1) {
            return false;
        }
        out = std::move(cell.item);
        cell.item = T(); // lets go of any payload here, not when the cell is next written
        cell.sequence.store(_head + _mask + 1, std::memory_order_release);
        ++_head;
        return true;
    }

private:
    struct Cell {
        std::atomic<std::uint64_t> sequence{0};
        T item{};
    };

    static std::size_t roundUp(std::size_t room)
    {
        std::size_t size = 1;
        while (size < room) {
            size <<= 1;
        }
        return size;
    }

    const std::size_t _mask;
    const std::unique_ptr<Cell[]> _cells;
    alignas(64) std::atomic<std::uint64_t> _tail{0};
    alignas(64) std::uint64_t _head = 0; // the consumer's alone
};

} // namespace VESK
