// The history as a list model, for a history panel in any QListView:
//
//   kest::fwk::qt::HistoryModel model(&history);
//   view->setModel(&model);
//   view->setSelectionModel(model.selectionModel());   // selecting a row goes back or forward there
#ifndef KEST_FWK_QT_HISTORY_MODEL_H
#define KEST_FWK_QT_HISTORY_MODEL_H

#include <kest/fwk/qt/export.h>

#include <QAbstractListModel>
#include <QIcon>
#include <QString>

QT_BEGIN_NAMESPACE
class QItemSelectionModel;
QT_END_NAMESPACE

namespace kest {
namespace fwk {

struct IHistoryChangeObserver;

namespace qt {

class History;
class HistoryGroup;

/// One row per position of a history: row 0 is the empty state (before the oldest
/// entry), row i the state after entry i - 1, named after that entry; so the current
/// row is History::index() and the saved point History::cleanIndex(). Follows either
/// one History or the active history of a HistoryGroup (the rows then change with it).
///
/// Its selection model keeps the current row current and selected; when the user
/// makes another row current, the model moves the history there as one change
/// (History::setIndex); a failure or an exception of that move is reported by the
/// history's actionFailed and the current row shows where the history stopped.
/// Rows are inserted and removed at the end as the history grows and shrinks; after
/// each change of the history only the rows that read differently are reported
/// changed (from the change records: a push reports the new row and the current
/// marks, a trim every row), so a view costs the rows that changed, not the history.
class KEST_QT_EXPORT HistoryModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        /// bool: the row is the saved point.
        CleanRole = Qt::UserRole + 1,
        /// bool: the row is the current position.
        CurrentRole,
        /// bool: the row is past the current position (its entry is in the redo stack).
        UndoneRole
    };
    Q_ENUM(Role)

    /// Follows nothing: no rows until setHistory or setGroup.
    explicit HistoryModel(QObject* parent = nullptr);
    /// Follows `history` (not owned).
    explicit HistoryModel(History* history, QObject* parent = nullptr);
    /// Follows the active history of `group` (not owned).
    explicit HistoryModel(HistoryGroup* group, QObject* parent = nullptr);
    ~HistoryModel() override;

    /// Follows `history` instead (null: nothing); stops following a group. The model resets.
    void setHistory(History* history);
    /// Follows `group`'s active history instead (null: nothing). The model resets.
    void setGroup(HistoryGroup* group);
    /// The history shown (with a group, its active one), or null.
    History* history() const;
    HistoryGroup* group() const;

    /// The text of row 0; "<empty>" (translatable) until set.
    QString emptyLabel() const;
    void setEmptyLabel(const QString& label);
    /// The decoration of the saved row; none until set.
    QIcon cleanIcon() const;
    void setCleanIcon(const QIcon& icon);

    /// Owned by the model: give it to the view after the model (QAbstractItemView::setSelectionModel).
    QItemSelectionModel* selectionModel() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    /// Qt::DisplayRole and Qt::ToolTipRole: the entry's name (row 0: the empty label);
    /// Qt::DecorationRole: the clean icon on the saved row; and the roles above.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct Impl;
    /// Adds (or removes) `observer` to the change observers of `history`'s manager for as
    /// long as the History holds it: the History drops it before its manager goes.
    static void watchChanges(History* history, IHistoryChangeObserver* observer, bool watch);
    /// Owned: what is followed and the connections to it, the labels and the rows shown
    /// (the selection model is a child object of the model).
    Impl* m_impl;
};

}  // namespace qt
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_QT_HISTORY_MODEL_H
