// The group journal: sessions over several documents written to one journal and
// replayed onto new documents, which must come back with the same texts, histories,
// saved points, members, active one and linked actions.
#include "group_session.h"
#include "support/scratch.h"

#include <kest/fwk/history_group.h>
#include <kest/fwk/journal/group_journal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using group_session::Doc;
using group_session::Session;
using kest::fwk::CHistoryUndoManager;
using kest::fwk::LinkedActionScope;
using kest::fwk::journal::GroupDocument;
using kest::fwk::journal::GroupJournalRecovery;
using kest::fwk::journal::GroupJournalWriter;
using kest::fwk::journal::GroupMember;
using kest::fwk::journal::RecoveryStatus;

namespace {

// Binary mode keeps line ends and zero bytes as they are, so offsets found in the result are
// offsets in the file. A file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One round-trip session. The edit gets a session whose first document has already joined and is
// already journaled, so it finds that document at index 0.
struct GroupCase {
    // Used both as the gtest case name and in the scratch file's name, so it must be unique and
    // hold only letters, digits and underscores.
    const char* name;
    std::function<void(Session&)> edit;
};

class GroupJournalRoundTrip : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupJournalRoundTrip, EveryDocumentComesBackAsItWas) {
    const std::string path = scratch::file(std::string("group_") + GetParam().name);
    Session session;
    // Joined before the journal exists, so Create itself has to record a member that is already
    // there.
    session.add("first");
    GroupJournalWriter journal;
    ASSERT_TRUE(journal.Create(path, &session.group, session.describer(), "start")) << journal.GetError();
    GetParam().edit(session);
    // Checked right after the edits: a writer that stopped halfway would otherwise show up only as
    // a puzzling difference in the recovered state.
    ASSERT_FALSE(journal.HasFailed()) << journal.GetError();
    journal.Close();

