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
    {OpKind::NewCommand, 12},   {OpKind::Execute, 18},      {OpKind::SetOutcome, 4},
    {OpKind::CreateComplex, 9}, {OpKind::OpenComplex, 5},   {OpKind::CloseComplex, 11},
    {OpKind::Undo, 9},          {OpKind::Redo, 7},          {OpKind::SetDepth, 6},
    {OpKind::ClearHistory, 1},  {OpKind::RegisterSink, 4},  {OpKind::UnregisterSink, 2},
    {OpKind::AddChild, 5},      {OpKind::InsertChild, 3},   {OpKind::RemoveChild, 3},
    {OpKind::ClearChildren, 1}, {OpKind::AddParam, 4},      {OpKind::ClearParams, 1},
    {OpKind::TakeHandle, 3},    {OpKind::DropHandle, 8},    {OpKind::CopyConstruct, 1},
    {OpKind::CopyAssign, 1},    {OpKind::ResetManager, 1},  {OpKind::ArmSink, 3},
    {OpKind::SetClean, 4},      {OpKind::UndoSteps, 3},     {OpKind::RedoSteps, 3},
    {OpKind::UndoTo, 2},        {OpKind::RedoTo, 2},        {OpKind::RecordCommand, 4},
    {OpKind::RegisterObserver, 2}, {OpKind::UnregisterObserver, 1}, {OpKind::OpenScope, 4},
    {OpKind::CloseScope, 3},    {OpKind::CancelScope, 2},   {OpKind::DropScope, 2},
    {OpKind::ArmObserver, 2},
};

OpKind kindOf(uint8_t byte) {
    int total = 0;
    for (const Weight& entry : weights) {
        total += entry.weight;
    }
    int pick = byte % total;
    for (const Weight& entry : weights) {
        if (pick < entry.weight) {
            return entry.kind;
        }
        pick -= entry.weight;
    }
    return OpKind::NewCommand;
}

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
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> bytes(count * 4);
    for (uint8_t& value : bytes) {
        value = static_cast<uint8_t>(byte(generator));
    }
    return decodeOps(bytes.data(), bytes.size());
}

const char* name(OpKind kind) {
    switch (kind) {
    case OpKind::NewCommand: return "NewCommand";
    case OpKind::Execute: return "Execute";
    case OpKind::SetOutcome: return "SetOutcome";
    case OpKind::CreateComplex: return "CreateComplex";
    case OpKind::OpenComplex: return "OpenComplex";
    case OpKind::CloseComplex: return "CloseComplex";
    case OpKind::Undo: return "Undo";
    case OpKind::Redo: return "Redo";
    case OpKind::SetDepth: return "SetDepth";
    case OpKind::ClearHistory: return "ClearHistory";
    case OpKind::RegisterSink: return "RegisterSink";
    case OpKind::UnregisterSink: return "UnregisterSink";
    case OpKind::AddChild: return "AddChild";
    case OpKind::InsertChild: return "InsertChild";
    case OpKind::RemoveChild: return "RemoveChild";
    case OpKind::ClearChildren: return "ClearChildren";
    case OpKind::AddParam: return "AddParam";
    case OpKind::ClearParams: return "ClearParams";
    case OpKind::TakeHandle: return "TakeHandle";
    case OpKind::DropHandle: return "DropHandle";
    case OpKind::CopyConstruct: return "CopyConstruct";
    case OpKind::CopyAssign: return "CopyAssign";
    case OpKind::ResetManager: return "ResetManager";
    case OpKind::ArmSink: return "ArmSink";
    case OpKind::SetClean: return "SetClean";
    case OpKind::UndoSteps: return "UndoSteps";
    case OpKind::RedoSteps: return "RedoSteps";
    case OpKind::UndoTo: return "UndoTo";
    case OpKind::RedoTo: return "RedoTo";
    case OpKind::RecordCommand: return "RecordCommand";
    case OpKind::RegisterObserver: return "RegisterObserver";
    case OpKind::UnregisterObserver: return "UnregisterObserver";
    case OpKind::OpenScope: return "OpenScope";
    case OpKind::CloseScope: return "CloseScope";
    case OpKind::CancelScope: return "CancelScope";
    case OpKind::DropScope: return "DropScope";
    case OpKind::ArmObserver: return "ArmObserver";
    }
    return "?";
}

}  // namespace model
