#include "journal_files.h"

#include "edit_commands.h"
#include "edit_params.h"
#include "session.h"

#include <kest/fwk/journal/history_file.h>
#include <kest/fwk/journal/recovery.h>
#include <kest/fwk/journal/writer.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#define TEXTEDIT_ISATTY _isatty
#else
#include <unistd.h>
#define TEXTEDIT_ISATTY isatty
#endif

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

int runSource(Editor& editor, const std::string& source, std::ostream& out, std::ostream& err) {
    if (source == "-") {
        if (TEXTEDIT_ISATTY(0)) {
            out << "textedit: type help for the commands, quit to leave.\n";
            runSession(editor, std::cin, out, err, SessionMode::Interactive);
            return 0;
        }
        return runSession(editor, std::cin, out, err, SessionMode::Script) == 0 ? 0 : 1;
    }
    std::ifstream script(source);
    if (!script) {
        err << "textedit: cannot open " << source << "\n";
        return 2;
    }
    return runSession(editor, script, out, err, SessionMode::Script) == 0 ? 0 : 1;
}

int runJournaled(const std::string& journalPath, bool recover, const std::string& source, std::ostream& out,
                 std::ostream& err) {
    using namespace kest::fwk::journal;
    if (source != "-" && !std::ifstream(source)) {
        err << "textedit: cannot open " << source << "\n";
        return 2;
    }
    Editor editor(out);
    const QuotingTranslator translator;
    CommandRegistry registry;
    registerEdits(registry, editor.documentForCommands(), translator);
    HistoryFiles files(editor, registry);
    files.setJournaling(true);
    editor.setFileCompanion(&files);
    // The session starts from the empty text, as every journal of the editor does.
    const std::string fingerprint = fingerprintOf("");
    JournalWriter writer;
    bool damaged = false;
    if (!recover) {
        struct stat existing;  // not opened: opening a FIFO waits for a writer
        if (stat(journalPath.c_str(), &existing) == 0) {
            err << "textedit: " << journalPath << " exists already; recover it with --recover\n";
            return 2;
        }
        if (!writer.Create(journalPath, &editor.history(), &registry, fingerprint)) {
            err << "textedit: " << writer.GetError() << "\n";
            return 2;
        }
    } else {
        JournalRecovery recovery(&editor.history(), &registry);
        const RecoveryStatus status = recovery.ReplayFile(journalPath, fingerprint);
        out.flush();
        for (const std::string& problem : recovery.GetProblems()) err << problem << "\n";
        if (status == RecoveryStatus::kRefused) return 2;
        out << "  recovered " << recovery.GetRecordsReplayed() << " records of the journal\n";
        if (recovery.CanContinue() && writer.Continue(recovery)) {
            recovery.CloseOpenGroups();  // as a session's end closes them, with the journal told
        } else {
            damaged = true;
            err << "textedit: " << journalPath << " is not continued"
                << (writer.GetError().empty() ? std::string() : ": " + writer.GetError()) << "\n";
            recovery.CloseOpenGroups();
        }
        editor.execute("show");
    }
    int status = runSource(editor, source, out, err);
    editor.endOpenGroups();  // journaled before the writer closes
    if (writer.HasFailed()) {
        out.flush();
        err << "textedit: the journal stopped: " << writer.GetError() << "\n";
        status = status == 0 ? 1 : status;
    }
    writer.Close();
    editor.setFileCompanion(nullptr);
    return damaged && status == 0 ? 1 : status;
}

}  // namespace textedit
