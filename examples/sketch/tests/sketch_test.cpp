// A session with the sketch program, step by step, through its real actions and
// widgets: after each step the drawing, the Undo and Redo actions and the history
// panel of the document are checked. The program's dialogs are answered as a user
// would, from a queue of answers given before the step.
#include "canvas.h"
#include "document_window.h"
#include "main_window.h"

#include <kest/fwk/function_command.h>
#include <kest/fwk/qt/history_model.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QListView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <memory>

using kest::fwk::qt::HistoryModel;
using sketch::DocumentWindow;
using sketch::MainWindow;
using sketch::Shape;

/// Answers the program's modal dialogs in turn. A dialog that comes with no answer
/// left is rejected and noted, so that an unexpected question fails the step
/// instead of hanging the session.
class Dialogs : public QObject {
public:
    using Answer = std::function<void(QWidget*)>;

    // Polling is what lets a step that blocks be answered. A dialog run modally keeps its caller
    // waiting in an event loop of its own, and the timer still fires in that loop, every 5 ms.
    Dialogs() {
        connect(&m_poll, &QTimer::timeout, this, &Dialogs::answer);
        m_poll.start(5);
    }
    // Must be called before the step that opens the dialogs. It replaces whatever the last step
    // left over and forgets what was seen, so seen() covers one step.
    void expect(const QList<Answer>& answers) {
        m_answers = answers;
        m_seen.clear();
    }
    /// What each dialog since expect() said (a message box's text, a file dialog's title).
    QStringList seen() const { return m_seen; }
    bool allAnswered() const { return m_answers.isEmpty(); }

    // The box must have the button asked for, since the pointer that button() returns is used
    // without a check. The click closes the box as a user's click would.
    static Answer press(QMessageBox::StandardButton button) {
        return [button](QWidget* dialog) { qobject_cast<QMessageBox*>(dialog)->button(button)->click(); };
    }
    // Works on Qt's own file dialog, which is a widget that can be found and cast. QFileDialog
    // declares accept() protected, so it is called by name through the meta-object.
    static Answer choose(const QString& path) {
        return [path](QWidget* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            files->selectFile(path);
            QMetaObject::invokeMethod(files, "accept");
        };
    }
    // Serves for message boxes and file dialogs alike, as both are QDialogs. It is also the
    // fallback when no answer is left.
    static Answer dismiss() {
        return [](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->reject(); };
    }

private:
    // Runs at each tick of the timer. The text is recorded before the answer is given, because the
    // answer closes the dialog, and an unexpected one is prefixed in the record before it is
    // rejected.
    void answer() {
        QWidget* dialog = QApplication::activeModalWidget();
        // A dialog may still be the active modal widget at the next tick after its answer. Without
        // this test it would use up the answer meant for the following one.
        if (!dialog || dialog == m_answered) return;
        m_answered = dialog;
        auto* box = qobject_cast<QMessageBox*>(dialog);
        m_seen << (box ? box->text() : dialog->windowTitle());
        if (m_answers.isEmpty()) {
            m_seen.last().prepend(QStringLiteral("unexpected: "));
            dismiss()(dialog);
        } else {
            m_answers.takeFirst()(dialog);
        }
    }

    QTimer m_poll;
    QList<Answer> m_answers;
    QStringList m_seen;
    // A guarded pointer, null again once the dialog is destroyed. A later dialog that happens to
    // get the same address is therefore not taken for the one already answered.
    QPointer<QWidget> m_answered;
};

// Drives one MainWindow through the whole session. Qt Test calls the private slots in the order of
// their declaration, and the steps build on each other: a step expects the shapes, selection,
// history rows and files that the earlier ones left. Moving, removing or adding a step therefore
// changes what later ones must expect, above all the row numbers of the history panel.
class SketchSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void startsWithOneUnmodifiedDocument();
    void addRectangle();
    void aDragIsOneEntry();
    void escapeDuringADragLeavesNoTrace();
    void recolourTwiceAndUndoOnce();
    void aDragBackToTheStartLeavesNoEntry();
    void groupTwoShapes();
    void aDragMovesTheWholeGroup();
    void deleteAndUndo();
    void thePanelJumpsBackAndForth();
    void theTreeGoesToAnAbandonedBranch();
    void saveAsksForAFileAndMarksTheSavedPoint();
    void recolourInEveryDocument();
    void windowsFitTheArea();
    void saveAsAndOpen();
    void openRefusesWhatIsNotADrawing();
    void closeAsksAboutUnsavedChanges();
    void grabTheWindow();
    void recoveryOffersTheDrawingsOfAKilledSession();
    void aJournalThatStopsSaysSo();
    void quitAsksForEveryUnsavedDocument();
    void cleanupTestCase();

private:
    // Asks the window each time, so the result changes when another document becomes active. Steps
    // that switch documents keep their own pointers to compare with.
    DocumentWindow* document() const { return window->activeDocument(); }
    sketch::Canvas* canvas() const { return document()->canvas(); }
    QAction* action(const char* name) const { return window->action(QString::fromLatin1(name)); }
    /// Each row of the history panel: its text, "|current" and "|saved" where they apply.
    QStringList panel() const;
    /// The history tree of the document depth first, a child two spaces in from its
    /// parent, "|current" where it applies.
    QStringList tree() const;
    /// A click on the row `index` of `view`, which must be in sight.
    static void click(QAbstractItemView* view, const QModelIndex& index);
    // Takes the centre in drawing coordinates and uses it as a position in the canvas widget, so
    // it counts on a canvas shown unscaled and unscrolled. The id must be in the drawing, as the
    // result of find() is used unchecked.
    QPoint centreOf(int shape) const { return document()->drawing().find(shape)->bounds.center().toPoint(); }
    // Turns a place in the drawing's list into the id by which selections and find() know the
    // shape.
    int shapeId(int index) const { return document()->drawing().shapes().at(index).id; }
    void drag(const QPoint& from, const QPoint& to, bool escape = false);
    void expectActions(const QString& undo, bool canUndo, const QString& redo, bool canRedo) const;
    /// The place of each button of the tool bar.
    QList<QRect> toolBarButtons() const;
    /// Triggers `name` with `answers` for the dialogs it opens; all must have been asked.
    void trigger(const char* name, const QList<Dialogs::Answer>& answers);
    QString readFile(const QString& name) const;
    /// Runs a session in another process (see killedSession) and kills it once it has
    /// made its edits; what it printed of each of its drawings.
    QStringList runAndKillASession();
    /// The session folders in the recovery folder.
    QStringList sessionFolders() const;

    MainWindow* window = nullptr;
    // Starts polling when the session object is made, so it is at work before the first step and
    // also covers windows built inside a step.
    Dialogs dialogs;
    // Holds the saved drawings and the recovery folder. It is removed with the session object,
    // after cleanupTestCase() has deleted the window that writes there.
    QTemporaryDir files;
    // Bounds of the first rectangle as it was added. Later steps state its place relative to this,
    // such as moved by (60, 42) after the first drag.
    QRectF rectangleStart;
    // Places measured once in initTestCase(), the reference for each call of expectActions().
    QList<QRect> buttons;
};

