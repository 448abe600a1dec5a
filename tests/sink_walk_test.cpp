// Which sinks a manager tells, in what order, and what a sink may do to the
// registrations while it is being told. The walk over the sinks must call nobody
// after being unregistered, nobody twice, a sink added meanwhile only when its
// address is above the current one, and follow no stale iterator. The cases of
// SinkWalkTest run on a small and on a large set of sinks, since the manager walks
// them differently.
#include "support/mock_sink.h"
#include "support/probe.h"

#include <kest/fwk/base_command_manager.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using kest::fwk::CBaseCommand;
using kest::fwk::CBaseCommandManager;
using kest::fwk::ICommand;
using probe::log;
using probe::MockSink;
using probe::ProbeCommand;
using probe::RawProbe;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::InSequence;
using ::testing::IsNull;
using ::testing::StrictMock;

// The size of the large set and of the array in SinkWalk. Later tests name sinks up to 9 and spell
// out their expected lists, so a smaller value would break them.
constexpr int kSinks = 10;

// Serves twice: it tells a ScriptedSink when to act, and it is the second parameter of
// SinkReentryTest, choosing which event starts the walk.
enum class Kind { Open, Add, Close };

// The result becomes the end of a generated test name, so it must hold only characters that
// GoogleTest accepts there: letters, digits and underscores.
const char* nameOf(Kind kind) {
    switch (kind) {
    case Kind::Open: return "Open";
    case Kind::Add: return "Add";
    case Kind::Close: return "Close";
    }
    return "";
}

void PrintTo(Kind kind, std::ostream* os) { *os << nameOf(kind); }

/// Notes its index into `calls` when told anything and runs its one-shot `action`
/// at the first notification of kind `trigger`. The action is moved out before it
/// runs, so it may delete the sink.
class ScriptedSink : public kest::fwk::ICommandManagerSink {
public:
    void OnOpenComplex(CBaseCommand*, size_t) override { told(Kind::Open); }
    void OnCloseComplex(CBaseCommand*, size_t) override { told(Kind::Close); }
    void OnAddCommand(ICommand*, CBaseCommand*, size_t) override { told(Kind::Add); }

    int index = 0;
    // Borrowed, and used without a null check: it must be set before the sink can be told
    // anything, and the list must outlive the registration.
    std::vector<int>* calls = nullptr;
    // Add is the kind that SinkWalk::record() produces, so the walk cases need not set it.
    Kind trigger = Kind::Add;
    std::function<void()> action;

private:
    void told(Kind kind) {
        // Noted before the action runs, so the call stays in the list even if the action throws,
        // deletes this sink or starts a nested walk.
        calls->push_back(index);
        if (kind == trigger && action) {
            std::function<void()> once = std::move(action);
            // A moved-from std::function is in an unspecified state, so it is emptied explicitly.
            // This has to precede the call: in a nested walk the same sink is told again, and a
            // remaining action would recurse.
            action = nullptr;
            once();  // `this` may be gone now
        }
    }
};

/// A manager and kSinks sinks in ascending address order; the first `registered` of
/// them are registered.
class SinkWalk {
public:
    // Sinks that start unregistered get their index and list too, because a case may register them
    // in the middle of a walk.
    explicit SinkWalk(int registered) {
        for (int index = 0; index < kSinks; ++index) {
            sink(index).index = index;
            sink(index).calls = &m_calls;
            if (index < registered) {
                registerSink(index);
            }
        }
    }
    // The sinks are destroyed before the manager, which is declared first, so all ten are
    // unregistered here. That includes those not registered at the time, since the cases change
    // the set freely.
    ~SinkWalk() {
        for (ScriptedSink& sink : m_sinks) {
            manager.UnregisterSink(&sink);
        }
        command->Release();
    }

    ScriptedSink& sink(int index) { return m_sinks[static_cast<size_t>(index)]; }
    void registerSink(int index) { manager.RegisterSink(&sink(index)); }
    void unregisterSink(int index) { manager.UnregisterSink(&sink(index)); }
    /// Records one command and returns which sinks were told, in order.
    std::vector<int> record() {
        // Clearing at the start rather than the end also discards what a walk left by an exception
        // has noted, as that walk skips the return.
        m_calls.clear();
        manager.ExecuteCommand(command, true);
        return m_calls;
    }

