/*
 * Checks that HistoryModel turns a history into rows, one for the state before any entry and one
 * per entry, and keeps them right through every kind of change tried here. Most tests record
 * commands through the history's manager, then compare the model's rows as strings. Control also
 * runs the other way: moving the current row in the model's selection undoes or redoes until the
 * history stands there. A model tester watches the signals throughout, and ViewCopy checks that
 * the rows reported as changed are enough to keep a view up to date.
 */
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

#include <functional>
#include <string>

namespace {

using kest::fwk::qt::History;
using kest::fwk::qt::HistoryModel;
using qtfixture::Outcome;
using qtfixture::record;

// Row r: "<name>|current|clean|undone" as a panel would draw it.
QStringList rowsOf(const HistoryModel& model) {
    // The marks are appended in a fixed order, so a row that is both current and clean reads
    // "<empty>|current|clean" and can be compared as plain text.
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
    // The model is attached to an empty history before the tester wraps it. Fatal mode stops the
    // run at the first inconsistent signal, so a test need not check the tester itself.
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
    // Row numbers equal history indexes. Three records and one undo leave index 2, so B is
    // current, C lies beyond it, and the saved point stays at 1.
    EXPECT_EQ(rowsOf(model), QStringList({"<empty>", "A|clean", "B|current", "C|undone"}));
    EXPECT_EQ(model.selectionModel()->currentIndex().row(), 2);
    EXPECT_TRUE(model.selectionModel()->isRowSelected(2, QModelIndex()));

    record(history.manager(), "D", value);  // discards C
    EXPECT_EQ(rowsOf(model), QStringList({"<empty>", "A|clean", "B", "D|current"}));
    // One entry may remain, so D moves from row 3 to row 1 and no row is marked clean any more.
    history.manager()->SetUndoDepth(1);  // trims A and B: the saved point goes with them
    EXPECT_EQ(rowsOf(model), QStringList({"<empty>", "D|current"}));
}

TEST_F(HistoryModelTest, MakingARowCurrentMovesTheHistoryThereInOneChange) {
    record(history.manager(), "A", value);
    record(history.manager(), "B", value);
    record(history.manager(), "C", value);
    QSignalSpy changes(&history, &History::historyChanged);
    // Going from index 3 to 0 takes three undos, yet historyChanged must arrive once. Row 0 is
    // clean because a new history starts saved there.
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
    // Asks for row 0 from index 3. The jump cannot get past Bad, so the selection, already moved
    // to row 0 by this call, has to be brought back to where the history really stopped.
    model.selectionModel()->setCurrentIndex(model.index(0), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(messages, QStringList({"Going to \"<empty>\" failed: disk gone"}));
    // C was undone, then Bad threw and left the history.
    EXPECT_EQ(rowsOf(model), QStringList({"<empty>", "A|current", "C|undone"}));
    EXPECT_EQ(model.selectionModel()->currentIndex().row(), 1);
}

// A slot that changes the history while the model is being told: the model's rows
// stay consistent (the tester checks every signal) and end at the current history.
TEST_F(HistoryModelTest, FollowsAChangeMadeFromASlotMeanwhile) {
    // Acts on the third record alone. The trim leaves C as the single entry, at index 1, so a
    // nested indexChanged with that value does not trim again.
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
    // Must come after setModel, which gives the view a selection model of its own. Sharing the
    // model's one is what lets a click or an arrow key in the view move the history.
    view.setSelectionModel(model.selectionModel());
    view.resize(200, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QRect first = view.visualRect(model.index(1));
    // Row 1 is the state after A, so the click undoes B. The rectangle is in viewport coordinates,
    // so the click goes to the viewport and not to the view.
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
    // Row 0 carries the icon because the history was saved while still empty.
    EXPECT_FALSE(model.index(0).data(Qt::DecorationRole).value<QIcon>().isNull());

    History other;
    record(other.manager(), "X", value);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.setHistory(&other);
    EXPECT_EQ(resets.count(), 1);
    // The label belongs to the model and survives the switch. The other history was never saved
    // after X, so its clean mark stays on row 0.
    EXPECT_EQ(rowsOf(model), QStringList({"Opened|clean", "X|current"}));
    record(history.manager(), "Y", value);  // no longer followed
    EXPECT_EQ(model.rowCount(), 2);
}

TEST_F(HistoryModelTest, AHistoryDestroyedLeavesNoRows) {
    auto* shortLived = new History;
    record(shortLived->manager(), "X", value);
    model.setHistory(shortLived);
    EXPECT_EQ(model.rowCount(), 2);
    // The model must let go of the history by itself. It ends with no rows, unlike an empty
    // history, which still has one.
    delete shortLived;
    EXPECT_EQ(model.history(), nullptr);
    EXPECT_EQ(model.rowCount(), 0);
}

// A view's copy of the rows, refreshed only where the model reports a change: it
// goes wrong when a row that reads differently is not reported.
class ViewCopy {
public:
    // Takes its first copy at the end of the constructor. From then on a full reread happens on a
    // reset alone; the other handlers touch just the rows named in the signal.
    explicit ViewCopy(HistoryModel& model) : m_model(model) {
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { m_rows = rowsOf(m_model); });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int first, int last) {
            // Going upwards puts each new row at its final place: for rows 3 to 4, row 3 is
            // inserted before row 4 is.
            for (int row = first; row <= last; ++row) m_rows.insert(row, read(row));
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int first, int last) {
            // The signal's last row is inclusive while erase stops before its end, hence the + 1:
            // rows 1 to 2 erase two strings.
            m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
        });
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                             for (int row = topLeft.row(); row <= bottomRight.row(); ++row) m_rows[row] = read(row);
                             // Counts rows, not signals: a range from 2 to 4 adds 3. Inserted and
                             // removed rows are not counted.
                             reported += bottomRight.row() - topLeft.row() + 1;
                         });
        m_rows = rowsOf(model);
    }
    const QStringList& rows() const { return m_rows; }
    int reported = 0;

