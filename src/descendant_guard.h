// Private: whether recording a command into the innermost open group would make
// the command its own descendant. Such a cycle of references is never released,
// and every walk over the children (actions, destruction) recurses without end.
// Every manager asks before it records or opens a group as a child.
#ifndef KEST_FWK_SRC_DESCENDANT_GUARD_H
#define KEST_FWK_SRC_DESCENDANT_GUARD_H

#include <kest/fwk/base_command.h>
#include <kest/fwk/command.h>

#include "ascending_walk.h"

#include <cstddef>
#include <list>
#include <vector>

namespace kest {
namespace fwk {
namespace detail {

// Whether `root`'s children, recursively, include `target`. Walks only `root`'s own
// subtree, each shared part once; a command that is no CBaseCommand, or has no
// children, costs one cached type check.
bool subtreeHolds(const ICommand* root, const ICommand* target);

// The last answer on this thread to "is this command a CBaseCommand, and where
// is its child list?", keyed by the vtable pointer of the ICommand part: that
// pointer fixes the dynamic type and where the ICommand part lies in it, hence
// where the list lies. (Both ABIs the library builds for keep the vtable pointer
// first in a class with virtual functions and no bases, as ICommand is.)
struct CastMemo {
    const void* vtable;
    std::ptrdiff_t commandToBase;
    /// 0 for a command that is no CBaseCommand: a list never lies where the vtable
    /// pointer does, and one load answers both questions.
    std::ptrdiff_t commandToList;
    /// A recording that passed the guard just now and is handed to an inner layer
    /// with nothing run in between (see passOn).
    const ICommand* passed;
};
extern KEST_FWK_THREAD_LOCAL CastMemo castMemo KEST_FWK_FAST_TLS;

inline const void* vtableOf(const ICommand* command) { return *reinterpret_cast<const void* const*>(command); }

// True when `command` is the innermost open group of `complexStack` (innermost at
// the front) or holds it somewhere in its subtree. Nothing open costs one test; a
// command of the type seen last that has no children, a few loads.
inline bool wouldContainItself(const std::list<CBaseCommand*>& complexStack, const ICommand* command) {
    if (complexStack.empty() || !command) {
        return false;
    }
    const ICommand* innermost = complexStack.front();
    if (command == innermost) {
        return true;
    }
    const CastMemo& memo = castMemo;
    if (memo.vtable == vtableOf(command)) {
        if (memo.commandToList == 0) {
            return false;
        }
        const std::vector<ICommand*>& children = *reinterpret_cast<const std::vector<ICommand*>*>(
            reinterpret_cast<const char*>(command) + memo.commandToList);
        if (children.empty()) {
            return false;
        }
    }
    return subtreeHolds(command, innermost);
}

// The next guard on this thread, if it asks about `command`, is answered already:
// the caller checked it and runs nothing before handing it on to the inner layer
// (the undo manager's recording to the command manager's, say). Only with a group
// open, as the inner guard takes the mark only then: no mark is ever left behind.
inline void passOn(const std::list<CBaseCommand*>& complexStack, const ICommand* command) {
    if (!complexStack.empty()) {
        castMemo.passed = command;
    }
}

// Takes the mark passOn left for `command`: true when the layer outside checked it.
inline bool takePassed(const ICommand* command) {
    CastMemo& memo = castMemo;
    if (memo.passed == command && command) {
        memo.passed = nullptr;
        return true;
    }
    return false;
}

// wouldContainItself, unless the layer outside checked `command` and passed it on.
inline bool wouldContainItselfUnlessPassed(const std::list<CBaseCommand*>& complexStack, const ICommand* command) {
    if (complexStack.empty()) {
        return false;
    }
    return !takePassed(command) && wouldContainItself(complexStack, command);
}

// The recording layers' refusal: true when `command` would contain itself, after
// releasing a reference handed over with it (`addRef` false), so that nothing leaks.
inline bool refuseOwnDescendant(const std::list<CBaseCommand*>& complexStack, ICommand* command, bool addRef) {
    if (!wouldContainItselfUnlessPassed(complexStack, command)) {
        return false;
    }
    if (!addRef) {
        command->Release();
    }
    return true;
}

// The same for a command known to be a CBaseCommand (a group being opened): no cast,
// and the memo is left to the recordings.
inline bool wouldContainItself(const std::list<CBaseCommand*>& complexStack, CBaseCommand* command) {
    if (complexStack.empty() || !command) {
        return false;
    }
    if (command == complexStack.front()) {
        return true;
    }
    return !CInternalCommandUnlock::GetCommandList(command).empty() && subtreeHolds(command, complexStack.front());
}

}  // namespace detail
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_SRC_DESCENDANT_GUARD_H
