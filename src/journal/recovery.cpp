#include "command_text.h"
#include "file_io.h"
#include "format.h"
#include "history_model.h"
#include "line_format.h"
#include "recovery_data.h"

#include <kest/fwk/journal/recovery.h>

#include <exception>
#include <new>

namespace kest {
namespace fwk {
namespace journal {

namespace {

// A record that cannot be replayed: the message, without its line number.
struct Failure {
    std::string why;
};

const detail::Field* findField(const std::vector<detail::Field>& fields, const char* key) {
    for (const detail::Field& field : fields) {
        if (field.key == key) return &field;
    }
    return nullptr;
}

long long numberField(const std::vector<detail::Field>& fields, const char* key, bool allowNegative) {
    const detail::Field* field = findField(fields, key);
    long long value = 0;
    if (!field) throw Failure{std::string("the record has no ") + key + "="};
    if (!detail::parseNumber(field->value, value, allowNegative)) {
        throw Failure{std::string("malformed ") + key + "='" + field->value + "'"};
    }
    return value;
}

size_t countField(const std::vector<detail::Field>& fields) {
    const long long count = numberField(fields, "count", false);
    if (count <= 0) throw Failure{"count= must be at least 1"};
    return static_cast<size_t>(count);
}

// One line of the text, without its newline.
struct Line {
    const char* begin;
    const char* end;
    bool terminated;
};

class Replayer {
public:
    explicit Replayer(detail::RecoveryState& data) : d(data), m(*data.manager) {}

    void run(const std::string& contents, const std::string& fingerprint) {
        std::vector<Line> lines = split(contents);
        if (lines.empty()) {
            refuse(1, "the file is empty: not a journal");
            return;
        }
        if (!header(lines[0], fingerprint)) return;
        d.model.start(m);
        d.status = RecoveryStatus::kComplete;
        for (size_t index = 1; index < lines.size(); ++index) {
            const size_t number = index + 1;
            const Line& line = lines[index];
            detail::ParsedLine parsed;
            std::string problem;
            const bool read = detail::parseLine(line.begin, line.end, parsed, problem);
            if (!read) {
                if (!line.terminated) {
                    warn(number, "the last record is torn (" + problem + "); it is dropped");
                    d.status = RecoveryStatus::kCompleteTornTail;
                    break;
                }
                if (index + 1 < lines.size() && startsResume(lines[index + 1])) {
                    warn(number, "a record torn when an earlier session stopped (" + problem + "); it is dropped");
                    continue;
                }
                stopAt(number, problem);
                return;
            }
            long long sequence = 0;
            if (parsed.words.size() != 2 || !detail::parseNumber(parsed.words[0], sequence, false)) {
                stopAt(number, "a record must start with its number and its kind");
                return;
            }
            if (static_cast<unsigned long long>(sequence) != d.nextSequence) {
                stopAt(number, "record " + std::to_string(sequence) + " is out of order (record " +
                                   std::to_string(d.nextSequence) + " was expected)");
                return;
            }
            try {
                apply(parsed.words[1], parsed.fields);
            } catch (const Failure& failure) {
                stopAt(number, failure.why);
                return;
            } catch (const std::bad_alloc&) {
                stopAt(number, "out of memory while replaying the record");
                return;
            } catch (const std::exception& e) {
                stopAt(number, std::string("the host's code threw while replaying the record: ") + e.what());
                return;
            } catch (...) {
                stopAt(number, "the host's code threw while replaying the record");
                return;
            }
            ++d.nextSequence;
            ++d.replayed;
        }
        d.tornTail = !contents.empty() && contents.back() != '\n';
        followTrims();
        if (!d.model.matches(m) || d.model.isClean() != m.IsClean() || d.model.depth() != detail::undoDepthOf(m)) {
            d.status = RecoveryStatus::kStopped;
            d.problems.push_back("line " + std::to_string(lines.size()) +
                                 ": the replayed history differs from the journal's (does the manager trim or "
                                 "refuse what the journal's did not?); " +
                                 restored());
        }
    }

private:
    static std::vector<Line> split(const std::string& contents) {
        std::vector<Line> lines;
        const char* at = contents.data();
        const char* const end = at + contents.size();
        while (at < end) {
            const char* newline = at;
            while (newline < end && *newline != '\n') ++newline;
            lines.push_back(Line{at, newline, newline < end});
            at = newline < end ? newline + 1 : end;
        }
        return lines;
    }