private:
    // Builds all rows to pick one, which keeps the format identical to rowsOf. A row outside the
    // model gives an empty string.
    QString read(int row) const { return rowsOf(m_model).value(row); }
    HistoryModel& m_model;
    QStringList m_rows;
};

/// Renames itself as it takes the next keystroke in.
class Typing : public kest::fwk::CBaseCommand, public kest::fwk::IMergeableCommand {
public:
    explicit Typing(int keys) : CBaseCommand("typed 1"), m_keys(keys) {}
    bool DoAction() override { return true; }
    bool UndoAction() override { return true; }
    kest::fwk::MergeResult MergeWith(kest::fwk::ICommand* next) override {
        Typing* typed = dynamic_cast<Typing*>(next);
        // Any other command type is refused and so keeps an entry of its own.
        if (!typed) return kest::fwk::MergeResult::kRefused;
        m_keys += typed->m_keys;
        // Two single keys turn "typed 1" into "typed 2". The number of rows stays the same, so a
        // view learns of the new text only if the model reports that row as changed.
        SetName(("typed " + std::to_string(m_keys)).c_str());
        return kest::fwk::MergeResult::kMerged;
    }

private:
    int m_keys;
};

void type(kest::fwk::CHistoryUndoManager* manager) {
    kest::fwk::RefCountedAutoPtr<kest::fwk::ICommand> key(new Typing(1));
    manager->ExecuteCommand(key, true);
}

// The steps share one history and depend on their order. The first records and the save reach
// index 4, undoing two gives 2 and the redo 3. Recording E then discards D, whose row held the
// clean mark.
TEST_F(HistoryModelTest, AViewToldOnlyTheChangedRowsReadsWhatTheModelReads) {
    ViewCopy view(model);
    kest::fwk::CHistoryUndoManager* const m = history.manager();
    const struct {
        const char* name;
        std::function<void()> edit;
    } steps[] = {
        {"record", [&] { record(m, "A", value); }},
        {"record more", [&] { record(m, "B", value), record(m, "C", value), record(m, "D", value); }},
        {"save", [&] { history.setClean(); }},
        {"undo two at once", [&] { m->UndoSteps(2); }},
        {"redo", [&] { history.redo(); }},
        {"record over the redo entry", [&] { record(m, "E", value); }},
        {"type", [&] { type(m); }},
        {"type into the same entry", [&] { type(m); }},
        {"a failed undo leaves",
         [&] {
             // F lies on top, so the failure comes in the middle of a multi-step undo, after one
             // step has succeeded.
             record(m, "Bad", value, 1, Outcome::Fail);
             record(m, "F", value);
             m->UndoSteps(3);
         }},
        {"an empty group taken back",
         [&] {
             // Nothing is recorded between opening and closing, so the view must not be left with
             // a row that the model lacks.
             m->CreateComplex("empty", nullptr);
             m->CloseComplex();
         }},
        {"a group",
         [&] {
             m->CreateComplex("group", nullptr);
             record(m, "child", value);
             m->CloseComplex();
         }},
        {"trim the oldest", [&] { m->SetUndoDepth(2); }},
        {"undo all", [&] { m->UndoSteps(5); }},
        {"clear", [&] { m->ClearUndoStack(); }},
        {"record after clearing", [&] { record(m, "G", value); }},
    };
    // Compared after each step, so a row that went unreported is blamed on the edit that changed
    // it.
    for (const auto& step : steps) {
        step.edit();
        EXPECT_EQ(view.rows(), rowsOf(model)) << step.name;
    }
}

// A push into a long history reports the current marks moving, not every row.
TEST_F(HistoryModelTest, APushReportsTheRowsItChangedNotTheHistory) {
    for (int i = 0; i < 500; ++i) record(history.manager(), "A", value);
    // Created after the 500 records, so its count covers just the three edits below.
    ViewCopy view(model);
    record(history.manager(), "B", value);
    history.undo();
    history.setClean();
    // Five existing rows read differently: the push takes the current mark from row 500, the undo
    // changes rows 501 and 500, and the save moves the clean mark from row 0 to row 500. Reporting
    // everything from row 0 to row 500 even once would add 501.
    EXPECT_LE(view.reported, 6);
    EXPECT_EQ(view.rows(), rowsOf(model));
}

// The model's change observer leaves with the History that registered it, also when
// the manager lives on.
TEST_F(HistoryModelTest, AHistoryOverAHostsManagerDestroyedFirstLeavesItUnwatched) {
    // Outlives the History built over it, so it can still record, and notify any observer left
    // behind, after that History is gone.
    kest::fwk::CHistoryUndoManager manager;
    auto* shortLived = new History(&manager);
    model.setHistory(shortLived);
    record(&manager, "X", value);
    EXPECT_EQ(model.rowCount(), 2);
    delete shortLived;
    record(&manager, "Y", value);  // would reach a model no longer following it
    EXPECT_EQ(model.rowCount(), 0);
}

}  // namespace
