#include "qt_fixture.h"

#include <kest/fwk/qt/history.h>
#include <kest/fwk/qt/history_model.h>

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QListView>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>

#include <gmock/gmock.h>

namespace {

using kest::fwk::qt::History;
using kest::fwk::qt::HistoryModel;
using qtfixture::Outcome;
using qtfixture::record;

// Row r: "<name>|current|clean|undone" as a panel would draw it.
QStringList rowsOf(const HistoryModel& model) {
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        QString text = index.data().toString();
        if (index.data(HistoryModel::CurrentRole).toBool()) text += "|current";
        if (index.data(HistoryModel::CleanRole).toBool()) text += "|clean";
        if (index.data(HistoryModel::UndoneRole).toBool()) text += "|undone";
        rows << text;
    }
    return rows;
}

class HistoryModelTest : public ::testing::Test {
protected:
    HistoryModelTest() : model(&history), tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal) {}

    int value = 0;
    History history;
    HistoryModel model;
    QAbstractItemModelTester tester;  // checks every signal the model emits against its rows
};

TEST_F(HistoryModelTest, HasARowPerPositionWithTheCurrentAndSavedOnesMarked) {
    EXPECT_EQ(rowsOf(model), QStringList({"<empty>|current|clean"}));
    record(history.manager(), "A", value);
    history.setClean();
    record(history.manager(), "B", value);
    record(history.manager(), "C", value);
    history.undo();
    EXPECT_EQ(rowsOf(model), QStringList({"<empty>", "A|clean", "B|current", "C|undone"}));
    EXPECT_EQ(model.selectionModel()->currentIndex().row(), 2);
    EXPECT_TRUE(model.selectionModel()->isRowSelected(2, QModelIndex()));

    record(history.manager(), "D", value);  // discards C
    EXPECT_EQ(rowsOf(model), QStringList({"<empty>", "A|clean", "B", "D|current"}));
    history.manager()->SetUndoDepth(1);  // trims A and B: the saved point goes with them
    EXPECT_EQ(rowsOf(model), QStringList({"<empty>", "D|current"}));
}

TEST_F(HistoryModelTest, MakingARowCurrentMovesTheHistoryThereInOneChange) {
    record(history.manager(), "A", value);
    record(history.manager(), "B", value);
    record(history.manager(), "C", value);
    QSignalSpy changes(&history, &History::historyChanged);
    model.selectionModel()->setCurrentIndex(model.index(0), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(rowsOf(model), QStringList({"<empty>|current|clean", "A|undone", "B|undone", "C|undone"}));
    model.selectionModel()->setCurrentIndex(model.index(2), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(history.index(), 2);
}

TEST_F(HistoryModelTest, AFailedJumpIsReportedAndTheCurrentRowShowsWhereItStopped) {
    record(history.manager(), "A", value);
    record(history.manager(), "Bad", value, 1, Outcome::Throw);
    record(history.manager(), "C", value);
    QStringList messages;
    QObject::connect(&history, &History::actionFailed, [&](const QString& message) { messages << message; });
    model.selectionModel()->setCurrentIndex(model.index(0), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(messages, QStringList({"Going to \"<empty>\" failed: disk gone"}));
    // C was undone, then Bad threw and left the history.
    EXPECT_EQ(rowsOf(model), QStringList({"<empty>", "A|current", "C|undone"}));
    EXPECT_EQ(model.selectionModel()->currentIndex().row(), 1);
}

// A slot that changes the history while the model is being told: the model's rows
// stay consistent (the tester checks every signal) and end at the current history.
TEST_F(HistoryModelTest, FollowsAChangeMadeFromASlotMeanwhile) {
    QObject::connect(&history, &History::indexChanged, [&](int index) {
        if (index == 3) history.manager()->SetUndoDepth(1);  // trims while the model is updating
    });
    record(history.manager(), "A", value);
    record(history.manager(), "B", value);
    record(history.manager(), "C", value);
    EXPECT_EQ(rowsOf(model), QStringList({"<empty>", "C|current"}));
    EXPECT_EQ(model.selectionModel()->currentIndex().row(), 1);
}

TEST_F(HistoryModelTest, WorksInAListViewClicked) {
    record(history.manager(), "A", value);
    record(history.manager(), "B", value);
    QListView view;
    view.setModel(&model);
    view.setSelectionModel(model.selectionModel());
    view.resize(200, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QRect first = view.visualRect(model.index(1));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
    EXPECT_EQ(history.index(), 1);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(view.currentIndex().row(), 1);
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(history.index(), 2);
}

TEST_F(HistoryModelTest, LabelIconAndAnotherHistory) {
    QPixmap saved(8, 8);
    saved.fill(Qt::green);
    model.setCleanIcon(QIcon(saved));
    model.setEmptyLabel("Opened");
    history.setClean();
    EXPECT_EQ(model.index(0).data().toString(), QStringLiteral("Opened"));
    EXPECT_FALSE(model.index(0).data(Qt::DecorationRole).value<QIcon>().isNull());

    History other;
    record(other.manager(), "X", value);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.setHistory(&other);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(rowsOf(model), QStringList({"Opened|clean", "X|current"}));
    record(history.manager(), "Y", value);  // no longer followed
    EXPECT_EQ(model.rowCount(), 2);
}

TEST_F(HistoryModelTest, AHistoryDestroyedLeavesNoRows) {
    auto* shortLived = new History;
    record(shortLived->manager(), "X", value);
    model.setHistory(shortLived);
    EXPECT_EQ(model.rowCount(), 2);
    delete shortLived;
    EXPECT_EQ(model.history(), nullptr);
    EXPECT_EQ(model.rowCount(), 0);
}

}  // namespace
