// Private: the state of a CHistoryUndoManager behind its one pointer, and the one
// mechanism by which every public operation becomes one change told to observers.
#ifndef KEST_FWK_SRC_HISTORY_IMPL_H
#define KEST_FWK_SRC_HISTORY_IMPL_H

#include <kest/fwk/history.h>

#include "descendant_guard.h"
#include "first_exception.h"
#include "history_ledger.h"
#include "history_tree.h"
#include "stack_move.h"

#include <cassert>
#include <cstddef>
#include <exception>
#include <list>
#include <map>
#include <set>
#include <typeinfo>

namespace kest {
namespace fwk {

enum class Direction { kUndo, kRedo };

class CHistoryGroup;
class LinkedPart;

// Hidden: nested in an exported class, it would otherwise be exported with it.
struct KEST_FWK_NO_EXPORT CHistoryUndoManager::Impl {
    std::set<IHistoryObserver*> observers;
    /// Told the change records of each operation before the history observers.
    std::set<IHistoryChangeObserver*> changeObservers;
    detail::ChangeLog changes;
    detail::SavedPoint saved;
    /// Public operations in progress, nested ones and the telling of observers included.
    size_t changeDepth = 0;
    /// Bumped by every operation that changed either stack or recorded into a group.
    unsigned long long revision = 0;
    /// What observers were last told: a change is told when these differ from now.
    unsigned long long toldRevision = 0;
    bool toldClean = false;
    /// Set by the destructor: entries released then tell nobody.
    bool destroying = false;
    /// The facts that take a step or an operation's end off its usual path, in one word:
    /// each fact is written through its setter here, never by hand.
    detail::UnusualFacts unusual;
    typedef detail::UnusualFacts Facts;
    void observersChanged() { unusual.set(Facts::kObservers, !observers.empty()); }
    void setListening(bool on) {
        changes.setListening(on);
        unusual.set(Facts::kChangeRecords, on);
    }
    void setBudget(size_t bytes, size_t minimumSteps) {
        costs.setBudget(bytes, minimumSteps);
        unusual.set(Facts::kBudget, bytes != 0);
    }
    void setBranching(bool on) {
        tree.on = on;
        unusual.set(Facts::kBranching, on);
    }
    void setGroup(CHistoryGroup* member) {
        group = member;
        unusual.set(Facts::kGroup, member != nullptr);
    }
    void addLinkedPart(LinkedPart* part);
    void removeLinkedPart(LinkedPart* part);
    void setDestroying() {
        destroying = true;
        unusual.set(Facts::kDestroying, true);
    }
    /// Whether the word says what the facts say (records pending imply a listener).
    bool unusualAgrees() const {
        const bool recording = changes.listening() || !changes.empty();
        return unusual.any(Facts::kObservers) == !observers.empty() &&
               unusual.any(Facts::kChangeRecords) == recording && (changeObservers.empty() || recording) &&
               unusual.any(Facts::kBudget) == (costs.budget() != 0) && unusual.any(Facts::kBranching) == tree.on &&
               unusual.any(Facts::kGroup) == (group != nullptr) &&
               unusual.any(Facts::kLinkedParts) == !linkedParts.empty() &&
               unusual.any(Facts::kDestroying) == destroying;
    }
    /// The vtable of a CHistoryUndoManager that is no subclass's (see ownHooks).
    const void* ownVtable = nullptr;
    /// Bumped by every edit made through this manager: either stack, the open groups
    /// or their children, the saved point. A callback that changed the history is told
    /// apart by it; one whose calls changed nothing (a Redo with nothing to redo, the
    /// same budget again) is not.
    detail::EditCount edits;

    /// Broken by an undo, a redo, a clear or a group boundary.
    detail::MergeRun mergeRun;
    /// SetMergeNewestEntry: the newest entry is offered whatever ended the run.
    bool mergeNewestEntry = false;
    /// A merged command the sinks are shown as the last child of `group`, at `at`,
    /// innermost first: not part of the history, so it costs nothing and takes no
    /// merge while it is there.
    struct ShownChild {
        const CBaseCommand* group;
        size_t at;
        const ShownChild* outer;
    };
    const ShownChild* shown = nullptr;
    bool isShown(const CBaseCommand* parent, size_t place) const {
        for (const ShownChild* frame = shown; frame; frame = frame->outer) {
            if (frame->group == parent && frame->at == place) {
                return true;
            }
        }
        return false;
    }
    /// The command the last step took out of the history as a no-op, for callers
    /// that step towards a command or a position. Compared, never followed.
    const ICommand* removedNoOp = nullptr;

