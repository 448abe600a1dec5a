// The writer's and the reader's callbacks into the host, and their allocations:
// a host exception or a failed allocation at any point never reaches the manager
// from the writer, never loses or doubles a reference, and leaves a journal that
// replays to the state before or after the operation.
#include "group_session.h"
#include "journal_host.h"
#include "support/scratch.h"
#if defined(BASECOMMAND_ALLOCATION_TABLES)
#include "support/allocation_sweep.h"
#include "support/failing_alloc.h"
#endif

#include <kest/fwk/journal/group_journal.h>
#include <kest/fwk/journal/history_file.h>
#include <kest/fwk/journal/recovery.h>
#include <kest/fwk/journal/writer.h>

#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

namespace {

using journal_host::put;
using journal_host::readBytes;
using kest::fwk::CBaseCommand;
using kest::fwk::ICommand;
using kest::fwk::ICommandParam;
using kest::fwk::RefCountedAutoPtr;
using kest::fwk::journal::CommandRegistry;
using kest::fwk::journal::JournalRecovery;
using kest::fwk::journal::JournalWriter;
using kest::fwk::journal::RecoveryStatus;
using ::testing::HasSubstr;

// Every journal here is both created and replayed with this one value, so a mismatched fingerprint
// cannot be the reason a replay stops.
const char kFingerprint[] = "failures";

/// What a host callback does when the journal calls it.
struct Trap {
    // Off by default, so trapped parameters can be built, journaled and replayed normally until a
    // test raises the flag.
    bool armed = false;
    std::function<void()> spring = [] { throw std::runtime_error("the host's callback failed"); };
    // Springing does not clear the flag: the trap goes off at each readable-form call until a test
    // lowers it. A test that replays a journal holding a trapped parameter has to lower it first,
    // because reading the parameter back passes through here too.
    void maybe() {
        if (armed) spring();
    }
};

// One instance serves the whole process, because the registry's factory creates parameters with no
// argument through which a trap could be passed. Whatever a test changes in it therefore carries
// over to the next test unless it is reset.
Trap& trap() {
    static Trap instance;
    return instance;
}

/// A text parameter whose readable form, in either direction, springs the trap.
class TrappedText : public journal_host::Text {
public:
    // The default empty value serves the registry's factory, which makes a blank parameter that
    // SetParamFromReadableForm then fills in.
    explicit TrappedText(const std::string& value = std::string()) : Text(value) {}
    const char* GetTypeName() const override { return "trapped"; }
    // The copy is again a TrappedText, so a cloned command springs the trap just as its source
    // does.
    ICommandParam* Clone() const override { return new TrappedText(value()); }
    void GetParamInReadableForm(const kest::fwk::ICommandParamTranslator* translator,
                                std::vector<std::string>& out) override {
        // Sprung before the base class runs, so when the trap throws, nothing has been added to
        // the output list.
        trap().maybe();
        Text::GetParamInReadableForm(translator, out);
    }
    void SetParamFromReadableForm(const kest::fwk::ICommandParamTranslator* translator,
                                  const std::vector<std::string>& in) override {
        // Sprung before the base class runs, so a throw here leaves the parameter with the value
        // it was made with.
        trap().maybe();
        Text::SetParamFromReadableForm(translator, in);
    }
};

struct Host : journal_host::Host {
    Host() {
        // The name must equal what TrappedText::GetTypeName returns, since a replay has only the
        // journaled type name to find the factory by.
        registry.RegisterParam("trapped", [] { return new TrappedText; });
    }
    /// A put that carries a trapped parameter as well.
    RefCountedAutoPtr<ICommand> trappedPut(const std::string& piece) {
        // The position is the length of the text when the command is built, not when it runs. With
        // "a" in the document the piece goes to position 1; an edit made between building and
        // running would not move it.
        RefCountedAutoPtr<ICommand> command = put(document, document.text.size(), piece);
        // The command is handed the raw pointer and nothing here deletes the parameter.
        command->AddParam("note", new TrappedText("n"));
        return command;
    }
};

// Replays the journal into a fresh host and returns the state it reaches. The recovery's status is
// dropped, so a replay that stops early shows up only as a state that differs from the expected
// one. Callers close the writer and lower the trap before calling.
std::string replayed(const std::string& path) {
    Host reader;
    JournalRecovery recovery(&reader.history, &reader.registry);
    recovery.ReplayFile(path, kFingerprint);
    return reader.state();
}

// --- host exceptions ----------------------------------------------------------------

struct WriterCallback {
    // Serves as the scratch file's name and as the suffix of the test's name, so it may hold only
    // letters, digits and underscores. The test also compares it to choose which edit to make.
    const char* name;
    std::function<void(Host&)> arm;  // sets the trap up, then the operation runs
    // A part of the expected GetError text, matched with HasSubstr, so the writer may put its own
    // words around it.
    const char* error;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in place
// of the struct's raw bytes.
void PrintTo(const WriterCallback& row, std::ostream* out) { *out << row.name; }

/// A translator that throws.
class ThrowingTranslator : public kest::fwk::ICommandParamTranslator {
public:
    std::string ToReadable(const std::string&) const override { throw std::runtime_error("no translation"); }
    std::string FromReadable(const std::string&) const override { throw std::runtime_error("no translation"); }
};

// Only the first row arms the trap. The second makes the same trapped edit with the trap down, so
// its failure comes from the translator, and the third fails in the type function.
const WriterCallback kWriterCallbacks[] = {
    {"ReadableFormThrows", [](Host&) { trap().armed = true; }, "the host's code threw: the host's callback failed"},
    {"TranslatorThrows",
     [](Host& h) {
         // Static because the registry receives a pointer and uses it after this lambda has
         // returned, when the edit is recorded.
         static const ThrowingTranslator translator;
         h.registry.SetTranslator(&translator);
     },
     "no translation"},
    {"TypeFunctionThrows",
     [](Host& h) {
         h.registry.SetTypeFunction([](ICommand&) -> std::string { throw std::runtime_error("no type"); });
         h.registry.RegisterCommand("batch", [] { return new CBaseCommand("batch"); });
     },
     "no type"},
};

class WriterCallbackTest : public ::testing::TestWithParam<WriterCallback> {
protected:
    // Replaces the whole trap, putting back both the flag and the default action, and runs even
    // when an ASSERT has ended the test early.
    void TearDown() override { trap() = Trap(); }
};

// A callback that throws while a record is written must cost the journal that record and what
// follows, but not the user's edit. The host goes on with the edit in its history, while the
// journal replays to the state just before it.
TEST_P(WriterCallbackTest, StopsTheWriterNotTheEdit) {
    const WriterCallback& row = GetParam();
    const std::string path = scratch::file(row.name);
    Host host;
    JournalWriter journal;
    ASSERT_TRUE(journal.Create(path, &host.history, &host.registry, kFingerprint));
    host.history.ExecuteCommand(put(host.document, 0, "a"), true);
    const std::string before = host.state();
    // Armed only after the first put is journaled and the state is noted, so the journal holds
    // exactly one good record when the failure comes.
    row.arm(host);
    RefCountedAutoPtr<ICommand> edit = std::string(row.name) == "TypeFunctionThrows"
                                           ? RefCountedAutoPtr<ICommand>(new CBaseCommand("plain"))
                                           : host.trappedPut("b");
    EXPECT_NO_THROW(host.history.ExecuteCommand(edit, true));
    trap().armed = false;
    EXPECT_TRUE(journal.HasFailed());
    EXPECT_THAT(journal.GetError(), HasSubstr(row.error));
    // Compares the pointers, so the history must hold this very command and not a copy of it.
    EXPECT_EQ(host.history.GetNextUndoCommand(), edit.get()) << "the edit is recorded all the same";
    // AddRef returns the new count. A reference leaked on the failure path would make it 4, and
    // one lost would make it 2.
    EXPECT_EQ(edit->AddRef(), 3) << "the history's reference, the handle's and this one";
    // Gives back the reference taken by the check above.
    edit->Release();
    journal.Close();
    EXPECT_EQ(replayed(path), before);
}

// An edit the host's code makes while a record is written is journaled after it.
TEST(WriterCallbackTest, AnEditMadeWhileARecordIsWrittenIsJournaledAfterIt) {
    const std::string path = scratch::file("calls_back");
    Host host;
    JournalWriter journal;
    ASSERT_TRUE(journal.Create(path, &host.history, &host.registry, kFingerprint));
    // Runs inside the writing of the record for "b". Both puts use position 0, so their order
    // shows in the text: "b" and then "sneak" gives "sneakb", while the reverse order would replay
    // to "bsneak". The nested put carries no trapped parameter, so it does not spring the trap
    // again.
    trap().spring = [&host] { host.history.ExecuteCommand(put(host.document, 0, "sneak"), true); };
    trap().armed = true;
    host.history.ExecuteCommand(host.trappedPut("b"), true);
    // Reset by hand, because a plain TEST does not run the fixture's TearDown. It has to come
    // before the replay, which reads the trapped parameter back, and before the host goes away,
    // since the action holds a reference to it.
    trap() = Trap();
    EXPECT_FALSE(journal.HasFailed()) << journal.GetError();
    journal.Close();
    EXPECT_EQ(replayed(path), host.state());
}

INSTANTIATE_TEST_SUITE_P(Callbacks, WriterCallbackTest, ::testing::ValuesIn(kWriterCallbacks),
                         [](const ::testing::TestParamInfo<WriterCallback>& row) {
                             return std::string(row.param.name);
                         });

/// A journal of three records: put a, a trapped put b, put c.
std::string trappedJournal(const std::string& path) {
    Host host;
    // Declared after the host, so it is destroyed first and lets go of the history while that
    // still exists. The same order is kept wherever a writer or a recovery is paired with a host.
    JournalWriter journal;
    EXPECT_TRUE(journal.Create(path, &host.history, &host.registry, kFingerprint));
    host.history.ExecuteCommand(put(host.document, 0, "a"), true);
    host.history.ExecuteCommand(host.trappedPut("b"), true);
    host.history.ExecuteCommand(put(host.document, 0, "c"), true);
    return path;
}

struct ReaderCallback {
    const char* name;
    std::function<void(Host&)> arm;
    const char* problem;
};

void PrintTo(const ReaderCallback& row, std::ostream* out) { *out << row.name; }

const ReaderCallback kReaderCallbacks[] = {
    {"SetFromReadableFormThrows", [](Host&) { trap().armed = true; },
     "line 3: the host's code threw while replaying the record: the host's callback failed"},
    {"FactoryThrows",
     [](Host& h) {
         // A second registry whose factory for the trapped type throws.
         h.registry.~CommandRegistry();
         // Built again at the same address, so whatever points at the host's registry still finds
         // one there. The new registry is empty, which is why the host's own types are registered
         // again before the throwing factory takes the trapped type's place.
         new (&h.registry) CommandRegistry;
         journal_host::registerHost(h.registry, h.document);
         h.registry.RegisterParam("trapped", []() -> ICommandParam* { throw std::runtime_error("no parameter"); });
     },
     "line 3: the host's code threw while replaying the record: no parameter"},
    {"ActionThrows",
     [](Host& h) {
         h.history.RegisterSink(nullptr);
         trap().spring = [] { throw std::runtime_error("the action failed"); };
         // The sink throws when the trapped put is recorded again.
         struct Thrower : kest::fwk::ICommandManagerSink {
             void OnOpenComplex(CBaseCommand*, size_t) override {}
             void OnCloseComplex(CBaseCommand*, size_t) override {}
             void OnAddCommand(ICommand* command, CBaseCommand*, size_t) override {
                 // Only the trapped put carries a note, so put a goes through and is restored
                 // before the replay fails on the second record.
                 if (command->GetParam("note")) throw std::runtime_error("the sink failed");
             }
         };
         // Static because the history keeps using the sink after this lambda returns, during the
         // replay.
         static Thrower thrower;
         h.history.RegisterSink(&thrower);
     },
     "line 3: the host's code threw while replaying the record: the sink failed"},
};

class ReaderCallbackTest : public ::testing::TestWithParam<ReaderCallback> {
protected:
    void TearDown() override { trap() = Trap(); }
};

// A callback that throws during a replay must stop it at the record concerned: what came before
// stays restored, the problem names the line, and the recovery refuses to be continued.
TEST_P(ReaderCallbackTest, StopsTheReplayAtThatRecord) {
    const ReaderCallback& row = GetParam();
    const std::string path = trappedJournal(scratch::file(row.name));
    Host host;
    // Armed only now, since trappedJournal wrote the file through a host of its own and needed the
    // trap down to do it.
    row.arm(host);
    JournalRecovery recovery(&host.history, &host.registry);
    EXPECT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kStopped);
    trap().armed = false;
    ASSERT_FALSE(recovery.GetProblems().empty());
    EXPECT_THAT(recovery.GetProblems().back(), HasSubstr(row.problem));
    EXPECT_THAT(recovery.GetProblems().back(), HasSubstr("1 record before it is restored"));
    // Only put a counts. The trapped put failed part way, and put c after it was not replayed
    // although nothing is wrong with it.
    EXPECT_EQ(recovery.GetRecordsReplayed(), 1u);
    EXPECT_FALSE(recovery.CanContinue());
    while (host.history.GetComplexStackCount() > 0) host.history.CloseComplex();
    host.history.ClearUndoStack();
    kest::fwk::ICommandManagerSink* none = nullptr;
    host.history.UnregisterSink(none);
}

INSTANTIATE_TEST_SUITE_P(Callbacks, ReaderCallbackTest, ::testing::ValuesIn(kReaderCallbacks),
                         [](const ::testing::TestParamInfo<ReaderCallback>& row) {
                             return std::string(row.param.name);
                         });

// --- allocation failures ----------------------------------------------------------
#if defined(BASECOMMAND_ALLOCATION_TABLES)

struct Allocating {
    const char* name;
    // Runs before the failure is armed, so its allocations are neither counted nor made to fail.
    std::function<void(Host&)> setup;
    // The only part that runs with the failure armed.
    std::function<void(Host&)> operation;
};

void PrintTo(const Allocating& row, std::ostream* out) { *out << row.name; }

const Allocating kAllocating[] = {
    {"Recording", [](Host&) {},
     [](Host& h) { h.history.ExecuteCommand(put(h.document, 0, "a long piece of text"), true); }},
    {"OpeningAGroup", [](Host&) {}, [](Host& h) { h.history.CreateComplex("A group with a long name", nullptr); }},
    // Set up in one change: the history's change log keeps the room of the batches it
    // told, and a close reusing it would allocate nothing.
    {"ClosingAGroup", [](Host& h) { h.history.CreateComplex("G", nullptr); },
     [](Host& h) { h.history.CloseComplex(); }},
    {"UndoSteps",
     [](Host& h) {
         // Three edits, so that undoing two of them is several steps in one call and still leaves
         // one edit to undo.
         for (const char* piece : {"a", "b", "c"}) h.history.ExecuteCommand(put(h.document, 0, piece), true);
     },
     [](Host& h) { h.history.UndoSteps(2); }},
    {"SavedPoint", [](Host& h) { h.history.ExecuteCommand(put(h.document, 0, "a"), true); },
     [](Host& h) { h.history.SetClean(); }},
    {"Trimming",
     [](Host& h) {
         // With three edits recorded, a depth of 1 makes the history drop two of them in one
         // operation.
         for (const char* piece : {"a", "b", "c"}) h.history.ExecuteCommand(put(h.document, 0, piece), true);
     },
     [](Host& h) { h.history.SetUndoDepth(1); }},
};

class WriterAllocationTest : public ::testing::TestWithParam<Allocating> {};

TEST_P(WriterAllocationTest, AFailedAllocationLeavesAJournalOfBeforeOrAfter) {
    const Allocating& row = GetParam();
    const std::string path = scratch::file("journal");  // (its directory is no allocation of a run)
    // One round with allocation k set to fail, on a new host and journal. It returns whether the
    // failure happened; false means the operation finished without getting as far as allocation k.
    const auto run = [&](size_t k) {
        bool failed = false;
        // Removes what the previous round wrote, so that each round creates its journal from
        // nothing.
        std::remove(path.c_str());
        {
            Host host;
            JournalWriter journal;
            const bool created = journal.Create(path, &host.history, &host.registry, kFingerprint);
            EXPECT_TRUE(created);
            // A fatal ASSERT returns void and so cannot be used in a lambda that returns bool; the
            // check and the early return stand in for it.
            if (!created) return false;
            row.setup(host);
            const std::string before = host.state();
            bool threw = false;
            failing_alloc::arm(k);
            // Only bad_alloc is expected here. Any other exception escapes the lambda and fails
            // the test.
            try {
                row.operation(host);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            // Disarmed before anything else, because reading the state, closing and replaying all
            // allocate and must not be hit by the failure.
            failing_alloc::disarm();
            failed = failing_alloc::fired();
            const std::string after = host.state();
            if (threw) {
                EXPECT_FALSE(journal.HasFailed()) << "allocation " << k << ": the library's failure, not the writer's";
            }
            // A writer may fail only in a round where an allocation did.
            EXPECT_TRUE(failed || !journal.HasFailed()) << journal.GetError();
            journal.Close();
            const std::string replay = replayed(path);
            // Cuts off the document's part of the state and keeps what starts at " undo[", so that
            // two states can be compared by their histories alone.
            const auto history = [](const std::string& state) { return state.substr(state.find(" undo[")); };
            if (threw) {
                // The library may have run the command and recorded nothing, as it promises:
                // the journal holds the history, not a change that never reached it.
                EXPECT_EQ(history(replay), history(after)) << "allocation " << k;
            } else if (journal.HasFailed()) {
                // The failed writer may have stopped before or after the operation's record
                // reached the file, so both states are accepted, but nothing between them.
                EXPECT_TRUE(replay == before || replay == after) << "allocation " << k << ": " << replay;
            } else {
                // Either no allocation failed or the failure was absorbed, so the journal must
                // hold the complete operation.
                EXPECT_EQ(replay, after) << "allocation " << k;
            }
        }
        return failed;
    };
    failing_alloc::everyAllocation(run, 400);
}

INSTANTIATE_TEST_SUITE_P(Operations, WriterAllocationTest, ::testing::ValuesIn(kAllocating),
                         [](const ::testing::TestParamInfo<Allocating>& row) { return std::string(row.param.name); });

// Once its buffers have grown, the writer allocates nothing of its own: an operation
// journaled makes as many allocations as on a history told to an observer that does
// nothing (the history's telling allocates what it allocates).
TEST(WriterAllocationTest, AJournaledOperationAllocatesNoMoreThanOneToldToNobody) {
    // Registered on the unjournaled host so that its history also does the work of telling an
    // observer. Without it that work would be counted on the journaled side alone.
    struct Nobody : kest::fwk::IHistoryChangeObserver {
        void OnHistoryChanges(kest::fwk::CHistoryUndoManager*, const kest::fwk::HistoryChange*, size_t) override {}
    } nobody;
    const struct {
        const char* name;
        std::function<void(Host&)> operation;
    } rows[] = {
        {"recording", [](Host& h) { h.history.ExecuteCommand(put(h.document, 0, "ab"), true); }},
        {"undo and redo",
         [](Host& h) {
             h.history.Undo();
             h.history.Redo();
         }},
        {"a group",
         [](Host& h) {
             h.history.CreateComplex("G", nullptr);
             h.history.ExecuteCommand(put(h.document, 0, "c"), true);
             h.history.CloseComplex();
         }},
    };
    for (const auto& row : rows) {
        const std::string path = scratch::file("allocations");
        Host alone;
        Host journaled;
        JournalWriter journal;
        ASSERT_TRUE(journal.Create(path, &journaled.history, &journaled.registry, kFingerprint));
        alone.history.RegisterChangeObserver(&nobody);
        for (Host* host : {&alone, &journaled}) {
            host->history.SetUndoDepth(4);  // trimming is part of each recording
            // Six rounds before the measured one let the buffers grow. For a row that records one
            // entry a round, they also pass the depth of 4, so the measured recording trims an old
            // entry, as later ones would.
            for (int i = 0; i < 6; ++i) row.operation(*host);
        }
        const auto allocations = [&](Host& host) {
            // The largest size_t is a count no operation reaches, so nothing fails and the helper
            // only counts.
            failing_alloc::arm(static_cast<size_t>(-1));
            row.operation(host);
            failing_alloc::disarm();
            return failing_alloc::allocations();
        };
        EXPECT_EQ(allocations(journaled), allocations(alone)) << row.name;
        EXPECT_FALSE(journal.HasFailed()) << journal.GetError();
        alone.history.UnregisterChangeObserver(&nobody);
        journal.Close();
        std::remove(path.c_str());
    }
}

TEST(ReaderAllocationTest, AFailedAllocationStopsTheReplayAndNothingLeaks) {
    const std::string path = scratch::file("reader");
    std::string expected;
    {
        Host host;
        JournalWriter journal;
        ASSERT_TRUE(journal.Create(path, &host.history, &host.registry, kFingerprint));
        host.history.ExecuteCommand(put(host.document, 0, "a"), true);
        host.history.CreateComplex("G", nullptr);
        host.history.ExecuteCommand(put(host.document, 0, "b"), true);
        host.history.CloseComplex();
        host.history.Undo();
        host.history.SetClean();
        // Taken while the journal is still open; leaving the block then ends the writer before the
        // first replay reads the file.
        expected = host.state();
    }
    // The host and the recovery are built before arming, so only allocations made inside
    // ReplayFile are counted. Here a failure at any of them must keep the replay from being
    // complete, whereas the group reader's test accepts failures that are absorbed.
    const auto run = [&](size_t k) {
        bool failed = false;
        {
            Host host;
            JournalRecovery recovery(&host.history, &host.registry);
            failing_alloc::arm(k);
            // Gives the later checks a defined value if ReplayFile throws and the assignment does
            // not happen.
            RecoveryStatus status = RecoveryStatus::kNotRun;
            EXPECT_NO_THROW(status = recovery.ReplayFile(path, kFingerprint)) << "allocation " << k;
            failing_alloc::disarm();
            failed = failing_alloc::fired();
            if (!failed) {
                EXPECT_EQ(status, RecoveryStatus::kComplete);
                EXPECT_EQ(host.state(), expected);
            } else {
                EXPECT_NE(status, RecoveryStatus::kComplete) << "allocation " << k;
            }
        }
        return failed;
    };
    failing_alloc::everyAllocation(run, 2000);
}

// The group journal's operations that call back (the describing function, the
// members' writers, the document maker): a failed allocation anywhere leaves a
// journal of the session before the operation or after it, and a replay that fails
// for memory stops without throwing.
struct GroupAllocating {
    const char* name;
    std::function<void(group_session::Session&)> setup;
    std::function<void(group_session::Session&)> operation;
};

void PrintTo(const GroupAllocating& row, std::ostream* out) { *out << row.name; }

using group_session::Session;

// Makes one put in each document while the scope is alive, which joins them into a single linked
// action: an undo in one document then undoes it in the others too.
void linkAll(Session& s) {
    kest::fwk::LinkedActionScope link(&s.group, "L");
    for (const std::unique_ptr<group_session::Doc>& doc : s.docs) Session::put(*doc, "l");
}

// The rows that add a member also create its document inside the operation, so the sweep fails the
// host's own allocations as well as those of the group and its writer.
const GroupAllocating kGroupAllocating[] = {
    {"AddingAMember", [](Session&) {}, [](Session& s) { s.group.AddMember(&s.make("new").history); }},
    {"AddingAMemberWithAHistory", [](Session&) {},
     [](Session& s) {
         group_session::Doc& doc = s.make("new");
         doc.history.ExecuteCommand(put(doc.document, 0, "x"), true);
         doc.document.text.clear();  // the host's maker makes it as it was when it joined
         s.group.AddMember(&doc.history);
     }},
    {"RemovingAMember", [](Session& s) { s.add("second"); },
     [](Session& s) { s.group.RemoveMember(&s.docs[1]->history); }},
    {"MakingOneActive", [](Session& s) { s.add("second"); },
     [](Session& s) { s.group.SetActive(&s.docs[1]->history); }},
    {"ALinkedUndo",
     [](Session& s) {
         s.add("second");
         linkAll(s);
     },
     [](Session& s) { s.docs[0]->history.Undo(); }},
};

class GroupWriterAllocationTest : public ::testing::TestWithParam<GroupAllocating> {};

TEST_P(GroupWriterAllocationTest, AFailedAllocationLeavesAJournalOfBeforeOrAfter) {
    const GroupAllocating& row = GetParam();
    const std::string path = scratch::file("group");  // (its directory is no allocation of a run)
    const auto run = [&](size_t k) {
        bool failed = false;
        {
            Session session;
            // Joined before the journal is created, so the writer has to describe a member that is
            // already there, while members added by the setup are journaled as they come.
            session.add("first");
            kest::fwk::journal::GroupJournalWriter journal;
            EXPECT_TRUE(journal.Create(path, &session.group, session.describer(), kFingerprint));
            row.setup(session);
            // Read after the setup, which runs with the journal open, so this is a state the file
            // should already replay to.
            const std::string before = session.state();
            bool threw = false;
            failing_alloc::arm(k);
            try {
                row.operation(session);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            failing_alloc::disarm();
            failed = failing_alloc::fired();
            const std::string after = session.state();
            journal.Close();
            // Starts with no documents; the maker creates them as the replay asks for them.
            Session recovered;
            kest::fwk::journal::GroupJournalRecovery recovery(&recovered.group, recovered.maker());
            const RecoveryStatus status = recovery.ReplayFile(path, kFingerprint);
            const std::string replay = recovered.state();
            // The replay has to be complete in every case, even when the writer failed. After a
            // throw or a writer's failure either state will do; otherwise only the later one is
            // right. HasFailed is read after Close, so a failure while closing counts too.
            const bool ok = status == RecoveryStatus::kComplete &&
                            (threw || journal.HasFailed() ? replay == before || replay == after : replay == after);
            EXPECT_TRUE(ok) << "allocation " << k << ": " << replay;
        }
        std::remove(path.c_str());
        return failed;
    };
    failing_alloc::everyAllocation(run, 600);
}

INSTANTIATE_TEST_SUITE_P(Operations, GroupWriterAllocationTest, ::testing::ValuesIn(kGroupAllocating),
                         [](const ::testing::TestParamInfo<GroupAllocating>& row) {
                             return std::string(row.param.name);
                         });

/// Journals two documents and a linked action over them, then `more`, in `path`; the
/// session's state at the end.
std::string journalLinkedSession(const std::string& path, const std::function<void(Session&)>& more) {
    Session session;
    session.add("first");
    kest::fwk::journal::GroupJournalWriter journal;
    EXPECT_TRUE(journal.Create(path, &session.group, session.describer(), kFingerprint));
    // Added after Create, unlike the first document, so the journal covers both ways in: a member
    // present at the start and one recorded as joining.
    session.add("second");
    linkAll(session);
    more(session);
    return session.state();
}

TEST(GroupReaderAllocationTest, AFailedAllocationStopsTheReplayWithoutThrowing) {
    const std::string path = scratch::file("group_reader");
    const std::string expected = journalLinkedSession(path, [](Session& session) {
        // Undoing in the second document takes back the linked action in both. The second is then
        // made active before the first is removed, so the replay goes through an undo, a switch
        // and a removal.
        session.docs[1]->history.Undo();
        session.group.SetActive(&session.docs[1]->history);
        session.group.RemoveMember(&session.docs[0]->history);
    });
    const auto run = [&](size_t k) {
        bool failed = false;
        {
            Session recovered;
            kest::fwk::journal::GroupJournalRecovery recovery(&recovered.group, recovered.maker());
            failing_alloc::arm(k);
            RecoveryStatus status = RecoveryStatus::kNotRun;
            EXPECT_NO_THROW(status = recovery.ReplayFile(path, kFingerprint)) << "allocation " << k;
            failing_alloc::disarm();
            failed = failing_alloc::fired();
            // A failure the history absorbs (its entry index falls back to walking the
            // stacks) must leave the replay's outcome as it is; any other stops it.
            if (status == RecoveryStatus::kComplete) {
                EXPECT_EQ(recovered.state(), expected) << "allocation " << k;
            } else {
                // Without a failed allocation the replay has no reason to stop, so any other
                // status must come from a round in which one failed.
                EXPECT_TRUE(failed) << "allocation " << k;
            }
        }
        return failed;
    };
    failing_alloc::everyAllocation(run, 4000);
    std::remove(path.c_str());
}

// A failed allocation refuses the Continue without throwing and leaves the file and the
// recovery as the replay left them, with the writer saying why; a Continue that succeeds
// journals what follows, the close of the group the recovery left open included.
TEST(ContinueAllocationTest, AFailedAllocationRefusesTheContinueAndLeavesTheFile) {
    const std::string path = scratch::file("continue");
    {
        Host host;
        JournalWriter journal;
        ASSERT_TRUE(journal.Create(path, &host.history, &host.registry, kFingerprint));
        host.history.ExecuteCommand(put(host.document, 0, "a"), true);
        // The put that follows replaces the undone one, so the journal holds an undo and a new
        // edit over it as well as a saved point and an open group.
        host.history.Undo();
        host.history.ExecuteCommand(put(host.document, 0, "b"), true);
        host.history.SetClean();
        host.history.CreateComplex("G", nullptr);
        host.history.ExecuteCommand(put(host.document, 1, "c"), true);
        journal.Close();  // the group stays open in the journal
        // Made after the writer has closed, so the file knows nothing of it and a replay ends with
        // the group still open.
        host.history.CloseComplex();
    }
    // The exact bytes serve twice: to show that a refused Continue changed nothing, and to restore
    // the file after one that succeeded.
    const std::string written = readBytes(path);
    const auto run = [&](size_t k) {
        std::string expected;
        bool continued = false;
        bool fired = false;
        {
            Host host;
            JournalRecovery recovery(&host.history, &host.registry);
            // The replay runs before arming, so the sweep covers Continue alone. A group left open
            // at the end of the journal still counts as complete.
            EXPECT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kComplete);
            JournalWriter journal;
            failing_alloc::arm(k);
            EXPECT_NO_THROW(continued = journal.Continue(recovery)) << "allocation " << k;
            failing_alloc::disarm();
            fired = failing_alloc::fired();
            EXPECT_TRUE(continued || fired) << "allocation " << k;
            if (!continued) {
                EXPECT_FALSE(journal.IsOpen()) << "allocation " << k;
                EXPECT_NE(journal.GetError(), "") << "allocation " << k;
                EXPECT_EQ(readBytes(path), written) << "allocation " << k;
                // The recovery is as the replay left it: the Continue may be tried again.
                EXPECT_TRUE(continued = journal.Continue(recovery)) << "allocation " << k << ": " << journal.GetError();
            }
            if (continued) {
                // Done after the Continue, so that closing the group is itself journaled. The put
                // of "d" then lands after the group and not inside it.
                recovery.CloseOpenGroups();
                host.history.ExecuteCommand(put(host.document, 0, "d"), true);
                expected = host.state();
            }
        }
        if (continued) {
            EXPECT_EQ(replayed(path), expected) << "allocation " << k;
            // A Continue that succeeded has added to the file. Without putting the first bytes
            // back, the next round would replay a longer journal whose group is closed, and its
            // comparison with the saved bytes would fail. The temporary stream closes the file at
            // the end of the statement.
            std::ofstream(path, std::ios::binary | std::ios::trunc) << written;
        }
        return fired;
    };
    failing_alloc::everyAllocation(run, 2000);
    std::remove(path.c_str());
}

// A failed allocation refuses the Continue without throwing and leaves the file as the
// replay read it; a Continue that succeeds journals what follows.
TEST(GroupContinueAllocationTest, AFailedAllocationRefusesTheContinueAndLeavesTheFile) {
    const std::string path = scratch::file("group_continue");
    // Nothing is added after the linked action, so it is still there to be undone once the journal
    // is continued.
    journalLinkedSession(path, [](Session&) {});
    const std::string written = readBytes(path);
    const auto run = [&](size_t k) {
        std::string expected;
        bool continued = false;
        bool fired = false;
        {
            Session session;
            kest::fwk::journal::GroupJournalRecovery recovery(&session.group, session.maker());
            EXPECT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kComplete);
            kest::fwk::journal::GroupJournalWriter journal;
            failing_alloc::arm(k);
            EXPECT_NO_THROW(continued = journal.Continue(recovery, session.describer())) << "allocation " << k;
            failing_alloc::disarm();
            fired = failing_alloc::fired();
            EXPECT_TRUE(continued || fired) << "allocation " << k;
            if (continued) {
                // Gives the continued journal something to record that touches both documents, so
                // the replay below fails if the writer did not take up the members and their link
                // correctly.
                session.docs[0]->history.Undo();  // the linked action, in both
                expected = session.state();
            }
        }
        if (continued) {
            Session recovered;
            kest::fwk::journal::GroupJournalRecovery recovery(&recovered.group, recovered.maker());
            EXPECT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kComplete) << "allocation " << k;
            EXPECT_EQ(recovered.state(), expected) << "allocation " << k;
            std::ofstream(path, std::ios::binary | std::ios::trunc) << written;
        } else {
            // Compared after the session and the writer are gone, so this also shows that
            // destroying a refused writer leaves the file alone.
            EXPECT_EQ(readBytes(path), written) << "allocation " << k;
        }
        return fired;
    };
    failing_alloc::everyAllocation(run, 2000);
    std::remove(path.c_str());
}

#endif

}  // namespace
