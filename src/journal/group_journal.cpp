/*
 * Journals several undo histories in one numbered stream and rebuilds them from it. While writing,
 * each member's own JournalWriter passes its records to the shared Impl, which numbers them, tags
 * them with doc= and appends them to one AppendFile; joins, departures and changes of the active
 * member are group records in the same stream. Replay runs the other way: apply picks the document
 * by doc= and moves its manager and its model together. Continue joins the halves, taking the
 * file, the numbering and the link tables from a finished replay.
 */
#include "file_io.h"
#include "format.h"
#include "history_model.h"
#include "line_format.h"
#include "member_journal.h"
#include "recovery_data.h"
#include "stop_reason.h"

#include <kest/fwk/journal/group_journal.h>

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <utility>

namespace kest {
namespace fwk {
namespace journal {

// ---- writing -------------------------------------------------------------------------

namespace {

using Halt = detail::Stop;

}  // namespace

// Watches the group and is the one place where records get their numbers. A Halt thrown in an
// observer call or during Create ends in stop, which closes the file; from then on beginRecord
// refuses every record with the first reason.
struct GroupJournalWriter::Impl : IHistoryGroupObserver {
    // One member followed: its own writer, whose records go to the group's stream.
    struct Member : detail::MemberOutput {
        Impl* journal = nullptr;
        CHistoryUndoManager* manager = nullptr;
        // The doc= of the member's records. Ids come from nextId and are not reused within a
        // journal, so a manager that leaves and joins again is followed as a second Member under a
        // new id.
        long long id = 0;
        // Set once the member left or could not be followed. The entry stays in members, but find
        // passes over it.
        bool gone = false;
        JournalWriter writer;

        // `pending` is added to the next free number, so that several records can be built before
        // one put: with nextSequence 7, pending 0, 1 and 2 give 7, 8 and 9, and a put with count 3
        // then moves nextSequence to 10.
        bool begin(detail::LineBuilder& to, size_t pending, const char* kind, std::string& problem) override {
            return journal->beginRecord(this, to, pending, kind, problem);
        }
        bool put(const std::string& text, size_t count, std::string& problem) override {
            return journal->put(text, count, problem);
        }
        // Gives the kind of record to write for a step, or null when the step is linked and other
        // parts are still to be told.
        const char* step(ICommand* command, bool undo, bool rolledBack) override {
            return journal->step(*this, command, undo, rolledBack);
        }
        long long joined(ICommand* part, size_t index) override { return journal->joined(*this, part, index); }
        void stopped(const std::string& why) override { journal->stop(why); }
    };

    CHistoryGroup* group = nullptr;
    DescribeMember describe;
    JournalOptions options;
    detail::AppendFile file;
    detail::LineBuilder line;
    std::chrono::steady_clock::time_point lastSync;
    // The number of the next record; the header line has none, so the first record is 1. It moves
    // on in put, not when a record is begun, so a write that fails uses up no number.
    unsigned long long nextSequence = 1;
    size_t records = 0;
    bool following = false;
    bool failed = false;
    // True while the host's describe function runs. A group change arriving then is a Halt,
    // because the member being described has no id and no record yet.
    bool describing = false;
    std::string error;
    /// Every member followed since Create; those that left stay until Close, as their
    /// writer may be on the stack when they leave.
    std::vector<std::unique_ptr<Member>> members;
    long long nextId = 1;
    /// The member whose records are being written: one at a time in the stream.
    const Member* writing = nullptr;
    /// A member joining is written in one write: its records are held meanwhile.
    bool holding = false;
    std::string held;

    /// The linked actions: each part's action, each action's parts, each manager's
    /// last action joined, and the linked steps whose other parts are still to be told.
    struct PendingStep {
        // The direction of the step being collected; a part told in the other direction starts the
        // waiting set afresh instead of finishing it.
        bool undo = true;
        std::set<const ICommand*> parts;
    };
    long long nextLink = 1;
    std::map<const ICommand*, long long> linkOf;
    std::map<long long, std::vector<std::pair<CHistoryUndoManager*, const ICommand*>>> parts;
    std::map<CHistoryUndoManager*, long long> lastLink;
    std::map<long long, PendingStep> steps;

    // Null for a manager that is not followed or has left. add uses this to refuse a second join,
    // step to leave out parts that will not be told.
    Member* find(CHistoryUndoManager* manager) {
        for (const std::unique_ptr<Member>& member : members) {
            if (member->manager == manager && !member->gone) return member.get();
        }
        return nullptr;
    }

