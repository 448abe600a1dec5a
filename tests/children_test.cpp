// A base command's children: how the list operations move references, how
// DoAction and UndoAction walk the list, and the list handed out by
// CInternalCommandUnlock.
#include "support/probe.h"

#include <kest/fwk/base_command.h>
#include <kest/fwk/command.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using kest::fwk::CBaseCommand;
using kest::fwk::CInternalCommandUnlock;
using kest::fwk::ICommand;
using probe::childrenOf;
using probe::log;
using probe::Outcome;
using probe::ProbeCommand;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using ChildrenTest = probe::ProbeTest;

/// The tags of a command's children, one letter each, "-" for a null entry.
std::string tagsOf(CBaseCommand* command) {
    std::string tags;
    for (ICommand* child : childrenOf(command)) {
        // The cast is unchecked, so each non-null child must be a ProbeCommand. Whole tags are
        // joined, and longer ones run together without a separator.
        tags += child ? static_cast<ProbeCommand*>(child)->tag() : "-";
    }
    return tags;
}

/// The probes a, b, c and x, each held by the test with its creation reference,
/// and a parent whose list is filled from a text of tags ("-" puts a null entry).
struct Family {
    Family()
        : parent(new ProbeCommand("P")),
          a(new ProbeCommand("a")),
          b(new ProbeCommand("b")),
          c(new ProbeCommand("c")),
          x(new ProbeCommand("x")) {}

    ProbeCommand* byTag(char tag) const {
        switch (tag) {
        case 'a': return a;
        case 'b': return b;
        case 'c': return c;
        case 'x': return x;
        default: return nullptr;
        }
    }
    /// Fills the list with entries that each hold a reference of their own.
    void fill(const std::string& tags) const {
        // Entries are pushed straight into the list because AddCommand ignores null and could not
        // make the "-" entries. A plain push takes no reference, so each one is taken by hand:
        // after "abcb", b has 3, one from its creation and one for each entry.
        for (char tag : tags) {
            ProbeCommand* child = byTag(tag);
            childrenOf(parent).push_back(child);
            if (child) {
                child->AddRef();
            }
        }
    }
    /// Releases the parent and every creation reference the test still holds.
    void release(bool xAdopted) const {
        // The parent goes first and drops the references of its entries. An adopted x has no
        // reference besides its entry's, so it is gone by then and the loop must skip it; a
        // further Release would touch a freed object. Without adoption the test still has to
        // release x itself.
        parent->Release();
        for (ProbeCommand* held : {a, b, c, x}) {
            if (held != x || !xAdopted) {
                held->Release();
            }
        }
    }

    ProbeCommand* parent;
    ProbeCommand* a;
    ProbeCommand* b;
    ProbeCommand* c;
    ProbeCommand* x;
};

/// One list operation on a parent filled from `before`: the list it leaves and the
/// AddRef and Release calls it makes. `adoptsX` says that the list took over the
/// test's creation reference of x.
struct ReferenceCase {
    const char* label;
    const char* before;
    std::function<void(const Family&)> call;
    const char* after;
    // Each event is a tag, "+" for AddRef or "-" for Release, and the count that is left: "x+2"
    // takes x from its creation reference to 2.
    std::vector<std::string> events;
    bool adoptsX;
};

void PrintTo(const ReferenceCase& each, std::ostream* out) { *out << each.label; }

class ChildReferenceTest : public probe::ProbeTest, public ::testing::WithParamInterface<ReferenceCase> {};

TEST_P(ChildReferenceTest, MovesReferencesAsTheListChanges) {
    const ReferenceCase& each = GetParam();
    const Family family;
    family.fill(each.before);
    // Filling has logged its own AddRef calls; they are dropped so that only the operation's
    // events are compared.
    log().clear();

    each.call(family);
    EXPECT_THAT(log().take(), ElementsAreArray(each.events));
    EXPECT_EQ(tagsOf(family.parent), each.after);
    EXPECT_EQ(family.parent->IsEmpty(), std::string(each.after).empty());

    family.release(each.adoptsX);
}

