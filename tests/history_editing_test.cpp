// Merging, commands that changed nothing, the depth and cost limits, and the history
// reads of CHistoryUndoManager, on a small text document whose edits merge as typing does.
#include "support/probe.h"

#include <kest/fwk/history.h>

#include <gmock/gmock.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kest::fwk::CBaseCommand;
using kest::fwk::CHistoryUndoManager;
using kest::fwk::ComplexCommandScope;
using kest::fwk::HistoryStatus;
using kest::fwk::ICommand;
using kest::fwk::ICommandManagerSink;
using kest::fwk::ICostReport;
using kest::fwk::IEffectReport;
using kest::fwk::IHistoryObserver;
using kest::fwk::IMergeableCommand;
using kest::fwk::MergeResult;
using kest::fwk::RecordCommand;
using kest::fwk::RefCountedAutoPtr;
using probe::Outcome;
using probe::ProbeCommand;
using probe::refsOf;

/// An insertion or erasure of `piece` at `at`. Inserts that continue where the last one
/// ended merge, so do erasures just before the last one (backspace); erasing exactly
/// the tail of an insert shortens it, and to nothing annuls it. Costs its piece's size.
class Edit : public ProbeCommand, public IMergeableCommand, public IEffectReport, public ICostReport {
public:
    // Selects the direction for apply(): an insert done and an erasure undone both put the piece
    // in, the other two combinations take it out.
    enum Kind { kInsert, kErase };
    // The document is held by reference, so it must outlive the edit. In EditingTest, `text` is
    // declared before `history` and `handles` and is therefore destroyed after both.
    Edit(const char* tag, std::string& text, Kind kind, size_t at, std::string piece)
        : ProbeCommand(tag), m_text(text), m_kind(kind), m_at(at), m_piece(std::move(piece)) {}

    // Doing and undoing share apply() with opposite directions. That holds only if m_at and
    // m_piece describe the net effect on the document, which is why merge() rewrites those two and
    // leaves the document alone.
    bool DoAction() override { return apply(m_kind == kInsert); }
    bool UndoAction() override { return apply(m_kind != kInsert); }

    // The call is counted before the hook runs, so a hook that throws still shows up in
    // mergeCalls. A hook replaces the normal merge entirely: an answer of kMerged from it does not
    // extend m_piece.
    MergeResult MergeWith(ICommand* next) override {
        ++mergeCalls;
        return hook ? hook(next) : merge(next);
    }
    // An empty piece is the natural no-op: a merge that shortens an insert to nothing ends up here
    // with size 0. The hook lets a test declare an edit with real text a no-op, or throw, or touch
    // the history while it is being asked.
    bool ChangedNothing() override { return nothingHook ? nothingHook() : m_piece.empty(); }
    // The cost follows the piece, so it changes when a merge grows or shortens it: "x" costs 1 and
    // after taking in "yy" the same entry costs 3. A total counted before the merge is then out of
    // date.
    size_t GetCost() override { return costHook ? costHook() : m_piece.size(); }

    // The three hooks are empty by default and can be set or cleared at any time, also after the
    // edit was recorded. They often capture the fixture or locals by reference, so they must not
    // be called after those are gone.
    std::function<MergeResult(ICommand*)> hook;
    std::function<bool()> nothingHook;
    std::function<size_t()> costHook;
    int mergeCalls = 0;

protected:
    // Not public, so an edit can neither live on the stack nor be deleted directly by a test; it
    // goes away through its reference count.
    ~Edit() override = default;

private:
    // Changes the document and reports success in every case that returns. A position past the end
    // makes std::string throw std::out_of_range, so edits have to be done and undone in the order
    // in which their positions were valid.
    bool apply(bool insert) {
        if (insert) {
            m_text.insert(m_at, m_piece);
        } else {
            // Erases by length without comparing the text, so the piece given to an erasure must
            // be exactly what stands at m_at. Otherwise the undo would put different characters
            // back than were taken out.
            m_text.erase(m_at, m_piece.size());
        }
        return true;
    }
    // Takes the effect of `next` into this edit's own position and piece. The document is not
    // touched, since `next` has its effect there already; changing it here too would apply the
    // edit twice.
    MergeResult merge(ICommand* next) {
        // The manager may pass any command, such as the plain ones from plain(). The cast yields
        // null for those, and they are refused before any field is read.
        const Edit* edit = dynamic_cast<const Edit*>(next);
        if (!edit) {
            return MergeResult::kRefused;
        }
        // The new insert must start where this one ends. With "x" at 0 the end is 0 + 1 = 1, so
        // "y" at 1 gives "xy" at 0, while another insert at 0 is refused.
        if (m_kind == kInsert && edit->m_kind == kInsert && edit->m_at == m_at + m_piece.size()) {
            m_piece += edit->m_piece;
            return MergeResult::kMerged;
        }
        // The erasure must end where this insert ends and start no earlier than it. For "xyz" at
        // 0, erasing "yz" at 1 fits, as 1 + 2 = 0 + 3, and the piece is cut to 1 - 0 = 1
        // character, "x". Without the second condition an erasure reaching in front of the insert
        // would make the unsigned difference wrap to a huge size.
        if (m_kind == kInsert && edit->m_kind == kErase && edit->m_at + edit->m_piece.size() == m_at + m_piece.size() &&
            edit->m_at >= m_at) {
            m_piece.resize(edit->m_at - m_at);
            return MergeResult::kMerged;  // empty: it changed nothing, and the pair annuls
        }
        // Backspacing moves left, so the new piece goes in front and the position moves with it.
        // After erasing "o" at 4, erasing "l" at 3 fits because 3 + 1 = 4; the result is "lo" at
        // 3, which one undo puts back whole.
        if (m_kind == kErase && edit->m_kind == kErase && edit->m_at + edit->m_piece.size() == m_at) {
            m_piece = edit->m_piece + m_piece;
            m_at = edit->m_at;
            return MergeResult::kMerged;
        }
        // What remains cannot be expressed as one piece at one position by these rules, for
        // example an insert after an erasure or an insert in front of the last one. Refusing
        // leaves both edits unchanged.
        return MergeResult::kRefused;
    }

    std::string& m_text;
    // The kind never changes in a merge: an insert that absorbs an erasure stays an insert, only
    // shorter.
    Kind m_kind;
    size_t m_at;
    std::string m_piece;
};

// Stores names as strings and not the command pointers, so the list can be compared after a merged
// or dropped command has been destroyed.
class CountingSink : public ICommandManagerSink {
public:
    void OnOpenComplex(CBaseCommand*, size_t) override {}
    void OnCloseComplex(CBaseCommand*, size_t) override {}
    void OnAddCommand(ICommand* command, CBaseCommand*, size_t) override { added.push_back(command->GetName()); }
    std::vector<std::string> added;
};

/// Calls `onAdd` at each recording it is told of.
class HookSink : public ICommandManagerSink {
public:
    // Opening and closing of groups is ignored; the tests that use this sink act on recordings
    // alone.
    void OnOpenComplex(CBaseCommand*, size_t) override {}
    void OnCloseComplex(CBaseCommand*, size_t) override {}
    void OnAddCommand(ICommand* command, CBaseCommand*, size_t) override {
        if (onAdd) {
            onAdd(command);
        }
    }
    // Runs inside the manager's notification, so it may be entered again if it records something
    // itself. A test that does so has to guard against that, as the one with `fired` does.
    std::function<void(ICommand*)> onAdd;
};

