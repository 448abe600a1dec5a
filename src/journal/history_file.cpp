#include "command_text.h"
#include "file_io.h"
#include "format.h"
#include "history_model.h"
#include "line_format.h"

#include <kest/fwk/journal/history_file.h>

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

    if (depth != detail::undoDepthOf(*manager)) manager->SetUndoDepth(static_cast<int>(depth));
    if (clean < 0 && manager->IsClean()) {
        // Clearing while not at the saved point makes it unreachable, as it was saved.
        RefCountedAutoPtr<ICommand> placeholder(new CBaseCommand(""));
        RecordCommand(manager, placeholder);
        manager->ClearUndoStack();
    }
    long long position = 0;
    if (clean == position) manager->SetClean();
    for (const RefCountedAutoPtr<ICommand>& command : undo) {
        RecordCommand(manager, command);
        if (clean == ++position) manager->SetClean();
    }
    for (const RefCountedAutoPtr<ICommand>& command : redo) {
        if (!manager->ExecuteCommand(command, true)) {
            return fail(error, std::string("the redo entry '") + command->GetName() + "' failed to run");
        }
        if (clean == ++position) manager->SetClean();
    }
    if (manager->UndoSteps(redo.size()) != redo.size()) return fail(error, "a redo entry failed to be undone");
    return true;
}

}  // namespace journal
}  // namespace fwk
}  // namespace kest
