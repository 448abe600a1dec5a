/*
 * Lets the base manager open a group or add a command, then sets the undo depth again if the stack
 * has outgrown it; a negative depth skips the check.
 */
#include "edit_manager.h"

namespace textedit {

using kest::fwk::CBaseCommand;
using kest::fwk::ICommand;

CBaseCommand* EditManager::CreateComplex(const char* name, bool* isOutermost) {
    CBaseCommand* group = CHistoryUndoManager::CreateComplex(name, isOutermost);
    applyDepth();
    return group;
}

void EditManager::AddCommand(ICommand* command, bool addRef) {
    CHistoryUndoManager::AddCommand(command, addRef);
    applyDepth();
}

void EditManager::applyDepth() {
    if (m_undoDepth >= 0 && m_undoStack.size() > static_cast<size_t>(m_undoDepth)) {
        SetUndoDepth(m_undoDepth);
    }
}

}  // namespace textedit