// Counts notifications without looking at their content. Tests set the counters to zero right
// before the step they measure, so the recordings that prepared the history do not count.
class CountingObserver : public IHistoryObserver {
public:
    void OnHistoryChanged(CHistoryUndoManager*, const HistoryStatus&) override { ++changes; }
    void OnCleanChanged(CHistoryUndoManager*, bool) override { ++cleanFlips; }
    int changes = 0;
    int cleanFlips = 0;
};

// Holds one document, one history over it and a handle to each command created by its helpers. The
// members are public because the parameterised cases are lambdas outside the class that drive the
// fixture through a reference.
class EditingTest : public probe::ProbeTest {
public:
    void SetUp() override {
        ProbeTest::SetUp();
        history.RegisterSink(&sink);
        history.RegisterHistoryObserver(&observer);
    }
    // The observer and the sink are unregistered first, so the cleanup below is not reported to
    // them. Then the history drops its references and after it the handles, so the commands made
    // here are let go before the base TearDown runs.
    void TearDown() override {
        history.UnregisterHistoryObserver(&observer);
        history.UnregisterSink(&sink);
        // Groups can be nested, and each CloseComplex() ends one level, so this repeats until none
        // is open. A test that failed halfway may leave some.
        while (history.GetComplexStackCount() > 0) {
            history.CloseComplex();
        }
        history.ClearUndoStack();
        handles.clear();
        ProbeTest::TearDown();
    }

    // Creates an edit without running it, for tests that set hooks, reset counters or execute it
    // themselves. The handle stands for one reference: refsOf() is 1 when the history does not
    // hold the edit and 2 while it is also an entry.
    Edit* make(const char* tag, Edit::Kind kind, size_t at, const char* piece) {
        Edit* edit = new Edit(tag, text, kind, at, piece);
        handles.emplace_back(edit);
        return edit;
    }
    // The handle is stored before the command is executed, so an exception from ExecuteCommand()
    // does not lose the edit. The returned pointer is the new edit, which after a merge is not an
    // entry: its text then lives in the older one.
    Edit* insert(const char* tag, size_t at, const char* piece) {
        Edit* edit = make(tag, Edit::kInsert, at, piece);
        EXPECT_TRUE(history.ExecuteCommand(edit, true));
        return edit;
    }
    // `piece` must be the text that stands at `at` now, since only its length is used to erase and
    // its characters are what an undo inserts.
    Edit* erase(const char* tag, size_t at, const char* piece) {
        Edit* edit = make(tag, Edit::kErase, at, piece);
        EXPECT_TRUE(history.ExecuteCommand(edit, true));
        return edit;
    }
    // Records a command that is not an Edit: an Edit refuses to merge with it, it leaves the
    // document alone and it adds nothing to the cost. Tests use it to put a neutral entry into the
    // history.
    ProbeCommand* plain(const char* tag) {
        ProbeCommand* command = new ProbeCommand(tag);
        handles.emplace_back(command);
        EXPECT_TRUE(history.ExecuteCommand(command, true));
        return command;
    }
    /// The entries oldest first through the reads, the current point as "|".
    std::string entries() const {
        std::string listed;
        const size_t count = history.GetUndoCount() + history.GetRedoCount();
        // Runs one position past the last entry so that the bar is also written when nothing can
        // be redone. One undo and one redo entry give "a | b", two undo entries give "a b |", and
        // an empty history gives "|".
        for (size_t position = 0; position <= count; ++position) {
            if (position == history.GetUndoCount()) {
                listed += listed.empty() ? "|" : " |";
            }
            if (position < count) {
                listed += std::string(listed.empty() ? "" : " ") + history.GetEntry(position)->GetName();
            }
        }
        return listed;
    }

    // Shared by all edits of a test through a reference. A test that clears it by hand must clear
    // the history too, or the remaining entries would undo at positions that no longer exist.
    std::string text;
    CHistoryUndoManager history;
    CountingSink sink;
    CountingObserver observer;
    // Keeps commands alive after the history has let them go, so raw pointers to them stay usable
    // and their reference counts can be read. Removing a handle leaves the command to the history
    // alone.
    std::vector<RefCountedAutoPtr<ICommand>> handles;
};

// --- merging -------------------------------------------------------------------------

struct MergeCase {
    const char* label;
    // Drives the fixture from an empty document and an empty history. Groups it opens through a
    // scope are closed when the lambda returns, before the entries are listed.
    std::function<void(EditingTest&)> run;
    const char* entries;
    const char* text;
    /// The document once everything is undone.
    const char* start = "";
};

// GoogleTest finds this overload by argument lookup and prints the label where it would otherwise
// dump the bytes of the struct.
void PrintTo(const MergeCase& each, std::ostream* out) { *out << each.label; }

class MergeRulesTest : public EditingTest, public ::testing::WithParamInterface<MergeCase> {};

// The entries show what was merged and the text shows that doing it was right. The undo at the end
// checks the merged pieces themselves: a wrong position or length in one of them would leave
// characters behind or take too many.
TEST_P(MergeRulesTest, EntriesAndDocument) {
    GetParam().run(*this);
    EXPECT_EQ(entries(), GetParam().entries);
    EXPECT_EQ(text, GetParam().text);
    // However the run went, undoing everything gives the first document back.
    history.SetIndex(0);
    // The start is empty unless the case says otherwise. Only ClearEndsTheRun gives one, "x",
    // because the entry that inserted it was cleared and can no longer be undone.
    EXPECT_EQ(text, GetParam().start);
}

