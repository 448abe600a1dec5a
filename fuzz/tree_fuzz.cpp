// libFuzzer target: the input bytes drive a branching history with hostile hosts
// (tests/tree_walk.h); a broken promise aborts with what went wrong.
#include "tree_walk.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string problem;
    {
        tree_walk::Walk walk(data, size);
        problem = walk.run();
    }
    if (problem.empty() && tree_walk::alive() != 0) problem = "a command outlived the history";
    if (!problem.empty()) {
        std::fprintf(stderr, "branching history: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
