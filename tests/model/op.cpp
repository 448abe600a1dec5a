/*
 * Turns bytes into operations and back. Four bytes make one operation: the first picks a kind
 * through a table of weights expanded from ops.def, and the other three pass through unchanged as
 * arguments. Seeded random runs fill a buffer and go through the same decoder as a fuzzer's input,
 * so both draw kinds in the same proportions. Encoding reads the same table, which keeps the two
 * directions in agreement.
 */
#include "op.h"

#include <random>

namespace model {

namespace {

// How often each kind is drawn: executing, opening and closing dominate, as in a host.
struct Weight {
    OpKind kind;
    int weight;
};

const Weight weights[] = {
#define MODEL_OP(kind, weight, member) {OpKind::kind, weight},
#include "ops.def"
#undef MODEL_OP
};

OpKind kindOf(uint8_t byte) {
    int total = 0;
    for (const Weight& entry : weights) {
        total += entry.weight;
    }
    // With weights 3 and 2 the total is 5: byte 9 gives 4, the first entry takes off 3, and the
    // remaining 1 falls in the second. Changing a weight or the order therefore gives stored
    // inputs a different meaning.
    int pick = byte % total;
    for (const Weight& entry : weights) {
        if (pick < entry.weight) {
            return entry.kind;
        }
        pick -= entry.weight;
    }
    return OpKind::NewCommand;
}

// Returns the lowest byte that kindOf maps to this kind, the sum of the weights before it. A
// decoded list keeps its kinds when encoded again, but not necessarily its original first bytes.
uint8_t byteOf(OpKind kind) {
    int start = 0;
    for (const Weight& entry : weights) {
        if (entry.kind == kind) {
            return static_cast<uint8_t>(start);
        }
        start += entry.weight;
    }
    return 0;
}

}  // namespace

std::vector<Op> decodeOps(const uint8_t* data, size_t size) {
    std::vector<Op> ops;
    for (size_t at = 0; at + 4 <= size; at += 4) {
        ops.push_back(Op{kindOf(data[at]), data[at + 1], data[at + 2], data[at + 3]});
    }
    return ops;
}

std::vector<uint8_t> encodeOps(const std::vector<Op>& ops) {
    std::vector<uint8_t> bytes;
    for (const Op& op : ops) {
        bytes.insert(bytes.end(), {byteOf(op.kind), op.a, op.b, op.c});
    }
    return bytes;
}

std::vector<Op> randomOps(uint32_t seed, size_t count) {
    std::mt19937 generator(seed);
    // Drawn as int because the standard distribution does not accept uint8_t as its type.
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> bytes(count * 4);
    for (uint8_t& value : bytes) {
        value = static_cast<uint8_t>(byte(generator));
    }
    return decodeOps(bytes.data(), bytes.size());
}

const char* name(OpKind kind) {
    switch (kind) {
#define MODEL_OP(kind, weight, member)                                                                                 \
    case OpKind::kind:                                                                                                 \
        return #kind;
#include "ops.def"
#undef MODEL_OP
    }
    return "?";
}

}  // namespace model
