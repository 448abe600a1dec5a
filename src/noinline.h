// Private: keeps a path out of its caller, so that the caller's common path needs
// no stack frame of its own (the compiler would otherwise set one up for both).
#ifndef KEST_FWK_SRC_NOINLINE_H
#define KEST_FWK_SRC_NOINLINE_H

#if defined(__GNUC__)
#define KEST_FWK_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define KEST_FWK_NOINLINE __declspec(noinline)
#else
#define KEST_FWK_NOINLINE
#endif

// For a function on a hot path that the compiler finds too large to inline where it
// is called (its callers in one file).
#if defined(__GNUC__)
#define KEST_FWK_ALWAYS_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define KEST_FWK_ALWAYS_INLINE __forceinline
#else
#define KEST_FWK_ALWAYS_INLINE inline
#endif

#endif  // KEST_FWK_SRC_NOINLINE_H
