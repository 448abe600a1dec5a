#include "command_text.h"
#include "file_io.h"
#include "format.h"
#include "history_model.h"
#include "line_format.h"
#include "recovery_data.h"

#include <kest/fwk/journal/recovery.h>
#include <kest/fwk/journal/writer.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <stdexcept>

namespace kest {
namespace fwk {
namespace journal {

namespace {

// Thrown inside the writer to stop it; never leaves the writer.
struct Stop {
    std::string why;
};

typedef std::chrono::steady_clock Clock;

}  // namespace

struct JournalWriter::Impl : ICommandManagerSink, IHistoryObserver {
    CHistoryUndoManager* manager = nullptr;
    const CommandRegistry* registry = nullptr;
    JournalOptions options;
    detail::AppendFile file;
    detail::HistoryModel model;
    detail::LineBuilder line;
    unsigned long long nextSequence = 1;
    size_t records = 0;
    bool following = false;
    bool failed = false;
    bool busy = false;
    std::string error;
    Clock::time_point lastSync;
    /// The commands recorded, and groups opened, outside any group since the writer
    /// last settled: the entries the manager may have stored, merged or trimmed.
    std::vector<ICommand*> fresh;

    void OnOpenComplex(CBaseCommand* complex, size_t depth) override {
        guarded([&] {
            noteDepth();
            if (depth != model.groups().size()) throw Stop{"a group opened at a depth the journal did not follow"};
            begin("open");
            line.field("name", std::string(complex->GetName()));
            emit();
            model.open(complex);
            if (depth == 0) fresh.push_back(complex);
        });
    }

    void OnCloseComplex(CBaseCommand* complex, size_t depth) override {
        guarded([&] {
            noteDepth();
            if (model.groups().empty() || depth != model.groups().size() || model.groups().back().complex != complex) {
                throw Stop{"a group closed that the journal did not see open"};
            }
            const bool empty = complex->IsEmpty();
            const bool hadChildren = model.groups().back().children > 0;
            if (!empty && !hadChildren) throw Stop{"a group gained children the journal did not see recorded"};
            const bool cancelled = empty && hadChildren;
            begin(cancelled ? "cancel" : "close");
            emit();
            model.close(cancelled);
        });
    }

    void OnAddCommand(ICommand* command, CBaseCommand* topComplex, size_t depth) override {
        guarded([&] {
            noteDepth();
            const CBaseCommand* expectedTop = model.groups().empty() ? nullptr : model.groups().back().complex;
            if (depth != model.groups().size() || topComplex != expectedTop) {
                throw Stop{"a command was recorded into a group the journal did not see open"};
            }
            begin("record");
            std::string problem;
            if (!detail::writeCommand(*registry, *command, line, problem)) throw Stop{problem};
            emit();
            model.record(command);
            if (depth == 0) fresh.push_back(command);
        });
    }

    void OnHistoryChanged(CHistoryUndoManager*, const HistoryStatus&) override {
        guarded([&] { settle(); });
    }
    void OnCleanChanged(CHistoryUndoManager*, bool) override {
        guarded([&] { settle(); });
    }

    template <typename Body>
    void guarded(Body body) {
        if (!following) return;
        if (busy) {
            stop("the history changed while the journal was writing a record");
            return;
        }
        busy = true;
        try {
            body();
        } catch (const Stop& halt) {
            stop(halt.why);
        } catch (const std::bad_alloc&) {
            stop("out of memory");
        } catch (const std::exception& e) {
            stop(std::string("the host's code threw: ") + e.what());
        } catch (...) {
            stop("the host's code threw an exception");
        }
        busy = false;
    }

    void begin(const char* kind) {
        line.clear();
        line.number(nextSequence);
        line.word(kind);
    }

