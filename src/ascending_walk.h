// Private: the walk over a set of callback targets (sinks, history observers) in
// ascending address order, shared by every manager.
#ifndef KEST_FWK_SRC_ASCENDING_WALK_H
#define KEST_FWK_SRC_ASCENDING_WALK_H

#include <cstddef>
#include <set>

namespace kest {
namespace fwk {
namespace detail {

// A walk in progress on this thread. Walks nest (a callee may make this or another
// manager notify again), so they are chained from the innermost one.
struct AscendingWalk {
    const void* set;
    bool changed;
    AscendingWalk* outer;
};

// Initial-exec: one load off the thread pointer instead of a call per walk. The
// library's static TLS is this pointer and the descendant guard's few words, which
// the loader's reserve covers also when the library is loaded at run time.
#if defined(__GNUC__) && defined(__ELF__)
#define KEST_FWK_FAST_TLS __attribute__((tls_model("initial-exec")))
#else
#define KEST_FWK_FAST_TLS
#endif
// These words are plain data initialised by constants: `__thread` reads them off
// the thread pointer directly, where an extern `thread_local` is first checked for
// an initialisation function at every use.
#if defined(__GNUC__)
#define KEST_FWK_THREAD_LOCAL __thread
#else
#define KEST_FWK_THREAD_LOCAL thread_local
#endif
extern KEST_FWK_THREAD_LOCAL AscendingWalk* innermostWalk KEST_FWK_FAST_TLS;

// Tells the walks over `set` that it changed: their iterator may be stale. Call it
// after every insertion or erasure.
inline void noteSetChanged(const void* set) {
    for (AscendingWalk* walk = innermostWalk; walk; walk = walk->outer) {
        if (walk->set == set) {
            walk->changed = true;
        }
    }
}

// Registers `element` in a set that walks may be under way over; false for null or
// one registered already.
template <typename T>
bool insertWalked(std::set<T*>& set, T* element) {
    if (!element || !set.insert(element).second) {
        return false;
    }
    noteSetChanged(&set);
    return true;
}

// Unregisters `element`; false when it was not registered.
template <typename T>
bool eraseWalked(std::set<T*>& set, T* element) {
    if (set.erase(element) == 0) {
        return false;
    }
    noteSetChanged(&set);
    return true;
}

// Links a walk into the chain for its lifetime, exceptions included.
class AscendingWalkScope {
public:
    explicit AscendingWalkScope(AscendingWalk& walk) : m_walk(walk) { innermostWalk = &walk; }
    ~AscendingWalkScope() { innermostWalk = m_walk.outer; }
    AscendingWalkScope(const AscendingWalkScope&) = delete;
    AscendingWalkScope& operator=(const AscendingWalkScope&) = delete;

private:
    AscendingWalk& m_walk;
};

// In a set this small, looking the next element up costs less than chaining the walk.
const std::size_t kSmallWalkSet = 4;

// Calls `call` on every element of `set` in ascending address order until it
// returns false. A callee may insert or erase elements (itself included) meanwhile:
// nobody is called after being erased, nobody twice, and no iterator invalidated by
// the change is followed, because after a change the next element is looked up
// afresh. Without a change the walk just steps on. An element inserted meanwhile is
// called in the same walk only if its address is above the current one. An
// exception from `call` ends the walk.
template <typename T, typename Call>
void walkAscendingWhile(const std::set<T*>& set, Call call) {
    typedef typename std::set<T*>::const_iterator Iterator;
    if (set.empty()) {
        return;
    }
    if (set.size() <= kSmallWalkSet) {
        Iterator next = set.begin();
        while (next != set.end()) {
            T* element = *next;
            if (!call(element)) {
                return;
            }
            next = set.upper_bound(element);
        }
        return;
    }
    AscendingWalk walk = {&set, false, innermostWalk};
    AscendingWalkScope scope(walk);
    Iterator next = set.begin();
    while (next != set.end()) {
        T* element = *next;
        if (!call(element)) {
            return;
        }
        if (walk.changed) {
            walk.changed = false;
            next = set.upper_bound(element);
        } else {
            ++next;
        }
    }
}

// The whole walk: `call` on every element, as walkAscendingWhile does.
template <typename T, typename Call>
void walkAscending(const std::set<T*>& set, Call call) {
    walkAscendingWhile(set, [&](T* element) {
        call(element);
        return true;
    });
}

}  // namespace detail
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_SRC_ASCENDING_WALK_H
