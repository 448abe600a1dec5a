/*
 * Drives a text editor one command line at a time: execute() finds the first word in a static verb
 * table and calls its handler, which reads its arguments from the CommandLine, throws InputError
 * on bad input and otherwise acts on the current buffer or on all of them. Text edits become
 * command objects that a buffer's history executes and records, so undo, redo, groups and branches
 * all work on the same entries. One journal listens to every buffer's history, and m_current has
 * to match the history group's active member. Handlers that step through, trim or replace the
 * history wait until every group is ended.
 */
#include "editor.h"

#include "describe.h"
#include "edit_commands.h"
#include "file_io.h"

#include <kest/fwk/base_command.h>

#include <algorithm>
#include <limits>

namespace textedit {

using kest::fwk::CBaseCommand;
using kest::fwk::CHistoryUndoManager;
using kest::fwk::CInternalCommandUnlock;
using kest::fwk::ComplexCommandScope;
using kest::fwk::ICommand;
using kest::fwk::LinkedActionScope;
using kest::fwk::RefCountedAutoPtr;

// Adding a verb takes one line here and one handler.
const std::vector<Editor::Verb>& Editor::verbTable() {
    // Built on the first call and shared by all editors. Its order is the order of help and of
    // verbs(). Names are compared whole, so "open" and "open!" are separate entries with handlers
    // of their own.
    static const std::vector<Verb> table = {
        {{"insert", "POS TEXT", "insert TEXT before byte POS ($ is the end)"}, &Editor::insert},
        {{"delete", "POS LENGTH", "delete LENGTH bytes from POS"}, &Editor::erase},
        {{"replace", "POS LENGTH TEXT", "replace LENGTH bytes from POS by TEXT"}, &Editor::replace},
        {{"begin", "NAME", "open a group of edits, undone as one (groups nest)"}, &Editor::begin},
        {{"end", "", "close the innermost group"}, &Editor::end},
        {{"cancel", "", "undo the innermost group's edits and drop it"}, &Editor::cancel},
        {{"undo", "[N]", "take back the newest edit or group, or the newest N"}, &Editor::undo},
        {{"redo", "[N]", "repeat the edit or group undone last, or the last N"}, &Editor::redo},
        {{"save", "[FILE]", "mark the text as saved; with FILE, write it to FILE too"}, &Editor::save},
        {{"open", "FILE", "read FILE as the text, saved, with a new history"}, &Editor::open},
        {{"open!", "FILE", "open FILE, dropping the unsaved changes"}, &Editor::openDroppingChanges},
        {{"depth", "N", "keep at most N undo entries (-1: no limit)"}, &Editor::depth},
        {{"budget", "BYTES [MIN]", "keep the history within BYTES (0: none), MIN steps always"}, &Editor::budget},
        {{"clear", "", "forget the whole history (the text stays)"}, &Editor::clear},
        {{"show", "", "print the text and the history"}, &Editor::show},
        {{"branches", "", "list the ways on from here: the redo path and kept branches"}, &Editor::branches},
        {{"branch", "N", "make way N (from branches) the redo path"}, &Editor::branch},
        {{"earlier", "[N|Ns]", "go back N states (1) in the order made, or N seconds"}, &Editor::earlier},
        {{"later", "[N|Ns]", "go forth N states (1) in the order made, or N seconds"}, &Editor::later},
        {{"branching", "on|off", "keep undone edits as branches (on) or drop them"}, &Editor::branching},
        {{"buffer", "NAME", "switch to buffer NAME, made empty if new (the first is main)"}, &Editor::buffer},
        {{"buffers", "", "list the buffers and whether each is modified"}, &Editor::buffers},
        {{"replace-all", "FROM TO", "replace every FROM by TO in every buffer, undone as one"}, &Editor::replaceAll},
        {{"help", "", "list the commands"}, &Editor::help},
        {{"quit", "", "leave the editor"}, &Editor::quit},
        {{"quit!", "", "leave the editor, dropping the unsaved changes"}, &Editor::quitDroppingChanges},
    };
    return table;
}

const std::vector<VerbInfo>& Editor::verbs() {
    // The lambda runs once and copies the descriptive half of each entry, leaving out the private
    // handler pointers. The copied char pointers refer to string literals, so they stay valid.
    static const std::vector<VerbInfo> infos = [] {
        std::vector<VerbInfo> list;
        for (const Verb& verb : verbTable()) list.push_back(verb.info);
        return list;
    }();
    return infos;
}

// The journal is handed m_translator, which the class declares before it and which is therefore
// already built. m_current stays null only until the body has made the first buffer.
Editor::Editor(std::ostream& out)
    : m_out(out), m_translator(), m_journal(out, m_translator), m_current(nullptr), m_groups(), m_quit(false) {
    // "main" has to be the first buffer made: rejoinGroup() falls back to the front of m_buffers
    // and takes the branching setting from it.
    m_current = &addBuffer("main");
    m_group.SetActive(&m_current->history);
}

Editor::~Editor() {
    // The groups end first, while the journal and the save states are still registered, so they
    // close under the same listeners as with the verb `end`.
    endOpenGroups();
    for (const std::unique_ptr<Buffer>& buffer : m_buffers) {
        // A Buffer's saveState is declared after its history and so is destroyed before it;
        // without this step the history would be left holding a pointer to a dead observer.
        buffer->history.UnregisterHistoryObserver(&buffer->saveState);
        buffer->history.UnregisterSink(&m_journal);
    }
}

Editor::Buffer& Editor::addBuffer(const std::string& name, bool join) {
    // With the room made here, the push_back below cannot fail, so it cannot lose a buffer whose
    // history is already registered.
    m_buffers.reserve(m_buffers.size() + 1);
    std::unique_ptr<Buffer> buffer(new Buffer(name));
    buffer->history.RegisterSink(&m_journal);
    // A buffer made outside the group starts with branching off whatever m_branching says; one
    // that joins takes the editor's setting.
    buffer->history.SetBranching(join && m_branching);
    buffer->history.SetClean();  // the empty text counts as saved
    // The save state starts to observe only after SetClean(), so the marking of the empty text
    // does not reach it as an event.
    buffer->history.RegisterHistoryObserver(&buffer->saveState);
    m_buffers.push_back(std::move(buffer));
    // Known by name before the group tells its observers (a journal) of it.
    if (join) m_group.AddMember(&m_buffers.back()->history);
    return *m_buffers.back();
}

// The returned pointer leads into a Buffer held by unique_ptr, so it stays valid when m_buffers
// grows.
const std::string* Editor::nameOf(const CHistoryUndoManager* history) {
    Buffer* const buffer = findBuffer(history);
    return buffer ? &buffer->name : nullptr;
}

Document* Editor::documentOf(const CHistoryUndoManager* history) {
    Buffer* const buffer = findBuffer(history);
    return buffer ? &buffer->document : nullptr;
}

// m_current is left alone, so until rejoinGroup() has run it need not match the group's active
// member.
void Editor::leaveGroup() {
    for (const std::unique_ptr<Buffer>& buffer : m_buffers) m_group.RemoveMember(&buffer->history);
}

// A name already known gives back the existing buffer with its text and history, merely taken out
// of the group, so asking twice for one name yields the same history.
EditManager& Editor::bufferOutOfGroup(const std::string& name) {
    Buffer* buffer = findBuffer(name);
    if (!buffer) buffer = &addBuffer(name, false);
    m_group.RemoveMember(&buffer->history);
    return buffer->history;
}

void Editor::rejoinGroup() {
    for (const std::unique_ptr<Buffer>& buffer : m_buffers) {
        // Buffers already put back are skipped and keep their membership; the others are added in
        // the order they were made.
        if (!m_group.IsMember(&buffer->history)) m_group.AddMember(&buffer->history);
    }
    // When the group has no active member the lookup gets null, which matches no buffer's history,
    // and the first buffer becomes the active one.
    Buffer* active = findBuffer(m_group.GetActive());
    if (!active) {
        active = m_buffers.front().get();
        m_group.SetActive(&active->history);
    }
    m_current = active;
    // The recovery may have changed the branching of the histories, so the editor's own flag is
    // read back from the first buffer; addBuffer() applies it to those made later.
    m_branching = m_buffers.front()->history.IsBranching();
}

Editor::Buffer* Editor::findBuffer(const std::string& name) {
    for (const std::unique_ptr<Buffer>& buffer : m_buffers) {
        if (buffer->name == name) return buffer.get();
    }
    return nullptr;
}

// Compares addresses, not contents: null or a history from elsewhere gives null.
Editor::Buffer* Editor::findBuffer(const CHistoryUndoManager* history) {
    for (const std::unique_ptr<Buffer>& buffer : m_buffers) {
        if (&buffer->history == history) return buffer.get();
    }
    return nullptr;
}

void Editor::execute(const std::string& text) {
    CommandLine line(text);
    if (line.verb().empty()) return;
    const std::vector<Verb>& table = verbTable();
    const auto verb = std::find_if(table.begin(), table.end(),
                                   [&](const Verb& candidate) { return line.verb() == candidate.info.name; });
    if (verb == table.end()) {
        throw InputError("unknown command " + readableText(line.verb(), m_translator) + " (try help)");
    }
    (this->*(verb->run))(line);
    // After the verb's own report: one line for each text that left or reached its saved point.
    for (const std::unique_ptr<Buffer>& buffer : m_buffers) {
        // All buffers are asked, because replace-all and linked undo or redo can change others
        // than the current one. Those are named, as in "status of notes: modified", while the
        // current one gives just "status: modified". A handler that throws skips this loop.
        if (buffer->saveState.takeFlip()) {
            m_out << "  status" << (buffer.get() == m_current ? std::string() : " of " + buffer->name) << ": "
                  << (buffer->saveState.modified() ? "modified" : "as saved") << "\n";
        }
    }
}

std::vector<std::string> Editor::endOpenGroups() {
    std::vector<std::string> names;
    while (!m_groups.empty()) {
        // The name is copied before pop_back(), which destroys the entry and with it the scope
        // object whose destruction ends the group. Taking from the back closes the innermost group
        // first.
        names.push_back(m_groups.back().name);
        m_groups.pop_back();
    }
    return names;
}

// With buffer main modified and group b opened inside group a, this gives "textedit main* [a/b]>
// "; with no change and no group, "textedit main> ".
std::string Editor::prompt() {
    std::string groups;
    for (const OpenGroup& group : m_groups) groups += (groups.empty() ? "" : "/") + group.name;
    const std::string name = "textedit " + m_current->name + (m_current->saveState.modified() ? "*" : "");
    return groups.empty() ? name + "> " : name + " [" + groups + "]> ";
}

void Editor::insert(CommandLine& line) {
    // The size of the text is passed along so that $ can stand for its end.
    const size_t position = line.position("POS", m_current->document.size());
    const std::string text = line.text("TEXT");
    if (text.empty()) throw InputError("nothing to insert: TEXT is empty");
    apply(new InsertText(m_current->document, position, text));
}

void Editor::erase(CommandLine& line) {
    const size_t position = line.position("POS", m_current->document.size());
    const size_t length = line.count("LENGTH");
    line.finish();
    // A zero length is refused here, before a command exists, so the history gets no entry that
    // deletes nothing.
    if (length == 0) throw InputError("nothing to delete: LENGTH is 0");
    requireRange(position, length);
    apply(new DeleteRange(m_current->document, position, length));
}

void Editor::replace(CommandLine& line) {
    const size_t position = line.position("POS", m_current->document.size());
    const size_t length = line.count("LENGTH");
    const std::string text = line.text("TEXT");
    // Unlike delete, a LENGTH of 0 is not refused: `replace 3 0 ab` goes on with an empty range at
    // byte 3 and so works as an insertion.
    requireRange(position, length);
    apply(new ReplaceText(m_current->document, position, length, text));
}

void Editor::requireRange(size_t position, size_t length) {
    // For a text of 5 bytes, `delete 3 4` stops here, since byte 3 plus 4 would end at 7. The
    // check precedes the creation of the command, so the history never sees the edit.
    if (!m_current->document.isRange(position, length)) {
        throw InputError(counted(length, "byte", "bytes") + " from " + std::to_string(position) +
                         " would run past the end of the text (" +
                         counted(m_current->document.size(), "byte", "bytes") + ")");
    }
}

void Editor::begin(CommandLine& line) {
    OpenGroup group{line.rest("NAME"), nullptr};
    m_groups.reserve(m_groups.size() + 1);  // once the group is open, nothing may fail
    // The scope is tied to the history that is current now. It stays the right one because
    // `buffer` refuses to switch while a group is open.
    group.scope.reset(new ComplexCommandScope(&m_current->history, group.name.c_str()));
    m_groups.push_back(std::move(group));
}

void Editor::end(CommandLine& line) {
    line.finish();
    if (m_groups.empty()) throw InputError("end without begin: no group is open");
    // Destroying the entry destroys its scope, and that is what ends the group; no explicit call
    // is needed.
    m_groups.pop_back();
}

void Editor::cancel(CommandLine& line) {
    line.finish();
    if (m_groups.empty()) throw InputError("cancel without begin: no group is open");
    // The name is copied and the scope cancelled before pop_back(), which destroys both. The entry
    // is dropped even when Cancel() returns false, so m_groups never keeps a cancelled group.
    const std::string name = m_groups.back().name;
    const bool undone = m_groups.back().scope->Cancel();
    m_groups.pop_back();
    m_out << "  cancelled group '" << name << "'"
          << (undone ? "" : "; an edit could not be undone, the text may keep part of it") << "\n";
    printText();
}

void Editor::undo(CommandLine& line) { step(line, true); }

void Editor::redo(CommandLine& line) { step(line, false); }

// Does the work of both undo and redo: checks everything that can refuse the first step, describes
// the entries about to move, takes the steps in one call, then compares how many were done with
// how many were described and asked for.
void Editor::step(CommandLine& line, bool undo) {
    const char* verb = undo ? "undo" : "redo";
    const size_t steps = line.atEnd() ? 1 : line.count("N");
    line.finish();
    if (steps == 0) throw InputError(std::string("nothing to ") + verb + ": N is 0");
    requireNoOpenGroup(verb);
    // This refers to the history's own list, which the steps below change, so it is read only
    // before them.
    const std::list<ICommand*>& entries = undo ? m_current->history.undoEntries() : m_current->history.redoEntries();
    if (entries.empty()) throw InputError(std::string("nothing to ") + verb);
    // Covers just the first step. A later one of the N that has to wait for another buffer is
    // found after the steps, through the blockers.
    requireLinkedStepAllowed(undo);
    // Described first: an entry whose action fails leaves the history.
    std::vector<std::string> what;
    // Stops at the smaller of N and the number of entries: `undo 5` over 3 entries describes 3.
    for (auto entry = entries.begin(); entry != entries.end() && what.size() < steps; ++entry) {
        std::string description = describe(**entry, m_translator);
        std::string others;
        for (CHistoryUndoManager* history : kest::fwk::LinkedActionManagers(&m_current->history, *entry)) {
            // Every history linked to an entry has to belong to one of this editor's buffers, as
            // the lookup result is used without a test.
            if (history != &m_current->history) others += (others.empty() ? "" : ", ") + findBuffer(history)->name;
        }
        what.push_back(others.empty() ? description : description + " (also in " + others + ")");
    }
    const size_t done = undo ? m_current->history.UndoSteps(steps) : m_current->history.RedoSteps(steps);
    for (size_t i = 0; i < done; ++i) m_out << "  " << (undo ? "undid " : "redid ") << what[i] << "\n";
    // Asked after the steps, so it concerns the entry now next in line: if other buffers block it,
    // the run stopped for that reason and not because an action failed.
    const bool refused = !(undo ? kest::fwk::LinkedUndoBlockers(&m_current->history)
                                : kest::fwk::LinkedRedoBlockers(&m_current->history))
                              .empty();
    // With `undo 5` over 3 entries, 2 done and a blocker present, what[2] names the entry that
    // waits. If all 3 are done, what.size() is reached and the last case reports "nothing more to
    // undo after 3 of 5". Testing done < what.size() first keeps the index in range.
    if (done < what.size() && refused) {
        m_out << "  stopped before " << what[done] << ": another buffer has newer edits on top\n";
    } else if (done < what.size()) {
        m_out << "  could not " << verb << " " << what[done] << "; it has left the history\n";
    } else if (done < steps) {
        m_out << "  nothing more to " << verb << " after " << done << " of " << steps << "\n";
    }
    printText();
}

void Editor::save(CommandLine& line) {
    const std::string path = line.atEnd() ? std::string() : line.rest("FILE");
    // Writing comes before SetClean(): if writeFile() throws, the saved point stays where it was
    // and nothing is reported as saved.
    if (!path.empty()) writeFile(path, m_current->document.text());
    m_current->history.SetClean();
    m_out << (path.empty() ? std::string("  saved\n") : "  saved to " + path + "\n");
    // The companion is asked only when a file was named; a plain `save` just moves the saved
    // point.
    const std::string note = m_companion && !path.empty() ? m_companion->afterSave(path) : std::string();
    if (!note.empty()) m_out << "  " << note << "\n";
}

void Editor::open(CommandLine& line) { openFile(line, false); }

void Editor::openDroppingChanges(CommandLine& line) { openFile(line, true); }

void Editor::openFile(CommandLine& line, bool dropChanges) {
    const std::string path = line.rest("FILE");
    requireNoOpenGroup("open");
    if (!dropChanges && m_current->saveState.modified()) {
        throw InputError("open would drop the unsaved changes of " + bufferNames({m_current->name}) +
                         ": save them first, or open! FILE to drop them");
    }
    // The file is read before anything changes, so a read that throws leaves the text, the history
    // and the saved point as they were.
    const std::string contents = readFile(path);
    // A recorded edit, so that a journal replays it; the history then starts anew.
    RefCountedAutoPtr<ICommand> load(new ReplaceText(m_current->document, 0, m_current->document.size(), contents));
    // A refusal leaves the function before the history is cleared, so the earlier undo entries are
    // not lost.
    if (!m_current->history.ExecuteCommand(load, true)) throw InputError("cannot replace the text by " + path);
    m_current->history.ClearUndoStack();
    // The saved point is set after the clearing, so that it marks the loaded text at the start of
    // the new history.
    m_current->history.SetClean();
    m_out << "  opened " << path << " (" << counted(contents.size(), "byte", "bytes") << ")\n";
    const std::string note = m_companion ? m_companion->afterOpen(path) : std::string();
    if (!note.empty()) m_out << "  " << note << "\n";
    printText();
}

void Editor::depth(CommandLine& line) {
    const long long depth = line.integer("N");
    line.finish();
    // This bound makes the cast to int below exact; where int has 32 bits, 2147483648 is refused
    // instead of wrapping to a negative depth.
    if (depth < -1 || depth > std::numeric_limits<int>::max()) {
        throw InputError("N must be -1 (no limit) or a count of entries");
    }
    requireNoOpenGroup("depth");
    m_current->history.SetUndoDepth(static_cast<int>(depth));
    m_out << "  undo depth: " << (depth < 0 ? std::string("no limit") : std::to_string(depth)) << ", "
          << counted(m_current->history.undoEntries().size(), "undo entry", "undo entries") << " kept\n";
}

void Editor::budget(CommandLine& line) {
    const size_t bytes = line.count("BYTES");
    // Without MIN one step is kept whatever it costs. The counts in the report are read after
    // SetCostBudget(), so they show what remains.
    const size_t minimum = line.atEnd() ? 1 : line.count("MIN");
    line.finish();
    requireNoOpenGroup("budget");
    m_current->history.SetCostBudget(bytes, minimum);
    m_out << "  cost budget: " << (bytes == 0 ? std::string("none") : counted(bytes, "byte", "bytes")) << ", at least "
          << counted(minimum, "step", "steps") << "; "
          << counted(m_current->history.GetUndoCount(), "undo entry", "undo entries") << " kept ("
          << counted(m_current->history.GetTotalCost(), "byte", "bytes") << ")\n";
}

void Editor::clear(CommandLine& line) {
    line.finish();
    requireNoOpenGroup("clear");
    m_current->history.ClearUndoStack();
    m_out << "  history cleared\n";
}

void Editor::show(CommandLine& line) {
    line.finish();
    printText(Length::Full);
    const int depth = m_current->history.GetUndoDepth();
    m_out << "  undo depth: " << (depth < 0 ? std::string("no limit") : std::to_string(depth)) << "\n";
    // A negative index means that no position in the history matches the saved text any more. With
    // 2 undo entries, 1 redo entry and a save made after the first edit, the line reads "position:
    // 2 of 3, saved at 1".
    const long long saved = m_current->history.GetCleanIndex();
    m_out << "  position: " << m_current->history.GetUndoCount() << " of "
          << m_current->history.GetUndoCount() + m_current->history.GetRedoCount() << ", saved at "
          << (saved < 0 ? std::string("none (unreachable)") : std::to_string(saved)) << "\n";
    m_out << "  open groups:";
    if (m_groups.empty()) m_out << " none";
    for (const OpenGroup& group : m_groups) m_out << " '" << group.name << "'";
    m_out << "\n";
    if (m_current->history.IsBranching()) {
        m_out << "  branches here: " << m_current->history.GetBranchCount() << ", state "
              << m_current->history.GetSequence() << " of " << m_current->history.GetLatestSequence() << "\n";
    }
    m_out << "  next undo: " << describeNext(m_current->history.GetNextUndoCommand()) << "\n";
    m_out << "  next redo: " << describeNext(m_current->history.GetNextRedoCommand()) << "\n";
    printEntries("undo", m_current->history.undoEntries());
    printEntries("redo", m_current->history.redoEntries());
}

void Editor::help(CommandLine& line) {
    line.finish();
    for (const Verb& verb : verbTable()) {
        std::string usage = std::string(verb.info.name) + " " + verb.info.arguments;
        // Pads to 24 columns, and the max keeps resize() from cutting a longer usage. "undo [N]"
        // has 8 characters and gets 16 spaces; "replace POS LENGTH TEXT" has 23 and gets one.
        usage.resize(std::max<size_t>(usage.size(), 24), ' ');
        m_out << "  " << usage << verb.info.summary << "\n";
    }
    m_out << "  TEXT is the rest of the line, or one quoted text with escapes: \"a\\tb\\n\"\n";
    m_out << "  The prompt reads textedit NAME* while buffer NAME differs from its saved text\n";
    m_out << "  open and quit refuse to drop unsaved changes; open! and quit! drop them\n";
}

void Editor::buffer(CommandLine& line) {
    const std::string name = line.nextWord("NAME");
    line.finish();
    // Open groups hold scopes on the current history, and end and cancel report on the current
    // buffer, so the switch waits for them.
    requireNoOpenGroup("buffer");
    Buffer* target = findBuffer(name);
    const bool created = target == nullptr;
    if (created) target = &addBuffer(name);
    m_current = target;
    // The group's active member has to follow m_current; rejoinGroup() derives the current buffer
    // from it.
    m_group.SetActive(&target->history);
    m_out << "  buffer " << name << (created ? " (new)" : "") << "\n";
    printText();
}

void Editor::buffers(CommandLine& line) {
    line.finish();
    for (const std::unique_ptr<Buffer>& buffer : m_buffers) {
        m_out << "  " << (buffer.get() == m_current ? "* " : "  ") << buffer->name << ": "
              << (buffer->saveState.modified() ? "modified" : "as saved") << ", text "
              << readableText(buffer->document.text(), m_translator) << "\n";
    }
}

void Editor::replaceAll(CommandLine& line) {
    const std::string from = line.nextText("FROM");
    if (from.empty()) throw InputError("nothing to replace: FROM is empty");
    // A missing TO must not delete every FROM: deleting takes an explicit "".
    if (line.atEnd()) throw InputError("missing TO (\"\" deletes every FROM)");
    const std::string to = line.text("TO");
    requireNoOpenGroup("replace-all");
    // Every occurrence is found before anything changes; each buffer is then replaced
    // from its end, so that the positions found stay right.
    std::vector<std::pair<Buffer*, std::vector<size_t>>> found;
    size_t total = 0;
    for (const std::unique_ptr<Buffer>& buffer : m_buffers) {
        std::vector<size_t> positions;
        // The reference stays good during the search because this loop changes no document.
        const std::string& text = buffer->document.text();
        // The search goes on behind each match, so matches do not overlap: "aa" in "aaa" is found
        // at 0 only. It also relies on FROM not being empty, since otherwise the position would
        // never advance.
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + from.size())) {
            positions.push_back(at);
        }
        // Buffers without a match are left out, so they do not join the linked action and get no
        // history entry.
        if (!positions.empty()) {
            total += positions.size();
            found.emplace_back(buffer.get(), std::move(positions));
        }
    }
    if (found.empty()) throw InputError(readableText(from, m_translator) + " occurs in no buffer");
    {
        // One linked action: an undo in any of these buffers takes it back in all of them.
        LinkedActionScope scope(
            ("replace-all " + readableText(from, m_translator) + " " + readableText(to, m_translator)).c_str());
        // All the buffers concerned join before the first edit, so that the one action spans them
        // from the start.
        for (const auto& each : found) scope.Join(&each.first->history);
        for (const auto& each : found) {
            // Replacing "ab" by "x" in "abab" takes position 2 first, giving "abx", then 0, giving
            // "xx". Going forwards, the first replacement would move the second match from 2 to 1
            // and its stored position would be wrong.
            for (auto at = each.second.rbegin(); at != each.second.rend(); ++at) {
                RefCountedAutoPtr<ICommand> edit(new ReplaceText(each.first->document, *at, from.size(), to));
                each.first->history.ExecuteCommand(edit, true);
            }
        }
    }
    m_out << "  replaced " << counted(total, "occurrence", "occurrences") << " in "
          << counted(found.size(), "buffer", "buffers") << "\n";
    for (const auto& each : found) {
        m_out << "  text of " << each.first->name << ": " << readableText(each.first->document.text(), m_translator)
              << "\n";
    }
}

