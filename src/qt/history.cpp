/*
 * Puts a Qt interface on a CHistoryUndoManager: calls and queries go down to the manager, and its
 * notifications come back as signals and refreshed actions. Impl observes the manager in two
 * roles, one counting edits to the document, the other emitting historyChanged and then handing
 * the cached state and a way to take a fresh one to signalChanges(). Undo and redo actions go
 * through triggerStep(), which asks for blockers in linked documents before it runs a step. A
 * manager passed in is not owned and must outlive the History, whose destructor still unregisters
 * from it.
 */
#include <kest/fwk/qt/history.h>

#include "command_entry.h"
#include "support.h"

#include <kest/fwk/history_group.h>
#include <kest/fwk/qt/history_model.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace kest {
namespace fwk {
namespace qt {

namespace detail {

UndoState stateOf(History& history) {
    CHistoryUndoManager& manager = *history.manager();
    UndoState state;
    state.canUndo = manager.CanUndo();
    state.canRedo = manager.CanRedo();
    state.undoText = history.undoText();
    state.redoText = history.redoText();
    state.index = toInt(manager.GetUndoCount());
    state.clean = manager.IsClean();
    // Makes two states differ even when the rest is equal: an edit that leaves the index at 3
    // still moves this count, say from 7 to 8.
    state.changes = HistoryAccess::documentChanges(history);
    return state;
}

// Gives the reason why a step cannot run now, or an empty string if neither an open group nor a
// linked document stands in the way. The open group is tested first, so its message wins when both
// apply.
QString refusal(CHistoryUndoManager* manager, bool undo, const QString& what) {
    if (!manager) {
        return QString();
    }
    if (manager->GetComplexStackCount() > 0) {
        return QCoreApplication::translate("kest::fwk::qt::History",
                                           "Not while a group of changes is open: finish it first");
    }
    if ((undo ? LinkedUndoBlockers(manager) : LinkedRedoBlockers(manager)).empty()) {
        return QString();
    }
    return undo ? QCoreApplication::translate("kest::fwk::qt::History",
                                              "%1 is refused: other documents have newer changes on top of it")
                      .arg(what)
                : QCoreApplication::translate("kest::fwk::qt::History",
                                              "%1 is refused: other documents have undone changes to redo first")
                      .arg(what);
}

void triggerStep(History* history, bool undo, const QString& what) {
    CHistoryUndoManager* const manager = history->manager();
    const std::vector<CHistoryUndoManager*> blockers = undo ? LinkedUndoBlockers(manager) : LinkedRedoBlockers(manager);
    // A blocked step is never tried: the user gets the reason through actionFailed, with `what`
    // filled into the message.
    if (!blockers.empty()) {
        Q_EMIT history->actionFailed(refusal(manager, undo, what));
        return;
    }
    runForWidget(history, what, [history, undo] { return undo ? history->undo() : history->redo(); });
}

namespace {

// The QPointer turns null when its action is destroyed, so actions need not unregister; dead
// entries are dropped at the next registration or refresh.
struct Follower {
    QPointer<QAction> action;
    std::function<void()> refresh;
};

// One list shared by the actions of all histories, created on first use. No lock guards it, so it
// has to be used from one thread.
std::vector<Follower>& followers() {
    static std::vector<Follower> all;
    return all;
}

void forgetDestroyed(std::vector<Follower>& all) {
    all.erase(std::remove_if(all.begin(), all.end(), [](const Follower& each) { return !each.action; }), all.end());
}

}  // namespace

void registerAction(QAction* action, std::function<void()> refresh) {
    std::vector<Follower>& all = followers();
    forgetDestroyed(all);
    all.push_back(Follower{action, std::move(refresh)});
}

void refreshActions() {
    std::vector<Follower>& all = followers();
    forgetDestroyed(all);
    // A refresh reaches the host's slots (QAction::changed), which may make actions
    // or destroy them: walk a copy.
    const std::vector<Follower> now = all;
    for (const Follower& each : now) {
        // Tested again for each entry, since a refresh earlier in this walk may have destroyed
        // this action. An action registered during the walk is not in the copy and waits for the
        // next call.
        if (each.action) {
            each.refresh();
        }
    }
}

}  // namespace detail

namespace {

// The edits that change the document: after them indexChanged comes, also at the same index.
bool changesDocument(HistoryChangeKind kind) {
    switch (kind) {
    case HistoryChangeKind::kRecorded:
    case HistoryChangeKind::kMerged:
    case HistoryChangeKind::kAnnulled:
    case HistoryChangeKind::kUndone:
    case HistoryChangeKind::kRedone:
    case HistoryChangeKind::kStepFailed:
    case HistoryChangeKind::kGroupCancelled:
    case HistoryChangeKind::kAssigned:
    case HistoryChangeKind::kRecordsLost: return true;
    // A kind added to the enum lands here and leaves the document count alone until it is listed
    // above.
    default: return false;
    }
}

}  // namespace

struct History::Impl : IHistoryObserver, IHistoryChangeObserver {
    Impl(History* self, CHistoryUndoManager* given)
        : q(self), owned(given ? nullptr : new CHistoryUndoManager), manager(given ? given : owned.get()) {
        // A new manager of our own starts out clean; one passed in keeps the clean state it
        // already has.
        if (owned) {
            owned->SetClean();
        }
        manager->RegisterChangeObserver(this);
        try {
            manager->RegisterHistoryObserver(this);
        } catch (...) {
            // After a throw ~Impl() does not run, so the first registration must be taken back
            // here, or the manager would keep a pointer to a dead observer.
            manager->UnregisterChangeObserver(this);
            throw;
        }
    }
    ~Impl() override {
        // A manager passed in lives on after this object, so the observers registered through it
        // are removed as well. An owned manager is still alive here, as members are destroyed
        // after this body.
        for (IHistoryChangeObserver* watcher : watchers) {
            manager->UnregisterChangeObserver(watcher);
        }
        manager->UnregisterHistoryObserver(this);
        manager->UnregisterChangeObserver(this);
    }

