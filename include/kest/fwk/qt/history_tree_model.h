// A branching history as a tree model, for a history panel in any QTreeView:
//
//   kest::fwk::qt::HistoryTreeModel model(&history);      // history.manager()->SetBranching(true)
//   view->setModel(&model);
//   view->setSelectionModel(model.selectionModel());   // selecting a state goes there
#ifndef KEST_FWK_QT_HISTORY_TREE_MODEL_H
#define KEST_FWK_QT_HISTORY_TREE_MODEL_H

#include <kest/fwk/qt/export.h>

#include <QAbstractItemModel>
#include <QString>

QT_BEGIN_NAMESPACE
class QItemSelectionModel;
QT_END_NAMESPACE

namespace kest {
namespace fwk {
namespace qt {

class History;

/// The states of a history's tree (CHistoryUndoManager::GetState): the current path
/// as the top-level rows, the start of the history first, and each abandoned branch
/// as the children of the state it starts from (a branch's next state a child of the
/// one before it, in the order they were made). One column, named after the entry
/// that leads to the state. With branching off, the tree has no rows.
///
/// Its selection model keeps the current state current and selected; when the user
/// makes another state current, the model goes there as one change
/// (CHistoryUndoManager::GoToSequence); a failure or an exception of that travel is
/// reported by the history's actionFailed and the current state shows where it
/// stopped. The model resets after every change of the history.
class KEST_QT_EXPORT HistoryTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Role {
        /// qulonglong: the state's sequence number.
        SequenceRole = Qt::UserRole + 1,
        /// bool: the state is the current one.
        CurrentRole,
        /// bool: the state lies on the current path.
        OnPathRole
    };
    Q_ENUM(Role)

    /// Follows `history` (not owned; null: nothing).
    explicit HistoryTreeModel(History* history, QObject* parent = nullptr);
    ~HistoryTreeModel() override;

    /// The history shown, or null (also once it was destroyed).
    History* history() const;
    /// The text of the start of the history; "<start>" (translatable) until set.
    QString startLabel() const;
    void setStartLabel(const QString& label);
    /// Owned by the model: give it to the view after the model.
    QItemSelectionModel* selectionModel() const;
    /// The index of the state `sequence`, or an invalid one.
    QModelIndex indexOf(unsigned long long sequence) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    /// Qt::DisplayRole and Qt::ToolTipRole: the entry's name (the start: the start
    /// label); and the roles above.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct Impl;
    /// Owned: the history followed, its connections and the states shown.
    Impl* m_impl;
};

}  // namespace qt
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_QT_HISTORY_TREE_MODEL_H
