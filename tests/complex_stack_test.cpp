// The stack of open complex commands: the references each entry holds, what the
// sinks see while a complex command opens and closes, and what an empty one leaves.
#include "support/inspect.h"
#include "support/log_sink.h"
#include "support/mock_sink.h"
#include "support/peek.h"
#include "support/probe.h"

#include <kest/fwk/base_command_manager.h>

#include <gmock/gmock.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using kest::fwk::CBaseCommand;
using kest::fwk::CBaseCommandManager;
using kest::fwk::ICommand;
using probe::childrenOf;
using probe::expectComplexStack;
using probe::log;
using probe::LogSink;
using probe::MockSink;
using probe::Peek;
using probe::ProbeCommand;
using probe::ProbeParam;
using probe::refsOf;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::InSequence;
using ::testing::IsEmpty;
using ::testing::IsNull;
using ::testing::StrictMock;

/// Logs the reference count of each complex command before and after the base open
/// ("G:1", "G:2"), and gives each a parameter whose deletion ("p:G~") shows that the
/// command is gone. Only for commands that do not log their references themselves.
class ObservingManager : public Peek<CBaseCommandManager> {
public:
    bool OpenComplexWithCommand(CBaseCommand* complex, bool addToParent, bool* isOutermost) override {
        // A copy of the text, as it is needed again after the base call.
        const std::string name = complex->GetName();
        // The command owns the parameter and deletes it on its own destruction, so the event
        // "p:Outer~" marks the moment when Outer goes.
        complex->AddParam("witness", new ProbeParam(name));
        lastAddToParent = addToParent;
        lastIsOutermost = isOutermost;
        log().record(name + ":" + std::to_string(refsOf(complex)));
        // The sinks are told inside this call, so their "open" event lands between the two logged
        // counts.
        const bool opened = CBaseCommandManager::OpenComplexWithCommand(complex, addToParent, isOutermost);
        log().record(name + ":" + std::to_string(refsOf(complex)));
        return opened;
    }

    // Whether CreateComplex asked for the new command to become a child of the enclosing one.
    bool lastAddToParent = false;
    // Kept only to compare the address. It may point to a caller's local variable that no longer
    // exists.
    bool* lastIsOutermost = nullptr;
};

/// A manager of type `Manager` with a LogSink registered.
template <typename Manager>
class StackTest : public probe::ProbeTest {
protected:
    StackTest() { manager.RegisterSink(&sink); }
    // The sink is declared after the manager and so destroyed before it, which is why it has to be
    // unregistered here.
    ~StackTest() override { manager.UnregisterSink(&sink); }

    Manager manager;
    LogSink sink;
};

using CreateComplexTest = StackTest<ObservingManager>;
using OpenCloseTest = StackTest<Peek<CBaseCommandManager>>;

// ---------------------------------------------------------------------------
// Complex commands made by CreateComplex

