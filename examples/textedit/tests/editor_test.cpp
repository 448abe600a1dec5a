// The editor's parts: the readable form of texts, the edits under the history,
// the groups opened through scope objects, and the promise that a bad line
// changes nothing.
#include "describe.h"
#include "edit_commands.h"
#include "edit_manager.h"
#include "edit_params.h"
#include "editor.h"
#include "file_io.h"
#include "quoting_translator.h"
#include "session.h"

#include <kest/fwk/history.h>

#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using kest::fwk::ComplexCommandScope;
using kest::fwk::ICommand;
using kest::fwk::RefCountedAutoPtr;
using ::testing::HasSubstr;
using textedit::Document;
using textedit::EditManager;
using textedit::Editor;
using textedit::InputError;
using textedit::QuotingTranslator;

// One value and its canonical quoted form. The test below checks the pair in both directions, so
// `readable` must be exactly what ToReadable() produces, not merely a form that parses to `value`.
struct QuotingCase {
    std::string value;
    std::string readable;
};

TEST(QuotingTranslatorTest, ReadableFormsRoundTrip) {
    // The case with a NUL passes its length, 14, because a string built from the bare literal
    // would end after "nul". The last case splits its literal before the b because a hex escape
    // takes every hex digit that follows it: \xae and b together would be read as one escape.
    const std::vector<QuotingCase> cases = {
        {"", "\"\""},
        {"plain words", "\"plain words\""},
        {"line\nnext\ttab\rcr", "\"line\\nnext\\ttab\\rcr\""},
        {"say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
        {std::string("nul\0bell\a del\x7f", 14), "\"nul\\x00bell\\x07 del\\x7f\""},
        // Printable UTF-8 stays as it is, up to four bytes a character.
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        // Every other byte is escaped alone: stray, truncated, overlong, a surrogate,
        // beyond U+10FFFF, a C1 control, a bidirectional override.
        {"\xff\x80", "\"\\xff\\x80\""},
        {"\xc3 \xe2\x82", "\"\\xc3 \\xe2\\x82\""},
        {"\xc0\xaf\xe0\x80\xaf", "\"\\xc0\\xaf\\xe0\\x80\\xaf\""},
        {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
        {"\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},
        {"\xc2\x85", "\"\\xc2\\x85\""},
        {"a\xe2\x80\xae"
         "b",
         "\"a\\xe2\\x80\\xae"
         "b\""},
    };
    const QuotingTranslator translator;
    for (const QuotingCase& c : cases) {
        EXPECT_EQ(translator.ToReadable(c.value), c.readable);
        EXPECT_EQ(translator.FromReadable(c.readable), c.value) << c.readable;
    }
}

// Three lengths around the limit: exactly at it, where nothing is cut, over it with a character
// across the cut, and over it with Length::Full, which turns the cutting off.
TEST(QuotingTranslatorTest, ShortFormsCutLongTextsAtACharacterAndGiveTheirSize) {
    const QuotingTranslator translator;
    const std::string exact(textedit::kShortTextBytes, 'a');
    EXPECT_EQ(textedit::readableText(exact, translator), translator.ToReadable(exact));
    // The cut would fall inside the euro sign: the whole of it goes.
    const std::string longer = std::string(textedit::kShortTextBytes - 1, 'a') + "\xe2\x82\xac\n";
    // The size given is that of the whole text before quoting: 63 letters, 3 bytes of the euro
    // sign and 1 newline make 67. The literal therefore holds only while kShortTextBytes is 64.
    // The dots and the size stand outside the closing quote, so they can't be taken for text.
    EXPECT_EQ(textedit::readableText(longer, translator),
              "\"" + std::string(textedit::kShortTextBytes - 1, 'a') + "\"... (67 bytes)");
    EXPECT_EQ(textedit::readableText(longer, translator, textedit::Length::Full), translator.ToReadable(longer));
    // The same cut without quotes. The limit is inclusive: six bytes against 4 are cut, and four
    // bytes against 4 come back as they are.
    EXPECT_EQ(textedit::shortened("abcdef", 4), "abcd... (6 bytes)");
    EXPECT_EQ(textedit::shortened("abcd", 4), "abcd");
}

TEST(QuotingTranslatorTest, MalformedFormsAreRefused) {
    const std::vector<std::string> malformed = {
        "",         "no quotes", "\"unterminated",      "\"ends in a backslash\\", "\"bad \\q\"",
        "\"\\x4\"", "\"\\xg0\"", "\"closed\" and more",
    };
    const QuotingTranslator translator;
    for (const std::string& readable : malformed) {
        // Fresh strings on every pass: a `problem` left from the previous form would satisfy the
        // check below even if parse() gave no reason for this one.
        std::string value;
        std::string problem;
        EXPECT_FALSE(QuotingTranslator::parse(readable, value, problem)) << readable;
        EXPECT_FALSE(problem.empty()) << readable;
        // FromReadable() returns just a string and has no way to report a failure here, so it
        // hands a malformed form back unchanged. Code that must tell a bad form from a good one
        // needs parse(), which returns false and fills `problem`.
        EXPECT_EQ(translator.FromReadable(readable), readable);
    }
}

TEST(EditParamsTest, ReadableFormsGoThroughTheTranslator) {
    const QuotingTranslator translator;
    textedit::TextParam text("a\nb");
    textedit::NumberParam number(42);
    // The translator decides how a text is shown: with one the newline is quoted and escaped,
    // without one the raw value comes back. A number reads the same as plain digits, and a null
    // parameter gives "?" instead of being dereferenced.
    EXPECT_EQ(textedit::readableForm(&text, &translator), "\"a\\nb\"");
    EXPECT_EQ(textedit::readableForm(&text, nullptr), "a\nb");
    EXPECT_EQ(textedit::readableForm(&number, &translator), "42");
    EXPECT_EQ(textedit::readableForm(nullptr, &translator), "?");

    // The way back expects the form the translator writes: the text comes in quotes, with a
    // backslash and a t that become one tab, while the number is bare digits.
    text.SetParamFromReadableForm(&translator, {"\"x\\ty\""});
    EXPECT_EQ(text.value(), "x\ty");
    number.SetParamFromReadableForm(&translator, {"7"});
    EXPECT_EQ(number.value(), 7u);
    number.SetParamFromReadableForm(&translator, {"7x"});
    EXPECT_EQ(number.value(), 7u) << "a malformed number changes nothing";
}

/// One edit on a document that starts as "Hello world".
struct EditCase {
    const char* name;
    // A factory and not a ready command, because the loop makes a new document for each case and
    // the command must be built on that one. It returns a plain `new` pointer, which the caller
    // has to put in a RefCountedAutoPtr.
    std::function<ICommand*(Document&)> make;
    std::string after;
};

TEST(EditCommandsTest, EachEditIsUndoneAndRedoneExactly) {
    // "Hello world" has 11 bytes, so position 11 is its end and still a valid place to insert. The
    // numbers are a position and a count: deleting 5, 6 removes " world", and replacing 5, 0
    // removes nothing and so acts as an insert.
    const std::vector<EditCase> cases = {
        {"insert at the start", [](Document& d) { return new textedit::InsertText(d, 0, ">> "); }, ">> Hello world"},
        {"insert at the end", [](Document& d) { return new textedit::InsertText(d, 11, "!"); }, "Hello world!"},
        {"delete inside", [](Document& d) { return new textedit::DeleteRange(d, 5, 6); }, "Hello"},
        {"delete everything", [](Document& d) { return new textedit::DeleteRange(d, 0, 11); }, ""},
        {"replace longer", [](Document& d) { return new textedit::ReplaceText(d, 6, 5, "there"); }, "Hello there"},
        {"replace by nothing", [](Document& d) { return new textedit::ReplaceText(d, 0, 6, ""); }, "world"},
        {"replace nothing", [](Document& d) { return new textedit::ReplaceText(d, 5, 0, ","); }, "Hello, world"},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the history, so it is destroyed after it: the history keeps commands
        // that were built on this document.
        Document document;
        // Put in directly and not through the history, so the edit under test is the sole entry
        // and one undo must lead back to exactly this text.
        document.insert(0, "Hello world");
        EditManager history;
        RefCountedAutoPtr<ICommand> edit(c.make(document));
        ASSERT_TRUE(history.ExecuteCommand(edit, true));
        EXPECT_EQ(document.text(), c.after);
        ASSERT_TRUE(history.Undo());
        EXPECT_EQ(document.text(), "Hello world");
        // Redo after undo shows that the command still holds all it needs to apply itself a second
        // time, after its first run was taken back.
        ASSERT_TRUE(history.Redo());
        EXPECT_EQ(document.text(), c.after);
    }
}

TEST(EditCommandsTest, AnEditThatDoesNotFitChangesNothingAndIsNotRecorded) {
    Document document;
    document.insert(0, "abc");
    EditManager history;
    // Against "abc" with its 3 bytes: position 4 is past the end, where 3 would still fit.
    // Deleting 2 bytes from 2 would reach 4. Replacing at 4 is refused although its count is 0, so
    // the position is checked on its own.
    const std::vector<std::function<ICommand*()>> misfits = {
        [&] { return new textedit::InsertText(document, 4, "x"); },
        [&] { return new textedit::DeleteRange(document, 2, 2); },
        [&] { return new textedit::ReplaceText(document, 4, 0, "x"); },
    };
    // The misfits share one document and one history. That works because a refused edit must leave
    // both as they were, so the next one starts from the same "abc" and an empty history.
    for (const auto& make : misfits) {
        RefCountedAutoPtr<ICommand> edit(make());
        EXPECT_FALSE(history.ExecuteCommand(edit, true));
        EXPECT_EQ(document.text(), "abc");
        EXPECT_EQ(history.GetNextUndoCommand(), nullptr);
    }
}

TEST(EditCommandsTest, UndoRefusesWhenTheTextNoLongerHoldsTheEdit) {
    Document document;
    EditManager history;
    RefCountedAutoPtr<ICommand> edit(new textedit::InsertText(document, 0, "abc"));
    ASSERT_TRUE(history.ExecuteCommand(edit, true));
    // "xyz" is as long as "abc", so the range the undo would remove still fits the document.
    // Comparing the bytes is what reveals the change; a check of the length alone would let the
    // undo delete text it never inserted.
    document.replace(0, 3, "xyz");  // changed behind the history's back
    EXPECT_FALSE(history.Undo());
    EXPECT_EQ(document.text(), "xyz");
    EXPECT_EQ(history.GetNextUndoCommand(), nullptr) << "a failed undo drops the entry";
}

TEST(EditManagerTest, NestedScopeObjectsMakeOneUndoEntry) {
    Document document;
    EditManager history;
    {
        // A scope opens a group when it is constructed and closes it when it leaves its block, so
        // the braces in this test set the order: inner closes before outer. The checks between the
        // braces depend on where they stand.
        ComplexCommandScope outer(&history, "outer");
        RefCountedAutoPtr<ICommand> first(new textedit::InsertText(document, 0, "ab"));
        history.ExecuteCommand(first, true);
        {
            ComplexCommandScope inner(&history, "inner");
            EXPECT_TRUE(inner.IsOpen());
            EXPECT_EQ(history.GetComplexStackCount(), 2u);
            RefCountedAutoPtr<ICommand> second(new textedit::InsertText(document, 2, "cd"));
            history.ExecuteCommand(second, true);
        }
        // Leaving the inner block closed one level and left outer open, ready to take more edits.
        EXPECT_EQ(history.GetComplexStackCount(), 1u);
        EXPECT_STREQ(history.GetTopComplex()->GetName(), "outer");
    }
    EXPECT_EQ(history.GetComplexStackCount(), 0u);
    // Closing inner recorded it within outer and not as an entry of its own, so a single undo
    // takes back both "ab" and "cd".
    ASSERT_EQ(history.undoEntries().size(), 1u);
    EXPECT_STREQ(history.GetNextUndoCommand()->GetName(), "outer");
    ASSERT_TRUE(history.Undo());
    EXPECT_EQ(document.text(), "");

    history.CloseComplex();  // nothing open: nothing happens
    // The entry undone above is still the next one to redo, so the stray close neither recorded
    // anything nor dropped the redo side. Making one operand a std::string compares the characters
    // instead of two pointers.
    EXPECT_EQ(history.GetNextRedoCommand()->GetName(), std::string("outer"));
}

TEST(EditManagerTest, TheDepthHoldsAtEveryRecording) {
    Document document;
    EditManager history;
    history.SetUndoDepth(2);
    // Inserting at 0 puts the new text before the previous insert instead of going on from its
    // end, so these edits don't merge. Three entries would result, and the depth of 2 drops one of
    // them.
    for (int i = 0; i < 3; ++i) {
        RefCountedAutoPtr<ICommand> edit(new textedit::InsertText(document, 0, "x"));
        history.ExecuteCommand(edit, true);
    }
    EXPECT_EQ(history.undoEntries().size(), 2u);
    {
        ComplexCommandScope group(&history, "group");
        RefCountedAutoPtr<ICommand> edit(new textedit::InsertText(document, 0, "y"));
        history.ExecuteCommand(edit, true);
    }
    // A closing group counts as one recording like a plain edit: it becomes the newest entry and
    // pushes out an older "x", so the size stays at 2.
    ASSERT_EQ(history.undoEntries().size(), 2u);
    EXPECT_STREQ(history.GetNextUndoCommand()->GetName(), "group");

    // With depth 0 an edit is applied but leaves nothing to undo, and the entries recorded earlier
    // go too. Dropping entries does not touch the text, which still holds all five inserts:
    // "zyxxx".
    history.SetUndoDepth(0);
    RefCountedAutoPtr<ICommand> edit(new textedit::InsertText(document, 0, "z"));
    history.ExecuteCommand(edit, true);
    EXPECT_TRUE(history.undoEntries().empty());
    EXPECT_EQ(document.text(), "zyxxx");
}

TEST(EditManagerTest, MergedEditsUndoAndRedoExactly) {
    Document document;
    EditManager history;
    // Takes over the raw pointer at once, so a call can pass `new` directly, and checks that the
    // history accepted the edit.
    const auto apply = [&](ICommand* raw) {
        RefCountedAutoPtr<ICommand> edit(raw);
        EXPECT_TRUE(history.ExecuteCommand(edit, true));
    };
    apply(new textedit::InsertText(document, 0, "ab"));
    // Position 2 is where "ab" ends, so this insert goes on from the first and joins its entry.
    apply(new textedit::InsertText(document, 2, "cd"));
    apply(new textedit::DeleteRange(document, 3, 1));
    // Works like backspace on "abcd": the first delete took the d at 3, and this one takes the c
    // just before it. The deletes join each other but not the insert, which leaves two entries.
    apply(new textedit::DeleteRange(document, 2, 1));
    ASSERT_EQ(history.GetUndoCount(), 2u);  // the typing, and the two backspaces
    EXPECT_EQ(history.GetTotalCost(), 6u);  // "abcd" kept by the insert, "cd" by the delete
    // The index counts the entries that are applied: 0 undoes both, and 2 below redoes both. A
    // merged entry must move as one and give the exact text each way.
    history.SetIndex(0);
    EXPECT_EQ(document.text(), "");
    history.SetIndex(2);
    EXPECT_EQ(document.text(), "ab");
    apply(new textedit::InsertText(document, 2, "xyz"));
    apply(new textedit::DeleteRange(document, 2, 3));  // exactly what was inserted: no step left
    EXPECT_EQ(history.GetUndoCount(), 2u);
    EXPECT_EQ(document.text(), "ab");
}

/// An editor on a stream, with one helper that checks every observable at once.
class EditorTest : public ::testing::Test {
protected:
    // For lines that must succeed: an InputError is not caught here and would fail the test. Lines
    // expected to be refused call editor.execute() directly.
    void run(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) editor.execute(line);
    }
    // Checks the current buffer and its history. The number of open groups is asked twice, from
    // the history and from the editor, because the two must agree. An open group already counts
    // among `undoEntries`.
    void expectState(const std::string& text, size_t undoEntries, size_t redoEntries, size_t openGroups) {
        EXPECT_EQ(editor.document().text(), text);
        EXPECT_EQ(editor.history().undoEntries().size(), undoEntries);
        EXPECT_EQ(editor.history().redoEntries().size(), redoEntries);
        EXPECT_EQ(editor.history().GetComplexStackCount(), openGroups);
        EXPECT_EQ(editor.openGroupCount(), openGroups);
    }

    // Stands before `editor`, which is constructed with it: members are built in the order of
    // declaration and destroyed in reverse, so the stream exists for the editor's whole life.
    std::ostringstream out;
    Editor editor{out};
};

TEST_F(EditorTest, ABadLineChangesNothing) {
    // Builds a state with something to lose. The undo leaves "abc" with one redo entry, which the
    // insert inside the group drops. The result is "xabc", two undo entries (the first insert and
    // the open group), no redo and one group.
    run({"insert 0 abc", "insert 0 def", "undo", "begin group", "insert 0 x"});
    const std::string before = out.str();
    // The lines run one after another on the same editor, so one that changed anything would also
    // upset those after it. Some are well formed and refused because of the open group: undo,
    // clear and buffer with a new name are accepted by other tests when no group is open. With 4
    // bytes of text, position 5 is out of range.
    const std::vector<std::string> badLines = {
        "frobnicate",
        "undo 2",
        "quit now",
        "show me",
        "help me",
        "insert",
        "insert 0",
        "insert 5 x",
        "insert -1 x",
        "insert $x y",
        "insert 0 \"\"",
        "insert 0 \"a",
        "insert 0 \"\\q\"",
        "insert 0 \"a\" b",
        "delete 0",
        "delete 3 2",
        "delete 0 0",
        "delete 0 1 2",
        "replace 1",
        "replace 0 9 y",
        "begin",
        "end now",
        "cancel now",
        "undo",
        "redo",
        "clear",
        "depth 2",
        "undo 2 3",
        "undo x",
        "redo -1",
        "depth -2",
        "depth lots",
        "depth 3000000000",
        "depth 99999999999999999999",
        "buffer",
        "buffer other",
        "buffer a b",
        "buffers now",
        "replace-all",
        "replace-all a b",
    };
    for (const std::string& line : badLines) {
        SCOPED_TRACE(line);
        EXPECT_THROW(editor.execute(line), InputError);
        expectState("xabc", 2, 0, 1);
        EXPECT_EQ(out.str(), before) << "a bad line prints nothing";
        EXPECT_FALSE(editor.quitRequested());
    }
}

TEST_F(EditorTest, ABadStepCountChangesNothing) {
    // No group is open here, unlike in the test above, and there is one entry on each side: the
    // counts themselves must be what is refused, not the moment.
    run({"insert 0 abc", "insert 0 def", "undo"});
    const std::string before = out.str();
    // The messages are compared whole, so a change of wording has to be made here too. Twenty
    // nines exceed the largest 64-bit number, about 1.8e19, and must be reported as too large
    // instead of wrapping round. The open! line gets past the guard for unsaved changes, so it
    // shows that a failed read leaves the buffer alone.
    const std::vector<std::pair<std::string, std::string>> badLines = {
        {"undo x", "N must be a number, not \"x\""},
        {"undo -1", "N must not be negative, not \"-1\""},
        {"redo 0", "nothing to redo: N is 0"},
        {"undo 99999999999999999999", "N \"99999999999999999999\" is too large"},
        {"undo 1 2", "unexpected \"2\" after the arguments"},
        {"open", "missing FILE"},
        {"open! /no/such/dir/file", "cannot open /no/such/dir/file: No such file or directory"},
    };
    for (const auto& bad : badLines) {
        SCOPED_TRACE(bad.first);
        try {
            editor.execute(bad.first);
            ADD_FAILURE() << "accepted";
        } catch (const InputError& error) {
            EXPECT_EQ(error.what(), bad.second);
        }
        expectState("abc", 1, 1, 0);
        EXPECT_EQ(out.str(), before);
    }
}

TEST_F(EditorTest, StepsUndoAndRedoSeveralEntriesAndStopWhenTheHistoryRunsOut) {
    run({"insert 0 a", "insert 0 b", "insert 0 c"});
    // Empties the stream so that the comparison below sees the output of the next line alone.
    out.str("");
    run({"undo 2"});
    expectState("a", 1, 2, 0);
    // The steps are told newest first, one line for each, and the text is printed once after the
    // last of them.
    EXPECT_EQ(out.str(), "  undid insert position=0 text=\"c\"\n"
                         "  undid insert position=0 text=\"b\"\n"
                         "  text: \"a\"\n");
    out.str("");
    run({"redo 5"});
    // Five steps were asked for and two existed. Both are applied and kept, and the shortfall is
    // told as a note, not thrown as an InputError.
    expectState("cba", 3, 0, 0);
    EXPECT_THAT(out.str(), HasSubstr("  nothing more to redo after 2 of 5\n"));
}

/// A line, the prompt after it, and whether it printed a status line.
struct SaveStep {
    const char* line;
    const char* prompt;
    bool told;
};

TEST_F(EditorTest, ThePromptAndTheStatusFollowTheSavedPoint) {
    EXPECT_EQ(editor.prompt(), "textedit main> ") << "the empty text counts as saved";
    // One editor runs these steps in order, so each starts from the state the previous one left:
    // adding or moving a step changes what the later ones must show. In the prompt the star means
    // unsaved changes and the brackets hold the open groups.
    const std::vector<SaveStep> steps = {
        {"insert 0 a", "textedit main*> ", true},
        {"save", "textedit main> ", true},
        {"save", "textedit main> ", false},
        {"insert $ b", "textedit main*> ", true},
        {"undo", "textedit main> ", true},
        // An open group has its entry in the history, even while it is empty.
        {"begin g", "textedit main* [g]> ", true},
        {"end", "textedit main> ", true},
        {"undo", "textedit main*> ", true},
        {"redo", "textedit main> ", true},
        {"insert $ c", "textedit main*> ", true},
        // Passing the saved point in one step ends modified: nothing to tell.
        {"undo 2", "textedit main*> ", false},
        {"redo 1", "textedit main> ", true},
        // A point saved inside a group is lost with the next edit of the group.
        {"begin h", "textedit main* [h]> ", true},
        {"insert $ d", "textedit main* [h]> ", false},
        {"save", "textedit main [h]> ", true},
        {"insert $ e", "textedit main* [h]> ", true},
        {"end", "textedit main*> ", false},
        {"undo", "textedit main*> ", false},
        // Clearing keeps the text modified; an equal text is not the saved point.
        {"clear", "textedit main*> ", false},
        {"insert $ d", "textedit main*> ", false},
        {"save", "textedit main> ", true},
        // Cancelling a group undoes what a point saved inside it holds.
        {"begin k", "textedit main* [k]> ", true},
        {"insert $ x", "textedit main* [k]> ", false},
        {"save", "textedit main [k]> ", true},
        {"cancel", "textedit main*> ", true},
    };
    for (const SaveStep& step : steps) {
        SCOPED_TRACE(step.line);
        out.str("");
        run({step.line});
        EXPECT_EQ(editor.prompt(), step.prompt);
        // The status line appears when the star differs before and after the line, not whenever
        // the text is modified. Checking both ways also catches a status that is told without
        // need.
        EXPECT_EQ(out.str().find("  status: ") != std::string::npos, step.told) << out.str();
    }
    // The text at the end, traced: "a" is left after redo 1, group h is undone whole, the d
    // inserted after clear makes "ad", and cancelling k takes its x away again.
    EXPECT_EQ(editor.document().text(), "ad");
}

TEST_F(EditorTest, EndOrCancelWithoutBeginIsRefused) {
    for (const char* verb : {"end", "cancel"}) {
        SCOPED_TRACE(verb);
        EXPECT_THROW(editor.execute(verb), InputError);
        // A pair that matches is accepted, after which the same verb must be refused again:
        // closing the group used it up.
        run({"begin a", verb});
        EXPECT_THROW(editor.execute(verb), InputError);
        // An empty group leaves no entry, whether ended or cancelled. The second pass relies on
        // this, since it uses the same editor.
        expectState("", 0, 0, 0);
    }
}

TEST_F(EditorTest, CancelTakesBackTheInnermostGroupAndLeavesNoTrace) {
    // The undo leaves a redo entry on purpose, to show that a cancel does not bring it back.
    // Cancelling inner takes out its c and keeps the b of outer, which is still open and makes up
    // the one undo entry.
    run({"insert 0 a", "undo", "begin outer", "insert $ b", "begin inner", "insert $ c", "cancel"});
    expectState("b", 1, 0, 1);  // the redo entry went with the group's first edit
    EXPECT_EQ(editor.prompt(), "textedit main* [outer]> ");
    EXPECT_THAT(out.str(), HasSubstr("  cancelled group 'inner'\n  text: \"b\"\n"));
    run({"cancel"});
    expectState("", 0, 0, 0);
    EXPECT_EQ(editor.prompt(), "textedit main> ") << "back at the saved point";
}

TEST_F(EditorTest, GroupsNestAndAreUndoneAsOne) {
    run({"insert 0 [", "begin outer", "insert $ a", "begin inner", "insert $ b"});
    EXPECT_EQ(editor.prompt(), "textedit main* [outer/inner]> ");
    run({"end"});
    EXPECT_EQ(editor.prompt(), "textedit main* [outer]> ");
    run({"insert $ c", "end"});
    EXPECT_EQ(editor.prompt(), "textedit main*> ");
    // Two entries: the "[" and the group outer with inner inside it. The a was inserted right
    // where "[" ended, as merging typing is, but the start of the group keeps them apart.
    expectState("[abc", 2, 0, 0);
    run({"undo"});
    expectState("[", 1, 1, 0);
    run({"redo"});
    expectState("[abc", 2, 0, 0);
}

TEST_F(EditorTest, GroupsLeftOpenAreEndedWithTheirEditsKept) {
    run({"begin outer", "insert 0 a", "begin inner", "insert $ b"});
    // The names come innermost first, the order in which nested groups have to be closed.
    EXPECT_EQ(editor.endOpenGroups(), (std::vector<std::string>{"inner", "outer"}));
    expectState("ab", 1, 0, 0);
    run({"undo"});
    expectState("", 0, 1, 0);
}

TEST_F(EditorTest, ReplaceAllIsOneActionOverTheBuffersAndARefusedUndoChangesNothing) {
    // The replacement is started from the empty buffer and still reaches the other two: main
    // becomes "an pear" and notes becomes "pear".
    run({"insert 0 an apple", "buffer notes", "insert 0 apple", "buffer empty", "replace-all apple pear"});
    EXPECT_EQ(editor.prompt(), "textedit empty> ") << "nothing replaced there";
    // The "!" puts a newer edit on top of the replacement in main. Undo from notes, where the
    // replacement is still the newest entry, would have to take it back in main as well, beneath
    // that edit, and so is refused for both.
    run({"buffer main", "insert $ !", "buffer notes"});
    const std::string before = out.str();
    try {
        editor.execute("undo");
        ADD_FAILURE() << "the undo was not refused";
    } catch (const InputError& error) {
        EXPECT_THAT(error.what(), HasSubstr("buffer 'main' has newer edits on top"));
    }
    EXPECT_EQ(out.str(), before);
    expectState("pear", 2, 0, 0);
    EXPECT_THROW(editor.execute("replace-all plum fig"), InputError) << "found nowhere";
    // The first undo removes the "!", which frees the replacement. The second takes it back in
    // both buffers at once, so notes below has its "apple" and a redo entry without an undo of its
    // own.
    run({"buffer main", "undo", "undo"});
    expectState("an apple", 1, 2, 0);
    run({"buffer notes"});
    expectState("apple", 1, 1, 0);
    EXPECT_EQ(editor.prompt(), "textedit notes*> ");
}

TEST_F(EditorTest, ReplaceAllTakesQuotedWordsAndDeletesOnlyWhenToIsGiven) {
    run({"insert 0 keep a b keep"});
    // A missing second word is refused and not read as an empty one, which would delete every
    // match by accident. An empty first word and an unclosed quote are refused too.
    for (const char* bad : {"replace-all keep", "replace-all \"\" y", "replace-all \"keep x"}) {
        EXPECT_THROW(editor.execute(bad), InputError) << bad;
    }
    expectState("keep a b keep", 1, 0, 0);
    // Quotes let a word hold a space, and the editor turns the backslash and t into a tab. The
    // second line gives "" explicitly, which does delete: both "keep" go and the spaces around
    // them stay.
    run({"replace-all \"a b\" \"x\\ty\"", "replace-all keep \"\""});
    expectState(" x\ty ", 3, 0, 0);
}

TEST_F(EditorTest, OpenAndQuitRefuseToDropUnsavedChangesUnlessForced) {
    const std::string path = "editor_test_open.txt";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // editor opens it.
    std::ofstream(path, std::ios::binary) << "from disk";
    run({"insert 0 draft"});
    for (const std::string& line : {"open " + path, std::string("quit")}) {
        try {
            editor.execute(line);
            ADD_FAILURE() << line << " was not refused";
        } catch (const InputError& error) {
            EXPECT_THAT(error.what(), HasSubstr("unsaved changes of buffer 'main'")) << line;
        }
    }
    expectState("draft", 1, 0, 0);
    EXPECT_FALSE(editor.quitRequested());
    // A buffer without changes opens freely; quit still sees the other one.
    run({"buffer notes", "open " + path});
    // Opening a file replaces the text and starts with an empty history: no undo leads back to
    // what was there before.
    expectState("from disk", 0, 0, 0);
    EXPECT_THROW(editor.execute("quit"), InputError);
    EXPECT_EQ(editor.unsavedBuffers(), std::vector<std::string>{"main"});
    run({"buffer main", "open! " + path});
    expectState("from disk", 0, 0, 0);
    EXPECT_TRUE(editor.unsavedBuffers().empty());
    run({"quit"});
    EXPECT_TRUE(editor.quitRequested());
    std::remove(path.c_str());
}

TEST_F(EditorTest, QuitDroppingChangesLeavesWhateverIsUnsaved) {
    run({"insert 0 a", "buffer notes", "insert 0 b", "quit!"});
    EXPECT_TRUE(editor.quitRequested());
    // quit! asks to leave but neither saves the buffers nor marks them as saved, so they are still
    // listed afterwards.
    EXPECT_EQ(editor.unsavedBuffers(), (std::vector<std::string>{"main", "notes"}));
}

TEST_F(EditorTest, OnlyShowPrintsALongTextInFull) {
    const std::string text(100000, 'x');
    // As a script: its echo of the long line is shortened too.
    std::istringstream script("insert 0 " + text +
                              "\ninsert $ \" apple\"\nbuffer notes\nreplace-all apple pear\nbuffers\n"
                              "buffer main\nundo\nredo\ndelete 0 1\n");
    std::ostringstream err;
    // The editor and the session write to the same stream, so the size checked below covers the
    // echoes as well as the results.
    EXPECT_EQ(textedit::runSession(editor, script, out, err, textedit::SessionMode::Script), 0u);
    // Nine lines share fewer than 3000 bytes, while a single full print of the text would take
    // over 100000. The 100006 below is the 100000 letters and the 6 bytes of " apple".
    EXPECT_LT(out.str().size(), 3000u);
    EXPECT_THAT(out.str(), HasSubstr("... (100006 bytes)"));
    out.str("");
    run({"show"});
    // The script's delete took one x, which leaves 99999, and the redo put "pear" back before
    // that.
    EXPECT_THAT(out.str(), HasSubstr("text: \"" + std::string(99999, 'x') + " pear\"\n"));
}

TEST_F(EditorTest, QuotedTextsCarryEscapesAndBareTextsTheRestOfTheLine) {
    // A bare text keeps its inner spaces but loses those at the end of the line: "two  words" is
    // what goes in. A text that needs blanks at its end, like the tab here, has to be quoted. The
    // replace then removes "two" and leaves the two spaces.
    run({"insert 0 two  words  ", "insert $ \"\\n\\\"q\\\"\\t\"", "replace 0 3 \"\""});
    expectState("  words\n\"q\"\t", 2, 0, 0);  // the second insert went on from the first
    EXPECT_THAT(out.str(), HasSubstr("text: \"  words\\n\\\"q\\\"\\t\""));
}

TEST(SessionTest, BadLinesAreCountedAndTheSessionGoesOn) {
    std::ostringstream out;
    std::ostringstream err;
    Editor editor(out);
    std::istringstream in("insert 0 a\nnonsense\n\n# a comment\nbegin g\ninsert $ b\nquit!\ninsert $ never\n");
    EXPECT_EQ(textedit::runSession(editor, in, out, err, textedit::SessionMode::Interactive), 2u);
    EXPECT_EQ(err.str(), "line 2: unknown command \"nonsense\" (try help)\n"
                         "line 7: group 'g' was never ended; it is ended here and its edits are kept\n");
    EXPECT_EQ(editor.document().text(), "ab");
    EXPECT_THAT(out.str(), HasSubstr("textedit main* [g]> "));
}

TEST(SessionTest, OnlyTheEndOfInteractiveInputNamesTheUnsavedBuffers) {
    struct EndCase {
        textedit::SessionMode mode;
        const char* input;
        const char* told;
    };
    const std::vector<EndCase> cases = {
        {textedit::SessionMode::Interactive, "insert 0 a\nbuffer b\ninsert 0 b\n",
         "end of input: the unsaved changes of buffers 'main' and 'b' are dropped\n"},
        {textedit::SessionMode::Interactive, "insert 0 a\nsave\n", ""},
        {textedit::SessionMode::Interactive, "insert 0 a\nquit!\n", ""},
        {textedit::SessionMode::Script, "insert 0 a\n", ""},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.input);
        std::ostringstream out;
        std::ostringstream err;
        Editor editor(out);
        std::istringstream in(c.input);
        // Unsaved changes at the end of the input are told on `err` but are not counted as a
        // problem, so the result is 0 in every case. After quit! the user has chosen to drop them,
        // and a script is not told at all.
        EXPECT_EQ(textedit::runSession(editor, in, out, err, c.mode), 0u);
        EXPECT_EQ(err.str(), c.told);
    }
}

TEST(FileTest, BytesGoOutAndComeBackExactly) {
    const std::string path = "editor_test_bytes.bin";
    // Bytes that a text-mode stream would spoil on Windows: it turns \r\n into \n when reading and
    // takes \x1a for the end of the file. They come back unchanged when both directions use binary
    // mode.
    const std::string bytes("line\r\nnul\0end\x1a\xff", 16);
    textedit::writeFile(path, bytes);
    EXPECT_EQ(textedit::readFile(path), bytes);
    // Writing nothing over the longer file must leave it empty, with no old bytes behind, and
    // reading an empty file is no error.
    textedit::writeFile(path, "");
    EXPECT_EQ(textedit::readFile(path), "");
    std::remove(path.c_str());
}

TEST(FileTest, AFileThatCannotBeUsedIsNamedWithTheReason) {
    struct FileCase {
        std::string path;
        bool write;
        // Just the start of the message: what follows is the system's reason, whose wording
        // differs between platforms.
        std::string message;
    };
    std::vector<FileCase> cases = {
        {".", false, ". is a directory, not a file"},
        {".", true, ". is a directory, not a file"},
        {"no_such_file.txt", false, "cannot open no_such_file.txt: "},
        {"no_such_directory/file.txt", true, "cannot write no_such_directory/file.txt: "},
    };
#if defined(__linux__)
    // Opens, then fails on the first read.
    cases.push_back({"/proc/self/mem", false, "cannot read /proc/self/mem: "});
#endif
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            if (c.write) {
                textedit::writeFile(c.path, "x");
            } else {
                textedit::readFile(c.path);
            }
            ADD_FAILURE() << "not refused";
        } catch (const InputError& error) {
            EXPECT_THAT(error.what(), ::testing::StartsWith(c.message));
            // The expected beginnings that lead up to a reason end in a space, so a message with
            // no reason after them would end in one as well.
            EXPECT_NE(std::string(error.what()).back(), ' ') << "the reason is missing";
        }
    }
}

TEST(SessionTest, TheSampleSessionRunsWithoutAProblem) {
    std::ostringstream out;
    std::ostringstream err;
    Editor editor(out);
    std::istringstream in(textedit::sampleSession());
    // Script mode is needed for the check of the verbs below, since it is the mode that echoes the
    // lines as "> line".
    EXPECT_EQ(textedit::runSession(editor, in, out, err, textedit::SessionMode::Script), 0u);
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(editor.quitRequested());
    // Runs over the editor's own table of verbs, so a verb added there fails this test until the
    // sample session uses it.
    for (const textedit::VerbInfo& verb : Editor::verbs()) {
        // The newline ties the match to the start of an echoed line, so a verb that is merely
        // mentioned in other output does not count. The very first echo has no newline before it
        // and is not matched.
        EXPECT_THAT(out.str(), HasSubstr(std::string("\n> ") + verb.name)) << "the tour leaves out " << verb.name;
    }
}

}  // namespace
