// An independent reference of what a host must observe: reference counts, child
// lists, parameters, the managers' stacks and the event stream. It knows nothing
// of the library's code; every rule here is the documented behaviour.
#ifndef BASECOMMAND_TESTS_MODEL_MODEL_H
#define BASECOMMAND_TESTS_MODEL_MODEL_H

#include "event.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace model {

/// How an action, an undo or a redo ended. `Empty` is an undo or redo with nothing to take.
enum class Result { Ok, Fail, Throw, Empty };

/// One command as the model sees it. Complex commands made by a manager are plain
/// base commands: no action of their own, only their children's.
struct CommandState {
    bool alive = true;
    bool complex = false;
    int refs = 1;
    Outcome doOutcome = Outcome::Succeed;
    Outcome undoOutcome = Outcome::Succeed;
    /// Calls armed on the next DoAction, the next UndoAction and the destruction.
    bool doArmed = false, undoArmed = false, destructorArmed = false;
    CallBack doCall, undoCall, destructorCall;
    std::vector<Id> children;          ///< 0 is a null entry
    std::map<std::string, Id> params;  ///< 0 is a stored null
    /// What a history manager finds by cross cast: the merge answer, the no-op report, the cost.
    MergeMove merge = MergeMove::Refuse;
    bool noOp = false;
    size_t cost = 0;
};

/// What a sink does at its next notification.
struct SinkAction {
    bool armed = false;
    SinkMove move = SinkMove::Register;
    size_t manager = 0;
    Id target = 0;
    CallBack call;
};

/// A sink threw out of a notification; the operation passes it on.
struct SinkThrew {};
/// A merge hook threw (as an action does); the recording passes it on.
struct HookThrew {};

enum class ManagerKind { Plain, Undo, History };

/// One manager: stacks with the front (the next entry) at index 0.
struct ManagerState {
    bool undo = false;
    bool history = false;
    /// The clean point as a number of undo entries; -1 when none can be reached.
    long long clean = -1;
    unsigned long long cleanMarks = 0;  ///< SetClean calls: a failed step keeps a point marked meanwhile
    std::set<Id> observers;             ///< observer ids ascend with their addresses
    /// The operations under way (the telling of observers included), the changes
    /// made, and what observers were last told: they are told when these differ.
    size_t changeDepth = 0;
    unsigned long long revision = 0;
    /// Edits made through the manager: changes of the stacks, the open groups' child lists
    /// or the saved point. What a callback did counts as a change of the history only then.
    unsigned long long edits = 0;
    /// Operations begun on the manager, callbacks' calls included.
    unsigned long long calls = 0;
    unsigned long long records = 0;  ///< entries put on the path
    unsigned long long toldRevision = 0;
    bool toldClean = false;
    /// False while the manager is destroyed and after: callbacks find no manager.
    bool exists = true;
    std::deque<Id> undoStack;
    std::deque<Id> redoStack;
    std::deque<Id> complexStack;  ///< innermost first
    std::set<Id> sinks;           ///< sink ids ascend with their addresses
    int depth = -1;
    /// The merge run: the entry or child of `mergeGroup` recorded last, 0 when broken.
    Id mergeCandidate = 0;
    Id mergeGroup = 0;
    bool merging = false;
    /// A recording is offered to the newest entry (or the open group's last child),
    /// whatever came before, instead of the one the run continues.
    bool mergeNewest = false;
    /// The cost budget (0: none) and the undo entries it keeps.
    size_t budget = 0;
    size_t minimumSteps = 0;
    /// The entry the last step took out as a no-op, or 0.
    Id removedNoOp = 0;

