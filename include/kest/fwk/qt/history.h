// The Qt face of a history manager: QUndoStack's verbs, the properties and change
// signals a Qt user interface binds to, and the Undo and Redo actions of its Edit menu.
//
//   kest::fwk::qt::History history;                         // owns a CHistoryUndoManager; clean
//   QAction* undo = history.createUndoAction(window);       // "Undo Move", Ctrl+Z, enabled as the history says
//   editMenu->addAction(undo);
//   connect(&history, &History::cleanChanged, window, [=](bool clean) { window->setWindowModified(!clean); });
//   history.push(new MoveCommand(shape, to));               // canUndoChanged(true), undoTextChanged("Move"), ...
//
// Groups: see docs/guide.md, "Concepts".
#ifndef KEST_FWK_QT_HISTORY_H
#define KEST_FWK_QT_HISTORY_H

#include <kest/fwk/history.h>
#include <kest/fwk/qt/command.h>
#include <kest/fwk/qt/export.h>

#include <QObject>
#include <QString>

QT_BEGIN_NAMESPACE
class QAction;
QT_END_NAMESPACE

namespace kest {
namespace fwk {
namespace qt {

namespace detail {
struct HistoryAccess;
}

/// A QObject over one CHistoryUndoManager, as a history observer of it.
///
/// Signals come after the manager's change is complete (the manager tells its
/// observers when its outermost public call is over), each at most once per change
/// and only when its value differs from the one last signalled: historyChanged
/// first (either stack changed), then canUndoChanged, canRedoChanged,
/// undoTextChanged, redoTextChanged, indexChanged, cleanChanged. indexChanged also
/// comes, with the same index, after a change of the document that leaves the index
/// as it was: a merge, a recording into an open group, a cancelled group. A change
/// made through the manager directly is signalled as well as one made through this
/// object. While a group (a macro) is open there is nothing to undo or redo and both
/// texts are empty, as in QUndoStack.
///
/// Slots connected directly may call anything on the manager or on this object,
/// also while a signal is emitted: each later signal of the same change reads the
/// manager afresh, so none reports a value older than one already signalled. A slot
/// may destroy this object (no further signal is emitted), but not the manager
/// while it is telling its observers (use deleteLater). An exception thrown by a
/// slot does not keep the other signals of the change from being emitted; the first
/// one then passes to the manager's caller, as an observer's does.
///
/// Texts are command names read as UTF-8.
class KEST_QT_EXPORT History : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY canUndoChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY canRedoChanged)
    Q_PROPERTY(QString undoText READ undoText NOTIFY undoTextChanged)
    Q_PROPERTY(QString redoText READ redoText NOTIFY redoTextChanged)
    Q_PROPERTY(bool clean READ isClean NOTIFY cleanChanged)
    Q_PROPERTY(int index READ index WRITE setIndex NOTIFY indexChanged)

public:
    /// Over a new, empty CHistoryUndoManager of its own, destroyed with this object,
    /// and clean (the empty document is the saved one), as a new QUndoStack is.
    explicit History(QObject* parent = nullptr);
    /// Over `manager` (not owned; null makes an object over a manager of its own),
    /// whose history and saved point are left as they are.
    /// The manager must outlive this object, which unregisters itself when destroyed.
    explicit History(CHistoryUndoManager* manager, QObject* parent = nullptr);
    /// Unregisters from the manager, then destroys the manager if it is this object's own.
    ~History() override;

    /// The manager, never null.
    CHistoryUndoManager* manager() const;

    bool canUndo() const;
    bool canRedo() const;
    /// The name of the command Undo would take back; empty when there is none or a
    /// group is open.
    QString undoText() const;
    /// The name of the command Redo would repeat; empty when there is none.
    QString redoText() const;
    /// Whether the document is at the saved point.
    bool isClean() const;
    /// The current position: the number of undo entries.
    int index() const;
    /// The number of entries of both stacks.
    int count() const;
    /// The position of the saved point, -1 when there is none or it is unreachable.
    int cleanIndex() const;
    /// The name of entry `position` (oldest first, 0 to count() - 1); empty out of range.
    QString text(int position) const;
    /// The Command of entry `position` (lent, valid while the entry stays); null out of
    /// range and for an entry that is no Command (a library command, a macro).
    const Command* command(int position) const;

