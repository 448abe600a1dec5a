// A host in miniature: a list of words edited by commands, one group of edits,
// undo and redo, and a sink that prints what the manager reports.
#include <kest/fwk/base_command.h>
#include <kest/fwk/undo_manager.h>

#include <iostream>
#include <string>
#include <vector>

using kest::fwk::CBaseCommand;
using kest::fwk::CBaseUndoManager;
using kest::fwk::ICommand;
using kest::fwk::ICommandManagerSink;
using kest::fwk::RefCountedAutoPtr;

namespace {

using Words = std::vector<std::string>;

void show(const Words& words) {
    std::cout << "    text: [";
    for (size_t i = 0; i < words.size(); ++i) std::cout << (i ? " " : "") << words[i];
    std::cout << "]\n";
}

/// Appends one word to `words`, which must outlive the command; undo takes it off again.
class AppendWord : public CBaseCommand {
public:
    AppendWord(Words& words, const std::string& word)
        : CBaseCommand(("append " + word).c_str()), m_words(words), m_word(word) {}
    bool DoAction() override {
        m_words.push_back(m_word);
        return true;
    }
    bool UndoAction() override {
        if (m_words.empty() || m_words.back() != m_word) return false;
        m_words.pop_back();
        return true;
    }

private:
    Words& m_words;
    std::string m_word;
};

class Journal : public ICommandManagerSink {
public:
    void OnOpenComplex(CBaseCommand* complex, size_t depth) override {
        std::cout << "  opened '" << complex->GetName() << "' at depth " << depth << "\n";
    }
    void OnCloseComplex(CBaseCommand* complex, size_t depth) override {
        std::cout << "  closing '" << complex->GetName() << "' at depth " << depth << "\n";
    }
    void OnAddCommand(ICommand* command, CBaseCommand* top, size_t depth) override {
        std::cout << "  recorded '" << command->GetName() << "'" << (top ? " into '" : "")
                  << (top ? top->GetName() : "") << (top ? "'" : "") << " at depth " << depth << "\n";
    }
};

void execute(CBaseUndoManager& manager, Words& words, const std::string& word) {
    RefCountedAutoPtr<ICommand> command(new AppendWord(words, word));
    manager.ExecuteCommand(command, true);
    show(words);
}

void say(const char* what) { std::cout << what << "\n"; }

}  // namespace

int main() {
    Words words;  // declared first: the manager's entries refer to it until they go
    CBaseUndoManager manager;
    Journal journal;
    manager.RegisterSink(&journal);

    say("execute 'hello'");
    execute(manager, words, "hello");
    say("group 'greeting' with 'big' and 'world'");
    manager.CreateComplex("greeting", nullptr);
    execute(manager, words, "big");
    execute(manager, words, "world");
    manager.CloseComplex();

    say("undo (the whole group)");
    manager.Undo();
    show(words);
    say("redo");
    manager.Redo();
    show(words);
    say("undo twice");
    manager.Undo();
    manager.Undo();
    show(words);
    std::cout << "next redo: '" << manager.GetNextRedoCommand()->GetName() << "'\n";

    manager.UnregisterSink(&journal);
    return 0;
}
