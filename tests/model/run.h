// The interpreter's state and operations, shared by its files: ops.def lists the
// operations, ops_*.cpp perform them on both sides, checks.cpp compares after every
// step, interpreter.cpp runs the list and ends the run.
#ifndef BASECOMMAND_TESTS_MODEL_RUN_H
#define BASECOMMAND_TESTS_MODEL_RUN_H

#include "interpreter.h"
#include "model.h"
#include "shadow.h"
#include "world.h"

#include <kest/fwk/base_command.h>
#include <kest/fwk/history_group.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace model {

using kest::fwk::CBaseCommand;
using kest::fwk::ICommand;
using kest::fwk::ICommandManager;
using kest::fwk::IUndoManager;

// Bounds that keep every run small: a handful of live commands, shallow nests, and
// no action walk that explodes over a shared sub-graph.
const size_t maxAlive = 40;
const size_t maxNest = 5;
const size_t maxChildren = 10;
const uint64_t maxActionCost = 400;
const size_t sinkCount = 3;
// Slot 0 is a plain manager, slots 1 and 2 undo managers, 3 and 4 history managers (the
// observers watch 3; linked actions and the group span both).
const size_t managerCount = 5;
const size_t historySlot = 3;
const size_t secondHistorySlot = 4;
const size_t maxLinked = 3;
const size_t observerCount = 3;
const size_t maxScopes = 4;

inline size_t undoSlot(uint8_t byte) { return 1 + byte % 4; }
inline bool isHistory(size_t slot) { return slot == historySlot || slot == secondHistorySlot; }

/// A disagreement between library and model; ends the run.
struct Mismatch : std::runtime_error {
    explicit Mismatch(const std::string& what) : std::runtime_error(what) {}
};

inline Outcome outcomeOf(uint8_t byte) {
    switch (byte % 10) {
    case 0: return Outcome::Fail;
    case 1: return Outcome::Throw;
    default: return Outcome::Succeed;
    }
}

inline const char* text(Result result) {
    switch (result) {
    case Result::Ok: return "ok";
    case Result::Fail: return "failed";
    case Result::Throw: return "threw";
    case Result::Empty: return "empty";
    }
    return "?";
}

template <typename T>
std::string list(const T& ids) {
    std::string out = "[";
    bool first = true;
    for (Id id : ids) {
        out += (first ? "#" : " #") + std::to_string(id);
        first = false;
    }
    return out + "]";
}

class Run {
public:
    explicit Run(std::ostream* transcript)
        : m_model(
              {ManagerKind::Plain, ManagerKind::Undo, ManagerKind::Undo, ManagerKind::History, ManagerKind::History}),
          m_transcript(transcript) {
        m_sinks.reserve(sinkCount);  // one block, so sink addresses ascend with their ids
        for (size_t index = 0; index < sinkCount; ++index) {
            m_sinks.emplace_back(m_registry, m_model.newSink());
        }
        m_observers.reserve(observerCount);  // likewise for the observers
        for (size_t index = 0; index < observerCount; ++index) {
            m_observers.emplace_back(m_registry, m_model.newObserver(), [this] { return m_history.get(); });
        }
        m_registry.setHistory([this] { return m_history.get(); });
        m_registry.setScopes([this](size_t which) {
            return m_scopes.empty() ? nullptr : m_scopes[which % m_scopes.size()].scope.get();
        });
        m_model.setScopeCall([this](bool cancel, size_t which) { scopeCall(cancel, which); });
        m_plain.reset(new ReadableManager);
        m_undo[0].reset(new ReadableUndoManager);
        m_undo[1].reset(new ReadableUndoManager);
        m_history.reset(new ReadableHistoryManager);
        // A hostile merge hook: what it does to the history the model does in its own.
        // It acts on the history manager that offered the merge.
        m_registry.hostileMerge = [this](Id, MergeMove move) {
            kest::fwk::CHistoryUndoManager* asking = m_registry.recordingOn();
            if (!asking) {
                return;
            }
            if (move == MergeMove::Undo) {
                asking->Undo();
                return;
            }
            const Id fresh = std::max(m_model.nextCommand(), m_registry.nextUnbound());
            kest::fwk::RefCountedAutoPtr<ICommand> command(
                new TracedCommand(m_registry, fresh, Outcome::Succeed, Outcome::Succeed));
            kest::fwk::RecordCommand(asking, command);
        };
        m_history2.reset(new ReadableHistoryManager);
    }

    ~Run() {
        if (m_abandoned) {
            // Library and model disagree: releasing by the model's account could touch
            // freed memory, so everything is left as it is.
            for (Scope& scope : m_scopes) {
                scope.scope.release();
            }
            for (Linked& linked : m_linked) {
                linked.scope.release();
            }
            m_history2.release();
            m_plain.release();
            m_undo[0].release();
            m_undo[1].release();
            m_history.release();
        }
    }