INSTANTIATE_TEST_SUITE_P(Editing, MergeRulesTest,
                         ::testing::Values(MergeCase{"TypingMerges",
                                                     [](EditingTest& host) {
                                                         // Each insert starts at the end of what "a" holds so
                                                         // far: 1 after "x", 2 after "xy". All three become
                                                         // one piece, "xyz" at 0.
                                                         host.insert("a", 0, "x");
                                                         host.insert("b", 1, "y");
                                                         host.insert("c", 2, "z");
                                                     },
                                                     "a |", "xyz"},
                                           MergeCase{"EditElsewhereRefused",
                                                     [](EditingTest& host) {
                                                         // "a" ends at 1 and the second insert is at 0, so it
                                                         // stays an entry of its own and the text reads "yx".
                                                         host.insert("a", 0, "x");
                                                         host.insert("b", 0, "y");
                                                     },
                                                     "a b |", "yx"},
                                           MergeCase{"BackspaceMerges",
                                                     [](EditingTest& host) {
                                                         // The saved point keeps the first erasure out of
                                                         // "a"; otherwise it would shorten "hello" by its
                                                         // tail and leave a single entry. The two erasures
                                                         // then merge with each other into "lo" at 3.
                                                         host.insert("a", 0, "hello");
                                                         host.history.SetClean();
                                                         host.erase("b", 4, "o");
                                                         host.erase("c", 3, "l");
                                                     },
                                                     "a b |", "hel"},
                                           MergeCase{"UndoEndsTheRun",
                                                     [](EditingTest& host) {
                                                         // After the undo and redo the document is the same
                                                         // as before and "y" at 1 still continues "x". It is
                                                         // recorded separately all the same, since moving
                                                         // through the history ends the run.
                                                         host.insert("a", 0, "x");
                                                         host.history.Undo();
                                                         host.history.Redo();
                                                         host.insert("b", 1, "y");
                                                     },
                                                     "a b |", "xy"},
                                           MergeCase{"SavedPointNotMergedInto",
                                                     [](EditingTest& host) {
                                                         // "b" may not change the entry that leads to the
                                                         // saved point, but "b" itself lies after it, so "c"
                                                         // merges into "b" as usual.
                                                         host.insert("a", 0, "x");
                                                         host.history.SetClean();
                                                         host.insert("b", 1, "y");
                                                         host.insert("c", 2, "z");
                                                     },
                                                     "a b |", "xyz"},
                                           MergeCase{"GroupBoundaryEndsTheRun",
                                                     [](EditingTest& host) {
                                                         host.insert("a", 0, "x");
                                                         {
                                                             // "b" continues "a" by position but starts the group
                                                             // as its first child. When the scope closes, "d" at
                                                             // 3 would fit the child inside, yet it is recorded
                                                             // next to the group and not into it.
                                                             ComplexCommandScope group(&host.history, "g");
                                                             host.insert("b", 1, "y");
                                                             host.insert("c", 2, "z");  // merges with its sibling
                                                         }
                                                         host.insert("d", 3, "w");
                                                     },
                                                     "a g d |", "xyzw"},
                                           MergeCase{"ClearEndsTheRun",
                                                     [](EditingTest& host) {
                                                         // The clear removes "a" while its "x" stays in the
                                                         // document. "b" then has nothing to merge into
                                                         // although it starts at 1, and "c" merges into "b".
                                                         host.insert("a", 0, "x");
                                                         host.history.ClearUndoStack();
                                                         host.insert("b", 1, "y");
                                                         host.insert("c", 2, "z");
                                                     },
                                                     "b |", "xyz", "x"},
                                           MergeCase{"RecordedCommandsMerge",
                                                     [](EditingTest& host) {
                                                         host.insert("a", 0, "x");
                                                         Edit* done = host.make("b", Edit::kInsert, 1, "y");
                                                         // RecordCommand() takes a command that has already
                                                         // been done, hence the call by hand. The expected
                                                         // "xy" shows that the manager does not do it a
                                                         // second time, and the merge works as for an
                                                         // executed command.
                                                         done->DoAction();
                                                         RecordCommand(&host.history, done);
                                                     },
                                                     "a |", "xy"},
                                           MergeCase{"InsertThenEraseAnnuls",
                                                     [](EditingTest& host) {
                                                         // "b" continues "a", which then holds "xyz". The
                                                         // erasure of "yz" at 1 ends at 3 like "a" does, so
                                                         // "a" is cut back to "x" and stays as the only
                                                         // entry.
                                                         host.insert("a", 0, "x");
                                                         host.insert("b", 1, "yz");
                                                         host.erase("c", 1, "yz");
                                                     },
                                                     "a |", "x"},
                                           MergeCase{"ShortenedToNothingAnnuls",
                                                     [](EditingTest& host) {
                                                         // The same result in two steps: "a" holds "xyz"
                                                         // after the inserts, is cut to "xy" by "c" and to
                                                         // "x" by "d".
                                                         host.insert("a", 0, "x");
                                                         host.insert("b", 1, "yz");
                                                         host.erase("c", 2, "z");
                                                         host.erase("d", 1, "y");
                                                     },
                                                     "a |", "x"},
                                           MergeCase{"RunEndsAfterAnnul",
                                                     [](EditingTest& host) {
                                                         // "b" goes in front and stays separate, so erasing
                                                         // "q" at 0 empties exactly that entry and it leaves
                                                         // the history. "d" at 1 would now continue "a", but
                                                         // the removal ended the run and it becomes a new
                                                         // entry.
                                                         host.insert("a", 0, "x");
                                                         host.insert("b", 0, "q");
                                                         host.erase("c", 0, "q");
                                                         host.insert("d", 1, "z");
                                                     },
                                                     "a d |", "xz"}),
                         probe::ByLabel());

// SetMergeNewestEntry: whatever is newest is offered, as QUndoStack offers the command
// at the current index; the saved point still is not.
INSTANTIATE_TEST_SUITE_P(NewestEntry, MergeRulesTest,
                         ::testing::Values(MergeCase{"AfterUndoAndRedo",
                                                     [](EditingTest& host) {
                                                         // The same steps as in UndoEndsTheRun, with the
                                                         // setting switched on: "a" is the newest entry again
                                                         // after the redo and takes "y" in.
                                                         host.history.SetMergeNewestEntry(true);
                                                         host.insert("a", 0, "x");
                                                         host.history.Undo();
                                                         host.history.Redo();
                                                         host.insert("b", 1, "y");
                                                     },
                                                     "a |", "xy"},
                                           MergeCase{"AfterUndoTheMergeDiscardsTheRedoStack",
                                                     [](EditingTest& host) {
                                                         // "b" waits in the redo stack when "c" merges into
                                                         // "a". No entry is added, yet the document has
                                                         // changed under "b", so it must be dropped as it
                                                         // would be for a new recording.
                                                         host.history.SetMergeNewestEntry(true);
                                                         host.insert("a", 0, "x");
                                                         host.insert("b", 0, "q");
                                                         host.history.Undo();
                                                         host.insert("c", 1, "y");
                                                     },
                                                     "a |", "xy"},
                                           MergeCase{"AfterAnAnnul",
                                                     [](EditingTest& host) {
                                                         // Once "b" has been emptied and removed, "a" is the
                                                         // newest entry again. "d" at 1 starts where it ends,
                                                         // so the text "xz" belongs to one entry.
                                                         host.history.SetMergeNewestEntry(true);
                                                         host.insert("a", 0, "x");
                                                         host.insert("b", 0, "q");
                                                         host.erase("c", 0, "q");
                                                         host.insert("d", 1, "z");
                                                     },
                                                     "a |", "xz"},
                                           MergeCase{"IntoTheGroupsLastChildAfterAnUndoOutside",
                                                     [](EditingTest& host) {
                                                         host.history.SetMergeNewestEntry(true);
                                                         host.insert("a", 0, "x");
                                                         host.history.Undo();
                                                         host.history.Redo();
                                                         ComplexCommandScope group(&host.history, "g");
                                                         host.insert("b", 1, "y");
                                                         host.insert("c", 2, "z");
                                                     },
                                                     "a g |", "xyz"},
                                           MergeCase{"NotIntoTheSavedPoint",
                                                     [](EditingTest& host) {
                                                         // Undo and redo make "a" the newest entry, but
                                                         // saving there protects it. Had "y" been merged into
                                                         // it, no number of undo steps would lead back to the
                                                         // saved document.
                                                         host.history.SetMergeNewestEntry(true);
                                                         host.insert("a", 0, "x");
                                                         host.history.Undo();
                                                         host.history.Redo();
                                                         host.history.SetClean();
                                                         host.insert("b", 1, "y");
                                                     },
                                                     "a b |", "xy"},
                                           MergeCase{"KeptByACopy",
                                                     [](EditingTest& host) {
                                                         // The setting goes through the copy constructor and
                                                         // comes back by assignment. The edits after that
                                                         // check that it also takes effect and is not just
                                                         // reported by the getter.
                                                         host.history.SetMergeNewestEntry(true);
                                                         CHistoryUndoManager copy(host.history);
                                                         EXPECT_TRUE(copy.GetMergeNewestEntry());
                                                         host.history = copy;
                                                         EXPECT_TRUE(host.history.GetMergeNewestEntry());
                                                         host.insert("a", 0, "x");
                                                         host.history.Undo();
                                                         host.history.Redo();
                                                         host.insert("b", 1, "y");
                                                     },
                                                     "a |", "xy"}),
                         probe::ByLabel());

