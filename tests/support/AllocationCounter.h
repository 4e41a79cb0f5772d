#pragma once
// Counts heap allocations, frees and mutex locks made on the calling thread, so a test can prove
// that a block road allocates and locks nothing. Linked into every test program.
#include <cstddef>

namespace ombrelo_test {

// Allocations made by this thread since it started.
std::size_t threadAllocationCount();

// Blocks this thread has given back through operator delete since it started.
std::size_t threadFreeCount();

// Mutexes this thread has locked (pthread_mutex_lock and trylock, which std::mutex and
// JUCE's critical sections use) since it started; always 0 where they are not counted.
std::size_t threadLockCount();
// Whether locks are counted: not under ThreadSanitizer, which must see every lock itself.
bool countsLocks();

// Told of each allocation or lock counted on the thread that set it, with the address the
// counted call returns to (in its caller) and, for a lock, the mutex. What the observer
// allocates or locks itself is neither counted nor observed. Null stops it.
enum class Counted { allocation, lock };
using CountObserver = void (*)(Counted what, const void* caller, const void* mutex);
void observeThisThread(CountObserver observer);

// Counts the allocations this thread makes while the scope is alive.
class AllocationScope {
public:
    AllocationScope() : start_(threadAllocationCount()) {}
    std::size_t count() const { return threadAllocationCount() - start_; }

private:
    std::size_t start_;
};

// Counts the blocks this thread frees through operator delete while the scope is alive.
class FreeScope {
public:
    FreeScope() : start_(threadFreeCount()) {}
    std::size_t count() const { return threadFreeCount() - start_; }

private:
    std::size_t start_;
};

// Counts the mutex locks this thread takes while the scope is alive.
class LockScope {
public:
    LockScope() : start_(threadLockCount()) {}
    std::size_t count() const { return threadLockCount() - start_; }

private:
    std::size_t start_;
};

} // namespace ombrelo_test
