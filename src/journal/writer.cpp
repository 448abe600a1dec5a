#include "command_text.h"
#include "file_io.h"
#include "format.h"
#include "history_model.h"
#include "line_format.h"
#include "member_journal.h"
#include "recovery_data.h"
#include "stop_reason.h"

#include <kest/fwk/journal/recovery.h>
#include <kest/fwk/journal/writer.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <unordered_map>

namespace kest {
namespace fwk {
namespace journal {

namespace {

using detail::Stop;

typedef std::chrono::steady_clock Clock;

}  // namespace

// Each change record of the manager becomes one journal record, in the order the
// manager made them. The sink is there for the opens alone: a group opened with
// OpenComplexWithCommand makes no change record, and its command is written whole.
struct JournalWriter::Impl : ICommandManagerSink, IHistoryChangeObserver {
    CHistoryUndoManager* manager = nullptr;
    const CommandRegistry* registry = nullptr;
    JournalOptions options;
    detail::AppendFile file;
    detail::LineBuilder line;
    unsigned long long nextSequence = 1;
    size_t records = 0;
    bool following = false;
    bool failed = false;
    bool busy = false;
    std::string error;
    Clock::time_point lastSync;
    /// The sizes of the stacks and the open groups as the records so far leave them,
    /// for the records that name a stack.
    size_t undoCount = 0;
    size_t redoCount = 0;
    std::vector<const CBaseCommand*> open;  // innermost last
    /// The fields of the command a kTakenIn record named, for the merge that follows.
    std::string takenIn;
    /// The group whose cancel was written: its close is part of that record.
    const ICommand* cancelled = nullptr;
    /// A group the sink saw open, written once it is known how it was opened.
    CBaseCommand* pendingOpen = nullptr;
    /// How many records of the batch being written `line` holds, ended.
    size_t batchRecords = 0;
    bool batching = false;
    bool branchPending = false;  // a kBranched whose discard follows the record that forked it
    /// The batch as a group journal's stream takes it.
    std::string batch;
    std::string pendingText;
    std::string pendingProblem;
    /// The direction of the last step, for an entry that left after it.
    bool lastStepUndo = true;
    /// A group journal's stream, when the writer follows one of its members.
    detail::MemberOutput* output = nullptr;
    /// The records before and after the one being written, in its batch.
    const HistoryChange* previousChange = nullptr;
    const HistoryChange* nextChange = nullptr;
    /// Branching: the sequence number of the state each entry leads to, as the stamp
    /// records gave it, which names a branch to select; the highest one written.
    std::unordered_map<const ICommand*, unsigned long long> sequences;
    /// The batch may have stamped states anywhere on the path, or switched the redo path.
    bool restamped = false;
    bool switched = false;
    size_t lastDrop = 0;
    /// The last trim's record but its sequence number, the kind and count it says.
    std::string keptText;
    const char* keptKind = nullptr;
    size_t keptCount = 0;

    void OnOpenComplex(CBaseCommand* complex, size_t depth) override {
        guarded([&] {
            flushOpen();
            if (depth != open.size()) throw Stop{"a group opened at a depth the journal did not follow"};
            // Described now, before anything is recorded into it.
            // (A group CreateComplex or a linked action opened needs no description:
            // a command that cannot be written stops the writer only if it is needed.)
            line.clear();
            pendingProblem.clear();
            if (!detail::writeCommand(*registry, *complex, line, pendingProblem)) line.clear();
            pendingText = line.text();
            pendingOpen = complex;
        });
    }

    // A group the sink saw open with no kGroupOpened record for it was opened with
    // OpenComplexWithCommand: written with its command, it has no entry of its own.
    void flushOpen() {
        if (!pendingOpen) return;
        CBaseCommand* const complex = pendingOpen;
        pendingOpen = nullptr;
        if (!pendingProblem.empty()) throw Stop{pendingProblem};
        begin("open");
        line.word(pendingText);
        emit();
        open.push_back(complex);
    }

    // A host callback that edits while a record is written is told in a further batch.
    void OnCloseComplex(CBaseCommand*, size_t) override {
        if (!busy) guarded([&] { flushOpen(); });
    }
    void OnAddCommand(ICommand*, CBaseCommand*, size_t) override {
        if (!busy) guarded([&] { flushOpen(); });
    }