    bool startsResume(const Line& line) const {
        detail::ParsedLine parsed;
        std::string problem;
        long long sequence = 0;
        return detail::parseLine(line.begin, line.end, parsed, problem) && parsed.words.size() == 2 &&
               parsed.words[1] == "resume" && detail::parseNumber(parsed.words[0], sequence, false) &&
               static_cast<unsigned long long>(sequence) == d.nextSequence;
    }

    bool header(const Line& line, const std::string& fingerprint) {
        detail::ParsedLine parsed;
        std::string problem;
        if (!detail::parseLine(line.begin, line.end, parsed, problem)) {
            const bool looksLikeOne = std::string(line.begin, line.end).compare(0, 19, detail::kJournalMagic) == 0;
            refuse(1, looksLikeOne ? "the header is damaged (" + problem + ")" : "not a journal");
            return false;
        }
        if (parsed.words.size() != 2 || parsed.words[0] != detail::kJournalMagic) {
            refuse(1, "not a journal");
            return false;
        }
        if (parsed.words[1] != detail::kVersion) {
            refuse(1, "journal version " + parsed.words[1] + " cannot be read (this reader reads version " +
                          detail::kVersion + ")");
            return false;
        }
        const detail::Field* stored = findField(parsed.fields, "fingerprint");
        if (!stored || stored->value != fingerprint) {
            refuse(1, "the journal starts from another document (fingerprint '" +
                          (stored ? stored->value : std::string()) + "', this one is '" + fingerprint + "')");
            return false;
        }
        return true;
    }

    void apply(const std::string& kind, const std::vector<detail::Field>& fields) {
        if (kind == "record") {
            size_t at = 0;
            std::string problem;
            RefCountedAutoPtr<ICommand> command = detail::readCommand(*d.registry, fields, at, problem);
            if (!command) throw Failure{problem};
            if (!m.ExecuteCommand(command, true)) {
                throw Failure{std::string("the recorded command '") + command->GetName() + "' failed to run again"};
            }
            followRecording(command);
            followTrims();
        } else if (kind == "open") {
            const detail::Field* name = findField(fields, "name");
            d.groups.reserve(d.groups.size() + 1);
            std::unique_ptr<ComplexCommandScope> scope(new ComplexCommandScope(&m, name ? name->value.c_str() : ""));
            if (!scope->IsOpen()) throw Failure{"the group could not be opened"};
            d.model.open(scope->GetComplex());
            d.groups.push_back(std::move(scope));
            followTrims();
        } else if (kind == "close" || kind == "cancel") {
            if (d.groups.empty()) throw Failure{kind + " without an open group"};
            const bool cancel = kind == "cancel";
            const bool done = cancel ? d.groups.back()->Cancel() : d.groups.back()->Close();
            if (!done && d.groups.back()->IsOpen()) throw Failure{"the group could not be " + kind + "ed"};
            d.groups.pop_back();
            d.model.close(cancel);
            if (!done) throw Failure{"an undo failed while the group was cancelled"};
        } else if (kind == "undo" || kind == "redo") {
            const size_t count = countField(fields);
            const bool undo = kind == "undo";
            const size_t done = undo ? m.UndoSteps(count) : m.RedoSteps(count);
            if (undo) {
                d.model.undoSteps(done);
            } else {
                d.model.redoSteps(done);
            }
            if (done != count) {
                throw Failure{kind + " of " + std::to_string(count) + " steps stopped after " + std::to_string(done)};
            }
        } else if (kind == "drop") {
            const detail::Field* from = findField(fields, "from");
            if (!from || (from->value != "undo" && from->value != "redo"))
                throw Failure{"drop needs from=undo or from=redo"};
            drop(from->value == "undo");
        } else if (kind == "trim") {
            const long long keep = numberField(fields, "keep", false);
            trim(static_cast<size_t>(keep));
        } else if (kind == "clear") {
            m.ClearUndoStack();
            d.model.clear();
        } else if (kind == "saved") {
            m.SetClean();
            d.model.saved();
        } else if (kind == "limits") {
            // Fields this version does not know are left alone: see the format's compatibility rule.
            if (findField(fields, "depth")) {
                const long long depth = numberField(fields, "depth", true);
                if (depth < -1 || depth > 2147483647LL) throw Failure{"depth= out of range"};
                m.SetUndoDepth(static_cast<int>(depth));
                d.model.setDepth(static_cast<int>(depth));
            }
        } else if (kind == "resume") {
            // A new writing session; nothing changes.
        } else {
            throw Failure{"unknown record kind '" + kind + "'"};
        }
    }

