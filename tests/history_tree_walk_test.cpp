// Random walks through a branching history with hostile hosts (tests/tree_walk.h),
// from fixed seeds; the fuzz target fuzz/tree_fuzz.cpp walks from any bytes.
#include "tree_walk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

TEST(TreeWalkTest, EveryWalkKeepsEachCommandOnceAndEachStateItsText) {
    for (unsigned seed = 1; seed <= 400; ++seed) {
        std::mt19937 random(seed);
        std::vector<uint8_t> bytes(2 * (20 + seed % 100));
        for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
        {
            tree_walk::Walk walk(bytes.data(), bytes.size());
            const std::string problem = walk.run();
            ASSERT_EQ(problem, "") << "seed " << seed;
        }
        ASSERT_EQ(tree_walk::alive(), 0) << "seed " << seed << ": every command released once";
    }
}

}  // namespace