    static bool hasParams(ICommand& command) {
        const std::unique_ptr<IParamIterator> params(command.GetAllParams());
        return params && !params->IsEnd();
    }

    void OnHistoryChanges(CHistoryUndoManager*, const HistoryChange* changes, size_t count) override {
        guarded([&] {
            // A batch that lost records is not written at all: the journal keeps the
            // history as it was before the change rather than a part of it.
            // One pass for what the batch holds: a loss, the open of the pending group,
            // and the last drop of a branch's entry.
            bool announced = false;
            lastDrop = count;
            for (size_t i = 0; i < count; ++i) {
                const HistoryChangeKind kind = changes[i].kind;
                if (kind == HistoryChangeKind::kRecordsLost) {
                    throw Stop{"the history lost the records of a change"};
                }
                if (kind == HistoryChangeKind::kGroupOpened && changes[i].command == pendingOpen && pendingOpen) {
                    announced = true;
                }
                if (kind == HistoryChangeKind::kBranchDropped) lastDrop = i;
            }
            if (!announced && pendingOpen) flushOpen();
            line.discard();
            batchRecords = 0;
            batching = true;
            const auto done = [this] {
                batching = false;
                line.discard();
                batchRecords = 0;
            };
            try {
                restamped = switched = false;
                for (size_t i = 0; i < count; ++i) {
                    if (changes[i].kind == HistoryChangeKind::kBranchDropped) {
                        unbranch(*changes[i].command, i == lastDrop);
                        continue;
                    }
                    previousChange = i > 0 ? &changes[i - 1] : nullptr;
                    nextChange = i + 1 < count ? &changes[i + 1] : nullptr;
                    write(changes[i]);
                    // A branch is made just before the recording that forks it: written after
                    // that record, a journal cut between the two keeps the redo entries.
                    if (branchPending && changes[i].kind != HistoryChangeKind::kBranched) writeBranched();
                }
                if (branchPending) writeBranched();
                stamps();
                if (switched && open.empty()) {
                    undoCount = detail::undoStackOf(*manager).size();
                    redoCount = detail::redoStackOf(*manager).size();
                }
                if (batchRecords != 0) put(batchRecords);
            } catch (...) {
                done();
                throw;
            }
            done();
        });
    }

    // The redo entries left the path for a branch (a discard where branching is off).
    void writeBranched() {
        branchPending = false;
        simple("branch");
        redoCount = 0;
    }

    // The states this batch made, stamped as the manager stamped them: where a recording
    // made one, or anywhere on the path after an edit that remade the stamps.
    void stamps() {
        if (!manager->IsBranching() || !open.empty()) return;
        const size_t length = detail::undoStackOf(*manager).size() + detail::redoStackOf(*manager).size();
        const size_t here = detail::undoStackOf(*manager).size();
        for (size_t position = restamped ? 1 : here; position <= (restamped ? length : here); ++position) {
            unsigned long long sequence = 0;
            long long time = 0;
            if (position == 0 || !manager->GetStateStamp(position, &sequence, &time)) continue;
            ICommand* const entry = manager->GetEntry(position - 1);
            const auto known = sequences.find(entry);
            if (!entry || (known != sequences.end() && known->second == sequence)) continue;
            begin("stamp");
            line.field("at", static_cast<long long>(position));
            line.field("seq", static_cast<long long>(sequence));
            line.field("time", time);
            emit();
            sequences[entry] = sequence;
        }
    }

    unsigned long long sequenceOf(const ICommand& command) const {
        const auto found = sequences.find(&command);
        if (found == sequences.end()) throw Stop{"a branch the journal did not see made"};
        return found->second;
    }

    // An entry of an abandoned branch left; the last of a batch says how many remain.
    void unbranch(const ICommand& command, bool last) {
        begin("unbranch");
        line.field("seq", static_cast<long long>(sequenceOf(command)));
        if (last) line.field("abandoned", static_cast<long long>(manager->GetAbandonedCount()));
        emit();
        sequences.erase(&command);
    }

