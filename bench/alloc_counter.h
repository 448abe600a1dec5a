// Counts every call of the global operator new made by the benchmark binary and
// by the libraries it loads (the bench replaces the global operator new).
#ifndef BASECOMMAND_BENCH_ALLOC_COUNTER_H
#define BASECOMMAND_BENCH_ALLOC_COUNTER_H

#include <cstdint>

namespace bench {

/// The number of allocations made so far by this process.
std::uint64_t allocationCount();

}  // namespace bench

#endif  // BASECOMMAND_BENCH_ALLOC_COUNTER_H