// The largest index there is: a bounds check that added 1 to it would wrap round to 0 and let it
// pass.
const size_t kFar = SIZE_MAX;

// InsertCommandAt needs the index of an existing entry. An index equal to the size does nothing,
// so an empty list cannot be filled this way, and x stays with the caller even when no AddRef was
// asked for. Null is dropped by AddCommand but stored by InsertCommandAt. As for the counts,
// "abcb" gives b 3 references, so removing its first entry logs "b-2"; clearing "a-ba" starts with
// a at 3 and b at 2 and logs "a-2", "b-1", "a-1", passing over the null.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChildReferenceTest,
    ::testing::Values(
        ReferenceCase{
            "AddWithRefTakesOne", "a", [](const Family& f) { f.parent->AddCommand(f.x, true); }, "ax", {"x+2"}, false},
        ReferenceCase{
            "AddWithoutRefAdopts", "a", [](const Family& f) { f.parent->AddCommand(f.x, false); }, "ax", {}, true},
        ReferenceCase{"AddListedCommandAgain",
                      "a",
                      [](const Family& f) { f.parent->AddCommand(f.a, true); },
                      "aa",
                      {"a+3"},
                      false},
        ReferenceCase{
            "AddNullWithRef", "a", [](const Family& f) { f.parent->AddCommand(nullptr, true); }, "a", {}, false},
        ReferenceCase{
            "AddNullWithoutRef", "a", [](const Family& f) { f.parent->AddCommand(nullptr, false); }, "a", {}, false},
        ReferenceCase{"InsertAtFront",
                      "ab",
                      [](const Family& f) { f.parent->InsertCommandAt(0, f.x, true); },
                      "xab",
                      {"x+2"},
                      false},
        ReferenceCase{"InsertInside",
                      "ab",
                      [](const Family& f) { f.parent->InsertCommandAt(1, f.x, true); },
                      "axb",
                      {"x+2"},
                      false},
        ReferenceCase{"InsertInsideAdopts",
                      "ab",
                      [](const Family& f) { f.parent->InsertCommandAt(1, f.x, false); },
                      "axb",
                      {},
                      true},
        ReferenceCase{"InsertAtEndDoesNothing",
                      "ab",
                      [](const Family& f) { f.parent->InsertCommandAt(2, f.x, true); },
                      "ab",
                      {},
                      false},
        ReferenceCase{"InsertAtEndAdoptsNothing",
                      "ab",
                      [](const Family& f) { f.parent->InsertCommandAt(2, f.x, false); },
                      "ab",
                      {},
                      false},
        ReferenceCase{"InsertFarBeyondDoesNothing",
                      "ab",
                      [](const Family& f) { f.parent->InsertCommandAt(kFar, f.x, true); },
                      "ab",
                      {},
                      false},
        ReferenceCase{"InsertIntoEmptyDoesNothing",
                      "",
                      [](const Family& f) { f.parent->InsertCommandAt(0, f.x, true); },
                      "",
                      {},
                      false},
        ReferenceCase{"InsertBeforeNullEntry",
                      "-",
                      [](const Family& f) { f.parent->InsertCommandAt(0, f.x, true); },
                      "x-",
                      {"x+2"},
                      false},
        ReferenceCase{"InsertNull",
                      "ab",
                      [](const Family& f) { f.parent->InsertCommandAt(1, nullptr, false); },
                      "a-b",
                      {},
                      false},
        ReferenceCase{"InsertNullWithRef",
                      "ab",
                      [](const Family& f) { f.parent->InsertCommandAt(0, nullptr, true); },
                      "-ab",
                      {},
                      false},
        ReferenceCase{"RemoveTakesFirstEntryOnly",
                      "abcb",
                      [](const Family& f) { f.parent->RemoveCommand(f.b); },
                      "acb",
                      {"b-2"},
                      false},
        ReferenceCase{
            "RemoveLastEntry", "a", [](const Family& f) { f.parent->RemoveCommand(f.a); }, "", {"a-1"}, false},
        ReferenceCase{"RemoveAbsent", "ab", [](const Family& f) { f.parent->RemoveCommand(f.x); }, "ab", {}, false},
        ReferenceCase{"RemoveFromEmpty", "", [](const Family& f) { f.parent->RemoveCommand(f.a); }, "", {}, false},
        ReferenceCase{"RemoveNullTakesFirstNullEntry",
                      "a-b-",
                      [](const Family& f) { f.parent->RemoveCommand(nullptr); },
                      "ab-",
                      {},
                      false},
        ReferenceCase{"RemoveNullWithoutNullEntry",
                      "ab",
                      [](const Family& f) { f.parent->RemoveCommand(nullptr); },
                      "ab",
                      {},
                      false},
        ReferenceCase{"ClearReleasesFirstToLast",
                      "a-ba",
                      [](const Family& f) { f.parent->ClearCommands(); },
                      "",
                      {"a-2", "b-1", "a-1"},
                      false},
        ReferenceCase{"ClearEmpty", "", [](const Family& f) { f.parent->ClearCommands(); }, "", {}, false}),
    probe::ByLabel());

