/*
 * Replaces the global operator new and delete so that one chosen allocation can fail. Every new
 * form ends in allocate, which first asks failsNow whether to refuse and then counts the block as
 * live; every delete form ends in release, which takes it off the count. A test arms the
 * countdown, runs the code under test and reads the counters.
 */
#include "support/failing_alloc.h"

#include <cstdlib>
#include <new>

namespace failing_alloc {

namespace {

// Plain counters: the tests run on one thread, and these must not allocate.
std::size_t g_failAt = 0;  // 0: disarmed
// Advances only while armed, so it stands still after the failure or a disarm().
std::size_t g_allocations = 0;
bool g_fired = false;
// Not reset by arm(), so a test compares two readings rather than expecting zero.
std::size_t g_live = 0;

// True when this allocation is the one to fail.
bool failsNow() {
    if (g_failAt == 0) {
        return false;
    }
    ++g_allocations;
    if (g_allocations != g_failAt) {
        return false;
    }
    // Disarming here makes the failure happen once, so code handling it can allocate again. After
    // arm(3), calls one and two succeed, the third fails, and the fourth succeeds with
    // g_allocations still 3.
    g_failAt = 0;
    g_fired = true;
    return true;
}

void* allocate(std::size_t size, std::size_t alignment) {
    if (failsNow()) {
        return nullptr;
    }
    // operator new must return a non-null pointer even for zero bytes, while malloc(0) may return
    // null, which would pass for a failure.
    if (size == 0) {
        size = 1;
    }
    void* memory = nullptr;
    // The plain forms pass alignment 0 and so take malloc, which already aligns for max_align_t.
    if (alignment <= alignof(std::max_align_t)) {
        memory = std::malloc(size);
    } else if (posix_memalign(&memory, alignment, size) != 0) {
        memory = nullptr;
    }
    if (memory) {
        ++g_live;
    }
    return memory;
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
    void* memory = allocate(size, alignment);
    if (!memory) {
        throw std::bad_alloc();
    }
    return memory;
}

void release(void* memory) {
    // Deleting null is legal and must not lower the unsigned count, which would wrap at zero.
    if (memory) {
        --g_live;
        // free accepts blocks from both malloc and posix_memalign, so the delete forms can ignore
        // size and alignment.
        std::free(memory);
    }
}

}  // namespace

// A `k` of 0 resets the counters but leaves nothing armed.
void arm(std::size_t k) {
    g_failAt = k;
    g_allocations = 0;
    g_fired = false;
}

void disarm() { g_failAt = 0; }

std::size_t allocations() { return g_allocations; }

bool fired() { return g_fired; }

std::size_t live() { return g_live; }

}  // namespace failing_alloc

// Every replaceable form, so that no form of the toolchain's own (a sanitizer's,
// the standard library's) is mixed with these.
void* operator new(std::size_t size) { return failing_alloc::allocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return failing_alloc::allocateOrThrow(size, 0); }
// The nothrow forms call allocate directly, since an exception leaving a noexcept function would
// end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return failing_alloc::allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return failing_alloc::allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return failing_alloc::allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return failing_alloc::allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return failing_alloc::allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return failing_alloc::allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* memory) noexcept { failing_alloc::release(memory); }
void operator delete[](void* memory) noexcept { failing_alloc::release(memory); }
void operator delete(void* memory, std::size_t) noexcept { failing_alloc::release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { failing_alloc::release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { failing_alloc::release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { failing_alloc::release(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { failing_alloc::release(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { failing_alloc::release(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { failing_alloc::release(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { failing_alloc::release(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { failing_alloc::release(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    failing_alloc::release(memory);
}
