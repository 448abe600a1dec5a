// Times one region per benchmark iteration (manual time) and counts the
// allocations made inside it, so set-up and tear-down stay out of both figures.
#ifndef BASECOMMAND_BENCH_MEASURE_H
#define BASECOMMAND_BENCH_MEASURE_H

#include "alloc_counter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace bench {

/// Reports, per benchmark, `ops` (operations per iteration, for the time per
/// operation) and `allocs_per_op`.
class Measure {
public:
    Measure(benchmark::State& state, std::int64_t opsPerIteration) : m_state(state), m_ops(opsPerIteration) {}
    Measure(const Measure&) = delete;
    Measure& operator=(const Measure&) = delete;

    ~Measure() {
        const double ops = static_cast<double>(m_ops) * static_cast<double>(m_state.iterations());
        m_state.counters["ops"] = static_cast<double>(m_ops);
        m_state.counters["allocs_per_op"] = ops > 0 ? static_cast<double>(m_allocations) / ops : 0.0;
        m_state.SetItemsProcessed(static_cast<std::int64_t>(ops));
    }

    template <typename Region>
    void time(Region region) {
        const std::uint64_t allocationsBefore = allocationCount();
        const auto start = std::chrono::steady_clock::now();
        measuredRegion(region);
        const auto stop = std::chrono::steady_clock::now();
        m_allocations += allocationCount() - allocationsBefore;
        m_state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }

private:
    // Out of line so that callgrind can count the measured instructions alone:
    // valgrind --tool=callgrind --toggle-collect='*measuredRegion*'
    template <typename Region>
    [[gnu::noinline]] static void measuredRegion(Region& region) {
        region();
    }

    benchmark::State& m_state;
    std::int64_t m_ops;
    std::uint64_t m_allocations = 0;
};

}  // namespace bench

#endif  // BASECOMMAND_BENCH_MEASURE_H
