// Private: keeps the first exception of a series of calls that must all be made
// (every observer told, every part closed), to be thrown once the series is over.
// Later exceptions are dropped: the caller can only receive one.
#ifndef KEST_FWK_SRC_FIRST_EXCEPTION_H
#define KEST_FWK_SRC_FIRST_EXCEPTION_H

#include <exception>

namespace kest {
namespace fwk {
namespace detail {

class FirstException {
public:
    // Inside a catch block only: keeps the exception being handled unless one is kept.
    void keep() noexcept {
        if (!m_first) m_first = std::current_exception();
    }
    // Calls `function`, keeping what it throws.
    template <typename Function>
    void run(Function&& function) {
        try {
            function();
        } catch (...) {
            keep();
        }
    }
    explicit operator bool() const noexcept { return static_cast<bool>(m_first); }
    void rethrowIfAny() const {
        if (m_first) std::rethrow_exception(m_first);
    }

private:
    std::exception_ptr m_first;
};

}  // namespace detail
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_SRC_FIRST_EXCEPTION_H
