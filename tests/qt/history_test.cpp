/*
 * Checks how a History passes on what happens in a CHistoryUndoManager: as signals, as readable
 * state and through undo and redo actions. The signal tests bring a history into a starting state,
 * attach a text log, run an operation and compare the whole log, so the order and the absence of
 * signals count as much as their values. The action tests trigger QActions and look at their text,
 * their enabled state and what the recorded commands did to a plain int. Where a test passes in
 * its own manager, it declares it before the History, so the manager outlives its observer.
 */
#include "qt_fixture.h"

#include <kest/fwk/qt/history.h>

#include <QAction>
#include <QKeySequence>
#include <QPointer>

#include <gmock/gmock.h>

#include <functional>
#include <memory>
#include <ostream>

namespace {

using kest::fwk::CHistoryUndoManager;
using kest::fwk::ComplexCommandScope;
using kest::fwk::qt::History;
using qtfixture::Outcome;
using qtfixture::record;

// One row of the signal table. setUp works on the bare manager before the log is attached, so
// nothing it causes appears in expected; operation then runs with the log listening. Both get the
// same int, which the recorded commands change.
struct SignalCase {
    const char* label;
    std::function<void(CHistoryUndoManager*, int&)> setUp;
    std::function<void(History&, int&)> operation;
    QStringList expected;
};

// GoogleTest finds this overload by its name and argument type and prints the label for a failing
// row; without it the row would be dumped as raw bytes.
void PrintTo(const SignalCase& row, std::ostream* out) { *out << row.label; }

// Holds no state of its own: the test body builds a new History and int for each row, so rows
// cannot influence one another.
class HistorySignals : public ::testing::TestWithParam<SignalCase> {};

// Every signal once, only for the values that changed, after the change, whichever
// way the change came (the object's slots or the manager directly).
TEST_P(HistorySignals, EmitsEachChangedValueOnceAfterTheChange) {
    const SignalCase& row = GetParam();
    int value = 0;
    History history;
    // Rows that start from an empty history pass nullptr, which gives an empty std::function;
    // calling that would throw std::bad_function_call.
    if (row.setUp) {
        row.setUp(history.manager(), value);
    }
    // The log is attached after the set-up, so it holds the operation's signals and no earlier
    // ones.
    QStringList log;
    qtfixture::logSignals(&history, log);
    row.operation(history, value);
    EXPECT_EQ(log, row.expected) << log.join(QStringLiteral(", ")).toStdString();
}

// Leaves three undoable entries, index 3 and value 3, the starting point for the rows that jump or
// trim.
void threeSteps(CHistoryUndoManager* manager, int& value) {
    record(manager, "A", value);
    record(manager, "B", value);
    record(manager, "C", value);
}

// Within one telling the entries keep a fixed order: history, canUndo, canRedo, undoText,
// redoText, index, clean. A value that stayed the same is left out, so the first recording shows
// no canRedo or redoText.
INSTANTIATE_TEST_SUITE_P(Table, HistorySignals,
                         ::testing::Values(SignalCase{"first_recording",
                                                      nullptr,
                                                      [](History& h, int& v) { record(h.manager(), "A", v); },
                                                      {"history", "canUndo=1", "undoText=A", "index=1", "clean=0"}},
                                           SignalCase{"undo",
                                                      [](CHistoryUndoManager* m, int& v) { record(m, "A", v); },
                                                      [](History& h, int&) { EXPECT_TRUE(h.undo()); },
                                                      {"history", "canUndo=0", "canRedo=1", "undoText=", "redoText=A",
                                                       "index=0", "clean=1"}},
                                           SignalCase{"set_clean_alone",
                                                      [](CHistoryUndoManager* m, int& v) { record(m, "A", v); },
                                                      [](History& h, int&) { h.setClean(); },
                                                      {"clean=1"}},
                                           SignalCase{"recording_leaves_the_saved_point",
                                                      [](CHistoryUndoManager* m, int& v) {
                                                          record(m, "A", v);
                                                          // The saved point is index 1. B moves the index to 2
                                                          // and makes the history modified, while canUndo was
                                                          // already true and is therefore not signalled.
                                                          m->SetClean();
                                                      },
                                                      [](History& h, int& v) { record(h.manager(), "B", v); },
                                                      {"history", "undoText=B", "index=2", "clean=0"}},
                                           SignalCase{"undo_back_to_the_saved_point",
                                                      [](CHistoryUndoManager* m, int& v) {
                                                          record(m, "A", v);
                                                          // Saved at index 1, then B at index 2: the one undo
                                                          // lands exactly on the saved point, which is why
                                                          // clean=1 is expected although the index is not 0.
                                                          m->SetClean();
                                                          record(m, "B", v);
                                                      },
                                                      [](History& h, int&) { h.undo(); },
                                                      {"history", "canRedo=1", "undoText=A", "redoText=B", "index=1",
                                                       "clean=1"}},
                                           SignalCase{"set_index_over_three_entries_is_one_change",
                                                      threeSteps,
                                                      [](History& h, int& v) {
                                                          // Undoes C, B and A in a single call. The log must
                                                          // not show the stops at index 2 and 1, only the end
                                                          // state, where A is the next command to redo.
                                                          EXPECT_TRUE(h.setIndex(0));
                                                          EXPECT_EQ(v, 0);
                                                      },
                                                      {"history", "canUndo=0", "canRedo=1", "undoText=", "redoText=A",
                                                       "index=0", "clean=1"}},
                                           SignalCase{"set_index_past_the_end_changes_nothing",
                                                      threeSteps,
                                                      [](History& h, int&) {
                                                          // Three entries allow the indexes 0 to 3, because an
                                                          // index counts the commands done. Both 4 and -1 are
                                                          // refused with false, and the empty log shows that
                                                          // neither moves anything.
                                                          EXPECT_FALSE(h.setIndex(4));
                                                          EXPECT_FALSE(h.setIndex(-1));
                                                      },
                                                      {}},
                                           SignalCase{"a_failing_undo_drops_its_entry",
                                                      [](CHistoryUndoManager* m, int& v) {
                                                          record(m, "A", v);
                                                          // The index goes from 2 to 1 and A becomes the next
                                                          // command to undo. The expected list has no canRedo,
                                                          // so the failed entry is not offered for redo
                                                          // either.
                                                          record(m, "Bad", v, 1, Outcome::Fail);
                                                      },
                                                      [](History& h, int&) { EXPECT_FALSE(h.undo()); },
                                                      {"history", "undoText=A", "index=1"}},
                                           SignalCase{"a_throwing_undo_signals_before_the_exception_leaves",
                                                      [](CHistoryUndoManager* m, int& v) {
                                                          // This is the sole entry, so dropping it brings the
                                                          // index back to 0. No clean=1 is expected: the undo
                                                          // did not complete, so index 0 no longer stands for
                                                          // the saved state.
                                                          record(m, "Bad", v, 1, Outcome::Throw);
                                                      },
                                                      [](History& h, int&) {
                                                          // Catching the exception here lets the test body go
                                                          // on to compare the log.
                                                          EXPECT_THROW(h.undo(), std::runtime_error);
                                                      },
                                                      {"history", "canUndo=0", "undoText=", "index=0"}},
                                           SignalCase{"depth_zero_clears_both_stacks",
                                                      [](CHistoryUndoManager* m, int& v) {
                                                          threeSteps(m, v);
                                                          // After this undo both stacks have entries, with
                                                          // index 2, undo text B and redo text C, so the row
                                                          // can show both being emptied. The history stays
                                                          // modified at index 0, as the commands were
                                                          // forgotten and not undone.
                                                          m->Undo();
                                                      },
                                                      [](History& h, int&) { h.manager()->SetUndoDepth(0); },
                                                      {"history", "canUndo=0", "canRedo=0",
                                                       "undoText=", "redoText=", "index=0"}},
                                           SignalCase{"a_group_is_one_entry_from_its_opening",
                                                      nullptr,
                                                      [](History& h, int& v) {
                                                          // Opening the scope causes the first telling,
                                                          // recording A the second, and the scope's destructor
                                                          // at the end of the lambda the third. That last one
                                                          // makes the group undoable under its own name,
                                                          // Paste, and not under A.
                                                          ComplexCommandScope group(h.manager(), "Paste");
                                                          record(h.manager(), "A", v);
                                                      },
                                                      // While the group is open there is nothing to undo and no text;
                                                      // the recording into it changes the document at the same index.
                                                      {"history", "index=1", "clean=0", "history", "index=1", "history",
                                                       "canUndo=1", "undoText=Paste"}},
                                           SignalCase{"a_cancelled_group_leaves_no_entry",
                                                      nullptr,
                                                      [](History& h, int& v) {
                                                          ComplexCommandScope group(h.manager(), "Paste");
                                                          record(h.manager(), "A", v);
                                                          // Cancelling undoes A, so the value is 0 again and
                                                          // the index returns from 1 to 0. That is the saved
                                                          // point of a new history, hence the closing clean=1.
                                                          EXPECT_TRUE(group.Cancel());
                                                          EXPECT_EQ(v, 0);
                                                      },
                                                      {"history", "index=1", "clean=0", "history", "index=1", "history",
                                                       "index=0", "clean=1"}},
                                           SignalCase{"nothing_to_undo_signals_nothing",
                                                      nullptr,
                                                      [](History& h, int&) { EXPECT_FALSE(h.undo()); },
                                                      {}}),
                         [](const ::testing::TestParamInfo<SignalCase>& row) { return std::string(row.param.label); });

TEST(History, ReadsTheManagerItWasGiven) {
    int value = 0;
    CHistoryUndoManager manager;
    threeSteps(&manager, value);
    // Stepping back once puts the manager in the middle, with A and B done and C to redo, so that
    // index, count and clean index cannot all be right by being 0 or equal to the count.
    manager.Undo();
    manager.SetClean();
    {
        // The History joins a manager that already has entries, so what it reports must come from
        // the manager and not from signals it has seen.
        History history(&manager);
        EXPECT_EQ(history.manager(), &manager);
        EXPECT_EQ(history.count(), 3);
        EXPECT_EQ(history.index(), 2);
        EXPECT_EQ(history.cleanIndex(), 2);
        EXPECT_TRUE(history.isClean());
        EXPECT_EQ(history.undoText(), QStringLiteral("B"));
        EXPECT_EQ(history.redoText(), QStringLiteral("C"));
        // text() counts through done and undone entries alike: 0 is A, and 2 is C, which waits for
        // redo. Positions outside 0 to 2 give an empty string.
        EXPECT_EQ(history.text(0), QStringLiteral("A"));
        EXPECT_EQ(history.text(2), QStringLiteral("C"));
        EXPECT_EQ(history.text(3), QString());
        EXPECT_EQ(history.text(-1), QString());
        EXPECT_EQ(history.property("index").toInt(), 2);
        // Writing the property travels like setIndex(): B and A are undone, taking the value from
        // 2 to 0.
        EXPECT_TRUE(history.setProperty("index", 0));
        EXPECT_EQ(value, 0);
    }
    // Unregistered: the manager tells nobody any more.
    record(&manager, "D", value);
    // D was recorded at index 0, after A and B had been undone through the property, so it is the
    // one entry that can be undone.
    EXPECT_EQ(manager.GetUndoCount(), 1u);
}

// A slot that changes the history while a signal is out: the manager folds that
// change into the telling under way, the rest of the walk reads the history afresh,
// and the last value each signal carried is the current one.
TEST(History, ASlotThatUndoesMeanwhileLeavesTheLastSignalledValuesCurrent) {
    int value = 0;
    History history;
    QStringList log;
    bool undone = false;
    // Connected before the log, and Qt calls slots in the order of connection. The nested undo has
    // therefore already happened when the log writes canUndo=1.
    QObject::connect(&history, &History::canUndoChanged, [&](bool canUndo) {
        // The flag limits the slot to a single undo, so it cannot go on changing the history from
        // inside its own signal.
        if (canUndo && !undone) {
            undone = true;
            history.undo();
        }
    });
    qtfixture::logSignals(&history, log);
    // The first telling logs canUndo=1 and then meets the undone state: canRedo=1, redoText=A,
    // index=0, with no undoText because it is empty again. The second telling corrects canUndo to
    // 0.
    record(history.manager(), "A", value);
    EXPECT_EQ(value, 0);
    // The index stays 0, but the document changed twice: each telling says so.
    EXPECT_EQ(log, QStringList({"history", "canUndo=1", "canRedo=1", "redoText=A", "index=0", "history", "canUndo=0",
                                "index=0"}))
        << log.join(", ").toStdString();
    EXPECT_FALSE(history.canUndo());
    EXPECT_EQ(history.index(), 0);
}

TEST(History, ASlotMayDestroyTheObjectAndNothingMoreIsEmitted) {
    int value = 0;
    CHistoryUndoManager manager;
    // Created without a parent, since the slot below deletes it; the QPointer turns null at that
    // moment and lets the test see it.
    QPointer<History> history = new History(&manager);
    QStringList log;
    qtfixture::logSignals(history.data(), log);
    // Connected after the log, so "history" is written before the object dies. The emitting code
    // must notice the deletion and touch no member afterwards.
    QObject::connect(history, &History::historyChanged, [&] { delete history.data(); });
    record(&manager, "A", value);
    EXPECT_TRUE(history.isNull());
    EXPECT_EQ(log, QStringList({"history"}));
    record(&manager, "B", value);  // nobody registered any more
    EXPECT_EQ(manager.GetUndoCount(), 2u);
}

// A throwing slot is a throwing observer: the change is made, the other signals are
// still emitted, and the exception reaches the caller of the manager's operation.
TEST(History, ASlotThatThrowsStopsNoOtherSignal) {
    int value = 0;
    History history;
    // Connected ahead of the log's own slot, so the exception keeps canUndo out of the log. Its
    // absence from both expected lists is the effect of the throw, while the signals after it
    // still arrive.
    QObject::connect(&history, &History::canUndoChanged, [](bool) { throw std::runtime_error("slot"); });
    QStringList log;
    qtfixture::logSignals(&history, log);
    EXPECT_THROW(record(history.manager(), "A", value), std::runtime_error);
    EXPECT_EQ(log, QStringList({"history", "undoText=A", "index=1", "clean=0"})) << log.join(", ").toStdString();
    EXPECT_EQ(history.manager()->GetUndoCount(), 1u);
    // The undo changes canUndo back to false and makes the same slot throw again, so the second
    // half checks the path through History::undo() from an empty log.
    log.clear();
    EXPECT_THROW(history.undo(), std::runtime_error);
    EXPECT_EQ(log, QStringList({"history", "canRedo=1", "undoText=", "redoText=A", "index=0", "clean=1"}))
        << log.join(", ").toStdString();
}

// One way to word an undo action: the prefix handed to createUndoAction(), the text expected once
// "Move" can be undone, and the text while there is nothing to undo.
struct ActionTextCase {
    const char* label;
    const char* prefix;
    const char* withEntry;
    const char* withNone;
};

void PrintTo(const ActionTextCase& row, std::ostream* out) { *out << row.label; }

class ActionTexts : public ::testing::TestWithParam<ActionTextCase> {};

TEST_P(ActionTexts, FollowTheNextCommand) {
    const ActionTextCase& row = GetParam();
    int value = 0;
    History history;
    // Declared after the history, so it is destroyed first and takes the action with it while the
    // history still exists.
    QObject owner;
    QAction* undo = history.createUndoAction(&owner, QString::fromUtf8(row.prefix));
    EXPECT_EQ(undo->parent(), &owner);
    EXPECT_EQ(undo->text(), QString::fromUtf8(row.withNone));
    record(history.manager(), "Move", value);
    EXPECT_EQ(undo->text(), QString::fromUtf8(row.withEntry));
}

// An empty prefix falls back to "Undo", and a plain prefix is followed by a space and the
// command's text. With %1 the command's text goes into that place; with no command, "Take %1 back"
// becomes "Take back" with a single space.
INSTANTIATE_TEST_SUITE_P(Table, ActionTexts,
                         ::testing::Values(ActionTextCase{"default", "", "Undo Move", "Undo"},
                                           ActionTextCase{"prefix", "Take back", "Take back Move", "Take back"},
                                           ActionTextCase{"format", "Take %1 back", "Take Move back", "Take back"}),
                         [](const ::testing::TestParamInfo<ActionTextCase>& row) {
                             return std::string(row.param.label);
                         });

TEST(HistoryActions, FollowTheHistoryAndRunUndoAndRedo) {
    int value = 0;
    History history;
    QObject owner;
    QAction* undo = history.createUndoAction(&owner);
    QAction* redo = history.createRedoAction(&owner);
    // Standard key bindings differ between platforms, so the test compares with Qt's own list and
    // not with fixed keys.
    EXPECT_EQ(undo->shortcuts(), QKeySequence::keyBindings(QKeySequence::Undo));
    EXPECT_EQ(redo->shortcuts(), QKeySequence::keyBindings(QKeySequence::Redo));
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());
    EXPECT_EQ(redo->text(), QStringLiteral("Redo"));