void Editor::requireLinkedStepAllowed(bool undo) {
    const std::vector<CHistoryUndoManager*> blockers =
        undo ? kest::fwk::LinkedUndoBlockers(&m_current->history) : kest::fwk::LinkedRedoBlockers(&m_current->history);
    if (blockers.empty()) return;
    std::vector<std::string> names;
    for (CHistoryUndoManager* history : blockers) names.push_back(findBuffer(history)->name);
    // There is a next entry here, because step() has already refused an empty history before
    // calling; the dereference below depends on that order.
    ICommand* next = undo ? m_current->history.GetNextUndoCommand() : m_current->history.GetNextRedoCommand();
    const char* verb = undo ? "undo" : "redo";
    throw InputError(std::string(verb) + " of " + describe(*next, m_translator) + " waits: " + bufferNames(names) +
                     (names.size() == 1 ? " has" : " have") + " newer edits on top (" + verb + " there first)");
}

void Editor::quit(CommandLine& line) {
    line.finish();
    // The check covers all buffers, not just the current one, and unsaved work throws before the
    // flag is set.
    const std::vector<std::string> unsaved = unsavedBuffers();
    if (!unsaved.empty()) {
        throw InputError("quit would drop the unsaved changes of " + bufferNames(unsaved) +
                         ": save them first, or quit! to drop them");
    }
    // Only raises the flag; the loop that feeds lines has to ask quitRequested() and stop.
    m_quit = true;
}

