// The library's concrete command: reference-counted, named, with owned parameters
// and an ordered list of child commands that it does first to last and undoes
// last to first. Complex commands are plain CBaseCommand objects.
//
//   class Rename : public kest::fwk::CBaseCommand {
//   public:
//       Rename() : CBaseCommand("Rename") {}
//       bool DoAction() override { /* change the document */ return true; }
//       bool UndoAction() override { /* change it back */ return true; }
//   };
//
//   RefCountedAutoPtr<ICommand> group(new CBaseCommand("Group"));   // count 1, the handle's
//   CBaseCommand* g = static_cast<CBaseCommand*>(group.get());
//   g->AddCommand(new Rename, false);   // the list adopts the creation reference
//   g->DoAction();                      // runs the children in order
//
// Every command is created with `new` as a single object; its last Release deletes it.
#ifndef KEST_FWK_BASE_COMMAND_H
#define KEST_FWK_BASE_COMMAND_H

#include <kest/fwk/command.h>
#include <kest/fwk/export.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace kest {
namespace fwk {

// operator== and Equals return `const bool`: hosts compile against that declaration.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-qualifiers"
#endif

/// A reference-counted, named command with parameters and children.
///
/// A new command holds one reference, its creator's. Stored parameters belong to
/// the command; every non-null child entry holds one reference. Destruction
/// deletes the parameters (ascending names) and then releases the children (first
/// to last). Not thread-safe: the count is a plain counter.
class KEST_FWK_EXPORT CBaseCommand : public ICommand {
    friend class CInternalCommandUnlock;
    friend class CBaseUndoManager;  // appends a recorded child in place

public:
    /// A command holding one reference, named by a copy of `name`; null gives the
    /// empty name.
    explicit CBaseCommand(const char* name);
    /// Copies the name and the transient flag. The reference count, the children
    /// and the parameters of this command stay as they are, so each command keeps
    /// owning exactly what it owned. If copying the name runs out of memory, the
    /// previous name stays.
    CBaseCommand& operator=(const CBaseCommand& other);

    /// Adds one reference; returns the count after the increment.
    int AddRef() override;
    /// Drops one reference; the last one deletes the command. Releasing a command
    /// that holds no reference is a caller error (asserted in debug builds).
    int Release() override;

protected:
    /// Deletes the parameters, then releases the children. Reached only through
    /// the last Release.
    ~CBaseCommand() override;

public:
    /// Null; a derived class with an identifier overrides it.
    const char* GetCommandIdentifier() const override;
    /// Never null; valid until the name changes or the command is destroyed.
    const char* GetName() const override;
    /// Copies `name` (null gives the empty name). If the copy runs out of memory,
    /// the previous name stays.
    void SetName(const char* name) override;
    /// Does the children first to last, including children appended meanwhile,
    /// and stops at the first one that fails (returning false).
    bool DoAction() override;
    /// Undoes the children present at the start, last to first, skipping positions
    /// that no longer exist, and stops at the first one that fails (returning false).
    bool UndoAction() override;
    /// Stores `param` (may be null) under `name` (null means the empty name) and
    /// takes ownership of it; a different object stored under that name is deleted.
    /// Storing the object already stored under the name changes nothing. The one
    /// allocation comes before anything is deleted: if a new entry cannot be made,
    /// `param` stays the caller's.
    void AddParam(const char* name, ICommandParam* param) override;
    /// The parameter under `name` (null means the empty name), lent, or null.
    ICommandParam* GetParam(const char* name) override;
    /// A new iterator over the live parameters, owned by the caller; never null.
    IParamIterator* GetAllParams() override;
    /// Deletes every stored parameter in ascending name order, then empties the map.
    void ClearParams() override;
    /// Returns Equals(other), dispatched virtually.
    const bool operator==(const ICommand& other) const override;

    /// The host's mark, false on a new command; the library never reads it.
    virtual bool IsTransient() const;
    /// Stores the host's mark; nothing else changes.
    virtual void SetTransient(bool transient);
    /// False for every argument, the command itself included; derived classes define equality.
    virtual const bool Equals(const ICommand& other) const;

    /// Appends `command` (null: nothing happens). With `addRef` the list takes a
    /// reference of its own; without, it adopts one the caller hands over. If the
    /// list cannot grow, nothing changes and no reference is taken or adopted.
    void AddCommand(ICommand* command, bool addRef);
    /// Inserts `command` (null allowed) before the entry at `position`. A position
    /// at or past the end inserts nothing and takes or adopts no reference (append
    /// with AddCommand). References move as for AddCommand.
    void InsertCommandAt(size_t position, ICommand* command, bool addRef);
    /// Takes out the first entry equal to `command` (by pointer) and then releases it.
    void RemoveCommand(ICommand* command);
    /// Releases every non-null child first to last, then empties the list; a release
    /// that shrinks the list meanwhile is not read past its end.
    void ClearCommands();
    /// True when the list has no entries; null entries count.
    bool IsEmpty();

    /// Base commands are not copy-constructed.
    CBaseCommand(const CBaseCommand&) = delete;

private:
    int m_refCount;
    std::vector<ICommand*> m_commands;
    std::map<std::string, ICommandParam*> m_params;
    std::string m_name;
    bool m_transient;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

/// Hands out a base command's child list itself, for code that must edit it
/// directly. Whoever writes through it keeps the rule that every non-null entry
/// holds one reference. Only derived classes can create an object.
class KEST_FWK_EXPORT CInternalCommandUnlock {
public:
    /// Copies nothing: the class has no state.
    CInternalCommandUnlock& operator=(const CInternalCommandUnlock&);
    /// The child list of `command`, not a copy. A null command is a caller error
    /// (asserted in debug builds); release builds then return an empty list of the
    /// calling thread, emptied at every such call, that belongs to no command.
    static std::vector<ICommand*>& GetCommandList(CBaseCommand* command);

protected:
    /// For derived classes only; the list is reached through the static GetCommandList.
    CInternalCommandUnlock();
};

}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_BASE_COMMAND_H
