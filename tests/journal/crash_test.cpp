// A writer process killed at random moments: recovering its journal gives the
// document and history after the last operation that returned, or after the one
// under way (its record written whole), never anything else.
#include "journal_host.h"
#include "support/scratch.h"

#include <kest/fwk/history_group.h>

#include <kest/fwk/journal/recovery.h>
#include <kest/fwk/journal/writer.h>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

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
    const std::string path = scratch::file("journal_whole_run");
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
    std::mt19937 timing(20261224);
    for (unsigned round = 0; round < 12; ++round) {
        const std::string path = scratch::file("journal_crash_" + std::to_string(round));
        const unsigned seed = 1000 + round;
        std::string failure;
        const long completed = journal_host::killedRun(
            [&](std::atomic<long>& done) {
                Host host;
                JournalWriter journal;
                if (!journal.Create(path, &host.history, &host.registry, "crash")) _exit(3);
                std::mt19937 random(seed);
                for (long i = 0; i < 5000000; ++i) {
                    operate(host, random);
                    done.store(i + 1);
                }
            },
            timing, failure);
        ASSERT_GE(completed, 0) << "round " << round << ": " << failure;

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
}

/// Several buffers, each journaled on its own: the operations of `operate`, and
/// depths (0 and none included), budgets, clears, linked actions across buffers,
/// merging puts in the first buffer, and entries that change nothing (dropped as
/// they are recorded, or leaving after a step).
struct Buffers {
    Buffers() { hosts[0].document.merges = true; }
    std::array<Host, 3> hosts;
};

/// Takes down the state of its buffer at each change it is told of with no group open.
struct StateTaker : kest::fwk::IHistoryChangeObserver {
    void OnHistoryChanges(kest::fwk::CHistoryUndoManager*, const kest::fwk::HistoryChange*, size_t) override {
        if (host->history.GetComplexStackCount() == 0) states->push_back(host->state());
    }
    Host* host = nullptr;
    std::vector<std::string>* states = nullptr;
};

void operateMany(Buffers& buffers, std::mt19937& random) {
    Host& host = buffers.hosts[random() % buffers.hosts.size()];
    const auto choice = random() % 20;
    if (choice < 10) {
        operate(host, random);
    } else if (choice == 10) {
        const int depths[] = {-1, 0, 1, 3, 8};
        host.history.SetUndoDepth(depths[random() % 5]);
    } else if (choice == 11) {
        host.history.SetCostBudget(random() % 2 ? 0 : 64, random() % 3);
    } else if (choice == 12) {
        host.history.ExecuteCommand(journal_host::put(host.document, 0, ""), true);  // changes nothing
    } else if (choice == 13 && host.history.GetComplexStackCount() == 0 && host.history.GetUndoCount() > 0) {
        // The newest entry reports, once undone, that it changed nothing.
        journal_host::Put* newest = dynamic_cast<journal_host::Put*>(host.history.GetNextUndoCommand());
        host.document.unchanged = newest ? newest->text() : std::string();
        host.history.Undo();
        host.document.unchanged.clear();
    } else if (choice == 14 && random() % 4 == 0) {
        host.history.ClearUndoStack();
    } else if (choice < 18) {
        // A linked action over the buffers with no group open.
        kest::fwk::LinkedActionScope link("L");
        for (Host& each : buffers.hosts) {
            if (each.history.GetComplexStackCount() == 0 && random() % 3 != 0 && link.Join(&each.history)) {
                each.history.ExecuteCommand(journal_host::put(each.document, 0,
                                                              journal_host::numbered("l", random() % 10)),
                                            true);
            }
        }
    } else {
        host.history.Undo();  // a linked entry moves every part
    }
}