void Editor::quitDroppingChanges(CommandLine& line) {
    line.finish();
    m_quit = true;
}

std::vector<std::string> Editor::unsavedBuffers() const {
    std::vector<std::string> names;
    for (const std::unique_ptr<Buffer>& buffer : m_buffers) {
        if (buffer->saveState.modified()) names.push_back(buffer->name);
    }
    return names;
}

void Editor::apply(ICommand* edit) {
    // Takes over the caller's new object at once, so it is released on every way out, and keeps it
    // alive for the description when the history refuses it. Callers must not delete what they
    // pass.
    RefCountedAutoPtr<ICommand> command(edit);
    if (!m_current->history.ExecuteCommand(command, true)) {
        throw InputError(describe(*command, m_translator) + " does not fit the text");
    }
    printText();
}

void Editor::requireNoOpenGroup(const char* verb) {
    if (!m_groups.empty()) {
        throw InputError(std::string(verb) + " waits until every group is ended ('" + m_groups.back().name +
                         "' is open)");
    }
}

void Editor::printText(Length length) {
    m_out << "  text: " << readableText(m_current->document.text(), m_translator, length) << "\n";
}

// Null stands for an empty undo or redo side.
std::string Editor::describeNext(ICommand* command) {
    return command ? describe(*command, m_translator, Length::Full) : "none";
}