    // Claims the stream for `member` (null for a group record) until put releases it. A record
    // begun by anyone else in between would land inside the unfinished one, so it is refused.
    bool beginRecord(const Member* member, detail::LineBuilder& to, size_t pending, const char* kind,
                     std::string& problem) {
        if (failed) {
            problem = error;
            return false;
        }
        if (writing && writing != member) {
            problem = "a document or the group changed while the journal was writing a record of another document";
            return false;
        }
        writing = member;
        to.number(nextSequence + pending);
        to.word(kind);
        if (member) to.field("doc", member->id);
        return true;
    }

    // Ends the claim made by beginRecord and appends `count` finished records as one write.
    bool put(const std::string& text, size_t count, std::string& problem) {
        writing = nullptr;
        // Held records are numbered and counted now, so that those built after them follow on. The
        // later put of the whole buffer therefore passes a count of 0.
        if (holding) {
            held += text;
            nextSequence += count;
            records += count;
            return true;
        }
        if (!file.write(text, problem)) return false;
        nextSequence += count;
        records += count;
        // Comes after the counting: the records are in the file by now, even if forcing them to
        // the device fails.
        return detail::syncAsAsked(file, options, lastSync, problem);
    }

    // A group record (no member): written at once.
    void groupRecord(const char* kind, const Member* member) {
        // The record is begun without a member, so beginRecord adds no doc=; the one added below
        // names the member the record is about. Without it, "active" means that no document is
        // active.
        std::string problem;
        line.clear();
        if (!beginRecord(nullptr, line, 0, kind, problem)) throw Halt{problem};
        if (member) line.field("doc", member->id);
        if (!put(line.finish(), 1, problem)) throw Halt{problem};
    }

    // A linked step is written with the part told last: a part stepped inside its own
    // manager's call (an Undo reaching a linked entry after plain ones) is told once that
    // call ends, after the other parts, so only then do the records before it hold
    // everything the step needs.
    const char* step(const Member& member, ICommand* command, bool undo, bool rolledBack) {
        const char* const plain = undo ? "undo" : "redo";
        const char* const linked = undo ? "link-undo" : "link-redo";
        const auto link = linkOf.find(command);
        // Asked anew at each step, since an action can have lost parts after they joined; fewer
        // than two managers left makes this a plain step.
        const std::vector<CHistoryUndoManager*> managers = LinkedActionManagers(member.manager, command);
        // (A part the journal did not see join, or one its action left, is a plain entry here.)
        if (managers.size() < 2 || link == linkOf.end()) return plain;
        // Moved back in the same batch, the others did not move: written at once.
        if (rolledBack) return linked;
        // Worked through for an undo of an action with parts in A, B and C: A is told first and
        // leaves {B, C} waiting, B leaves {C}, both return null, and C empties the set and returns
        // "link-undo". The one record thus stands in C's name, and replaying it moves all three.
        const auto pending = steps.find(link->second);
        if (pending == steps.end() || pending->second.undo != undo) {
            PendingStep& waiting = steps[link->second];
            waiting.undo = undo;
            waiting.parts.clear();
            // (A document that left the group is told nothing here; its part moves on replay too.)
            for (const auto& part : parts[link->second]) {
                // Waits for another part only if its manager is still followed and still in the
                // action. Waiting for one that will not be told would hold the record back for
                // good.
                if (part.first != member.manager && find(part.first) &&
                    std::find(managers.begin(), managers.end(), part.first) != managers.end())
                    waiting.parts.insert(part.second);
            }
            // With no other part to wait for, this one is the last as well as the first, and the
            // entry just made is dropped again.
            if (!waiting.parts.empty()) return nullptr;
            steps.erase(link->second);
            return linked;
        }
        pending->second.parts.erase(command);
        if (!pending->second.parts.empty()) return nullptr;
        steps.erase(pending);
        return linked;
    }

    // Gives a part its action's number, by which replay finds the parts that belong together.
    // Index 0 starts a new action; a later part takes the number its action's first manager joined
    // last. If A opened link 5, the part joined in B with index 1 gets 5 too. Where no such number
    // is known, the part gets a new one.
    long long joined(const Member& member, ICommand* part, size_t index) {
        long long link = 0;
        if (index != 0) {
            // The action's first manager joined it last of all its actions: it has the part open still.
            const std::vector<CHistoryUndoManager*> managers = LinkedActionManagers(member.manager, part);
            const auto first = managers.empty() ? lastLink.end() : lastLink.find(managers.front());
            if (first != lastLink.end()) link = first->second;
        }
        if (link == 0) link = nextLink++;
        lastLink[member.manager] = link;
        linkOf[part] = link;
        // Kept in the order of joining; step reads this list to learn whose parts to wait for.
        parts[link].push_back(std::make_pair(member.manager, static_cast<const ICommand*>(part)));
        return link;
    }