    void write(const HistoryChange& change) {
        switch (change.kind) {
        case HistoryChangeKind::kRecorded:
            if (change.count != open.size()) throw Stop{"a command was recorded into a group that is not innermost"};
            withCommand("record", *change.command);
            if (open.empty()) ++undoCount;
            return;
        case HistoryChangeKind::kTakenIn:
            line.clear();
            {
                std::string problem;
                if (!detail::writeCommand(*registry, *change.command, line, problem)) throw Stop{problem};
            }
            takenIn = line.text();
            return;
        case HistoryChangeKind::kMerged:
        case HistoryChangeKind::kAnnulled: {
            const bool annulled = change.kind == HistoryChangeKind::kAnnulled;
            begin(annulled ? "annul" : "merge");
            line.word(takenIn);
            emit();
            takenIn.clear();
            if (annulled && open.empty() && undoCount > 0) --undoCount;
            return;
        }
        case HistoryChangeKind::kDroppedNoOp: withCommand("noop", *change.command); return;
        case HistoryChangeKind::kUndone:
        case HistoryChangeKind::kRedone: {
            const bool undo = change.kind == HistoryChangeKind::kUndone;
            const char* kind = undo ? "undo" : "redo";
            if (output) {
                // A linked step that moved this part back (or failed to) did not move the others.
                const HistoryChangeKind back = undo ? HistoryChangeKind::kRedone : HistoryChangeKind::kUndone;
                const bool rolledBack =
                    (nextChange && nextChange->command == change.command &&
                     (nextChange->kind == back || nextChange->kind == HistoryChangeKind::kStepFailed)) ||
                    (previousChange && previousChange->command == change.command && previousChange->kind == back);
                kind = output->step(change.command, undo, rolledBack);
            }
            if (kind) simple(kind);
            move(undo);
            lastStepUndo = undo;
            return;
        }
        case HistoryChangeKind::kStepFailed: {
            restamped = true;
            // An undo takes entry undoCount - 1, a redo entry undoCount.
            const bool undo = undoCount > 0 && change.position == undoCount - 1;
            begin("drop");
            line.field("from", undo ? "undo" : "redo");
            emit();
            size_t& side = undo ? undoCount : redoCount;
            if (side > 0) --side;
            return;
        }
        case HistoryChangeKind::kNoOpRemoved: {
            restamped = true;
            // The entry left the stack the step put it on.
            begin("noop-step");
            line.field("from", lastStepUndo ? "redo" : "undo");
            emit();
            size_t& side = lastStepUndo ? redoCount : undoCount;
            if (side > 0) --side;
            return;
        }
        case HistoryChangeKind::kTrimmed:
            if (!sequences.empty()) sequences.erase(change.command);  // stamped only where branching
            if (undoCount > 0) --undoCount;
            keep("trim", undoCount);
            return;
        case HistoryChangeKind::kRedoTrimmed:
            if (!sequences.empty()) sequences.erase(change.command);
            if (redoCount > 0) --redoCount;
            keep("trim-redo", redoCount);
            return;
        case HistoryChangeKind::kRedoDiscarded:
            simple("discard");
            redoCount = 0;
            return;
        case HistoryChangeKind::kBranched: branchPending = true; return;
        case HistoryChangeKind::kBranchDropped: return;  // written by unbranch
        case HistoryChangeKind::kBranchSelected:
            begin("select");
            line.field("seq", static_cast<long long>(sequenceOf(*change.command)));
            emit();
            switched = true;
            return;
        case HistoryChangeKind::kBranchingSet:
            begin("branching");
            line.field("on", static_cast<long long>(change.count));
            emit();
            restamped = true;
            return;
        case HistoryChangeKind::kCleared:
            simple("clear");
            restamped = true;
            undoCount = redoCount = 0;
            return;
        case HistoryChangeKind::kGroupOpened:
            // Opened by CreateComplex (or as a linked part): an entry at the top.
            if (pendingOpen != change.command) throw Stop{"a group opened that the journal did not see"};
            pendingOpen = nullptr;
            if (output && nextChange && nextChange->kind == HistoryChangeKind::kLinkedPartJoined &&
                nextChange->command == change.command) {
                const long long link = output->joined(change.command, nextChange->position);
                begin("join");
                line.field("link", link);
            } else {
                begin("open");
            }
            line.field("name", change.command->GetName());
            emit();
            open.push_back(static_cast<CBaseCommand*>(change.command));
            if (open.size() == 1) ++undoCount;
            return;
        case HistoryChangeKind::kGroupClosed:
        case HistoryChangeKind::kGroupTakenBack: {
            if (open.empty() || open.back() != change.command)
                throw Stop{"a group closed that the journal did not see open"};
            const bool gone = change.kind == HistoryChangeKind::kGroupTakenBack;
            if (cancelled != change.command) simple(gone ? "takeback" : "close");
            cancelled = nullptr;
            open.pop_back();
            if (gone && undoCount > 0) --undoCount;
            return;
        }
        case HistoryChangeKind::kGroupCancelled:
            if (open.empty() || open.back() != change.command)
                throw Stop{"a group cancelled that the journal did not see open"};
            simple("cancel");
            cancelled = change.command;
            return;
        case HistoryChangeKind::kSaved: simple("saved"); return;
        case HistoryChangeKind::kAssigned:
            assigned();
            restamped = true;
            return;
        case HistoryChangeKind::kRecordsLost: throw Stop{"the history lost the records of a change"};
        case HistoryChangeKind::kLinkedPartJoined: return;  // told with the open before it
        case HistoryChangeKind::kDepthSet:
            begin("limits");
            line.field("depth", change.count == static_cast<size_t>(-1) ? -1LL : static_cast<long long>(change.count));
            emit();
            return;
        case HistoryChangeKind::kBudgetSet:
            begin("limits");
            line.field("budget", static_cast<long long>(change.count));
            line.field("minimum", static_cast<long long>(change.position));
            emit();
            return;
        }
        throw Stop{"a change of a kind this journal does not know"};
    }

