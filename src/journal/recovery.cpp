/*
 * Rebuilds an undo history by reading a journal's text line by line and repeating its records on
 * the manager. JournalRecovery requires an empty manager and hands the text to a Replayer, which
 * checks the header, then each record's number, and applies the record. An edit goes both to the
 * manager and to the model in the recovery state; where they differ, the replay stops or the
 * manager's history is remade from the model. A group journal is read by the same loop, but its
 * records go to a RecordApplier. One recovery replays once, and groups left open are closed at the
 * latest when it is destroyed.
 */
#include "command_text.h"
#include "file_io.h"
#include "format.h"
#include "history_model.h"
#include "line_format.h"
#include "member_journal.h"
#include "recovery_data.h"

#include <kest/fwk/journal/recovery.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

namespace kest {
namespace fwk {
namespace journal {

namespace detail {

// Closed through the manager, not the scope: a scope looks for its group through the
// whole nest afterwards, which would make closing a deep nest quadratic. The scope,
// kept for a cancel, then finds its group closed and does nothing.
bool closeGroup(CHistoryUndoManager& manager, ReplayGroup& group) {
    // A group that is not the top one is left alone and counted as closed, so callers must close
    // the innermost group first. The second look tells whether the close took effect; if the group
    // is still on top, apply stops at the record.
    if (manager.GetTopComplex() == group.complex) manager.CloseComplex();
    return manager.GetTopComplex() != group.complex;
}

}  // namespace detail

namespace {

// Thrown for a record that does not fit; run adds the line number and stops, replayOne returns the
// text to its caller. It has no base class, so it needs a handler of its own besides the one for
// std::exception.
typedef detail::RecordFailure Failure;

typedef std::vector<detail::FieldView> Fields;

// The first field with the key wins and null means there is none. A record that repeats a key on
// purpose, as assign does with type=, has to walk the fields by index instead.
const detail::FieldView* findField(const Fields& fields, const char* key) {
    for (const detail::FieldView& field : fields) {
        if (field.key == key) return &field;
    }
    return nullptr;
}

// A missing field and a malformed one are both failures, so callers for whom a field is optional
// look for it with findField first. Negative values are let through for fields such as depth= and
// saved=, where -1 has a meaning.
long long numberField(const Fields& fields, const char* key, bool allowNegative) {
    const detail::FieldView* field = findField(fields, key);
    long long value = 0;
    if (!field) throw Failure{std::string("the record has no ") + key + "="};
    if (!detail::parseNumber(field->value, value, allowNegative)) {
        throw Failure{std::string("malformed ") + key + "='" + std::string(field->value) + "'"};
    }
    return value;
}

// A count of 0 is a failure, not an undo of no steps. The caller takes a missing count= as one
// step before it gets here.
size_t countField(const Fields& fields) {
    const long long count = numberField(fields, "count", false);
    if (count <= 0) throw Failure{"count= must be at least 1"};
    return static_cast<size_t>(count);
}

using detail::is;

// A record's kind in a message.
std::string named(std::string_view kind) { return std::string(kind); }

// One line of the text, without its newline.
struct Line {
    const char* begin;
    const char* end;
    // False only for a last line with no newline after it. The run loop takes a line that does not
    // parse there for a write cut short, not for damage.
    bool terminated;
    /// Where the next line starts; past the text's end when this is the last.
    const char* next() const { return terminated ? end + 1 : end; }
};

// The line starting at `at`, before `end`.
Line lineAt(const char* at, const char* end) {
    // For a text of "ab", a newline and "cd", the first line ends at offset 2 and the next starts
    // at 3. The second finds no newline, so it ends at offset 5, is not terminated, and its next()
    // is the end of the text, which ends the loop in run.
    const void* const found = std::memchr(at, '\n', static_cast<size_t>(end - at));
    const char* const newline = found ? static_cast<const char*>(found) : end;
    return Line{at, newline, newline < end};
}

// The digits of the sequence number a record must have, counted up with it: a record's
// number is checked by comparing its digits, and read as a number only when they differ.
class SequenceDigits {
public:
    // The digits are made last first at the end of the buffer and then moved to its front: 407 is
    // written as 7, 0, 4 going backwards. Source and target may overlap, hence memmove. The loop
    // runs at least once, so 0 gives one digit.
    explicit SequenceDigits(unsigned long long value) {
        char* const end = m_digits + sizeof m_digits;
        char* at = end;
        do {
            *--at = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        m_size = static_cast<size_t>(end - at);
        std::memmove(m_digits, at, m_size);
    }
    // The sizes are compared first, so memcmp stays inside the word. A number written with leading
    // zeros does not match here and is read as a number by the caller.
    bool is(std::string_view word) const {
        return word.size() == m_size && std::memcmp(word.data(), m_digits, m_size) == 0;
    }
    void countUp() {
        // Trailing nines turn to zeros and the digit before them takes the carry: for 199, two
        // nines become zeros, `at` stops at 1, and the 1 becomes 2, giving 200.
        size_t at = m_size;
        while (at > 0 && m_digits[at - 1] == '9') m_digits[--at] = '0';
        if (at > 0) {
            ++m_digits[at - 1];
        } else if (m_size < sizeof m_digits) {  // 99 to 100
            // No digit is left to take the carry, so the digits are all zeros by now: 00 becomes
            // 100 by writing 1 over the first and adding a zero at the end.
            m_digits[0] = '1';
            m_digits[m_size++] = '0';
        } else {
            m_size = 0;  // past the largest number: no word is these digits, each is read
        }
    }

private:
    // Twenty digits hold the largest 64-bit unsigned value, 18446744073709551615. There is no
    // terminator; m_size says how many are in use.
    char m_digits[20];
    size_t m_size;
};

// What must last from one record to the next (open groups, model, state numbers, next record
// number) lives in the RecoveryState it refers to, which must outlive it. Its own members are
// reusable buffers and the choice of journal kind, so replayRecord can make a new Replayer for
// each record.
class Replayer {
public:
    explicit Replayer(detail::RecoveryState& data) : d(data), m(*data.manager) {}
    /// Reads a group journal's lines, each record handed to `records`.
    Replayer(detail::RecoveryState& data, detail::RecordApplier& records) : Replayer(data) {
        // Once set, this pointer switches run over: records are handed on, the model is not
        // started, and the final comparison is left out. The header must then carry the group
        // journal's magic and version.
        other = &records;
        magic = detail::kGroupJournalMagic;
        version = detail::kGroupJournalVersion;
    }