TEST_F(CreateComplexTest, HoldsTheReferencesOfEachMoment) {
    bool outermost = false;
    // The returned pointer carries no reference for the caller: CreateComplex has already given up
    // the creation reference, and the command lives as long as the stack or a parent holds it.
    CBaseCommand* outer = manager.CreateComplex("Outer", &outermost);
    EXPECT_TRUE(outermost);
    EXPECT_TRUE(manager.lastAddToParent);
    EXPECT_EQ(manager.lastIsOutermost, &outermost);
    // The count is 1 from the creation and 2 once the stack entry holds the command too. It is
    // back at 1 after the return.
    EXPECT_THAT(log().take(), ElementsAre("Outer:1", "open:Outer@0", "Outer:2"));
    EXPECT_EQ(refsOf(outer), 1);
    expectComplexStack(manager, {outer});

    CBaseCommand* inner = manager.CreateComplex("Inner", &outermost);
    EXPECT_FALSE(outermost);
    // Three holders at this moment: the creation, the stack entry and Outer. The number in
    // "open:Inner@1" counts the commands open before it.
    EXPECT_THAT(log().take(), ElementsAre("Inner:1", "open:Inner@1", "Inner:3"));
    EXPECT_EQ(refsOf(inner), 2);
    EXPECT_THAT(childrenOf(outer), ElementsAre(inner));
    // The stack is listed with the innermost command first.
    expectComplexStack(manager, {inner, outer});

    ProbeCommand* a = new ProbeCommand("A");
    manager.ExecuteCommand(a, true);
    a->Release();
    manager.CloseComplex();  // nested, with a child: the enclosing one holds it alone
    // A close event counts the closing command itself, so Inner, which opened at 1, closes at 2. A
    // is down to 1 by then, and Inner is its only holder.
    EXPECT_THAT(log().take(), ElementsAre("A.do", "A+2", "add:A>Inner@2", "A-1", "close:Inner@2"));
    EXPECT_EQ(refsOf(inner), 1);
    EXPECT_THAT(childrenOf(outer), ElementsAre(inner));
    expectComplexStack(manager, {outer});

    manager.CloseComplex();  // outermost, with children: nobody holds it any more
    // Destruction runs downwards: Outer deletes its parameter and then releases Inner, which does
    // the same and releases A.
    EXPECT_THAT(log().take(), ElementsAre("close:Outer@1", "p:Outer~", "p:Inner~", "A-0", "A~"));
    expectComplexStack(manager, {});
}

TEST_F(CreateComplexTest, EmptyComplexLeavesNoTrace) {
    CBaseCommand* outer = manager.CreateComplex("Outer", nullptr);
    ProbeCommand* a = new ProbeCommand("A");
    // Gives Outer a child of its own, so that it is not empty itself and the removal of the other
    // command can be told from a cleared list.
    manager.ExecuteCommand(a, true);
    manager.CreateComplex("Empty", nullptr);
    // While it is open, even an empty complex command is listed in its parent; the decision to
    // drop it falls at the close.
    EXPECT_THAT(childrenOf(outer), ElementsAre(a, manager.GetTopComplex()));
    log().clear();

    manager.CloseComplex();
    // The deleted parameter proves that the command is gone, so the parent's reference was
    // released along with the entry's.
    EXPECT_THAT(log().take(), ElementsAre("close:Empty@2", "p:Empty~"));
    EXPECT_THAT(childrenOf(outer), ElementsAre(a));
    EXPECT_EQ(refsOf(outer), 1);
    expectComplexStack(manager, {outer});

    manager.CloseComplex();
    // The same without a parent: there is only the entry's reference, and the close ends it.
    manager.CreateComplex("Lone", nullptr);
    log().clear();
    manager.CloseComplex();
    EXPECT_THAT(log().take(), ElementsAre("close:Lone@1", "p:Lone~"));
    expectComplexStack(manager, {});
    a->Release();
}

TEST_F(CreateComplexTest, NullNameMeansTheEmptyName) {
    CBaseCommand* unnamed = manager.CreateComplex(nullptr, nullptr);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_STREQ(unnamed->GetName(), "");
    manager.CloseComplex();
    // The events are those of any outermost complex command, only with nothing where the name
    // would stand.
    EXPECT_THAT(log().take(), ElementsAre(":1", "open:@0", ":2", "close:@1", "p:~"));
}

/// An open that breaks the rule CreateComplex relies on: it refuses the command
/// (perhaps keeping it elsewhere), keeps no reference on it, or throws. Each command
/// gets a witness parameter first.
class UnrulyManager : public Peek<CBaseCommandManager> {
public:
    // Tells the open below how to behave. None of the four calls the base version, so the stack
    // stays empty and no sink hears of an opening.
    enum Rule { Refuse, RefuseButKeep, KeepNoReference, Throw };
    Rule rule = Refuse;
    // Set only by RefuseButKeep. The reference that comes with it has to be released by the test.
    CBaseCommand* kept = nullptr;

