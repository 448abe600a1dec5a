// qundostack.cpp ported onto the add-on as docs/qt.md's porting page says: the
// includes and type names, HistoryGroup's four names, and QUndoStack's merge rule.
#include <QAction>
#include <QColor>
#include <QIcon>
#include <QMainWindow>
#include <QRect>
#include <QTabWidget>
#include <kest/fwk/qt/command.h>
#include <kest/fwk/qt/history.h>
#include <kest/fwk/qt/history_group.h>
#include <kest/fwk/qt/history_view.h>

#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace PORT_NAMESPACE {

using namespace kest::fwk::qt;

// A plain value that commands copy freely; the name is the key by which they find the shape again.
struct Shape {
    QString name;
    QRect rect;
    QColor color;
};

// Owns its shapes and, as QObject parent, its history. The shapes are destroyed before the base
// class deletes the history, so a command must not touch its document from a destructor.
class Document : public QWidget {
public:
    explicit Document(const QString& title, QWidget* parent = nullptr)
        : QWidget(parent), m_undoStack(new History(this)) {
        // Needed for QUndoStack's merge rule; the script exercises it by recolouring after an undo
        // and a redo.
        m_undoStack->setMergeNewestEntry(true);
        setWindowTitle(title);
    }
    History* undoStack() const { return m_undoStack; }

    // Numbers the shape with a counter shared by all kinds, so the script's names are Circle 1,
    // Head 2 and Body 3. Removing a shape does not lower the counter, which keeps names unique in
    // a document. The caller needs the returned name to find the shape later.
    QString addShape(const Shape& shape) {
        Shape added = shape;
        added.name = QStringLiteral("%1 %2").arg(shape.name).arg(++m_added);
        m_shapes.append(added);
        return added.name;
    }
    // Takes the shape out and hands back a copy, which a command can keep for its undo. An unknown
    // name changes nothing and returns an empty Shape.
    Shape removeShape(const QString& name) {
        for (int i = 0; i < m_shapes.size(); ++i) {
            if (m_shapes.at(i).name == name) return m_shapes.takeAt(i);
        }
        return Shape();
    }
    // Puts a shape back under its old name without drawing a new number, so commands that refer to
    // that name find it again. It goes to the end of the list.
    void restoreShape(const Shape& shape) { m_shapes.append(shape); }
    // The pointer leads into the list, so use it at once and do not keep it across an add or a
    // remove. It is null for an unknown name.
    Shape* shape(const QString& name) {
        for (Shape& each : m_shapes) {
            if (each.name == name) return &each;
        }
        return nullptr;
    }
    // One text per shape with name, position and colour: a new red circle at the origin reads
    // "Circle 1 0,0 #ff0000".
    QStringList describe() const {
        QStringList shapes;
        for (const Shape& each : m_shapes) {
            shapes << QStringLiteral("%1 %2,%3 %4")
                          .arg(each.name)
                          .arg(each.rect.x())
                          .arg(each.rect.y())
                          .arg(each.color.name());
        }
        return shapes;
    }

private:
    History* m_undoStack;
    QList<Shape> m_shapes;
    int m_added = 0;
};

// Commands with the same id may be offered to each other for merging. The ids must differ between
// classes, because mergeWith() casts to its own class without a further check.
enum { SetShapeRectCommandId = 1, SetShapeColorCommandId = 2 };

// The constructor only stores the shape; it reaches the document when push() runs redo() for the
// first time.
class AddShapeCommand : public Command {
public:
    AddShapeCommand(Document* doc, const Shape& shape, Command* parent = nullptr)
        : Command(parent), m_doc(doc), m_shape(shape) {
        setText(QObject::tr("Add %1").arg(shape.name));
    }
    // Stores the name given on this run, since the document picks it and undo() must remove
    // exactly that shape.
    void redo() override { m_name = m_doc->addShape(m_shape); }
    void undo() override { m_doc->removeShape(m_name); }

private:
    Document* m_doc;
    Shape m_shape;
    QString m_name;
};

class RemoveShapeCommand : public Command {
public:
    RemoveShapeCommand(Document* doc, const QString& name, Command* parent = nullptr)
        : Command(parent), m_doc(doc), m_name(name) {
        setText(QObject::tr("Remove %1").arg(name));
    }
    // Keeps the shape as it was at the moment of removal, including later colour and position
    // changes, and undo() puts back that copy.
    void redo() override { m_shape = m_doc->removeShape(m_name); }
    void undo() override { m_doc->restoreShape(m_shape); }

private:
    Document* m_doc;
    QString m_name;
    Shape m_shape;
};

