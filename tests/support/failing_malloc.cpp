// malloc and free replaced for the whole process (a definition in the program comes
// before the C library's): malloc fails on demand, and both count, handing on to the
// allocator they replace, so that blocks from calloc or realloc are freed as before.
#include "support/failing_alloc.h"

#include <cstddef>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FAILING_MALLOC_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FAILING_MALLOC_SANITIZED 1
#endif

extern "C" {
// The C library's own entry; AddressSanitizer's interceptor where it is linked in (its
// malloc is a weak alias of it, which the definition below replaces).
void* __libc_malloc(std::size_t size);
void __libc_free(void* block);
void* __interceptor_malloc(std::size_t size) __attribute__((weak));
void __interceptor_free(void* block) __attribute__((weak));
}

namespace failing_alloc {

namespace {

// Plain counters: malloc runs before main and under the C library's locks.
std::size_t g_failAt = 0;  // 0: disarmed
std::size_t g_calls = 0;
long long g_balance = 0;
bool g_fired = false;

bool mallocFailsNow() {
    if (g_failAt == 0) {
        return false;
    }
    if (++g_calls != g_failAt) {
        return false;
    }
    g_failAt = 0;
    g_fired = true;
    return true;
}

}  // namespace

void armMalloc(std::size_t k) {
    g_failAt = k;
    g_calls = 0;
    g_balance = 0;
    g_fired = false;
}

void disarmMalloc() { g_failAt = 0; }

bool mallocFired() { return g_fired; }

long long mallocBalance() { return g_balance; }

}  // namespace failing_alloc

extern "C" void* malloc(std::size_t size) noexcept {
    if (failing_alloc::mallocFailsNow()) {
        return nullptr;
    }
#if defined(FAILING_MALLOC_SANITIZED)
    if (!__interceptor_malloc || !__interceptor_free) {
        std::abort();  // a sanitizer that names its malloc otherwise: nothing to hand the block on to
    }
    void* const block = __interceptor_malloc(size);
#else
    void* const block = __libc_malloc(size);
#endif
    if (block) {
        ++failing_alloc::g_balance;
    }
    return block;
}

extern "C" void free(void* block) noexcept {
    if (!block) {
        return;
    }
    --failing_alloc::g_balance;
#if defined(FAILING_MALLOC_SANITIZED)
    __interceptor_free(block);
#else
    __libc_free(block);
#endif
}
