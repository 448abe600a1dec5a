// A history panel in one line, as QUndoView is:
//
//   auto* panel = new kest::fwk::qt::HistoryView(&history, window);   // or a HistoryGroup
//   panel->setCleanIcon(QIcon(":/saved.png"));                       // a click goes back or forward there
#ifndef KEST_FWK_QT_HISTORY_VIEW_H
#define KEST_FWK_QT_HISTORY_VIEW_H

#include <kest/fwk/qt/export.h>

#include <QIcon>
#include <QListView>
#include <QString>

namespace kest {
namespace fwk {
namespace qt {

class History;
class HistoryGroup;
class HistoryModel;

/// A QListView over a HistoryModel of its own, with the model's selection model in
/// place: a row the user makes current is where the history goes (see HistoryModel).
class KEST_QT_EXPORT HistoryView : public QListView {
    Q_OBJECT
    Q_PROPERTY(QString emptyLabel READ emptyLabel WRITE setEmptyLabel)
    Q_PROPERTY(QIcon cleanIcon READ cleanIcon WRITE setCleanIcon)

public:
    /// Shows nothing until setHistory or setGroup.
    explicit HistoryView(QWidget* parent = nullptr);
    /// Shows `history` (not owned).
    explicit HistoryView(History* history, QWidget* parent = nullptr);
    /// Shows the active history of `group` (not owned).
    explicit HistoryView(HistoryGroup* group, QWidget* parent = nullptr);
    ~HistoryView() override;

    /// The history shown (with a group, its active one), or null.
    History* history() const;
    HistoryGroup* group() const;
    /// The text of the first row, the state before the oldest entry; "<empty>" until set.
    QString emptyLabel() const;
    /// The decoration of the row of the saved point; none until set.
    QIcon cleanIcon() const;
    /// The model shown, owned by the view (for its roles or another delegate).
    HistoryModel* historyModel() const;

public Q_SLOTS:
    /// Shows `history` instead (null: nothing), no longer following a group.
    void setHistory(History* history);
    /// Shows `group`'s active history instead (null: nothing).
    void setGroup(HistoryGroup* group);
    void setEmptyLabel(const QString& label);
    void setCleanIcon(const QIcon& icon);

private:
    struct Impl;
    /// Owned: the model (a child object of the view).
    Impl* m_impl;
};

}  // namespace qt
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_QT_HISTORY_VIEW_H
