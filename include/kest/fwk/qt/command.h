// A command for Qt hosts, shaped as QUndoCommand, pushed with History::push:
//
//   class MoveCommand : public kest::fwk::qt::Command {
//   public:
//       MoveCommand(Shape* shape, QPointF to, Command* parent = nullptr) : Command(parent), ... {
//           setText(QObject::tr("Move"));
//       }
//       void redo() override { m_shape->setPos(m_to); }
//       void undo() override { m_shape->setPos(m_from); }
//   };
//   history.push(new MoveCommand(shape, to));   // the history owns it from here, whatever happens
#ifndef KEST_FWK_QT_COMMAND_H
#define KEST_FWK_QT_COMMAND_H

#include <kest/fwk/qt/export.h>

#include <QString>

namespace kest {
namespace fwk {
namespace qt {

/// One undoable step of a Qt host, owned by whoever holds it: its parent, a History
/// it was pushed to, or the host until then (a command never pushed is deleted with
/// `delete`). A History keeps it as an entry of its CHistoryUndoManager, beside plain
/// library commands.
///
/// Failure: redo() and undo() may call setFailed() when the step could not be made
/// and left the document as it was. A pushed command whose redo() failed is not
/// recorded (and deleted); an entry whose undo() or redo() failed leaves the history
/// and the saved point becomes unreachable, as for any library command. An exception
/// from redo() or undo() does the same and passes to the caller of the step.
class KEST_QT_EXPORT Command {
public:
    /// A command with an empty text; with a parent, its last child, owned and deleted
    /// by it.
    explicit Command(Command* parent = nullptr);
    /// The same with `text` (see setText).
    explicit Command(const QString& text, Command* parent = nullptr);
    /// Deletes the children, last to first, and leaves the parent's children.
    virtual ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    /// Makes the change. The default redoes the children first to last; when one
    /// fails, those done are undone again, last to first, and this one fails.
    virtual void redo();
    /// Takes the change back. The default undoes the children last to first and
    /// stops, failing, at the first one that fails.
    virtual void undo();

    /// The name shown in the Undo and Redo actions and the history panel.
    QString text() const;
    void setText(const QString& text);

    /// Commands with the same id other than -1 may merge (mergeWith); -1, the default,
    /// never does.
    virtual int id() const;
    /// Asked of the newest entry, when `other`, of the same id, has just been pushed
    /// and run (see CHistoryUndoManager::SetMergeNewestEntry for which entry is
    /// newest): true after taking `other`'s change into this command, which then
    /// undoes and redoes both; `other` is then deleted. The default is false. An
    /// exception counts as false and passes to the caller of push.
    virtual bool mergeWith(const Command* other);

    /// The children, in the order they were made; null for an index out of range.
    int childCount() const;
    const Command* child(int index) const;

    /// An obsolete command changed nothing: one pushed is not run and not recorded, an
    /// entry that became obsolete in its undo() or redo() (or by a merge) leaves the
    /// history, as QUndoCommand's.
    bool isObsolete() const;
    void setObsolete(bool obsolete);

    /// From redo() or undo(): this step failed (see the class comment). Cleared when
    /// the next step starts.
    void setFailed();
    /// Whether the last redo() or undo() called setFailed().
    bool hasFailed() const;

private:
    friend struct CommandSteps;
    struct Impl;
    /// Owned: the text, the children and the flags.
    Impl* m_impl;
};

}  // namespace qt
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_QT_COMMAND_H
