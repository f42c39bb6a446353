/*
 * Replaces the global operator new and delete so that each allocation made while counting is on is
 * added to a process-wide atomic total. The AllocationCounter constructor resets the total and
 * switches counting on, and its destructor switches it off. All counters share this one total and
 * switch, so the first destructor to run stops counting for every other counter.
 */
#include "allocation_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_allocations{0};

void* allocate(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
    // A zero-byte request asks malloc for one byte, since operator new must return a usable
    // pointer even for size zero.
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

namespace kestrane::test {

AllocationCounter::AllocationCounter() {
    // Resets before enabling, so allocations from earlier scopes are not included.
    g_allocations.store(0);
    g_counting.store(true);
}

AllocationCounter::~AllocationCounter() {
    g_counting.store(false);
}

std::size_t AllocationCounter::count() const {
    return g_allocations.load();
}

}  // namespace kestrane::test

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) {
        return p;
    }
    // A null from malloc becomes bad_alloc for the throwing forms; the nothrow forms below return
    // the null instead.
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    if (void* p = allocate(size)) {
        return p;
    }
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
// Every delete form frees with free, matching the malloc in allocate; deletes are never counted.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