    void emit() {
        if (failed) throw Stop{error};  // a call made meanwhile stopped the writer
        const std::string text = line.finish();
        std::string problem;
        if (!file.write(text, problem)) throw Stop{problem};
        ++nextSequence;
        ++records;
        if (options.durability == Durability::kSyncEach) {
            if (!file.sync(problem)) throw Stop{problem};
        } else if (options.durability == Durability::kSyncInterval) {
            const Clock::time_point now = Clock::now();
            if (now - lastSync >= std::chrono::milliseconds(options.syncIntervalMs)) {
                if (!file.sync(problem)) throw Stop{problem};
                lastSync = now;
            }
        }
    }

    // A depth set without trimming tells no observer: it is written with the next change.
    void noteDepth() {
        const int depth = detail::undoDepthOf(*manager);
        if (depth == model.depth()) return;
        begin("limits");
        line.field("depth", static_cast<long long>(depth));
        emit();
        model.setDepth(depth);
    }

    // What the stacks did since the writer last looked, which no sink is told.
    void settle() {
        noteDepth();
        if (!model.matches(*manager)) explain();
        fresh.clear();
        // The saved point moves by the manager's rules, which a replay applies again;
        // only a new saved point needs a record.
        const long long clean = manager->GetCleanIndex();
        if (clean != model.cleanIndex()) {
            if (clean == static_cast<long long>(manager->GetUndoCount())) {
                begin("saved");
                emit();
                model.saved();
            } else {
                model.setCleanIndex(clean);
            }
        }
    }

    // What the manager made of this change's recordings, which a replay's recordings
    // make again: each new entry stored (or merged into the newest, or annulled with
    // it), then the oldest entries trimmed, the redo stack emptied.
    bool adoptRecordings() {
        if (fresh.empty()) return false;
        const std::list<ICommand*>& undo = detail::undoStackOf(*manager);
        const std::list<ICommand*>& redo = detail::redoStackOf(*manager);
        const std::deque<ICommand*>& mu = model.undo();
        const auto isFresh = [this](ICommand* entry) {
            return std::find(fresh.begin(), fresh.end(), entry) != fresh.end();
        };
        std::vector<ICommand*> stored;  // newest first
        std::list<ICommand*>::const_iterator at = undo.begin();
        for (; at != undo.end() && isFresh(*at); ++at) stored.push_back(*at);
        // A group keeps the entry it got when it opened: only recordings merge.
        for (const detail::HistoryModel::Group& group : model.groups()) {
            if (isFresh(group.complex) && std::find(stored.begin(), stored.end(), group.complex) == stored.end()) {
                return false;
            }
        }
        if (!redo.empty()) return false;
        // The entries before this change's: those the model pushed come off, then the
        // older ones a merge annulled (at most one per recording). When none of them is
        // left, they count as trimmed.
        size_t kept = mu.size();
        while (kept > 0 && isFresh(mu[kept - 1])) --kept;
        size_t annulled = 0;
        if (at != undo.end()) {
            while (kept > 0 && mu[kept - 1] != *at) {
                --kept;
                ++annulled;
            }
            if (kept == 0) return false;  // the newest older entry is not in the model
        }
        if (annulled > fresh.size()) return false;
        // Then the oldest trimmed.
        const size_t total = kept + stored.size();
        if (total < undo.size()) return false;
        const size_t trimmed = total - undo.size();
        if (!undo.empty()) {
            ICommand* const oldest = trimmed < kept ? mu[trimmed] : stored[stored.size() - 1 - (trimmed - kept)];
            if (oldest != undo.back()) return false;
        }
        model.dropNewest(mu.size() - kept);
        for (std::vector<ICommand*>::reverse_iterator entry = stored.rbegin(); entry != stored.rend(); ++entry) {
            model.pushNewest(*entry);
        }
        if (trimmed > 0) {
            model.trim(undo.size());
            begin("trim");
            line.field("keep", static_cast<long long>(undo.size()));
            emit();
        }
        return true;
    }

