// Many documents: a group of histories and linked actions over several of them, with
// every document's text and saved point checked after each step.
#if BASECOMMAND_FAILING_ALLOC
#include "support/failing_alloc.h"
#endif

#include <kest/fwk/history.h>
#include <kest/fwk/history_group.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kest::fwk::CHistoryGroup;
using kest::fwk::CHistoryUndoManager;
using kest::fwk::DissolveLinkedActions;
using kest::fwk::HistoryStatus;
using kest::fwk::ICommand;
using kest::fwk::IHistoryGroupObserver;
using kest::fwk::IHistoryObserver;
using kest::fwk::LinkedActionManagers;
using kest::fwk::LinkedActionScope;
using kest::fwk::LinkedRedoBlockers;
using kest::fwk::LinkedUndoBlockers;
using kest::fwk::MakeFunctionCommand;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct HostError : std::runtime_error {
    HostError() : std::runtime_error("host") {}
};

enum class Hostile { None, Fail, Throw };

/// Counts the changes its manager tells, and runs a callback when told.
struct CountingObserver : IHistoryObserver {
    void OnHistoryChanged(CHistoryUndoManager*, const HistoryStatus&) override {
        ++changes;
        if (onChange) {
            onChange();
        }
    }
    void OnCleanChanged(CHistoryUndoManager*, bool) override {}
    int changes = 0;
    std::function<void()> onChange;
};

/// A document: its text and its history, observed.
struct Doc {
    explicit Doc(const char* initial) : name(initial), text(initial) { history.RegisterHistoryObserver(&observer); }
    ~Doc() { history.UnregisterHistoryObserver(&observer); }

    /// Sets the text to `to` through a recorded command; `undoing` and `redoing` make
    /// its undo or redo misbehave, `during` runs inside its undo, `duringRedo` inside its redo.
    void edit(const std::string& to, std::vector<std::string>* order = nullptr) {
        const std::string from = text;
        history.ExecuteCommand(MakeFunctionCommand(
                                   to.c_str(),
                                   [this, to, order] {
                                       if (duringRedo && text != to) {
                                           duringRedo();
                                       }
                                       if (redoing != Hostile::None && text != to) {
                                           return act(redoing, to);
                                       }
                                       if (order) {
                                           order->push_back(name + ".do");
                                       }
                                       text = to;
                                       return true;
                                   },
                                   [this, from, order] {
                                       if (during) {
                                           during();
                                       }
                                       if (undoing != Hostile::None) {
                                           return act(undoing, from);
                                       }
                                       if (order) {
                                           order->push_back(name + ".undo");
                                       }
                                       text = from;
                                       return true;
                                   })
                                   .get(),
                               true);
    }
    static bool act(Hostile how, const std::string&) {
        if (how == Hostile::Throw) {
            throw HostError();
        }
        return false;
    }

    std::string name;
    std::string text;
    CHistoryUndoManager history;
    CountingObserver observer;
    Hostile undoing = Hostile::None;
    Hostile redoing = Hostile::None;
    std::function<void()> during;
    std::function<void()> duringRedo;
};

/// What one document shows after a step.
struct Shows {
    std::string text;
    long long cleanIndex;
    size_t undo;
    size_t redo;
    int told;  // changes told since the last check
};

/// Three documents in a group, each saved after one edit.
struct Docs {
    Docs() : a("a"), b("b"), c("c") {
        for (Doc* doc : docs()) {
            group.AddMember(&doc->history);
            doc->edit(doc->name + "1");
            doc->history.SetClean();  // saved with one edit each
        }
    }
    std::vector<Doc*> docs() { return {&a, &b, &c}; }
    Doc& named(char name) { return name == 'a' ? a : name == 'b' ? b : c; }

    /// Replaces every text by its upper-case as one linked action; `logged`: the
    /// parts' actions write to `order`.
    void replaceAll(bool logged = true) {
        LinkedActionScope scope(&group, "Replace");
        for (Doc* doc : docs()) {
            doc->edit(std::string(1, static_cast<char>(doc->name[0] - 'a' + 'A')) + "1", logged ? &order : nullptr);
        }
    }
    void forget() {
        for (Doc* doc : docs()) {
            doc->observer.changes = 0;
        }
        order.clear();
    }
    void checkDocs(const char* step, const std::vector<Shows>& expected) {
        SCOPED_TRACE(step);
        const std::vector<Doc*> all = docs();
        for (size_t i = 0; i < all.size(); ++i) {
            Doc& doc = *all[i];
            EXPECT_EQ(doc.text, expected[i].text) << doc.name;
            EXPECT_EQ(doc.history.GetCleanIndex(), expected[i].cleanIndex) << doc.name;
            EXPECT_EQ(doc.history.IsClean(), expected[i].cleanIndex == static_cast<long long>(expected[i].undo))
                << doc.name;
            EXPECT_EQ(doc.history.GetUndoCount(), expected[i].undo) << doc.name;
            EXPECT_EQ(doc.history.GetRedoCount(), expected[i].redo) << doc.name;
            EXPECT_EQ(doc.observer.changes, expected[i].told) << doc.name;
        }
        forget();
    }

