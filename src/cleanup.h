// Private: runs a callable when the scope ends, by return or by exception, so that
// work due on every path is written once instead of in a try/catch per call site.
#ifndef KEST_FWK_SRC_CLEANUP_H
#define KEST_FWK_SRC_CLEANUP_H

#include <utility>

namespace kest {
namespace fwk {
namespace detail {

template <typename Callback>
class Cleanup {
public:
    explicit Cleanup(Callback callback) : m_callback(std::move(callback)) {}
    // The callback must not throw: it may run while an exception unwinds.
    ~Cleanup() { m_callback(); }
    Cleanup(const Cleanup&) = delete;
    Cleanup& operator=(const Cleanup&) = delete;

private:
    Callback m_callback;
};

template <typename Callback>
Cleanup<Callback> makeCleanup(Callback callback) {
    return Cleanup<Callback>(std::move(callback));
}

}  // namespace detail
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_SRC_CLEANUP_H
