// The branching history: what an edit after an undo costs with branching on and off,
// what a time step across a fork costs for a current path of N entries, and what
// reading every state of a tree of N states costs.
#ifndef BASECOMMAND_BENCH_BRANCH_SCENARIOS_H
#define BASECOMMAND_BENCH_BRANCH_SCENARIOS_H

#include "library_backend.h"
#include "measure.h"

#include <kest/fwk/history.h>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace bench {

inline void executeFresh(kest::fwk::CHistoryUndoManager& history) {
    BaseHostCommand* command = new BaseHostCommand;
    history.ExecuteCommand(command, true);
    command->Release();
}

/// N times an undo and an edit on a history of N entries, so that each edit abandons
/// a redo entry; with branching `on` it keeps it as a branch. Compared with `off`,
/// the difference is what branching costs.
template <bool on>
void editAfterUndoScenario(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    Measure measure(state, state.range(0));
    for (auto _ : state) {
        std::unique_ptr<kest::fwk::CHistoryUndoManager> history(new kest::fwk::CHistoryUndoManager);
        history->SetBranching(on);
        for (std::size_t i = 0; i < n; ++i) {
            executeFresh(*history);
        }
        std::vector<BaseHostCommand*> commands(n);
        for (auto& command : commands) {
            command = new BaseHostCommand;
        }
        measure.time([&] {
            for (BaseHostCommand* command : commands) {
                history->Undo();
                history->ExecuteCommand(command, true);
            }
        });
        for (BaseHostCommand* command : commands) {
            command->Release();
        }
    }
}

/// A fork at the start: one entry on an abandoned branch, N on the current path. One
/// time step from the tip to the branch (N undos, a switch, a redo) and back.
inline void timeStepScenario(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    Measure measure(state, 2 * state.range(0));
    for (auto _ : state) {
        std::unique_ptr<kest::fwk::CHistoryUndoManager> history(new kest::fwk::CHistoryUndoManager);
        history->SetBranching(true);
        executeFresh(*history);
        history->Undo();
        for (std::size_t i = 0; i < n; ++i) {
            executeFresh(*history);
        }
        const unsigned long long tip = history->GetSequence();
        measure.time([&] {
            history->GoToSequence(1);
            history->GoToSequence(tip);
        });
    }
}

/// Every state of a tree of N read once, as a file of the tree is written: a comb of
/// N / 3 one-entry branches off a current path of 2N / 3 entries. Per state.
inline void stateSweepScenario(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    Measure measure(state, state.range(0));
    for (auto _ : state) {
        kest::fwk::CHistoryUndoManager history;
        history.SetBranching(true);
        for (std::size_t made = 1; made + 3 <= n; made += 3) {
            executeFresh(history);
            history.Undo();
            executeFresh(history);
            executeFresh(history);
        }
        kest::fwk::HistoryState each;
        measure.time([&] {
            for (std::size_t index = 0; history.GetState(index, &each); ++index) {
                benchmark::DoNotOptimize(each);
            }
        });
    }
}

}  // namespace bench

#endif  // BASECOMMAND_BENCH_BRANCH_SCENARIOS_H
