/*
 * Paints the drawing and turns mouse input into commands on the history. A press sets the
 * selection and the start point, moves run MoveShapes commands inside a scope, and a release or
 * Escape ends in endDrag. Edits reach the screen through the drawing's changed signal, which also
 * prunes the selection. The drawing and the history are held by reference and must outlive the
 * canvas, whose destructor may still cancel a drag on them.
 */
#include "canvas.h"

#include "commands.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace sketch {

namespace {

QPointF pointOf(const QMouseEvent* event) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return event->position();
#else
    return event->localPos();
#endif
}

}  // namespace

Canvas::Canvas(Drawing& drawing, kest::fwk::CHistoryUndoManager& history, QWidget* parent)
    : QWidget(parent), m_drawing(drawing), m_history(history) {
    // Lets a click give the canvas keyboard focus, which it needs to receive Escape.
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    setPalette(QPalette(Qt::white));
    connect(&m_drawing, &Drawing::changed, this, [this] {
        // Shapes may have gone (an undo of their addition): the selection follows.
        QSet<int> kept;
        for (int id : m_selection) {
            if (m_drawing.find(id)) kept.insert(id);
        }
        // Compared first, so that a change which removes no selected shape, such as each step of a
        // drag, emits no selectionChanged.
        if (kept != m_selection) setSelection(kept);
        update();
    });
}

Canvas::~Canvas() { endDrag(true); }

void Canvas::setSelection(const QSet<int>& ids) {
    m_selection = ids;
    update();
    Q_EMIT selectionChanged();
}

bool Canvas::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && m_pressed) {
        event->accept();  // the key comes to keyPressEvent instead of triggering a shortcut
        return true;
    }
    return QWidget::event(event);
}

void Canvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Shape& shape : m_drawing.shapes()) {
        painter.setBrush(shape.colour);
        painter.setPen(QPen(Qt::black, 1));
        if (shape.kind == Shape::Rectangle) {
            painter.drawRect(shape.bounds);
        } else {
            painter.drawEllipse(shape.bounds);
        }
        if (m_selection.contains(shape.id)) {
            // Without this the selection frame would be filled with the shape's colour and cover
            // it.
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(QColor(0, 90, 200), 2, Qt::DashLine));
            painter.drawRect(shape.bounds.adjusted(-3, -3, 3, 3));
        }
    }
}

void Canvas::mousePressEvent(QMouseEvent* event) {
    // A press during an open drag is ignored, so the selection stays the same for all its moves;
    // MoveShapes merges only with a move of the same ids.
    if (event->button() != Qt::LeftButton || m_drag) return;
    const int hit = m_drawing.shapeAt(pointOf(event));
    QSet<int> chosen = hit ? m_drawing.withGroups({hit}) : QSet<int>();
    // Ctrl only ever adds: on empty canvas it keeps the selection, where a plain press clears it.
    if (event->modifiers() & Qt::ControlModifier) {
        chosen.unite(m_selection);
    } else if (hit && m_selection.contains(hit)) {
        chosen = m_selection;  // a press on the selection drags all of it
    }
    setSelection(chosen);
    m_pressed = hit != 0;
    m_last = pointOf(event);
}

void Canvas::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed) return;
    const QPointF delta = pointOf(event) - m_last;
    if (delta.isNull()) return;
    if (!m_drag) {
        // Opened at the first move, so that a click leaves the history alone.
        m_drag.reset(new kest::fwk::ComplexCommandScope(&m_history, "Move"));
    }
    kest::fwk::RefCountedAutoPtr<kest::fwk::ICommand> move(new MoveShapes(m_drawing, m_selection, delta));
    // m_last advances only when the move succeeded, so a refused distance is carried into the next
    // one. From x = 10, a refused move to 13 and then one to 15 gives a delta of 5.
    if (m_history.ExecuteCommand(move, true)) m_last = pointOf(event);
}

void Canvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    m_pressed = false;
    endDrag(false);
}

void Canvas::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && (m_drag || m_pressed)) {
        // Cleared as well as the drag, so that moving on with the button still held does not start
        // a new one.
        m_pressed = false;
        endDrag(true);
        return;
    }
    QWidget::keyPressEvent(event);
}

void Canvas::endDrag(bool cancel) {
    if (!m_drag) return;
    if (cancel) m_drag->Cancel();  // undoes the moves: no entry is left
    m_drag.reset();                // closes the group: one "Move" entry
}

}  // namespace sketch