// Takes the current row from the view's selection model and the saved mark from the model, so it
// also checks that the view follows the history. With both marks the order is fixed:
// "Opened|current|saved".
QStringList SketchSession::panel() const {
    const QAbstractItemModel* model = document()->historyPanel()->model();
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        QString text = index.data().toString();
        if (document()->historyPanel()->selectionModel()->currentIndex() == index) text += "|current";
        if (index.data(HistoryModel::CleanRole).toBool()) text += "|saved";
        rows << text;
    }
    return rows;
}

// The rows of the present path lie side by side at the top level, and an abandoned branch hangs
// below the row it left. After a rectangle, an undone ellipse and a second rectangle the rows are
// "Opened", "Add rectangle", "  Add ellipse", "Add rectangle|current".
QStringList SketchSession::tree() const {
    const QTreeView* view = document()->historyTree();
    QStringList rows;
    // A std::function rather than a plain lambda, because the walk calls itself by name for the
    // children of each row.
    const std::function<void(const QModelIndex&, const QString&)> walk = [&](const QModelIndex& parent,
                                                                             const QString& indent) {
        for (int row = 0; row < view->model()->rowCount(parent); ++row) {
            const QModelIndex index = view->model()->index(row, 0, parent);
            rows << indent + index.data().toString() + (view->currentIndex() == index ? "|current" : "");
            walk(index, indent + "  ");
        }
    };
    walk(QModelIndex(), QString());
    return rows;
}