    /// Every document's text, counts and saved point, and the group's size.
    std::string state() {
        std::string out;
        for (Doc* doc : docs()) {
            out += doc->text + "/" + std::to_string(doc->history.GetUndoCount()) + "/" +
                   std::to_string(doc->history.GetRedoCount()) + "/" + std::to_string(doc->history.GetCleanIndex()) +
                   " ";
        }
        return out + std::to_string(group.GetMemberCount());
    }

    Doc a;
    Doc b;
    Doc c;
    CHistoryGroup group;
    std::vector<std::string> order;
};

class LinkedTest : public ::testing::Test, public Docs {};

/// Names the cases of a table after their `label`, an identifier.
struct ByLabel {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return row.param.label;
    }
};

TEST_F(LinkedTest, ActionOverThreeDocumentsUndoneRefusedRedoneAndCancelled) {
    forget();
    replaceAll();
    EXPECT_THAT(order, ElementsAre("a.do", "b.do", "c.do"));
    checkDocs("recorded", {{"A1", 1, 2, 0, 3}, {"B1", 1, 2, 0, 3}, {"C1", 1, 2, 0, 3}});  // opened, recorded, closed
    EXPECT_THAT(LinkedActionManagers(&b.history, b.history.GetNextUndoCommand()),
                ElementsAre(&a.history, &b.history, &c.history));

    EXPECT_TRUE(b.history.Undo());
    EXPECT_THAT(order, ElementsAre("c.undo", "b.undo", "a.undo"));
    checkDocs("undone from b", {{"a1", 1, 1, 1, 1}, {"b1", 1, 1, 1, 1}, {"c1", 1, 1, 1, 1}});

    EXPECT_TRUE(c.history.Redo());
    EXPECT_THAT(order, ElementsAre("a.do", "b.do", "c.do"));
    checkDocs("redone from c", {{"A1", 1, 2, 0, 1}, {"B1", 1, 2, 0, 1}, {"C1", 1, 2, 0, 1}});

    b.edit("B2");
    b.history.SetClean();
    forget();
    EXPECT_FALSE(a.history.Undo());
    EXPECT_THAT(LinkedUndoBlockers(&a.history), ElementsAre(&b.history));
    EXPECT_FALSE(group.Undo()) << "no member active";
    checkDocs("refused: b has a newer edit", {{"A1", 1, 2, 0, 0}, {"B2", 3, 3, 0, 0}, {"C1", 1, 2, 0, 0}});

    group.SetActive(&b.history);
    EXPECT_TRUE(group.Undo());  // B2
    EXPECT_THAT(LinkedUndoBlockers(&a.history), IsEmpty());
    EXPECT_TRUE(a.history.UndoSteps(1) == 1);
    checkDocs("b's edit undone, then the action", {{"a1", 1, 1, 1, 1}, {"b1", 3, 1, 2, 2}, {"c1", 1, 1, 1, 1}});

    b.history.Undo();  // b1 → b: now b's redo stack has a newer entry over its part
    forget();
    EXPECT_FALSE(a.history.Redo());
    EXPECT_THAT(LinkedRedoBlockers(&a.history), ElementsAre(&b.history));
    checkDocs("redo refused", {{"a1", 1, 1, 1, 0}, {"b", 3, 0, 3, 0}, {"c1", 1, 1, 1, 0}});
    EXPECT_TRUE(b.history.Redo());
    EXPECT_TRUE(b.history.Redo());  // the whole action again
    checkDocs("redone from b", {{"A1", 1, 2, 0, 1}, {"B1", 3, 2, 1, 2}, {"C1", 1, 2, 0, 1}});

    {
        LinkedActionScope scope(&group, "Cancelled");
        for (Doc* doc : docs()) {
            doc->edit(doc->text + "x");
        }
        EXPECT_TRUE(scope.Cancel());
        EXPECT_FALSE(scope.IsOpen());
    }
    checkDocs("cancelled: no entry, saved points as before",
              {{"A1", 1, 2, 0, 3}, {"B1", -1, 2, 0, 3}, {"C1", 1, 2, 0, 3}});  // b's redo stack went
}

TEST_F(LinkedTest, EachMembersObserversAreToldOnceAfterEveryPartMoved) {
    replaceAll();
    std::vector<std::string> seen;
    for (Doc* doc : docs()) {
        doc->observer.onChange = [this, doc, &seen] { seen.push_back(doc->name + ":" + a.text + b.text + c.text); };
    }
    a.history.Undo();
    EXPECT_THAT(seen, ElementsAre("a:a1b1c1", "b:a1b1c1", "c:a1b1c1"));
}

struct FailureRow {
    const char* label;
    bool undo;  // the failing direction
    Hostile how;
};
void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.label; }

