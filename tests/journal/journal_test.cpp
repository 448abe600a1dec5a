// The journal: every record kind written and replayed, damaged journals with the
// outcome each must have (and the file untouched), sessions that go on after a
// recovery, the writer's refusals and stops, and persistent undo.
#include "journal_host.h"
#include "line_format.h"
#include "support/scratch.h"

#include <kest/fwk/history_group.h>
#include <kest/fwk/journal/history_file.h>
#include <kest/fwk/journal/recovery.h>
#include <kest/fwk/journal/writer.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using journal_host::Document;
using journal_host::Host;
using journal_host::put;
using journal_host::Put;
using journal_host::readBytes;
using journal_host::registerHost;
using kest::fwk::CBaseCommand;
using kest::fwk::ComplexCommandScope;
using kest::fwk::ICommand;
using kest::fwk::RefCountedAutoPtr;
using kest::fwk::journal::CommandRegistry;
using kest::fwk::journal::Durability;
using kest::fwk::journal::JournalOptions;
using kest::fwk::journal::JournalRecovery;
using kest::fwk::journal::JournalWriter;
using kest::fwk::journal::RecoveryStatus;
using ::testing::HasSubstr;

// The same text goes into the journal's header at Create and is asked for again at replay; a
// replay given another one is refused. The headers built by hand further down spell it out, so a
// change here has to be made there too.
const char kFingerprint[] = "start:empty";

void writeBytes(const std::string& path, const std::string& bytes) {
    // Binary mode keeps newlines and odd bytes as given, and trunc drops what the file held. The
    // temporary stream is destroyed at the end of the statement, so the bytes are in the file
    // before the caller reads it back.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

/// A record line with a correct checksum, for journals a writer would not make.
std::string record(const std::string& body) {
    kest::fwk::journal::detail::LineBuilder line;
    // The body goes in as one word, blanks and all, and is not escaped: a caller writes escapes
    // itself, such as "\\x00" for a NUL. finish() adds " *", eight hexadecimal digits and the
    // newline.
    line.word(body);
    return line.finish();
}

std::string problemsOf(const JournalRecovery& recovery) {
    std::string all;
    for (const std::string& problem : recovery.GetProblems()) all += problem + "\n";
    return all;
}

// --- every record kind, written and replayed -----------------------------------

struct RoundTrip {
    const char* name;
    // Runs against the writing host while the journal follows it. The reader gets nothing of it
    // but the file, so a switch set in here on the writing document, such as `refuse`, has no
    // effect on the replay.
    std::function<void(Host&)> edit;
    bool writerTrims = false;  // the writing manager applies its depth at every recording
    bool readerTrims = false;  // and the replaying one
    // Groups the edit leaves open, which the recovery has to report as still open.
    size_t openGroups = 0;
    bool merges = false;  // both managers merge adjacent puts
};

// GoogleTest finds this by the argument's type and prints the row's name in a failure; without it
// the row would be shown as raw bytes.
void PrintTo(const RoundTrip& row, std::ostream* out) { *out << row.name; }

// The position is taken anew for each piece, so the pieces line up at the end of the text,
// whatever was there before. This also makes them adjoin, which is what lets them merge in the
// rows that turn merging on.
void putMany(Host& h, const std::vector<std::string>& pieces) {
    for (const std::string& piece : pieces)
        h.history.ExecuteCommand(put(h.document, h.document.text.size(), piece), true);
}

// The rows hold no expected text: the writer's state after the edit is the expectation, and the
// replay has to arrive at the same one. Most rows differ in what they leave in the two stacks and
// in where the saved point ends up.
const RoundTrip kRoundTrips[] = {
    {"Recordings",
     [](Host& h) {
         putMany(h, {"a", "b", "c"});
     }},
    {"NestedGroups",
     [](Host& h) {
         h.history.CreateComplex("Outer", nullptr);
         putMany(h, {"a"});
         h.history.CreateComplex("Inner", nullptr);
         putMany(h, {"b", "c"});
         h.history.CloseComplex();
         h.history.CloseComplex();
     }},
    {"EmptyGroupsLeaveNoTrace",
     [](Host& h) {
         putMany(h, {"a"});
         h.history.CreateComplex("Outer", nullptr);
         h.history.CreateComplex("Empty", nullptr);
         h.history.CloseComplex();
         h.history.CloseComplex();
     }},
    {"Cancel",
     [](Host& h) {
         putMany(h, {"a"});
         {
             // The block ends the scope before "d" is put, so "d" is recorded outside the
             // cancelled group.
             ComplexCommandScope paste(&h.history, "Paste");
             putMany(h, {"b", "c"});
             paste.Cancel();
         }
         putMany(h, {"d"});
     }},
    {"CancelAtASavedPointInsideTheGroup",
     [](Host& h) {
         ComplexCommandScope paste(&h.history, "Paste");
         putMany(h, {"b"});
         // The saved point is set inside the open group, so the cancel has to deal with a saved
         // state that belongs to the group's own work.
         h.history.SetClean();
         paste.Cancel();
     }},
    {"UndoAndRedoSteps",
     [](Host& h) {
         putMany(h, {"a", "b", "c", "d"});
         // "abcd" goes back to "a", on to "ab" and back to "a" again: one entry to undo and three
         // to redo.
         h.history.UndoSteps(3);
         h.history.RedoSteps(1);
         h.history.Undo();
     }},
    {"RecordingDiscardsTheRedoStack",
     [](Host& h) {
         putMany(h, {"a", "b"});
         h.history.Undo();
         putMany(h, {"c"});
     }},
    {"FailedUndoDropsTheEntry",
     [](Host& h) {
         putMany(h, {"a", "bad", "c"});
         h.history.SetClean();
         // From here the undo of "bad" returns false and leaves its text in place. The reader's
         // document refuses nothing, so an undo simply run again there would succeed: the journal
         // has to say that the entry failed and left.
         h.document.refuse = "bad";
         h.history.UndoSteps(3);  // c undone, bad fails and leaves the history
         h.document.refuse.clear();
     }},
    {"FailedRedoDropsTheEntry",
     [](Host& h) {
         // Putting at 0 makes a piece fit whatever else is in the text. "c" can therefore still be
         // redone once "b" has dropped out; put at the end, its position 2 would lie past the text
         // "a" and be refused.
         for (const char* piece : {"a", "b", "c"}) h.history.ExecuteCommand(put(h.document, 0, piece), true);
         h.history.UndoSteps(3);
         h.document.refuse = "b";
         h.history.RedoSteps(3);  // a redone, b fails; c stays to redo
         h.document.refuse.clear();
     }},
    {"SavedPointFollowsUndoAndRedo",
     [](Host& h) {
         h.history.SetClean();
         putMany(h, {"a"});
         // The second mark replaces the first. Undoing "b" returns to the state after "a", so the
         // history ends clean with one entry on each stack.
         h.history.SetClean();
         putMany(h, {"b"});
         h.history.Undo();
     }},
    {"SavedPointLostInTheRedoStack",
     [](Host& h) {
         putMany(h, {"a"});
         h.history.SetClean();
         h.history.Undo();
         // The new entry discards the undone "a", and the saved point with it, so neither undo nor
         // redo leads to a clean state any more.
         putMany(h, {"b"});
     }},
    {"DepthTrimsTheOldest",
     [](Host& h) {
         h.history.SetClean();
         putMany(h, {"a", "b", "c", "d", "e"});
         // Five entries shrink to "d" and "e" at once, and recording "f" then pushes "d" out. The
         // saved point marked before "a" lies under the dropped entries and cannot be reached
         // again.
         h.history.SetUndoDepth(2);
         putMany(h, {"f"});
     }},
    {"DepthWithoutTrimmingWrittenWithTheNextChange",
     [](Host& h) {
         h.history.SetUndoDepth(7);
         putMany(h, {"a"});
         // -1 is the depth a new manager starts with and sets no limit. Neither 7 nor -1 drops an
         // entry here, so the depth has to reach the journal without a trim to show for it.
         h.history.SetUndoDepth(-1);
         putMany(h, {"b"});
     }},
    {"DepthZeroClears",
     [](Host& h) {
         putMany(h, {"a", "b"});
         h.history.SetUndoDepth(0);
         h.history.SetUndoDepth(3);
         putMany(h, {"c"});
     }},
    {"ManagerThatTrimsByItself",
     [](Host& h) {
         // With trimsEagerly set the manager trims from within AddCommand, before ExecuteCommand
         // has returned. The reader does the same here; the next row replays such a journal on a
         // manager that does not.
         h.history.SetUndoDepth(2);
         putMany(h, {"a", "b", "c", "d"});
         h.history.CreateComplex("Group", nullptr);
         putMany(h, {"e"});
         h.history.CloseComplex();
     },
     true, true},
    {"TrimsOfAnEagerManagerReplayedOnAPlainOne",
     [](Host& h) {
         h.history.SetUndoDepth(2);
         putMany(h, {"a", "b", "c", "d"});
     },
     true, false},
    {"Clear",
     [](Host& h) {
         putMany(h, {"a", "b"});
         h.history.Undo();
         h.history.ClearUndoStack();
         putMany(h, {"c"});
     }},
    {"ClearAtTheSavedPointStaysClean",
     [](Host& h) {
         putMany(h, {"a"});
         h.history.SetClean();
         h.history.ClearUndoStack();
     }},
    {"CommandWithChildren",
     [](Host& h) {
         RefCountedAutoPtr<ICommand> batch(new CBaseCommand("Batch"));
         CBaseCommand* group = static_cast<CBaseCommand*>(batch.get());
         // "y" needs position 1, which exists only once "x" is in: the children have to run, be
         // written and run again in the order they were added.
         group->AddCommand(put(h.document, 0, "x"), true);
         group->AddCommand(put(h.document, 1, "y"), true);
         h.history.ExecuteCommand(batch, true);
     }},
    {"WorkRecordedAfterTheHostDidIt",
     [](Host& h) {
         // The text is changed first and the put is recorded without being run, or "z" would be
         // there twice. The reader's document starts empty, so the replay has to run the put to
         // arrive at the same text.
         h.document.text += "z";
         kest::fwk::RecordCommand(&h.history, put(h.document, 0, "z"));
     }},
    {"TextThatNeedsEscapes",
     [](Host& h) {
         // The explicit length of 8 keeps the NUL and what follows it; made from the bare literal,
         // the string would end after "nul". The last piece mixes well-formed UTF-8 with two bytes
         // that are not.
         putMany(h, {"a b\tc\nd\r\\e=*f", std::string("nul\0del\x7f", 8), "caf\xc3\xa9 \xff\xfe"});
     }},
    {"ManagerThatMergesRecordings",
     [](Host& h) {
         putMany(h, {"a", "b"});  // b merges into a
         // "a" and "b" form one entry, so this single undo takes both back. "c" then starts from
         // an empty text and discards the merged entry.
         h.history.Undo();
         putMany(h, {"c", "d", "!"});  // d merges into c, ! annuls both
         h.history.CreateComplex("G", nullptr);
         putMany(h, {"e"});
         h.history.CloseComplex();
         putMany(h, {"f", "g"});
         h.history.SetClean();
         putMany(h, {"h"});
     },
     false, false, 0, true},
    {"GroupOpenedWithItsOwnCommand",
     [](Host& h) {
         putMany(h, {"a"});
         RefCountedAutoPtr<ICommand> own(new CBaseCommand("Own"));
         h.history.OpenComplexWithCommand(static_cast<CBaseCommand*>(own.get()), true, nullptr);
         putMany(h, {"b"});
         h.history.CloseComplex();  // no entry: what it gathered is the host's
         putMany(h, {"c"});
     }},
    {"NoOpEntriesLeaveOnRecordingAndOnUndo",
     [](Host& h) {
         putMany(h, {"a", "", "b"});
         h.history.SetClean();
         // Set for this one undo and cleared before "c". In the reader's document "b" counts as a
         // change, so the journal has to carry the outcome the writer saw instead of leaving it to
         // be found out again.
         h.document.unchanged = "b";
         h.history.Undo();  // b reports it changed nothing and leaves
         h.document.unchanged.clear();
         putMany(h, {"c"});
     }},
    {"DepthBoundsBothStacks",
     [](Host& h) {
         putMany(h, {"a", "b"});
         h.history.UndoSteps(2);
         // Nothing is left to undo and two entries wait to be redone, so a depth of 1 has to take
         // effect on the redo stack.
         h.history.SetUndoDepth(1);
         putMany(h, {"x"});
     }},
    {"DepthTrimsTheRedoStackBeforeAGroup",
     [](Host& h) {
         h.history.SetUndoDepth(2);
         putMany(h, {"a", "b"});
         h.history.Undo();
         h.history.CreateComplex("g", nullptr);
         h.history.CloseComplex();
     }},
    {"DepthTrimsTheRedoStackWithTheSavedPointThere",
     [](Host& h) {
         putMany(h, {"a", "b", "c"});
         // The saved point follows "c", the last of three entries. After the undos it lies at the
         // far end of a redo stack that is one entry longer than the depth of 2 set next.
         h.history.SetClean();
         h.history.UndoSteps(3);
         h.history.SetUndoDepth(2);
         putMany(h, {"x"});
     }},
    {"DepthZeroThenMoreWork",
     [](Host& h) {
         h.history.SetUndoDepth(0);
         putMany(h, {"a"});
         h.history.SetUndoDepth(-1);
         putMany(h, {"b"});
     }},
    {"BudgetTrimsTheOldest",
     [](Host& h) {
         // The limits record names these two values budget and minimum: a budget of 1, which four
         // puts exceed, and a minimum of 2.
         h.history.SetCostBudget(1, 2);
         putMany(h, {"a", "b", "c", "d"});
     }},
    {"GroupLeftOpen",
     [](Host& h) {
         putMany(h, {"a"});
         // Still open when the edit returns, so the row expects one open group from the recovery.
         h.history.CreateComplex("Typing", nullptr);
         putMany(h, {"b"});
     },
     false, false, 1},
    // The journal keeps the current path: a branch leaves it as a discard does.
    {"BranchMadeByAnEditAfterAnUndo",
     [](Host& h) {
         h.history.SetBranching(true);
         putMany(h, {"a", "b"});
         // With branching on, the new edit turns the undone "b" into an abandoned branch instead
         // of discarding it. The comparison covers the two stacks, where "b" no longer appears in
         // either case.
         h.history.Undo();
         putMany(h, {"c"});
     }},
    {"BranchMadeByAGroupAfterAnUndo",
     [](Host& h) {
         h.history.SetBranching(true);
         putMany(h, {"a", "b"});
         h.history.Undo();
         h.history.CreateComplex("G", nullptr);
         putMany(h, {"c"});
         h.history.CloseComplex();
     }},
};

class RoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTripTest, ReplayRestoresTheTextAndTheWholeHistory) {
    const RoundTrip& row = GetParam();
    const std::string path = scratch::file(std::string("roundtrip_") + row.name);
    std::string expected;
    size_t written = 0;
    {
        // The host is declared before the journal and so outlives it. ~Host closes the groups that
        // are still open, and by then the writer is gone: the file holds just what the edit did.
        // The state is taken inside the block for the same reason, while an open group still
        // counts as open.
        Host writer;
        writer.history.trimsEagerly = row.writerTrims;
        writer.document.merges = row.merges;
        JournalWriter journal;
        ASSERT_TRUE(journal.Create(path, &writer.history, &writer.registry, kFingerprint)) << journal.GetError();
        row.edit(writer);
        EXPECT_FALSE(journal.HasFailed()) << journal.GetError();
        expected = writer.state();
        written = journal.GetRecordCount();
    }
    Host reader;
    reader.history.trimsEagerly = row.readerTrims;
    reader.document.merges = row.merges;
    JournalRecovery recovery(&reader.history, &reader.registry);
    EXPECT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kComplete) << problemsOf(recovery);
    // Neither count includes the header, so the two can be compared directly: a journal of nine
    // lines gives 8 on both sides.
    EXPECT_EQ(recovery.GetRecordsReplayed(), written);
    EXPECT_EQ(recovery.GetOpenGroupCount(), row.openGroups);
    // The state covers the text, both stacks with their commands' parameters and children, the
    // depth and the number of open groups. Of the saved point it tells whether the history is
    // clean, not where the point lies.
    EXPECT_EQ(reader.state(), expected) << readBytes(path);
    // A complete replay can still carry a warning, as it does after a record torn in an earlier
    // session, so the absence of problems is checked apart from the status.
    EXPECT_TRUE(recovery.GetProblems().empty()) << problemsOf(recovery);
}

