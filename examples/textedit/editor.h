// The editor: a document, its history and its journal, driven one command line
// at a time. Every verb reads and checks all its arguments before it changes
// anything, so a bad line is reported and leaves the editor as it was.
#ifndef TEXTEDIT_EDITOR_H
#define TEXTEDIT_EDITOR_H

#include "command_line.h"
#include "describe.h"
#include "document.h"
#include "edit_manager.h"
#include "journal.h"
#include "quoting_translator.h"
#include "save_state.h"

#include <kest/fwk/history.h>
#include <kest/fwk/history_group.h>

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace textedit {

/// What happens beside the files the editor saves and opens (the history kept next
/// to them, say). Each returns a line to report, or an empty text.
class FileCompanion {
public:
    virtual ~FileCompanion() = default;
    /// After `save FILE` wrote the text to `path` and marked the saved point.
    virtual std::string afterSave(const std::string& path) = 0;
    /// After `open FILE` replaced the text by the contents of `path`, cleared the
    /// history and marked the saved point.
    virtual std::string afterOpen(const std::string& path) = 0;
};

/// One verb of the editor, as listed by `help`.
struct VerbInfo {
    const char* name;
    const char* arguments;
    const char* summary;
};

/// A text editor over a command line. Reports go to `out`, which must outlive it.
/// It holds named buffers, each a text with its own history and saved point; the
/// verbs work on the current one, except `replace-all`, one linked action over all.
///
/// Each verb is one entry of the table in editor.cpp and one handler that reads its
/// arguments from a CommandLine; prompt() is the one place that describes the
/// editor's state to an interactive user.
class Editor {
public:
    explicit Editor(std::ostream& out);
    /// The empty text it starts with counts as saved.
    /// Ends the groups still open, then unregisters the journal and the save state.
    ~Editor();
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    /// Runs one command line. Throws InputError, having changed nothing, when the
    /// line is bad; blank lines and comments do nothing.
    void execute(const std::string& line);
    /// Ends every group still open, innermost first, and returns their names in that order.
    std::vector<std::string> endOpenGroups();

    bool quitRequested() const { return m_quit; }
    /// The names of the buffers whose texts differ from their saved ones, oldest first.
    std::vector<std::string> unsavedBuffers() const;
    /// The prompt of an interactive session: `textedit NAME` for the current buffer,
    /// with `*` while its text is modified since the last save, then the open groups.
    std::string prompt();
    /// The current buffer's text and history.
    const Document& document() const { return m_current->document; }
    /// The current buffer's document itself, for code that builds the editor's
    /// commands (a journal).
    Document& documentForCommands() { return m_current->document; }
    /// Lent; null for none. Must outlive its use by the editor.
    void setFileCompanion(FileCompanion* companion) { m_companion = companion; }
    /// The number of groups begun and not yet ended or cancelled.
    size_t openGroupCount() const { return m_groups.size(); }
    EditManager& history() { return m_current->history; }
    /// The current buffer's name.
    const std::string& bufferName() const { return m_current->name; }
    /// The buffers' histories, the current one active: for a journal of every buffer.
    kest::fwk::CHistoryGroup& group() { return m_group; }
    /// The name of the buffer whose history is `history`, or null.
    const std::string* nameOf(const kest::fwk::CHistoryUndoManager* history);
    /// The document of the buffer whose history is `history`, or null.
    Document* documentOf(const kest::fwk::CHistoryUndoManager* history);
    /// The number of buffers.
    size_t bufferCount() const { return m_buffers.size(); }

    /// A journal's recovery adds the buffers to the group as its journal says: first
    /// every buffer leaves the group, then the recovery makes each (leaveGroup,
    /// bufferOutOfGroup), then rejoinGroup puts back any it did not add.
    void leaveGroup();
    /// The history of the buffer `name`, out of the group; made empty, saved and with
    /// branching off when new, as the journal sets it.
    EditManager& bufferOutOfGroup(const std::string& name);
    /// Every buffer back in the group; the active one (main when none) is current, and
    /// a new buffer branches as main does.
    void rejoinGroup();

    /// The verbs in the order `help` lists them.
    static const std::vector<VerbInfo>& verbs();

private:
    void insert(CommandLine& line);
    void erase(CommandLine& line);
    void replace(CommandLine& line);
    void begin(CommandLine& line);
    void end(CommandLine& line);
    void cancel(CommandLine& line);
    void undo(CommandLine& line);
    void redo(CommandLine& line);
    void save(CommandLine& line);
    void open(CommandLine& line);
    void openDroppingChanges(CommandLine& line);
    void depth(CommandLine& line);
    void budget(CommandLine& line);
    void clear(CommandLine& line);
    void show(CommandLine& line);
    void help(CommandLine& line);
    void quit(CommandLine& line);
    void quitDroppingChanges(CommandLine& line);
    void buffer(CommandLine& line);
    void buffers(CommandLine& line);
    void replaceAll(CommandLine& line);
    void branches(CommandLine& line);
    void branch(CommandLine& line);
    void earlier(CommandLine& line);
    void later(CommandLine& line);
    void travel(CommandLine& line, bool back);
    void branching(CommandLine& line);

    /// Reads FILE into the current buffer; refuses over unsaved changes unless `dropChanges`.
    void openFile(CommandLine& line, bool dropChanges);
    /// Undoes (or redoes) the N entries the line asks for (1 without N), reporting each.
    void step(CommandLine& line, bool undo);
    /// Refuses a step of the current buffer whose next entry is a linked action that
    /// another buffer has newer entries on top of.
    void requireLinkedStepAllowed(bool undo);
    /// Executes and records a new edit, adopting its creation reference.
    void apply(kest::fwk::ICommand* edit);
    /// Undo, redo, depth and clear change the history itself: they wait until every
    /// group is ended, so no open group loses its entry.
    void requireNoOpenGroup(const char* verb);
    /// Refuses a range that does not lie in the current text.
    void requireRange(size_t position, size_t length);
    /// Short after a change; `show` prints the whole text.
    void printText(Length length = Length::Short);
    void printEntries(const char* title, const std::list<kest::fwk::ICommand*>& entries);
    void printChildren(kest::fwk::ICommand& command, const std::string& indent);
    std::string describeNext(kest::fwk::ICommand* command);

    typedef void (Editor::*Handler)(CommandLine&);
    struct Verb {
        VerbInfo info;
        Handler run;
    };
    static const std::vector<Verb>& verbTable();

    /// One text with its own history and saved state.
    struct Buffer {
        explicit Buffer(const std::string& bufferName) : name(bufferName) {}
        std::string name;
        Document document;
        EditManager history;
        SaveState saveState;
    };
    /// The buffer called `name`, or null.
    Buffer* findBuffer(const std::string& name);
    Buffer* findBuffer(const kest::fwk::CHistoryUndoManager* history);
    /// A new empty buffer, saved and journaled; a member of the group when `join`.
    Buffer& addBuffer(const std::string& name, bool join = true);

    std::ostream& m_out;
    QuotingTranslator m_translator;
    Journal m_journal;
    kest::fwk::CHistoryGroup m_group;
    /// In the order they were made; `main` first.
    std::vector<std::unique_ptr<Buffer>> m_buffers;
    Buffer* m_current;
    /// An open group: destroying its scope object ends it.
    struct OpenGroup {
        std::string name;
        std::unique_ptr<kest::fwk::ComplexCommandScope> scope;
    };
    /// Innermost last.
    std::vector<OpenGroup> m_groups;
    bool m_quit;
    FileCompanion* m_companion = nullptr;
    /// Whether the buffers keep undone edits as branches.
    bool m_branching = true;
};

}  // namespace textedit

#endif  // TEXTEDIT_EDITOR_H