    Session recovered;
    // A document that joined with a history is made as it was then: the journal has its
    // history, not its text.
    const auto make = recovered.maker();
    // Wraps the session's maker, which adds the new document to the session's list; the wrapper
    // can therefore reach it as the last one.
    GroupJournalRecovery recovery(&recovered.group, [&](const std::string& name) {
        const GroupDocument made = make(name);
        // Matches the text that document had on joining: "old" and "older" were put, then "older"
        // was undone. With an empty text the restored history would not fit the document.
        if (name == "late") recovered.docs.back()->document.text = "old";
        return made;
    });
    const RecoveryStatus status = recovery.ReplayFile(path, "start");
    std::string problems;
    for (const std::string& problem : recovery.GetProblems()) problems += problem + "\n";
    ASSERT_EQ(status, RecoveryStatus::kComplete) << problems << readFile(path);
    // The state string is the whole comparison, so whatever it leaves out is not checked by these
    // cases.
    EXPECT_EQ(recovered.state(), session.state()) << readFile(path);
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, GroupJournalRoundTrip,
    ::testing::Values(GroupCase{"MembersJoinLeaveAndTheActiveOne",
                                [](Session& s) {
                                    Doc& first = *s.docs[0];
                                    s.put(first, "a");
                                    Doc& second = s.add("second");
                                    s.put(second, "b");
                                    s.group.SetActive(&second.history);
                                    // An edit in a member that is not the active one: a record
                                    // must go to its own document, whichever is active.
                                    s.put(first, "c");
                                    first.history.Undo();
                                    // Saved right after an undo, so the saved point has an entry
                                    // to redo beyond it and must come back at that place, not at
                                    // the newest entry.
                                    first.history.SetClean();
                                    Doc& third = s.add("third");
                                    s.put(third, "x");
                                    // Removes the member made active above, so the replay has to
                                    // agree on who is active after such a removal as well.
                                    s.group.RemoveMember(&second.history);
                                    s.put(third, "y");
                                    s.group.SetActive(&third.history);
                                    // Goes through the group and names no document; the third is
                                    // the active one here, and the replay must undo in the same
                                    // place.
                                    s.group.Undo();
                                }},
                      GroupCase{"AMemberJoiningWithAHistory",
                                [](Session& s) {
                                    // Makes the document without joining it to the group, unlike
                                    // add, so the edits that follow happen before the journal
                                    // knows of it.
                                    Doc& late = s.make("late");
                                    late.history.ExecuteCommand(journal_host::put(late.document, 0, "old"), true);
                                    late.history.ExecuteCommand(journal_host::put(late.document, 0, "older"), true);
                                    // Leaves one entry to undo and one to redo, so the history
                                    // recorded on joining has both sides.
                                    late.history.Undo();
                                    late.history.SetUndoDepth(5);
                                    // The join has to carry the entries, the position between them
                                    // and the depth of 5, since none of the calls above were
                                    // journaled.
                                    s.group.AddMember(&late.history);
                                    // An ordinary edit on top of the history the document brought
                                    // along, which works in the replay only if that history was
                                    // restored first.
                                    s.put(late, "new");
                                }},
                      GroupCase{"LinkedActionsAndTheirSteps",
                                [](Session& s) {
                                    Doc& first = *s.docs[0];
                                    Doc& second = s.add("second");
                                    Doc& third = s.add("third");
                                    s.put(first, "a");
                                    {
                                        // Given the group, the scope covers all three members
                                        // without a Join, so the three puts form one linked
                                        // action.
                                        LinkedActionScope replace(&s.group, "replace");
                                        s.put(first, "1");
                                        s.put(second, "2");
                                        s.put(third, "3");
                                    }
                                    // A plain entry above the linked part in the third document
                                    // only. While it is on top, the linked part there is not the
                                    // next to undo, so it is taken back first.
                                    s.put(third, "z");
                                    third.history.Undo();   // plain
                                    second.history.Undo();  // the linked action, on all three
                                    // This and the next two steps start from a different member
                                    // each time. One step moves all three documents, so the
                                    // journal must replay it as one and not once for each
                                    // document.
                                    first.history.Redo();
                                    second.history.Undo();
                                    third.history.Redo();
                                    {
                                        // Made without a group, this scope covers only those that
                                        // join it, so the third document has no part in this
                                        // action.
                                        LinkedActionScope pair("pair");
                                        pair.Join(&second.history);
                                        pair.Join(&first.history);
                                        s.put(second, "p");
                                        s.put(first, "q");
                                    }
                                    // Takes "q" back in the first document and "p" in the second
                                    // with it, leaving the third as it was.
                                    first.history.Undo();
                                }},
                      GroupCase{"ALinkedActionCancelledOrLeftEmpty",
                                [](Session& s) {
                                    Doc& first = *s.docs[0];
                                    Doc& second = s.add("second");
                                    s.put(second, "keep");
                                    {
                                        // Both parts hold an edit when the action is cancelled, so
                                        // the replay has to take back work it has already redone.
                                        LinkedActionScope gone(&s.group, "gone");
                                        s.put(first, "1");
                                        s.put(second, "2");
                                        gone.Cancel();
                                    }
                                    {
                                        // Only the second document is edited under this scope, so
                                        // the first has nothing to keep from it.
                                        LinkedActionScope halfEmpty(&s.group, "half");
                                        s.put(second, "3");
                                    }
                                    // With the cancelled action gone, the top entry here is "3";
                                    // "keep" stays below it.
                                    second.history.Undo();
                                }},
                      GroupCase{"ALinkedUndoRolledBack",
                                [](Session& s) {
                                    Doc& first = *s.docs[0];
                                    Doc& second = s.add("second");
                                    Doc& third = s.add("third");
                                    {
                                        // All three documents get a part, so the failing one lies
                                        // between two others and the rollback has something to
                                        // undo again.
                                        LinkedActionScope all(&s.group, "all");
                                        s.put(first, "1");
                                        s.put(second, "2");
                                        s.put(third, "3");
                                    }
                                    // The undo starts at the last part: the third moves, the second fails,
                                    // the third moves back and the second's part leaves its history.
                                    second.document.failUndo = true;
                                    first.history.Undo();
                                    // Allowed again before the next step, so that step shows what
                                    // the failed one left in the histories and does not fail a
                                    // second time.
                                    second.document.failUndo = false;
                                    first.history.Undo();  // the first and third, still linked
                                    // Started from the third document to show that the link
                                    // between the two remaining parts survived the failure.
                                    third.history.Redo();
                                }},
                      GroupCase{"MembersWithBranching",
                                [](Session& s) {
                                    Doc& first = *s.docs[0];
                                    long long now = 0;
                                    // The history takes its times from this counter and not from
                                    // the system's clock, so they are the same in each run.
                                    first.history.SetClock(journal_host::ticking, &now);
                                    first.history.SetBranching(true);
                                    Doc& second = s.add("second");
                                    s.put(first, "a");
                                    s.put(first, "b");
                                    first.history.SetClean();
                                    // Goes back before both entries, past the saved point just
                                    // set, so that the next edit begins a second line from the
                                    // start.
                                    first.history.UndoSteps(2);
                                    s.put(first, "c");  // "a" "b" kept as a branch, with the saved point
                                    {
                                        LinkedActionScope both(&s.group, "both");
                                        s.put(first, "1");
                                        s.put(second, "2");
                                    }
                                    second.history.Undo();  // both parts, linked
                                    // After the linked undo this takes "c" back too, so the first
                                    // document stands at the start, where its two lines part.
                                    first.history.Undo();
                                    first.history.SelectBranch(0);  // back to "a" "b"
                                    first.history.Redo();
                                    second.history.SetBranching(true);
                                    // Redone while the first document has the line of "a" and "b"
                                    // selected, so its own part of the action lies on the other
                                    // line. Whatever this step does to the first document, the
                                    // replay must do the same.
                                    second.history.Redo();
                                    first.history.StepEarlier(2);
                                    first.history.SetBranching(false);  // the branches go
                                    first.history.SetBranching(true);
                                    // An edit after branching was switched off and on again, which
                                    // fails to match if the replay kept a branch that the session
                                    // dropped.
                                    s.put(first, "d");
                                }},
                      GroupCase{"GroupsInsideALinkedPart",
                                [](Session& s) {
                                    Doc& first = *s.docs[0];
                                    Doc& second = s.add("second");
                                    {
                                        LinkedActionScope both(&s.group, "both");
                                        {
                                            // Closes before the linked scope does, so "i" and "j"
                                            // become one group inside the first document's part,
                                            // while the second's part is a single edit.
                                            kest::fwk::ComplexCommandScope inner(&first.history, "inner");
                                            s.put(first, "i");
                                            s.put(first, "j");
                                        }
                                        s.put(second, "k");
                                    }
                                    // Started from the document without the inner group, the step
                                    // must still move the whole nested group in the other one.
                                    second.history.Undo();
                                    second.history.Redo();
                                }}),
    [](const ::testing::TestParamInfo<GroupCase>& each) { return std::string(each.param.name); });

