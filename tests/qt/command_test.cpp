// qt::Command and History's QUndoStack verbs: ownership whatever happens, children,
// merging by id, macros, the limit, and what the signals say.
#include "qt_fixture.h"

#include <kest/fwk/qt/command.h>
#include <kest/fwk/qt/history.h>
#include <kest/fwk/qt/history_group.h>

#include <QAction>
#include <QObject>

#include <gmock/gmock.h>

#include <stdexcept>

namespace {

using kest::fwk::CHistoryUndoManager;
using kest::fwk::qt::Command;
using kest::fwk::qt::History;
using kest::fwk::qt::HistoryGroup;

/// Appends its letter to a text; counts the live commands.
class Append : public Command {
public:
    enum Mode { kPlain, kFailRedo, kFailUndo, kThrowRedo, kObsolete };

    Append(QString& text, QChar letter, int mergeId = -1, Mode mode = kPlain, Command* parent = nullptr)
        : Command(parent), m_text(text), m_letter(letter), m_id(mergeId), m_mode(mode) {
        setText(QStringLiteral("Type %1").arg(letter));
        ++live;
        if (mode == kObsolete) {
            setObsolete(true);
        }
    }
    ~Append() override { --live; }

    void redo() override {
        if (m_mode == kThrowRedo) {
            throw std::runtime_error("disk full");
        }
        if (m_mode == kFailRedo) {
            setFailed();
            return;
        }
        m_text += m_letters.isEmpty() ? QString(m_letter) : m_letters;
        Command::redo();
    }
    void undo() override {
        Command::undo();
        if (m_mode == kFailUndo) {
            setFailed();
            return;
        }
        m_text.chop((m_letters.isEmpty() ? QString(m_letter) : m_letters).size());
    }
    int id() const override { return m_id; }
    bool mergeWith(const Command* other) override {
        const Append* next = static_cast<const Append*>(other);
        if (m_letters.isEmpty()) {
            m_letters = QString(m_letter);
        }
        m_letters += next->m_letter;
        setText(QStringLiteral("Type %1").arg(m_letters));
        return true;
    }

    static int live;

private:
    QString& m_text;
    QChar m_letter;
    int m_id;
    Mode m_mode;
    QString m_letters;
};

int Append::live = 0;

class CommandTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(Append::live, 0); }
    QString text;
};

// Whatever becomes of a pushed command, nothing leaks: run, failed, thrown, obsolete,
// merged, trimmed by the limit, discarded with the redo stack, or left for the
// history's destructor. (The ASan build checks the same from the allocator's side.)
TEST_F(CommandTest, APushedCommandIsNeverLeaked) {
    {
        History history;
        history.setUndoLimit(20);
        for (int round = 0; round < 200; ++round) {
            const QChar letter(QLatin1Char(static_cast<char>('a' + round % 26)));
            switch (round % 7) {
            case 0: EXPECT_TRUE(history.push(new Append(text, letter))); break;
            case 1: EXPECT_FALSE(history.push(new Append(text, letter, -1, Append::kFailRedo))); break;
            case 2:
                EXPECT_THROW(history.push(new Append(text, letter, -1, Append::kThrowRedo)), std::runtime_error);
                break;
            case 3: history.push(new Append(text, letter, -1, Append::kObsolete)); break;
            case 4:
                history.push(new Append(text, letter, 7));
                history.push(new Append(text, letter, 7));  // merged into the previous one
                break;
            case 5: history.undo(); break;
            case 6: {
                auto* parent = new Append(text, letter);
                auto* child = new Append(text, letter, -1, Append::kPlain, parent);
                EXPECT_FALSE(history.push(child));  // its parent owns it
                history.push(parent);
                break;
            }
            }
        }
        EXPECT_LE(history.count(), 20);
        EXPECT_GT(Append::live, 0);
    }
    EXPECT_EQ(Append::live, 0);
}

TEST_F(CommandTest, ChildrenAreDoneInOrderAndUndoneInReverse) {
    History history;
    auto* word = new Append(text, QLatin1Char('w'));
    new Append(text, QLatin1Char('x'), -1, Append::kPlain, word);
    new Append(text, QLatin1Char('y'), -1, Append::kPlain, word);
    ASSERT_EQ(word->childCount(), 2);
    EXPECT_TRUE(history.push(word));
    EXPECT_EQ(text, "wxy");
    history.undo();
    EXPECT_EQ(text, "");
    history.redo();
    EXPECT_EQ(text, "wxy");
    EXPECT_EQ(history.command(0), word);
}

