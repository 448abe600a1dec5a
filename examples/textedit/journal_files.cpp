#include "journal_files.h"

#include "describe.h"
#include "edit_commands.h"
#include "edit_params.h"
#include "session.h"

#include <kest/fwk/history_group.h>
#include <kest/fwk/journal/group_journal.h>
#include <kest/fwk/journal/history_file.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <utility>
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
using kest::fwk::journal::GroupDocument;
using kest::fwk::journal::GroupJournalRecovery;
using kest::fwk::journal::GroupJournalWriter;
using kest::fwk::journal::GroupMember;

/// One journal for every buffer of the session: the buffers made, the current one,
/// every edit in the order made across them, a replace-all as one linked action. Each
/// buffer's edits are built by a registry of its own, which acts on its document.
class SessionJournal : public kest::fwk::IHistoryGroupObserver {
public:
    SessionJournal(Editor& editor, const QuotingTranslator& translator) : m_editor(editor), m_translator(translator) {}
    ~SessionJournal() override { close(); }

    /// The registry of the edits of the buffer whose history is `history`, made at first use.
    CommandRegistry& registryOf(const CHistoryUndoManager* history) {
        for (const auto& each : m_registries) {
            if (each.first == history) return *each.second;
        }
        m_registries.emplace_back(history, std::unique_ptr<CommandRegistry>(new CommandRegistry));
        registerEdits(*m_registries.back().second, *m_editor.documentOf(history), m_translator);
        return *m_registries.back().second;
    }
    GroupJournalWriter::DescribeMember describer() {
        return [this](CHistoryUndoManager* history) {
            const std::string* name = m_editor.nameOf(history);
            return GroupMember{name ? *name : std::string(), name ? &registryOf(history) : nullptr};
        };
    }
    GroupJournalRecovery::MakeDocument maker() {
        return [this](const std::string& name) {
            EditManager& history = m_editor.bufferOutOfGroup(name);
            return GroupDocument{&history, &registryOf(&history)};
        };
    }
    GroupJournalWriter& writer() { return m_writer; }

    /// Says on `err`, as soon as it happens, that the journal stopped: a kill after that
    /// loses the later changes, which the user should know at once.
    void reportStops(std::ostream& out, std::ostream& err) {
        m_out = &out;
        m_err = &err;
        m_editor.group().RegisterObserver(this);
    }
    bool reportedStop() const { return m_reportedStop; }
    void close() {
        m_editor.group().UnregisterObserver(this);
        m_writer.Close();
    }

    void OnActiveHistoryChanged(CHistoryGroup*, CHistoryUndoManager*, const kest::fwk::HistoryStatus&) override {
        if (m_reportedStop || !m_writer.HasFailed()) return;
        m_reportedStop = true;
        m_out->flush();
        *m_err << "textedit: the journal stopped: " << m_writer.GetError() << "; later changes are not journaled\n";
    }
    void OnActiveChanged(CHistoryGroup*, CHistoryUndoManager*) override {}
    void OnMemberAdded(CHistoryGroup*, CHistoryUndoManager*) override {}
    void OnMemberRemoved(CHistoryGroup*, CHistoryUndoManager*) override {}

private:
    Editor& m_editor;
    const QuotingTranslator& m_translator;
    std::vector<std::pair<const CHistoryUndoManager*, std::unique_ptr<CommandRegistry>>> m_registries;
    GroupJournalWriter m_writer;  // after the registries it writes with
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
    SessionJournal journal(editor, translator);
    HistoryFiles files(editor, journal.registryOf(&editor.history()));
    files.setJournaling(true);
    editor.setFileCompanion(&files);
    // Every buffer starts from the empty text.
    const std::string fingerprint = fingerprintOf("");
    bool damaged = false;
    if (!recover) {
        struct stat existing;  // not opened: opening a FIFO waits for a writer
        if (stat(journalPath.c_str(), &existing) == 0) {
            err << "textedit: " << journalPath << " exists already; recover it with --recover\n";
            return 2;
        }
        if (!journal.writer().Create(journalPath, &editor.group(), journal.describer(), fingerprint)) {
            err << "textedit: " << journal.writer().GetError() << "\n";
            return 2;
        }
    } else {
        editor.leaveGroup();
        {
            GroupJournalRecovery recovery(&editor.group(), journal.maker());
            const RecoveryStatus status = recovery.ReplayFile(journalPath, fingerprint);
            out.flush();
            for (const std::string& problem : recovery.GetProblems()) err << problem << "\n";
            if (status == RecoveryStatus::kRefused) return 2;
            out << "  recovered " << counted(recovery.GetRecordsReplayed(), "record", "records") << " of the journal\n";
            // The file stays locked from the replay to the writer that goes on with it.
            if (!recovery.CanContinue() || !journal.writer().Continue(recovery, journal.describer())) {
                damaged = true;
                const std::string why = journal.writer().GetError();
                err << "textedit: " << journalPath << " is not continued" << (why.empty() ? "" : ": " + why)
                    << "; this session is not journaled\n";
            }
            recovery.CloseOpenGroups();  // as a session's end closes them, with the journal told
        }
        editor.rejoinGroup();
        if (editor.bufferCount() > 1) editor.execute("buffers");
        editor.execute("show");
    }
    journal.reportStops(out, err);
    int status = source == "-" ? runInput(editor, source, out, err) : runScript(editor, script, out, err);
    editor.endOpenGroups();  // journaled before the writer closes
    if (journal.writer().HasFailed()) {
        if (!journal.reportedStop()) {
            out.flush();
            err << "textedit: the journal stopped: " << journal.writer().GetError() << "\n";
        }
        status = status == 0 ? 1 : status;
    }
    journal.close();
    editor.setFileCompanion(nullptr);
    return damaged && status == 0 ? 1 : status;
}

}  // namespace textedit