// The records of one stream, numbered across the documents: a journal that ends
// anywhere restores every document as the records before the end left it.
TEST(GroupJournal, ACutJournalRestoresEachDocumentAsItsRecordsLeftIt) {
    const std::string path = scratch::file("group_cut");
    Session session;
    session.add("first");
    GroupJournalWriter journal;
    ASSERT_TRUE(journal.Create(path, &session.group, session.describer(), "start"));
    // Each pair ties a count of records to the state they produce, so the cuts below can be
    // compared without knowing how many records an edit takes.
    std::vector<std::pair<size_t, std::string>> states;  // record count, state
    // The count right after Create need not be zero, since the document that had already joined
    // may be recorded too; it is read, not assumed.
    states.push_back(std::make_pair(journal.GetRecordCount(), session.state()));
    const auto mark = [&] { states.push_back(std::make_pair(journal.GetRecordCount(), session.state())); };
    Doc& second = session.add("second");
    mark();
    session.put(*session.docs[0], "a");
    mark();
    {
        LinkedActionScope both(&session.group, "both");
        session.put(*session.docs[0], "b");
        session.put(second, "c");
    }
    // Marked once the linked action is closed, so no cut checked here falls inside it.
    mark();
    second.history.Undo();
    mark();
    journal.Close();
    // Read after closing, so the text ends with the last record.
    const std::string text = readFile(path);
    for (const auto& state : states) {
        // The header and the records up to that point.
        size_t end = 0;
        // Each turn steps past one newline, and one turn more than the number of records is made
        // because the header is a line too: for a count of 2 it passes three lines.
        for (size_t line = 0; line <= state.first; ++line) end = text.find('\n', end) + 1;
        Session recovered;
        GroupJournalRecovery recovery(&recovered.group, recovered.maker());
        // Complete and not torn, because each cut falls right after a newline.
        ASSERT_EQ(recovery.ReplayText(text.substr(0, end), "start"), RecoveryStatus::kComplete);
        recovery.CloseOpenGroups();
        EXPECT_EQ(recovered.state(), state.second) << text.substr(0, end);
    }
}

