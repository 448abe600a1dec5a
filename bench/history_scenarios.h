// The history scenarios, one template per scenario over a back end with the
// driver operations make, execute, undo, redo, openComplex, closeComplex, trim and
// destroy. N is the benchmark's argument.
#ifndef BASECOMMAND_BENCH_HISTORY_SCENARIOS_H
#define BASECOMMAND_BENCH_HISTORY_SCENARIOS_H

#include "measure.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace bench {

template <typename Backend>
std::vector<typename Backend::Command*> makeCommands(std::size_t count) {
    std::vector<typename Backend::Command*> commands(count);
    for (auto& command : commands) {
        command = Backend::make();
    }
    return commands;
}

template <typename Backend>
std::unique_ptr<Backend> filledHistory(std::size_t count) {
    std::unique_ptr<Backend> backend(new Backend);
    for (auto* command : makeCommands<Backend>(count)) {
        backend->execute(command);
    }
    return backend;
}

inline std::size_t argument(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

/// N fresh commands executed with recording into an unlimited history.
template <typename Backend>
void executeScenario(benchmark::State& state) {
    const std::size_t n = argument(state);
    Measure measure(state, state.range(0));
    for (auto _ : state) {
        std::unique_ptr<Backend> backend(new Backend);
        auto commands = makeCommands<Backend>(n);
        measure.time([&] {
            for (auto* command : commands) {
                backend->execute(command);
            }
        });
    }
}

/// Undoes a history of N commands to the end.
template <typename Backend>
void undoAllScenario(benchmark::State& state) {
    const std::size_t n = argument(state);
    Measure measure(state, state.range(0));
    for (auto _ : state) {
        auto backend = filledHistory<Backend>(n);
        measure.time([&] {
            for (std::size_t step = 0; step < n; ++step) {
                backend->undo();
            }
        });
    }
}

/// Redoes N undone commands.
template <typename Backend>
void redoAllScenario(benchmark::State& state) {
    const std::size_t n = argument(state);
    Measure measure(state, state.range(0));
    for (auto _ : state) {
        auto backend = filledHistory<Backend>(n);
        for (std::size_t step = 0; step < n; ++step) {
            backend->undo();
        }
        measure.time([&] {
            for (std::size_t step = 0; step < n; ++step) {
                backend->redo();
            }
        });
    }
}

/// Execute, undo, redo, N times over: three operations per command.
template <typename Backend>
void interleavedScenario(benchmark::State& state) {
    const std::size_t n = argument(state);
    Measure measure(state, 3 * state.range(0));
    for (auto _ : state) {
        std::unique_ptr<Backend> backend(new Backend);
        auto commands = makeCommands<Backend>(n);
        measure.time([&] {
            for (auto* command : commands) {
                backend->execute(command);
                backend->undo();
                backend->redo();
            }
        });
    }
}

/// One complex command with N children: opened, filled, closed, undone and redone.
/// Per child.
template <typename Backend>
void complexScenario(benchmark::State& state) {
    const std::size_t n = argument(state);
    Measure measure(state, state.range(0));
    for (auto _ : state) {
        std::unique_ptr<Backend> backend(new Backend);
        auto commands = makeCommands<Backend>(n);
        measure.time([&] {
            backend->openComplex();
            for (auto* command : commands) {
                backend->execute(command);
            }
            backend->closeComplex();
            backend->undo();
            backend->redo();
        });
    }
}

/// Complex commands nested N deep around one command: opened, closed, undone and
/// redone. Per level.
template <typename Backend>
void nestedScenario(benchmark::State& state) {
    const std::size_t depth = argument(state);
    Measure measure(state, state.range(0));
    for (auto _ : state) {
        std::unique_ptr<Backend> backend(new Backend);
        auto* innermost = Backend::make();
        measure.time([&] {
            for (std::size_t level = 0; level < depth; ++level) {
                backend->openComplex();
            }
            backend->execute(innermost);
            for (std::size_t level = 0; level < depth; ++level) {
                backend->closeComplex();
            }
            backend->undo();
            backend->redo();
        });
    }
}

/// Trims a history of N commands to its newest half. Per dropped command.
template <typename Backend>
void trimScenario(benchmark::State& state) {
    const std::size_t n = argument(state);
    Measure measure(state, state.range(0) - state.range(0) / 2);
    for (auto _ : state) {
        auto backend = filledHistory<Backend>(n);
        measure.time([&] { backend->trim(n / 2); });
    }
}

/// Destroys a manager holding N commands. Per command.
template <typename Backend>
void destroyScenario(benchmark::State& state) {
    const std::size_t n = argument(state);
    Measure measure(state, state.range(0));
    for (auto _ : state) {
        auto backend = filledHistory<Backend>(n);
        measure.time([&] { backend->destroy(); });
    }
}

}  // namespace bench

#endif  // BASECOMMAND_BENCH_HISTORY_SCENARIOS_H
