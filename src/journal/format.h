// The names and versions of the formats.
#ifndef KEST_FWK_JOURNAL_FORMAT_H
#define KEST_FWK_JOURNAL_FORMAT_H

namespace kest {
namespace fwk {
namespace journal {
namespace detail {

const char kJournalMagic[] = "basecommand-journal";
const char kHistoryMagic[] = "basecommand-history";
const char kVersion[] = "1";
/// The history file of a branching history's whole tree.
const char kHistoryTreeVersion[] = "2";
/// The journal's version: 2 writes each change record of the history as it was made,
/// 3 the branches of a branching history as well.
const char kJournalVersion[] = "3";
/// A group journal: the records of several histories in one stream, each tagged with its member.
const char kGroupJournalMagic[] = "basecommand-group-journal";
const char kGroupJournalVersion[] = "1";

}  // namespace detail
}  // namespace journal
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_JOURNAL_FORMAT_H
