// Executing and recording commands, the two protected hooks, copying and destroying
// a manager.
#include "support/log_sink.h"
#include "support/mock_sink.h"
#include "support/probe.h"

#include <kest/fwk/base_command_manager.h>

#include <gmock/gmock.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using kest::fwk::CBaseCommand;
using kest::fwk::CBaseCommandManager;
using kest::fwk::ICommand;
using probe::childrenOf;
using probe::log;
using probe::LogSink;
using probe::MockSink;
using probe::Outcome;
using probe::ProbeCommand;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StrictMock;

/// A manager with a LogSink registered, and helpers to open and close complex commands.
class ManagerTest : public probe::ProbeTest {
protected:
    // The constructor body runs after both members are built, so the manager gets the address of a
    // finished sink.
    ManagerTest() { manager.RegisterSink(&sink); }
    // Members are destroyed in reverse order, the sink before the manager, so unregistering here
    // keeps the manager from holding a pointer to a dead sink.
    ~ManagerTest() override { manager.UnregisterSink(&sink); }

    /// Opens `count` complex commands made by the manager, "G" outermost, then "H".
    void openComplexes(int count) {
        // Two names limit `count` to 0, 1 or 2; a larger value would read past the array.
        const char* names[] = {"G", "H"};
        for (int i = 0; i < count; ++i) {
            // Each complex command becomes a child of the one opened before it, so with two open,
            // G holds H. The null pointer means that nobody asks whether the new one is the
            // outermost.
            manager.CreateComplex(names[i], nullptr);
        }
    }
    void closeAll() {
        // Each close takes one entry off, which ends the loop. Entries left open would keep their
        // references, since destroying a manager releases none.
        while (manager.GetComplexStackCount() > 0) {
            manager.CloseComplex();
        }
    }

    CBaseCommandManager manager;
    LogSink sink;
};

// ---------------------------------------------------------------------------
// ExecuteCommand