TEST(GroupJournal, RefusesWhatItCannotFollowAndStopsAtTheHostsDoors) {
    const std::string path = scratch::file("group_doors");
    {
        // A describing function that throws stops the journal; the edits go on.
        Session session;
        session.add("first");
        GroupJournalWriter journal;
        // Starts as false, so Create can still describe the member that is already there; the
        // throwing is switched on only for the next one.
        bool fail = false;
        auto describe = session.describer();
        ASSERT_TRUE(journal.Create(
            path, &session.group,
            [&](CHistoryUndoManager* m) {
                if (fail) throw std::runtime_error("no name");
                return describe(m);
            },
            "start"));
        session.put(*session.docs[0], "a");
        fail = true;
        // The new member has to be described here. The exception must stop at the journal and not
        // come out of the group's own call, where it would end the test.
        session.add("second");
        EXPECT_TRUE(journal.HasFailed());
        EXPECT_NE(journal.GetError().find("no name"), std::string::npos);
        const size_t written = journal.GetRecordCount();
        // The document still takes this edit, but the stopped journal's count stays the same.
        session.put(*session.docs[0], "b");
        EXPECT_EQ(journal.GetRecordCount(), written);
        journal.Close();
        Session recovered;
        GroupJournalRecovery recovery(&recovered.group, recovered.maker());
        EXPECT_EQ(recovery.ReplayFile(path, "start"), RecoveryStatus::kComplete);
        // Only the edit from before the failure is recovered; "b" was made after the journal had
        // stopped.
        EXPECT_EQ(recovered.docs.at(0)->document.text, "a");
    }
    std::remove(path.c_str());  // (on Windows, once the recovery holding it is gone)
    {
        // A describing function that changes the group stops the journal.
        Session session;
        session.add("first");
        GroupJournalWriter journal;
        auto describe = session.describer();
        bool meddle = false;
        ASSERT_TRUE(journal.Create(
            path, &session.group,
            [&](CHistoryUndoManager* m) {
                // Changes the group from inside the function that the journal calls while it is
                // recording a change of that same group.
                if (meddle) session.group.SetActive(m);
                return describe(m);
            },
            "start"));
        meddle = true;
        session.add("second");
        EXPECT_TRUE(journal.HasFailed());
        journal.Close();
    }
    std::remove(path.c_str());
    {
        // A document maker that throws, or gives a document with a history, stops the
        // replay at its record.
        Session session;
        session.add("first");
        GroupJournalWriter journal;
        ASSERT_TRUE(journal.Create(path, &session.group, session.describer(), "start"));
        session.put(*session.docs[0], "a");
        journal.Close();
        {
            // (Each recovery holds the file locked while it lives.)
            Session throwing;
            // The maker stands for the host's code, and what it throws must end up in the list of
            // problems, not leave ReplayFile.
            GroupJournalRecovery failing(&throwing.group, [](const std::string&) -> GroupDocument {
                throw std::runtime_error("no file");
            });
            EXPECT_EQ(failing.ReplayFile(path, "start"), RecoveryStatus::kStopped);
            EXPECT_NE(failing.GetProblems().back().find("no file"), std::string::npos);
            // A replay stopped at a record cannot be continued: new records would follow some that
            // were never applied.
            EXPECT_FALSE(failing.CanContinue());
        }
        Session used;
        // Made outside the group and then edited, so the maker below hands over a document that is
        // not empty, which the replay must not build on.
        Doc& busy = used.make("first");
        busy.history.ExecuteCommand(journal_host::put(busy.document, 0, "x"), true);
        GroupJournalRecovery refusing(&used.group, [&](const std::string&) {
            return GroupDocument{&busy.history, &busy.registry};
        });
        EXPECT_EQ(refusing.ReplayFile(path, "start"), RecoveryStatus::kStopped);
        EXPECT_NE(refusing.GetProblems().back().find("history already"), std::string::npos);
        // A single document's journal is not a group journal.
        Session other;
        GroupJournalRecovery wrong(&other.group, other.maker());
        // The header of the other kind of journal alone. It is refused at the first line, which is
        // a different outcome from the stops at a record above.
        EXPECT_EQ(wrong.ReplayText("basecommand-journal 2 fingerprint=start *00000000\n", "start"),
                  RecoveryStatus::kRefused);
    }
    std::remove(path.c_str());
    {
        // A member destroyed while followed is a member removed; the journal goes on.
        Session session;
        Doc& first = session.add("first");
        GroupJournalWriter journal;
        // Stays null until the short-lived document exists, so Create describes the first member
        // through the session's own function.
        Doc* passing = nullptr;
        const auto describe = session.describer();
        ASSERT_TRUE(journal.Create(
            path, &session.group,
            [&](CHistoryUndoManager* m) {
                // This document is a local of the test and not one the session made, so the
                // wrapper gives its name and registry itself.
                if (passing && m == &passing->history) return GroupMember{passing->name, &passing->registry};
                return describe(m);
            },
            "start"));
        {
            Doc brief("brief");
            passing = &brief;
            session.group.AddMember(&brief.history);
            session.put(brief, "gone");
            // Made the active one just before it is destroyed, so the group must also drop it as
            // active; the recovered group is checked for that below.
            session.group.SetActive(&brief.history);
        }
        // Written after the destruction, to show that losing a followed member does not stop the
        // journal.
        session.put(first, "a");
        EXPECT_FALSE(journal.HasFailed()) << journal.GetError();
        journal.Close();
        Session recovered;
        GroupJournalRecovery recovery(&recovered.group, recovered.maker());
        EXPECT_EQ(recovery.ReplayFile(path, "start"), RecoveryStatus::kComplete);
        // The names keep a document that has left, in the order of joining, so index 1 still finds
        // it below.
        ASSERT_EQ(recovery.GetNames(), (std::vector<std::string>{"first", "brief"}));
        EXPECT_EQ(recovered.docs[0]->document.text, "a");
        // Its edits come back although it is no longer a member: the replay makes the document,
        // applies its records and then removes it.
        EXPECT_EQ(recovered.docs[1]->document.text, "gone");
        EXPECT_FALSE(recovered.group.IsMember(recovery.GetDocument(1)));
        EXPECT_EQ(recovered.group.GetActive(), nullptr);
    }
    std::remove(path.c_str());
    {
        // A translator that edits another document while a record is written stops the journal.
        Session session;
        Doc& first = session.add("first");
        Doc& second = session.add("second");
        GroupJournalWriter journal;
        ASSERT_TRUE(journal.Create(path, &session.group, session.describer(), "start"));
        // Runs the given function when the translator is used, here while the edit of the first
        // document is being recorded, so an edit of the second falls inside that record.
        group_session::Meddling meddling([&] { session.put(second, "m"); });
        // Set only after Create, so the meddling begins with the edit below.
        first.registry.SetTranslator(&meddling);
        session.put(first, "a");
        EXPECT_TRUE(journal.HasFailed());
        EXPECT_NE(journal.GetError().find("another document"), std::string::npos);
        // The session outlives the translator, so its registry must not keep a pointer to it.
        first.registry.SetTranslator(nullptr);
        journal.Close();
    }
    std::remove(path.c_str());
}

