// One open document: its drawing, its history, the canvas and the history panel.
// The title carries the modified marker: "name[*]", shown while the history is not
// at the point last saved.
#ifndef SKETCH_DOCUMENT_WINDOW_H
#define SKETCH_DOCUMENT_WINDOW_H

#include "drawing.h"

#include <kest/fwk/qt/history.h>
#include <kest/fwk/qt/history_model.h>

#include <QString>
#include <QWidget>

QT_BEGIN_NAMESPACE
class QListView;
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
    QListView* historyPanel() const { return m_panel; }
    QString name() const { return m_name; }

    QString filePath() const { return m_filePath; }
    void setFilePath(const QString& path) { m_filePath = path; }
    /// Writes the drawing to filePath() and marks the saved point; false when the file
    /// could not be written (nothing is marked).
    bool save();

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

private:
    bool run(kest::fwk::ICommand* command);

    QString m_name;
    QString m_filePath;
    Drawing m_drawing;
    kest::fwk::qt::History m_history;
    kest::fwk::qt::HistoryModel m_model;
    Canvas* m_canvas;
    QListView* m_panel;
};

}  // namespace sketch

#endif  // SKETCH_DOCUMENT_WINDOW_H
