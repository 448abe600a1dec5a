/*
 * Turns observed events and armed calls into short text, so that two event streams can be read
 * side by side in a transcript. The overload for a list joins what the single-event overload
 * returns. The one for an armed call stands apart: it prints the numbers the call will act on,
 * after the same reduction that the call itself goes through.
 */
#include "event.h"

#include <sstream>

namespace model {

// The letter before a number tells what it counts: # a command, p a parameter, s a sink, o an
// observer. An Undo with subject 3 gives "#3.undo"; a tilde marks something destroyed.
std::string describe(const Event& event) {
    std::ostringstream text;
    switch (event.kind) {
    case EventKind::Do: text << "#" << event.subject << ".do"; break;
    case EventKind::Undo: text << "#" << event.subject << ".undo"; break;
    case EventKind::Destroyed: text << "#" << event.subject << "~"; break;
    case EventKind::ParamDeleted: text << "p" << event.subject << "~"; break;
    case EventKind::OpenComplex:
        text << "s" << event.subject << ".open(#" << event.complex << "," << event.depth << ")";
        break;
    case EventKind::CloseComplex:
        text << "s" << event.subject << ".close(#" << event.complex << "," << event.depth << ")";
        break;
    case EventKind::AddCommand:
        text << "s" << event.subject << ".add(#" << event.command << ",#" << event.complex << "," << event.depth << ")";
        break;
    case EventKind::HistoryChanged:
        // Here depth is a set of bits, not a nesting depth. Subject 2, command 7, complex 0 and
        // depth 5 (1 + 4) print as "o2.changed(U-C,#7,#0)".
        text << "o" << event.subject << ".changed(" << (event.depth & canUndoBit ? "U" : "-")
             << (event.depth & canRedoBit ? "R" : "-") << (event.depth & isCleanBit ? "C" : "-") << ",#"
             << event.command << ",#" << event.complex << (event.depth & wrongManagerBit ? ",other manager" : "")
             << ")";
        break;
    case EventKind::Merge: text << "#" << event.subject << ".merge"; break;
    case EventKind::CleanChanged:
        text << "o" << event.subject << ".clean(" << (event.depth & 1 ? "true" : "false")
             << (event.depth & wrongManagerBit ? ",other manager" : "") << ")";
        break;
    }
    return text.str();
}

std::string describe(const CallBack& call) {
    switch (call.call) {
    case HostCall::Undo: return "Undo";
    case HostCall::Redo: return "Redo";
    case HostCall::Execute: return "Execute #" + std::to_string(call.command);
    case HostCall::Record: return "Record #" + std::to_string(call.command);
    case HostCall::Clear: return "ClearUndoStack";
    case HostCall::SetClean: return "SetClean";
    case HostCall::SetDepth: return "SetUndoDepth " + std::to_string(call.depth);
    // The count is fixed: Model::perform passes 2 to steps for this call, so the two must change
    // together.
    case HostCall::UndoSteps: return "UndoSteps 2";
    case HostCall::CloseScope: return "Close of scope " + std::to_string(call.scope);
    case HostCall::CancelScope: return "Cancel of scope " + std::to_string(call.scope);
    // Prints the reduced argument: a stored 7 shows as 1 for SelectBranch (7 % 3) but as 7 for
    // GoToSequence (7 % 8).
    case HostCall::SelectBranch: return "SelectBranch " + std::to_string(treeArgument(call));
    case HostCall::GoToSequence: return "GoToSequence " + std::to_string(treeArgument(call));
    case HostCall::StepEarlier: return "StepEarlier " + std::to_string(treeArgument(call));
    case HostCall::StepLater: return "StepLater " + std::to_string(treeArgument(call));
    case HostCall::SetBranching: return treeArgument(call) != 0 ? "SetBranching on" : "SetBranching off";
    }
    return "?";
}

std::string describe(const std::vector<Event>& events) {
    std::string text = "[";
    for (size_t index = 0; index < events.size(); ++index) {
        // The space goes before each event but the first, so an empty list gives "[]".
        text += (index ? " " : "") + describe(events[index]);
    }
    return text + "]";
}

}  // namespace model