class LinkedFailureTest : public LinkedTest, public ::testing::WithParamInterface<FailureRow> {};

// b's part fails halfway: c (moved before it on undo, after it on redo) is moved back.
TEST_P(LinkedFailureTest, APartThatFailsLeavesNoDocumentHalfWay) {
    const FailureRow& row = GetParam();
    replaceAll();
    if (!row.undo) {
        a.history.Undo();
    }
    forget();
    (row.undo ? b.undoing : b.redoing) = row.how;
    const auto step = [&] { return row.undo ? a.history.Undo() : a.history.Redo(); };
    if (row.how == Hostile::Throw) {
        EXPECT_THROW(step(), HostError);
    } else {
        EXPECT_FALSE(step());
    }
    b.undoing = b.redoing = Hostile::None;
    if (row.undo) {
        checkDocs("c undone and redone, b's part dropped",
                  {{"A1", 1, 2, 0, 0}, {"B1", -1, 1, 0, 1}, {"C1", 1, 2, 0, 1}});
    } else {
        checkDocs("a redone and undone, b's part dropped",
                  {{"a1", 1, 1, 1, 1}, {"b1", -1, 1, 0, 1}, {"c1", 1, 1, 1, 0}});
    }
    // The remaining parts are still one action.
    EXPECT_THAT(LinkedActionManagers(&a.history,
                                     row.undo ? a.history.GetNextUndoCommand() : a.history.GetNextRedoCommand()),
                ElementsAre(&a.history, &c.history));
    EXPECT_TRUE(row.undo ? c.history.Undo() : c.history.Redo());
    EXPECT_EQ(a.text + c.text, row.undo ? "a1c1" : "A1C1");
}

INSTANTIATE_TEST_SUITE_P(Rows, LinkedFailureTest,
                         ::testing::Values(FailureRow{"UndoFails", true, Hostile::Fail},
                                           FailureRow{"UndoThrows", true, Hostile::Throw},
                                           FailureRow{"RedoFails", false, Hostile::Fail},
                                           FailureRow{"RedoThrows", false, Hostile::Throw}),
                         [](const ::testing::TestParamInfo<FailureRow>& row) { return std::string(row.param.label); });

// A member gone: its parts leave the action, the others stay one action. A host that
// wants plain entries instead dissolves the actions first.
TEST_F(LinkedTest, MembersRemovedDestroyedOrDissolved) {
    replaceAll();
    {
        CHistoryUndoManager copy(a.history);  // a copy's parts are plain
        EXPECT_THAT(LinkedActionManagers(&copy, copy.GetNextUndoCommand()), IsEmpty());
        EXPECT_TRUE(copy.Undo());
        EXPECT_EQ(a.text, "a1");
        EXPECT_TRUE(copy.Redo());
    }
    group.RemoveMember(&b.history);
    EXPECT_THAT(LinkedActionManagers(&a.history, a.history.GetNextUndoCommand()),
                ElementsAre(&a.history, &b.history, &c.history))
        << "an action links managers, not group members";

    std::unique_ptr<Doc> d(new Doc("d"));
    group.AddMember(&d->history);
    {
        LinkedActionScope scope(&group, "Two");
        a.edit("A2");
        d->edit("D2");
    }
    d.reset();  // destroyed while in the group and holding a part
    EXPECT_EQ(group.GetMemberCount(), 2u);
    EXPECT_TRUE(a.history.Undo()) << "alone now: a plain entry";
    EXPECT_EQ(a.text, "A1");

    DissolveLinkedActions(&c.history);
    forget();
    EXPECT_TRUE(c.history.Undo());
    checkDocs("dissolved: c alone", {{"A1", 1, 2, 1, 0}, {"B1", 1, 2, 0, 0}, {"c1", 1, 1, 1, 1}});
}

// Parts leave from the middle, the front and the back; the rest keep their order and
// the scope no longer names a part for a manager that is gone.
TEST(LinkedPartsTest, PartsLeavingFromAnywhereKeepTheOthersInOrder) {
    std::vector<std::unique_ptr<Doc>> docs;
    for (const char* name : {"p", "q", "r", "s", "t"}) {
        docs.emplace_back(new Doc(name));
    }
    LinkedActionScope scope("Five");
    for (const auto& doc : docs) {
        ASSERT_TRUE(scope.Join(&doc->history));
        EXPECT_FALSE(scope.Join(&doc->history)) << "joined already";
        doc->edit(doc->name + "2");
    }
    scope.Close();
    const CHistoryUndoManager* const gone = &docs[2]->history;
    for (size_t index : {2u, 0u, 4u}) {
        docs[index].reset();
    }
    EXPECT_EQ(scope.GetPart(const_cast<CHistoryUndoManager*>(gone)), nullptr);
    EXPECT_THAT(LinkedActionManagers(&docs[1]->history, docs[1]->history.GetNextUndoCommand()),
                ElementsAre(&docs[1]->history, &docs[3]->history));
    EXPECT_TRUE(docs[3]->history.Undo());
    EXPECT_EQ(docs[1]->text, "q");
    EXPECT_EQ(docs[3]->text, "s");
}