    CBaseCommandManager manager;
    RawProbe* command = new RawProbe("A");

private:
    // One contiguous array, so a higher index means a higher address; the expected lists rely on
    // this to write address order as index order.
    std::array<ScriptedSink, kSinks> m_sinks;
    std::vector<int> m_calls;
};

// The action fires in the first walk and is then spent, so the second walk shows only which
// registrations the change left behind.
struct WalkCase {
    const char* label;
    int registered;                          // sinks 0 .. registered-1 start registered
    std::function<void(SinkWalk&)> arrange;  // sets the one-shot actions
    std::vector<int> firstWalk;
    std::vector<int> secondWalk;
};

void PrintTo(const WalkCase& walkCase, std::ostream* out) { *out << walkCase.label; }

// Continues the prefix from its last element: upTo(2) gives 0, 1, 2, and upTo(4, {0, 1}) gives 0
// to 4. A prefix that already ends at or above `last` comes back unchanged.
std::vector<int> upTo(int last, std::vector<int> prefix = {}) {
    for (int index = prefix.empty() ? 0 : prefix.back() + 1; index <= last; ++index) {
        prefix.push_back(index);
    }
    return prefix;
}

// Needs n from 3 to kSinks: the actions use sinks 1 and 2 by number, with `last` distinct from 1,
// and sink() indexes the array without a check.
std::vector<WalkCase> walkCases(int n) {
    const int last = n - 1;
    // Takes the list by value, so `all` stays whole for the cases that follow.
    auto without = [](std::vector<int> calls, int gone) {
        calls.erase(std::remove(calls.begin(), calls.end(), gone), calls.end());
        return calls;
    };
    std::vector<int> all = upTo(last);
    std::vector<WalkCase> cases;
    // Sink 1 has been told by the time it leaves, so it is still in the first list. With n = 3 the
    // walks give 0, 1, 2 and then 0, 2: the walk must find sink 2 although its current entry is
    // gone.
    cases.push_back({"UnregistersItself", n, [](SinkWalk& w) { w.sink(1).action = [&w] { w.unregisterSink(1); }; }, all,
                     without(all, 1)});
    // Sink 2 leaves before its turn, so it is missing from the first walk as well.
    cases.push_back({"UnregistersTheNext", n, [](SinkWalk& w) { w.sink(1).action = [&w] { w.unregisterSink(2); }; },
                     without(all, 2), without(all, 2)});
    // The removal lies behind the walk: sink 0 was told already, and sinks 3 and up must be
    // neither skipped nor repeated.
    cases.push_back({"UnregistersAnEarlierOne", n,
                     [](SinkWalk& w) { w.sink(2).action = [&w] { w.unregisterSink(0); }; }, all, without(all, 0)});
    // Starts one short so that sink `last` is free to be added. It lies above sink 1, so the
    // running walk still reaches it.
    cases.push_back({"RegistersAHigherOne", n - 1,
                     [last](SinkWalk& w) { w.sink(1).action = [&w, last] { w.registerSink(last); }; }, all, all});
    // Sink 0 is taken out beforehand and comes back while sink 2 is being told. The walk has
    // passed its address, so it is first told in the second walk.
    cases.push_back({"RegistersALowerOne", n,
                     [](SinkWalk& w) {
                         w.unregisterSink(0);
                         w.sink(2).action = [&w] { w.registerSink(0); };
                     },
                     without(all, 0), all});
    // The set keeps its size: a walk that trusted the size would step on a freed node.
    cases.push_back({"SwapsItselfForAnother", n,
                     [last](SinkWalk& w) {
                         w.unregisterSink(last);
                         w.sink(1).action = [&w, last] {
                             w.unregisterSink(1);
                             w.registerSink(last);
                         };
                     },
                     all, without(all, 1)});
    // The sink returns at the current address, which is not above itself, so it must not be told a
    // second time in this walk.
    cases.push_back({"ReRegistersItself", n,
                     [](SinkWalk& w) {
                         w.sink(1).action = [&w] {
                             w.unregisterSink(1);
                             w.registerSink(1);
                         };
                     },
                     all, all});
    // The first sink told empties the set, its own entry included, so the walk has to end right
    // after it and the next one calls nobody.
    cases.push_back({"UnregistersEveryone",
                     n,
                     [n](SinkWalk& w) {
                         w.sink(0).action = [&w, n] {
                             for (int index = 0; index < n; ++index) {
                                 w.unregisterSink(index);
                             }
                         };
                     },
                     {0},
                     {}});
    // Sink 1 records again: in the inner walk sink 2 unregisters itself, which the
    // outer walk must notice too.
    std::vector<int> nested = {0, 1};
    for (int index : all) {
        nested.push_back(index);
    }
    // The outer walk resumes above sink 1 and finds sink 2 gone, so it goes on from 3. With n = 3
    // that adds nothing and the list is 0, 1, 0, 1, 2; with n = 10 it has 2 + 10 + 7 = 19 entries.
    for (int index = 3; index <= last; ++index) {
        nested.push_back(index);
    }
    cases.push_back({"NestedWalkUnregisters", n,
                     [](SinkWalk& w) {
                         w.sink(1).action = [&w] {
                             // Armed only now, so that it fires in the inner walk; set earlier, it
                             // would still fire there, but sink 1's own action has to be spent
                             // first to keep the inner walk from nesting further.
                             w.sink(2).action = [&w] { w.unregisterSink(2); };
                             w.manager.ExecuteCommand(w.command, true);
                         };
                     },
                     nested, without(all, 2)});
    return cases;
}

