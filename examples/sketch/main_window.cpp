/*
 * Builds the menus, tool bar and MDI area of the main window and ties each document to the shared
 * undo group. New, opened, duplicated and restored documents all pass through addDocument, which
 * gives them a journal if that is built in, wraps them in a sub-window and adds their history to
 * m_group. Activating a sub-window then points Undo, Redo and the title at its history. Closing
 * works the other way: Close and Quit both end as a Close event on a sub-window, where eventFilter
 * asks mayClose and can stop it. The documents must go before m_group and m_recovery, which the
 * destructor sees to.
 */
#include "main_window.h"

#include "canvas.h"
#include "document_window.h"

#ifdef SKETCH_WITH_JOURNAL
#include "recovery.h"
#else
namespace sketch {
// Empty but complete: the unique_ptr member has to be able to delete its type where MainWindow's
// destructor is compiled. In this build the pointer stays null.
class RecoveryArea {};  // no journal library: no crash journals
}  // namespace sketch
#endif

#include <kest/fwk/history_group.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

#include <algorithm>

namespace sketch {

namespace {

/// A tool bar icon drawn by `paint` on a 24-pixel square.
QIcon drawnIcon(const std::function<void(QPainter&)>& paint) {
    QPixmap pixmap(24, 24);
    // A new QPixmap holds undefined pixels, so it is cleared before `paint` draws on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1.5));
    paint(painter);
    return QIcon(pixmap);
}

// The style's standard icon stands in where the desktop has no icon theme or the theme lacks
// `name`.
QIcon themeIcon(const char* name, QStyle::StandardPixmap fallback) {
    return QIcon::fromTheme(QString::fromLatin1(name), QApplication::style()->standardIcon(fallback));
}

// Translated at each call; a static constant would be built before main has created the
// application and could not follow a translator installed later.
const QString fileFilter() { return QObject::tr("Sketches (*.sketch);;All files (*)"); }

}  // namespace

MainWindow::MainWindow(const QString& recoveryFolder, QWidget* parent)
    : QMainWindow(parent), m_area(new QMdiArea(this)) {
    setCentralWidget(m_area);
    // The viewport's Resize events reach eventFilter, which refits the sub-windows to the new
    // room.
    m_area->viewport()->installEventFilter(this);
    // Within the screen, however small it is, with room for the window's frame.
    resize(QSize(900, 560).boundedTo(QGuiApplication::primaryScreen()->availableSize() * 0.9));

    // Wraps a document command as a menu handler. The active document is looked up when the action
    // is triggered, not when the menu is built, and without one the action does nothing. `run` is
    // captured by value because the handler outlives this constructor.
    const auto onDocument = [this](const std::function<void(DocumentWindow*)>& run) {
        return [this, run] {
            if (DocumentWindow* document = activeDocument()) run(document);
        };
    };

    QMenu* file = menuBar()->addMenu(tr("&File"));
    makeAction(file, "new", tr("&New"), [this] { newDocument(); })->setShortcut(QKeySequence::New);
    makeAction(file, "open", tr("&Open..."), [this] {
        const QString path = QFileDialog::getOpenFileName(this, tr("Open sketch"), QString(), fileFilter());
        if (!path.isEmpty()) openFile(path);
    })->setShortcut(QKeySequence::Open);
    makeAction(file, "duplicate", tr("&Duplicate"), [this] { duplicateDocument(); });
    makeAction(file, "save", tr("&Save"), onDocument([this](DocumentWindow* d) { save(d); }))
        ->setShortcut(QKeySequence::Save);
    makeAction(file, "saveAs", tr("Save &As..."), onDocument([this](DocumentWindow* d) { saveAs(d); }))
        ->setShortcut(QKeySequence::SaveAs);
    // Sends the sub-window a Close event, so the question about unsaved changes is asked in
    // eventFilter and needs no code here.
    makeAction(file, "close", tr("&Close"), [this] {
        m_area->closeActiveSubWindow();
    })->setShortcut(QKeySequence::Close);
    file->addSeparator();
    makeAction(file, "quit", tr("&Quit"), [this] { close(); })->setShortcut(QKeySequence::Quit);

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    // The group makes these two actions and keeps them on its active history. They bypass
    // makeAction, so they get their object names by hand; the tool bar below finds them by those
    // names.
    QAction* undo = m_group.createUndoAction(this);
    undo->setObjectName(QStringLiteral("undo"));
    QAction* redo = m_group.createRedoAction(this);
    redo->setObjectName(QStringLiteral("redo"));
    edit->addAction(undo);
    edit->addAction(redo);
    edit->addSeparator();

    QMenu* shapes = menuBar()->addMenu(tr("&Shapes"));
    makeAction(shapes, "addRectangle", tr("Add &rectangle"),
               onDocument([](DocumentWindow* d) { d->addShape(Shape::Rectangle); }));
    makeAction(shapes, "addEllipse", tr("Add &ellipse"),
               onDocument([](DocumentWindow* d) { d->addShape(Shape::Ellipse); }));
    makeAction(shapes, "recolour", tr("Re&colour"), onDocument([](DocumentWindow* d) { d->recolourSelection(); }));
    // Not wrapped in onDocument: the method checks for an active document itself and then works on
    // all of them.
    makeAction(shapes, "recolourEverywhere", tr("Recolour in &every document"), [this] { recolourEverywhere(); });
    makeAction(shapes, "group", tr("&Group"), onDocument([](DocumentWindow* d) { d->groupSelection(); }));
    makeAction(shapes, "delete", tr("&Delete"), onDocument([](DocumentWindow* d) { d->deleteSelection(); }))
        ->setShortcut(QKeySequence::Delete);

    // Icons only: a button keeps its place and size whatever its action's text (Undo's
    // names the step it would take), which the tool tip shows.
    action(QStringLiteral("new"))->setIcon(themeIcon("document-new", QStyle::SP_FileIcon));
    action(QStringLiteral("open"))->setIcon(themeIcon("document-open", QStyle::SP_DialogOpenButton));
    action(QStringLiteral("save"))->setIcon(themeIcon("document-save", QStyle::SP_DialogSaveButton));
    undo->setIcon(themeIcon("edit-undo", QStyle::SP_ArrowBack));
    redo->setIcon(themeIcon("edit-redo", QStyle::SP_ArrowForward));
    action(QStringLiteral("addRectangle"))->setIcon(drawnIcon([](QPainter& p) {
        p.setBrush(QColor("#f4a261"));
        p.drawRect(QRectF(3, 6, 18, 12));
    }));
    action(QStringLiteral("addEllipse"))->setIcon(drawnIcon([](QPainter& p) {
        p.setBrush(QColor("#2a9d8f"));
        p.drawEllipse(QRectF(3, 6, 18, 12));
    }));
    action(QStringLiteral("recolour"))->setIcon(drawnIcon([](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor("#e76f51"));
        // Qt counts pie angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // The three slices start at 90, 210 and 330 degrees and span 120 each; the last ends at
        // 450, which is 90 again, so the disc closes without a gap.
        p.drawPie(QRectF(3, 3, 18, 18), 90 * 16, 120 * 16);
        p.setBrush(QColor("#e9c46a"));
        p.drawPie(QRectF(3, 3, 18, 18), 210 * 16, 120 * 16);
        p.setBrush(QColor("#6d597a"));
        p.drawPie(QRectF(3, 3, 18, 18), 330 * 16, 120 * 16);
    }));
    action(QStringLiteral("group"))->setIcon(drawnIcon([](QPainter& p) {
        p.drawRect(QRectF(4, 5, 8, 7));
        p.drawEllipse(QRectF(12, 12, 8, 7));
        p.setPen(QPen(QColor(0, 90, 200), 1.5, Qt::DashLine));
        p.drawRect(QRectF(2, 3, 20, 18));
    }));
    action(QStringLiteral("delete"))->setIcon(themeIcon("edit-delete", QStyle::SP_TrashIcon));

