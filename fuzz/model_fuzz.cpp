// libFuzzer target: the input bytes are a list of operations that the model
// interpreter runs on the library and on the reference model. Any disagreement
// aborts with the operations as they ran, shortened.
#include "model/interpreter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<model::Op> ops = model::decodeOps(data, size);
    const model::RunResult result = model::run(ops);
    if (!result.passed) {
        const std::vector<model::Op> shortened =
            model::shrink(ops, [](const std::vector<model::Op>& candidate) { return !model::run(candidate).passed; });
        std::fprintf(stderr, "model mismatch at step %zu: %s\nshortened to %zu operations:\n%s", result.step,
                     result.message.c_str(), shortened.size(), model::report(shortened).c_str());
        std::abort();
    }
    return 0;
}
