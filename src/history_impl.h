// Private: the state of a CHistoryUndoManager behind its one pointer, and the one
// mechanism by which every public operation becomes one change told to observers.
#ifndef KEST_FWK_SRC_HISTORY_IMPL_H
#define KEST_FWK_SRC_HISTORY_IMPL_H

#include <kest/fwk/history.h>

#include <map>
#include <set>

namespace kest {
namespace fwk {

enum class Direction { kUndo, kRedo };

class CHistoryGroup;
class LinkedPart;

// Hidden: nested in an exported class, it would otherwise be exported with it.
struct KEST_FWK_NO_EXPORT CHistoryUndoManager::Impl {
    std::set<IHistoryObserver*> observers;
    /// The saved point as a position (a number of undo entries), or -1 when unreachable.
    long long cleanIndex = -1;
    /// Public operations in progress, nested ones and the telling of observers included.
    size_t changeDepth = 0;
    /// Bumped by every operation that changed either stack or recorded into a group.
    unsigned long long revision = 0;
    /// What observers were last told: a change is told when these differ from now.
    unsigned long long toldRevision = 0;
    bool toldClean = false;
    /// Set by the destructor: entries released then tell nobody.
    bool destroying = false;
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
        bool operator!=(const Snapshot& other) const {
            return undoSize != other.undoSize || redoSize != other.redoSize || undoFront != other.undoFront ||
                   redoFront != other.redoFront;
        }
    };
    static Snapshot snapshot(const CHistoryUndoManager& self);

    /// One public operation. Observers are told when the outermost one ends, whether it
    /// returns or throws: an observer's exception reaches the caller of an operation that
    /// returned (the first one, after every observer was told), and is dropped when the
    /// operation itself threw. Nothing here can be skipped or doubled by a path through
    /// the operation, since the destructor does what finish() did not.
    class Change {
    public:
        explicit Change(CHistoryUndoManager& self);
        ~Change();
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;
        /// Ends the operation that returned normally.
        void finish();

    private:
        void end(bool mayThrow);

        CHistoryUndoManager& m_self;
        Snapshot m_before;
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
    /// Undo or Redo of one entry, with the clean point kept; a part of a linked action
    /// moves the whole action.
    static bool step(CHistoryUndoManager& self, Direction direction);
    /// The same for this entry alone.
    static bool stepPlain(CHistoryUndoManager& self, Direction direction);
    /// Up to `count` steps, stopping at the first that fails.
    static size_t steps(CHistoryUndoManager& self, Direction direction, size_t count);
    /// Steps until `command` has moved to the other stack.
    static bool stepTo(CHistoryUndoManager& self, Direction direction, ICommand* command);
};

}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_SRC_HISTORY_IMPL_H
