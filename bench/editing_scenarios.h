// The editing scenarios: typing that merges into one entry, and a history kept
// within a cost budget. Back ends offer makeKey/type and makeCosted/setBudget/record.
#ifndef BASECOMMAND_BENCH_EDITING_SCENARIOS_H
#define BASECOMMAND_BENCH_EDITING_SCENARIOS_H

#include "floor.h"
#include "history_scenarios.h"
#include "measure.h"

#include <kest/fwk/history.h>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace bench {

/// N keystrokes, each continuing the last: the first becomes the entry, every other
/// one merges into it. The keys are made untimed; the host drops each after typing it.
template <typename Backend>
void typingScenario(benchmark::State& state) {
    const std::size_t n = argument(state);
    Measure measure(state, state.range(0));
    for (auto _ : state) {
        std::unique_ptr<Backend> backend(new Backend);
        std::vector<typename Backend::Command*> keys(n);
        for (auto& key : keys) {
            key = Backend::makeKey();
        }
        measure.time([&] {
            for (auto* key : keys) {
                backend->type(key);
            }
        });
    }
}

/// N commands of one byte each recorded into a history whose budget is N/2 bytes:
/// past the first half, every recording drops the oldest entry.
template <typename Backend>
void budgetScenario(benchmark::State& state) {
    const std::size_t n = argument(state);
    Measure measure(state, state.range(0));
    for (auto _ : state) {
        std::unique_ptr<Backend> backend(new Backend);
        backend->setBudget(n / 2, 1);
        std::vector<typename Backend::Command*> commands(n);
        for (auto& command : commands) {
            command = Backend::makeCosted();
        }
        measure.time([&] {
            for (auto* command : commands) {
                backend->record(command);
            }
        });
    }
}

class FloorEditingBackend {
public:
    using Command = floorimpl::Command;
    FloorEditingBackend() : m_manager(new floorimpl::UndoManager) {}
    static Command* makeKey() { return new floorimpl::TypingCommand; }
    static Command* makeCosted() { return new floorimpl::CostedCommand; }
    void type(Command* key) {
        m_manager->executeMerging(key);
        key->release();
    }
    void setBudget(std::size_t bytes, std::size_t minimumSteps) { m_manager->setBudget(bytes, minimumSteps); }
    void record(Command* command) {
        m_manager->executeBudgeted(command);
        command->release();
    }

private:
    std::unique_ptr<floorimpl::UndoManager> m_manager;
};

/// A keystroke of an ICommand host: merges every keystroke that follows it.
class TypingHostCommand final : public kest::fwk::ICommand, public kest::fwk::IMergeableCommand {
public:
    int AddRef() override { return ++m_refs; }
    int Release() override {
        const int remaining = --m_refs;
        if (remaining == 0) {
            delete this;
        }
        return remaining;
    }
    const char* GetName() const override { return "Typing"; }
    void SetName(const char*) override {}
    bool DoAction() override { return true; }
    bool UndoAction() override { return true; }
    kest::fwk::MergeResult MergeWith(kest::fwk::ICommand* next) override {
        m_typed += dynamic_cast<TypingHostCommand*>(next) ? 1 : 0;
        return kest::fwk::MergeResult::kMerged;
    }

private:
    int m_refs = 1;
    long m_typed = 1;
};

/// An ICommand host command that keeps one byte alive.
class CostedHostCommand final : public kest::fwk::ICommand, public kest::fwk::ICostReport {
public:
    int AddRef() override { return ++m_refs; }
    int Release() override {
        const int remaining = --m_refs;
        if (remaining == 0) {
            delete this;
        }
        return remaining;
    }
    const char* GetName() const override { return "Costed"; }
    void SetName(const char*) override {}
    bool DoAction() override {
        ++m_value;
        return true;
    }
    bool UndoAction() override {
        --m_value;
        return true;
    }
    std::size_t GetCost() override { return 1; }

private:
    int m_refs = 1;
    long m_value = 0;
};

/// CHistoryUndoManager, called through the class.
class HistoryEditingBackend {
public:
    using Command = kest::fwk::ICommand;
    HistoryEditingBackend() : m_manager(new kest::fwk::CHistoryUndoManager) {}
    static Command* makeKey() { return new TypingHostCommand; }
    static Command* makeCosted() { return new CostedHostCommand; }
    void type(Command* key) {
        m_manager->ExecuteCommand(key, true);
        key->Release();
    }
    void setBudget(std::size_t bytes, std::size_t minimumSteps) { m_manager->SetCostBudget(bytes, minimumSteps); }
    void record(Command* command) {
        m_manager->ExecuteCommand(command, true);
        command->Release();
    }

private:
    std::unique_ptr<kest::fwk::CHistoryUndoManager> m_manager;
};

}  // namespace bench

#endif  // BASECOMMAND_BENCH_EDITING_SCENARIOS_H
