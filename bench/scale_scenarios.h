// Scale checks: what a long session pays per item at 10^3, 10^5 and 10^6, so that a
// cost growing with the history shows as a time per item growing with N. Reads of
// every entry, a linked action over many documents, and a refused linked undo
// asked about under a tall stack.
#ifndef BASECOMMAND_BENCH_SCALE_SCENARIOS_H
#define BASECOMMAND_BENCH_SCALE_SCENARIOS_H

#include "library_backend.h"
#include "measure.h"

#include <kest/fwk/history.h>
#include <kest/fwk/history_group.h>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace bench {

inline void recordPlain(kest::fwk::CHistoryUndoManager& history, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        RawHostCommand* command = new RawHostCommand;
        history.ExecuteCommand(command, true);
        command->Release();
    }
}

/// Every entry of a history of N read once, a quarter of them undone first (the reads
/// cross both stacks); the first read makes the index. Per entry.
inline void entrySweepScenario(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    Measure measure(state, state.range(0));
    for (auto _ : state) {
        kest::fwk::CHistoryUndoManager history;
        recordPlain(history, n);
        history.UndoSteps(n / 4);
        const kest::fwk::ICommand* last = nullptr;
        measure.time([&] {
            for (std::size_t position = 0; position < n; ++position) {
                last = history.GetEntry(position);
            }
            benchmark::DoNotOptimize(last);
        });
    }
}

/// N documents join one linked action, each records one command into its part, the
/// action closes, is undone and redone from the first document. Per document.
inline void linkedJoinScenario(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    Measure measure(state, state.range(0));
    for (auto _ : state) {
        std::vector<std::unique_ptr<kest::fwk::CHistoryUndoManager>> documents(n);
        for (auto& document : documents) {
            document.reset(new kest::fwk::CHistoryUndoManager);
        }
        measure.time([&] {
            {
                kest::fwk::LinkedActionScope action("Replace all");
                for (auto& document : documents) {
                    action.Join(document.get());
                    recordPlain(*document, 1);
                }
            }
            documents.front()->Undo();
            documents.front()->Redo();
        });
    }
}

/// Two documents share a linked action; the second has N newer entries on top of its
/// part. Per query, LinkedUndoBlockers and a refused Undo of the first document, once
/// the index exists.
inline void linkedBlockersScenario(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::size_t queries = 1024;
    Measure measure(state, static_cast<std::int64_t>(queries));
    for (auto _ : state) {
        kest::fwk::CHistoryUndoManager first;
        kest::fwk::CHistoryUndoManager second;
        recordPlain(second, n);
        {
            kest::fwk::LinkedActionScope action("Rename");
            action.Join(&first);
            action.Join(&second);
            recordPlain(first, 1);
            recordPlain(second, 1);
        }
        recordPlain(second, n);
        // Asked once before: the first question after a session makes the entry index
        // (linear, once), as the first history read does.
        std::size_t blocked = kest::fwk::LinkedUndoBlockers(&first).size();
        measure.time([&] {
            for (std::size_t query = 0; query < queries / 2; ++query) {
                blocked += kest::fwk::LinkedUndoBlockers(&first).size();
                blocked += first.Undo() ? 0 : 1;
            }
        });
        benchmark::DoNotOptimize(blocked);
    }
}

}  // namespace bench

#endif  // BASECOMMAND_BENCH_SCALE_SCENARIOS_H