    bool OpenComplexWithCommand(CBaseCommand* complex, bool, bool*) override {
        complex->AddParam("witness", new ProbeParam(complex->GetName()));
        switch (rule) {
        case Refuse: return false;
        case RefuseButKeep:
            // This reference outlives the refusal, so the command survives when CreateComplex
            // drops its own.
            complex->AddRef();
            kept = complex;
            return false;
        // Claims success without taking a reference. Only the creation reference is left, and
        // giving it up destroys the command.
        case KeepNoReference: return true;
        case Throw: throw probe::ProbeError();
        }
        // Reached only if the rule holds none of the four named values; without it the function
        // could end without returning a value.
        return false;
    }
};

TEST_F(OpenCloseTest, CreateComplexHandsOutNothingAnUnrulyOpenDidNotKeep) {
    UnrulyManager unruly;
    unruly.RegisterSink(&sink);
    unruly.rule = UnrulyManager::Refuse;
    EXPECT_EQ(unruly.CreateComplex("Refused", nullptr), nullptr);
    unruly.rule = UnrulyManager::KeepNoReference;
    // The open said true, yet returning the pointer would hand out a destroyed command, so the
    // answer has to be null.
    EXPECT_EQ(unruly.CreateComplex("Unkept", nullptr), nullptr);
    unruly.rule = UnrulyManager::Throw;
    // The exception passes through CreateComplex, and the new command is still destroyed on the
    // way, as "p:Thrown~" in the log shows.
    EXPECT_THROW(unruly.CreateComplex("Thrown", nullptr), probe::ProbeError);
    EXPECT_THAT(log().take(), ElementsAre("p:Refused~", "p:Unkept~", "p:Thrown~"));

    unruly.rule = UnrulyManager::RefuseButKeep;
    // The command still exists here, but the open refused it, so the caller gets null all the
    // same.
    EXPECT_EQ(unruly.CreateComplex("Kept", nullptr), nullptr);
    ASSERT_NE(unruly.kept, nullptr);
    EXPECT_EQ(refsOf(unruly.kept), 1);  // the override's own
    unruly.kept->Release();
    EXPECT_THAT(log().take(), ElementsAre("p:Kept~"));
    EXPECT_EQ(unruly.GetComplexStackCount(), 0u);
    unruly.UnregisterSink(&sink);
}

// ---------------------------------------------------------------------------
// What the sinks are told, and the state they find