    // Follows one more member: asks the host for its name and registry, then gathers its "member"
    // record and whatever its writer puts while it starts to follow, and appends all of it in one
    // write. A failure before that write leaves nothing of the member in the file.
    void add(CHistoryUndoManager* manager, bool whole) {
        if (describing) throw Halt{"the group changed while the host described a member"};
        describing = true;
        GroupMember described{std::string(), nullptr};
        try {
            // Host code, which may change the group or make the journal stop; the flag catches the
            // first and the check of `failed` below the second. The flag is cleared on both ways
            // out, or each later change would be refused.
            described = describe(manager);
        } catch (...) {
            describing = false;
            throw;
        }
        describing = false;
        if (failed) return;
        if (!described.registry) throw Halt{"the host gave no registry for a member"};
        if (find(manager)) throw Halt{"a member joined twice"};
        members.push_back(std::unique_ptr<Member>(new Member));
        Member& member = *members.back();
        holding = true;
        held.clear();
        // Runs on failure and on success alike, and before the final put, which would otherwise
        // add the text to the buffer again instead of writing it.
        const auto release = [this] {
            holding = false;
            held.clear();
        };
        member.journal = this;
        member.manager = manager;
        member.id = nextId++;
        std::string problem;
        line.clear();
        if (!beginRecord(nullptr, line, 0, "member", problem)) throw Halt{problem};
        // Replay expects doc= first and name= second.
        line.field("doc", member.id);
        line.field("name", described.name);
        try {
            if (!put(line.finish(), 1, problem)) throw Halt{problem};
            if (!detail::WriterAccess::follow(member.writer, manager, described.registry, &member, whole, problem)) {
                // Keeps find from returning a member whose writer does not follow its manager.
                member.gone = true;
                throw Halt{problem};
            }
        } catch (...) {
            release();
            throw;
        }
        // Moved out first, because release clears the buffer.
        const std::string text = std::move(held);
        release();
        if (!put(text, 0, problem)) throw Halt{problem};
    }

    void remove(CHistoryUndoManager* manager) {
        if (describing) throw Halt{"the group changed while the host described a member"};
        Member* member = find(manager);
        if (!member) return;
        // Closed before "leave" is written, so that anything the writer still puts while closing
        // stands ahead of the departure in the stream.
        member->writer.Close();
        member->gone = true;
        groupRecord("leave", member);
    }

    template <typename Body>
    void guarded(Body body) {
        // Notifications that come before Create or Continue has finished its set-up, or after the
        // journal stopped, are dropped here.
        if (!following) return;
        std::string why;
        if (detail::stopped(body, why)) stop(why);
    }

    void OnActiveChanged(CHistoryGroup*, CHistoryUndoManager* active) override {
        guarded([&] {
            if (describing) throw Halt{"the group changed while the host described a member"};
            groupRecord("active", active ? find(active) : nullptr);
        });
    }
    // Nothing to write: the edits of a history reach the stream through that member's own writer.
    void OnActiveHistoryChanged(CHistoryGroup*, CHistoryUndoManager*, const HistoryStatus&) override {}
    // The new member's existing entries are a matter for its writer, which add starts in the same
    // way as Create does for the first members.
    void OnMemberAdded(CHistoryGroup*, CHistoryUndoManager* member) override {
        guarded([&] { add(member, false); });
    }
    void OnMemberRemoved(CHistoryGroup*, CHistoryUndoManager* member) override {
        guarded([&] { remove(member); });
    }

    // May be called again, as stop and then Close do: `following` is false after the first call,
    // so the observer is not unregistered twice. The members stay in the list, closed.
    void unfollow() {
        if (group && following) group->UnregisterObserver(this);
        following = false;
        for (const std::unique_ptr<Member>& member : members) member->writer.Close();
    }

