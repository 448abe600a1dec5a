#include <kest/fwk/history.h>

#include <algorithm>

namespace kest {
namespace fwk {

namespace {

typedef std::set<IHistoryObserver*> ObserverSet;

// As for sinks: the next observer is looked up afresh after each call, so observers
// may register or unregister observers while they are told.
template <typename Notify>
void notifyObservers(const ObserverSet& observers, Notify notify) {
    ObserverSet::const_iterator next = observers.begin();
    while (next != observers.end()) {
        IHistoryObserver* observer = *next;
        notify(observer);
        next = observers.upper_bound(observer);
    }
}

long long countOf(size_t size) { return static_cast<long long>(size); }

}  // namespace

IHistoryObserver::IHistoryObserver() {}
IHistoryObserver::IHistoryObserver(const IHistoryObserver&) {}
IHistoryObserver& IHistoryObserver::operator=(const IHistoryObserver&) { return *this; }
IHistoryObserver::~IHistoryObserver() {}

CHistoryUndoManager::CHistoryUndoManager()
    : m_observers(), m_cleanIndex(-1), m_changeDepth(0), m_revision(0), m_revisionAtStart(0), m_cleanAtStart(false) {}

CHistoryUndoManager::CHistoryUndoManager(const CHistoryUndoManager& other)
    : ICommandManager(other),
      IUndoManager(other),
      CBaseUndoManager(other),
      m_observers(other.m_observers),
      m_cleanIndex(other.m_cleanIndex),
      m_changeDepth(0),
      m_revision(0),
      m_revisionAtStart(0),
      m_cleanAtStart(false) {}

CHistoryUndoManager::~CHistoryUndoManager() {}

CHistoryUndoManager& CHistoryUndoManager::operator=(const CHistoryUndoManager& other) {
    if (this == &other) {
        return *this;
    }
    ObserverSet observers(other.m_observers);
    CBaseUndoManager::operator=(other);
    m_observers.swap(observers);
    m_cleanIndex = other.m_cleanIndex;
    return *this;
}

void CHistoryUndoManager::RegisterHistoryObserver(IHistoryObserver* observer) {
    if (observer) {
        m_observers.insert(observer);
    }
}

void CHistoryUndoManager::UnregisterHistoryObserver(IHistoryObserver* observer) { m_observers.erase(observer); }

HistoryStatus CHistoryUndoManager::GetStatus() {
    HistoryStatus status;
    status.canUndo = !m_undoStack.empty();
    status.canRedo = !m_redoStack.empty();
    status.isClean = IsClean();
    status.nextUndo = GetNextUndoCommand();
    status.nextRedo = GetNextRedoCommand();
    return status;
}

bool CHistoryUndoManager::CanUndo() { return !m_undoStack.empty(); }

bool CHistoryUndoManager::CanRedo() { return !m_redoStack.empty(); }

void CHistoryUndoManager::SetClean() {
    beginChange();
    m_cleanIndex = countOf(m_undoStack.size());
    endChange();
}

bool CHistoryUndoManager::IsClean() { return m_cleanIndex == countOf(m_undoStack.size()); }

// Observers hear of an operation once, when the outermost public call ends, however
// many nested operations (a depth of 0 clearing, a host action recording) it ran.
void CHistoryUndoManager::beginChange() {
    if (m_changeDepth++ == 0) {
        m_revisionAtStart = m_revision;
        m_cleanAtStart = IsClean();
    }
}

void CHistoryUndoManager::endChange() {
    if (--m_changeDepth != 0) {
        return;
    }
    const bool changed = m_revision != m_revisionAtStart;
    const bool clean = IsClean();
    if (changed) {
        const HistoryStatus status = GetStatus();
        notifyObservers(m_observers, [&](IHistoryObserver* observer) { observer->OnHistoryChanged(this, status); });
    }
    if (clean != m_cleanAtStart) {
        notifyObservers(m_observers, [&](IHistoryObserver* observer) { observer->OnCleanChanged(this, clean); });
    }
}

void CHistoryUndoManager::noteChange(size_t undoBefore, size_t redoBefore) {
    if (m_undoStack.size() != undoBefore || m_redoStack.size() != redoBefore) {
        ++m_revision;
    }
}

template <typename Operation>
auto CHistoryUndoManager::asOneChange(Operation operation) -> decltype(operation()) {
    beginChange();
    try {
        auto result = operation();
        endChange();
        return result;
    } catch (...) {
        endChange();
        throw;
    }
}

bool CHistoryUndoManager::ExecuteCommand(ICommand* command, bool record) {
    return asOneChange([&] { return CBaseUndoManager::ExecuteCommand(command, record); });
}

void CHistoryUndoManager::AddCommand(ICommand* command, bool addRef) {
    asOneChange([&] {
        const size_t undoBefore = m_undoStack.size();
        const size_t redoBefore = m_redoStack.size();
        const long long position = countOf(undoBefore);
        struct Recorded {
            CHistoryUndoManager& self;
            size_t undoBefore;
            size_t redoBefore;
            long long position;
            // A recording discards the redo stack: a clean point there is gone. One that
            // went into an open group changed the state at the current point as well.
            void operator()() const {
                const bool intoUndo = self.m_undoStack.size() > undoBefore;
                if (intoUndo ? self.m_cleanIndex > position : self.m_cleanIndex >= position) {
                    self.m_cleanIndex = -1;
                }
                ++self.m_revision;
            }
        } recorded = {*this, undoBefore, redoBefore, position};
        try {
            CBaseUndoManager::AddCommand(command, addRef);
        } catch (...) {
            recorded();
            throw;
        }
        recorded();
        return true;
    });
}

bool CHistoryUndoManager::Undo() {
    return asOneChange([&] {
        const size_t undoBefore = m_undoStack.size();
        const size_t redoBefore = m_redoStack.size();
        bool undone = false;
        try {
            undone = CBaseUndoManager::Undo();
        } catch (...) {
            if (m_undoStack.size() != undoBefore) {
                m_cleanIndex = -1;
            }
            noteChange(undoBefore, redoBefore);
            throw;
        }
        if (!undone && m_undoStack.size() != undoBefore) {
            m_cleanIndex = -1;  // the failed command left the history; the document state is unknown
        }
        noteChange(undoBefore, redoBefore);
        return undone;
    });
}

bool CHistoryUndoManager::Redo() {
    return asOneChange([&] {
        const size_t undoBefore = m_undoStack.size();
        const size_t redoBefore = m_redoStack.size();
        bool redone = false;
        try {
            redone = CBaseUndoManager::Redo();
        } catch (...) {
            if (m_redoStack.size() != redoBefore) {
                m_cleanIndex = -1;
            }
            noteChange(undoBefore, redoBefore);
            throw;
        }
        if (!redone && m_redoStack.size() != redoBefore) {
            m_cleanIndex = -1;
        }
        noteChange(undoBefore, redoBefore);
        return redone;
    });
}

void CHistoryUndoManager::SetUndoDepth(int depth) {
    asOneChange([&] {
        if (depth <= 0) {
            CBaseUndoManager::SetUndoDepth(depth);  // 0 clears through ClearUndoStack, which keeps the clean point
            return true;
        }
        const size_t undoBefore = m_undoStack.size();
        const size_t redoBefore = m_redoStack.size();
        CBaseUndoManager::SetUndoDepth(depth);
        // The oldest entries went: positions above them move down.
        const long long dropped = countOf(undoBefore) - countOf(m_undoStack.size());
        if (dropped > 0 && m_cleanIndex >= 0) {
            m_cleanIndex = m_cleanIndex >= dropped ? m_cleanIndex - dropped : -1;
        }
        noteChange(undoBefore, redoBefore);
        return true;
    });
}

void CHistoryUndoManager::ClearUndoStack() {
    asOneChange([&] {
        const size_t undoBefore = m_undoStack.size();
        const size_t redoBefore = m_redoStack.size();
        // Clearing does not change the document: a clean document stays clean.
        m_cleanIndex = IsClean() ? 0 : -1;
        CBaseUndoManager::ClearUndoStack();
        noteChange(undoBefore, redoBefore);
        return true;
    });
}

CBaseCommand* CHistoryUndoManager::CreateComplex(const char* name, bool* isOutermost) {
    return asOneChange([&] {
        const size_t undoBefore = m_undoStack.size();
        const size_t redoBefore = m_redoStack.size();
        // The group's entry is inserted below the redo states: a clean point there moves up.
        // A sink that throws leaves the group open with its entry all the same.
        const auto settle = [&] {
            if (m_undoStack.size() > undoBefore && m_cleanIndex > countOf(undoBefore)) {
                ++m_cleanIndex;
            }
            noteChange(undoBefore, redoBefore);
        };
        CBaseCommand* complex = nullptr;
        try {
            complex = CBaseUndoManager::CreateComplex(name, isOutermost);
        } catch (...) {
            settle();
            throw;
        }
        settle();
        return complex;
    });
}

void CHistoryUndoManager::CloseComplex() {
    asOneChange([&] {
        const size_t undoBefore = m_undoStack.size();
        const size_t redoBefore = m_redoStack.size();
        CBaseUndoManager::CloseComplex();
        // An empty group's entry was taken back: the positions from it on move down.
        if (m_undoStack.size() < undoBefore && m_cleanIndex >= countOf(undoBefore)) {
            --m_cleanIndex;
        }
        noteChange(undoBefore, redoBefore);
        return true;
    });
}

size_t CHistoryUndoManager::stepsAcross(bool undo, size_t count) {
    return asOneChange([&] {
        size_t done = 0;
        while (done < count && (undo ? Undo() : Redo())) {
            ++done;
        }
        return done;
    });
}

size_t CHistoryUndoManager::UndoSteps(size_t count) { return stepsAcross(true, count); }

size_t CHistoryUndoManager::RedoSteps(size_t count) { return stepsAcross(false, count); }

bool CHistoryUndoManager::walkTo(bool undo, ICommand* command) {
    const std::list<ICommand*>& stack = undo ? m_undoStack : m_redoStack;
    const std::list<ICommand*>::const_iterator found = std::find(stack.begin(), stack.end(), command);
    if (!command || found == stack.end()) {
        return false;
    }
    const size_t steps = static_cast<size_t>(std::distance(stack.begin(), found)) + 1;
    return stepsAcross(undo, steps) == steps;
}

bool CHistoryUndoManager::UndoTo(ICommand* command) { return walkTo(true, command); }

bool CHistoryUndoManager::RedoTo(ICommand* command) { return walkTo(false, command); }

ComplexCommandScope::ComplexCommandScope(ICommandManager* manager, const char* name)
    : m_manager(manager), m_complex(nullptr), m_open(false) {
    if (!m_manager) {
        return;
    }
    m_complex = m_manager->CreateComplex(name, nullptr);
    if (m_complex) {
        m_complex->AddRef();  // the scope's own: the group may outlive its stack entry
        m_open = true;
    }
}

ComplexCommandScope::~ComplexCommandScope() {
    // A destructor must not throw: a group that a throwing sink kept open stays open
    // on the manager.
    try {
        Close();
    } catch (...) {
    }
    if (m_complex) {
        m_complex->Release();
    }
}

CBaseCommand* ComplexCommandScope::GetComplex() const { return m_complex; }

bool ComplexCommandScope::IsOpen() const { return m_open; }

bool ComplexCommandScope::Close() {
    if (!m_open || m_manager->GetTopComplex() != m_complex) {
        return false;
    }
    m_manager->CloseComplex();  // a sink that throws here leaves the group open, and the scope with it
    m_open = false;
    return true;
}

bool ComplexCommandScope::Cancel() {
    if (!m_open || m_manager->GetTopComplex() != m_complex) {
        return false;
    }
    const auto undoAndClose = [this] {
        const bool undone = m_complex->UndoAction();
        m_complex->ClearCommands();  // empty, the close takes the group out of its parent and the history
        Close();
        return undone;
    };
    CHistoryUndoManager* history = dynamic_cast<CHistoryUndoManager*>(m_manager);
    if (!history) {
        return undoAndClose();
    }
    return history->asOneChange([&] {
        // A point saved inside the group is the state the undo takes the document away from.
        if (!m_complex->IsEmpty() && history->IsClean()) {
            history->m_cleanIndex = -1;
        }
        return undoAndClose();
    });
}

namespace {

// Reaches the protected recording hook of any manager, dispatching virtually.
struct RecordingAccess : CBaseCommandManager {
    static void record(CBaseCommandManager& manager, ICommand* command) {
        void (CBaseCommandManager::*addCommand)(ICommand*, bool) = &RecordingAccess::AddCommand;
        (manager.*addCommand)(command, true);
    }
};

}  // namespace

bool RecordCommand(CBaseCommandManager* manager, ICommand* command) {
    if (!manager || !command) {
        return false;
    }
    RecordingAccess::record(*manager, command);
    return true;
}

}  // namespace fwk
}  // namespace kest
