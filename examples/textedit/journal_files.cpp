#include "journal_files.h"

#include "describe.h"
#include "edit_commands.h"
#include "edit_params.h"
#include "session.h"

#include <kest/fwk/history_group.h>
#include <kest/fwk/journal/history_file.h>
#include <kest/fwk/journal/recovery.h>
#include <kest/fwk/journal/writer.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace textedit {

using kest::fwk::ICommand;
using kest::fwk::journal::CommandRegistry;

void registerEdits(CommandRegistry& registry, Document& document, const QuotingTranslator& translator) {
    // The edits carry no identifier of their own: their names are their types.
    registry.SetTypeFunction([](ICommand& command) {
        return dynamic_cast<EditCommand*>(&command) ? std::string(command.GetName()) : std::string();
    });
    registry.RegisterCommand("insert", [&document] { return new InsertText(document, 0, ""); });
    registry.RegisterCommand("delete", [&document] { return new DeleteRange(document, 0, 0); });
    registry.RegisterCommand("replace", [&document] { return new ReplaceText(document, 0, 0, ""); });
    registry.RegisterParam("number", [] { return new NumberParam(0); });
    registry.RegisterParam("text", [] { return new TextParam(""); });
    registry.SetTranslator(&translator);
}

std::string fingerprintOf(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return "text:" + std::to_string(text.size()) + ":" + digits;
}

std::string HistoryFiles::afterSave(const std::string& path) {
    std::string error;
    if (!kest::fwk::journal::SaveHistory(path + ".history", &m_editor.history(), &m_registry,
                                         fingerprintOf(m_editor.document().text()), &error)) {
        return "history not saved: " + error;
    }
    return "history saved to " + path + ".history";
}

std::string HistoryFiles::afterOpen(const std::string& path) {
    const std::string historyPath = path + ".history";
    if (!std::ifstream(historyPath)) return "";
    if (m_journaling) return "history in " + historyPath + " not loaded while a journal runs";
    std::string error;
    if (!kest::fwk::journal::LoadHistory(historyPath, &m_editor.history(), &m_registry,
                                         fingerprintOf(m_editor.document().text()), &error)) {
        return "history in " + historyPath + " not loaded: " + error;
    }
    return "history loaded from " + historyPath;
}

namespace {

using kest::fwk::CHistoryGroup;
using kest::fwk::CHistoryUndoManager;

/// A journal for every buffer: `main`'s in FILE, the Nth buffer made after it in
/// FILE.N, and the names in the order they were made in FILE.buffers, one
/// "N NAME" line each. A buffer is journaled from when it is made (it becomes the
/// current one at once, and is empty and saved then); each replays onto a buffer of
/// that name. A linked action (replace-all) comes back as a plain group in each.
class BufferJournals : public kest::fwk::IHistoryGroupObserver {
public:
    BufferJournals(Editor& editor, const std::string& path, const QuotingTranslator& translator)
        : m_editor(editor), m_path(path), m_translator(translator) {}
    ~BufferJournals() override { close(); }

    /// The registry of the current buffer's edits.
    kest::fwk::journal::CommandRegistry& registryOfCurrent() {
        for (Journaled& each : m_buffers) {
            if (each.history == &m_editor.history()) return *each.registry;
        }
        m_buffers.emplace_back();
        Journaled& made = m_buffers.back();
        made.history = &m_editor.history();
        made.name = m_editor.bufferName();
        made.registry.reset(new kest::fwk::journal::CommandRegistry);
        registerEdits(*made.registry, m_editor.documentForCommands(), m_translator);
        made.writer.reset(new kest::fwk::journal::JournalWriter);
        return *made.registry;
    }
    kest::fwk::journal::JournalWriter& writerOfCurrent() {
        registryOfCurrent();
        for (Journaled& each : m_buffers) {
            if (each.history == &m_editor.history()) return *each.writer;
        }
        return *m_buffers.back().writer;  // (not reached: registryOfCurrent made it)
    }
    std::string pathOf(size_t index) const { return index == 0 ? m_path : m_path + "." + std::to_string(index); }
    std::string namesPath() const { return m_path + ".buffers"; }
    size_t indexOfCurrent() {
        registryOfCurrent();
        for (size_t i = 0; i < m_buffers.size(); ++i) {
            if (m_buffers[i].history == &m_editor.history()) return i;
        }
        return 0;
    }

    /// Journals the current buffer in a new file; false with `error`.
    bool create(std::string& error) {
        const size_t index = indexOfCurrent();
        if (index > 0) {
            std::ofstream names(namesPath(), std::ios::app);
            names << index << " " << m_editor.bufferName() << "\n";
            if (!names.flush()) {
                error = "cannot write " + namesPath();
                return false;
            }
        }
        if (!writerOfCurrent().Create(pathOf(index), &m_editor.history(), &registryOfCurrent(), fingerprintOf(""))) {
            error = writerOfCurrent().GetError();
            return false;
        }
        return true;
    }

    /// From now on, a buffer made is journaled.
    void follow() { m_editor.group().RegisterObserver(this); }
    void close() {
        m_editor.group().UnregisterObserver(this);
        for (Journaled& each : m_buffers) {
            if (each.writer) each.writer->Close();
        }
    }
    /// The first reason a buffer's journal stopped, or empty.
    std::string failure() const {
        for (const Journaled& each : m_buffers) {
            if (each.writer && each.writer->HasFailed()) return each.name + ": " + each.writer->GetError();
        }
        return std::string();
    }
    /// The buffers FILE.buffers names, in order.
    std::vector<std::string> recordedNames() const {
        std::vector<std::string> names;
        std::ifstream in(namesPath());
        size_t index = 0;
        std::string name;
        while (in >> index >> name) {
            if (index == names.size() + 1) names.push_back(name);
        }
        return names;
    }

