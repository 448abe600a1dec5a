// The library's command manager: executes commands, keeps the stack of open
// complex commands, and tells its sinks. And the scope object that brackets a
// complex command of a host's application manager.
//
//   CBaseCommandManager manager;
//   bool outermost = false;
//   CBaseCommand* group = manager.CreateComplex("Group", &outermost);  // lent; outermost == true
//   manager.ExecuteCommand(first, true);   // first becomes group's child, with its own reference
//   manager.ExecuteCommand(second, true);
//   manager.CloseComplex();                // drops the manager's reference: group is destroyed
//                                          // here unless somebody else holds it
//
// Derived managers override the protected hooks InternalExecuteCommand and
// AddCommand, or OpenComplexWithCommand: every call from one operation to another
// dispatches virtually.
#ifndef KEST_FWK_BASE_COMMAND_MANAGER_H
#define KEST_FWK_BASE_COMMAND_MANAGER_H

#include <kest/fwk/base_command.h>
#include <kest/fwk/command_manager.h>
#include <kest/fwk/export.h>

#include <cstddef>
#include <list>
#include <set>

namespace kest {
namespace fwk {

/// Executes commands, nests complex commands and notifies sinks.
///
/// Each entry of the complex stack holds one reference on its complex command.
/// Sinks are plain pointers, called in ascending address order; a sink may
/// register or unregister sinks (itself included) while it is being told: a sink
/// removed meanwhile is not called any more, one added meanwhile is called in the
/// same walk only if its address is above the current sink's.
///
/// What a failing command, an exception or running out of memory leaves behind is
/// told in docs/guide.md, "Failures, exceptions and running out of memory".
///
/// Destroying a manager releases nothing and tells no sink: close every complex
/// command you opened first. Copies share the source's open complex commands
/// without references of their own, so only one of them may close those.
class KEST_FWK_EXPORT CBaseCommandManager : public virtual ICommandManager {
public:
    /// No complex command open, no sink registered.
    CBaseCommandManager();
    /// Memberwise: same sinks, same open complex commands, no references taken.
    CBaseCommandManager(const CBaseCommandManager& other);
    /// Frees the two containers; no complex command is released, no sink told.
    ~CBaseCommandManager() override;
    /// Memberwise: the replaced stack entries are dropped without Release, the copied
    /// ones taken without AddRef. If memory runs out, this manager is unchanged.
    CBaseCommandManager& operator=(const CBaseCommandManager& other);

    /// Runs InternalExecuteCommand and, when it succeeded and `record` is true,
    /// AddCommand(command, true). Takes no reference of its own. A null command
    /// returns false and records nothing. With `record`, a command that is the
    /// innermost open complex command or holds it among its children (recursively)
    /// is refused before it runs: false, and nothing changes.
    bool ExecuteCommand(ICommand* command, bool record) override;
    /// Creates a complex command and opens it through OpenComplexWithCommand, as a
    /// child of the enclosing one; returns it lent (the stack entry's reference). Null `name` means
    /// the empty name. Returns null, leaking nothing, when an overriding
    /// OpenComplexWithCommand refuses the command or keeps no reference on it.
    CBaseCommand* CreateComplex(const char* name, bool* isOutermost) override;
    /// See ICommandManager. Pushes the stack entry, then adds `complex` to its parent
    /// (the push is undone if that throws), then takes the entry's reference, then
    /// tells the sinks. A null `complex` is refused (false) after `isOutermost` is
    /// written as for any refused command. Only `complex`'s own subtree is searched,
    /// so opening what CreateComplex just made costs the same at any depth.
    bool OpenComplexWithCommand(CBaseCommand* complex, bool addToParent, bool* isOutermost) override;
    /// Tells the sinks, then pops the innermost entry and drops its reference; an
    /// empty complex command is first taken out of the enclosing one. If a sink left
    /// another command innermost, the close does nothing more.
    void CloseComplex() override;
    /// The front of the complex stack, lent, or null when none is open.
    CBaseCommand* GetTopComplex() override;
    /// The number of stack entries.
    size_t GetComplexStackCount() override;
    /// Adds `sink` (not owned); null is ignored.
    void RegisterSink(ICommandManagerSink* sink) override;
    /// Removes `sink`, also while sinks are being told; an unknown sink is ignored.
    void UnregisterSink(ICommandManagerSink* sink) override;

protected:
    /// Records an executed command: appends it to the innermost complex command
    /// (which takes a reference when `addRef` is true), then tells every sink
    /// OnAddCommand. A null command is ignored. A command that would become its own
    /// descendant (as refused by ExecuteCommand) is recorded nowhere and no sink is
    /// told; a reference handed over (`addRef` false) is released.
    virtual void AddCommand(ICommand* command, bool addRef);
    /// Runs the command: returns command->DoAction(), or false for null.
    virtual bool InternalExecuteCommand(ICommand* command);

    /// The open complex commands, innermost at the front; one reference per entry.
    std::list<CBaseCommand*> m_complexStack;

private:
    friend class CBaseUndoManager;  // its recording reads the sinks itself
    std::set<ICommandManagerSink*> m_sinks;
};

/// Brackets one complex command of the host's application manager by its own
/// lifetime: constructed, it calls OpenApplicationComplex; destroyed,
/// CloseApplicationComplex. On a manager without IApplicationCommandManager (or
/// null) it does nothing at all. The manager must outlive the object.
///
///   {
///       ApplicationComplexCommandMaker group(&appManager, "Paste");
///       appManager.ExecuteCommand(insert, true);
///   }   // CloseApplicationComplex here, also when an exception leaves the scope
class KEST_FWK_EXPORT ApplicationComplexCommandMaker {
public:
    /// Finds the application interface by a run-time cross cast and opens with
    /// `name` (passed on unchanged). Calls nothing of ICommandManager.
    ApplicationComplexCommandMaker(ICommandManager* manager, const char* name);
    /// Calls CloseApplicationComplex when bound.
    ~ApplicationComplexCommandMaker();
    /// Copies the binding and calls nothing: both objects then close the same
    /// manager when destroyed.
    ApplicationComplexCommandMaker& operator=(const ApplicationComplexCommandMaker& other);
    /// Not copy-constructible: a copy would close a complex command it never opened.
    ApplicationComplexCommandMaker(const ApplicationComplexCommandMaker&) = delete;

private:
    IApplicationCommandManager* m_applicationManager;
};

}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_BASE_COMMAND_MANAGER_H