TEST_F(OpenCloseTest, SinksFindTheStateEachNotificationPromises) {
    StrictMock<MockSink> mock;
    manager.RegisterSink(&mock);
    ProbeCommand* a = new ProbeCommand("A");
    CBaseCommand* outer = nullptr;
    CBaseCommand* inner = nullptr;
    {
        // Makes the expectations below apply strictly in the order in which they are written.
        InSequence order;
        // The new command is already on the stack when the sink is called, but the count passed
        // along is the one from before, here 0. The pointer is noted because CreateComplex has not
        // returned it yet.
        EXPECT_CALL(mock, OnOpenComplex(_, 0u)).WillOnce([&](CBaseCommand* complex, size_t) {
            outer = complex;
            expectComplexStack(manager, {complex});
            EXPECT_EQ(refsOf(complex), 2);  // the creation reference and the entry's
        });
        // A recorded command is stored and its reference taken before the sinks hear of it.
        EXPECT_CALL(mock, OnAddCommand(a, _, 1u)).WillOnce([&](ICommand*, CBaseCommand* top, size_t) {
            EXPECT_EQ(top, outer);
            EXPECT_THAT(childrenOf(top), ElementsAre(a));
            EXPECT_EQ(a->refs(), 2);
        });
        EXPECT_CALL(mock, OnOpenComplex(_, 1u)).WillOnce([&](CBaseCommand* complex, size_t) {
            inner = complex;
            expectComplexStack(manager, {complex, outer});
            EXPECT_THAT(childrenOf(outer), ElementsAre(a, complex));
            // The creation reference, the entry's and the one of Outer, which already lists the
            // command as a child.
            EXPECT_EQ(refsOf(complex), 3);
        });
        // On closing, the order is reversed: the sink is told first and finds the command still on
        // top and still a child of Outer, although it is empty and about to be removed.
        EXPECT_CALL(mock, OnCloseComplex(_, 2u)).WillOnce([&](CBaseCommand* complex, size_t) {
            EXPECT_EQ(complex, inner);
            expectComplexStack(manager, {inner, outer});
            EXPECT_THAT(childrenOf(outer), ElementsAre(a, inner));
            // The entry and Outer hold it; the creation reference is long gone.
            EXPECT_EQ(refsOf(complex), 2);
        });
        EXPECT_CALL(mock, OnCloseComplex(_, 1u)).WillOnce([&](CBaseCommand* complex, size_t) {
            EXPECT_EQ(complex, outer);
            expectComplexStack(manager, {outer});
            // Inner was empty and has left Outer's list since the previous notification.
            EXPECT_THAT(childrenOf(outer), ElementsAre(a));
            // The entry's reference is the last one, so a sink that wants to keep the command
            // beyond this call needs its own.
            EXPECT_EQ(refsOf(complex), 1);
        });
        // Between the last close and this call the third CloseComplex runs, and it must not
        // produce a notification. With nothing open the sink gets null and 0.
        EXPECT_CALL(mock, OnAddCommand(a, IsNull(), 0u));
    }

    // The comparison takes `outer` by reference and reads it after the call, when the mock's
    // callback has already filled it in.
    EXPECT_EQ(manager.CreateComplex("Outer", nullptr), outer);
    manager.ExecuteCommand(a, true);
    EXPECT_EQ(manager.CreateComplex("Inner", nullptr), inner);
    manager.CloseComplex();
    manager.CloseComplex();
    manager.CloseComplex();  // nothing open: nobody is told
    manager.ExecuteCommand(a, true);

    expectComplexStack(manager, {});
    // The mock is a local variable and ends before the fixture's manager, so it has to be taken
    // out first.
    manager.UnregisterSink(&mock);
    a->Release();
}

// ---------------------------------------------------------------------------
// Complex commands of the caller's, opened by OpenComplexWithCommand

/// Logs, when destroyed, the stack it then finds: "W~stack:1" (count), plus " top"
/// if it still is the top entry.
class WatchfulComplex : public ProbeCommand {
public:
    WatchfulComplex(const char* name, kest::fwk::ICommandManager& manager) : ProbeCommand(name), m_manager(manager) {}

protected:
    // Runs before the destructor of ProbeCommand, so "W~stack:1" comes ahead of "W~". It asks the
    // manager in the middle of a close, which works only if the manager's stack is in order by
    // then.
    ~WatchfulComplex() override {
        log().record(tag() + "~stack:" + std::to_string(m_manager.GetComplexStackCount()) +
                     (m_manager.GetTopComplex() == this ? " top" : ""));
    }

private:
    // A reference that is read in the destructor, so the manager must outlive the command.
    kest::fwk::ICommandManager& m_manager;
};

TEST_F(OpenCloseTest, ClosedCommandIsReleasedOnlyAfterItLeftTheStack) {
    ProbeCommand* x = new ProbeCommand("X");
    WatchfulComplex* w = new WatchfulComplex("W", manager);
    manager.OpenComplexWithCommand(x, true, nullptr);
    manager.OpenComplexWithCommand(w, true, nullptr);
    // The count drops from 3 to 2, which leaves the last Release to the manager.
    w->Release();  // the stack entry and X hold it now
    log().clear();

    manager.CloseComplex();
    // The stack count is already 1 and " top" is missing when W is destroyed, so its entry had
    // been removed before the last reference was released.
    EXPECT_THAT(log().take(), ElementsAre("close:W@2", "W-1", "W-0", "W~stack:1", "W~"));
    expectComplexStack(manager, {x});

    manager.CloseComplex();
    x->Release();
}