    void OnHistoryChanges(CHistoryUndoManager*, const HistoryChange* changes, size_t count) override {
        // A batch adds at most one to the count: kUndone reported three times in one call raises
        // it by 1, not 3.
        for (size_t i = 0; i < count; ++i) {
            if (changesDocument(changes[i].kind)) {
                ++documentChanges;
                return;
            }
        }
    }
    void OnHistoryChanged(CHistoryUndoManager*, const HistoryStatus&) override {
        // A slot on historyChanged may delete the History, and this Impl with it. signal() is
        // therefore guarded by the QPointer, while the refresh captures nothing and can still run
        // afterwards.
        const QPointer<History> alive(q);
        detail::FirstException first;
        first.run([this] { Q_EMIT q->historyChanged(); });
        if (alive) {
            first.run([this] { signal(); });
        }
        first.run([] { detail::refreshActions(); });
        first.rethrowIfAny();
    }
    void OnCleanChanged(CHistoryUndoManager*, bool) override { signal(); }

    void signal() {
        detail::signalChanges(q, cache, [this] { return detail::stateOf(*q); });
    }

    History* const q;
    // Must stay declared before `manager`: members are initialized in declaration order, and
    // `manager` is set from owned.get().
    const std::unique_ptr<CHistoryUndoManager> owned;
    CHistoryUndoManager* const manager;
    detail::UndoState cache;
    unsigned long long documentChanges = 0;
    /// The models' change observers, registered on the manager through this History.
    std::vector<IHistoryChangeObserver*> watchers;
};

unsigned long long detail::HistoryAccess::documentChanges(const History& history) {
    return history.m_impl->documentChanges;
}

History::History(QObject* parent) : History(nullptr, parent) {}

History::History(CHistoryUndoManager* manager, QObject* parent) : QObject(parent), m_impl(new Impl(this, manager)) {
    // Filled here and not in Impl's constructor, because stateOf() reads through m_impl, which is
    // set only once that constructor has returned.
    m_impl->cache = detail::stateOf(*this);
}

History::~History() { delete m_impl; }

CHistoryUndoManager* History::manager() const { return m_impl->manager; }

bool History::canUndo() const { return m_impl->manager->CanUndo(); }

bool History::canRedo() const { return m_impl->manager->CanRedo(); }

QString History::undoText() const {
    CHistoryUndoManager& manager = *m_impl->manager;
    return manager.GetComplexStackCount() > 0 ? QString() : detail::nameOf(manager.GetNextUndoCommand());
}

QString History::redoText() const {
    CHistoryUndoManager& manager = *m_impl->manager;
    return manager.GetComplexStackCount() > 0 ? QString() : detail::nameOf(manager.GetNextRedoCommand());
}

bool History::isClean() const { return m_impl->manager->IsClean(); }

int History::index() const { return detail::toInt(m_impl->manager->GetUndoCount()); }

int History::count() const { return detail::toInt(m_impl->manager->GetUndoCount() + m_impl->manager->GetRedoCount()); }

int History::cleanIndex() const {
    const long long clean = m_impl->manager->GetCleanIndex();
    return clean < 0 ? -1 : detail::toInt(static_cast<size_t>(clean));
}

QString History::text(int position) const {
    // Negative positions are turned away before the cast, which would make -1 the largest size_t;
    // setIndex() and command() do the same.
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

const Command* History::command(int position) const {
    return position < 0 ? nullptr : detail::carried(m_impl->manager->GetEntry(static_cast<size_t>(position)));
}

bool History::push(Command* command) {
    // A child already belongs to its parent, and an entry would become a second owner. When
    // refused here, the command stays with the caller; past this point push() has taken it over,
    // whatever the result.
    if (!command || CommandSteps::parent(*command)) {
        return false;
    }
    detail::CommandEntry* entry = nullptr;
    try {
        entry = new detail::CommandEntry(command);
    } catch (...) {
        // No entry exists yet to own the command, so it is deleted here. Later on, dropping the
        // last reference to the entry does that, also when the step fails and is not recorded.
        delete command;
        throw;
    }
    const RefCountedAutoPtr<ICommand> handle(entry);  // the entry's only reference unless recorded
    return m_impl->manager->ExecuteCommand(handle, true);
}

// The UTF-8 bytes are a temporary that lives only until this call returns.
void History::beginMacro(const QString& text) { m_impl->manager->CreateComplex(text.toUtf8().constData(), nullptr); }

void History::endMacro() {
    // An endMacro() without an open group does nothing.
    if (m_impl->manager->GetComplexStackCount() > 0) {
        m_impl->manager->CloseComplex();
    }
}

// Zero and negative limits all reach the manager as -1, and undoLimit() reports every depth that
// is not positive as 0. So setUndoLimit(-5) passes -1, which reads back as 0.
void History::setUndoLimit(int limit) { m_impl->manager->SetUndoDepth(limit > 0 ? limit : -1); }

int History::undoLimit() const {
    const int depth = m_impl->manager->GetUndoDepth();
    return depth > 0 ? depth : 0;
}

void History::clear() {
    m_impl->manager->ClearUndoStack();
    // Comes after the clearing, so that the emptied history is what gets marked clean.
    m_impl->manager->SetClean();
}

void History::setMergeNewestEntry(bool newest) { m_impl->manager->SetMergeNewestEntry(newest); }

bool History::mergeNewestEntry() const { return m_impl->manager->GetMergeNewestEntry(); }

// Keeps the watcher list and the manager's registrations in step, so that ~Impl() can remove what
// is left. Watching twice or unwatching an unknown observer changes nothing.
void HistoryModel::watchChanges(History* history, IHistoryChangeObserver* observer, bool watch) {
    std::vector<IHistoryChangeObserver*>& watchers = history->m_impl->watchers;
    const auto found = std::find(watchers.begin(), watchers.end(), observer);
    if (watch && found == watchers.end()) {
        // Listed before registering: if push_back throws, the manager holds no observer that the
        // list does not know.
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