    // The first reason is kept.
    void stop(const std::string& why) {
        // Closing the writers or the file can follow from an earlier stop, and a later reason
        // would hide the one that explains it.
        if (!failed) error = why;
        failed = true;
        unfollow();
        file.close();
    }
};

GroupJournalWriter::GroupJournalWriter() : m_impl(new Impl) {}

GroupJournalWriter::~GroupJournalWriter() {
    Close();
    delete m_impl;
}

// Starts a new journal with the header, a record for each present member and the active one. On
// failure it returns false with the reason in GetError, while HasFailed stays false.
bool GroupJournalWriter::Create(const std::string& path, CHistoryGroup* group, DescribeMember describe,
                                const std::string& fingerprint, const JournalOptions& options) {
    Close();
    Impl& d = *m_impl;
    d.failed = false;
    d.error.clear();
    if (!group || !describe) {
        d.error = "no group or no describing function";
        return false;
    }
    // Checked before the file is created, so a refusal here leaves no file behind. A group already
    // open would have its beginning missing from the records.
    for (CHistoryUndoManager* member : group->GetMembers()) {
        if (member->GetComplexStackCount() != 0) {
            d.error = "a member has a group open";
            return false;
        }
    }
    // Refuses a path that exists, so an earlier journal is not overwritten.
    if (!d.file.createNew(path, d.error)) return false;
    d.group = group;
    d.describe = std::move(describe);
    d.options = options;
    d.nextSequence = 1;
    d.records = 0;
    d.members.clear();
    d.nextId = d.nextLink = 1;
    d.linkOf.clear();
    d.parts.clear();
    d.lastLink.clear();
    d.steps.clear();
    d.writing = nullptr;
    d.following = true;
    d.lastSync = std::chrono::steady_clock::now();
    std::string why;
    if (detail::stopped(
            [&] {
                // Written straight to the file and not through put, so it takes no number and is
                // not in GetRecordCount.
                detail::LineBuilder header;
                header.word(detail::kGroupJournalMagic);
                header.word(detail::kGroupJournalVersion);
                header.field("fingerprint", fingerprint);
                std::string problem;
                if (!d.file.write(header.finish(), problem)) throw Halt{problem};
                for (CHistoryUndoManager* member : group->GetMembers()) d.add(member, false);
                if (group->GetActive()) d.groupRecord("active", d.find(group->GetActive()));
                // Under every durability but kFlush, Create reports success only once the header
                // and the first members are on the device.
                if (options.durability != Durability::kFlush && !d.file.sync(problem)) throw Halt{problem};
            },
            why)) {
        d.stop(why);
    }
    // Tests the flag and not just the result above, since a member's writer may have stopped the
    // journal without anything being thrown.
    if (d.failed) {
        d.failed = false;  // a failed Create is no stopped writer
        return false;
    }
    // Last, so that the group's notifications start once the members they speak of have their
    // records.
    group->RegisterObserver(m_impl);
    return true;
}

bool GroupJournalWriter::Sync() { return m_impl->file.syncOpen(m_impl->error); }

// The writers are closed before the file, so whatever they still put can be appended, and the
// members go last. The error, the failed flag and the record count stay readable afterwards.
void GroupJournalWriter::Close() {
    m_impl->unfollow();
    m_impl->file.closeWriting(m_impl->options.durability != Durability::kFlush);
    m_impl->members.clear();
    m_impl->group = nullptr;
}

// False after a stop as well as after Close; HasFailed tells the two apart.
bool GroupJournalWriter::IsOpen() const { return m_impl->following; }

bool GroupJournalWriter::HasFailed() const { return m_impl->failed; }

std::string GroupJournalWriter::GetError() const { return m_impl->error; }

size_t GroupJournalWriter::GetRecordCount() const { return m_impl->records; }

// ---- replaying -----------------------------------------------------------------------

namespace {

typedef detail::RecordFailure Failure;

// Reads a document number that must stand at position `at`. The writer counts from 1, so doc=0 is
// refused just like a missing field or one that is no number.
long long idField(const std::vector<detail::Field>& fields, size_t at, const char* key) {
    long long value = 0;
    if (at >= fields.size() || fields[at].key != key || !detail::parseNumber(fields[at].value, value, false) ||
        value <= 0) {
        throw Failure{std::string("the record needs ") + key + "= first"};
    }
    return value;
}

}  // namespace

// Applies the records to the host's documents. Every document has its own RecoveryState, with its
// manager, its open groups and the model the result is compared with; `lines` serves the stream as
// a whole.
struct GroupJournalRecovery::Impl : detail::RecordApplier {
    struct Document {
        std::string name;
        std::unique_ptr<detail::RecoveryState> state;
        // A document that left stays in the table, because linked actions may still name it and
        // GetNames still lists it.
        bool left = false;
    };
    struct Link {
        // Present while the action is open. An action with parts but no scope is closed, and
        // another join to it is refused.
        std::unique_ptr<LinkedActionScope> scope;
        /// The documents holding its parts, and the parts.
        std::vector<std::pair<long long, CBaseCommand*>> parts;
        /// The documents whose cancel record the scope's cancel answered already.
        std::set<long long> cancelled;
    };

    CHistoryGroup* group = nullptr;
    MakeDocument make;
    /// Reading the lines: the header, the numbering, the problems; its manager is never touched.
    CHistoryUndoManager unused;
    detail::RecoveryState lines;
    std::map<long long, Document> documents;
    // The ids in the order the documents joined; GetNames and GetDocument share its indexes.
    std::vector<long long> order;
    std::map<long long, Link> links;
    std::map<const ICommand*, long long> linkOf;

