#include "descendant_guard.h"

#include "ascending_walk.h"

#include <cstdint>
#include <typeinfo>
#include <unordered_set>
#include <vector>

namespace kest {
namespace fwk {
namespace detail {

KEST_FWK_THREAD_LOCAL CastMemo castMemo KEST_FWK_FAST_TLS = {nullptr, 0, 0, nullptr};

namespace {

const CBaseCommand* asBaseCommand(const ICommand* command) {
    CastMemo& memo = castMemo;
    const void* const vtable = vtableOf(command);
    if (memo.vtable != vtable) {
        // A host records commands of a few types: the cast is made once per type.
        CBaseCommand* const base = const_cast<CBaseCommand*>(dynamic_cast<const CBaseCommand*>(command));
        memo.vtable = vtable;
        memo.commandToBase = base ? reinterpret_cast<const char*>(base) - reinterpret_cast<const char*>(command) : 0;
        memo.commandToList = base ? reinterpret_cast<const char*>(&CInternalCommandUnlock::GetCommandList(base)) -
                                        reinterpret_cast<const char*>(command)
                                  : 0;
        return base;
    }
    return memo.commandToList != 0
               ? reinterpret_cast<const CBaseCommand*>(reinterpret_cast<const char*>(command) + memo.commandToBase)
               : nullptr;
}

const std::vector<ICommand*>& childrenOf(const CBaseCommand* command) {
    return CInternalCommandUnlock::GetCommandList(const_cast<CBaseCommand*>(command));
}

}  // namespace

bool subtreeHolds(const ICommand* root, const ICommand* target) {
    const CBaseCommand* const base = asBaseCommand(root);
    if (!base || childrenOf(base).empty()) {
        return false;
    }
    // No recursion: nests go thousands deep. Each command is entered once, so shared
    // children cost nothing twice and a cycle a host built by hand ends the walk.
    std::vector<const CBaseCommand*> pending(1, base);
    std::unordered_set<const CBaseCommand*> entered(pending.begin(), pending.end());
    while (!pending.empty()) {
        const CBaseCommand* const parent = pending.back();
        pending.pop_back();
        const std::vector<ICommand*>& children = childrenOf(parent);
        for (std::vector<ICommand*>::const_iterator child = children.begin(); child != children.end(); ++child) {
            if (*child == target) {
                return true;
            }
            const CBaseCommand* const nested = *child ? asBaseCommand(*child) : nullptr;
            if (nested && !childrenOf(nested).empty() && entered.insert(nested).second) {
                pending.push_back(nested);
            }
        }
    }
    return false;
}

}  // namespace detail
}  // namespace fwk
}  // namespace kest