// A part buried under newer entries is found again as the stacks move around it:
// trimmed below, uncovered, redone over, and finally trimmed itself.
TEST(LinkedPartsTest, ABuriedPartIsFoundWhileTheStacksMoveAroundIt) {
    Doc p("p");
    Doc q("q");
    for (int i = 0; i < 3; ++i) {
        q.edit("old" + std::to_string(i));
    }
    {
        LinkedActionScope scope("Both");
        scope.Join(&p.history);
        scope.Join(&q.history);
        p.edit("P");
        q.edit("Q");
    }
    for (int i = 0; i < 4; ++i) {
        q.edit("new" + std::to_string(i));
    }
    EXPECT_THAT(LinkedUndoBlockers(&p.history), ElementsAre(&q.history));
    q.history.SetUndoDepth(6);  // drops q's oldest entries, below the part
    EXPECT_THAT(LinkedUndoBlockers(&p.history), ElementsAre(&q.history));
    EXPECT_FALSE(p.history.Undo()) << "refused";
    EXPECT_EQ(q.history.UndoSteps(4), 4u);
    EXPECT_THAT(LinkedUndoBlockers(&p.history), IsEmpty());
    EXPECT_EQ(q.history.RedoSteps(2), 2u);  // buried again, the slot above it reused
    EXPECT_THAT(LinkedUndoBlockers(&p.history), ElementsAre(&q.history));
    q.history.SetUndoDepth(2);  // the part goes: p's entry is plain now
    EXPECT_THAT(LinkedUndoBlockers(&p.history), IsEmpty());
    EXPECT_TRUE(p.history.Undo());
    EXPECT_EQ(p.text, "p");
    EXPECT_EQ(q.text, "new1");
}

TEST_F(LinkedTest, AnActionThatRecordsOnAMemberStillToMoveStopsTheStep) {
    replaceAll();
    forget();
    c.during = [this] { a.edit("late"); };  // c moves first: a's part is buried meanwhile
    EXPECT_FALSE(b.history.Undo());
    c.during = nullptr;
    checkDocs("c moved back, a has the late edit", {{"late", 1, 3, 0, 1}, {"B1", 1, 2, 0, 1}, {"C1", 1, 2, 0, 1}});
}

TEST_F(LinkedTest, ObserversMayCallBackOrThrowDuringALinkedStep) {
    replaceAll();
    forget();
    // An observer of a undoes b's older edit: told after every part moved, it is
    // folded into b's telling.
    bool undone = false;
    a.observer.onChange = [this, &undone] {
        if (!undone) {
            undone = true;
            b.history.Undo();
        }
    };
    c.observer.onChange = [] { throw HostError(); };
    EXPECT_THROW(a.history.Undo(), HostError) << "the step is made, then the observer's exception passes";
    a.observer.onChange = nullptr;
    c.observer.onChange = nullptr;
    checkDocs("all undone, then b's own undo", {{"a1", 1, 1, 1, 1}, {"b", 1, 0, 2, 1}, {"c1", 1, 1, 1, 1}});
}

/// A command whose destruction runs a callback.
class DestructorHook : public kest::fwk::CBaseCommand {
public:
    explicit DestructorHook(std::function<void()> hook) : CBaseCommand("hook"), m_hook(std::move(hook)) {}

protected:
    ~DestructorHook() override { m_hook(); }

private:
    std::function<void()> m_hook;
};

// b's part fails and is released once the step is over and told: a destructor it runs
// then may undo what is left of the action.
TEST_F(LinkedTest, ADestructorRunByAFailedPartMayStepTheRestOfTheAction) {
    {
        LinkedActionScope scope(&group, "Replace");
        for (Doc* doc : docs()) {
            doc->edit(std::string(1, static_cast<char>(doc->name[0] - 'a' + 'A')) + "1");
        }
        b.history.ExecuteCommand(kest::fwk::RefCountedAutoPtr<ICommand>(
                                     new DestructorHook([this] { EXPECT_TRUE(a.history.Undo()); })),
                                 true);
    }
    forget();
    b.undoing = Hostile::Fail;
    EXPECT_FALSE(c.history.Undo());
    b.undoing = Hostile::None;
    checkDocs("the rest undone from the destructor", {{"a1", 1, 1, 1, 1}, {"B1", -1, 1, 0, 1}, {"c1", 1, 1, 1, 2}});
}