    RunResult execute(const std::vector<Op>& ops);

private:
    kest::fwk::CBaseCommandManager* manager(size_t slot) {
        if (slot == 0) {
            return m_plain.get();
        }
        if (isHistory(slot)) {
            return history(slot);
        }
        return m_undo[slot - 1].get();
    }
    ReadableHistoryManager* history(size_t slot) { return slot == historySlot ? m_history.get() : m_history2.get(); }
    IUndoManager* undoManager(size_t slot) {
        return isHistory(slot) ? static_cast<IUndoManager*>(history(slot)) : m_undo[slot - 1].get();
    }
    const std::list<CBaseCommand*>& complexStack(size_t slot) {
        return slot == 0         ? m_plain->complexStack()
               : isHistory(slot) ? history(slot)->complexStack()
                                 : m_undo[slot - 1]->complexStack();
    }
    const std::list<ICommand*>& undoStack(size_t slot) {
        return isHistory(slot) ? history(slot)->undoStack() : m_undo[slot - 1]->undoStack();
    }
    const std::list<ICommand*>& redoStack(size_t slot) {
        return isHistory(slot) ? history(slot)->redoStack() : m_undo[slot - 1]->redoStack();
    }
    int depth(size_t slot) { return isHistory(slot) ? history(slot)->depth() : m_undo[slot - 1]->depth(); }

    Id pick(uint8_t byte) const {
        const std::vector<Id> alive = m_model.aliveCommands();
        return alive.empty() ? 0 : alive[byte % alive.size()];
    }
    Id pickOrNull(uint8_t byte) const { return byte % 12 == 11 ? 0 : pick(byte); }
    ICommand* pointer(Id id) const { return id == 0 ? nullptr : m_registry.pointer(id); }
    CBaseCommand* base(Id id) const { return static_cast<CBaseCommand*>(pointer(id)); }
    bool holdsHandle(Id id) const { return std::find(m_handles.begin(), m_handles.end(), id) != m_handles.end(); }
    void giveUpHandle(Id id) { m_handles.erase(std::find(m_handles.begin(), m_handles.end(), id)); }
    void skip(const char* why) { m_line << " skipped (" << why << ")"; }
    // The caller of ExecuteCommand and RecordCommand holds a reference for the call: a
    // callback may release every other one meanwhile.
    void borrow(Id command) {
        if (command != 0) {
            pointer(command)->AddRef();
            m_model.addRef(command);
        }
    }
    void giveBack(Id command) {
        if (command != 0) {
            pointer(command)->Release();
            m_model.release(command);
        }
    }

    // An observer's exception reaches the caller of a history operation that ended
    // normally; its result is then lost.
    template <typename Call>
    Result guarded(Call call) {
        m_observerThrewBefore = m_model.observerThrew();  // the model's side of this call comes next
        try {
            return call() ? Result::Ok : Result::Fail;
        } catch (const ActionError&) {
            return Result::Throw;
        } catch (const ObserverError&) {
            m_libraryObserverThrew = true;
            m_resultLost = true;
            return Result::Ok;
        }
    }
    template <typename Call>
    void toldGuarded(Call call) {
        try {
            call();
        } catch (const ObserverError&) {
            m_libraryObserverThrew = true;
        }
    }

    // Runs one operation on both sides; a sink may throw out of either, and must
    // throw out of both or neither.
    template <typename Library, typename Reference>
    void alongside(const char* what, Library library, Reference reference) {
        bool libraryThrew = false;
        bool modelThrew = false;
        const bool observerThrewBefore = m_model.observerThrew();
        try {
            library();
        } catch (const SinkError&) {
            libraryThrew = true;
        } catch (const ObserverError&) {
            m_libraryObserverThrew = true;
        }
        try {
            reference();
        } catch (const SinkThrew&) {
            modelThrew = true;
        }
        if (libraryThrew != modelThrew) {
            throw Mismatch(std::string(what) + (libraryThrew ? ": a sink threw out of the library only"
                                                             : ": a sink throws in the model only"));
        }
        if (modelThrew) {
            m_threwOut = true;
            m_line << " (a sink threw)";
            m_model.restoreObserverThrew(observerThrewBefore);  // the sink's exception goes on
        }
    }

    void expectSame(const char* what, Result library, Result expected) {
        if (expected == Result::Throw) {
            m_threwOut = true;
            m_model.restoreObserverThrew(m_observerThrewBefore);  // the action's exception goes on
        }
        const bool same = library == expected || (library == Result::Fail && expected == Result::Empty) ||
                          (m_resultLost && expected != Result::Throw);
        if (!same) {
            throw Mismatch(std::string(what) + ": library " + text(library) + ", model " + text(expected));
        }
    }

    void step(const Op& op);

    // The operations, one member each.
#define MODEL_OP(kind, weight, member) void member(const Op& op);
#include "ops.def"
#undef MODEL_OP

    // Shared by the operations.