    QToolBar* tools = addToolBar(tr("Tools"));
    tools->setObjectName(QStringLiteral("tools"));
    tools->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (const char* name :
         {"new", "open", "save", "", "undo", "redo", "", "addRectangle", "addEllipse", "recolour", "group", "delete"}) {
        if (*name) {
            // Found by object name, so the names in this list must match those given above, and
            // the actions must exist before the tool bar is filled.
            tools->addAction(action(QString::fromLatin1(name)));
        } else {
            tools->addSeparator();
        }
    }

    // The area's current window, not the signal's: a dialog deactivates the area, which
    // then reports no window, but the Edit menu stays with the document.
    connect(m_area, &QMdiArea::subWindowActivated, this, [this] {
        DocumentWindow* document = activeDocument();
        m_group.setActiveHistory(document ? &document->history() : nullptr);
        updateTitle();
    });
    connect(&m_group, &kest::fwk::qt::HistoryGroup::cleanChanged, this, [this] { updateTitle(); });
    connect(&m_group, &kest::fwk::qt::HistoryGroup::actionFailed, this,
            [this](kest::fwk::qt::History*, const QString& message) { statusBar()->showMessage(message, 5000); });

#ifdef SKETCH_WITH_JOURNAL
    // Done after the connections above, so restored documents are activated and titled like
    // others. m_recovery is set first because offerRecovery and addDocument both use it.
    if (!recoveryFolder.isEmpty()) {
        m_recovery.reset(new RecoveryArea(recoveryFolder));
        offerRecovery();
    }
#else
    Q_UNUSED(recoveryFolder);
#endif
    // Starts with an empty drawing unless recovery has already brought some back.
    if (documents().isEmpty()) newDocument();
}