// A child that fails takes back its done siblings and fails its parent: nothing is
// recorded and the document is as it was.
TEST_F(CommandTest, AFailingChildFailsTheParentAndUndoesItsDoneSiblings) {
    History history;
    auto* parent = new Command(QStringLiteral("Paste"));
    new Append(text, QLatin1Char('x'), -1, Append::kPlain, parent);
    new Append(text, QLatin1Char('y'), -1, Append::kPlain, parent);
    new Append(text, QLatin1Char('z'), -1, Append::kFailRedo, parent);
    EXPECT_FALSE(history.push(parent));
    EXPECT_EQ(text, "");
    EXPECT_EQ(history.count(), 0);
}

// An entry whose undo fails leaves the history; the saved point becomes unreachable.
TEST_F(CommandTest, AFailedUndoDropsTheEntry) {
    History history;
    history.push(new Append(text, QLatin1Char('a')));
    history.push(new Append(text, QLatin1Char('b'), -1, Append::kFailUndo));
    history.setClean();
    EXPECT_FALSE(history.undo());
    EXPECT_EQ(history.count(), 1);
    EXPECT_EQ(history.cleanIndex(), -1);
}

// Same id, not -1: the newest entry takes the pushed command in; the index stays but
// indexChanged comes, as QUndoStack's does, and the text follows the merge.
TEST_F(CommandTest, MergingByIdSignalsTheIndexAndTheText) {
    History history;
    HistoryGroup group;
    group.setActiveHistory(&history);
    history.push(new Append(text, QLatin1Char('a'), 1));
    QStringList log;
    qtfixture::logSignals(&history, log);
    QStringList groupLog;
    qtfixture::logSignals(&group, groupLog);
    history.push(new Append(text, QLatin1Char('b'), 1));
    EXPECT_EQ(log, QStringList({"history", "undoText=Type ab", "index=1"})) << log.join(", ").toStdString();
    EXPECT_EQ(groupLog, log) << groupLog.join(", ").toStdString();
    history.push(new Append(text, QLatin1Char('c'), 2));  // another id
    history.push(new Append(text, QLatin1Char('d')));     // -1 never merges
    history.push(new Append(text, QLatin1Char('e')));
    EXPECT_EQ(history.count(), 4);
    EXPECT_EQ(text, "abcde");
    history.setIndex(0);
    EXPECT_EQ(text, "");
}

struct MergeRuleCase {
    const char* label;
    bool newest;
    int count;
};

class MergeAfterUndo : public CommandTest, public ::testing::WithParamInterface<MergeRuleCase> {};

// After an undo and a redo the newest entry is offered only with QUndoStack's rule.
TEST_P(MergeAfterUndo, FollowsTheRuleChosen) {
    History history;
    EXPECT_FALSE(history.mergeNewestEntry());
    history.setMergeNewestEntry(GetParam().newest);
    history.push(new Append(text, QLatin1Char('a'), 1));
    history.undo();
    history.redo();
    history.push(new Append(text, QLatin1Char('b'), 1));
    EXPECT_EQ(history.count(), GetParam().count);
    history.setIndex(0);
    EXPECT_EQ(text, "");
}

INSTANTIATE_TEST_SUITE_P(Rules, MergeAfterUndo,
                         ::testing::Values(MergeRuleCase{"run", false, 2}, MergeRuleCase{"newest", true, 1}),
                         [](const ::testing::TestParamInfo<MergeRuleCase>& row) { return row.param.label; });

// Obsolete: a pushed one is not run, one made obsolete by a merge takes its entry away.
TEST_F(CommandTest, ObsoleteCommandsLeaveNoEntry) {
    class Toggle : public Command {
    public:
        explicit Toggle(bool& on) : Command(QStringLiteral("Toggle")), m_on(on) {}
        void redo() override { m_on = !m_on; }
        void undo() override { m_on = !m_on; }
        int id() const override { return 3; }
        bool mergeWith(const Command*) override {
            setObsolete(true);  // two toggles change nothing
            return true;
        }

    private:
        bool& m_on;
    };
    bool on = false;
    History history;
    history.push(new Append(text, QLatin1Char('x'), -1, Append::kObsolete));
    EXPECT_EQ(text, "");
    EXPECT_EQ(history.count(), 0);
    history.push(new Toggle(on));
    history.push(new Toggle(on));
    EXPECT_FALSE(on);
    EXPECT_EQ(history.count(), 0);
}