    void move(bool undo) {
        size_t& from = undo ? undoCount : redoCount;
        size_t& to = undo ? redoCount : undoCount;
        if (from > 0) --from;
        ++to;
    }

    void simple(const char* kind) {
        begin(kind);
        emit();
    }

    // A trim's record, made once a recording at a steady depth: the same text but
    // for the sequence number, kept from the last one.
    void keep(const char* kind, size_t kept) {
        if (output || kind != keptKind || kept != keptCount || keptText.empty()) {
            begin(kind);
            const size_t mark = line.mark();
            line.field("keep", static_cast<long long>(kept));
            keptText.clear();  // unknown until whole
            if (!output) {
                const std::string_view text = line.since(mark);
                keptText.reserve(std::strlen(kind) + 1 + text.size());
                keptText.assign(kind).append(1, ' ').append(text.data(), text.size());
                keptKind = kind;
                keptCount = kept;
            }
        } else {
            line.clear();
            line.number(nextSequence + batchRecords);
            line.word(keptText);
        }
        emit();
    }

    template <size_t N>
    void withCommand(const char (&kind)[N], ICommand& command) {
        begin(kind, N - 1);
        std::string problem;
        if (!detail::writeCommand(*registry, command, line, problem)) throw Stop{problem};
        emit();
    }

    // The whole history as it now is, in one record: entries oldest first, then the
    // redo entries in the order Redo repeats them.
    void assigned() {
        if (manager->GetComplexStackCount() != 0) throw Stop{"a history with an open group was assigned"};
        const std::list<ICommand*>& undo = detail::undoStackOf(*manager);
        const std::list<ICommand*>& redo = detail::redoStackOf(*manager);
        begin("assign");
        line.field("undo", static_cast<long long>(undo.size()));
        line.field("redo", static_cast<long long>(redo.size()));
        line.field("saved", manager->GetCleanIndex());
        std::string problem;
        for (std::list<ICommand*>::const_reverse_iterator entry = undo.rbegin(); entry != undo.rend(); ++entry) {
            if (!detail::writeCommand(*registry, **entry, line, problem)) throw Stop{problem};
        }
        for (ICommand* entry : redo) {
            if (!detail::writeCommand(*registry, *entry, line, problem)) throw Stop{problem};
        }
        emit();
        undoCount = undo.size();
        redoCount = redo.size();
    }