// The row's name becomes part of the test's name, so names have to be unique within a table and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(EveryRecordKind, RoundTripTest, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTrip>& row) { return std::string(row.param.name); });

// --- damaged journals -----------------------------------------------------------

/// A journal of nine lines: the header, then put a, open G, put b, close, undo,
/// saved, put c and the redo stack it discarded.
std::string goodJournal(const std::string& path) {
    // In the vector that linesOf makes of this journal, index 0 is the header and index n is
    // record n, on line n + 1. The damages below depend on it: 3 puts "b", 5 is the undo, 6 the
    // saved point and 8 the discarded redo stack. A change to these steps moves them all.
    Host host;
    JournalWriter journal;
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns nothing.
    EXPECT_TRUE(journal.Create(path, &host.history, &host.registry, kFingerprint));
    putMany(host, {"a"});
    host.history.CreateComplex("G", nullptr);
    putMany(host, {"b"});
    host.history.CloseComplex();
    host.history.Undo();
    host.history.SetClean();
    putMany(host, {"c"});
    journal.Close();
    return readBytes(path);
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        // A line keeps its newline, and a last line without one is kept as it is, so joined()
        // gives back the same bytes: "a\nb" becomes "a\n" and "b". An empty text gives no lines.
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line;
    return text;
}

struct Damage {
    const char* name;
    std::function<std::string(const std::vector<std::string>& lines)> damage;
    RecoveryStatus status;
    size_t replayed;
    // Null means that no problem may be reported at all.
    const char* problem;  // a part of the last problem reported
};

void PrintTo(const Damage& row, std::ostream* out) { *out << row.name; }

/// `line` with `number` for its record's number, its checksum made again.
std::string renumbered(const std::string& line, const std::string& number) {
    // The 11 characters are the blank, the star, eight digits and the newline. What follows the
    // old number is kept from its blank on, so "3 record type=put" with "0003" becomes "0003
    // record type=put".
    const std::string body = line.substr(0, line.size() - 11);  // without " *cccccccc\n"
    return record(number + body.substr(body.find(' ')));
}

// There are two ways to do damage here. Rows that change or cut bytes leave the old checksum in
// place, which no longer fits. Rows that go through record() or renumbered() carry a correct
// checksum, so the checks behind it, on number, kind, type and parameters, have to decide.
const Damage kDamages[] = {
    {"TornLastRecord",
     [](const std::vector<std::string>& l) { return joined(l).substr(0, joined(l).size() - l.back().size() / 2); },
     RecoveryStatus::kCompleteTornTail, 7, "line 9: the last record is torn"},
    {"LastRecordWithoutItsNewlineIsWhole",
     [](const std::vector<std::string>& l) { return joined(l).substr(0, joined(l).size() - 1); },
     RecoveryStatus::kComplete, 8, nullptr},
    {"FlippedByteInTheMiddle",
     [](std::vector<std::string> l) {
         // Offset 4 lies inside the word "record". The checksum at the end of the line stays as it
         // was and no longer matches.
         l[3][4] = static_cast<char>(l[3][4] ^ 0x20);
         return joined(l);
     },
     RecoveryStatus::kStopped, 2, "line 4: checksum mismatch"},
    {"FlippedByteInTheLastWholeRecord",
     [](std::vector<std::string> l) {
         // The line still ends with its newline, so it counts as whole and damaged, and the replay
         // stops. The half line of the first row, which has lost its end, is taken for a write
         // that was cut off and gives kCompleteTornTail instead.
         l[8][2] = static_cast<char>(l[8][2] ^ 0x01);
         return joined(l);
     },
     RecoveryStatus::kStopped, 7, "line 9: checksum mismatch"},
    {"Reordered",
     [](std::vector<std::string> l) {
         std::swap(l[4], l[5]);
         return joined(l);
     },
     RecoveryStatus::kStopped, 3, "line 5: record 5 is out of order (record 4 was expected)"},
    {"NumberWrittenWithLeadingZeros",
     [](std::vector<std::string> l) {
         // The zeros leave the value at 3, so the record is still the one that was due.
         l[3] = renumbered(l[3], "0003");
         return joined(l);
     },
     RecoveryStatus::kComplete, 8, nullptr},
    {"NumberThatIsNotOne",
     [](std::vector<std::string> l) {
         // The checksum is made over the new text, so it is the form of the number that is refused
         // and not a damaged line.
         l[3] = renumbered(l[3], "3x");
         return joined(l);
     },
     RecoveryStatus::kStopped, 2, "line 4: a record must start with its number and its kind"},
    {"RecordMissing",
     [](std::vector<std::string> l) {
         l.erase(l.begin() + 2);
         return joined(l);
     },
     RecoveryStatus::kStopped, 1, "line 3: record 3 is out of order"},
    {"TruncatedHeader", [](const std::vector<std::string>& l) { return l[0].substr(0, 25); }, RecoveryStatus::kRefused,
     0, "line 1: the header is damaged"},
    {"Empty", [](const std::vector<std::string>&) { return std::string(); }, RecoveryStatus::kRefused, 0,
     "line 1: the file is empty"},
    {"OtherVersion",
     [](std::vector<std::string> l) {
         // The rest of this header is in order: the checksum is right, the name is a journal's and
         // the fingerprint fits. That leaves the version as the one reason to refuse it.
         l[0] = record("basecommand-journal 1 fingerprint=start:empty");
         return joined(l);
     },
     RecoveryStatus::kRefused, 0, "line 1: journal version 1 cannot be read (this reader reads version 3)"},
    {"NotAJournal", [](const std::vector<std::string>&) { return std::string("insert 0 hello\n"); },
     RecoveryStatus::kRefused, 0, "line 1: not a journal"},
    {"AHistoryFileIsNoJournal",
     [](std::vector<std::string> l) {
         l[0] = record("basecommand-history 1 fingerprint=start:empty");
         return joined(l);
     },
     RecoveryStatus::kRefused, 0, "line 1: not a journal"},
    {"OtherFingerprint",
     [](std::vector<std::string> l) {
         l[0] = record("basecommand-journal 3 fingerprint=start:other");
         return joined(l);
     },
     RecoveryStatus::kRefused, 0, "line 1: the journal starts from another document"},
    {"UnknownCommandType",
     [](std::vector<std::string> l) {
         l[3] = record("3 record type=paint name=paint");
         return joined(l);
     },
     RecoveryStatus::kStopped, 2, "line 4: unknown command type 'paint'"},
    {"UnknownRecordKind",
     [](std::vector<std::string> l) {
         l[3] = record("3 teleport to=mars");
         return joined(l);
     },
     RecoveryStatus::kStopped, 2, "line 4: unknown record kind 'teleport'"},
    {"MalformedParameter",
     [](std::vector<std::string> l) {
         // Number's setter returns nothing and keeps its old value on text it cannot parse. The
         // recovery has to find out by itself that "one" was not taken, instead of running the put
         // with the factory's 0.
         l[3] = record("3 record type=put name=put param=at ptype=number value=one param=text ptype=text value=b");
         return joined(l);
     },
     RecoveryStatus::kStopped, 2, "line 4: parameter 'at' of 'put' is malformed"},
    {"ParameterTypeWithANulAfterTheKnownOne",
     [](std::vector<std::string> l) {
         // The escape decodes to a NUL after "number", so types have to be compared over their
         // full length: as C strings the two would be equal. The expected problem stops before the
         // closing quote because the NUL comes first in the message.
         l[3] = record("3 record type=put name=put param=at ptype=number\\x00 value=0 param=text ptype=text value=b");
         return joined(l);
     },
     RecoveryStatus::kStopped, 2, "line 4: parameter 'at' of 'put' has the unknown type 'number"},
    {"MissingParameter",
     [](std::vector<std::string> l) {
         // The factory's put has an "at" of 0 already, but that default may not stand in for a
         // parameter that the record lacks.
         l[3] = record("3 record type=put name=put param=text ptype=text value=b");
         return joined(l);
     },
     RecoveryStatus::kStopped, 2, "line 4: command 'put' lacks its parameter 'at'"},
    {"RecordThatNoLongerFitsTheDocument",
     [](std::vector<std::string> l) {
         // The text is "a" at this point, one character long, so Put::DoAction refuses position 99
         // and the record cannot be run again.
         l[3] = record("3 record type=put name=put param=at ptype=number value=99 param=text ptype=text value=b");
         return joined(l);
     },
     RecoveryStatus::kStopped, 2, "line 4: the recorded command 'put' failed to run again"},
    {"UnknownFieldsBetweenAnyTwoFields",
     [](std::vector<std::string> l) {
         // The unknown field stands before, between and after the known ones, also inside the run
         // of param, ptype and value. A reader that expected those three to be neighbours would
         // fail here.
         l[1] = record("1 record u=1 type=put u=2 name=put u=3 param=at u=4 ptype=number u=5 value=0 u=6 param=text "
                       "ptype=text u=7 value=a u=8");
         return joined(l);
     },
     RecoveryStatus::kComplete, 8, nullptr},
    {"NullParameterWithAValue",
     [](std::vector<std::string> l) {
         // An empty ptype stands for a parameter that is null, so a value beside it is a
         // contradiction and not something to skip.
         l[3] = record("3 record type=put name=put param=at ptype=number value=0 param=text ptype= value=b");
         return joined(l);
     },
     RecoveryStatus::kStopped, 2, "line 4: parameter 'text' of 'put' is malformed"},
    // The host knows "text\0x" as "text": the new parameter replaces the factory's,
    // which the record must not use again when it names "text" once more.
    {"ParameterNameWithANulNamesTheHostsParameter",
     [](std::vector<std::string> l) {
         // "b" goes in at 0 here instead of 1. The later records still fit, because the group is
         // undone before "c" is put after "a".
         l[3] = record("3 record type=put name=put param=text\\x00x ptype=number value=0 param=at ptype=number "
                       "value=0 param=text ptype=text value=b");
         return joined(l);
     },
     RecoveryStatus::kComplete, 8, nullptr},
    {"UnknownFieldsAreIgnored",
     [](std::vector<std::string> l) {
         l[1] = record("1 record colour=red type=put name=put param=at ptype=number value=0 param=text ptype=text "
                       "value=a");
         l[6] = record("6 saved colour=blue");
         return joined(l);
     },
     RecoveryStatus::kComplete, 8, nullptr},
};

