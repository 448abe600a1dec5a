#include <kest/fwk/qt/history.h>

#include "support.h"

#include <kest/fwk/history_group.h>
#include <kest/fwk/qt/history_model.h>

#include <algorithm>
#include <memory>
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

struct History::Impl : IHistoryObserver {
    Impl(History* self, CHistoryUndoManager* given)
        : q(self), owned(given ? nullptr : new CHistoryUndoManager), manager(given ? given : owned.get()) {
        cache = detail::stateOf(*manager);
        manager->RegisterHistoryObserver(this);
    }
    ~Impl() override {
        for (IHistoryChangeObserver* watcher : watchers) {
            manager->UnregisterChangeObserver(watcher);
        }
        manager->UnregisterHistoryObserver(this);
    }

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
    /// The models' change observers, registered on the manager through this History.
    std::vector<IHistoryChangeObserver*> watchers;
};

History::History(QObject* parent) : History(nullptr, parent) {}

History::History(CHistoryUndoManager* manager, QObject* parent) : QObject(parent), m_impl(new Impl(this, manager)) {}

History::~History() { delete m_impl; }

CHistoryUndoManager* History::manager() const { return m_impl->manager; }

bool History::canUndo() const { return m_impl->manager->CanUndo(); }

bool History::canRedo() const { return m_impl->manager->CanRedo(); }

QString History::undoText() const { return detail::nameOf(m_impl->manager->GetNextUndoCommand()); }

QString History::redoText() const { return detail::nameOf(m_impl->manager->GetNextRedoCommand()); }

bool History::isClean() const { return m_impl->manager->IsClean(); }

int History::index() const { return detail::toInt(m_impl->manager->GetUndoCount()); }

int History::count() const { return detail::toInt(m_impl->manager->GetUndoCount() + m_impl->manager->GetRedoCount()); }

int History::cleanIndex() const {
    const long long clean = m_impl->manager->GetCleanIndex();
    return clean < 0 ? -1 : detail::toInt(static_cast<size_t>(clean));
}

QString History::text(int position) const {
    return position < 0 ? QString() : detail::nameOf(m_impl->manager->GetEntry(static_cast<size_t>(position)));
}

QAction* History::createUndoAction(QObject* parent, const QString& prefix) {
    return detail::makeAction(this, true, parent, prefix,
                              [this](const QString& what) { detail::triggerStep(this, true, what); });
}

QAction* History::createRedoAction(QObject* parent, const QString& prefix) {
    return detail::makeAction(this, false, parent, prefix,
                              [this](const QString& what) { detail::triggerStep(this, false, what); });
}

bool History::undo() { return m_impl->manager->Undo(); }

bool History::redo() { return m_impl->manager->Redo(); }

bool History::setIndex(int position) {
    return position >= 0 && m_impl->manager->SetIndex(static_cast<size_t>(position));
}

void History::setClean() { m_impl->manager->SetClean(); }

void HistoryModel::watchChanges(History* history, IHistoryChangeObserver* observer, bool watch) {
    std::vector<IHistoryChangeObserver*>& watchers = history->m_impl->watchers;
    const auto found = std::find(watchers.begin(), watchers.end(), observer);
    if (watch && found == watchers.end()) {
        watchers.push_back(observer);
        history->m_impl->manager->RegisterChangeObserver(observer);
    } else if (!watch && found != watchers.end()) {
        watchers.erase(found);
        history->m_impl->manager->UnregisterChangeObserver(observer);
    }
}

}  // namespace qt
}  // namespace fwk
}  // namespace kest