TEST(CrashTest, EveryBufferComesBackAfterAKillWithAtMostTheChangeUnderWayLost) {
    std::mt19937 timing(20261225);
    for (unsigned round = 0; round < 12; ++round) {
        std::array<std::string, 3> paths;
        for (size_t b = 0; b < paths.size(); ++b) {
            paths[b] = scratch::file("journal_buffers_" + std::to_string(round) + "_" + std::to_string(b));
        }
        const unsigned seed = 5000 + round;
        std::string failure;
        const long completed = journal_host::killedRun(
            [&](std::atomic<long>& done) {
                Buffers buffers;
                std::array<JournalWriter, 3> journals;
                for (size_t b = 0; b < paths.size(); ++b) {
                    Host& host = buffers.hosts[b];
                    if (!journals[b].Create(paths[b], &host.history, &host.registry, "crash")) _exit(3);
                }
                std::mt19937 random(seed);
                for (long i = 0; i < 5000000; ++i) {
                    operateMany(buffers, random);
                    for (const JournalWriter& journal : journals) {
                        if (journal.HasFailed()) {
                            std::fprintf(stderr, "operation %ld: %s\n", i, journal.GetError().c_str());
                            _exit(4);
                        }
                    }
                    done.store(i + 1);
                }
            },
            timing, failure);
        ASSERT_GE(completed, 0) << "round " << round << ": " << failure;

        // The states after the operations that returned and after the one under way, its
        // groups closed as a host closes them when it carries on (a linked action spans
        // several calls: one killed half way has its parts closed). A call on one buffer
        // that steps linked actions (UndoSteps over two of them) is one change there but
        // one per action on the other buffers: each state they were told of on the way
        // may come back too.
        const auto statesAfter = [seed](long operations, std::array<std::vector<std::string>, 3>* onTheWay) {
            Buffers reference;
            std::mt19937 random(seed);
            for (long i = 0; i + 1 < operations; ++i) operateMany(reference, random);
            std::array<StateTaker, 3> takers;
            if (onTheWay) {
                for (size_t b = 0; b < takers.size(); ++b) {
                    takers[b].host = &reference.hosts[b];
                    takers[b].states = &(*onTheWay)[b];
                    reference.hosts[b].history.RegisterChangeObserver(&takers[b]);
                }
            }
            if (operations > 0) operateMany(reference, random);
            std::array<std::string, 3> states;
            for (size_t b = 0; b < states.size(); ++b) {
                Host& host = reference.hosts[b];
                if (onTheWay) host.history.UnregisterChangeObserver(&takers[b]);
                while (host.history.GetComplexStackCount() > 0) host.history.CloseComplex();
                states[b] = host.state();
            }
            return states;
        };
        const std::array<std::string, 3> afterCompleted = statesAfter(completed, nullptr);
        std::array<std::vector<std::string>, 3> onTheWay;
        const std::array<std::string, 3> afterNext = statesAfter(completed + 1, &onTheWay);
        for (size_t b = 0; b < paths.size(); ++b) {
            Host recovered;
            recovered.document.merges = b == 0;
            JournalRecovery recovery(&recovered.history, &recovered.registry);
            const RecoveryStatus outcome = recovery.ReplayFile(paths[b], "crash");
            recovery.CloseOpenGroups();  // as the host does when it carries on
            std::string problems;
            for (const std::string& problem : recovery.GetProblems()) problems += problem + "\n";
            EXPECT_TRUE(outcome == RecoveryStatus::kComplete || outcome == RecoveryStatus::kCompleteTornTail)
                << "round " << round << ", buffer " << b << ": " << problems;
            const std::string state = recovered.state();
            EXPECT_TRUE(state == afterCompleted[b] || state == afterNext[b] ||
                        std::find(onTheWay[b].begin(), onTheWay[b].end(), state) != onTheWay[b].end())
                << "round " << round << ", buffer " << b << " killed after " << completed << " operations\n"
                << state.substr(state.find(" undo[")) << "\n"
                << afterCompleted[b].substr(afterCompleted[b].find(" undo[")) << "\n"
                << afterNext[b].substr(afterNext[b].find(" undo[")) << "\n"
                << problems;
            std::remove(paths[b].c_str());
        }
    }
}

}  // namespace
#endif
