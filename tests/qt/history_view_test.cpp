/*
 * Checks the list view over a history, or over a group of histories, as a user works with it:
 * clicks and keys move the history, and changes to the history move the view's current row. Row 0
 * is the state before the first command and row n the state after n commands, so a history with
 * two entries shows three rows.
 */
#include "qt_fixture.h"

#include <kest/fwk/qt/history.h>
#include <kest/fwk/qt/history_group.h>
#include <kest/fwk/qt/history_model.h>
#include <kest/fwk/qt/history_view.h>

#include <QPixmap>
#include <QTest>

#include <gmock/gmock.h>

namespace {

using kest::fwk::qt::History;
using kest::fwk::qt::HistoryGroup;
using kest::fwk::qt::HistoryModel;
using kest::fwk::qt::HistoryView;
using qtfixture::record;

// visualRect() is in viewport coordinates, so the clicks have to be sent to the viewport and not
// to the view itself.
QPoint centreOfRow(const HistoryView& view, int row) { return view.visualRect(view.model()->index(row, 0)).center(); }

// One line: clicks and keys move the history, no selection model to hand over.
TEST(HistoryView, ClicksAndKeysMoveTheHistory) {
    int value = 0;
    History history;
    record(history.manager(), "A", value);
    record(history.manager(), "B", value);
    HistoryView view(&history);
    view.resize(200, 200);
    view.show();
    // The window must be laid out and shown before row positions mean anything and input can reach
    // it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.currentIndex().row(), 2);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, centreOfRow(view, 1));
    EXPECT_EQ(history.index(), 1);
    EXPECT_EQ(value, 1);
    // Goes from row 1 to row 0, which undoes A as well.
    QTest::keyClick(&view, Qt::Key_Up);
    EXPECT_EQ(history.index(), 0);
    // The other direction: the history moves by itself and the view's current row has to follow.
    history.redo();
    EXPECT_EQ(view.currentIndex().row(), 1);
    EXPECT_EQ(view.history(), &history);
    EXPECT_EQ(view.group(), nullptr);
}

// The label and the icon as QUndoView has them, set before or after the history.
TEST(HistoryView, EmptyLabelAndCleanIcon) {
    History history;
    HistoryView view;
    QPixmap saved(8, 8);
    saved.fill(Qt::green);
    view.setCleanIcon(QIcon(saved));
    view.setEmptyLabel("Opened");
    // Set last on purpose: the label and icon given while the view had no history must still apply
    // to this one.
    view.setHistory(&history);
    EXPECT_EQ(view.emptyLabel(), "Opened");
    EXPECT_FALSE(view.cleanIcon().isNull());
    const QModelIndex first = view.model()->index(0, 0);
    EXPECT_EQ(first.data().toString(), "Opened");
    EXPECT_FALSE(first.data(Qt::DecorationRole).value<QIcon>().isNull());  // a new history is clean
    EXPECT_EQ(view.historyModel(), view.model());
}

// Over a group the view shows whichever history is active, and clicks move that one.
TEST(HistoryView, FollowsTheActiveHistoryOfAGroup) {
    // The histories are declared before the group and the view, so they are destroyed after both.
    int first = 0;
    int second = 0;
    History one;
    History two;
    record(one.manager(), "One", first);
    record(two.manager(), "Two", second);
    record(two.manager(), "Two again", second);
    HistoryGroup group;
    group.setActiveHistory(&one);
    HistoryView view(&group);
    view.resize(200, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.model()->rowCount(), 2);
    group.setActiveHistory(&two);
    // Two entries and the starting state; the first history gave two rows for its single entry.
    EXPECT_EQ(view.model()->rowCount(), 3);
    EXPECT_EQ(view.group(), &group);
    EXPECT_EQ(view.history(), &two);
    // Row 1 of the second history undoes "Two again". The first history keeps its index 1.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, centreOfRow(view, 1));
    EXPECT_EQ(two.index(), 1);
    EXPECT_EQ(one.index(), 1);
    // With no active history even the row for the starting state disappears.
    group.setActiveHistory(nullptr);
    EXPECT_EQ(view.model()->rowCount(), 0);
}

}  // namespace