    void run(const std::string& contents, const std::string& fingerprint) {
        // Line by line, as found: a journal of millions of records is not split first.
        const char* const end = contents.data() + contents.size();
        // An empty text has no header to read, and contents.back() after the loop needs at least
        // one character.
        if (contents.empty()) {
            refuse(1, "the file is empty: not a journal");
            return;
        }
        const Line first = lineAt(contents.data(), end);
        if (!header(first, fingerprint)) return;
        if (!other) d.model.start(m);
        // Set before the loop, so a header with no records after it counts as a complete journal.
        // The failures below overwrite it.
        d.status = RecoveryStatus::kComplete;
        detail::LineView parsed;  // reused from line to line
        size_t number = 1;        // of the line read last
        SequenceDigits expected(d.nextSequence);
        for (const char* at = first.next(); at < end;) {
            ++number;
            const Line line = lineAt(at, end);
            at = line.next();
            std::string problem;
            const bool read = detail::parseLine(line.begin, line.end, parsed, problem);
            if (!read) {
                // Only the last line can lack its newline, so the records before it stand. The
                // loop is left with a break, not a return, so that the final comparison still
                // checks them.
                if (!line.terminated) {
                    warn(number, "the last record is torn (" + problem + "); it is dropped");
                    d.status = RecoveryStatus::kCompleteTornTail;
                    break;
                }
                // A bad line inside the file is passed over only when the next line is a resume
                // record bearing the number expected here. The expected number does not move: if
                // record 7 was torn, the session that went on wrote its resume as record 7.
                if (at < end && startsResume(lineAt(at, end))) {
                    warn(number, "a record torn when an earlier session stopped (" + problem + "); it is dropped");
                    continue;
                }
                stopAt(number, problem);
                return;
            }
            // In the usual case the digits match and no number is parsed. Otherwise the number is
            // read, so that the message can name it and so that one with other digits but the
            // expected value still passes.
            const bool next = parsed.words.size() == 2 && expected.is(parsed.words[0]);
            long long sequence = 0;
            if (!next && (parsed.words.size() != 2 || !detail::parseNumber(parsed.words[0], sequence, false))) {
                stopAt(number, "a record must start with its number and its kind");
                return;
            }
            if (!next && static_cast<unsigned long long>(sequence) != d.nextSequence) {
                stopAt(number, "record " + std::to_string(sequence) + " is out of order (record " +
                                   std::to_string(d.nextSequence) + " was expected)");
                return;
            }
            // The handler for bad_alloc must stand before the one for std::exception, its base. A
            // record that throws is not counted, so the message gives the number of records before
            // it, even if the failed one ran in part.
            try {
                if (other) {
                    applyOther(parsed);
                } else {
                    apply(parsed.words[1], parsed.fields);
                }
            } catch (const Failure& failure) {
                stopAt(number, failure.why);
                return;
            } catch (const std::bad_alloc&) {
                stopAt(number, "out of memory while replaying the record");
                return;
            } catch (const std::exception& e) {
                stopAt(number, std::string("the host's code threw while replaying the record: ") + e.what());
                return;
            } catch (...) {
                stopAt(number, "the host's code threw while replaying the record");
                return;
            }
            // The number and its digits must move together: a match with `expected` is accepted
            // without looking at nextSequence. They move only after the record has been applied.
            ++d.nextSequence;
            expected.countUp();
            ++d.replayed;
        }
        // This is also true when the last record was read whole but lacks its newline. The status
        // then stays kComplete, so the flag has to be looked at separately.
        d.tornTail = contents.back() != '\n';
        if (other) return;  // each member is checked by the group's replay
        if (!matches()) {
            d.status = RecoveryStatus::kStopped;
            d.problems.push_back("line " + std::to_string(number) +
                                 ": the replayed history differs from the journal's (does the manager trim or "
                                 "refuse what the journal's did not?); " +
                                 restored());
        }
    }

