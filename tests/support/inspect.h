// Read-outs of managers and commands as short texts, so that a test can compare the
// whole observable state before and after a call in one expectation.
//
//   Peek<CBaseUndoManager> history;
//   const std::string before = describe(history);   // "complex[] undo[A(2)] redo[]"
//   ... a call that must leave everything as it was ...
//   EXPECT_EQ(describe(history), before);
#ifndef BASECOMMAND_TESTS_SUPPORT_INSPECT_H
#define BASECOMMAND_TESTS_SUPPORT_INSPECT_H

#include "support/peek.h"
#include "support/probe.h"

#include <kest/fwk/base_command.h>
#include <kest/fwk/base_command_manager.h>
#include <kest/fwk/undo_manager.h>

#include <string>
#include <vector>

namespace probe {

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
            text += separator;  // two appends: GCC 12 at -O2 warns wrongly about `char* + string&&`
            text += describe(child);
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
        text += separator;
        text += describe(command);
        separator = ",";
    }
    return text + "]";
}

/// Checks every observable of a complex stack: its entries innermost first, the count
/// and the top the manager reports.
inline void expectComplexStack(Peek<kest::fwk::CBaseCommandManager>& manager,
                               const std::vector<kest::fwk::CBaseCommand*>& innermostFirst) {
    EXPECT_EQ(std::vector<kest::fwk::CBaseCommand*>(manager.complexStack().begin(), manager.complexStack().end()),
              innermostFirst);
    EXPECT_EQ(manager.GetComplexStackCount(), innermostFirst.size());
    EXPECT_EQ(manager.GetTopComplex(), innermostFirst.empty() ? nullptr : innermostFirst.front());
}

/// "complex[...]".
inline std::string describe(const Peek<kest::fwk::CBaseCommandManager>& manager) {
    return describeStack("complex", manager.complexStack());
}

/// "complex[...] undo[...] redo[...]", each front first.
inline std::string describe(const Peek<kest::fwk::CBaseUndoManager>& manager) {
    return describeStack("complex", manager.complexStack()) + " " + describeStack("undo", manager.undoStack()) + " " +
           describeStack("redo", manager.redoStack());
}

}  // namespace probe

#endif  // BASECOMMAND_TESTS_SUPPORT_INSPECT_H
