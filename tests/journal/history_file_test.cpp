// Persistent undo, all or nothing: a history that cannot be loaded whole leaves the
// document and the history as they were, and a loaded one has the saved entries.
#include "journal_host.h"
#include "support/scratch.h"

#include <kest/fwk/command_reports.h>
#include <kest/fwk/journal/history_file.h>

#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

using journal_host::Document;
using journal_host::Host;
using journal_host::put;
using journal_host::threeWays;
using journal_host::type;
using kest::fwk::ICommand;
using kest::fwk::RefCountedAutoPtr;
using kest::fwk::journal::LoadHistory;
using kest::fwk::journal::SaveHistory;
using ::testing::HasSubstr;

/// Appends "f"; its action fails (or throws) while the document says so.
class Fragile : public kest::fwk::CBaseCommand {
public:
    // The command keeps a reference and not a copy, so the document has to outlive the history
    // that holds it. Host declares its document ahead of its history, which gives that order when
    // both are destroyed.
    explicit Fragile(Document& document) : CBaseCommand("fragile"), m_document(document) {}
    const char* GetCommandIdentifier() const override { return "fragile"; }
    // Both refusals come before the text changes, so a failed or throwing run leaves the document
    // as it was. The switch is read at each run, which lets the same type succeed in the saving
    // document and fail in the loading one.
    bool DoAction() override {
        if (m_document.refuse == "throw") throw std::runtime_error("fragile threw");
        if (m_document.refuse == "fail") return false;
        m_document.text += "f";
        return true;
    }
    // Takes the last character off without looking at it: it relies on entries being undone in
    // reverse order, so that the "f" stands at the end again and the text is not empty.
    bool UndoAction() override {
        m_document.text.pop_back();
        return true;
    }

private:
    Document& m_document;
};

struct FragileHost : Host {
    FragileHost() {
        // The base constructor has registered put, number and text by now. The factory holds this
        // host's address, so the host has to stay in place while its registry is used.
        registry.RegisterCommand("fragile", [this] { return new Fragile(document); });
    }
};

/// A host whose puts merge: typing at the end is one step until the run ends.
struct MergingHost {
    MergingHost() {
        document.merges = true;
        journal_host::registerHost(registry, document);
    }
    std::string state() { return history.state(document); }
    // Puts the piece at the current end, which is what Put::MergeWith asks of a continuation:
    // after "a" at 0 the next piece goes to 1, equal to 0 + 1, and joins it.
    void type(const std::string& piece) {
        history.ExecuteCommand(RefCountedAutoPtr<ICommand>(
                                   new journal_host::Put(document, document.text.size(), piece)),
                               true);
    }

    Document document;
    journal_host::Manager history;
    kest::fwk::journal::CommandRegistry registry;
};

struct FailingLoad {
    const char* name;
    const char* refuse;  // what the fragile entry's action does on the way
    bool cleanBefore;
};

void PrintTo(const FailingLoad& row, std::ostream* out) { *out << row.name; }

class LoadHistoryFailureTest : public ::testing::TestWithParam<FailingLoad> {};

// The second redo entry's action fails or throws: the first one, done already, is
// undone again, and nothing of the file stays.
TEST_P(LoadHistoryFailureTest, LeavesTheDocumentAndTheHistoryAsTheyWere) {
    const FailingLoad& row = GetParam();
    const std::string path = scratch::file(std::string("fragile_") + row.name);
    std::string text;
    {
        FragileHost saving;
        saving.history.ExecuteCommand(put(saving.document, 0, "a"), true);
        saving.history.ExecuteCommand(put(saving.document, 1, "b"), true);
        saving.history.ExecuteCommand(RefCountedAutoPtr<ICommand>(new Fragile(saving.document)), true);
        // From "abf" back to "a": one entry is left to undo and two to redo, "b" first and the
        // fragile entry after it. A failure of the second therefore comes when "b" has already
        // changed the loading document.
        saving.history.UndoSteps(2);
        saving.history.SetClean();
        std::string error;
        ASSERT_TRUE(SaveHistory(path, &saving.history, &saving.registry, "doc", &error)) << error;
        text = saving.document.text;
    }
    FragileHost loading;
    loading.document.text = text;
    if (row.cleanBefore) loading.history.SetClean();
    // A depth other than the initial one shows in state(), so a failed load that left another
    // depth behind would be seen in the comparison below.
    loading.history.SetUndoDepth(7);
    const std::string before = loading.state();
    loading.document.refuse = row.refuse;
    std::string error;
    if (std::string(row.refuse) == "throw") {
        EXPECT_THROW(LoadHistory(path, &loading.history, &loading.registry, "doc", &error), std::runtime_error);
    } else {
        EXPECT_FALSE(LoadHistory(path, &loading.history, &loading.registry, "doc", &error));
        EXPECT_THAT(error, HasSubstr("the redo entry 'fragile' failed to run; nothing was loaded"));
    }
    EXPECT_EQ(loading.state(), before);
    // The start of an empty history is index 0 once it is marked saved, and -1 stands for no saved
    // point. state() tells just whether the history is clean, so the index is compared apart.
    EXPECT_EQ(loading.history.GetCleanIndex(), row.cleanBefore ? 0 : -1);

    loading.document.refuse.clear();  // and the same file loads once it can
    // The same manager is loaded again, which shows that the failed try left nothing behind that
    // blocks a later one.
    ASSERT_TRUE(LoadHistory(path, &loading.history, &loading.registry, "doc", &error)) << error;
    EXPECT_EQ(loading.history.GetUndoCount(), 1u);
    EXPECT_EQ(loading.history.GetRedoCount(), 2u);
    EXPECT_EQ(loading.document.text, "a");
    loading.history.RedoSteps(2);
    EXPECT_EQ(loading.document.text, "abf");
}