    record(history.manager(), "Move", value);
    EXPECT_TRUE(undo->isEnabled());
    // QAction::trigger() does nothing on a disabled action, so the value going back to 0 also
    // depends on the recording having enabled it.
    undo->trigger();
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_TRUE(redo->isEnabled());
    EXPECT_EQ(undo->text(), QStringLiteral("Undo"));
    EXPECT_EQ(redo->text(), QStringLiteral("Redo Move"));
    redo->trigger();
    EXPECT_EQ(value, 1);
    EXPECT_EQ(undo->text(), QStringLiteral("Undo Move"));
}

// Pairs the way a command's undo goes wrong with the exact message actionFailed must carry.
struct FailureCase {
    const char* label;
    Outcome undo;
    const char* message;
};

void PrintTo(const FailureCase& row, std::ostream* out) { *out << row.label; }

class ActionFailures : public ::testing::TestWithParam<FailureCase> {};

// Qt's event loop cannot carry an exception: the action reports it instead.
TEST_P(ActionFailures, AreReportedAndNotThrown) {
    int value = 0;
    History history;
    QObject owner;
    QAction* undo = history.createUndoAction(&owner);
    QStringList messages;
    QObject::connect(&history, &History::actionFailed, [&](const QString& message) { messages << message; });
    record(history.manager(), "Save", value, 1, GetParam().undo);
    EXPECT_NO_THROW(undo->trigger());
    EXPECT_EQ(messages, QStringList({QString::fromUtf8(GetParam().message)}));
    EXPECT_EQ(history.count(), 0);  // the command left the history
    // The failed command was the sole entry, so once it is dropped nothing is left to undo.
    EXPECT_FALSE(undo->isEnabled());
}

// A plain failure names the action and the command; a thrown one adds the reason after a colon.
INSTANTIATE_TEST_SUITE_P(Table, ActionFailures,
                         ::testing::Values(FailureCase{"failing", Outcome::Fail, "Undo Save failed"},
                                           FailureCase{"throwing", Outcome::Throw, "Undo Save failed: disk gone"}),
                         [](const ::testing::TestParamInfo<FailureCase>& row) { return std::string(row.param.label); });

TEST(HistoryActions, OutliveTheirHistoryDisabled) {
    int value = 0;
    CHistoryUndoManager manager;
    // Owns the action and lives outside the inner block, so the action is still there after the
    // History is destroyed.
    QObject owner;
    QAction* undo = nullptr;
    {
        History history(&manager);
        undo = history.createUndoAction(&owner);
        record(&manager, "Move", value);
        EXPECT_TRUE(undo->isEnabled());
    }
    EXPECT_FALSE(undo->isEnabled());
    // Must do nothing: the manager still holds Move, but the History the action worked through is
    // gone, so the value stays 1.
    undo->trigger();
    EXPECT_EQ(value, 1);
}

}  // namespace
