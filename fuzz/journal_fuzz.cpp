// libFuzzer target: any bytes as a journal. The reader must end every replay with
// a status (no crash, no leak, no hang), a history it restored whole must be the
// one a plain model of the records gives (the text, both stacks, the open groups),
// and it must hold up: undone and redone as a whole. Inputs whose first
// byte is odd get every line's checksum made right first, so that mutations reach
// the replay and not only the checksum test; journal.dict names the record kinds.
#include "journal_host.h"
#include "line_format.h"

#include <kest/fwk/journal/recovery.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using kest::fwk::journal::detail::Field;
using kest::fwk::journal::detail::ParsedLine;

std::string withChecksums(const std::string& text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        const bool terminated = end != std::string::npos;
        if (!terminated) end = text.size();
        std::string body = text.substr(at, end - at);
        const size_t star = body.rfind(" *");
        if (star != std::string::npos) body.resize(star);
        kest::fwk::journal::detail::LineBuilder line;
        line.word(body);
        std::string whole = line.finish();
        if (!terminated) whole.pop_back();
        out += whole;
        at = end + 1;
    }
    return out;
}

const std::string* fieldOf(const std::vector<Field>& fields, const char* key) {
    for (const Field& field : fields) {
        if (field.key == key) return &field.value;
    }
    return nullptr;
}

size_t numberOf(const std::vector<Field>& fields, const char* key, size_t otherwise) {
    const std::string* value = fieldOf(fields, key);
    long long number = 0;
    if (!value || !kest::fwk::journal::detail::parseNumber(*value, number, true)) return otherwise;
    return static_cast<size_t>(number);
}

/// What the replayed records make of an empty text, by the toolkit's rules, written
/// from scratch: puts, groups flattened into their outermost entry, steps, limits.
class Model {
public:
    /// False for a record it does not model (the caller then checks the rest only).
    bool apply(const std::string& kind, const std::vector<Field>& fields) {
        if (kind == "record" || kind == "noop") {
            const std::string* type = fieldOf(fields, "type");
            if (!type || *type != "put" || fieldOf(fields, "children")) return false;
            std::vector<std::string> values;
            for (const Field& field : fields) {
                if (field.key == "value") values.push_back(field.value);
            }
            const std::string* param = fieldOf(fields, "param");
            if (values.size() != 2 || !param || *param != "at") return false;
            long long at = 0;
            if (!kest::fwk::journal::detail::parseNumber(values[0], at, false)) return false;
            const Put put{static_cast<size_t>(at), values[1]};
            if (put.at > text.size()) return false;
            text.insert(put.at, put.text);
            if (kind == "noop") return true;
            if (groups.empty()) {
                undo.push_back(Entry{put});
            } else {
                undo[groups.front().entry].push_back(put);
            }
            redo.clear();
            limit();
        } else if (kind == "open") {
            if (fieldOf(fields, "type")) return false;
            if (groups.empty()) undo.push_back(Entry());
            const size_t entry = groups.empty() ? undo.size() - 1 : groups.front().entry;
            groups.push_back(Group{entry, undo[entry].size()});
        } else if (kind == "close" || kind == "takeback" || kind == "cancel") {
            if (groups.empty()) return false;
            const Group group = groups.back();
            Entry& entry = undo[group.entry];
            if (kind == "cancel") {
                while (entry.size() > group.firstPut) {
                    takeBack(entry.back());
                    entry.pop_back();
                }
            }
            groups.pop_back();
            if (groups.empty() && entry.empty()) undo.erase(undo.begin() + static_cast<std::ptrdiff_t>(group.entry));
            if (groups.empty()) limit();
        } else if (kind == "undo" || kind == "redo") {
            for (size_t left = numberOf(fields, "count", 1); left > 0; --left) {
                std::vector<Entry>& from = kind == "undo" ? undo : redo;
                std::vector<Entry>& to = kind == "undo" ? redo : undo;
                if (from.empty()) return false;
                Entry entry = from.back();
                from.pop_back();
                if (kind == "undo") {
                    for (size_t i = entry.size(); i-- > 0;) takeBack(entry[i]);
                } else {
                    for (const Put& put : entry) text.insert(put.at, put.text);
                }
                to.push_back(entry);
            }
        } else if (kind == "drop" || kind == "noop-step") {
            const std::string* from = fieldOf(fields, "from");
            if (!from) return false;
            std::vector<Entry>& stack = *from == "undo" ? undo : redo;
            if (stack.empty()) return false;
            stack.pop_back();
        } else if (kind == "trim") {
            const size_t keep = numberOf(fields, "keep", undo.size());
            while (undo.size() > keep && !holdsGroup()) undo.erase(undo.begin());
        } else if (kind == "trim-redo") {
            const size_t keep = numberOf(fields, "keep", redo.size());
            while (redo.size() > keep) redo.erase(redo.begin());
        } else if (kind == "discard") {
            redo.clear();
        } else if (kind == "clear") {
            undo.clear();
            redo.clear();
        } else if (kind == "limits") {
            if (fieldOf(fields, "budget")) return false;
            if (fieldOf(fields, "depth")) depth = static_cast<long long>(numberOf(fields, "depth", 0));
            if (depth == 0) {
                undo.clear();
                redo.clear();
            }
            limit();
        } else if (kind != "saved" && kind != "resume") {
            return false;
        }
        return true;
    }