    bool matches() {
        // The manager may have trimmed by its own limits while the journal ends before the
        // matching trim record. Without this step the model would be longer than the manager and a
        // good replay would be reported as different.
        followTrims();
        return d.model.matches(m) && d.model.isClean() == m.IsClean() && d.model.depth() == detail::undoDepthOf(m);
    }

    // Unlike run, this checks no record number and moves no counter, so keeping the records in
    // order is up to the caller.
    bool replayOne(const std::string& kind, const std::vector<detail::Field>& fields, std::string& problem) {
        const Fields views = detail::viewsOf(fields);
        try {
            apply(kind, views);
        } catch (const Failure& failure) {
            problem = failure.why;
            return false;
        }
        return true;
    }

private:
    // A group journal's record, handed on as copies.
    void applyOther(const detail::LineView& parsed) {
        // Both copies go into members that the next record overwrites, so the applier must not
        // keep references to them after apply returns.
        otherKind.assign(parsed.words[1].data(), parsed.words[1].size());
        detail::copyFields(parsed.fields, otherFields);
        other->apply(otherKind, otherFields);
    }

    // The look ahead uses its own `parsed` and `problem`, so the caller's message about the
    // damaged line is still there for the warning.
    bool startsResume(const Line& line) const {
        detail::LineView parsed;
        std::string problem;
        long long sequence = 0;
        return detail::parseLine(line.begin, line.end, parsed, problem) && parsed.words.size() == 2 &&
               parsed.words[1] == "resume" && detail::parseNumber(parsed.words[0], sequence, false) &&
               static_cast<unsigned long long>(sequence) == d.nextSequence;
    }

    bool header(const Line& line, const std::string& fingerprint) {
        detail::LineView parsed;
        std::string problem;
        if (!detail::parseLine(line.begin, line.end, parsed, problem)) {
            // This affects only the wording. A line that begins with the magic but does not parse
            // is called damaged; anything else is not a journal. Both are refused.
            const bool looksLikeOne = std::string(line.begin, line.end).compare(0, std::strlen(magic), magic) == 0;
            refuse(1, looksLikeOne ? "the header is damaged (" + problem + ")" : "not a journal");
            return false;
        }
        if (parsed.words.size() != 2 || parsed.words[0] != magic) {
            refuse(1, "not a journal");
            return false;
        }
        if (parsed.words[1] != version) {
            refuse(1, "journal version " + named(parsed.words[1]) + " cannot be read (this reader reads version " +
                          version + ")");
            return false;
        }
        // A missing fingerprint counts as a different one. The check comes before the first
        // record, since commands recorded on one document cannot be expected to run properly on
        // another.
        const detail::FieldView* stored = findField(parsed.fields, "fingerprint");
        if (!stored || stored->value != fingerprint) {
            refuse(1, "the journal starts from another document (fingerprint '" +
                          (stored ? named(stored->value) : std::string()) + "', this one is '" + fingerprint + "')");
            return false;
        }
        return true;
    }