// The merged command is shown to the sinks although it never becomes an entry. Undoing "a" alone
// must then take both characters out, since its piece has grown to "xy".
TEST_F(EditingTest, MergedCommandKeepsNoReferenceAndSinksHearOfIt) {
    insert("a", 0, "x");
    Edit* b = insert("b", 1, "y");
    EXPECT_EQ(refsOf(b), 1);  // the test's handle only
    EXPECT_THAT(sink.added, ::testing::ElementsAre("a", "b"));
    EXPECT_EQ(entries(), "a |");
    handles.pop_back();  // b goes now: what it did lives in a
    history.Undo();
    EXPECT_EQ(text, "");
}

TEST_F(EditingTest, AnnulledEntryIsReleasedAndObserversToldOnce) {
    insert("a", 0, "x");
    Edit* b = insert("b", 1, "y");
    // Created without running it, so the counter can be reset between the preparation and the one
    // execution that is measured.
    Edit* c = make("c", Edit::kErase, 1, "y");
    observer.changes = 0;
    history.ExecuteCommand(c, true);
    EXPECT_EQ(observer.changes, 1);
    EXPECT_EQ(refsOf(b), 1);
    EXPECT_EQ(refsOf(c), 1);
    // a had absorbed b; the pair a+b and c did not cancel out, so c merged into a.
    EXPECT_EQ(entries(), "a |");
    EXPECT_EQ(text, "x");
}

TEST_F(EditingTest, MergeIntoTheGroupsPreviousChildOnly) {
    ComplexCommandScope group(&history, "g");
    insert("a", 0, "x");
    insert("b", 1, "y");
    EXPECT_EQ(probe::childrenOf(group.GetComplex()).size(), 1u);
    EXPECT_THAT(sink.added, ::testing::ElementsAre("a", "b"));
    // "c" at 2 would continue "a", which ends at 0 + 2, but the search for a merge partner does
    // not leave the innermost group. It becomes the first child of "h".
    ComplexCommandScope inner(&history, "h");
    insert("c", 2, "z");  // the previous child of h is nothing
    EXPECT_EQ(probe::childrenOf(inner.GetComplex()).size(), 1u);
}

