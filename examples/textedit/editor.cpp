#include "editor.h"

#include "describe.h"
#include "edit_commands.h"

#include <kest/fwk/base_command.h>

#include <algorithm>
#include <limits>

namespace textedit {

using kest::fwk::CBaseCommand;
using kest::fwk::ComplexCommandScope;
using kest::fwk::CInternalCommandUnlock;
using kest::fwk::ICommand;
using kest::fwk::RefCountedAutoPtr;

// Adding a verb takes one line here and one handler.
const std::vector<Editor::Verb>& Editor::verbTable() {
    static const std::vector<Verb> table = {
        {{"insert", "POS TEXT", "insert TEXT before byte POS ($ is the end)"}, &Editor::insert},
        {{"delete", "POS LENGTH", "delete LENGTH bytes from POS"}, &Editor::erase},
        {{"replace", "POS LENGTH TEXT", "replace LENGTH bytes from POS by TEXT"}, &Editor::replace},
        {{"begin", "NAME", "open a group of edits, undone as one (groups nest)"}, &Editor::begin},
        {{"end", "", "close the innermost group"}, &Editor::end},
        {{"cancel", "", "undo the innermost group's edits and drop it"}, &Editor::cancel},
        {{"undo", "[N]", "take back the newest edit or group, or the newest N"}, &Editor::undo},
        {{"redo", "[N]", "repeat the edit or group undone last, or the last N"}, &Editor::redo},
        {{"save", "", "mark the text as saved (writes no file)"}, &Editor::save},
        {{"depth", "N", "keep at most N undo entries (-1: no limit)"}, &Editor::depth},
        {{"clear", "", "forget the whole history (the text stays)"}, &Editor::clear},
        {{"show", "", "print the text and the history"}, &Editor::show},
        {{"help", "", "list the commands"}, &Editor::help},
        {{"quit", "", "leave the editor"}, &Editor::quit},
    };
    return table;
}

const std::vector<VerbInfo>& Editor::verbs() {
    static const std::vector<VerbInfo> infos = [] {
        std::vector<VerbInfo> list;
        for (const Verb& verb : verbTable()) list.push_back(verb.info);
        return list;
    }();
    return infos;
}

Editor::Editor(std::ostream& out)
    : m_out(out),
      m_document(),
      m_translator(),
      m_history(),
      m_journal(out, m_translator),
      m_saveState(),
      m_groups(),
      m_quit(false) {
    m_history.RegisterSink(&m_journal);
    m_history.SetClean();
    m_history.RegisterHistoryObserver(&m_saveState);
}

Editor::~Editor() {
    endOpenGroups();
    m_history.UnregisterHistoryObserver(&m_saveState);
    m_history.UnregisterSink(&m_journal);
}

void Editor::execute(const std::string& text) {
    CommandLine line(text);
    if (line.verb().empty()) return;
    const std::vector<Verb>& table = verbTable();
    const auto verb = std::find_if(table.begin(), table.end(),
                                   [&](const Verb& candidate) { return line.verb() == candidate.info.name; });
    if (verb == table.end()) {
        throw InputError("unknown command '" + line.verb() + "' (try help)");
    }
    (this->*(verb->run))(line);
    // After the verb's own report: one line when the text left or reached the saved point.
    if (m_saveState.takeFlip()) {
        m_out << "  status: " << (m_saveState.modified() ? "modified" : "as saved") << "\n";
    }
}

std::vector<std::string> Editor::endOpenGroups() {
    std::vector<std::string> names;
    while (!m_groups.empty()) {
        names.push_back(m_groups.back().name);
        m_groups.pop_back();
    }
    return names;
}

std::string Editor::prompt() {
    std::string groups;
    for (const OpenGroup& group : m_groups) groups += (groups.empty() ? "" : "/") + group.name;
    const std::string name = m_saveState.modified() ? "textedit*" : "textedit";
    return groups.empty() ? name + "> " : name + " [" + groups + "]> ";
}

void Editor::insert(CommandLine& line) {
    const size_t position = line.position("POS", m_document.size());
    const std::string text = line.text("TEXT");
    if (text.empty()) throw InputError("nothing to insert: TEXT is empty");
    apply(new InsertText(m_document, position, text));
}

void Editor::erase(CommandLine& line) {
    const size_t position = line.position("POS", m_document.size());
    const size_t length = line.count("LENGTH");
    line.finish();
    if (length == 0) throw InputError("nothing to delete: LENGTH is 0");
    if (!m_document.isRange(position, length)) {
        throw InputError("the " + std::to_string(length) + " bytes from " + std::to_string(position) +
                         " run past the end of the text (" + std::to_string(m_document.size()) + " bytes)");
    }
    apply(new DeleteRange(m_document, position, length));
}

void Editor::replace(CommandLine& line) {
    const size_t position = line.position("POS", m_document.size());
    const size_t length = line.count("LENGTH");
    const std::string text = line.text("TEXT");
    if (!m_document.isRange(position, length)) {
        throw InputError("the " + std::to_string(length) + " bytes from " + std::to_string(position) +
                         " run past the end of the text (" + std::to_string(m_document.size()) + " bytes)");
    }
    apply(new ReplaceText(m_document, position, length, text));
}

void Editor::begin(CommandLine& line) {
    OpenGroup group{line.rest("NAME"), nullptr};
    m_groups.reserve(m_groups.size() + 1);  // once the group is open, nothing may fail
    group.scope.reset(new ComplexCommandScope(&m_history, group.name.c_str()));
    m_groups.push_back(std::move(group));
}

void Editor::end(CommandLine& line) {
    line.finish();
    if (m_groups.empty()) throw InputError("end without begin: no group is open");
    m_groups.pop_back();
}

void Editor::cancel(CommandLine& line) {
    line.finish();
    if (m_groups.empty()) throw InputError("cancel without begin: no group is open");
    const std::string name = m_groups.back().name;
    const bool undone = m_groups.back().scope->Cancel();
    m_groups.pop_back();
    m_out << "  cancelled group '" << name << "'"
          << (undone ? "" : "; an edit could not be undone, the text may keep part of it") << "\n";
    printText();
}

void Editor::undo(CommandLine& line) { step(line, true); }

void Editor::redo(CommandLine& line) { step(line, false); }

void Editor::step(CommandLine& line, bool undo) {
    const char* verb = undo ? "undo" : "redo";
    const size_t steps = line.atEnd() ? 1 : line.count("N");
    line.finish();
    if (steps == 0) throw InputError(std::string("nothing to ") + verb + ": N is 0");
    requireNoOpenGroup(verb);
    const std::list<ICommand*>& entries = undo ? m_history.undoEntries() : m_history.redoEntries();
    if (entries.empty()) throw InputError(std::string("nothing to ") + verb);
    // Described first: an entry whose action fails leaves the history.
    std::vector<std::string> what;
    for (auto entry = entries.begin(); entry != entries.end() && what.size() < steps; ++entry) {
        what.push_back(describe(**entry, m_translator));
    }
    const size_t done = undo ? m_history.UndoSteps(steps) : m_history.RedoSteps(steps);
    for (size_t i = 0; i < done; ++i) m_out << "  " << (undo ? "undid " : "redid ") << what[i] << "\n";
    if (done < what.size()) {
        m_out << "  could not " << verb << " " << what[done] << "; it has left the history\n";
    } else if (done < steps) {
        m_out << "  nothing more to " << verb << " after " << done << " of " << steps << "\n";
    }
    printText();
}

void Editor::save(CommandLine& line) {
    line.finish();
    m_history.SetClean();
    m_out << "  saved\n";
}

void Editor::depth(CommandLine& line) {
    const long long depth = line.integer("N");
    line.finish();
    if (depth < -1 || depth > std::numeric_limits<int>::max()) {
        throw InputError("N must be -1 (no limit) or a count of entries");
    }
    requireNoOpenGroup("depth");
    m_history.SetUndoDepth(static_cast<int>(depth));
    m_out << "  undo depth: " << (depth < 0 ? std::string("no limit") : std::to_string(depth)) << ", "
          << m_history.undoEntries().size() << " undo entries kept\n";
}

void Editor::clear(CommandLine& line) {
    line.finish();
    requireNoOpenGroup("clear");
    m_history.ClearUndoStack();
    m_out << "  history cleared\n";
}

void Editor::show(CommandLine& line) {
    line.finish();
    printText();
    const int depth = m_history.undoDepth();
    m_out << "  undo depth: " << (depth < 0 ? std::string("no limit") : std::to_string(depth)) << "\n";
    m_out << "  open groups:";
    if (m_groups.empty()) m_out << " none";
    for (const OpenGroup& group : m_groups) m_out << " '" << group.name << "'";
    m_out << "\n";
    m_out << "  next undo: " << describeNext(m_history.GetNextUndoCommand()) << "\n";
    m_out << "  next redo: " << describeNext(m_history.GetNextRedoCommand()) << "\n";
    printEntries("undo", m_history.undoEntries());
    printEntries("redo", m_history.redoEntries());
}

void Editor::help(CommandLine& line) {
    line.finish();
    for (const Verb& verb : verbTable()) {
        std::string usage = std::string(verb.info.name) + " " + verb.info.arguments;
        usage.resize(std::max<size_t>(usage.size(), 24), ' ');
        m_out << "  " << usage << verb.info.summary << "\n";
    }
    m_out << "  TEXT is the rest of the line, or one quoted text with escapes: \"a\\tb\\n\"\n";
    m_out << "  The prompt reads textedit* while the text differs from the saved one\n";
}

void Editor::quit(CommandLine& line) {
    line.finish();
    m_quit = true;
}

void Editor::apply(ICommand* edit) {
    RefCountedAutoPtr<ICommand> command(edit);
    if (!m_history.ExecuteCommand(command, true)) {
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

void Editor::printText() { m_out << "  text: " << m_translator.ToReadable(m_document.text()) << "\n"; }

std::string Editor::describeNext(ICommand* command) { return command ? describe(*command, m_translator) : "none"; }

void Editor::printEntries(const char* title, const std::list<ICommand*>& entries) {
    m_out << "  " << title << " history, newest first:" << (entries.empty() ? " empty" : "") << "\n";
    size_t number = 0;
    for (ICommand* entry : entries) {
        m_out << "    " << ++number << ". " << describe(*entry, m_translator) << "\n";
        printChildren(*entry, "         ");
    }
}

void Editor::printChildren(ICommand& command, const std::string& indent) {
    if (!isGroup(command)) return;
    for (ICommand* child : CInternalCommandUnlock::GetCommandList(dynamic_cast<CBaseCommand*>(&command))) {
        if (!child) continue;
        m_out << indent << describe(*child, m_translator) << "\n";
        printChildren(*child, indent + "  ");
    }
}

}  // namespace textedit