    // Each record is checked against the state it applies to and its command built
    // before the history is touched, so that a record that cannot be replayed changes
    // nothing; the host's actions failing (or a manager that behaves otherwise) are
    // what can still stop one half way.
    void apply(std::string_view kind, const Fields& fields) {
        // These four kinds run the command in the same way. They differ only in what recording
        // expects to find in the history afterwards.
        if (is(kind, "record") || is(kind, "merge") || is(kind, "annul") || is(kind, "noop")) {
            recording(kind, fields);
        } else if (is(kind, "open")) {
            openGroup(fields);
        } else if (is(kind, "close") || is(kind, "takeback")) {
            if (d.groups.empty()) throw Failure{named(kind) + " without an open group"};
            if (!detail::closeGroup(m, d.groups.back())) throw Failure{"the group could not be closed"};
            d.groups.pop_back();
            d.model.close(false);
            followTrims();
        } else if (is(kind, "cancel")) {
            if (d.groups.empty()) throw Failure{"cancel without an open group"};
            detail::ReplayGroup& group = d.groups.back();
            // Only a group opened by name has a scope to cancel through. One opened with its own
            // command is kept by a handle instead, and its scope is null.
            if (!group.scope) throw Failure{"a group opened with its own command cannot be cancelled"};
            const bool done = group.scope->Cancel();
            // Cancel can return false in two ways. If the scope is still open, the group stays
            // listed and the replay stops. If it is closed, the group is gone although an undo
            // failed, so the list and the model drop it before the failure is thrown.
            if (!done && group.scope->IsOpen()) throw Failure{"the group could not be cancelled"};
            d.groups.pop_back();
            d.model.close(true);
            if (!done) throw Failure{"an undo failed while the group was cancelled"};
        } else if (is(kind, "undo") || is(kind, "redo")) {
            const size_t count = findField(fields, "count") ? countField(fields) : 1;
            const bool undo = is(kind, "undo");
            if (!d.groups.empty()) throw Failure{named(kind) + " while a group is open"};
            // The model is asked before anything moves, so an undo with count=3 against two
            // entries is refused whole instead of undoing two.
            if ((undo ? d.model.undo().size() : d.model.redo().size()) < count) {
                throw Failure{named(kind) + " of " + std::to_string(count) + " steps with fewer entries"};
            }
            // The model follows by the steps the manager made, not by those asked for. If two of
            // three succeed, both stand two steps on when the failure is thrown, and the entries
            // restored so far still agree.
            const size_t done = undo ? m.UndoSteps(count) : m.RedoSteps(count);
            if (undo) {
                d.model.undoSteps(done);
            } else {
                d.model.redoSteps(done);
            }
            if (done != count) {
                throw Failure{named(kind) + " of " + std::to_string(count) + " steps stopped after " +
                              std::to_string(done)};
            }
        } else if (is(kind, "drop") || is(kind, "noop-step")) {
            const detail::FieldView* from = findField(fields, "from");
            if (!from || (from->value != "undo" && from->value != "redo")) {
                throw Failure{named(kind) + " needs from=undo or from=redo"};
            }
            const bool fromUndo = from->value == "undo";
            if ((fromUndo ? d.model.undo() : d.model.redo()).empty()) {
                throw Failure{named(kind) + " from an empty " + named(from->value) + " stack"};
            }
            // The edit is made on the model first. settle then leaves the manager alone if it
            // already agrees, and otherwise remakes its history to match.
            if (is(kind, "drop")) {
                d.model.drop(fromUndo);
            } else {
                d.model.removeNewest(fromUndo);
            }
            settle();
        } else if (is(kind, "trim") || is(kind, "trim-redo")) {
            // keep= is the number of entries that stay, not the number that go: with five undo
            // entries, keep=3 drops the two oldest.
            const long long keep = numberField(fields, "keep", false);
            const bool undo = is(kind, "trim");
            // (Keeping more than there are: the manager's own limits trimmed them already.)
            if (undo) {
                d.model.trim(static_cast<size_t>(keep));
            } else {
                d.model.trimRedo(static_cast<size_t>(keep));
            }
            settle();
        } else if (is(kind, "discard") || is(kind, "branch")) {
            // A branch: the manager kept the entries itself, or discarded them with branching off.
            d.model.discardRedo();
            settle();
        } else if (is(kind, "branching") || is(kind, "select") || is(kind, "unbranch") || is(kind, "stamp")) {
            tree(kind, fields);
        } else if (is(kind, "clear")) {
            m.ClearUndoStack();
            d.model.clear();
        } else if (is(kind, "saved")) {
            m.SetClean();
            d.model.saved();
        } else if (is(kind, "limits")) {
            limits(fields);
        } else if (is(kind, "assign")) {
            assign(fields);
        } else if (is(kind, "resume")) {
            // A new writing session; nothing changes.
        } else {
            // An unknown kind stops the replay, while limits passes over unknown fields. A record
            // passed over could leave the later ones running on a state they were not written for.
            throw Failure{"unknown record kind '" + named(kind) + "'"};
        }
    }

    // Branching: turned on or off, a branch made the redo path, an abandoned entry gone
    // for the limits, the stamp of a state the journal's manager made.
    void tree(std::string_view kind, const Fields& fields) {
        if (kind == "branching") {
            const long long on = numberField(fields, "on", false);
            if (on > 1) throw Failure{"on= must be 0 or 1"};
            m.SetBranching(on == 1);
            // The map is keyed by entry pointers and is read only by select, which is refused
            // while branching is off. Clearing it keeps old entries from being taken for branch
            // starts if branching is turned on again.
            if (on == 0) d.sequences.clear();
            followTrims();
            return;
        }
        if (kind == "unbranch") {
            // Followed: the manager drops by the same rules; the count left is checked.
            if (findField(fields, "abandoned") && m.IsBranching()) {
                const long long left = numberField(fields, "abandoned", false);
                if (static_cast<long long>(m.GetAbandonedCount()) != left) {
                    throw Failure{"the replayed tree keeps " + std::to_string(m.GetAbandonedCount()) +
                                  " abandoned entries, the journal's " + std::to_string(left)};
                }
            }
            // The saved state may have gone with the dropped entries, so the model takes the clean
            // index the manager has now.
            d.model.setCleanIndex(m.GetCleanIndex());
            return;
        }
        const unsigned long long sequence = static_cast<unsigned long long>(numberField(fields, "seq", false));
        if (!m.IsBranching()) throw Failure{named(kind) + " while branching is off"};
        if (kind == "stamp") {
            const long long at = numberField(fields, "at", false);
            const long long time = numberField(fields, "time", true);
            // State 0 is the one before the first entry, so state N is the one that entry N-1
            // leads to: at=3 looks up entry 2. State 0 has no entry and is refused.
            ICommand* const entry = at > 0 ? m.GetEntry(static_cast<size_t>(at - 1)) : nullptr;
            if (!entry || !m.SetStateStamp(static_cast<size_t>(at), sequence, time)) {
                throw Failure{"state " + std::to_string(at) + " cannot be stamped " + std::to_string(sequence)};
            }
            // This replaces the number noteState gave the entry when it was made, so that a later
            // select finds the branch by the journal's number.
            d.sequences[entry] = sequence;
            return;
        }
        if (!d.groups.empty()) throw Failure{"select while a group is open"};
        size_t way = 0;
        HistoryBranch branch;
        // Stops at the first branch off the redo path whose first entry has the wanted number. If
        // there is none, GetBranch runs out with `way` equal to the branch count, which the next
        // check reads as not found.
        for (; m.GetBranch(way, &branch); ++way) {
            const auto known = d.sequences.find(branch.first);
            if (!branch.isRedoPath && known != d.sequences.end() && known->second == sequence) break;
        }
        if (way == m.GetBranchCount())
            throw Failure{"no branch starts with state " + std::to_string(sequence) + " here"};
        if (!m.SelectBranch(way)) throw Failure{"the branch could not be selected"};
        // Selecting a branch changes which entries can be redone. The model copies the manager's
        // new redo list and clean index instead of working them out itself.
        const std::list<ICommand*>& redo = detail::redoStackOf(m);
        d.model.replaceRedo(std::vector<ICommand*>(redo.begin(), redo.end()));
        d.model.setCleanIndex(m.GetCleanIndex());
    }