class DamagedJournalTest : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedJournalTest, GivesThePromisedOutcomeAndLeavesTheFileAlone) {
    const Damage& row = GetParam();
    const std::string path = scratch::file(std::string("damaged_") + row.name);
    // goodJournal makes its journal at this same path first, since Create refuses a file that
    // exists; the damaged bytes then take its place.
    const std::string damaged = row.damage(linesOf(goodJournal(path)));
    writeBytes(path, damaged);

    Host host;
    JournalRecovery recovery(&host.history, &host.registry);
    EXPECT_EQ(recovery.ReplayFile(path, kFingerprint), row.status) << problemsOf(recovery);
    EXPECT_EQ(recovery.GetRecordsReplayed(), row.replayed) << problemsOf(recovery);
    if (row.problem) {
        // back() on an empty vector is undefined, so the test has to end here when nothing was
        // reported.
        ASSERT_FALSE(recovery.GetProblems().empty());
        EXPECT_THAT(recovery.GetProblems().back(), HasSubstr(row.problem));
    } else {
        EXPECT_TRUE(recovery.GetProblems().empty()) << problemsOf(recovery);
    }
    // Whatever the reason in the row, the last problem of a stopped replay also has to say what
    // was restored.
    if (row.status == RecoveryStatus::kStopped) {
        EXPECT_THAT(recovery.GetProblems().back(), HasSubstr("restored"));
    }
    // A stopped or refused replay may not be continued: new records would follow ones in the file
    // that were not replayed. A torn tail is different, since the records before it are whole and
    // all replayed.
    const bool continuable = row.status == RecoveryStatus::kComplete || row.status == RecoveryStatus::kCompleteTornTail;
    EXPECT_EQ(recovery.CanContinue(), continuable);
    EXPECT_EQ(readBytes(path), damaged) << "recovery must never change the journal it reads";
}

INSTANTIATE_TEST_SUITE_P(Journals, DamagedJournalTest, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& row) { return std::string(row.param.name); });

// Record numbers gain digits as they count up: a record missing just where they do is
// found, and the records before it are kept.
TEST(DamagedJournalTest, ARecordMissingWhereTheNumbersGainADigitStopsTheReplay) {
    const std::string path = scratch::file("numbers_gain_digits");
    {
        Host writing;
        JournalWriter journal;
        ASSERT_TRUE(journal.Create(path, &writing.history, &writing.registry, kFingerprint));
        // One record for each put, so with the header in front record n is at index n of the
        // lines. The journal is closed by its destructor at the end of the block, before the file
        // is read.
        for (int i = 0; i < 120; ++i) putMany(writing, {"x"});
    }
    const std::vector<std::string> lines = linesOf(readBytes(path));
    ASSERT_GT(lines.size(), 110u);
    // The record at which a digit is gained is taken out: 9 is followed by 11, and 99 by 101. The
    // replay has to keep 9 or 99 records and name both the number it found and the one it
    // expected.
    for (const size_t missing : {10u, 100u}) {
        std::vector<std::string> damaged = lines;
        damaged.erase(damaged.begin() + static_cast<std::ptrdiff_t>(missing));  // line `missing` + 1, that record
        writeBytes(path, joined(damaged));
        Host host;
        JournalRecovery recovery(&host.history, &host.registry);
        EXPECT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kStopped);
        EXPECT_EQ(recovery.GetRecordsReplayed(), missing - 1);
        ASSERT_FALSE(recovery.GetProblems().empty());
        EXPECT_THAT(recovery.GetProblems().back(),
                    HasSubstr("record " + std::to_string(missing + 1) + " is out of order (record " +
                              std::to_string(missing) + " was expected)"));
    }
    // The undamaged lines have to replay whole, which ties the stops above to the missing record
    // and not to the length of the journal.
    writeBytes(path, joined(lines));
    Host host;
    JournalRecovery recovery(&host.history, &host.registry);
    EXPECT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kComplete) << problemsOf(recovery);
    EXPECT_EQ(recovery.GetRecordsReplayed(), lines.size() - 1);
}

TEST(DamagedJournalTest, AStoppedReplayKeepsWhatTheRecordsBeforeRestored) {
    const std::string path = scratch::file("stopped_state");
    std::vector<std::string> lines = linesOf(goodJournal(path));
    lines[5][3] = static_cast<char>(lines[5][3] ^ 0x04);  // the undo
    writeBytes(path, joined(lines));
    Host host;
    JournalRecovery recovery(&host.history, &host.registry);
    recovery.ReplayFile(path, kFingerprint);
    // This is the state after record 4, the close: "a" and the group are both done, and the stack
    // is printed from its newest entry. The record of the saved point comes after the damaged undo
    // and is not reached, so the history is not clean.
    EXPECT_EQ(host.state(),
              "text='ab' undo[ G { put at=1 text=b; }; put at=0 text=a; ] redo[ ] clean=no depth=-1 open=0");
}

// --- sessions that go on after a recovery ---------------------------------------

/// Recovers `path` with `recovery`, continues it, closes the groups it left open.
void recoverAndContinue(JournalRecovery& recovery, JournalWriter& journal, const std::string& path) {
    recovery.ReplayFile(path, kFingerprint);
    // A failed assertion leaves just this helper; the test that called it goes on.
    ASSERT_TRUE(recovery.CanContinue()) << problemsOf(recovery);
    ASSERT_TRUE(journal.Continue(recovery)) << journal.GetError();
    // The closes come after Continue, so the writer follows them and they end up in the file. The
    // other way round, the next recovery would find the same groups open again.
    recovery.CloseOpenGroups();
}

TEST(ContinuedJournalTest, ASecondRecoveryReplaysBothSessions) {
    const std::string path = scratch::file("continued");
    {
        Host first;
        JournalWriter journal;
        ASSERT_TRUE(journal.Create(path, &first.history, &first.registry, kFingerprint));
        putMany(first, {"a"});
        first.history.CreateComplex("Typing", nullptr);
        putMany(first, {"b"});
        journal.Close();  // as if killed: the group is open in the journal
    }
    std::string expected;
    {
        Host second;
        JournalRecovery recovery(&second.history, &second.registry);
        JournalWriter journal;
        recoverAndContinue(recovery, journal, path);
        EXPECT_EQ(second.history.GetComplexStackCount(), 0u) << "the open group is closed as at a stop";
        putMany(second, {"c"});
        second.history.Undo();
        EXPECT_FALSE(journal.HasFailed()) << journal.GetError();
        // The expected state joins both sessions: "a" and the closed group from the first, and
        // "c", undone, from the second. The third host below gets all of it from the one file.
        expected = second.state();
    }
    Host third;
    JournalRecovery recovery(&third.history, &third.registry);
    EXPECT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kComplete) << problemsOf(recovery);
    EXPECT_EQ(third.state(), expected);
    EXPECT_EQ(recovery.GetOpenGroupCount(), 0u);
}

TEST(ContinuedJournalTest, ATornRecordOfAnEarlierSessionIsSkippedWithAWarning) {
    const std::string path = scratch::file("torn_then_continued");
    const std::string good = goodJournal(path);
    // The added text has no newline and carries number 9, which the next real record is due to
    // have. Continuing has to keep that record apart from the torn text, so that a later replay
    // can pass over the one and run the other.
    writeBytes(path, good + "9 record type=put name=put param=at ptype=num");
    std::string expected;
    {
        Host second;
        JournalRecovery recovery(&second.history, &second.registry);
        JournalWriter journal;
        recoverAndContinue(recovery, journal, path);
        EXPECT_EQ(recovery.GetStatus(), RecoveryStatus::kCompleteTornTail);
        putMany(second, {"d"});
        expected = second.state();
    }
    Host third;
    JournalRecovery recovery(&third.history, &third.registry);
    // The status is kComplete and not kCompleteTornTail, because the torn text is no longer at the
    // end: the second session's records follow it.
    EXPECT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kComplete) << problemsOf(recovery);
    EXPECT_THAT(problemsOf(recovery), HasSubstr("line 10: a record torn when an earlier session stopped"));
    EXPECT_EQ(third.state(), expected);
}

