// GetEntry reads an index of the entries that follows every edit: it must stay right
// when host code reads or edits the history in the middle of an operation.
#include "support/entry_sweep.h"
#include "support/peek.h"

#include <kest/fwk/history.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using kest::fwk::CBaseCommand;
using kest::fwk::CHistoryUndoManager;
using probe::entriesMatchStacks;

typedef probe::Peek<CHistoryUndoManager> History;

enum class When { kDo, kUndo, kDestroyed };

/// Runs `hook` once, from its action or its destructor.
class Hooked : public CBaseCommand {
public:
    Hooked(When when, std::function<void()> hook) : CBaseCommand("hooked"), m_when(when), m_hook(std::move(hook)) {}
    ~Hooked() override { fire(When::kDestroyed); }
    bool DoAction() override {
        fire(When::kDo);
        return true;
    }
    bool UndoAction() override {
        fire(When::kUndo);
        return true;
    }

private:
    void fire(When now) {
        if (now == m_when && m_hook) {
            std::function<void()> hook;
            hook.swap(m_hook);
            hook();
        }
    }
    When m_when;
    std::function<void()> m_hook;
};

class Plain : public CBaseCommand {
public:
    Plain() : CBaseCommand("plain") {}
    bool DoAction() override { return true; }
    bool UndoAction() override { return true; }
};

/// Executes and records `command`, whose creation reference the handle drops.
void execute(History& history, kest::fwk::ICommand* command) {
    const kest::fwk::RefCountedAutoPtr<kest::fwk::ICommand> held(command);
    history.ExecuteCommand(held, true);
}

struct Case {
    const char* name;
    When when;
    /// What the host does from inside the operation.
    void (*hook)(History&);
};

void readAll(History& history) {
    for (size_t position = 0; position <= history.GetUndoCount() + history.GetRedoCount(); ++position) {
        history.GetEntry(position);
    }
}

const Case cases[] = {
    {"reads while its action runs", When::kDo, readAll},
    {"reads while undone", When::kUndo, readAll},
    {"reads while released", When::kDestroyed, readAll},
    {"records while its action runs", When::kDo, [](History& h) { execute(h, new Plain); }},
    {"records while undone", When::kUndo, [](History& h) { execute(h, new Plain); }},
    {"records while released", When::kDestroyed, [](History& h) { execute(h, new Plain); }},
    {"reads and undoes while undone", When::kUndo,
     [](History& h) {
         readAll(h);
         h.Undo();
         readAll(h);
     }},
    {"redoes and reads while released", When::kDestroyed,
     [](History& h) {
         h.Redo();
         readAll(h);
     }},
    {"clears while its action runs", When::kDo, [](History& h) { h.ClearUndoStack(); }},
};

class EntryIndexTest : public ::testing::TestWithParam<Case> {};

// Each operation of a session runs with the hook armed on a command in the history;
// after each, every entry reads as the stacks hold it.
TEST_P(EntryIndexTest, EveryReadMatchesTheStacksAfterHostCodeRanInside) {
    const Case& c = GetParam();
    const std::function<void(std::function<void(History&)>)> session = [&](std::function<void(History&)> step) {
        History history;
        for (int i = 0; i < 4; ++i) {
            execute(history, new Plain);
        }
        readAll(history);  // the index exists and follows from here
        step(history);
        EXPECT_TRUE(entriesMatchStacks(history));
        for (int i = 0; i < 3; ++i) {
            history.Undo();
            EXPECT_TRUE(entriesMatchStacks(history));
        }
        history.Redo();
        EXPECT_TRUE(entriesMatchStacks(history));
        execute(history, new Plain);  // discards the redo entries
        EXPECT_TRUE(entriesMatchStacks(history));
        history.SetUndoDepth(2);
        EXPECT_TRUE(entriesMatchStacks(history));
        history.ClearUndoStack();
        EXPECT_TRUE(entriesMatchStacks(history));
    };
    const auto hooked = [&c](History& history) {
        History* const h = &history;
        return new Hooked(c.when, [h, &c] { c.hook(*h); });
    };
    SCOPED_TRACE(c.name);
    session([&](History& h) { execute(h, hooked(h)); });
    session([&](History& h) {
        execute(h, hooked(h));
        execute(h, new Plain);
        h.Undo();  // the hooked command is the next to undo; a recording may release it
    });
    session([&](History& h) {
        h.CreateComplex("group", nullptr);
        execute(h, hooked(h));
        h.CloseComplex();
    });
}

INSTANTIATE_TEST_SUITE_P(Hooks, EntryIndexTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             std::string name;
                             for (const char* p = param.param.name; *p; ++p) {
                                 name += (*p == ' ') ? '_' : *p;
                             }
                             return name;
                         });

// An empty group closed takes its entry back; a group closed with children keeps it.
TEST(EntryIndexGroupTest, GroupsOpenedAndTakenBackAreFollowed) {
    History history;
    execute(history, new Plain);
    readAll(history);
    history.CreateComplex("empty", nullptr);
    EXPECT_TRUE(entriesMatchStacks(history));
    history.CloseComplex();
    EXPECT_TRUE(entriesMatchStacks(history));
    EXPECT_EQ(history.GetUndoCount(), 1u);
    history.CreateComplex("kept", nullptr);
    execute(history, new Plain);
    history.CloseComplex();
    EXPECT_TRUE(entriesMatchStacks(history));
    EXPECT_EQ(history.GetUndoCount(), 2u);
}

}  // namespace