    // The tree of a branching history. Every state but the start is reached by one
    // entry; the path's states are kept in step with the stacks also with branching
    // off (turning it on numbers them afresh).
    bool branching = false;
    /// Numbers are given only while branching is on; the states made with it off get
    /// numbers of their own that turning it on replaces.
    unsigned long long nextSequence = 1;
    unsigned long long nextUnnumbered = 1ull << 40;
    unsigned long long startSequence = 0;
    std::deque<unsigned long long> undoStates;                  ///< the state each undo entry leads to, as undoStack
    std::deque<unsigned long long> redoStates;                  ///< as redoStack
    std::map<unsigned long long, unsigned long long> parentOf;  ///< every state but the start
    std::map<unsigned long long, Id> entryOf;
    /// The abandoned branches in the order they were abandoned, each first entry to last;
    /// each of their states holds a reference to its entry.
    std::vector<std::vector<unsigned long long>> lines;
    /// A saved state on an abandoned branch, 0 for none (the start is never abandoned).
    unsigned long long waitingSaved = 0;
};

/// One way on from the current state, as HistoryBranch describes it.
struct Way {
    unsigned long long firstSequence = 0;
    Id first = 0, newest = 0;
    unsigned long long newestSequence = 0;
    size_t length = 0;
    bool isRedoPath = false, holdsSaved = false;
};

/// One state of the tree, as HistoryState describes it (times are not modelled).
struct TreeState {
    unsigned long long sequence = 0, parent = 0;
    Id command = 0;
    size_t depth = 0;
    bool onPath = false, isCurrent = false;
};

class Model {
public:
    /// One manager per entry of `kinds`.
    explicit Model(const std::vector<ManagerKind>& kinds);

    Id newCommand(Outcome doOutcome, Outcome undoOutcome);
    Id newParam();
    Id newSink();

    void addRef(Id command);
    void release(Id command);
    void setOutcome(Id command, bool ofUndo, Outcome outcome);

    void addChild(Id parent, Id child, bool addRef);
    void insertChild(Id parent, size_t position, Id child, bool addRef);
    void removeChild(Id parent, Id child);
    void clearChildren(Id parent);
    void addParam(Id command, const std::string& name, Id param);
    void clearParams(Id command);

    Result execute(size_t manager, Id command, bool record);
    Id createComplex(size_t manager, bool* isOutermost);
    bool openComplex(size_t manager, Id complex, bool addToParent, bool* isOutermost);
    void closeComplex(size_t manager);
    Result undo(size_t manager);
    Result redo(size_t manager);
    void setUndoDepth(size_t manager, int depth);
    void clearUndoStack(size_t manager);
    /// Fail when refused: the innermost open group lies in the command's subtree.
    Result record(size_t manager, Id command);
    void setClean(size_t manager);
    void script(Id command, MergeMove move, bool noOp, size_t cost);
    /// Ends the merge run (a copy of a history manager starts none).
    void breakMerge(size_t manager);
    void setMergeNewest(size_t manager, bool newest) { managerState(manager).mergeNewest = newest; }
    void setCostBudget(size_t manager, size_t bytes, size_t minimumSteps);
    /// What the entries of both stacks cost; a group costs its children.
    size_t totalCost(size_t manager) const;
    /// What the budget counts: every branch too.
    size_t treeCost(size_t manager) const;
    size_t costOf(Id command) const;
    /// Steps to `position`; Fail past the end (nothing happens) or at a failed step.
    Result setIndex(size_t manager, size_t position);
    bool isClean(size_t manager) const;
    /// CanUndo (CanRedo) of a history manager: false while a group is open on it.
    bool canStep(size_t manager, bool undo) const;
    /// Undoes (or redoes) up to `count` entries; Throw when an action threw on the way.
    Result steps(size_t manager, bool undo, size_t count, size_t* done);
    /// Empty when `command` is not in the stack (nothing happens).
    Result walkTo(size_t manager, bool undo, Id command);
    /// A scope's cancel of `complex`, the innermost open command of `manager`. Throw
    /// leaves it open with its children.
    Result cancelComplex(size_t manager, Id complex);
    void registerObserver(size_t manager, Id observer);
    void unregisterObserver(size_t manager, Id observer);
    /// At its next notification `observer` registers `target` with the manager telling
    /// it, unregisters it, throws or makes `call`; once.
    void armObserver(Id observer, ObserverMove move, Id target, const CallBack& call);
    /// At the next DoAction (UndoAction) of `command`, it makes `call`; once.
    void armAction(Id command, bool ofUndo, const CallBack& call);
    /// When `command` is destroyed, it makes `call`.
    void armDestructor(Id command, const CallBack& call);
    /// Whether an observer threw out of an operation that ended normally since the
    /// last call (the library passes that exception on); clears it.
    bool takeObserverThrew() {
        const bool threw = m_observerThrew;
        m_observerThrew = false;
        return threw;
    }
    bool observerThrew() const { return m_observerThrew; }
    /// Puts the flag back as it was before an operation whose own exception went on.
    void restoreObserverThrew(bool before) { m_observerThrew = before; }
    /// How a callback closes (false) or cancels (true) one of the host's scopes.
    void setScopeCall(std::function<void(bool cancel, size_t which)> scopeCall) { m_scopeCall = std::move(scopeCall); }

