#include "main_window.h"

#include "canvas.h"
#include "document_window.h"

#include <kest/fwk/history_group.h>

#include <QAction>
#include <QFileDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QToolBar>

namespace sketch {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), m_area(new QMdiArea(this)) {
    setCentralWidget(m_area);
    resize(900, 560);

    QMenu* file = menuBar()->addMenu(tr("&File"));
    makeAction(file, "new", tr("&New"), [this] { newDocument(); })->setShortcut(QKeySequence::New);
    makeAction(file, "duplicate", tr("&Duplicate"), [this] { duplicateDocument(); });
    makeAction(file, "save", tr("&Save"), [this] { save(); })->setShortcut(QKeySequence::Save);
    makeAction(file, "close", tr("&Close"), [this] { m_area->closeActiveSubWindow(); });

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    QAction* undo = m_group.createUndoAction(this);
    undo->setObjectName(QStringLiteral("undo"));
    QAction* redo = m_group.createRedoAction(this);
    redo->setObjectName(QStringLiteral("redo"));
    edit->addAction(undo);
    edit->addAction(redo);
    edit->addSeparator();

    QMenu* shapes = menuBar()->addMenu(tr("&Shapes"));
    const auto onDocument = [this](bool (*run)(DocumentWindow*)) {
        return [this, run] {
            if (DocumentWindow* document = activeDocument()) run(document);
        };
    };
    makeAction(shapes, "addRectangle", tr("Add &rectangle"),
               onDocument([](DocumentWindow* d) { return d->addShape(Shape::Rectangle); }));
    makeAction(shapes, "addEllipse", tr("Add &ellipse"),
               onDocument([](DocumentWindow* d) { return d->addShape(Shape::Ellipse); }));
    makeAction(shapes, "recolour", tr("Re&colour"),
               onDocument([](DocumentWindow* d) { return d->recolourSelection(); }));
    makeAction(shapes, "recolourEverywhere", tr("Recolour in &every document"), [this] { recolourEverywhere(); });
    makeAction(shapes, "group", tr("&Group"), onDocument([](DocumentWindow* d) { return d->groupSelection(); }));
    makeAction(shapes, "delete", tr("&Delete"), onDocument([](DocumentWindow* d) { return d->deleteSelection(); }))
        ->setShortcut(QKeySequence::Delete);

    QToolBar* tools = addToolBar(tr("Edit"));
    tools->setObjectName(QStringLiteral("tools"));
    for (const char* name : {"undo", "redo", "addRectangle", "addEllipse", "recolour", "group", "delete"}) {
        tools->addAction(action(QString::fromLatin1(name)));
    }

    connect(m_area, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* window) {
        auto* document = window ? qobject_cast<DocumentWindow*>(window->widget()) : nullptr;
        m_group.setActiveHistory(document ? &document->history() : nullptr);
        updateTitle();
    });
    connect(&m_group, &kest::fwk::qt::HistoryGroup::cleanChanged, this, [this] { updateTitle(); });
    connect(&m_group, &kest::fwk::qt::HistoryGroup::actionFailed, this,
            [this](kest::fwk::qt::History*, const QString& message) { statusBar()->showMessage(message, 5000); });

    newDocument();
}

MainWindow::~MainWindow() {
    // The documents' histories go before the group that refers to them.
    for (QMdiSubWindow* window : m_area->subWindowList()) delete window;
}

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

QAction* MainWindow::action(const QString& name) const { return findChild<QAction*>(name); }

DocumentWindow* MainWindow::newDocument() { return addDocument(new DocumentWindow(tr("Sketch %1").arg(++m_created))); }

DocumentWindow* MainWindow::duplicateDocument() {
    DocumentWindow* source = activeDocument();
    if (!source) return nullptr;
    auto* copy = new DocumentWindow(tr("%1 copy").arg(source->name()));
    copy->drawing().copyFrom(source->drawing());  // not an edit: the copy starts saved
    return addDocument(copy);
}

void MainWindow::recolourEverywhere() {
    DocumentWindow* source = activeDocument();
    if (!source || source->canvas()->selection().isEmpty()) return;
    const QSet<int> ids = source->canvas()->selection();
    const QColor colour = source->nextColour(ids);
    // Every document joins; those that record nothing keep no entry.
    kest::fwk::LinkedActionScope everywhere(m_group.historyGroup(), "Recolour everywhere");
    for (DocumentWindow* document : documents()) document->recolour(ids, colour, "Recolour");
}

DocumentWindow* MainWindow::addDocument(DocumentWindow* document) {
    document->setAttribute(Qt::WA_DeleteOnClose);
    QMdiSubWindow* window = m_area->addSubWindow(document);
    m_group.addHistory(&document->history());
    window->resize(600, 400);
    window->show();
    m_area->setActiveSubWindow(window);
    return document;
}

QAction* MainWindow::makeAction(QMenu* menu, const char* name, const QString& text, std::function<void()> run) {
    QAction* created = menu->addAction(text);
    created->setObjectName(QString::fromLatin1(name));
    connect(created, &QAction::triggered, this, std::move(run));
    return created;
}

void MainWindow::updateTitle() {
    DocumentWindow* document = activeDocument();
    setWindowTitle(document ? tr("%1[*] - Sketch").arg(document->name()) : tr("Sketch"));
    setWindowModified(document && !m_group.isClean());
}

void MainWindow::save() {
    DocumentWindow* document = activeDocument();
    if (!document) return;
    if (document->filePath().isEmpty()) {
        const QString path = QFileDialog::getSaveFileName(this, tr("Save sketch"), document->name() + ".sketch");
        if (path.isEmpty()) return;
        document->setFilePath(path);
    }
    if (!document->save()) QMessageBox::warning(this, tr("Sketch"), tr("Could not write %1").arg(document->filePath()));
}

}  // namespace sketch