TEST_F(LinkedTest, ScopeOpenRefusesAndJoinsOnlyFreeManagers) {
    LinkedActionScope scope("Open");
    EXPECT_TRUE(scope.Join(&a.history));
    EXPECT_FALSE(scope.Join(&a.history)) << "twice";
    EXPECT_FALSE(scope.Join(nullptr));
    b.history.CreateComplex("busy", nullptr);
    EXPECT_FALSE(scope.Join(&b.history)) << "a group open";
    b.history.CloseComplex();
    EXPECT_TRUE(scope.Join(&b.history));
    EXPECT_THAT(scope.GetManagers(), ElementsAre(&a.history, &b.history));
    a.edit("A1");
    b.edit("B1");
    EXPECT_FALSE(a.history.Undo()) << "refused while the scope is open";
    EXPECT_TRUE(scope.Close());
    EXPECT_FALSE(scope.Close());
    EXPECT_TRUE(a.history.Undo());
    EXPECT_EQ(a.text + b.text, "a1b1");
}

struct NestedStepRow {
    const char* label;
    bool undo;    // the linked step's direction
    char caller;  // the document whose part's action makes the nested call
    char callee;  // the document it steps
    bool nestedUndo;
};
void PrintTo(const NestedStepRow& row, std::ostream* out) { *out << row.label; }

class LinkedNestedStepTest : public LinkedTest, public ::testing::WithParamInterface<NestedStepRow> {
protected:
};

// A part's action that steps another manager of the same action while the action moves
// is refused: that manager's entry is a part already being stepped, whether it has
// moved or is still to move. The action moves as a whole and stays one action.
TEST_P(LinkedNestedStepTest, IsRefusedAndTheActionMovesWhole) {
    const NestedStepRow& row = GetParam();
    replaceAll();
    if (!row.undo) {
        a.history.Undo();
    }
    forget();
    int nestedCalls = 0;
    bool nestedAnswer = true;
    (row.undo ? named(row.caller).during : named(row.caller).duringRedo) = [&] {
        ++nestedCalls;
        CHistoryUndoManager& callee = named(row.callee).history;
        nestedAnswer = row.nestedUndo ? callee.Undo() : callee.Redo();
    };
    EXPECT_TRUE(row.undo ? b.history.Undo() : b.history.Redo());
    named(row.caller).during = named(row.caller).duringRedo = nullptr;
    EXPECT_EQ(nestedCalls, 1);
    EXPECT_FALSE(nestedAnswer);
    if (row.undo) {
        checkDocs("all undone", {{"a1", 1, 1, 1, 1}, {"b1", 1, 1, 1, 1}, {"c1", 1, 1, 1, 1}});
    } else {
        checkDocs("all redone", {{"A1", 1, 2, 0, 1}, {"B1", 1, 2, 0, 1}, {"C1", 1, 2, 0, 1}});
    }
    EXPECT_THAT(LinkedActionManagers(&c.history,
                                     row.undo ? c.history.GetNextRedoCommand() : c.history.GetNextUndoCommand()),
                ElementsAre(&a.history, &b.history, &c.history));
}

// Undo moves c, b, a; redo a, b, c.
INSTANTIATE_TEST_SUITE_P(Rows, LinkedNestedStepTest,
                         ::testing::Values(NestedStepRow{"UndoOfAPartStillToMove", true, 'c', 'a', true},
                                           NestedStepRow{"RedoOfAPartAlreadyMoved", true, 'a', 'c', false},
                                           NestedStepRow{"RedoOfAPartStillToMove", false, 'a', 'c', false},
                                           NestedStepRow{"UndoOfAPartAlreadyMoved", false, 'c', 'a', true}),
                         ByLabel());

struct DetachRow {
    const char* label;
    std::function<void(CHistoryUndoManager& history, CHistoryUndoManager& copy)> overwrite;
    bool partBack;  // b's history holds its part again, as a plain entry
};
void PrintTo(const DetachRow& row, std::ostream* out) { *out << row.label; }

class LinkedDetachTest : public LinkedTest, public ::testing::WithParamInterface<DetachRow> {};

// A history cleared or overwritten lets its parts go at once, also while someone still
// holds them: the other documents stay one action without it.
TEST_P(LinkedDetachTest, TheOverwrittenHistorysPartsLeaveAtOnce) {
    const DetachRow& row = GetParam();
    replaceAll();
    ICommand* const part = b.history.GetNextUndoCommand();
    part->AddRef();  // as a history panel might
    {
        CHistoryUndoManager copy(b.history);
        row.overwrite(b.history, copy);
    }
    const std::string bBefore = b.text + "/" + std::to_string(b.history.GetUndoCount());
    EXPECT_THAT(LinkedActionManagers(&b.history, part), IsEmpty());
    EXPECT_THAT(LinkedActionManagers(&a.history, a.history.GetNextUndoCommand()), ElementsAre(&a.history, &c.history));
    EXPECT_TRUE(a.history.Undo());
    EXPECT_EQ(a.text + c.text, "a1c1");
    EXPECT_EQ(b.text + "/" + std::to_string(b.history.GetUndoCount()), bBefore) << "the step did not reach b";
    if (row.partBack) {
        EXPECT_TRUE(b.history.Undo()) << "b's part is a plain entry of its own";
        EXPECT_EQ(a.text + b.text + c.text, "a1b1c1");
    }
    part->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LinkedDetachTest,
    ::testing::Values(
        DetachRow{"Cleared", [](CHistoryUndoManager& h, CHistoryUndoManager&) { h.ClearUndoStack(); }, false},
        DetachRow{"DepthZero", [](CHistoryUndoManager& h, CHistoryUndoManager&) { h.SetUndoDepth(0); }, false},
        DetachRow{"AssignedItsOwnCopy", [](CHistoryUndoManager& h, CHistoryUndoManager& copy) { h = copy; }, true},
        DetachRow{"AssignedAnEmptyHistory",
                  [](CHistoryUndoManager& h, CHistoryUndoManager&) { h = CHistoryUndoManager(); }, false}),
    ByLabel());