// The TEST_F tests below share this fixture but have no parameter, so they must not call
// GetParam().
class SinkWalkTest : public probe::ProbeTest, public ::testing::WithParamInterface<WalkCase> {};

// ---------------------------------------------------------------------------
// Who is told, in what order

struct OrderCase {
    const char* label;
    // The order of registration, repeats allowed; the expected calls are the same for all rows,
    // whatever this order is.
    std::vector<int> registrations;  // indexes into five sinks in ascending address order
};

void PrintTo(const OrderCase& orderCase, std::ostream* out) { *out << orderCase.label; }

class AddressOrderTest : public probe::ProbeTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(AddressOrderTest, EverySinkIsToldOnceInAscendingAddressOrder) {
    // Strict mocks turn any call beyond the expected ones into a failure, so a sink registered
    // twice and told twice would be caught. Declared before the manager, they also outlive it.
    StrictMock<MockSink> sinks[5];  // ascending addresses
    CBaseCommandManager manager;
    for (int index : GetParam().registrations) {
        manager.RegisterSink(&sinks[index]);
    }
    ProbeCommand* g = new ProbeCommand("G");
    ICommand* a = new ProbeCommand("A");
    {
        // All twenty expectations join one sequence: an event must have reached all five sinks,
        // lowest address first, before the next event is reported.
        InSequence inAddressOrder;
        // The last argument is 0 when g opens, 1 for the command added inside it and for its
        // closing, and 0 again for the command added afterwards.
        for (MockSink& sink : sinks) EXPECT_CALL(sink, OnOpenComplex(g, 0u));
        for (MockSink& sink : sinks) EXPECT_CALL(sink, OnAddCommand(a, g, 1u));
        for (MockSink& sink : sinks) EXPECT_CALL(sink, OnCloseComplex(g, 1u));
        for (MockSink& sink : sinks) EXPECT_CALL(sink, OnAddCommand(a, IsNull(), 0u));
    }

    // Opening a command made by the test, instead of calling CreateComplex, gives the expectations
    // a pointer to compare before the opening is reported.
    manager.OpenComplexWithCommand(g, true, nullptr);
    manager.ExecuteCommand(a, true);
    manager.CloseComplex();
    manager.ExecuteCommand(a, true);

    a->Release();
    g->Release();
}

INSTANTIATE_TEST_SUITE_P(Registrations, AddressOrderTest,
                         ::testing::Values(OrderCase{"Ascending", {0, 1, 2, 3, 4}},
                                           OrderCase{"Descending", {4, 3, 2, 1, 0}},
                                           OrderCase{"ShuffledWithRepeats", {3, 0, 4, 1, 2, 3, 0}}),
                         probe::ByLabel());

