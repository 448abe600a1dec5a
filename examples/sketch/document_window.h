// One open document: its drawing, its branching history, the canvas and the history
// panel, whose tabs show the current path and the whole tree of states. The title
// carries the modified marker: "name[*]", shown while the history is not at the
// point last saved. A document with a file is named after it.
#ifndef SKETCH_DOCUMENT_WINDOW_H
#define SKETCH_DOCUMENT_WINDOW_H

#include "drawing.h"

#include <kest/fwk/qt/history.h>
#include <kest/fwk/qt/history_view.h>

#include <QString>
#include <QWidget>

#include <memory>

QT_BEGIN_NAMESPACE
class QTreeView;
QT_END_NAMESPACE

namespace sketch {

class Canvas;

class DocumentWindow : public QWidget {
    Q_OBJECT

public:
    explicit DocumentWindow(const QString& name, QWidget* parent = nullptr);
    ~DocumentWindow() override;

    Drawing& drawing() { return m_drawing; }
    kest::fwk::qt::History& history() { return m_history; }
    Canvas* canvas() const { return m_canvas; }
    kest::fwk::qt::HistoryView* historyPanel() const { return m_panel; }
    /// Over a HistoryTreeModel of its own: abandoned branches under the state they
    /// start from; a click on a state goes there.
    QTreeView* historyTree() const { return m_tree; }
    QString name() const { return m_name; }

    QString filePath() const { return m_filePath; }
    /// Names the document after the file `path` from now on.
    void setFilePath(const QString& path);
    /// Reads the drawing of `path` (a document with no edits yet), which then names it.
    /// False, changing nothing, with `error` saying why.
    bool open(const QString& path, QString* error);
    /// Writes the drawing to filePath() and marks the saved point; false, with `error`
    /// saying why, when the file could not be written (nothing is marked).
    bool save(QString* error);

    /// Keeps `journal` (the crash journal, see recovery.h) until the document closes,
    /// ending it before the history goes.
    void adoptJournal(std::unique_ptr<QObject> journal) { m_journal = std::move(journal); }
    QObject* journal() const { return m_journal.get(); }

    // The edits, each one history entry; on the selection where they need one.
    // Each returns whether it changed the drawing.
    bool addShape(Shape::Kind kind);
    bool recolourSelection();
    bool groupSelection();
    bool deleteSelection();
    /// The colour recolourSelection gives the shapes `ids`: the palette's next after
    /// the first one's.
    QColor nextColour(const QSet<int>& ids) const;
    /// Gives the shapes `ids` (those of them this drawing has) `colour`, as one
    /// recording called `name`.
    bool recolour(const QSet<int>& ids, const QColor& colour, const char* name);

Q_SIGNALS:
    void nameChanged();

private:
    bool run(kest::fwk::ICommand* command);

    QString m_name;
    QString m_filePath;
    Drawing m_drawing;
    kest::fwk::qt::History m_history;
    Canvas* m_canvas;
    kest::fwk::qt::HistoryView* m_panel;
    QTreeView* m_tree;
    std::unique_ptr<QObject> m_journal;
};

}  // namespace sketch

#endif  // SKETCH_DOCUMENT_WINDOW_H
