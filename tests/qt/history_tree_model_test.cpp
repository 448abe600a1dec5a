/*
 * Checks the model that shows a branching history as a tree, and that selecting a state in it
 * travels there. The fixture builds a small history with one abandoned branch, and the tests
 * compare the model's rows as indented text. Changes are made through the manager or through the
 * model's selection, and each must show up on the other side. A model tester watches the fixture's
 * model throughout.
 */
#include "qt_fixture.h"

#include <kest/fwk/qt/history.h>
#include <kest/fwk/qt/history_tree_model.h>

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QSignalSpy>

#include <gmock/gmock.h>

namespace {

using kest::fwk::qt::History;
using kest::fwk::qt::HistoryTreeModel;
using qtfixture::Outcome;
using qtfixture::record;

// The tree as a panel draws it: each state's name, indented by its level, "*" current.
QStringList treeOf(const HistoryTreeModel& model, const QModelIndex& parent = QModelIndex(), int level = 0) {
    // Depth first, so a fork's children stand directly below it and before its next sibling: b
    // under a gives "a", "  b", then "x".
    QStringList rows;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        rows << QString(level * 2, ' ') + index.data().toString() +
                    (index.data(HistoryTreeModel::CurrentRole).toBool() ? "*" : "");
        rows << treeOf(model, index, level + 1);
    }
    return rows;
}

// The members depend on one another in the order declared: manager, history, model, tester.
// Destruction runs backwards, so none of them outlives what it observes. In Fatal mode the tester
// aborts on the first inconsistency in the model.
class HistoryTreeModelTest : public ::testing::Test {
protected:
    HistoryTreeModelTest() : model(&history), tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal) {
        // Branching has to be on before x is recorded, so that b is kept beside it. The states are
        // numbered in recording order: a is 1, b is 2 and x is 3.
        manager.SetBranching(true);
        record(&manager, "a", value);
        record(&manager, "b", value);
        manager.Undo();
        record(&manager, "x", value);  // a -> b abandoned, a -> x the path
    }

    int value = 0;
    kest::fwk::CHistoryUndoManager manager;
    History history{&manager};
    HistoryTreeModel model;
    QAbstractItemModelTester tester;
};

TEST_F(HistoryTreeModelTest, ThePathIsTheTopLevelAndBranchesAreChildrenOfTheirFork) {
    EXPECT_EQ(treeOf(model), QStringList({"<start>", "a", "  b", "x*"}));
    manager.Undo();
    // From state a, branch 0 is the older one, b. The redo then follows it, so b joins the path
    // and x becomes the child.
    manager.SelectBranch(0);
    manager.Redo();
    EXPECT_EQ(treeOf(model), QStringList({"<start>", "a", "  x", "b*"}));
    EXPECT_EQ(model.indexOf(3).data().toString(), "x");
    EXPECT_FALSE(model.indexOf(9).isValid());
}

TEST_F(HistoryTreeModelTest, MakingAStateCurrentGoesThere) {
    // Setting the current index is the whole request: x is undone and b redone, taking the value
    // from 2 to 1 and back to 2.
    model.selectionModel()->setCurrentIndex(model.indexOf(2), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(value, 2) << "a and b done";
    EXPECT_EQ(manager.GetSequence(), 2u);
    EXPECT_EQ(model.selectionModel()->currentIndex().data().toString(), "b");
    EXPECT_EQ(treeOf(model), QStringList({"<start>", "a", "  x", "b*"}));
}

TEST_F(HistoryTreeModelTest, AFailedTravelIsReportedAndTheCurrentStateShowsWhereItStopped) {
    // Sits on top of x, so the way to b begins by undoing it, and that throws.
    record(&manager, "stuck", value, 1, Outcome::Throw);
    QSignalSpy failed(&history, &History::actionFailed);
    model.selectionModel()->setCurrentIndex(model.indexOf(2), QItemSelectionModel::ClearAndSelect);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_THAT(failed.at(0).at(0).toString().toStdString(), ::testing::HasSubstr("disk gone"));
    // The selection must not stay on the requested row, but has to return to the state that is
    // really current.
    EXPECT_TRUE(model.selectionModel()->currentIndex().data(HistoryTreeModel::CurrentRole).toBool());
}

TEST_F(HistoryTreeModelTest, NoRowsWithBranchingOffOrOnceTheHistoryIsGone) {
    manager.SetBranching(false);
    EXPECT_EQ(model.rowCount(), 0);
    manager.SetBranching(true);
    // Counts top-level rows: the start, a and x.
    EXPECT_EQ(model.rowCount(), 3);
    {
        kest::fwk::CHistoryUndoManager other;
        // On the heap so that it can be deleted before the model, which must then report a null
        // history and no rows.
        History* gone = new History(&other);
        HistoryTreeModel following(gone);
        delete gone;
        EXPECT_EQ(following.history(), nullptr);
        EXPECT_EQ(following.rowCount(), 0);
    }
}

}  // namespace
