// Operations of many documents: linked scopes over the two history managers, and the
// group they are members of. Undo and redo of a linked entry come through the
// managers' own operations (and GroupStep).
#include "run.h"

namespace model {

using kest::fwk::LinkedActionScope;

namespace {

// Must differ from every real slot number, since both loops in linkedOpen stop when they meet it.
const size_t noSlot = 99;

}  // namespace

// Opens one scope and joins the chosen managers to it, in the library and in the model, then
// compares the id of each part. op.a picks the row of the table (10 % 6 is 4: the first history
// manager alone), op.b decides whether open groups are closed first, and op.c whether something is
// recorded.
void Run::linkedOpen(const Op& op) {
    // Mostly both managers, in either order; sometimes one alone.
    static const size_t orders[6][2] = {{historySlot, secondHistorySlot},
                                        {secondHistorySlot, historySlot},
                                        {historySlot, secondHistorySlot},
                                        {secondHistorySlot, historySlot},
                                        {historySlot, noSlot},
                                        {secondHistorySlot, noSlot}};
    const size_t* order = orders[op.a % 6];
    m_line << "(m" << order[0] << (order[1] != noSlot ? ", m" + std::to_string(order[1]) : std::string()) << ")";
    if (m_linked.size() >= maxLinked) {
        return skip("enough linked scopes");
    }
    // A scope can open two parts, each a new command, so room for both is asked for before
    // anything is created.
    if (m_model.aliveCommands().size() + 2 >= maxAlive) {
        return skip("enough commands");
    }
    // The library's scope and the model's action id are kept as one entry, so that the later
    // operations find both through one index.
    m_linked.push_back(
        Linked{std::unique_ptr<LinkedActionScope>(new LinkedActionScope("linked")), m_model.newLinked()});
    Linked& linked = m_linked.back();
    for (size_t at = 0; at < 2 && order[at] != noSlot; ++at) {
        const size_t slot = order[at];
        // Three of four op.b values close the groups. The fourth leaves them open, which is how
        // the refusal below gets tried.
        if ((op.b & 3) != 0) {
            closeAll(slot);  // as a host does before an action over several documents
        }
        // A refused join creates no command, so no id is expected. The loop goes on to the other
        // manager, and the scope may end up with one part or none.
        if (!m_model.manager(slot).complexStack.empty()) {
            m_line << " m" << slot << " refused";
            if (linked.scope->Join(history(slot))) {
                throw Mismatch("LinkedActionScope::Join took a manager with a group open");
            }
            continue;
        }
        // The id is taken before either side opens the part, and the expectation is set back to 0
        // only after idOf has looked the part up.
        const Id expected = m_model.nextCommand();
        m_registry.expect(expected);
        // A sink that throws out of the opening leaves the part open, with its entry.
        alongside(
            "LinkedActionScope::Join", [&] { linked.scope->Join(history(slot)); },
            [&] { m_model.linkedJoin(linked.action, slot); });
        // Asking the scope for the part, not relying on what Join returned, finds it even when a
        // sink's throw cut the Join short.
        CBaseCommand* part = linked.scope->GetPart(history(slot));
        const Id got = m_registry.idOf(part);
        m_registry.expect(0);
        if (got != expected) {
            throw Mismatch("LinkedActionScope::Join opened #" + std::to_string(got) + ", model #" +
                           std::to_string(expected));
        }
        // Attached only once the ids agree, so the tracker carries the id that both sides use for
        // this part.
        part->AddParam(LifeTracker::name, new LifeTracker(m_registry, expected));
        m_line << " #" << expected;
    }
    // Mostly something recorded into each part at once; more may follow.
    if ((op.c & 3) != 0) {
        // Each made-up operation names its slot in the first value, and its last value, 1, means
        // record. With op.c 5 the picks are 5 and 6; the cast wraps 255 + 1 to 0.
        for (size_t at = 0; at < 2 && order[at] != noSlot; ++at) {
            m_line << "; ";
            executeCommand(Op{OpKind::Execute, static_cast<uint8_t>(order[at]), static_cast<uint8_t>(op.c + at), 1});
        }
    }
}

// A closed scope stays in m_linked, so a later operation can close it again, cancel it or drop it.
void Run::linkedClose(const Op& op) {
    if (m_linked.empty()) {
        return skip("no linked scope");
    }
    Linked& linked = m_linked[op.a % m_linked.size()];
    m_line << "(a" << linked.action << ")";
    bool library = false;
    bool expected = false;
    // Read before the call, so that an observer's throw during this Close can be told from a flag
    // that was already set.
    const bool observerThrewBefore = m_libraryObserverThrew;
    alongside(
        "LinkedActionScope::Close", [&] { library = linked.scope->Close(); },
        [&] { expected = m_model.linkedClose(linked.action); });
    m_line << " -> " << (expected ? "closed" : "not all");
    const bool resultLost = m_libraryObserverThrew && !observerThrewBefore;  // an observer's exception took its place
    // When the result was lost only the returned value is excused; IsOpen must still agree with
    // the model.
    if ((!resultLost && library != expected) || linked.scope->IsOpen() != m_model.linkedScopeOpen(linked.action)) {
        throw Mismatch("LinkedActionScope::Close result or IsOpen differs");
    }
}

void Run::linkedCancel(const Op& op) {
    if (m_linked.empty()) {
        return skip("no linked scope");
    }
    Linked& linked = m_linked[op.a % m_linked.size()];
    m_line << "(a" << linked.action << ")";
    uint64_t cost = 0;
    // One Cancel covers all the parts, so their costs are added up before being held against the
    // limit. Parts no longer alive add nothing.
    for (Id part : m_model.linkedJoined(linked.action)) {
        if (m_model.command(part).alive) {
            cost += m_model.actionCost(part);
        }
    }
    if (cost > maxActionCost) {
        return skip("too costly");
    }
    Result library = Result::Fail;
    Result expected = Result::Fail;
    alongside(
        "LinkedActionScope::Cancel", [&] { library = guarded([&] { return linked.scope->Cancel(); }); },
        [&] { expected = m_model.linkedCancel(linked.action); });
    m_line << " -> " << text(expected);
    expectSame("LinkedActionScope::Cancel", library, expected);
    // Equal results could still hide a scope left open on one side, so the state is compared too.
    if (linked.scope->IsOpen() != m_model.linkedScopeOpen(linked.action)) {
        throw Mismatch("LinkedActionScope::IsOpen differs after Cancel");
    }
}

// The destructor closes what is open (a sink's throw is dropped), then lets go of the parts.
void Run::linkedDropAt(size_t index) {
    // This reference points into m_linked, so the erase has to come last. It moves later scopes
    // down by one: after dropping index 1 of three, the old index 2 is index 1.
    Linked& linked = m_linked[index];
    linked.scope.reset();
    const bool observerThrew = m_model.observerThrew();
    m_model.linkedEnd(linked.action);
    m_model.restoreObserverThrew(observerThrew);  // the destructor swallows what its close throws
    m_linked.erase(m_linked.begin() + static_cast<std::ptrdiff_t>(index));
}

void Run::linkedDrop(const Op& op) {
    if (m_linked.empty()) {
        return skip("no linked scope");
    }
    const size_t index = op.a % m_linked.size();
    // Written before the drop, because the entry that holds the id is gone afterwards.
    m_line << "(a" << m_linked[index].action << ")";
    linkedDropAt(index);
}

void Run::dissolve(const Op& op) {
    const size_t slot = op.a % 2 ? secondHistorySlot : historySlot;
    m_line << "(m" << slot << ")";
    kest::fwk::DissolveLinkedActions(history(slot));
    m_model.dissolve(slot);
}

// Membership is not checked beforehand, so adding a member twice or removing a stranger is tried
// as well, and both sides must give the same answer.
void Run::groupMember(const Op& op) {
    const size_t slot = op.a % 2 ? secondHistorySlot : historySlot;
    const bool add = (op.b & 1) != 0;
    m_line << (add ? "(add m" : "(remove m") << slot << ")";
    const bool library = add ? m_group.AddMember(history(slot)) : m_group.RemoveMember(history(slot));
    const bool expected = add ? m_model.groupAdd(slot) : m_model.groupRemove(slot);
    if (library != expected) {
        throw Mismatch(std::string(add ? "AddMember" : "RemoveMember") + " answers differ");
    }
}

void Run::groupActive(const Op& op) {
    // 0 clears the active manager, 1 and 2 name a history manager, whether or not it is in the
    // group.
    const size_t choice = op.a % 3;
    const size_t slot = choice == 0 ? Model::none : choice == 1 ? historySlot : secondHistorySlot;
    m_line << "(" << (slot == Model::none ? std::string("none") : "m" + std::to_string(slot)) << ")";
    const bool library = m_group.SetActive(slot == Model::none ? nullptr : history(slot));
    if (library != m_model.groupSetActive(slot)) {
        throw Mismatch("SetActive answers differ");
    }
}

void Run::groupStep(const Op& op) {
    const bool undo = (op.b & 1) != 0;
    const size_t active = m_model.groupActive();
    m_line << (undo ? "(undo" : "(redo") << (active == Model::none ? ", none active)" : ")");
    if (active != Model::none) {
        uint64_t cost = 0;
        // A linked entry can carry the step into the other manager, so the front entries of both
        // are counted, not just the active one's.
        for (size_t slot : {historySlot, secondHistorySlot}) {
            const ManagerState& state = m_model.manager(slot);
            cost += costOfFront(undo ? state.undoStack : state.redoStack, 1);
        }
        if (cost > maxActionCost) {
            return skip("too costly");
        }
    }
    const Result library = guarded([&] { return undo ? m_group.Undo() : m_group.Redo(); });
    // With no active manager the model is not stepped at all, and the library has to answer Fail.
    const Result expected = active == Model::none ? Result::Fail : undo ? m_model.undo(active) : m_model.redo(active);
    m_line << " -> " << text(expected);
    expectSame(undo ? "CHistoryGroup::Undo" : "CHistoryGroup::Redo", library, expected);
}

}  // namespace model
