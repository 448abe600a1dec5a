// The edits of the sketch example as commands. Each checks that the shapes it
// names are there before it changes anything, and reports failure otherwise.
#ifndef SKETCH_COMMANDS_H
#define SKETCH_COMMANDS_H

#include "drawing.h"

#include <kest/fwk/base_command.h>
#include <kest/fwk/history.h>

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>

namespace sketch {

class AddShape : public kest::fwk::CBaseCommand {
public:
    AddShape(Drawing& drawing, const Shape& shape);
    bool DoAction() override;
    bool UndoAction() override;

private:
    Drawing& m_drawing;
    Shape m_shape;
};

/// Moves shapes by a distance. A drag records one per mouse move into its group;
/// each merges into the one before, so the group holds one move, and a drag back to
/// where it started holds none (and leaves no entry).
class MoveShapes : public kest::fwk::CBaseCommand, public kest::fwk::IMergeableCommand {
public:
    MoveShapes(Drawing& drawing, const QSet<int>& ids, const QPointF& delta);
    bool DoAction() override;
    bool UndoAction() override;
    kest::fwk::MergeResult MergeWith(kest::fwk::ICommand* next) override;

private:
    Drawing& m_drawing;
    QSet<int> m_ids;
    QPointF m_delta;
};

/// Gives shapes one colour. Consecutive recolours of the same shapes are one entry;
/// one back to the colours they had before cancels the entry out.
class RecolourShapes : public kest::fwk::CBaseCommand, public kest::fwk::IMergeableCommand {
public:
    RecolourShapes(const char* name, Drawing& drawing, const QSet<int>& ids, const QColor& colour);
    bool DoAction() override;
    bool UndoAction() override;
    kest::fwk::MergeResult MergeWith(kest::fwk::ICommand* next) override;

private:
    Drawing& m_drawing;
    QSet<int> m_ids;
    QColor m_colour;
    QHash<int, QColor> m_before;
};

/// Puts shapes into one new group.
class GroupShapes : public kest::fwk::CBaseCommand {
public:
    GroupShapes(Drawing& drawing, const QSet<int>& ids);
    bool DoAction() override;
    bool UndoAction() override;

private:
    Drawing& m_drawing;
    QSet<int> m_ids;
    int m_group = 0;
    QHash<int, int> m_before;
};

class DeleteShapes : public kest::fwk::CBaseCommand {
public:
    DeleteShapes(Drawing& drawing, const QSet<int>& ids);
    bool DoAction() override;
    bool UndoAction() override;

private:
    Drawing& m_drawing;
    QSet<int> m_ids;
    QList<QPair<int, Shape>> m_removed;  // paint positions ascending
};

}  // namespace sketch

#endif  // SKETCH_COMMANDS_H
