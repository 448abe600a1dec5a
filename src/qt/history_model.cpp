#include <kest/fwk/qt/history_group.h>
#include <kest/fwk/qt/history_model.h>

#include "support.h"

#include <QItemSelectionModel>

namespace kest {
namespace fwk {
namespace qt {

struct HistoryModel::Private {
    explicit Private(HistoryModel* self) : q(self), selection(new QItemSelectionModel(self, self)) {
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
        explicit Syncing(Private* owner) : p(owner), before(owner->syncing) { p->syncing = true; }
        ~Syncing() { p->syncing = before; }
        Private* p;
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

HistoryModel::HistoryModel(QObject* parent) : QAbstractListModel(parent), d(new Private(this)) {}

HistoryModel::HistoryModel(History* history, QObject* parent) : HistoryModel(parent) { setHistory(history); }

HistoryModel::HistoryModel(HistoryGroup* group, QObject* parent) : HistoryModel(parent) { setGroup(group); }

HistoryModel::~HistoryModel() {
    for (const QMetaObject::Connection& connection : d->historyConnections) {
        disconnect(connection);
    }
    disconnect(d->groupConnection);
}

void HistoryModel::setHistory(History* history) {
    disconnect(d->groupConnection);
    d->group = nullptr;
    d->follow(history);
}

void HistoryModel::setGroup(HistoryGroup* group) {
    disconnect(d->groupConnection);
    d->group = group;
    if (group) {
        d->groupConnection =
            connect(group, &HistoryGroup::activeHistoryChanged, this, [this](History* active) { d->follow(active); });
        connect(group, &QObject::destroyed, this, [this, group] {
            if (d->group == group) {
                setHistory(nullptr);
            }
        });
    }
    d->follow(group ? group->activeHistory() : nullptr);
}

History* HistoryModel::history() const { return d->history; }

HistoryGroup* HistoryModel::group() const { return d->group; }

QString HistoryModel::emptyLabel() const { return d->emptyLabel; }

void HistoryModel::setEmptyLabel(const QString& label) {
    d->emptyLabel = label;
    if (d->rows > 0) {
        Q_EMIT dataChanged(index(0), index(0), {Qt::DisplayRole, Qt::ToolTipRole});
    }
}

QIcon HistoryModel::cleanIcon() const { return d->cleanIcon; }

void HistoryModel::setCleanIcon(const QIcon& icon) {
    d->cleanIcon = icon;
    if (d->rows > 0) {
        Q_EMIT dataChanged(index(0), index(d->rows - 1), {Qt::DecorationRole});
    }
}

QItemSelectionModel* HistoryModel::selectionModel() const { return d->selection; }

int HistoryModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : d->rows; }

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    const History* history = d->history;
    if (!history || index.parent().isValid() || index.column() != 0 || index.row() < 0 || index.row() >= d->rows) {
        return QVariant();
    }
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return row == 0 ? d->emptyLabel : history->text(row - 1);
    case Qt::DecorationRole:
        return row == history->cleanIndex() && !d->cleanIcon.isNull() ? QVariant(d->cleanIcon) : QVariant();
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
