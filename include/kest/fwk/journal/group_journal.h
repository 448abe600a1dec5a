// One crash journal for a whole CHistoryGroup: every member's history in the one
// order the edits were made across the documents, the members joining and leaving,
// the active one, and linked actions, which come back linked.
//
//   GroupJournalWriter journal;
//   journal.Create("session.journal", &documents, [&](CHistoryUndoManager* member) {
//       return GroupMember{nameOf(member), &registry};
//   }, fingerprint);
//   ... edit any document, add and remove documents, link actions across them ...
//   journal.Close();                               // before the group and its members go
//
//   GroupJournalRecovery recovery(&documents, [&](const std::string& name) {
//       return GroupDocument{&openDocument(name).history, &registry};
//   });
//   recovery.ReplayFile("session.journal", fingerprint);
//
// Groups: see docs/guide.md, "Concepts".
#ifndef KEST_FWK_JOURNAL_GROUP_JOURNAL_H
#define KEST_FWK_JOURNAL_GROUP_JOURNAL_H

#include <kest/fwk/history.h>
#include <kest/fwk/history_group.h>
#include <kest/fwk/journal/export.h>
#include <kest/fwk/journal/recovery.h>
#include <kest/fwk/journal/registry.h>
#include <kest/fwk/journal/writer.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kest {
namespace fwk {
namespace journal {

/// What the host tells of a member when it is journaled: the name its recovery will
/// be asked to make (or find) it by, and the registry its commands are written with
/// (lent: it must outlive the writer).
struct GroupMember {
    std::string name;
    const CommandRegistry* registry;
};

/// The document a recovery replays a member's records onto: its history, which must
/// be empty with no group open and belong to no group, and the registry that builds
/// its commands (both lent: they must outlive the recovery).
struct GroupDocument {
    CHistoryUndoManager* manager;
    const CommandRegistry* registry;
};

class GroupJournalRecovery;

/// Appends one journal of a CHistoryGroup, as its observer and, for each member, as
/// a JournalWriter would follow it alone: each member's change records are written as
/// JournalWriter writes them, tagged with the member; a member added (with the name
/// the host gives it), removed or made active is a record; a linked action's parts
/// are written as parts of one action, and a linked undo or redo as one step. All in
/// one numbered stream: the order of the records is the order of the edits across
/// the documents. docs/journal-format.md lists the records.
///
/// A member that joins with a history is written with it (an `assign` record), as is
/// one that comes back after it left: it is then a new member of the journal, its
/// document asked of the host again by name. Its linked parts from before are plain
/// entries of the journal.
///
/// The callbacks are doors. The host's describing function may throw (the journal
/// stops) or edit the member's history (written as the history it then has); one
/// that changes the group (members, the active one) stops the journal. A host callback
/// called while a member's records are written (a parameter's readable form, the
/// translator) may edit that member (written after, as JournalWriter does), but one
/// that edits another member or changes the group stops the journal: the stream has
/// one record at a time. Otherwise it fails and stops as JournalWriter does.
///
/// Not copyable. Close it (or destroy it) before the group is destroyed; a member
/// destroyed while followed is a member removed.
class KEST_JOURNAL_EXPORT GroupJournalWriter {
public:
    typedef std::function<GroupMember(CHistoryUndoManager*)> DescribeMember;

    GroupJournalWriter();
    /// Closes the journal.
    ~GroupJournalWriter();
    GroupJournalWriter(const GroupJournalWriter&) = delete;
    GroupJournalWriter& operator=(const GroupJournalWriter&) = delete;