TEST(ContinuedJournalTest, OnlyAWholeReplayOfAFileCanBeContinued) {
    const std::string path = scratch::file("not_continued");
    std::vector<std::string> lines = linesOf(goodJournal(path));
    lines[3][5] = 'Z';
    writeBytes(path, joined(lines));
    Host host;
    JournalRecovery recovery(&host.history, &host.registry);
    recovery.ReplayFile(path, kFingerprint);
    JournalWriter journal;
    EXPECT_FALSE(journal.Continue(recovery));
    EXPECT_FALSE(journal.IsOpen());

    Host fromText;
    JournalRecovery textRecovery(&fromText.history, &fromText.registry);
    // The replay of a text is complete, so the status alone does not make a recovery fit to be
    // continued.
    EXPECT_EQ(textRecovery.ReplayText(goodJournal(scratch::file("text")), kFingerprint), RecoveryStatus::kComplete);
    EXPECT_FALSE(textRecovery.CanContinue()) << "no file to append to";
    EXPECT_EQ(textRecovery.ReplayText("", kFingerprint), RecoveryStatus::kRefused) << "a recovery replays once";
}

// --- the writer's refusals and stops --------------------------------------------

TEST(JournalWriterTest, RefusesAnExistingFileAndAHistoryWithEntries) {
    const std::string path = scratch::file("existing");
    writeBytes(path, "keep me\n");
    Host host;
    JournalWriter journal;
    EXPECT_FALSE(journal.Create(path, &host.history, &host.registry, kFingerprint));
    EXPECT_THAT(journal.GetError(), HasSubstr("exists already"));
    EXPECT_EQ(readBytes(path), "keep me\n");

    // The second Create fails for another reason: a journal starts from an empty history, and this
    // one has an entry whose making the file would not contain. The same writer is tried again, so
    // its error text has to be replaced too.
    putMany(host, {"a"});
    EXPECT_FALSE(journal.Create(scratch::file("nonempty"), &host.history, &host.registry, kFingerprint));
    EXPECT_THAT(journal.GetError(), HasSubstr("must be empty"));
    EXPECT_FALSE(journal.IsOpen());
}

/// A command of a type the registry does not know.
class Stranger : public CBaseCommand {
public:
    Stranger() : CBaseCommand("stranger") {}
    const char* GetCommandIdentifier() const override { return "stranger"; }
    // Both actions succeed without touching the document, so the writer is the only part with a
    // reason to object to this command.
    bool DoAction() override { return true; }
    bool UndoAction() override { return true; }
};

TEST(JournalWriterTest, StopsAtACommandItCannotWriteAndTheJournalKeepsWhatCameBefore) {
    const std::string path = scratch::file("stranger");
    Host host;
    JournalWriter journal;
    ASSERT_TRUE(journal.Create(path, &host.history, &host.registry, kFingerprint));
    putMany(host, {"a"});
    // Taken before the stranger is recorded, since the journal can lead back to this state and no
    // further.
    const std::string before = host.state();
    // Running the command has to succeed even though the writer stops at it: a journal that fails
    // must not fail the host's work.
    EXPECT_TRUE(host.history.ExecuteCommand(RefCountedAutoPtr<ICommand>(new Stranger), true));
    EXPECT_TRUE(journal.HasFailed());
    EXPECT_FALSE(journal.IsOpen());
    EXPECT_THAT(journal.GetError(), HasSubstr("'stranger' has a type the registry does not know"));
    EXPECT_EQ(host.history.undoCount(), 2u) << "the history is the writer's to follow, not to change";
    putMany(host, {"b"});
    EXPECT_EQ(journal.GetRecordCount(), 1u) << "nothing is written after the stop";

    Host reader;
    JournalRecovery recovery(&reader.history, &reader.registry);
    EXPECT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kComplete);
    EXPECT_EQ(reader.state(), before);
}

/// Something polymorphic that goes before the command in a host's class.
struct Tagged {
    virtual ~Tagged() = default;
    // The virtual destructor and this member take up room at the front of the object, so in Holder
    // the CBaseCommand part starts behind them, and its address is not that of the whole object.
    int tag = 7;
};

/// A command whose CBaseCommand part does not start the object, with children.
class Holder : public Tagged, public CBaseCommand {
public:
    Holder() : CBaseCommand("holder") {}
    const char* GetCommandIdentifier() const override { return "holder"; }
};

/// A command of its own making, with no CBaseCommand in it.
class Bare : public ICommand {
public:
    int AddRef() override { return ++m_refs; }
    int Release() override {
        // The count is kept in a local, because the object may be deleted before the return. It
        // starts at 1, which stands for the creator's reference.
        const int left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    const char* GetCommandIdentifier() const override { return "bare"; }
    const char* GetName() const override { return "bare"; }
    void SetName(const char*) override {}
    bool DoAction() override { return true; }
    bool UndoAction() override { return true; }

private:
    int m_refs = 1;
};

// The writer finds a command's children however its class places the command in the
// object, whatever commands came before.
TEST(JournalWriterTest, WritesTheChildrenOfCommandsOfEveryLayout) {
    const std::string path = scratch::file("layouts");
    Host host;
    // Both hosts need these types: the writer has to know a command's type to write it, and the
    // replay makes the command again through the factory.
    const auto registerHolder = [](Host& h) {
        h.registry.RegisterCommand("holder", [] { return new Holder; });
        h.registry.RegisterCommand("bare", [] { return new Bare; });
    };
    registerHolder(host);
    JournalWriter journal;
    ASSERT_TRUE(journal.Create(path, &host.history, &host.registry, kFingerprint));
    // The second round repeats the same shapes after the writer has met them, with plain puts,
    // groups and bare commands in between. In the first round the text grows from "a" to "ia",
    // "hia" and "hiag", so a child left out or written out of order would show in it.
    for (int round = 0; round < 2; ++round) {
        putMany(host, {"a"});
        // A holder right inside a holder: the same layout twice in a row.
        RefCountedAutoPtr<ICommand> inner(new Holder);
        static_cast<Holder*>(inner.get())->AddCommand(put(host.document, 0, "i"), true);
        RefCountedAutoPtr<ICommand> holder(new Holder);
        static_cast<Holder*>(holder.get())->AddCommand(inner, true);
        static_cast<Holder*>(holder.get())->AddCommand(put(host.document, 0, "h"), true);
        static_cast<Holder*>(holder.get())->AddCommand(RefCountedAutoPtr<ICommand>(new Bare), true);
        static_cast<Holder*>(holder.get())->AddCommand(RefCountedAutoPtr<ICommand>(new Bare), true);
        EXPECT_TRUE(host.history.ExecuteCommand(holder, true));
        host.history.CreateComplex("group", nullptr);
        putMany(host, {"g"});
        host.history.CloseComplex();
    }
    EXPECT_FALSE(journal.HasFailed()) << journal.GetError();
    journal.Close();

    Host reader;
    registerHolder(reader);
    JournalRecovery recovery(&reader.history, &reader.registry);
    EXPECT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kComplete);
    EXPECT_EQ(reader.state(), host.state());
    EXPECT_EQ(reader.document.text, host.document.text);
}

// The writer copies what a command shares with the one before (type, name, the
// parameters' names and types) rather than writing it anew: each command's own must
// be written however it differs, at any parameter, and however the one before did.
TEST(JournalWriterTest, EachCommandIsWrittenWithItsOwnNameAndParametersWhateverCameBefore) {
    const std::string path = scratch::file("shapes");
    Host host;
    JournalWriter journal;
    ASSERT_TRUE(journal.Create(path, &host.history, &host.registry, kFingerprint));
    // Each row repeats the one before or differs from it in a small way, so that both a part
    // copied by mistake and a part left out would show. A parameter made here passes to the
    // command it is added to, so a row can be used just once.
    const struct {
        const char* name;  // null: the factory's
        std::vector<std::pair<const char*, kest::fwk::ICommandParam*>> extra;
    } commands[] = {
        {nullptr, {}},
        {nullptr, {}},
        {"a b\\c", {}},  // a name with escapes
        {"a b\\c", {}},
        {"a b\\d", {}},
        {nullptr, {}},
        {nullptr, {{"zz", new journal_host::Text("z")}}},
        {nullptr, {{"zz", new journal_host::Number(7)}}},      // a later parameter's type changes
        {nullptr, {{"zy", new journal_host::Number(8)}}},      // and its name
        {nullptr, {{"aa", new journal_host::Text("first")}}},  // a parameter before the others
        {nullptr, {{"n", nullptr}}},                           // one without a value
        {nullptr, {{"n", nullptr}, {"zz", new journal_host::Text("z z")}}},
        {nullptr, {}},  // fewer parameters than the one before
        {"put", {{"zz", new journal_host::Text("z")}}},
    };
    // Taken by reference, because the row's address is compared with that of commands[8], the one
    // with "zy"; a copy would not match and the group would not be made.
    for (const auto& command : commands) {
        RefCountedAutoPtr<ICommand> made = put(host.document, host.document.text.size(), "x");
        Put* const p = static_cast<Put*>(made.get());
        if (command.name) p->SetName(command.name);
        for (const auto& param : command.extra) p->AddParam(param.first, param.second);
        EXPECT_TRUE(host.history.ExecuteCommand(made, true));
        // A group between them: its record's command and its children's.
        if (&command == &commands[8]) {
            host.history.CreateComplex("group", nullptr);
            putMany(host, {"g"});
            host.history.CloseComplex();
        }
    }
    EXPECT_FALSE(journal.HasFailed()) << journal.GetError();
    journal.Close();

    Host reader;
    JournalRecovery recovery(&reader.history, &reader.registry);
    EXPECT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kComplete) << problemsOf(recovery);
    EXPECT_EQ(reader.state(), host.state());
    // The values read the same as text or as number: their types tell them apart.
    const auto types = [](Host& h) {
        std::string out;
        // GetEntry gives null past the last entry, which ends the loop.
        for (size_t i = 0; ICommand* const entry = h.history.GetEntry(i); ++i) {
            const std::unique_ptr<kest::fwk::IParamIterator> params(entry->GetAllParams());
            for (; params && !params->IsEnd(); params->Next()) {
                std::string name;
                kest::fwk::ICommandParam* param = nullptr;
                params->GetCurrent(name, param);
                out += name + ":" + (param ? param->GetTypeName() : "-") + " ";
            }
            out += "| ";
        }
        return out;
    };
    EXPECT_EQ(types(reader), types(host));
}

// A trim's record says what remains after it, whatever the trim before it said:
// a replay whose own depth trims already would not notice a wrong count.
TEST(JournalWriterTest, EachTrimSaysHowManyEntriesItLeaves) {
    const std::string path = scratch::file("trims");
    Host host;
    JournalWriter journal;
    ASSERT_TRUE(journal.Create(path, &host.history, &host.registry, kFingerprint));
    // The first six counts in the expected list come from the next four lines: 3 and 3 for "d" and
    // "e", then 2 and 1 as the depth falls to 1, then 1 and 1 for "f" and "g".
    host.history.SetUndoDepth(3);
    putMany(host, {"a", "b", "c", "d", "e"});  // two trims at a steady depth
    host.history.SetUndoDepth(1);              // two more, each leaving one fewer
    putMany(host, {"f", "g"});
    host.history.SetUndoDepth(4);
    // "g" is still there, so "h", "i" and "j" fill the depth of 4 and "k" pushes "g" out: one
    // trim, keep=4. The undo that follows leaves "h" done and three entries to redo.
    putMany(host, {"h", "i", "j", "k"});
    host.history.UndoSteps(3);
    host.history.SetUndoDepth(2);  // one undo entry left: the redo side goes down to one
    // "l" discards the last redo entry and joins "h", which fills the depth of 2. "m" then pushes
    // "h" out, the one trim with keep=2.
    putMany(host, {"l", "m"});
    host.history.SetUndoDepth(-1);
    putMany(host, {"n", "o", "p", "q"});
    host.history.UndoSteps(3);
    // Without a limit six entries have gathered, "l" to "q", three of them undone. Against a depth
    // of 5 that is one too many, and it is the redo side that goes from 3 to 2.
    host.history.SetUndoDepth(5);  // the same count as the trim before, of the other side
    journal.Close();

    std::string trims;
    std::istringstream lines(readBytes(path));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string sequence, kind, keep;
        words >> sequence >> kind >> keep;
        // The prefix takes in both "trim" and "trim-redo". The header cannot match, as its second
        // word is the version number.
        if (kind.compare(0, 4, "trim") == 0) trims += kind + " " + keep + "; ";
    }
    EXPECT_EQ(trims, "trim keep=3; trim keep=3; trim keep=2; trim keep=1; trim keep=1; trim keep=1; trim keep=4; "
                     "trim-redo keep=2; trim-redo keep=1; trim keep=2; trim-redo keep=2; ");
}

