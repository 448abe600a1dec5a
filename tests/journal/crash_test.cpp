// A writer process killed at random moments: recovering its journal gives the
// document and history after the last operation that returned, or after the one
// under way (its record written whole), never anything else.
#include "journal_host.h"

#include <kest/fwk/journal/recovery.h>
#include <kest/fwk/journal/writer.h>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <string>

namespace {

using journal_host::Host;
using kest::fwk::journal::JournalRecovery;
using kest::fwk::journal::JournalWriter;
using kest::fwk::journal::RecoveryStatus;

/// One operation of the run, the same in the writer and in the reference. Like the
/// example editor, it undoes and redoes only while no group is open.
void operate(Host& host, std::mt19937& random) {
    auto choice = random() % 10;
    if ((choice == 5 || choice == 6) && host.history.GetComplexStackCount() > 0) choice = 9;
    if (choice < 5) {
        const size_t at = random() % (host.document.text.size() + 1);
        std::string text = "p";
        text += std::to_string(random() % 100);
        host.history.ExecuteCommand(journal_host::put(host.document, at, text), true);
    } else if (choice == 5) {
        host.history.UndoSteps(1 + random() % 3);
    } else if (choice == 6) {
        host.history.Redo();
    } else if (choice == 7) {
        if (host.history.GetComplexStackCount() < 2) {
            host.history.CreateComplex("G", nullptr);
        } else {
            host.history.CloseComplex();
        }
    } else if (choice == 8) {
        host.history.SetClean();
    } else if (host.history.GetComplexStackCount() > 0) {
        host.history.CloseComplex();
    }
}

TEST(CrashTest, TheJournalOfAWholeRunReplaysToItsEnd) {
    const std::string path = journal_host::scratchPath("journal_whole_run");
    std::string expected;
    {
        Host host;
        JournalWriter journal;
        ASSERT_TRUE(journal.Create(path, &host.history, &host.registry, "crash"));
        std::mt19937 random(1000);
        for (int i = 0; i < 3000 && !journal.HasFailed(); ++i) operate(host, random);
        ASSERT_FALSE(journal.HasFailed()) << journal.GetError();
        expected = host.history.state(host.document);
    }
    Host recovered;
    JournalRecovery recovery(&recovered.history, &recovered.registry);
    EXPECT_EQ(recovery.ReplayFile(path, "crash"), RecoveryStatus::kComplete);
    EXPECT_EQ(recovered.history.state(recovered.document), expected);
    std::remove(path.c_str());
}

TEST(CrashTest, AKilledWriterLosesAtMostTheRecordUnderWay) {
    std::atomic<long>* done = static_cast<std::atomic<long>*>(
        mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(done, MAP_FAILED);
    std::mt19937 timing(20261224);
    for (unsigned round = 0; round < 12; ++round) {
        const std::string path = journal_host::scratchPath("journal_crash_" + std::to_string(round));
        const unsigned seed = 1000 + round;
        new (done) std::atomic<long>(0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Host host;
            JournalWriter journal;
            if (!journal.Create(path, &host.history, &host.registry, "crash")) _exit(3);
            std::mt19937 random(seed);
            for (long i = 0; i < 5000000; ++i) {
                operate(host, random);
                done->store(i + 1);
            }
            _exit(0);
        }
        // Some time after the child has started writing.
        while (done->load() == 0) usleep(100);
        usleep(static_cast<useconds_t>(timing() % 30000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the writer ended before the kill";
        const long completed = done->load();

        Host recovered;
        JournalRecovery recovery(&recovered.history, &recovered.registry);
        const RecoveryStatus outcome = recovery.ReplayFile(path, "crash");
        std::string problems;
        for (const std::string& problem : recovery.GetProblems()) problems += problem + "\n";
        EXPECT_TRUE(outcome == RecoveryStatus::kComplete || outcome == RecoveryStatus::kCompleteTornTail)
            << "round " << round << ": " << problems;
        const std::string state = recovered.history.state(recovered.document);

        Host reference;
        std::mt19937 random(seed);
        for (long i = 0; i < completed; ++i) operate(reference, random);
        const std::string afterCompleted = reference.history.state(reference.document);
        operate(reference, random);
        const std::string afterNext = reference.history.state(reference.document);
        // The states are long: a failure shows where they part.
        const auto firstDifference = [&state](const std::string& other) {
            size_t at = 0;
            while (at < state.size() && at < other.size() && state[at] == other[at]) ++at;
            return "at " + std::to_string(at) + ": ..." + state.substr(at, 80) + " | ..." + other.substr(at, 80);
        };
        EXPECT_TRUE(state == afterCompleted || state == afterNext)
            << "round " << round << " killed after " << completed << " operations, " << recovery.GetRecordsReplayed()
            << " records replayed\n"
            << firstDifference(afterCompleted) << "\n"
            << firstDifference(afterNext) << "\n"
            << problems;
        std::remove(path.c_str());
    }
    munmap(done, sizeof(std::atomic<long>));
}

}  // namespace
#endif