    /// The cost budget (0: none), the undo entries it always keeps, and what the
    /// entries cost (an open group counted as nothing).
    detail::CostLedger costs;
    /// The entries by position, for GetEntry.
    detail::EntryIndex entries;

    /// The last cross cast to each interface the history looks for, keyed by the
    /// vtable of the ICommand part it started from (see detail::vtableOf).
    struct CastCache {
        const void* vtable = nullptr;
        bool found = false;
        std::ptrdiff_t to = 0;
    };
    CastCache mergeCast;
    CastCache effectCast;
    CastCache costCast;
    CastCache groupCast;
    template <typename Interface>
    static Interface* crossCast(CastCache& cache, ICommand* command);
    /// Whether the last cast through `cache` already tells that `command` lacks the
    /// interface (false: unknown, or it has it).
    static bool lacks(const CastCache& cache, ICommand* command) {
        return cache.vtable == detail::vtableOf(command) && !cache.found;
    }
    /// What `command` reports it costs (0 when the report throws), or what a group's
    /// children cost; inline for the command that reports.
    static size_t costOf(Impl& impl, ICommand* command) {
        if (!command) {
            return 0;
        }
        if (ICostReport* report = crossCast<ICostReport>(impl.costCast, command)) {
            try {
                return report->GetCost();
            } catch (...) {
                return 0;
            }
        }
        return childrenCost(impl, command);
    }
    static size_t childrenCost(Impl& impl, ICommand* command);
    /// What `command` costs while the costs are tracked (0 otherwise); a report that
    /// edits the history leaves them to be recounted.
    static size_t trackedCost(CHistoryUndoManager& self, ICommand* command) {
        if (!tracking(self)) {
            return 0;
        }
        const detail::EditWatch report(self.m_impl->edits);
        const size_t cost = costOf(*self.m_impl, command);
        if (report.changed()) {
            costsStale(self);
        }
        return cost;
    }
    static bool changedNothing(Impl& impl, ICommand* command, detail::FirstException& error);
    /// The same for a report already found (null: no report, so false).
    static bool reportsNoChange(IEffectReport* report, detail::FirstException& error);
    /// Branching: the abandoned branches and the stamps of the current path.
    detail::BranchTree tree;

    /// The group this manager is a member of, or null.
    CHistoryGroup* group = nullptr;
    /// The parts of linked actions opened on this manager and still alive, by the
    /// command they are: a copy of the manager has none, so its entries are plain.
    std::map<const ICommand*, LinkedPart*> linkedParts;

    /// What identifies the history's state cheaply between two moments of one
    /// operation; recordings bump the revision themselves (an entry may be replaced by
    /// one at the same address).
    struct Snapshot {
        size_t undoSize;
        size_t redoSize;
        const ICommand* undoFront;
        const ICommand* redoFront;
        /// Part of the status: no step while a group is open.
        bool groupOpen;
        bool operator!=(const Snapshot& other) const {
            return undoSize != other.undoSize || redoSize != other.redoSize || undoFront != other.undoFront ||
                   redoFront != other.redoFront || groupOpen != other.groupOpen;
        }
    };
    static Snapshot snapshot(const CHistoryUndoManager& self) {
        Snapshot now = {self.m_undoStack.size(), self.m_redoStack.size(),
                        self.m_undoStack.empty() ? nullptr : self.m_undoStack.front(),
                        self.m_redoStack.empty() ? nullptr : self.m_redoStack.front(), !self.m_complexStack.empty()};
        return now;
    }

