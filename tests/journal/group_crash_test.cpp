// A process writing a group journal killed at random moments: every document, the
// members and the active one come back as they were after one of the changes of the
// operation under way, or after the last operation that returned.
#include "group_session.h"

#include <kest/fwk/history_group.h>
#include <kest/fwk/journal/group_journal.h>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using group_session::Doc;
using group_session::Session;
using kest::fwk::CHistoryUndoManager;
using kest::fwk::journal::GroupDocument;
using kest::fwk::journal::GroupJournalRecovery;
using kest::fwk::journal::GroupJournalWriter;
using kest::fwk::journal::RecoveryStatus;

/// The first document merges its puts.
void prepare(Doc& doc) { doc.document.merges = doc.name == "d0"; }

/// One operation on a random member, or on the group: documents joining (always new
/// ones) and leaving, the active one, edits, steps, groups, saved points, depths,
/// entries that change nothing, linked actions over several members and linked steps.
void operate(Session& s, std::mt19937& random) {
    const std::vector<CHistoryUndoManager*> members = s.group.GetMembers();
    const auto choice = random() % 24;
    if (members.empty() || (choice == 20 && s.docs.size() < 10)) {
        Doc& doc = s.make(journal_host::numbered("d", s.docs.size()));
        prepare(doc);
        s.group.AddMember(&doc.history);
        return;
    }
    Doc& doc = *s.find(members[random() % members.size()]);
    CHistoryUndoManager& h = doc.history;
    const bool open = h.GetComplexStackCount() > 0;
    if (choice < 8) {
        const size_t at = random() % (doc.document.text.size() + 1);
        h.ExecuteCommand(journal_host::put(doc.document, at, journal_host::numbered("p", random() % 100)), true);
    } else if (choice < 10 && !open) {
        h.UndoSteps(1 + random() % 2);
    } else if (choice == 10 && !open) {
        h.Redo();
    } else if (choice == 11) {
        if (h.GetComplexStackCount() < 2) {
            h.CreateComplex("G", nullptr);
        } else {
            h.CloseComplex();
        }
    } else if (choice == 12) {
        h.SetClean();
    } else if (choice == 13) {
        const int depths[] = {-1, 1, 3, 8};
        h.SetUndoDepth(depths[random() % 4]);
    } else if (choice == 14) {
        h.ExecuteCommand(journal_host::put(doc.document, 0, ""), true);  // changes nothing
    } else if (choice == 15 && members.size() > 1 && random() % 3 == 0) {
        s.group.RemoveMember(&h);
    } else if (choice == 16) {
        s.group.SetActive(random() % 4 == 0 ? nullptr : &h);
    } else if (choice < 20) {
        kest::fwk::LinkedActionScope link("L");
        for (CHistoryUndoManager* member : members) {
            Doc& each = *s.find(member);
            if (member->GetComplexStackCount() == 0 && random() % 3 != 0 && link.Join(member)) {
                member->ExecuteCommand(journal_host::put(each.document, 0, journal_host::numbered("l", random() % 10)),
                                       true);
            }
        }
    } else if (open) {
        h.CloseComplex();
    } else {
        h.Undo();  // a linked entry moves every part
    }
}

TEST(GroupCrashTest, EveryDocumentComesBackAfterAKillWithAtMostTheChangeUnderWayLost) {
    std::atomic<long>* done = static_cast<std::atomic<long>*>(
        mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(done, MAP_FAILED);
    std::mt19937 timing(20261226);
    for (unsigned round = 0; round < 12; ++round) {
        const std::string path = journal_host::scratchPath("group_crash_" + std::to_string(round));
        const unsigned seed = 7000 + round;
        new (done) std::atomic<long>(0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Session session;
            GroupJournalWriter journal;
            if (!journal.Create(path, &session.group, session.describer(), "crash")) _exit(3);
            std::mt19937 random(seed);
            for (long i = 0; i < 5000000; ++i) {
                operate(session, random);
                if (journal.HasFailed()) {
                    std::fprintf(stderr, "operation %ld: %s\n", i, journal.GetError().c_str());
                    _exit(4);
                }
                done->store(i + 1);
            }
            _exit(0);
        }
        int status = 0;
        bool ended = false;
        while (done->load() == 0 && !(ended = waitpid(child, &status, WNOHANG) == child)) usleep(100);
        if (!ended) {
            usleep(static_cast<useconds_t>(timing() % 30000));
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the writer ended before the kill, status "
                                         << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        const long completed = done->load();

        Session recovered;
        const auto make = recovered.maker();
        GroupJournalRecovery recovery(&recovered.group, [&](const std::string& name) {
            const GroupDocument made = make(name);
            prepare(*recovered.docs.back());
            return made;
        });
        const RecoveryStatus outcome = recovery.ReplayFile(path, "crash");
        std::string problems;
        for (const std::string& problem : recovery.GetProblems()) problems += problem + "\n";
        EXPECT_TRUE(outcome == RecoveryStatus::kComplete || outcome == RecoveryStatus::kCompleteTornTail)
            << "round " << round << ": " << problems;
        const std::string state = recovered.state();

        // The reference: the operations that returned, then each change of the next one.
        Session reference;
        std::mt19937 random(seed);
        for (long i = 0; i < completed; ++i) operate(reference, random);
        group_session::Snapshots snapshots(reference);
        snapshots.during([&] { operate(reference, random); });
        const bool found = std::find(snapshots.states.begin(), snapshots.states.end(), state) != snapshots.states.end();
        EXPECT_TRUE(found) << "round " << round << " killed after " << completed << " operations, "
                           << recovery.GetRecordsReplayed() << " records replayed\nrecovered:\n"
                           << state << "expected one of " << snapshots.states.size() << ", the first:\n"
                           << snapshots.states.front() << problems;
        if (found) std::remove(path.c_str());
    }
    munmap(done, sizeof(std::atomic<long>));
}

}  // namespace
#endif