    Document& document(long long id) {
        const auto found = documents.find(id);
        if (found == documents.end()) throw Failure{"doc=" + std::to_string(id) + " is no document of the journal"};
        return found->second;
    }

    // Group records are handled first and return. What remains belongs to one document and has
    // doc= as its first field.
    void apply(const std::string& kind, std::vector<detail::Field>& fields) override {
        if (kind == "resume") return;  // a new writing session; nothing changes
        if (kind == "member") {
            const long long id = idField(fields, 0, "doc");
            if (documents.count(id)) throw Failure{"doc=" + std::to_string(id) + " joined already"};
            if (fields.size() < 2 || fields[1].key != "name") throw Failure{"member needs name="};
            const GroupDocument made = make(fields[1].value);
            if (!made.manager || !made.registry) throw Failure{"no document was made for '" + fields[1].value + "'"};
            CHistoryUndoManager& m = *made.manager;
            // The records describe the history from its very start, so replaying them onto
            // existing entries or an open group would give something else than was journaled.
            if (!detail::undoStackOf(m).empty() || !detail::redoStackOf(m).empty() || m.GetComplexStackCount() != 0)
                throw Failure{"the document made for '" + fields[1].value + "' has a history already"};
            Document entry;
            entry.name = fields[1].value;
            entry.state.reset(new detail::RecoveryState());
            entry.state->manager = &m;
            entry.state->registry = made.registry;
            entry.state->model.start(m);
            // Copied because `entry` is moved into the table, while the message below still needs
            // the name.
            const std::string name = entry.name;
            // Makes the push_back at the end unable to throw. Once the group has taken the
            // document, nothing can fail any more and leave it in the group but missing from
            // `order`.
            order.reserve(order.size() + 1);
            const auto added = documents.emplace(id, std::move(entry)).first;
            bool joined = false;
            try {
                // Comes after the entry is stored, so that a lack of memory there leaves the group
                // unchanged; if the group throws or refuses, the entry is taken out again.
                joined = group->AddMember(&m);
            } catch (...) {
                documents.erase(added);
                throw;
            }
            if (!joined) {
                documents.erase(added);
                throw Failure{"the document made for '" + name + "' is in a group already"};
            }
            order.push_back(id);  // reserved
            return;
        }
        if (kind == "active") {
            CHistoryUndoManager* active = nullptr;
            // No field at all means that no document was active.
            if (!fields.empty()) active = document(idField(fields, 0, "doc")).state->manager;
            if (active && !group->IsMember(active)) throw Failure{"the active document left the group"};
            group->SetActive(active);
            return;
        }
        if (kind == "leave") {
            Document& gone = document(idField(fields, 0, "doc"));
            group->RemoveMember(gone.state->manager);
            gone.left = true;
            return;
        }
        const long long id = idField(fields, 0, "doc");
        Document& doc = document(id);
        // From here on the fields are the record's own: join finds link= at position 0.
        fields.erase(fields.begin());
        detail::RecoveryState& d = *doc.state;
        CHistoryUndoManager& m = *d.manager;
        if (kind == "join") {
            join(id, d, fields);
        } else if (kind == "link-undo" || kind == "link-redo") {
            // The order of these branches matters. A cancel is first matched against those already
            // carried out, and only then taken as the cancel of a linked part open on top;
            // otherwise it is an ordinary one.
            linkedStep(d, kind == "link-undo");
        } else if (kind == "cancel" && answeredCancel(id)) {
            // Its action's cancel, replayed at the first part's record, cancelled it.
        } else if (kind == "cancel" && !d.groups.empty() && linkOf.count(d.groups.back().complex)) {
            cancelPart(id, d);
        } else {
            // A plain step of an entry linked here: its action lost a part where the
            // journal was written (a linked step rolled back), so it goes plain here too.
            if (kind == "undo" || kind == "redo") {
                ICommand* const next = kind == "undo" ? m.GetEntry(m.GetUndoCount() - 1) : m.GetEntry(m.GetUndoCount());
                if (next && LinkedActionManagers(&m, next).size() >= 2) DissolveLinkedActions(&m);
            }
            std::string problem;
            if (!detail::replayRecord(d, kind, fields, problem)) throw Failure{problem};
            // These two kinds can end a linked part, so the open actions are looked at again.
            if (kind == "close" || kind == "takeback") closedPart(id);
        }
    }

