// Replays the fuzzer's checked-in corpus through the model interpreter, so every
// build checks the inputs the fuzzer found interesting.
#include "model/interpreter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

TEST(ModelCorpus, EveryInputMatchesTheModel) {
    size_t replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(BASECOMMAND_FUZZ_CORPUS)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::vector<model::Op> ops = model::decodeOps(bytes.data(), bytes.size());
        const model::RunResult result = model::run(ops);
        EXPECT_TRUE(result.passed) << entry.path() << ", step " << result.step << ": " << result.message << "\n"
                                   << model::report(ops);
        ++replayed;
    }
    EXPECT_GT(replayed, 0u) << "no corpus in " << BASECOMMAND_FUZZ_CORPUS;
}

}  // namespace
