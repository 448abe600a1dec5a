/*
 * Checks how a HistoryGroup presents whichever of its histories is active, through its signals,
 * its undo and redo actions and a HistoryModel built on it. The fixture prepares two histories in
 * different states, and each test switches the active one or changes a history and compares the
 * group's log, the action texts or the two counters with what should follow. Later tests cover
 * membership in the underlying library group, an action linked across two documents, and histories
 * or groups destroyed while in use.
 */
#include "qt_fixture.h"

#include <kest/fwk/qt/history.h>
#include <kest/fwk/qt/history_group.h>
#include <kest/fwk/qt/history_model.h>

#include <kest/fwk/history_group.h>

#include <QAction>

#include <gmock/gmock.h>

#include <memory>
#include <vector>

namespace {

using kest::fwk::qt::History;
using kest::fwk::qt::HistoryGroup;
using kest::fwk::qt::HistoryModel;
using qtfixture::Outcome;
using qtfixture::record;

class HistoryGroupTest : public ::testing::Test {
protected:
    // Leaves first at index 1 and clean, with nothing to redo. Second also stands at index 1 but
    // is not clean, since its saved point is still 0, and it has Erase to redo. Both counters end
    // at 1. The log is attached last and no history is active yet, so the tests start with an
    // empty log.
    HistoryGroupTest() {
        record(first.manager(), "Draw", firstValue);
        first.setClean();
        record(second.manager(), "Paint", secondValue);
        record(second.manager(), "Erase", secondValue);
        second.undo();
        group.addHistory(&first);
        group.addHistory(&second);
        qtfixture::logSignals(&group, log);
    }

