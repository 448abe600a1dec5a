// Which sinks a manager tells, in what order, and what a sink may do to the
// registrations while it is being told.
#include "support/log_sink.h"
#include "support/mock_sink.h"
#include "support/probe.h"

#include <kest/fwk/base_command_manager.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <set>
#include <ostream>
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
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::InSequence;
using ::testing::IsEmpty;
using ::testing::IsNull;
using ::testing::StrictMock;

using SinkWalkTest = probe::ProbeTest;

TEST_F(SinkWalkTest, EverySinkIsToldOnceInAscendingAddressOrder) {
    const std::vector<std::vector<int>> registrationOrders = {
        {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {3, 0, 4, 1, 2, 3, 0}};
    for (const std::vector<int>& order : registrationOrders) {
        SCOPED_TRACE(::testing::PrintToString(order));
        StrictMock<MockSink> sinks[5];  // ascending addresses
        CBaseCommandManager manager;
        for (int index : order) {
            manager.RegisterSink(&sinks[index]);
        }
        ProbeCommand* g = new ProbeCommand("G");
        ICommand* a = new ProbeCommand("A");
        {
            InSequence inAddressOrder;
            for (MockSink& sink : sinks) EXPECT_CALL(sink, OnOpenComplex(g, 0u));
            for (MockSink& sink : sinks) EXPECT_CALL(sink, OnAddCommand(a, g, 1u));
            for (MockSink& sink : sinks) EXPECT_CALL(sink, OnCloseComplex(g, 1u));
            for (MockSink& sink : sinks) EXPECT_CALL(sink, OnAddCommand(a, IsNull(), 0u));
        }

        manager.OpenComplexWithCommand(g, true, nullptr);
        manager.ExecuteCommand(a, true);
        manager.CloseComplex();
        manager.ExecuteCommand(a, true);

        a->Release();
        g->Release();
    }
}

TEST_F(SinkWalkTest, UnregisteredAndUnknownSinksAreNotTold) {
    StrictMock<MockSink> kept;
    StrictMock<MockSink> dropped;
    StrictMock<MockSink> stranger;
    CBaseCommandManager manager;
    manager.RegisterSink(&dropped);
    manager.RegisterSink(&kept);
    manager.RegisterSink(&dropped);
    manager.RegisterSink(nullptr);
    manager.UnregisterSink(&dropped);  // once is enough however often it was registered
    manager.UnregisterSink(&stranger);
    ICommand* a = new ProbeCommand("A");

    EXPECT_CALL(kept, OnAddCommand(a, IsNull(), 0u));
    manager.ExecuteCommand(a, true);

    manager.UnregisterSink(nullptr);
    manager.UnregisterSink(&kept);
    manager.ExecuteCommand(a, true);
    a->Release();
}

// ---------------------------------------------------------------------------
// Changing the registrations during a walk

enum class Kind { Open, Add, Close };

const char* nameOf(Kind kind) {
    switch (kind) {
    case Kind::Open:
        return "Open";
    case Kind::Add:
        return "Add";
    case Kind::Close:
        return "Close";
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
    std::vector<int>* calls = nullptr;
    Kind trigger = Kind::Add;
    std::function<void()> action;

private:
    void told(Kind kind) {
        calls->push_back(index);
        if (kind == trigger && action) {
            std::function<void()> once = std::move(action);
            action = nullptr;
            once();  // `this` may be gone now
        }
    }
};

enum class Change { Register, Unregister, ReRegister, UnregisterAll };

struct ReentryCase {
    const char* name;
    std::set<int> registered;
    int actor;
    Change change;
    int target;
    /// The sinks told in the walk during which the actor acts, and in the next one.
    std::vector<int> walk;
    std::vector<int> nextWalk;
};

void PrintTo(const ReentryCase& c, std::ostream* os) { *os << c.name; }

class SinkReentryTest : public probe::ProbeTest, public ::testing::WithParamInterface<std::tuple<ReentryCase, Kind>> {
protected:
    void trigger(Kind kind) {
        switch (kind) {
        case Kind::Open:
            manager.CreateComplex("G", nullptr);
            break;
        case Kind::Add:
            manager.ExecuteCommand(command, true);
            break;
        case Kind::Close:
            manager.CloseComplex();
            break;
        }
    }

    std::vector<int> calls;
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
    case Change::Register:
        sinks[c.actor].action = [&] { manager.RegisterSink(target); };
        break;
    case Change::Unregister:
        sinks[c.actor].action = [&] { manager.UnregisterSink(target); };
        break;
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
    if (kind == Kind::Close) {
        manager.CreateComplex("G", nullptr);
        calls.clear();
    }

    trigger(kind);
    EXPECT_THAT(calls, ElementsAreArray(c.walk));
    calls.clear();
    trigger(Kind::Add);
    EXPECT_THAT(calls, ElementsAreArray(c.nextWalk));

    for (ScriptedSink& sink : sinks) manager.UnregisterSink(&sink);
    while (manager.GetComplexStackCount() > 0) manager.CloseComplex();
    command->Release();
}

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
    std::sort(row, row + 3, std::less<ScriptedSink*>());
    CBaseCommandManager manager;
    for (int i = 0; i < 3; ++i) {
        row[i]->index = i;
        row[i]->calls = &calls;
        manager.RegisterSink(row[i]);
    }
    ScriptedSink* middle = row[1];
    ScriptedSink* last = row[2];
    middle->action = [&manager, middle, last] {
        manager.UnregisterSink(last);
        delete last;
        manager.UnregisterSink(middle);
        delete middle;
    };
    ICommand* a = new ProbeCommand("A");

    manager.ExecuteCommand(a, true);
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
    const auto throwAt = [&](Kind kind) {
        sinks[0].trigger = kind;
        sinks[0].action = [] { throw probe::ProbeError(); };
        calls.clear();
    };
    ProbeCommand* a = new ProbeCommand("A");

    throwAt(Kind::Open);
    EXPECT_THROW(manager.CreateComplex("G", nullptr), probe::ProbeError);
    EXPECT_THAT(calls, ElementsAre(0));
    CBaseCommand* group = manager.GetTopComplex();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(probe::refsOf(group), 1);  // the entry's: the creation reference is gone

    throwAt(Kind::Add);
    log().clear();
    EXPECT_THROW(manager.ExecuteCommand(a, true), probe::ProbeError);
    EXPECT_THAT(calls, ElementsAre(0));
    EXPECT_THAT(log().take(), ElementsAre("A.do", "A+2"));
    EXPECT_THAT(probe::childrenOf(group), ElementsAre(a));

    throwAt(Kind::Close);
    EXPECT_THROW(manager.CloseComplex(), probe::ProbeError);
    EXPECT_THAT(calls, ElementsAre(0));
    EXPECT_EQ(manager.GetTopComplex(), group);  // told before anything changed

    manager.CloseComplex();
    EXPECT_THAT(log().take(), ElementsAre("A-1"));
    EXPECT_EQ(manager.GetComplexStackCount(), 0u);
    a->Release();
}

}  // namespace