struct OpenCase {
    const char* name;
    /// Children the commands hold before anything opens, as parent-child pairs: "ZX"
    /// makes X a child of Z.
    std::string links;
    /// The commands open before, outermost first; a '+' after one opened it as a child.
    std::string before;
    /// 'X', 'Y', 'Z', or '-' for null.
    char target;
    // Passed as `addToParent`. It has no effect on an empty stack, where there is no parent.
    bool asChild;
    bool opened;
    // The expected flag, which is written even when the open is refused.
    bool outermost;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenComplexTest : public OpenCloseTest, public ::testing::WithParamInterface<OpenCase> {};

// Refused are only the opens that would make the command its own descendant: the
// innermost one again, or, as a child, one that holds the innermost somewhere below.
TEST_P(OpenComplexTest, RefusesOnlyAnOpenThatWouldNestACommandInItselfAndAlwaysWritesIsOutermost) {
    const OpenCase& c = GetParam();
    ProbeCommand* x = new ProbeCommand("X");
    ProbeCommand* y = new ProbeCommand("Y");
    ProbeCommand* z = new ProbeCommand("Z");
    const std::vector<ProbeCommand*> all = {x, y, z};
    // Turns a letter of the case into its command. Any other character, such as '-', gives null.
    const auto commandFor = [&](char tag) -> ProbeCommand* {
        return tag == 'X' ? x : tag == 'Y' ? y : tag == 'Z' ? z : nullptr;
    };
    // Reads two letters at a time: "ZXXY" makes X a child of Z and then Y a child of X, so Z holds
    // Y two levels down.
    for (size_t at = 0; at + 1 < c.links.size(); at += 2) {
        commandFor(c.links[at])->AddCommand(commandFor(c.links[at + 1]), true);
    }
    // For "XY+", X is opened alone and Y as its child. The extra step at the end of the loop skips
    // the '+', which would otherwise be taken for a command.
    for (size_t at = 0; at < c.before.size(); ++at) {
        const bool child = at + 1 < c.before.size() && c.before[at + 1] == '+';
        manager.OpenComplexWithCommand(commandFor(c.before[at]), child, nullptr);
        at += child ? 1 : 0;
    }
    ProbeCommand* target = commandFor(c.target);
    // References from links and earlier opens count as well. In OpenFurtherOut, X has 2 here, so
    // its next open logs "X+3".
    const int refsBefore = target ? target->refs() : 0;
    // A snapshot of the stack, innermost first. It turns into the expected state below and stays
    // as it is if the open is refused.
    std::vector<CBaseCommand*> entries(manager.complexStack().begin(), manager.complexStack().end());
    std::vector<std::vector<ICommand*>> children;
    for (ProbeCommand* each : all) children.push_back(childrenOf(each));
    log().clear();

    // Starts with the opposite of the expected value, so that a call that does not write it fails
    // the check.
    bool outermost = !c.outermost;
    EXPECT_EQ(manager.OpenComplexWithCommand(target, c.asChild, &outermost), c.opened);
    EXPECT_EQ(outermost, c.outermost);

    std::vector<std::string> events;
    if (c.opened) {
        // A command becomes a child only if that was asked for and another command was open.
        const bool added = c.asChild && !entries.empty();
        if (added) {
            // The front entry is the innermost command and so the parent. The cast holds because
            // this test opens nothing but its own ProbeCommands.
            ProbeCommand* parent = static_cast<ProbeCommand*>(entries.front());
            // The tags are the consecutive letters X, Y and Z, so subtracting 'X' gives the index
            // 0, 1 or 2 into the lists.
            children[static_cast<size_t>(parent->tag()[0] - 'X')].push_back(target);
        }
        // The entry's reference is taken before the parent's. For Y opened as a child over X, the
        // expected log is "Y+2", "Y+3", "open:Y@1".
        events.push_back(target->tag() + "+" + std::to_string(refsBefore + 1));
        if (added) events.push_back(target->tag() + "+" + std::to_string(refsBefore + 2));
        // The size is read before the new entry is inserted, as a sink is told the number of
        // commands open until then.
        events.push_back("open:" + target->tag() + "@" + std::to_string(entries.size()));
        entries.insert(entries.begin(), target);
    }
    // A refused open expects an empty log here: no reference moved and no sink was told.
    EXPECT_THAT(log().take(), ElementsAreArray(events));
    expectComplexStack(manager, entries);
    for (size_t at = 0; at < all.size(); ++at) {
        EXPECT_THAT(childrenOf(all[at]), ElementsAreArray(children[at])) << all[at]->tag();
    }

    while (manager.GetComplexStackCount() > 0) manager.CloseComplex();
    // The links made at the start still hold references. Clearing all the lists before any command
    // is released leaves each with its creation reference only.
    for (ProbeCommand* each : all) each->ClearCommands();
    for (ProbeCommand* each : all) {
        // Shows that every reference taken by an open was given back by its close, or by clearing
        // the lists.
        EXPECT_EQ(each->refs(), 1) << each->tag();
        each->Release();
    }
}

// A command may be on the stack twice, as in OpenFurtherOut, where X opens again over Y. Z, which
// holds X and through it Y, may open over Y alone, but not as a child of Y, since Y would then
// contain itself. On refusal the flag still says where things stand: true if the innermost entry
// named again is also the outermost, or if null meets an empty stack, and false in the other
// refused cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenComplexTest,
    ::testing::Values(OpenCase{"OutermostOnAnEmptyStack", "", "", 'X', false, true, true},
                      OpenCase{"OutermostAsAChildOnAnEmptyStack", "", "", 'X', true, true, true},
                      OpenCase{"InnermostItselfAlone", "", "X", 'X', false, false, true},
                      OpenCase{"InnermostItselfAsAChild", "", "X", 'X', true, false, true},
                      OpenCase{"InnermostItselfNested", "", "XY", 'Y', false, false, false},
                      OpenCase{"OpenFurtherOut", "", "XY+", 'X', false, true, false},
                      OpenCase{"OpenFurtherOutAsAChildOfAnotherGroup", "", "XY", 'X', true, true, false},
                      OpenCase{"AnotherOverOne", "", "X", 'Y', false, true, false},
                      OpenCase{"AnotherAsAChildOverOne", "", "X", 'Y', true, true, false},
                      OpenCase{"HolderOfTheInnermostAlone", "ZXXY", "Y", 'Z', false, true, false},
                      OpenCase{"HolderOfTheInnermostAsAChild", "ZXXY", "Y", 'Z', true, false, false},
                      OpenCase{"HolderOfAnotherAsAChild", "ZX", "Y", 'Z', true, true, false},
                      OpenCase{"NullOnAnEmptyStack", "", "", '-', true, false, true},
                      OpenCase{"NullOverOne", "", "X", '-', true, false, false}),
    [](const ::testing::TestParamInfo<OpenCase>& p) { return std::string(p.param.name); });

