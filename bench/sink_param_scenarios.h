// Notification of sinks and named parameters: the library against the floor.
#ifndef BASECOMMAND_BENCH_SINK_PARAM_SCENARIOS_H
#define BASECOMMAND_BENCH_SINK_PARAM_SCENARIOS_H

#include "floor.h"
#include "library_backend.h"
#include "measure.h"

#include <kest/fwk/base_command_manager.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace bench {

/// Recordings per iteration of the sink scenarios, enough to dwarf the clock.
constexpr std::size_t kRecordings = 4096;

// Does the least a listener can while still having an effect: each notice adds depth + 1, so even
// a command told at depth 0 changes the sum by 1.
struct LibrarySink final : kest::fwk::ICommandManagerSink {
    void OnOpenComplex(kest::fwk::CBaseCommand*, std::size_t) override {}
    void OnCloseComplex(kest::fwk::CBaseCommand*, std::size_t) override {}
    void OnAddCommand(kest::fwk::ICommand*, kest::fwk::CBaseCommand*, std::size_t depth) override { told += depth + 1; }
    std::size_t told = 0;
};

// Does the same addition as LibrarySink, so that a difference between the two scenarios comes from
// the managers and not from the listeners.
struct FloorSink final : floorimpl::Sink {
    void onAdd(floorimpl::Command*, floorimpl::Complex*, std::size_t depth) override { told += depth + 1; }
    std::size_t told = 0;
};

/// One command recorded over and over on a plain manager (no complex command open,
/// so nothing is stored): the cost is running it and telling N sinks.
template <typename Host>
void librarySinkScenario(benchmark::State& state) {
    // Sized once and never grown afterwards: the manager is given the address of each element, and
    // a reallocation would leave it with dangling pointers. An argument of 0 gives the cost with
    // nobody listening.
    std::vector<LibrarySink> sinks(static_cast<std::size_t>(state.range(0)));
    kest::fwk::CBaseCommandManager concrete;
    // Registration and execution go through the interface, so the timed loop pays for the call as
    // a host holding only an ICommandManager would.
    kest::fwk::ICommandManager& manager = concrete;
    for (auto& sink : sinks) {
        manager.RegisterSink(&sink);
    }
    // One command serves the whole run, so no allocation of a command falls into the timed region.
    // This function holds the creation reference until the Release at the end.
    kest::fwk::ICommand* command = new Host;
    // Its destructor writes the counters from the final iteration count, so it has to live until
    // the benchmark loop is over.
    Measure measure(state, static_cast<std::int64_t>(kRecordings));
    for (auto _ : state) {
        measure.time([&] {
            for (std::size_t step = 0; step < kRecordings; ++step) {
                manager.ExecuteCommand(command, true);
            }
        });
    }
    for (auto& sink : sinks) {
        manager.UnregisterSink(&sink);
    }
    command->Release();
}

// Mirrors librarySinkScenario step for step on the floor's manager, with the same number of
// recordings, so the two times per operation can be compared directly.
inline void floorSinkScenario(benchmark::State& state) {
    // Declared before the manager, so the sinks are destroyed after it and the registered pointers
    // stay valid for its whole life.
    std::vector<FloorSink> sinks(static_cast<std::size_t>(state.range(0)));
    floorimpl::Manager manager;
    for (auto& sink : sinks) {
        manager.addSink(&sink);
    }
    floorimpl::Command* command = new floorimpl::HostCommand;
    Measure measure(state, static_cast<std::int64_t>(kRecordings));
    for (auto _ : state) {
        measure.time([&] {
            for (std::size_t step = 0; step < kRecordings; ++step) {
                manager.execute(command);
            }
        });
    }
    command->release();
}

/// Names of the form "param.0042": short enough for the string's inline buffer,
/// as most parameter names are.
inline std::vector<std::string> paramNames(std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t index = 0; index < count; ++index) {
        std::string digits = std::to_string(index);
        // Pads to four digits: index 42 gives two zeros and "param.0042". The min keeps the
        // unsigned subtraction from wrapping once an index has five digits, so 12345 simply
        // becomes "param.12345".
        names.push_back("param." + std::string(4 - std::min<std::size_t>(4, digits.size()), '0') + digits);
    }
    return names;
}