    void limits(const Fields& fields) {
        // Fields this version does not know are left alone: see the format's compatibility rule.
        long long depth = 0, budget = 0, minimum = 0;
        // Both fields are read and checked before either is applied, so a malformed budget= does
        // not leave a new depth behind.
        const bool hasDepth = findField(fields, "depth") != nullptr;
        const bool hasBudget = findField(fields, "budget") != nullptr;
        if (hasDepth) {
            depth = numberField(fields, "depth", true);
            // The value is cast to int for SetUndoDepth, and 2147483647 is the largest 32-bit int.
            // The lower bound -1 is the depth that rebuild sets to keep the manager from trimming.
            if (depth < -1 || depth > 2147483647LL) throw Failure{"depth= out of range"};
        }
        if (hasBudget) {
            budget = numberField(fields, "budget", false);
            minimum = findField(fields, "minimum") ? numberField(fields, "minimum", false) : 0;
        }
        if (hasDepth) {
            m.SetUndoDepth(static_cast<int>(depth));
            d.model.setDepth(static_cast<int>(depth));
        }
        if (hasBudget) m.SetCostBudget(static_cast<size_t>(budget), static_cast<size_t>(minimum));
        followTrims();
    }

    void recording(std::string_view kind, const Fields& fields) {
        size_t at = 0;
        std::string problem;
        // The handle is kept to the end of the method, because the command is still named and
        // compared by address after the manager may have merged, annulled or trimmed it.
        const RefCountedAutoPtr<ICommand> held = detail::readCommand(*d.registry, fields, at, problem, scratch);
        ICommand* const command = held.get();  // the handle's calls are not inline
        if (!command) throw Failure{problem};
        // Inside a group the command becomes a child of the innermost one, where the newest is at
        // the back. Outside it goes to the undo stack, where the newest is at the front. Size and
        // newest entry are taken from the same list before and after the run, and the comparison
        // shows what the manager did.
        const std::list<ICommand*>& undo = detail::undoStackOf(m);
        CBaseCommand* const top = d.groups.empty() ? nullptr : d.groups.back().complex;
        const std::vector<ICommand*>* const children = top ? &CInternalCommandUnlock::GetCommandList(top) : nullptr;
        const size_t before = children ? children->size() : undo.size();
        const ICommand* const newestBefore =
            children ? (children->empty() ? nullptr : children->back()) : (undo.empty() ? nullptr : undo.front());
        // Checked before the command runs, so a merge or annul on an empty list changes nothing.
        // It also means that `before` is at least 1 where 1 is taken from it below.
        if ((is(kind, "merge") || is(kind, "annul")) && !newestBefore)
            throw Failure{named(kind) + " with nothing to merge into"};
        if (!m.ExecuteCommand(command, true)) {
            throw Failure{std::string("the recorded command '") + command->GetName() + "' failed to run again"};
        }
        const size_t after = children ? children->size() : undo.size();
        const ICommand* const newest =
            children ? (children->empty() ? nullptr : children->back()) : (undo.empty() ? nullptr : undo.front());
        bool as = false;
        // Each kind has its own mark: a record makes the command the newest entry, a noop changes
        // neither size nor newest, a merge keeps the newest, and an annul takes it away, so that
        // four entries become three.
        if (is(kind, "record")) {
            // (Stored and trimmed at once by a depth of 0 or a budget: the trim record follows.)
            as = newest == command || (!children && undo.empty() && (m.GetUndoDepth() == 0 || m.GetCostBudget() != 0));
            if (as) d.model.record(command);
        } else if (is(kind, "noop")) {
            as = after == before && newest == newestBefore;
        } else {
            const bool annul = is(kind, "annul");
            // (A trim by the manager's own limits may follow; the trim records say so.)
            as = annul ? after + 1 == before || (!children && after <= before - 1) : newest == newestBefore;
            if (as) d.model.recordMerged(annul);
        }
        // The command has already run by now, so its effect on the document stays although the
        // model was not told of it.
        if (!as) throw Failure{"the manager did not take the command as the journal's did (" + named(kind) + ")"};
        followTrims();
        // Only a record outside a group puts a new entry on the undo stack. A merge, an annul or a
        // noop adds none, and a child belongs to its group's entry.
        if (is(kind, "record") && !children) noteState();
    }