    int firstValue = 0;
    int secondValue = 0;
    // Declared after the counters that their commands change and before the group, so the group is
    // destroyed first, while both of its histories still exist.
    History first;
    History second;
    HistoryGroup group;
    QStringList log;
};

TEST_F(HistoryGroupTest, SignalsOnlyWhatDiffersBetweenTheActiveHistories) {
    EXPECT_EQ(group.activeHistory(), nullptr);
    EXPECT_TRUE(group.isClean());
    EXPECT_FALSE(group.canUndo());

    group.setActiveHistory(&first);
    // With no active history the group reads as clean, at index 0 and with empty texts. First is
    // clean too, so clean is not signalled.
    EXPECT_EQ(log, QStringList({"canUndo=1", "undoText=Draw", "index=1"})) << log.join(", ").toStdString();
    log.clear();
    group.setActiveHistory(&second);
    // Both histories can undo and both stand at index 1, so canUndo and index stay silent. Clean
    // drops to 0 because second is one step past its saved point.
    EXPECT_EQ(log, QStringList({"canRedo=1", "undoText=Paint", "redoText=Erase", "clean=0"}))
        << log.join(", ").toStdString();
    log.clear();
    record(first.manager(), "Elsewhere", firstValue);  // not the active one
    EXPECT_TRUE(log.isEmpty());
    second.undo();
    // A change inside the active history starts with the history signal, which a switch does not
    // send. Redo was already possible because of Erase, so canRedo is absent; index 0 is second's
    // saved point, hence clean=1.
    EXPECT_EQ(log, QStringList({"history", "canUndo=0", "undoText=", "redoText=Paint", "index=0", "clean=1"}))
        << log.join(", ").toStdString();
}

TEST_F(HistoryGroupTest, ActionsFollowTheActiveHistory) {
    QObject owner;
    QAction* undo = group.createUndoAction(&owner);
    QAction* redo = group.createRedoAction(&owner);
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_EQ(undo->text(), QStringLiteral("Undo"));
    group.setActiveHistory(&second);
    EXPECT_EQ(undo->text(), QStringLiteral("Undo Paint"));
    EXPECT_EQ(redo->text(), QStringLiteral("Redo Erase"));
    // Runs Erase again in second, taking secondValue from 1 to 2. The same action objects then
    // serve first after the switch, so the undo below must leave that 2 alone.
    redo->trigger();
    EXPECT_EQ(secondValue, 2);
    group.setActiveHistory(&first);
    EXPECT_EQ(undo->text(), QStringLiteral("Undo Draw"));
    EXPECT_FALSE(redo->isEnabled());
    undo->trigger();
    EXPECT_EQ(firstValue, 0);
    EXPECT_EQ(secondValue, 2);
}

TEST_F(HistoryGroupTest, ReportsFailuresOfItsHistoriesActions) {
    // Recording discards the undone Erase and puts Bad on top, so Bad is what the group's action
    // tries to undo.
    record(second.manager(), "Bad", secondValue, 1, Outcome::Fail);
    group.setActiveHistory(&second);
    QObject owner;
    QAction* undo = group.createUndoAction(&owner);
    History* failedIn = nullptr;
    QString message;
    QObject::connect(&group, &HistoryGroup::actionFailed, [&](History* history, const QString& text) {
        failedIn = history;
        message = text;
    });
    undo->trigger();
    EXPECT_EQ(failedIn, &second);
    EXPECT_EQ(message, QStringLiteral("Undo Bad failed"));
}

TEST_F(HistoryGroupTest, AModelOfTheGroupShowsTheActiveHistory) {
    HistoryModel model(&group);
    EXPECT_EQ(model.rowCount(), 0);
    group.setActiveHistory(&second);
    EXPECT_EQ(model.history(), &second);
    // One row for the state before any entry, plus Paint and the undone Erase. A group with no
    // active history gives no rows at all, not even that first one.
    EXPECT_EQ(model.rowCount(), 3);
    group.setActiveHistory(&first);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_TRUE(model.index(1).data(HistoryModel::CleanRole).toBool());
}

TEST_F(HistoryGroupTest, ASlotMayDestroyTheGroup) {
    History third;
    record(third.manager(), "Cut", firstValue);
    auto* shortLived = new HistoryGroup;
    ASSERT_TRUE(shortLived->addHistory(&third));
    QStringList seen;
    qtfixture::logSignals(shortLived, seen);
    // Connected after the logger, so canUndo=1 is logged before the group is deleted. The group is
    // still inside setActiveHistory then, and must not touch itself or send the undoText and index
    // signals that would normally follow.
    QObject::connect(shortLived, &HistoryGroup::canUndoChanged, [&] { delete shortLived; });
    shortLived->setActiveHistory(&third);
    EXPECT_EQ(seen, QStringList({"canUndo=1"}));
    record(third.manager(), "After", firstValue);  // nobody left to tell
    EXPECT_EQ(third.index(), 2);
}

TEST_F(HistoryGroupTest, TheManagersAreTheMembersOfItsHistoryGroup) {
    EXPECT_EQ(group.historyGroup()->GetMembers(),
              std::vector<kest::fwk::CHistoryUndoManager*>({first.manager(), second.manager()}));
    group.setActiveHistory(&second);
    EXPECT_EQ(group.historyGroup()->GetActive(), second.manager());
    // A manager belongs to one group at most.
    HistoryGroup other;
    EXPECT_FALSE(other.addHistory(&first));
    // Making a history active normally adds it to the group, but this one's manager still belongs
    // to the other group. The call therefore changes nothing, neither the active history nor the
    // list.
    other.setActiveHistory(&first);
    EXPECT_EQ(other.activeHistory(), nullptr);
    EXPECT_TRUE(other.histories().isEmpty());
    group.removeHistory(&first);
    EXPECT_TRUE(other.addHistory(&first));
    EXPECT_EQ(group.historyGroup()->GetMembers(), std::vector<kest::fwk::CHistoryUndoManager*>({second.manager()}));
    EXPECT_EQ(group.historyGroup()->GetActive(), second.manager());
}

// One action over both documents: its undo from either undoes both, and is refused,
// with a message, while the other document has newer entries on top of its part.
TEST_F(HistoryGroupTest, ALinkedActionIsUndoneInEveryDocument) {
    {
        // Both records must happen while the scope is alive. Each history then shows one entry
        // under the scope's name instead of Replace, and the counters go from 1 to 11.
        kest::fwk::LinkedActionScope everywhere(group.historyGroup(), "Replace everywhere");
        record(first.manager(), "Replace", firstValue, 10);
        record(second.manager(), "Replace", secondValue, 10);
    }
    EXPECT_EQ(first.undoText(), QStringLiteral("Replace everywhere"));
    EXPECT_EQ(second.undoText(), QStringLiteral("Replace everywhere"));
    QObject owner;
    QAction* undo = group.createUndoAction(&owner);
    QStringList messages;
    QObject::connect(&group, &HistoryGroup::actionFailed,
                     [&](History*, const QString& message) { messages << message; });

    group.setActiveHistory(&first);
    EXPECT_TRUE(undo->isEnabled());
    QAction* firstUndo = first.createUndoAction(&owner);  // a history's own action follows as well
    // Puts an unlinked entry above second's part of the action. First itself has not changed, yet
    // its undo must become disabled, which shows that the actions also follow changes in the
    // linked document.
    record(second.manager(), "Newer", secondValue);       // a change elsewhere refuses first's undo
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(firstUndo->isEnabled());
    EXPECT_EQ(firstUndo->toolTip(), undo->toolTip());
    EXPECT_EQ(undo->toolTip(), "Undo Replace everywhere is refused: other documents have newer changes on top of it");
    // Through the history directly the step is refused, and through the group.
    EXPECT_FALSE(group.undo());
    EXPECT_EQ(firstValue, 11);

    second.undo();  // Newer
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_TRUE(firstUndo->isEnabled());
    EXPECT_EQ(undo->toolTip(), undo->text());
    // First is active, but the step takes 10 from both counters, 11 to 1 each, and leaves second
    // with its part to redo.
    undo->trigger();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(", ").toStdString();
    EXPECT_EQ(firstValue, 1);
    EXPECT_EQ(secondValue, 1);
    EXPECT_EQ(second.redoText(), QStringLiteral("Replace everywhere"));
}

// A history over a manager that outlives it takes the manager out of the group, so
// that it may join another one.
TEST_F(HistoryGroupTest, ADestroyedHistoryTakesItsManagerOutOfTheHistoryGroup) {
    kest::fwk::CHistoryUndoManager manager;
    {
        // The manager is declared outside this block, so leaving it destroys the history alone.
        History view(&manager);
        ASSERT_TRUE(group.addHistory(&view));
        group.setActiveHistory(&view);
        EXPECT_EQ(group.historyGroup()->GetActive(), &manager);
    }
    EXPECT_EQ(group.historyGroup()->GetMembers(),
              std::vector<kest::fwk::CHistoryUndoManager*>({first.manager(), second.manager()}));
    EXPECT_EQ(group.historyGroup()->GetActive(), nullptr);
    History again(&manager);
    HistoryGroup other;
    EXPECT_TRUE(other.addHistory(&again));
}

TEST_F(HistoryGroupTest, ADestroyedHistoryLeavesTheGroup) {
    auto* third = new History;
    record(third->manager(), "Cut", firstValue);
    // Never passed to addHistory: becoming active is enough to make it the third member.
    group.setActiveHistory(third);
    EXPECT_EQ(group.histories().size(), 3);
    QList<History*> actives;
    QObject::connect(&group, &HistoryGroup::activeHistoryChanged, [&](History* h) { actives << h; });
    // Drops what was logged when third became active, leaving the signals its destruction causes.
    log.clear();
    delete third;
    EXPECT_EQ(group.activeHistory(), nullptr);
    EXPECT_EQ(actives, QList<History*>({nullptr}));
    EXPECT_EQ(group.histories(), QList<History*>({&first, &second}));
    EXPECT_EQ(group.historyGroup()->GetMemberCount(), 2u);  // its own manager went with it
    // The group falls back to the values of no active history: third was at index 1 and unsaved,
    // so index goes to 0 and clean to 1.
    EXPECT_EQ(log, QStringList({"canUndo=0", "undoText=", "index=0", "clean=1"})) << log.join(", ").toStdString();
    group.removeHistory(&first);
    EXPECT_EQ(group.histories(), QList<History*>({&second}));
}

}  // namespace