    template <typename Body>
    void guarded(Body body) {
        if (!following) return;
        if (busy) {
            stop("the history changed while the journal was writing a record");
            return;
        }
        busy = true;
        std::string why;
        if (detail::stopped(body, why)) stop(why);
        busy = false;
    }

    void begin(const char* kind) { begin(kind, std::strlen(kind)); }
    void begin(const char* kind, size_t length) {
        line.clear();
        if (output) {
            std::string problem;
            if (!output->begin(line, batchRecords, kind, problem)) throw Stop{problem};
            return;
        }
        line.number(nextSequence + batchRecords);
        line.word(kind, length);
    }

    // Inside a batch the records are gathered and written by one call at its end, so
    // that a change is journaled whole or (when the writer stops) not at all.
    void emit() {
        if (failed) throw Stop{error};  // a call made meanwhile stopped the writer
        line.end();
        if (batching) {
            ++batchRecords;
            return;
        }
        put(1);
    }

    // Writes the records the line builder holds, and forgets them whether or not
    // they could be written.
    void put(size_t count) {
        struct Forget {
            detail::LineBuilder& line;
            ~Forget() { line.discard(); }
        } forget{line};
        std::string problem;
        if (output) {
            batch.assign(line.lines(), line.linesSize());
            if (!output->put(batch, count, problem)) throw Stop{problem};
            records += count;
            return;
        }
        const std::vector<size_t>& ends = line.lineEnds();
        if (!file.writeLines(line.lines(), line.linesSize(), ends.data(), ends.size(), problem)) throw Stop{problem};
        nextSequence += count;
        records += count;
        if (!detail::syncAsAsked(file, options, lastSync, problem)) throw Stop{problem};
    }

    void start(CHistoryUndoManager* history, const CommandRegistry* types, const JournalOptions& how,
               detail::MemberOutput* to) {
        pendingOpen = nullptr;
        manager = history;
        registry = types;
        // An earlier registry may have been replaced at its address.
        line.scratch().typeRegistry = nullptr;
        line.scratch().shape.known = false;
        options = how;
        output = to;
        nextSequence = 1;
        records = 0;
        undoCount = redoCount = 0;
        open.clear();
        takenIn.clear();
        cancelled = nullptr;
        sequences.clear();
    }

    // Where a replay left the history: the stacks, the open groups and the stamps of
    // its states, as the records so far leave them.
    void resumeFrom(const detail::RecoveryState& from) {
        undoCount = detail::undoStackOf(*manager).size();
        redoCount = detail::redoStackOf(*manager).size();
        for (const detail::HistoryModel::Group& group : from.model.groups()) open.push_back(group.complex);
        sequences = from.sequences;
        for (size_t position = 1; position <= undoCount + redoCount; ++position) {
            unsigned long long sequence = 0;
            ICommand* const entry = manager->GetEntry(position - 1);
            if (entry && manager->GetStateStamp(position, &sequence, nullptr)) sequences[entry] = sequence;
        }
    }

    // The state the history starts in, as records, so that replay needs nothing else.
    void startState() {
        if (manager->GetUndoDepth() != -1) {
            begin("limits");
            line.field("depth", static_cast<long long>(manager->GetUndoDepth()));
            emit();
        }
        if (manager->GetCostBudget() != 0) {
            begin("limits");
            line.field("budget", static_cast<long long>(manager->GetCostBudget()));
            line.field("minimum", static_cast<long long>(manager->GetMinimumUndoSteps()));
            emit();
        }
        if (manager->IsBranching()) {
            begin("branching");
            line.field("on", 1LL);
            emit();
        }
        if (manager->IsClean()) simple("saved");
    }

    void follow() {
        manager->RegisterSink(this);
        manager->RegisterChangeObserver(this);
        following = true;
        lastSync = Clock::now();
    }

    void unfollow() {
        if (following && !failed) guarded([&] { flushOpen(); });
        pendingOpen = nullptr;
        if (manager) {
            manager->UnregisterSink(this);
            manager->UnregisterChangeObserver(this);
        }
        following = false;
    }