    // The number the replaying history gave the state just made, until a stamp says
    // otherwise: a journal cut before its stamp still names the branch starting there.
    void noteState() {
        if (!m.IsBranching()) return;
        // The number of entries done is also the number of the state they lead to. GetEntry counts
        // from 0, so after the first command position 1 belongs to entry 0. With no entries there
        // is nothing to note.
        const size_t position = detail::undoStackOf(m).size();
        unsigned long long sequence = 0;
        ICommand* const entry = position > 0 ? m.GetEntry(position - 1) : nullptr;
        if (entry && m.GetStateStamp(position, &sequence, nullptr)) d.sequences[entry] = sequence;
    }

    void openGroup(const Fields& fields) {
        if (d.groups.size() >= detail::kMaxOpenGroups) {
            throw Failure{"groups nest more than " + std::to_string(detail::kMaxOpenGroups) +
                          " deep, more than the library supports"};
        }
        // Room is made before the manager opens the group, so the push_back below cannot run out
        // of memory with a group open but not listed. The steps grow, from 0 to 16 and then to 48,
        // so a deep nest does not copy the list at each level.
        if (d.groups.size() == d.groups.capacity()) d.groups.reserve(2 * d.groups.size() + 16);
        detail::ReplayGroup group;
        if (findField(fields, "type")) {
            size_t at = 0;
            std::string problem;
            RefCountedAutoPtr<ICommand> command = detail::readCommand(*d.registry, fields, at, problem, scratch);
            if (!command) throw Failure{problem};
            // The group needs the command as a CBaseCommand to hold children. The pointer owns
            // nothing; group.held keeps the object alive for as long as the group is listed.
            CBaseCommand* complex = dynamic_cast<CBaseCommand*>(command.get());
            if (!complex) throw Failure{"the group's command cannot hold children"};
            if (!m.OpenComplexWithCommand(complex, true, nullptr) || m.GetTopComplex() != complex) {
                throw Failure{"the group could not be opened"};
            }
            group.held = command;
            group.complex = complex;
        } else {
            const detail::FieldView* name = findField(fields, "name");
            // A missing name= opens the group with an empty name and is no failure.
            group.scope.reset(new ComplexCommandScope(&m, name ? named(name->value).c_str() : ""));
            if (!group.scope->IsOpen()) throw Failure{"the group could not be opened"};
            group.complex = group.scope->GetComplex();
        }
        d.model.open(group.complex, !group.held);
        // Worked out before the push_back, which makes the list non-empty and moves group.held
        // away. Only an outermost group opened by name is noted here.
        const bool entry = d.groups.empty() && !group.held;
        d.groups.push_back(std::move(group));
        followTrims();
        if (entry) noteState();
    }

    // The whole history from one record, every command built first.
    void assign(const Fields& fields) {
        if (!d.groups.empty()) throw Failure{"assign while a group is open"};
        const long long undoCount = numberField(fields, "undo", false);
        const long long redoCount = numberField(fields, "redo", false);
        const long long saved = numberField(fields, "saved", true);
        // The saved point is a state number, and there is one more state than there are entries:
        // with undo=2 and redo=1 it may be 0 to 3. -1 says that no state in the history is the
        // saved one.
        if (saved < -1 || saved > undoCount + redoCount) throw Failure{"saved= out of range"};
        std::vector<RefCountedAutoPtr<ICommand>> built;
        size_t at = 0;
        // Each command starts at a type= field, and readCommand moves `at` on past what it read.
        // The undo entries come first, oldest first, then the redo entries, next first: with
        // undo=2 and redo=1, commands 0 and 1 go to undo and command 2 to redo.
        for (long long i = 0; i < undoCount + redoCount; ++i) {
            std::string problem;
            while (at < fields.size() && fields[at].key != "type") ++at;
            RefCountedAutoPtr<ICommand> command = detail::readCommand(*d.registry, fields, at, problem, scratch);
            if (!command) throw Failure{problem};
            built.push_back(command);
        }
        std::vector<ICommand*> undo, redo;
        for (size_t i = 0; i < built.size(); ++i) {
            (i < static_cast<size_t>(undoCount) ? undo : redo).push_back(built[i].get());
        }
        // The model is assigned only after the rebuild, which throws if the manager does not take
        // the entries.
        rebuild(undo, redo, saved);
        d.model.assign(undo, redo, saved);
    }

    // After a record whose edit the manager may have made already (its own limits, a
    // no-op report): what it did not is made by remaking the history as the model says.
    void settle() {
        // If the manager already agrees, nothing is done. This is the cheap way out, and the only
        // one that works inside a group, since rebuild clears the history.
        if (d.model.matches(m) && d.model.cleanIndex() == m.GetCleanIndex()) return;
        if (!d.groups.empty()) throw Failure{"the history differs from the journal's while a group is open"};
        std::vector<ICommand*> undo(d.model.undo().begin(), d.model.undo().end());
        // The model keeps the next entry to redo at its back, while rebuild wants it first, hence
        // the reversed iterators.
        std::vector<ICommand*> redo(d.model.redo().rbegin(), d.model.redo().rend());
        const std::list<ICommand*>& now = detail::undoStackOf(m);
        const std::list<ICommand*>& nowRedo = detail::redoStackOf(m);
        // Only addresses are compared here. An entry the manager no longer lists may have been
        // released, so it must be ruled out before rebuild calls AddRef on it.
        for (ICommand* entry : undo) {
            if (std::find(now.begin(), now.end(), entry) == now.end())
                throw Failure{"an entry the journal keeps is gone"};
        }
        for (ICommand* entry : redo) {
            if (std::find(nowRedo.begin(), nowRedo.end(), entry) == nowRedo.end()) {
                throw Failure{"an entry the journal keeps is gone"};
            }
        }
        rebuild(undo, redo, d.model.cleanIndex());
    }

