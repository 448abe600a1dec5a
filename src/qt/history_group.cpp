#include <kest/fwk/qt/history_group.h>

#include "support.h"

namespace kest {
namespace fwk {
namespace qt {

struct HistoryGroup::Private {
    explicit Private(HistoryGroup* self) : q(self) { cache = read(); }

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
    History* active = nullptr;
    detail::UndoState cache;
};

HistoryGroup::HistoryGroup(QObject* parent) : QObject(parent), d(new Private(this)) {}

HistoryGroup::~HistoryGroup() {}

void HistoryGroup::addHistory(History* history) {
    if (!history || d->histories.contains(history)) {
        return;
    }
    d->histories.append(history);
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
    // Emitted from ~QObject: only the pointer is used.
    connect(history, &QObject::destroyed, this, [this, history] { removeHistory(history); });
}

void HistoryGroup::removeHistory(History* history) {
    if (!d->histories.removeOne(history)) {
        return;
    }
    disconnect(history, nullptr, this, nullptr);
    if (d->active == history) {
        setActiveHistory(nullptr);
    }
}

QList<History*> HistoryGroup::histories() const { return d->histories; }

History* HistoryGroup::activeHistory() const { return d->active; }

bool HistoryGroup::canUndo() const { return d->read().canUndo; }

bool HistoryGroup::canRedo() const { return d->read().canRedo; }

QString HistoryGroup::undoText() const { return d->read().undoText; }

QString HistoryGroup::redoText() const { return d->read().redoText; }

bool HistoryGroup::isClean() const { return d->read().clean; }

int HistoryGroup::index() const { return d->read().index; }

QAction* HistoryGroup::createUndoAction(QObject* parent, const QString& prefix) {
    return detail::makeAction(this, true, parent, prefix, [this](const QString& what) {
        if (History* history = d->active) {
            detail::runForWidget(history, what, [history] { return history->undo(); });
        }
    });
}

QAction* HistoryGroup::createRedoAction(QObject* parent, const QString& prefix) {
    return detail::makeAction(this, false, parent, prefix, [this](const QString& what) {
        if (History* history = d->active) {
            detail::runForWidget(history, what, [history] { return history->redo(); });
        }
    });
}

void HistoryGroup::setActiveHistory(History* history) {
    if (history == d->active) {
        return;
    }
    addHistory(history);
    d->active = history;
    const QPointer<HistoryGroup> alive(this);
    std::exception_ptr first;
    detail::emitKeeping(first, [this, history] { Q_EMIT activeHistoryChanged(history); });
    if (alive) {
        detail::emitKeeping(first, [this] { d->signal(); });
    }
    if (first) std::rethrow_exception(first);
}

bool HistoryGroup::undo() { return d->active && d->active->undo(); }

bool HistoryGroup::redo() { return d->active && d->active->redo(); }

}  // namespace qt
}  // namespace fwk
}  // namespace kest