TEST_F(SinkWalkTest, UnregisteredAndUnknownSinksAreNotTold) {
    StrictMock<MockSink> kept;
    StrictMock<MockSink> dropped;
    StrictMock<MockSink> stranger;
    CBaseCommandManager manager;
    manager.RegisterSink(&dropped);
    manager.RegisterSink(&kept);
    manager.RegisterSink(&dropped);
    // Must leave no entry behind, or the next walk would call through a null pointer.
    manager.RegisterSink(nullptr);
    manager.UnregisterSink(&dropped);  // once is enough however often it was registered
    manager.UnregisterSink(&stranger);
    ICommand* a = new ProbeCommand("A");

    // Expected exactly once, which also covers the end of the test: after `kept` is unregistered,
    // a second call would exceed this count.
    EXPECT_CALL(kept, OnAddCommand(a, IsNull(), 0u));
    manager.ExecuteCommand(a, true);

    manager.UnregisterSink(nullptr);
    manager.UnregisterSink(&kept);
    manager.ExecuteCommand(a, true);
    a->Release();
}

// ---------------------------------------------------------------------------
// Changing the registrations during a walk

TEST_P(SinkWalkTest, CallsEachLiveSinkOnceInAddressOrder) {
    const WalkCase& walkCase = GetParam();
    SinkWalk walk(walkCase.registered);
    // Runs after the constructor has registered the sinks, because some cases also remove one
    // before the first walk.
    walkCase.arrange(walk);
    EXPECT_THAT(walk.record(), ElementsAreArray(walkCase.firstWalk)) << "the walk that changed the sinks";
    EXPECT_THAT(walk.record(), ElementsAreArray(walkCase.secondWalk)) << "the walk after";
}

INSTANTIATE_TEST_SUITE_P(FewSinks, SinkWalkTest, ::testing::ValuesIn(walkCases(3)), probe::ByLabel());
INSTANTIATE_TEST_SUITE_P(ManySinks, SinkWalkTest, ::testing::ValuesIn(walkCases(kSinks)), probe::ByLabel());

// A type of its own, so that no other exception can satisfy the EXPECT_THROW below.
struct SinkThrew {};

TEST_F(SinkWalkTest, AWalkLeftByAnExceptionNoLongerWatchesTheSinks) {
    SinkWalk walk(kSinks);
    walk.sink(1).action = [] { throw SinkThrew(); };
    EXPECT_THROW(walk.record(), SinkThrew);
    // A walk that stayed registered past its frame would now be written to.
    walk.unregisterSink(5);
    // Sink 1's action was spent before it threw, so this walk gets past it. Sink 5 is already out
    // and sink 3 removes sink 4 just ahead of the walk, hence the jump from 3 to 6.
    walk.sink(3).action = [&walk] { walk.unregisterSink(4); };
    EXPECT_THAT(walk.record(), ElementsAreArray({0, 1, 2, 3, 6, 7, 8, 9}));
}

TEST_F(SinkWalkTest, AnAssignmentDuringTheWalkReplacesTheSinks) {
    SinkWalk walk(kSinks);
    CBaseCommandManager others;
    others.RegisterSink(&walk.sink(0));
    others.RegisterSink(&walk.sink(8));
    // The assignment replaces the set under the running walk. The walk goes on above sink 1 in the
    // new set {0, 8}, so it tells 8 next and not 2.
    walk.sink(1).action = [&walk, &others] { walk.manager = others; };
    EXPECT_THAT(walk.record(), ElementsAreArray({0, 1, 8}));
    EXPECT_THAT(walk.record(), ElementsAreArray({0, 8}));
}

enum class Change { Register, Unregister, ReRegister, UnregisterAll };

struct ReentryCase {
    const char* name;
    std::set<int> registered;
    // Must be among `registered`, otherwise its action would not run in the first walk.
    int actor;
    Change change;
    // UnregisterAll ignores it, but it must still lie in 0 to 3, since the test forms the sink's
    // address in every case.
    int target;
    /// The sinks told in the walk during which the actor acts, and in the next one.
    std::vector<int> walk;
    std::vector<int> nextWalk;
};

void PrintTo(const ReentryCase& c, std::ostream* os) { *os << c.name; }

