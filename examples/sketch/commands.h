// The edits of the sketch example as commands. Each checks that the shapes it
// names are there before it changes anything, and reports failure otherwise.
// What an edit is given (the shapes, the distance, the colour) it keeps as text
// parameters, so that a journal can write it and build it again; what it finds in
// the drawing when it runs (the colours it replaces, the shapes it removes) it keeps
// in fields, found again when a replay runs it.
#ifndef SKETCH_COMMANDS_H
#define SKETCH_COMMANDS_H

#include "drawing.h"

#include <kest/fwk/base_command.h>
#include <kest/fwk/history.h>

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>

#include <string>
#include <vector>

namespace sketch {

/// A parameter holding one line of text, readable as it is.
class TextParam : public kest::fwk::ICommandParam {
public:
    explicit TextParam(const QString& value = QString()) : m_value(value.toStdString()) {}
    QString value() const { return QString::fromStdString(m_value); }

    const char* GetTypeName() const override { return "text"; }
    kest::fwk::ICommandParam* Clone() const override { return new TextParam(*this); }
    size_t GetCount() const override { return 1; }
    kest::fwk::ICommandParam* GetAt(size_t) override { return nullptr; }
    void GetParamInReadableForm(const kest::fwk::ICommandParamTranslator*, std::vector<std::string>& out) override {
        out.push_back(m_value);
    }
    /// Takes the one string of `in`; anything else changes nothing.
    void SetParamFromReadableForm(const kest::fwk::ICommandParamTranslator*,
                                  const std::vector<std::string>& in) override {
        if (in.size() == 1) m_value = in.front();
    }

private:
    std::string m_value;
};

/// An edit of one drawing, written to a journal under its type.
class SketchCommand : public kest::fwk::CBaseCommand {
public:
    const char* GetCommandIdentifier() const override { return m_type; }

protected:
    SketchCommand(const char* type, const char* name, Drawing& drawing)
        : CBaseCommand(name), m_type(type), m_drawing(drawing) {}
    Drawing& drawing() const { return m_drawing; }
    bool sameDrawing(const SketchCommand& other) const { return &other.m_drawing == &m_drawing; }
    QString text(const char* name);
    void setText(const char* name, const QString& value) { AddParam(name, new TextParam(value)); }
    /// The "ids" parameter; empty when it is not a list of ids.
    QSet<int> ids();
    void setIds(const QSet<int>& ids);

private:
    const char* m_type;
    Drawing& m_drawing;
};

class AddShape : public SketchCommand {
public:
    AddShape(Drawing& drawing, const Shape& shape);
    bool DoAction() override;
    bool UndoAction() override;
};

/// Moves shapes by a distance. A drag records one per mouse move into its group;
/// each merges into the one before, so the group holds one move, and a drag back to
/// where it started holds none (and leaves no entry).
class MoveShapes : public SketchCommand, public kest::fwk::IMergeableCommand {
public:
    MoveShapes(Drawing& drawing, const QSet<int>& ids, const QPointF& delta);
    bool DoAction() override;
    bool UndoAction() override;
    kest::fwk::MergeResult MergeWith(kest::fwk::ICommand* next) override;

private:
    QPointF delta();
    void setDelta(const QPointF& delta);
};

/// Gives shapes one colour. Consecutive recolours of the same shapes are one entry;
/// one back to the colours they had before cancels the entry out.
class RecolourShapes : public SketchCommand, public kest::fwk::IMergeableCommand {
public:
    RecolourShapes(const char* name, Drawing& drawing, const QSet<int>& ids, const QColor& colour);
    bool DoAction() override;
    bool UndoAction() override;
    kest::fwk::MergeResult MergeWith(kest::fwk::ICommand* next) override;

private:
    QHash<int, QColor> m_before;
};

/// Puts shapes into one new group.
class GroupShapes : public SketchCommand {
public:
    GroupShapes(Drawing& drawing, const QSet<int>& ids);
    bool DoAction() override;
    bool UndoAction() override;

private:
    int m_group = 0;
    QHash<int, int> m_before;
};

class DeleteShapes : public SketchCommand {
public:
    DeleteShapes(Drawing& drawing, const QSet<int>& ids);
    bool DoAction() override;
    bool UndoAction() override;

private:
    QList<QPair<int, Shape>> m_removed;  // paint positions ascending
};

}  // namespace sketch

#endif  // SKETCH_COMMANDS_H
