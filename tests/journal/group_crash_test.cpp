// A process writing a group journal killed at random moments: every document, the
// members and the active one come back as they were after one of the changes of the
// operation under way, or after the last operation that returned.
#include "group_session.h"
#include "support/scratch.h"

#include <kest/fwk/history_group.h>
#include <kest/fwk/journal/group_journal.h>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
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

/// The first document merges its puts; the odd-numbered ones keep a branching history,
/// each on a clock of its own.
void prepare(Doc& doc) {
    doc.document.merges = doc.name == "d0";
    doc.history.SetClock(journal_host::ticking, &doc.now);
    doc.history.SetBranching((doc.name.back() - '0') % 2 == 1);
}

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

/// The documents of Session::state() that left the group.
std::set<std::string> leftDocuments(const std::string& state) {
    std::set<std::string> names;
    std::istringstream lines(state);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t left = line.find(" (left): ");
        if (line.compare(0, 2, "  ") != 0 && left != std::string::npos) names.insert(line.substr(0, left));
    }
    return names;
}

/// `state` with the documents `names` only named.
std::string withoutDocuments(const std::string& state, const std::set<std::string>& names) {
    std::string out;
    std::istringstream lines(state);
    std::string line;
    bool skipping = false;
    while (std::getline(lines, line)) {
        if (line.compare(0, 2, "  ") != 0) {
            const std::string name = line.substr(0, line.find_first_of(" :"));
            skipping = names.count(name) != 0;
            if (skipping) out += name + " (left)\n";
        }
        if (!skipping) out += line + "\n";
    }
    return out;
}

/// A recovery's maker that prepares each document as the writer's session did.
GroupJournalRecovery::MakeDocument preparedMaker(Session& s) {
    const GroupJournalRecovery::MakeDocument make = s.maker();
    return [&s, make](const std::string& name) {
        const GroupDocument made = make(name);
        prepare(*s.docs.back());
        return made;
    };
}

/// Runs `operate` on `session` with `seed`, journaled by `journal`, until killed.
void operateUntilKilled(Session& session, GroupJournalWriter& journal, unsigned seed, std::atomic<long>& done) {
    std::mt19937 random(seed);
    for (long i = 0; i < 5000000; ++i) {
        operate(session, random);
        if (journal.HasFailed()) {
            std::fprintf(stderr, "operation %ld: %s\n", i, journal.GetError().c_str());
            _exit(4);
        }
        done.store(i + 1);
    }
}

/// Checks that `path` recovers to one of the states `reference` goes through while it
/// runs its next operation of `random`, after `completed` of them.
void expectRecoveredDuringNext(const std::string& path, Session& reference, std::mt19937& random, long completed,
                               const std::string& round,
                               const std::function<std::string(const std::string&)>& seen = nullptr) {
    Session recovered;
    GroupJournalRecovery recovery(&recovered.group, preparedMaker(recovered));
    const RecoveryStatus outcome = recovery.ReplayFile(path, "crash");
    std::string problems;
    for (const std::string& problem : recovery.GetProblems()) problems += problem + "\n";
    EXPECT_TRUE(outcome == RecoveryStatus::kComplete || outcome == RecoveryStatus::kCompleteTornTail)
        << round << ": " << problems;
    const std::string state = seen ? seen(recovered.state()) : recovered.state();

    for (long i = 0; i < completed; ++i) operate(reference, random);
    group_session::Snapshots snapshots(reference);
    snapshots.during([&] { operate(reference, random); });
    if (seen) {
        for (std::string& each : snapshots.states) each = seen(each);
        for (std::string& each : snapshots.unsettled) each = seen(each);
    }
    const bool found = snapshots.saw(state);
    EXPECT_TRUE(found) << round << " killed after " << completed << " operations, " << recovery.GetRecordsReplayed()
                       << " records replayed\nrecovered:\n"
                       << state << "expected one of " << snapshots.states.size() << ", the first:\n"
                       << snapshots.states.front() << problems;
}

TEST(GroupCrashTest, EveryDocumentComesBackAfterAKillWithAtMostTheChangeUnderWayLost) {
    std::mt19937 timing(20261226);
    for (unsigned round = 0; round < 12; ++round) {
        const std::string path = scratch::file("group_crash_" + std::to_string(round));
        const unsigned seed = 7000 + round;
        std::string failure;
        const long completed = journal_host::killedRun(
            [&](std::atomic<long>& done) {
                Session session;
                GroupJournalWriter journal;
                if (!journal.Create(path, &session.group, session.describer(), "crash")) _exit(3);
                operateUntilKilled(session, journal, seed, done);
            },
            timing, failure);
        ASSERT_GE(completed, 0) << "round " << round << ": " << failure;

        // The reference: the operations that returned, then each change of the next one.
        Session reference;
        std::mt19937 random(seed);
        expectRecoveredDuringNext(path, reference, random, completed, "round " + std::to_string(round));
        if (!::testing::Test::HasFailure()) std::remove(path.c_str());
    }
}