    Id newObserver();
    /// Whether some sink would throw at its next notification.
    bool sinkThrowArmed() const;
    void registerSink(size_t manager, Id sink);
    void unregisterSink(size_t manager, Id sink);
    /// At its next notification, from any manager, `sink` registers `target` with
    /// `manager`, unregisters it, or throws; once.
    void armSink(Id sink, SinkMove move, size_t manager, Id target, const CallBack& call);
    /// The id the next command made will get.
    Id nextCommand() const { return static_cast<Id>(m_commands.size()); }

    // Linked actions: one per scope, its parts one per manager in the order they joined.
    size_t newLinked();
    /// The scope's Join on a history manager with nothing open; the scope keeps a reference.
    Id linkedJoin(size_t action, size_t manager);
    /// The scope's Close; a sink's throw is passed on once every part was tried.
    bool linkedClose(size_t action);
    /// The scope's Cancel: Fail when refused or an undo failed.
    Result linkedCancel(size_t action);
    /// The scope's destructor: a close with a sink's throw dropped, then its references go.
    void linkedEnd(size_t action);
    bool linkedScopeOpen(size_t action) const { return m_actions.at(action).scopeOpen; }
    const std::vector<Id>& linkedJoined(size_t action) const { return m_actions.at(action).joined; }
    /// Every action `manager` holds a part of: all their parts become plain.
    void dissolve(size_t manager);
    /// The managers with newer entries on top of a part of the action of `manager`'s next entry.
    std::vector<size_t> blockers(size_t manager, bool undo) const;
    /// The managers of the action `entry` of `manager` is a part of (two parts at least).
    std::vector<size_t> actionManagers(size_t manager, Id entry) const;

    // The group of history managers.
    bool groupAdd(size_t manager);
    bool groupRemove(size_t manager);
    /// `none` for no active member.
    bool groupSetActive(size_t manager);
    static const size_t none = static_cast<size_t>(-1);
    const std::vector<size_t>& groupMembers() const { return m_members; }
    size_t groupActive() const { return m_active; }

    void copyConstruct(size_t target, size_t source);
    void copyAssign(size_t target, size_t source);
    void destroyManager(size_t manager);
    /// A history manager replaced by a copy of itself: the copy holds its parts as plain
    /// entries and is no group member.
    void forgetManager(size_t manager);
    void createManager(size_t manager);

