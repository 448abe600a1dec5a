// Operations on commands themselves: making them, their outcomes, children,
// parameters and the host's references.
#include "run.h"

namespace model {

void Run::newCommand(const Op& op) {
    if (m_model.aliveCommands().size() >= maxAlive) {
        return skip("enough commands");
    }
    const Outcome doOutcome = outcomeOf(op.a);
    const Outcome undoOutcome = outcomeOf(op.b);
    const Id id = m_model.newCommand(doOutcome, undoOutcome);
    // The reference the command is born with becomes the host's handle, listed just below and
    // released by dropHandle. The id comes from the model, so both sides call the command by the
    // same number.
    new TracedCommand(m_registry, id, doOutcome, undoOutcome);
    m_handles.push_back(id);
    m_line << " #" << id;
}

void Run::setOutcome(const Op& op) {
    const Id command = pick(op.a);
    // Id 0 stands for no command. Groups are turned away as well, because the cast to
    // TracedCommand below holds only for commands the host made itself.
    if (command == 0 || m_model.command(command).complex) {
        return skip("no host command");
    }
    const bool ofUndo = (op.b & 1) != 0;
    const Outcome outcome = outcomeOf(op.c);
    m_line << "(#" << command << (ofUndo ? ".undo " : ".do ")
           << (outcome == Outcome::Succeed ? "succeeds)"
               : outcome == Outcome::Fail  ? "fails)"
                                           : "throws)");
    static_cast<TracedCommand*>(pointer(command))->setOutcome(ofUndo, outcome);
    m_model.setOutcome(command, ofUndo, outcome);
}

void Run::addChild(const Op& op) {
    const Id parent = pick(op.a);
    const Id child = pickOrNull(op.b);
    // An odd op.c asks for a new reference. An even one lets the parent take over the host's
    // handle, but falls back to a new reference when the child cannot be adopted.
    const bool addRef = !adoptable(child, (op.c & 1) != 0) || (op.c & 1) != 0;
    m_line << "(#" << parent << " <- #" << child << (addRef ? ", addRef)" : ", adopt)");
    if (parent == 0) {
        return skip("no command");
    }
    if (m_model.command(parent).children.size() >= maxChildren) {
        return skip("enough children");
    }
    // Linking a child that already leads to the parent would close a loop, so it is refused before
    // either side changes. A null child leads nowhere and goes through to both sides.
    if (child != 0 && m_model.reaches(child, parent)) {
        return skip("would make a cycle");
    }
    base(parent)->AddCommand(pointer(child), addRef);
    m_model.addChild(parent, child, addRef);
    // Without a new reference the parent now owns the one the host held, so that handle must leave
    // the list or it would be released twice.
    if (!addRef && child != 0) {
        giveUpHandle(child);
    }
    recountCosts();
}

void Run::insertChild(const Op& op) {
    const Id parent = pick(op.a);
    const Id child = pickOrNull(op.b);
    if (parent == 0) {
        return skip("no command");
    }
    const size_t size = m_model.command(parent).children.size();
    // The range reaches one past the end. With 3 children the positions are 0 to 4: op.c 5 gives 2
    // with a new reference, and op.c 8 gives 4, which inserts nothing.
    const size_t position = static_cast<size_t>(op.c >> 1) % (size + 2);
    const bool inserts = position < size;
    // A position at or past the end is expected to leave the child untaken, so no handle changes
    // hands and whether it could be adopted does not matter. The low bit alone then decides the
    // flag.
    const bool addRef = (op.c & 1) != 0 || (inserts && !adoptable(child, false));
    m_line << "(#" << parent << " at " << position << " <- #" << child << (addRef ? ", addRef)" : ", adopt)");
    if (size >= maxChildren) {
        return skip("enough children");
    }
    if (inserts && child != 0 && m_model.reaches(child, parent)) {
        return skip("would make a cycle");
    }
    base(parent)->InsertCommandAt(position, pointer(child), addRef);
    m_model.insertChild(parent, position, child, addRef);
    if (inserts && !addRef && child != 0) {
        giveUpHandle(child);
    }
    recountCosts();
}

void Run::removeChild(const Op& op) {
    const Id parent = pick(op.a);
    if (parent == 0) {
        return skip("no command");
    }
    const std::vector<Id>& children = m_model.command(parent).children;
    // An odd op.c aims at a child that is really there. Otherwise the choice falls on a random
    // command or null, which also tests removing something that is not a child.
    const Id child = (op.c & 1) && !children.empty() ? children[op.b % children.size()] : pickOrNull(op.b);
    m_line << "(#" << parent << " -> #" << child << ")";
    base(parent)->RemoveCommand(pointer(child));
    m_model.removeChild(parent, child);
    recountCosts();
}

void Run::clearChildren(const Op& op) {
    const Id parent = pick(op.a);
    m_line << "(#" << parent << ")";
    if (parent == 0) {
        return skip("no command");
    }
    // ClearCommands keeps every entry listed while it releases them: a destructor that
    // then ran the parent's actions would reach released children.
    if (m_model.destructorArmedBelow(parent)) {
        return skip("a destructor would call back");
    }
    base(parent)->ClearCommands();
    m_model.clearChildren(parent);
    recountCosts();
}

void Run::scriptCommand(const Op& op) {
    const Id command = pick(op.a);
    if (command == 0 || m_model.command(command).complex) {
        return skip("no host command");
    }
    // The two tables are indexed together and must stay in the same order. Merging fills three of
    // the eight places, so it comes up more often than the other moves.
    static const MergeMove moves[] = {MergeMove::Refuse, MergeMove::Merge,  MergeMove::Merge, MergeMove::Annul,
                                      MergeMove::Throw,  MergeMove::Record, MergeMove::Undo,  MergeMove::Merge};
    static const char* const names[] = {"refuses", "merges",  "merges", "annuls",
                                        "throws",  "records", "undoes", "merges"};
    const MergeMove move = moves[op.b % 8];
    // One op.c carries both settings: the command is a no-op when the low three bits are zero, and
    // the upper five give a cost from 0 to 7. For 43 that is no no-op and cost 5.
    const bool noOp = (op.c & 7) == 0;
    const size_t cost = (op.c >> 3) % 8;
    m_line << "(#" << command << " " << names[op.b % 8] << (noOp ? ", no-op" : "") << ", cost " << cost << ")";
    static_cast<TracedCommand*>(pointer(command))->script(move, noOp, cost);
    m_model.script(command, move, noOp, cost);
    recountCosts();
}

void Run::addParam(const Op& op) {
    const Id command = pick(op.a);
    // Three names are enough to make a later parameter often land on one already in use.
    const std::string key(1, static_cast<char>('a' + op.b % 3));
    if (command == 0) {
        return skip("no command");
    }
    const std::map<std::string, Id>& params = m_model.command(command).params;
    // Mode 1 needs something stored under the name. When nothing is, it drops to the last branch
    // and adds a new parameter, as modes 2 and 3 do.
    const int mode = op.c % 4;
    if (mode == 1 && params.count(key)) {
        // The very object already stored under the name.
        const Id stored = params.at(key);
        m_line << "(#" << command << ", " << key << ", the stored p" << stored << ")";
        base(command)->AddParam(key.c_str(), base(command)->GetParam(key.c_str()));
        m_model.addParam(command, key, stored);
    } else if (mode == 0) {
        m_line << "(#" << command << ", " << key << ", null)";
        base(command)->AddParam(key.c_str(), nullptr);
        m_model.addParam(command, key, 0);
    } else {
        const Id param = m_model.newParam();
        m_line << "(#" << command << ", " << key << ", p" << param << ")";
        base(command)->AddParam(key.c_str(), new TracedParam(m_registry, param));
        m_model.addParam(command, key, param);
    }
}

void Run::clearParams(const Op& op) {
    const Id command = pick(op.a);
    m_line << "(#" << command << ")";
    if (command == 0) {
        return skip("no command");
    }
    CBaseCommand* cleared = base(command);
    // A group carries its tracker among its parameters, so clearing them takes the tracker away
    // while the group lives on. It is disarmed first and a new one is added afterwards, to keep
    // following the group. The model knows nothing of this exchange.
    if (m_model.command(command).complex) {
        static_cast<LifeTracker*>(cleared->GetParam(LifeTracker::name))->disarm();
        cleared->ClearParams();
        cleared->AddParam(LifeTracker::name, new LifeTracker(m_registry, command));
    } else {
        cleared->ClearParams();
    }
    m_model.clearParams(command);
}

void Run::takeHandle(const Op& op) {
    const Id command = pick(op.a);
    m_line << "(#" << command << ")";
    if (command == 0) {
        return skip("no command");
    }
    // The reference is added on the library, in the model and in the handle list together. A
    // command may be listed several times, once for each reference the host holds.
    pointer(command)->AddRef();
    m_model.addRef(command);
    m_handles.push_back(command);
}

void Run::dropHandle(const Op& op) {
    if (m_handles.empty()) {
        return skip("no handle");
    }
    const size_t index = op.a % m_handles.size();
    const Id command = m_handles[index];
    m_line << "(#" << command << ")";
    // The entry goes before Release, which may destroy the command and run a call armed on its
    // destructor. The list then no longer names a command that is going away. Other handles to the
    // same command stay listed.
    m_handles.erase(m_handles.begin() + static_cast<std::ptrdiff_t>(index));
    pointer(command)->Release();
    m_model.release(command);
}

}  // namespace model
