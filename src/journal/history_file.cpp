#include "command_text.h"
#include "file_io.h"
#include "format.h"
#include "history_model.h"
#include "line_format.h"

#include <kest/fwk/command_reports.h>
#include <kest/fwk/journal/history_file.h>
#include <kest/fwk/record_command.h>

#include <vector>

namespace kest {
namespace fwk {
namespace journal {

namespace {

bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

std::string lineProblem(size_t line, const std::string& why) { return "line " + std::to_string(line) + ": " + why; }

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

typedef std::vector<RefCountedAutoPtr<ICommand>> Entries;

bool buildHistory(CHistoryUndoManager& manager, const Entries& undo, const Entries& redo, long long clean,
                  std::string& problem) {
    if (clean < 0 && manager.IsClean()) {
        // Clearing while not at the saved point makes it unreachable, as it was saved.
        RefCountedAutoPtr<ICommand> placeholder(new CBaseCommand(""));
        RecordCommand(&manager, placeholder);
        manager.ClearUndoStack();
    }
    long long position = 0;
    if (clean == position) manager.SetClean();
    for (const RefCountedAutoPtr<ICommand>& command : undo) {
        separateFromNewest(manager);
        if (!RecordCommand(&manager, command)) {
            problem = std::string("the undo entry '") + command->GetName() + "' could not be recorded";
            return false;
        }
        if (clean == ++position) manager.SetClean();
    }
    for (const RefCountedAutoPtr<ICommand>& command : redo) {
        separateFromNewest(manager);
        if (!manager.ExecuteCommand(command, true)) {
            problem = std::string("the redo entry '") + command->GetName() + "' failed to run";
            return false;
        }
        if (clean == ++position) manager.SetClean();
    }
    if (manager.UndoSteps(redo.size()) != redo.size()) {
        problem = "a redo entry failed to be undone";
        return false;
    }
    // What the manager made of them: a merge, a no-op dropped, a trim by its depth
    // or budget, a host callback's edit would leave another history.
    bool same = manager.GetUndoCount() == undo.size() && manager.GetRedoCount() == redo.size() &&
                manager.GetCleanIndex() == clean;
    for (size_t at = 0; same && at < undo.size() + redo.size(); ++at) {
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
    if (manager.GetComplexStackCount() == 0 && manager.GetUndoCount() > undoEntries) {
        const size_t done = manager.GetUndoCount() - undoEntries;
        if (manager.UndoSteps(done) != done) problem += "; the document could not be put back as it was";
    }
    manager.ClearUndoStack();
    if (wasClean && !manager.IsClean()) {
        manager.SetClean();
    } else if (!wasClean && manager.IsClean()) {
        RefCountedAutoPtr<ICommand> placeholder(new CBaseCommand(""));
        RecordCommand(&manager, placeholder);
        manager.ClearUndoStack();
    }
}

}  // namespace

bool SaveHistory(const std::string& path, CHistoryUndoManager* manager, const CommandRegistry* registry,
                 const std::string& fingerprint, std::string* error) {
    if (!manager || !registry) return fail(error, "no manager or no registry");
    if (manager->GetComplexStackCount() != 0) return fail(error, "a group is open");
    const std::list<ICommand*>& undo = detail::undoStackOf(*manager);
    const std::list<ICommand*>& redo = detail::redoStackOf(*manager);
    std::string contents;
    detail::LineBuilder line;
    line.word(detail::kHistoryMagic);
    line.word(detail::kVersion);
    line.field("fingerprint", fingerprint);
    contents += line.finish();
    unsigned long long sequence = 1;
    line.number(sequence++);
    line.word("limits");
    line.field("depth", static_cast<long long>(detail::undoDepthOf(*manager)));
    contents += line.finish();
    std::string problem;
    const auto entry = [&](ICommand* command, const char* stack) {
        line.number(sequence++);
        line.word("entry");
        line.field("stack", std::string(stack));
        if (!detail::writeCommand(*registry, *command, line, problem)) return false;
        contents += line.finish();
        return true;
    };
    for (std::list<ICommand*>::const_reverse_iterator at = undo.rbegin(); at != undo.rend(); ++at) {
        if (!entry(*at, "undo")) return fail(error, problem);
    }
    for (ICommand* command : redo) {
        if (!entry(command, "redo")) return fail(error, problem);
    }
    const long long clean = manager->GetCleanIndex();
    if (clean >= 0) {
        line.number(sequence++);
        line.word("saved");
        line.field("at", clean);
        contents += line.finish();
    }
    line.number(sequence++);
    line.word("end");
    line.field("entries", static_cast<long long>(undo.size() + redo.size()));
    contents += line.finish();
    if (!detail::replaceFile(path, contents, problem)) return fail(error, problem);
    return true;
}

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
    long long clean = -1;
    bool ended = false;
    size_t number = 0;
    unsigned long long sequence = 0;
    for (size_t at = 0; at < contents.size();) {
        size_t newline = contents.find('\n', at);
        ++number;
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
            if (parsed.words[1] != detail::kVersion) {
                return fail(error, lineProblem(1, "history version " + parsed.words[1] + " cannot be read"));
            }
            const detail::Field* stored = findField(parsed.fields, "fingerprint");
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
            if (field && (!detail::parseNumber(field->value, value, true) || value < -1 || value > 2147483647LL)) {
                return fail(error, lineProblem(number, "malformed depth="));
            }
            if (field) depth = value;
        } else if (kind == "entry") {
            const detail::Field* stack = findField(parsed.fields, "stack");
            if (!stack || (stack->value != "undo" && stack->value != "redo")) {
                return fail(error, lineProblem(number, "an entry needs stack=undo or stack=redo"));
            }
            if (stack->value == "undo" && !redo.empty()) {
                return fail(error, lineProblem(number, "an undo entry after the redo entries"));
            }
            size_t field = 0;
            while (field < parsed.fields.size() && parsed.fields[field].key != "type") ++field;
            RefCountedAutoPtr<ICommand> command = detail::readCommand(*registry, parsed.fields, field, problem);
            if (!command) return fail(error, lineProblem(number, problem));
            (stack->value == "undo" ? undo : redo).push_back(command);
        } else if (kind == "saved") {
            const detail::Field* field = findField(parsed.fields, "at");
            if (!field || !detail::parseNumber(field->value, clean, false)) {
                return fail(error, lineProblem(number, "malformed at="));
            }
        } else if (kind == "end") {
            const detail::Field* field = findField(parsed.fields, "entries");
            if (!field || !detail::parseNumber(field->value, value, false) ||
                static_cast<size_t>(value) != undo.size() + redo.size()) {
                return fail(error, lineProblem(number, "the end record does not count the entries read"));
            }
            ended = true;
        } else {
            return fail(error, lineProblem(number, "unknown record kind '" + kind + "'"));
        }
    }
    if (!ended) return fail(error, lineProblem(number + 1, "the file is truncated: no end record"));
    if (clean > static_cast<long long>(undo.size() + redo.size())) {
        return fail(error, "the saved point lies outside the history");
    }

    if (depth >= 0 && undo.size() + redo.size() > static_cast<size_t>(depth)) {
        return fail(error, "the file holds more entries than its depth keeps");
    }

    // Made through public calls, taken back whole when anything fails or throws.
    const bool wasClean = manager->IsClean();
    bool loaded = false;
    try {
        loaded = buildHistory(*manager, undo, redo, clean, problem);
    } catch (...) {
        std::string ignored;
        takeBack(*manager, undo.size(), wasClean, ignored);
        throw;
    }
    if (!loaded) {
        takeBack(*manager, undo.size(), wasClean, problem);
        return fail(error, problem + "; nothing was loaded");
    }
    if (depth != detail::undoDepthOf(*manager)) manager->SetUndoDepth(static_cast<int>(depth));
    return true;
}

}  // namespace journal
}  // namespace fwk
}  // namespace kest