void SketchSession::click(QAbstractItemView* view, const QModelIndex& index) {
    const QRect rect = view->visualRect(index);
    // A row that the view does not lay out, such as the child of a collapsed tree row, has an
    // empty rectangle. A failure here returns from this helper alone; the calling step goes on,
    // though it is marked as failed.
    QVERIFY(!rect.isEmpty());
    // visualRect() is in the coordinates of the viewport, so the click goes there and not to the
    // view itself.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

// A move with the left button held. Qt 5's QTest::mouseMove moves the cursor, which
// the offscreen platform does not turn into events: the event is sent to the widget.
static void moveHeld(QWidget* widget, const QPoint& to) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QTest::mouseMove(widget, to);
#else
    // A move changes no button, hence NoButton, while the held left button stands in the set of
    // pressed ones. sendEvent() delivers at once, so the canvas has handled the move when this
    // returns.
    QMouseEvent move(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
#endif
}

// Moves in three steps, so that a drag is more than one event and "one entry" means something. For
// an offset of (60, 42) the pointer passes (20, 14) and (40, 28). The last move goes to `to`
// itself, so rounding in the division does not matter.
void SketchSession::drag(const QPoint& from, const QPoint& to, bool escape) {
    QTest::mousePress(canvas(), Qt::LeftButton, Qt::NoModifier, from);
    const QPoint step = (to - from) / 3;
    moveHeld(canvas(), from + step);
    moveHeld(canvas(), from + 2 * step);
    // The Edit menu's shortcuts wait until the drag is over.
    const int index = document()->history().index();
    // Sent in the middle of the drag on purpose. If the shortcut got through, it would change the
    // history under the gesture; the unchanged index and isDragging() show that neither was
    // touched.
    QTest::keySequence(canvas(), QKeySequence::Undo);
    QVERIFY(canvas()->isDragging());
    QCOMPARE(document()->history().index(), index);
    // Escape comes with the button still down. The move and the release that follow are sent all
    // the same, and must not bring the cancelled drag back to life.
    if (escape) {
        QVERIFY(canvas()->isDragging());
        QTest::keyClick(canvas(), Qt::Key_Escape);
        QVERIFY(!canvas()->isDragging());
    }
    moveHeld(canvas(), to);
    QTest::mouseRelease(canvas(), Qt::LeftButton, Qt::NoModifier, to);
}

// Compares the texts and states of both actions, and then the places of the tool bar's buttons. A
// text that grows from "Undo" to "Undo Add rectangle" must not shift or widen a button.
void SketchSession::expectActions(const QString& undo, bool canUndo, const QString& redo, bool canRedo) const {
    QCOMPARE(action("undo")->text(), undo);
    QCOMPARE(action("undo")->isEnabled(), canUndo);
    QCOMPARE(action("redo")->text(), redo);
    QCOMPARE(action("redo")->isEnabled(), canRedo);
    // Layout changes are posted events. Without this the old geometry would be compared, and a
    // shift would go unnoticed in this step.
    QCoreApplication::sendPostedEvents();  // the tool bar's layout requests
    QCOMPARE(toolBarButtons(), buttons);   // whatever the texts say
}

QList<QRect> SketchSession::toolBarButtons() const {
    QList<QRect> rects;
    for (const QToolButton* button : window->findChild<QToolBar*>("tools")->findChildren<QToolButton*>()) {
        // findChildren() also returns the tool bar's own overflow button, which is hidden while
        // all the buttons fit.
        if (button->isVisible()) rects << button->geometry();
    }
    return rects;
}

// Counts on the action returning after its dialogs are closed, as the check for leftover answers
// comes right behind it. A leftover means that a question was not asked, and the message lists the
// texts that did come up.
void SketchSession::trigger(const char* name, const QList<Dialogs::Answer>& answers) {
    dialogs.expect(answers);
    action(name)->trigger();
    QVERIFY2(dialogs.allAnswered(), qPrintable(dialogs.seen().join(" / ")));
}

QString SketchSession::readFile(const QString& name) const {
    QFile file(files.filePath(name));
    // A file that cannot be opened gives a text of its own, so it does not compare equal to an
    // empty drawing, whose text is empty.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("(unreadable)");
}

void SketchSession::initTestCase() {
    QVERIFY(files.isValid());
    // The recovery folder lies in the temporary folder, so the session neither finds nor leaves
    // journals elsewhere.
    window = new MainWindow(files.filePath("recovery"));
    window->show();
    // The window has to be on screen before mouse events are sent to it and before its layout is
    // measured. The posted events after this let the tool bar settle.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCoreApplication::sendPostedEvents();
    buttons = toolBarButtons();
    // The count is part of the reference: a button added to the tool bar or taken from it has to
    // be counted here.
    QCOMPARE(buttons.size(), 10);
}

void SketchSession::startsWithOneUnmodifiedDocument() {
    const QSize size = window->frameGeometry().size();
    // boundedTo() takes the smaller width and the smaller height. It gives back the same size just
    // when the window fits the screen both ways: 900 x 700 on 800 x 800 would give 800 x 700 and
    // fail.
    QCOMPARE(size.boundedTo(window->screen()->availableSize()), size);
    QCOMPARE(window->documents().size(), 1);
    // windowTitle() returns the raw text with the "[*]" placeholder, which Qt replaces for display
    // alone. Whether the mark shows is checked through isWindowModified().
    QCOMPARE(window->windowTitle(), QStringLiteral("Sketch 1[*] - Sketch"));
    QVERIFY(!window->isWindowModified());
    QVERIFY(!document()->isWindowModified());
    expectActions("Undo", false, "Redo", false);
    QCOMPARE(panel(), QStringList({"Opened|current|saved"}));
}

void SketchSession::addRectangle() {
    action("addRectangle")->trigger();
    QCOMPARE(document()->drawing().shapes().size(), 1);
    // The new shape becomes the selection. groupTwoShapes() relies on the same for its ellipse.
    QCOMPARE(canvas()->selection(), QSet<int>({shapeId(0)}));
    rectangleStart = document()->drawing().shapes().at(0).bounds;
    expectActions("Undo Add rectangle", true, "Redo", false);
    QCOMPARE(panel(), QStringList({"Opened|saved", "Add rectangle|current"}));
    QVERIFY(window->isWindowModified());
    QVERIFY(document()->isWindowModified());
}

void SketchSession::aDragIsOneEntry() {
    const QPoint start = centreOf(shapeId(0));
    drag(start, start + QPoint(60, 42));
    // The offset from press to release counts, not the sum of entries per move: three move events,
    // one translation by (60, 42) and one "Move" row.
    QCOMPARE(document()->drawing().shapes().at(0).bounds, rectangleStart.translated(60, 42));
    expectActions("Undo Move", true, "Redo", false);
    QCOMPARE(panel(), QStringList({"Opened|saved", "Add rectangle", "Move|current"}));
}

void SketchSession::escapeDuringADragLeavesNoTrace() {
    const QPoint start = centreOf(shapeId(0));
    drag(start, start + QPoint(-30, 90), true);
    // The bounds are those the previous drag left, not the ones from before it: cancelling takes
    // back this gesture and nothing older.
    QCOMPARE(document()->drawing().shapes().at(0).bounds, rectangleStart.translated(60, 42));
    expectActions("Undo Move", true, "Redo", false);
    QCOMPARE(panel(), QStringList({"Opened|saved", "Add rectangle", "Move|current"}));
}

void SketchSession::recolourTwiceAndUndoOnce() {
    const QColor first = document()->drawing().shapes().at(0).colour;
    action("recolour")->trigger();
    const QColor second = document()->drawing().shapes().at(0).colour;
    QVERIFY(second != first);
    action("recolour")->trigger();
    const QColor third = document()->drawing().shapes().at(0).colour;
    QVERIFY(third != second);
    // The second recolour merged into the first: one entry takes both back.
    QCOMPARE(panel(), QStringList({"Opened|saved", "Add rectangle", "Move", "Recolour|current"}));
    action("undo")->trigger();
    // The colour goes back to the first one, past the second, since the merged entry keeps the
    // state from before both changes.
    QCOMPARE(document()->drawing().shapes().at(0).colour, first);
    expectActions("Undo Move", true, "Redo Recolour", true);
    QCOMPARE(panel(), QStringList({"Opened|saved", "Add rectangle", "Move|current", "Recolour"}));
    action("redo")->trigger();
    // Redo goes straight to the third colour. The merged entry holds the end result, and the
    // second colour is no longer a stop on the way.
    QCOMPARE(document()->drawing().shapes().at(0).colour, third);
    expectActions("Undo Recolour", true, "Redo", false);
}

// Sends its own events instead of calling drag(), because the panel has to be read while the
// button is still down.
void SketchSession::aDragBackToTheStartLeavesNoEntry() {
    const QRectF before = document()->drawing().shapes().at(0).bounds;
    const QStringList rows = panel();
    const QPoint start = centreOf(shapeId(0));
    QTest::mousePress(canvas(), Qt::LeftButton, Qt::NoModifier, start);
    moveHeld(canvas(), start + QPoint(40, 0));
    moveHeld(canvas(), start + QPoint(40, 30));
    QCOMPARE(panel().last(), QStringLiteral("Move|current"));  // the drag's open group
    // Back at the starting point the offset is (0, 0) again, after (40, 0) and (40, 30).
    moveHeld(canvas(), start);
    QTest::mouseRelease(canvas(), Qt::LeftButton, Qt::NoModifier, start);
    QCOMPARE(document()->drawing().shapes().at(0).bounds, before);
    QCOMPARE(panel(), rows);  // the moves annulled each other: the group closed empty
}

void SketchSession::groupTwoShapes() {
    action("addEllipse")->trigger();  // discards the undone recolour
    QCOMPARE(document()->drawing().shapes().size(), 2);
    // addEllipse left the ellipse selected, and Control adds the rectangle to it. A plain click
    // would have replaced the selection.
    QTest::mouseClick(canvas(), Qt::LeftButton, Qt::ControlModifier, centreOf(shapeId(0)));
    QCOMPARE(canvas()->selection(), QSet<int>({shapeId(0), shapeId(1)}));
    action("group")->trigger();
    const auto& shapes = document()->drawing().shapes();
    QVERIFY(shapes.at(0).group != 0);
    QCOMPARE(shapes.at(1).group, shapes.at(0).group);
    // A click on one member selects the group.
    QTest::mouseClick(canvas(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    // The selection is emptied first by a click on bare canvas near the corner. Otherwise the two
    // ids expected below could be left over from the grouping.
    QVERIFY(canvas()->selection().isEmpty());
    QTest::mouseClick(canvas(), Qt::LeftButton, Qt::NoModifier, centreOf(shapeId(1)));
    QCOMPARE(canvas()->selection(), QSet<int>({shapeId(0), shapeId(1)}));
    expectActions("Undo Group", true, "Redo", false);
    QCOMPARE(panel(),
             QStringList({"Opened|saved", "Add rectangle", "Move", "Recolour", "Add ellipse", "Group|current"}));
}

void SketchSession::aDragMovesTheWholeGroup() {
    const QRectF rectangle = document()->drawing().shapes().at(0).bounds;
    const QRectF ellipse = document()->drawing().shapes().at(1).bounds;
    // The drag starts on the ellipse, yet both shapes must end up moved by the same offset.
    const QPoint start = centreOf(shapeId(1));
    drag(start, start + QPoint(30, 30));
    QCOMPARE(document()->drawing().shapes().at(0).bounds, rectangle.translated(30, 30));
    QCOMPARE(document()->drawing().shapes().at(1).bounds, ellipse.translated(30, 30));
    QCOMPARE(panel().last(), QStringLiteral("Move|current"));
    // Seven rows: the six listed in groupTwoShapes() and one "Move", however many shapes moved.
    QCOMPARE(panel().size(), 7);
}

void SketchSession::deleteAndUndo() {
    action("delete")->trigger();
    // The selection is still the whole group, so one Delete empties the drawing and one undo
    // brings back both shapes.
    QVERIFY(document()->drawing().shapes().isEmpty());
    QVERIFY(canvas()->selection().isEmpty());
    expectActions("Undo Delete", true, "Redo", false);
    action("undo")->trigger();
    QCOMPARE(document()->drawing().shapes().size(), 2);
    expectActions("Undo Move", true, "Redo Delete", true);
    // An undone entry stays in the panel: eight rows, with "Move" at index 6 current and "Delete"
    // at index 7 waiting for redo.
    QCOMPARE(panel().size(), 8);
    QCOMPARE(panel().at(6), QStringLiteral("Move|current"));
}

void SketchSession::thePanelJumpsBackAndForth() {
    QListView* view = document()->historyPanel();
    const auto click = [view](int row) { SketchSession::click(view, view->model()->index(row, 0)); };
    // From row 6 back to row 1 in one click. The ellipse and the group are gone again, and the
    // rectangle is back where it was first put.
    click(1);
    QCOMPARE(document()->drawing().shapes().size(), 1);
    QCOMPARE(document()->drawing().shapes().at(0).bounds, rectangleStart);
    expectActions("Undo Add rectangle", true, "Redo Move", true);
    QCOMPARE(panel().at(1), QStringLiteral("Add rectangle|current"));
    click(7);
    QVERIFY(document()->drawing().shapes().isEmpty());
    expectActions("Undo Delete", true, "Redo", false);
    // Leaves the state that saveAsksForAFileAndMarksTheSavedPoint() needs: two shapes, row 6
    // current and "Delete" ready for redo.
    action("undo")->trigger();
    QCOMPARE(document()->drawing().shapes().size(), 2);
}

// In a drawing of its own, closed at the end: a save, an undone ellipse, then a
// rectangle in its place, and the tree's way back and forth between the two.
void SketchSession::theTreeGoesToAnAbandonedBranch() {
    // Kept to check that closing the extra drawing makes this one active again.
    DocumentWindow* before = document();
    window->newDocument();
    action("addRectangle")->trigger();
    trigger("saveAs", {Dialogs::choose(files.filePath("branches.sketch"))});
    // The texts of three states are kept: the saved one, the one with the ellipse and the one with
    // the second rectangle. Each click in the tree below is checked against one of them.
    const QString saved = document()->drawing().toText();
    action("addEllipse")->trigger();
    const QString ellipse = document()->drawing().toText();
    action("undo")->trigger();
    // Undoing back to the saved point makes the document clean again, which the later jump in the
    // tree must do as well.
    QVERIFY(!window->isWindowModified());
    action("addRectangle")->trigger();
    const QString rectangles = document()->drawing().toText();
    QVERIFY(window->isWindowModified());
    expectActions("Undo Add rectangle", true, "Redo", false);
    QCOMPARE(panel(), QStringList({"Opened", "Add rectangle|saved", "Add rectangle|current"}));
    QCOMPARE(tree(), QStringList({"Opened", "Add rectangle", "  Add ellipse", "Add rectangle|current"}));

    // The tree's tab takes the path's place, no wider.
    auto* tabs = document()->findChild<QTabWidget*>("historyTabs");
    const QRect place = tabs->geometry();
    tabs->setCurrentWidget(document()->historyTree());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(tabs->geometry(), place);
    QVERIFY(document()->rect().contains(place));

    QTreeView* view = document()->historyTree();
    // The first child of row 1: the ellipse branch hangs below the "Add rectangle" from which it
    // left.
    const QModelIndex abandoned = view->model()->index(0, 0, view->model()->index(1, 0));
    click(view, abandoned);
    QCOMPARE(document()->drawing().toText(), ellipse);
    QVERIFY(window->isWindowModified());
    expectActions("Undo Add ellipse", true, "Redo", false);
    QCOMPARE(panel(), QStringList({"Opened", "Add rectangle|saved", "Add ellipse|current"}));
    // The branches have traded places. The ellipse is now on the path at the top level, and the
    // second rectangle hangs below the shared row.
    QCOMPARE(tree(), QStringList({"Opened", "Add rectangle", "  Add rectangle", "Add ellipse|current"}));
#ifdef SKETCH_WITH_JOURNAL
    // The journal keeps the switch of branches, and goes on.
    QCoreApplication::processEvents();
    QVERIFY(!window->statusBar()->currentMessage().contains(QStringLiteral("stopped")));
#endif

    click(view, view->model()->index(1, 0));  // the saved state
    QCOMPARE(document()->drawing().toText(), saved);
    QVERIFY(!window->isWindowModified());
    // The jump stops at the fork and keeps the ellipse as the way forward, since that branch was
    // the path just before.
    expectActions("Undo Add rectangle", true, "Redo Add ellipse", true);
    QCOMPARE(panel(), QStringList({"Opened", "Add rectangle|current|saved", "Add ellipse"}));
    QCOMPARE(tree(), QStringList({"Opened", "Add rectangle|current", "  Add rectangle", "Add ellipse"}));

    // The same place in the tree as the index clicked first, but since the switch it holds the
    // second rectangle.
    click(view, view->model()->index(0, 0, view->model()->index(1, 0)));
    QCOMPARE(document()->drawing().toText(), rectangles);
    QVERIFY(window->isWindowModified());
    QCOMPARE(tree(), QStringList({"Opened", "Add rectangle", "  Add ellipse", "Add rectangle|current"}));

    trigger("close", {Dialogs::press(QMessageBox::Discard)});
    // A closed sub-window goes away through the event loop, so the count is retried for a while
    // rather than read once.
    QTRY_COMPARE(window->documents().size(), 1);
    QCOMPARE(document(), before);
    QTRY_COMPARE(window->windowTitle(), before->name() + "[*] - Sketch");
    QTRY_VERIFY(window->isWindowModified());
}

void SketchSession::saveAsksForAFileAndMarksTheSavedPoint() {
    QVERIFY(window->isWindowModified());
    trigger("save", {Dialogs::choose(files.filePath("first.sketch"))});  // no file yet: Save As
    QCOMPARE(document()->filePath(), files.filePath("first.sketch"));
    QCOMPARE(window->windowTitle(), QStringLiteral("first.sketch[*] - Sketch"));
    QVERIFY(!window->isWindowModified());
    QVERIFY(!document()->isWindowModified());
    QCOMPARE(readFile("first.sketch"), document()->drawing().toText());
    // One line for each of the two shapes. The exact text is compared just above.
    QCOMPARE(readFile("first.sketch").count('\n'), 2);
    QCOMPARE(panel().at(6), QStringLiteral("Move|current|saved"));
    // The mark has moved: "Opened" was the saved row until now, and a history has one saved point.
    QCOMPARE(panel().at(0), QStringLiteral("Opened"));
    action("redo")->trigger();
    QVERIFY(window->isWindowModified());
    // No answers are queued, so a dialog here would be rejected as unexpected. The redo was
    // "Delete", hence the file with no lines below.
    trigger("save", {});  // to its file, without asking
    QVERIFY(!window->isWindowModified());
    QCOMPARE(readFile("first.sketch").count('\n'), 0);
    // Brings both shapes back and saves them, so that the following steps start from an unmodified
    // first.sketch.
    action("undo")->trigger();
    trigger("save", {});
    QCOMPARE(readFile("first.sketch"), document()->drawing().toText());
}

void SketchSession::recolourInEveryDocument() {
    DocumentWindow* original = document();
    action("duplicate")->trigger();
    QCOMPARE(window->documents().size(), 2);
    DocumentWindow* copy = document();
    QVERIFY(copy != original);
    QCOMPARE(window->windowTitle(), QStringLiteral("first.sketch copy[*] - Sketch"));
    QVERIFY(!window->isWindowModified());
    expectActions("Undo", false, "Redo", false);  // the Edit menu follows the active document
    QCOMPARE(panel(), QStringList({"Opened|current|saved"}));

    QTest::mouseClick(canvas(), Qt::LeftButton, Qt::NoModifier, centreOf(shapeId(0)));
    // The click hits one shape and selects two: the copy has kept the grouping of the original.
    QCOMPARE(canvas()->selection().size(), 2);
    action("recolourEverywhere")->trigger();
    const QColor colour = copy->drawing().shapes().at(0).colour;
    for (DocumentWindow* each : {original, copy}) {
        for (const Shape& shape : each->drawing().shapes()) QCOMPARE(shape.colour, colour);
    }
    expectActions("Undo Recolour everywhere", true, "Redo", false);
    QCOMPARE(panel(), QStringList({"Opened|saved", "Recolour everywhere|current"}));
    QVERIFY(window->isWindowModified());

    // A newer edit in the copy holds the linked action back in the original.
    action("addRectangle")->trigger();
    QMdiArea* area = window->findChild<QMdiArea*>();
    // A DocumentWindow is the widget inside a QMdiSubWindow, and the area activates the latter,
    // hence the step up to the parent.
    area->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(original->parentWidget()));
    QCOMPARE(document(), original);
    QCOMPARE(window->windowTitle(), QStringLiteral("first.sketch[*] - Sketch"));
    // The recording discarded Delete's redo; the undo is held back: disabled, and the tool tip says why.
    expectActions("Undo Recolour everywhere", false, "Redo", false);
    QCOMPARE(action("undo")->toolTip(),
             QStringLiteral("Undo Recolour everywhere is refused: other documents have newer changes on top of it"));
    // Triggering the action while the undo is held back must change nothing.
    action("undo")->trigger();
    QCOMPARE(original->drawing().shapes().at(0).colour, colour);

    // Once the copy's edit is undone, an undo in either document undoes both parts.
    copy->history().undo();
    // Started from the original, this undoes its own part and the copy's together. The copy then
    // offers the same entry for redo and is clean.
    action("undo")->trigger();
    QVERIFY(original->drawing().shapes().at(0).colour != colour);
    QVERIFY(copy->drawing().shapes().at(0).colour != colour);
    QVERIFY(!window->isWindowModified());
    expectActions("Undo Move", true, "Redo Recolour everywhere", true);
    QCOMPARE(copy->history().redoText(), QStringLiteral("Recolour everywhere"));
    QVERIFY(copy->history().isClean());
}

void SketchSession::windowsFitTheArea() {
    const QMdiArea* area = window->findChild<QMdiArea*>();
    const auto inside = [area] {
        for (const QMdiSubWindow* each : area->subWindowList()) {
            // Tested in the coordinates of the viewport, in which the sub-windows are placed.
            if (!area->viewport()->rect().contains(each->geometry())) return false;
        }
        return true;
    };
    QCOMPARE(area->subWindowList().size(), 2);
    QVERIFY(inside());
    QCOMPARE(area->subWindowList().first()->width(), 600);  // the first one as it was made
    const QSize size = window->size();
    window->resize(480, 360);
    QTRY_VERIFY(area->viewport()->width() <= 480);
    QVERIFY(inside());
    // The size is put back because expectActions() compares the tool bar with places measured at
    // the first size.
    window->resize(size);
}

void SketchSession::saveAsAndOpen() {
    QCOMPARE(window->windowTitle(), QStringLiteral("first.sketch[*] - Sketch"));
    QVERIFY(!window->isWindowModified());
    trigger("saveAs", {Dialogs::choose(files.filePath("second.sketch"))});
    QCOMPARE(window->windowTitle(), QStringLiteral("second.sketch[*] - Sketch"));
    // The text of the drawing is the measure of the round trip: what is read back from the file
    // must give the same text.
    const QString saved = document()->drawing().toText();
    QCOMPARE(readFile("second.sketch"), saved);
    QVERIFY(!saved.isEmpty());
    trigger("close", {});  // saved: closes without a question
    // The copy made in recolourInEveryDocument() is what remains, and it stays open through the
    // steps up to quitting.
    QTRY_COMPARE(window->documents().size(), 1);

    trigger("open", {Dialogs::choose(files.filePath("second.sketch"))});
    QCOMPARE(window->documents().size(), 2);
    QCOMPARE(window->windowTitle(), QStringLiteral("second.sketch[*] - Sketch"));
    QCOMPARE(document()->drawing().toText(), saved);
    QVERIFY(!window->isWindowModified());
    expectActions("Undo", false, "Redo", false);
    QCOMPARE(panel(), QStringList({"Opened|current|saved"}));

    // A drawing open already is shown, not opened twice.
    DocumentWindow* opened = document();
    // With two sub-windows the previous one is the other one, so the next open has to bring the
    // first back to the front.
    window->findChild<QMdiArea*>()->activatePreviousSubWindow();
    QVERIFY(document() != opened);
    trigger("open", {Dialogs::choose(files.filePath("second.sketch"))});
    QCOMPARE(document(), opened);
    QCOMPARE(window->documents().size(), 2);
}

void SketchSession::openRefusesWhatIsNotADrawing() {
    // Each case has a file name, the contents to write and the end of the message expected. Null
    // contents mean that nothing is written, which serves both for the missing file and for the
    // folder.
    const struct {
        const char* name;
        QByteArray contents;
        const char* why;
    } cases[] = {
        {"missing.sketch", QByteArray(), "No such file or directory"},
        {"words.sketch", "rectangle 1 0 0 0 10 10 #ff0000\na letter to a friend\n", "line 2: not a shape"},
        {"twice.sketch", "rectangle 7 0 0 0 10 10 #ff0000\nellipse 7 0 5 5 10 10 #00ff00\n",
         "line 2: the id 7 repeats"},
        {"colour.sketch", "ellipse 3 0 0 0 10 10 red-ish\n", "line 1: not a shape"},
        {"", QByteArray(), "is a directory"},  // the folder itself
    };
    for (const auto& each : cases) {
        const QString path = files.filePath(each.name);
        if (!each.contents.isNull()) {
            // Lives in this block so that the file is flushed and closed before openFile() reads
            // it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(each.contents);
        }
        dialogs.expect({Dialogs::press(QMessageBox::Ok)});
        // Called directly and not through the "open" action, so that the one dialog seen is the
        // message itself.
        QVERIFY(!window->openFile(path));
        QCOMPARE(dialogs.seen().size(), 1);
        // Compares the end of the message, where the reason stands; a line number in it counts
        // from 1. In words.sketch the first line is a valid shape, and the file is refused as a
        // whole all the same.
        QVERIFY2(dialogs.seen().first().endsWith(each.why), qPrintable(dialogs.seen().first()));
        QCOMPARE(window->documents().size(), 2);
    }
}

void SketchSession::closeAsksAboutUnsavedChanges() {
    const QString question = QStringLiteral("second.sketch has changes that are not saved. Save them?");
    action("addRectangle")->trigger();
    trigger("close", {Dialogs::press(QMessageBox::Cancel)});
    QCOMPARE(dialogs.seen(), QStringList({question}));
    // Closing finishes in the event loop. The wait gives a window that was closed against the
    // user's wish the time to vanish, so that the count below would show it.
    QTest::qWait(10);
    QCOMPARE(window->documents().size(), 2);
    QVERIFY(window->isWindowModified());

    // A save that fails keeps the drawing open.
    const QString before = readFile("second.sketch");
    // Points the document at a folder that does not exist, which makes the write fail.
    document()->setFilePath(files.filePath("no such folder/second.sketch"));
    // Two dialogs in a row: the question, answered with Save, and then the message about the
    // failed write.
    trigger("close", {Dialogs::press(QMessageBox::Save), Dialogs::press(QMessageBox::Ok)});
    QCOMPARE(dialogs.seen().size(), 2);
    QVERIFY2(dialogs.seen().at(1).startsWith("Could not write " + files.filePath("no such folder/second.sketch")),
             qPrintable(dialogs.seen().at(1)));
    QTest::qWait(10);
    QCOMPARE(window->documents().size(), 2);
    QVERIFY(window->isWindowModified());

    trigger("close", {Dialogs::press(QMessageBox::Discard)});
    QTRY_COMPARE(window->documents().size(), 1);
    QCOMPARE(readFile("second.sketch"), before);

    // Save on a drawing without a file asks for one; dismissing that keeps the drawing.
    window->newDocument();
    action("addEllipse")->trigger();
    // Dismissing the file dialog cancels the closing as a whole; the ellipse stays open and
    // unsaved, ready for the next try.
    trigger("close", {Dialogs::press(QMessageBox::Save), Dialogs::dismiss()});
    QTest::qWait(10);
    QCOMPARE(window->documents().size(), 2);
    QVERIFY(window->isWindowModified());
    trigger("close", {Dialogs::press(QMessageBox::Save), Dialogs::choose(files.filePath("third.sketch"))});
    QTRY_COMPARE(window->documents().size(), 1);
    QCOMPARE(readFile("third.sketch").count('\n'), 1);
}

void SketchSession::grabTheWindow() {
    const QString path = QStringLiteral(SKETCH_ARTEFACT_DIR "/sketch_session.png");
    QTest::qWait(50);  // the pending layouts of the tool bar and the panels
    const QPixmap picture = window->grab();
    QVERIFY(!picture.isNull());
    // Fails if the artefact folder, set when the test is built, does not exist or cannot be
    // written.
    QVERIFY(picture.save(path));
    qInfo("window grabbed to %s", qPrintable(path));
}

// The process killed by the recovery test: two drawings with edits of every kind, one
// saved in between, one with a drag under way. What it prints of each drawing (a
// line of name, saved, undo and redo texts and its shapes) is what a restore must
// bring back; then it waits to be killed.
static int killedSession(const QString& recovery, const QString& saved) {
    // Uses the same recovery folder as the parent process, which is how the parent finds what this
    // one leaves behind.
    MainWindow session(recovery);
    session.show();
    const auto trigger = [&session](const char* name) { session.action(QString::fromLatin1(name))->trigger(); };
    DocumentWindow* first = session.activeDocument();
    trigger("addRectangle");
    trigger("addEllipse");
    QString error;
    first->setFilePath(saved);
    // Ends the process before anything is printed, so the parent misses its two lines and its
    // count fails.
    if (!first->save(&error)) return 3;
    trigger("recolour");
    trigger("recolour");
    trigger("addRectangle");
    // Leaves an entry to redo, so that the restore has to bring back both directions of the
    // history.
    trigger("undo");
    DocumentWindow* second = session.newDocument();
    trigger("addEllipse");
    trigger("recolourEverywhere");
    QWidget* canvas = second->canvas();
    const QPoint start = second->drawing().shapes().at(0).bounds.center().toPoint();
    // Pressed and never released: the process dies with the gesture unfinished.
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, start);
    moveHeld(canvas, start + QPoint(10, 5));
    moveHeld(canvas, start + QPoint(25, 20));  // the drag's group stays open
    for (DocumentWindow* each : session.documents()) {
        // The fields are numbered from 0 by the reader: name, saved or modified, undo text, redo
        // text, shapes. The newlines in the drawing's text become "|" so that each document stays
        // on one line.
        const QStringList fields = {each->name(), each->history().isClean() ? "saved" : "modified",
                                    each->history().undoText(), each->history().redoText(),
                                    each->drawing().toText().replace('\n', '|')};
        std::printf("%s\n", qPrintable(fields.join('\t')));
    }
    std::printf("ready\n");
    // Output to a pipe is held in a buffer. Without the flush, the parent could wait for lines
    // that are still in this process.
    std::fflush(stdout);
    return QApplication::exec();
}

QStringList SketchSession::runAndKillASession() {
    QProcess child;
    // Starts this same test program again; main() sees the first argument and runs killedSession()
    // instead of the tests.
    child.start(QCoreApplication::applicationFilePath(),
                {"--killed-session", files.filePath("recovery"), files.filePath("before the crash.sketch")});
    QStringList printed;
    // Ends with "ready", or when no output comes for 20 seconds or the child has exited.
    // canReadLine() leaves a half-arrived line in the buffer, and chopped(1) takes off the
    // newline.
    while (!printed.contains("ready") && child.waitForReadyRead(20000)) {
        while (child.canReadLine()) printed << QString::fromUtf8(child.readLine()).chopped(1);
    }
    // A kill lets no destructor run, so the child cannot tidy up its session folder.
    child.kill();
    // Waits until the process is really gone, since the callers go straight on to look at its
    // folder.
    child.waitForFinished();
    // The mark is no drawing; without it the number of lines is the number of drawings.
    printed.removeAll("ready");
    return printed;
}

QStringList SketchSession::sessionFolders() const {
    return QDir(files.filePath("recovery")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

void SketchSession::recoveryOffersTheDrawingsOfAKilledSession() {
#ifndef SKETCH_WITH_JOURNAL
    QSKIP("the journal library is not built");
#else
    // Two lines, one for each of the child's drawings, kept to compare with the restored ones.
    const QStringList printed = runAndKillASession();
    QCOMPARE(printed.size(), 2);
    QCOMPARE(sessionFolders().size(), 2);  // this session's, the killed one's
    const QString question = QStringLiteral(
        "Sketch stopped before these drawings were closed: before the crash.sketch, Sketch 2. Restore them?");

    // Later: nothing is restored, and the next start asks again. This session's own
    // drawings, open in this process, are never offered.
    dialogs.expect({Dialogs::press(QMessageBox::Cancel)});
    // The constructor itself asks the question, so the answer must be queued before the window is
    // built.
    auto later = std::make_unique<MainWindow>(files.filePath("recovery"));
    QCOMPARE(dialogs.seen(), QStringList({question}));
    QCOMPARE(later->documents().size(), 1);
    QVERIFY(later->documents().first()->drawing().shapes().isEmpty());
    // This window's own folder goes with it, while the killed session's stays: two again, as
    // before.
    later.reset();
    QCOMPARE(sessionFolders().size(), 2);

    dialogs.expect({Dialogs::press(QMessageBox::Yes)});
    auto restored = std::make_unique<MainWindow>(files.filePath("recovery"));
    QCOMPARE(dialogs.seen(), QStringList({question}));
    const QList<DocumentWindow*> documents = restored->documents();
    // Two and not three: no blank drawing is added beside the restored ones.
    QCOMPARE(documents.size(), 2);
    for (int at = 0; at < 2; ++at) {
        // Field 2, the undo text, is left out of this loop; the undo texts are checked by name
        // below, entry by entry.
        const QStringList expected = printed[at].split('\t');
        DocumentWindow* document = documents[at];
        QCOMPARE(document->name(), expected[0]);
        QCOMPARE(document->drawing().toText().replace('\n', '|'), expected[4]);
        QCOMPARE(document->history().isClean() ? "saved" : "modified", expected[1]);
        QCOMPARE(document->history().redoText(), expected[3]);
    }
    DocumentWindow* first = documents[0];
    QCOMPARE(first->filePath(), files.filePath("before the crash.sketch"));
    QCOMPARE(first->history().undoText(), QStringLiteral("Recolour"));
    // One step is enough, as the two recolours after the save were merged into one entry in the
    // killed session.
    QVERIFY(first->history().undo());  // back to the point saved before the crash
    QVERIFY(first->history().isClean());
    QCOMPARE(first->drawing().toText(), readFile("before the crash.sketch"));
    // The drag under way is one entry, and the linked recolour a plain one.
    DocumentWindow* second = documents[1];
    QCOMPARE(second->history().undoText(), QStringLiteral("Move"));
    QVERIFY(second->history().undo());
    QCOMPARE(second->history().undoText(), QStringLiteral("Recolour everywhere"));
    QVERIFY(second->history().undo());
    QCOMPARE(second->history().undoText(), QStringLiteral("Add ellipse"));
    // New drawings are not named as a restored one is.
    QCOMPARE(restored->newDocument()->name(), QStringLiteral("Sketch 1"));
    // The restored drawing is "Sketch 2", so the new names run 1 and then 3.
    QCOMPARE(restored->newDocument()->name(), QStringLiteral("Sketch 3"));

    // Closing the restored drawings removes their journals; the session that took
    // them over removes the killed one's folder as it ends.
    dialogs.expect({Dialogs::press(QMessageBox::Discard)});
    // One question for four drawings. The first was undone to its saved point and the two new ones
    // are untouched, which leaves "Sketch 2" as the one with changes.
    restored->close();
    QVERIFY(dialogs.allAnswered());
    restored.reset();
    QCOMPARE(sessionFolders().size(), 1);

    // Discard removes them without restoring.
    QCOMPARE(runAndKillASession().size(), 2);
    dialogs.expect({Dialogs::press(QMessageBox::Discard)});
    auto discarded = std::make_unique<MainWindow>(files.filePath("recovery"));
    QCOMPARE(dialogs.seen(), QStringList({question}));
    QCOMPARE(discarded->documents().size(), 1);
    discarded.reset();
    QCOMPARE(sessionFolders().size(), 1);
    // An empty queue, so a question would be noted as unexpected. The window built next finds no
    // killed session left and must ask nothing.
    dialogs.expect({});
    MainWindow quiet(files.filePath("recovery"));
    QVERIFY(dialogs.seen().isEmpty());
#endif
}

void SketchSession::aJournalThatStopsSaysSo() {
#ifndef SKETCH_WITH_JOURNAL
    QSKIP("the journal library is not built");
#else
    // A command of a type the journal does not know: it can describe no more.
    const QString name = document()->name();
    // Goes to the command manager directly, past the program's own actions. Both functions just
    // report success, so the drawing stays as it is.
    QVERIFY(document()->history().manager()->ExecuteCommand(kest::fwk::MakeFunctionCommand(
                                                                "Note", [] { return true; }, [] { return true; }),
                                                            true));
    // Retried, since the notice may take a turn of the event loop to reach the status bar.
    QTRY_VERIFY(window->statusBar()->currentMessage().startsWith("The crash journal of " + name + " stopped: "));
    // Takes the entry back, so that the history stands where it was before this step.
    QVERIFY(document()->history().undo());
#endif
}

void SketchSession::quitAsksForEveryUnsavedDocument() {
    action("addRectangle")->trigger();  // first.sketch
    window->newDocument();
    action("addEllipse")->trigger();
    QCOMPARE(window->documents().size(), 2);
    // A Cancel at the first question stops the whole quit: the second drawing is not asked about,
    // and both stay open.
    trigger("quit", {Dialogs::press(QMessageBox::Cancel)});
    QVERIFY(window->isVisible());
    QCOMPARE(window->documents().size(), 2);
    trigger("quit", {Dialogs::press(QMessageBox::Discard), Dialogs::press(QMessageBox::Discard)});
    QCOMPARE(dialogs.seen().size(), 2);
    QVERIFY(!window->isVisible());
    // The drawings are removed through the event loop, after the window has already been hidden.
    QTRY_VERIFY(window->documents().isEmpty());
}

// Deletes the window while the application and the temporary folder still exist; both outlive this
// step.
void SketchSession::cleanupTestCase() { delete window; }

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // Checked before Qt Test sees the arguments, which it would not know. The application object
    // already exists, as both ways of running need widgets.
    if (argc == 4 && qstrcmp(argv[1], "--killed-session") == 0) {
        return killedSession(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    // Made after the application and so destroyed before it, which the timer and the dialogs'
    // pointers in it need.
    SketchSession session;
    return QTest::qExec(&session, argc, argv);
}
#include "sketch_test.moc"
