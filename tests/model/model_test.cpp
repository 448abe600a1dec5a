// Seeded random operation lists, each run on the library and on the reference model.
// A failure names its seed and prints a shortened list that still fails. A run that
// crashes names its seed on the way down; BASECOMMAND_MODEL_SEED=<seed> then replays
// that seed alone, shortening it in child processes so that crashes can be shrunk too.
#include "model/interpreter.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

const uint32_t seedsPerBatch = 250;
const size_t opsPerRun = 160;

// --- naming the seed of a crash ----------------------------------------------------

char crashNote[96];

extern "C" void noteCrash(int signal) {
    const ssize_t written = write(STDERR_FILENO, crashNote, std::strlen(crashNote));
    (void)written;
    std::raise(signal);  // the handler was reset: the default action follows
}

void watchForCrashes(uint32_t seed) {
    std::snprintf(crashNote, sizeof crashNote,
                  "\nmodel run crashed: replay with BASECOMMAND_MODEL_SEED=%u model_test\n", seed);
    struct sigaction action = {};
    action.sa_handler = noteCrash;
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGABRT, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
}

// --- shrinking in child processes ------------------------------------------------

bool failsInChild(const std::vector<model::Op>& ops) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGSEGV, SIG_DFL);
        signal(SIGABRT, SIG_DFL);
        _exit(model::run(ops).passed ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Writes the run step by step to stderr, from a child, so a crash still shows how far it got.
void transcriptInChild(const std::vector<model::Op>& ops) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        std::cerr << model::hexBytes(ops) << std::flush;
        model::run(ops, &std::cerr);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

// Replays one seed, shortening it in child processes, and prints the shortened run
// step by step (from a child too, so a crash still shows how far it got).
void replayAlone(const char* seedText) {
    const uint32_t seed = static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10));
    const std::vector<model::Op> ops = model::randomOps(seed, opsPerRun);
    if (!failsInChild(ops)) {
        std::cerr << "seed " << seed << " passes\n";
        return;
    }
    const std::vector<model::Op> shortened = model::shrink(ops, failsInChild);
    transcriptInChild(shortened);
    FAIL() << "seed " << seed << " fails; shortened to " << shortened.size() << " operations (above)";
}

class ModelRun : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ModelRun, LibraryMatchesTheModel) {
    if (const char* seedText = std::getenv("BASECOMMAND_MODEL_SEED")) {
        if (GetParam() == 0) {
            replayAlone(seedText);
        }
        return;
    }
    for (uint32_t seed = GetParam() * seedsPerBatch; seed < (GetParam() + 1) * seedsPerBatch; ++seed) {
        const std::vector<model::Op> ops = model::randomOps(seed, opsPerRun);
        watchForCrashes(seed);
        const model::RunResult result = model::run(ops);
        if (!result.passed) {
            const std::vector<model::Op> shortened = model::shrink(ops, failsInChild);
            transcriptInChild(shortened);
            FAIL() << "seed " << seed << ", step " << result.step << ": " << result.message << "\nshortened to "
                   << shortened.size() << " operations (above)";
        }
    }
    signal(SIGSEGV, SIG_DFL);
    signal(SIGABRT, SIG_DFL);
    signal(SIGBUS, SIG_DFL);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ModelRun, ::testing::Range<uint32_t>(0, 8));

}  // namespace