    /// Runs `command`'s redo() and records it, as QUndoStack::push; into the open
    /// macro if there is one. Takes ownership of the command whatever happens: it is
    /// deleted when its entry leaves the history, at once when it is merged into the
    /// newest entry, is obsolete, fails, or the manager refuses it, and when redo()
    /// or a merge throws (the exception then passes on). Returns whether the command
    /// ran without failing. Null, and a command that has a parent (its parent owns
    /// it), are ignored (false). Push a command once.
    bool push(Command* command);
    /// Opens a macro called `text`: what is pushed until the matching endMacro is one
    /// entry, undone and redone as a whole (manager()->CreateComplex). Macros nest.
    void beginMacro(const QString& text);
    /// Closes the innermost open macro; nothing happens when none is open.
    void endMacro();
    /// The number of entries kept, both stacks together (the oldest go first); 0, as
    /// in QUndoStack, for no limit, and so is a negative limit. Applied at once, also
    /// to a history that is not empty (QUndoStack ignores it then).
    void setUndoLimit(int limit);
    /// The limit set last; 0 for none (also when the manager keeps no entries at all,
    /// a depth of 0 set on it directly).
    int undoLimit() const;
    /// Empties both stacks and makes the document clean, as QUndoStack::clear.
    void clear();
    /// Whether a push is offered to the newest entry after an undo or redo as well, as
    /// QUndoStack does (manager()->SetMergeNewestEntry); off, the default, only the
    /// entry the run of recordings continues is offered.
    void setMergeNewestEntry(bool newest);
    bool mergeNewestEntry() const;

    /// A new action (owned by `parent`) that undoes, with the shortcuts of
    /// QKeySequence::Undo, enabled while canUndo() is true. Its text is `prefix` (empty:
    /// "Undo", translatable) followed by a space and undoText(), or just the prefix when
    /// there is nothing to undo; a prefix holding "%1" is a format for undoText()
    /// instead (with "%1" taken out and the spaces simplified when there is nothing to undo). When
    /// this object is destroyed first, the action stays, disabled.
    /// It is also disabled while a group (a macro) is open and while the next undo is
    /// part of a linked action that other documents' newer entries hold back (of a
    /// History, or a member of a HistoryGroup); its tool tip then says why, and the
    /// action is enabled again, with its usual tool tip, once the undo would go through.
    /// Failures and exceptions of its undo are reported by actionFailed, not thrown;
    /// so is the undo of a linked entry refused while other documents have newer
    /// entries on top of their parts (a manager changed without a History).
    QAction* createUndoAction(QObject* parent, const QString& prefix = QString());
    /// The same for redo: QKeySequence::Redo, canRedo(), redoText(), "Redo".
    QAction* createRedoAction(QObject* parent, const QString& prefix = QString());

public Q_SLOTS:
    /// manager()->Undo(): false when there is nothing to undo or the command failed
    /// (it has then left the history). Exceptions pass to the caller.
    bool undo();
    /// manager()->Redo(), as undo() is.
    bool redo();
    /// manager()->SetIndex(position) as one change; false for a negative position or
    /// one past count() (nothing happens) or when a step failed. Exceptions pass.
    bool setIndex(int position);
    /// manager()->SetClean().
    void setClean();

Q_SIGNALS:
    /// Either stack changed (a recording, an undo or redo, a failure drop, trimming,
    /// clearing, a group's entry made or taken back).
    void historyChanged();
    void canUndoChanged(bool canUndo);
    void canRedoChanged(bool canRedo);
    void undoTextChanged(const QString& undoText);
    void redoTextChanged(const QString& redoText);
    void indexChanged(int index);
    void cleanChanged(bool clean);
    /// An undo, redo or jump that one of this object's actions or a HistoryModel's
    /// selection started returned false or threw; `message` says which and why. (Qt
    /// cannot carry an exception through its event loop, so they stop here.)
    void actionFailed(const QString& message);

private:
    friend class HistoryModel;
    friend class HistoryGroup;
    friend struct detail::HistoryAccess;
    struct Impl;
    /// Owned: the history observer registered on the manager, the manager when it is
    /// this object's own, and the values last signalled.
    Impl* m_impl;
};

}  // namespace qt
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_QT_HISTORY_H
