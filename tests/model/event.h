// What the host can observe happening, in the order it happens: actions run,
// commands and parameters destroyed, sinks told. The model predicts this stream
// and the library's side of the run records it.
#ifndef BASECOMMAND_TESTS_MODEL_EVENT_H
#define BASECOMMAND_TESTS_MODEL_EVENT_H

#include "support/outcome.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace model {

/// Ids stand for commands, parameters and sinks; 0 is "none" (a null pointer).
typedef int Id;

/// HistoryChanged: `subject` is the observer, `command` and `complex` the next undo and
/// redo commands, `depth` the status bits below. CleanChanged: `depth` is the new IsClean
/// (plus wrongManager).
enum class EventKind {
    Do,
    Undo,
    Destroyed,
    ParamDeleted,
    OpenComplex,
    CloseComplex,
    AddCommand,
    HistoryChanged,
    CleanChanged,
    Merge  ///< a history manager offered a recording to `subject`
};

const size_t canUndoBit = 1, canRedoBit = 2, isCleanBit = 4, wrongManagerBit = 8;

/// One observation. `subject` is the command or parameter (or the sink, for
/// notifications); `command`, `complex` and `depth` are the notification's arguments.
struct Event {
    EventKind kind;
    Id subject;
    Id command;
    Id complex;
    size_t depth;

    bool operator==(const Event& other) const {
        return kind == other.kind && subject == other.subject && command == other.command && complex == other.complex &&
               depth == other.depth;
    }
    bool operator!=(const Event& other) const { return !(*this == other); }
};

inline Event actionEvent(EventKind kind, Id command) { return Event{kind, command, 0, 0, 0}; }
inline Event sinkEvent(EventKind kind, Id sink, Id command, Id complex, size_t depth) {
    return Event{kind, sink, command, complex, depth};
}

std::string describe(const Event& event);
std::string describe(const std::vector<Event>& events);

using probe::Outcome;

/// What an armed sink does at its next notification: register or unregister a sink
/// with a manager, throw, or call the history manager.
enum class SinkMove { Register, Unregister, Throw, Call };

/// What an armed observer does at its next notification.
enum class ObserverMove { Unregister, Register, Throw, Call };

/// A call into the history manager that an armed callback (sink, observer, action,
/// destructor) makes, once. The callback itself catches what its call throws.
/// The calls past CancelScope move through a branching history (treeCallOf).
enum class HostCall {
    Undo,
    Redo,
    Execute,
    Record,
    Clear,
    SetClean,
    SetDepth,
    UndoSteps,
    CloseScope,
    CancelScope,
    SelectBranch,
    GoToSequence,
    StepEarlier,
    StepLater,
    SetBranching
};
const int hostCallCount = 10;
const int treeCallCount = 5;

struct CallBack {
    HostCall call = HostCall::Undo;
    Id command = 0;    ///< for Execute and Record: done only while it is alive, childless and not the open group
    int depth = 0;     ///< for SetDepth
    size_t scope = 0;  ///< for CloseScope and CancelScope: which of the host's scopes (modulo their number)
    /// For the tree's calls: the way, state or count (reduced as treeArgument says), or on/off.
    size_t argument = 0;
};

/// The call armed by a byte and a command.
inline CallBack callOf(uint8_t byte, Id command) {
    static const int depths[] = {1, 2, 0, -1};
    CallBack call;
    call.call = static_cast<HostCall>(byte % hostCallCount);
    call.command = command;
    call.depth = depths[(byte / hostCallCount) % 4];
    call.scope = static_cast<size_t>(byte / hostCallCount);
    return call;
}

/// A call that moves through the tree, armed by a byte.
inline CallBack treeCallOf(uint8_t byte) {
    CallBack call;
    call.call = static_cast<HostCall>(hostCallCount + byte % treeCallCount);
    call.argument = static_cast<size_t>(byte / treeCallCount);
    return call;
}

/// The way (SelectBranch), state (GoToSequence) or count (StepEarlier, StepLater) a
/// tree call names; SetBranching turns branching on unless it is 0.
inline size_t treeArgument(const CallBack& call) {
    switch (call.call) {
    case HostCall::SelectBranch: return call.argument % 3;
    case HostCall::GoToSequence: return call.argument % 8;
    case HostCall::SetBranching: return call.argument % 4;
    default: return call.argument % 3;
    }
}

/// Whether the call steps through the history. Actions and sinks do not make one while
/// branching is on: which numbers a step's states keep when its action steps too is
/// left open by the documentation, and a recording whose sink steps releases the redo
/// entries the step made instead of keeping them as a branch (a known fault).
inline bool stepsThrough(HostCall call) {
    switch (call) {
    case HostCall::Undo:
    case HostCall::Redo:
    case HostCall::UndoSteps:
    case HostCall::SelectBranch:
    case HostCall::GoToSequence:
    case HostCall::StepEarlier:
    case HostCall::StepLater: return true;
    default: return false;
    }
}

/// Callbacks walk the tree only while its actions cost this much at most.
const uint64_t maxTreeCallCost = 400;

std::string describe(const CallBack& call);

/// What a host command does when offered a merge: answer, throw, or change the
/// history it is asked by (record a new command, undo) and answer "merged".
enum class MergeMove { Refuse, Merge, Annul, Throw, Record, Undo };

}  // namespace model

#endif  // BASECOMMAND_TESTS_MODEL_EVENT_H