    /// One public operation. Observers are told when the outermost one ends, whether it
    /// returns or throws: an observer's exception reaches the caller of an operation that
    /// returned (the first one, after every observer was told), and is dropped when the
    /// operation itself threw. Nothing here can be skipped or doubled by a path through
    /// the operation, since the destructor does what finish() did not.
    class Change {
    public:
        explicit Change(CHistoryUndoManager& self)
            : m_self(self),
              m_before(snapshot(self)),
              m_openBefore(self.m_complexStack.size()),
              m_innermostBefore(self.m_complexStack.empty() ? nullptr : self.m_complexStack.front()),
              m_cleanBefore(self.m_impl->saved.index()),
              m_entryMoves(false),
              m_ended(false) {
            begin();
        }
        /// A step that has an entry to take: the entry moves or leaves the history
        /// whatever the action does, so there is no snapshot to compare.
        struct EntryMoves {};
        Change(CHistoryUndoManager& self, EntryMoves) : m_self(self), m_entryMoves(true), m_ended(false) {
            begin();  // (what was before is left unnoted: never read)
        }
        /// The same for a step whose caller began the change itself (Change::begun).
        struct Begun {};
        Change(CHistoryUndoManager& self, EntryMoves, Begun) : m_self(self), m_entryMoves(true), m_ended(false) {}
        /// What the constructor does, for a step that ends without a Change on the usual path.
        static void begun(CHistoryUndoManager& self) {
            ++self.m_impl->changeDepth;
            noteOperation(self);
        }
        ~Change() {
            if (!m_ended) {
                end(false);
            }
        }
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;
        /// Ends the operation that returned normally.
        void finish() {
            m_ended = true;
            end(true);
        }

    private:
        void begin() { begun(m_self); }
        void end(bool mayThrow) {
            if (m_entryMoves) {
                endMoved(m_self, mayThrow);
                return;
            }
            Impl& impl = *m_self.m_impl;
            if (impl.tree.on) {
                followPath(m_self);
            }
            impl.entries.check(m_self.m_undoStack, m_self.m_redoStack);
            if (snapshot(m_self) != m_before) {
                edited(m_self);
            } else if (m_self.m_complexStack.size() != m_openBefore ||
                       (m_self.m_complexStack.empty() ? nullptr : m_self.m_complexStack.front()) != m_innermostBefore ||
                       impl.saved.index() != m_cleanBefore) {
                impl.edits.bump();
            }
            leave(m_self, mayThrow);
        }

    public:
        /// The end of a change begun by `begun` whose entry moved.
        static void endMoved(CHistoryUndoManager& self, bool mayThrow) {
            if (self.m_impl->tree.on) {
                followPath(self);
            }
            self.m_impl->entries.check(self.m_undoStack, self.m_redoStack);
            edited(self);
            leave(self, mayThrow);
        }

        /// endMoved with nothing unusual: no branches to follow, nobody to tell.
        static void endUsual(CHistoryUndoManager& self) {
            Impl& impl = *self.m_impl;
            impl.entries.check(self.m_undoStack, self.m_redoStack);
            edited(self);
            if (--impl.changeDepth == 0) {
                impl.toldNobody(self);
            }
        }

    private:
        // Inline: every operation ends here, and most end with nobody to tell.
        static void leave(CHistoryUndoManager& self, bool mayThrow) {
            Impl& impl = *self.m_impl;
            if (--impl.changeDepth == 0) {
                assert(impl.unusualAgrees());
                if (!impl.unusual.any(Facts::kObservers | Facts::kChangeRecords | Facts::kGroup | Facts::kDestroying)) {
                    impl.toldNobody(self);
                } else {
                    tellObservers(self, mayThrow);
                }
            }
        }

        CHistoryUndoManager& m_self;
        Snapshot m_before;
        /// What the snapshot does not cover but an edit may change.
        size_t m_openBefore;
        const CBaseCommand* m_innermostBefore;
        long long m_cleanBefore;
        bool m_entryMoves;
        bool m_ended;
    };

    /// Runs `operation` as one change and returns its result.
    template <typename Operation>
    static auto asOneChange(CHistoryUndoManager& self, Operation operation) -> decltype(operation()) {
        Change change(self);
        auto result = operation();
        change.finish();
        return result;
    }