// The old colour is read in the constructor, before push() applies the new one, so the named shape
// must exist when the command is created.
class SetShapeColorCommand : public Command {
public:
    SetShapeColorCommand(Document* doc, const QString& name, const QColor& color, Command* parent = nullptr)
        : Command(parent), m_doc(doc), m_name(name), m_old(doc->shape(name)->color), m_new(color) {
        setText(QObject::tr("Set %1's color").arg(name));
    }
    void redo() override { m_doc->shape(m_name)->color = m_new; }
    void undo() override { m_doc->shape(m_name)->color = m_old; }
    int id() const override { return SetShapeColorCommandId; }
    // Takes over the newer target and keeps its own old colour: red to blue followed by blue to
    // green becomes red to green, and one undo returns to red.
    bool mergeWith(const Command* command) override {
        const SetShapeColorCommand* other = static_cast<const SetShapeColorCommand*>(command);
        // Returning false keeps the commands apart, so changes to two different shapes remain two
        // entries.
        if (other->m_name != m_name) return false;
        m_new = other->m_new;
        return true;
    }

private:
    Document* m_doc;
    QString m_name;
    QColor m_old;
    QColor m_new;
};

class SetShapeRectCommand : public Command {
public:
    SetShapeRectCommand(Document* doc, const QString& name, const QRect& rect, Command* parent = nullptr)
        : Command(parent), m_doc(doc), m_name(name), m_old(doc->shape(name)->rect), m_new(rect) {
        setText(QObject::tr("Change %1's geometry").arg(name));
    }
    void redo() override { m_doc->shape(m_name)->rect = m_new; }
    void undo() override { m_doc->shape(m_name)->rect = m_old; }
    int id() const override { return SetShapeRectCommandId; }
    // Works as for colours: moves from 0,0 to 5,5 and on to 7,9 become one entry, whose undo goes
    // straight back to 0,0.
    bool mergeWith(const Command* command) override {
        const SetShapeRectCommand* other = static_cast<const SetShapeRectCommand*>(command);
        if (other->m_name != m_name) return false;
        m_new = other->m_new;
        return true;
    }

private:
    Document* m_doc;
    QString m_name;
    QRect m_old;
    QRect m_new;
};

// One group serves all tabs. The view, both actions and the modified mark are tied to the group
// and not to a document, so switching the active history switches all of them.
class MainWindow : public QMainWindow {
public:
    MainWindow() : m_undoGroup(new HistoryGroup(this)), m_tabs(new QTabWidget) {
        setCentralWidget(m_tabs);
        m_undoView = new HistoryView(m_undoGroup, this);
        m_undoView->setEmptyLabel(tr("New document"));
        QPixmap saved(8, 8);
        saved.fill(Qt::green);
        m_undoView->setCleanIcon(QIcon(saved));
        undoAction = m_undoGroup->createUndoAction(this);
        redoAction = m_undoGroup->createRedoAction(this);
        connect(m_undoGroup, &HistoryGroup::cleanChanged, this, [this](bool clean) { setWindowModified(!clean); });
        connect(m_tabs, &QTabWidget::currentChanged, this, [this](int) {
            // The current widget is null once the last tab is gone, and then there is no history
            // to activate.
            if (Document* doc = currentDocument()) m_undoGroup->setActiveHistory(doc->undoStack());
        });
        // Qt shows the [*] place as a mark while setWindowModified(true) is in force and hides it
        // otherwise.
        setWindowTitle(QStringLiteral("Shapes[*]"));
    }

    Document* addDocument(const QString& title) {
        Document* doc = new Document(title);
        // Must come before addTab(): the first tab becomes current as it is added, and the slot
        // then activates this history in the group.
        m_undoGroup->addHistory(doc->undoStack());
        m_tabs->setCurrentIndex(m_tabs->addTab(doc, title));
        return doc;
    }
    // The history leaves the group while it still exists, then the tab goes, and the document is
    // deleted last. removeTab() does not delete the page, so that has to be done here.
    void removeDocument(Document* doc) {
        m_undoGroup->removeHistory(doc->undoStack());
        m_tabs->removeTab(m_tabs->indexOf(doc));
        delete doc;
    }
    // The cast holds because addDocument() is the one place that adds tabs. The result is null
    // without tabs, so the editing methods below need an open document.
    Document* currentDocument() const { return static_cast<Document*>(m_tabs->currentWidget()); }
    HistoryView* undoView() const { return m_undoView; }