    // Makes the history `undo` (oldest first) and `redo` (next first) through public
    // calls, the saved point at `saved`: the undo entries are recorded without running,
    // the redo entries run and are undone again, so the document ends where it was.
    void rebuild(const std::vector<ICommand*>& undo, const std::vector<ICommand*>& redo, long long saved) {
        // A reference to each entry is taken before the history is cleared. Otherwise the manager
        // could hold the last one, and clearing would free the commands about to be put back.
        std::vector<RefCountedAutoPtr<ICommand>> held;
        held.reserve(undo.size() + redo.size());
        for (ICommand* command : undo) {
            command->AddRef();
            held.push_back(RefCountedAutoPtr<ICommand>(command));
        }
        for (ICommand* command : redo) {
            command->AddRef();
            held.push_back(RefCountedAutoPtr<ICommand>(command));
        }
        const int depth = m.GetUndoDepth();
        const size_t budget = m.GetCostBudget();
        const size_t minimum = m.GetMinimumUndoSteps();
        // Both limits are lifted so that the manager does not trim entries while they are put
        // back. The old values return once the history stands at its final position.
        m.SetUndoDepth(-1);
        m.SetCostBudget(0, 0);
        {
            // Clearing while not at the saved point makes it unreachable.
            RefCountedAutoPtr<ICommand> placeholder(new CBaseCommand(""));
            RecordCommand(&m, placeholder);
        }
        m.ClearUndoStack();
        const auto mark = [&](size_t position) {
            // A position is the number of entries done. With two undo entries, one redo entry and
            // saved=3, the mark is set after the redo entry has run and before it is undone again.
            // A saved point of -1 matches no position.
            if (saved == static_cast<long long>(position)) m.SetClean();
        };
        mark(0);
        for (size_t i = 0; i < undo.size(); ++i) {
            // Without the break the manager could merge an entry into the one before it, and the
            // sizes checked at the end would come out too small.
            breakRun();
            RecordCommand(&m, undo[i]);
            mark(i + 1);
        }
        for (size_t i = 0; i < redo.size(); ++i) {
            breakRun();
            if (!m.ExecuteCommand(redo[i], true)) throw Failure{"a redo entry failed while the history was remade"};
            mark(undo.size() + i + 1);
        }
        // The entries just run move to the redo side in their old order, and the document returns
        // to the state it had before the rebuild.
        if (m.UndoSteps(redo.size()) != redo.size()) throw Failure{"an undo failed while the history was remade"};
        if (budget != 0) m.SetCostBudget(budget, minimum);
        m.SetUndoDepth(depth);
        const std::list<ICommand*>& nowUndo = detail::undoStackOf(m);
        if (nowUndo.size() != undo.size() || detail::redoStackOf(m).size() != redo.size()) {
            throw Failure{"the manager did not take the entries back as they were"};
        }
    }

    // An empty group opened and closed leaves no trace but ends the merge run.
    void breakRun() {
        m.CreateComplex("", nullptr);
        m.CloseComplex();
    }

    // The manager's own limits trimmed the far ends: the trim records that follow say so too.
    void followTrims() {
        // The manager's oldest undo entry is at the back, the model's at the front. With five
        // entries in the model and three in the manager, a trim of the oldest two means that the
        // manager's back is the model's entry 2. With another entry there, the difference is no
        // trim, and the model is left as it is for a later check to find.
        const std::list<ICommand*>& undo = detail::undoStackOf(m);
        const std::deque<ICommand*>& expected = d.model.undo();
        if (undo.size() < expected.size() &&
            (undo.empty() ? d.groups.empty() : undo.back() == expected[expected.size() - undo.size()])) {
            d.model.trim(undo.size());
        }
        const std::deque<ICommand*>& expectedRedo = d.model.redo();
        if (expectedRedo.empty()) return;  // as after most records
        const std::list<ICommand*>& redo = detail::redoStackOf(m);
        // On the redo side the next entry must be the same in both, the manager's front and the
        // model's back. What is missing is then at the far end, and the model is cut to the
        // manager's size.
        if (redo.size() < expectedRedo.size() && (redo.empty() || redo.front() == expectedRedo.back())) {
            d.model.trimRedo(redo.size());
        }
    }

    void warn(size_t line, const std::string& what) {
        d.problems.push_back("line " + std::to_string(line) + ": " + what);
    }

    void refuse(size_t line, const std::string& what) {
        d.status = RecoveryStatus::kRefused;
        warn(line, what + "; nothing was replayed");
    }

    std::string restored() const {
        return d.replayed == 1 ? "1 record before it is restored"
                               : std::to_string(d.replayed) + " records before it are restored";
    }

    void stopAt(size_t line, const std::string& what) {
        d.status = RecoveryStatus::kStopped;
        warn(line, what + "; the replay stops here, " + restored());
    }

