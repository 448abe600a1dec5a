/*
 * Connects one drawing and its history to the canvas and the two history views, and turns the
 * window's edits into commands. Each edit collects its ids or builds a shape and passes a new
 * command to run(), which executes it on the history manager. Loading and saving create no
 * command: open() replaces the drawing directly, and save() marks the clean point. That clean
 * state drives the modified marker in the title.
 */
#include "document_window.h"

#include "canvas.h"
#include "commands.h"

#include <kest/fwk/qt/history_tree_model.h>

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QSaveFile>
#include <QTabWidget>
#include <QTreeView>
#include <algorithm>

namespace sketch {

namespace {

// The order matters: addShape picks by the number of shapes, and nextColour steps to the following
// entry.
const QList<QColor>& colours() {
    static const QList<QColor> list = {QColor("#f4a261"), QColor("#2a9d8f"), QColor("#e9c46a"),
                                       QColor("#e76f51"), QColor("#8ab17d"), QColor("#6d597a")};
    return list;
}

QIcon savedIcon() {
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(40, 160, 60));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(1, 1, 10, 10);
    return QIcon(pixmap);
}

}  // namespace

DocumentWindow::DocumentWindow(const QString& name, QWidget* parent) : QWidget(parent), m_name(name) {
    setWindowTitle(name + QStringLiteral("[*]"));
    m_history.manager()->SetBranching(true);  // an edit after an undo keeps the undone way
    m_canvas = new Canvas(m_drawing, *m_history.manager(), this);
    m_panel = new kest::fwk::qt::HistoryView(&m_history, this);
    m_panel->setObjectName(QStringLiteral("historyPanel"));
    m_panel->setEmptyLabel(tr("Opened"));
    m_panel->setCleanIcon(savedIcon());

    m_tree = new QTreeView;
    m_tree->setObjectName(QStringLiteral("historyTree"));
    m_tree->setHeaderHidden(true);
    // The view is the model's parent, so deleting m_tree deletes the model too.
    auto* tree = new kest::fwk::qt::HistoryTreeModel(&m_history, m_tree);
    tree->setStartLabel(m_panel->emptyLabel());
    m_tree->setModel(tree);
    // Must come after setModel: a view accepts only a selection model that works on its current
    // model, and setModel would replace this one.
    m_tree->setSelectionModel(tree->selectionModel());
    // The model resets at every change: every branch stays in sight.
    connect(tree, &QAbstractItemModel::modelReset, m_tree, &QTreeView::expandAll);

    // One width for both tabs: switching moves nothing.
    auto* panels = new QTabWidget(this);
    panels->setObjectName(QStringLiteral("historyTabs"));
    panels->setMaximumWidth(170);
    panels->addTab(m_panel, tr("Path"));
    // The tree view was created without a parent; adding it as a tab gives it one.
    panels->addTab(m_tree, tr("Tree"));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_canvas, 1);
    layout->addWidget(panels);

    connect(&m_history, &kest::fwk::qt::History::cleanChanged, this, [this](bool clean) { setWindowModified(!clean); });
}

DocumentWindow::~DocumentWindow() {
    // Before the members: the canvas ends a drag under way on the history, the panels
    // let go of their models, and the journal stops following the history.
    delete m_canvas;
    // Deleting a child removes it from its parent, so the QWidget destructor does not delete it
    // again. Left to that destructor, the children would go after m_drawing and m_history, which
    // the canvas still refers to.
    delete m_panel;
    delete m_tree;
    m_journal.reset();
}

void DocumentWindow::setFilePath(const QString& path) {
    m_filePath = path;
    m_name = QFileInfo(path).fileName();
    setWindowTitle(m_name + QStringLiteral("[*]"));
    Q_EMIT nameChanged();
}

bool DocumentWindow::open(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = file.errorString();
        return false;
    }
    // load fills in the error itself. The path is taken over only afterwards, so a failed open
    // keeps the old name.
    if (!m_drawing.load(QString::fromUtf8(file.readAll()), error)) return false;
    setFilePath(path);
    return true;
}

bool DocumentWindow::save(QString* error) {
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure
    // leaves the old file intact. commit() also reports an earlier write error, which is why the
    // result of write is not checked here.
    QSaveFile file(m_filePath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        file.write(m_drawing.toText().toUtf8());
        if (file.commit()) {
            m_history.setClean();
            return true;
        }
    }
    *error = file.errorString();
    return false;
}

// Takes over the caller's reference, so callers pass a fresh command and do not release it,
// whether or not it succeeds.
bool DocumentWindow::run(kest::fwk::ICommand* command) {
    const kest::fwk::RefCountedAutoPtr<kest::fwk::ICommand> handle(command);  // adopts the new command
    return m_history.manager()->ExecuteCommand(handle, true);
}

bool DocumentWindow::addShape(Shape::Kind kind) {
    const int count = static_cast<int>(m_drawing.shapes().size());
    Shape shape;
    shape.id = Drawing::newShapeId();
    shape.kind = kind;
    // With 4 shapes present, the column is 4 % 3 = 1 and the row 4 / 3 % 3 = 1, which puts the new
    // one at (140, 110).
    shape.bounds = QRectF(20 + 120 * (count % 3), 20 + 90 * (count / 3 % 3), 90, 60);  // a grid, no overlaps
    shape.colour = colours().at(count % colours().size());
    if (!run(new AddShape(m_drawing, shape))) return false;
    m_canvas->setSelection({shape.id});
    return true;
}

// ids must not be empty, and its smallest id must be in the drawing, as neither is checked here.
// The smallest id serves as the first because a QSet has no order.
QColor DocumentWindow::nextColour(const QSet<int>& ids) const {
    const Shape* first = m_drawing.find(*std::min_element(ids.begin(), ids.end()));
    const int at = static_cast<int>(colours().indexOf(first->colour));
    // A colour outside the palette has index -1 and so leads to entry 0; the last entry, 5, wraps
    // round to 0 as well.
    return colours().at((at + 1) % colours().size());
}

bool DocumentWindow::recolourSelection() {
    const QSet<int> ids = m_canvas->selection();
    return !ids.isEmpty() && recolour(ids, nextColour(ids), "Recolour");
}

bool DocumentWindow::recolour(const QSet<int>& ids, const QColor& colour, const char* name) {
    // RecolourShapes refuses the whole set if one id is missing, so ids this drawing lacks are
    // dropped first.
    QSet<int> present;
    for (int id : ids) {
        if (m_drawing.find(id)) present.insert(id);
    }
    return !present.isEmpty() && run(new RecolourShapes(name, m_drawing, present, colour));
}

bool DocumentWindow::groupSelection() {
    const QSet<int> ids = m_canvas->selection();
    // GroupShapes also refuses fewer than two shapes; testing here avoids building a command that
    // must fail.
    return ids.size() >= 2 && run(new GroupShapes(m_drawing, ids));
}

bool DocumentWindow::deleteSelection() {
    const QSet<int> ids = m_canvas->selection();
    return !ids.isEmpty() && run(new DeleteShapes(m_drawing, ids));
}

}  // namespace sketch