class SinkReentryTest : public probe::ProbeTest, public ::testing::WithParamInterface<std::tuple<ReentryCase, Kind>> {
protected:
    // Close needs an open complex, which the test creates beforehand. Open leaves one behind,
    // which the test closes at the end.
    void trigger(Kind kind) {
        switch (kind) {
        case Kind::Open: manager.CreateComplex("G", nullptr); break;
        case Kind::Add: manager.ExecuteCommand(command, true); break;
        case Kind::Close: manager.CloseComplex(); break;
        }
    }

    std::vector<int> calls;
    // Declared before the manager so that the sinks outlive it, and after `calls`, which they
    // point to.
    ScriptedSink sinks[4];  // ascending addresses
    CBaseCommandManager manager;
    ProbeCommand* command = nullptr;
};

TEST_P(SinkReentryTest, WalkSkipsRemovedSinksAndTellsNobodyTwice) {
    const ReentryCase& c = std::get<0>(GetParam());
    const Kind kind = std::get<1>(GetParam());
    command = new ProbeCommand("A");
    for (int i = 0; i < 4; ++i) {
        sinks[i].index = i;
        sinks[i].calls = &calls;
        sinks[i].trigger = kind;
    }
    for (int i : c.registered) {
        manager.RegisterSink(&sinks[i]);
    }
    ScriptedSink* target = &sinks[c.target];
    switch (c.change) {
    // The actions capture locals of the test body by reference. That holds because the actor acts
    // in the first walk, while those locals are alive.
    case Change::Register: sinks[c.actor].action = [&] { manager.RegisterSink(target); }; break;
    case Change::Unregister: sinks[c.actor].action = [&] { manager.UnregisterSink(target); }; break;
    case Change::ReRegister:
        sinks[c.actor].action = [&] {
            manager.UnregisterSink(target);
            manager.RegisterSink(target);
        };
        break;
    case Change::UnregisterAll:
        sinks[c.actor].action = [&] {
            for (ScriptedSink& sink : sinks) manager.UnregisterSink(&sink);
        };
        break;
    }
    // The complex to be closed has to be opened with the sinks registered, so they are told of the
    // opening. Their trigger is Close, so no action fires, and the indexes they noted are dropped.
    if (kind == Kind::Close) {
        manager.CreateComplex("G", nullptr);
        calls.clear();
    }

    trigger(kind);
    EXPECT_THAT(calls, ElementsAreArray(c.walk));
    calls.clear();
    // An Add whatever the kind under test: by now only the registrations matter, and it works with
    // or without an open complex.
    trigger(Kind::Add);
    EXPECT_THAT(calls, ElementsAreArray(c.nextWalk));

    // Done before the leftover complex is closed, so that the closing tells no sink.
    for (ScriptedSink& sink : sinks) manager.UnregisterSink(&sink);
    while (manager.GetComplexStackCount() > 0) manager.CloseComplex();
    command->Release();
}

// Joins both parameters, as in "UnregistersItselfOnOpen", so each of the 7 x 3 = 21 combinations
// gets a distinct name.
std::string reentryCaseName(const ::testing::TestParamInfo<std::tuple<ReentryCase, Kind>>& p) {
    return std::string(std::get<0>(p.param).name) + "On" + nameOf(std::get<1>(p.param));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SinkReentryTest,
    ::testing::Combine(
        ::testing::Values(
            ReentryCase{"UnregistersItself", {0, 1, 2, 3}, 1, Change::Unregister, 1, {0, 1, 2, 3}, {0, 2, 3}},
            ReentryCase{"UnregistersALaterSink", {0, 1, 2, 3}, 1, Change::Unregister, 2, {0, 1, 3}, {0, 1, 3}},
            ReentryCase{"UnregistersAnEarlierSink", {0, 1, 2, 3}, 2, Change::Unregister, 0, {0, 1, 2, 3}, {1, 2, 3}},
            ReentryCase{"RegistersALaterSink", {0, 1, 2}, 1, Change::Register, 3, {0, 1, 2, 3}, {0, 1, 2, 3}},
            ReentryCase{"RegistersAnEarlierSink", {1, 2, 3}, 2, Change::Register, 0, {1, 2, 3}, {0, 1, 2, 3}},
            ReentryCase{"ReRegistersItself", {0, 1, 2, 3}, 1, Change::ReRegister, 1, {0, 1, 2, 3}, {0, 1, 2, 3}},
            ReentryCase{"UnregistersEverybody", {0, 1, 2, 3}, 1, Change::UnregisterAll, 0, {0, 1}, {}}),
        ::testing::Values(Kind::Open, Kind::Add, Kind::Close)),
    reentryCaseName);