// A part detached by a clear and still held when its manager goes: it forgets the
// manager then, as one that stayed linked does.
TEST_F(LinkedTest, APartDetachedByAClearOutlivesItsManager) {
    std::unique_ptr<Doc> d(new Doc("d"));
    ICommand* part = nullptr;
    {
        LinkedActionScope scope("Two");
        scope.Join(&a.history);
        scope.Join(&d->history);
        a.edit("A2");
        d->edit("D2");
        part = scope.GetPart(&d->history);
        part->AddRef();
    }
    d->history.ClearUndoStack();
    d.reset();
    EXPECT_TRUE(a.history.Undo()) << "alone: a plain entry";
    EXPECT_EQ(a.text, "a1");
    part->Release();
}

struct ScopeEndRow {
    const char* label;
    std::function<void(LinkedActionScope&)> end;  // before the scope's destructor
};
void PrintTo(const ScopeEndRow& row, std::ostream* out) { *out << row.label; }

class LinkedOpenPartTest : public LinkedTest, public ::testing::WithParamInterface<ScopeEndRow> {};

// The host opened a group inside b's part and the scope ended before it was closed:
// b's part stays open, and no linked step takes it until b has no group open. Closed
// by hand, it is a part of the action again.
TEST_P(LinkedOpenPartTest, APartLeftOpenIsNotStepped) {
    {
        LinkedActionScope scope(&group, "Replace");
        a.edit("A1");
        b.history.CreateComplex("inner", nullptr);
        b.edit("B1");
        c.edit("C1");
        GetParam().end(scope);
    }
    const std::string before = state();
    EXPECT_FALSE(a.history.Undo());
    EXPECT_FALSE(c.history.UndoSteps(1));
    EXPECT_EQ(state(), before);
    EXPECT_THAT(LinkedUndoBlockers(&a.history), ElementsAre(&b.history));
    b.history.CloseComplex();  // inner
    b.history.CloseComplex();  // the part
    EXPECT_THAT(LinkedUndoBlockers(&a.history), IsEmpty());
    EXPECT_TRUE(a.history.Undo());
    EXPECT_EQ(a.text + b.text + c.text, "a1b1c1");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LinkedOpenPartTest,
    ::testing::Values(ScopeEndRow{"Destroyed", [](LinkedActionScope&) {}},
                      ScopeEndRow{"ClosedThenDestroyed", [](LinkedActionScope& s) { EXPECT_FALSE(s.Close()); }},
                      ScopeEndRow{"CancelledThenDestroyed", [](LinkedActionScope& s) { EXPECT_FALSE(s.Cancel()); }}),
    ByLabel());

struct OpenGroupRow {
    const char* label;
    bool undo;
    char opener;  // the document with a group open
};
void PrintTo(const OpenGroupRow& row, std::ostream* out) { *out << row.label; }

class LinkedOpenGroupTest : public LinkedTest, public ::testing::WithParamInterface<OpenGroupRow> {};

// No linked step while a group is open on any part's manager (the one stepped from
// included); the other documents are told which manager it is.
TEST_P(LinkedOpenGroupTest, RefusesTheStepAndNamesTheManager) {
    const OpenGroupRow& row = GetParam();
    replaceAll();
    if (!row.undo) {
        a.history.Undo();
    }
    CHistoryUndoManager& opener = named(row.opener).history;
    opener.CreateComplex("open", nullptr);
    const std::string before = state();
    EXPECT_FALSE(row.undo ? a.history.Undo() : a.history.Redo());
    EXPECT_EQ(state(), before);
    EXPECT_THAT(row.undo ? LinkedUndoBlockers(&c.history) : LinkedRedoBlockers(&c.history), ElementsAre(&opener));
    opener.CloseComplex();  // empty: no entry left
    EXPECT_TRUE(row.undo ? a.history.Undo() : a.history.Redo());
    EXPECT_EQ(a.text + b.text + c.text, row.undo ? "a1b1c1" : "A1B1C1");
}

INSTANTIATE_TEST_SUITE_P(Rows, LinkedOpenGroupTest,
                         ::testing::Values(OpenGroupRow{"UndoWithAGroupOpenOnAnotherPart", true, 'b'},
                                           OpenGroupRow{"RedoWithAGroupOpenOnAnotherPart", false, 'b'},
                                           OpenGroupRow{"RedoWithAGroupOpenOnItsOwnManager", false, 'a'}),
                         ByLabel());