    // Without a reference of its own, a child list adopts one of the host's handles;
    // a host that holds none gives a reference of the list's own instead.
    bool adoptable(Id child, bool addRef) const { return addRef || child == 0 || holdsHandle(child); }
    void undoOrRedo(const Op& op, bool undo);
    void sink(const Op& op, bool add);
    uint64_t costOfFront(const std::deque<Id>& stack, size_t count) const {
        uint64_t cost = 0;
        for (size_t index = 0; index < count && index < stack.size(); ++index) {
            cost += m_model.actionCost(stack[index]);
        }
        return cost;
    }
    void steps(const Op& op, bool undo);
    void walkTo(const Op& op, bool undo);
    void observer(const Op& op, bool add);
    /// Whether the group the history records into is held more than once (by two entries,
    /// or twice by one) while a budget is set: the history counts the change once, as documented.
    bool sharedOpenGroup() const;
    /// A host that changed what recorded commands cost sets the budget again: both recount.
    void recountCosts() {
        const ManagerState& state = m_model.manager(historySlot);
        if (state.budget != 0) {
            const size_t bytes = state.budget;
            const size_t minimum = state.minimumSteps;
            alongside(
                "SetCostBudget", [&] { m_history->SetCostBudget(bytes, minimum); },
                [&] { m_model.setCostBudget(historySlot, bytes, minimum); });
        }
    }
    // Between the two undo managers, or the history manager with itself: a copy made
    // from it takes its place (the original is destroyed), or it is assigned to itself.
    bool copyable(size_t target, size_t source) const {
        return target != secondHistorySlot && source != secondHistorySlot &&
               (target == historySlot) == (source == historySlot) && (target == historySlot || target != source);
    }

    /// A scope the host holds, with what the model expects of it.
    struct Scope {
        std::unique_ptr<kest::fwk::ComplexCommandScope> scope;
        size_t slot;
        Id complex;
        bool open;
        bool cancelling = false;  ///< its Cancel is under way: callbacks' Close and Cancel refused
    };

    bool innermost(const Scope& scope) const {
        const std::deque<Id>& open = m_model.manager(scope.slot).complexStack;
        return scope.open && !open.empty() && open.front() == scope.complex;
    }
    /// A group opened again further in stays open after the scope closes it there: the
    /// scope then reports it open, and its close or cancel as not done.
    bool stillOpen(const Scope& scope) const {
        const std::deque<Id>& open = m_model.manager(scope.slot).complexStack;
        return std::find(open.begin(), open.end(), scope.complex) != open.end();
    }
    void closeScopeNow(Scope& scope, const char* what);
    /// The model's side of a callback's Close or Cancel of a scope.
    void scopeCall(bool cancel, size_t which);
    void dropScopeAt(size_t index);
    void dropScopesOf(size_t slot);

    /// A linked scope the host holds; the model keeps its parts under `action`.
    struct Linked {
        std::unique_ptr<kest::fwk::LinkedActionScope> scope;
        size_t action;
    };
    void linkedDropAt(size_t index);
    void checkLinked(size_t slot);
    void closeAll(size_t slot);
    void destroy(size_t slot);
    void finish();

    // The comparison.
    template <typename Pointers>
    std::vector<Id> ids(const Pointers& pointers) {
        std::vector<Id> out;
        for (const ICommand* command : pointers) {
            out.push_back(m_registry.idOf(command));
        }
        return out;
    }

    template <typename A, typename B>
    static void expectList(const std::string& what, const A& library, const B& expected) {
        if (!std::equal(library.begin(), library.end(), expected.begin(), expected.end())) {
            throw Mismatch(what + ": library " + list(library) + ", model " + list(expected));
        }
    }
    void checkObserverThrew();
    void check();
    void checkHolders(const std::vector<Id>& alive);
    void checkLastTold(const std::vector<Event>& observed);
    void checkCommand(Id id);
    void checkManager(size_t slot);
    void checkHistory(Id nextUndo, Id nextRedo);
    void checkTree();

    // The registry and the sinks outlive the managers and commands that report to them.
    Registry m_registry;
    Model m_model;
    std::vector<TracedSink> m_sinks;
    std::unique_ptr<ReadableManager> m_plain;
    std::vector<TracedObserver> m_observers;
    ChangeShadow m_shadow;  ///< outlives the history managers it follows
    std::unique_ptr<ReadableUndoManager> m_undo[2];
    std::unique_ptr<ReadableHistoryManager> m_history;
    std::unique_ptr<ReadableHistoryManager> m_history2;
    kest::fwk::CHistoryGroup m_group;  ///< of slots 3 and 4, as the model's group says
    std::vector<Scope> m_scopes;       ///< outlived by the managers they hold
    std::vector<Linked> m_linked;
    std::vector<Id> m_handles;  ///< one host reference each
    std::ostream* m_transcript;
    std::ostringstream m_line;
    bool m_abandoned = false;
    bool m_finished = false;
    /// A callback closed or cancelled a scope of another manager during this step.
    bool m_scopeCalledElsewhere = false;
    bool m_libraryObserverThrew = false;  ///< an observer's exception reached the run during this step
    bool m_resultLost = false;            ///< ...and took the place of a result
    bool m_observerThrewBefore = false;   ///< the model's flag before the call `guarded` makes
    /// The step's operation ended in an exception: its change records are not told (a
    /// known fault), so the shadow follows the history afresh instead of comparing.
    bool m_threwOut = false;
};

}  // namespace model

#endif  // BASECOMMAND_TESTS_MODEL_RUN_H
