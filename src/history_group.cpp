#include <kest/fwk/history_group.h>

#include "ascending_walk.h"
#include "cleanup.h"
#include "first_exception.h"
#include "history_group_impl.h"
#include "history_impl.h"
#include "interface_members.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace kest {
namespace fwk {

namespace {

typedef std::list<ICommand*> CommandStack;

Direction opposite(Direction direction) { return direction == Direction::kUndo ? Direction::kRedo : Direction::kUndo; }

// Tells every group observer by `call`, which returns whether the walk goes on; the
// first exception is kept in `first` for the caller to throw once all were told.
template <typename Call>
void tellEach(detail::FirstException& first, const std::set<IHistoryGroupObserver*>& observers, Call call) {
    detail::walkAscendingWhile(observers, [&](IHistoryGroupObserver* observer) {
        bool goOn = true;
        first.run([&] { goOn = call(observer); });
        return goOn;
    });
}

}  // namespace

// --- parts ------------------------------------------------------------------------

LinkedPart::LinkedPart(const char* name, CHistoryUndoManager* owner, std::shared_ptr<LinkedAction> linked)
    : CBaseCommand(name), manager(owner), action(std::move(linked)) {}

LinkedPart::~LinkedPart() { leave(); }

void LinkedPart::leaveAction() {
    if (action) {
        action->parts.erase(place);
        action.reset();
    }
}

void LinkedPart::leave() {
    leaveAction();
    if (manager) {
        HistoryLinks::of(*manager).removeLinkedPart(this);
        manager = nullptr;
    }
}

// --- the manager's side -------------------------------------------------------------

void CHistoryUndoManager::Impl::addLinkedPart(LinkedPart* part) {
    linkedParts.insert(std::make_pair(static_cast<const ICommand*>(part), part));
    unusual.set(Facts::kLinkedParts, true);
}

void CHistoryUndoManager::Impl::removeLinkedPart(LinkedPart* part) {
    linkedParts.erase(part);
    unusual.set(Facts::kLinkedParts, !linkedParts.empty());
}

ICommand* HistoryLinks::front(CHistoryUndoManager& manager, Direction direction) {
    const CommandStack& stack = direction == Direction::kUndo ? manager.m_undoStack : manager.m_redoStack;
    return stack.empty() ? nullptr : stack.front();
}

bool HistoryLinks::holds(CHistoryUndoManager& manager, Direction direction, LinkedPart* part) {
    const bool undo = direction == Direction::kUndo;
    const CommandStack& stack = undo ? manager.m_undoStack : manager.m_redoStack;
    if (!stack.empty() && stack.front() == part) {
        return true;
    }
    // A part buried under newer entries is asked about at every refused click.
    return of(manager).entries.holds(manager.m_undoStack, manager.m_redoStack, undo, part, part->found[undo ? 0 : 1]);
}

namespace {

// The part that is the next entry of `manager` in `direction`, while it belongs to an action.
LinkedPart* linkedFront(CHistoryUndoManager& manager, Direction direction) {
    const std::map<const ICommand*, LinkedPart*>& parts = HistoryLinks::of(manager).linkedParts;
    if (parts.empty()) {
        return nullptr;  // the common case: no lookup at all
    }
    const auto found = parts.find(HistoryLinks::front(manager, direction));
    return found != parts.end() && found->second->action ? found->second : nullptr;
}

// While a group is open on `manager`, it takes no step (its own or a linked one).
bool groupOpen(CHistoryUndoManager& manager) { return manager.GetComplexStackCount() != 0; }

// Parts that are not in the stack the step takes them from any more (a failure, a
// trim, a clear or a discarded redo stack released them while someone else still
// holds them, or a copy does) have left their document's history, and so the action.
void pruneGone(LinkedAction& action, Direction direction) {
    for (auto each = action.parts.begin(); each != action.parts.end();) {
        LinkedPart* const part = *each++;  // leaving takes the part out of the list
        if (!HistoryLinks::holds(*part->manager, direction, part)) {
            part->leaveAction();
        }
    }
}

}  // namespace

bool HistoryLinks::stepLinked(CHistoryUndoManager& self, Direction direction, bool* stepped) {
    LinkedPart* const part = linkedFront(self, direction);
    if (!part) {
        return false;
    }
    const std::shared_ptr<LinkedAction> action = part->action;
    *stepped = false;
    if (action->stepping) {
        return true;  // reached from inside the action's own step: its part is moving already
    }
    pruneGone(*action, direction);
    if (action->parts.size() < 2) {
        return false;  // alone now: a plain entry
    }
    if (action->open) {
        return true;
    }
    for (LinkedPart* each : action->parts) {
        // A group open on a part's manager (maybe the part itself, left open when its
        // scope ended) is not to be stepped under.
        if (front(*each->manager, direction) != each || groupOpen(*each->manager)) {
            return true;  // refused
        }
    }
    // Everything the step needs is had before the first part moves.
    typedef CHistoryUndoManager::Impl::Change Change;
    std::vector<LinkedPart*> order(action->parts.begin(), action->parts.end());
    std::vector<CHistoryUndoManager*> managers;
    managers.reserve(order.size());
    for (LinkedPart* each : order) {
        managers.push_back(each->manager);
    }
    std::vector<std::unique_ptr<Change>> changes;
    changes.reserve(order.size());
    for (LinkedPart* each : order) {
        each->AddRef();  // a part that fails is released by its manager: it stays readable here
    }
    const auto release = detail::makeCleanup([&order] {
        for (LinkedPart* each : order) {
            each->Release();
        }
    });
    // Each manager's step is one change, told once every part has moved (or moved back).
    for (CHistoryUndoManager* manager : managers) {
        changes.push_back(std::unique_ptr<Change>(new Change(*manager)));
    }
    if (direction == Direction::kUndo) {
        std::reverse(order.begin(), order.end());
        std::reverse(managers.begin(), managers.end());
    }
    detail::FirstException failure;
    size_t moved = 0;
    bool complete = false;
    {
        // Until every part has moved or moved back; observers are told after, and may step it again.
        action->stepping = true;
        const auto settled = detail::makeCleanup([&action] { action->stepping = false; });
        for (; moved < order.size(); ++moved) {
            // An action on the way may have recorded or opened a group on this manager, or
            // dissolved the action.
            if (order[moved]->action != action || front(*managers[moved], direction) != order[moved] ||
                groupOpen(*managers[moved])) {
                break;
            }
            bool done = false;
            try {
                done = CHistoryUndoManager::Impl::stepPlain(*managers[moved], direction);
            } catch (...) {
                failure.keep();
            }
            if (!done) {
                break;
            }
        }
        complete = moved == order.size();
        // No document is left half-way: what moved goes back. A part that cannot has left
        // its history, as any entry whose action fails.
        for (size_t back = complete ? 0 : moved; back-- > 0;) {
            if (front(*managers[back], opposite(direction)) == order[back]) {
                try {
                    CHistoryUndoManager::Impl::stepPlain(*managers[back], opposite(direction));
                } catch (...) {
                }
            }
        }
    }
    if (failure) {
        changes.clear();  // told, observers' exceptions dropped: the step's own passes on
        failure.rethrowIfAny();
    }
    detail::FirstException told;
    for (const std::unique_ptr<Change>& change : changes) {
        told.run([&] { change->finish(); });
    }
    *stepped = complete;
    told.rethrowIfAny();
    return true;
}

std::vector<CHistoryUndoManager*> HistoryLinks::blockers(CHistoryUndoManager& self, Direction direction) {
    std::vector<CHistoryUndoManager*> found;
    LinkedPart* const part = linkedFront(self, direction);
    if (!part) {
        return found;
    }
    // While the scope is open its own parts are open groups: they block nothing.
    const bool closed = !part->action->open;
    for (LinkedPart* each : part->action->parts) {
        const bool blocks =
            front(*each->manager, direction) != each || (closed && each->manager != &self && groupOpen(*each->manager));
        if (blocks && holds(*each->manager, direction, each)) {
            found.push_back(each->manager);
        }
    }
    return found;
}

bool HistoryLinks::openPart(CHistoryUndoManager& manager, LinkedPart* part) {
    CHistoryUndoManager::Impl& impl = of(manager);
    return CHistoryUndoManager::Impl::asOneChange(manager, [&] {
        // As CreateComplex: the undo node first, so running out of memory opens nothing.
        CommandStack entry(1, part);
        impl.addLinkedPart(part);
        CHistoryUndoManager::Impl::breakMerge(manager);  // a group boundary
        const auto settle = detail::makeCleanup([&] {
            if (!entry.empty() && !isOpen(manager, part)) {
                impl.removeLinkedPart(part);
            }
            // The entry goes in at the current point, below the redo states: a clean point
            // there moves up. (A sink's undo or redo meanwhile has moved the current point.)
            if (entry.empty() && !manager.m_undoStack.empty()) {
                impl.saved.inserted(manager.m_undoStack.size() - 1);
            }
            if (isInnermost(manager, part)) {
                CHistoryUndoManager::Impl::record(manager, HistoryChangeKind::kGroupOpened, part,
                                                  manager.m_undoStack.size() - (entry.empty() ? 1 : 0),
                                                  manager.m_complexStack.size());
                // (A sink that cleared the history meanwhile made the part plain: it joined nothing.)
                if (part->action) {
                    // Just joined, so the newest part: no walk, whatever the number of parts.
                    const std::list<LinkedPart*>& parts = part->action->parts;
                    const size_t index =
                        parts.back() == part
                            ? parts.size() - 1
                            : static_cast<size_t>(
                                  std::distance(parts.begin(), std::find(parts.begin(), parts.end(), part)));
                    CHistoryUndoManager::Impl::record(manager, HistoryChangeKind::kLinkedPartJoined, part, index);
                }
            }
            CHistoryUndoManager::Impl::costsStale(manager);
            // No limit at an open, as at CreateComplex: the part may yet close empty.
        });
        const unsigned long long indexBefore = impl.entries.generation();
        const auto giveEntry = [&] {
            if (manager.m_complexStack.size() == 1 && manager.m_complexStack.front() == part) {
                manager.m_undoStack.splice(manager.m_undoStack.begin(), entry);
                if (impl.entries.unchangedSince(indexBefore)) {
                    impl.entries.pushed(part);
                }
                part->AddRef();
            }
        };
        bool opened = false;
        try {
            opened = manager.OpenComplexWithCommand(part, false, nullptr);
        } catch (...) {
            giveEntry();  // a sink threw after the open: the part keeps its entry
            throw;
        }
        if (opened) {
            giveEntry();
        }
        return opened && entry.empty();
    });
}

bool HistoryLinks::isOpen(CHistoryUndoManager& manager, LinkedPart* part) {
    const std::list<CBaseCommand*>& open = manager.m_complexStack;
    return std::find(open.begin(), open.end(), part) != open.end();
}

bool HistoryLinks::isInnermost(CHistoryUndoManager& manager, LinkedPart* part) {
    return !manager.m_complexStack.empty() && manager.m_complexStack.front() == part;
}

bool HistoryLinks::cancelPart(CHistoryUndoManager& manager, LinkedPart* part) {
    return CHistoryUndoManager::Impl::asOneChange(manager, [&] {
        // As a scope's cancel: undone once, the children out before they go; empty, the
        // close takes the part's entry back.
        CHistoryUndoManager::Impl::costsStale(manager);
        CHistoryUndoManager::Impl::record(manager, HistoryChangeKind::kGroupCancelled, part, manager.m_undoStack.size(),
                                          manager.m_complexStack.size());
        const bool undone = CHistoryUndoManager::Impl::cancelChildren(&manager, part);
        manager.CloseComplex();
        return undone;
    });
}

struct KEST_FWK_NO_EXPORT CHistoryGroup::Impl {
    std::vector<CHistoryUndoManager*> members;
    CHistoryUndoManager* active = nullptr;
    std::set<IHistoryGroupObserver*> observers;

