// A branching history driven by a stream of bytes, with hostile hosts: actions that
// fail or throw, observers that switch branches, travel, record or turn branching
// off while told, depth and budget limits. After every operation it checks what a
// host must be able to rely on:
//   - every command is held once, by the current path or an abandoned branch (each
//     entry, a group included, holds one letter);
//   - the text is what the entries of the current path make (on what the trimmed
//     entries made);
//   - a state reached again has the text it had when first reached, and IsClean holds
//     only at the saved state (until a failed step makes the document's state unknown);
//   - travelling to any state of the tree gets there.
// Shared by a test (seeded bytes) and a libFuzzer target.
#ifndef BASECOMMAND_TESTS_TREE_WALK_H
#define BASECOMMAND_TESTS_TREE_WALK_H

#include <kest/fwk/history.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

namespace tree_walk {

inline int& alive() {
    static int count = 0;
    return count;
}

/// Actions that failed or threw so far.
inline int& failures() {
    static int count = 0;
    return count;
}

/// Appends one letter; fails or throws when armed, leaving the text as it was.
class Letter : public kest::fwk::CBaseCommand, public kest::fwk::ICostReport {
public:
    Letter(std::string& text, char letter)
        : CBaseCommand(std::string(1, letter).c_str()), m_text(text), m_letter(letter) {
        ++alive();
    }
    bool DoAction() override { return act(true); }
    bool UndoAction() override { return act(false); }
    size_t GetCost() override { return 1; }
    char letter() const { return m_letter; }
    /// 0: succeeds, 1: fails, 2: throws, once.
    int doOutcome = 0;
    int undoOutcome = 0;

protected:
    ~Letter() override { --alive(); }

private:
    bool act(bool forward) {
        int& outcome = forward ? doOutcome : undoOutcome;
        const int now = outcome;
        outcome = 0;
        if (now != 0) ++failures();
        if (now == 2) throw std::runtime_error("action");
        if (now == 1) return false;
        if (forward) {
            m_text += m_letter;
        } else if (!m_text.empty() && m_text.back() == m_letter) {
            m_text.pop_back();
        }
        return true;
    }
    std::string& m_text;
    char m_letter;
};

/// What an entry (a letter, or a group of them) adds to the text.
inline std::string made(kest::fwk::ICommand* entry) {
    if (Letter* letter = dynamic_cast<Letter*>(entry)) return std::string(1, letter->letter());
    std::string letters;
    if (kest::fwk::CBaseCommand* group = dynamic_cast<kest::fwk::CBaseCommand*>(entry)) {
        for (kest::fwk::ICommand* child : kest::fwk::CInternalCommandUnlock::GetCommandList(group)) {
            letters += made(child);
        }
    }
    return letters;
}

/// Runs one call from its next OnHistoryChanged.
class Hostile : public kest::fwk::IHistoryObserver {
public:
    void OnHistoryChanged(kest::fwk::CHistoryUndoManager* history, const kest::fwk::HistoryStatus&) override {
        if (call) {
            std::function<void(kest::fwk::CHistoryUndoManager*)> now;
            now.swap(call);
            now(history);
        }
    }
    void OnCleanChanged(kest::fwk::CHistoryUndoManager*, bool) override {}
    std::function<void(kest::fwk::CHistoryUndoManager*)> call;
};

class Walk : public kest::fwk::IHistoryChangeObserver {
public:
    Walk(const uint8_t* data, size_t size) : m_data(data), m_size(size) {
        m_history.SetBranching(true);
        m_history.RegisterHistoryObserver(&m_hostile);
        m_history.RegisterChangeObserver(this);
        m_seen[0] = "";
    }
    ~Walk() override {
        m_history.UnregisterChangeObserver(this);
        m_history.UnregisterHistoryObserver(&m_hostile);
        m_history.ClearUndoStack();
    }

    /// Runs every operation; returns an empty string or what went wrong.
    std::string run() {
        while (m_at < m_size && m_problem.empty()) {
            const uint8_t op = next();
            step(op);
            m_trace += std::to_string(op % 16) + ":" + m_text + "@" + std::to_string(m_history.GetSequence()) + " ";
            check();
        }
        if (m_problem.empty()) travelEverywhere();
        return m_problem;
    }