    /// Tells observers what changed since they were last told.
    static void tellObservers(CHistoryUndoManager& self, bool mayThrow);
    /// Checked at the end of each operation, after every callback of it has run.
    bool nobodyListens() const { return !unusual.any(Facts::kObservers | Facts::kChangeRecords | Facts::kGroup); }
    /// With nobody to tell, what would have been told is the state now.
    void toldNobody(CHistoryUndoManager& self) {
        toldRevision = revision;
        toldClean = saved.isAt(self.m_undoStack.size());
    }
    /// Undo or Redo of one entry, with the clean point kept; a part of a linked action
    /// moves the whole action.
    static bool step(CHistoryUndoManager& self, Direction direction);
    /// Undo and Redo: quickStep when no group is open, no linked part to look up,
    /// nothing recorded, no budget and an entry to take; step otherwise.
    template <Direction direction>
    static bool stepCommon(CHistoryUndoManager& self) {
        // Either way a tail call: Undo and Redo need no frame of their own.
        const Impl& impl = *self.m_impl;
        if (self.m_complexStack.empty() &&
            !impl.unusual.any(Facts::kLinkedParts | Facts::kChangeRecords | Facts::kBudget) &&
            !sourceOf<direction>(self).empty()) {
            return quickStep<direction>(self);
        }
        return step(self, direction);
    }
    /// The stack a step in `direction` takes its entry from.
    template <Direction direction>
    static std::list<ICommand*>& sourceOf(CHistoryUndoManager& self) {
        return direction == Direction::kUndo ? self.m_undoStack : self.m_redoStack;
    }
    /// The base class's step, inline: its entry's action is its one call.
    template <Direction direction>
    static bool moveEntry(CHistoryUndoManager& self) {
        std::list<ICommand*>& target = direction == Direction::kUndo ? self.m_redoStack : self.m_undoStack;
        return detail::moveFront(sourceOf<direction>(self), target, [](ICommand* entry) {
            return direction == Direction::kUndo ? entry->UndoAction() : entry->DoAction();
        });
    }
    /// stepPlain with an entry to take, nothing recorded and no cost counted: one frame,
    /// and the bookkeeping inline while the action touched nothing else.
    template <Direction direction>
    static bool quickStep(CHistoryUndoManager& self);
    /// What quickStep hands over when it is not the usual case after all: the change
    /// it began, ended after settling the step as stepPlain does (`thrown`: the action
    /// threw, and the exception passes on).
    static bool quickSettle(CHistoryUndoManager& self, Direction direction, ICommand* command,
                            unsigned long long editsBefore, size_t position, unsigned long long marksBefore,
                            unsigned long long indexBefore, bool moved, bool thrown);
    /// The step of the next entry alone, no linked part looked up.
    static bool stepPlain(CHistoryUndoManager& self, Direction direction) {
        return direction == Direction::kUndo ? stepPlain<Direction::kUndo>(self) : stepPlain<Direction::kRedo>(self);
    }
    template <Direction direction>
    static bool stepPlain(CHistoryUndoManager& self);
    /// Up to `count` steps, stopping at the first that fails.
    static size_t steps(CHistoryUndoManager& self, Direction direction, size_t count);
    /// Undoes the children of `complex`, the innermost open group of `manager` (unless
    /// an undo took the open groups' entry back already: they are undone, and that
    /// entry of a cancelled outermost group leaves the redo stack), takes them out of it
    /// and releases them; on a history manager, with the saved point kept. The caller
    /// holds a reference on the group and closes it then. Returns whether the undo held.
    static bool cancelChildren(ICommandManager* manager, CBaseCommand* complex);
    /// Steps until `command` has moved to the other stack.
    static bool stepTo(CHistoryUndoManager& self, Direction direction, ICommand* command);

    // --- branching (history_tree.cpp) ----------------------------------------------

    /// Brings the stamps of the current path in line with the stacks; never throws
    /// (stamps that cannot be had now are made at the next try).
    static void followPath(CHistoryUndoManager& self) noexcept;
    /// Before a recording discards the redo stack: with branching on, keeps it as an
    /// abandoned branch. May throw std::bad_alloc before anything moved.
    static void branchRedo(CHistoryUndoManager& self);
    /// branchRedo where it has something to keep.
    static void keepRedo(CHistoryUndoManager& self) {
        if (self.m_impl->tree.on && !self.m_redoStack.empty()) {
            branchRedo(self);
        }
    }
    /// Makes the abandoned branch `id`, forking at the current point, the redo path.
    static bool selectBranch(CHistoryUndoManager& self, unsigned long long id);
    /// Drops entries of abandoned branches, farthest first, while the depth or the
    /// budget is exceeded; before any entry of the current path goes.
    static void limitBranches(CHistoryUndoManager& self);
    /// Both stacks were emptied: the numbering of the states starts over.
    static void treeCleared(CHistoryUndoManager& self);
    /// Releases every abandoned branch; `told`: with a record for each entry.
    static void dropTree(CHistoryUndoManager& self, bool told);

    // --- merging, no-op commands and limits (history_editing.cpp) -----------------