    std::string text;
    size_t undoCount() const { return undo.size(); }
    size_t redoCount() const { return redo.size(); }
    size_t openCount() const { return groups.size(); }

private:
    struct Put {
        size_t at;
        std::string text;
    };
    typedef std::vector<Put> Entry;
    struct Group {
        size_t entry;
        size_t firstPut;
    };

    void takeBack(const Put& put) { text.erase(put.at, put.text.size()); }
    bool holdsGroup() const { return !groups.empty() && groups.front().entry == 0; }
    // The depth bounds both stacks, the oldest undo entries going first; an open
    // group's entry stays.
    void limit() {
        if (depth < 0) return;
        const size_t most = static_cast<size_t>(depth);
        while (undo.size() > most && !holdsGroup()) {
            undo.erase(undo.begin());
            for (Group& group : groups) --group.entry;
        }
        while (!redo.empty() && undo.size() + redo.size() > most) redo.erase(redo.begin());
    }

    std::vector<Entry> undo;  // oldest first
    std::vector<Entry> redo;  // farthest first
    std::vector<Group> groups;
    long long depth = -1;
};

// Runs the model over the first `replayed` records; false when one is not modelled.
bool modelled(const std::string& contents, size_t replayed, Model& model) {
    size_t at = contents.find('\n');
    for (size_t done = 0; done < replayed && at != std::string::npos;) {
        const size_t begin = at + 1;
        size_t end = contents.find('\n', begin);
        const size_t stop = end == std::string::npos ? contents.size() : end;
        ParsedLine parsed;
        std::string problem;
        if (kest::fwk::journal::detail::parseLine(contents.data() + begin, contents.data() + stop, parsed, problem) &&
            parsed.words.size() == 2) {
            if (!model.apply(parsed.words[1], parsed.fields)) return false;
            ++done;
        }
        at = end;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    journal_host::Document document;
    journal_host::Manager history;
    kest::fwk::journal::CommandRegistry registry;
    journal_host::registerHost(registry, document);
    {
        kest::fwk::journal::JournalRecovery recovery(&history, &registry);
        std::string contents(reinterpret_cast<const char*>(data), size);
        if (size > 0 && (data[0] & 1u)) contents = withChecksums(contents.substr(1));
        const kest::fwk::journal::RecoveryStatus status = recovery.ReplayText(contents, "fuzz");
        if (status == kest::fwk::journal::RecoveryStatus::kNotRun) std::abort();
        if (status != kest::fwk::journal::RecoveryStatus::kRefused && recovery.GetProblems().empty() &&
            status != kest::fwk::journal::RecoveryStatus::kComplete) {
            std::abort();  // every other outcome says why
        }
        // A replay that went through every record it counts is what the model makes of them.
        Model model;
        if (status == kest::fwk::journal::RecoveryStatus::kComplete &&
            modelled(contents, recovery.GetRecordsReplayed(), model)) {
            if (model.text != document.text || model.undoCount() != history.undoCount() ||
                model.redoCount() != history.redoCount() || model.openCount() != recovery.GetOpenGroupCount()) {
                std::abort();
            }
        }
    }
    history.UndoSteps(static_cast<size_t>(-1));
    history.RedoSteps(static_cast<size_t>(-1));
    history.ClearUndoStack();
    return 0;
}
