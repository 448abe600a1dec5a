#include "commands.h"

#include <algorithm>
#include <cstring>

namespace sketch {

namespace {

bool allThere(const Drawing& drawing, const QSet<int>& ids) {
    return !ids.isEmpty() && std::all_of(ids.begin(), ids.end(), [&](int id) { return drawing.find(id) != nullptr; });
}

}  // namespace

AddShape::AddShape(Drawing& drawing, const Shape& shape)
    : CBaseCommand(shape.kind == Shape::Rectangle ? "Add rectangle" : "Add ellipse"),
      m_drawing(drawing),
      m_shape(shape) {}

bool AddShape::DoAction() {
    if (m_drawing.find(m_shape.id)) return false;
    m_drawing.insert(static_cast<int>(m_drawing.shapes().size()), m_shape);
    return true;
}

bool AddShape::UndoAction() {
    const int index = m_drawing.indexOf(m_shape.id);
    if (index < 0) return false;
    m_drawing.takeAt(index);
    return true;
}

MoveShapes::MoveShapes(Drawing& drawing, const QSet<int>& ids, const QPointF& delta)
    : CBaseCommand("Move"), m_drawing(drawing), m_ids(ids), m_delta(delta) {}

bool MoveShapes::DoAction() {
    if (!allThere(m_drawing, m_ids)) return false;
    m_drawing.moveBy(m_ids, m_delta);
    return true;
}

bool MoveShapes::UndoAction() {
    if (!allThere(m_drawing, m_ids)) return false;
    m_drawing.moveBy(m_ids, -m_delta);
    return true;
}

kest::fwk::MergeResult MoveShapes::MergeWith(kest::fwk::ICommand* next) {
    const auto* move = dynamic_cast<const MoveShapes*>(next);
    if (!move || &move->m_drawing != &m_drawing || move->m_ids != m_ids) return kest::fwk::MergeResult::kRefused;
    m_delta += move->m_delta;
    return m_delta.isNull() ? kest::fwk::MergeResult::kAnnulled : kest::fwk::MergeResult::kMerged;
}

RecolourShapes::RecolourShapes(const char* name, Drawing& drawing, const QSet<int>& ids, const QColor& colour)
    : CBaseCommand(name), m_drawing(drawing), m_ids(ids), m_colour(colour) {}

bool RecolourShapes::DoAction() {
    if (!allThere(m_drawing, m_ids)) return false;
    m_before.clear();
    for (int id : m_ids) {
        m_before.insert(id, m_drawing.find(id)->colour);
        m_drawing.setColour(id, m_colour);
    }
    return true;
}

bool RecolourShapes::UndoAction() {
    if (!allThere(m_drawing, m_ids)) return false;
    for (auto entry = m_before.cbegin(); entry != m_before.cend(); ++entry) {
        m_drawing.setColour(entry.key(), entry.value());
    }
    return true;
}

kest::fwk::MergeResult RecolourShapes::MergeWith(kest::fwk::ICommand* next) {
    const auto* recolour = dynamic_cast<const RecolourShapes*>(next);
    if (!recolour || &recolour->m_drawing != &m_drawing || recolour->m_ids != m_ids ||
        std::strcmp(recolour->GetName(), GetName()) != 0) {
        return kest::fwk::MergeResult::kRefused;
    }
    m_colour = recolour->m_colour;  // the colours before stay those before the first
    const bool back =
        std::all_of(m_before.cbegin(), m_before.cend(), [this](const QColor& c) { return c == m_colour; });
    return back ? kest::fwk::MergeResult::kAnnulled : kest::fwk::MergeResult::kMerged;
}

GroupShapes::GroupShapes(Drawing& drawing, const QSet<int>& ids)
    : CBaseCommand("Group"), m_drawing(drawing), m_ids(ids) {}

bool GroupShapes::DoAction() {
    if (m_ids.size() < 2 || !allThere(m_drawing, m_ids)) return false;
    if (m_group == 0) m_group = m_drawing.newGroupId();  // a redo keeps the group's number
    m_before.clear();
    for (int id : m_ids) {
        m_before.insert(id, m_drawing.find(id)->group);
        m_drawing.setGroup(id, m_group);
    }
    return true;
}

bool GroupShapes::UndoAction() {
    if (!allThere(m_drawing, m_ids)) return false;
    for (auto entry = m_before.cbegin(); entry != m_before.cend(); ++entry) {
        m_drawing.setGroup(entry.key(), entry.value());
    }
    return true;
}

DeleteShapes::DeleteShapes(Drawing& drawing, const QSet<int>& ids)
    : CBaseCommand("Delete"), m_drawing(drawing), m_ids(ids) {}

bool DeleteShapes::DoAction() {
    if (!allThere(m_drawing, m_ids)) return false;
    m_removed.clear();
    for (int index = static_cast<int>(m_drawing.shapes().size()) - 1; index >= 0; --index) {
        if (m_ids.contains(m_drawing.shapes()[index].id)) {
            m_removed.prepend(qMakePair(index, m_drawing.shapes()[index]));
        }
    }
    for (int position = static_cast<int>(m_removed.size()) - 1; position >= 0; --position) {
        m_drawing.takeAt(m_removed[position].first);
    }
    return true;
}

bool DeleteShapes::UndoAction() {
    for (const auto& removed : m_removed) {
        if (m_drawing.find(removed.second.id)) return false;
    }
    for (const auto& removed : m_removed) {
        m_drawing.insert(removed.first, removed.second);
    }
    return true;
}

}  // namespace sketch
