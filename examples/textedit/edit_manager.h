// The editor's history: the library's history manager (observed, with a saved
// point), plus the application interface through which scope objects open and
// close groups of edits.
#ifndef TEXTEDIT_EDIT_MANAGER_H
#define TEXTEDIT_EDIT_MANAGER_H

#include <kest/fwk/command_manager.h>
#include <kest/fwk/history.h>

#include <cstddef>
#include <list>
#include <memory>
#include <vector>

namespace textedit {

/// A history manager whose application complex commands are its own complex commands,
/// each held by a ComplexCommandScope: OpenApplicationComplex opens one through
/// CreateComplex, CloseApplicationComplex closes it, CancelApplicationComplex cancels it.
class EditManager : public kest::fwk::CHistoryUndoManager, public kest::fwk::IApplicationCommandManager {
public:
    EditManager() = default;
    /// A copy would share the open groups without references of its own.
    EditManager(const EditManager&) = delete;
    EditManager& operator=(const EditManager&) = delete;

    /// Opens a group through CreateComplex; returns it, lent, or null when nothing opened.
    kest::fwk::CBaseCommand* OpenApplicationComplex(const char* name, bool* isOutermost) override;
    /// Closes the group the matching OpenApplicationComplex opened, if it is still the
    /// innermost one; does nothing when none is open.
    void CloseApplicationComplex() override;
    /// The number of groups opened through OpenApplicationComplex and not yet closed.
    size_t GetApplicationComplexCount() override;
    /// Cancels the group the last OpenApplicationComplex opened (see
    /// ComplexCommandScope::Cancel); it still counts until CloseApplicationComplex.
    /// False when none is open, it is closed already, or an undo failed.
    bool CancelApplicationComplex();

    /// The history as it stands, newest first; the commands are lent.
    const std::list<kest::fwk::ICommand*>& undoEntries() const { return m_undoStack; }
    const std::list<kest::fwk::ICommand*>& redoEntries() const { return m_redoStack; }
private:
    /// One scope for each OpenApplicationComplex, innermost last.
    std::vector<std::unique_ptr<kest::fwk::ComplexCommandScope>> m_applicationComplexes;
};

}  // namespace textedit

#endif  // TEXTEDIT_EDIT_MANAGER_H