void Editor::printEntries(const char* title, const std::list<ICommand*>& entries) {
    m_out << "  " << title << " history, newest first:" << (entries.empty() ? " empty" : "") << "\n";
    size_t number = 0;
    for (ICommand* entry : entries) {
        m_out << "    " << ++number << ". " << describe(*entry, m_translator, Length::Full) << "\n";
        printChildren(*entry, "         ");
    }
}

void Editor::printChildren(ICommand& command, const std::string& indent) {
    if (!isGroup(command)) return;
    // A group may contain groups, so this recurses, indenting two more columns per level. Null
    // children are skipped, and a command that is no group ends the descent.
    for (ICommand* child : CInternalCommandUnlock::GetCommandList(dynamic_cast<CBaseCommand*>(&command))) {
        if (!child) continue;
        m_out << indent << describe(*child, m_translator, Length::Full) << "\n";
        printChildren(*child, indent + "  ");
    }
}

// --- the branching history ---------------------------------------------------------

void Editor::branches(CommandLine& line) {
    line.finish();
    EditManager& history = m_current->history;
    if (!history.IsBranching()) throw InputError("branching is off (branching on)");
    const size_t count = history.GetBranchCount();
    if (count == 0) m_out << "  no way on from here\n";
    kest::fwk::HistoryBranch way;
    // Stops early if GetBranch() fails, so `way` is printed only after it has been filled.
    for (size_t i = 0; i < count && history.GetBranch(i, &way); ++i) {
        // Branches are shown from 1 while the history counts from 0; branch() takes the 1 off
        // again.
        m_out << "  " << i + 1 << (way.isRedoPath ? " (redo path)" : "") << ": " << way.length
              << (way.length == 1 ? " edit" : " edits") << " from " << describe(*way.first, m_translator) << ", newest "
              << describe(*way.newest, m_translator) << " (state " << way.newestSequence << ")"
              << (way.holdsSavedPoint ? ", saved state on it" : "") << "\n";
    }
}