TEST_F(ChildrenTest, IsEmptyCountsNullEntriesAndIgnoresParameters) {
    ProbeCommand* command = new ProbeCommand("P");
    command->AddParam("p", new probe::ProbeParam("p"));
    EXPECT_TRUE(command->IsEmpty());
    command->InsertCommandAt(0, nullptr, false);
    EXPECT_TRUE(command->IsEmpty()) << "nothing is inserted into an empty list";
    // The insert above was refused because index 0 equals the size of the empty list, so the null
    // entry has to be pushed directly. It then counts as content, although there is no command
    // behind it.
    childrenOf(command).push_back(nullptr);
    EXPECT_FALSE(command->IsEmpty());
    command->ClearCommands();
    EXPECT_TRUE(command->IsEmpty());
    command->Release();
}

/// A child that, when destroyed, logs whether its parent still lists it.
class ReportsItsEntry : public ProbeCommand {
public:
    // The parent is kept as a plain pointer without a reference, so it must still be alive, list
    // included, when this child is destroyed. The test below therefore takes each child out before
    // it releases the parent.
    ReportsItsEntry(const char* name, CBaseCommand* parent) : ProbeCommand(name), m_parent(parent) {}

protected:
    // Runs between two entries of the base probe: Release has already logged the count 0, and the
    // base destructor logs "~" after this body. The base part is still whole here, so tag() can be
    // used.
    ~ReportsItsEntry() override {
        const std::vector<ICommand*>& list = childrenOf(m_parent);
        const bool listed = std::find(list.begin(), list.end(), this) != list.end();
        log().record(tag() + (listed ? " listed" : " unlisted"));
    }

private:
    CBaseCommand* m_parent;
};

// Both calls drop the last reference, since the children are added with their creation reference
// handed over. RemoveCommand has erased the entry by the time the destructor runs, while
// ClearCommands still lists the child being destroyed, so code run from a child's destructor can
// meet its own entry there.
TEST_F(ChildrenTest, RemoveTakesTheEntryOutBeforeReleasingClearReleasesBeforeEmptying) {
    ProbeCommand* parent = new ProbeCommand("P");
    parent->AddCommand(new ReportsItsEntry("removed", parent), false);
    parent->RemoveCommand(childrenOf(parent).front());
    EXPECT_THAT(log().take(), ElementsAre("removed-0", "removed unlisted", "removed~"));

    parent->AddCommand(new ReportsItsEntry("cleared", parent), false);
    parent->ClearCommands();
    EXPECT_THAT(log().take(), ElementsAre("cleared-0", "cleared listed", "cleared~"));
    parent->Release();
}