    // The first reason is kept.
    void stop(const std::string& why) {
        if (!failed) error = why;
        failed = true;
        unfollow();
        file.close();  // cut to the last complete record and unlocked, for a recovery
        if (output) output->stopped(error);
    }
};

bool detail::syncAsAsked(AppendFile& file, const JournalOptions& options, Clock::time_point& lastSync,
                         std::string& problem) {
    if (options.durability == Durability::kSyncEach) return file.sync(problem);
    if (options.durability == Durability::kSyncInterval) {
        const Clock::time_point now = Clock::now();
        if (now - lastSync >= std::chrono::milliseconds(options.syncIntervalMs)) {
            if (!file.sync(problem)) return false;
            lastSync = now;
        }
    }
    return true;
}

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
    m_impl->start(manager, registry, options, nullptr);
    try {
        detail::LineBuilder header;
        header.word(detail::kJournalMagic);
        header.word(detail::kJournalVersion);
        header.field("fingerprint", fingerprint);
        const std::string text = header.finish();
        if (!m_impl->file.write(text, m_impl->error)) throw Stop{m_impl->error};
        m_impl->startState();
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
    Impl& w = *m_impl;
    std::string why;
    const bool refused = detail::stopped(
        [&] {
            // Everything that may run out of memory comes before the file changes hands, so
            // that a refused Continue leaves the file and the recovery as the replay left them.
            w.start(from.manager, from.registry, options, nullptr);
            w.resumeFrom(from);
            w.nextSequence = from.nextSequence;
            w.records = static_cast<size_t>(from.nextSequence - 1);
            std::string marker;
            if (from.tornTail) marker = "\n";  // ends the torn line, which the resume record then names as torn
            w.begin("resume");
            marker += w.line.finish();
            w.follow();
            std::string problem;
            if (!w.file.takeOver(from.file, problem)) throw Stop{problem};
            if (!w.file.write(marker, problem)) throw Stop{problem};
            ++w.nextSequence;
            ++w.records;
            if (options.durability != Durability::kFlush && !w.file.sync(problem)) throw Stop{problem};
        },
        why);
    if (refused) {
        w.error = why;
        w.unfollow();
        w.file.close();
        w.manager = nullptr;
        return false;
    }
    from.continued = true;
    return true;
}

bool JournalWriter::Sync() { return m_impl->file.syncOpen(m_impl->error); }

void JournalWriter::Close() {
    m_impl->unfollow();
    m_impl->file.closeWriting(m_impl->options.durability != Durability::kFlush);
    m_impl->manager = nullptr;
}

bool JournalWriter::IsOpen() const { return m_impl->following; }

bool JournalWriter::HasFailed() const { return m_impl->failed; }

std::string JournalWriter::GetError() const { return m_impl->error; }

size_t JournalWriter::GetRecordCount() const { return m_impl->records; }

bool detail::WriterAccess::follow(JournalWriter& writer, CHistoryUndoManager* manager, const CommandRegistry* registry,
                                  MemberOutput* output, bool whole, std::string& error) {
    writer.Close();
    JournalWriter::Impl& w = *writer.m_impl;
    w.failed = false;
    w.error.clear();
    if (manager->GetComplexStackCount() != 0) {
        error = "a document joined with a group open";
        return false;
    }
    w.start(manager, registry, JournalOptions(), output);
    if (detail::stopped(
            [&] {
                w.startState();
                if (whole || !detail::undoStackOf(*manager).empty() || !detail::redoStackOf(*manager).empty())
                    w.assigned();
            },
            error)) {
        w.manager = nullptr;
        return false;
    }
    w.follow();
    return true;
}

void detail::WriterAccess::resume(JournalWriter& writer, const RecoveryState& from, MemberOutput* output) {
    writer.Close();
    JournalWriter::Impl& w = *writer.m_impl;
    w.failed = false;
    w.error.clear();
    w.start(from.manager, from.registry, JournalOptions(), output);
    w.resumeFrom(from);
    w.follow();
}

}  // namespace journal
}  // namespace fwk
}  // namespace kest
