// Read-outs of managers and commands as short texts, so that a test can compare the
// whole observable state before and after a call in one expectation.
//
//   InspectableUndoManager history;
//   const std::string before = describe(history);   // "complex[] undo[A(2)] redo[]"
//   ... a call that must leave everything as it was ...
//   EXPECT_EQ(describe(history), before);
#ifndef BASECOMMAND_TESTS_SUPPORT_INSPECT_H
#define BASECOMMAND_TESTS_SUPPORT_INSPECT_H

#include "support/probe.h"

#include <kest/fwk/base_command.h>
#include <kest/fwk/base_command_manager.h>
#include <kest/fwk/undo_manager.h>

#include <list>
#include <string>
#include <vector>

namespace probe {

/// A command manager that shows its complex stack and opens up its protected hooks.
class InspectableManager : public kest::fwk::CBaseCommandManager {
public:
    using CBaseCommandManager::AddCommand;
    using CBaseCommandManager::InternalExecuteCommand;
    const std::list<kest::fwk::CBaseCommand*>& complexStack() const { return m_complexStack; }
};

/// An undo manager that shows its three stacks and opens up its protected hooks.
class InspectableUndoManager : public kest::fwk::CBaseUndoManager {
public:
    using CBaseUndoManager::AddCommand;
    using CBaseUndoManager::InternalExecuteCommand;
    const std::list<kest::fwk::CBaseCommand*>& complexStack() const { return m_complexStack; }
    const std::list<kest::fwk::ICommand*>& undoStack() const { return m_undoStack; }
    const std::list<kest::fwk::ICommand*>& redoStack() const { return m_redoStack; }
};

/// The reference count of `command`, read without logging for the probes and by an
/// AddRef/Release pair for any other command.
inline int refsOf(kest::fwk::ICommand* command) {
    if (ProbeCommand* probe = dynamic_cast<ProbeCommand*>(command)) {
        return probe->refs();
    }
    if (RawProbe* raw = dynamic_cast<RawProbe*>(command)) {
        return raw->refs();
    }
    const int count = command->AddRef() - 1;
    command->Release();
    return count;
}

/// "name(refs)" followed by the children in brackets, if any, recursively:
/// "Group(2)[A(2),B(2)]". A null entry shows as "null".
inline std::string describe(kest::fwk::ICommand* command) {
    if (!command) {
        return "null";
    }
    std::string text = std::string(command->GetName()) + "(" + std::to_string(refsOf(command)) + ")";
    kest::fwk::CBaseCommand* base = dynamic_cast<kest::fwk::CBaseCommand*>(command);
    if (base && !base->IsEmpty()) {
        const char* separator = "[";
        for (kest::fwk::ICommand* child : kest::fwk::CInternalCommandUnlock::GetCommandList(base)) {
            text += separator + describe(child);
            separator = ",";
        }
        text += "]";
    }
    return text;
}

template <typename Stack>
std::string describeStack(const char* label, const Stack& stack) {
    std::string text = std::string(label) + "[";
    const char* separator = "";
    for (kest::fwk::ICommand* command : stack) {
        text += separator + describe(command);
        separator = ",";
    }
    return text + "]";
}

/// "complex[...]".
inline std::string describe(const InspectableManager& manager) {
    return describeStack("complex", manager.complexStack());
}

/// "complex[...] undo[...] redo[...]", each front first.
inline std::string describe(const InspectableUndoManager& manager) {
    return describeStack("complex", manager.complexStack()) + " " + describeStack("undo", manager.undoStack()) + " " +
           describeStack("redo", manager.redoStack());
}

}  // namespace probe

#endif  // BASECOMMAND_TESTS_SUPPORT_INSPECT_H