// A switch of branches brings back entries the journal wrote as discarded: it stops

/// A put whose identifier is a text the host changes in place.
class Renamable : public Put {
public:
    // Keeps the pointer and not a copy, so a change of the buffer also changes the identifier of
    // commands made before. The buffer has to outlive them; the test declares it ahead of its
    // hosts.
    Renamable(Document& document, char* identifier) : Put(document, 0, "r"), m_identifier(identifier) {}
    const char* GetCommandIdentifier() const override { return m_identifier; }

private:
    char* m_identifier;
};

// The writer remembers the type it last looked up, but never past a change of the
// identifier's text or of the registry (even one made anew at the same address).
TEST(JournalWriterTest, ATypeIsLookedUpAgainWhenItsIdentifierOrTheRegistryChanged) {
    char identifier[16] = "put";
    Host host;
    JournalWriter journal;
    ASSERT_TRUE(journal.Create(scratch::file("renamed"), &host.history, &host.registry, kFingerprint));
    putMany(host, {"a"});
    EXPECT_TRUE(
        host.history.ExecuteCommand(RefCountedAutoPtr<ICommand>(new Renamable(host.document, identifier)), true));
    EXPECT_FALSE(journal.HasFailed()) << journal.GetError();
    // The address stays the same and the text changes: a writer that compared pointers would still
    // take the next command for a put.
    std::strcpy(identifier, "stranger");
    EXPECT_TRUE(
        host.history.ExecuteCommand(RefCountedAutoPtr<ICommand>(new Renamable(host.document, identifier)), true));
    EXPECT_THAT(journal.GetError(), HasSubstr("has a type the registry does not know"));

    // Raw storage, aligned for a registry, lets the second registry be made at exactly the address
    // of the first. A writer that recognised a registry by its address would take the new one for
    // the old.
    alignas(CommandRegistry) unsigned char storage[sizeof(CommandRegistry)];
    CommandRegistry* registry = new (storage) CommandRegistry;
    registerHost(*registry, host.document);
    Host first;
    ASSERT_TRUE(journal.Create(scratch::file("registry-before"), &first.history, registry, kFingerprint));
    putMany(first, {"a"});
    EXPECT_FALSE(journal.HasFailed()) << journal.GetError();
    journal.Close();
    // An object made by placement new has to be destroyed by hand. The journal is closed first, so
    // that it no longer follows a history with a registry that is gone.
    registry->~CommandRegistry();
    registry = new (storage) CommandRegistry;  // one that knows no put
    Host second;
    ASSERT_TRUE(journal.Create(scratch::file("registry-after"), &second.history, registry, kFingerprint));
    putMany(second, {"b"});
    EXPECT_THAT(journal.GetError(), HasSubstr("has a type the registry does not know"));
    journal.Close();
    registry->~CommandRegistry();
}

// there, saying why, and what it wrote before replays.
TEST(JournalWriterTest, EveryDurabilityWritesTheSameRecords) {
    std::vector<std::string> journals;
    // The three runs do the same work on fresh hosts and differ in the durability and the file
    // name alone.
    for (const Durability durability : {Durability::kFlush, Durability::kSyncEach, Durability::kSyncInterval}) {
        const std::string path = scratch::file("durability_" + std::to_string(static_cast<int>(durability)));
        Host host;
        JournalWriter journal;
        JournalOptions options;
        options.durability = durability;
        options.syncIntervalMs = 0;
        ASSERT_TRUE(journal.Create(path, &host.history, &host.registry, kFingerprint, options));
        putMany(host, {"a", "b"});
        host.history.Undo();
        EXPECT_TRUE(journal.Sync());
        journal.Close();
        EXPECT_FALSE(journal.Sync()) << "nothing open";
        journals.push_back(readBytes(path));
    }
    // The durability may change when bytes reach the disk, but not what they are. The comparison
    // also needs records that hold nothing that changes from run to run, such as the time of day.
    EXPECT_EQ(journals[0], journals[1]);
    EXPECT_EQ(journals[0], journals[2]);
}

// --- the registry ---------------------------------------------------------------

// --- the line form, byte for byte -------------------------------------------------

struct Built {
    const char* name;
    // Adds words and fields but does not end the line, so the test can look at the body first and
    // then finish it.
    std::function<void(kest::fwk::journal::detail::LineBuilder&)> build;
    std::string body;  // the line without its checksum
};

void PrintTo(const Built& row, std::ostream* out) { *out << row.name; }

const Built kBuilt[] = {
    {"Numbers",
     [](kest::fwk::journal::detail::LineBuilder& l) {
         // number() adds a bare word and field() a key with its value. The values are 0, -1 and
         // the ends of the unsigned and signed 64-bit ranges.
         l.number(0);
         l.number(18446744073709551615ULL);
         l.field("a", 0LL);
         l.field("b", -1LL);
         // Written as a subtraction because 9223372036854775808, to which a minus sign would
         // apply, does not fit the signed type.
         l.field("c", -9223372036854775807LL - 1);
         l.field("d", 9223372036854775807LL);
     },
     "0 18446744073709551615 a=0 b=-1 c=-9223372036854775808 d=9223372036854775807"},
    // Each number follows the one before by one, equals it or jumps, across carries,
    // the largest value and signs: the builder makes the next from the last one's digits.
    {"NumbersThatFollowEachOther",
     [](kest::fwk::journal::detail::LineBuilder& l) {
         // In 64-bit arithmetic 0 follows 18446744073709551615 by one, but in digits it does not:
         // a carry would make 18446744073709551616 of it. From 9 to 10 and from 99 to 100 the
         // carry does apply and adds a digit.
         for (unsigned long long n :
              {8ULL, 9ULL, 10ULL, 10ULL, 99ULL, 100ULL, 18446744073709551614ULL, 18446744073709551615ULL, 0ULL, 1ULL}) {
             l.number(n);
         }
         l.field("a", -1LL);
         l.field("b", 1LL);
         l.field("c", 2LL);
         l.field("d", 999LL);
         l.field("e", 1000LL);
         l.field("f", 1000LL);
         l.field("g", -9223372036854775807LL - 1);
         l.field("h", 9223372036854775807LL);
         l.field("i", -9223372036854775807LL - 1);
     },
     "8 9 10 10 99 100 18446744073709551614 18446744073709551615 0 1 a=-1 b=1 c=2 d=999 e=1000 f=1000 "
     "g=-9223372036854775808 h=9223372036854775807 i=-9223372036854775808"},
    {"Escapes",
     [](kest::fwk::journal::detail::LineBuilder& l) {
         // The text is 12 characters long. "=" and "*" stay as they are in a value: the first "="
         // has already ended the key, and the checksum is looked for at the end of the line.
         l.field("v", std::string("a b\\c\n\r\t\x01\x7f=*", 12));
         l.field("nul", std::string("\0", 1));
     },
     "v=a\\sb\\\\c\\n\\r\\t\\x01\\x7f=* nul=\\x00"},
    {"Utf8",
     [](kest::fwk::journal::detail::LineBuilder& l) {
         // Well formed as it is; overlong, surrogate, past U+10FFFF, cut short and stray as escapes.
         l.field("ok", "caf\xc3\xa9 \xe2\x82\xac\xf0\x9f\x98\x80");
         l.field("bad", "\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80\xe2\x82\xff");
     },
     "ok=caf\xc3\xa9\\s\xe2\x82\xac\xf0\x9f\x98\x80 "
     "bad=\\xc0\\xaf\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80\\xe2\\x82\\xff"},
    {"EmptyAndNullValues",
     [](kest::fwk::journal::detail::LineBuilder& l) {
         l.word("kind");
         l.field("e", std::string());
         // A null pointer is written like an empty text, so the line alone does not tell the two
         // apart. The command records mark a null parameter by an empty ptype instead.
         l.field("n", static_cast<const char*>(nullptr));
     },
     "kind e= n="},
    {"EscapesThatGrowTheBufferMidValue",
     [](kest::fwk::journal::detail::LineBuilder& l) { l.field("s", std::string(3000, ' ') + "x\n"); },
     [] {
         // A blank becomes two characters, so a value of 3002 characters grows to 6003. Room
         // reserved for the value's own length would run out in the middle of it.
         std::string body = "s=";
         for (int i = 0; i < 3000; ++i) body += "\\s";
         return body + "x\\n";
     }()},
};

class LineFormTest : public ::testing::TestWithParam<Built> {};

TEST_P(LineFormTest, BuildsTheDocumentedBytesAndReadsThemBack) {
    namespace d = kest::fwk::journal::detail;
    const Built& row = GetParam();
    d::LineBuilder line;
    line.word("stale");  // a line already made and cleared leaves nothing behind
    line.finish();
    row.build(line);
    EXPECT_EQ(line.text(), row.body);
    // The tail needs 12 bytes: a blank, a star, eight digits, the newline and the terminator.
    char tail[16];
    std::snprintf(tail, sizeof tail, " *%08x\n", static_cast<unsigned>(d::crc32(row.body.data(), row.body.size())));
    std::string made = "before\n";
    // finishInto appends to its target, so the text already there has to stay in front of the new
    // line, and the builder has to be empty afterwards.
    line.finishInto(made);
    EXPECT_EQ(made, "before\n" + row.body + tail);
    EXPECT_TRUE(line.text().empty());

    d::ParsedLine parsed;
    std::string problem;
    // Skips the 7 characters of "before\n" and leaves out the final newline, which parseLine is
    // not given; together these are the 8 taken off the length.
    const std::string whole = made.substr(7, made.size() - 8);
    ASSERT_TRUE(d::parseLine(whole.data(), whole.data() + whole.size(), parsed, problem)) << problem;
}

INSTANTIATE_TEST_SUITE_P(Lines, LineFormTest, ::testing::ValuesIn(kBuilt),
                         [](const ::testing::TestParamInfo<Built>& row) { return std::string(row.param.name); });