    // Takes `manager` out; tells the observers, and of the active member gone.
    static void remove(CHistoryGroup& group, CHistoryUndoManager* manager, detail::FirstException& first);
    // Tells the observers of the active member now, until none changes it meanwhile.
    static void tellActive(CHistoryGroup& group, detail::FirstException& first);
};

void HistoryLinks::tellGroup(CHistoryUndoManager& self) {
    CHistoryGroup* const group = of(self).group;
    if (!group) {
        return;
    }
    CHistoryGroup::Impl& state = *group->m_impl;
    if (state.active != &self) {
        return;
    }
    detail::FirstException first;
    tellEach(first, state.observers, [&](IHistoryGroupObserver* observer) {
        const HistoryStatus status = self.GetStatus();
        observer->OnActiveHistoryChanged(group, &self, status);
        return of(self).group == group && state.active == &self;
    });
    first.rethrowIfAny();
}

// --- the group ----------------------------------------------------------------------

KEST_FWK_DEFINE_INTERFACE_MEMBERS(IHistoryGroupObserver)

void CHistoryGroup::Impl::remove(CHistoryGroup& group, CHistoryUndoManager* manager, detail::FirstException& first) {
    Impl& impl = *group.m_impl;
    impl.members.erase(std::find(impl.members.begin(), impl.members.end(), manager));
    HistoryLinks::of(*manager).setGroup(nullptr);
    const bool wasActive = impl.active == manager;
    if (wasActive) {
        impl.active = nullptr;
    }
    tellEach(first, impl.observers, [&](IHistoryGroupObserver* observer) {
        observer->OnMemberRemoved(&group, manager);
        return true;
    });
    if (wasActive) {
        tellActive(group, first);
    }
}

void CHistoryGroup::Impl::tellActive(CHistoryGroup& group, detail::FirstException& first) {
    Impl& impl = *group.m_impl;
    CHistoryUndoManager* const told = impl.active;
    // One that changes the active member has told everybody of the newer one itself.
    tellEach(first, impl.observers, [&](IHistoryGroupObserver* observer) {
        observer->OnActiveChanged(&group, told);
        return impl.active == told;
    });
}

void HistoryLinks::detachAll(CHistoryUndoManager& self) {
    // Parts still held elsewhere (a scope, a host, the history just assigned) stay plain
    // commands, known to this manager until they die; the other parts of their actions
    // stay linked among themselves.
    for (const auto& entry : of(self).linkedParts) {
        entry.second->leaveAction();
    }
}

void HistoryLinks::leaveAll(CHistoryUndoManager& self) {
    CHistoryUndoManager::Impl& impl = of(self);
    if (CHistoryGroup* group = impl.group) {
        detail::FirstException dropped;  // a destructor must not throw
        CHistoryGroup::Impl::remove(*group, &self, dropped);
    }
    while (!impl.linkedParts.empty()) {
        impl.linkedParts.begin()->second->leave();
    }
}

CHistoryGroup::CHistoryGroup() : m_impl(new Impl) {}

CHistoryGroup::~CHistoryGroup() {
    for (CHistoryUndoManager* member : m_impl->members) {
        HistoryLinks::of(*member).setGroup(nullptr);
    }
    delete m_impl;
    m_impl = nullptr;
}

bool CHistoryGroup::AddMember(CHistoryUndoManager* manager) {
    if (!manager || HistoryLinks::of(*manager).group || HistoryLinks::of(*manager).destroying) {
        return false;
    }
    m_impl->members.push_back(manager);
    HistoryLinks::of(*manager).setGroup(this);
    detail::FirstException first;
    tellEach(first, m_impl->observers, [&](IHistoryGroupObserver* observer) {
        observer->OnMemberAdded(this, manager);
        return true;
    });
    first.rethrowIfAny();
    return true;
}

bool CHistoryGroup::RemoveMember(CHistoryUndoManager* manager) {
    if (!IsMember(manager)) {
        return false;
    }
    detail::FirstException first;
    Impl::remove(*this, manager, first);
    first.rethrowIfAny();
    return true;
}

bool CHistoryGroup::IsMember(CHistoryUndoManager* manager) const {
    return manager && HistoryLinks::of(*manager).group == this;
}

std::vector<CHistoryUndoManager*> CHistoryGroup::GetMembers() const { return m_impl->members; }

size_t CHistoryGroup::GetMemberCount() const { return m_impl->members.size(); }

bool CHistoryGroup::SetActive(CHistoryUndoManager* manager) {
    if (manager && !IsMember(manager)) {
        return false;
    }
    if (m_impl->active != manager) {
        m_impl->active = manager;
        detail::FirstException first;
        Impl::tellActive(*this, first);
        first.rethrowIfAny();
    }
    return true;
}

CHistoryUndoManager* CHistoryGroup::GetActive() const { return m_impl->active; }

void CHistoryGroup::RegisterObserver(IHistoryGroupObserver* observer) {
    detail::insertWalked(m_impl->observers, observer);
}

void CHistoryGroup::UnregisterObserver(IHistoryGroupObserver* observer) {
    detail::eraseWalked(m_impl->observers, observer);
}

bool CHistoryGroup::Undo() { return m_impl->active && m_impl->active->Undo(); }

bool CHistoryGroup::Redo() { return m_impl->active && m_impl->active->Redo(); }

HistoryStatus CHistoryGroup::GetStatus() {
    if (m_impl->active) {
        return m_impl->active->GetStatus();
    }
    HistoryStatus none = {false, false, false, nullptr, nullptr};
    return none;
}

bool CHistoryGroup::CanUndo() { return m_impl->active && m_impl->active->CanUndo(); }

bool CHistoryGroup::CanRedo() { return m_impl->active && m_impl->active->CanRedo(); }

bool CHistoryGroup::IsClean() { return m_impl->active && m_impl->active->IsClean(); }

const char* CHistoryGroup::GetUndoName() {
    ICommand* next = m_impl->active ? m_impl->active->GetNextUndoCommand() : nullptr;
    return next ? next->GetName() : nullptr;
}

const char* CHistoryGroup::GetRedoName() {
    ICommand* next = m_impl->active ? m_impl->active->GetNextRedoCommand() : nullptr;
    return next ? next->GetName() : nullptr;
}

size_t CHistoryGroup::GetUndoCount() const { return m_impl->active ? m_impl->active->GetUndoCount() : 0; }

size_t CHistoryGroup::GetRedoCount() const { return m_impl->active ? m_impl->active->GetRedoCount() : 0; }

ICommand* CHistoryGroup::GetEntry(size_t position) const {
    return m_impl->active ? m_impl->active->GetEntry(position) : nullptr;
}

long long CHistoryGroup::GetCleanIndex() const { return m_impl->active ? m_impl->active->GetCleanIndex() : -1; }

bool CHistoryGroup::SetIndex(size_t position) { return m_impl->active && m_impl->active->SetIndex(position); }

// --- the linked scope ---------------------------------------------------------------

struct KEST_FWK_NO_EXPORT LinkedActionScope::Impl {
    std::string name;
    std::shared_ptr<LinkedAction> action;
    /// The parts opened, in order, each with a reference of the scope's own.
    std::vector<LinkedPart*> parts;
    /// The part opened on each manager, for a join's check in constant time. A manager
    /// destroyed meanwhile leaves its entry, whose part then names no manager.
    std::unordered_map<const CHistoryUndoManager*, LinkedPart*> byManager;
    bool open = true;

