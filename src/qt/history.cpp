#include <kest/fwk/qt/history.h>

#include "support.h"

#include <kest/fwk/history_group.h>

#include <vector>

namespace kest {
namespace fwk {
namespace qt {

namespace detail {

UndoState stateOf(CHistoryUndoManager& manager) {
    UndoState state;
    state.canUndo = manager.CanUndo();
    state.canRedo = manager.CanRedo();
    state.undoText = nameOf(manager.GetNextUndoCommand());
    state.redoText = nameOf(manager.GetNextRedoCommand());
    state.index = toInt(manager.GetUndoCount());
    state.clean = manager.IsClean();
    return state;
}

void triggerStep(History* history, bool undo, const QString& what) {
    CHistoryUndoManager* const manager = history->manager();
    const std::vector<CHistoryUndoManager*> blockers = undo ? LinkedUndoBlockers(manager) : LinkedRedoBlockers(manager);
    if (!blockers.empty()) {
        Q_EMIT history->actionFailed(
            undo ? QCoreApplication::translate("kest::fwk::qt::History",
                                               "%1 is refused: other documents have newer changes on top of it")
                       .arg(what)
                 : QCoreApplication::translate("kest::fwk::qt::History",
                                               "%1 is refused: other documents have undone changes to redo first")
                       .arg(what));
        return;
    }
    runForWidget(history, what, [history, undo] { return undo ? history->undo() : history->redo(); });
}

}  // namespace detail

struct History::Private : IHistoryObserver {
    Private(History* self, CHistoryUndoManager* given)
        : q(self), owned(given ? nullptr : new CHistoryUndoManager), manager(given ? given : owned.get()) {
        cache = detail::stateOf(*manager);
        manager->RegisterHistoryObserver(this);
    }
    ~Private() override { manager->UnregisterHistoryObserver(this); }

    void OnHistoryChanged(CHistoryUndoManager*, const HistoryStatus&) override {
        const QPointer<History> alive(q);
        detail::FirstException first;
        first.run([this] { Q_EMIT q->historyChanged(); });
        if (alive) {
            first.run([this] { signal(); });
        }
        first.rethrowIfAny();
    }
    void OnCleanChanged(CHistoryUndoManager*, bool) override { signal(); }

    void signal() {
        detail::signalChanges(q, cache, [this] { return detail::stateOf(*manager); });
    }

    History* const q;
    const std::unique_ptr<CHistoryUndoManager> owned;
    CHistoryUndoManager* const manager;
    detail::UndoState cache;
};

History::History(QObject* parent) : History(nullptr, parent) {}

History::History(CHistoryUndoManager* manager, QObject* parent) : QObject(parent), d(new Private(this, manager)) {}

History::~History() {}

CHistoryUndoManager* History::manager() const { return d->manager; }

bool History::canUndo() const { return d->manager->CanUndo(); }

bool History::canRedo() const { return d->manager->CanRedo(); }

QString History::undoText() const { return detail::nameOf(d->manager->GetNextUndoCommand()); }

QString History::redoText() const { return detail::nameOf(d->manager->GetNextRedoCommand()); }

bool History::isClean() const { return d->manager->IsClean(); }

int History::index() const { return detail::toInt(d->manager->GetUndoCount()); }

int History::count() const { return detail::toInt(d->manager->GetUndoCount() + d->manager->GetRedoCount()); }

int History::cleanIndex() const {
    const long long clean = d->manager->GetCleanIndex();
    return clean < 0 ? -1 : detail::toInt(static_cast<size_t>(clean));
}

QString History::text(int position) const {
    return position < 0 ? QString() : detail::nameOf(d->manager->GetEntry(static_cast<size_t>(position)));
}

QAction* History::createUndoAction(QObject* parent, const QString& prefix) {
    return detail::makeAction(this, true, parent, prefix,
                              [this](const QString& what) { detail::triggerStep(this, true, what); });
}

QAction* History::createRedoAction(QObject* parent, const QString& prefix) {
    return detail::makeAction(this, false, parent, prefix,
                              [this](const QString& what) { detail::triggerStep(this, false, what); });
}

bool History::undo() { return d->manager->Undo(); }

bool History::redo() { return d->manager->Redo(); }

bool History::setIndex(int position) { return position >= 0 && d->manager->SetIndex(static_cast<size_t>(position)); }

void History::setClean() { d->manager->SetClean(); }

}  // namespace qt
}  // namespace fwk
}  // namespace kest
