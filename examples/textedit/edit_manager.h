// The editor's history: the library's history manager (observed, with a saved
// point, its groups held by ComplexCommandScope objects, its depth and cost budget
// holding at every edit), with the stacks readable for `show`.
#ifndef TEXTEDIT_EDIT_MANAGER_H
#define TEXTEDIT_EDIT_MANAGER_H

#include <kest/fwk/history.h>

#include <list>

namespace textedit {

class EditManager : public kest::fwk::CHistoryUndoManager {
public:
    EditManager() = default;
    /// A copy would share the open groups without references of its own.
    EditManager(const EditManager&) = delete;
    EditManager& operator=(const EditManager&) = delete;

    /// The history as it stands, newest first; the commands are lent.
    const std::list<kest::fwk::ICommand*>& undoEntries() const { return m_undoStack; }
    const std::list<kest::fwk::ICommand*>& redoEntries() const { return m_redoStack; }
};

}  // namespace textedit

#endif  // TEXTEDIT_EDIT_MANAGER_H
