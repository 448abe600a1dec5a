// A session with the sketch program, step by step, through its real actions and
// widgets: after each step the drawing, the Undo and Redo actions and the history
// panel of the document are checked.
#include "canvas.h"
#include "document_window.h"
#include "main_window.h"

#include <kest/fwk/qt/history_model.h>

#include <QAction>
#include <QFile>
#include <QListView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

using kest::fwk::qt::HistoryModel;
using sketch::DocumentWindow;
using sketch::MainWindow;
using sketch::Shape;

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
    void saveMarksTheSavedPoint();
    void recolourInEveryDocument();
    void grabTheWindow();
    void cleanupTestCase();

private:
    DocumentWindow* document() const { return window->activeDocument(); }
    sketch::Canvas* canvas() const { return document()->canvas(); }
    QAction* action(const char* name) const { return window->action(QString::fromLatin1(name)); }
    /// Each row of the history panel: its text, "|current" and "|saved" where they apply.
    QStringList panel() const;
    QPoint centreOf(int shape) const { return document()->drawing().find(shape)->bounds.center().toPoint(); }
    int shapeId(int index) const { return document()->drawing().shapes().at(index).id; }
    void drag(const QPoint& from, const QPoint& to, bool escape = false);
    void expectActions(const QString& undo, bool canUndo, const QString& redo, bool canRedo) const;

    MainWindow* window = nullptr;
    QTemporaryDir files;
    QRectF rectangleStart;
};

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

// A move with the left button held. Qt 5's QTest::mouseMove moves the cursor, which
// the offscreen platform does not turn into events: the event is sent to the widget.
static void moveHeld(QWidget* widget, const QPoint& to) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QTest::mouseMove(widget, to);
#else
    QMouseEvent move(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
#endif
}

void SketchSession::drag(const QPoint& from, const QPoint& to, bool escape) {
    QTest::mousePress(canvas(), Qt::LeftButton, Qt::NoModifier, from);
    const QPoint step = (to - from) / 3;
    moveHeld(canvas(), from + step);
    moveHeld(canvas(), from + 2 * step);
    // The Edit menu's shortcuts wait until the drag is over.
    const int index = document()->history().index();
    QTest::keySequence(canvas(), QKeySequence::Undo);
    QVERIFY(canvas()->isDragging());
    QCOMPARE(document()->history().index(), index);
    if (escape) {
        QVERIFY(canvas()->isDragging());
        QTest::keyClick(canvas(), Qt::Key_Escape);
        QVERIFY(!canvas()->isDragging());
    }
    moveHeld(canvas(), to);
    QTest::mouseRelease(canvas(), Qt::LeftButton, Qt::NoModifier, to);
}

void SketchSession::expectActions(const QString& undo, bool canUndo, const QString& redo, bool canRedo) const {
    QCOMPARE(action("undo")->text(), undo);
    QCOMPARE(action("undo")->isEnabled(), canUndo);
    QCOMPARE(action("redo")->text(), redo);
    QCOMPARE(action("redo")->isEnabled(), canRedo);
}

