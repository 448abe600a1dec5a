// Registers every scenario for every back end: "<scenario>/<back end>/<N>".
#include "branch_scenarios.h"
#include "editing_scenarios.h"
#include "floor_backend.h"
#include "history_scenarios.h"
#include "library_backend.h"
#include "scale_scenarios.h"
#include "sink_param_scenarios.h"
#ifdef BASECOMMAND_BENCH_QT
#include "qt_backend.h"
#endif
#ifdef BASECOMMAND_BENCH_VIEW
#include "view_scenarios.h"
#endif

#include <benchmark/benchmark.h>

#include <cstdint>
#include <initializer_list>
#include <string>

namespace {

using bench::BaseHostCommand;
using bench::FloorBackend;
using bench::LibraryBackend;
using bench::RawHostCommand;

const std::initializer_list<std::int64_t> kSizes = {1 << 10, 1 << 16, 1 << 20};
// This value also sets call-stack depth: the floor's Complex recurses once per nested group when
// it is undone, redone or destroyed, so a size taken from kSizes here could mean about a million
// nested calls.
const std::initializer_list<std::int64_t> kNestingDepth = {1000};
const std::initializer_list<std::int64_t> kSinkCounts = {1, 4, 16};
const std::initializer_list<std::int64_t> kParamCounts = {8, 1000};
const std::initializer_list<std::int64_t> kScale = {1000, 100000, 1000000};
// A manager per document: 10^6 of them would need gigabytes.
const std::initializer_list<std::int64_t> kScaleLinked = {1000, 10000, 100000};
// A view lays out every row as it changes (QUndoView's does too): 10^6 rows take minutes.
const std::initializer_list<std::int64_t> kScaleView = {1000, 100000};
const std::initializer_list<std::int64_t> kBranchSizes = {1 << 10, 1 << 14};

// Registers one scenario with a separate run for each entry of `args`; the scenario reads its
// entry back as state.range(0). The returned pointer stays owned by the benchmark library and lets
// a caller chain further settings, as the scale checks do with Iterations.
benchmark::internal::Benchmark* add(const std::string& name, void (*scenario)(benchmark::State&),
                                    std::initializer_list<std::int64_t> args) {
    benchmark::internal::Benchmark* bench = benchmark::RegisterBenchmark(name.c_str(), scenario);
    for (std::int64_t arg : args) {
        bench->Arg(arg);
    }
    // Manual time makes the library use the duration reported for each iteration, so building a
    // history inside the loop need not count towards the result.
    return bench->UseManualTime()->Unit(benchmark::kMicrosecond);
}

template <typename Backend>
void addHistory(const std::string& backend) {
    add("execute/" + backend, bench::executeScenario<Backend>, kSizes);
    add("undo_all/" + backend, bench::undoAllScenario<Backend>, kSizes);
    add("redo_all/" + backend, bench::redoAllScenario<Backend>, kSizes);
    add("interleaved/" + backend, bench::interleavedScenario<Backend>, kSizes);
    add("complex/" + backend, bench::complexScenario<Backend>, kSizes);
    add("nested/" + backend, bench::nestedScenario<Backend>, kNestingDepth);
    // A back end whose kCanTrim is false never has trimScenario instantiated here, so it need not
    // have a trim method at all; an ordinary if would still compile the call.
    if constexpr (Backend::kCanTrim) {
        add("trim/" + backend, bench::trimScenario<Backend>, kSizes);
    }
    add("destroy/" + backend, bench::destroyScenario<Backend>, kSizes);
}

void registerAll() {
    addHistory<FloorBackend>("floor");
    addHistory<bench::DetachedFloorBackend>("floor2");
    addHistory<LibraryBackend<RawHostCommand>>("raw");
    addHistory<LibraryBackend<BaseHostCommand>>("base");
    // The toolkit's own overhead over CBaseUndoManager, with no observer registered.
    using ToolkitBackend = LibraryBackend<RawHostCommand, kest::fwk::CHistoryUndoManager>;
    add("execute/history", bench::executeScenario<ToolkitBackend>, kSizes);
    add("undo_all/history", bench::undoAllScenario<ToolkitBackend>, kSizes);
    add("redo_all/history", bench::redoAllScenario<ToolkitBackend>, kSizes);
#ifdef BASECOMMAND_BENCH_QT
    addHistory<bench::QtBackend>("qt");
#endif
    add("typing/floor", bench::typingScenario<bench::FloorEditingBackend>, kSizes);
    // For typing and budget, `raw` is CHistoryUndoManager behind HistoryEditingBackend, not the
    // LibraryBackend<RawHostCommand> that carries the same label in the history scenarios.
    add("typing/raw", bench::typingScenario<bench::HistoryEditingBackend>, kSizes);
    // With N = 1024 the budget is 512 bytes at one byte per command, so in the floor the 513th
    // recording is the first to drop an entry, and 512 are dropped in all.
    add("budget/floor", bench::budgetScenario<bench::FloorEditingBackend>, kSizes);
    add("budget/raw", bench::budgetScenario<bench::HistoryEditingBackend>, kSizes);
#ifdef BASECOMMAND_BENCH_QT
    add("typing/qt", bench::typingScenario<bench::QtEditingBackend>, kSizes);
    add("budget/qt", bench::budgetScenario<bench::QtEditingBackend>, kSizes);
#endif
    add("notify/floor", bench::floorSinkScenario, kSinkCounts);
    add("notify/raw", bench::librarySinkScenario<RawHostCommand>, kSinkCounts);
    add("notify/base", bench::librarySinkScenario<BaseHostCommand>, kSinkCounts);
    // ICommand's own AddParam stores nothing: only CBaseCommand keeps parameters.
    add("params/floor", bench::floorParamScenario, kParamCounts);
    add("params/base", bench::libraryParamScenario, kParamCounts);
    // Scale checks: few iterations, each set up at sizes that take seconds.
    add("scale_entry_sweep/raw", bench::entrySweepScenario, kScale);
    // A fixed count replaces the library's own search for enough iterations to fill its minimum
    // time, which would repeat the costly setup.
    add("scale_linked_join/raw", bench::linkedJoinScenario, kScaleLinked)->Iterations(1);
    add("scale_linked_blockers/raw", bench::linkedBlockersScenario, kScale)->Iterations(16);
#ifdef BASECOMMAND_BENCH_VIEW
    add("scale_view/base", bench::libraryViewScenario, kScaleView)->Iterations(1);
    add("scale_view/qt", bench::qtViewScenario, kScaleView)->Iterations(1);
#endif
    // Branching: an edit after an undo costs at most one allocation more; a time step
    // across a fork costs O(path length) (flat per entry stepped).
    add("edit_after_undo/off", bench::editAfterUndoScenario<false>, kBranchSizes);
    add("edit_after_undo/on", bench::editAfterUndoScenario<true>, kBranchSizes);
    add("time_step/raw", bench::timeStepScenario, kBranchSizes);
    // For N = 1000 the setup loop runs 333 rounds of three edits, leaving 333 abandoned entries
    // beside a current path of 666.
    add("scale_state_sweep/raw", bench::stateSweepScenario, kScaleView)->Iterations(4);  // as for a view
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv, so anything left after the program name is
    // reported here and ends the run before a benchmark starts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