TEST(LineFormTest, TheChecksumIsZlibsCrc32) {
    namespace d = kest::fwk::journal::detail;
    d::LineBuilder line;
    // "123456789" is the customary check text for CRC-32, with cbf43926 as its known result.
    line.word("123456789");
    EXPECT_EQ(line.finish(), "123456789 *cbf43926\n");
    // Every length up to many folds of sixteen bytes, slices of eight and a tail, from
    // starts of every alignment, against the bitwise definition.
    std::string text = "abc";
    // The sums run past one byte and wrap, which gives high and low byte values in turn. With
    // "abc" in front the text has 203 bytes.
    for (int i = 0; i < 200; ++i) text += static_cast<char>(0x80 + i * 7);
    for (size_t start = 0; start < 3; ++start) {
        // c is the running remainder before the final inversion. One pass therefore gives the
        // expected checksum of every length from this start: it is compared first and then
        // extended by the next byte. At length 0 it comes to 0.
        std::uint32_t c = 0xFFFFFFFFu;
        for (size_t size = 0; start + size <= text.size(); ++size) {
            EXPECT_EQ(d::crc32(text.data() + start, size), c ^ 0xFFFFFFFFu) << "length " << size << " from " << start;
            if (start + size == text.size()) break;
            // Without the cast a byte above 0x7f could be sign-extended and would disturb the
            // upper 24 bits of the remainder.
            c ^= static_cast<unsigned char>(text[start + size]);
            // Eight shifts take in one byte, lowest bit first; 0xEDB88320 is the CRC-32 polynomial
            // with its bits in reverse order.
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
    }
}

// A writer copies a batch line by line at the ends the builder gives, each newline
// last: the ends must be where the newlines are, also across the buffer's growth and
// once the batch is forgotten.
TEST(LineFormTest, GivesTheEndOfEveryLineItEnded) {
    namespace d = kest::fwk::journal::detail;
    d::LineBuilder line;
    // Works the ends out from the bytes themselves, as the offset just past each newline, so the
    // builder's own list is checked against something it did not compute.
    const auto newlines = [&] {
        std::vector<size_t> ends;
        for (size_t at = 0; at < line.linesSize(); ++at) {
            if (line.lines()[at] == '\n') ends.push_back(at + 1);
        }
        return ends;
    };
    for (int batch = 0; batch < 2; ++batch) {
        // In the second batch this has to drop the two ended lines and the unended one, so that
        // the ends count from 0 again in a buffer that has already grown.
        line.discard();
        EXPECT_TRUE(line.lineEnds().empty());
        line.number(7);
        line.word("trim");
        line.end();
        line.field("big", std::string(5000, 'x'));  // grows the buffer under the ended line
        line.end();
        // This line has no newline yet, so it may not appear in lineEnds(), and linesSize() has to
        // stop at the end of the line before it.
        line.word("unended");
        EXPECT_EQ(line.lineEnds(), newlines());
        ASSERT_EQ(line.lineEnds().size(), 2u);
        EXPECT_EQ(line.lineEnds().back(), line.linesSize());
        // The first line has to survive the buffer's growth: its number, its word and the blank
        // before the star make up these 7 characters.
        EXPECT_EQ(std::string(line.lines(), line.lineEnds()[0]).substr(0, 7), "7 trim ");
    }
}

// A line read back: its words and fields, or the problem it is refused for.
struct Read {
    const char* name;
    std::string body;  // the line without its checksum
    std::vector<std::string> words;
    // In the order of the line, repeated keys included, with the escapes in the values undone.
    std::vector<std::pair<std::string, std::string>> fields;
    const char* problem;  // null when the line is read
};

void PrintTo(const Read& row, std::ostream* out) { *out << row.name; }

// The bodies go through record(), so their checksums are correct, and a refusal has to come from
// the form of the line. Where a problem quotes a field, it shows the raw text and not the decoded
// value.
const Read kReads[] = {
    {"WordsThenFields", "7 record a=1 b=", {"7", "record"}, {{"a", "1"}, {"b", ""}}, nullptr},
    {"NothingButTheChecksum", "", {}, {}, "no checksum at the end of the line"},
    {"ABlankBeforeTheChecksum", "a b ", {"a", "b"}, {}, nullptr},
    {"EscapedValuesAmongPlainOnes",
     "k a=x\\sy b=plain c=\\\\ d=\\x41\\x42 e=\\n",
     {"k"},
     {{"a", "x y"}, {"b", "plain"}, {"c", "\\"}, {"d", "AB"}, {"e", "\n"}},
     nullptr},
    {"ManyLongEscapedValues",
     [] {
         std::string body = "k";
         // Forty values of over 100 characters, each in need of decoding, on one line: decoding a
         // later one may not disturb those read before it.
         for (int i = 0; i < 40; ++i) body += " v=" + std::string(100, 'x') + "\\s" + std::to_string(i);
         return body;
     }(),
     {"k"},
     [] {
         std::vector<std::pair<std::string, std::string>> fields;
         for (int i = 0; i < 40; ++i) fields.emplace_back("v", std::string(100, 'x') + " " + std::to_string(i));
         return fields;
     }(),
     nullptr},
    {"KeysAndWordsAreTakenAsTheyAre", "w\\s k\\s=a=b", {"w\\s"}, {{"k\\s", "a=b"}}, nullptr},
    {"TwoBlanks", "a  b", {}, {}, "two blanks in a row"},
    {"ALeadingBlank", " a", {}, {}, "two blanks in a row"},
    {"AWordAfterTheFields", "a k=v b", {}, {}, "a word after the fields: 'b'"},
    {"AnEmptyKey", "a =v", {}, {}, "malformed field '=v'"},
    {"AnUnknownEscape", "k=\\q", {}, {}, "malformed field 'k=\\q'"},
    {"AShortHexEscape", "k=a\\x4", {}, {}, "malformed field 'k=a\\x4'"},
    {"ABackslashAtTheEnd", "x=1 k=\\", {}, {}, "malformed field 'k=\\'"},
};

class LineReadTest : public ::testing::TestWithParam<Read> {};

// Each row is read by one reader reused after every other row, as replay reuses one
// from line to line, and as copies.
TEST_P(LineReadTest, GivesTheWordsAndFieldsOrTheProblem) {
    namespace d = kest::fwk::journal::detail;
    const Read& row = GetParam();
    d::LineView reused;
    std::string problem;
    for (const Read& other : kReads) {
        const std::string line = record(other.body);
        // The results of these rounds are not looked at; they leave the reader filled with another
        // line's words and fields. The last row is one that is refused, so the line under test is
        // read right after a failure.
        d::parseLine(line.data(), line.data() + line.size() - 1, reused, problem);
    }
    const std::string line = record(row.body);
    const char* const end = line.data() + line.size() - 1;  // without the newline
    problem.clear();
    ASSERT_EQ(d::parseLine(line.data(), end, reused, problem), row.problem == nullptr) << problem;
    d::ParsedLine copies;
    std::string copyProblem;
    EXPECT_EQ(d::parseLine(line.data(), end, copies, copyProblem), row.problem == nullptr);
    // The two forms of the reader have to give the same problem text, so a caller may use either
    // one for its messages.
    EXPECT_EQ(copyProblem, problem);
    if (row.problem) {
        EXPECT_EQ(problem, row.problem);
        // For a refused line just the problem is checked, not the words and fields read before it.
        return;
    }
    std::vector<std::string> words(reused.words.begin(), reused.words.end());
    std::vector<std::pair<std::string, std::string>> fields;
    for (const d::FieldView& field : reused.fields) fields.emplace_back(field.key, field.value);
    EXPECT_EQ(words, row.words);
    EXPECT_EQ(fields, row.fields);
    EXPECT_EQ(copies.words, row.words);
    fields.clear();
    for (const d::Field& field : copies.fields) fields.emplace_back(field.key, field.value);
    EXPECT_EQ(fields, row.fields);
}

INSTANTIATE_TEST_SUITE_P(Lines, LineReadTest, ::testing::ValuesIn(kReads),
                         [](const ::testing::TestParamInfo<Read>& row) { return std::string(row.param.name); });

// Lines of every length up to a few blocks of the reader's scan, with each kind of stop
// (a blank, the first '=', a later '=', an escape) at every place in them.
TEST(LineReadTest, ReadsTokensWhereverTheyFallInTheLine) {
    namespace d = kest::fwk::journal::detail;
    d::LineView read;
    for (size_t shift = 0; shift < 40; ++shift) {
        // One character longer than the value, because a word cannot be empty: at shift 0 the line
        // would otherwise begin with a blank and be refused.
        const std::string word(shift + 1, 'w');
        const std::string value(shift, 'v');
        // At shift 2 this is "www k=vv=\svv e= x=\x41", and k reads as "vv= vv": the first "="
        // ends the key, and the second is part of the value. As the shift grows, the stops move
        // along the line by different amounts.
        const std::string line = record(word + " k=" + value + "=\\s" + value + " e= x=\\x41");
        std::string problem;
        ASSERT_TRUE(d::parseLine(line.data(), line.data() + line.size() - 1, read, problem)) << shift << problem;
        ASSERT_EQ(read.words.size(), 1u);
        EXPECT_EQ(read.words[0], word);
        ASSERT_EQ(read.fields.size(), 3u) << shift;
        EXPECT_EQ(read.fields[0].key, "k");
        EXPECT_EQ(read.fields[0].value, value + "= " + value) << shift;
        EXPECT_EQ(read.fields[1].key, "e");
        EXPECT_EQ(read.fields[1].value, "");
        EXPECT_EQ(read.fields[2].value, "A");
    }
}

// The checksum is eight lowercase hexadecimal digits: any other byte in their place,
// the neighbours of the digits' ranges among them, is no checksum.
TEST(LineReadTest, TakesOnlyLowercaseHexadecimalChecksums) {
    namespace d = kest::fwk::journal::detail;
    const std::string line = record("1 record a=b");
    // Counted from the end of the line: the newline and eight digits make 9.
    const size_t first = line.size() - 9;  // the checksum's first digit
    d::LineView read;
    std::string problem;
    ASSERT_TRUE(d::parseLine(line.data(), line.data() + line.size() - 1, read, problem)) << problem;
    // "/" and ":" stand on either side of the digits 0 to 9, and "`" and "g" on either side of a
    // to f. The uppercase letters are hexadecimal digits too, but not in this format.
    for (const char bad : {'/', ':', '`', 'g', 'A', 'F', '\x80', '\xff', '\0'}) {
        for (size_t at = first; at < first + 8; ++at) {
            std::string damaged = line;
            damaged[at] = bad;
            problem.clear();
            EXPECT_FALSE(d::parseLine(damaged.data(), damaged.data() + damaged.size() - 1, read, problem));
            EXPECT_EQ(problem, "no checksum at the end of the line") << int(bad) << " at " << at - first;
        }
    }
    // A digit of another value is read as one: the checksum is then wrong.
    std::string other = line;
    // Whatever the last digit is, another valid one takes its place. The form is then right and
    // the value wrong, which has to give the second message and not the one about a missing
    // checksum.
    other[first + 7] = other[first + 7] == 'f' ? '0' : 'f';
    EXPECT_FALSE(d::parseLine(other.data(), other.data() + other.size() - 1, read, problem));
    EXPECT_EQ(problem, "checksum mismatch: the record is damaged");
}

// The host's factory may register types while a replay builds its commands, and name
// them otherwise than the records do: the records' names are what the history gets.
TEST(CommandRegistryTest, AFactoryThatRegistersTypesAndNamesItsCommandsOtherwiseIsFollowed) {
    const std::string path = scratch::file("registering_factory");
    std::string expected;
    {
        Host writing;
        JournalWriter journal;
        ASSERT_TRUE(journal.Create(path, &writing.history, &writing.registry, kFingerprint));
        putMany(writing, {"a", "b"});
        writing.history.CreateComplex("G", nullptr);
        putMany(writing, {"c"});
        writing.history.CloseComplex();
        putMany(writing, {"d"});
        journal.Close();
        expected = writing.state();
    }
    Document document;
    // A bare document and manager take the place of a Host here, because a Host's registry would
    // already have "put", and a type that is taken cannot be registered again.
    journal_host::Manager history;
    CommandRegistry registering;
    unsigned made = 0;
    const CommandRegistry::CommandFactory factory = [&] {
        // The counter keeps the names apart: "late0" to "late49" at the first command, "late50" to
        // "late99" at the second. The registry grows while one of its own factories is running, so
        // what the recovery looked up before the call has to stay usable after it.
        for (unsigned i = 0; i < 50; ++i)
            registering.RegisterCommand(journal_host::numbered("late", made * 50 + i), [] { return nullptr; });
        ICommand* command = new journal_host::Put(document, 0, "");
        command->SetName(journal_host::numbered("made", made++).c_str());
        return command;
    };
    ASSERT_TRUE(registering.RegisterCommand("put", factory));
    registering.RegisterParam("number", [] { return new journal_host::Number; });
    registering.RegisterParam("text", [] { return new journal_host::Text; });
    JournalRecovery recovery(&history, &registering);
    ASSERT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kComplete) << problemsOf(recovery);
    // One call for each of the puts "a" to "d"; the group does not come from this factory.
    EXPECT_EQ(made, 4u);
    EXPECT_EQ(history.state(document), expected);
}