void Editor::branch(CommandLine& line) {
    const size_t number = line.count("N");
    line.finish();
    requireNoOpenGroup("branch");
    EditManager& history = m_current->history;
    if (!history.IsBranching()) throw InputError("branching is off (branching on)");
    // Zero has to be refused before number - 1 is formed, which would wrap to the largest size_t.
    if (number == 0 || number > history.GetBranchCount()) {
        throw InputError("no branch " + std::to_string(number) + " here (see branches)");
    }
    if (!history.SelectBranch(number - 1)) {
        throw InputError("the redo path holds an edit linked with another buffer: redo or undo it there first");
    }
    m_out << "  branch " << number << " is the redo path; next redo: " << describeNext(history.GetNextRedoCommand())
          << "\n";
}

void Editor::earlier(CommandLine& line) { travel(line, true); }

void Editor::later(CommandLine& line) { travel(line, false); }

void Editor::travel(CommandLine& line, bool back) {
    const char* verb = back ? "earlier" : "later";
    std::string amount = line.atEnd() ? std::string("1") : line.nextWord("N");
    line.finish();
    requireNoOpenGroup(verb);
    EditManager& history = m_current->history;
    if (!history.IsBranching()) throw InputError("branching is off (branching on)");
    // A trailing s selects seconds: "10s" becomes 10 with the flag set, while a lone "s" leaves an
    // empty amount, refused below.
    const bool seconds = !amount.empty() && amount.back() == 's';
    if (seconds) amount.pop_back();
    // Nine digits at most, so stoul() cannot overflow even where unsigned long has 32 bits.
    // Allowing digits only also rejects signs, which stoul() would accept.
    if (amount.empty() || amount.size() > 9 || amount.find_first_not_of("0123456789") != std::string::npos) {
        throw InputError(std::string(verb) + ": N or Ns expected (a count of states, or of seconds)");
    }
    const size_t n = static_cast<size_t>(std::stoul(amount));
    const unsigned long long from = history.GetSequence();
    bool arrived = false;
    if (seconds) {
        // Widened before multiplying: 999999999 seconds are 999999999000 ms, too much for 32 bits.
        const long long ms = static_cast<long long>(n) * 1000;
        arrived = back ? history.StepEarlierBy(ms) : history.StepLaterBy(ms);
    } else {
        arrived = back ? history.StepEarlier(n) : history.StepLater(n);
    }
    // The state reached is printed even when the travel stopped on the way, since the text may
    // have moved by some steps by then.
    m_out << "  state " << from << " -> " << history.GetSequence()
          << (arrived ? "" : "; an edit on the way could not be stepped") << "\n";
    printText();
}

void Editor::branching(CommandLine& line) {
    const std::string setting = line.nextWord("on|off");
    line.finish();
    if (setting != "on" && setting != "off") throw InputError("branching: on or off expected");
    m_branching = setting == "on";
    // The setting goes to every buffer, so that they all agree with m_branching, which addBuffer()
    // uses for those that come later.
    for (const std::unique_ptr<Buffer>& buffer : m_buffers) buffer->history.SetBranching(m_branching);
    m_out << "  branching " << setting << (m_branching ? "" : ": undone edits are dropped by the next edit") << "\n";
}

}  // namespace textedit