    // Opens a part of a linked action in document `id`. The first join with a link number creates
    // the scope, later ones add to it; the part is then held as an open group, so that the records
    // that follow go into it.
    void join(long long id, detail::RecoveryState& d, const std::vector<detail::Field>& fields) {
        long long link = 0;
        if (fields.empty() || fields[0].key != "link" || !detail::parseNumber(fields[0].value, link, false))
            throw Failure{"join needs link="};
        if (fields.size() < 2 || fields[1].key != "name") throw Failure{"join needs name="};
        if (!d.groups.empty()) throw Failure{"join while a group is open"};
        Link& action = links[link];
        if (!action.scope) {
            if (!action.parts.empty()) throw Failure{"link=" + fields[0].value + " is closed"};
            action.scope.reset(new LinkedActionScope(fields[1].value.c_str()));
        }
        if (!action.scope->Join(d.manager)) throw Failure{"the document could not join the linked action"};
        CBaseCommand* const part = action.scope->GetPart(d.manager);
        action.parts.push_back(std::make_pair(id, part));
        linkOf[part] = link;
        detail::ReplayGroup held;
        held.complex = part;
        d.groups.push_back(std::move(held));
        d.model.open(part, true);
    }

    // A part closed: once all are, the action is closed as its scope's end closes it.
    void closedPart(long long) {
        // Looks through every action with a scope, whichever document the record was for. With
        // parts in documents 1 and 2, the close in 1 still finds the part in 2 among the open
        // groups; the close in 2 finds neither, and the scope is closed.
        for (auto& entry : links) {
            Link& action = entry.second;
            if (!action.scope) continue;
            bool open = false;
            for (const auto& part : action.parts) {
                const std::vector<detail::ReplayGroup>& groups = document(part.first).state->groups;
                for (const detail::ReplayGroup& held : groups) open = open || held.complex == part.second;
            }
            if (!open) {
                action.scope->Close();
                action.scope.reset();
            }
        }
    }

    // Has an effect: the remembered cancel is used up, so one entry answers exactly one record.
    bool answeredCancel(long long id) {
        for (auto& entry : links) {
            if (entry.second.cancelled.erase(id) != 0) return true;
        }
        return false;
    }

    // Example with parts in documents 1, 2 and 3: the cancel record of 1 cancels the scope, takes
    // the part off all three and notes {2, 3}. The cancel records of 2 and 3 then find their note
    // in answeredCancel and do nothing.
    void cancelPart(long long id, detail::RecoveryState& d) {
        Link& action = links[linkOf[d.groups.back().complex]];
        if (!action.scope) throw Failure{"cancel of a linked action that is closed"};
        // The scope cancels every part at once; the others' cancel records follow.
        const bool done = action.scope->Cancel();
        // Done before the result is looked at, so that the open groups and the models follow the
        // scope even when the cancel reports a failure.
        for (const auto& part : action.parts) {
            detail::RecoveryState& holder = *document(part.first).state;
            if (!holder.groups.empty() && holder.groups.back().complex == part.second) {
                holder.groups.pop_back();
                holder.model.close(true);
                if (part.first != id) action.cancelled.insert(part.first);
            }
        }
        action.scope.reset();
        if (!done) throw Failure{"an undo failed while the linked action was cancelled"};
    }

    // Steps the action through one manager, which moves its other parts as well; hence the single
    // record. The models do not see that, so every document with a part is moved by one step here.
    void linkedStep(detail::RecoveryState& d, bool undo) {
        CHistoryUndoManager& m = *d.manager;
        ICommand* const next =
            undo ? (m.GetUndoCount() ? m.GetEntry(m.GetUndoCount() - 1) : nullptr) : m.GetEntry(m.GetUndoCount());
        // Gathered before the step, while the entry is still the next one to undo or redo.
        const std::vector<CHistoryUndoManager*> managers =
            next ? LinkedActionManagers(&m, next) : std::vector<CHistoryUndoManager*>();
        if (managers.size() < 2) throw Failure{"a linked step of an entry that is no linked part"};
        if (!(undo ? m.Undo() : m.Redo())) throw Failure{"the linked step was refused or failed"};
        for (CHistoryUndoManager* each : managers) {
            for (auto& entry : documents) {
                if (entry.second.state->manager != each) continue;
                if (undo) {
                    entry.second.state->model.undoSteps(1);
                } else {
                    entry.second.state->model.redoSteps(1);
                }
            }
        }
    }