const FailingLoad kFailingLoads[] = {
    {"Fails", "fail", false},
    {"FailsAtTheSavedPoint", "fail", true},
    {"Throws", "throw", false},
    {"ThrowsAtTheSavedPoint", "throw", true},
};

INSTANTIATE_TEST_SUITE_P(Entries, LoadHistoryFailureTest, ::testing::ValuesIn(kFailingLoads),
                         [](const ::testing::TestParamInfo<FailingLoad>& row) { return std::string(row.param.name); });

TEST(LoadHistoryTest, LoadsEveryEntryAsSavedWithoutMergingThem) {
    const std::string path = scratch::file("unmerged");
    std::string saved;
    std::string text;
    {
        MergingHost saving;
        saving.type("a");
        saving.type("b");  // merged into "a"
        for (const char* piece : {"c", "d"}) {
            saving.history.Undo();  // the run ends: the next piece is a step of its own
            saving.history.Redo();
            saving.type(piece);
        }
        // The entries are now "ab", "c" and "d"; undoing one leaves "abc" with "d" to redo. The
        // loading document merges too, so entries added there by ordinary recording would join
        // into one "abc".
        saving.history.UndoSteps(1);
        ASSERT_EQ(saving.history.GetUndoCount(), 2u);
        ASSERT_EQ(saving.history.GetRedoCount(), 1u);
        std::string error;
        ASSERT_TRUE(SaveHistory(path, &saving.history, &saving.registry, "doc", &error)) << error;
        saved = saving.state();
        text = saving.document.text;
    }
    MergingHost loading;
    loading.document.text = text;
    std::string error;
    ASSERT_TRUE(LoadHistory(path, &loading.history, &loading.registry, "doc", &error)) << error;
    EXPECT_EQ(loading.state(), saved);
    loading.history.RedoSteps(1);
    EXPECT_EQ(loading.document.text, "abcd");
}

TEST(LoadHistoryTest, AHistoryTheManagerWouldTrimIsNotLoaded) {
    const std::string path = scratch::file("too_deep");
    std::string text;
    {
        Host saving;
        for (const char* piece : {"a", "b", "c"}) {
            saving.history.ExecuteCommand(put(saving.document, saving.document.text.size(), piece), true);
        }
        // Two undo entries and one redo entry: the undo stack alone would fit the depth of 2 set
        // below, but the three together exceed it.
        saving.history.UndoSteps(1);
        ASSERT_TRUE(SaveHistory(path, &saving.history, &saving.registry, "doc", nullptr));
        text = saving.document.text;
    }
    Host loading;
    loading.document.text = text;
    loading.history.SetUndoDepth(2);
    const std::string before = loading.state();
    std::string error;
    EXPECT_FALSE(LoadHistory(path, &loading.history, &loading.registry, "doc", &error));
    EXPECT_THAT(error, HasSubstr("did not keep the entries as saved"));
    EXPECT_EQ(loading.state(), before);
}

// --- a branching history's tree ----------------------------------------------

struct TreeFile {
    const char* name;
    std::function<void(Host&)> edit;
};

void PrintTo(const TreeFile& row, std::ostream* out) { *out << row.name; }