// Opened again as a child of the group inside it, X would hold Y holding X: a cycle
// that no release ends and that recursion over the children never leaves.
TEST_F(OpenCloseTest, ACommandOpenFurtherOutIsNotOpenedAgainAsAChild) {
    ProbeCommand* x = new ProbeCommand("X");
    ProbeCommand* y = new ProbeCommand("Y");
    manager.OpenComplexWithCommand(x, false, nullptr);
    manager.OpenComplexWithCommand(y, true, nullptr);
    log().clear();

    // Starts as true, so the false that is checked below must have been written by the refused
    // call.
    bool outermost = true;
    EXPECT_FALSE(manager.OpenComplexWithCommand(x, true, &outermost));
    EXPECT_FALSE(outermost);
    // The refusal comes before anything is changed, so there is no reference to take back and no
    // sink was told.
    EXPECT_THAT(log().take(), IsEmpty());
    expectComplexStack(manager, {y, x});
    EXPECT_THAT(childrenOf(y), IsEmpty());

    // Closes Y, which is empty and so leaves X's list again. X follows, and both are back to their
    // creation reference.
    manager.CloseComplex();
    manager.CloseComplex();
    expectComplexStack(manager, {});
    x->Release();
    y->Release();
}

struct NestCase {
    const char* name;
    bool addToParent;
    bool withChild;
    // The events of opening Y over X, with two references if it also becomes a child.
    std::vector<std::string> openEvents;
    // The events of closing Y. A second "Y-" entry means that the parent's reference was released
    // as well.
    std::vector<std::string> closeEvents;
    /// Whether Y stays a child of X after the close.
    bool keptByParent;
};