    void release() {
        if (action) {
            action->open = false;
        }
        byManager.clear();
        for (LinkedPart* part : parts) {
            part->Release();
        }
        parts.clear();
    }
};

LinkedActionScope::LinkedActionScope(const char* name) : m_impl(new Impl) {
    try {
        m_impl->name = name ? name : "";
        m_impl->action = std::make_shared<LinkedAction>();
    } catch (...) {
        delete m_impl;
        throw;
    }
}

LinkedActionScope::LinkedActionScope(CHistoryGroup* group, const char* name) : LinkedActionScope(name) {
    if (!group) {
        return;
    }
    // Should a join throw, the delegated constructor has finished: the destructor
    // closes what opened.
    for (CHistoryUndoManager* member : group->GetMembers()) {
        Join(member);
    }
}

LinkedActionScope::~LinkedActionScope() {
    try {
        Close();
    } catch (...) {
    }
    m_impl->release();
    delete m_impl;
}

bool LinkedActionScope::Join(CHistoryUndoManager* manager) {
    if (!m_impl->open || !manager || HistoryLinks::of(*manager).destroying || GetPart(manager) ||
        manager->GetComplexStackCount() != 0) {
        return false;
    }
    // Every allocation before the part exists: running out of memory changes nothing.
    // The room grows by half at a time, so that many joins cost linear time.
    std::vector<LinkedPart*>& parts = m_impl->parts;
    if (parts.size() == parts.capacity()) {
        parts.reserve(parts.size() + parts.size() / 2 + 4);
    }
    std::list<LinkedPart*> node(1, nullptr);
    LinkedPart*& known = m_impl->byManager[manager];
    LinkedPart* const part = new LinkedPart(m_impl->name.c_str(), manager, m_impl->action);  // the scope's reference
    known = part;
    parts.push_back(part);
    node.front() = part;
    std::list<LinkedPart*>& linked = m_impl->action->parts;
    linked.splice(linked.end(), node);
    part->place = std::prev(linked.end());
    const auto drop = [this, part, manager] {
        part->leaveAction();
        m_impl->parts.pop_back();
        m_impl->byManager.erase(manager);
        part->Release();
    };
    bool opened = false;
    try {
        opened = HistoryLinks::openPart(*manager, part);
    } catch (...) {
        if (!HistoryLinks::isOpen(*manager, part)) {
            drop();
        }
        throw;
    }
    if (!opened) {
        drop();
    }
    return opened;
}

std::vector<CHistoryUndoManager*> LinkedActionScope::GetManagers() const {
    std::vector<CHistoryUndoManager*> managers;
    for (LinkedPart* part : m_impl->parts) {
        if (part->manager) {
            managers.push_back(part->manager);
        }
    }
    return managers;
}

CBaseCommand* LinkedActionScope::GetPart(CHistoryUndoManager* manager) const {
    const auto found = m_impl->byManager.find(manager);
    return found != m_impl->byManager.end() && found->second && found->second->manager == manager ? found->second
                                                                                                  : nullptr;
}

bool LinkedActionScope::IsOpen() const { return m_impl->open; }

bool LinkedActionScope::Close() {
    if (!m_impl->open) {
        return false;
    }
    bool closedAll = true;
    bool openLeft = false;
    detail::FirstException first;
    for (LinkedPart* part : m_impl->parts) {
        CHistoryUndoManager* const manager = part->manager;
        if (!manager || !HistoryLinks::isOpen(*manager, part)) {
            continue;  // its manager is gone, or something closed it already
        }
        if (!HistoryLinks::isInnermost(*manager, part)) {
            closedAll = false;
            openLeft = true;
            continue;
        }
        first.run([manager] { manager->CloseComplex(); });
        if (HistoryLinks::isOpen(*manager, part)) {
            openLeft = true;
        } else if (part->IsEmpty()) {
            part->leaveAction();  // no entry: not a part of the action
        }
    }
    if (!openLeft) {
        m_impl->open = false;
        m_impl->action->open = false;
    }
    first.rethrowIfAny();
    return closedAll;
}

bool LinkedActionScope::Cancel() {
    if (!m_impl->open) {
        return false;
    }
    for (LinkedPart* part : m_impl->parts) {
        if (part->manager && HistoryLinks::isOpen(*part->manager, part) &&
            !HistoryLinks::isInnermost(*part->manager, part)) {
            return false;
        }
    }
    bool undoneAll = true;
    detail::FirstException first;
    for (size_t index = m_impl->parts.size(); index-- > 0;) {
        LinkedPart* const part = m_impl->parts[index];
        if (!part->manager || !HistoryLinks::isOpen(*part->manager, part)) {
            continue;
        }
        try {
            if (!HistoryLinks::cancelPart(*part->manager, part)) {
                undoneAll = false;
            }
        } catch (...) {
            // An undo that threw leaves the part open with its children: the cancel
            // stops there. Closed, the part was cancelled and an observer threw after:
            // the other parts are cancelled all the same.
            if (HistoryLinks::isOpen(*part->manager, part)) {
                throw;
            }
            first.keep();
        }
        part->leaveAction();
    }
    m_impl->open = false;
    m_impl->action->open = false;
    first.rethrowIfAny();
    return undoneAll;
}

// --- reads ----------------------------------------------------------------------------

std::vector<CHistoryUndoManager*> LinkedUndoBlockers(CHistoryUndoManager* manager) {
    return manager ? HistoryLinks::blockers(*manager, Direction::kUndo) : std::vector<CHistoryUndoManager*>();
}

std::vector<CHistoryUndoManager*> LinkedRedoBlockers(CHistoryUndoManager* manager) {
    return manager ? HistoryLinks::blockers(*manager, Direction::kRedo) : std::vector<CHistoryUndoManager*>();
}

std::vector<CHistoryUndoManager*> LinkedActionManagers(CHistoryUndoManager* manager, ICommand* entry) {
    std::vector<CHistoryUndoManager*> managers;
    if (!manager) {
        return managers;
    }
    const std::map<const ICommand*, LinkedPart*>& parts = HistoryLinks::of(*manager).linkedParts;
    const auto found = parts.find(entry);
    if (found == parts.end() || !found->second->action || found->second->action->parts.size() < 2) {
        return managers;
    }
    for (LinkedPart* part : found->second->action->parts) {
        managers.push_back(part->manager);
    }
    return managers;
}

void DissolveLinkedActions(CHistoryUndoManager* manager) {
    if (!manager) {
        return;
    }
    const std::map<const ICommand*, LinkedPart*>& parts = HistoryLinks::of(*manager).linkedParts;
    for (const auto& entry : parts) {
        if (const std::shared_ptr<LinkedAction> action = entry.second->action) {
            while (!action->parts.empty()) {
                action->parts.back()->leaveAction();
            }
        }
    }
}

}  // namespace fwk
}  // namespace kest