// A sink told of a command merged into a group's child sees it as the last child, but
// it is not part of the history: whatever the sink does, it costs nothing, takes no
// merge and leaves the list afterwards. Left in, an undo would take its piece out
// twice; taking a merge, the merged piece would leave the history with it.
TEST_F(EditingTest, AMergedCommandShownToTheSinksIsNotPartOfTheHistory) {
    // What the sink does while it is being told of the second edit: record a plain command, record
    // an edit that continues the text, close the group, or set the same budget again, which counts
    // the cost anew.
    enum class Sink { kRecords, kContinues, kCloses, kRecounts };
    struct Case {
        const char* label;
        bool annuls;  // the second edit erases the first one's "x" instead of adding "yz"
        Sink sink;    // records a plain command, an edit continuing the text, or closes the group
        bool newest;  // SetMergeNewestEntry
        const char* children;
        const char* entries;
        size_t cost;
    };
    // In the first row "o" costs 1 and "a" costs 3 after taking in "yz", so the total is 4.
    // Counting the shown edit as well would make it 6, past the budget of 5. In the row with
    // kContinues, "w" at 4 fits the end of both "a" and the shown edit but is kept as its own
    // child, which gives 1 + 3 + 1 = 5.
    const Case cases[] = {
        {"merged, the sink records", false, Sink::kRecords, false, "a n", "o g |", 4},
        {"annulled, the sink records", true, Sink::kRecords, false, "n", "o g |", 1},
        {"merged, the sink closes the group", false, Sink::kCloses, false, "a", "o g |", 4},
        {"merged, the sink continues the text, newest rule", false, Sink::kContinues, true, "a c", "o g |", 5},
        {"merged, the sink sets the budget again", false, Sink::kRecounts, false, "a", "o g |", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        history.ClearUndoStack();
        text.clear();
        history.SetMergeNewestEntry(c.newest);
        history.SetCostBudget(5, 0);  // counting what the sinks are shown would drop "o"
        insert("o", 0, "o");
        history.SetClean();  // no merge with "o"
        history.CreateComplex("g", nullptr);
        // Read before the second edit runs, because the sink may close the group and then it is no
        // longer the top one. The entry in the history keeps the group alive for the check of its
        // children.
        CBaseCommand* const group = history.GetTopComplex();
        insert("a", 1, "x");
        Edit* const second = c.annuls ? make("b", Edit::kErase, 1, "x") : make("b", Edit::kInsert, 2, "yz");
        HookSink hooked;
        bool fired = false;
        // What the sink records is reported to the sink again. Without this filter the hook would
        // answer its own recording with another one, without end; setting the flag before acting
        // covers every such nested call.
        hooked.onAdd = [&](ICommand* added) {
            if (added != second || fired) {
                return;
            }
            fired = true;
            switch (c.sink) {
            case Sink::kRecords: plain("n"); break;
            case Sink::kContinues: insert("c", 4, "w"); break;
            case Sink::kCloses: history.CloseComplex(); break;
            case Sink::kRecounts: history.SetCostBudget(5, 0); break;
            }
        };
        // Registered for this one execution only. The sink is a local of the loop body, so the
        // manager must have forgotten it before the iteration ends.
        history.RegisterSink(&hooked);
        EXPECT_TRUE(history.ExecuteCommand(second, true));
        history.UnregisterSink(&hooked);
        std::string children;
        for (ICommand* child : probe::childrenOf(group)) {
            children += std::string(children.empty() ? "" : " ") + child->GetName();
        }
        EXPECT_EQ(children, c.children);
        EXPECT_EQ(refsOf(second), 1);  // the test's handle only
        // Apart from the row in which the sink closes it, the group is still open here. It has to
        // be closed before it can be undone as one entry.
        while (history.GetComplexStackCount() > 0) {
            history.CloseComplex();
        }
        EXPECT_EQ(entries(), c.entries);
        EXPECT_EQ(history.GetTotalCost(), c.cost);
        // One undo must take out everything the group did and leave "o", and the redo must bring
        // the same text back. A merged edit left in the group would fail here, as its piece would
        // be erased once by itself and once through "a".
        const std::string done = text;
        EXPECT_TRUE(history.Undo());
        EXPECT_EQ(text, "o");
        EXPECT_TRUE(history.Redo());
        EXPECT_EQ(text, done);
    }
}

// "c" merges into "b", so one undo removes "yz" and arrives exactly at the saved document. This is
// the reason for not merging into a saved entry.
TEST_F(EditingTest, SavedPointStaysReachableByUndo) {
    insert("a", 0, "x");
    history.SetClean();
    insert("b", 1, "y");
    insert("c", 2, "z");
    EXPECT_FALSE(history.IsClean());
    history.Undo();
    EXPECT_TRUE(history.IsClean());
    EXPECT_EQ(text, "x");
}

// --- merge hooks that do more than merge ----------------------------------------------------

struct HookCase {
    const char* label;
    // Stands in for the first entry's merge and gets the fixture, so it can change the history in
    // the middle of the recording that asked it.
    std::function<MergeResult(EditingTest&, ICommand*)> hook;
    bool throws;
    const char* entries;
};

void PrintTo(const HookCase& each, std::ostream* out) { *out << each.label; }

class MergeHookTest : public EditingTest, public ::testing::WithParamInterface<HookCase> {};

// "b" starts where "a" ends, so without the hook it would be merged. Each case makes that
// impossible in another way, and each time the new command must end up as an entry and not get
// lost, whatever the hook answered.
TEST_P(MergeHookTest, NewCommandRecordedOnItsOwn) {
    Edit* a = insert("a", 0, "x");
    a->hook = [this](ICommand* next) { return GetParam().hook(*this, next); };
    Edit* b = make("b", Edit::kInsert, 1, "y");
    if (GetParam().throws) {
        EXPECT_THROW(history.ExecuteCommand(b, true), std::runtime_error);
    } else {
        EXPECT_TRUE(history.ExecuteCommand(b, true));
    }
    EXPECT_EQ(entries(), GetParam().entries);
    // The entry is asked once: a failed or ignored answer does not lead to a second try.
    EXPECT_EQ(a->mergeCalls, 1);
    // b is an entry and the test's: two references.
    EXPECT_EQ(refsOf(b), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Editing, MergeHookTest,
    ::testing::Values(
        HookCase{"Throws", [](EditingTest&, ICommand*) -> MergeResult { throw std::runtime_error("hook"); }, true,
                 "a b |"},
        HookCase{"Records",
                 [](EditingTest& host, ICommand*) {
                     host.plain("n");  // offered to nobody while the hook runs
                     return MergeResult::kMerged;
                 },
                 false, "a n b |"},
        HookCase{"Undoes",
                 [](EditingTest& host, ICommand*) {
                     // The hook moves "a" to the redo stack, so its answer refers to an entry that
                     // is no longer current. Recording "b" then discards the redo stack, and "b"
                     // is all that remains.
                     host.history.Undo();
                     return MergeResult::kMerged;
                 },
                 false, "b |"},
        HookCase{"Clears",
                 [](EditingTest& host, ICommand*) {
                     // kAnnulled would ask for the entry to be removed, but the clear has done
                     // that already. The answer must be ignored, or the new command would vanish
                     // with nothing left to cancel it out.
                     host.history.ClearUndoStack();
                     return MergeResult::kAnnulled;
                 },
                 false, "b |"},
        HookCase{"Saves",
                 [](EditingTest& host, ICommand*) {
                     // Saving leaves the entries as they are but makes "a" the saved point during
                     // the call. The merge is turned down for that reason, as if the point had
                     // been saved before.
                     host.history.SetClean();
                     return MergeResult::kMerged;
                 },
                 false, "a b |"},
        HookCase{"Refuses", [](EditingTest&, ICommand*) { return MergeResult::kRefused; }, false, "a b |"}),
    probe::ByLabel());

// The exception reaches the caller after "b" was recorded, because its effect is in the document
// and must stay undoable. "c" at 2 then continues "b", which ends at 1 + 1, so no third entry
// appears.
TEST_F(EditingTest, HookThatThrowsLeavesTheRunGoingFromTheNewEntry) {
    Edit* a = insert("a", 0, "x");
    a->hook = [](ICommand*) -> MergeResult { throw std::runtime_error("hook"); };
    EXPECT_THROW(insert("b", 1, "y"), std::runtime_error);
    insert("c", 2, "z");  // b merges c
    EXPECT_EQ(entries(), "a b |");
}

TEST_F(EditingTest, HookThatDropsTheLastReferenceOfTheRecordedCommandKeepsItAlive) {
    Edit* a = insert("a", 0, "x");
    a->hook = [this](ICommand*) {
        history.Undo();  // a goes to the redo stack, its only holder but the manager's
        plain("n");      // which this recording discards
        return MergeResult::kMerged;
    };
    handles.clear();                               // a is held by the history alone
    // The command is its own merge partner here, so its hook runs with itself as the argument.
    // When the recording in the hook discards the redo stack, the entry's reference goes; if the
    // manager held none of its own, the command and the very function being run would be destroyed
    // in the middle of the call.
    EXPECT_TRUE(history.ExecuteCommand(a, true));  // recorded again, onto what the hook did
    EXPECT_EQ(entries(), "n a |");
    EXPECT_EQ(refsOf(a), 1);
}

// --- commands that changed nothing -----------------------------------------------------------

TEST_F(EditingTest, NoOpRecordingLeavesNoTrace) {
    insert("a", 0, "x");
    insert("b", 0, "y");
    history.SetClean();
    history.Undo();
    observer.changes = 0;
    observer.cleanFlips = 0;
    // An empty piece makes the edit report that it changed nothing. The saved point at 2 lies in
    // the redo stack, so the check that it survives also covers that the redo stack was not
    // discarded.
    Edit* nothing = make("n", Edit::kInsert, 0, "");
    EXPECT_TRUE(history.ExecuteCommand(nothing, true));
    EXPECT_EQ(entries(), "a | b");  // the redo entry still fits the document
    EXPECT_EQ(history.GetCleanIndex(), 2);
    EXPECT_EQ(observer.changes, 0);
    EXPECT_EQ(observer.cleanFlips, 0);
    EXPECT_THAT(sink.added, ::testing::ElementsAre("a", "b"));
    EXPECT_EQ(refsOf(nothing), 1);
}

// The empty edit is not recorded, so "a" is still the entry that the run goes on from. "b" at 1
// continues it as though nothing had been executed in between.
TEST_F(EditingTest, NoOpRecordingDoesNotEndTheRun) {
    insert("a", 0, "x");
    make("n", Edit::kInsert, 0, "");
    history.ExecuteCommand(handles.back(), true);
    insert("b", 1, "y");
    EXPECT_EQ(entries(), "a |");
}

struct NoOpCase {
    const char* label;
    bool byRedo;
    // The position at which the point is saved before "b" is removed; the next field is where it
    // must be found afterwards. "b" lies between positions 1 and 2, so 0 and 1 stay, while 2
    // becomes 1 and 3 becomes 2.
    size_t saved;
    long long cleanAfter;
};

void PrintTo(const NoOpCase& each, std::ostream* out) { *out << each.label; }

class NoOpStepTest : public EditingTest, public ::testing::WithParamInterface<NoOpCase> {};

// a b c at positions 0..3; b turns out to have changed nothing when stepped over.
TEST_P(NoOpStepTest, EntryLeavesAndSavedPointMovesDown) {
    insert("a", 0, "x");
    Edit* b = insert("b", 0, "y");
    insert("c", 0, "z");
    history.SetIndex(GetParam().saved);
    history.SetClean();
    if (GetParam().byRedo) {
        // The history is moved to one end before the hook is set. With the hook in place earlier,
        // this move would already step over "b" and remove it.
        history.SetIndex(0);
        b->nothingHook = [] { return true; };
        // The step over "b" counts although the entry is gone afterwards: two steps are reported,
        // while the current point moves up by one only. The undo branch ends in the same place
        // after passing "c" and "b".
        EXPECT_EQ(history.RedoSteps(2), 2u);
    } else {
        history.SetIndex(3);
        b->nothingHook = [] { return true; };
        EXPECT_EQ(history.UndoSteps(2), 2u);
    }
    EXPECT_EQ(entries(), "a | c");
    EXPECT_EQ(history.GetCleanIndex(), GetParam().cleanAfter);
    EXPECT_EQ(refsOf(b), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Editing, NoOpStepTest,
    ::testing::Values(NoOpCase{"UndoSavedAtStart", false, 0, 0}, NoOpCase{"UndoSavedBelow", false, 1, 1},
                      NoOpCase{"UndoSavedAbove", false, 2, 1}, NoOpCase{"UndoSavedPastIt", false, 3, 2},
                      NoOpCase{"RedoSavedAtStart", true, 0, 0}, NoOpCase{"RedoSavedBelow", true, 1, 1},
                      NoOpCase{"RedoSavedAbove", true, 2, 1}, NoOpCase{"RedoSavedPastIt", true, 3, 2}),
    probe::ByLabel());

// Position 3 stops existing on the way, since "b" leaves when it is redone. The target has to move
// down with the entries, or the call would report a failure after redoing all there was.
TEST_F(EditingTest, StepsTowardsATargetCountTheRemovedEntry) {
    insert("a", 0, "x");
    Edit* b = insert("b", 0, "y");
    insert("c", 0, "z");
    history.SetIndex(0);
    b->nothingHook = [] { return true; };
    EXPECT_TRUE(history.SetIndex(3));  // the end of the history, now at 2
    EXPECT_EQ(entries(), "a c |");
    Edit* d = insert("d", 0, "w");
    d->nothingHook = [] { return true; };
    EXPECT_TRUE(history.UndoTo(d));  // undone, and gone
    EXPECT_EQ(entries(), "a c |");
}

// The question is put after the step or the recording has taken effect. A throwing report
// therefore leaves a completed undo, "a | b", and later a completed recording that has discarded
// "b" from the redo stack.
TEST_F(EditingTest, NoOpReportThatThrowsKeepsTheEntry) {
    insert("a", 0, "x");
    Edit* b = insert("b", 0, "y");
    b->nothingHook = []() -> bool { throw std::runtime_error("report"); };
    EXPECT_THROW(history.Undo(), std::runtime_error);
    EXPECT_EQ(entries(), "a | b");
    Edit* c = make("c", Edit::kInsert, 0, "z");
    c->nothingHook = []() -> bool { throw std::runtime_error("report"); };
    EXPECT_THROW(history.ExecuteCommand(c, true), std::runtime_error);
    EXPECT_EQ(entries(), "a c |");
}

TEST_F(EditingTest, NoOpReportThatChangesTheHistoryKeepsTheEntry) {
    insert("a", 0, "x");
    Edit* b = insert("b", 0, "y");
    // The undo has moved "b" to the redo stack when this runs, and recording "n" discards it from
    // there. The answer then asks for the removal of an entry that is already gone and must not
    // take another one with it.
    b->nothingHook = [this] {
        plain("n");
        return true;
    };
    history.Undo();
    EXPECT_EQ(entries(), "a n |");  // b was in the redo stack the recording discarded
    EXPECT_EQ(refsOf(b), 1);
}

// --- the depth -------------------------------------------------------------------------------

TEST_F(EditingTest, DepthHoldsOnEveryRecording) {
    // Dropping the oldest entry shifts every position down by one, the saved one included: it goes
    // from 1 to 0 when "a" leaves. When "b" leaves too, the saved document can no longer be
    // reached and the index becomes -1.
    history.SetUndoDepth(2);
    insert("a", 0, "1");
    history.SetClean();
    insert("b", 0, "2");
    EXPECT_EQ(history.GetCleanIndex(), 1);
    insert("c", 0, "3");
    EXPECT_EQ(entries(), "b c |");
    EXPECT_EQ(history.GetCleanIndex(), 0);
    insert("d", 0, "4");
    EXPECT_EQ(entries(), "c d |");
    EXPECT_EQ(history.GetCleanIndex(), -1);
    EXPECT_EQ(history.GetUndoDepth(), 2);
}

TEST_F(EditingTest, DepthBoundsBothStacks) {
    insert("a", 0, "1");
    insert("b", 0, "2");
    insert("c", 0, "3");
    insert("d", 0, "4");
    history.SetClean();
    // One entry can be undone and three redone, four in all. A depth of 2 counts both stacks
    // together, so only "b" may stay next to "a", and the saved point at 4 is lost.
    history.SetIndex(1);
    history.SetUndoDepth(2);
    EXPECT_EQ(entries(), "a | b");  // the farthest redo entries went, the saved point with them
    EXPECT_EQ(history.GetCleanIndex(), -1);
    {
        ComplexCommandScope group(&history, "g");
        EXPECT_EQ(entries(), "a g | b");  // nothing goes at an open: the group may close empty
    }
    EXPECT_EQ(entries(), "a | b");  // and then it leaves no trace
    {
        ComplexCommandScope group(&history, "g");
        // This recording discards the redo entry "b" as any recording does. "a" and the group then
        // make two entries, which the depth allows, so "a" stays.
        insert("e", 0, "5");
        EXPECT_EQ(entries(), "a g |");  // its first recording makes the group an entry that counts
    }
    EXPECT_EQ(entries(), "a g |");
}

// Two entries exceed the depth of 1 once the group has a child. The older one is dropped and the
// open group is spared, since later recordings still go into it; after closing, it is the one
// entry allowed.
TEST_F(EditingTest, DepthNeverDropsAnOpenGroup) {
    history.SetUndoDepth(1);
    insert("a", 0, "1");
    ComplexCommandScope group(&history, "g");
    insert("b", 0, "2");
    EXPECT_EQ(entries(), "g |");  // a went; the open group's entry stays
    group.Close();
    EXPECT_EQ(entries(), "g |");
}

// A hook's answer is ignored only when its call changed the history: calls that
// change nothing (nothing to redo, no steps, the same budget, the point already
// saved) leave the answer standing.
TEST_F(EditingTest, AHooksCallThatChangesNothingKeepsItsAnswer) {
    // Each call runs inside a hook and leaves entries, position and budget as they were. If a mere
    // call counted as a change, the merge and the no-op below would be recorded as entries of
    // their own.
    const std::vector<std::pair<const char*, std::function<void(CHistoryUndoManager&)>>> calls = {
        {"Redo with nothing to redo", [](CHistoryUndoManager& h) { h.Redo(); }},
        {"UndoSteps(0)", [](CHistoryUndoManager& h) { h.UndoSteps(0); }},
        {"the same budget",
         [](CHistoryUndoManager& h) { h.SetCostBudget(h.GetCostBudget(), h.GetMinimumUndoSteps()); }},
        {"SetIndex(here)", [](CHistoryUndoManager& h) { h.SetIndex(h.GetUndoCount()); }},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.first);
        history.ClearUndoStack();
        text.clear();
        Edit* typed = insert("a", 0, "x");
        // The hook claims the merge without extending its piece, so the entry no longer matches
        // the document. That does no harm because nothing is undone here and the next round clears
        // the history and the text together.
        typed->hook = [&](ICommand*) {
            call.second(history);
            return MergeResult::kMerged;
        };
        Edit* next = make("b", Edit::kInsert, 1, "y");
        // Called while the new edit is recorded, before or after the merge hook. Answering false
        // after the call checks that an edit with a real effect is not taken for a no-op.
        next->nothingHook = [&] {
            call.second(history);
            return false;
        };
        EXPECT_TRUE(history.ExecuteCommand(next, true));
        EXPECT_EQ(entries(), "a |") << "merged";
        Edit* nothing = make("n", Edit::kInsert, 0, "");
        nothing->nothingHook = [&] {
            call.second(history);
            return true;
        };
        EXPECT_TRUE(history.ExecuteCommand(nothing, true));
        EXPECT_EQ(entries(), "a |") << "dropped as a no-op";
        // The hook refers to the loop variable of this round, so it is removed before the round
        // ends.
        typed->hook = nullptr;
    }
}

// --- the cost budget -----------------------------------------------------------------------------

// The limits wait for the first recording into a group: an empty group opened and
// closed leaves no trace, whatever its entry would have pushed out meanwhile.
struct EmptyGroupCase {
    const char* label;
    std::function<void(EditingTest&)> before;
    const char* entries;
    long long clean;
};

void PrintTo(const EmptyGroupCase& each, std::ostream* out) { *out << each.label; }

class EmptyGroupTest : public EditingTest, public ::testing::WithParamInterface<EmptyGroupCase> {};

// The group is opened and closed with nothing in it. Its entry exists in between, and the check is
// that the limits set by the case did not drop anything on its account.
TEST_P(EmptyGroupTest, LeavesNoTrace) {
    GetParam().before(*this);
    { ComplexCommandScope group(&history, "g"); }
    EXPECT_EQ(entries(), GetParam().entries);
    EXPECT_EQ(history.GetCleanIndex(), GetParam().clean);
}

INSTANTIATE_TEST_SUITE_P(Editing, EmptyGroupTest,
                         ::testing::Values(EmptyGroupCase{"TheSavedPoint",
                                                          [](EditingTest& host) {
                                                              // Saved at 0, with one entry and a depth of 1. If
                                                              // the open group counted, "a" would have to go, and
                                                              // the saved point in front of it would be lost for
                                                              // good.
                                                              host.history.SetClean();
                                                              host.insert("a", 0, "1");
                                                              host.history.SetUndoDepth(1);
                                                          },
                                                          "a |", 0},
                                           EmptyGroupCase{"TheRedoEntry",
                                                          [](EditingTest& host) {
                                                              // The only entry is in the redo stack. Counted
                                                              // together with the open group it would exceed the
                                                              // depth of 1 and be dropped, although the document
                                                              // has not changed.
                                                              host.insert("a", 0, "1");
                                                              host.history.Undo();
                                                              host.history.SetUndoDepth(1);
                                                          },
                                                          "| a", -1},
                                           EmptyGroupCase{"TheBudgetsMinimum",
                                                          [](EditingTest& host) {
                                                              // Two entries cost 2 with a budget of 1 and stay
                                                              // only because two steps are guaranteed. The open
                                                              // group would count as a step and release "a",
                                                              // leaving a single step once the empty group is
                                                              // gone.
                                                              host.insert("a", 0, "1");
                                                              host.insert("b", 0, "2");
                                                              host.history.SetCostBudget(1, 2);
                                                          },
                                                          "a b |", -1}),
                         probe::ByLabel());

// The budget holds after a merge as after a recording, inside a group too: typing
// "123" key by key trims what typing it at once does.
TEST_F(EditingTest, BudgetHoldsAfterAMergeIntoAGroupsChild) {
    // Typed at once, the total is 2 + 3 = 5 and "a" goes. Key by key it is 3, then 4, and the
    // third key brings it to 5 through a merge, without a new entry, so the trim has to follow
    // merges as well.
    for (const bool keyByKey : {false, true}) {
        SCOPED_TRACE(keyByKey ? "key by key" : "at once");
        history.ClearUndoStack();
        text.clear();
        history.SetCostBudget(4, 0);
        insert("a", 0, "xy");
        ComplexCommandScope group(&history, "g");
        if (keyByKey) {
            insert("k1", 0, "1");
            insert("k2", 1, "2");
            insert("k3", 2, "3");
        } else {
            insert("k", 0, "123");
        }
        EXPECT_EQ(entries(), "g |");
        EXPECT_EQ(history.GetTotalCost(), 3u);
    }
}

TEST_F(EditingTest, BudgetDropsOldestDownToTheMinimum) {
    // The first three cost 3 + 2 + 1 = 6, which is still within the budget. "d" makes 7 and "a"
    // goes, leaving 4. "e" makes 9; dropping "b" and "c" brings it to 6 with two entries left. The
    // saved point after "b" moves from 2 to 1 and is lost when "c" goes.
    history.SetCostBudget(6, 2);
    insert("a", 0, "111");
    insert("b", 0, "22");
    history.SetClean();
    insert("c", 0, "3");
    EXPECT_EQ(entries(), "a b c |");
    EXPECT_EQ(history.GetTotalCost(), 6u);
    insert("d", 0, "4");
    EXPECT_EQ(entries(), "b c d |");
    EXPECT_EQ(history.GetCleanIndex(), 1);
    insert("e", 0, "55555");
    EXPECT_EQ(entries(), "d e |");  // over the budget, but two steps stay
    EXPECT_EQ(history.GetCleanIndex(), -1);
    EXPECT_EQ(history.GetTotalCost(), 6u);
    EXPECT_EQ(history.GetCostBudget(), 6u);
    EXPECT_EQ(history.GetMinimumUndoSteps(), 2u);
}

TEST_F(EditingTest, BudgetSetAtRunTimeIsOneChange) {
    insert("a", 0, "111");
    insert("b", 0, "22");
    insert("c", 0, "3");
    history.Undo();
    observer.changes = 0;
    // The total is 3 + 2 + 1 = 6 with "c" in the redo stack. Dropping "a" brings it to 3, which
    // fits, so "b" stays, and the observer hears of the new budget and the trim as one change.
    history.SetCostBudget(3, 0);
    EXPECT_EQ(observer.changes, 1);
    EXPECT_EQ(entries(), "b | c");  // redo entries count, but only undo entries go
    // A budget of 0 means no limit: "b" and "d" stay with a total of 2 + 4 = 6, even though no
    // minimum of steps protects them.
    history.SetCostBudget(0, 0);
    insert("d", 0, "4444");
    EXPECT_EQ(entries(), "b d |");
    EXPECT_EQ(history.GetTotalCost(), 6u);
}

TEST_F(EditingTest, CommandsThatReportNothingCostNothing) {
    history.SetCostBudget(1, 0);
    plain("a");
    plain("b");
    EXPECT_EQ(entries(), "a b |");
    EXPECT_EQ(history.GetTotalCost(), 0u);
}

TEST_F(EditingTest, GroupCostsWhatItsChildrenCost) {
    history.SetCostBudget(5, 0);
    insert("a", 0, "1");
    {
        // Inside the group the total goes from 1 to 3 and to 4 with the merge. "d" makes 6, so "a"
        // is dropped and 5 remains. "e" makes 6 again, but only the open group is left; it is
        // trimmed when it closes, as the minimum is 0.
        ComplexCommandScope group(&history, "g");
        insert("b", 0, "22");
        insert("c", 2, "3");  // merges with b
        EXPECT_EQ(history.GetTotalCost(), 4u);
        insert("d", 0, "44");  // past the budget: a goes, the open group stays
        EXPECT_EQ(entries(), "g |");
        EXPECT_EQ(history.GetTotalCost(), 5u);
        insert("e", 0, "5");
        EXPECT_EQ(entries(), "g |");
    }
    EXPECT_EQ(entries(), "|");  // closed, it may go
    EXPECT_EQ(history.GetTotalCost(), 0u);
}

TEST_F(EditingTest, CancelledGroupCostsNothing) {
    history.SetCostBudget(100, 0);
    insert("a", 0, "1");
    {
        ComplexCommandScope group(&history, "g");
        insert("b", 0, "22");
        // The group had raised the total to 1 + 2 = 3. Cancelling must take back the cost of its
        // children along with their effect, leaving what "a" costs.
        group.Cancel();
    }
    EXPECT_EQ(history.GetTotalCost(), 1u);
}

TEST_F(EditingTest, MergingUpdatesTheCost) {
    history.SetCostBudget(4, 0);
    insert("a", 0, "11");
    // "b" at 0 does not continue "a", which ends at 2, so there are two entries with a total of 3.
    // Only the merge of "yy" pushes the total over the budget.
    insert("b", 0, "x");
    insert("c", 1, "yy");
    EXPECT_EQ(entries(), "b |");  // b grew to 3: with a, 5 was past the budget
    EXPECT_EQ(history.GetTotalCost(), 3u);
}

TEST_F(EditingTest, CostReportThatThrowsOrRecordsKeepsTheCountRight) {
    history.SetCostBudget(100, 0);
    Edit* a = insert("a", 0, "11");
    a->costHook = []() -> size_t { throw std::runtime_error("cost"); };
    // Setting the same values again still asks each entry for its cost. The exception does not get
    // out of the call, and the entry counts as 0.
    history.SetCostBudget(100, 0);  // recounts
    EXPECT_EQ(history.GetTotalCost(), 0u);
    bool recorded = false;
    // Records a command while the costs are being counted. The flag is set first, because the
    // recording may lead to this report being asked again and would then repeat itself. The total
    // must be 2 in the end: "a" counted once and "n" adding nothing.
    a->costHook = [this, &recorded]() -> size_t {
        if (!recorded) {
            recorded = true;
            plain("n");
        }
        return 2;
    };
    history.SetCostBudget(100, 0);
    EXPECT_EQ(history.GetTotalCost(), 2u);
    EXPECT_EQ(entries(), "a n |");
}

// --- reads -----------------------------------------------------------------------------------------

TEST_F(EditingTest, ReadsNumberBothStacksOldestFirst) {
    EXPECT_EQ(history.GetEntry(0), nullptr);
    EXPECT_EQ(history.GetCleanIndex(), -1);
    Edit* a = insert("a", 0, "1");
    Edit* b = insert("b", 0, "2");
    Edit* c = insert("c", 0, "3");
    Edit* d = insert("d", 0, "4");
    Edit* e = insert("e", 0, "5");
    // Positions 0 and 1 are now in the undo stack and 2 to 4 in the redo stack. The numbering runs
    // on across both, so an entry keeps its position when the current point moves.
    history.SetIndex(2);
    // Reading through a const reference makes the compiler check that these functions are usable
    // on a history that must not be changed.
    const CHistoryUndoManager& reader = history;
    EXPECT_EQ(reader.GetUndoCount(), 2u);
    EXPECT_EQ(reader.GetRedoCount(), 3u);
    const ICommand* expected[] = {a, b, c, d, e};
    for (size_t position = 0; position < 5; ++position) {
        EXPECT_EQ(reader.GetEntry(position), expected[position]) << position;
    }
    EXPECT_EQ(reader.GetEntry(5), nullptr);
    EXPECT_EQ(history.GetNextUndoCommand(), b);
    EXPECT_EQ(history.GetNextRedoCommand(), c);
}

TEST_F(EditingTest, SetIndexIsOneChangeAndRefusesPositionsPastTheEnd) {
    insert("a", 0, "1");
    insert("b", 0, "2");
    insert("c", 0, "3");
    history.SetClean();
    observer.changes = 0;
    observer.cleanFlips = 0;
    // Three entries are undone in one call, but the observer is told once, after the whole move.
    // The clean state likewise flips once, on leaving the saved point at 3.
    EXPECT_TRUE(history.SetIndex(0));
    EXPECT_EQ(observer.changes, 1);
    EXPECT_EQ(observer.cleanFlips, 1);
    EXPECT_EQ(text, "");
    // Three entries give the positions 0 to 3. A target of 4 is refused as a whole: the history
    // stays at 0 and does not go as far as it can.
    EXPECT_FALSE(history.SetIndex(4));
    EXPECT_EQ(entries(), "| a b c");
    EXPECT_TRUE(history.SetIndex(3));
    EXPECT_TRUE(history.IsClean());
    EXPECT_EQ(history.GetCleanIndex(), 3);
    // Asking for the current position is a success with no steps to take.
    EXPECT_TRUE(history.SetIndex(3));
}

TEST_F(EditingTest, SetIndexStopsAtAFailure) {
    insert("a", 0, "1");
    ProbeCommand* b = plain("b");
    insert("c", 1, "3");
    // "c" is undone first, then "b" fails and the move stops there with "a" still done. "c" stays
    // in the redo stack, so the work undone before the failure is not lost.
    b->setUndo(Outcome::Fail);
    EXPECT_FALSE(history.SetIndex(0));
    EXPECT_EQ(entries(), "a | c");  // b failed and left the history
    EXPECT_EQ(history.GetCleanIndex(), -1);
}

}  // namespace
