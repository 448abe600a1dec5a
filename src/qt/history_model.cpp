/*
 * Shows a history as a flat list with a row for the state before the first entry, followed by one
 * row per entry, so that a row number equals a history index. Change records only lower a mark for
 * the first row that may read differently; the history's signals then run update(), which tells
 * the views of added or removed rows, renamed rows and moved marks, in that order. In the other
 * direction, a new current row in the selection model moves the history there. A flag keeps the
 * model's own selection changes from being taken for the user's.
 */
#include <kest/fwk/qt/history_group.h>
#include <kest/fwk/qt/history_model.h>

#include "support.h"

#include <QItemSelectionModel>

#include <algorithm>
#include <cstddef>
#include <limits>

namespace kest {
namespace fwk {
namespace qt {

namespace {

// The largest value, so that std::min with a real position yields that position.
const size_t kNone = std::numeric_limits<size_t>::max();

/// The lowest entry position whose row may name another entry after `change` (kNone:
/// no row does). Rows follow positions, so an entry inserted or taken out moves every
/// row past it; a later record cannot move a changed row below the lowest noted.
size_t lowestMoved(const HistoryChange& change) {
    // Where no row is renamed, update() still finds a moved current or clean mark by itself. A
    // result of 0 makes it report every kept row below the first.
    switch (change.kind) {
    case HistoryChangeKind::kUndone:
    case HistoryChangeKind::kRedone:
    case HistoryChangeKind::kDroppedNoOp:
    case HistoryChangeKind::kSaved: return kNone;
    case HistoryChangeKind::kTrimmed:
    case HistoryChangeKind::kCleared:
    case HistoryChangeKind::kAssigned:
    case HistoryChangeKind::kRecordsLost: return 0;
    default: return change.position;
    }
}

}  // namespace

struct HistoryModel::Impl : IHistoryChangeObserver {
    // The selection model is a child of the list model and is deleted with it.
    explicit Impl(HistoryModel* self) : q(self), selection(new QItemSelectionModel(self, self)) {
        emptyLabel = QCoreApplication::translate("kest::fwk::qt::HistoryModel", "<empty>");
        QObject::connect(selection, &QItemSelectionModel::currentChanged, q,
                         [this](const QModelIndex& current) { jumpTo(current); });
    }

    // No history gives 0 rows, an empty one 1, and three entries give 4.
    int rowsOf(const History* shown) const { return shown ? shown->count() + 1 : 0; }

    void OnHistoryChanges(CHistoryUndoManager*, const HistoryChange* changes, size_t count) override {
        for (size_t i = 0; i < count; ++i) {
            moved = std::min(moved, lowestMoved(changes[i]));
        }
    }

    // A reset: another history, or none.
    void follow(History* next) {
        // The old history must stop calling this observer before it is let go.
        if (history) {
            HistoryModel::watchChanges(history, this, false);
        }
        q->beginResetModel();
        for (const QMetaObject::Connection& connection : historyConnections) {
            QObject::disconnect(connection);
        }
        historyConnections.clear();
        history = next;
        // Kept as a number, not asked of the history each time: rowCount() must give what the
        // views were told until the next insertion or removal is announced.
        rows = rowsOf(next);
        moved = kNone;
        if (next) {
            HistoryModel::watchChanges(next, this, true);
            historyConnections << QObject::connect(next, &History::historyChanged, q, [this] { update(); })
                               << QObject::connect(next, &History::cleanChanged, q, [this] { update(); })
                               // From ~QObject: nothing of the history is read any more.
                               << QObject::connect(next, &QObject::destroyed, q, [this] {
                                      // Cleared first, so that follow() does not call
                                      // watchChanges() on a history that is being destroyed.
                                      history = nullptr;
                                      follow(nullptr);
                                  });
        }
        q->endResetModel();
        noteMarks();
        Syncing guard(this);
        selectCurrent();
    }

    void noteMarks() {
        shownIndex = history ? history->index() : 0;
        shownClean = history ? history->cleanIndex() : -1;
    }

    /// Rows [first, last] changed in `roles` (all when empty), clipped to those shown.
    void changed(int first, int last, const QVector<int>& roles = QVector<int>()) {
        // A clean index of -1, meaning no such row, becomes the range 0 to -1 and emits nothing.
        first = std::max(first, 0);
        last = std::min(last, rows - 1);
        if (first <= last) {
            Q_EMIT q->dataChanged(q->index(first), q->index(last), roles);
        }
    }