// Left to Qt, the child widgets would be deleted in the base class destructor, after m_group and
// m_recovery are gone. findChildren returns a list of its own, so deleting while looping over it
// is fine.
MainWindow::~MainWindow() {
    // The documents' histories go before the group that refers to them, and their
    // journals before the recovery area; closed ones waiting for deletion too.
    for (QMdiSubWindow* window : m_area->findChildren<QMdiSubWindow*>()) delete window;
}

// Null without a current sub-window, and also when the sub-window no longer holds a
// DocumentWindow.
DocumentWindow* MainWindow::activeDocument() const {
    QMdiSubWindow* window = m_area->currentSubWindow();
    return window ? qobject_cast<DocumentWindow*>(window->widget()) : nullptr;
}

QList<DocumentWindow*> MainWindow::documents() const {
    QList<DocumentWindow*> all;
    for (QMdiSubWindow* window : m_area->subWindowList()) {
        if (auto* document = qobject_cast<DocumentWindow*>(window->widget())) all << document;
    }
    return all;
}

// The search is recursive, which it has to be: actions from makeAction are children of their menu,
// not of this window. Null when no action has the name.
QAction* MainWindow::action(const QString& name) const { return findChild<QAction*>(name); }

DocumentWindow* MainWindow::newDocument() {
    QStringList taken;  // by restored drawings, say
    for (const DocumentWindow* document : documents()) taken << document->name();
    QString name;
    // m_created only grows, so the number of a closed sketch is not given out again. If a restored
    // drawing is called "Sketch 1", the first pass makes that name, finds it taken, and the second
    // yields "Sketch 2".
    do {
        name = tr("Sketch %1").arg(++m_created);
    } while (taken.contains(name));
    return addDocument(new DocumentWindow(name));
}

DocumentWindow* MainWindow::openFile(const QString& path) {
    // Canonical paths resolve links and relative parts, so one file reached by two routes counts
    // as one. The path is empty for a file that does not exist, as it is for a document never
    // saved; the check for empty below keeps those two from matching.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    for (DocumentWindow* document : documents()) {
        if (!canonical.isEmpty() && QFileInfo(document->filePath()).canonicalFilePath() == canonical) {
            m_area->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(document->parentWidget()));
            return document;
        }
    }
    auto* document = new DocumentWindow(QString());
    QString error;
    if (!document->open(path, &error)) {
        // The document has not been through addDocument yet, so it has no parent or
        // delete-on-close attribute and is deleted by hand.
        delete document;
        QMessageBox::warning(this, tr("Sketch"), tr("Could not open %1: %2").arg(path, error));
        return nullptr;
    }
    return addDocument(document);
}

// True only once the file is written. mayClose relies on this: a failed write or a cancelled Save
// As dialog keeps the document open.
bool MainWindow::save(DocumentWindow* document) {
    if (document->filePath().isEmpty()) return saveAs(document);
    QString error;
    if (document->save(&error)) return true;
    QMessageBox::warning(this, tr("Sketch"), tr("Could not write %1: %2").arg(document->filePath(), error));
    return false;
}