/// One walk of a parent's children: DoAction or UndoAction over the children named
/// by `children` ("-" a null entry); a capital letter is a child whose action fails.
struct WalkCase {
    const char* label;
    const char* children;
    bool undo;
    bool result;
    std::vector<std::string> events;
};

void PrintTo(const WalkCase& each, std::ostream* out) { *out << each.label; }

class ChildWalkTest : public probe::ProbeTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(ChildWalkTest, RunsChildrenInOrderAndStopsAtTheFirstFailure) {
    const WalkCase& each = GetParam();
    ProbeCommand* parent = new ProbeCommand("P");
    for (const char tag : std::string(each.children)) {
        if (tag == '-') {
            childrenOf(parent).push_back(nullptr);
            continue;
        }
        const bool fails = tag >= 'A' && tag <= 'Z';
        // A capital stands for the lower-case child set to fail: 'B' makes a child named "b",
        // which is logged as "b.do" or "b.undo".
        const char name[] = {static_cast<char>(fails ? tag - 'A' + 'a' : tag), '\0'};
        ProbeCommand* child = new ProbeCommand(name);
        if (fails && each.undo) {
            child->setUndo(Outcome::Fail);
        } else if (fails) {
            child->setDo(Outcome::Fail);
        }
        parent->AddCommand(child, false);
    }

    // CBaseCommand's own walk, without the probe's entry for the parent itself.
    const bool result = each.undo ? parent->CBaseCommand::UndoAction() : parent->CBaseCommand::DoAction();
    EXPECT_EQ(result, each.result);
    EXPECT_THAT(log().take(), ElementsAreArray(each.events));
    parent->Release();
}

// The failing child is itself logged and the walk ends there: "aBc" gives "a.do", "b.do" and false
// going forward, "c.undo", "b.undo" and false going back. Children that ran before the failure are
// not reversed, as no further event appears. Null entries are passed over, and an empty or
// all-null list counts as success.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChildWalkTest,
    ::testing::Values(WalkCase{"DoEmpty", "", false, true, {}}, WalkCase{"UndoEmpty", "", true, true, {}},
                      WalkCase{"DoOnlyNull", "--", false, true, {}}, WalkCase{"UndoOnlyNull", "--", true, true, {}},
                      WalkCase{"DoFirstToLast", "a-bc", false, true, {"a.do", "b.do", "c.do"}},
                      WalkCase{"UndoLastToFirst", "ab-c", true, true, {"c.undo", "b.undo", "a.undo"}},
                      WalkCase{"DoStopsAtFailure", "aBc", false, false, {"a.do", "b.do"}},
                      WalkCase{"UndoStopsAtFailure", "aBc", true, false, {"c.undo", "b.undo"}},
                      WalkCase{"DoFailsFirst", "Abc", false, false, {"a.do"}},
                      WalkCase{"UndoFailsFirst", "abC", true, false, {"c.undo"}}),
    probe::ByLabel());

TEST_F(ChildrenTest, NestedChildrenAreDoneAndUndoneAsOne) {
    ProbeCommand* outer = new ProbeCommand("outer");
    ProbeCommand* inner = new ProbeCommand("inner");
    outer->AddCommand(new ProbeCommand("a"), false);
    outer->AddCommand(inner, false);
    // The inner command is filled after it was added; the outer list holds a pointer to it, so
    // later children are found as well.
    inner->AddCommand(new ProbeCommand("b"), false);
    inner->AddCommand(new ProbeCommand("c"), false);
    outer->AddCommand(new ProbeCommand("d"), false);

    // A command logs itself before its children in both directions, so the undo log is not the
    // exact reverse of the do log: siblings run from last to first, but "inner.undo" still comes
    // before "c.undo" and "b.undo".
    EXPECT_TRUE(outer->DoAction());
    EXPECT_THAT(log().take(), ElementsAre("outer.do", "a.do", "inner.do", "b.do", "c.do", "d.do"));
    EXPECT_TRUE(outer->UndoAction());
    EXPECT_THAT(log().take(), ElementsAre("outer.undo", "d.undo", "inner.undo", "c.undo", "b.undo", "a.undo"));
    outer->Release();
}

