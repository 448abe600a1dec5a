// The operations a model run is made of, decoded from bytes (a fuzzer's input or a
// seeded generator's output). Arguments are read relative to the state when the
// operation runs (for instance "the third live command"), so any list of operations
// is a valid run and a shortened list still means something.
#ifndef BASECOMMAND_TESTS_MODEL_OP_H
#define BASECOMMAND_TESTS_MODEL_OP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace model {

/// The kinds, in the order of ops.def.
enum class OpKind : uint8_t {
#define MODEL_OP(kind, weight, member) kind,
#include "ops.def"
#undef MODEL_OP
};

struct Op {
    OpKind kind;
    uint8_t a, b, c;
};

/// Four bytes per operation; a trailing partial operation is dropped.
std::vector<Op> decodeOps(const uint8_t* data, size_t size);
std::vector<uint8_t> encodeOps(const std::vector<Op>& ops);
/// `count` operations drawn from `seed`, decoded as a fuzzer's bytes would be.
std::vector<Op> randomOps(uint32_t seed, size_t count);

const char* name(OpKind kind);

}  // namespace model

#endif  // BASECOMMAND_TESTS_MODEL_OP_H
