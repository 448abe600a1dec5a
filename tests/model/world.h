// The library's side of a model run: commands, parameters, sinks and managers that
// report what happens to them, so that the run can be compared with the model.
#ifndef BASECOMMAND_TESTS_MODEL_WORLD_H
#define BASECOMMAND_TESTS_MODEL_WORLD_H

#include "event.h"
#include "support/peek.h"

#include <kest/fwk/base_command.h>
#include <kest/fwk/base_command_manager.h>
#include <kest/fwk/history.h>
#include <kest/fwk/undo_manager.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

namespace model {

/// The exception a traced command throws for Outcome::Throw.
struct ActionError : std::runtime_error {
    ActionError() : std::runtime_error("traced action threw") {}
};

/// The exception an armed observer throws.
struct ObserverError : std::runtime_error {
    ObserverError() : std::runtime_error("traced observer threw") {}
};

/// Maps live library objects to the run's ids and collects the observed events.
class Registry {
public:
    /// Where armed callbacks call: whichever history manager stands in the host's slot
    /// (null while it is destroyed).
    void setHistory(std::function<kest::fwk::CHistoryUndoManager*()> history) { m_history = std::move(history); }
    /// The host's scope that a callback closes or cancels (modulo their number), or null.
    void setScopes(std::function<kest::fwk::ComplexCommandScope*(size_t)> scopes) { m_scopes = std::move(scopes); }
    /// Makes an armed callback's call; what it throws stays inside the callback.
    void call(const CallBack& call);
    /// The host commands whose action is running, innermost last.
    void enter(const kest::fwk::ICommand* command) { m_running.push_back(command); }
    void leave() { m_running.pop_back(); }
    /// Whether `root` or a descendant of it is running its action: closing or
    /// cancelling a group then would release a command in the middle of its action,
    /// a fault of the host that the run does not commit.
    bool runningBelow(kest::fwk::ICommand* root) const;
    /// The history manager whose recording runs innermost: the one that offers a merge
    /// (null while no recording on a history manager runs).
    kest::fwk::CHistoryUndoManager* recordingOn() const { return m_recordingOn; }
    /// Names the manager a recording is on for the recording's duration.
    class Recording {
    public:
        Recording(Registry& registry, kest::fwk::CHistoryUndoManager* manager)
            : m_registry(registry), m_outer(registry.m_recordingOn) {
            registry.m_recordingOn = manager;
        }
        ~Recording() { m_registry.m_recordingOn = m_outer; }
        Recording(const Recording&) = delete;
        Recording& operator=(const Recording&) = delete;

    private:
        Registry& m_registry;
        kest::fwk::CHistoryUndoManager* m_outer;
    };

    void bind(const kest::fwk::ICommand* command, Id id);
    void forget(Id id);
    /// 0 for null; a pointer not bound yet is bound to the id announced by `expect`,
    /// else it is reported as -1.
    Id idOf(const kest::fwk::ICommand* command);
    kest::fwk::ICommand* pointer(Id id) const;
    bool alive(Id id) const { return m_pointers.count(id) != 0; }
    size_t aliveCount() const { return m_pointers.size(); }
    /// The next unknown command seen is the one the library is about to create.
    void expect(Id id) { m_expected = id; }
    /// The id after every one bound so far: a command the library makes in the middle
    /// of an operation is numbered after those the operation made before it, which the
    /// model, running the operation afterwards, has not made yet.
    Id nextUnbound() const { return m_highest + 1; }

    void record(const Event& event) { m_events.push_back(event); }
    std::vector<Event> takeEvents();

    /// Sinks whose armed call is under way.
    int inSink = 0;
    /// What a command's hostile merge does to the history (set by the interpreter).
    std::function<void(Id command, MergeMove move)> hostileMerge;

private:
    std::map<const kest::fwk::ICommand*, Id> m_ids;
    std::map<Id, kest::fwk::ICommand*> m_pointers;
    std::vector<Event> m_events;
    Id m_expected = 0;
    Id m_highest = 0;
    std::function<kest::fwk::CHistoryUndoManager*()> m_history;
    std::function<kest::fwk::ComplexCommandScope*(size_t)> m_scopes;
    std::vector<const kest::fwk::ICommand*> m_running;
    kest::fwk::CHistoryUndoManager* m_recordingOn = nullptr;
};

/// The number of the state `rank` in sequence order, or one past the latest.
unsigned long long nthState(const kest::fwk::CHistoryUndoManager& history, size_t rank);

/// How many actions one DoAction of `command` runs at most, as Model::actionCost counts.
uint64_t actionCostOf(kest::fwk::ICommand* command);

/// A host command that records its reference count, its actions and its end, and
/// merges, reports no-ops and costs as scripted.
class TracedCommand : public kest::fwk::CBaseCommand,
                      public kest::fwk::IMergeableCommand,
                      public kest::fwk::IEffectReport,
                      public kest::fwk::ICostReport {
public:
    TracedCommand(Registry& registry, Id id, Outcome doOutcome, Outcome undoOutcome);

    int AddRef() override;
    int Release() override;
    bool DoAction() override;
    bool UndoAction() override;
    kest::fwk::MergeResult MergeWith(kest::fwk::ICommand* next) override;
    bool ChangedNothing() override { return m_noOp; }
    size_t GetCost() override { return m_cost; }
    void script(MergeMove move, bool noOp, size_t cost) {
        m_merge = move;
        m_noOp = noOp;
        m_cost = cost;
    }

    int refs() const { return m_refs; }
    void setOutcome(bool ofUndo, Outcome outcome) { (ofUndo ? m_undoOutcome : m_doOutcome) = outcome; }
    /// At its next DoAction (or UndoAction), after it is seen, the command makes `call`; once.
    void armAction(bool ofUndo, const CallBack& call);
    /// When destroyed, after it is seen to go, the command makes `call`.
    void armDestructor(const CallBack& call);

protected:
    ~TracedCommand() override;

private:
    Registry& m_registry;
    Id m_id;
    int m_refs = 1;
    Outcome m_doOutcome;
    Outcome m_undoOutcome;
    bool m_doArmed = false;
    bool m_undoArmed = false;
    bool m_destructorArmed = false;
    CallBack m_doCall;
    CallBack m_undoCall;
    CallBack m_destructorCall;
    MergeMove m_merge = MergeMove::Refuse;
    bool m_noOp = false;
    size_t m_cost = 0;
};

/// A parameter that reports its deletion.
class TracedParam : public kest::fwk::ICommandParam {
public:
    TracedParam(Registry& registry, Id id) : m_registry(registry), m_id(id) {}
    ~TracedParam() override { m_registry.record(actionEvent(EventKind::ParamDeleted, m_id)); }
    const char* GetTypeName() const override { return "traced"; }
    kest::fwk::ICommandParam* Clone() const override { return nullptr; }
    size_t GetCount() const override { return 1; }
    kest::fwk::ICommandParam* GetAt(size_t) override { return nullptr; }
    Id id() const { return m_id; }

private:
    Registry& m_registry;
    Id m_id;
};

/// Stored under the empty name of a complex command that a manager made, whose
/// destruction the host cannot see otherwise: it goes with the command's parameters,
/// before anything else of its destruction.
class LifeTracker : public kest::fwk::ICommandParam {
public:
    static const char* const name;

