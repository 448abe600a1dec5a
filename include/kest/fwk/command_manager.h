// The manager contract: executing commands, the stack of open complex commands,
// and the observers (sinks) a manager tells what it did.
//
//   struct Journal : kest::fwk::ICommandManagerSink {
//       void OnOpenComplex(CBaseCommand* c, size_t depth) override { ... }
//       void OnCloseComplex(CBaseCommand* c, size_t depth) override { ... }
//       void OnAddCommand(ICommand* cmd, CBaseCommand* top, size_t depth) override { ... }
//   };
//
//   Journal journal;
//   manager.RegisterSink(&journal);        // the manager stores the plain pointer
//   manager.CreateComplex("Paste", nullptr);
//   manager.ExecuteCommand(insert, true);  // becomes the last child of "Paste"
//   manager.CloseComplex();
//   manager.UnregisterSink(&journal);      // before the journal or the manager goes
#ifndef KEST_FWK_COMMAND_MANAGER_H
#define KEST_FWK_COMMAND_MANAGER_H

#include <kest/fwk/export.h>

#include <cstddef>

namespace kest {
namespace fwk {

struct ICommand;
class CBaseCommand;

/// Observes a manager. Not reference counted and not owned by the manager: the
/// host keeps a registered sink alive and unregisters it before destroying it.
/// Each registered sink is told each event once, sinks in ascending address order.
struct KEST_FWK_EXPORT ICommandManagerSink {
    /// The interface carries no state: construction, copying and assignment copy nothing.
    ICommandManagerSink();
    ICommandManagerSink(const ICommandManagerSink&);
    ICommandManagerSink& operator=(const ICommandManagerSink&);
    /// Empty; unregister the sink from every manager before it is destroyed.
    virtual ~ICommandManagerSink();

    /// `complex` (lent) has just been pushed as the innermost complex command, with
    /// the manager's reference; `depth` is the number open before, 0 for an outermost one.
    virtual void OnOpenComplex(CBaseCommand* complex, size_t depth) = 0;
    /// `complex` (lent) is about to be closed and is still open; `depth` counts it,
    /// 1 for an outermost one.
    virtual void OnCloseComplex(CBaseCommand* complex, size_t depth) = 0;
    /// `command` (lent) was recorded: it is the last child of `topComplex`, or
    /// `topComplex` is null and `depth` 0 when no complex command is open.
    virtual void OnAddCommand(ICommand* command, CBaseCommand* topComplex, size_t depth) = 0;
};

/// What every manager offers. Pointers passed in stay the caller's; pointers
/// returned are lent unless stated otherwise.
struct KEST_FWK_EXPORT ICommandManager {
    /// The interface carries no state: construction, copying and assignment copy nothing.
    ICommandManager();
    ICommandManager(const ICommandManager&);
    ICommandManager& operator=(const ICommandManager&);
    /// Empty in the interface; see the implementations for what they release.
    virtual ~ICommandManager();

    /// Runs `command`; when it succeeded and `record` is true, records it (into the
    /// innermost complex command, the sinks, an undo history). Returns whether it
    /// succeeded.
    virtual bool ExecuteCommand(ICommand* command, bool record) = 0;
    /// Creates and opens a complex command called `name` and returns it, lent: the
    /// manager holds the reference. `isOutermost` (may be null) is set to whether no
    /// complex command was open before.
    virtual CBaseCommand* CreateComplex(const char* name, bool* isOutermost) = 0;
    /// Opens the caller's `complex` as the innermost complex command with a reference
    /// of the manager's; with `addToParent` it also becomes a child of the one open
    /// before. Returns false, writing only `isOutermost`, when `complex` is the
    /// innermost open one, or when `addToParent` would make it its own descendant (the
    /// innermost open one lies in its subtree). Open further out, it opens again.
    /// `isOutermost` (may be null) is set to whether `complex` is then the only open
    /// complex command.
    virtual bool OpenComplexWithCommand(CBaseCommand* complex, bool addToParent, bool* isOutermost) = 0;
    /// Closes the innermost complex command; one closed without children is taken
    /// out of its parent again. Does nothing when none is open.
    virtual void CloseComplex() = 0;
    /// The innermost open complex command, lent, or null.
    virtual CBaseCommand* GetTopComplex() = 0;
    /// The number of open complex commands.
    virtual size_t GetComplexStackCount() = 0;
    /// Adds `sink` (not owned); registering twice keeps it once.
    virtual void RegisterSink(ICommandManagerSink* sink) = 0;
    /// Removes `sink`; an unknown sink is ignored.
    virtual void UnregisterSink(ICommandManagerSink* sink) = 0;
};

/// An optional second interface of a host's manager, through which
/// ApplicationComplexCommandMaker brackets one complex command of the host's own.
/// It has no virtual destructor; its destructor is protected, so an object is never
/// deleted through this interface.
struct KEST_FWK_EXPORT IApplicationCommandManager {
    /// The interface carries no state: construction, copying and assignment copy nothing.
    IApplicationCommandManager();
    IApplicationCommandManager(const IApplicationCommandManager&);
    IApplicationCommandManager& operator=(const IApplicationCommandManager&);

    /// Opens the host's complex command called `name` (not copied or tested by the
    /// library). `isOutermost` may be null; the library passes null. Returns the
    /// opened complex command, lent, or null.
    virtual CBaseCommand* OpenApplicationComplex(const char* name, bool* isOutermost) = 0;
    /// Closes the complex command the matching OpenApplicationComplex opened.
    virtual void CloseApplicationComplex() = 0;
    /// The number of application complex commands open. Not called by the library.
    virtual size_t GetApplicationComplexCount() = 0;

protected:
    /// Not virtual: destroy the object through its own class.
    ~IApplicationCommandManager();
};

}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_COMMAND_MANAGER_H
