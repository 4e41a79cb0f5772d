#include "AllocationCounter.h"

#include <pthread.h>

#include <cstdlib>
#include <new>

// The C allocation functions are replaced as well as operator new: the lock-free queues,
// the runtime's lists and JUCE's heap blocks allocate with malloc, calloc and realloc.
// The replacements forward to what they replace: the C library's functions, or under
// AddressSanitizer the sanitizer's, which must keep seeing every block.
#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer allocates through them before its own start-up is done; the threaded
// suites it runs count with operator new only.
#define OMBRELO_COUNT_C_ALLOCATIONS 0
#define OMBRELO_REAL_ALLOC(name) name
#elif defined(__SANITIZE_ADDRESS__)
#define OMBRELO_COUNT_C_ALLOCATIONS 1
#define OMBRELO_REAL_ALLOC(name) __interceptor_##name
#else
#define OMBRELO_COUNT_C_ALLOCATIONS 1
#define OMBRELO_REAL_ALLOC(name) __libc_##name
#endif

#if OMBRELO_COUNT_C_ALLOCATIONS
extern "C" {
void* OMBRELO_REAL_ALLOC(malloc)(std::size_t size);
void* OMBRELO_REAL_ALLOC(calloc)(std::size_t count, std::size_t size);
void* OMBRELO_REAL_ALLOC(realloc)(void* p, std::size_t size);
}
#endif

namespace {
// Plain data, so that reaching it needs no initialisation, nor an allocation of its own.
thread_local std::size_t allocations = 0;
thread_local std::size_t locks = 0;
thread_local ombrelo_test::CountObserver observer = nullptr;
thread_local bool observing = false;
thread_local std::size_t frees = 0;

void count(std::size_t& counter, ombrelo_test::Counted what, const void* caller, const void* mutex = nullptr)
{
    if (observing) {
        return;
    }
    ++counter;
    if (observer != nullptr) {
        observing = true;
        observer(what, caller, mutex);
        observing = false;
    }
}

void countAllocation(const void* caller) { count(allocations, ombrelo_test::Counted::allocation, caller); }

void* countedAlloc(std::size_t size, const void* caller) {
    countAllocation(caller);
    if (void* p = OMBRELO_REAL_ALLOC(malloc)(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void* countedAlignedAlloc(std::size_t size, std::align_val_t align, const void* caller) {
    countAllocation(caller);
    std::size_t a = static_cast<std::size_t>(align);
    std::size_t rounded = (size + a - 1) / a * a;
    if (void* p = std::aligned_alloc(a, rounded ? rounded : a)) return p;
    throw std::bad_alloc();
}
void countedFree(void* p)
{
    if (p != nullptr) {
        ++frees;
    }
    std::free(p);
}
} // namespace

std::size_t ombrelo_test::threadAllocationCount() { return allocations; }

std::size_t ombrelo_test::threadFreeCount() { return frees; }

std::size_t ombrelo_test::threadLockCount() { return locks; }

void ombrelo_test::observeThisThread(CountObserver o) { observer = o; }

#define OMBRELO_CALLER __builtin_return_address(0)

#if OMBRELO_COUNT_C_ALLOCATIONS
extern "C" {
void* malloc(std::size_t size) {
    countAllocation(OMBRELO_CALLER);
    return OMBRELO_REAL_ALLOC(malloc)(size);
}
void* calloc(std::size_t count, std::size_t size) {
    countAllocation(OMBRELO_CALLER);
    return OMBRELO_REAL_ALLOC(calloc)(count, size);
}
// A block that only shrinks, or is freed, may move all the same: every call with a block
// or a size counts.
void* realloc(void* p, std::size_t size) {
    if (p != nullptr || size != 0) {
        countAllocation(OMBRELO_CALLER);
    }
    return OMBRELO_REAL_ALLOC(realloc)(p, size);
}
}
#endif

// The mutex functions are replaced the same way. Locking forwards to what it replaces (the
// sanitizer's interceptor, or the C library's entry point under its versioned name); no
// sanitizer intercepts trylock. ThreadSanitizer must see every lock itself: not counted.
#if defined(__SANITIZE_THREAD__) || !defined(__GLIBC__) || !defined(__x86_64__)
bool ombrelo_test::countsLocks() { return false; }
#else
bool ombrelo_test::countsLocks() { return true; }

extern "C" {
#if defined(__SANITIZE_ADDRESS__)
int __interceptor_pthread_mutex_lock(pthread_mutex_t* mutex);
#define OMBRELO_REAL_LOCK __interceptor_pthread_mutex_lock
#else
int ombrelo_real_pthread_mutex_lock(pthread_mutex_t* mutex);
__asm__(".symver ombrelo_real_pthread_mutex_lock, __pthread_mutex_lock@GLIBC_2.2.5");
#define OMBRELO_REAL_LOCK ombrelo_real_pthread_mutex_lock
#endif
int ombrelo_real_pthread_mutex_trylock(pthread_mutex_t* mutex);
__asm__(".symver ombrelo_real_pthread_mutex_trylock, __pthread_mutex_trylock@GLIBC_2.2.5");

int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    count(locks, ombrelo_test::Counted::lock, OMBRELO_CALLER, mutex);
    return OMBRELO_REAL_LOCK(mutex);
}
int pthread_mutex_trylock(pthread_mutex_t* mutex)
{
    count(locks, ombrelo_test::Counted::lock, OMBRELO_CALLER, mutex);
    return ombrelo_real_pthread_mutex_trylock(mutex);
}
}
#endif

void* operator new(std::size_t size) { return countedAlloc(size, OMBRELO_CALLER); }
void* operator new[](std::size_t size) { return countedAlloc(size, OMBRELO_CALLER); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try { return countedAlloc(size, OMBRELO_CALLER); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try { return countedAlloc(size, OMBRELO_CALLER); } catch (...) { return nullptr; }
}
void* operator new(std::size_t size, std::align_val_t a) { return countedAlignedAlloc(size, a, OMBRELO_CALLER); }
void* operator new[](std::size_t size, std::align_val_t a) { return countedAlignedAlloc(size, a, OMBRELO_CALLER); }
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { countedFree(p); }