// A journal left with a linked action and a group open, recovered and continued: the
// second recovery gives the continued session, the linked actions of both sessions
// still linked, whether the first session's last record was torn or not.
TEST(GroupJournal, AContinuedJournalRecoversBothSessions) {
    for (const bool torn : {false, true}) {
        SCOPED_TRACE(torn ? "torn" : "whole");
        const std::string path = scratch::file("group_continued");
        std::string tornState;
        {
            Session session;
            Doc& first = session.add("first");
            Doc& second = session.add("second");
            GroupJournalWriter journal;
            ASSERT_TRUE(journal.Create(path, &session.group, session.describer(), "start"));
            session.put(first, "a");
            {
                LinkedActionScope replace(&session.group, "replace");
                session.put(first, "1");
                session.put(second, "2");
            }
            first.history.SetClean();
            Doc& third = session.add("third");
            session.group.SetActive(&third.history);
            // The state just before "t", which is what the torn file must recover to.
            tornState = session.state();
            session.put(third, "t");
            // Still open when the journal is closed below. This scope and the inner one end with
            // the block, but by then nothing records their closing.
            LinkedActionScope open("open");
            open.Join(&first.history);
            open.Join(&third.history);
            session.put(third, "o");
            kest::fwk::ComplexCommandScope inner(&first.history, "inner");
            session.put(first, "i");
            journal.Close();  // as a kill leaves it: the groups open
        }
        if (torn) {
            // Back to before "t", with the half of its record a cut write leaves.
            const std::string text = readFile(path);
            // Finds the first edit recorded for the third document, which is the put of "t", since
            // the joining and the change of active document come before it.
            size_t end = text.find(" record doc=3");
            // Moves back to the start of that line, so the cut keeps whole records before it.
            end = text.rfind('\n', end) + 1;
            // The 12 bytes kept are fewer than the searched text itself has, so they cannot reach
            // the newline and the record is surely incomplete. The later records, with the open
            // groups, are gone as well.
            std::ofstream(path, std::ios::binary | std::ios::trunc) << text.substr(0, end) << text.substr(end, 12);
        }

        // Lives outside the block below, because its state is compared after the continued journal
        // has been closed and recovered again.
        Session session;
        {
            GroupJournalRecovery recovery(&session.group, session.maker());
            ASSERT_EQ(recovery.ReplayFile(path, "start"),
                      torn ? RecoveryStatus::kCompleteTornTail : RecoveryStatus::kComplete);
            if (torn) {
                EXPECT_EQ(session.state(), tornState);
            }
            ASSERT_TRUE(recovery.CanContinue());
            const size_t replayed = recovery.GetRecordsReplayed();
            GroupJournalWriter journal;
            ASSERT_TRUE(journal.Continue(recovery, session.describer())) << journal.GetError();
            // A recovery can be continued once; after that the file belongs to the writer.
            EXPECT_FALSE(recovery.CanContinue());
            EXPECT_EQ(journal.GetRecordCount(), replayed + 1);  // and the session's mark
            // Called after Continue so that the closing is recorded. Done before it, the next
            // replay would still find the groups open. In the torn case none is open.
            recovery.CloseOpenGroups();                         // journaled
            Doc& first = *session.docs[0];
            Doc& second = *session.docs[1];
            Doc& third = *session.docs[2];
            third.history.Undo();   // the open one, closed by the recovery, in the first too
            // The linked action can be undone here because the first document's part of the later
            // one was taken back just before; otherwise that part would lie on top.
            second.history.Undo();  // the first session's linked action, in both
            // Holds in both runs: "i" was undone above or never recovered, and "1" went with the
            // linked action.
            EXPECT_EQ(first.document.text, "a");
            // Brings the first session's action forth again, in the second document too, so a link
            // recovered from the file works in both directions.
            first.history.Redo();
            {
                LinkedActionScope all(&session.group, "all");
                session.put(first, "x");
                session.put(second, "y");
                session.put(third, "z");
            }
            Doc& fourth = session.add("fourth");
            session.put(fourth, "f");
            // Leaves while it still holds a part of "all", so the next undo has to reach a
            // document outside the group.
            session.group.RemoveMember(&second.history);
            third.history.Undo();  // "all", the part of the second too
            third.history.SetClean();
            session.group.SetActive(&fourth.history);
            EXPECT_FALSE(journal.HasFailed()) << journal.GetError();
            journal.Close();
        }

        {
            Session again;
            GroupJournalRecovery recovery(&again.group, again.maker());
            EXPECT_EQ(recovery.ReplayFile(path, "start"), RecoveryStatus::kComplete);
            std::string problems;
            for (const std::string& problem : recovery.GetProblems()) problems += problem + "\n";
            // The fragment left by the first session stays in the file and is reported, yet the
            // status is complete. The report must appear in the torn run and only there.
            EXPECT_EQ(problems.find("earlier session") != std::string::npos, torn) << problems;
            EXPECT_EQ(again.state(), session.state()) << readFile(path);
            // Still linked after both sessions: a redo takes "all" forth in every document.
            again.docs[0]->history.Redo();
            // Nothing is left to redo in the other two, although only the first was asked. The
            // second has left the group, but its part moves with the rest.
            EXPECT_EQ(again.docs[1]->history.GetRedoCount(), 0u);
            EXPECT_EQ(again.docs[2]->history.GetRedoCount(), 0u);
        }
        std::remove(path.c_str());
    }
}

