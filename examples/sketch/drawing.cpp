#include "drawing.h"

#include <QTextStream>

namespace sketch {

const Shape* Drawing::find(int id) const {
    const int index = indexOf(id);
    return index < 0 ? nullptr : &m_shapes[index];
}

int Drawing::indexOf(int id) const {
    for (int index = 0; index < m_shapes.size(); ++index) {
        if (m_shapes[index].id == id) return index;
    }
    return -1;
}

int Drawing::shapeAt(const QPointF& point) const {
    for (int index = static_cast<int>(m_shapes.size()) - 1; index >= 0; --index) {
        if (m_shapes[index].bounds.contains(point)) return m_shapes[index].id;
    }
    return 0;
}

QSet<int> Drawing::withGroups(const QSet<int>& ids) const {
    QSet<int> groups;
    for (const Shape& shape : m_shapes) {
        if (ids.contains(shape.id) && shape.group != 0) groups.insert(shape.group);
    }
    QSet<int> all = ids;
    for (const Shape& shape : m_shapes) {
        if (groups.contains(shape.group)) all.insert(shape.id);
    }
    return all;
}

int Drawing::newShapeId() {
    static int lastId = 0;
    return ++lastId;
}

void Drawing::insert(int index, const Shape& shape) {
    m_shapes.insert(index, shape);
    Q_EMIT changed();
}

Shape Drawing::takeAt(int index) {
    const Shape shape = m_shapes.takeAt(index);
    Q_EMIT changed();
    return shape;
}

void Drawing::moveBy(const QSet<int>& ids, const QPointF& delta) {
    for (Shape& shape : m_shapes) {
        if (ids.contains(shape.id)) shape.bounds.translate(delta);
    }
    Q_EMIT changed();
}

void Drawing::setColour(int id, const QColor& colour) {
    const int index = indexOf(id);
    if (index >= 0) {
        m_shapes[index].colour = colour;
        Q_EMIT changed();
    }
}

void Drawing::setGroup(int id, int group) {
    const int index = indexOf(id);
    if (index >= 0) {
        m_shapes[index].group = group;
        Q_EMIT changed();
    }
}

QString Drawing::toText() const {
    QString text;
    QTextStream out(&text);
    for (const Shape& shape : m_shapes) {
        out << (shape.kind == Shape::Rectangle ? "rectangle" : "ellipse") << ' ' << shape.id << ' ' << shape.group
            << ' ' << shape.bounds.x() << ' ' << shape.bounds.y() << ' ' << shape.bounds.width() << ' '
            << shape.bounds.height() << ' ' << shape.colour.name() << '\n';
    }
    return text;
}

void Drawing::copyFrom(const Drawing& other) {
    m_shapes = other.m_shapes;
    m_lastGroup = other.m_lastGroup;
    Q_EMIT changed();
}

}  // namespace sketch
