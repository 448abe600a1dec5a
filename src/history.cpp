#include <kest/fwk/history.h>

#include "ascending_walk.h"
#include "cleanup.h"
#include "descendant_guard.h"
#include "first_exception.h"
#include "history_group_impl.h"
#include "history_impl.h"
#include "interface_members.h"
#include "noinline.h"

#include <algorithm>
#include <cassert>
#include <exception>
#include <iterator>
#include <list>
#include <memory>
#include <vector>

namespace kest {
namespace fwk {

namespace {

long long countOf(size_t size) { return static_cast<long long>(size); }

}  // namespace

KEST_FWK_DEFINE_INTERFACE_MEMBERS(IHistoryObserver)

KEST_FWK_DEFINE_INTERFACE_MEMBERS(IHistoryChangeObserver)

// --- the change bookkeeping -----------------------------------------------------

// Observers may change the history while they are told. Such a change is folded into
// this telling: the walk starts over from the first observer, so that every
// observer's last call carries the status as it is, and none is handed a command a
// nested change already released. (An observer that changes the history at every
// call therefore never lets the operation end, as unbounded recursion would not.)
void CHistoryUndoManager::Impl::tellObservers(CHistoryUndoManager& self, bool mayThrow) {
    Impl& impl = *self.m_impl;
    if (impl.destroying) {
        return;
    }
    if (impl.nobodyListens()) {
        impl.toldNobody(self);
        return;
    }
    detail::FirstException first;
    ++impl.changeDepth;  // what observers change meanwhile is told by this loop, not from inside it
    {
        const auto restore = detail::makeCleanup([&impl] { --impl.changeDepth; });
        const auto told = [&](IHistoryObserver* observer, void (*call)(CHistoryUndoManager&, IHistoryObserver*)) {
            first.run([&] { call(self, observer); });
        };
        // Change records first: they describe the edits the statuses below sum up. What
        // an observer of either kind edits meanwhile is told in a further round.
        do {
            // A status told carries an answer of IsClean as well: one that an observer
            // changes meanwhile (a SetClean) is told again too.
            bool retell = impl.revision != impl.toldRevision;
            bool again = true;
            bool groupDue = false;
            while (again) {
                again = false;
                if (!impl.changes.empty()) {
                    tellChanges(self, first);
                }
                retell = retell || impl.revision != impl.toldRevision;
                if (retell) {
                    retell = false;
                    impl.toldRevision = impl.revision;
                    const bool cleanTold = self.IsClean();
                    groupDue = true;
                    detail::walkAscendingWhile(impl.observers, [&](IHistoryObserver* observer) {
                        told(observer, [](CHistoryUndoManager& manager, IHistoryObserver* callee) {
                            const HistoryStatus status = manager.GetStatus();
                            callee->OnHistoryChanged(&manager, status);
                        });
                        retell = again = impl.revision != impl.toldRevision || self.IsClean() != cleanTold;
                        return !again;
                    });
                    if (again) {
                        continue;
                    }
                }
                const bool clean = self.IsClean();
                if (clean != impl.toldClean) {
                    impl.toldClean = clean;
                    groupDue = true;
                    detail::walkAscendingWhile(impl.observers, [&](IHistoryObserver* observer) {
                        told(observer, [](CHistoryUndoManager& manager, IHistoryObserver* callee) {
                            callee->OnCleanChanged(&manager, manager.m_impl->toldClean);
                        });
                        retell = impl.revision != impl.toldRevision;
                        again = retell || self.IsClean() != impl.toldClean;
                        return !again;
                    });
                }
                // The group hears last, once its members' own observers are done.
                if (!again && groupDue && impl.group) {
                    groupDue = false;
                    first.run([&] { HistoryLinks::tellGroup(self); });
                    retell = impl.revision != impl.toldRevision;
                    again = retell || self.IsClean() != impl.toldClean;
                }
            }
        } while (!impl.changes.empty());
    }
    if (mayThrow) {
        first.rethrowIfAny();
    }
}

void CHistoryUndoManager::Impl::tellChanges(CHistoryUndoManager& self, detail::FirstException& first) {
    Impl& impl = *self.m_impl;
    std::vector<HistoryChange> batch;
    while (!impl.changes.empty()) {
        impl.changes.take(batch);
        const auto release = detail::makeCleanup([&impl, &batch] { impl.changes.release(batch); });
        if (batch.empty()) {
            continue;  // (the lost-records mark could not be kept either)
        }
        detail::walkAscending(impl.changeObservers, [&](IHistoryChangeObserver* observer) {
            first.run([&] { observer->OnHistoryChanges(&self, batch.data(), batch.size()); });
        });
    }
    if (impl.changeObservers.empty()) {
        impl.setListening(false);  // the last one left during the telling
    }
}

// --- construction -----------------------------------------------------------------

CHistoryUndoManager::CHistoryUndoManager() : m_impl(new Impl) { m_impl->ownVtable = Impl::vtableOf(*this); }

CHistoryUndoManager::CHistoryUndoManager(const CHistoryUndoManager& other)
    : ICommandManager(other), IUndoManager(other), CBaseUndoManager(other), m_impl(nullptr) {
    // Held here until complete: if a copy throws, no destructor of this class runs,
    // and the base releases the copied entries.
    std::unique_ptr<Impl> impl(new Impl);
    impl->ownVtable = Impl::vtableOf(*this);
    impl->observers = other.m_impl->observers;
    impl->observersChanged();
    impl->saved.copy(other.m_impl->saved);
    impl->setBranching(other.m_impl->tree.on);
    impl->tree.clock = other.m_impl->tree.clock;
    impl->tree.clockContext = other.m_impl->tree.clockContext;
    m_impl = impl.release();
    Impl::followPath(*this);
    m_impl->toldClean = IsClean();
    m_impl->setBudget(other.m_impl->costs.budget(), other.m_impl->costs.minimumSteps());
    m_impl->mergeNewestEntry = other.m_impl->mergeNewestEntry;
}

CHistoryUndoManager::~CHistoryUndoManager() {
    assert(m_impl->changeDepth == 0 && "a history manager destroyed from inside one of its own operations");
    // The entries go while the state they may call back into still exists: a
    // command's destructor may use this manager (it is told nothing, and what it
    // records is released by the next round).
    m_impl->setDestroying();
    HistoryLinks::leaveAll(*this);  // its group and its linked actions forget it
    m_impl->observers.clear();
    m_impl->observersChanged();
    m_impl->changeObservers.clear();
    m_impl->setListening(false);
    m_impl->setBranching(false);
    Impl::dropTree(*this, false);
    while (!m_undoStack.empty() || !m_redoStack.empty()) {
        CBaseUndoManager::ClearUndoStack();
    }
    delete m_impl;
    m_impl = nullptr;
}

CHistoryUndoManager& CHistoryUndoManager::operator=(const CHistoryUndoManager& other) {
    if (this == &other) {
        return *this;
    }
    std::set<IHistoryObserver*> observers(other.m_impl->observers);
    CBaseUndoManager::operator=(other);
    HistoryLinks::detachAll(*this);
    Impl::dropTree(*this, false);       // a copy holds the current path only
    m_impl->entries.keepStamps(false);  // a copy's states are numbered afresh
    m_impl->setBranching(other.m_impl->tree.on);
    m_impl->tree.clock = other.m_impl->tree.clock;
    m_impl->tree.clockContext = other.m_impl->tree.clockContext;
    Impl::followPath(*this);
    m_impl->observers.swap(observers);
    m_impl->observersChanged();
    detail::noteSetChanged(&m_impl->observers);
    m_impl->saved.copy(other.m_impl->saved);
    m_impl->setBudget(other.m_impl->costs.budget(), other.m_impl->costs.minimumSteps());
    m_impl->mergeNewestEntry = other.m_impl->mergeNewestEntry;
    Impl::breakMerge(*this);
    // Assignment tells nobody: what observers know starts over from here.
    Impl::edited(*this);
    m_impl->toldRevision = m_impl->revision;
    m_impl->toldClean = IsClean();
    Impl::record(*this, HistoryChangeKind::kAssigned, nullptr, m_undoStack.size(),
                 m_undoStack.size() + m_redoStack.size());
    if (m_impl->changeDepth == 0 && !m_impl->changes.empty()) {
        // Only the change observers hear of it, at once: a journal must not miss it.
        detail::FirstException first;
        ++m_impl->changeDepth;
        {
            Impl& impl = *m_impl;
            const auto restore = detail::makeCleanup([&impl] { --impl.changeDepth; });
            Impl::tellChanges(*this, first);
        }
        first.rethrowIfAny();
    }
    return *this;
}

// --- observers, status, clean point -------------------------------------------------

void CHistoryUndoManager::RegisterHistoryObserver(IHistoryObserver* observer) {
    detail::insertWalked(m_impl->observers, observer);
    m_impl->observersChanged();
}

void CHistoryUndoManager::UnregisterHistoryObserver(IHistoryObserver* observer) {
    detail::eraseWalked(m_impl->observers, observer);
    m_impl->observersChanged();
}

void CHistoryUndoManager::RegisterChangeObserver(IHistoryChangeObserver* observer) {
    if (detail::insertWalked(m_impl->changeObservers, observer)) {
        m_impl->setListening(true);
    }
}

void CHistoryUndoManager::UnregisterChangeObserver(IHistoryChangeObserver* observer) {
    if (detail::eraseWalked(m_impl->changeObservers, observer)) {
        // Records already kept stay until the telling under way hands them over.
        if (m_impl->changeObservers.empty() && m_impl->changeDepth == 0) {
            m_impl->setListening(false);
        }
    }
}

HistoryStatus CHistoryUndoManager::GetStatus() {
    HistoryStatus status;
    status.canUndo = CanUndo();
    status.canRedo = CanRedo();
    status.isClean = IsClean();
    status.nextUndo = GetNextUndoCommand();
    status.nextRedo = GetNextRedoCommand();
    return status;
}

bool CHistoryUndoManager::CanUndo() { return !m_undoStack.empty() && m_complexStack.empty(); }

bool CHistoryUndoManager::CanRedo() { return !m_redoStack.empty() && m_complexStack.empty(); }

void CHistoryUndoManager::SetClean() {
    Impl::asOneChange(*this, [&] {
        m_impl->saved.mark(m_undoStack.size());
        Impl::record(*this, HistoryChangeKind::kSaved, nullptr, m_undoStack.size());
        return true;
    });
}

bool CHistoryUndoManager::IsClean() { return m_impl->saved.isAt(m_undoStack.size()); }

// --- history reads --------------------------------------------------------------------

size_t CHistoryUndoManager::GetUndoCount() const { return m_undoStack.size(); }

size_t CHistoryUndoManager::GetRedoCount() const { return m_redoStack.size(); }

ICommand* CHistoryUndoManager::GetEntry(size_t position) const {
    ICommand* entry = nullptr;
    if (m_impl->entries.find(m_undoStack, m_redoStack, position, entry)) {
        return entry;
    }
    // No memory for the index: walked from the nearer end.
    const std::list<ICommand*>& stack = position < m_undoStack.size() ? m_undoStack : m_redoStack;
    // Both stacks keep their next entry at the front: the undo stack counts down to it.
    const size_t index =
        position < m_undoStack.size() ? m_undoStack.size() - 1 - position : position - m_undoStack.size();
    if (index >= stack.size()) {
        return nullptr;
    }
    if (index <= stack.size() / 2) {
        return *std::next(stack.begin(), static_cast<std::ptrdiff_t>(index));
    }
    return *std::prev(stack.end(), static_cast<std::ptrdiff_t>(stack.size() - index));
}

long long CHistoryUndoManager::GetCleanIndex() const { return m_impl->saved.index(); }

bool CHistoryUndoManager::SetIndex(size_t position) {
    // Refused while a group is open as every step is, also when no step is needed.
    if (position > m_undoStack.size() + m_redoStack.size() || !m_complexStack.empty()) {
        return false;
    }
    return Impl::asOneChange(*this, [&] {
        size_t target = position;
        const size_t now = m_undoStack.size();
        // At most as many steps as it is away: a callback that records meanwhile does not keep it going.
        for (size_t left = now > target ? now - target : target - now; left > 0 && m_undoStack.size() != target;
             --left) {
            const bool redo = m_undoStack.size() < target;
            if (!Impl::step(*this, redo ? Direction::kRedo : Direction::kUndo)) {
                break;
            }
            if (redo && m_impl->removedNoOp) {
                --target;  // a no-op entry below the target left: the positions past it moved down
            }
        }
        return m_undoStack.size() == target;
    });
}

// --- the undo manager's operations ------------------------------------------------

// ExecuteCommand is in history_editing.cpp, with the recording it makes inline.

void CHistoryUndoManager::AddCommand(ICommand* command, bool addRef) {
    // Before any report or merge hook runs: a command that would hold itself is
    // recorded nowhere (a reference handed over is released), as the base refuses it.
    if (detail::refuseOwnDescendant(m_complexStack, command, addRef)) {
        return;
    }
    // Inside another operation (mostly the ExecuteCommand that records this), that
    // one's change ends this one as well: every path here that edits the history
    // counts the edit itself. The branches are followed at once all the same, for a
    // recording that a subclass makes while observers are told.
    if (m_impl->changeDepth != 0) {
        Impl::recordOne(*this, command, addRef);
        if (m_impl->tree.on) {
            Impl::followPath(*this);
        }
        return;
    }
    Impl::Change change(*this);
    Impl::recordOne(*this, command, addRef);
    change.finish();
}

void CHistoryUndoManager::Impl::indexRecording(CHistoryUndoManager& self, ICommand* command, bool entryMade,
                                               size_t undoBefore) {
    detail::EntryIndex& entries = self.m_impl->entries;
    if (entryMade && self.m_undoStack.size() == undoBefore + 1 && self.m_undoStack.front() == command) {
        entries.pushed(command);
    } else if (self.m_undoStack.size() != undoBefore) {
        entries.markStale();
    }
    if (self.m_redoStack.empty()) {
        entries.redoDiscarded();
    } else {
        entries.markStale();
    }
}

void CHistoryUndoManager::Impl::recordRecording(CHistoryUndoManager& self, ICommand* command, size_t undoBefore,
                                                size_t redoBefore, size_t depth) {
    // An entry goes to the front, or just below a group a sink opened meanwhile.
    size_t position = undoBefore;
    if (depth == 0 && !self.m_undoStack.empty()) {
        position = self.m_undoStack.size() - 1;
        if (self.m_undoStack.front() != command && self.m_undoStack.size() > 1) {
            --position;
        }
    }
    record(self, HistoryChangeKind::kRecorded, command, position, depth);
    if (redoBefore != 0 && self.m_redoStack.empty()) {
        record(self, HistoryChangeKind::kRedoDiscarded, nullptr, undoBefore, redoBefore);
    }
}

KEST_FWK_NOINLINE bool CHistoryUndoManager::Impl::step(CHistoryUndoManager& self, Direction direction) {
    // An undo inside an open group would leave the group's later children covered by
    // no entry: refused, changing nothing.
    if (!self.m_complexStack.empty()) {
        return false;
    }
    if (self.m_impl->linkedParts.empty()) {
        return stepPlain(self, direction);  // the common case: no part to look up
    }
    bool stepped = false;
    // A linked step ends the run and moves entries of its own accord, also when a
    // part's action throws.
    bool linked = true;
    const auto settle = detail::makeCleanup([&] {
        if (linked) {
            breakMerge(self);
            costsStale(self);
        }
    });
    linked = HistoryLinks::stepLinked(self, direction, &stepped);
    if (linked) {
        return stepped;
    }
    return stepPlain(self, direction);
}

// Written out rather than through asOneChange, one copy per direction; a step with
// nothing to record and no cost to count takes quickStep.
template <Direction direction>
bool CHistoryUndoManager::Impl::stepPlain(CHistoryUndoManager& self) {
    Impl& impl = *self.m_impl;
    const bool undo = direction == Direction::kUndo;
    const std::list<ICommand*>& source = sourceOf<direction>(self);
    if (source.empty()) {
        return asOneChange(self, [&impl] {
            impl.removedNoOp = nullptr;
            return false;
        });
    }
    if (!impl.changes.listening() && !tracking(self)) {
        return quickStep<direction>(self);
    }
    Change change(self, Change::EntryMoves());
    bool moved = false;
    {
        const unsigned long long marksBefore = impl.saved.marks();
        const StepNote note = beforeStep(self, source.front());
        // The entry's position, and a reference that keeps it alive for the record of
        // a failure (the failed step releases it).
        const size_t position = self.m_undoStack.size() - (undo ? 1 : 0);
        ICommand* const kept = impl.changes.listening() ? note.command : nullptr;
        if (kept) {
            kept->AddRef();
        }
        const auto letGo = detail::makeCleanup([kept] {
            if (kept) {
                kept->Release();
            }
        });
        const unsigned long long indexBefore = impl.entries.generation();
        try {
            moved = moveEntry<direction>(self);
        } catch (...) {
            failedStep(self, note, kept, position, marksBefore);
            throw;
        }
        settleStep(self, direction, note, kept, position, marksBefore, indexBefore, moved);
    }
    change.finish();
    return moved;
}

void CHistoryUndoManager::Impl::settleStep(CHistoryUndoManager& self, Direction direction, const StepNote& note,
                                           ICommand* kept, size_t position, unsigned long long marksBefore,
                                           unsigned long long indexBefore, bool moved) {
    Impl& impl = *self.m_impl;
    const bool undo = direction == Direction::kUndo;
    const std::list<ICommand*>& target = undo ? self.m_redoStack : self.m_undoStack;
    const bool atTarget = moved && !target.empty() && target.front() == note.command;
    const bool alone = atTarget && !note.edits.changed();
    if (impl.entries.unchangedSince(indexBefore)) {
        if (atTarget) {
            impl.entries.stepped(undo);
        } else {
            impl.entries.markStale();  // a failed step; rare
        }
    }
    if (!moved) {
        failedStep(self, note, kept, position, marksBefore);
    } else {
        record(self, undo ? HistoryChangeKind::kUndone : HistoryChangeKind::kRedone, note.command, position);
        afterStep(self, direction, note, alone);  // an entry that changed nothing leaves here
    }
}

template <Direction direction>
bool CHistoryUndoManager::Impl::quickStep(CHistoryUndoManager& self) {
    Impl& impl = *self.m_impl;
    const bool undo = direction == Direction::kUndo;
    Change::begun(self);
    impl.removedNoOp = nullptr;
    breakMerge(self);
    ICommand* const command = sourceOf<direction>(self).front();
    const unsigned long long editsBefore = impl.edits.value();
    const unsigned long long marksBefore = impl.saved.marks();
    const unsigned long long indexBefore = impl.entries.generation();
    const size_t position = self.m_undoStack.size() - (undo ? 1 : 0);
    bool moved = false;
    try {
        moved = moveEntry<direction>(self);
    } catch (...) {
        quickSettle(self, direction, command, editsBefore, position, marksBefore, indexBefore, false, true);
        throw;
    }
    // What settleStep would do, when it would do no more than this. The word is read
    // after the action, which may have registered an observer or set a budget.
    if (moved && impl.edits.value() == editsBefore && impl.entries.generation() == indexBefore &&
        lacks(impl.effectCast, command)) {
        if (!impl.unusual.any()) {
            assert(impl.unusualAgrees());
            impl.entries.stepped(undo);
            Change::endUsual(self);
            return true;
        }
        if (!impl.changes.listening() && !impl.costs.tracking()) {
            impl.entries.stepped(undo);
            Change::endMoved(self, true);
            return true;
        }
    }
    return quickSettle(self, direction, command, editsBefore, position, marksBefore, indexBefore, moved, false);
}

bool CHistoryUndoManager::Impl::quickSettle(CHistoryUndoManager& self, Direction direction, ICommand* command,
                                            unsigned long long editsBefore, size_t position,
                                            unsigned long long marksBefore, unsigned long long indexBefore, bool moved,
                                            bool thrown) {
    Change change(self, Change::EntryMoves(), Change::Begun());
    const StepNote note = {command, 0, detail::EditWatch(self.m_impl->edits, editsBefore)};
    if (thrown) {
        failedStep(self, note, nullptr, position, marksBefore);
        return false;  // ended unfinished: the action's exception passes on, not an observer's
    }
    settleStep(self, direction, note, nullptr, position, marksBefore, indexBefore, moved);
    change.finish();
    return moved;
}

template bool CHistoryUndoManager::Impl::quickStep<Direction::kUndo>(CHistoryUndoManager& self);
template bool CHistoryUndoManager::Impl::quickStep<Direction::kRedo>(CHistoryUndoManager& self);

template bool CHistoryUndoManager::Impl::stepPlain<Direction::kUndo>(CHistoryUndoManager& self);
template bool CHistoryUndoManager::Impl::stepPlain<Direction::kRedo>(CHistoryUndoManager& self);

// A command whose action failed or threw has left the history: the document's state
// is then unknown, unless a callback marked it saved meanwhile. (A step that did not
// move its entry failed: what the action did to the stacks meanwhile does not tell.)
void CHistoryUndoManager::Impl::failedStep(CHistoryUndoManager& self, const StepNote& note, ICommand* kept,
                                           size_t position, unsigned long long marksBefore) {
    if (self.m_impl->saved.marks() == marksBefore) {
        self.m_impl->saved.lose();
    }
    if (kept) {
        record(self, HistoryChangeKind::kStepFailed, kept, position);
    }
    afterFailedStep(self, note);
}

bool CHistoryUndoManager::Undo() { return Impl::stepCommon<Direction::kUndo>(*this); }

bool CHistoryUndoManager::Redo() { return Impl::stepCommon<Direction::kRedo>(*this); }

void CHistoryUndoManager::SetUndoDepth(int depth) {
    Impl::asOneChange(*this, [&] {
        Impl::record(*this, HistoryChangeKind::kDepthSet, nullptr, 0,
                     depth < 0 ? static_cast<size_t>(-1) : static_cast<size_t>(depth));
        if (depth <= 0) {
            CBaseUndoManager::SetUndoDepth(depth);  // 0 clears through ClearUndoStack, which keeps the clean point
            return true;
        }
        Impl::setDepth(*this, depth);  // keeps the saved point and the costs
        return true;
    });
}

void CHistoryUndoManager::ClearUndoStack() {
    Impl::asOneChange(*this, [&] {
        // Clearing does not change the document: a clean document stays clean.
        m_impl->saved.cleared(IsClean());
        Impl::breakMerge(*this);
        HistoryLinks::detachAll(*this);
        const detail::EditWatch editsBefore(m_impl->edits);
        const size_t entries = m_undoStack.size() + m_redoStack.size() + m_impl->tree.abandoned();
        if (entries != 0) {
            Impl::record(*this, HistoryChangeKind::kCleared, nullptr, m_undoStack.size(), entries);
        }
        Impl::dropTree(*this, false);
        const unsigned long long indexBefore = m_impl->entries.generation();
        CBaseUndoManager::ClearUndoStack();
        if (m_impl->entries.unchangedSince(indexBefore)) {
            m_impl->entries.cleared();
        }
        Impl::treeCleared(*this);
        Impl::costsCleared(*this, editsBefore);
        return true;
    });
}

CBaseCommand* CHistoryUndoManager::CreateComplex(const char* name, bool* isOutermost) {
    return Impl::asOneChange(*this, [&] {
        const ICommand* const frontBefore = m_undoStack.empty() ? nullptr : m_undoStack.front();
        // The group's entry is inserted at the current point, below the redo states: a
        // clean point there moves up. A sink that throws leaves the group open with its
        // entry all the same. (What sinks did meanwhile has moved the current point.)
        Impl::breakMerge(*this);
        const detail::EditWatch editsBefore(m_impl->edits);
        const size_t depthBefore = m_complexStack.size();
        const CBaseCommand* const innermostBefore = m_complexStack.empty() ? nullptr : m_complexStack.front();
        const size_t undoBefore = m_undoStack.size();
        const unsigned long long indexBefore = m_impl->entries.generation();
        const auto settle = detail::makeCleanup([&] {
            const bool entryMade = !m_undoStack.empty() && m_undoStack.front() != frontBefore &&
                                   !m_complexStack.empty() && m_undoStack.front() == m_complexStack.back();
            if (entryMade) {  // (entryMade: the undo stack is not empty)
                m_impl->saved.inserted(m_undoStack.size() - 1);
            }
            if (m_impl->entries.unchangedSince(indexBefore)) {
                if (entryMade && m_undoStack.size() == undoBefore + 1) {
                    m_impl->entries.pushed(m_undoStack.front());
                } else if (m_undoStack.size() != undoBefore) {
                    m_impl->entries.markStale();
                }
            }
            // Opened also when a sink threw after the open.
            if (m_complexStack.size() == depthBefore + 1 && m_complexStack.front() != innermostBefore) {
                Impl::record(*this, HistoryChangeKind::kGroupOpened, m_complexStack.front(),
                             m_undoStack.size() - (entryMade ? 1 : 0), m_complexStack.size());
            }
            if (editsBefore.changed()) {
                Impl::costsStale(*this);
            }
            // No limit here: an empty group may yet close without a trace, so what it
            // would push out stays until something is recorded into it.
        });
        return CBaseUndoManager::CreateComplex(name, isOutermost);
    });
}

void CHistoryUndoManager::CloseComplex() {
    Impl::asOneChange(*this, [&] {
        Impl::breakMerge(*this);
        const detail::EditWatch editsBefore(m_impl->edits);
        const size_t entriesBefore = m_undoStack.size();
        const bool outermost = m_complexStack.size() == 1;
        // An empty inner group leaves its parent, which may report a cost of its own.
        const bool leavesParent = m_complexStack.size() > 1 && m_complexStack.front()->IsEmpty();
        // The entry the base close takes back: an empty outermost group's, at the front.
        CBaseCommand* const closing = GetComplexStackCount() == 1 && !m_complexStack.empty() &&
                                              m_complexStack.front()->IsEmpty() && !m_undoStack.empty() &&
                                              m_undoStack.front() == m_complexStack.front()
                                          ? m_complexStack.front()
                                          : nullptr;
        const long long undoBefore = countOf(m_undoStack.size());
        const long long cleanBefore = m_impl->saved.index();
        const size_t depthBefore = m_complexStack.size();
        // Held over the close, which may release the entry's reference: afterwards it
        // tells whether the entry was taken back for good. The innermost group is held
        // for its record as well (an empty inner one leaves its parent).
        CBaseCommand* const innermost =
            m_impl->changes.listening() && !m_complexStack.empty() ? m_complexStack.front() : nullptr;
        CBaseCommand* const held[2] = {closing, innermost};
        for (CBaseCommand* each : held) {
            if (each) {
                each->AddRef();
            }
        }
        const auto release = detail::makeCleanup([held] {
            for (CBaseCommand* each : held) {
                if (each) {
                    each->Release();
                }
            }
        });
        // Recorded once the close is done and before the limits trim anything (also when
        // the close ends in an exception), so that records follow the edits' order.
        bool toldClose = false;
        const auto tellClose = [&] {
            if (toldClose) {
                return;
            }
            toldClose = true;
            if (innermost &&
                std::find(m_complexStack.begin(), m_complexStack.end(), innermost) == m_complexStack.end()) {
                const bool gone = innermost == closing && innermost->IsEmpty();
                Impl::record(*this, gone ? HistoryChangeKind::kGroupTakenBack : HistoryChangeKind::kGroupClosed,
                             innermost, gone ? static_cast<size_t>(undoBefore - 1) : m_undoStack.size(), depthBefore);
            }
        };
        const auto told = detail::makeCleanup(tellClose);
        const unsigned long long indexBefore = m_impl->entries.generation();
        CBaseUndoManager::CloseComplex();
        if (m_impl->entries.unchangedSince(indexBefore) && m_undoStack.size() != entriesBefore) {
            if (closing && m_undoStack.size() + 1 == entriesBefore) {
                m_impl->entries.nextRemoved(true);
            } else {
                m_impl->entries.markStale();
            }
        }
        if (leavesParent || m_undoStack.size() != entriesBefore) {
            Impl::costsStale(*this);  // an entry taken back may have reported a cost of its own
        }
        // Taken back for good (not given back because a sink recorded into the group or
        // kept it open): the positions from it on move down, unless a sink set the clean
        // point meanwhile, on the history without the entry.
        const bool takenBack = closing && closing->IsEmpty() &&
                               std::find(m_complexStack.begin(), m_complexStack.end(), closing) == m_complexStack.end();
        if (takenBack && m_impl->saved.index() == cleanBefore) {
            m_impl->saved.removed(static_cast<size_t>(undoBefore - 1));
        }
        if (editsBefore.changed()) {
            Impl::costsStale(*this);
        }
        tellClose();
        if (outermost) {
            Impl::applyLimits(*this);  // what the open group kept may go now
        }
        return true;
    });
}

// --- several steps --------------------------------------------------------------------

size_t CHistoryUndoManager::Impl::steps(CHistoryUndoManager& self, Direction direction, size_t count) {
    return asOneChange(self, [&] {
        size_t done = 0;
        while (done < count && (direction == Direction::kUndo ? self.Undo() : self.Redo())) {
            ++done;
        }
        return done;
    });
}

size_t CHistoryUndoManager::UndoSteps(size_t count) { return Impl::steps(*this, Direction::kUndo, count); }

size_t CHistoryUndoManager::RedoSteps(size_t count) { return Impl::steps(*this, Direction::kRedo, count); }

bool CHistoryUndoManager::Impl::stepTo(CHistoryUndoManager& self, Direction direction, ICommand* command) {
    const bool undo = direction == Direction::kUndo;
    const std::list<ICommand*>& stack = undo ? self.m_undoStack : self.m_redoStack;
    const std::list<ICommand*>::const_iterator found = std::find(stack.begin(), stack.end(), command);
    if (!command || found == stack.end()) {
        return false;
    }
    const size_t count = static_cast<size_t>(std::distance(stack.begin(), found)) + 1;
    return asOneChange(self, [&] {
        // Reached only when every step succeeded and the command has just crossed: a
        // step on the way may have recorded something that pushed it further away.
        // (The command may also stand in another entry: the count tells them apart.)
        // A command that changed nothing has crossed by leaving the history.
        const size_t done = steps(self, direction, count);
        return done == count && ((undo ? self.GetNextRedoCommand() : self.GetNextUndoCommand()) == command ||
                                 self.m_impl->removedNoOp == command);
    });
}

bool CHistoryUndoManager::UndoTo(ICommand* command) { return Impl::stepTo(*this, Direction::kUndo, command); }

bool CHistoryUndoManager::RedoTo(ICommand* command) { return Impl::stepTo(*this, Direction::kRedo, command); }

// --- the group scope ------------------------------------------------------------------

// Hidden: nested in an exported class, it would otherwise be exported with it.
struct KEST_FWK_NO_EXPORT ComplexCommandScope::Impl {
    ICommandManager* manager;
    CBaseCommand* complex;
    bool open;
    /// A Cancel under way: the Close and Cancel a callback makes meanwhile are refused.
    bool cancelling;