    /// The first part of AddCommand: true when `command` was dropped as a no-op or
    /// merged, so that it is not to be stored. An exception of a report or merge hook
    /// that is to pass on once the command is stored is left in `error`.
    /// `held`: a reference on `command` was taken that the caller releases once done.
    static inline bool recordOtherwise(CHistoryUndoManager& self, ICommand* command, bool addRef,
                                       detail::FirstException& error, bool& held, bool& askedHost);
    /// The older command took `command` in (or the two annulled): the entry or child
    /// changes in place, the sinks are told, the limits applied.
    /// (This one and tellSinks are inline in history_editing.cpp, their one user.)
    static inline void applyMerge(CHistoryUndoManager& self, ICommand* command, ICommand* candidate,
                                  CBaseCommand* group, bool annulled, size_t costBefore);
    static inline void tellSinks(CHistoryUndoManager& self, ICommand* command, CBaseCommand* group);
    /// After the base recording (also when a sink threw): the merge run, the costs, the limits.
    static void afterRecording(CHistoryUndoManager& self, ICommand* command, size_t undoBefore,
                               const detail::EditWatch& editsBefore);
    /// Ends the merge run.
    static void breakMerge(CHistoryUndoManager& self) { self.m_impl->mergeRun.broken(); }

    /// What a step notes before its action, for the accounting after it.
    struct StepNote {
        ICommand* command;
        size_t cost;
        detail::EditWatch edits;
    };
    /// Before the action of `command`, the next entry of its stack.
    static StepNote beforeStep(CHistoryUndoManager& self, ICommand* command);
    /// After the action of a step (`moved`: it succeeded): the entry index, the record,
    /// the saved point and the costs.
    static void settleStep(CHistoryUndoManager& self, Direction direction, const StepNote& note, ICommand* kept,
                           size_t position, unsigned long long marksBefore, unsigned long long indexBefore, bool moved);
    /// After a step whose action succeeded: keeps the costs and takes out an entry
    /// that reports it changed nothing. Rethrows the report's exception afterwards.
    /// `alone`: nothing but the step touched the history, so the entry is where the
    /// step put it. Inline with beforeStep: most steps end here, with no report to ask.
    static void afterStep(CHistoryUndoManager& self, Direction direction, const StepNote& note, bool alone) {
        Impl& impl = *self.m_impl;
        if (!alone) {
            costsStale(self);
            return;  // the action changed the history: the entry stays where it was put
        }
        impl.costs.stepped(direction == Direction::kUndo, note.cost);
        if (IEffectReport* const report = crossCast<IEffectReport>(impl.effectCast, note.command)) {
            askedAfterStep(self, direction, note, report);
        }
    }
    /// The rest of afterStep, for a command that has a report.
    static void askedAfterStep(CHistoryUndoManager& self, Direction direction, const StepNote& note,
                               IEffectReport* report);
    /// After a step that failed or threw.
    static void afterFailedStep(CHistoryUndoManager& self, const StepNote& note);
    /// What stepPlain settles after a failed or thrown action: the saved point, the
    /// record (`kept`: the reference held for it, or null) and the costs.
    static void failedStep(CHistoryUndoManager& self, const StepNote& note, ICommand* kept, size_t position,
                           unsigned long long marksBefore);

