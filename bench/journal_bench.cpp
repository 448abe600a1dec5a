// What the journal costs: a recorded command with no journal, and with a journal in
// each durability mode, also side by side in one run (the ratio); and how fast a
// journal of a million records replays, and one of a session with groups, steps and
// the trims of a depth.
// The journal files are written in the working directory, so that forcing them
// reaches the device of the build tree rather than a memory file system. The
// counter allocs_per_recording counts every operator new of the timed part, the
// faults counters the recording thread's page faults (on Linux).
#include "alloc_counter.h"

#include <kest/fwk/base_command.h>
#include <kest/fwk/complex_command_scope.h>
#include <kest/fwk/history.h>
#include <kest/fwk/journal/recovery.h>
#include <kest/fwk/journal/registry.h>
#include <kest/fwk/journal/writer.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#endif

namespace {

using kest::fwk::CHistoryUndoManager;
using kest::fwk::ICommand;
using kest::fwk::ICommandParam;
using kest::fwk::RefCountedAutoPtr;
using namespace kest::fwk::journal;

/// A count, readable as a decimal number.
class Count : public ICommandParam {
public:
    explicit Count(long value = 0) : m_value(value) {}
    const char* GetTypeName() const override { return "count"; }
    ICommandParam* Clone() const override { return new Count(m_value); }
    size_t GetCount() const override { return 1; }
    ICommandParam* GetAt(size_t) override { return nullptr; }
    void GetParamInReadableForm(const kest::fwk::ICommandParamTranslator*, std::vector<std::string>& out) override {
        char digits[24];
        out.emplace_back(digits, std::to_chars(digits, digits + sizeof digits, m_value).ptr);
    }
    void SetParamFromReadableForm(const kest::fwk::ICommandParamTranslator*,
                                  const std::vector<std::string>& in) override {
        // from_chars rather than strtol, which asks the locale for every digit.
        if (in.size() == 1) std::from_chars(in[0].data(), in[0].data() + in[0].size(), m_value);
    }
    long value() const { return m_value; }

private:
    long m_value;
};

/// Adds its "step" to a total: an edit of a typical record's size, with one parameter.
class Step : public kest::fwk::CBaseCommand {
public:
    Step(long& total, long step) : CBaseCommand("step"), m_total(total) { AddParam("step", new Count(step)); }
    const char* GetCommandIdentifier() const override { return "step"; }
    bool DoAction() override {
        m_total += static_cast<Count*>(GetParam("step"))->value();
        return true;
    }
    bool UndoAction() override {
        m_total -= static_cast<Count*>(GetParam("step"))->value();
        return true;
    }

private:
    long& m_total;
};

struct Bench {
    Bench() {
        registry.RegisterCommand("step", [this] { return new Step(total, 0); });
        registry.RegisterParam("count", [] { return new Count; });
        history.SetUndoDepth(1000);  // a steady history: trimming is part of every recording
    }
    long total = 0;
    CHistoryUndoManager history;
    CommandRegistry registry;
};

const char kPath[] = "journal_bench.journal";

/// The page faults the calling thread took so far (none counted where unknown): a
/// fresh page of the journal's mapping costs its first copy a fault.
std::uint64_t threadFaults() {
#if defined(__linux__)
    rusage usage;
    if (getrusage(RUSAGE_THREAD, &usage) == 0) return static_cast<std::uint64_t>(usage.ru_minflt + usage.ru_majflt);
#endif
    return 0;
}

/// Each recording of a fresh command, with no journal when `durability` is null.
void record(benchmark::State& state, const Durability* durability) {
    const bool journaled = durability != nullptr;
    Bench bench;
    JournalWriter journal;
    std::remove(kPath);
    if (journaled) {
        JournalOptions options;
        options.durability = *durability;
        options.syncIntervalMs = 100;
        if (!journal.Create(kPath, &bench.history, &bench.registry, "bench", options)) {
            state.SkipWithError(journal.GetError().c_str());
            return;
        }
    }
    long step = 0;
    const std::uint64_t allocationsBefore = bench::allocationCount();
    const std::uint64_t faultsBefore = threadFaults();
    for (auto _ : state) {
        RefCountedAutoPtr<ICommand> command(new Step(bench.total, ++step));
        bench.history.ExecuteCommand(command, true);
    }
    const std::uint64_t faults = threadFaults() - faultsBefore;
    const std::uint64_t allocations = bench::allocationCount() - allocationsBefore;
    if (journal.HasFailed()) state.SkipWithError(journal.GetError().c_str());
    state.SetItemsProcessed(state.iterations());
    const double recordings = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["allocs_per_recording"] = static_cast<double>(allocations) / recordings;
    state.counters["faults_per_1000"] = static_cast<double>(faults) * 1000 / recordings;
    journal.Close();
    std::remove(kPath);
}

const Durability kFlush = Durability::kFlush;
const Durability kSyncEach = Durability::kSyncEach;
const Durability kSyncInterval = Durability::kSyncInterval;

/// Recording alone and recording journaled, in turns of a thousand in the same run,
/// so that both see the same machine: the counters give each one's cost per
/// recording and the ratio journaled / alone.
void recordSideBySide(benchmark::State& state, Durability durability) {
    typedef std::chrono::steady_clock Clock;
    const int kTurn = 1000;
    Bench alone;
    Bench journaled;
    JournalWriter journal;
    std::remove(kPath);
    JournalOptions options;
    options.durability = durability;
    options.syncIntervalMs = 100;
    if (!journal.Create(kPath, &journaled.history, &journaled.registry, "bench", options)) {
        state.SkipWithError(journal.GetError().c_str());
        return;
    }
    std::uint64_t allocations[2] = {0, 0};  // alone, journaled
    std::uint64_t faults[2] = {0, 0};
    const auto turn = [&](Bench& bench, long& step, std::uint64_t& allocated, std::uint64_t& faulted) {
        const std::uint64_t allocationsBefore = bench::allocationCount();
        const std::uint64_t faultsBefore = threadFaults();
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kTurn; ++i) {
            RefCountedAutoPtr<ICommand> command(new Step(bench.total, ++step));
            bench.history.ExecuteCommand(command, true);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        allocated += bench::allocationCount() - allocationsBefore;
        faulted += threadFaults() - faultsBefore;
        return seconds;
    };
    long aloneStep = 0, journaledStep = 0;
    double aloneSeconds = 0, journaledSeconds = 0;
    for (auto _ : state) {
        const double a = turn(alone, aloneStep, allocations[0], faults[0]);
        const double j = turn(journaled, journaledStep, allocations[1], faults[1]);
        aloneSeconds += a;
        journaledSeconds += j;
        state.SetIterationTime(a + j);
    }
    if (journal.HasFailed()) state.SkipWithError(journal.GetError().c_str());
    const double recordings = static_cast<double>(state.iterations()) * kTurn;
    state.SetItemsProcessed(state.iterations() * 2 * kTurn);
    state.counters["alone_ns"] = aloneSeconds * 1e9 / recordings;
    state.counters["journaled_ns"] = journaledSeconds * 1e9 / recordings;
    state.counters["ratio"] = aloneSeconds > 0 ? journaledSeconds / aloneSeconds : 0;
    state.counters["alone_allocs"] = static_cast<double>(allocations[0]) / recordings;
    state.counters["journaled_allocs"] = static_cast<double>(allocations[1]) / recordings;
    state.counters["alone_faults_per_1000"] = static_cast<double>(faults[0]) * 1000 / recordings;
    state.counters["journaled_faults_per_1000"] = static_cast<double>(faults[1]) * 1000 / recordings;
    journal.Close();
    std::remove(kPath);
}

/// A journal of `records` recordings, with an undo and a redo every hundred.
std::string makeJournal(long records) {
    Bench bench;
    bench.history.SetUndoDepth(-1);
    std::remove(kPath);
    {
        JournalWriter journal;
        journal.Create(kPath, &bench.history, &bench.registry, "bench");
        for (long i = 1; i <= records; ++i) {
            if (i % 100 == 0) {
                bench.history.Undo();
            } else if (i % 100 == 1 && i > 1) {
                bench.history.Redo();
            } else {
                bench.history.ExecuteCommand(RefCountedAutoPtr<ICommand>(new Step(bench.total, i)), true);
            }
        }
    }
    std::ifstream file(kPath, std::ios::binary);
    std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::remove(kPath);
    return contents;
}

/// Why a replay did not complete, for the error the bench stops with.
std::string incomplete(const JournalRecovery& recovery) {
    const std::vector<std::string> problems = recovery.GetProblems();
    return "the replay did not complete: " + (problems.empty() ? std::string("no problem told") : problems.back());
}

void replay(benchmark::State& state) {
    const long records = static_cast<long>(state.range(0));
    const std::string contents = makeJournal(records);
    for (auto _ : state) {
        std::unique_ptr<Bench> bench(new Bench);
        bench->history.SetUndoDepth(-1);
        std::unique_ptr<JournalRecovery> recovery(new JournalRecovery(&bench->history, &bench->registry));
        if (recovery->ReplayText(contents, "bench") != RecoveryStatus::kComplete) {
            state.SkipWithError(incomplete(*recovery).c_str());
            return;
        }
        benchmark::DoNotOptimize(bench->total);
        // The release of the history and of the recovery is not the replay's, nor is the
        // allocator's merging of the small blocks the history freed, which the release of
        // the recovery's large ones sets off, or else the next replay's first large request.
        state.PauseTiming();
        bench->history.ClearUndoStack();
        recovery.reset();
        bench.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * records);
    state.counters["bytes_per_record"] = static_cast<double>(contents.size()) / static_cast<double>(records);
}

/// A journal of a session at a depth of 1000, `records` records long: recordings, a
/// group of three every fifty, an undo and a redo, and the trims the depth makes.
std::string makeSessionJournal(long records) {
    Bench bench;
    std::remove(kPath);
    {
        JournalWriter journal;
        journal.Create(kPath, &bench.history, &bench.registry, "bench");
        for (long i = 1; static_cast<long>(journal.GetRecordCount()) < records; ++i) {
            if (i % 50 == 0) {
                kest::fwk::ComplexCommandScope group(&bench.history, "group");
                for (long child = 0; child < 3; ++child) {
                    bench.history.ExecuteCommand(RefCountedAutoPtr<ICommand>(new Step(bench.total, child)), true);
                }
            } else if (i % 50 == 10) {
                bench.history.Undo();
            } else if (i % 50 == 11) {
                bench.history.Redo();
            } else {
                bench.history.ExecuteCommand(RefCountedAutoPtr<ICommand>(new Step(bench.total, i)), true);
            }
        }
    }
    std::ifstream file(kPath, std::ios::binary);
    std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::remove(kPath);
    return contents;
}

void replaySession(benchmark::State& state) {
    const std::string contents = makeSessionJournal(static_cast<long>(state.range(0)));
    size_t replayed = 0;
    for (auto _ : state) {
        Bench bench;
        JournalRecovery recovery(&bench.history, &bench.registry);
        if (recovery.ReplayText(contents, "bench") != RecoveryStatus::kComplete) {
            state.SkipWithError(incomplete(recovery).c_str());
            return;
        }
        replayed = recovery.GetRecordsReplayed();
        benchmark::DoNotOptimize(bench.total);
        state.PauseTiming();
        bench.history.ClearUndoStack();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(replayed));
    state.counters["bytes_per_record"] = static_cast<double>(contents.size()) / static_cast<double>(replayed);
}

}  // namespace

BENCHMARK_CAPTURE(record, none, nullptr)->Name("journal_record/none");
BENCHMARK_CAPTURE(record, flush, &kFlush)->Name("journal_record/flush");
BENCHMARK_CAPTURE(record, sync_each, &kSyncEach)->Name("journal_record/sync_each");
BENCHMARK_CAPTURE(record, sync_100ms, &kSyncInterval)->Name("journal_record/sync_100ms");
BENCHMARK_CAPTURE(recordSideBySide, flush, kFlush)->Name("journal_record/flush_beside_none")->UseManualTime();
BENCHMARK_CAPTURE(recordSideBySide, sync_100ms, kSyncInterval)
    ->Name("journal_record/sync_100ms_beside_none")
    ->UseManualTime();
BENCHMARK(replay)->Name("journal_replay")->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(replaySession)->Name("journal_replay_session")->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