    bool close();
};

ComplexCommandScope::ComplexCommandScope(ICommandManager* manager, const char* name)
    : m_impl(new Impl{manager, nullptr, false, false}) {
    if (!manager) {
        return;
    }
    try {
        m_impl->complex = manager->CreateComplex(name, nullptr);
    } catch (...) {
        delete m_impl;
        throw;
    }
    if (m_impl->complex) {
        m_impl->complex->AddRef();  // the scope's own: the group may outlive its stack entry
        m_impl->open = true;
    }
}

ComplexCommandScope::~ComplexCommandScope() {
    // A destructor must not throw: a group that a throwing sink kept open stays open
    // on the manager.
    try {
        Close();
    } catch (...) {
    }
    if (m_impl->complex) {
        m_impl->complex->Release();
    }
    delete m_impl;
}

CBaseCommand* ComplexCommandScope::GetComplex() const { return m_impl->complex; }

bool ComplexCommandScope::IsOpen() const { return m_impl->open; }

namespace {

// Reads the protected stacks of the library's managers, for a scope that holds a
// manager only by its interface.
struct StackAccess : CBaseUndoManager {
    /// Whether `complex` is still on the complex stack of `manager`.
    static bool isOpen(ICommandManager* manager, CBaseCommand* complex) {
        CBaseCommandManager* base = dynamic_cast<CBaseCommandManager*>(manager);
        if (!base) {
            return manager->GetTopComplex() == complex;  // all an interface shows
        }
        const std::list<CBaseCommand*>& stack = base->*(&StackAccess::m_complexStack);
        return std::find(stack.begin(), stack.end(), complex) != stack.end();
    }
    /// The redo stack of an undo manager, or null.
    static std::list<ICommand*>* redoStack(ICommandManager* manager) {
        CBaseUndoManager* undo = dynamic_cast<CBaseUndoManager*>(manager);
        return undo ? &(undo->*(&StackAccess::m_redoStack)) : nullptr;
    }
    /// The outermost open complex command of `manager`, or null.
    static CBaseCommand* outermost(ICommandManager* manager) {
        CBaseCommandManager* base = dynamic_cast<CBaseCommandManager*>(manager);
        if (!base) {
            return nullptr;
        }
        const std::list<CBaseCommand*>& stack = base->*(&StackAccess::m_complexStack);
        return stack.empty() ? nullptr : stack.back();
    }
};

}  // namespace

bool ComplexCommandScope::Impl::close() {
    if (!open || manager->GetTopComplex() != complex) {
        return false;
    }
    // Whether the close happened, also when it ends by an exception: a sink that throws
    // leaves the group open, an observer that throws after the close does not. A sink
    // may have opened another group over this one meanwhile: the close then did not
    // happen, and the group is still the host's to close.
    const auto settle = detail::makeCleanup([this] { open = StackAccess::isOpen(manager, complex); });
    manager->CloseComplex();
    return !StackAccess::isOpen(manager, complex);
}

bool ComplexCommandScope::Close() { return !m_impl->cancelling && m_impl->close(); }

bool CHistoryUndoManager::Impl::cancelChildren(ICommandManager* manager, CBaseCommand* complex) {
    // An undo while the group was open moved the entry of the nest it belongs to into
    // the redo stack: its children are undone already, and its entry goes with it.
    std::list<ICommand*>* const redo = StackAccess::redoStack(manager);
    CBaseCommand* const outermost = StackAccess::outermost(manager);
    const bool undoneAlready = redo && outermost && std::find(redo->begin(), redo->end(), outermost) != redo->end();
    if (CHistoryUndoManager* history = dynamic_cast<CHistoryUndoManager*>(manager)) {
        Impl& state = *history->m_impl;
        state.entries.markStale();  // the group's entry may leave the redo stack from anywhere
        if (undoneAlready) {
            // The document does not change; a point saved past the group's entry goes with it.
            const std::list<ICommand*>::iterator entry = std::find(redo->begin(), redo->end(), complex);
            const size_t entryPosition =
                history->m_undoStack.size() + static_cast<size_t>(std::distance(redo->begin(), entry));
            if (entry != redo->end()) {
                state.saved.discardedPast(entryPosition);
            }
        } else if (!complex->IsEmpty() && history->IsClean()) {
            // A point saved inside the group is the state the undo takes the document away from.
            state.saved.lose();
        }
    }
    const bool undone = undoneAlready || complex->UndoAction();
    {
        // The children leave the list before they are released: a destructor that
        // calls back (an Undo, say) finds an empty group, not released entries.
        std::vector<ICommand*> children;
        children.swap(CInternalCommandUnlock::GetCommandList(complex));
        const auto releaseChildren = detail::makeCleanup([&children] {
            for (ICommand* child : children) {
                if (child) {
                    child->Release();
                }
            }
        });
    }
    // Looked up again: a child's destructor may have moved or dropped it.
    if (undoneAlready && outermost == complex) {
        const std::list<ICommand*>::iterator entry = std::find(redo->begin(), redo->end(), complex);
        if (entry != redo->end()) {
            redo->erase(entry);
            complex->Release();  // the canceller's own reference keeps the group alive
        }
    }
    return undone;
}

bool ComplexCommandScope::Cancel() {
    if (!m_impl->open || m_impl->manager->GetTopComplex() != m_impl->complex || m_impl->cancelling) {
        return false;
    }
    // A child's undo that cancelled or closed the group again would undo it twice.
    m_impl->cancelling = true;
    Impl& scope = *m_impl;
    const auto done = detail::makeCleanup([&scope] { scope.cancelling = false; });
    CHistoryUndoManager* history = dynamic_cast<CHistoryUndoManager*>(m_impl->manager);
    if (!history) {
        const bool undone = CHistoryUndoManager::Impl::cancelChildren(m_impl->manager, m_impl->complex);
        return m_impl->close() && undone;
    }
    return CHistoryUndoManager::Impl::asOneChange(*history, [&] {
        CHistoryUndoManager::Impl::costsStale(*history);  // the children go behind the history's back
        CHistoryUndoManager::Impl::record(*history, HistoryChangeKind::kGroupCancelled, m_impl->complex,
                                          history->m_undoStack.size(), history->m_complexStack.size());
        const bool undone = CHistoryUndoManager::Impl::cancelChildren(history, m_impl->complex);
        return m_impl->close() && undone;
    });
}

// --- recording what the host already did -------------------------------------------

namespace {

// Reaches the protected recording hook of any manager, dispatching virtually.
struct RecordingAccess : CBaseCommandManager {
    static bool wouldContainItself(CBaseCommandManager& manager, ICommand* command) {
        return detail::wouldContainItself(manager.*(&RecordingAccess::m_complexStack), command);
    }
    static void record(CBaseCommandManager& manager, ICommand* command) {
        void (CBaseCommandManager::*addCommand)(ICommand*, bool) = &RecordingAccess::AddCommand;
        (manager.*addCommand)(command, true);
    }
};

}  // namespace

// The library's free functions reach a history manager's change through here.
struct HistoryAccess {
    template <typename Operation>
    static bool asOneChange(CHistoryUndoManager& history, Operation operation) {
        return CHistoryUndoManager::Impl::asOneChange(history, operation);
    }
};

bool RecordCommand(CBaseCommandManager* manager, ICommand* command) {
    if (!manager || !command || RecordingAccess::wouldContainItself(*manager, command)) {
        return false;
    }
    // On a history manager, what an overriding AddCommand does besides (trimming, say)
    // is part of the one change, as it is through ExecuteCommand.
    CHistoryUndoManager* history = dynamic_cast<CHistoryUndoManager*>(manager);
    if (history) {
        return HistoryAccess::asOneChange(*history, [&] {
            RecordingAccess::record(*manager, command);
            return true;
        });
    }
    RecordingAccess::record(*manager, command);
    return true;
}

}  // namespace fwk
}  // namespace kest
