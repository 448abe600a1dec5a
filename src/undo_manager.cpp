#include <kest/fwk/undo_manager.h>

#include "ascending_walk.h"
#include "descendant_guard.h"
#include "execute_steps.h"
#include "noinline.h"
#include "stack_move.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace kest {
namespace fwk {

namespace {

typedef std::list<ICommand*> CommandStack;

void addRefEach(const CommandStack& stack) {
    for (CommandStack::const_iterator entry = stack.begin(); entry != stack.end(); ++entry) {
        (*entry)->AddRef();
    }
}

// Releases the commands of entries that are no longer in any stack, front to back.
// The nodes are freed afterwards, all together: freeing them between the releases
// interleaves small and large blocks and makes glibc's free markedly slower.
void releaseEach(const CommandStack& detached) {
    for (CommandStack::const_iterator entry = detached.begin(); entry != detached.end(); ++entry) {
        (*entry)->Release();
    }
}

}  // namespace

IUndoManager::IUndoManager() {}
IUndoManager::IUndoManager(const IUndoManager& other) : ICommandManager(other) {}
IUndoManager& IUndoManager::operator=(const IUndoManager&) { return *this; }
IUndoManager::~IUndoManager() {}

CBaseUndoManager::CBaseUndoManager() : m_undoStack(), m_redoStack(), m_undoDepth(-1) {}

CBaseUndoManager::CBaseUndoManager(const CBaseUndoManager& other)
    : ICommandManager(other),
      IUndoManager(other),
      CBaseCommandManager(other),
      m_undoStack(other.m_undoStack),
      m_redoStack(other.m_redoStack),
      m_undoDepth(other.m_undoDepth) {
    // References only once both copies exist: a copy that runs out of memory takes none.
    addRefEach(m_undoStack);
    addRefEach(m_redoStack);
}

CBaseUndoManager::~CBaseUndoManager() {
    // Again while a destructor run by a release has recorded a command meanwhile.
    while (!m_undoStack.empty() || !m_redoStack.empty()) {
        CBaseUndoManager::ClearUndoStack();
    }
}

CBaseUndoManager& CBaseUndoManager::operator=(const CBaseUndoManager& other) {
    if (this == &other) {
        return *this;
    }
    // Every allocation before the first change, so running out of memory changes nothing.
    CommandStack undoCopy(other.m_undoStack);
    CommandStack redoCopy(other.m_redoStack);
    CBaseCommandManager::operator=(other);
    ClearStack(m_undoStack);
    m_undoStack.swap(undoCopy);
    addRefEach(m_undoStack);
    ClearStack(m_redoStack);
    m_redoStack.swap(redoCopy);
    addRefEach(m_redoStack);
    m_undoDepth = other.m_undoDepth;
    return *this;
}

ICommand* CBaseUndoManager::GetNextUndoCommand() { return m_undoStack.empty() ? nullptr : m_undoStack.front(); }

ICommand* CBaseUndoManager::GetNextRedoCommand() { return m_redoStack.empty() ? nullptr : m_redoStack.front(); }

bool CBaseUndoManager::Undo() {
    return detail::moveFront(m_undoStack, m_redoStack, [](ICommand* command) { return command->UndoAction(); });
}

bool CBaseUndoManager::Redo() {
    return detail::moveFront(m_redoStack, m_undoStack, [](ICommand* command) { return command->DoAction(); });
}

void CBaseUndoManager::SetUndoDepth(int depth) {
    m_undoDepth = depth;
    if (depth == 0) {
        ClearUndoStack();
        return;
    }
    if (depth < 0) {
        return;  // -1 is no limit; other negative depths are read the same way
    }
    const size_t keep = static_cast<size_t>(depth);
    if (m_undoStack.size() <= keep) {
        return;
    }
    // Walk to the first dropped entry from whichever end is nearer.
    const size_t dropCount = m_undoStack.size() - keep;
    CommandStack::iterator firstDropped = keep <= dropCount
                                              ? std::next(m_undoStack.begin(), static_cast<std::ptrdiff_t>(keep))
                                              : std::prev(m_undoStack.end(), static_cast<std::ptrdiff_t>(dropCount));
    CommandStack dropped;
    dropped.splice(dropped.begin(), m_undoStack, firstDropped, m_undoStack.end());
    // The oldest first, as if popped from the back one by one.
    for (CommandStack::reverse_iterator entry = dropped.rbegin(); entry != dropped.rend(); ++entry) {
        (*entry)->Release();
    }
}

void CBaseUndoManager::ClearUndoStack() {
    ClearStack(m_undoStack);
    ClearStack(m_redoStack);
}

namespace {

KEST_FWK_NOINLINE void releaseStack(CommandStack& stack) {
    // Detach first: a destructor run by a release may call back into this manager.
    CommandStack detached;
    detached.swap(stack);
    releaseEach(detached);
}

// Every recording clears the redo stack, which is mostly empty.
inline void clearStack(CommandStack& stack) {
    if (!stack.empty()) {
        releaseStack(stack);
    }
}

}  // namespace

void CBaseUndoManager::ClearStack(std::list<ICommand*>& stack) { clearStack(stack); }

namespace {

typedef std::set<ICommandManagerSink*> SinkSet;

KEST_FWK_NOINLINE void tellAdded(const SinkSet& sinks, ICommand* command, CBaseCommand* top, size_t depth) {
    detail::walkAscending(sinks, [&](ICommandManagerSink* sink) { sink->OnAddCommand(command, top, depth); });
}

// A recording into `top`, the innermost open group, once it passed the guard.
inline void appendAndTell(const std::list<CBaseCommand*>& complexStack, const SinkSet& sinks, CBaseCommand* top,
                          ICommand* command, bool addRef) {
    top->AddCommand(command, addRef);
    if (!sinks.empty()) {
        tellAdded(sinks, command, top, complexStack.size());
    }
}

// CBaseCommandManager::AddCommand with a group open.
KEST_FWK_NOINLINE void recordIntoGroup(const std::list<CBaseCommand*>& complexStack, const SinkSet& sinks,
                                       ICommand* command, bool addRef) {
    if (detail::refuseOwnDescendant(complexStack, command, addRef)) {
        return;
    }
    appendAndTell(complexStack, sinks, complexStack.front(), command, addRef);
}

}  // namespace

// The base recording is defined here: the undo manager's shares its two steps.
void CBaseCommandManager::AddCommand(ICommand* command, bool addRef) {
    if (!command) {
        return;
    }
    // With no group open there is nothing to guard against and no list to grow:
    // a recording with no sink either returns here, before any frame is set up.
    if (m_complexStack.empty()) {
        if (!m_sinks.empty()) {
            tellAdded(m_sinks, command, nullptr, 0);
        }
        return;
    }
    recordIntoGroup(m_complexStack, m_sinks, command, addRef);
}

// Defined beside the undo manager's execution, which guesses it is not overridden
// and then runs the command's DoAction without a call in between.
bool CBaseCommandManager::InternalExecuteCommand(ICommand* command) { return command ? command->DoAction() : false; }

bool CBaseUndoManager::ExecuteCommand(ICommand* command, bool record) {
    // The base's steps, written out here: one call less on every execution.
    return detail::executeSteps(
        m_complexStack, command, record, [&] { return InternalExecuteCommand(command); },
        [&] { AddCommand(command, true); });
}

namespace {

// Where a top-level recording's entry goes: at the front, or below the entry of a
// group that a sink opened during the recording (it is newer than the command). The
// node that was at the front before is older.
CommandStack::iterator entryPlace(CommandStack& undoStack, const std::list<CBaseCommand*>& complexStack,
                                  CommandStack::const_iterator frontBefore) {
    if (!complexStack.empty() && !undoStack.empty() && undoStack.front() == complexStack.back() &&
        undoStack.begin() != frontBefore) {
        return std::next(undoStack.begin());
    }
    return undoStack.begin();
}

// CBaseUndoManager::AddCommand with no group open. A recorded command lives in one
// place: the group it went into, or the undo stack when none was open, whatever a
// sink opens or closes meanwhile. The undo entry's node is allocated before any sink
// is told, so running out of memory records nothing; with no sink, nothing runs
// before it is due.
inline void recordTopLevel(CBaseUndoManager& manager, CommandStack& undoStack, CommandStack& redoStack,
                           const std::list<CBaseCommand*>& complexStack, const SinkSet& sinks, ICommand* command) {
    const CommandStack::const_iterator frontBefore = undoStack.begin();  // its node, if any
    CommandStack entry;
    if (!sinks.empty()) {
        entry.push_back(command);
        try {
            tellAdded(sinks, command, nullptr, 0);
        } catch (...) {
            // A sink threw after the command was told: it still gets its entry.
            undoStack.splice(entryPlace(undoStack, complexStack, frontBefore), entry);
            command->AddRef();
            clearStack(redoStack);
            throw;
        }
    }
    // The virtual count decides while no group is open (an override counts);
    // one a sink opened meanwhile is newer than the command, which keeps its entry.
    const bool toUndo = manager.GetComplexStackCount() == 0;
    if (toUndo || !complexStack.empty()) {
        const CommandStack::iterator place = entryPlace(undoStack, complexStack, frontBefore);
        if (entry.empty()) {
            undoStack.insert(place, command);  // no sink ran: allocated only now
        } else {
            undoStack.splice(place, entry);
        }
        command->AddRef();
    }
    clearStack(redoStack);
}

// An overriding count of 0 with a group open: the command, recorded in the group
// already, also gets an undo entry. If its node cannot be had, the command stays
// recorded in the group only.
KEST_FWK_NOINLINE void addUndoEntry(CommandStack& undoStack, CommandStack& redoStack, ICommand* command) {
    CommandStack entry;
    try {
        entry.push_back(command);
    } catch (...) {
        clearStack(redoStack);
        throw;
    }
    undoStack.splice(undoStack.begin(), entry);
    command->AddRef();
}

// A recording into the innermost group `top` that passed the guard, with sinks to
// tell. Only the group's list can fail before a sink runs, and then it is unchanged;
// once a sink threw after the command was stored, the history is finished so that
// it matches what was recorded.
KEST_FWK_NOINLINE void recordIntoGroupAndTell(const std::list<CBaseCommand*>& complexStack, const SinkSet& sinks,
                                              CommandStack& redoStack, CBaseCommand* top, ICommand* command,
                                              bool addRef) {
    const size_t childCount = CInternalCommandUnlock::GetCommandList(top).size();
    try {
        appendAndTell(complexStack, sinks, top, command, addRef);
    } catch (...) {
        const bool stored = complexStack.empty() || complexStack.front() != top ||
                            CInternalCommandUnlock::GetCommandList(top).size() != childCount;
        if (stored) {
            clearStack(redoStack);
        }
        throw;
    }
}

}  // namespace

void CBaseUndoManager::AddCommand(ICommand* command, bool addRef) {
    if (!command) {
        return;
    }
    // The steps of the base recording are taken here directly; recording into a
    // group needs no node.
    if (m_complexStack.empty()) {
        recordTopLevel(*this, m_undoStack, m_redoStack, m_complexStack, m_sinks, command);
        return;
    }
    if (detail::refuseOwnDescendant(m_complexStack, command, addRef)) {
        return;
    }
    CBaseCommand* const top = m_complexStack.front();
    const size_t depth = m_complexStack.size();
    if (m_sinks.empty()) {
        // CBaseCommand::AddCommand's two steps, in place: the append may fail and
        // changes nothing then; a child's AddRef that throws leaves it stored.
        top->m_commands.push_back(command);
        if (addRef) {
            try {
                command->AddRef();
            } catch (...) {
                clearStack(m_redoStack);
                throw;
            }
        }
    } else {
        recordIntoGroupAndTell(m_complexStack, m_sinks, m_redoStack, top, command, addRef);
    }
    // The virtual count decides while the complex stack is as it was (an override
    // counts); once a sink changed it, the command stays in the group it went into.
    if (GetComplexStackCount() == 0 && m_complexStack.size() == depth && m_complexStack.front() == top) {
        addUndoEntry(m_undoStack, m_redoStack, command);
    }
    clearStack(m_redoStack);
}

CBaseCommand* CBaseUndoManager::CreateComplex(const char* name, bool* isOutermost) {
    const bool outermost = m_complexStack.empty();
    // An outermost complex command's undo node is allocated before anything opens;
    // a nested one needs none unless a sink closes what encloses it.
    CommandStack entry;
    if (outermost) {
        entry.push_back(nullptr);
    }
    CBaseCommand* complex = nullptr;
    try {
        complex = CBaseCommandManager::CreateComplex(name, isOutermost);
    } catch (...) {
        // A sink threw after the complex command was opened: it still gets its entry.
        if (outermost && m_complexStack.size() == 1) {
            entry.front() = m_complexStack.front();
            m_undoStack.splice(m_undoStack.begin(), entry);
            m_undoStack.front()->AddRef();
        }
        throw;
    }
    if (complex && GetComplexStackCount() == 1) {
        if (entry.empty()) {
            entry.push_back(nullptr);  // may throw: the command then stays open without an entry
        }
        entry.front() = complex;
        m_undoStack.splice(m_undoStack.begin(), entry);
        complex->AddRef();
    }
    return complex;
}

bool CBaseUndoManager::OpenComplexWithCommand(CBaseCommand* complex, bool addToParent, bool* isOutermost) {
    return CBaseCommandManager::OpenComplexWithCommand(complex, addToParent, isOutermost);
}

namespace {

// Ends the undo entry that closing an empty outermost complex command took back:
// gone with its reference when the command was closed empty, at the front of the
// undo stack again when it is still open or a sink recorded into it meanwhile.
void settleTakenBack(CBaseCommand* closing, CommandStack& takenBack, const std::list<CBaseCommand*>& complexStack,
                     CommandStack& undoStack) {
    const bool stillOpen = std::find(complexStack.begin(), complexStack.end(), closing) != complexStack.end();
    if (stillOpen || !closing->IsEmpty()) {
        undoStack.splice(undoStack.begin(), takenBack);
        return;
    }
    takenBack.front()->Release();
}

}  // namespace

void CBaseUndoManager::CloseComplex() {
    // Only the entry CreateComplex made: an undo, redo, trim or clear while the
    // command was open may have moved it or put another command at the front.
    CBaseCommand* closing = nullptr;
    if (GetComplexStackCount() == 1 && !m_complexStack.empty()) {
        closing = m_complexStack.front();
        if (!closing->IsEmpty() || m_undoStack.empty() || m_undoStack.front() != closing) {
            closing = nullptr;
        }
    }
    if (!closing) {
        CBaseCommandManager::CloseComplex();
        return;
    }
    // The entry leaves the undo stack before the sinks are told, but keeps its
    // reference until the close is over: a sink that throws, leaves the command open
    // or records into it must find the entry given back.
    CommandStack takenBack;
    takenBack.splice(takenBack.begin(), m_undoStack, m_undoStack.begin());
    try {
        CBaseCommandManager::CloseComplex();
    } catch (...) {
        settleTakenBack(closing, takenBack, m_complexStack, m_undoStack);
        throw;
    }
    settleTakenBack(closing, takenBack, m_complexStack, m_undoStack);
}

CBaseCommand* CBaseUndoManager::GetTopComplex() { return CBaseCommandManager::GetTopComplex(); }

size_t CBaseUndoManager::GetComplexStackCount() { return m_complexStack.size(); }

void CBaseUndoManager::RegisterSink(ICommandManagerSink* sink) { CBaseCommandManager::RegisterSink(sink); }

void CBaseUndoManager::UnregisterSink(ICommandManagerSink* sink) { CBaseCommandManager::UnregisterSink(sink); }

}  // namespace fwk
}  // namespace kest