TEST(CommandRegistryTest, RefusesReservedTakenAndUnwritableTypes) {
    Document document;
    CommandRegistry registry;
    journal_host::registerHost(registry, document);
    const auto factory = [&document] { return new journal_host::Put(document, 0, ""); };
    EXPECT_FALSE(registry.RegisterCommand("put", factory)) << "taken";
    EXPECT_FALSE(registry.RegisterCommand("basecommand.group", factory)) << "reserved";
    EXPECT_FALSE(registry.RegisterCommand("two words", factory));
    EXPECT_FALSE(registry.RegisterCommand("", factory));
    // The name is free and well formed, so it is the missing function that is refused.
    EXPECT_FALSE(registry.RegisterCommand("empty", nullptr));
    EXPECT_FALSE(registry.RegisterParam("text", [] { return new journal_host::Text; }));

    RefCountedAutoPtr<ICommand> group(new CBaseCommand("G"));
    EXPECT_EQ(registry.TypeOf(*group), "basecommand.group");
    Stranger* stranger = new Stranger;
    RefCountedAutoPtr<ICommand> held(stranger);
    EXPECT_EQ(registry.TypeOf(*stranger), "");
    // The function answers "put" to whatever it is asked, so the results below show when it is
    // asked: for a plain command before the group type applies, and not for the stranger, whose
    // unknown identifier settles the matter with an empty type.
    registry.SetTypeFunction([](ICommand&) { return std::string("put"); });
    RefCountedAutoPtr<ICommand> plain(new CBaseCommand("G"));
    EXPECT_EQ(registry.TypeOf(*plain), "put") << "the type function comes before the built-in group";
    EXPECT_EQ(registry.TypeOf(*stranger), "") << "an identifier comes first";
}

// --- persistent undo --------------------------------------------------------------

/// A history with both stacks, a group and the saved point in the redo stack.
void buildSavedHistory(Host& host) {
    // Makes four entries: "a", the group of "b" and "c", "d" and "e". The saved point is set at
    // index 3, with the text "abcd"; the next undo leaves "abc", with two entries to undo and two
    // to redo.
    putMany(host, {"a"});
    host.history.CreateComplex("G", nullptr);
    putMany(host, {"b", "c"});
    host.history.CloseComplex();
    putMany(host, {"d", "e"});
    host.history.UndoSteps(1);
    host.history.SetClean();
    host.history.UndoSteps(1);
    // Ten is more than the four entries, so nothing is trimmed, and it differs from the initial
    // -1, so the state shows whether the depth is carried over.
    host.history.SetUndoDepth(10);
}

TEST(HistoryFileTest, SavedHistoryLoadsOntoTheReopenedDocument) {
    const std::string path = scratch::file("history");
    std::string expected;
    std::string text;
    {
        Host saving;
        buildSavedHistory(saving);
        std::string error;
        ASSERT_TRUE(kest::fwk::journal::SaveHistory(path, &saving.history, &saving.registry, "doc", &error)) << error;
        expected = saving.state();
        text = saving.document.text;
    }
    Host loading;
    loading.document.text = text;  // the document opened at its saved state
    std::string error;
    ASSERT_TRUE(kest::fwk::journal::LoadHistory(path, &loading.history, &loading.registry, "doc", &error)) << error;
    EXPECT_EQ(loading.state(), expected);
    EXPECT_EQ(loading.history.GetCleanIndex(), 3) << "the saved point lies in the redo stack";
    // More steps than there are entries is no error: the undo stops at the start and the redo at
    // the end. The loaded commands are thus run both ways over the whole text, past the saved
    // point as well.
    loading.history.UndoSteps(10);
    EXPECT_EQ(loading.document.text, "");
    loading.history.RedoSteps(10);
    EXPECT_EQ(loading.document.text, "abcde");
}

struct BadHistory {
    const char* name;
    std::function<std::string(std::string)> damage;
    const char* error;
};

void PrintTo(const BadHistory& row, std::ostream* out) { *out << row.name; }

// The first row changes no byte; the test asks for the fingerprint "another" in its case instead.
const BadHistory kBadHistories[] = {
    {"OtherFingerprint", [](std::string bytes) { return bytes; }, "line 1: the history belongs to another document"},
    {"Truncated", [](std::string bytes) { return bytes.substr(0, bytes.size() - 20); }, "truncated"},
    {"WithoutItsEnd",
     [](std::string bytes) {
         // The search starts just ahead of the final newline and finds the one before it, so the
         // last line goes as a whole. The lines that remain are undamaged, and without an end
         // record the loss would not be noticed.
         bytes.resize(bytes.rfind('\n', bytes.size() - 2) + 1);
         return bytes;
     },
     "no end record"},
    {"FlippedByte",
     [](std::string bytes) {
         bytes[bytes.find("\n") + 12] ^= 0x02;
         return bytes;
     },
     "line 2: checksum mismatch"},
    {"AJournalIsNoHistory",
     [](std::string bytes) {
         // Puts a journal's header, with a correct checksum and the right fingerprint, in front of
         // the history's own records, so the kind of file named there has to decide.
         std::string out = record("basecommand-journal 1 fingerprint=doc");
         out += bytes.substr(bytes.find('\n') + 1);
         return out;
     },
     "line 1: not a history file"},
};

class HistoryFileDamageTest : public ::testing::TestWithParam<BadHistory> {};

TEST_P(HistoryFileDamageTest, LoadsNothingAndLeavesTheFileAlone) {
    const BadHistory& row = GetParam();
    const std::string path = scratch::file(std::string("badhistory_") + row.name);
    {
        Host saving;
        buildSavedHistory(saving);
        ASSERT_TRUE(kest::fwk::journal::SaveHistory(path, &saving.history, &saving.registry, "doc", nullptr));
    }
    const std::string damaged = row.damage(readBytes(path));
    writeBytes(path, damaged);
    Host loading;
    // This is the text the history was saved with, so the document gives no reason to refuse, and
    // the refusal has to come from the file or the fingerprint.
    loading.document.text = "abc";
    const std::string before = loading.state();
    std::string error;
    const std::string fingerprint = std::string(row.name) == "OtherFingerprint" ? "another" : "doc";
    EXPECT_FALSE(kest::fwk::journal::LoadHistory(path, &loading.history, &loading.registry, fingerprint, &error));
    EXPECT_THAT(error, HasSubstr(row.error));
    EXPECT_EQ(loading.state(), before);
    EXPECT_EQ(readBytes(path), damaged);
}

INSTANTIATE_TEST_SUITE_P(Files, HistoryFileDamageTest, ::testing::ValuesIn(kBadHistories),
                         [](const ::testing::TestParamInfo<BadHistory>& row) { return std::string(row.param.name); });

// --- a branching history: the tree, its switches, time steps and stamps -------

struct TreeTrip {
    const char* name;
    std::function<void(Host&)> edit;
    bool merges = false;  // both documents merge adjacent puts
};

void PrintTo(const TreeTrip& row, std::ostream* out) { *out << row.name; }

const TreeTrip kTreeTrips[] = {
    {"BranchMade", [](Host& h) { journal_host::threeWays(h); }},
    {"BranchSelectedAndRedone",
     [](Host& h) {
         // threeWays leaves the history at its start with three ways on: "a" with "ab" after it,
         // then "c" and "d", as states 1 to 4. Way 0 is the oldest, so two redos lead to "ab".
         journal_host::threeWays(h);
         ASSERT_TRUE(h.history.SelectBranch(0));
         h.history.RedoSteps(2);
     }},
    {"TimeStepsAcrossBranches",
     [](Host& h) {
         journal_host::threeWays(h);
         ASSERT_TRUE(h.history.GoToSequence(2));  // "ab", on the oldest branch
         ASSERT_TRUE(h.history.StepLater(1));     // "c", on another
         // The clock gives multiples of 1000, so a time 1500 earlier falls between two of them,
         // and the step has to settle on a state without an exact match.
         ASSERT_TRUE(h.history.StepEarlierBy(1500));
         journal_host::type(h, "e");  // a branch made off a state reached by time travel
     }},
    {"LimitsDropBranches",
     [](Host& h) {
         journal_host::threeWays(h);
         // The depth of 2 is set with four states already made, and "f" and "g" are recorded under
         // it, so the older branches have to make room.
         h.history.SetUndoDepth(2);
         journal_host::type(h, "f");
         journal_host::type(h, "g");
     }},
    {"SavedPointOnABranch",
     [](Host& h) {
         journal_host::type(h, "a");
         h.history.SetClean();
         h.history.Undo();
         journal_host::type(h, "b");  // the saved point waits on the branch of "a"
         h.history.Undo();
         ASSERT_TRUE(h.history.SelectBranch(0));
         // The redo returns to "a", where the saved point was left, so the history is clean again
         // after the saved point has been on an abandoned branch.
         h.history.Redo();
     }},
    {"SavedPointLeftOnAnAbandonedBranch",
     [](Host& h) {
         journal_host::type(h, "a");
         h.history.SetClean();
         h.history.Undo();
         // The history is not clean here. treeOf also gives the number of the saved state, so a
         // saved point on the abandoned branch cannot be mistaken for one that was lost.
         journal_host::type(h, "b");
     }},
    {"BranchMadeInsideAGroup",
     [](Host& h) {
         journal_host::type(h, "a");
         h.history.Undo();
         {
             // The scope closes the group at the end of its block, so the undo that follows takes
             // "x" and "y" back as one entry, and the way chosen next is that of "a".
             kest::fwk::ComplexCommandScope group(&h.history, "G");
             journal_host::type(h, "x");
             journal_host::type(h, "y");
         }
         h.history.Undo();
         ASSERT_TRUE(h.history.SelectBranch(0));
         h.history.Redo();
     }},
    {"BranchingTurnedOffAndOnAgain",
     [](Host& h) {
         journal_host::threeWays(h);
         // Both switches come while there is history: branching goes off with three ways present,
         // and comes on again with "z" waiting to be redone, which "w" then leaves behind as a
         // branch.
         h.history.SetBranching(false);
         journal_host::type(h, "z");
         h.history.Undo();
         h.history.SetBranching(true);
         journal_host::type(h, "w");
     }},
    {"AMergedEntryKeepsItsState",
     [](Host& h) {
         journal_host::type(h, "a");
         journal_host::type(h, "b");  // merged into "a"
         h.history.Undo();
         journal_host::type(h, "c");
         h.history.Undo();
         // This way holds "ab" as a single step, because "b" was merged into "a"; one redo brings
         // both back.
         ASSERT_TRUE(h.history.SelectBranch(0));
         h.history.Redo();
     },
     true},
};

class TreeJournalTest : public ::testing::TestWithParam<TreeTrip> {};