void SketchSession::initTestCase() {
    QVERIFY(files.isValid());
    window = new MainWindow;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

void SketchSession::startsWithOneUnmodifiedDocument() {
    QCOMPARE(window->documents().size(), 1);
    QCOMPARE(window->windowTitle(), QStringLiteral("Sketch 1[*] - Sketch"));
    QVERIFY(!window->isWindowModified());
    QVERIFY(!document()->isWindowModified());
    expectActions("Undo", false, "Redo", false);
    QCOMPARE(panel(), QStringList({"Opened|current|saved"}));
}

void SketchSession::addRectangle() {
    action("addRectangle")->trigger();
    QCOMPARE(document()->drawing().shapes().size(), 1);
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
    QCOMPARE(document()->drawing().shapes().at(0).bounds, rectangleStart.translated(60, 42));
    expectActions("Undo Move", true, "Redo", false);
    QCOMPARE(panel(), QStringList({"Opened|saved", "Add rectangle", "Move|current"}));
}

void SketchSession::escapeDuringADragLeavesNoTrace() {
    const QPoint start = centreOf(shapeId(0));
    drag(start, start + QPoint(-30, 90), true);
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
    QCOMPARE(document()->drawing().shapes().at(0).colour, first);
    expectActions("Undo Move", true, "Redo Recolour", true);
    QCOMPARE(panel(), QStringList({"Opened|saved", "Add rectangle", "Move|current", "Recolour"}));
    action("redo")->trigger();
    QCOMPARE(document()->drawing().shapes().at(0).colour, third);
    expectActions("Undo Recolour", true, "Redo", false);
}

void SketchSession::aDragBackToTheStartLeavesNoEntry() {
    const QRectF before = document()->drawing().shapes().at(0).bounds;
    const QStringList rows = panel();
    const QPoint start = centreOf(shapeId(0));
    QTest::mousePress(canvas(), Qt::LeftButton, Qt::NoModifier, start);
    moveHeld(canvas(), start + QPoint(40, 0));
    moveHeld(canvas(), start + QPoint(40, 30));
    QCOMPARE(panel().last(), QStringLiteral("Move|current"));  // the drag's open group
    moveHeld(canvas(), start);
    QTest::mouseRelease(canvas(), Qt::LeftButton, Qt::NoModifier, start);
    QCOMPARE(document()->drawing().shapes().at(0).bounds, before);
    QCOMPARE(panel(), rows);  // the moves annulled each other: the group closed empty
}

void SketchSession::groupTwoShapes() {
    action("addEllipse")->trigger();  // discards the undone recolour
    QCOMPARE(document()->drawing().shapes().size(), 2);
    QTest::mouseClick(canvas(), Qt::LeftButton, Qt::ControlModifier, centreOf(shapeId(0)));
    QCOMPARE(canvas()->selection(), QSet<int>({shapeId(0), shapeId(1)}));
    action("group")->trigger();
    const auto& shapes = document()->drawing().shapes();
    QVERIFY(shapes.at(0).group != 0);
    QCOMPARE(shapes.at(1).group, shapes.at(0).group);
    // A click on one member selects the group.
    QTest::mouseClick(canvas(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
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
    const QPoint start = centreOf(shapeId(1));
    drag(start, start + QPoint(30, 30));
    QCOMPARE(document()->drawing().shapes().at(0).bounds, rectangle.translated(30, 30));
    QCOMPARE(document()->drawing().shapes().at(1).bounds, ellipse.translated(30, 30));
    QCOMPARE(panel().last(), QStringLiteral("Move|current"));
    QCOMPARE(panel().size(), 7);
}

void SketchSession::deleteAndUndo() {
    action("delete")->trigger();
    QVERIFY(document()->drawing().shapes().isEmpty());
    QVERIFY(canvas()->selection().isEmpty());
    expectActions("Undo Delete", true, "Redo", false);
    action("undo")->trigger();
    QCOMPARE(document()->drawing().shapes().size(), 2);
    expectActions("Undo Move", true, "Redo Delete", true);
    QCOMPARE(panel().size(), 8);
    QCOMPARE(panel().at(6), QStringLiteral("Move|current"));
}

void SketchSession::thePanelJumpsBackAndForth() {
    QListView* view = document()->historyPanel();
    const auto click = [view](int row) {
        const QRect rect = view->visualRect(view->model()->index(row, 0));
        QVERIFY(!rect.isEmpty());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    };
    click(1);
    QCOMPARE(document()->drawing().shapes().size(), 1);
    QCOMPARE(document()->drawing().shapes().at(0).bounds, rectangleStart);
    expectActions("Undo Add rectangle", true, "Redo Move", true);
    QCOMPARE(panel().at(1), QStringLiteral("Add rectangle|current"));
    click(7);
    QVERIFY(document()->drawing().shapes().isEmpty());
    expectActions("Undo Delete", true, "Redo", false);
    action("undo")->trigger();
    QCOMPARE(document()->drawing().shapes().size(), 2);
}

void SketchSession::saveMarksTheSavedPoint() {
    QVERIFY(window->isWindowModified());
    document()->setFilePath(files.filePath("first.sketch"));
    action("save")->trigger();
    QVERIFY(!window->isWindowModified());
    QVERIFY(!document()->isWindowModified());
    QFile saved(document()->filePath());
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll().count('\n'), 2);
    QCOMPARE(panel().at(6), QStringLiteral("Move|current|saved"));
    QCOMPARE(panel().at(0), QStringLiteral("Opened"));
    action("redo")->trigger();
    QVERIFY(window->isWindowModified());
    action("undo")->trigger();
    QVERIFY(!window->isWindowModified());
}

void SketchSession::recolourInEveryDocument() {
    DocumentWindow* original = document();
    action("duplicate")->trigger();
    QCOMPARE(window->documents().size(), 2);
    DocumentWindow* copy = document();
    QVERIFY(copy != original);
    QCOMPARE(window->windowTitle(), QStringLiteral("Sketch 1 copy[*] - Sketch"));
    QVERIFY(!window->isWindowModified());
    expectActions("Undo", false, "Redo", false);  // the Edit menu follows the active document
    QCOMPARE(panel(), QStringList({"Opened|current|saved"}));

    QTest::mouseClick(canvas(), Qt::LeftButton, Qt::NoModifier, centreOf(shapeId(0)));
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
    area->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(original->parentWidget()));
    QCOMPARE(document(), original);
    QCOMPARE(window->windowTitle(), QStringLiteral("Sketch 1[*] - Sketch"));
    // The recording discarded Delete's redo; the undo is held back: disabled, and the tool tip says why.
    expectActions("Undo Recolour everywhere", false, "Redo", false);
    QCOMPARE(action("undo")->toolTip(),
             QStringLiteral("Undo Recolour everywhere is refused: other documents have newer changes on top of it"));
    action("undo")->trigger();
    QCOMPARE(original->drawing().shapes().at(0).colour, colour);

    // Once the copy's edit is undone, an undo in either document undoes both parts.
    copy->history().undo();
    action("undo")->trigger();
    QVERIFY(original->drawing().shapes().at(0).colour != colour);
    QVERIFY(copy->drawing().shapes().at(0).colour != colour);
    QVERIFY(!window->isWindowModified());
    expectActions("Undo Move", true, "Redo Recolour everywhere", true);
    QCOMPARE(copy->history().redoText(), QStringLiteral("Recolour everywhere"));
    QVERIFY(copy->history().isClean());
}

void SketchSession::grabTheWindow() {
    const QString path = QStringLiteral(SKETCH_ARTEFACT_DIR "/sketch_session.png");
    QTest::qWait(50);  // the pending layouts of the tool bar and the panels
    const QPixmap picture = window->grab();
    QVERIFY(!picture.isNull());
    QVERIFY(picture.save(path));
    qInfo("window grabbed to %s", qPrintable(path));
}

void SketchSession::cleanupTestCase() { delete window; }

QTEST_MAIN(SketchSession)
#include "sketch_test.moc"
