// Private: linked actions and history groups as the history manager sees them. The
// manager calls in here at four points only: a step whose entry is a linked part, the
// end of a telling (its group hears), a clear or assignment of its history, and its
// destruction.
#ifndef KEST_FWK_SRC_HISTORY_GROUP_IMPL_H
#define KEST_FWK_SRC_HISTORY_GROUP_IMPL_H

#include <kest/fwk/base_command.h>
#include <kest/fwk/history.h>
#include <kest/fwk/history_group.h>

#include "history_impl.h"

#include <list>
#include <memory>
#include <vector>

namespace kest {
namespace fwk {

struct LinkedAction;

/// One part of a linked action: the outermost complex command the scope opened on one
/// manager, and that manager's entry once closed. It leaves its action when it dies.
class KEST_FWK_NO_EXPORT LinkedPart : public CBaseCommand {
public:
    LinkedPart(const char* name, CHistoryUndoManager* manager, std::shared_ptr<LinkedAction> action);

    /// Leaves the action: from here on a plain entry.
    void leaveAction();
    /// Leaves the action and the manager, which is being destroyed.
    void leave();

    /// Null once the manager is destroyed.
    CHistoryUndoManager* manager;
    /// Null once the part has left its action (dissolved, gone from its history).
    std::shared_ptr<LinkedAction> action;
    /// Where it stands in the action's parts while it belongs to the action: leaving
    /// costs the same whatever the number of parts.
    std::list<LinkedPart*>::iterator place;
    /// Where the part was last found in its manager's undo and redo stacks.
    detail::EntryIndex::Slot found[2];

protected:
    ~LinkedPart() override;
};

struct KEST_FWK_NO_EXPORT LinkedAction {
    /// The live parts in the order they were opened.
    std::list<LinkedPart*> parts;
    /// While the scope has not closed or cancelled it: no linked step then.
    bool open = true;
    /// While its parts are being moved: a part taken out of its stack for its own step
    /// is not one that left, and a nested step of the action is refused.
    bool stepping = false;
};

/// What groups and linked actions reach of the managers and groups behind their pointers.
struct KEST_FWK_NO_EXPORT HistoryLinks {
    static CHistoryUndoManager::Impl& of(CHistoryUndoManager& manager) { return *manager.m_impl; }

    /// When the next entry of `self` in `direction` is a part of a linked action with
    /// another live part, moves the whole action (or refuses) and returns true with the
    /// answer in `stepped`; false when the entry is to be stepped alone.
    static bool stepLinked(CHistoryUndoManager& self, Direction direction, bool* stepped);
    /// The managers blocking the linked step of `self`'s next entry.
    static std::vector<CHistoryUndoManager*> blockers(CHistoryUndoManager& self, Direction direction);
    /// Opens `part` on `manager` as CreateComplex opens a group, with its undo entry.
    static bool openPart(CHistoryUndoManager& manager, LinkedPart* part);
    /// Whether `part` is open on `manager`, and whether it is the innermost open one.
    static bool isOpen(CHistoryUndoManager& manager, LinkedPart* part);
    static bool isInnermost(CHistoryUndoManager& manager, LinkedPart* part);
    /// Cancels `part` on `manager`: undoes, empties and closes it as one change.
    static bool cancelPart(CHistoryUndoManager& manager, LinkedPart* part);
    /// The next entry of `manager` in `direction`, or null; whether `part` is in the
    /// stack that entry comes from (constant time while it stays where it was found).
    static ICommand* front(CHistoryUndoManager& manager, Direction direction);
    static bool holds(CHistoryUndoManager& manager, Direction direction, LinkedPart* part);

    /// The end of a telling of `self`: its group tells its observers when it is active.
    static void tellGroup(CHistoryUndoManager& self);
    /// The history of `self` was cleared or overwritten: its parts leave their actions.
    static void detachAll(CHistoryUndoManager& self);
    /// The destructor of `self`: leaves its group (observers told, exceptions dropped)
    /// and its linked actions.
    static void leaveAll(CHistoryUndoManager& self);
};

}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_SRC_HISTORY_GROUP_IMPL_H