// A macro is one entry; while it is open nothing can be undone, the texts are empty
// and the Undo action says why it is disabled.
TEST_F(CommandTest, AMacroIsOneEntryAndDisablesTheActionsWhileOpen) {
    History history;
    QObject owner;
    QAction* undo = history.createUndoAction(&owner);
    history.push(new Append(text, QLatin1Char('a')));
    EXPECT_TRUE(undo->isEnabled());
    history.beginMacro(QStringLiteral("Paste"));
    history.push(new Append(text, QLatin1Char('b')));
    history.beginMacro(QStringLiteral("Inner"));
    history.push(new Append(text, QLatin1Char('c')));
    history.endMacro();
    EXPECT_FALSE(history.canUndo());
    EXPECT_EQ(history.undoText(), QString());
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_EQ(undo->toolTip(), "Not while a group of changes is open: finish it first");
    history.endMacro();
    history.endMacro();  // none open: nothing happens
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_EQ(undo->text(), "Undo Paste");
    EXPECT_EQ(undo->toolTip(), "Undo Paste");
    EXPECT_EQ(history.count(), 2);
    EXPECT_EQ(history.command(1), nullptr);  // a macro is no Command
    undo->trigger();
    EXPECT_EQ(text, "a");
}

TEST_F(CommandTest, UndoLimitZeroMeansNone) {
    History history;
    EXPECT_EQ(history.undoLimit(), 0);
    for (int i = 0; i < 5; ++i) {
        history.push(new Append(text, QLatin1Char('a')));
    }
    history.setUndoLimit(3);  // applied at once
    EXPECT_EQ(history.undoLimit(), 3);
    EXPECT_EQ(history.count(), 3);
    history.setUndoLimit(0);
    EXPECT_EQ(history.undoLimit(), 0);
    EXPECT_EQ(history.manager()->GetUndoDepth(), -1);
    for (int i = 0; i < 5; ++i) {
        history.push(new Append(text, QLatin1Char('a')));
    }
    EXPECT_EQ(history.count(), 8);
}

// Plain library commands keep working beside Commands; command(i) tells them apart.
TEST_F(CommandTest, LibraryCommandsSitBesideCommands) {
    int value = 0;
    History history;
    history.push(new Append(text, QLatin1Char('a')));
    qtfixture::record(history.manager(), "Plain", value);
    EXPECT_NE(history.command(0), nullptr);
    EXPECT_EQ(history.command(1), nullptr);
    EXPECT_EQ(history.command(2), nullptr);
    EXPECT_EQ(history.command(-1), nullptr);
    EXPECT_EQ(history.text(0), "Type a");
    history.setIndex(0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(value, 0);
}

// A new History is clean; one over a given manager leaves its saved point alone;
// clear() empties and makes clean.
TEST_F(CommandTest, CleanAtTheStartAndAfterClear) {
    History fresh;
    EXPECT_TRUE(fresh.isClean());
    EXPECT_EQ(fresh.cleanIndex(), 0);
    CHistoryUndoManager manager;
    History over(&manager);
    EXPECT_FALSE(over.isClean());
    fresh.push(new Append(text, QLatin1Char('a')));
    EXPECT_FALSE(fresh.isClean());
    fresh.clear();
    EXPECT_TRUE(fresh.isClean());
    EXPECT_EQ(fresh.count(), 0);
}

// A command deleted by the host before it is pushed leaves its parent's children.
TEST_F(CommandTest, ADeletedChildLeavesItsParent) {
    Command parent;
    auto* child = new Append(text, QLatin1Char('a'), -1, Append::kPlain, &parent);
    new Append(text, QLatin1Char('b'), -1, Append::kPlain, &parent);
    delete child;
    ASSERT_EQ(parent.childCount(), 1);
    EXPECT_EQ(parent.child(0)->text(), "Type b");
    EXPECT_EQ(parent.child(1), nullptr);
}

}  // namespace