// A document that left keeps the group the journal left open in it: were the recovery
// to close it, unjournaled, a member's linked step it blocked would go through in the
// continued session and stop the next replay.
TEST(GroupJournal, ADocumentThatLeftKeepsTheGroupsTheJournalLeftOpen) {
    const std::string path = scratch::file("group_left_open");
    {
        Session session;
        Doc& first = session.add("first");
        Doc& second = session.add("second");
        GroupJournalWriter journal;
        ASSERT_TRUE(journal.Create(path, &session.group, session.describer(), "start"));
        {
            // Gives both documents a part of one action, so that what blocks a step in one also
            // blocks it in the other.
            LinkedActionScope both(&session.group, "both");
            session.put(first, "1");
            session.put(second, "2");
        }
        kest::fwk::ComplexCommandScope open(&second.history, "open");
        // Leaves with the group still open, so the journal has no record after this that closes
        // it.
        session.group.RemoveMember(&second.history);
        journal.Close();  // as a kill leaves it
    }
    std::string continued;
    {
        Session session;
        GroupJournalRecovery recovery(&session.group, session.maker());
        ASSERT_EQ(recovery.ReplayFile(path, "start"), RecoveryStatus::kComplete);
        GroupJournalWriter journal;
        ASSERT_TRUE(journal.Continue(recovery, session.describer())) << journal.GetError();
        // Closes groups only in documents that are still members; the second has left, so its open
        // group stays, as the next check shows.
        recovery.CloseOpenGroups();
        EXPECT_EQ(session.docs[1]->history.GetComplexStackCount(), 1u);
        EXPECT_FALSE(session.docs[0]->history.Undo());  // the part in the second is held by its group
        // Taken after the refused undo, so the next replay has to arrive at the same state with
        // that step refused.
        continued = session.state();
        journal.Close();
    }
    Session again;
    GroupJournalRecovery recovery(&again.group, again.maker());
    EXPECT_EQ(recovery.ReplayFile(path, "start"), RecoveryStatus::kComplete);
    EXPECT_EQ(again.state(), continued);
    std::remove(path.c_str());
}