    // Closes what the journal left open: documents in the reverse order of joining, and within
    // each the innermost group first. Calling it again does nothing, since the groups and scopes
    // are gone by then.
    void closeAll() {
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            detail::RecoveryState& d = *documents.find(*it)->second.state;
            // A document that left is no longer journaled: closing its groups would be
            // an edit no replay sees, and it can change whether a member's linked step
            // (an action the document still has a part in) is allowed.
            if (!group->IsMember(d.manager)) continue;
            while (!d.groups.empty()) {
                detail::closeGroup(*d.manager, d.groups.back());
                d.groups.pop_back();
            }
        }
        for (auto& entry : links) {
            if (entry.second.scope) entry.second.scope->Close();
            entry.second.scope.reset();
        }
    }
};

GroupJournalRecovery::GroupJournalRecovery(CHistoryGroup* group, MakeDocument make) : m_impl(new Impl) {
    m_impl->group = group;
    m_impl->make = std::move(make);
    // The reader's state needs a manager, but the stream as a whole belongs to none, so it gets an
    // empty one.
    m_impl->lines.manager = &m_impl->unused;
    m_impl->lines.registry = nullptr;
}

GroupJournalRecovery::~GroupJournalRecovery() {
    // Before the Impl goes, so that the host's managers are not left with groups that nobody will
    // close.
    CloseOpenGroups();
    delete m_impl;
}

// One recovery replays once; a second call is refused and leaves the first result as it was.
RecoveryStatus GroupJournalRecovery::ReplayFile(const std::string& path, const std::string& fingerprint) {
    if (m_impl->lines.status != RecoveryStatus::kNotRun) return RecoveryStatus::kRefused;
    std::string contents;
    std::string error;
    detail::RecoveryState& lines = m_impl->lines;
    bool read = false;
    try {
        // Held locked for the writer that continues it.
        read = lines.file.openExisting(path, error) && lines.file.readAll(contents, error);
        // Remembered only for a file that was read. CanContinue asks for it, so a journal given to
        // ReplayText directly cannot be continued.
        if (read) lines.path = path;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
    if (!read) {
        lines.file.close();
        m_impl->lines.status = RecoveryStatus::kRefused;
        m_impl->lines.problems.push_back("line 1: " + error + "; nothing was replayed");
        return m_impl->lines.status;
    }
    return ReplayText(contents, fingerprint);
}

RecoveryStatus GroupJournalRecovery::ReplayText(const std::string& contents, const std::string& fingerprint) {
    detail::RecoveryState& lines = m_impl->lines;
    if (lines.status != RecoveryStatus::kNotRun) return RecoveryStatus::kRefused;
    if (!m_impl->group || !m_impl->make) {
        lines.status = RecoveryStatus::kRefused;
        lines.problems.push_back("line 1: no group or no document maker; nothing was replayed");
        return lines.status;
    }
    try {
        detail::replayGroupJournal(lines, contents, fingerprint, *m_impl);
        // Only a whole replay is compared with the models; one that stopped has its reason
        // already. A mismatch turns the status to kStopped, which also rules out Continue.
        if (lines.status == RecoveryStatus::kComplete || lines.status == RecoveryStatus::kCompleteTornTail) {
            for (long long id : m_impl->order) {
                Impl::Document& doc = m_impl->documents.find(id)->second;
                if (!detail::replayMatches(*doc.state)) {
                    lines.status = RecoveryStatus::kStopped;
                    lines.problems.push_back("the replayed history of '" + doc.name + "' differs from the journal's");
                }
            }
        }
    } catch (const std::bad_alloc&) {
        // With no record applied the documents are untouched, which is a refusal; with some
        // applied it is a replay that stopped.
        lines.status = lines.replayed == 0 ? RecoveryStatus::kRefused : RecoveryStatus::kStopped;
        lines.problems.push_back("out of memory while reading the journal; " + std::to_string(lines.replayed) +
                                 " records are restored");
    }
    return lines.status;
}

RecoveryStatus GroupJournalRecovery::GetStatus() const { return m_impl->lines.status; }

std::vector<std::string> GroupJournalRecovery::GetProblems() const { return m_impl->lines.problems; }

size_t GroupJournalRecovery::GetRecordsReplayed() const { return m_impl->lines.replayed; }

bool GroupJournalRecovery::CanContinue() const {
    const detail::RecoveryState& lines = m_impl->lines;
    return (lines.status == RecoveryStatus::kComplete || lines.status == RecoveryStatus::kCompleteTornTail) &&
           !lines.path.empty() && !lines.continued;
}

std::vector<std::string> GroupJournalRecovery::GetNames() const {
    std::vector<std::string> names;
    for (long long id : m_impl->order) names.push_back(m_impl->documents.find(id)->second.name);
    return names;
}

// The index is that of GetNames, departed documents included; null past the end.
CHistoryUndoManager* GroupJournalRecovery::GetDocument(size_t index) const {
    return index < m_impl->order.size() ? m_impl->documents.find(m_impl->order[index])->second.state->manager : nullptr;
}

// Counted per document, so one linked action open in two documents counts as 2.
size_t GroupJournalRecovery::GetOpenGroupCount() const {
    size_t count = 0;
    for (const auto& entry : m_impl->documents) count += entry.second.state->groups.size();
    return count;
}

void GroupJournalRecovery::CloseOpenGroups() { m_impl->closeAll(); }

// ---- continuing ----------------------------------------------------------------------

bool GroupJournalWriter::Continue(GroupJournalRecovery& recovery, DescribeMember describe,
                                  const JournalOptions& options) {
    // Close also empties the member list, so the members added below have the same indexes as
    // `staying`.
    Close();
    Impl& d = *m_impl;
    d.failed = false;
    d.error.clear();
    GroupJournalRecovery::Impl& from = *recovery.m_impl;
    bool tookOver = false;
    std::string why;
    const bool failed = detail::stopped(
        [&] {
            // Until the file is taken over, a failure leaves it with the recovery, and Continue
            // can be called again.
            if (!recovery.CanContinue()) throw Halt{"the recovery did not replay a whole group journal file"};
            if (!describe) throw Halt{"no describing function"};
            std::vector<std::pair<long long, detail::RecoveryState*>> staying;
            for (long long id : from.order) {
                GroupJournalRecovery::Impl::Document& doc = from.documents.find(id)->second;
                if (doc.left) continue;
                if (!from.group->IsMember(doc.state->manager))
                    throw Halt{"'" + doc.name + "' left the group after the replay"};
                staying.push_back(std::make_pair(id, doc.state.get()));
            }
            // Each staying document was found in the group above, so equal counts mean the same
            // set: 2 staying and 3 members means one the journal knows nothing of.
            if (staying.size() != from.group->GetMembers().size())
                throw Halt{"a member joined the group after the replay"};
            for (const auto& doc : staying) {
                d.members.push_back(std::unique_ptr<Impl::Member>(new Impl::Member));
                Impl::Member& member = *d.members.back();
                member.journal = m_impl;
                member.manager = doc.second->manager;
                member.id = doc.first;
            }
            std::string problem;
            if (!d.file.takeOver(from.lines.file, problem)) throw Halt{problem};
            tookOver = true;
            d.group = from.group;
            d.describe = std::move(describe);
            d.options = options;
            d.nextSequence = from.lines.nextSequence;
            // Numbers start at 1, so a next number of 42 means 41 records in the file.
            d.records = static_cast<size_t>(from.lines.nextSequence - 1);
            d.linkOf.clear();
            d.parts.clear();
            d.lastLink.clear();
            d.steps.clear();
            d.writing = nullptr;
            // `order` holds departed documents too: after 1, 2 and 3, of which 3 left, the next id
            // is 4 and not 3 again.
            d.nextId = from.order.empty() ? 1 : *std::max_element(from.order.begin(), from.order.end()) + 1;
            // The map is sorted, so its last key is the highest link number used.
            d.nextLink = from.links.empty() ? 1 : from.links.rbegin()->first + 1;
            // Rebuilds what joined would have noted, so that an action made before the break is
            // still written as linked. Links are visited in rising order, which leaves each
            // manager with its latest one in lastLink.
            for (const auto& link : from.links) {
                for (const auto& part : link.second.parts) {
                    CHistoryUndoManager* const manager = from.documents.find(part.first)->second.state->manager;
                    d.linkOf[part.second] = link.first;
                    d.parts[link.first].push_back(std::make_pair(manager, static_cast<const ICommand*>(part.second)));
                    d.lastLink[manager] = link.first;
                }
            }
            // Everything that may run out of memory comes before the session's mark, so
            // that a refused Continue leaves the file as the replay read it.
            for (size_t i = 0; i < staying.size(); ++i) {
                detail::WriterAccess::resume(d.members[i]->writer, *staying[i].second, d.members[i].get());
            }
            // Set together with the registration, because unfollow unregisters only while this is
            // true; a failure further down depends on that.
            d.following = true;
            d.group->RegisterObserver(m_impl);
            std::string marker;
            if (from.lines.tornTail) marker = "\n";  // ends the torn line, which the resume record names torn
            d.line.clear();
            if (!d.beginRecord(nullptr, d.line, 0, "resume", problem)) throw Halt{problem};
            marker += d.line.finish();
            d.lastSync = std::chrono::steady_clock::now();
            // One record, though the text may hold two line ends: the newline that ends a torn
            // line is not counted.
            if (!d.put(marker, 1, problem)) throw Halt{problem};
            if (options.durability != Durability::kFlush && !d.file.sync(problem)) throw Halt{problem};
        },
        why);
    // The file is the writer's once taken over, whether or not it goes on with it.
    if (tookOver) from.lines.continued = true;
    if (!failed) return true;
    // Nothing is left half open: the observer is gone, the file closed and the members dropped,
    // with the reason in GetError.
    d.error = why;
    d.unfollow();
    d.file.close();
    d.members.clear();
    d.group = nullptr;
    return false;
}

}  // namespace journal
}  // namespace fwk
}  // namespace kest