    // Branching (history managers): the tree's operations and reads.
    void setBranching(size_t manager, bool on);
    /// Fail when refused; a switch runs no host code.
    Result selectBranch(size_t manager, size_t index);
    Result goToSequence(size_t manager, unsigned long long sequence);
    Result stepInOrder(size_t manager, bool earlier, size_t count);
    std::vector<Way> ways(size_t manager) const;
    /// Every state in sequence order.
    std::vector<TreeState> treeStates(size_t manager) const;
    unsigned long long currentSequence(size_t manager) const;
    /// The number of the state `rank` in sequence order, or one past the latest.
    unsigned long long nthState(size_t manager, size_t rank) const;
    size_t abandonedCount(size_t manager) const;
    bool savedSequence(size_t manager, unsigned long long* sequence) const;
    /// A history manager replaced by a copy of itself: the copy holds the current path,
    /// and the original's destruction releases the abandoned branches.
    void keepCurrentPath(size_t manager);
    /// What the actions of every entry of the tree cost together (saturating).
    uint64_t treeActionCost(size_t manager) const;

    const CommandState& command(Id id) const { return m_commands.at(static_cast<size_t>(id)); }
    const ManagerState& manager(size_t index) const { return m_managers.at(index); }
    size_t managerCount() const { return m_managers.size(); }
    std::vector<Id> aliveCommands() const;
    /// Whether `to` is `from` or one of its descendants.
    bool reaches(Id from, Id to) const;
    /// Along how many paths of child lists `from` holds `to` (itself counts as one),
    /// counted up to `cap`.
    size_t paths(Id from, Id to, size_t cap) const;
    /// Whether a descendant of `parent` calls back when it is destroyed.
    bool destructorArmedBelow(Id parent) const;
    /// Whether `root` or a descendant runs its action now (see Registry::runningBelow).
    bool runningBelow(Id root) const;
    /// How many actions one DoAction of `command` runs at most (saturating).
    uint64_t actionCost(Id command) const;
    /// A live command that is its own descendant, or 0.
    Id cycleMember() const;

    std::vector<Event> takeEvents();

private:
    /// What tells two moments of the history apart, as the library compares them.
    struct Snapshot {
        size_t undoSize, redoSize;
        Id undoFront, redoFront;
        bool groupOpen;  ///< no step can be taken while a group is open: its opening is told
        bool operator!=(const Snapshot& other) const {
            return undoSize != other.undoSize || redoSize != other.redoSize || undoFront != other.undoFront ||
                   redoFront != other.redoFront || groupOpen != other.groupOpen;
        }
    };
    Snapshot snapshot(size_t manager) const;

    /// Observers hear of an operation once, when its outermost call ends; each level
    /// that changed a stack counts as a change.
    class Change {
    public:
        Change(Model& model, size_t manager);
        ~Change();
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;

    private:
        Model& m_model;
        size_t m_manager;
        Snapshot m_before;
    };

    /// An armed callback's call on the history manager; what it throws stays inside.
    /// A copy: the call may make commands, moving the states that hold the armed one.
    void perform(CallBack call);

    ManagerState& managerState(size_t index) { return m_managers.at(index); }
    void tellObservers(size_t manager);
    /// As for sinks: after each observer the walk goes on above it in the set as it is then.
    template <typename Tell, typename WalkOn>
    void walkObservers(size_t manager, Tell tell, WalkOn walkOn);
    /// An undo (or redo) told as one change, one with no change of its own, and the
    /// plain step of one entry that both make when the entry is not linked.
    Result step(size_t manager, bool undo);
    Result stepOne(size_t manager, bool undo);
    Result plainStep(size_t manager, bool undo);
    /// When the next entry is a part of an action with another part: moves the whole
    /// action or refuses, answer in `result`.
    bool linkedStep(size_t manager, bool undo, Result* result);
    void leaveAction(Id part);
    bool holds(size_t manager, bool undo, Id command) const;
    Id frontOf(size_t manager, bool undo) const;
    void clearStacks(size_t manager);
    void applyLimits(size_t manager);
    /// The merge offered to the newest entry or child; true when `command` is not to
    /// be stored. A hook's exception is left in `hookError` (1 action, 2 sink).
    bool tryMerge(size_t manager, Id command, int& hookError, bool& held);
    bool dropOldest(size_t manager);
    void applyDepth(size_t manager);
    CommandState& state(Id id) { return m_commands.at(static_cast<size_t>(id)); }
    void destroy(Id command);
    Result doAction(Id command);
    Result undoAction(Id command);
    /// False when refused: the command would become its own ancestor.
    bool recordIntoManager(size_t manager, Id command);
    /// Whether recording `command` would put the innermost open group under itself.
    bool closesCycle(size_t manager, Id command) const;
    /// A history manager takes no step while a group is open on it.
    bool stepsRefused(size_t manager) const;
    /// The manager's parts leave their linked actions.
    void detachParts(size_t manager);
    void releaseAll(std::deque<Id>& stack);