// Branching members, linked steps over them and every other change, written without a
// kill: the journal cut after any record (a kill between the records of one change
// included) replays completely, and cut after an operation's last record, to the
// state that operation returned with.
TEST(GroupCrashTest, EveryRecordPrefixOfASessionWithBranchingMembersReplays) {
    const std::string path = scratch::file("group_prefixes");
    std::vector<std::string> states;  // after each operation, by the records written by then
    {
        Session session;
        GroupJournalWriter journal;
        ASSERT_TRUE(journal.Create(path, &session.group, session.describer(), "crash"));
        std::mt19937 random(7004);
        for (int i = 0; i < 250; ++i) {
            operate(session, random);
            ASSERT_FALSE(journal.HasFailed()) << journal.GetError();
            states.resize(journal.GetRecordCount() + 1);
            states.back() = session.state();
        }
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    std::string contents = read.str();
    contents.erase(contents.find_last_not_of('\0') + 1);  // the writer's preallocation
    in.close();
    std::remove(path.c_str());

    size_t records = 0;
    for (size_t end = contents.find('\n'); end != std::string::npos; end = contents.find('\n', end + 1)) {
        Session recovered;
        GroupJournalRecovery recovery(&recovered.group, preparedMaker(recovered));
        const RecoveryStatus outcome = recovery.ReplayText(contents.substr(0, end + 1), "crash");
        std::string problems;
        for (const std::string& problem : recovery.GetProblems()) problems += problem + "\n";
        ASSERT_EQ(outcome, RecoveryStatus::kComplete) << "cut after " << records << " records: " << problems;
        // An operation's last record gives the state it returned with.
        if (records < states.size() && !states[records].empty()) {
            ASSERT_EQ(recovered.state(), states[records]) << "cut after " << records << " records";
        }
        ++records;
    }
    EXPECT_GT(records, 250u);
}

// Killed, recovered and continued, killed again: the second recovery gives the first
// one's documents with the second session's operations on them.
TEST(GroupCrashTest, AJournalContinuedAfterARecoveryComesBackAfterTheSecondKill) {
    std::mt19937 timing(20261227);
    for (unsigned round = 0; round < 8; ++round) {
        const std::string path = scratch::file("group_continued_" + std::to_string(round));
        const std::string firstSession = path + ".first";
        const unsigned seed = 9000 + round;
        std::string failure;
        ASSERT_GE(journal_host::killedRun(
                      [&](std::atomic<long>& done) {
                          Session session;
                          GroupJournalWriter journal;
                          if (!journal.Create(path, &session.group, session.describer(), "crash")) _exit(3);
                          operateUntilKilled(session, journal, seed, done);
                      },
                      timing, failure),
                  0)
            << "round " << round << ": " << failure;
        {
            std::ifstream in(path, std::ios::binary);
            std::ofstream out(firstSession, std::ios::binary | std::ios::trunc);
            out << in.rdbuf();
        }

        const unsigned secondSeed = seed + 500;
        const long completed = journal_host::killedRun(
            [&](std::atomic<long>& done) {
                Session session;
                GroupJournalRecovery recovery(&session.group, preparedMaker(session));
                recovery.ReplayFile(path, "crash");
                GroupJournalWriter journal;
                if (!journal.Continue(recovery, session.describer())) {
                    std::fprintf(stderr, "not continued: %s\n", journal.GetError().c_str());
                    _exit(3);
                }
                recovery.CloseOpenGroups();  // journaled
                operateUntilKilled(session, journal, secondSeed, done);
            },
            timing, failure);
        ASSERT_GE(completed, 0) << "round " << round << ": " << failure;

        // The reference: the first session's journal recovered, its groups closed, then
        // the second session's operations.
        Session reference;
        GroupJournalRecovery first(&reference.group, preparedMaker(reference));
        first.ReplayFile(firstSession, "crash");
        // Documents that left before are no longer journaled: they are compared by the
        // test above.
        const std::set<std::string> left = leftDocuments(reference.state());
        first.CloseOpenGroups();
        std::mt19937 random(secondSeed);
        expectRecoveredDuringNext(path, reference, random, completed, "round " + std::to_string(round),
                                  [&left](const std::string& state) { return withoutDocuments(state, left); });
        if (!::testing::Test::HasFailure()) {
            std::remove(path.c_str());
            std::remove(firstSession.c_str());
        }
    }
}

}  // namespace
#endif
