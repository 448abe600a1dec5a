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

std::vector<std::string> words;

void show() {
    std::cout << "    text: [";
    for (size_t i = 0; i < words.size(); ++i) std::cout << (i ? " " : "") << words[i];
    std::cout << "]\n";
}

/// Appends one word; undo takes it off again.
class AppendWord : public CBaseCommand {
public:
    explicit AppendWord(const std::string& word) : CBaseCommand(("append " + word).c_str()), m_word(word) {}
    bool DoAction() override {
        words.push_back(m_word);
        return true;
    }
    bool UndoAction() override {
        if (words.empty() || words.back() != m_word) return false;
        words.pop_back();
        return true;
    }

private:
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

void execute(CBaseUndoManager& manager, const std::string& word) {
    RefCountedAutoPtr<ICommand> command(new AppendWord(word));
    manager.ExecuteCommand(command, true);
    show();
}

void say(const char* what) { std::cout << what << "\n"; }

}  // namespace

int main() {
    CBaseUndoManager manager;
    Journal journal;
    manager.RegisterSink(&journal);

    say("execute 'hello'");
    execute(manager, "hello");
    say("group 'greeting' with 'big' and 'world'");
    manager.CreateComplex("greeting", nullptr);
    execute(manager, "big");
    execute(manager, "world");
    manager.CloseComplex();

    say("undo (the whole group)");
    manager.Undo();
    show();
    say("redo");
    manager.Redo();
    show();
    say("undo twice");
    manager.Undo();
    manager.Undo();
    show();
    std::cout << "next redo: '" << manager.GetNextRedoCommand()->GetName() << "'\n";

    manager.UnregisterSink(&journal);
    return 0;
}