    // The tree's bookkeeping (tree.cpp).
    unsigned long long stateAt(const ManagerState& manager, size_t position) const;
    unsigned long long currentState(const ManagerState& manager) const;
    /// The path's states are chained by position: each hangs from the one before it,
    /// labelled with the entry there.
    void chainPath(ManagerState& manager);
    /// Numbers the path afresh from `start` (a copy's path, or branching turned on).
    void renumberPath(ManagerState& manager, unsigned long long start, unsigned long long first);
    /// A copy numbers its path from the start again.
    void restartNumbers(ManagerState& manager);
    size_t depthOf(const ManagerState& manager, unsigned long long sequence) const;
    bool inTree(const ManagerState& manager, unsigned long long sequence) const;
    /// The undo entry at `index` (counted from the front) was just put in: a new state.
    void newState(size_t manager, size_t index);
    /// An entry left the path: the states past it hang from the state before it.
    void dropState(ManagerState& manager, unsigned long long sequence);
    /// A recording or merge discards the redo path (`first` is its first state's
    /// position): with branching on it becomes an abandoned branch, else it is released.
    void discardRedo(size_t manager, long long first);
    /// Drops the abandoned state farthest from the current one; false when none is left.
    bool dropFarthest(size_t manager);
    void releaseLines(size_t manager);
    /// Releases the lines forking at `sequence` and every line below them.
    void releaseLinesBelow(size_t manager, unsigned long long sequence);
    Result switchTo(size_t manager, size_t index);
    void notify(size_t manager, EventKind kind, Id command, Id complex, size_t depth);

    std::vector<CommandState> m_commands;  ///< indexed by id; 0 unused
    std::vector<ManagerState> m_managers;
    std::vector<Event> m_events;
    /// The merged commands the sinks are shown as a group's child (the group, the
    /// place), innermost last: out of the history, they cost nothing and take no merge.
    std::vector<std::pair<Id, size_t>> m_shown;
    std::map<Id, SinkAction> m_sinkActions;
    Id m_lastParam = 0;
    Id m_lastSink = 0;
    Id m_lastObserver = 0;
    struct ObserverAction {
        bool armed = false;
        ObserverMove move = ObserverMove::Register;
        Id target = 0;
        CallBack call;
    };
    std::map<Id, ObserverAction> m_observerActions;
    bool m_observerThrew = false;
    std::function<void(bool, size_t)> m_scopeCall;
    bool m_toldThrew = false;   ///< an observer threw during the telling under way
    std::vector<Id> m_running;  ///< host commands whose action runs, innermost last
    int m_inSink = 0;           ///< sinks whose armed call is under way

    struct LinkedAction {
        std::vector<Id> parts;   ///< live parts, in order
        std::vector<Id> joined;  ///< every part the scope opened, with its reference
        bool open = true;        ///< no linked step while open
        bool stepping = false;   ///< its parts are moving: a step reached from there is refused
        bool scopeOpen = true;
    };
    std::vector<LinkedAction> m_actions;
    std::map<Id, size_t> m_partManager;  ///< parts whose manager lives
    std::map<Id, size_t> m_partAction;   ///< parts in an action
    std::vector<size_t> m_members;
    size_t m_active = none;
};

}  // namespace model

#endif  // BASECOMMAND_TESTS_MODEL_MODEL_H