void PrintTo(const NestCase& c, std::ostream* os) { *os << c.name; }

class NestTest : public OpenCloseTest, public ::testing::WithParamInterface<NestCase> {};

// A complex command stays in its parent only if it was opened as a child and has children itself
// when it closes.
TEST_P(NestTest, CloseKeepsOnlyTheCallersAndTheParentsReferences) {
    const NestCase& c = GetParam();
    ProbeCommand* x = new ProbeCommand("X");
    ProbeCommand* y = new ProbeCommand("Y");
    ProbeCommand* a = new ProbeCommand("A");
    // X is outermost, so asking for a parent has nothing to act on. It only provides the enclosing
    // command for Y.
    manager.OpenComplexWithCommand(x, true, nullptr);
    log().clear();

    bool outermost = true;
    EXPECT_TRUE(manager.OpenComplexWithCommand(y, c.addToParent, &outermost));
    EXPECT_FALSE(outermost);
    EXPECT_THAT(log().take(), ElementsAreArray(c.openEvents));
    EXPECT_EQ(childrenOf(x).size(), c.addToParent ? 1u : 0u);
    if (c.withChild) {
        // Recorded into Y, the innermost, which makes it non-empty. The events of this step are
        // not part of the table and are cleared.
        manager.ExecuteCommand(a, true);
        log().clear();
    }

    manager.CloseComplex();
    EXPECT_THAT(log().take(), ElementsAreArray(c.closeEvents));
    expectComplexStack(manager, {x});
    if (c.keptByParent) {
        EXPECT_THAT(childrenOf(x), ElementsAre(y));
    } else {
        EXPECT_THAT(childrenOf(x), IsEmpty());
    }
    // The creation reference is always there, and X adds one if it keeps Y.
    EXPECT_EQ(y->refs(), c.keptByParent ? 2 : 1);

    manager.CloseComplex();
    // Destroys X, which gives up Y if it still held it. Releasing Y then gives up A in the same
    // way, so the last Release finds A with one reference.
    x->Release();
    y->Release();
    a->Release();
}

// Y opened as a child goes to 3. Closed while empty, it loses the entry's and the parent's
// reference and ends at 1, but once filled it loses only the entry's and ends at 2. Opened outside
// the parent, it ends at 1 whether filled or not.
INSTANTIATE_TEST_SUITE_P(
    Cases, NestTest,
    ::testing::Values(
        NestCase{"EmptyOutsideTheParent", false, false, {"Y+2", "open:Y@1"}, {"close:Y@2", "Y-1"}, false},
        NestCase{"EmptyInsideTheParent", true, false, {"Y+2", "Y+3", "open:Y@1"}, {"close:Y@2", "Y-2", "Y-1"}, false},
        NestCase{"FilledOutsideTheParent", false, true, {"Y+2", "open:Y@1"}, {"close:Y@2", "Y-1"}, false},
        NestCase{"FilledInsideTheParent", true, true, {"Y+2", "Y+3", "open:Y@1"}, {"close:Y@2", "Y-2"}, true}),
    [](const ::testing::TestParamInfo<NestCase>& p) { return std::string(p.param.name); });

}  // namespace
