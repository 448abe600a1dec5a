// Several documents, one Edit menu: the histories of the open documents, one of
// them active, Undo and Redo actions that follow the active one, and the group of
// their managers that linked actions span.
//
//   kest::fwk::qt::HistoryGroup group;
//   group.addHistory(&first->history);
//   group.addHistory(&second->history);
//   editMenu->addAction(group.createUndoAction(window));   // undoes in the active document
//   connect(mdiArea, &QMdiArea::subWindowActivated, ...) -> group.setActiveHistory(...)
//   {
//       kest::fwk::LinkedActionScope all(group.historyGroup(), "Replace everywhere");
//       ...                                                // one entry in each document, undone together
//   }
#ifndef KEST_FWK_QT_HISTORY_GROUP_H
#define KEST_FWK_QT_HISTORY_GROUP_H

#include <kest/fwk/history_group.h>
#include <kest/fwk/qt/export.h>
#include <kest/fwk/qt/history.h>

#include <QList>
#include <QObject>
#include <QString>

QT_BEGIN_NAMESPACE
class QAction;
QT_END_NAMESPACE

namespace kest {
namespace fwk {
namespace qt {

/// A set of History objects (not owned), at most one of them active. The group's
/// properties are those of the active history (with none: nothing to undo or redo,
/// empty texts, index 0, clean), and its signals follow the same rules as History's:
/// each at most once per change of the active history or of which one is active,
/// only when the value differs from the one the group signalled last (indexChanged
/// also after a change of the active document at the same index, as History's).
/// Its Undo and Redo actions are enabled as History's are, for the active history.
///
/// The histories' managers are the members of a CHistoryGroup the object owns
/// (historyGroup()), in the same order and with the same one active: a
/// LinkedActionScope over it spans every document, and an Undo of such an entry in
/// any of them undoes all its parts. Change the members and the active one through
/// this object only.
///
/// A history that is destroyed leaves the group by itself (and stops being active).
/// Slots may call anything on the group, its histories and their managers, and may
/// destroy the group (no further signal is emitted). A slot's exception does not keep
/// the other signals of the change from being emitted; the first one then passes on
/// (to the manager's caller, or out of setActiveHistory).
class KEST_QT_EXPORT HistoryGroup : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY canUndoChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY canRedoChanged)
    Q_PROPERTY(QString undoText READ undoText NOTIFY undoTextChanged)
    Q_PROPERTY(QString redoText READ redoText NOTIFY redoTextChanged)
    Q_PROPERTY(bool clean READ isClean NOTIFY cleanChanged)
    Q_PROPERTY(int index READ index NOTIFY indexChanged)

public:
    explicit HistoryGroup(QObject* parent = nullptr);
    /// Leaves the histories as they are.
    ~HistoryGroup() override;

    /// Adds `history` (not owned) and its manager, not active. False, changing nothing,
    /// for null, a history already present, or one whose manager is a member of another
    /// CHistoryGroup.
    bool addHistory(History* history);
    /// Takes `history` out (one not in the group is ignored); the group has no active
    /// history afterwards if it was the active one.
    void removeHistory(History* history);
    /// The histories, in the order they were added.
    QList<History*> histories() const;
    /// The active history, or null.
    History* activeHistory() const;
    /// The group of the histories' managers, owned by this object, for linked actions.
    CHistoryGroup* historyGroup() const;

    bool canUndo() const;
    bool canRedo() const;
    QString undoText() const;
    QString redoText() const;
    bool isClean() const;
    int index() const;

    /// Undo and Redo actions as History's, following whichever history is active.
    QAction* createUndoAction(QObject* parent, const QString& prefix = QString());
    QAction* createRedoAction(QObject* parent, const QString& prefix = QString());

public Q_SLOTS:
    /// Makes `history` active, adding it first when it is not in the group; null
    /// leaves none active. A history that cannot be added changes nothing.
    void setActiveHistory(History* history);
    /// Undo or redo on the active history; false when there is none.
    bool undo();
    bool redo();

Q_SIGNALS:
    /// After the active history changed (also to null), before the value signals.
    void activeHistoryChanged(History* history);
    /// The active history's historyChanged.
    void historyChanged();
    void canUndoChanged(bool canUndo);
    void canRedoChanged(bool canRedo);
    void undoTextChanged(const QString& undoText);
    void redoTextChanged(const QString& redoText);
    void indexChanged(int index);
    void cleanChanged(bool clean);
    /// actionFailed of any history of the group, with that history.
    void actionFailed(History* history, const QString& message);

private:
    struct Impl;
    /// Owned: the CHistoryGroup of the managers, the histories (not owned) and the
    /// values last signalled.
    Impl* m_impl;
};

}  // namespace qt
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_QT_HISTORY_GROUP_H
