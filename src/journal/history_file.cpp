/*
 * Writes a manager's undo and redo entries to a text file of one record per line, and builds them
 * again in an empty manager. Saving composes the whole text in memory, the current path first,
 * then abandoned branches, saved point and a closing count, and replaces the file last. Loading
 * parses and checks the whole file into local lists before it changes the manager. buildHistory
 * then records the undo entries, whose effects the document already holds, and runs and undoes the
 * redo entries; for a version 2 file buildTree adds numbers and branches. A failed build is undone
 * by takeBack.
 */
#include "command_text.h"
#include "file_io.h"
#include "format.h"
#include "history_model.h"
#include "line_format.h"

#include <kest/fwk/command_reports.h>
#include <kest/fwk/journal/history_file.h>
#include <kest/fwk/record_command.h>

#include <algorithm>
#include <vector>

namespace kest {
namespace fwk {
namespace journal {

namespace {

// Returns false so that a caller can report and leave in one statement; a null error just drops
// the text.
bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

std::string lineProblem(size_t line, const std::string& why) { return "line " + std::to_string(line) + ": " + why; }

// The first field of a repeated key wins. The result points into the vector, so it holds only
// while that vector lives unchanged; a missing key gives null.
const detail::Field* findField(const std::vector<detail::Field>& fields, const char* key) {
    for (const detail::Field& field : fields) {
        if (field.key == key) return &field;
    }
    return nullptr;
}

// Ends the manager's merge run after an entry that could take in the next one: an
// empty group leaves no trace, but no recording merges across it. A loaded entry is
// stored as it was saved, never merged into the one before.
void separateFromNewest(CHistoryUndoManager& manager) {
    const size_t undoCount = manager.GetUndoCount();
    if (undoCount == 0 || !dynamic_cast<IMergeableCommand*>(manager.GetEntry(undoCount - 1))) return;
    manager.CreateComplex("", nullptr);
    manager.CloseComplex();
}

// These lists hold references of their own, so the entries stay alive while the manager is filled,
// compared by pointer and perhaps emptied again.
typedef std::vector<RefCountedAutoPtr<ICommand>> Entries;

// A missing field and a malformed number both give false; callers report them alike.
bool numberOf(const std::vector<detail::Field>& fields, const char* key, long long& value) {
    const detail::Field* field = findField(fields, key);
    return field && detail::parseNumber(field->value, value, false);
}

/// A state of a saved tree: the entry leading to it, from the state numbered `from`.
struct TreeEntry {
    // Set for abandoned states only. The commands of the current path live in the undo and redo
    // lists, and its TreeEntry items carry just the stamps.
    RefCountedAutoPtr<ICommand> command;
    long long from = 0;
    long long sequence = 0;
    long long time = 0;
};

// Both stamps are required. On false the entry may already hold its sequence, so it must not be
// used.
bool stampOf(const std::vector<detail::Field>& fields, TreeEntry& entry) {
    const detail::Field* time = findField(fields, "time");
    return numberOf(fields, "seq", entry.sequence) && time && detail::parseNumber(time->value, entry.time, true);
}

/// What a file of version 2 adds: the stamps of the current path, the abandoned
/// states in the order they were made, and a saved point on one of them.
struct Tree {
    bool on = false;
    long long root = 0;
    // Undo entries first, then redo entries, so path[i] is the state after entry i + 1 of the
    // current path.
    std::vector<TreeEntry> path;
    std::vector<TreeEntry> branches;
    // Has a meaning only while savedOnBranch is set; a saved point on the current path is kept as
    // a position instead.
    long long saved = 0;
    bool savedOnBranch = false;
};

// The history's start is numbered 0 where the saved one was numbered `root`.
unsigned long long loadedNumber(const Tree& tree, long long sequence) {
    // With root 12, a saved 12 becomes 0 and a saved 15 stays 15. Every number read from the file
    // must pass through here before it is given to the manager.
    return static_cast<unsigned long long>(sequence == tree.root ? 0 : sequence);
}

// Back at the state the document is in, the current path's redo entries its redo path.
bool backToCurrent(CHistoryUndoManager& manager, const Tree& tree, size_t undoEntries) {
    if (tree.path.size() > undoEntries) {
        // With 5 path states and 3 undo entries, this goes to the fifth state and undoes 2 steps,
        // which leaves those 2 entries as the ones to redo. Going straight to the third state
        // would not say which way redo leads where branches meet.
        const size_t redo = tree.path.size() - undoEntries;
        return manager.GoToSequence(loadedNumber(tree, tree.path.back().sequence)) && manager.UndoSteps(redo) == redo;
    }
    return manager.GoToSequence(undoEntries == 0 ? 0 : loadedNumber(tree, tree.path[undoEntries - 1].sequence));
}

// The current path is made: its states are numbered as saved (past every saved number
// first, so that no two meet on the way), then each abandoned state is made by going
// to the state it leads on from and executing its entry, and the document brought back.
bool buildTree(CHistoryUndoManager& manager, const Tree& tree, size_t undoEntries, std::string& problem) {
    unsigned long long highest = 0;
    for (const TreeEntry& each : tree.path) highest = std::max(highest, static_cast<unsigned long long>(each.sequence));
    for (const TreeEntry& each : tree.branches) {
        highest = std::max(highest, static_cast<unsigned long long>(each.sequence));
    }
    // If the path was saved as 3 and 4 and the highest number in the file is 7, the first pass
    // numbers its states 8 and 9, the second 3 and 4. State 0 is the history's start, hence at +
    // 1.
    for (size_t pass = 0; pass < 2; ++pass) {
        for (size_t at = 0; at < tree.path.size(); ++at) {
            const TreeEntry& each = tree.path[at];
            const unsigned long long number = pass == 0 ? highest + at + 1 : loadedNumber(tree, each.sequence);
            if (!manager.SetStateStamp(at + 1, number, each.time)) {
                problem = "the states of the history could not be numbered as saved";
                return false;
            }
        }
    }
    // The file lists abandoned states in the order they were made, so the state an entry leads on
    // from exists by the time the entry is reached.
    for (const TreeEntry& each : tree.branches) {
        if (!manager.GoToSequence(loadedNumber(tree, each.from))) {
            problem = "the state a branch entry leads on from could not be reached";
            return false;
        }
        separateFromNewest(manager);
        // Taken after the separation and before the run: the new entry must raise the undo count
        // to exactly this value. A merge or a dropped entry would not, and the stamp would then
        // land on another state.
        const size_t position = manager.GetUndoCount() + 1;
        if (!manager.ExecuteCommand(each.command, true) || manager.GetUndoCount() != position ||
            manager.GetEntry(position - 1) != each.command.get() ||
            !manager.SetStateStamp(position, loadedNumber(tree, each.sequence), each.time)) {
            problem = std::string("the branch entry '") + each.command->GetName() + "' could not be made";
            return false;
        }
        // The saved point can only be set on the state the document is in, so it is marked now,
        // before the loop moves on to another branch.
        if (tree.savedOnBranch && each.sequence == tree.saved) manager.SetClean();
    }
    if (!backToCurrent(manager, tree, undoEntries)) {
        problem = "the document could not be brought back to its state";
        return false;
    }
    // The 1 is the history's start, which has no entry: 3 path states and 2 branch states must
    // give 6.
    if (manager.GetStateCount() != tree.path.size() + tree.branches.size() + 1) {
        problem = "the history did not keep the tree as saved";
        return false;
    }
    return true;
}

bool buildHistory(CHistoryUndoManager& manager, const Entries& undo, const Entries& redo, long long clean,
                  std::string& problem) {
    // Needed also when the saved point lies on a branch: until buildTree reaches that state, the
    // current path must hold no saved point.
    if (clean < 0 && manager.IsClean()) {
        // Clearing while not at the saved point makes it unreachable, as it was saved.
        RefCountedAutoPtr<ICommand> placeholder(new CBaseCommand(""));
        RecordCommand(&manager, placeholder);
        manager.ClearUndoStack();
    }
    long long position = 0;
    // Position 0 is the state before the oldest entry, so it is marked before anything is
    // recorded.
    if (clean == position) manager.SetClean();
    for (const RefCountedAutoPtr<ICommand>& command : undo) {
        separateFromNewest(manager);
        if (!RecordCommand(&manager, command)) {
            problem = std::string("the undo entry '") + command->GetName() + "' could not be recorded";
            return false;
        }
        // position counts the entries made so far, through both loops. With clean 2 and undo
        // entries A, B and C, the saved point is set right after B; with clean 4 it is set after
        // the first redo entry.
        if (clean == ++position) manager.SetClean();
    }
    for (const RefCountedAutoPtr<ICommand>& command : redo) {
        separateFromNewest(manager);
        // Redo entries are run, not just recorded, because the document does not hold their
        // effects yet. They come next redo first, so each runs on the state it was made for.
        if (!manager.ExecuteCommand(command, true)) {
            problem = std::string("the redo entry '") + command->GetName() + "' failed to run";
            return false;
        }
        if (clean == ++position) manager.SetClean();
    }
    // Undoing all of them brings the document back and moves them to the redo side. A short count
    // means that one of them refused.
    if (manager.UndoSteps(redo.size()) != redo.size()) {
        problem = "a redo entry failed to be undone";
        return false;
    }
    // What the manager made of them: a merge, a no-op dropped, a trim by its depth
    // or budget, a host callback's edit would leave another history.
    bool same = manager.GetUndoCount() == undo.size() && manager.GetRedoCount() == redo.size() &&
                manager.GetCleanIndex() == clean;
    for (size_t at = 0; same && at < undo.size() + redo.size(); ++at) {
        // GetEntry counts through the undo entries and on into the redo entries: with 2 undo and 1
        // redo entry, index 2 must be redo[0]. Pointers are compared, so a merged or replaced
        // entry shows even if the counts agree.
        same = manager.GetEntry(at) == (at < undo.size() ? undo[at] : redo[at - undo.size()]).get();
    }
    if (!same) {
        problem = "the history did not keep the entries as saved (did its depth, its budget or a merge drop some?)";
        return false;
    }
    return true;
}

// Back to the empty history of before: the redo entries still done are undone (the
// document is as it was), then both stacks cleared and the saved point put back.
void takeBack(CHistoryUndoManager& manager, size_t undoEntries, bool wasClean, std::string& problem) {
    while (manager.GetComplexStackCount() > 0) manager.CloseComplex();  // one a throwing sink left open
    // Only entries past undoEntries were run by the load; the first ones were merely recorded and
    // must not be undone. With 3 undo entries and a failure after 2 redo entries had run, the
    // count is 5 and 2 steps are undone.
    if (manager.GetComplexStackCount() == 0 && manager.GetUndoCount() > undoEntries) {
        const size_t done = manager.GetUndoCount() - undoEntries;
        if (manager.UndoSteps(done) != done) problem += "; the document could not be put back as it was";
    }
    manager.ClearUndoStack();
    // Clearing alone need not give back the former saved state, so both directions are handled. To
    // become unsaved, a placeholder is recorded and cleared away, as in buildHistory.
    if (wasClean && !manager.IsClean()) {
        manager.SetClean();
    } else if (!wasClean && manager.IsClean()) {
        RefCountedAutoPtr<ICommand> placeholder(new CBaseCommand(""));
        RecordCommand(&manager, placeholder);
        manager.ClearUndoStack();
    }
}

}  // namespace

// Any failure returns before the file is replaced, or comes from the replacement itself. An open
// group is refused because its entry is not finished yet.
bool SaveHistory(const std::string& path, CHistoryUndoManager* manager, const CommandRegistry* registry,
                 const std::string& fingerprint, std::string* error) {
    if (!manager || !registry) return fail(error, "no manager or no registry");
    if (manager->GetComplexStackCount() != 0) return fail(error, "a group is open");
    const std::list<ICommand*>& undo = detail::undoStackOf(*manager);
    const std::list<ICommand*>& redo = detail::redoStackOf(*manager);
    // A branching history's tree needs version 2; a file of the current path alone stays
    // one that every reader of version 1 loads.
    const bool tree = manager->IsBranching() && manager->GetStateCount() > 0;
    std::string contents;
    detail::LineBuilder line;
    // The header carries no record number; numbering starts with 1 on the next line, and the
    // loader insists on it.
    line.word(detail::kHistoryMagic);
    line.word(tree ? detail::kHistoryTreeVersion : detail::kVersion);
    line.field("fingerprint", fingerprint);
    contents += line.finish();
    unsigned long long sequence = 1;
    line.number(sequence++);
    line.word("limits");
    line.field("depth", static_cast<long long>(detail::undoDepthOf(*manager)));
    contents += line.finish();
    std::string problem;
    unsigned long long stateSequence = 0;
    long long stateTime = 0;
    if (tree) {
        // Entry 0 is the start state. Its number is saved as root because entries and branches
        // name it in from=.
        manager->GetStateStamp(0, &stateSequence, nullptr);
        line.number(sequence++);
        line.word("branching");
        line.field("root", static_cast<long long>(stateSequence));
        contents += line.finish();
    }
    size_t position = 0;
    const auto stamp = [&](unsigned long long each, long long time) {
        line.field("seq", static_cast<long long>(each));
        line.field("time", time);
    };
    const auto entry = [&](ICommand* command, const char* stack) {
        line.number(sequence++);
        line.word("entry");
        line.field("stack", std::string(stack));
        // position moves on with each call, so entries must be written in path order, undo then
        // redo, for each to get the stamp of the state it leads to. The stamps stand before the
        // command's own fields, which the loader looks for from type= on.
        if (tree && manager->GetStateStamp(++position, &stateSequence, &stateTime)) stamp(stateSequence, stateTime);
        // An entry of the current path that cannot be written fails the whole save, unlike an
        // abandoned one below.
        if (!detail::writeCommand(*registry, *command, line, problem)) return false;
        contents += line.finish();
        return true;
    };
    // The manager keeps its newest undo entry in front, so walking backwards writes the oldest
    // first. The redo list already has the next redo in front.
    for (std::list<ICommand*>::const_reverse_iterator at = undo.rbegin(); at != undo.rend(); ++at) {
        if (!entry(*at, "undo")) return fail(error, problem);
    }
    for (ICommand* command : redo) {
        if (!entry(command, "redo")) return fail(error, problem);
    }
    // The abandoned branches, a state at a time in the order they were made: each
    // leads on from a state made before it. An abandoned entry that cannot be written
    // (a type the registry does not know) is left out with what leads on from it: the
    // current path is what the file must hold.
    size_t abandoned = 0;
    std::vector<unsigned long long> leftOut;
    // (In sequence order, as the states are read.)
    const auto isLeftOut = [&leftOut](unsigned long long each) {
        return std::binary_search(leftOut.begin(), leftOut.end(), each);
    };
    HistoryState state;
    for (size_t index = 0; tree && manager->GetState(index, &state); ++index) {
        if (state.onCurrentPath) continue;
        // The number is used but not yet taken: if the state is left out, the next record gets the
        // same one and the file has no gap, which the loader would reject.
        line.number(sequence);
        line.word("branch-entry");
        line.field("from", static_cast<long long>(state.parentSequence));
        stamp(state.sequence, state.time);
        // If state 5 cannot be written, state 6 made from 5 is left out too, as its from= would
        // name nothing, while state 7 made from 3 is still written.
        if (isLeftOut(state.parentSequence) || !detail::writeCommand(*registry, *state.command, line, problem)) {
            leftOut.push_back(state.sequence);
            line.clear();
            continue;
        }
        ++sequence;
        contents += line.finish();
        ++abandoned;
    }
    const long long clean = manager->GetCleanIndex();
    unsigned long long savedSequence = 0;
    // Asked only when the current path holds no saved point. If the saved state was left out, no
    // saved record is written and the loaded history has no saved point.
    const bool savedOnBranch =
        tree && clean < 0 && manager->GetSavedSequence(&savedSequence) && !isLeftOut(savedSequence);
    if (clean >= 0 || savedOnBranch) {
        line.number(sequence++);
        line.word("saved");
        if (clean >= 0) line.field("at", clean);
        if (savedOnBranch) line.field("seq", static_cast<long long>(savedSequence));
        contents += line.finish();
    }
    line.number(sequence++);
    line.word("end");
    // Counts what was really written, without the abandoned states left out, since the loader
    // compares it with the entries it has read.
    line.field("entries", static_cast<long long>(undo.size() + redo.size() + abandoned));
    contents += line.finish();
    if (!detail::replaceFile(path, contents, problem)) return fail(error, problem);
    return true;
}

// Returns false with the manager emptied again if a build fails, and passes on an exception after
// the same cleanup. Anything wrong in the file itself is found before the manager is changed.
bool LoadHistory(const std::string& path, CHistoryUndoManager* manager, const CommandRegistry* registry,
                 const std::string& fingerprint, std::string* error) {
    if (!manager || !registry) return fail(error, "no manager or no registry");
    if (!detail::undoStackOf(*manager).empty() || !detail::redoStackOf(*manager).empty() ||
        manager->GetComplexStackCount() != 0) {
        return fail(error, "the history must be empty, with no group open");
    }
    std::string contents;
    std::string problem;
    if (!detail::readWholeFile(path, contents, problem)) return fail(error, problem);

    std::vector<RefCountedAutoPtr<ICommand>> undo;  // oldest first
    std::vector<RefCountedAutoPtr<ICommand>> redo;  // next redo first
    long long depth = detail::undoDepthOf(*manager);
    // Stays -1 without a saved record on the current path, which buildHistory takes as no
    // reachable saved point.
    long long clean = -1;
    Tree tree;
    bool ended = false;
    size_t number = 0;
    unsigned long long sequence = 0;
    for (size_t at = 0; at < contents.size();) {
        size_t newline = contents.find('\n', at);
        ++number;
        // The last line needs its newline too; even an end record without one counts as cut off.
        if (newline == std::string::npos) return fail(error, lineProblem(number, "the file is truncated"));
        if (ended) return fail(error, lineProblem(number, "a record after the end record"));
        detail::ParsedLine parsed;
        if (!detail::parseLine(contents.data() + at, contents.data() + newline, parsed, problem)) {
            return fail(error, lineProblem(number, problem));
        }
        at = newline + 1;
        if (number == 1) {
            if (parsed.words.size() != 2 || parsed.words[0] != detail::kHistoryMagic) {
                return fail(error, lineProblem(1, "not a history file"));
            }
            // The tree records are accepted only under this version. In a version 1 file they end
            // up as unknown kinds.
            tree.on = parsed.words[1] == detail::kHistoryTreeVersion;
            if (parsed.words[1] != detail::kVersion && !tree.on) {
                return fail(error, lineProblem(1, "history version " + parsed.words[1] + " cannot be read"));
            }
            const detail::Field* stored = findField(parsed.fields, "fingerprint");
            // The entries only make sense on the document state they were saved with, so a
            // different fingerprint ends the load.
            if (!stored || stored->value != fingerprint) {
                return fail(error, lineProblem(1, "the history belongs to another document"));
            }
            continue;
        }
        long long seq = 0;
        if (parsed.words.size() != 2 || !detail::parseNumber(parsed.words[0], seq, false) ||
            static_cast<unsigned long long>(seq) != ++sequence) {
            return fail(error, lineProblem(number, "records are out of order or malformed"));
        }
        const std::string& kind = parsed.words[1];
        long long value = 0;
        if (kind == "limits") {
            const detail::Field* field = findField(parsed.fields, "depth");
            // The upper bound is the largest 32-bit int, as the depth is later cast to int.
            // Without the field the manager keeps its own depth.
            if (field && (!detail::parseNumber(field->value, value, true) || value < -1 || value > 2147483647LL)) {
                return fail(error, lineProblem(number, "malformed depth="));
            }
            if (field) depth = value;
        } else if (kind == "branching" && tree.on) {
            if (!numberOf(parsed.fields, "root", tree.root)) return fail(error, lineProblem(number, "malformed root="));
        } else if (kind == "branch-entry" && tree.on) {
            TreeEntry each;
            if (!numberOf(parsed.fields, "from", each.from) || !stampOf(parsed.fields, each)) {
                return fail(error, lineProblem(number, "a branch entry needs from=, seq= and time="));
            }
            // The command's description starts at type=; the fields before it belong to the
            // record. Without a type= the index equals the field count, and readCommand gets that.
            size_t field = 0;
            while (field < parsed.fields.size() && parsed.fields[field].key != "type") ++field;
            each.command = detail::readCommand(*registry, parsed.fields, field, problem);
            if (!each.command) return fail(error, lineProblem(number, problem));
            tree.branches.push_back(each);
        } else if (kind == "entry") {
            const detail::Field* stack = findField(parsed.fields, "stack");
            if (!stack || (stack->value != "undo" && stack->value != "redo")) {
                return fail(error, lineProblem(number, "an entry needs stack=undo or stack=redo"));
            }
            // Keeps the path in order, since path stamps are appended as they are read and are
            // later split by the number of undo entries.
            if (stack->value == "undo" && !redo.empty()) {
                return fail(error, lineProblem(number, "an undo entry after the redo entries"));
            }
            size_t field = 0;
            while (field < parsed.fields.size() && parsed.fields[field].key != "type") ++field;
            RefCountedAutoPtr<ICommand> command = detail::readCommand(*registry, parsed.fields, field, problem);
            if (!command) return fail(error, lineProblem(number, problem));
            (stack->value == "undo" ? undo : redo).push_back(command);
            TreeEntry stamp;
            if (tree.on && !stampOf(parsed.fields, stamp)) {
                return fail(error, lineProblem(number, "an entry of a tree needs seq= and time="));
            }
            // Appended for version 1 too, with zero stamps that go unused because buildTree does
            // not run then.
            tree.path.push_back(stamp);
        } else if (kind == "saved") {
            const detail::Field* field = findField(parsed.fields, "at");
            // A position in at= takes precedence; seq= is read only in a tree file without it.
            const bool onBranch = tree.on && !field && numberOf(parsed.fields, "seq", tree.saved);
            if (!onBranch && (!field || !detail::parseNumber(field->value, clean, false))) {
                return fail(error, lineProblem(number, "malformed at="));
            }
            tree.savedOnBranch = onBranch;
        } else if (kind == "end") {
            const detail::Field* field = findField(parsed.fields, "entries");
            // With 3 undo, 1 redo and 2 branch entries the record must say 6, which catches lines
            // lost from the middle.
            if (!field || !detail::parseNumber(field->value, value, false) ||
                static_cast<size_t>(value) != undo.size() + redo.size() + tree.branches.size()) {
                return fail(error, lineProblem(number, "the end record does not count the entries read"));
            }
            ended = true;
        } else {
            return fail(error, lineProblem(number, "unknown record kind '" + kind + "'"));
        }
    }
    if (!ended) return fail(error, lineProblem(number + 1, "the file is truncated: no end record"));
    // Equal is allowed: with 4 entries, 4 is the state after the last redo entry and 5 is outside.
    if (clean > static_cast<long long>(undo.size() + redo.size())) {
        return fail(error, "the saved point lies outside the history");
    }

    // A negative depth sets no bound here. Branch entries count as well as those of the path.
    if (depth >= 0 && undo.size() + redo.size() + tree.branches.size() > static_cast<size_t>(depth)) {
        return fail(error, "the file holds more entries than its depth keeps");
    }

    // Made through public calls, taken back whole when anything fails or throws.
    const bool wasClean = manager->IsClean();
    const bool wasBranching = manager->IsBranching();
    bool loaded = false;
    try {
        // Switched on before anything is recorded, so that the manager keeps the states buildTree
        // will number and return to.
        if (tree.on) manager->SetBranching(true);
        loaded = buildHistory(*manager, undo, redo, clean, problem) &&
                 (!tree.on || buildTree(*manager, tree, undo.size(), problem));
    } catch (...) {
        std::string ignored;
        // The build may have stopped on an abandoned branch, while takeBack counts its steps along
        // the current path, so the way back comes first.
        if (tree.on) backToCurrent(*manager, tree, undo.size());
        takeBack(*manager, undo.size(), wasClean, ignored);
        // Put back only after the stacks are cleared, when no branch is left that depends on it.
        manager->SetBranching(wasBranching);
        throw;
    }
    if (!loaded) {
        if (tree.on) backToCurrent(*manager, tree, undo.size());
        takeBack(*manager, undo.size(), wasClean, problem);
        manager->SetBranching(wasBranching);
        return fail(error, problem + "; nothing was loaded");
    }
    // Comes last, so the build runs under the manager's own depth and a trim by it shows up as a
    // failed comparison in buildHistory.
    if (depth != detail::undoDepthOf(*manager)) manager->SetUndoDepth(static_cast<int>(depth));
    return true;
}

}  // namespace journal
}  // namespace fwk
}  // namespace kest