const TreeFile kTreeFiles[] = {
    {"ThreeWaysWithTheRedoPathSelected",
     [](Host& h) {
         threeWays(h);
         // A failed assertion in an edit returns from the lambda, not from the test, which then
         // goes on with the tree made so far.
         ASSERT_TRUE(h.history.SelectBranch(1));  // "c"
     }},
    {"BranchesUnderBranchesAndTheCurrentStateInside",
     [](Host& h) {
         // The states are a=1, b=2, c=3, then d=4 and e=5, both made after "a". Going to 3 makes
         // "abc" the current path again, and one undo stops at "ab", inside the tree.
         type(h, "a");
         type(h, "b");
         type(h, "c");
         h.history.UndoSteps(2);
         type(h, "d");
         h.history.Undo();
         type(h, "e");
         ASSERT_TRUE(h.history.GoToSequence(3));  // "abc"
         h.history.UndoSteps(1);
     }},
    {"SavedPointOnAnAbandonedBranch",
     [](Host& h) {
         type(h, "a");
         type(h, "b");
         h.history.SetClean();
         h.history.UndoSteps(2);
         // "c" starts from the beginning, so "a" and "b" leave the current path and take the saved
         // point, state 2, with them.
         type(h, "c");
     }},
    {"SavedPointOnTheCurrentPathWithBranchesBelowIt",
     [](Host& h) {
         type(h, "a");
         h.history.Undo();
         type(h, "b");
         h.history.SetClean();
         type(h, "c");
     }},
    {"NoBranchesYet", [](Host& h) { type(h, "a"); }},
};

class TreeFileTest : public ::testing::TestWithParam<TreeFile> {};

// The states, their numbers and times, the ways on, the saved point and the document
// come back; the document is where it was saved.
TEST_P(TreeFileTest, LoadsTheWholeTreeAsSaved) {
    const std::string path = scratch::file(std::string("tree_") + GetParam().name + ".history");
    Host writer;
    long long now = 5000;
    // The clock moves on at each reading, and the reader is left with its own clock and with
    // branching off. Equal times and an equal branching flag have to come from the file.
    writer.history.SetClock(journal_host::ticking, &now);
    writer.history.SetBranching(true);
    GetParam().edit(writer);
    std::string error;
    ASSERT_TRUE(SaveHistory(path, &writer.history, &writer.registry, "doc", &error)) << error;
    Host reader;
    reader.document.text = writer.document.text;
    ASSERT_TRUE(LoadHistory(path, &reader.history, &reader.registry, "doc", &error)) << error;
    EXPECT_EQ(journal_host::treeOf(reader), journal_host::treeOf(writer));
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Trees, TreeFileTest, ::testing::ValuesIn(kTreeFiles),
                         [](const ::testing::TestParamInfo<TreeFile>& row) { return std::string(row.param.name); });

TEST(TreeFileTest, ABranchingHistoryWithoutBranchesStillWritesAFileOfVersionOneWhenOff) {
    const std::string path = scratch::file("tree_off.history");
    Host writer;
    type(writer, "a");
    ASSERT_TRUE(SaveHistory(path, &writer.history, &writer.registry, "doc", nullptr));
    std::ifstream in(path);
    std::string header;
    std::getline(in, header);
    EXPECT_THAT(header, HasSubstr("basecommand-history 1 "));
    std::remove(path.c_str());
}

// An abandoned entry whose action fails on the way loads nothing: the document, the
// history and branching are as before.
TEST(TreeFileTest, ABranchEntryThatFailsLoadsNothing) {
    const std::string path = scratch::file("tree_failing.history");
    FragileHost writer;
    writer.history.SetBranching(true);
    // The fragile entry succeeds here and is undone; typing "a" from the same point makes it the
    // one abandoned entry. The current path does not contain it, so the failure below shows that
    // loading runs abandoned entries as well.
    writer.history.ExecuteCommand(RefCountedAutoPtr<ICommand>(new Fragile(writer.document)), true);
    writer.history.Undo();
    type(writer, "a");
    ASSERT_EQ(writer.history.GetAbandonedCount(), 1u);
    ASSERT_TRUE(SaveHistory(path, &writer.history, &writer.registry, "doc", nullptr));
    FragileHost reader;
    reader.document.text = writer.document.text;
    reader.document.refuse = "fail";
    const std::string before = reader.state();
    std::string error;
    EXPECT_FALSE(LoadHistory(path, &reader.history, &reader.registry, "doc", &error));
    EXPECT_THAT(error, HasSubstr("nothing was loaded"));
    EXPECT_EQ(reader.state(), before);
    // state() prints the two stacks but neither the branching flag nor the abandoned entries, so
    // these are checked on their own.
    EXPECT_FALSE(reader.history.IsBranching());
    EXPECT_EQ(reader.history.GetAbandonedCount(), 0u);
    std::remove(path.c_str());
}

}  // namespace
