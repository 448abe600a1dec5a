// The document of the sketch example: shapes in paint order, each with an id that
// duplicates of the document share, a group (0: none), a rectangle and a colour.
#ifndef SKETCH_DRAWING_H
#define SKETCH_DRAWING_H

#include <QColor>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QSet>
#include <QString>

namespace sketch {

struct Shape {
    enum Kind { Rectangle, Ellipse };
    int id = 0;
    Kind kind = Rectangle;
    QRectF bounds;
    QColor colour;
    int group = 0;
};

/// "rectangle|ellipse id group x y width height #rrggbb"
QString shapeLine(const Shape& shape);
/// The shape of a line as shapeLine writes it; false when it is not one.
bool parseShape(const QString& line, Shape* shape);

class Drawing : public QObject {
    Q_OBJECT

public:
    const QList<Shape>& shapes() const { return m_shapes; }
    /// Lent, or null.
    const Shape* find(int id) const;
    int indexOf(int id) const;
    /// The topmost shape under `point`, 0 when none.
    int shapeAt(const QPointF& point) const;
    /// `ids` with every shape that shares a group with one of them.
    QSet<int> withGroups(const QSet<int>& ids) const;

    /// Unique in the program: only a duplicate's shapes (or a drawing opened twice)
    /// share ids with another document. Ids a drawing takes in are never handed out.
    static int newShapeId();
    int newGroupId() { return ++m_lastGroup; }

    // Edits, made by the commands; each tells `changed`.
    void insert(int index, const Shape& shape);
    Shape takeAt(int index);
    void moveBy(const QSet<int>& ids, const QPointF& delta);
    void setColour(int id, const QColor& colour);
    void setGroup(int id, int group);

    /// One line per shape (see shapeLine): a drawing's file.
    QString toText() const;
    /// Replaces the shapes with those of `text` as toText writes it. Not an edit: the
    /// history does not see it. False, changing nothing, with `error` (may be null)
    /// saying "line N: ..." when a line is not a shape or an id repeats.
    bool load(const QString& text, QString* error);
    /// A copy with the same shapes and ids, for another document.
    void copyFrom(const Drawing& other);

Q_SIGNALS:
    void changed();

private:
    QList<Shape> m_shapes;
    int m_lastGroup = 0;
};

}  // namespace sketch

#endif  // SKETCH_DRAWING_H