bool MainWindow::saveAs(DocumentWindow* document) {
    const QString suggested =
        document->filePath().isEmpty() ? document->name() + QStringLiteral(".sketch") : document->filePath();
    const QString path = QFileDialog::getSaveFileName(this, tr("Save sketch as"), suggested, fileFilter());
    if (path.isEmpty()) return false;
    // Set before calling save, which would come straight back here if the document still had no
    // path.
    document->setFilePath(path);
    return save(document);
}

DocumentWindow* MainWindow::duplicateDocument() {
    DocumentWindow* source = activeDocument();
    if (!source) return nullptr;
    // Filled before addDocument, because the journal started there takes the drawing as it is at
    // that moment for its starting point.
    auto* copy = new DocumentWindow(tr("%1 copy").arg(source->name()));
    copy->drawing().copyFrom(source->drawing());  // not an edit: the copy starts saved
    return addDocument(copy);
}

void MainWindow::recolourEverywhere() {
    DocumentWindow* source = activeDocument();
    if (!source || source->canvas()->selection().isEmpty()) return;
    // The ids and the colour are settled before the first document changes, so all documents get
    // the same colour whatever recolouring does to the source.
    const QSet<int> ids = source->canvas()->selection();
    const QColor colour = source->nextColour(ids);
    // Every document joins; those that record nothing keep no entry.
    kest::fwk::LinkedActionScope everywhere(m_group.historyGroup(), "Recolour everywhere");
    // Shape ids are unique in the program except among duplicates and drawings opened twice, so
    // the ids match nothing in unrelated documents. The linked action ends with the scope, when
    // the method returns.
    for (DocumentWindow* document : documents()) document->recolour(ids, colour, "Recolour");
}

DocumentWindow* MainWindow::addDocument(DocumentWindow* document) {
    document->setAttribute(Qt::WA_DeleteOnClose);
    // Counted before the new window is added: the first five windows go to 0, 24, 48, 72 and 96
    // pixels, and the sixth starts at 0 again.
    const int offset = 24 * static_cast<int>(m_area->subWindowList().size() % 5);  // cascaded
#ifdef SKETCH_WITH_JOURNAL
    QString error;
    // A restored document arrives with the journal it goes on writing and must not get a second
    // one. Failing to start one is reported but does not keep the document from opening.
    if (m_recovery && !document->journal()) {
        if (auto journal = DocumentJournal::start(*document, m_recovery->newBase(), &error)) {
            document->adoptJournal(std::move(journal));
        } else {
            statusBar()->showMessage(tr("%1 has no crash journal: %2").arg(document->name(), error));
        }
    }
    // Runs for both fresh and restored journals, so either kind reports when it stops.
    if (auto* journal = qobject_cast<DocumentJournal*>(document->journal())) {
        connect(journal, &DocumentJournal::stopped, this, [this, document](const QString& why) {
            statusBar()->showMessage(tr("The crash journal of %1 stopped: %2").arg(document->name(), why));
        });
    }
#endif
    QMdiSubWindow* window = m_area->addSubWindow(document);
    // Lets eventFilter see this window's Close event before the window acts on it.
    window->installEventFilter(this);
    m_group.addHistory(&document->history());
    connect(document, &DocumentWindow::nameChanged, this, [this] { updateTitle(); });
    // A sub-window going away clears this window's modified marker (the MDI area puts
    // back what a maximised document showed): shown again once it is gone.
    connect(window, &QObject::destroyed, this, [this] { QTimer::singleShot(0, this, [this] { updateTitle(); }); });
    window->setGeometry(offset, offset, 600, 400);
    fitWindows();
    window->show();
    // Comes after addHistory, since activation makes this document's history the group's active
    // one.
    m_area->setActiveSubWindow(window);
    return document;
}

void MainWindow::fitWindows() {
    if (!m_area->isVisible()) return;  // the area has its size once shown
    const QSize room = m_area->viewport()->size();
    for (QMdiSubWindow* window : m_area->subWindowList()) {
        if (window->isMaximized() || window->isMinimized()) continue;
        // Shrinking comes first, so the upper bounds given to qBound cannot be negative. In a room
        // of 640 by 480, a 600 by 400 window at (96, 96) keeps its size and moves to (40, 80); in
        // one of 500 by 300 it becomes 500 by 300 at (0, 0).
        const QSize size = window->size().boundedTo(room);
        const QRect fitted(qBound(0, window->x(), room.width() - size.width()),
                           qBound(0, window->y(), room.height() - size.height()), size.width(), size.height());
        if (fitted != window->geometry()) window->setGeometry(fitted);
    }
}