/// Parameters per iteration of the parameter scenarios, spread over fresh commands.
constexpr std::size_t kParamsPerIteration = 8192;

// Carries no value, so the scenario measures storing and finding a parameter rather than the
// parameter's own work.
struct LibraryParam final : kest::fwk::ICommandParam {
    const char* GetTypeName() const override { return "int"; }
    ICommandParam* Clone() const override { return new LibraryParam; }
    std::size_t GetCount() const override { return 1; }
    ICommandParam* GetAt(std::size_t) override { return nullptr; }
};

/// Stores N named parameters in a fresh command, then looks each up: two
/// operations per name.
inline void libraryParamScenario(benchmark::State& state) {
    const std::size_t names = static_cast<std::size_t>(state.range(0));
    // Keeps the total near 8192 whatever N is: 8 names give 1024 commands, 3 names give 2730
    // commands and 8190 parameters. Above 8192 names the max still leaves one command. N must not
    // be zero, since it is the divisor.
    const std::size_t commandCount = std::max<std::size_t>(1, kParamsPerIteration / names);
    const std::vector<std::string> keys = paramNames(names);
    // One store and one lookup per name and command: 8 names on 1024 commands count as 16384
    // operations.
    Measure measure(state, static_cast<std::int64_t>(2 * names * commandCount));
    std::size_t found = 0;
    for (auto _ : state) {
        // Commands and parameters are built anew in every iteration, since a command filled once
        // would no longer show the cost of a first store. Building them before the timed region
        // keeps their allocations out of allocs_per_op.
        std::vector<kest::fwk::ICommand*> commands(commandCount);
        std::vector<kest::fwk::ICommandParam*> params(names * commandCount);
        for (auto& command : commands) {
            command = new BaseHostCommand;
        }
        for (auto& param : params) {
            param = new LibraryParam;
        }
        measure.time([&] {
            // Runs on across the commands, so each parameter object is handed over exactly once.
            std::size_t next = 0;
            for (auto* command : commands) {
                for (const std::string& key : keys) {
                    command->AddParam(key.c_str(), params[next++]);
                }
                // Starts only after all names are stored, so every lookup searches a command
                // holding the full N parameters.
                for (const std::string& key : keys) {
                    found += command->GetParam(key.c_str()) != nullptr;
                }
            }
        });
        // Drops the creation references outside the timed region, so the teardown is not charged
        // to storing or finding.
        for (auto* command : commands) {
            command->Release();
        }
    }
    // Makes the count of hits observable, so the compiler cannot discard the lookups as unused.
    benchmark::DoNotOptimize(found);
}

struct FloorParam final : floorimpl::Param {};

// The floor's counterpart of libraryParamScenario: same keys, same split into commands and same
// two passes, so the figures differ only by the implementation underneath.
inline void floorParamScenario(benchmark::State& state) {
    const std::size_t names = static_cast<std::size_t>(state.range(0));
    const std::size_t commandCount = std::max<std::size_t>(1, kParamsPerIteration / names);
    const std::vector<std::string> keys = paramNames(names);
    Measure measure(state, static_cast<std::int64_t>(2 * names * commandCount));
    std::size_t found = 0;
    for (auto _ : state) {
        std::vector<floorimpl::ParamCommand*> commands(commandCount);
        std::vector<floorimpl::Param*> params(names * commandCount);
        for (auto& command : commands) {
            command = new floorimpl::ParamCommand;
        }
        for (auto& param : params) {
            param = new FloorParam;
        }
        measure.time([&] {
            std::size_t next = 0;
            for (auto* command : commands) {
                for (const std::string& key : keys) {
                    command->addParam(key.c_str(), params[next++]);
                }
                for (const std::string& key : keys) {
                    found += command->getParam(key.c_str()) != nullptr;
                }
            }
        });
        // The floor's commands are deleted directly, where the library's are released by
        // reference.
        for (auto* command : commands) {
            delete command;
        }
    }
    benchmark::DoNotOptimize(found);
}

}  // namespace bench

#endif  // BASECOMMAND_BENCH_SINK_PARAM_SCENARIOS_H
