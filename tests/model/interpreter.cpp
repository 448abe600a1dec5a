#include "interpreter.h"

#include "model.h"
#include "world.h"

#include <kest/fwk/base_command.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace model {

namespace {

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
const size_t managerCount = 4;  // slot 0 is a plain manager, slots 1 and 2 undo managers, 3 a history manager
const size_t historySlot = 3;
const size_t observerCount = 3;
const size_t maxScopes = 4;

size_t undoSlot(uint8_t byte) { return 1 + byte % 3; }

/// A disagreement between library and model; ends the run.
struct Mismatch : std::runtime_error {
    explicit Mismatch(const std::string& what) : std::runtime_error(what) {}
};

Outcome outcomeOf(uint8_t byte) {
    switch (byte % 10) {
    case 0:
        return Outcome::Fail;
    case 1:
        return Outcome::Throw;
    default:
        return Outcome::Succeed;
    }
}

const char* text(Result result) {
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
        : m_model({ManagerKind::Plain, ManagerKind::Undo, ManagerKind::Undo, ManagerKind::History}),
          m_transcript(transcript) {
        m_sinks.reserve(sinkCount);  // one block, so sink addresses ascend with their ids
        for (size_t index = 0; index < sinkCount; ++index) {
            m_sinks.emplace_back(m_registry, m_model.newSink());
        }
        m_observers.reserve(observerCount);  // likewise for the observers
        for (size_t index = 0; index < observerCount; ++index) {
            m_observers.emplace_back(m_registry, m_model.newObserver(), [this] { return m_history.get(); });
        }
        m_plain.reset(new ReadableManager);
        m_undo[0].reset(new ReadableUndoManager);
        m_undo[1].reset(new ReadableUndoManager);
        m_history.reset(new ReadableHistoryManager);
    }

    ~Run() {
        if (m_abandoned) {
            // Library and model disagree: releasing by the model's account could touch
            // freed memory, so everything is left as it is.
            for (Scope& scope : m_scopes) {
                scope.scope.release();
            }
            m_plain.release();
            m_undo[0].release();
            m_undo[1].release();
            m_history.release();
        }
    }

    RunResult execute(const std::vector<Op>& ops) {
        RunResult result;
        size_t index = 0;
        try {
            for (; index < ops.size(); ++index) {
                m_line.str("");
                m_line << index << ": ";
                step(ops[index]);
                if (m_transcript) {
                    *m_transcript << m_line.str() << "\n";
                    m_line.str("");
                }
                check();
            }
            m_line.str("");
            m_line << "end: close every complex command, destroy the managers, drop the handles";
            if (m_transcript) {
                *m_transcript << m_line.str() << "\n";
                m_line.str("");
            }
            finish();
            check();
            if (m_registry.aliveCount() != 0) {
                throw Mismatch(std::to_string(m_registry.aliveCount()) + " library commands outlive the run");
            }
        } catch (const std::exception& error) {
            if (m_transcript) {
                const std::string unfinished = m_line.str();
                *m_transcript << unfinished << (unfinished.empty() ? "" : "\n") << "  MISMATCH: " << error.what()
                              << "\n";
            }
            m_abandoned = true;
            result.passed = false;
            result.step = index;
            result.message = error.what();
        }
        return result;
    }

private:
    kest::fwk::CBaseCommandManager* manager(size_t slot) {
        if (slot == 0) {
            return m_plain.get();
        }
        if (slot == historySlot) {
            return m_history.get();
        }
        return m_undo[slot - 1].get();
    }
    IUndoManager* undoManager(size_t slot) {
        return slot == historySlot ? static_cast<IUndoManager*>(m_history.get()) : m_undo[slot - 1].get();
    }
    const std::list<CBaseCommand*>& complexStack(size_t slot) {
        return slot == 0 ? m_plain->complexStack()
                         : slot == historySlot ? m_history->complexStack() : m_undo[slot - 1]->complexStack();
    }
    const std::list<ICommand*>& undoStack(size_t slot) {
        return slot == historySlot ? m_history->undoStack() : m_undo[slot - 1]->undoStack();
    }
    const std::list<ICommand*>& redoStack(size_t slot) {
        return slot == historySlot ? m_history->redoStack() : m_undo[slot - 1]->redoStack();
    }
    int depth(size_t slot) { return slot == historySlot ? m_history->depth() : m_undo[slot - 1]->depth(); }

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

    template <typename Call>
    Result guarded(Call call) {
        try {
            return call() ? Result::Ok : Result::Fail;
        } catch (const ActionError&) {
            return Result::Throw;
        }
    }

    // Runs one operation on both sides; a sink may throw out of either, and must
    // throw out of both or neither.
    template <typename Library, typename Reference>
    void alongside(const char* what, Library library, Reference reference) {
        bool libraryThrew = false;
        bool modelThrew = false;
        try {
            library();
        } catch (const SinkError&) {
            libraryThrew = true;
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
            m_line << " (a sink threw)";
        }
    }

    static void expectSame(const char* what, Result library, Result expected) {
        const bool same = library == expected || (library == Result::Fail && expected == Result::Empty);
        if (!same) {
            throw Mismatch(std::string(what) + ": library " + text(library) + ", model " + text(expected));
        }
    }

    void step(const Op& op) {
        m_line << name(op.kind);
        switch (op.kind) {
        case OpKind::NewCommand: return newCommand(op);
        case OpKind::Execute: return executeCommand(op);
        case OpKind::SetOutcome: return setOutcome(op);
        case OpKind::CreateComplex: return createComplex(op);
        case OpKind::OpenComplex: return openComplex(op);
        case OpKind::CloseComplex: return closeComplex(op.a % managerCount);
        case OpKind::Undo: return undoOrRedo(op, true);
        case OpKind::Redo: return undoOrRedo(op, false);
        case OpKind::SetDepth: return setDepth(op);
        case OpKind::ClearHistory: return clearHistory(op);
        case OpKind::RegisterSink: return sink(op, true);
        case OpKind::UnregisterSink: return sink(op, false);
        case OpKind::AddChild: return addChild(op);
        case OpKind::InsertChild: return insertChild(op);
        case OpKind::RemoveChild: return removeChild(op);
        case OpKind::ClearChildren: return clearChildren(op);
        case OpKind::AddParam: return addParam(op);
        case OpKind::ClearParams: return clearParams(op);
        case OpKind::TakeHandle: return takeHandle(op);
        case OpKind::DropHandle: return dropHandle(op);
        case OpKind::CopyConstruct: return copyConstruct(op);
        case OpKind::CopyAssign: return copyAssign(op);
        case OpKind::ResetManager: return resetManager(op.a % managerCount);
        case OpKind::ArmSink: return armSink(op);
        case OpKind::SetClean: return setClean();
        case OpKind::UndoSteps: return steps(op, true);
        case OpKind::RedoSteps: return steps(op, false);
        case OpKind::UndoTo: return walkTo(op, true);
        case OpKind::RedoTo: return walkTo(op, false);
        case OpKind::RecordCommand: return recordCommand(op);
        case OpKind::RegisterObserver: return observer(op, true);
        case OpKind::UnregisterObserver: return observer(op, false);
        case OpKind::OpenScope: return openScope(op);
        case OpKind::CloseScope: return closeScope(op);
        case OpKind::CancelScope: return cancelScope(op);
        case OpKind::DropScope: return dropScope(op);
        case OpKind::ArmObserver: return armObserver(op);
        }
    }

    void newCommand(const Op& op) {
        if (m_model.aliveCommands().size() >= maxAlive) {
            return skip("enough commands");
        }
        const Outcome doOutcome = outcomeOf(op.a);
        const Outcome undoOutcome = outcomeOf(op.b);
        const Id id = m_model.newCommand(doOutcome, undoOutcome);
        new TracedCommand(m_registry, id, doOutcome, undoOutcome);
        m_handles.push_back(id);
        m_line << " #" << id;
    }

    void executeCommand(const Op& op) {
        const size_t slot = op.a % managerCount;
        const Id command = pick(op.b);
        const bool record = (op.c & 1) != 0;
        m_line << "(m" << slot << ", #" << command << (record ? ", record)" : ", no record)");
        if (command != 0 && record && !m_model.manager(slot).complexStack.empty() &&
            m_model.reaches(command, m_model.manager(slot).complexStack.front())) {
            return skip("would make a cycle");
        }
        if (command != 0 && m_model.actionCost(command) > maxActionCost) {
            return skip("too costly");
        }
        Result library = Result::Ok;
        Result expected = Result::Ok;
        alongside(
            "ExecuteCommand",
            [&] { library = guarded([&] { return manager(slot)->ExecuteCommand(pointer(command), record); }); },
            [&] { expected = m_model.execute(slot, command, record); });
        m_line << " -> " << text(expected);
        expectSame("ExecuteCommand", library, expected);
    }

    void setOutcome(const Op& op) {
        const Id command = pick(op.a);
        if (command == 0 || m_model.command(command).complex) {
            return skip("no host command");
        }
        const bool ofUndo = (op.b & 1) != 0;
        const Outcome outcome = outcomeOf(op.c);
        m_line << "(#" << command << (ofUndo ? ".undo " : ".do ")
               << (outcome == Outcome::Succeed ? "succeeds)" : outcome == Outcome::Fail ? "fails)" : "throws)");
        static_cast<TracedCommand*>(pointer(command))->setOutcome(ofUndo, outcome);
        m_model.setOutcome(command, ofUndo, outcome);
    }

    void createComplex(const Op& op) {
        const size_t slot = op.a % managerCount;
        const bool askOutermost = (op.b & 1) == 0;
        m_line << "(m" << slot << ")";
        if (m_model.manager(slot).complexStack.size() >= maxNest) {
            return skip("deep enough");
        }
        if (m_model.aliveCommands().size() >= maxAlive) {
            return skip("enough commands");
        }
        bool libraryOutermost = false;
        bool modelOutermost = false;
        const Id expected = m_model.nextCommand();
        CBaseCommand* created = nullptr;
        m_registry.expect(expected);
        alongside(
            "CreateComplex",
            [&] { created = manager(slot)->CreateComplex("group", askOutermost ? &libraryOutermost : nullptr); },
            [&] { m_model.createComplex(slot, askOutermost ? &modelOutermost : nullptr); });
        if (!created) {
            created = base(expected);  // a sink threw; it saw the new command first
        }
        const Id got = m_registry.idOf(created);
        m_registry.expect(0);
        m_line << " -> #" << expected << (askOutermost ? (modelOutermost ? " outermost" : " nested") : "");
        if (got != expected) {
            throw Mismatch("CreateComplex returned #" + std::to_string(got) + ", model #" + std::to_string(expected));
        }
        if (libraryOutermost != modelOutermost) {
            throw Mismatch("CreateComplex isOutermost differs");
        }
        created->AddParam(LifeTracker::name, new LifeTracker(m_registry, expected));
    }

    void openComplex(const Op& op) {
        const size_t slot = op.a % managerCount;
        const bool addToParent = (op.c & 1) != 0;
        const bool askOutermost = (op.c & 2) == 0;
        const std::deque<Id>& open = m_model.manager(slot).complexStack;
        Id complex = pick(op.b);
        if ((op.c & 4) && !open.empty()) {
            complex = open.front();  // the innermost: refused
        } else if ((op.c & 8) && open.size() >= 2) {
            complex = open[1 + op.b % (open.size() - 1)];  // open further out: a second entry
        } else if ((op.c >> 4) == 15) {
            complex = 0;
        }
        m_line << "(m" << slot << ", #" << complex << (addToParent ? ", to parent)" : ", alone)");
        if (open.size() >= maxNest) {
            return skip("deep enough");
        }
        if (complex != 0 && addToParent && !open.empty() && open.front() != complex &&
            m_model.reaches(complex, open.front())) {
            return skip("would make a cycle");
        }
        bool libraryOutermost = false;
        bool modelOutermost = false;
        bool library = true;
        bool expected = true;
        alongside(
            "OpenComplexWithCommand",
            [&] {
                library = manager(slot)->OpenComplexWithCommand(base(complex), addToParent,
                                                                askOutermost ? &libraryOutermost : nullptr);
            },
            [&] { expected = m_model.openComplex(slot, complex, addToParent, askOutermost ? &modelOutermost : nullptr); });
        m_line << " -> " << (expected ? "opened" : "refused");
        if (library != expected || libraryOutermost != modelOutermost) {
            throw Mismatch("OpenComplexWithCommand result or isOutermost differs");
        }
    }

    void closeComplex(size_t slot) {
        m_line << "(m" << slot << ")";
        alongside("CloseComplex", [&] { manager(slot)->CloseComplex(); }, [&] { m_model.closeComplex(slot); });
    }

    void undoOrRedo(const Op& op, bool undo) {
        const size_t slot = undoSlot(op.a);
        m_line << "(m" << slot << ")";
        const std::deque<Id>& stack = undo ? m_model.manager(slot).undoStack : m_model.manager(slot).redoStack;
        if (!stack.empty() && m_model.actionCost(stack.front()) > maxActionCost) {
            return skip("too costly");
        }
        const Result library = guarded([&] { return undo ? undoManager(slot)->Undo() : undoManager(slot)->Redo(); });
        const Result expected = undo ? m_model.undo(slot) : m_model.redo(slot);
        m_line << " -> " << text(expected);
        expectSame(undo ? "Undo" : "Redo", library, expected);
    }

    void setDepth(const Op& op) {
        static const int depths[] = {-1, 0, 1, 2, 3, 5, -2};
        const size_t slot = undoSlot(op.a);
        const int depth = depths[op.b % 7];
        m_line << "(m" << slot << ", " << depth << ")";
        undoManager(slot)->SetUndoDepth(depth);
        m_model.setUndoDepth(slot, depth);
    }

    void clearHistory(const Op& op) {
        const size_t slot = undoSlot(op.a);
        m_line << "(m" << slot << ")";
        undoManager(slot)->ClearUndoStack();
        m_model.clearUndoStack(slot);
    }

    void sink(const Op& op, bool add) {
        const size_t slot = op.a % managerCount;
        TracedSink& chosen = m_sinks[op.b % sinkCount];
        const Id id = static_cast<Id>(op.b % sinkCount) + 1;
        m_line << "(m" << slot << ", s" << id << ")";
        if (add) {
            manager(slot)->RegisterSink(&chosen);
            m_model.registerSink(slot, id);
        } else {
            manager(slot)->UnregisterSink(&chosen);
            m_model.unregisterSink(slot, id);
        }
    }

    void armSink(const Op& op) {
        const size_t armed = op.a % sinkCount;
        const size_t slot = op.b % managerCount;
        const SinkMove move = static_cast<SinkMove>(op.c % 3);
        const size_t target = static_cast<size_t>(op.c / 3) % sinkCount;
        m_line << "(s" << armed + 1;
        if (move == SinkMove::Throw) {
            m_line << " will throw)";
        } else {
            m_line << (move == SinkMove::Register ? " will register s" : " will unregister s") << target + 1
                   << (move == SinkMove::Register ? " with m" : " from m") << slot << ")";
        }
        m_sinks[armed].arm(move, [this, slot] { return manager(slot); }, &m_sinks[target]);
        m_model.armSink(static_cast<Id>(armed) + 1, move, slot, static_cast<Id>(target) + 1);
    }

    // Without a reference of its own, a child list adopts one of the host's handles;
    // a host that holds none gives a reference of the list's own instead.
    bool adoptable(Id child, bool addRef) const { return addRef || child == 0 || holdsHandle(child); }

    void addChild(const Op& op) {
        const Id parent = pick(op.a);
        const Id child = pickOrNull(op.b);
        const bool addRef = !adoptable(child, (op.c & 1) != 0) || (op.c & 1) != 0;
        m_line << "(#" << parent << " <- #" << child << (addRef ? ", addRef)" : ", adopt)");
        if (parent == 0) {
            return skip("no command");
        }
        if (m_model.command(parent).children.size() >= maxChildren) {
            return skip("enough children");
        }
        if (child != 0 && m_model.reaches(child, parent)) {
            return skip("would make a cycle");
        }
        base(parent)->AddCommand(pointer(child), addRef);
        m_model.addChild(parent, child, addRef);
        if (!addRef && child != 0) {
            giveUpHandle(child);
        }
    }

    void insertChild(const Op& op) {
        const Id parent = pick(op.a);
        const Id child = pickOrNull(op.b);
        if (parent == 0) {
            return skip("no command");
        }
        const size_t size = m_model.command(parent).children.size();
        const size_t position = static_cast<size_t>(op.c >> 1) % (size + 2);
        const bool inserts = position < size;
        const bool addRef = (op.c & 1) != 0 || (inserts && !adoptable(child, false));
        m_line << "(#" << parent << " at " << position << " <- #" << child << (addRef ? ", addRef)" : ", adopt)");
        if (size >= maxChildren) {
            return skip("enough children");
        }
        if (inserts && child != 0 && m_model.reaches(child, parent)) {
            return skip("would make a cycle");
        }
        base(parent)->InsertCommandAt(position, pointer(child), addRef);
        m_model.insertChild(parent, position, child, addRef);
        if (inserts && !addRef && child != 0) {
            giveUpHandle(child);
        }
    }

    void removeChild(const Op& op) {
        const Id parent = pick(op.a);
        if (parent == 0) {
            return skip("no command");
        }
        const std::vector<Id>& children = m_model.command(parent).children;
        const Id child = (op.c & 1) && !children.empty() ? children[op.b % children.size()] : pickOrNull(op.b);
        m_line << "(#" << parent << " -> #" << child << ")";
        base(parent)->RemoveCommand(pointer(child));
        m_model.removeChild(parent, child);
    }

    void clearChildren(const Op& op) {
        const Id parent = pick(op.a);
        m_line << "(#" << parent << ")";
        if (parent == 0) {
            return skip("no command");
        }
        base(parent)->ClearCommands();
        m_model.clearChildren(parent);
    }

    void addParam(const Op& op) {
        const Id command = pick(op.a);
        const std::string key(1, static_cast<char>('a' + op.b % 3));
        if (command == 0) {
            return skip("no command");
        }
        const std::map<std::string, Id>& params = m_model.command(command).params;
        const int mode = op.c % 4;
        if (mode == 1 && params.count(key)) {
            // The very object already stored under the name.
            const Id stored = params.at(key);
            m_line << "(#" << command << ", " << key << ", the stored p" << stored << ")";
            base(command)->AddParam(key.c_str(), base(command)->GetParam(key.c_str()));
            m_model.addParam(command, key, stored);
        } else if (mode == 0) {
            m_line << "(#" << command << ", " << key << ", null)";
            base(command)->AddParam(key.c_str(), nullptr);
            m_model.addParam(command, key, 0);
        } else {
            const Id param = m_model.newParam();
            m_line << "(#" << command << ", " << key << ", p" << param << ")";
            base(command)->AddParam(key.c_str(), new TracedParam(m_registry, param));
            m_model.addParam(command, key, param);
        }
    }

    void clearParams(const Op& op) {
        const Id command = pick(op.a);
        m_line << "(#" << command << ")";
        if (command == 0) {
            return skip("no command");
        }
        CBaseCommand* cleared = base(command);
        if (m_model.command(command).complex) {
            static_cast<LifeTracker*>(cleared->GetParam(LifeTracker::name))->disarm();
            cleared->ClearParams();
            cleared->AddParam(LifeTracker::name, new LifeTracker(m_registry, command));
        } else {
            cleared->ClearParams();
        }
        m_model.clearParams(command);
    }

    void takeHandle(const Op& op) {
        const Id command = pick(op.a);
        m_line << "(#" << command << ")";
        if (command == 0) {
            return skip("no command");
        }
        pointer(command)->AddRef();
        m_model.addRef(command);
        m_handles.push_back(command);
    }

    void dropHandle(const Op& op) {
        if (m_handles.empty()) {
            return skip("no handle");
        }
        const size_t index = op.a % m_handles.size();
        const Id command = m_handles[index];
        m_line << "(#" << command << ")";
        m_handles.erase(m_handles.begin() + static_cast<std::ptrdiff_t>(index));
        pointer(command)->Release();
        m_model.release(command);
    }

    // --- the history toolkit ----------------------------------------------------------

    void setClean() {
        m_history->SetClean();
        m_model.setClean(historySlot);
    }

    uint64_t costOfFront(const std::deque<Id>& stack, size_t count) const {
        uint64_t cost = 0;
        for (size_t index = 0; index < count && index < stack.size(); ++index) {
            cost += m_model.actionCost(stack[index]);
        }
        return cost;
    }

    void steps(const Op& op, bool undo) {
        const size_t count = op.a % 5;
        m_line << "(" << count << ")";
        const ManagerState& state = m_model.manager(historySlot);
        if (costOfFront(undo ? state.undoStack : state.redoStack, count) > maxActionCost) {
            return skip("too costly");
        }
        size_t libraryDone = 0;
        size_t modelDone = 0;
        const Result library = guarded([&] {
            libraryDone = undo ? m_history->UndoSteps(count) : m_history->RedoSteps(count);
            return true;
        });
        const Result expected = m_model.steps(historySlot, undo, count, &modelDone);
        m_line << " -> " << text(expected);
        if (expected != Result::Throw) {
            m_line << " " << modelDone;
        }
        expectSame(undo ? "UndoSteps" : "RedoSteps", library, expected);
        if (expected != Result::Throw && libraryDone != modelDone) {
            throw Mismatch(std::string(undo ? "UndoSteps" : "RedoSteps") + " did " + std::to_string(libraryDone) +
                           ", model " + std::to_string(modelDone));
        }
    }

    void walkTo(const Op& op, bool undo) {
        const ManagerState& state = m_model.manager(historySlot);
        const std::deque<Id>& stack = undo ? state.undoStack : state.redoStack;
        // Mostly a command in the stack, else any command (most often one that is not).
        const Id command = (op.b & 1) && !stack.empty() ? stack[op.a % stack.size()] : pickOrNull(op.a);
        m_line << "(#" << command << ")";
        const auto found = std::find(stack.begin(), stack.end(), command);
        const size_t reach = static_cast<size_t>(found - stack.begin()) + 1;
        if (found != stack.end() && costOfFront(stack, reach) > maxActionCost) {
            return skip("too costly");
        }
        const Result library = guarded(
            [&] { return undo ? m_history->UndoTo(pointer(command)) : m_history->RedoTo(pointer(command)); });
        const Result expected = m_model.walkTo(historySlot, undo, command);
        m_line << " -> " << text(expected);
        expectSame(undo ? "UndoTo" : "RedoTo", library, expected);
    }

    void recordCommand(const Op& op) {
        const size_t slot = op.a % managerCount;
        const Id command = pickOrNull(op.b);
        m_line << "(m" << slot << ", #" << command << ")";
        if (command != 0 && !m_model.manager(slot).complexStack.empty() &&
            m_model.reaches(command, m_model.manager(slot).complexStack.front())) {
            return skip("would make a cycle");
        }
        Result library = Result::Ok;
        Result expected = Result::Ok;
        alongside(
            "RecordCommand",
            [&] { library = kest::fwk::RecordCommand(manager(slot), pointer(command)) ? Result::Ok : Result::Fail; },
            [&] { expected = m_model.record(slot, command); });
        m_line << " -> " << text(expected);
        expectSame("RecordCommand", library, expected);
    }

    void observer(const Op& op, bool add) {
        const size_t index = op.a % observerCount;
        const Id id = static_cast<Id>(index) + 1;
        m_line << "(o" << id << ")";
        if (add) {
            m_history->RegisterHistoryObserver(&m_observers[index]);
            m_model.registerObserver(historySlot, id);
        } else {
            m_history->UnregisterHistoryObserver(&m_observers[index]);
            m_model.unregisterObserver(historySlot, id);
        }
    }

    void armObserver(const Op& op) {
        const size_t armed = op.a % observerCount;
        const size_t target = op.b % observerCount;
        const bool registers = (op.c & 1) != 0;
        m_line << "(o" << armed + 1 << (registers ? " will register o" : " will unregister o") << target + 1 << ")";
        m_observers[armed].arm(registers, &m_observers[target]);
        m_model.armObserver(static_cast<Id>(armed) + 1, registers, static_cast<Id>(target) + 1);
    }

    /// A scope the host holds, with what the model expects of it.
    struct Scope {
        std::unique_ptr<kest::fwk::ComplexCommandScope> scope;
        size_t slot;
        Id complex;
        bool open;
    };

    void openScope(const Op& op) {
        const size_t slot = op.a % managerCount;
        m_line << "(m" << slot << ")";
        if (m_scopes.size() >= maxScopes) {
            return skip("enough scopes");
        }
        if (m_model.manager(slot).complexStack.size() >= maxNest) {
            return skip("deep enough");
        }
        if (m_model.aliveCommands().size() >= maxAlive) {
            return skip("enough commands");
        }
        const Id expected = m_model.nextCommand();
        std::unique_ptr<kest::fwk::ComplexCommandScope> scope;
        m_registry.expect(expected);
        // A sink that throws out of the opening leaves the group open and no scope made.
        alongside(
            "ComplexCommandScope",
            [&] { scope.reset(new kest::fwk::ComplexCommandScope(manager(slot), "group")); },
            [&] {
                m_model.createComplex(slot, nullptr);
                m_model.addRef(expected);
            });
        CBaseCommand* created = scope ? scope->GetComplex() : base(expected);
        const Id got = m_registry.idOf(created);
        m_registry.expect(0);
        m_line << " -> #" << expected << (scope ? " held" : " not held");
        if (got != expected) {
            throw Mismatch("ComplexCommandScope opened #" + std::to_string(got) + ", model #" +
                           std::to_string(expected));
        }
        if (scope && !scope->IsOpen()) {
            throw Mismatch("ComplexCommandScope is not open");
        }
        created->AddParam(LifeTracker::name, new LifeTracker(m_registry, expected));
        if (scope) {
            m_scopes.push_back(Scope{std::move(scope), slot, expected, true});
        }
    }

    bool innermost(const Scope& scope) const {
        const std::deque<Id>& open = m_model.manager(scope.slot).complexStack;
        return scope.open && !open.empty() && open.front() == scope.complex;
    }

    // The scope's Close: a sink that throws out of the close leaves the group open,
    // and the scope with it.
    void closeScopeNow(Scope& scope, const char* what) {
        const bool expected = innermost(scope);
        bool library = expected;  // kept when a sink throws out of the close
        alongside(
            what, [&] { library = scope.scope->Close(); },
            [&] {
                if (expected) {
                    m_model.closeComplex(scope.slot);
                    scope.open = false;
                }
            });
        m_line << " -> " << (expected ? "closed" : "refused");
        if (library != expected || scope.scope->IsOpen() != scope.open) {
            throw Mismatch(std::string(what) + " result or IsOpen differs");
        }
    }

    void closeScope(const Op& op) {
        if (m_scopes.empty()) {
            return skip("no scope");
        }
        Scope& scope = m_scopes[op.a % m_scopes.size()];
        m_line << "(m" << scope.slot << ", #" << scope.complex << ")";
        closeScopeNow(scope, "ComplexCommandScope::Close");
    }

    void cancelScope(const Op& op) {
        if (m_scopes.empty()) {
            return skip("no scope");
        }
        Scope& scope = m_scopes[op.a % m_scopes.size()];
        m_line << "(m" << scope.slot << ", #" << scope.complex << ")";
        if (m_model.actionCost(scope.complex) > maxActionCost) {
            return skip("too costly");
        }
        Result library = Result::Ok;
        Result expected = Result::Fail;
        alongside(
            "ComplexCommandScope::Cancel", [&] { library = guarded([&] { return scope.scope->Cancel(); }); },
            [&] {
                if (!innermost(scope)) {
                    return;
                }
                // An undo that throws, or a sink that throws out of the close, leaves it open.
                expected = Result::Ok;
                expected = m_model.cancelComplex(scope.slot, scope.complex);
                scope.open = expected == Result::Throw;
            });
        m_line << " -> " << text(expected);
        expectSame("ComplexCommandScope::Cancel", library, expected);
        if (scope.scope->IsOpen() != scope.open) {
            throw Mismatch("ComplexCommandScope::IsOpen differs after Cancel");
        }
    }

    // Destroying a scope closes its group; a sink must not throw out of that destructor,
    // so with a throw armed the scope is closed first.
    void dropScopeAt(size_t index) {
        Scope& scope = m_scopes[index];
        if (innermost(scope) && m_model.sinkThrowArmed()) {
            closeScopeNow(scope, "ComplexCommandScope::Close");
        }
        if (innermost(scope)) {
            scope.open = false;
            m_model.closeComplex(scope.slot);
        }
        scope.scope.reset();
        m_model.release(scope.complex);
        m_scopes.erase(m_scopes.begin() + static_cast<std::ptrdiff_t>(index));
    }

    void dropScope(const Op& op) {
        if (m_scopes.empty()) {
            return skip("no scope");
        }
        const size_t index = op.a % m_scopes.size();
        m_line << "(m" << m_scopes[index].slot << ", #" << m_scopes[index].complex << ")";
        dropScopeAt(index);
    }

    void dropScopesOf(size_t slot) {
        for (size_t index = m_scopes.size(); index-- > 0;) {
            if (m_scopes[index].slot == slot) {
                dropScopeAt(index);
            }
        }
    }

    void closeAll(size_t slot) {
        // A sink throws once at most, so a close it stopped is simply tried again.
        while (!m_model.manager(slot).complexStack.empty()) {
            alongside("CloseComplex", [&] { manager(slot)->CloseComplex(); }, [&] { m_model.closeComplex(slot); });
        }
    }

    void destroy(size_t slot) {
        dropScopesOf(slot);  // a scope needs its manager
        closeAll(slot);
        if (slot == 0) {
            m_plain.reset();
        } else if (slot == historySlot) {
            m_history.reset();
        } else {
            m_undo[slot - 1].reset();
        }
        m_model.destroyManager(slot);
    }

    // Between the two undo managers, or the history manager with itself: a copy made
    // from it takes its place (the original is destroyed), or it is assigned to itself.
    bool copyable(size_t target, size_t source) const {
        return (target == historySlot) == (source == historySlot) && (target == historySlot || target != source);
    }

    void copyConstruct(const Op& op) {
        const size_t target = undoSlot(op.a);
        const size_t source = undoSlot(op.b);
        m_line << "(m" << target << " = copy of m" << source << ")";
        if (!copyable(target, source)) {
            return skip("not copyable");
        }
        if (!m_model.manager(source).complexStack.empty()) {
            return skip("source has complex commands open");
        }
        if (target == historySlot) {
            // The copy takes references of its own before the original lets go of its
            // own: to the model, nothing changes.
            dropScopesOf(target);  // they hold the original
            std::unique_ptr<ReadableHistoryManager> copy(new ReadableHistoryManager(*m_history));
            m_history.swap(copy);
            copy.reset();
            return;
        }
        destroy(target);
        m_undo[target - 1].reset(new ReadableUndoManager(*m_undo[source - 1]));
        m_model.copyConstruct(target, source);
    }

    void copyAssign(const Op& op) {
        const size_t target = undoSlot(op.a);
        const size_t source = undoSlot(op.b);
        m_line << "(m" << target << " = m" << source << ")";
        if ((target == historySlot) != (source == historySlot)) {
            return skip("not copyable");
        }
        if (!m_model.manager(source).complexStack.empty() || !m_model.manager(target).complexStack.empty()) {
            return skip("complex commands open");
        }
        if (target == historySlot) {
            ReadableHistoryManager& assigned = *m_history;
            assigned = *m_history;
        } else {
            ReadableUndoManager& assigned = *m_undo[target - 1];
            assigned = *m_undo[source - 1];
        }
        m_model.copyAssign(target, source);
    }

    void resetManager(size_t slot) {
        m_line << "(m" << slot << ")";
        destroy(slot);
        if (slot == 0) {
            m_plain.reset(new ReadableManager);
        } else if (slot == historySlot) {
            m_history.reset(new ReadableHistoryManager);
        } else {
            m_undo[slot - 1].reset(new ReadableUndoManager);
        }
        m_model.createManager(slot);
    }

    void finish() {
        for (size_t slot = 0; slot < managerCount; ++slot) {
            destroy(slot);
        }
        while (!m_handles.empty()) {
            const Id command = m_handles.back();
            m_handles.pop_back();
            pointer(command)->Release();
            m_model.release(command);
        }
        m_finished = true;
    }

    // --- comparison ---------------------------------------------------------------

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

    void check() {
        const std::vector<Event> observed = m_registry.takeEvents();
        const std::vector<Event> expected = m_model.takeEvents();
        if (observed != expected) {
            throw Mismatch("events: library " + describe(observed) + ", model " + describe(expected));
        }
        const std::vector<Id> alive = m_model.aliveCommands();
        if (m_registry.aliveCount() != alive.size()) {
            throw Mismatch(std::to_string(m_registry.aliveCount()) + " commands alive, model " +
                           std::to_string(alive.size()));
        }
        for (Id id : alive) {
            checkCommand(id);
        }
        if (m_finished) {
            return;
        }
        for (size_t slot = 0; slot < managerCount; ++slot) {
            checkManager(slot);
        }
    }

    void checkCommand(Id id) {
        const CommandState& expected = m_model.command(id);
        const std::string which = "#" + std::to_string(id);
        if (!m_registry.alive(id)) {
            throw Mismatch(which + " is gone, model has it alive");
        }
        CBaseCommand* command = base(id);
        int refs = 0;
        if (expected.complex) {
            refs = command->AddRef() - 1;
            command->Release();
        } else {
            refs = static_cast<TracedCommand*>(command)->refs();
        }
        if (refs != expected.refs) {
            throw Mismatch(which + " holds " + std::to_string(refs) + " references, model " +
                           std::to_string(expected.refs));
        }
        expectList(which + " children", ids(kest::fwk::CInternalCommandUnlock::GetCommandList(command)),
                   expected.children);
        if (command->IsEmpty() != expected.children.empty()) {
            throw Mismatch(which + " IsEmpty differs");
        }
        std::map<std::string, Id> params;
        std::unique_ptr<kest::fwk::IParamIterator> walk(command->GetAllParams());
        for (; !walk->IsEnd(); walk->Next()) {
            std::string key;
            kest::fwk::ICommandParam* param = nullptr;
            walk->GetCurrent(key, param);
            if (expected.complex && key == LifeTracker::name) {
                continue;
            }
            params[key] = param ? static_cast<TracedParam*>(param)->id() : 0;
        }
        if (params != expected.params) {
            throw Mismatch(which + " parameters differ");
        }
    }

    void checkManager(size_t slot) {
        const ManagerState& expected = m_model.manager(slot);
        const std::string which = "m" + std::to_string(slot);
        ICommandManager* checked = manager(slot);
        expectList(which + " complex stack", ids(complexStack(slot)), expected.complexStack);
        const Id top = expected.complexStack.empty() ? 0 : expected.complexStack.front();
        if (m_registry.idOf(checked->GetTopComplex()) != top ||
            checked->GetComplexStackCount() != expected.complexStack.size()) {
            throw Mismatch(which + " GetTopComplex or GetComplexStackCount differs");
        }
        if (slot == 0) {
            return;
        }
        expectList(which + " undo stack", ids(undoStack(slot)), expected.undoStack);
        expectList(which + " redo stack", ids(redoStack(slot)), expected.redoStack);
        const Id nextUndo = expected.undoStack.empty() ? 0 : expected.undoStack.front();
        const Id nextRedo = expected.redoStack.empty() ? 0 : expected.redoStack.front();
        if (m_registry.idOf(undoManager(slot)->GetNextUndoCommand()) != nextUndo ||
            m_registry.idOf(undoManager(slot)->GetNextRedoCommand()) != nextRedo) {
            throw Mismatch(which + " GetNextUndoCommand or GetNextRedoCommand differs");
        }
        if (depth(slot) != expected.depth) {
            throw Mismatch(which + " depth differs");
        }
        if (slot == historySlot) {
            checkHistory(nextUndo, nextRedo);
        }
    }

    void checkHistory(Id nextUndo, Id nextRedo) {
        const ManagerState& expected = m_model.manager(historySlot);
        const bool clean = m_model.isClean(historySlot);
        if (m_history->IsClean() != clean) {
            throw Mismatch(std::string("m3 IsClean: library ") + (clean ? "false" : "true") + ", model " +
                           (clean ? "true" : "false"));
        }
        const kest::fwk::HistoryStatus status = m_history->GetStatus();
        if (m_history->CanUndo() == expected.undoStack.empty() || m_history->CanRedo() == expected.redoStack.empty() ||
            status.canUndo == expected.undoStack.empty() || status.canRedo == expected.redoStack.empty() ||
            status.isClean != clean || m_registry.idOf(status.nextUndo) != nextUndo ||
            m_registry.idOf(status.nextRedo) != nextRedo) {
            throw Mismatch("m3 CanUndo, CanRedo or GetStatus differs");
        }
    }

    // The registry and the sinks outlive the managers and commands that report to them.
    Registry m_registry;
    Model m_model;
    std::vector<TracedSink> m_sinks;
    std::unique_ptr<ReadableManager> m_plain;
    std::vector<TracedObserver> m_observers;
    std::unique_ptr<ReadableUndoManager> m_undo[2];
    std::unique_ptr<ReadableHistoryManager> m_history;
    std::vector<Scope> m_scopes;  ///< outlived by the managers they hold
    std::vector<Id> m_handles;  ///< one host reference each
    std::ostream* m_transcript;
    std::ostringstream m_line;
    bool m_abandoned = false;
    bool m_finished = false;
};

}  // namespace

