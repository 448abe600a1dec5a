// Why a writer stops: its own Stop, or whatever the host's code threw on the way.
#ifndef KEST_FWK_JOURNAL_STOP_REASON_H
#define KEST_FWK_JOURNAL_STOP_REASON_H

#include <exception>
#include <new>
#include <string>

namespace kest {
namespace fwk {
namespace journal {
namespace detail {

/// Thrown inside a writer to stop it; never leaves the writer.
struct Stop {
    std::string why;
};

/// Runs `body`; true, with `why` set, when it threw (a Stop gives its own reason).
template <typename Body>
bool stopped(Body&& body, std::string& why) {
    try {
        body();
        return false;
    } catch (const Stop& stop) {
        why = stop.why;
    } catch (const std::bad_alloc&) {
        why = "out of memory";
    } catch (const std::exception& e) {
        why = std::string("the host's code threw: ") + e.what();
    } catch (...) {
        why = "the host's code threw an exception";
    }
    return true;
}

}  // namespace detail
}  // namespace journal
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_JOURNAL_STOP_REASON_H