    // The manager may have merged the command into the newest entry (or the innermost
    // group's last child), or annulled both, as the writer's did.
    void followRecording(ICommand* command) {
        const std::list<ICommand*>& undo = detail::undoStackOf(m);
        if (d.model.groups().empty()) {
            if (!undo.empty() && undo.front() == command) {
                d.model.record(command);
                return;
            }
            const std::deque<ICommand*>& expected = d.model.undo();
            const bool annulled =
                expected.size() >= 2 && !undo.empty() && undo.front() == expected[expected.size() - 2];
            d.model.recordMerged(annulled || (undo.empty() && !expected.empty()));
            return;
        }
        CBaseCommand* top = d.model.groups().back().complex;
        const std::vector<ICommand*>& children = CInternalCommandUnlock::GetCommandList(top);
        if (!children.empty() && children.back() == command) {
            d.model.record(command);
        } else {
            d.model.recordMerged(children.size() < d.model.groups().back().children);
        }
    }

    // A manager that trims by itself (its own depth policy) has dropped the oldest entries.
    void followTrims() {
        const std::list<ICommand*>& undo = detail::undoStackOf(m);
        const std::deque<ICommand*>& expected = d.model.undo();
        if (undo.size() < expected.size() && !undo.empty() && undo.back() == expected[expected.size() - undo.size()]) {
            d.model.trim(undo.size());
        }
    }

    void trim(size_t keep) {
        if (keep == 0 && !d.model.redo().empty()) throw Failure{"trim keep=0 with a redo stack cannot be replayed"};
        if (detail::undoStackOf(m).size() > keep) {
            const int depth = d.model.depth();
            m.SetUndoDepth(static_cast<int>(keep));
            m.SetUndoDepth(depth);
        }
        d.model.trim(keep);
    }

    // The entry whose action failed leaves the history without running: the history
    // is made again through public calls, with the saved point unreachable as the
    // failure left it.
    void drop(bool fromUndo) {
        if (!d.groups.empty()) throw Failure{"a drop while a group is open cannot be replayed"};
        std::list<ICommand*> undo = detail::undoStackOf(m);
        std::list<ICommand*> redo = detail::redoStackOf(m);
        std::list<ICommand*>& side = fromUndo ? undo : redo;
        if (side.empty()) throw Failure{std::string("drop from an empty ") + (fromUndo ? "undo" : "redo") + " stack"};
        side.pop_front();
        std::vector<RefCountedAutoPtr<ICommand>> held;
        for (ICommand* command : undo) {
            command->AddRef();
            held.push_back(RefCountedAutoPtr<ICommand>(command));
        }
        for (ICommand* command : redo) {
            command->AddRef();
            held.push_back(RefCountedAutoPtr<ICommand>(command));
        }
        {
            // Clearing while not at the saved point makes it unreachable.
            RefCountedAutoPtr<ICommand> placeholder(new CBaseCommand(""));
            RecordCommand(&m, placeholder);
        }
        m.ClearUndoStack();
        for (std::list<ICommand*>::reverse_iterator entry = undo.rbegin(); entry != undo.rend(); ++entry) {
            RecordCommand(&m, *entry);
        }
        for (ICommand* command : redo) {
            if (!m.ExecuteCommand(command, true)) throw Failure{"a redo entry failed while the drop was replayed"};
        }
        if (m.UndoSteps(redo.size()) != redo.size()) throw Failure{"an undo failed while the drop was replayed"};
        d.model.drop(fromUndo);
    }