RunResult run(const std::vector<Op>& ops, std::ostream* transcript) {
    Run running(transcript);
    return running.execute(ops);
}

std::vector<Op> shrink(std::vector<Op> ops, const std::function<bool(const std::vector<Op>&)>& fails) {
    int budget = 4000;  // runs; a shortened case that is good enough beats a minimal one that is late
    for (bool changed = true; changed && budget > 0;) {
        changed = false;
        for (size_t chunk = std::max<size_t>(ops.size() / 2, 1); chunk >= 1 && budget > 0; chunk /= 2) {
            for (size_t start = 0; start < ops.size() && budget > 0;) {
                std::vector<Op> candidate(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(start));
                candidate.insert(candidate.end(), ops.begin() + static_cast<std::ptrdiff_t>(std::min(start + chunk, ops.size())),
                                 ops.end());
                --budget;
                if (fails(candidate)) {
                    ops.swap(candidate);
                    changed = true;
                } else {
                    start += chunk;
                }
            }
            if (chunk == 1) {
                break;
            }
        }
    }
    return ops;
}

std::string hexBytes(const std::vector<Op>& ops) {
    std::string out = "bytes:";
    for (uint8_t byte : encodeOps(ops)) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", byte);
        out += hex;
    }
    return out + "\n";
}

std::string report(const std::vector<Op>& ops) {
    std::ostringstream out;
    run(ops, &out);
    return out.str() + hexBytes(ops);
}

}  // namespace model
