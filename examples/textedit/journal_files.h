// The editor's files beside its text: the crash journal (--journal, --recover) and
// the history saved next to a saved file, on the journal library.
#ifndef TEXTEDIT_JOURNAL_FILES_H
#define TEXTEDIT_JOURNAL_FILES_H

#include "document.h"
#include "editor.h"
#include "quoting_translator.h"

#include <kest/fwk/journal/registry.h>

#include <iosfwd>
#include <string>

namespace textedit {

/// The editor's three edits, the parameter types they hold and the translator.
void registerEdits(kest::fwk::journal::CommandRegistry& registry, Document& document,
                   const QuotingTranslator& translator);

/// Names a text for the journal and the history file: its size and its FNV-1a hash.
std::string fingerprintOf(const std::string& text);

/// Saves the history as FILE.history after `save FILE`, and loads FILE.history after
/// `open FILE` when it was saved with that very text. Not while a journal runs: the
/// journal would take the loaded entries for new edits.
class HistoryFiles : public FileCompanion {
public:
    HistoryFiles(Editor& editor, const kest::fwk::journal::CommandRegistry& registry)
        : m_editor(editor), m_registry(registry) {}
    void setJournaling(bool journaling) { m_journaling = journaling; }

    std::string afterSave(const std::string& path) override;
    std::string afterOpen(const std::string& path) override;

private:
    Editor& m_editor;
    const kest::fwk::journal::CommandRegistry& m_registry;
    bool m_journaling = false;
};

/// textedit --journal FILE SOURCE (recover false) or --recover FILE SOURCE: runs the
/// session from SOURCE (a script, or "-" for standard input) with every change of
/// every buffer journaled in the one file FILE: the buffers made, the current one,
/// the edits in the order made across them, a replace-all as one linked action.
/// --recover brings every buffer back, with its history and saved point, and goes on
/// appending. Returns the exit status: 2 when FILE cannot be used (another writer or
/// recovery holds it, it exists already for --journal, it is no journal for --recover).
int runJournaled(const std::string& journal, bool recover, const std::string& source, std::ostream& out,
                 std::ostream& err);

}  // namespace textedit

#endif  // TEXTEDIT_JOURNAL_FILES_H
