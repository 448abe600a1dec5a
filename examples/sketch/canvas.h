// Draws a document and edits it with the mouse: a click selects a shape (with its
// group; Ctrl adds to the selection), a drag moves the selection as one history
// entry, Escape during a drag puts everything back and leaves no entry. While a
// drag is under way the window's shortcuts (Undo among them) wait: an undo would
// take back the open group the drag is recording into.
#ifndef SKETCH_CANVAS_H
#define SKETCH_CANVAS_H

#include "drawing.h"

#include <kest/fwk/history.h>

#include <QPointF>
#include <QSet>
#include <QWidget>

#include <memory>

namespace sketch {

class Canvas : public QWidget {
    Q_OBJECT

public:
    Canvas(Drawing& drawing, kest::fwk::CHistoryUndoManager& history, QWidget* parent = nullptr);
    ~Canvas() override;

    QSet<int> selection() const { return m_selection; }
    void setSelection(const QSet<int>& ids);
    bool isDragging() const { return m_drag != nullptr; }
    QSize sizeHint() const override { return QSize(420, 320); }

Q_SIGNALS:
    void selectionChanged();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void endDrag(bool cancel);

    Drawing& m_drawing;
    kest::fwk::CHistoryUndoManager& m_history;
    QSet<int> m_selection;
    bool m_pressed = false;
    QPointF m_last;
    /// The group the moves of the drag under way go into; opened at the first move.
    std::unique_ptr<kest::fwk::ComplexCommandScope> m_drag;
};

}  // namespace sketch

#endif  // SKETCH_CANVAS_H
