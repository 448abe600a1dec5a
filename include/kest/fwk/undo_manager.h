// The undo manager: a command manager with an undo stack, a redo stack and an
// undo depth. An outermost complex command made by CreateComplex is one entry of
// the history, undone and redone as a whole.
//
//   CBaseUndoManager history;
//   history.ExecuteCommand(typeA, true);    // undo: A
//   history.CreateComplex("Paste", nullptr);
//   history.ExecuteCommand(typeB, true);    // B goes into "Paste"; undo: Paste, A
//   history.CloseComplex();
//   history.Undo();                         // undoes B; undo: A, redo: Paste
//   history.Redo();                         // does B again; undo: Paste, A
//   history.SetUndoDepth(1);                // drops A
//
// Groups: see docs/guide.md, "Concepts".
#ifndef KEST_FWK_UNDO_MANAGER_H
#define KEST_FWK_UNDO_MANAGER_H

#include <kest/fwk/base_command_manager.h>
#include <kest/fwk/command_manager.h>
#include <kest/fwk/export.h>

#include <cstddef>
#include <list>

namespace kest {
namespace fwk {

/// A command manager that can take back and repeat what it executed.
struct KEST_FWK_EXPORT IUndoManager : public virtual ICommandManager {
    /// The interface carries no state: construction, copying and assignment copy nothing.
    IUndoManager();
    IUndoManager(const IUndoManager&);
    IUndoManager& operator=(const IUndoManager&);
    /// Empty in the interface.
    ~IUndoManager() override;

    /// The command Undo would take back, lent, or null.
    virtual ICommand* GetNextUndoCommand() = 0;
    /// The command Redo would repeat, lent, or null.
    virtual ICommand* GetNextRedoCommand() = 0;
    /// Undoes the newest entry; false when there is none or its UndoAction failed.
    virtual bool Undo() = 0;
    /// Redoes the newest undone entry; false when there is none or its DoAction failed.
    virtual bool Redo() = 0;
    /// Sets the undo depth: -1 no limit, 0 clear both stacks, n > 0 keep the n newest
    /// undo entries now.
    virtual void SetUndoDepth(int depth) = 0;
    /// Releases and empties both stacks.
    virtual void ClearUndoStack() = 0;
};

/// The library's undo manager.
///
/// Every entry of either stack holds one reference; moving an entry between the
/// stacks keeps it. Recording puts a command at the front of the undo stack when no
/// complex command is open, and empties the redo stack in every case. No sink is
/// told of undo or redo.
///
/// Releases done by the manager take the entries out of their stack first, so a
/// command whose destructor calls back into the manager finds consistent stacks.
/// What failures, exceptions and running out of memory leave behind is told in
/// docs/guide.md, "Failures, exceptions and running out of memory".
class KEST_FWK_EXPORT CBaseUndoManager : public virtual IUndoManager, public CBaseCommandManager {
public:
    /// Empty stacks, depth -1 (no limit), no complex command open, no sink.
    CBaseUndoManager();
    /// Copies both stacks, each entry with a reference of its own, and the depth.
    CBaseUndoManager(const CBaseUndoManager& other);
    /// Releases the undo stack, then the redo stack, each front to back, and again
    /// until a destructor run meanwhile records nothing more.
    ~CBaseUndoManager() override;
    /// Releases this manager's entries and copies the other's, each with a reference
    /// of its own. If memory runs out, this manager is unchanged.
    CBaseUndoManager& operator=(const CBaseUndoManager& other);

    /// The front undo entry, lent, or null; no reference is taken.
    ICommand* GetNextUndoCommand() override;
    /// The front redo entry, lent, or null; no reference is taken.
    ICommand* GetNextRedoCommand() override;
    /// Takes the front undo entry and calls its UndoAction: on success the entry
    /// moves to the front of the redo stack, on failure the command is released.
    /// Runs while complex commands are open.
    bool Undo() override;
    /// Takes the front redo entry and calls its DoAction directly: on success the
    /// entry moves to the front of the undo stack (no depth applied, no sink told),
    /// on failure the command is released.
    bool Redo() override;
    /// Stores `depth`. 0 calls ClearUndoStack (virtually); n > 0 releases the oldest
    /// undo entries until n remain. -1 and every other negative depth mean no limit
    /// and change nothing.
    void SetUndoDepth(int depth) override;
    /// Releases the undo stack, then the redo stack, each front to back; tells no sink.
    void ClearUndoStack() override;

    /// The base ExecuteCommand; its recording reaches this class's AddCommand.
    bool ExecuteCommand(ICommand* command, bool record) override;
    /// The base CreateComplex; an outermost complex command also becomes the front
    /// undo entry, with a reference of its own.
    CBaseCommand* CreateComplex(const char* name, bool* isOutermost) override;
    /// The base implementation; a complex command opened this way gets no undo entry.
    bool OpenComplexWithCommand(CBaseCommand* complex, bool addToParent, bool* isOutermost) override;
    /// Closing an empty outermost complex command takes back its undo entry, but
    /// only if the front undo entry is that very command, before the sinks are told;
    /// then the base close. The entry keeps its reference until the close is over and
    /// comes back to the front if the command is still open afterwards (a sink threw
    /// or opened another) or a sink recorded into it meanwhile.
    void CloseComplex() override;
    /// As in CBaseCommandManager: the innermost open complex command, lent, or null.
    CBaseCommand* GetTopComplex() override;
    /// As in CBaseCommandManager: the number of open complex commands.
    size_t GetComplexStackCount() override;
    /// As in CBaseCommandManager: adds `sink` (not owned); null is ignored.
    void RegisterSink(ICommandManagerSink* sink) override;
    /// As in CBaseCommandManager: removes `sink`; an unknown sink is ignored.
    void UnregisterSink(ICommandManagerSink* sink) override;

protected:
    /// What the base AddCommand does (the sinks are told), then the undo entry at the front when
    /// no complex command is open (asked through GetComplexStackCount), then the redo
    /// stack is released. Applies no depth. A null command is ignored; one refused as
    /// its own descendant (see CBaseCommandManager::AddCommand) changes nothing: no
    /// entry, the redo stack kept, a reference handed over released. The command
    /// lives in one place whatever the sinks do: recorded into a group that a sink
    /// closes, it stays that group's child only; recorded with none open while a sink
    /// creates one, it still gets its entry, below the new group's.
    void AddCommand(ICommand* command, bool addRef) override;
    /// Releases every command of `stack` front to back and leaves it empty. The
    /// entries are taken out before the first release.
    void ClearStack(std::list<ICommand*>& stack);

    /// Newest first; one reference per entry.
    std::list<ICommand*> m_undoStack;
    /// Most recently undone first; one reference per entry.
    std::list<ICommand*> m_redoStack;
    /// The depth set last; -1 until then.
    int m_undoDepth;
};

}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_UNDO_MANAGER_H