    void explain() {
        const std::list<ICommand*>& undo = detail::undoStackOf(*manager);
        const std::list<ICommand*>& redo = detail::redoStackOf(*manager);
        const std::deque<ICommand*>& mu = model.undo();
        const std::deque<ICommand*>& mr = model.redo();
        ICommand* const newestUndo = undo.empty() ? nullptr : undo.front();
        ICommand* const oldestUndo = undo.empty() ? nullptr : undo.back();
        ICommand* const newestRedo = redo.empty() ? nullptr : redo.front();
        const auto at = [](const std::deque<ICommand*>& stack, size_t index) -> ICommand* {
            return index < stack.size() ? stack[index] : nullptr;
        };
        const size_t u = undo.size(), r = redo.size();
        if (u == 0 && r == 0) {
            begin("clear");
            emit();
            model.clear();
            return;
        }
        // Recordings made this change (their merges and trims included) come first: an
        // undo or redo is a public call of its own.
        if (adoptRecordings()) return;
        // Undo by k steps, and perhaps one more whose action failed (which replay can
        // only take out of the history while no group is open).
        if (r >= mr.size() && u < mu.size() && mu.size() - u - (r - mr.size()) <= 1) {
            const size_t k = r - mr.size();
            const bool dropped = mu.size() - u - k == 1;
            if ((!dropped || failureDrop()) && newestUndo == (u ? mu[u - 1] : nullptr) &&
                oldestUndo == (u ? mu[0] : nullptr) && newestRedo == (k ? mu[mu.size() - k] : at(mr, mr.size() - 1))) {
                steps("undo", k, dropped, true);
                return;
            }
        }
        if (u >= mu.size() && r < mr.size() && mr.size() - r - (u - mu.size()) <= 1) {
            const size_t k = u - mu.size();
            const bool dropped = mr.size() - r - k == 1;
            ICommand* const oldest = mu.empty() ? at(mr, mr.size() - 1) : mu[0];
            if ((!dropped || failureDrop()) && newestUndo == (k ? mr[mr.size() - k] : at(mu, mu.size() - 1)) &&
                (u == 0 || oldestUndo == oldest) && newestRedo == (r ? mr[r - 1] : nullptr)) {
                steps("redo", k, dropped, false);
                return;
            }
        }
        // The oldest entries trimmed.
        if (r == mr.size() && u < mu.size() && newestUndo == mu.back() && oldestUndo == mu[mu.size() - u] &&
            newestRedo == at(mr, mr.size() - 1)) {
            begin("trim");
            line.field("keep", static_cast<long long>(u));
            emit();
            model.trim(u);
            return;
        }
        throw Stop{"the history changed in a way the journal cannot describe"};
    }

    // An entry that left the history on an undo or redo is a failed action only when
    // no group is open (replay could not take it out otherwise) and the saved point
    // became unreachable, as a failure makes it; an entry that left for another
    // reason is not something the journal can describe.
    bool failureDrop() { return model.groups().empty() && manager->GetCleanIndex() == -1; }

    void steps(const char* kind, size_t count, bool dropped, bool undo) {
        if (count > 0) {
            begin(kind);
            line.field("count", static_cast<long long>(count));
            emit();
            if (undo) {
                model.undoSteps(count);
            } else {
                model.redoSteps(count);
            }
        }
        if (dropped) {
            begin("drop");
            line.field("from", std::string(undo ? "undo" : "redo"));
            emit();
            model.drop(undo);
        }
    }

    void follow() {
        manager->RegisterSink(this);
        manager->RegisterHistoryObserver(this);
        following = true;
        lastSync = Clock::now();
    }

    void unfollow() {
        if (manager) {
            manager->UnregisterSink(this);
            manager->UnregisterHistoryObserver(this);
        }
        following = false;
    }