    LifeTracker(Registry& registry, Id owner) : m_registry(registry), m_owner(owner) {}
    ~LifeTracker() override;
    const char* GetTypeName() const override { return "life"; }
    kest::fwk::ICommandParam* Clone() const override { return nullptr; }
    size_t GetCount() const override { return 1; }
    kest::fwk::ICommandParam* GetAt(size_t) override { return nullptr; }
    /// For a ClearParams of the host's own: that deletion is not the owner's end.
    void disarm() { m_armed = false; }

private:
    Registry& m_registry;
    Id m_owner;
    bool m_armed = true;
};

/// The exception an armed sink throws.
struct SinkError : std::runtime_error {
    SinkError() : std::runtime_error("traced sink threw") {}
};

/// A sink that records every notification with the ids of its arguments. Armed, it
/// registers or unregisters a sink with a manager, or throws, at its next
/// notification, once.
class TracedSink : public kest::fwk::ICommandManagerSink {
public:
    TracedSink(Registry& registry, Id id) : m_registry(registry), m_id(id) {}
    void OnOpenComplex(kest::fwk::CBaseCommand* complex, size_t depth) override;
    void OnCloseComplex(kest::fwk::CBaseCommand* complex, size_t depth) override;
    void OnAddCommand(kest::fwk::ICommand* command, kest::fwk::CBaseCommand* topComplex, size_t depth) override;

    /// `manager` is looked up when the action fires, so it is whichever manager then
    /// stands in the host's slot.
    void arm(SinkMove move, std::function<kest::fwk::ICommandManager*()> manager,
             kest::fwk::ICommandManagerSink* target, const CallBack& call);

private:
    void fire();

    Registry& m_registry;
    Id m_id;
    bool m_armed = false;
    SinkMove m_move = SinkMove::Register;
    std::function<kest::fwk::ICommandManager*()> m_manager;
    kest::fwk::ICommandManagerSink* m_target = nullptr;
    CallBack m_call;
};

/// The managers whose stacks and depth the run compares with the model.
using ReadableManager = probe::Peek<kest::fwk::CBaseCommandManager>;
using ReadableUndoManager = probe::Peek<kest::fwk::CBaseUndoManager>;
using ReadableHistoryManager = probe::Peek<kest::fwk::CHistoryUndoManager>;

/// A history observer that records what it is told, and whether it was told by the
/// manager that then stands in the host's history slot. Armed, at its next
/// notification it registers or unregisters an observer with the manager telling it,
/// throws, or calls the history manager; once.
class TracedObserver : public kest::fwk::IHistoryObserver {
public:
    TracedObserver(Registry& registry, Id id, std::function<kest::fwk::CHistoryUndoManager*()> expected)
        : m_registry(registry), m_id(id), m_expected(std::move(expected)) {}
    void OnHistoryChanged(kest::fwk::CHistoryUndoManager* manager, const kest::fwk::HistoryStatus& status) override;
    void OnCleanChanged(kest::fwk::CHistoryUndoManager* manager, bool isClean) override;
    void arm(ObserverMove move, kest::fwk::IHistoryObserver* target, const CallBack& call);

private:
    size_t managerBit(kest::fwk::CHistoryUndoManager* manager) const;
    void fire(kest::fwk::CHistoryUndoManager* manager);

    Registry& m_registry;
    Id m_id;
    std::function<kest::fwk::CHistoryUndoManager*()> m_expected;
    bool m_armed = false;
    ObserverMove m_move = ObserverMove::Register;
    kest::fwk::IHistoryObserver* m_target = nullptr;
    CallBack m_call;
};

}  // namespace model

#endif  // BASECOMMAND_TESTS_MODEL_WORLD_H