    /// Drops the far end of `stack` (the oldest undo entry, the redo entry farthest
    /// from the current point), with the saved point, the costs and the records kept
    /// right; false when it may not go (an open group's entry).
    static bool dropFarEnd(CHistoryUndoManager& self, Direction stack);
    /// A public operation starts (Change does).
    static void noteOperation(CHistoryUndoManager& self) { self.m_impl->costs.operationStarts(); }
    /// Appends a change record when anyone listens.
    static void record(CHistoryUndoManager& self, HistoryChangeKind kind, ICommand* command, size_t position,
                       size_t count = 0) {
        self.m_impl->changes.append(kind, command, position, count);
    }
    /// AddCommand past its guard, as part of the change under way (recordInline: the
    /// same, inline in history_editing.cpp, its callers' file).
    static void recordOne(CHistoryUndoManager& self, ICommand* command, bool addRef);
    static inline void recordInline(CHistoryUndoManager& self, ICommand* command, bool addRef);
    /// The vtable of the object at `self`: CHistoryUndoManager's own unless a subclass's.
    static const void* vtableOf(const CHistoryUndoManager& self) {
        return *reinterpret_cast<const void* const*>(&self);
    }
    /// Whether `self` is of this very class, so that no hook of it is overridden.
    static bool ownHooks(const CHistoryUndoManager& self) { return vtableOf(self) == self.m_impl->ownVtable; }
    /// ExecuteCommand when ownHooks holds, and when it does not (through the virtual hooks).
    static bool executeOwn(CHistoryUndoManager& self, ICommand* command, bool record);
    static bool executeOverridden(CHistoryUndoManager& self, ICommand* command, bool record);
    /// The entry index after a recording stored by the base class (`entryMade`: at the
    /// top), when nothing else touched it since before any host code of the recording ran.
    static void indexRecording(CHistoryUndoManager& self, ICommand* command, bool entryMade, size_t undoBefore);
    /// The records of a recording stored by the base class.
    static bool storedBeforeAThrow(CHistoryUndoManager& self, ICommand* command, bool intoGroup, size_t undoBefore,
                                   size_t childrenBefore, const detail::EditWatch& editsBefore);
    static void recordRecording(CHistoryUndoManager& self, ICommand* command, size_t undoBefore, size_t redoBefore,
                                size_t depth);
    /// Tells the change observers every record kept so far, until none is left.
    static void tellChanges(CHistoryUndoManager& self, detail::FirstException& first);
    /// An edit whose trace the snapshot may miss (a change in place, into a group).
    static void edited(CHistoryUndoManager& self) {
        ++self.m_impl->revision;
        self.m_impl->edits.bump();
    }
    /// Applies the depth (both stacks together) and the budget; with neither set and
    /// no abandoned branch, there is nothing to look at.
    static void applyLimits(CHistoryUndoManager& self) {
        if (self.m_undoDepth >= 0 || self.m_impl->costs.budget() != 0 || !self.m_impl->tree.branches().empty()) {
            enforceLimits(self);
        }
    }
    static void enforceLimits(CHistoryUndoManager& self);
    /// SetUndoDepth with n > 0.
    static void setDepth(CHistoryUndoManager& self, int depth);
    /// The costs are unknown: recounted when next needed.
    static void costsStale(CHistoryUndoManager& self) { self.m_impl->costs.markStale(); }
    /// Both stacks were emptied by the operation that started at `edits`.
    static void costsCleared(CHistoryUndoManager& self, const detail::EditWatch& editsBefore);
    /// What a command at the top (`group` null) or a child of the open `group` costs
    /// went from `before` to `after`.
    static void changeCost(CHistoryUndoManager& self, const CBaseCommand* group, size_t before, size_t after);
    /// What both stacks cost, recounted when stale.
    static size_t totalCost(const CHistoryUndoManager& self) {
        detail::CostLedger& costs = self.m_impl->costs;
        if (costs.stale()) {
            return recount(self);
        }
        const size_t total = costs.total();
        costs.operationStarts();  // a count without a budget is not kept
        return total;
    }
    static size_t recount(const CHistoryUndoManager& self);
    /// Whether incremental accounting is on (a budget is set and the costs are known).
    static bool tracking(const CHistoryUndoManager& self) { return self.m_impl->costs.tracking(); }
};

// The result of a cross cast depends only on the object's dynamic type and on which
// of its ICommand subobjects the cast starts from, which that subobject's vtable
// fixes, so the last answer is kept as an offset: a history of one kind of command
// then casts once, not at every recording.
template <typename Interface>
inline Interface* CHistoryUndoManager::Impl::crossCast(CastCache& cache, ICommand* command) {
    const void* const vtable = detail::vtableOf(command);
    if (cache.vtable == vtable) {
        return cache.found ? reinterpret_cast<Interface*>(reinterpret_cast<char*>(command) + cache.to) : nullptr;
    }
    Interface* const found = dynamic_cast<Interface*>(command);
    cache.vtable = vtable;
    cache.found = found != nullptr;
    cache.to = found ? reinterpret_cast<char*>(found) - reinterpret_cast<char*>(command) : 0;
    return found;
}

inline CHistoryUndoManager::Impl::StepNote CHistoryUndoManager::Impl::beforeStep(CHistoryUndoManager& self,
                                                                                 ICommand* command) {
    Impl& impl = *self.m_impl;
    impl.removedNoOp = nullptr;
    breakMerge(self);
    StepNote note = {command, trackedCost(self, command), detail::EditWatch(impl.edits)};
    return note;
}

}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_SRC_HISTORY_IMPL_H
