#include "descendant_guard.h"

#include "ascending_walk.h"

#include <cstdint>
#include <typeinfo>
#include <unordered_set>
#include <vector>

namespace kest {
namespace fwk {
namespace detail {

// The answer of the last cast from ICommand to CBaseCommand on this thread. A host
// records commands of a few types, so a dynamic_cast per recording would mostly
// repeat the last one; the key is the dynamic type and where the ICommand part lies
// in the whole object, which together fix where the CBaseCommand part lies.
thread_local CastMemo castMemo KEST_FWK_FAST_TLS = {nullptr, 0, 0, false};

namespace {

const CBaseCommand* asBaseCommand(const ICommand* command) {
    const void* const type = &typeid(*command);
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(command);
    // Finding the whole object reads the offset stored with the type: no search.
    const std::uintptr_t wholeToCommand = at - reinterpret_cast<std::uintptr_t>(dynamic_cast<const void*>(command));
    CastMemo& memo = castMemo;
    if (memo.type == type && memo.wholeToCommand == wholeToCommand) {
        return memo.isBase ? reinterpret_cast<const CBaseCommand*>(at + memo.commandToBase) : nullptr;
    }
    const CBaseCommand* const base = dynamic_cast<const CBaseCommand*>(command);
    memo.type = type;
    memo.wholeToCommand = wholeToCommand;
    memo.commandToBase = base ? reinterpret_cast<std::uintptr_t>(base) - at : 0;
    memo.isBase = base != nullptr;
    return base;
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