TEST_P(TreeJournalTest, ReplayRestoresTheTreeItsStampsAndTheCurrentState) {
    const TreeTrip& row = GetParam();
    const std::string path = scratch::file(std::string("tree_") + row.name);
    // Create refuses a file that exists, so one left by an earlier run is removed first.
    std::remove(path.c_str());
    std::string expected;
    {
        Host writer;
        long long now = 1000000;
        // Set before the journal is created and the edit runs, so that the times of the states
        // come from this clock and are the same in every run.
        writer.history.SetClock(journal_host::ticking, &now);
        writer.history.SetBranching(true);
        writer.document.merges = row.merges;
        JournalWriter journal;
        ASSERT_TRUE(journal.Create(path, &writer.history, &writer.registry, kFingerprint)) << journal.GetError();
        row.edit(writer);
        EXPECT_FALSE(journal.HasFailed()) << journal.GetError();
        expected = journal_host::treeOf(writer);
    }
    Host reader;  // branching off and the system's clock: the journal says otherwise
    reader.document.merges = row.merges;
    JournalRecovery recovery(&reader.history, &reader.registry);
    EXPECT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kComplete) << problemsOf(recovery);
    EXPECT_EQ(journal_host::treeOf(reader), expected) << readBytes(path);
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Trees, TreeJournalTest, ::testing::ValuesIn(kTreeTrips),
                         [](const ::testing::TestParamInfo<TreeTrip>& row) { return std::string(row.param.name); });

// A continued journal names the branches of the session before it, and a second
// recovery brings both sessions' tree back.
TEST(TreeJournalTest, AContinuedSessionSwitchesToBranchesOfTheOneBefore) {
    const std::string path = scratch::file("tree_continued");
    std::remove(path.c_str());
    {
        Host first;
        first.history.SetBranching(true);
        JournalWriter journal;
        ASSERT_TRUE(journal.Create(path, &first.history, &first.registry, kFingerprint));
        journal_host::threeWays(first);
    }
    std::string expected;
    {
        Host second;
        JournalRecovery recovery(&second.history, &second.registry);
        ASSERT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kComplete) << problemsOf(recovery);
        JournalWriter journal;
        ASSERT_TRUE(journal.Continue(recovery)) << journal.GetError();
        // The three ways come from the first session, replayed; the writer has to be able to name
        // them although it did not write them itself.
        ASSERT_EQ(second.history.GetBranchCount(), 3u);
        ASSERT_TRUE(second.history.SelectBranch(0));
        second.history.RedoSteps(2);
        // State numbers carry over from the first session: 1 is "a", 2 "ab", 3 "c" and 4 "d". The
        // redo has led to "ab", so going to 3 leaves one branch for another.
        ASSERT_TRUE(second.history.GoToSequence(3));  // "c", made in the first session
        EXPECT_FALSE(journal.HasFailed()) << journal.GetError();
        expected = journal_host::treeOf(second);
    }
    Host third;
    JournalRecovery recovery(&third.history, &third.registry);
    EXPECT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kComplete) << problemsOf(recovery);
    EXPECT_EQ(journal_host::treeOf(third), expected) << readBytes(path);
    std::remove(path.c_str());
}

// What a replay checks of the tree stops it there, the records before it kept.
TEST(TreeJournalTest, ATreeRecordThatDoesNotFitStopsTheReplay) {
    struct Case {
        const char* record;
        const char* problem;
    };
    // These records are well formed, with correct checksums. The first three name a state or a
    // count that the replayed tree contradicts, and the last has a value outside the two that are
    // allowed.
    const Case cases[] = {
        {"select seq=99", "no branch starts with state 99 here"},
        {"unbranch seq=1 abandoned=5", "the replayed tree keeps 1 abandoned entries, the journal's 5"},
        {"stamp at=7 seq=40 time=0", "state 7 cannot be stamped 40"},
        {"branching on=2", "on= must be 0 or 1"},
    };
    for (const Case& each : cases) {
        const std::string path = scratch::file("tree_bad");
        std::remove(path.c_str());
        {
            Host writer;
            writer.history.SetBranching(true);
            JournalWriter journal;
            ASSERT_TRUE(journal.Create(path, &writer.history, &writer.registry, kFingerprint));
            // "a" becomes state 1 and is abandoned when "b" is typed from the same start. The tree
            // thus has one abandoned entry, against the 5 claimed below, and no state 7 or 99.
            journal_host::type(writer, "a");
            writer.history.Undo();
            journal_host::type(writer, "b");
            writer.history.Undo();
        }
        std::string text = readBytes(path);
        // The header's newline does not belong to a record, hence the minus one. The added record
        // takes the next number, so that it is refused for what it says and not for being out of
        // order.
        const size_t records = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) - 1;
        text += record(std::to_string(records + 1) + " " + each.record);
        Host reader;
        JournalRecovery recovery(&reader.history, &reader.registry);
        EXPECT_EQ(recovery.ReplayText(text, kFingerprint), RecoveryStatus::kStopped) << each.record;
        EXPECT_THAT(problemsOf(recovery), HasSubstr(each.problem)) << each.record;
        EXPECT_EQ(recovery.GetRecordsReplayed(), records) << each.record;
        EXPECT_EQ(reader.history.GetAbandonedCount(), 1u) << "the records before it restored the tree";
        std::remove(path.c_str());
    }
}

}  // namespace

// --- deep nests -----------------------------------------------------------------

/// A journal that opens `depth` groups, one inside the other, and records into the innermost.
std::string nestJournal(size_t depth) {
    std::string text = record("basecommand-journal 3 fingerprint=start:empty");
    // Records 1 to `depth` open a group each, and record `depth` + 1 is the put. Nothing is
    // closed, so the journal ends with the whole nest open.
    unsigned long long number = 1;
    for (size_t i = 0; i < depth; ++i) text += record(std::to_string(number++) + " open name=g");
    text += record(std::to_string(number++) +
                   " record type=put name=put param=at ptype=number value=0 param=text ptype=text value=x");
    return text;
}

TEST(DeepNestTest, OpensAsDeepAsTheLibrarySupportsAndClosesThemAll) {
    Host host;
    JournalRecovery recovery(&host.history, &host.registry);
    EXPECT_EQ(recovery.ReplayText(nestJournal(10000), kFingerprint), RecoveryStatus::kComplete) << problemsOf(recovery);
    EXPECT_EQ(recovery.GetOpenGroupCount(), 10000u);
    recovery.CloseOpenGroups();
    EXPECT_EQ(host.history.GetComplexStackCount(), 0u);
    // The groups lie one inside the other, so closing them leaves a single entry on the undo
    // stack, with the put at the bottom of it.
    EXPECT_EQ(host.history.undoCount(), 1u);
    EXPECT_EQ(host.document.text, "x");
}

TEST(DeepNestTest, ANestDeeperThanThatStopsWithAClearError) {
    Host host;
    JournalRecovery recovery(&host.history, &host.registry);
    EXPECT_EQ(recovery.ReplayText(nestJournal(10001), kFingerprint), RecoveryStatus::kStopped);
    EXPECT_THAT(problemsOf(recovery), HasSubstr("line 10002: groups nest more than 10000 deep"));
    EXPECT_EQ(recovery.GetOpenGroupCount(), 10000u);
}

// --- limits as they are set ------------------------------------------------------

TEST(LimitsJournalTest, ALimitIsOnFileAsSoonAsItIsSet) {
    const std::string path = scratch::file("limit_at_once");
    Host host;
    JournalWriter journal;
    ASSERT_TRUE(journal.Create(path, &host.history, &host.registry, kFingerprint));
    host.history.SetUndoDepth(3);
    // The file is read while the writer still has it open. The blank at the end of the expected
    // text makes sure the value is 3 and not a longer number that begins with it.
    EXPECT_THAT(readBytes(path), HasSubstr("1 limits depth=3 "));  // not with the next change, nor at close
    host.history.SetCostBudget(500, 2);
    EXPECT_THAT(readBytes(path), HasSubstr("2 limits budget=500 minimum=2 "));
}

// Sessions with a depth of 0, or trims of both stacks, go on after a recovery.
TEST(LimitsJournalTest, JournalsThatTrimOrKeepNothingCanBeContinued) {
    const std::function<void(Host&)> sessions[] = {
        [](Host& h) {
            // With a depth of 0 the put changes the text but is not kept as an entry, so the
            // recovered text has no history behind it when the session goes on.
            h.history.SetUndoDepth(0);
            putMany(h, {"a"});
        },
        [](Host& h) {
            putMany(h, {"a", "b", "c"});
            h.history.SetClean();
            h.history.UndoSteps(3);
            // Nothing is left to undo and three entries wait to be redone, with the saved point
            // after the last of them, so a depth of 1 has to drop two.
            h.history.SetUndoDepth(1);
        },
    };
    for (const std::function<void(Host&)>& session : sessions) {
        const std::string path = scratch::file("limits_continued");
        {
            Host first;
            JournalWriter journal;
            ASSERT_TRUE(journal.Create(path, &first.history, &first.registry, kFingerprint));
            session(first);
        }
        std::string expected;
        {
            Host second;
            JournalRecovery recovery(&second.history, &second.registry);
            JournalWriter journal;
            recoverAndContinue(recovery, journal, path);
            // "z" goes to the end of the recovered text, so a text restored wrongly would also
            // show in the position that is written for it.
            putMany(second, {"z"});
            expected = second.state();
        }
        Host third;
        JournalRecovery recovery(&third.history, &third.registry);
        EXPECT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kComplete) << problemsOf(recovery);
        EXPECT_EQ(third.state(), expected) << readBytes(path);
    }
}

// --- linked actions -----------------------------------------------------------------

// A linked undo whose rollback fails leaves each document where its actions left it;
// each buffer's journal says so, step by step.
TEST(LinkedJournalTest, ARollbackThatFailsIsJournaledAsItHappened) {
    const std::string paths[] = {scratch::file("linked_a"), scratch::file("linked_b")};
    std::string expected[2];
    {
        // The hosts are declared ahead of the journals, so the writers are destroyed first, while
        // the histories they follow still exist.
        Host hosts[2];
        JournalWriter journals[2];
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(journals[i].Create(paths[i], &hosts[i].history, &hosts[i].registry, kFingerprint));
        }
        // Put before the link is made, so "x" is an entry of its own that the linked undo does not
        // touch.
        putMany(hosts[0], {"x"});
        {
            kest::fwk::LinkedActionScope link("L");
            link.Join(&hosts[1].history);  // undone last
            link.Join(&hosts[0].history);
            putMany(hosts[1], {"b"});
            putMany(hosts[0], {"y"});
        }
        hosts[1].document.failUndo = true;  // b's undo fails: y, undone first, is redone again
        // failRedo applies to a put that has run before, as "y" has, so redoing it fails where its
        // first run did not. "y" is then out while "b" is still in, and the texts end as "x" and
        // "b".
        hosts[0].document.failRedo = true;  // and that fails too
        EXPECT_FALSE(hosts[0].history.Undo());
        for (int i = 0; i < 2; ++i) {
            EXPECT_FALSE(journals[i].HasFailed()) << journals[i].GetError();
            expected[i] = hosts[i].state();
        }
        EXPECT_EQ(hosts[0].document.text, "x");
    }
    for (int i = 0; i < 2; ++i) {
        // Each journal is replayed alone, without a link and on a document that fails nothing. It
        // therefore has to hold what became of the entries and not just that an undo was asked
        // for.
        Host host;
        JournalRecovery recovery(&host.history, &host.registry);
        EXPECT_EQ(recovery.ReplayFile(paths[i], kFingerprint), RecoveryStatus::kComplete) << problemsOf(recovery);
        EXPECT_EQ(host.state(), expected[i]) << readBytes(paths[i]);
    }
}
