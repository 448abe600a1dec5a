/*
 * Carries out, undoes and merges the edits of a drawing. Constructors encode their arguments as
 * text parameters, and the actions parse that text again on each run. Recolour, group and delete
 * also record in DoAction what they replace, and their UndoAction restores from that record, so it
 * depends on the DoAction before it. Merging rewrites only the parameters of the earlier command
 * and does not touch the drawing.
 */
#include "commands.h"

#include <QStringList>

#include <algorithm>
#include <cstring>

namespace sketch {

namespace {

// An empty set counts as missing, so a command whose ids could not be read fails instead of
// succeeding without effect.
bool allThere(const Drawing& drawing, const QSet<int>& ids) {
    return !ids.isEmpty() && std::all_of(ids.begin(), ids.end(), [&](int id) { return drawing.find(id) != nullptr; });
}

}  // namespace

// A parameter that is absent or of another type reads as an empty string, since dynamic_cast gives
// null for both.
QString SketchCommand::text(const char* name) {
    const auto* param = dynamic_cast<const TextParam*>(GetParam(name));
    return param ? param->value() : QString();
}

QSet<int> SketchCommand::ids() {
    QSet<int> all;
    // "3 7" gives {3, 7}. One bad word empties the whole result, and so does an empty text, which
    // splits into a single empty word that is no number.
    for (const QString& each : text("ids").split(QLatin1Char(' '))) {
        bool ok = false;
        all.insert(each.toInt(&ok));
        if (!ok) return {};
    }
    return all;
}

void SketchCommand::setIds(const QSet<int>& ids) {
    QList<int> sorted(ids.begin(), ids.end());
    // QSet has no defined order; sorting makes equal sets give equal text, so {7, 3} is written as
    // "3 7".
    std::sort(sorted.begin(), sorted.end());
    QStringList words;
    for (int id : sorted) words << QString::number(id);
    setText("ids", words.join(QLatin1Char(' ')));
}

AddShape::AddShape(Drawing& drawing, const Shape& shape)
    : SketchCommand("add", shape.kind == Shape::Rectangle ? "Add rectangle" : "Add ellipse", drawing) {
    setText("shape", shapeLine(shape));
}

bool AddShape::DoAction() {
    Shape shape;
    // An id already in the drawing is refused, since lookups by id stop at the first match.
    if (!parseShape(text("shape"), &shape) || drawing().find(shape.id)) return false;
    drawing().insert(static_cast<int>(drawing().shapes().size()), shape);
    return true;
}

bool AddShape::UndoAction() {
    Shape shape;
    // Looked up by id, because the shape may no longer be at the position where it was added.
    const int index = parseShape(text("shape"), &shape) ? drawing().indexOf(shape.id) : -1;
    if (index < 0) return false;
    drawing().takeAt(index);
    return true;
}

MoveShapes::MoveShapes(Drawing& drawing, const QSet<int>& ids, const QPointF& delta)
    : SketchCommand("move", "Move", drawing) {
    setIds(ids);
    setDelta(delta);
}

QPointF MoveShapes::delta() {
    const QStringList xy = text("delta").split(QLatin1Char(' '));
    return xy.size() == 2 ? QPointF(xy[0].toDouble(), xy[1].toDouble()) : QPointF();
}

void MoveShapes::setDelta(const QPointF& delta) {
    // 17 significant digits are enough to bring any double back unchanged from its text.
    setText("delta", QString::number(delta.x(), 'g', 17) + QLatin1Char(' ') + QString::number(delta.y(), 'g', 17));
}

bool MoveShapes::DoAction() {
    const QSet<int> shapes = ids();
    if (!allThere(drawing(), shapes)) return false;
    drawing().moveBy(shapes, delta());
    return true;
}

bool MoveShapes::UndoAction() {
    const QSet<int> shapes = ids();
    if (!allThere(drawing(), shapes)) return false;
    drawing().moveBy(shapes, -delta());
    return true;
}

// Adds the later distance to this one. "5 0" followed by "2 1" becomes "7 1" and is merged; "5 0"
// followed by "-5 0" sums to zero and is annulled.
kest::fwk::MergeResult MoveShapes::MergeWith(kest::fwk::ICommand* next) {
    auto* move = dynamic_cast<MoveShapes*>(next);
    if (!move || !sameDrawing(*move) || move->ids() != ids()) return kest::fwk::MergeResult::kRefused;
    const QPointF sum = delta() + move->delta();
    setDelta(sum);
    return sum.isNull() ? kest::fwk::MergeResult::kAnnulled : kest::fwk::MergeResult::kMerged;
}

RecolourShapes::RecolourShapes(const char* name, Drawing& drawing, const QSet<int>& ids, const QColor& colour)
    : SketchCommand("recolour", name, drawing) {
    setIds(ids);
    setText("colour", colour.name());
}

bool RecolourShapes::DoAction() {
    const QSet<int> shapes = ids();
    const QColor colour(text("colour"));
    if (!allThere(drawing(), shapes) || !colour.isValid()) return false;
    m_before.clear();
    for (int id : shapes) {
        m_before.insert(id, drawing().find(id)->colour);
        drawing().setColour(id, colour);
    }
    return true;
}

bool RecolourShapes::UndoAction() {
    if (!allThere(drawing(), ids())) return false;
    for (auto entry = m_before.cbegin(); entry != m_before.cend(); ++entry) {
        drawing().setColour(entry.key(), entry.value());
    }
    return true;
}

kest::fwk::MergeResult RecolourShapes::MergeWith(kest::fwk::ICommand* next) {
    auto* recolour = dynamic_cast<RecolourShapes*>(next);
    // The name is compared too, so recolours recorded under different names stay separate entries.
    if (!recolour || !sameDrawing(*recolour) || recolour->ids() != ids() ||
        std::strcmp(recolour->GetName(), GetName()) != 0) {
        return kest::fwk::MergeResult::kRefused;
    }
    const QColor colour(recolour->text("colour"));
    setText("colour", colour.name());  // the colours before stay those before the first
    // Annulled only if every shape is back at its own earlier colour. For shapes that were red and
    // blue, a final red is merged, because the blue one still differs.
    const bool back = std::all_of(m_before.cbegin(), m_before.cend(), [&](const QColor& c) { return c == colour; });
    return back ? kest::fwk::MergeResult::kAnnulled : kest::fwk::MergeResult::kMerged;
}

GroupShapes::GroupShapes(Drawing& drawing, const QSet<int>& ids) : SketchCommand("group", "Group", drawing) {
    setIds(ids);
}

bool GroupShapes::DoAction() {
    const QSet<int> shapes = ids();
    if (shapes.size() < 2 || !allThere(drawing(), shapes)) return false;
    if (m_group == 0) m_group = drawing().newGroupId();  // a redo keeps the group's number
    m_before.clear();
    for (int id : shapes) {
        // The shapes may come from different groups, or none, so each one's earlier number is kept
        // for the undo.
        m_before.insert(id, drawing().find(id)->group);
        drawing().setGroup(id, m_group);
    }
    return true;
}

bool GroupShapes::UndoAction() {
    if (!allThere(drawing(), ids())) return false;
    for (auto entry = m_before.cbegin(); entry != m_before.cend(); ++entry) {
        drawing().setGroup(entry.key(), entry.value());
    }
    return true;
}

DeleteShapes::DeleteShapes(Drawing& drawing, const QSet<int>& ids) : SketchCommand("delete", "Delete", drawing) {
    setIds(ids);
}

bool DeleteShapes::DoAction() {
    const QSet<int> shapes = ids();
    if (!allThere(drawing(), shapes)) return false;
    m_removed.clear();
    // Walks down and prepends, which leaves m_removed in ascending order of position.
    for (int index = static_cast<int>(drawing().shapes().size()) - 1; index >= 0; --index) {
        if (shapes.contains(drawing().shapes()[index].id)) {
            m_removed.prepend(qMakePair(index, drawing().shapes()[index]));
        }
    }
    // Takes the highest position first so that the lower ones stay valid. With 1 and 3 to remove,
    // taking 1 first would shift the other shape to 2.
    for (int position = static_cast<int>(m_removed.size()) - 1; position >= 0; --position) {
        drawing().takeAt(m_removed[position].first);
    }
    return true;
}

bool DeleteShapes::UndoAction() {
    // All ids are checked before the first insertion, so a refusal cannot leave the shapes half
    // restored.
    for (const auto& removed : m_removed) {
        if (drawing().find(removed.second.id)) return false;
    }
    // Ascending order makes each recorded position right again. With B and D removed from A B C D,
    // B goes back to 1, giving A B C, and then D to 3.
    for (const auto& removed : m_removed) {
        drawing().insert(removed.first, removed.second);
    }
    return true;
}

}  // namespace sketch
