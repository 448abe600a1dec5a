// The editor's history: the library's history manager (observed, with a saved
// point, its groups held by ComplexCommandScope objects), plus an undo depth that
// holds at every step rather than only when it is set.
#ifndef TEXTEDIT_EDIT_MANAGER_H
#define TEXTEDIT_EDIT_MANAGER_H

#include <kest/fwk/history.h>

#include <list>

namespace textedit {

/// The library applies a depth only when it is set; this manager applies it again
/// after every recording and every new group, so the history never grows past it.
class EditManager : public kest::fwk::CHistoryUndoManager {
public:
    EditManager() = default;
    /// A copy would share the open groups without references of its own.
    EditManager(const EditManager&) = delete;
    EditManager& operator=(const EditManager&) = delete;

    /// The base CreateComplex, then the depth is applied.
    kest::fwk::CBaseCommand* CreateComplex(const char* name, bool* isOutermost) override;

    /// The history as it stands, newest first; the commands are lent.
    const std::list<kest::fwk::ICommand*>& undoEntries() const { return m_undoStack; }
    const std::list<kest::fwk::ICommand*>& redoEntries() const { return m_redoStack; }
    /// The depth set last; -1 for no limit.
    int undoDepth() const { return m_undoDepth; }

protected:
    /// The base recording, then the depth is applied.
    void AddCommand(kest::fwk::ICommand* command, bool addRef) override;

private:
    void applyDepth();
};

}  // namespace textedit

#endif  // TEXTEDIT_EDIT_MANAGER_H