    /// The start of the history moves up with the oldest entry.
    void OnHistoryChanges(kest::fwk::CHistoryUndoManager*, const kest::fwk::HistoryChange* changes,
                          size_t count) override {
        for (size_t i = 0; i < count; ++i) {
            if (changes[i].kind == kest::fwk::HistoryChangeKind::kTrimmed) {
                m_base += made(changes[i].command);
                m_seen.erase(0);
            }
        }
    }

private:
    uint8_t next() { return m_at < m_size ? m_data[m_at++] : 0; }

    void type() {
        kest::fwk::CBaseCommand* letter = new Letter(m_text, static_cast<char>('a' + next() % 26));
        try {
            m_history.ExecuteCommand(letter, true);
        } catch (...) {
            letter->Release();
            throw;
        }
        letter->Release();
    }
    Letter* front(bool undo) {
        return dynamic_cast<Letter*>(undo ? m_history.GetNextUndoCommand() : m_history.GetNextRedoCommand());
    }

    void step(uint8_t op) {
        const uint8_t argument = next();
        try {
            switch (op % 16) {
            case 0:
            case 1:
            case 2: type(); break;
            case 3:
            case 4: m_history.Undo(); break;
            case 5: m_history.Redo(); break;
            case 6: m_history.SelectBranch(argument % 4); break;
            case 7: m_history.StepEarlier(argument % 5); break;
            case 8: m_history.StepLater(argument % 5); break;
            case 9: m_history.GoToSequence(argument % 24); break;
            case 10:
                m_history.SetClean();
                m_savedSequence = m_history.GetSequence();
                m_cleanKnown = true;
                break;
            case 11: m_history.SetUndoDepth(argument % 8 == 0 ? -1 : argument % 16 + 2); break;
            case 12: m_history.SetCostBudget(argument % 3 == 0 ? 0 : argument % 20 + 2, argument % 3); break;
            case 13: {
                // The next action on the way fails or throws.
                Letter* letter = front(argument % 2 == 0);
                if (letter) (argument % 2 == 0 ? letter->undoOutcome : letter->doOutcome) = 1 + argument / 2 % 2;
                break;
            }
            case 14: armObserver(argument); break;
            case 15: {
                // A group of one letter, so that each entry holds one letter (the
                // observer waits: it would record into the open group).
                std::function<void(kest::fwk::CHistoryUndoManager*)> held;
                held.swap(m_hostile.call);
                kest::fwk::ComplexCommandScope group(&m_history, "g");
                type();
                if (argument % 2) group.Cancel();
                group.Close();
                m_hostile.call.swap(held);
                break;
            }
            }
        } catch (const std::runtime_error&) {
            // an action or an observer threw: the operation passed it on
        }
        settle();
    }

    void armObserver(uint8_t argument) {
        switch (argument % 5) {
        case 0: m_hostile.call = [](kest::fwk::CHistoryUndoManager* h) { h->SelectBranch(0); }; break;
        case 1: m_hostile.call = [](kest::fwk::CHistoryUndoManager* h) { h->StepEarlier(2); }; break;
        case 2: m_hostile.call = [this](kest::fwk::CHistoryUndoManager*) { type(); }; break;
        case 3:
            // The states are numbered afresh.
            m_hostile.call = [this](kest::fwk::CHistoryUndoManager* h) {
                h->SetBranching(false);
                h->SetBranching(true);
                forget();
            };
            break;
        case 4: m_hostile.call = [](kest::fwk::CHistoryUndoManager*) { throw std::runtime_error("observer"); }; break;
        }
    }

    /// What was seen no longer holds: a failed step left the document's state unknown,
    /// or the states were numbered afresh.
    void forget() {
        m_seen.clear();
        m_cleanKnown = false;
    }
    /// The host puts the document right after a failed step.
    void settle() {
        if (failures() != m_failuresSeen) {
            m_failuresSeen = failures();
            m_text = pathText();
            forget();
        }
    }
    std::string pathText() const {
        std::string made = m_base;
        for (size_t i = 0; i < m_history.GetUndoCount(); ++i) {
            made += tree_walk::made(m_history.GetEntry(i));
        }
        return made;
    }