// A part's redo that opens a group on a manager still to move stops the step: what
// moved goes back.
TEST_F(LinkedTest, AnActionThatOpensAGroupOnAMemberStillToMoveStopsTheStep) {
    replaceAll();
    a.history.Undo();
    forget();
    a.duringRedo = [this] { c.history.CreateComplex("late", nullptr); };
    EXPECT_FALSE(b.history.Redo());
    a.duringRedo = nullptr;
    EXPECT_EQ(a.text + b.text + c.text, "a1b1c1");
    EXPECT_THAT(LinkedActionManagers(&a.history, a.history.GetNextRedoCommand()),
                ElementsAre(&a.history, &b.history, &c.history));
    c.history.CloseComplex();
    EXPECT_TRUE(b.history.Redo());
    EXPECT_EQ(a.text + b.text + c.text, "A1B1C1");
}

// --- the group ------------------------------------------------------------------

struct GroupLog : IHistoryGroupObserver {
    void OnActiveChanged(CHistoryGroup*, CHistoryUndoManager* active) override {
        events.push_back(std::string("active ") + nameOf(active));
        if (onActive) {
            onActive();
        }
    }
    void OnActiveHistoryChanged(CHistoryGroup*, CHistoryUndoManager* active, const HistoryStatus& status) override {
        events.push_back(std::string("history ") + nameOf(active) +
                         " undo=" + (status.nextUndo ? status.nextUndo->GetName() : "-"));
        if (throwOnHistory) {
            throw HostError();
        }
    }
    void OnMemberAdded(CHistoryGroup*, CHistoryUndoManager* member) override {
        events.push_back(std::string("added ") + nameOf(member));
    }
    void OnMemberRemoved(CHistoryGroup*, CHistoryUndoManager* member) override {
        events.push_back(std::string("removed ") + nameOf(member));
        if (throwOnRemoved) {
            throw HostError();
        }
    }
    const char* nameOf(CHistoryUndoManager* manager) {
        for (const auto& known : names) {
            if (known.first == manager) {
                return known.second;
            }
        }
        return manager ? "?" : "none";
    }
    std::vector<std::string> take() {
        std::vector<std::string> taken;
        taken.swap(events);
        return taken;
    }
    std::vector<std::pair<CHistoryUndoManager*, const char*>> names;
    std::vector<std::string> events;
    std::function<void()> onActive;
    bool throwOnHistory = false;
    bool throwOnRemoved = false;
};

TEST(HistoryGroupTest, MembersActiveOneAndWhatObserversHear) {
    CHistoryUndoManager x;
    std::unique_ptr<CHistoryUndoManager> y(new CHistoryUndoManager);
    GroupLog log;
    log.names = {{&x, "x"}, {y.get(), "y"}};
    CHistoryGroup group;
    group.RegisterObserver(&log);
    EXPECT_TRUE(group.AddMember(&x));
    EXPECT_TRUE(group.AddMember(y.get()));
    EXPECT_FALSE(group.AddMember(&x));
    CHistoryGroup other;
    EXPECT_FALSE(other.AddMember(&x)) << "a member of one group only";
    EXPECT_TRUE(group.SetActive(&x));
    EXPECT_FALSE(other.SetActive(&x));
    EXPECT_THAT(log.take(), ElementsAre("added x", "added y", "active x"));

    x.ExecuteCommand(MakeFunctionCommand(
                         "X1", [] { return true; }, [] { return true; })
                         .get(),
                     true);
    y->ExecuteCommand(MakeFunctionCommand(
                          "Y1", [] { return true; }, [] { return true; })
                          .get(),
                      true);
    x.SetClean();
    EXPECT_THAT(log.take(), ElementsAre("history x undo=X1", "history x undo=X1")) << "y is not active";
    EXPECT_STREQ(group.GetUndoName(), "X1");
    EXPECT_EQ(group.GetRedoName(), nullptr);
    EXPECT_TRUE(group.IsClean());
    EXPECT_TRUE(group.CanUndo());
    EXPECT_EQ(group.GetUndoCount(), 1u);
    EXPECT_EQ(group.GetCleanIndex(), 1);
    EXPECT_TRUE(group.Undo());
    EXPECT_EQ(group.GetRedoCount(), 1u);
    EXPECT_TRUE(group.SetIndex(1));
    EXPECT_THAT(log.take(), ElementsAre("history x undo=-", "history x undo=X1"));

    // An observer that switches while told: the rest hear the newest only.
    GroupLog second;
    second.names = log.names;
    group.RegisterObserver(&second);
    GroupLog& first = &log < &second ? log : second;
    GroupLog& later = &log < &second ? second : log;
    bool switched = false;
    first.onActive = [&] {
        if (!switched) {
            switched = true;
            group.SetActive(&x);
        }
    };
    group.SetActive(y.get());
    EXPECT_THAT(first.take(), ElementsAre("active y", "active x"));
    EXPECT_THAT(later.take(), ElementsAre("active x"));
    group.UnregisterObserver(&second);

    // Destroyed while active: removed, then none active; its observer's exception dropped.
    group.SetActive(y.get());
    log.take();
    log.throwOnRemoved = true;
    y.reset();
    log.throwOnRemoved = false;
    EXPECT_THAT(log.take(), ElementsAre("removed y", "active none"));
    EXPECT_THAT(group.GetMembers(), ElementsAre(&x));
    EXPECT_EQ(group.GetActive(), nullptr);
    EXPECT_FALSE(group.CanUndo());
    EXPECT_EQ(group.GetEntry(0), nullptr);
    EXPECT_EQ(group.GetCleanIndex(), -1);

    // A removal's observer that throws: removed all the same.
    log.throwOnRemoved = true;
    EXPECT_THROW(group.RemoveMember(&x), HostError);
    log.throwOnRemoved = false;
    EXPECT_EQ(group.GetMemberCount(), 0u);
    EXPECT_TRUE(other.AddMember(&x)) << "free again";
}