    detail::RecoveryState& d;
    CHistoryUndoManager& m;
    detail::ReadScratch scratch;  // reused from record to record
    std::string otherKind;        // a group journal's record as copies, reused
    std::vector<detail::Field> otherFields;
    // Null when a single history is replayed; records then go to apply instead.
    detail::RecordApplier* other = nullptr;
    const char* magic = detail::kJournalMagic;
    const char* version = detail::kJournalVersion;
};

}  // namespace

bool detail::replayRecord(RecoveryState& state, const std::string& kind, const std::vector<Field>& fields,
                          std::string& problem) {
    return Replayer(state).replayOne(kind, fields, problem);
}

bool detail::replayMatches(RecoveryState& state) { return Replayer(state).matches(); }

void detail::replayGroupJournal(RecoveryState& lines, const std::string& contents, const std::string& fingerprint,
                                RecordApplier& records) {
    Replayer(lines, records).run(contents, fingerprint);
}

JournalRecovery::JournalRecovery(CHistoryUndoManager* manager, const CommandRegistry* registry) : m_impl(new Impl) {
    m_impl->manager = manager;
    m_impl->registry = registry;
}

JournalRecovery::~JournalRecovery() {
    // The open groups are listed in m_impl, so they must be closed before it is deleted. The
    // manager must still exist at this point if any are open.
    CloseOpenGroups();
    delete m_impl;
}

RecoveryStatus JournalRecovery::ReplayFile(const std::string& path, const std::string& fingerprint) {
    // A recovery replays once. A second call is refused without touching the status, problems or
    // counts of the first.
    if (m_impl->status != RecoveryStatus::kNotRun) return RecoveryStatus::kRefused;
    std::string contents;
    std::string error;
    try {
        m_impl->path = path;
        // On success the file stays open and the path stays set, which CanContinue asks for. On
        // failure both are undone, and the status is set so that no other replay can follow.
        if (!m_impl->file.openExisting(path, error) || !m_impl->file.readAll(contents, error)) {
            m_impl->file.close();
            m_impl->path.clear();
            m_impl->status = RecoveryStatus::kRefused;
            m_impl->problems.push_back("line 1: " + error + "; nothing was replayed");
            return m_impl->status;
        }
    } catch (const std::bad_alloc&) {
        m_impl->file.close();
        m_impl->path.clear();
        m_impl->status = RecoveryStatus::kRefused;
        return m_impl->status;
    }
    // The status is still kNotRun here, as ReplayText requires; setting it earlier would make that
    // call refuse.
    return ReplayText(contents, fingerprint);
}

RecoveryStatus JournalRecovery::ReplayText(const std::string& contents, const std::string& fingerprint) {
    if (m_impl->status != RecoveryStatus::kNotRun) return RecoveryStatus::kRefused;
    // This must come before the Replayer is made, since its constructor dereferences the manager.
    if (!m_impl->manager || !m_impl->registry) {
        m_impl->status = RecoveryStatus::kRefused;
        m_impl->problems.push_back("line 1: no manager or no registry; nothing was replayed");
        return m_impl->status;
    }
    // Counts and positions in the records refer to the whole history, so entries or groups already
    // there would shift them.
    if (!detail::undoStackOf(*m_impl->manager).empty() || !detail::redoStackOf(*m_impl->manager).empty() ||
        m_impl->manager->GetComplexStackCount() != 0) {
        m_impl->status = RecoveryStatus::kRefused;
        m_impl->problems.push_back("line 1: the history must be empty, with no group open; nothing was replayed");
        return m_impl->status;
    }
    try {
        Replayer(*m_impl).run(contents, fingerprint);
    } catch (const std::bad_alloc&) {
        // Outside a record: splitting the text, the header, the final check.
        m_impl->status = m_impl->replayed == 0 ? RecoveryStatus::kRefused : RecoveryStatus::kStopped;
        m_impl->problems.push_back("out of memory while reading the journal; " + std::to_string(m_impl->replayed) +
                                   " records are restored");
    }
    return m_impl->status;
}

RecoveryStatus JournalRecovery::GetStatus() const { return m_impl->status; }

std::vector<std::string> JournalRecovery::GetProblems() const { return m_impl->problems; }

size_t JournalRecovery::GetRecordsReplayed() const { return m_impl->replayed; }

bool JournalRecovery::CanContinue() const {
    // A torn tail does not prevent continuing, but a stopped or refused replay does. Text given
    // straight to ReplayText has no path, so there is no file to go on with.
    return (m_impl->status == RecoveryStatus::kComplete || m_impl->status == RecoveryStatus::kCompleteTornTail) &&
           !m_impl->path.empty() && !m_impl->continued;
}

size_t JournalRecovery::GetOpenGroupCount() const { return m_impl->groups.size(); }

void JournalRecovery::CloseOpenGroups() {
    // The last group is the innermost, and closeGroup acts only on the manager's top one. The
    // group is taken off the list whatever the result, so the loop ends. With no manager the list
    // is empty and nothing is dereferenced.
    while (!m_impl->groups.empty()) {
        detail::closeGroup(*m_impl->manager, m_impl->groups.back());
        m_impl->groups.pop_back();
    }
}

}  // namespace journal
}  // namespace fwk
}  // namespace kest
