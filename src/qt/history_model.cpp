#include <kest/fwk/qt/history_group.h>
#include <kest/fwk/qt/history_model.h>

#include "support.h"

#include <QItemSelectionModel>

namespace kest {
namespace fwk {
namespace qt {

struct HistoryModel::Impl {
    explicit Impl(HistoryModel* self) : q(self), selection(new QItemSelectionModel(self, self)) {
        emptyLabel = QCoreApplication::translate("kest::fwk::qt::HistoryModel", "<empty>");
        QObject::connect(selection, &QItemSelectionModel::currentChanged, q,
                         [this](const QModelIndex& current) { jumpTo(current); });
    }

    int rowsOf(const History* shown) const { return shown ? shown->count() + 1 : 0; }

    // A reset: another history, or none.
    void follow(History* next) {
        q->beginResetModel();
        for (const QMetaObject::Connection& connection : historyConnections) {
            QObject::disconnect(connection);
        }
        historyConnections.clear();
        history = next;
        rows = rowsOf(next);
        if (next) {
            historyConnections << QObject::connect(next, &History::historyChanged, q, [this] { update(); })
                               << QObject::connect(next, &History::cleanChanged, q, [this] { update(); })
                               // From ~QObject: nothing of the history is read any more.
                               << QObject::connect(next, &QObject::destroyed, q, [this] {
                                      history = nullptr;
                                      follow(nullptr);
                                  });
        }
        q->endResetModel();
        Syncing guard(this);
        selectCurrent();
    }

    void update() {
        Syncing guard(this);
        const int now = rowsOf(history);
        if (now > rows) {
            q->beginInsertRows(QModelIndex(), rows, now - 1);
            rows = now;
            q->endInsertRows();
        } else if (now < rows) {
            q->beginRemoveRows(QModelIndex(), now, rows - 1);
            rows = now;
            q->endRemoveRows();
        }
        // Rows are positions, not entries: any of them may name another entry now.
        if (rows > 0) {
            Q_EMIT q->dataChanged(q->index(0), q->index(rows - 1));
        }
        selectCurrent();
    }

    void selectCurrent() {
        if (rows == 0) {
            selection->clear();
        } else {
            selection->setCurrentIndex(q->index(history->index()),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
    }

    void jumpTo(const QModelIndex& current) {
        if (syncing || !history || !current.isValid() || current.row() == history->index()) {
            return;
        }
        History* const shown = history;
        const int row = current.row();
        const QString what = QCoreApplication::translate("kest::fwk::qt::HistoryModel", "Going to \"%1\"")
                                 .arg(q->data(current).toString());
        const QPointer<HistoryModel> alive(q);
        detail::runForWidget(shown, what, [shown, row] { return shown->setIndex(row); });
        if (alive && history) {
            Syncing guard(this);
            selectCurrent();  // where the history stopped, also when the move failed
        }
    }

    struct Syncing {
        explicit Syncing(Impl* owner) : p(owner), before(owner->syncing) { p->syncing = true; }
        ~Syncing() { p->syncing = before; }
        Impl* p;
        bool before;
    };

    HistoryModel* const q;
    QItemSelectionModel* const selection;
    History* history = nullptr;
    HistoryGroup* group = nullptr;
    QMetaObject::Connection groupConnection;
    QList<QMetaObject::Connection> historyConnections;
    int rows = 0;
    bool syncing = false;
    QString emptyLabel;
    QIcon cleanIcon;
};

HistoryModel::HistoryModel(QObject* parent) : QAbstractListModel(parent), m_impl(new Impl(this)) {}

HistoryModel::HistoryModel(History* history, QObject* parent) : HistoryModel(parent) { setHistory(history); }

HistoryModel::HistoryModel(HistoryGroup* group, QObject* parent) : HistoryModel(parent) { setGroup(group); }

HistoryModel::~HistoryModel() {
    for (const QMetaObject::Connection& connection : m_impl->historyConnections) {
        disconnect(connection);
    }
    disconnect(m_impl->groupConnection);
    delete m_impl;
}

void HistoryModel::setHistory(History* history) {
    disconnect(m_impl->groupConnection);
    m_impl->group = nullptr;
    m_impl->follow(history);
}

void HistoryModel::setGroup(HistoryGroup* group) {
    disconnect(m_impl->groupConnection);
    m_impl->group = group;
    if (group) {
        m_impl->groupConnection = connect(group, &HistoryGroup::activeHistoryChanged, this,
                                          [this](History* active) { m_impl->follow(active); });
        connect(group, &QObject::destroyed, this, [this, group] {
            if (m_impl->group == group) {
                setHistory(nullptr);
            }
        });
    }
    m_impl->follow(group ? group->activeHistory() : nullptr);
}

History* HistoryModel::history() const { return m_impl->history; }

HistoryGroup* HistoryModel::group() const { return m_impl->group; }

QString HistoryModel::emptyLabel() const { return m_impl->emptyLabel; }

void HistoryModel::setEmptyLabel(const QString& label) {
    m_impl->emptyLabel = label;
    if (m_impl->rows > 0) {
        Q_EMIT dataChanged(index(0), index(0), {Qt::DisplayRole, Qt::ToolTipRole});
    }
}

QIcon HistoryModel::cleanIcon() const { return m_impl->cleanIcon; }

void HistoryModel::setCleanIcon(const QIcon& icon) {
    m_impl->cleanIcon = icon;
    if (m_impl->rows > 0) {
        Q_EMIT dataChanged(index(0), index(m_impl->rows - 1), {Qt::DecorationRole});
    }
}

QItemSelectionModel* HistoryModel::selectionModel() const { return m_impl->selection; }

int HistoryModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_impl->rows; }

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    const History* history = m_impl->history;
    if (!history || index.parent().isValid() || index.column() != 0 || index.row() < 0 || index.row() >= m_impl->rows) {
        return QVariant();
    }
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return row == 0 ? m_impl->emptyLabel : history->text(row - 1);
    case Qt::DecorationRole:
        return row == history->cleanIndex() && !m_impl->cleanIcon.isNull() ? QVariant(m_impl->cleanIcon) : QVariant();
    case CleanRole: return row == history->cleanIndex();
    case CurrentRole: return row == history->index();
    case UndoneRole: return row > history->index();
    default: return QVariant();
    }
}

QHash<int, QByteArray> HistoryModel::roleNames() const {
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(CleanRole, "clean");
    names.insert(CurrentRole, "current");
    names.insert(UndoneRole, "undone");
    return names;
}

}  // namespace qt
}  // namespace fwk
}  // namespace kest