    void OnActiveChanged(CHistoryGroup*, CHistoryUndoManager* active) override {
        if (!active || active != &m_editor.history() || known(active)) return;
        std::string error;
        if (!create(error)) m_error = error;
    }
    /// Says on `err`, as soon as it happens, that a buffer's journal stopped: a kill
    /// after that loses the buffer's later changes, which the user should know at once.
    void reportStops(std::ostream& out, std::ostream& err) {
        m_out = &out;
        m_err = &err;
    }
    bool reportedStop() const { return m_reportedStop; }
    void OnActiveHistoryChanged(CHistoryGroup*, CHistoryUndoManager*, const kest::fwk::HistoryStatus&) override {
        if (!m_err) return;
        for (Journaled& each : m_buffers) {
            if (each.reported || !each.writer || !each.writer->HasFailed()) continue;
            each.reported = m_reportedStop = true;
            m_out->flush();
            *m_err << "textedit: the journal of buffer '" << each.name << "' stopped: " << each.writer->GetError()
                   << "; its later changes are not journaled\n";
        }
    }
    void OnMemberAdded(CHistoryGroup*, CHistoryUndoManager*) override {}
    void OnMemberRemoved(CHistoryGroup*, CHistoryUndoManager*) override {}

    const std::string& error() const { return m_error; }

private:
    struct Journaled {
        CHistoryUndoManager* history = nullptr;
        std::string name;
        std::unique_ptr<kest::fwk::journal::CommandRegistry> registry;
        std::unique_ptr<kest::fwk::journal::JournalWriter> writer;
        bool reported = false;
    };
    bool known(const CHistoryUndoManager* history) const {
        for (const Journaled& each : m_buffers) {
            if (each.history == history) return true;
        }
        return false;
    }

    Editor& m_editor;
    std::string m_path;
    const QuotingTranslator& m_translator;
    std::vector<Journaled> m_buffers;
    std::string m_error;
    std::ostream* m_out = nullptr;
    std::ostream* m_err = nullptr;
    bool m_reportedStop = false;
};

}  // namespace

int runJournaled(const std::string& journalPath, bool recover, const std::string& source, std::ostream& out,
                 std::ostream& err) {
    using namespace kest::fwk::journal;
    // Read before any journal is made, so that a bad script leaves no file behind.
    std::string script;
    if (source != "-" && !readScript(source, script, err)) return 1;
    Editor editor(out);
    const QuotingTranslator translator;
    BufferJournals journals(editor, journalPath, translator);
    HistoryFiles files(editor, journals.registryOfCurrent());
    files.setJournaling(true);
    editor.setFileCompanion(&files);
    // Every buffer starts from the empty text, as every journal of the editor does.
    const std::string fingerprint = fingerprintOf("");
    bool damaged = false;
    if (!recover) {
        struct stat existing;  // not opened: opening a FIFO waits for a writer
        if (stat(journalPath.c_str(), &existing) == 0) {
            err << "textedit: " << journalPath << " exists already; recover it with --recover\n";
            return 2;
        }
        std::remove(journals.namesPath().c_str());
        std::string error;
        if (!journals.create(error)) {
            err << "textedit: " << error << "\n";
            return 2;
        }
    } else {
        // main first, then each buffer made after it, in order; main is current after.
        const std::vector<std::string> names = journals.recordedNames();
        for (size_t index = 0; index <= names.size(); ++index) {
            if (index > 0) {
                editor.execute("buffer " + names[index - 1]);
            }
            JournalRecovery recovery(&editor.history(), &journals.registryOfCurrent());
            const RecoveryStatus status = recovery.ReplayFile(journals.pathOf(index), fingerprint);
            out.flush();
            for (const std::string& problem : recovery.GetProblems()) {
                err << (index > 0 ? names[index - 1] + ": " : std::string()) << problem << "\n";
            }
            if (status == RecoveryStatus::kRefused && index == 0) return 2;
            out << "  recovered " << counted(recovery.GetRecordsReplayed(), "record", "records") << " of the journal"
                << (index > 0 ? " of buffer " + names[index - 1] : std::string()) << "\n";
            JournalWriter& writer = journals.writerOfCurrent();
            if (recovery.CanContinue() && writer.Continue(recovery)) {
                recovery.CloseOpenGroups();  // as a session's end closes them, with the journal told
            } else {
                damaged = true;
                err << "textedit: " << journals.pathOf(index) << " is not continued"
                    << (writer.GetError().empty() ? std::string() : ": " + writer.GetError()) << "\n";
                recovery.CloseOpenGroups();
            }
        }
        if (!names.empty()) editor.execute("buffer main");
        editor.execute("show");
    }
    journals.follow();
    journals.reportStops(out, err);
    int status = source == "-" ? runInput(editor, source, out, err) : runScript(editor, script, out, err);
    editor.endOpenGroups();  // journaled before the writers close
    const std::string stopped = !journals.error().empty() ? journals.error() : journals.failure();
    if (!stopped.empty()) {
        if (!journals.reportedStop() || !journals.error().empty()) {
            out.flush();
            err << "textedit: the journal stopped: " << stopped << "\n";
        }
        status = status == 0 ? 1 : status;
    }
    journals.close();
    editor.setFileCompanion(nullptr);
    return damaged && status == 0 ? 1 : status;
}

}  // namespace textedit