bool MainWindow::mayClose(DocumentWindow* document) {
    if (document->history().isClean()) return true;
    // Brings the document to the front so the user sees which drawing the question is about, which
    // matters when Quit goes through several.
    m_area->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(document->parentWidget()));
    const QMessageBox::StandardButton answer =
        QMessageBox::warning(this, tr("Sketch"),
                             tr("%1 has changes that are not saved. Save them?").arg(document->name()),
                             QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Save) return save(document);
    return answer == QMessageBox::Discard;
}

void MainWindow::offerRecovery() {
#ifdef SKETCH_WITH_JOURNAL
    // Claiming locks the folders before the question is shown, so another Sketch started meanwhile
    // does not offer the same drawings.
    const QStringList bases = m_recovery->claimOrphans();
    if (bases.isEmpty()) return;
    QStringList names;
    for (const QString& base : bases) names << DocumentJournal::nameOf(base);
    QMessageBox box(QMessageBox::Question, tr("Sketch"),
                    tr("Sketch stopped before these drawings were closed: %1. Restore them?").arg(names.join(", ")),
                    QMessageBox::Yes | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.button(QMessageBox::Yes)->setText(tr("Restore"));
    box.button(QMessageBox::Cancel)->setText(tr("Later"));
    box.setInformativeText(tr("Later keeps them for the next start."));
    const int answer = box.exec();
    if (answer == QMessageBox::Discard) {
        m_recovery->discardOrphans();
    } else if (answer != QMessageBox::Yes) {
        // Also reached when the box is dismissed with Escape, which counts as Cancel. Releasing
        // unlocks the folders and leaves the journals for a later start.
        m_recovery->releaseOrphans();
    } else {
        QStringList problems;
        // The folders stay claimed after a restore, because the restored documents go on
        // journaling in them. A drawing that fails is skipped, and its problems are gathered into
        // the one message below.
        for (const QString& base : bases) {
            if (DocumentWindow* document = DocumentJournal::restore(base, &problems)) addDocument(document);
        }
        if (!problems.isEmpty()) {
            QMessageBox::warning(this, tr("Sketch"),
                                 tr("Not everything could be restored:\n%1").arg(problems.join(QLatin1Char('\n'))));
        }
    }
#endif
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // close() returns false when eventFilter refused the Close event; the first refusal ends the
    // loop and keeps the main window open.
    for (QMdiSubWindow* window : m_area->subWindowList()) {
        if (!window->close()) {
            event->ignore();
            return;
        }
    }
    event->accept();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_area->viewport() && event->type() == QEvent::Resize) {
        fitWindows();
    } else if (event->type() == QEvent::Close) {
        auto* window = qobject_cast<QMdiSubWindow*>(watched);
        auto* document = window ? qobject_cast<DocumentWindow*>(window->widget()) : nullptr;
        if (document && !mayClose(document)) {
            // Ignoring the event makes close() return false, and returning true keeps it from
            // reaching the sub-window. Both are needed for the refusal to hold and for closeEvent
            // to notice it.
            event->ignore();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// The object name is what action() searches for. The action is returned so that callers can chain
// a shortcut onto it.
QAction* MainWindow::makeAction(QMenu* menu, const char* name, const QString& text, std::function<void()> run) {
    QAction* created = menu->addAction(text);
    created->setObjectName(QString::fromLatin1(name));
    connect(created, &QAction::triggered, this, std::move(run));
    return created;
}

void MainWindow::updateTitle() {
    DocumentWindow* document = activeDocument();
    // Qt shows its modified marker where "[*]" stands, and only while the window is flagged as
    // modified. The title without a document has no such place, so the flag is false then.
    setWindowTitle(document ? tr("%1[*] - Sketch").arg(document->name()) : tr("Sketch"));
    setWindowModified(document && !m_group.isClean());
}

}  // namespace sketch
