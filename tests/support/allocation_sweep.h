// The loop of the allocation-failure tables: an operation is run again and again,
// with its first, second, third... allocation failing, until a run in which no
// allocation failed.
//
//   failing_alloc::everyAllocation([&](std::size_t k) {
//       World w;                                       // fresh for each run
//       const bool failed = failing_alloc::failAt(k, [&] { w.history.Undo(); });
//       if (failed) EXPECT_EQ(w.state(), before);
//       return failed;
//   });
#ifndef BASECOMMAND_TESTS_SUPPORT_ALLOCATION_SWEEP_H
#define BASECOMMAND_TESTS_SUPPORT_ALLOCATION_SWEEP_H

#include "failing_alloc.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <new>

namespace failing_alloc {

/// Runs `operation` with the `k`-th allocation from now failing and returns whether
/// it failed; a failure must reach the caller as std::bad_alloc, and only a failure.
template <class Operation>
bool failAt(std::size_t k, Operation&& operation) {
    bool threw = false;
    arm(k);
    try {
        operation();
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    disarm();
    const bool failed = fired();
    EXPECT_EQ(threw, failed) << "allocation " << k << ": the failure must reach the caller, and only it";
    return failed;
}

/// Calls `run(k)` for k = 1, 2, ...: each run sets up its own objects, makes the k-th
/// allocation fail (failAt, or arm and disarm), checks and returns whether it failed.
/// A run must leave no memory behind. Stops after the first run in which nothing
/// failed, or at the first failed check; `limit` runs at most.
template <class Run>
void everyAllocation(Run&& run, std::size_t limit = 200) {
    std::size_t k = 1;
    for (;; ++k) {
        ASSERT_LT(k, limit) << "the operation never succeeded";
        const std::size_t liveBefore = live();
        const bool failed = run(k);
        EXPECT_EQ(live(), liveBefore) << "leak when allocation " << k << " failed";
        if (!failed || ::testing::Test::HasFailure()) {
            break;
        }
    }
    EXPECT_GT(k, 1u) << "the operation allocates nothing: the case tests no failure";
}

}  // namespace failing_alloc

#endif  // BASECOMMAND_TESTS_SUPPORT_ALLOCATION_SWEEP_H