struct ExecuteCase {
    const char* name;
    // What the command's own action does when it runs: succeed, fail or throw.
    Outcome outcome;
    // Passed on to ExecuteCommand. Recording also needs a successful run, so true here does not
    // promise an "add" event.
    bool record;
    int openComplexes;
    // The expected return value. It is not compared when the command throws, because the call then
    // returns nothing.
    bool result;
    /// What the command and the sink log during the call.
    std::vector<std::string> events;
    /// The command's count afterwards: the caller's, plus the innermost complex command's.
    int refs;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of the bytes of the struct.
void PrintTo(const ExecuteCase& c, std::ostream* os) { *os << c.name; }

class ExecuteTest : public ManagerTest, public ::testing::WithParamInterface<ExecuteCase> {};

TEST_P(ExecuteTest, RecordsOnlySucceededCommandsAskedFor) {
    const ExecuteCase& c = GetParam();
    openComplexes(c.openComplexes);
    // Null when nothing is open. It is kept to show afterwards that executing a command neither
    // opens nor closes a complex command.
    CBaseCommand* top = manager.GetTopComplex();
    ProbeCommand* a = new ProbeCommand("A");
    a->setDo(c.outcome);
    // Opening the complex commands has already logged events; dropping them leaves only what the
    // execution itself logs.
    log().clear();

    // The exception has to reach the caller unchanged, and the checks further down then show that
    // the command was neither recorded nor given an extra reference.
    if (c.outcome == Outcome::Throw) {
        EXPECT_THROW(manager.ExecuteCommand(a, c.record), probe::ProbeError);
    } else {
        EXPECT_EQ(manager.ExecuteCommand(a, c.record), c.result);
    }

    EXPECT_THAT(log().take(), ElementsAreArray(c.events));
    // The creation reference counts 1, and a complex command that recorded A adds 1. With nothing
    // open a recorded command is only announced, so its count stays 1.
    EXPECT_EQ(a->refs(), c.refs);
    EXPECT_EQ(manager.GetTopComplex(), top);
    EXPECT_EQ(manager.GetComplexStackCount(), static_cast<size_t>(c.openComplexes));
    if (top) {
        // In the table a count of 2 occurs exactly where the command was recorded into an open
        // complex command, so it also tells whether A must be found among the children.
        if (c.refs == 2) {
            EXPECT_THAT(childrenOf(top), ElementsAre(a));
        } else {
            EXPECT_THAT(childrenOf(top), IsEmpty());
        }
    }
    // Closing drops the reference of the complex command that recorded A, if there is one. The
    // test's own reference keeps A alive until the Release below.
    closeAll();
    a->Release();
}

// In the events "A+2" is an AddRef that brought the count to 2, and "add:A>H@2" says that A was
// added to H with two complex commands open; "-" stands for none. In RecordedIntoTheInnermost, A
// runs first, H then takes its reference, and only after that is the sink told.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExecuteTest,
    ::testing::Values(
        ExecuteCase{"RecordedWithNothingOpen", Outcome::Succeed, true, 0, true, {"A.do", "add:A>-@0"}, 1},
        ExecuteCase{"RecordedIntoTheOnlyComplex", Outcome::Succeed, true, 1, true, {"A.do", "A+2", "add:A>G@1"}, 2},
        ExecuteCase{"RecordedIntoTheInnermost", Outcome::Succeed, true, 2, true, {"A.do", "A+2", "add:A>H@2"}, 2},
        ExecuteCase{"NotRecordedWithNothingOpen", Outcome::Succeed, false, 0, true, {"A.do"}, 1},
        ExecuteCase{"NotRecordedInsideAComplex", Outcome::Succeed, false, 1, true, {"A.do"}, 1},
        ExecuteCase{"FailedWithNothingOpen", Outcome::Fail, true, 0, false, {"A.do"}, 1},
        ExecuteCase{"FailedInsideAComplex", Outcome::Fail, true, 1, false, {"A.do"}, 1},
        ExecuteCase{"ThrewInsideAComplex", Outcome::Throw, true, 1, false, {"A.do"}, 1}),
    [](const ::testing::TestParamInfo<ExecuteCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// The protected hooks

/// Calls the hooks directly, as a derived manager's own code does.
class HookCaller : public CBaseCommandManager {
public:
    using CBaseCommandManager::AddCommand;
    using CBaseCommandManager::InternalExecuteCommand;
};

// The hook runs the command and reports its success, but records nothing even with a complex
// command open and recording possible.
TEST_F(ManagerTest, InternalExecuteCommandOnlyRuns) {
    HookCaller hooks;
    hooks.RegisterSink(&sink);
    hooks.CreateComplex("G", nullptr);
    ProbeCommand* a = new ProbeCommand("A");
    log().clear();

    EXPECT_TRUE(hooks.InternalExecuteCommand(a));
    // The same object is run again with another outcome, so the two answers differ only because
    // the command's action does.
    a->setDo(Outcome::Fail);
    EXPECT_FALSE(hooks.InternalExecuteCommand(a));
    // Null is answered with false. The log below holds just two runs, so nothing was called for
    // it.
    EXPECT_FALSE(hooks.InternalExecuteCommand(nullptr));

    EXPECT_THAT(log().take(), ElementsAre("A.do", "A.do"));
    EXPECT_THAT(childrenOf(hooks.GetTopComplex()), IsEmpty());
    // G must be closed by hand, as the manager's destructor would not release the entry's
    // reference.
    hooks.CloseComplex();
    hooks.UnregisterSink(&sink);
    a->Release();
}

// With `addRef` true the complex command takes a reference of its own, with false it takes over
// the caller's. The caller must therefore not release a command that was handed over with false.
TEST_F(ManagerTest, AddCommandTakesOrAdoptsTheReferenceAndTellsTheSinks) {
    HookCaller hooks;
    hooks.RegisterSink(&sink);
    ProbeCommand* a = new ProbeCommand("A");
    ProbeCommand* b = new ProbeCommand("B");
    log().clear();

    hooks.AddCommand(a, true);  // nothing open: stored nowhere, no reference
    // Null is ignored: the log below shows only the event for A.
    hooks.AddCommand(nullptr, true);
    EXPECT_THAT(log().take(), ElementsAre("add:A>-@0"));

    CBaseCommand* group = hooks.CreateComplex("G", nullptr);
    // Removes the event of opening G, so that the next check sees the two additions alone.
    log().clear();
    hooks.AddCommand(a, true);
    hooks.AddCommand(b, false);  // adopts the creation reference of B
    EXPECT_THAT(log().take(), ElementsAre("A+2", "add:A>G@1", "add:B>G@1"));
    // Children are kept in the order in which they were added.
    EXPECT_THAT(childrenOf(group), ElementsAre(a, b));

    // A drops from 2 to 1, which leaves G as its only holder, just as G is the only holder of B.
    a->Release();
    hooks.CloseComplex();
    // The sink hears of the close first. G then loses its last reference and releases its children
    // in list order, which destroys both. B has no Release in this test because its creation
    // reference went to G.
    EXPECT_THAT(log().take(), ElementsAre("A-1", "close:G@1", "A-0", "A~", "B-0", "B~"));
    hooks.UnregisterSink(&sink);
}

/// Runs commands its own way: answers `verdict` without calling DoAction.
class VerdictManager : public CBaseCommandManager {
public:
    // What the next run answers, whatever the command itself would have done.
    bool verdict = true;

protected:
    // DoAction is not called, so a missing "A.do" in the log shows that this override took the
    // place of the base version. It reads the command's name without a check and so relies on
    // getting no null.
    bool InternalExecuteCommand(ICommand* command) override {
        log().record(std::string("run:") + command->GetName());
        return verdict;
    }
};

TEST_F(ManagerTest, ExecuteCommandRunsThroughTheOverriddenInternalExecuteCommand) {
    VerdictManager derived;
    derived.RegisterSink(&sink);
    ProbeCommand* a = new ProbeCommand("A");
    log().clear();

    // A true answer from the hook is enough for the command to be recorded and announced, although
    // it never ran.
    EXPECT_TRUE(derived.ExecuteCommand(a, true));
    EXPECT_THAT(log().take(), ElementsAre("run:A", "add:A>-@0"));

    derived.verdict = false;  // the command itself would succeed
    // A false answer stops the recording: only "run:A" is logged and no "add" event follows.
    EXPECT_FALSE(derived.ExecuteCommand(a, true));
    EXPECT_THAT(log().take(), ElementsAre("run:A"));

    derived.verdict = true;  // a null command does not even reach the hook
    EXPECT_FALSE(derived.ExecuteCommand(nullptr, true));
    EXPECT_THAT(log().take(), IsEmpty());

    derived.UnregisterSink(&sink);
    a->Release();
}

/// Records by its own rule: notes each call and passes it on only when `passOn`.
class FilteringManager : public CBaseCommandManager {
public:
    // When false, the base version is skipped, so the command is neither stored nor announced to
    // the sinks.
    bool passOn = true;

protected:
    // Logs how the reference was offered, "/ref" for one to be taken and "/adopt" for one handed
    // over, before deciding whether to record. The base version does the storing and tells the
    // sinks.
    void AddCommand(ICommand* command, bool addRef) override {
        log().record(std::string("hook:") + command->GetName() + (addRef ? "/ref" : "/adopt"));
        if (passOn) {
            CBaseCommandManager::AddCommand(command, addRef);
        }
    }
};

TEST_F(ManagerTest, ExecuteCommandRecordsThroughTheOverriddenAddCommand) {
    FilteringManager derived;
    derived.RegisterSink(&sink);
    derived.CreateComplex("G", nullptr);
    ProbeCommand* a = new ProbeCommand("A");
    log().clear();

    EXPECT_TRUE(derived.ExecuteCommand(a, true));
    // This is the whole path of a recorded command: it runs, the hook is asked to add it with a
    // new reference, the base version takes that reference, and the sink is told last.
    EXPECT_THAT(log().take(), ElementsAre("A.do", "hook:A/ref", "A+2", "add:A>G@1"));

    derived.passOn = false;
    // Still true, since the result tells whether the command ran successfully and not whether the
    // hook stored it.
    EXPECT_TRUE(derived.ExecuteCommand(a, true));
    // With recording off the hook is not called at all, which is why the log ends with a bare
    // "A.do".
    EXPECT_TRUE(derived.ExecuteCommand(a, false));
    EXPECT_THAT(log().take(), ElementsAre("A.do", "hook:A/ref", "A.do"));
    // A was executed three times but is listed once, from the only call that reached the base
    // version.
    EXPECT_THAT(childrenOf(derived.GetTopComplex()), ElementsAre(a));

    derived.CloseComplex();
    derived.UnregisterSink(&sink);
    a->Release();
}

// ---------------------------------------------------------------------------
// Copying and destroying

TEST_F(ManagerTest, CopiesTellTheSameSinksAndUnregisterOnTheirOwn) {
    // The prefixes tell the two sinks apart in the shared log.
    LogSink tagged[2] = {LogSink("1|"), LogSink("2|")};
    CBaseCommandManager source;
    // The second sink is registered first, yet the expected logs name "1|" before "2|": sinks are
    // not told in the order in which they were registered.
    source.RegisterSink(&tagged[1]);
    source.RegisterSink(&tagged[0]);
    ProbeCommand* a = new ProbeCommand("A");

    CBaseCommandManager copy(source);
    copy.ExecuteCommand(a, true);
    EXPECT_THAT(log().take(), ElementsAre("A.do", "1|add:A>-@0", "2|add:A>-@0"));
    // Each manager has its own set of sinks. After this the copy tells only "2|", while the source
    // still tells both.
    copy.UnregisterSink(&tagged[0]);
    copy.ExecuteCommand(a, true);
    source.ExecuteCommand(a, true);
    EXPECT_THAT(log().take(), ElementsAre("A.do", "2|add:A>-@0", "A.do", "1|add:A>-@0", "2|add:A>-@0"));

    CBaseCommandManager assigned;
    assigned.RegisterSink(&sink);
    assigned = source;  // the sink of its own is gone
    CBaseCommandManager& alias = assigned;
    // Self-assignment by way of a reference. The sinks taken over from the source must survive it,
    // as the next check shows.
    assigned = alias;
    assigned.UnregisterSink(&tagged[1]);
    assigned.ExecuteCommand(a, true);
    source.ExecuteCommand(a, true);
    EXPECT_THAT(log().take(), ElementsAre("A.do", "1|add:A>-@0", "A.do", "1|add:A>-@0", "2|add:A>-@0"));
    // Nothing was open during the five executions, so no manager took a reference and this one
    // Release destroys A.
    a->Release();
}

TEST_F(ManagerTest, CopiesShareOpenComplexCommandsWithoutReferences) {
    ProbeCommand* g = new ProbeCommand("G");
    ProbeCommand* h = new ProbeCommand("H");
    ProbeCommand* a = new ProbeCommand("A");
    CBaseCommandManager source;
    // G now has two references, the one from its creation and the one of the stack entry. H gets
    // the same two from the other manager.
    source.OpenComplexWithCommand(g, true, nullptr);
    CBaseCommandManager target;
    target.OpenComplexWithCommand(h, true, nullptr);
    log().clear();

    CBaseCommandManager copy(source);
    target = source;  // H's entry is dropped without a Release
    // Copying a manager copies the pointers on its stack but moves no reference: three managers
    // now list G, whose count is still 2.
    EXPECT_THAT(log().take(), IsEmpty());
    EXPECT_EQ(copy.GetTopComplex(), g);
    EXPECT_EQ(target.GetTopComplex(), g);
    EXPECT_EQ(target.GetComplexStackCount(), 1u);

    copy.ExecuteCommand(a, true);
    copy.CloseComplex();  // closes the source's entry: only one of them may
    // G drops from 2 to 1 as the entry's single reference is released. There is no "close" event
    // because the copied manager had no sinks.
    EXPECT_THAT(log().take(), ElementsAre("A.do", "A+2", "G-1"));
    EXPECT_THAT(childrenOf(g), ElementsAre(a));
    // The source still lists G, but the reference behind that entry is spent. Closing it here as
    // well would release G once too often.
    EXPECT_EQ(source.GetComplexStackCount(), 1u);
    // The assignment overwrote the only entry for H, so that entry's reference no longer has a
    // manager to release it. The test drops it together with the creation reference.
    EXPECT_EQ(h->refs(), 2);

    h->Release();
    h->Release();
    a->Release();
    // The last reference to G. Its destruction releases A, whose only remaining holder it was.
    g->Release();
}

TEST_F(ManagerTest, DestroyingAManagerTellsNoSinkAndReleasesNothing) {
    // A StrictMock fails the test on any call that was not expected, and none is expected here.
    StrictMock<MockSink> silent;
    {
        CBaseCommandManager idle;
        idle.RegisterSink(&silent);
    }

    ProbeCommand* g = new ProbeCommand("G");
    {
        CBaseCommandManager left;
        // Opened before the mock is registered, as the mock would otherwise be told of the opening
        // and fail the test.
        left.OpenComplexWithCommand(g, false, nullptr);
        left.RegisterSink(&silent);
        // Cleared as the last step in the scope, so that anything logged afterwards comes from the
        // manager's destructor.
        log().clear();
    }
    EXPECT_THAT(log().take(), IsEmpty());
    // The creation reference and the one of the abandoned entry are both left, which is why two
    // Release calls follow.
    EXPECT_EQ(g->refs(), 2);
    g->Release();
    g->Release();
}

}  // namespace
