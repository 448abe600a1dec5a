// A group held by a scope object: opened when the scope is made, closed when it ends
// (also on an exception), or cancelled so that it leaves no trace. Works on any
// command manager; a CHistoryUndoManager (history.h) tells its observers of a cancel
// as one change. Groups: see docs/guide.md, "Concepts".
#ifndef KEST_FWK_COMPLEX_COMMAND_SCOPE_H
#define KEST_FWK_COMPLEX_COMMAND_SCOPE_H

#include <kest/fwk/base_command.h>
#include <kest/fwk/command_manager.h>
#include <kest/fwk/export.h>

namespace kest {
namespace fwk {

/// Closes the complex command it opened through CreateComplex when it goes out of
/// scope, also when an exception leaves the scope. Cancel() first undoes what was
/// recorded into the group and drops it, so that the close leaves no trace: no undo
/// entry, no child of the enclosing group (the redo stack stays as the group's first
/// recording left it). Holds a reference on the group while it lives. The manager
/// must outlive the scope.
class KEST_FWK_EXPORT ComplexCommandScope {
public:
    /// Opens a complex command called `name` (null: the empty name) on `manager`
    /// through CreateComplex. A null manager, or a CreateComplex returning null, makes
    /// an inactive scope: nothing is open and every operation returns false or null.
    ComplexCommandScope(ICommandManager* manager, const char* name);
    /// Closes the group if it is still open and the innermost one, then releases the
    /// scope's reference (a group already out of every stack is destroyed here). An
    /// exception from a sink during that close is swallowed (a destructor must not
    /// throw); the group then stays open on the manager.
    ~ComplexCommandScope();
    ComplexCommandScope(const ComplexCommandScope&) = delete;
    ComplexCommandScope& operator=(const ComplexCommandScope&) = delete;

    /// The group, lent (valid while the scope lives), or null when nothing could be opened.
    CBaseCommand* GetComplex() const;
    /// Whether the scope has not closed or cancelled its group yet (a close made
    /// directly on the manager goes unnoticed).
    bool IsOpen() const;
    /// Closes the group now. False when it is closed already or is not the innermost
    /// open complex command (close the inner scopes first). A sink that throws out of
    /// the close leaves the group, and the scope, open; so does a sink that opens
    /// another group during the close (false: close that one first).
    bool Close();
    /// Undoes the group's children (last to first), drops them and closes the group;
    /// on a CHistoryUndoManager, observers are told once and a clean point saved inside
    /// the group becomes unreachable. The children leave the group before they are
    /// released, so a destructor that calls back finds it empty.
    /// On an undo manager whose Undo took back the entry of the open groups (it lies
    /// in the redo stack), the children are undone already: they are dropped without
    /// an undo, the entry of a cancelled outermost group leaves the redo stack, and a
    /// point saved past that entry becomes unreachable.
    /// Returns false when the group is not open and innermost (nothing happens), an
    /// undo failed (the children are dropped and the group closed all the same), or
    /// the close did not happen (see Close). An exception from an undo leaves the
    /// group open with its children. While it runs, a Close or Cancel of this scope
    /// that a callback makes is refused (false): it would undo the children twice.
    bool Cancel();

private:
    struct Impl;
    /// Owned: the manager (not owned by the scope), the group (a reference of the
    /// scope's own) and whether the scope still has it open.
    Impl* m_impl;
};

}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_COMPLEX_COMMAND_SCOPE_H
