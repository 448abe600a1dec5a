// What the history manager does to entries beyond moving them between the stacks:
// merging, dropping commands that changed nothing, and the depth and cost limits.
#include <kest/fwk/history.h>

#include "cleanup.h"
#include "execute_steps.h"
#include "history_impl.h"
#include "interface_members.h"
#include "noinline.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <iterator>
#include <list>
#include <new>
#include <typeinfo>
#include <vector>

namespace kest {
namespace fwk {

KEST_FWK_DEFINE_INTERFACE_MEMBERS(IMergeableCommand)

KEST_FWK_DEFINE_INTERFACE_MEMBERS(IEffectReport)

KEST_FWK_DEFINE_INTERFACE_MEMBERS(ICostReport)

namespace {

typedef std::list<ICommand*> CommandStack;

}  // namespace

// A group that does not report costs what its children cost. The list is walked by
// index: a child's report may change it.
size_t CHistoryUndoManager::Impl::childrenCost(Impl& impl, ICommand* command) {
    size_t sum = 0;
    if (CBaseCommand* group = crossCast<CBaseCommand>(impl.groupCast, command)) {
        const std::vector<ICommand*>& children = CInternalCommandUnlock::GetCommandList(group);
        for (size_t i = 0; i < children.size(); ++i) {
            if (!impl.isShown(group, i)) {
                sum += costOf(impl, children[i]);
            }
        }
    }
    return sum;
}

// Whether the report says the action just run changed nothing; an exception counts
// as no and is kept in `error` (the first one only).
bool CHistoryUndoManager::Impl::changedNothing(Impl& impl, ICommand* command, detail::FirstException& error) {
    return reportsNoChange(crossCast<IEffectReport>(impl.effectCast, command), error);
}

bool CHistoryUndoManager::Impl::reportsNoChange(IEffectReport* report, detail::FirstException& error) {
    if (!report) {
        return false;
    }
    try {
        return report->ChangedNothing();
    } catch (...) {
        error.keep();
        return false;
    }
}

namespace {

// Holds a reference for the scope: a callback may drop every other one.
class Hold {
public:
    explicit Hold(ICommand* command) : m_command(command) {
        if (m_command) {
            m_command->AddRef();
        }
    }
    ~Hold() {
        if (m_command) {
            m_command->Release();
        }
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    ICommand* m_command;
};

}  // namespace

// --- merging ---------------------------------------------------------------------------

namespace {

// The children of the innermost open group, or null when none is open.
std::vector<ICommand*>* openChildren(const std::list<CBaseCommand*>& complexStack) {
    return complexStack.empty() ? nullptr : &CInternalCommandUnlock::GetCommandList(complexStack.front());
}

}  // namespace

KEST_FWK_ALWAYS_INLINE void CHistoryUndoManager::Impl::applyMerge(CHistoryUndoManager& self, ICommand* command,
                                                                  ICommand* candidate, CBaseCommand* group,
                                                                  bool annulled, size_t costBefore) {
    Impl& impl = *self.m_impl;
    std::vector<ICommand*>* children = openChildren(self.m_complexStack);
    const bool inPlace =
        group ? self.m_complexStack.front() == group && !children->empty() && children->back() == candidate
              : self.m_complexStack.empty() && !self.m_undoStack.empty() && self.m_undoStack.front() == candidate;
    const size_t position = self.m_undoStack.size();
    edited(self);  // the entry changed in place
    if (impl.changes.listening()) {
        const size_t at = group || position == 0 ? position : position - 1;
        const size_t depth = group ? self.m_complexStack.size() : 0;
        record(self, HistoryChangeKind::kTakenIn, command, at, depth);
        record(self, annulled ? HistoryChangeKind::kAnnulled : HistoryChangeKind::kMerged, candidate, at, depth);
    }
    // An annulled child or entry, out of the history, released once the merge is done.
    ICommand* gone = nullptr;
    if (!inPlace) {
        costsStale(self);
    } else if (annulled) {
        gone = candidate;
        if (group) {
            children->pop_back();
        } else {
            self.m_undoStack.pop_front();
            impl.entries.nextRemoved(true);
        }
        changeCost(self, group, costBefore, 0);
        breakMerge(self);
    } else if (tracking(self)) {
        const detail::EditWatch before(impl.edits);
        const size_t costAfter = costOf(*self.m_impl, candidate);
        if (before.changed()) {
            costsStale(self);
        } else {
            changeCost(self, group, costBefore, costAfter);
        }
    }
    // As for any recording: the redo stack goes (or becomes a branch), with a saved
    // point there, and one at the current point when the change went into an open group.
    try {
        keepRedo(self);
    } catch (const std::bad_alloc&) {
        // released as without branching: the merge is done already
    }
    impl.saved.discardedPast(position);
    if (group) {
        impl.saved.changedAt(position);
    }
    impl.entries.redoDiscarded();  // ClearStack detaches them before any release runs
    if (!self.m_redoStack.empty()) {
        const detail::EditWatch beforeClear(impl.edits);
        record(self, HistoryChangeKind::kRedoDiscarded, nullptr, self.m_undoStack.size(), self.m_redoStack.size());
        self.ClearStack(self.m_redoStack);
        if (beforeClear.changed()) {
            costsStale(self);
        }
    }
    impl.costs.redoDiscarded();  // (nothing while stale)
    const auto settle = detail::makeCleanup([&self, gone] {
        if (gone) {
            gone->Release();  // the child list's or the entry's reference
        }
        applyLimits(self);  // a merge into a group's child grows the group's entry too
    });
    tellSinks(self, command, group);
}

// Sinks hear of a merged command as of any recording. Inside a group they find it as
// the group's last child while they are told; it leaves the list right after, also when
// a sink recorded behind it: the older command holds it already, or it was annulled.
KEST_FWK_ALWAYS_INLINE void CHistoryUndoManager::Impl::tellSinks(CHistoryUndoManager& self, ICommand* command,
                                                                 CBaseCommand* group) {
    if (!group) {
        if (self.m_complexStack.empty()) {
            self.CBaseCommandManager::AddCommand(command, true);  // no group open: the sinks only
        }
        return;
    }
    if (self.m_complexStack.empty() || self.m_complexStack.front() != group) {
        return;
    }
    Impl& impl = *self.m_impl;
    std::vector<ICommand*>& children = CInternalCommandUnlock::GetCommandList(group);
    const size_t childCount = children.size();
    const Impl::ShownChild shown{group, childCount, impl.shown};
    impl.shown = &shown;
    const auto takeOut = detail::makeCleanup([&] {
        impl.shown = shown.outer;
        if (children.size() > childCount && children[childCount] == command) {
            children.erase(children.begin() + static_cast<std::ptrdiff_t>(childCount));
            command->Release();
        }
    });
    self.CBaseCommandManager::AddCommand(command, true);
}

KEST_FWK_ALWAYS_INLINE bool CHistoryUndoManager::Impl::recordOtherwise(CHistoryUndoManager& self, ICommand* command,
                                                                       bool addRef, detail::FirstException& error,
                                                                       bool& held, bool& askedHost) {
    Impl& impl = *self.m_impl;
    askedHost = false;
    if (command) {
        IEffectReport* const report = crossCast<IEffectReport>(impl.effectCast, command);
        askedHost = report != nullptr;
        // A command that changed nothing leaves no trace: the redo stack and the saved
        // point still describe the document.
        const detail::EditWatch before(impl.edits);
        if (reportsNoChange(report, error) && !before.changed()) {
            record(self, HistoryChangeKind::kDroppedNoOp, command, self.m_undoStack.size());
            if (!addRef) {
                command->Release();
            }
            return true;
        }
    }
    // The run goes on only from what was recorded last, where it was recorded, and
    // never from the entry the saved point needs.
    ICommand* candidate = nullptr;
    CBaseCommand* group = self.m_complexStack.empty() ? nullptr : self.m_complexStack.front();
    // With the newest-entry rule the run does not matter: whatever is newest is offered.
    const bool newest = impl.mergeNewestEntry;
    const bool run = impl.mergeRun.candidate() && impl.mergeRun.group() == group && self.m_redoStack.empty();
    if (command && !impl.mergeRun.hookRunning() && (newest || run) && !impl.saved.isAt(self.m_undoStack.size())) {
        if (!group) {
            if (!self.m_undoStack.empty() && (newest || self.m_undoStack.front() == impl.mergeRun.candidate())) {
                candidate = self.m_undoStack.front();
            }
        } else {
            const std::vector<ICommand*>& children = CInternalCommandUnlock::GetCommandList(group);
            if (!children.empty() && (newest || children.back() == impl.mergeRun.candidate()) &&
                !impl.isShown(group, children.size() - 1)) {
                candidate = children.back();
            }
        }
    }
    IMergeableCommand* mergeable = candidate ? crossCast<IMergeableCommand>(impl.mergeCast, candidate) : nullptr;
    if (!mergeable) {
        return false;
    }
    askedHost = true;
    // The command needs no hold: the caller keeps a reference (or handed one over)
    // for the whole call. The candidate and the group a callback may release.
    const Hold holdCandidate(candidate);
    const Hold holdGroup(group);
    const size_t costBefore = trackedCost(self, candidate);
    const detail::EditWatch before(impl.edits);
    MergeResult result = MergeResult::kRefused;
    impl.mergeRun.setHookRunning(true);
    try {
        result = mergeable->MergeWith(command);
    } catch (...) {
        error.keep();
        result = MergeResult::kRefused;
    }
    impl.mergeRun.setHookRunning(false);
    if (before.changed()) {
        result = MergeResult::kRefused;  // the call changed the history: its answer no longer fits
    }
    if (result == MergeResult::kMerged) {
        const detail::EditWatch beforeReport(impl.edits);
        if (changedNothing(*self.m_impl, candidate, error) && !beforeReport.changed()) {
            result = MergeResult::kAnnulled;
        }
    }
    if (result != MergeResult::kMerged && result != MergeResult::kAnnulled) {
        // Stored on its own; an exception of the hook passes on after that. The hook
        // may have released every other reference (by clearing the redo stack it was
        // in): the caller keeps this one until the command is stored.
        command->AddRef();
        held = true;
        return false;
    }
    applyMerge(self, command, candidate, group, result == MergeResult::kAnnulled, costBefore);
    if (!addRef) {
        command->Release();  // the reference handed over: nothing stores the command
    }
    error.rethrowIfAny();
    return true;
}

// A recording that a sink's exception ended has stored its command all the same, unless
// memory ran out first. The stacks tell which; when a sink's edit leaves them unable to,
// the records are lost rather than told wrong.
bool CHistoryUndoManager::Impl::storedBeforeAThrow(CHistoryUndoManager& self, ICommand* command, bool intoGroup,
                                                   size_t undoBefore, size_t childrenBefore,
                                                   const detail::EditWatch& editsBefore) {
    bool stored = false;
    if (!intoGroup) {
        stored = self.m_undoStack.size() == undoBefore + 1 && self.m_undoStack.front() == command;
    } else if (!self.m_complexStack.empty()) {
        const std::vector<ICommand*>& children = CInternalCommandUnlock::GetCommandList(self.m_complexStack.front());
        stored = children.size() == childrenBefore + 1 && children.back() == command;
    }
    if (!stored && editsBefore.changed()) {
        self.m_impl->changes.lose();
    }
    return stored;
}

KEST_FWK_ALWAYS_INLINE void CHistoryUndoManager::Impl::recordInline(CHistoryUndoManager& self, ICommand* command,
                                                                    bool addRef) {
    // A report or merge hook's exception, passed on once the command is stored.
    detail::FirstException error;
    bool held = false;
    const auto letGo = detail::makeCleanup([&] {
        if (held) {
            command->Release();
        }
    });
    bool askedHost = false;
    if (recordOtherwise(self, command, addRef, error, held, askedHost)) {
        return;  // dropped as a no-op, or merged
    }
    const size_t undoBefore = self.m_undoStack.size();
    size_t redoBefore = self.m_redoStack.size();
    const size_t depthBefore = self.m_complexStack.size();
    const detail::EditWatch editsBefore(self.m_impl->edits);
    const bool intoGroup = !self.m_complexStack.empty();
    const size_t childrenBefore =
        intoGroup ? CInternalCommandUnlock::GetCommandList(self.m_complexStack.front()).size() : 0;
    unsigned long long indexBefore = self.m_impl->entries.generation();
    bool ended = false;
    // A recording discards the redo stack: a clean point there is gone. One that
    // went into an open group changed the state at the current point as well, and
    // so did one that ended in an exception (a sink's, or running out of memory
    // before the command was stored anywhere: it ran all the same).
    const auto recorded = detail::makeCleanup([&] {
        if (self.m_impl->entries.unchangedSince(indexBefore)) {
            indexRecording(self, command, ended && !intoGroup, undoBefore);
        }
        self.m_impl->saved.discardedPast(undoBefore);
        if (intoGroup || !ended) {
            self.m_impl->saved.changedAt(undoBefore);
        }
        if (self.m_impl->changes.listening() &&
            (ended || storedBeforeAThrow(self, command, intoGroup, undoBefore, childrenBefore, editsBefore))) {
            recordRecording(self, command, undoBefore, redoBefore, intoGroup ? depthBefore : 0);
        }
        // After the accounting, which tells a callback's edit from this one by the count.
        const auto counted = detail::makeCleanup([&self] { edited(self); });
        afterRecording(self, command, undoBefore, editsBefore);
    });
    // With branching, the redo entries are kept instead of discarded; running out of
    // memory here ends the recording as it does in the base class.
    keepRedo(self);
    indexBefore = self.m_impl->entries.generation();  // a branch's splice told the index itself
    redoBefore = self.m_redoStack.size();
    if (!error) {
        if (!askedHost) {
            detail::passOn(self.m_complexStack, command);  // checked above, and no host code ran since
        }
        self.CBaseUndoManager::AddCommand(command, addRef);
        ended = true;
        return;
    }
    try {
        self.CBaseUndoManager::AddCommand(command, addRef);
        ended = true;
    } catch (...) {
        // the first exception passes on
    }
    error.rethrowIfAny();
}

void CHistoryUndoManager::Impl::recordOne(CHistoryUndoManager& self, ICommand* command, bool addRef) {
    recordInline(self, command, addRef);
}

// On an object of this very class no hook is overridden: InternalExecuteCommand (the
// base's) and AddCommand (its nested path, in history.cpp) are taken without their
// virtual calls and with the recording inline, in the same order and with the same
// checks.
bool CHistoryUndoManager::ExecuteCommand(ICommand* command, bool record) {
    if (!Impl::ownHooks(*this)) {
        return Impl::executeOverridden(*this, command, record);
    }
    return Impl::executeOwn(*this, command, record);
}

KEST_FWK_NOINLINE bool CHistoryUndoManager::Impl::executeOwn(CHistoryUndoManager& self, ICommand* command,
                                                             bool record) {
    Change change(self);
    const bool done = detail::executeSteps(
        self.m_complexStack, command, record,
        [&] { return command->DoAction(); },  // the base's InternalExecuteCommand, given a command
        [&] {
            // AddCommand inside a change under way
            if (detail::refuseOwnDescendant(self.m_complexStack, command, true)) {
                return;
            }
            recordInline(self, command, true);
            if (self.m_impl->tree.on) {
                followPath(self);
            }
        });
    change.finish();
    return done;
}

KEST_FWK_NOINLINE bool CHistoryUndoManager::Impl::executeOverridden(CHistoryUndoManager& self, ICommand* command,
                                                                    bool record) {
    // The base's steps, written out: one call less on every execution.
    return asOneChange(self, [&] {
        return detail::executeSteps(
            self.m_complexStack, command, record, [&] { return self.InternalExecuteCommand(command); },
            [&] { self.AddCommand(command, true); });
    });
}

// A group costs what its children cost: a change inside the open groups counts
// where the outermost one is an entry. Kept track of only in the usual case, its
// entry at the front; recounted otherwise.
void CHistoryUndoManager::Impl::changeCost(CHistoryUndoManager& self, const CBaseCommand* group, size_t before,
                                           size_t after) {
    Impl& impl = *self.m_impl;
    if (!tracking(self)) {
        return;
    }
    if (group) {
        // Counted one by one only up the usual nest, each open group the last child of
        // the next, to the front entry; then a group on the way that reports a cost of
        // its own takes the change in. Any other shape is recounted.
        const ICommand* const entry = self.m_undoStack.empty() ? nullptr : self.m_undoStack.front();
        bool reported = false;
        std::list<CBaseCommand*>::const_iterator open = self.m_complexStack.begin();
        for (;; ++open) {
            if (open == self.m_complexStack.end()) {
                costsStale(self);
                return;
            }
            reported = reported || crossCast<ICostReport>(impl.costCast, *open) != nullptr;
            if (*open == entry) {
                break;
            }
            const std::list<CBaseCommand*>::const_iterator outer = std::next(open);
            const std::vector<ICommand*>* children =
                outer == self.m_complexStack.end() ? nullptr : &CInternalCommandUnlock::GetCommandList(*outer);
            if (!children || children->empty() || children->back() != *open) {
                costsStale(self);
                return;
            }
        }
        if (reported) {
            return;
        }
    }
    impl.costs.entryChanged(before, after);
}

void CHistoryUndoManager::Impl::afterRecording(CHistoryUndoManager& self, ICommand* command, size_t undoBefore,
                                               const detail::EditWatch& editsBefore) {
    Impl& impl = *self.m_impl;
    // The run goes on from where the command went, if it is still there.
    breakMerge(self);
    if (command) {
        if (self.m_complexStack.empty()) {
            if (!self.m_undoStack.empty() && self.m_undoStack.front() == command) {
                impl.mergeRun.continueFrom(command, nullptr);
            }
        } else {
            const std::vector<ICommand*>& children = *openChildren(self.m_complexStack);
            if (!children.empty() && children.back() == command) {
                impl.mergeRun.continueFrom(command, self.m_complexStack.front());
            }
        }
    }
    if (tracking(self)) {
        if (editsBefore.changed()) {
            costsStale(self);
        } else {
            if (self.m_redoStack.empty()) {
                impl.costs.redoDiscarded();
            }
            const bool entry = self.m_undoStack.size() == undoBefore + 1 && self.m_undoStack.front() == command;
            const bool child = impl.mergeRun.group() != nullptr;  // it went into the open group
            if (entry || child) {
                const size_t cost = costOf(*self.m_impl, command);
                if (editsBefore.changed()) {
                    costsStale(self);
                } else if (entry) {
                    impl.costs.entryAdded(cost);
                } else {
                    changeCost(self, impl.mergeRun.group(), 0, cost);
                }
            } else if (self.m_undoStack.size() != undoBefore) {
                costsStale(self);
            }
        }
    }
    applyLimits(self);
}

// --- steps -------------------------------------------------------------------------------

void CHistoryUndoManager::Impl::askedAfterStep(CHistoryUndoManager& self, Direction direction, const StepNote& note,
                                               IEffectReport* report) {
    Impl& impl = *self.m_impl;
    const bool undo = direction == Direction::kUndo;
    std::list<ICommand*>& target = undo ? self.m_redoStack : self.m_undoStack;
    detail::FirstException error;
    const detail::EditWatch before(impl.edits);
    if (reportsNoChange(report, error) && !before.changed() && !target.empty() && target.front() == note.command) {
        // The states on either side of the entry are one: the positions past it move down.
        CommandStack removed;
        removed.splice(removed.begin(), target, target.begin());
        impl.entries.nextRemoved(!undo);
        impl.saved.removed(self.m_undoStack.size());
        impl.costs.removed(!undo, note.cost);
        impl.removedNoOp = note.command;
        edited(self);
        record(self, HistoryChangeKind::kNoOpRemoved, note.command, self.m_undoStack.size());
        removed.front()->Release();
    } else if (before.changed()) {
        costsStale(self);
    }
    error.rethrowIfAny();
}

void CHistoryUndoManager::Impl::afterFailedStep(CHistoryUndoManager& self, const StepNote& note) {
    if (note.command) {
        costsStale(self);  // rare: recounted when next needed
    }
}

// --- limits --------------------------------------------------------------------------------

namespace {

bool isOpen(const std::list<CBaseCommand*>& complexStack, const ICommand* command) {
    return std::find(complexStack.begin(), complexStack.end(), command) != complexStack.end();
}

}  // namespace

// The far end of either stack: the oldest undo entry (the start of the history goes
// with it) or the redo entry farthest from the current point (the state it led to).
bool CHistoryUndoManager::Impl::dropFarEnd(CHistoryUndoManager& self, Direction stack) {
    Impl& impl = *self.m_impl;
    const bool undo = stack == Direction::kUndo;
    CommandStack& entries = undo ? self.m_undoStack : self.m_redoStack;
    if (entries.empty() || isOpen(self.m_complexStack, entries.back())) {
        return false;
    }
    ICommand* const far = entries.back();
    const detail::EditWatch before(impl.edits);
    const size_t cost = tracking(self) ? costOf(*self.m_impl, far) : 0;
    if (before.changed()) {
        costsStale(self);
        return true;  // looked at again from scratch
    }
    const size_t last = self.m_undoStack.size() + self.m_redoStack.size();
    if (undo) {
        record(self, HistoryChangeKind::kTrimmed, far, 0);
        impl.saved.oldestDropped();  // the positions move down by one
    } else {
        record(self, HistoryChangeKind::kRedoTrimmed, far, last - 1);
        impl.saved.changedAt(last);
    }
    entries.pop_back();  // out of the history before any host code runs
    if (undo) {
        impl.entries.oldestDropped(far);
    } else {
        impl.entries.farthestRedoDropped();
    }
    impl.costs.removed(undo, cost);
    // A run from an entry ends with an entry of that command; a run inside the open
    // group goes on, its candidate being a child that no trim drops.
    if (!impl.mergeRun.group() && impl.mergeRun.candidate() == far) {
        breakMerge(self);
    }
    far->Release();
    return true;
}

void CHistoryUndoManager::Impl::enforceLimits(CHistoryUndoManager& self) {
    Impl& impl = *self.m_impl;
    if (!impl.tree.branches().empty()) {
        limitBranches(self);
    }
    if (self.m_undoDepth >= 0) {
        const size_t depth = static_cast<size_t>(self.m_undoDepth);
        while (self.m_undoStack.size() > depth && dropFarEnd(self, Direction::kUndo)) {
        }
        while (!self.m_redoStack.empty() && self.m_undoStack.size() + self.m_redoStack.size() > depth &&
               dropFarEnd(self, Direction::kRedo)) {
        }
    }
    if (impl.costs.budget() != 0) {
        while (self.m_undoStack.size() > impl.costs.minimumSteps() && totalCost(self) > impl.costs.budget() &&
               dropFarEnd(self, Direction::kUndo)) {
        }
    }
}

void CHistoryUndoManager::Impl::setDepth(CHistoryUndoManager& self, int depth) {
    self.m_undoDepth = depth;
    applyLimits(self);
}

void CHistoryUndoManager::Impl::costsCleared(CHistoryUndoManager& self, const detail::EditWatch& editsBefore) {
    Impl& impl = *self.m_impl;
    if (impl.costs.budget() != 0 && !editsBefore.changed() && self.m_undoStack.empty() && self.m_redoStack.empty()) {
        impl.costs.recounted(0, 0);
    } else {
        impl.costs.markStale();
    }
}

size_t CHistoryUndoManager::Impl::recount(const CHistoryUndoManager& self) {
    Impl& impl = *self.m_impl;
    // A report that changes the history starts the count over.
    while (impl.costs.stale()) {
        const detail::EditWatch before(impl.edits);
        size_t sums[2] = {0, 0};
        const std::list<ICommand*>* stacks[2] = {&self.m_undoStack, &self.m_redoStack};
        bool changed = false;
        for (int s = 0; s < 2 && !changed; ++s) {
            for (std::list<ICommand*>::const_iterator entry = stacks[s]->begin(); entry != stacks[s]->end(); ++entry) {
                const size_t cost = costOf(*self.m_impl, *entry);
                if (before.changed()) {
                    changed = true;
                    break;
                }
                sums[s] += cost;
            }
        }
        if (!changed) {
            impl.costs.recounted(sums[0], sums[1]);
        }
    }
    return totalCost(self);
}

// --- the public setters and readers --------------------------------------------------------

int CHistoryUndoManager::GetUndoDepth() const { return m_undoDepth; }

void CHistoryUndoManager::SetCostBudget(size_t bytes, size_t minimumSteps) {
    Impl::asOneChange(*this, [&] {
        m_impl->setBudget(bytes, minimumSteps);
        Impl::record(*this, HistoryChangeKind::kBudgetSet, nullptr, minimumSteps, bytes);
        Impl::applyLimits(*this);
        return true;
    });
}

size_t CHistoryUndoManager::GetCostBudget() const { return m_impl->costs.budget(); }

size_t CHistoryUndoManager::GetMinimumUndoSteps() const { return m_impl->costs.minimumSteps(); }

size_t CHistoryUndoManager::GetTotalCost() const { return Impl::totalCost(*this); }

void CHistoryUndoManager::SetMergeNewestEntry(bool newest) { m_impl->mergeNewestEntry = newest; }

bool CHistoryUndoManager::GetMergeNewestEntry() const { return m_impl->mergeNewestEntry; }

}  // namespace fwk
}  // namespace kest