TEST(HistoryGroupTest, AnObserverOfTheActiveHistoryThatThrowsReachesTheCaller) {
    CHistoryUndoManager x;
    CHistoryGroup group;
    GroupLog log;
    group.AddMember(&x);
    group.SetActive(&x);
    group.RegisterObserver(&log);
    log.throwOnHistory = true;
    EXPECT_THROW(x.ExecuteCommand(MakeFunctionCommand(
                                      "X1", [] { return true; }, [] { return true; })
                                      .get(),
                                  true),
                 HostError);
    EXPECT_EQ(x.GetUndoCount(), 1u);
}

TEST(HistoryGroupTest, GroupDestroyedBeforeItsMembers) {
    CHistoryUndoManager x;
    {
        CHistoryGroup group;
        group.AddMember(&x);
        group.SetActive(&x);
    }
    x.ExecuteCommand(MakeFunctionCommand(
                         "X1", [] { return true; }, [] { return true; })
                         .get(),
                     true);
    CHistoryGroup next;
    EXPECT_TRUE(next.AddMember(&x));
}

// --- running out of memory ------------------------------------------------------
#if BASECOMMAND_FAILING_ALLOC

struct AllocationRow {
    const char* label;
    std::function<void(Docs&)> setup;
    std::function<void(Docs&)> operation;
};
void PrintTo(const AllocationRow& row, std::ostream* out) { *out << row.label; }

class LinkedAllocationTest : public ::testing::TestWithParam<AllocationRow> {};

void noSetup(Docs&) {}

// Every allocation of the operation fails in turn: each failure must change nothing
// and leak nothing.
TEST_P(LinkedAllocationTest, FailsCleanlyAtEveryAllocation) {
    const AllocationRow& row = GetParam();
    size_t k = 1;
    for (;; ++k) {
        ASSERT_LT(k, 400u) << "the operation never succeeded";
        const size_t liveBefore = failing_alloc::live();
        bool failed = false;
        {
            Docs world;
            row.setup(world);
            const std::string before = world.state();
            bool threw = false;
            failing_alloc::arm(k);
            try {
                row.operation(world);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            failing_alloc::disarm();
            failed = failing_alloc::fired();
            EXPECT_EQ(threw, failed) << "allocation " << k;
            if (failed) {
                EXPECT_EQ(world.state(), before) << "allocation " << k << " failed";
            }
        }
        EXPECT_EQ(failing_alloc::live(), liveBefore) << "leak when allocation " << k << " failed";
        if (!failed || HasFailure()) {
            break;
        }
    }
    EXPECT_GT(k, 1u) << "the operation allocates nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LinkedAllocationTest,
    ::testing::Values(
        AllocationRow{"JoinTwoAndClose", noSetup,
                      [](Docs& w) {
                          LinkedActionScope scope("Edit");
                          scope.Join(&w.a.history);
                          scope.Join(&w.b.history);
                      }},
        AllocationRow{"ScopeOverTheGroup", noSetup, [](Docs& w) { LinkedActionScope scope(&w.group, "Nothing"); }},
        AllocationRow{"LinkedUndo", [](Docs& w) { w.replaceAll(false); }, [](Docs& w) { w.a.history.Undo(); }},
        AllocationRow{"LinkedRedo",
                      [](Docs& w) {
                          w.replaceAll(false);
                          w.a.history.Undo();
                      },
                      [](Docs& w) { w.a.history.Redo(); }},
        AllocationRow{"GroupAndMember", [](Docs& w) { w.group.RemoveMember(&w.a.history); },
                      [](Docs& w) {
                          CHistoryGroup fresh;
                          fresh.AddMember(&w.a.history);
                      }}),
    [](const ::testing::TestParamInfo<AllocationRow>& row) { return std::string(row.param.label); });

#endif  // BASECOMMAND_FAILING_ALLOC

}  // namespace
