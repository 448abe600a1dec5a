// Runs a list of operations on the library and on the model side by side, and
// compares everything a host can observe after every step.
#ifndef BASECOMMAND_TESTS_MODEL_INTERPRETER_H
#define BASECOMMAND_TESTS_MODEL_INTERPRETER_H

#include "op.h"

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace model {

struct RunResult {
    bool passed = true;
    size_t step = 0;  ///< the operation after which library and model disagreed
    std::string message;
};

/// Runs `ops` against a plain manager, two undo managers and a history manager, then closes what is
/// open, destroys the managers and drops the host's handles, checking that nothing
/// outlives them. With `transcript`, every step is written to it as it runs.
RunResult run(const std::vector<Op>& ops, std::ostream* transcript = nullptr);

/// Drops chunks, then single operations, while `fails` still holds.
std::vector<Op> shrink(std::vector<Op> ops, const std::function<bool(const std::vector<Op>&)>& fails);

/// The operations as bytes, in hex: a fuzzer input that replays them.
std::string hexBytes(const std::vector<Op>& ops);

/// The failure report: the message, the shortened operations as they ran, and their bytes.
std::string report(const std::vector<Op>& ops);

}  // namespace model

#endif  // BASECOMMAND_TESTS_MODEL_INTERPRETER_H
