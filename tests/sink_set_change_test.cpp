// Sinks that register and unregister sinks while they are being told. The walk
// over the sinks must call nobody after being unregistered, nobody twice, a sink
// added meanwhile only when its address is above the current one, and follow no
// stale iterator. Each case runs on a small and on a large set of sinks, since the
// manager walks them differently.
#include "support/probe.h"

#include <kest/fwk/base_command_manager.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using kest::fwk::CBaseCommand;
using kest::fwk::CBaseCommandManager;
using kest::fwk::ICommand;
using ::testing::ElementsAreArray;

constexpr int kSinks = 10;

/// Appends its index to the shared call list when told of a recording, then runs
/// its one-shot action, if any.
struct ScriptedSink : kest::fwk::ICommandManagerSink {
    void OnOpenComplex(CBaseCommand*, size_t) override {}
    void OnCloseComplex(CBaseCommand*, size_t) override {}
    void OnAddCommand(ICommand*, CBaseCommand*, size_t) override {
        calls->push_back(index);
        if (action) {
            std::function<void()> once;
            once.swap(action);
            once();
        }
    }

    int index = 0;
    std::vector<int>* calls = nullptr;
    std::function<void()> action;
};

/// A manager and kSinks sinks in ascending address order; the first `registered` of
/// them are registered.
class SinkWalk {
public:
    explicit SinkWalk(int registered) {
        for (int index = 0; index < kSinks; ++index) {
            sink(index).index = index;
            sink(index).calls = &m_calls;
            if (index < registered) {
                registerSink(index);
            }
        }
    }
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
        m_calls.clear();
        manager.ExecuteCommand(command, true);
        return m_calls;
    }

    CBaseCommandManager manager;
    probe::RawProbe* command = new probe::RawProbe("A");

private:
    std::array<ScriptedSink, kSinks> m_sinks;
    std::vector<int> m_calls;
};

struct WalkCase {
    const char* name;
    int registered;                          // sinks 0 .. registered-1 start registered
    std::function<void(SinkWalk&)> arrange;  // sets the one-shot actions
    std::vector<int> firstWalk;
    std::vector<int> secondWalk;
};

void PrintTo(const WalkCase& walkCase, std::ostream* out) { *out << walkCase.name; }

std::vector<int> upTo(int last, std::vector<int> prefix = {}) {
    for (int index = prefix.empty() ? 0 : prefix.back() + 1; index <= last; ++index) {
        prefix.push_back(index);
    }
    return prefix;
}

std::vector<WalkCase> walkCases(int n) {
    const int last = n - 1;
    auto without = [](std::vector<int> calls, int gone) {
        calls.erase(std::remove(calls.begin(), calls.end(), gone), calls.end());
        return calls;
    };
    std::vector<int> all = upTo(last);
    std::vector<WalkCase> cases;
    cases.push_back({"UnregistersItself", n, [](SinkWalk& w) { w.sink(1).action = [&w] { w.unregisterSink(1); }; },
                     all, without(all, 1)});
    cases.push_back({"UnregistersTheNext", n, [](SinkWalk& w) { w.sink(1).action = [&w] { w.unregisterSink(2); }; },
                     without(all, 2), without(all, 2)});
    cases.push_back({"UnregistersAnEarlierOne", n,
                     [](SinkWalk& w) { w.sink(2).action = [&w] { w.unregisterSink(0); }; }, all, without(all, 0)});
    cases.push_back({"RegistersAHigherOne", n - 1,
                     [last](SinkWalk& w) { w.sink(1).action = [&w, last] { w.registerSink(last); }; }, all, all});
    cases.push_back({"RegistersALowerOne", n, [](SinkWalk& w) {
                         w.unregisterSink(0);
                         w.sink(2).action = [&w] { w.registerSink(0); };
                     },
                     without(all, 0), all});
    // The set keeps its size: a walk that trusted the size would step on a freed node.
    cases.push_back({"SwapsItselfForAnother", n, [last](SinkWalk& w) {
                         w.unregisterSink(last);
                         w.sink(1).action = [&w, last] {
                             w.unregisterSink(1);
                             w.registerSink(last);
                         };
                     },
                     all, without(all, 1)});
    cases.push_back({"ReRegistersItself", n, [](SinkWalk& w) {
                         w.sink(1).action = [&w] {
                             w.unregisterSink(1);
                             w.registerSink(1);
                         };
                     },
                     all, all});
    cases.push_back({"UnregistersEveryone", n, [n](SinkWalk& w) {
                         w.sink(0).action = [&w, n] {
                             for (int index = 0; index < n; ++index) {
                                 w.unregisterSink(index);
                             }
                         };
                     },
                     {0}, {}});
    // Sink 1 records again: in the inner walk sink 2 unregisters itself, which the
    // outer walk must notice too.
    std::vector<int> nested = {0, 1};
    for (int index : all) {
        nested.push_back(index);
    }
    for (int index = 3; index <= last; ++index) {
        nested.push_back(index);
    }
    cases.push_back({"NestedWalkUnregisters", n, [](SinkWalk& w) {
                         w.sink(1).action = [&w] {
                             w.sink(2).action = [&w] { w.unregisterSink(2); };
                             w.manager.ExecuteCommand(w.command, true);
                         };
                     },
                     nested, without(all, 2)});
    return cases;
}

class SinkWalkTest : public probe::ProbeTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(SinkWalkTest, CallsEachLiveSinkOnceInAddressOrder) {
    const WalkCase& walkCase = GetParam();
    SinkWalk walk(walkCase.registered);
    walkCase.arrange(walk);
    EXPECT_THAT(walk.record(), ElementsAreArray(walkCase.firstWalk)) << "the walk that changed the sinks";
    EXPECT_THAT(walk.record(), ElementsAreArray(walkCase.secondWalk)) << "the walk after";
}

std::string caseName(const ::testing::TestParamInfo<WalkCase>& walkCase) { return walkCase.param.name; }

INSTANTIATE_TEST_SUITE_P(FewSinks, SinkWalkTest, ::testing::ValuesIn(walkCases(3)), caseName);
INSTANTIATE_TEST_SUITE_P(ManySinks, SinkWalkTest, ::testing::ValuesIn(walkCases(kSinks)), caseName);

struct SinkThrew {};

TEST_F(SinkWalkTest, AWalkLeftByAnExceptionNoLongerWatchesTheSinks) {
    SinkWalk walk(kSinks);
    walk.sink(1).action = [] { throw SinkThrew(); };
    EXPECT_THROW(walk.record(), SinkThrew);
    // A walk that stayed registered past its frame would now be written to.
    walk.unregisterSink(5);
    walk.sink(3).action = [&walk] { walk.unregisterSink(4); };
    EXPECT_THAT(walk.record(), ElementsAreArray({0, 1, 2, 3, 6, 7, 8, 9}));
}

TEST_F(SinkWalkTest, AnAssignmentDuringTheWalkReplacesTheSinks) {
    SinkWalk walk(kSinks);
    CBaseCommandManager others;
    others.RegisterSink(&walk.sink(0));
    others.RegisterSink(&walk.sink(8));
    walk.sink(1).action = [&walk, &others] { walk.manager = others; };
    EXPECT_THAT(walk.record(), ElementsAreArray({0, 1, 8}));
    EXPECT_THAT(walk.record(), ElementsAreArray({0, 8}));
}

}  // namespace