    // The first reason is kept.
    void stop(const std::string& why) {
        unfollow();
        file.close();  // cut to the last complete record and unlocked, for a recovery
        if (!failed) error = why;
        failed = true;
    }
};

JournalWriter::JournalWriter() : m_impl(new Impl) {}

JournalWriter::~JournalWriter() {
    Close();
    delete m_impl;
}

bool JournalWriter::Create(const std::string& path, CHistoryUndoManager* manager, const CommandRegistry* registry,
                           const std::string& fingerprint, const JournalOptions& options) {
    Close();
    m_impl->failed = false;
    m_impl->error.clear();
    if (!manager || !registry) {
        m_impl->error = "no manager or no registry";
        return false;
    }
    if (!detail::undoStackOf(*manager).empty() || !detail::redoStackOf(*manager).empty() ||
        manager->GetComplexStackCount() != 0) {
        m_impl->error = "the history must be empty, with no group open";
        return false;
    }
    if (!m_impl->file.createNew(path, m_impl->error)) return false;
    m_impl->manager = manager;
    m_impl->registry = registry;
    m_impl->options = options;
    m_impl->nextSequence = 1;
    m_impl->records = 0;
    m_impl->model.start(*manager);
    const int depth = m_impl->model.depth();
    const bool clean = m_impl->model.isClean();
    try {
        detail::LineBuilder header;
        header.word(detail::kJournalMagic);
        header.word(detail::kVersion);
        header.field("fingerprint", fingerprint);
        const std::string text = header.finish();
        if (!m_impl->file.write(text, m_impl->error)) throw Stop{m_impl->error};
        // The state the history starts in, as records, so that replay needs nothing else.
        m_impl->model.setDepth(-1);
        m_impl->model.clear();
        if (depth != -1) {
            m_impl->begin("limits");
            m_impl->line.field("depth", static_cast<long long>(depth));
            m_impl->emit();
            m_impl->model.setDepth(depth);
        }
        if (clean) {
            m_impl->begin("saved");
            m_impl->emit();
            m_impl->model.saved();
        }
        if (options.durability != Durability::kFlush && !m_impl->file.sync(m_impl->error)) throw Stop{m_impl->error};
    } catch (const Stop& halt) {
        m_impl->error = halt.why;
        m_impl->file.close();
        return false;
    }
    m_impl->follow();
    return true;
}

bool JournalWriter::Continue(JournalRecovery& recovery, const JournalOptions& options) {
    Close();
    m_impl->failed = false;
    m_impl->error.clear();
    JournalRecovery::Impl& from = *recovery.m_impl;
    if (!recovery.CanContinue() || from.path.empty()) {
        m_impl->error = "the recovery did not replay a whole journal file";
        return false;
    }
    if (!m_impl->file.takeOver(from.file, m_impl->error)) return false;
    m_impl->manager = from.manager;
    m_impl->registry = from.registry;
    m_impl->options = options;
    m_impl->model = from.model;
    m_impl->nextSequence = from.nextSequence;
    m_impl->records = static_cast<size_t>(from.nextSequence - 1);
    try {
        std::string marker;
        if (from.tornTail) marker = "\n";  // ends the torn line, which the resume record then names as torn
        m_impl->begin("resume");
        marker += m_impl->line.finish();
        if (!m_impl->file.write(marker, m_impl->error)) throw Stop{m_impl->error};
        ++m_impl->nextSequence;
        ++m_impl->records;
        if (options.durability != Durability::kFlush && !m_impl->file.sync(m_impl->error)) throw Stop{m_impl->error};
    } catch (const Stop& halt) {
        m_impl->error = halt.why;
        m_impl->file.close();
        return false;
    }
    from.continued = true;
    m_impl->follow();
    return true;
}

bool JournalWriter::Sync() {
    if (!m_impl->file.isOpen()) {
        m_impl->error = "no journal is open";
        return false;
    }
    return m_impl->file.sync(m_impl->error);
}

void JournalWriter::Close() {
    m_impl->unfollow();
    if (m_impl->file.isOpen()) {
        std::string ignored;
        if (m_impl->options.durability != Durability::kFlush) m_impl->file.sync(ignored);
        m_impl->file.close();
    }
    m_impl->manager = nullptr;
}

bool JournalWriter::IsOpen() const { return m_impl->following; }

bool JournalWriter::HasFailed() const { return m_impl->failed; }

std::string JournalWriter::GetError() const { return m_impl->error; }

size_t JournalWriter::GetRecordCount() const { return m_impl->records; }

}  // namespace journal
}  // namespace fwk
}  // namespace kest
