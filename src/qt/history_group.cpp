#include <kest/fwk/qt/history_group.h>

#include "support.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace kest {
namespace fwk {
namespace qt {

struct HistoryGroup::Private {
    explicit Private(HistoryGroup* self) : q(self) { cache = read(); }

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

    detail::UndoState read() const {
        if (active) {
            return detail::stateOf(*active->manager());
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
    History* active = nullptr;
    detail::UndoState cache;
    CHistoryGroup core;
};

HistoryGroup::HistoryGroup(QObject* parent) : QObject(parent), d(new Private(this)) {}

HistoryGroup::~HistoryGroup() {}

bool HistoryGroup::addHistory(History* history) {
    if (!history || d->histories.contains(history) || !d->core.AddMember(history->manager())) {
        return false;
    }
    d->histories.append(history);
    d->managers.insert(history, history->manager());
    // Every member stays connected; only the active one's signals count.
    const auto fromActive = [this, history](void (Private::*react)()) {
        return [this, history, react] {
            if (d->active == history) {
                (d.get()->*react)();
            }
        };
    };
    connect(history, &History::historyChanged, this, [this, history] {
        if (d->active == history) {
            Q_EMIT historyChanged();
        }
    });
    connect(history, &History::canUndoChanged, this, fromActive(&Private::signal));
    connect(history, &History::canRedoChanged, this, fromActive(&Private::signal));
    connect(history, &History::undoTextChanged, this, fromActive(&Private::signal));
    connect(history, &History::redoTextChanged, this, fromActive(&Private::signal));
    connect(history, &History::indexChanged, this, fromActive(&Private::signal));
    connect(history, &History::cleanChanged, this, fromActive(&Private::signal));
    connect(history, &History::actionFailed, this,
            [this, history](const QString& message) { Q_EMIT actionFailed(history, message); });
    // Emitted from ~QObject: only the pointers are used.
    connect(history, &QObject::destroyed, this, [this, history] {
        d->forget(history, d->managers.value(history));
        if (d->active == history) setActiveHistory(nullptr);
    });
    return true;
}

void HistoryGroup::removeHistory(History* history) {
    if (!d->histories.contains(history)) {
        return;
    }
    disconnect(history, nullptr, this, nullptr);
    d->forget(history, history->manager());
    if (d->active == history) {
        setActiveHistory(nullptr);
    }
}

QList<History*> HistoryGroup::histories() const { return d->histories; }

History* HistoryGroup::activeHistory() const { return d->active; }

CHistoryGroup* HistoryGroup::historyGroup() const { return &d->core; }

bool HistoryGroup::canUndo() const { return d->read().canUndo; }

bool HistoryGroup::canRedo() const { return d->read().canRedo; }

QString HistoryGroup::undoText() const { return d->read().undoText; }

QString HistoryGroup::redoText() const { return d->read().redoText; }

bool HistoryGroup::isClean() const { return d->read().clean; }

int HistoryGroup::index() const { return d->read().index; }

QAction* HistoryGroup::createUndoAction(QObject* parent, const QString& prefix) {
    return detail::makeAction(this, true, parent, prefix, [this](const QString& what) {
        if (History* history = d->active) {
            detail::triggerStep(history, true, what);
        }
    });
}

QAction* HistoryGroup::createRedoAction(QObject* parent, const QString& prefix) {
    return detail::makeAction(this, false, parent, prefix, [this](const QString& what) {
        if (History* history = d->active) {
            detail::triggerStep(history, false, what);
        }
    });
}

void HistoryGroup::setActiveHistory(History* history) {
    if (history == d->active || (history && !d->histories.contains(history) && !addHistory(history))) {
        return;
    }
    d->core.SetActive(history ? history->manager() : nullptr);
    d->active = history;
    const QPointer<HistoryGroup> alive(this);
    detail::FirstException first;
    first.run([this, history] { Q_EMIT activeHistoryChanged(history); });
    if (alive) {
        first.run([this] { d->signal(); });
    }
    first.rethrowIfAny();
}

bool HistoryGroup::undo() { return d->active && d->active->undo(); }

bool HistoryGroup::redo() { return d->active && d->active->redo(); }

}  // namespace qt
}  // namespace fwk
}  // namespace kest