/// A child whose action appends a new child to its parent.
class AppendsSibling : public ProbeCommand {
public:
    AppendsSibling(const char* name, CBaseCommand* parent, const char* sibling)
        : ProbeCommand(name), m_parent(parent), m_sibling(sibling) {}
    bool DoAction() override {
        // The append comes before the base call, while the parent's walk is still at this child.
        appendSibling();
        return ProbeCommand::DoAction();
    }
    bool UndoAction() override {
        appendSibling();
        return ProbeCommand::UndoAction();
    }

private:
    void appendSibling() {
        if (m_sibling) {
            m_parent->AddCommand(new ProbeCommand(m_sibling), false);
            // Cleared after the first use, so this child appends at most one sibling, however
            // often its actions run.
            m_sibling = nullptr;
        }
    }

    CBaseCommand* m_parent;
    const char* m_sibling;
};

TEST_F(ChildrenTest, DoRunsChildrenAppendedDuringTheWalk) {
    ProbeCommand* parent = new ProbeCommand("P");
    // The list is full, so the append moves it while the walk is on it.
    parent->AddCommand(new AppendsSibling("first", parent, "late"), false);
    childrenOf(parent).shrink_to_fit();
    // An iterator kept across the append would be left dangling, and a size read beforehand would
    // be out of date. The list grows from 1 to 2 entries while "first" runs, and "late" at index 1
    // is still reached.
    EXPECT_TRUE(parent->CBaseCommand::DoAction());
    EXPECT_THAT(log().take(), ElementsAre("first.do", "late.do"));
    parent->Release();
}

TEST_F(ChildrenTest, UndoWalksOnlyTheChildrenPresentAtTheStart) {
    ProbeCommand* parent = new ProbeCommand("P");
    parent->AddCommand(new ProbeCommand("a"), false);
    parent->AddCommand(new AppendsSibling("b", parent, "late"), false);
    childrenOf(parent).shrink_to_fit();
    // The walk begins at b, index 1. Its append puts "late" at index 2, behind the walk, which
    // goes on to index 0 and ends there, so "late" is listed but not undone.
    EXPECT_TRUE(parent->CBaseCommand::UndoAction());
    EXPECT_THAT(log().take(), ElementsAre("b.undo", "a.undo"));
    // The tags "a", "b" and "late" joined.
    EXPECT_EQ(tagsOf(parent), "ablate");
    parent->Release();
}

TEST_F(ChildrenTest, CommandListIsTheChildListItself) {
    ProbeCommand* parent = new ProbeCommand("P");
    ProbeCommand* a = new ProbeCommand("a");
    ProbeCommand* b = new ProbeCommand("b");
    std::vector<ICommand*>& list = CInternalCommandUnlock::GetCommandList(parent);
    // Both calls give the same vector, so a reference obtained once keeps showing later changes
    // made through the parent, and changes made through it reach the parent.
    EXPECT_EQ(&list, &CInternalCommandUnlock::GetCommandList(parent));

    parent->AddCommand(a, false);
    EXPECT_THAT(list, ElementsAre(a));
    list.push_back(b);  // hands over the creation reference, as the list's rule asks
    EXPECT_FALSE(parent->IsEmpty());
    // This drops the last reference of a, which AddCommand adopted above, so a must not be used
    // from here on.
    parent->RemoveCommand(a);
    EXPECT_THAT(list, ElementsAre(b));
    log().clear();
    // The probe part of the parent is destroyed first and logs "P~"; the remaining children are
    // released after that, so a child's destructor runs when its parent is no longer a complete
    // probe.
    parent->Release();
    EXPECT_THAT(log().take(), ElementsAre("P-0", "P~", "b-0", "b~"));
}

}  // namespace
