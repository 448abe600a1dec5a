#include "interpreter.h"

#include "run.h"

#include <cstdio>

namespace model {

RunResult Run::execute(const std::vector<Op>& ops) {
    RunResult result;
    size_t index = 0;
    try {
        for (; index < ops.size(); ++index) {
            m_line.str("");
            m_line << index << ": ";
            m_libraryObserverThrew = m_resultLost = m_threwOut = false;
            step(ops[index]);
            if (m_transcript) {
                *m_transcript << m_line.str() << "\n";
                m_line.str("");
            }
            checkObserverThrew();
            check();
        }
        m_line.str("");
        m_line << "end: close every complex command, destroy the managers, drop the handles";
        if (m_transcript) {
            *m_transcript << m_line.str() << "\n";
            m_line.str("");
        }
        m_libraryObserverThrew = m_resultLost = false;
        finish();
        checkObserverThrew();
        check();
        if (m_registry.aliveCount() != 0) {
            throw Mismatch(std::to_string(m_registry.aliveCount()) + " library commands outlive the run");
        }
    } catch (const std::exception& error) {
        if (m_transcript) {
            const std::string unfinished = m_line.str();
            *m_transcript << unfinished << (unfinished.empty() ? "" : "\n") << "  MISMATCH: " << error.what() << "\n";
        }
        m_abandoned = true;
        result.passed = false;
        result.step = index;
        result.message = error.what();
    }
    return result;
}

void Run::step(const Op& op) {
    typedef void (Run::*Perform)(const Op&);
    static const Perform performs[] = {
#define MODEL_OP(kind, weight, member) &Run::member,
#include "ops.def"
#undef MODEL_OP
    };
    m_line << name(op.kind);
    (this->*performs[static_cast<size_t>(op.kind)])(op);
    // Another manager that records into, or cancels, a group the history holds changes
    // what the history costs behind its back: the host recounts.
    size_t slot = historySlot;
    switch (op.kind) {
    case OpKind::Execute:
    case OpKind::RecordCommand:
    case OpKind::CloseComplex: slot = op.a % managerCount; break;
    case OpKind::OpenComplex:  // adds to a group behind the history's back on every manager
    case OpKind::LinkedOpen:   // records on the second history manager too
    case OpKind::LinkedClose:
    case OpKind::LinkedCancel:
    case OpKind::LinkedDrop:
    case OpKind::Dissolve:
    case OpKind::GroupStep: slot = 0; break;
    case OpKind::CancelScope:
    case OpKind::CloseScope:
    case OpKind::DropScope:
        slot = 0;  // the scope may be gone: recount whichever manager it was on
        break;
    default: break;
    }
    if (m_scopeCalledElsewhere) {
        m_scopeCalledElsewhere = false;
        slot = 0;  // a callback's close or cancel of a group there
    }
    if (sharedOpenGroup()) {
        slot = 0;  // a callback may have recorded into it: the count is off until the budget is set again
    }
    if (slot != historySlot && m_history) {
        recountCosts();
    }
}

bool Run::sharedOpenGroup() const {
    const ManagerState& state = m_model.manager(historySlot);
    if (state.budget == 0 || state.complexStack.empty()) {
        return false;
    }
    // Held twice by one entry (a child list that holds a group twice) counts the same.
    const Id group = state.complexStack.front();
    size_t holders = 0;
    for (const std::deque<Id>* stack : {&state.undoStack, &state.redoStack}) {
        for (Id entry : *stack) {
            holders += m_model.paths(entry, group, 2);
        }
    }
    return holders > 1;
}

void Run::closeAll(size_t slot) {
    // A sink throws once at most, so a close it stopped is simply tried again.
    while (!m_model.manager(slot).complexStack.empty()) {
        alongside(
            "CloseComplex", [&] { manager(slot)->CloseComplex(); }, [&] { m_model.closeComplex(slot); });
        if (slot != historySlot && m_history) {
            recountCosts();  // an empty group closed there may leave a group the history holds
        }
    }
}

void Run::destroy(size_t slot) {
    dropScopesOf(slot);  // a scope needs its manager
    closeAll(slot);
    if (slot == 0) {
        m_plain.reset();
    } else if (slot == historySlot) {
        m_history.reset();
    } else if (slot == secondHistorySlot) {
        m_history2.reset();
    } else {
        m_undo[slot - 1].reset();
    }
    m_model.destroyManager(slot);
}

void Run::finish() {
    while (!m_linked.empty()) {
        linkedDropAt(m_linked.size() - 1);
    }
    for (size_t slot = 0; slot < managerCount; ++slot) {
        destroy(slot);
    }
    while (!m_handles.empty()) {
        const Id command = m_handles.back();
        m_handles.pop_back();
        pointer(command)->Release();
        m_model.release(command);
    }
    m_finished = true;
}

RunResult run(const std::vector<Op>& ops, std::ostream* transcript) {
    Run running(transcript);
    return running.execute(ops);
}

std::vector<Op> shrink(std::vector<Op> ops, const std::function<bool(const std::vector<Op>&)>& fails) {
    int budget = 4000;  // runs; a shortened case that is good enough beats a minimal one that is late
    for (bool changed = true; changed && budget > 0;) {
        changed = false;
        for (size_t chunk = std::max<size_t>(ops.size() / 2, 1); chunk >= 1 && budget > 0; chunk /= 2) {
            for (size_t start = 0; start < ops.size() && budget > 0;) {
                std::vector<Op> candidate(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(start));
                candidate.insert(candidate.end(),
                                 ops.begin() + static_cast<std::ptrdiff_t>(std::min(start + chunk, ops.size())),
                                 ops.end());
                --budget;
                if (fails(candidate)) {
                    ops.swap(candidate);
                    changed = true;
                } else {
                    start += chunk;
                }
            }
            if (chunk == 1) {
                break;
            }
        }
    }
    return ops;
}

std::string hexBytes(const std::vector<Op>& ops) {
    std::string out = "bytes:";
    for (uint8_t byte : encodeOps(ops)) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", byte);
        out += hex;
    }
    return out + "\n";
}

std::string report(const std::vector<Op>& ops) {
    std::ostringstream out;
    run(ops, &out);
    return out.str() + hexBytes(ops);
}

}  // namespace model
