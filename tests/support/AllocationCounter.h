#pragma once
// Counts heap allocations made on the calling thread, so a test can prove that
// a block road allocates nothing. Linked into every test program.
#include <cstddef>

namespace ombrelo_test {

// Allocations made by this thread since it started.
std::size_t threadAllocationCount();

// Counts the allocations this thread makes while the scope is alive.
class AllocationScope {
public:
    AllocationScope() : start_(threadAllocationCount()) {}
    std::size_t count() const { return threadAllocationCount() - start_; }

private:
    std::size_t start_;
};

} // namespace ombrelo_test