TEST_F(SinkWalkTest, SinkMayDeleteItselfAndALaterSinkDuringAWalk) {
    std::vector<int> calls;
    ScriptedSink* row[3] = {new ScriptedSink, new ScriptedSink, new ScriptedSink};
    // Separate allocations come in no particular address order, so they are sorted before being
    // numbered. std::less gives a total order for unrelated pointers, which the built-in < does
    // not promise.
    std::sort(row, row + 3, std::less<ScriptedSink*>());
    CBaseCommandManager manager;
    for (int i = 0; i < 3; ++i) {
        row[i]->index = i;
        row[i]->calls = &calls;
        manager.RegisterSink(row[i]);
    }
    ScriptedSink* middle = row[1];
    ScriptedSink* last = row[2];
    // Captures the pointers by value. The running closure is a local of told(), so its copies stay
    // valid after `middle` is deleted.
    middle->action = [&manager, middle, last] {
        // Each sink is unregistered before it is deleted, so the manager holds no pointer to freed
        // memory at any moment.
        manager.UnregisterSink(last);
        delete last;
        manager.UnregisterSink(middle);
        delete middle;
    };
    ICommand* a = new ProbeCommand("A");

    manager.ExecuteCommand(a, true);
    // The middle sink noted its index before deleting itself; the last one was gone before its
    // turn.
    EXPECT_THAT(calls, ElementsAre(0, 1));
    calls.clear();
    manager.ExecuteCommand(a, true);
    EXPECT_THAT(calls, ElementsAre(0));

    manager.UnregisterSink(row[0]);
    delete row[0];
    a->Release();
}

// ---------------------------------------------------------------------------
// A sink that throws

TEST_F(SinkWalkTest, ThrowingSinkStopsTheWalkAfterTheChangeItReported) {
    std::vector<int> calls;
    ScriptedSink sinks[2];  // the first throws, the second is never told then
    CBaseCommandManager manager;
    for (int i = 0; i < 2; ++i) {
        sinks[i].index = i;
        sinks[i].calls = &calls;
        manager.RegisterSink(&sinks[i]);
    }
    // Rearms the first sink for one kind of event and empties the list. The action is spent when
    // it throws, so each step has to arm it again.
    const auto throwAt = [&](Kind kind) {
        sinks[0].trigger = kind;
        sinks[0].action = [] { throw probe::ProbeError(); };
        calls.clear();
    };
    ProbeCommand* a = new ProbeCommand("A");

    throwAt(Kind::Open);
    EXPECT_THROW(manager.CreateComplex("G", nullptr), probe::ProbeError);
    EXPECT_THAT(calls, ElementsAre(0));
    // The opening is reported after the complex is on the stack, so it stays open despite the
    // exception and serves the following steps.
    CBaseCommand* group = manager.GetTopComplex();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(probe::refsOf(group), 1);  // the entry's: the creation reference is gone

    throwAt(Kind::Add);
    log().clear();
    EXPECT_THROW(manager.ExecuteCommand(a, true), probe::ProbeError);
    EXPECT_THAT(calls, ElementsAre(0));
    // The command was carried out and taken into the group before the sink threw, so neither is
    // undone: its count is 2, one for the test and one for the group.
    EXPECT_THAT(log().take(), ElementsAre("A.do", "A+2"));
    EXPECT_THAT(probe::childrenOf(group), ElementsAre(a));

    throwAt(Kind::Close);
    EXPECT_THROW(manager.CloseComplex(), probe::ProbeError);
    EXPECT_THAT(calls, ElementsAre(0));
    EXPECT_EQ(manager.GetTopComplex(), group);  // told before anything changed

    // The action is spent, so this second attempt succeeds. The log was emptied after the Add
    // step, so "A-1" as its only entry also shows that the failed closing released nothing.
    manager.CloseComplex();
    EXPECT_THAT(log().take(), ElementsAre("A-1"));
    EXPECT_EQ(manager.GetComplexStackCount(), 0u);
    a->Release();
}

}  // namespace