// What continuing requires: the whole file replayed, by this recovery, once, onto the
// group as the replay left it. A refused Continue leaves the file as it was; the lock
// goes from the recovery to the writer, so no other recovery or writer gets in.
TEST(GroupJournal, ContinuesOnlyAWholeReplayOfTheGroupAsItLeftIt) {
    const std::string path = scratch::file("group_continue_refused");
    {
        Session session;
        session.add("first");
        Doc& second = session.add("second");
        GroupJournalWriter journal;
        ASSERT_TRUE(journal.Create(path, &session.group, session.describer(), "start"));
        session.put(second, "b");
        journal.Close();
    }
    // The intact bytes, put back after each step below that changes the file.
    const std::string written = readFile(path);
    // Replays the file, lets the caller disturb something between the replay and Continue, and
    // expects a refusal for the given reason with the file left as it was.
    const auto refused = [&](const std::function<void(Session&, GroupJournalRecovery&)>& meddle,
                             const std::string& why) {
        Session session;
        GroupJournalRecovery recovery(&session.group, session.maker());
        recovery.ReplayFile(path, "start");
        meddle(session, recovery);
        // Read after the disturbance, because one of the cases writes to the file itself; only the
        // refused Continue must leave it alone.
        const std::string before = readFile(path);
        GroupJournalWriter journal;
        EXPECT_FALSE(journal.Continue(recovery, session.describer())) << why;
        EXPECT_NE(journal.GetError().find(why), std::string::npos) << journal.GetError();
        EXPECT_FALSE(journal.IsOpen());
        EXPECT_EQ(readFile(path), before) << why;
    };
    refused([](Session& s, GroupJournalRecovery&) { s.add("late"); }, "joined the group after the replay");
    refused([](Session& s, GroupJournalRecovery&) { s.group.RemoveMember(&s.docs[0]->history); },
            "'first' left the group after the replay");
    // Uses the recovery up with a first writer. That one has been closed, so what refuses the
    // second is the spent recovery and not the lock.
    refused(
        [&](Session& s, GroupJournalRecovery& recovery) {
            GroupJournalWriter before;
            ASSERT_TRUE(before.Continue(recovery, s.describer()));
            before.Close();
        },
        "did not replay a whole group journal file");
    // The writer in the case above added to the file, so the steps below start again from the
    // intact bytes.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << written;
    {
        Session session;
        GroupJournalRecovery fromText(&session.group, session.maker());
        // The same whole journal, but given as text: there is no file behind it to lock or to
        // append to.
        fromText.ReplayText(written, "start");
        EXPECT_FALSE(fromText.CanContinue());
    }
    // A damaged record stops the replay: the journal cannot go on after it.
    std::string damaged = written;
    // Changes a single byte and keeps the newline, so the line is complete but wrong. That stops
    // the replay, where a line cut short at the end would only count as torn.
    damaged[damaged.rfind("b")] = 'c';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
    {
        Session session;
        GroupJournalRecovery recovery(&session.group, session.maker());
        EXPECT_EQ(recovery.ReplayFile(path, "start"), RecoveryStatus::kStopped);
        EXPECT_FALSE(recovery.CanContinue());
        GroupJournalWriter journal;
        EXPECT_FALSE(journal.Continue(recovery, session.describer()));
        EXPECT_EQ(readFile(path), damaged);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << written;

    Session session;
    GroupJournalRecovery recovery(&session.group, session.maker());
    ASSERT_EQ(recovery.ReplayFile(path, "start"), RecoveryStatus::kComplete);
    // Tries the file with a recovery of its own, which is destroyed on return, so a lock it did
    // get does not stay behind for the next step.
    const auto lockedOut = [&] {
        Session other;
        GroupJournalRecovery second(&other.group, other.maker());
        return second.ReplayFile(path, "start") == RecoveryStatus::kRefused;
    };
    EXPECT_TRUE(lockedOut());  // between the replay and the writer
    GroupJournalWriter journal;
    ASSERT_TRUE(journal.Continue(recovery, session.describer()));
    EXPECT_TRUE(lockedOut());
    GroupJournalWriter rival;
    // Creating anew is refused as well, though it comes from the same process and names the same
    // group.
    EXPECT_FALSE(rival.Create(path, &session.group, session.describer(), "start"));
    journal.Close();
    // The first recovery is still alive, so this also shows that it no longer holds the lock it
    // handed over.
    EXPECT_FALSE(lockedOut());
    std::remove(path.c_str());
}

}  // namespace