    // The row count is brought in line first, because the dataChanged ranges that follow must lie
    // within the rows the views know.
    void update() {
        Syncing guard(this);
        const int now = rowsOf(history);
        const int shownRows = rows;
        if (now > rows) {
            // Going from 3 to 5 entries takes `rows` from 4 to 6 and announces rows 4 to 5.
            q->beginInsertRows(QModelIndex(), rows, now - 1);
            rows = now;
            q->endInsertRows();
        } else if (now < rows) {
            q->beginRemoveRows(QModelIndex(), now, rows - 1);
            rows = now;
            q->endRemoveRows();
        }
        // Rows are positions: from the lowest entry taken out or put in, each may name
        // another one now. Inserted rows are new to the view already.
        if (moved != kNone) {
            // Entry p is shown in row p + 1. With `moved` at 1 and the count going from 3 to 2,
            // row 3 has been removed above and row 2 is reported here.
            const size_t first = moved + 1;
            // Reset before anything is emitted, so that a record arriving during a slot is kept
            // for the next update.
            moved = kNone;
            // Compared as size_t, so the cast to int is made only for a position known to be small
            // enough.
            if (first < static_cast<size_t>(std::min(shownRows, rows))) {
                changed(static_cast<int>(first), std::min(shownRows, rows) - 1);
            }
        }
        if (history) {
            const int index = history->index();
            const int clean = history->cleanIndex();
            // Every row between the old and the new current one changed sides.
            if (index != shownIndex) {
                // From index 3 to 1 this covers rows 1 to 3: row 1 becomes current, rows 2 and 3
                // become undone.
                changed(std::min(index, shownIndex), std::max(index, shownIndex),
                        {HistoryModel::CurrentRole, HistoryModel::UndoneRole});
            }
            if (clean != shownClean) {
                const QVector<int> roles = {HistoryModel::CleanRole, Qt::DecorationRole};
                // The row that lost the mark and the one that got it are reported separately;
                // either may be -1.
                changed(shownClean, shownClean, roles);
                changed(clean, clean, roles);
            }
        }
        noteMarks();
        selectCurrent();
    }

    void selectCurrent() {
        if (rows == 0) {
            selection->clear();
        } else {
            // Rows exist only while a history is followed, so `history` is not null here.
            selection->setCurrentIndex(q->index(history->index()),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
    }

    void jumpTo(const QModelIndex& current) {
        // Passes over selection changes made by the model itself and a row where the history
        // already stands.
        if (syncing || !history || !current.isValid() || current.row() == history->index()) {
            return;
        }
        History* const shown = history;
        const int row = current.row();
        // The text is taken before the move, which may change what the row shows.
        const QString what = QCoreApplication::translate("kest::fwk::qt::HistoryModel", "Going to \"%1\"")
                                 .arg(q->data(current).toString());
        // Slots run by the move may destroy this model or the history, so both are tested before
        // the selection is touched again.
        const QPointer<HistoryModel> alive(q);
        detail::runForWidget(shown, what, [shown, row] { return shown->setIndex(row); });
        if (alive && history) {
            Syncing guard(this);
            selectCurrent();  // where the history stopped, also when the move failed
        }
    }

    // Puts back the earlier value instead of false: a guard nested in another one must not end the
    // outer one's protection.
    struct Syncing {
        explicit Syncing(Impl* owner) : p(owner), before(owner->syncing) { p->syncing = true; }
        ~Syncing() { p->syncing = before; }
        Impl* p;
        bool before;
    };

    HistoryModel* const q;
    QItemSelectionModel* const selection;
    // Not owned; the destroyed handler set up in follow() clears it.
    History* history = nullptr;
    HistoryGroup* group = nullptr;
    QMetaObject::Connection groupConnection;
    QList<QMetaObject::Connection> historyConnections;
    int rows = 0;
    /// Since the last update: the lowest entry position whose row may read differently.
    size_t moved = kNone;
    /// The current and the saved row the view was last told of.
    int shownIndex = 0;
    int shownClean = -1;
    bool syncing = false;
    QString emptyLabel;
    QIcon cleanIcon;
};

HistoryModel::HistoryModel(QObject* parent) : QAbstractListModel(parent), m_impl(new Impl(this)) {}

HistoryModel::HistoryModel(History* history, QObject* parent) : HistoryModel(parent) { setHistory(history); }

HistoryModel::HistoryModel(HistoryGroup* group, QObject* parent) : HistoryModel(parent) { setGroup(group); }

HistoryModel::~HistoryModel() {
    // The history and the connections refer to the private part, so they are detached before it is
    // deleted.
    if (m_impl->history) {
        watchChanges(m_impl->history, m_impl, false);
    }
    for (const QMetaObject::Connection& connection : m_impl->historyConnections) {
        disconnect(connection);
    }
    disconnect(m_impl->groupConnection);
    delete m_impl;
}

void HistoryModel::setHistory(History* history) {
    // Leaves the group first, or its next activeHistoryChanged would replace the history set here.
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
            // This connection outlasts a switch to another group, and the comparison leaves it
            // without effect then.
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
    // Without rows there is no valid index to report; the label is read when a history is shown.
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
    // Row 0 stands for the state before the first entry, so row 3 takes the text of entry 2.
    case Qt::ToolTipRole: return row == 0 ? m_impl->emptyLabel : history->text(row - 1);
    case Qt::DecorationRole:
        return row == history->cleanIndex() && !m_impl->cleanIcon.isNull() ? QVariant(m_impl->cleanIcon) : QVariant();
    case CleanRole: return row == history->cleanIndex();
    case CurrentRole: return row == history->index();
    // At index 2 of 4 entries, rows 3 and 4 are undone.
    case UndoneRole: return row > history->index();
    default: return QVariant();
    }
}

QHash<int, QByteArray> HistoryModel::roleNames() const {
    // Starts from the inherited names so that the standard roles keep theirs.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(CleanRole, "clean");
    names.insert(CurrentRole, "current");
    names.insert(UndoneRole, "undone");
    return names;
}

}  // namespace qt
}  // namespace fwk
}  // namespace kest
