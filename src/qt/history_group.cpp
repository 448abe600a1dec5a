/*
 * Joins several histories in one core group and presents the active one's undo state as its own.
 * Each added history is connected for as long as it is a member, and its state signals are dropped
 * unless it is the active one. What passes is compared with a cache of the values last signalled,
 * so listeners hear of differences only. Removal and destruction share the same bookkeeping and
 * then clear the active history if it was the one that left.
 */
#include <kest/fwk/qt/history_group.h>

#include "support.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace kest {
namespace fwk {
namespace qt {

struct HistoryGroup::Impl {
    // Members are initialized before this body runs, so read() finds `active` null and the cache
    // starts as the state of a group without an active history.
    explicit Impl(HistoryGroup* self) : q(self) { cache = read(); }

    // Takes `history` out. `manager` is its manager, which may be gone already (a
    // destroyed manager leaves its group by itself): it is only compared, unless the
    // core group still has it.
    void forget(History* history, CHistoryUndoManager* manager) {
        const std::vector<CHistoryUndoManager*> members = core.GetMembers();
        if (std::find(members.begin(), members.end(), manager) != members.end()) {
            core.RemoveMember(manager);
        }
        histories.removeOne(history);
        managers.remove(history);
    }

    // Without an active history the state is index 0, no texts, nothing to undo or redo, and
    // clean.
    detail::UndoState read() const {
        if (active) {
            return detail::stateOf(*active);
        }
        detail::UndoState none;
        none.clean = true;
        return none;
    }
    void signal() {
        detail::signalChanges(q, cache, [this] { return read(); });
    }

    HistoryGroup* const q;
    QList<History*> histories;
    /// Each history's manager, kept for when the history is gone.
    QHash<History*, CHistoryUndoManager*> managers;
    // Null or one of `histories`; only setActiveHistory() writes it.
    History* active = nullptr;
    detail::UndoState cache;
    CHistoryGroup core;
};

HistoryGroup::HistoryGroup(QObject* parent) : QObject(parent), m_impl(new Impl(this)) {}

HistoryGroup::~HistoryGroup() { delete m_impl; }

bool HistoryGroup::addHistory(History* history) {
    // The core group is asked last and nothing is recorded before it accepts, so a refusal leaves
    // the lists as they were.
    if (!history || m_impl->histories.contains(history) || !m_impl->core.AddMember(history->manager())) {
        return false;
    }
    m_impl->histories.append(history);
    m_impl->managers.insert(history, history->manager());
    // Every member stays connected; only the active one's signals count.
    const auto fromActive = [this, history](void (Impl::*react)()) {
        // The test runs when the signal arrives, so switching the active history needs no
        // reconnecting.
        return [this, history, react] {
            if (m_impl->active == history) {
                (m_impl->*react)();
            }
        };
    };
    connect(history, &History::historyChanged, this, [this, history] {
        if (m_impl->active == history) {
            Q_EMIT historyChanged();
        }
    });
    // The first of these signals to arrive reports every field that differs by then; those that
    // follow find the cache up to date and emit nothing.
    connect(history, &History::canUndoChanged, this, fromActive(&Impl::signal));
    connect(history, &History::canRedoChanged, this, fromActive(&Impl::signal));
    connect(history, &History::undoTextChanged, this, fromActive(&Impl::signal));
    connect(history, &History::redoTextChanged, this, fromActive(&Impl::signal));
    connect(history, &History::indexChanged, this, fromActive(&Impl::signal));
    connect(history, &History::cleanChanged, this, fromActive(&Impl::signal));
    // Passed on from inactive members too, with the history as argument to tell them apart.
    connect(history, &History::actionFailed, this,
            [this, history](const QString& message) { Q_EMIT actionFailed(history, message); });
    // Emitted from ~QObject: only the pointers are used.
    connect(history, &QObject::destroyed, this, [this, history] {
        // The manager is looked up in the map because the history can no longer be asked for it,
        // and before forget() erases the entry.
        m_impl->forget(history, m_impl->managers.value(history));
        if (m_impl->active == history) setActiveHistory(nullptr);
    });
    return true;
}

void HistoryGroup::removeHistory(History* history) {
    if (!m_impl->histories.contains(history)) {
        return;
    }
    // Otherwise a history removed and added again would have each signal handled twice.
    disconnect(history, nullptr, this, nullptr);
    m_impl->forget(history, history->manager());
    if (m_impl->active == history) {
        setActiveHistory(nullptr);
    }
}

QList<History*> HistoryGroup::histories() const { return m_impl->histories; }

History* HistoryGroup::activeHistory() const { return m_impl->active; }

CHistoryGroup* HistoryGroup::historyGroup() const { return &m_impl->core; }

bool HistoryGroup::canUndo() const { return m_impl->read().canUndo; }

bool HistoryGroup::canRedo() const { return m_impl->read().canRedo; }

QString HistoryGroup::undoText() const { return m_impl->read().undoText; }

QString HistoryGroup::redoText() const { return m_impl->read().redoText; }

bool HistoryGroup::isClean() const { return m_impl->read().clean; }

int HistoryGroup::index() const { return m_impl->read().index; }

QAction* HistoryGroup::createUndoAction(QObject* parent, const QString& prefix) {
    return detail::makeAction(this, true, parent, prefix, [this](const QString& what) {
        // Looked up on triggering, so one action serves whichever history is active then.
        if (History* history = m_impl->active) {
            detail::triggerStep(history, true, what);
        }
    });
}

QAction* HistoryGroup::createRedoAction(QObject* parent, const QString& prefix) {
    return detail::makeAction(this, false, parent, prefix, [this](const QString& what) {
        if (History* history = m_impl->active) {
            detail::triggerStep(history, false, what);
        }
    });
}

namespace detail {

CHistoryUndoManager* managerOf(HistoryGroup* source) {
    History* const active = source->activeHistory();
    return active ? active->manager() : nullptr;
}

}  // namespace detail

void HistoryGroup::setActiveHistory(History* history) {
    // A history that is not a member yet is added first; if that is refused, the active one stays.
    if (history == m_impl->active || (history && !m_impl->histories.contains(history) && !addHistory(history))) {
        return;
    }
    m_impl->core.SetActive(history ? history->manager() : nullptr);
    m_impl->active = history;
    // Another history's count of changes is no change of the document: the index is
    // signalled when it differs.
    m_impl->cache.changes = m_impl->read().changes;
    const QPointer<HistoryGroup> alive(this);
    detail::FirstException first;
    // A slot may throw or destroy the group: the remaining steps still run, and signal() only if
    // the group is alive.
    first.run([this, history] { Q_EMIT activeHistoryChanged(history); });
    if (alive) {
        first.run([this] { m_impl->signal(); });
    }
    first.run([] { detail::refreshActions(); });
    first.rethrowIfAny();
}

bool HistoryGroup::undo() { return m_impl->active && m_impl->active->undo(); }

bool HistoryGroup::redo() { return m_impl->active && m_impl->active->redo(); }

}  // namespace qt
}  // namespace fwk
}  // namespace kest