    void addShape(const QString& kind, const QRect& rect) {
        currentDocument()->undoStack()->push(new AddShapeCommand(currentDocument(), Shape{kind, rect, Qt::red}));
    }
    // The two pushes between beginMacro() and endMacro() become one entry, undone in one step.
    // Fetching the document once makes sure both calls reach the same history.
    void addRobot() {
        Document* doc = currentDocument();
        doc->undoStack()->beginMacro(tr("Add robot"));
        doc->undoStack()->push(new AddShapeCommand(doc, Shape{QStringLiteral("Head"), QRect(10, 0, 20, 20), Qt::gray}));
        doc->undoStack()->push(new AddShapeCommand(doc, Shape{QStringLiteral("Body"), QRect(0, 20, 40, 40), Qt::gray}));
        doc->undoStack()->endMacro();
    }
    void removeShape(const QString& name) {
        currentDocument()->undoStack()->push(new RemoveShapeCommand(currentDocument(), name));
    }
    void setShapeColor(const QString& name, const QColor& color) {
        currentDocument()->undoStack()->push(new SetShapeColorCommand(currentDocument(), name, color));
    }
    void moveShape(const QString& name, const QPoint& to) {
        // Works on a copy; the shape itself moves when the pushed command runs. moveTo() keeps the
        // size.
        QRect rect = currentDocument()->shape(name)->rect;
        rect.moveTo(to);
        currentDocument()->undoStack()->push(new SetShapeRectCommand(currentDocument(), name, rect));
    }
    void save() { m_undoGroup->activeHistory()->setClean(); }
    void selectDocument(int index) { m_tabs->setCurrentIndex(index); }

    QAction* undoAction;
    QAction* redoAction;

private:
    HistoryGroup* m_undoGroup;
    QTabWidget* m_tabs;
    HistoryView* m_undoView;
};

// The script both programs run; after each step, what a user sees.
QStringList runScript() {
    MainWindow window;
    QStringList log;
    // Writes one line per step: both actions with text and state, the modified flag, the panel's
    // rows and the shapes. A row carries "(saved)" if it has an icon and "<" if it is current, so
    // the first look lists "New document (saved) <".
    const auto look = [&](const char* step) {
        QStringList rows;
        QAbstractItemModel* model = window.undoView()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            QString text = index.data().toString();
            if (!index.data(Qt::DecorationRole).isNull()) text += QStringLiteral(" (saved)");
            if (window.undoView()->selectionModel()->currentIndex().row() == row) text += QStringLiteral(" <");
            rows << text;
        }
        log << QStringLiteral("%1: [%2|%3] [%4|%5] %6 {%7} {%8}")
                   .arg(QLatin1String(step), window.undoAction->text())
                   .arg(window.undoAction->isEnabled())
                   .arg(window.redoAction->text())
                   .arg(window.redoAction->isEnabled())
                   .arg(window.isWindowModified() ? QStringLiteral("modified") : QStringLiteral("saved"),
                        rows.join(QStringLiteral(", ")),
                        window.currentDocument()->describe().join(QStringLiteral("; ")));
    };
    window.addDocument(QStringLiteral("First"));
    look("new");
    window.addShape(QStringLiteral("Circle"), QRect(0, 0, 10, 10));
    look("add");
    window.setShapeColor(QStringLiteral("Circle 1"), Qt::blue);
    window.setShapeColor(QStringLiteral("Circle 1"), Qt::green);
    look("recolour twice");
    // Brings the colour back to green; the yellow that follows then meets an entry that has been
    // undone and redone since it was merged.
    window.undoAction->trigger();
    window.redoAction->trigger();
    window.setShapeColor(QStringLiteral("Circle 1"), Qt::yellow);
    look("undo, redo, recolour");
    window.moveShape(QStringLiteral("Circle 1"), QPoint(5, 5));
    window.moveShape(QStringLiteral("Circle 1"), QPoint(7, 9));
    look("move twice");
    // Saving between two moves of the same shape: the second must stay an entry of its own, or the
    // undo below could not return to the saved position 7,9.
    window.save();
    window.moveShape(QStringLiteral("Circle 1"), QPoint(1, 1));
    look("save, move");
    window.undoAction->trigger();
    look("undo to the saved point");
    window.addRobot();
    look("macro");
    window.removeShape(QStringLiteral("Head 2"));
    look("remove");
    window.addDocument(QStringLiteral("Second"));
    look("second document");
    window.addShape(QStringLiteral("Square"), QRect(3, 3, 6, 6));
    window.undoAction->trigger();
    look("add and undo in the second");
    window.selectDocument(0);
    look("back to the first");
    // Stands for a click on the row after two commands, so everything done later in this document
    // is undone in one jump.
    window.undoView()->setCurrentIndex(window.undoView()->model()->index(2, 0));
    look("click the panel");
    window.setShapeColor(QStringLiteral("Circle 1"), Qt::black);
    look("recolour after the jump");
    // More triggers than there are entries left; the surplus ones hit a disabled action and do
    // nothing.
    window.undoAction->trigger();
    window.undoAction->trigger();
    window.undoAction->trigger();
    window.undoAction->trigger();
    look("undo everything");
    // The second document stays open and becomes current, which the last look needs, as it
    // describes the current document.
    window.removeDocument(window.currentDocument());
    look("close the first");
    return log;
}

}  // namespace PORT_NAMESPACE