    void warn(size_t line, const std::string& what) {
        d.problems.push_back("line " + std::to_string(line) + ": " + what);
    }

    void refuse(size_t line, const std::string& what) {
        d.status = RecoveryStatus::kRefused;
        warn(line, what + "; nothing was replayed");
    }

    std::string restored() const {
        return d.replayed == 1 ? "1 record before it is restored"
                               : std::to_string(d.replayed) + " records before it are restored";
    }

    void stopAt(size_t line, const std::string& what) {
        d.status = RecoveryStatus::kStopped;
        warn(line, what + "; the replay stops here, " + restored());
    }

    detail::RecoveryState& d;
    CHistoryUndoManager& m;
};

}  // namespace

JournalRecovery::JournalRecovery(CHistoryUndoManager* manager, const CommandRegistry* registry) : m_impl(new Impl) {
    m_impl->manager = manager;
    m_impl->registry = registry;
}

JournalRecovery::~JournalRecovery() {
    CloseOpenGroups();
    delete m_impl;
}

RecoveryStatus JournalRecovery::ReplayFile(const std::string& path, const std::string& fingerprint) {
    if (m_impl->status != RecoveryStatus::kNotRun) return RecoveryStatus::kRefused;
    std::string contents;
    std::string error;
    try {
        m_impl->path = path;
        if (!m_impl->file.openExisting(path, error) || !m_impl->file.readAll(contents, error)) {
            m_impl->file.close();
            m_impl->path.clear();
            m_impl->status = RecoveryStatus::kRefused;
            m_impl->problems.push_back("line 1: " + error + "; nothing was replayed");
            return m_impl->status;
        }
    } catch (const std::bad_alloc&) {
        m_impl->file.close();
        m_impl->path.clear();
        m_impl->status = RecoveryStatus::kRefused;
        return m_impl->status;
    }
    return ReplayText(contents, fingerprint);
}

RecoveryStatus JournalRecovery::ReplayText(const std::string& contents, const std::string& fingerprint) {
    if (m_impl->status != RecoveryStatus::kNotRun) return RecoveryStatus::kRefused;
    if (!m_impl->manager || !m_impl->registry) {
        m_impl->status = RecoveryStatus::kRefused;
        m_impl->problems.push_back("line 1: no manager or no registry; nothing was replayed");
        return m_impl->status;
    }
    if (!detail::undoStackOf(*m_impl->manager).empty() || !detail::redoStackOf(*m_impl->manager).empty() ||
        m_impl->manager->GetComplexStackCount() != 0) {
        m_impl->status = RecoveryStatus::kRefused;
        m_impl->problems.push_back("line 1: the history must be empty, with no group open; nothing was replayed");
        return m_impl->status;
    }
    try {
        Replayer(*m_impl).run(contents, fingerprint);
    } catch (const std::bad_alloc&) {
        // Outside a record: splitting the text, the header, the final check.
        m_impl->status = m_impl->replayed == 0 ? RecoveryStatus::kRefused : RecoveryStatus::kStopped;
        m_impl->problems.push_back("out of memory while reading the journal; " + std::to_string(m_impl->replayed) +
                                   " records are restored");
    }
    return m_impl->status;
}

RecoveryStatus JournalRecovery::GetStatus() const { return m_impl->status; }

std::vector<std::string> JournalRecovery::GetProblems() const { return m_impl->problems; }

size_t JournalRecovery::GetRecordsReplayed() const { return m_impl->replayed; }

bool JournalRecovery::CanContinue() const {
    return (m_impl->status == RecoveryStatus::kComplete || m_impl->status == RecoveryStatus::kCompleteTornTail) &&
           !m_impl->path.empty() && !m_impl->continued;
}

size_t JournalRecovery::GetOpenGroupCount() const { return m_impl->groups.size(); }

void JournalRecovery::CloseOpenGroups() {
    while (!m_impl->groups.empty()) {
        m_impl->groups.pop_back();  // the scope closes its group, keeping what it holds
    }
}

}  // namespace journal
}  // namespace fwk
}  // namespace kest
