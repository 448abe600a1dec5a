/*
 * Holds the shapes in paint order, the last one on top, and converts them to and from lines of
 * text. Changes are made to the list first and then announced with changed, so listeners see the
 * new state. Shape ids come from one counter shared by all drawings, while m_lastGroup belongs to
 * each drawing. Inserting and loading raise the counter, so that new ids lie above those already
 * seen.
 */
#include "drawing.h"

#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <iterator>

namespace sketch {

// The pointer leads into m_shapes, so use it before the list next changes.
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

// Searches from the top, so the shape painted last wins where several overlap. The bounding
// rectangle decides, for ellipses too. 0 means no shape, as ids start at 1.
int Drawing::shapeAt(const QPointF& point) const {
    for (int index = static_cast<int>(m_shapes.size()) - 1; index >= 0; --index) {
        if (m_shapes[index].bounds.contains(point)) return m_shapes[index].id;
    }
    return 0;
}

QSet<int> Drawing::withGroups(const QSet<int>& ids) const {
    QSet<int> groups;
    for (const Shape& shape : m_shapes) {
        // Group 0 means ungrouped and is left out; otherwise one ungrouped shape would bring in
        // all the others. If shapes 1 and 3 are in group 2, {1} grows to {1, 3}.
        if (ids.contains(shape.id) && shape.group != 0) groups.insert(shape.group);
    }
    QSet<int> all = ids;
    for (const Shape& shape : m_shapes) {
        if (groups.contains(shape.group)) all.insert(shape.id);
    }
    return all;
}

namespace {

int lastShapeId = 0;

void takeShapeId(int id) { lastShapeId = std::max(lastShapeId, id); }

}  // namespace

int Drawing::newShapeId() { return ++lastShapeId; }

void Drawing::insert(int index, const Shape& shape) {
    takeShapeId(shape.id);  // a replayed addition brings its id back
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
    // One signal for the whole set, so listeners react once however many shapes moved.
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

// Writes eight fields separated by spaces, in the order parseShape expects, such as "rectangle 3 0
// 20 20 90 60 #f4a261". The temporary stream flushes into the line when the statement ends.
QString shapeLine(const Shape& shape) {
    QString line;
    QTextStream(&line) << (shape.kind == Shape::Rectangle ? "rectangle" : "ellipse") << ' ' << shape.id << ' '
                       << shape.group << ' ' << shape.bounds.x() << ' ' << shape.bounds.y() << ' '
                       << shape.bounds.width() << ' ' << shape.bounds.height() << ' ' << shape.colour.name();
    return line;
}

// On failure the shape may already be partly filled in, so callers must use it only after true.
bool parseShape(const QString& line, Shape* shape) {
    const QStringList fields = line.split(QLatin1Char(' '));
    if (fields.size() != 8) return false;
    if (fields[0] == QLatin1String("rectangle")) {
        shape->kind = Shape::Rectangle;
    } else if (fields[0] == QLatin1String("ellipse")) {
        shape->kind = Shape::Ellipse;
    } else {
        return false;
    }
    bool ok[6];
    shape->id = fields[1].toInt(&ok[0]);
    shape->group = fields[2].toInt(&ok[1]);
    shape->bounds = QRectF(fields[3].toDouble(&ok[2]), fields[4].toDouble(&ok[3]), fields[5].toDouble(&ok[4]),
                           fields[6].toDouble(&ok[5]));
    shape->colour = QColor(fields[7]);
    // Ids must be positive because 0 stands for no shape, while group 0 is valid and means no
    // group.
    return std::all_of(std::begin(ok), std::end(ok), [](bool each) { return each; }) && shape->id > 0 &&
           shape->group >= 0 && shape->colour.isValid();
}

QString Drawing::toText() const {
    QString text;
    for (const Shape& shape : m_shapes) text += shapeLine(shape) + QLatin1Char('\n');
    return text;
}

bool Drawing::load(const QString& text, QString* error) {
    // Everything is collected in locals first, so a bad line leaves the drawing and the id counter
    // as they were.
    QList<Shape> shapes;
    QSet<int> ids;
    int lastGroup = 0;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int at = 0; at < lines.size(); ++at) {
        // toText ends each line with a newline, so the split yields an empty last entry. Skipped
        // lines still count, which keeps the number in the error message right.
        if (lines[at].isEmpty()) continue;
        Shape shape;
        const bool parsed = parseShape(lines[at], &shape);
        if (!parsed || ids.contains(shape.id)) {
            if (error) {
                *error = tr("line %1: %2")
                             .arg(at + 1)
                             .arg(parsed ? tr("the id %1 repeats").arg(shape.id) : tr("not a shape"));
            }
            return false;
        }
        ids.insert(shape.id);
        lastGroup = std::max(lastGroup, shape.group);
        shapes << shape;
    }
    for (int id : ids) takeShapeId(id);
    m_shapes = shapes;
    m_lastGroup = lastGroup;
    Q_EMIT changed();
    return true;
}

// The shared id counter needs no update: the other drawing's ids were counted when they were
// inserted or loaded there.
void Drawing::copyFrom(const Drawing& other) {
    m_shapes = other.m_shapes;
    m_lastGroup = other.m_lastGroup;
    Q_EMIT changed();
}

}  // namespace sketch
