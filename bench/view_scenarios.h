// A visible history view over N entries: the library's HistoryModel in a QListView
// against QUndoView over a QUndoStack, each change followed by the event processing
// that lays out and paints the view.
#ifndef BASECOMMAND_BENCH_VIEW_SCENARIOS_H
#define BASECOMMAND_BENCH_VIEW_SCENARIOS_H

#include <benchmark/benchmark.h>

namespace bench {

/// A push, an undo and a redo, 8 times, on a history of N shown in a view. Per change.
void libraryViewScenario(benchmark::State& state);
void qtViewScenario(benchmark::State& state);

}  // namespace bench

#endif  // BASECOMMAND_BENCH_VIEW_SCENARIOS_H