    /// As JournalWriter::Create, for `group`: after the header, each member now (with
    /// its history) and the active one. No member may have a group open.
    bool Create(const std::string& path, CHistoryGroup* group, DescribeMember describe, const std::string& fingerprint,
                const JournalOptions& options = JournalOptions());
    /// As JournalWriter::Continue, following the recovery's group. The recovery hands
    /// its lock on the file to the writer: no other writer or recoverer opens the file
    /// between the replay and this session. The members keep the numbers the journal gave them;
    /// `describe` names those that join from now on, and the linked actions replayed
    /// are still linked for the steps written after. Refused, with GetError and the file
    /// untouched, when the recovery cannot be continued
    /// (GroupJournalRecovery::CanContinue), when the group's members are no longer the
    /// documents the replay left in it (call this before anything changes the group or
    /// a history), or when memory runs out; once the file was taken over, a refused
    /// call releases it and the recovery cannot be continued again. The groups the
    /// recovery left open are the recovery's to close, after this call, so that the
    /// journal holds their close.
    bool Continue(GroupJournalRecovery& recovery, DescribeMember describe,
                  const JournalOptions& options = JournalOptions());

    /// These as JournalWriter's; Close stops following the group and its members too.
    bool Sync();
    void Close();
    bool IsOpen() const;
    bool HasFailed() const;
    std::string GetError() const;
    size_t GetRecordCount() const;

private:
    struct Impl;
    /// Owned: the file, the describing function and one writer per member followed.
    Impl* m_impl;
};

/// Replays a group journal onto a CHistoryGroup, whose members the replay adds as the
/// journal's records say, each made by the host's function from its name. Each
/// member's records are replayed as JournalRecovery replays them (whole or not at
/// all); a linked action is opened again with a LinkedActionScope over the recovered
/// documents and its linked steps are taken as linked steps. The journal is never
/// written.
///
/// The host's function may throw or return no manager or no registry: the replay
/// stops at that record. Called for a name, it may make the document or find one it
/// has; the manager it returns must be empty, with no group open and in no group (it
/// is added to the group by the replay); the function must not change the group
/// itself. What the replay calls (factories, actions, the group's and the managers'
/// observers) may throw as for JournalRecovery: the replay stops at that record.
class KEST_JOURNAL_EXPORT GroupJournalRecovery {
public:
    typedef std::function<GroupDocument(const std::string& name)> MakeDocument;

    /// Replays onto `group`, which must outlive the recovery.
    GroupJournalRecovery(CHistoryGroup* group, MakeDocument make);
    /// Closes the groups it still holds open in members, as CloseOpenGroups does.
    ~GroupJournalRecovery();
    GroupJournalRecovery(const GroupJournalRecovery&) = delete;
    GroupJournalRecovery& operator=(const GroupJournalRecovery&) = delete;

    /// These as JournalRecovery's, for a group journal, CanContinue for a
    /// GroupJournalWriter. The file ReplayFile read stays locked until the recovery is
    /// destroyed or a writer continues it.
    RecoveryStatus ReplayFile(const std::string& path, const std::string& fingerprint);
    RecoveryStatus ReplayText(const std::string& contents, const std::string& fingerprint);
    RecoveryStatus GetStatus() const;
    std::vector<std::string> GetProblems() const;
    size_t GetRecordsReplayed() const;
    bool CanContinue() const;
    /// The documents the replay was given, in the order the journal added them, by name.
    std::vector<std::string> GetNames() const;
    /// The manager made for the `index`th name of GetNames.
    CHistoryUndoManager* GetDocument(size_t index) const;
    /// The number of groups of commands the journal left open, over all documents (those
    /// that left the group included).
    size_t GetOpenGroupCount() const;
    /// Closes those of the group's members, innermost first, keeping their edits (also
    /// when the recovery is destroyed). Documents that left the group keep theirs: they
    /// are no longer journaled, and closing one could change what a member's linked
    /// step does after a Continue.
    void CloseOpenGroups();

private:
    friend class GroupJournalWriter;  // continuing a replayed journal takes over its file

    struct Impl;
    /// Owned: each document's replay state, the linked actions opened again.
    Impl* m_impl;
};

}  // namespace journal
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_JOURNAL_GROUP_JOURNAL_H