    void check() {
        const size_t held = m_history.GetUndoCount() + m_history.GetRedoCount() + m_history.GetAbandonedCount();
        if (alive() != static_cast<int>(held)) {
            fail("held " + std::to_string(held) + " entries, " + std::to_string(alive()) + " commands alive");
            return;
        }
        if (m_text != pathText()) {
            fail("the text is '" + m_text + "', the path makes '" + pathText() + "'");
            return;
        }
        const unsigned long long sequence = m_history.GetSequence();
        const auto seen = m_seen.find(sequence);
        if (seen == m_seen.end()) {
            m_seen[sequence] = m_text;
        } else if (seen->second != m_text) {
            fail("state " + std::to_string(sequence) + " was '" + seen->second + "', now '" + m_text + "'");
            return;
        }
        if (m_cleanKnown && m_history.IsClean() && sequence != m_savedSequence) {
            fail("clean away from the saved state");
            return;
        }
        checkStates();
    }
    /// The states as the tree lists them agree with the path as the stacks read it.
    void checkStates() {
        const size_t path = m_history.GetUndoCount() + m_history.GetRedoCount();
        const size_t count = m_history.GetStateCount();
        if (count != path + m_history.GetAbandonedCount() + 1) {
            fail(std::to_string(count) + " states for " + std::to_string(path) + " entries on the path");
            return;
        }
        std::map<unsigned long long, size_t> depths;
        size_t onPath = 0;
        kest::fwk::HistoryState state;
        for (size_t i = 0; i < count; ++i) {
            if (!m_history.GetState(i, &state) || depths.count(state.sequence) ||
                (i > 0 && !depths.count(state.parentSequence)) ||
                (i > 0 && depths[state.parentSequence] + 1 != state.depth) || (i > 0) != (state.command != nullptr)) {
                fail("state " + std::to_string(i) + " (" + std::to_string(state.sequence) + " from " +
                     std::to_string(state.parentSequence) + " at " + std::to_string(state.depth) +
                     (state.command ? " with" : " without") + ") is not one entry below a state listed before it");
                return;
            }
            depths[state.sequence] = state.depth;
            unsigned long long stamped = 0;
            if (state.onCurrentPath &&
                (++onPath, !m_history.GetStateStamp(state.depth, &stamped, nullptr) || stamped != state.sequence ||
                               state.command != (state.depth ? m_history.GetEntry(state.depth - 1) : nullptr) ||
                               state.isCurrent != (state.sequence == m_history.GetSequence()))) {
                fail("state " + std::to_string(state.sequence) + " disagrees with the path at " +
                     std::to_string(state.depth));
                return;
            }
        }
        if (onPath != path + 1) fail(std::to_string(onPath) + " states on a path of " + std::to_string(path));
    }

    void travelEverywhere() {
        m_hostile.call = nullptr;
        for (unsigned long long s = 0; s <= m_history.GetLatestSequence() && m_problem.empty(); ++s) {
            bool arrived = false;
            try {
                arrived = m_history.GoToSequence(s);
            } catch (const std::runtime_error&) {
                // an armed action threw on the way
            }
            if (arrived && m_history.GetSequence() != s) {
                fail("travel to " + std::to_string(s) + " arrived at " + std::to_string(m_history.GetSequence()) +
                     " (position " + std::to_string(m_history.GetUndoCount()) + ")");
            }

            settle();
            check();
        }
    }

    void fail(const std::string& problem) {
        if (m_problem.empty()) m_problem = "after byte " + std::to_string(m_at) + ": " + problem + "\n  " + m_trace;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
    std::string m_text;
    /// What the trimmed entries made, oldest first.
    std::string m_base;
    kest::fwk::CHistoryUndoManager m_history;
    Hostile m_hostile;
    std::map<unsigned long long, std::string> m_seen;
    unsigned long long m_savedSequence = 0;
    bool m_cleanKnown = false;
    int m_failuresSeen = failures();
    std::string m_problem;
    /// Each operation with the text and state after it, for the report.
    std::string m_trace;
};

}  // namespace tree_walk

#endif  // BASECOMMAND_TESTS_TREE_WALK_H
