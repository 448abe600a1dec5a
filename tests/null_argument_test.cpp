// Every pointer argument of the public interface given null: each call has a defined
// result, and none crashes.
#include "support/inspect.h"
#include "support/log_sink.h"
#include "support/probe.h"

#include <kest/fwk/base_command.h>
#include <kest/fwk/base_command_manager.h>
#include <kest/fwk/command.h>
#include <kest/fwk/undo_manager.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using kest::fwk::ApplicationComplexCommandMaker;
using kest::fwk::CBaseCommand;
using kest::fwk::CBaseCommandManager;
using kest::fwk::CBaseUndoManager;
using kest::fwk::ICommand;
using kest::fwk::ICommandManagerSink;
using kest::fwk::ICommandParam;
using kest::fwk::IParamIterator;
using kest::fwk::RefCountedAutoPtr;
using probe::childrenOf;
using probe::describe;
using probe::log;
using probe::LogSink;
using probe::Peek;
using probe::ProbeCommand;
using probe::ProbeParam;
using probe::RawProbe;
using ::testing::IsEmpty;

/// Counts every notification.
class CountingSink : public ICommandManagerSink {
public:
    void OnOpenComplex(CBaseCommand*, size_t) override { ++told; }
    void OnCloseComplex(CBaseCommand*, size_t) override { ++told; }
    void OnAddCommand(ICommand*, CBaseCommand*, size_t) override { ++told; }
    int told = 0;
};

/// An application manager that writes down the name it is opened with.
class ApplicationManager : public kest::fwk::CBaseUndoManager, public kest::fwk::IApplicationCommandManager {
public:
    // Hands back null and leaves the flag unwritten; the text notes just whether a name and a flag
    // pointer came in. Each open ends in "; " and a close in nothing, so one open and one close
    // read "open null no flag; close".
    CBaseCommand* OpenApplicationComplex(const char* name, bool* isOutermost) override {
        calls += name ? std::string("open '") + name + "' " : std::string("open null ");
        calls += isOutermost ? "flag; " : "no flag; ";
        return nullptr;
    }
    void CloseApplicationComplex() override { calls += "close"; }
    size_t GetApplicationComplexCount() override { return 0; }
    std::string calls;
};

/// The managers and a command a row works on; the sink hears both managers.
struct World {
    // The command starts with the single reference that World owns, so a row that leaves it alone
    // describes it as "C(1)". Any higher count in an expected text is a reference that a manager
    // has taken.
    World() : command(new ProbeCommand("C")) {
        plain.RegisterSink(&sink);
        undo.RegisterSink(&sink);
    }
    // Rows may leave groups open and commands recorded. The sink is declared after the managers
    // and so dies before them; closing the groups here lets whatever the closes report reach a
    // living sink. World's own reference to the command goes last, once the undo stack has been
    // emptied.
    ~World() {
        while (plain.GetComplexStackCount() > 0) {
            plain.CloseComplex();
        }
        while (undo.GetComplexStackCount() > 0) {
            undo.CloseComplex();
        }
        undo.ClearUndoStack();
        command->Release();
    }
    /// The command's parameters as "name=param|null" in order.
    std::string params() {
        // A stored null prints as "'x'=null " while an absent name prints nothing, which is how a
        // row tells the two apart. Each entry ends in a space, so a row can append its own text
        // directly.
        std::string text;
        IParamIterator* iterator = command->GetAllParams();
        for (; !iterator->IsEnd(); iterator->Next()) {
            std::string name;
            ICommandParam* param = nullptr;
            iterator->GetCurrent(name, param);
            text += "'" + name + "'=" + (param ? "param " : "null ");
        }
        delete iterator;
        return text;
    }
    // The count adds up both managers: a row that causes one notification on each reads "told 2".
    std::string told() const { return "told " + std::to_string(sink.told); }

    Peek<CBaseCommandManager> plain;
    Peek<CBaseUndoManager> undo;
    CountingSink sink;
    ProbeCommand* command;
};

std::string yesNo(bool value) { return value ? "true" : "false"; }

struct Case {
    const char* call;
    std::function<std::string(World&)> run;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the call's text for a failing row
// instead of the bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.call; }

// Each row runs on a fresh World and returns one text that is compared whole, so rows do not
// depend on their order. A row's text has to capture results and state before it returns, as the
// World is destroyed right after the comparison.
const Case kCases[] = {
    // Commands and parameters
    {"CBaseCommand(null)",
     [](World&) {
         RefCountedAutoPtr<ICommand> command(new CBaseCommand(nullptr));
         return std::string("'") + command->GetName() + "'";
     },
     "''"},
    {"SetName(null)",
     [](World& w) {
         w.command->SetName(nullptr);
         return std::string("'") + w.command->GetName() + "'";
     },
     "''"},
    {"AddParam(null, param) and GetParam(null)",
     [](World& w) {
         ProbeParam* param = new ProbeParam("p");
         // Null and "" must reach the same entry, so the parameter stored under null is looked up
         // both ways and listed under ''.
         w.command->AddParam(nullptr, param);
         return w.params() + yesNo(w.command->GetParam(nullptr) == param) + " " +
                yesNo(w.command->GetParam("") == param);
     },
     "''=param true true"},
    {"AddParam(name, null)",
     [](World& w) {
         w.command->AddParam("x", nullptr);
         return w.params() + yesNo(w.command->GetParam("x") == nullptr);
     },
     "'x'=null true"},
    {"AddParam(null, null) replacing a parameter under the empty name",
     [](World& w) {
         w.command->AddParam("", new ProbeParam("old"));
         // The replacement deletes "old", which is the one event expected, yet the entry itself
         // stays and now holds null: "''=null 1 event".
         w.command->AddParam(nullptr, nullptr);
         return w.params() + std::to_string(probe::log().take().size()) + " event";
     },
     "''=null 1 event"},
    {"GetParam(null) with nothing stored",
     [](World& w) { return yesNo(w.command->GetParam(nullptr) == nullptr) + " " + w.params(); }, "true "},
    {"AddCommand(null, addRef) both ways",
     [](World& w) {
         // AddCommand drops null whatever addRef says, so the command still shows no child list
         // and counts as empty. InsertCommandAt in the next row differs: it stores the null.
         w.command->AddCommand(nullptr, true);
         w.command->AddCommand(nullptr, false);
         return describe(w.command) + " empty " + yesNo(w.command->IsEmpty());
     },
     "C(1) empty true"},
    {"InsertCommandAt(0, null) before a child, then RemoveCommand(null)",
     [](World& w) {
         ProbeCommand* child = new ProbeCommand("K");
         // With addRef false the command takes over the child's creation reference, which keeps it
         // at K(1). The null then goes in front as a real entry, "[null,K(1)]", and
         // RemoveCommand(null) takes out that entry and leaves K.
         w.command->AddCommand(child, false);
         w.command->InsertCommandAt(0, nullptr, true);
         const std::string inserted = describe(w.command);
         w.command->RemoveCommand(nullptr);
         return inserted + " then " + describe(w.command);
     },
     "C(1)[null,K(1)] then C(1)[K(1)]"},
    {"RemoveCommand(null) without a null child",
     [](World& w) {
         w.command->AddCommand(new ProbeCommand("K"), false);
         w.command->RemoveCommand(nullptr);
         return describe(w.command);
     },
     "C(1)[K(1)]"},
    {"ICommand defaults with null",
     [](World&) {
         RawProbe* raw = new RawProbe("R");
         // A command that relies on the ICommand defaults may return null from GetAllParams, so a
         // caller must check before iterating. A base command returns an iterator even when it has
         // no parameters.
         raw->AddParam(nullptr, nullptr);
         const std::string result =
             yesNo(raw->GetParam(nullptr) == nullptr) + " " + yesNo(raw->GetAllParams() == nullptr);
         raw->Release();
         return result;
     },
     "true true"},
    {"ICommandParam readable forms with a null translator",
     [](World&) {
         ProbeParam param("p");
         // The vector starts with one known entry so that clearing, overwriting or appending would
         // all show: "kept 1" means that neither call touched it.
         std::vector<std::string> out(1, "kept");
         param.GetParamInReadableForm(nullptr, out);
         param.SetParamFromReadableForm(nullptr, out);
         return out.front() + " " + std::to_string(out.size());
     },
     "kept 1"},
    {"RefCountedAutoPtr of null, copied and assigned",
     [](World& w) {
         RefCountedAutoPtr<ICommand> empty(nullptr);
         RefCountedAutoPtr<ICommand> copy(empty);
         RefCountedAutoPtr<ICommand> held(w.command);
         // Constructing the pointer from a raw command adds no reference, so this one is added for
         // it. The count goes from 1 to 2 and back to 1 when the assignment releases it; without
         // this line the assignment would give up World's only reference.
         w.command->AddRef();
         held = empty;  // releases the command once
         return yesNo(empty.get() == nullptr && copy.get() == nullptr && held.get() == nullptr) + " " +
                describe(w.command);
     },
     "true C(1)"},
    // Managers
    {"ExecuteCommand(null, record) on both managers",
     [](World& w) {
         return yesNo(w.plain.ExecuteCommand(nullptr, true)) + " " + yesNo(w.undo.ExecuteCommand(nullptr, true)) + " " +
                yesNo(w.undo.ExecuteCommand(nullptr, false)) + " " + describe(w.undo) + " " + w.told();
     },
     "false false false complex[] undo[] redo[] told 0"},
    {"InternalExecuteCommand(null) and AddCommand(null) hooks",
     [](World& w) {
         // The undo manager's hook is called just when the plain manager's returns false, so the
         // result "false" also shows that both were called.
         const bool ran = w.plain.InternalExecuteCommand(nullptr) || w.undo.InternalExecuteCommand(nullptr);
         w.plain.AddCommand(nullptr, true);
         w.undo.AddCommand(nullptr, true);
         return yesNo(ran) + " " + describe(w.undo) + " " + w.told();
     },
     "false complex[] undo[] redo[] told 0"},
    {"CreateComplex(null name, null isOutermost) on both managers",
     [](World& w) {
         // A null name becomes the empty name, hence "(2)" with nothing before the count. The
         // group is listed as open and on the undo stack at once: CreateComplex records it on
         // opening, not on closing.
         const CBaseCommand* plainComplex = w.plain.CreateComplex(nullptr, nullptr);
         const CBaseCommand* undoComplex = w.undo.CreateComplex(nullptr, nullptr);
         return std::string("'") + plainComplex->GetName() + "' '" + undoComplex->GetName() + "' " + describe(w.undo) +
                " " + w.told();
     },
     "'' '' complex[(2)] undo[(2)] redo[] told 2"},
    {"OpenComplexWithCommand(null) writes isOutermost and refuses",
     [](World& w) {
         // The flag is set to the opposite of the expected value before each checked call, false
         // here and true before the nested one, so a call that refuses without writing it would be
         // noticed.
         bool outermost = false;
         const bool openedFirst = w.undo.OpenComplexWithCommand(nullptr, true, &outermost);
         std::string result = yesNo(openedFirst) + " " + yesNo(outermost);
         w.undo.CreateComplex("G", nullptr);
         outermost = true;
         // The plain manager has no group open and gets no flag; it must refuse for the undo
         // manager's call to be reached. That second call runs inside "G", so it writes false.
         const bool openedNested = w.plain.OpenComplexWithCommand(nullptr, true, nullptr) ||
                                   w.undo.OpenComplexWithCommand(nullptr, false, &outermost);
         return result + " " + yesNo(openedNested) + " " + yesNo(outermost) + " " + describe(w.undo);
     },
     "false true false false complex[G(2)] undo[G(2)] redo[]"},
    {"OpenComplexWithCommand(command, null isOutermost)",
     [](World& w) {
         // The count of 2 is World's reference plus the one asked for with addRef. Unlike a group
         // from CreateComplex, this one is open without being on the undo stack.
         const bool opened = w.undo.OpenComplexWithCommand(w.command, true, nullptr);
         return yesNo(opened) + " " + describe(w.undo);
     },
     "true complex[C(2)] undo[] redo[]"},
    {"RegisterSink(null) and UnregisterSink(null), then a notification",
     [](World& w) {
         w.plain.RegisterSink(nullptr);
         w.undo.RegisterSink(nullptr);
         w.plain.UnregisterSink(nullptr);
         // The null sinks were registered before these calls, so a stored null would be met while
         // notifying. The real sink hears one notification from each manager. "C(2)" is World's
         // reference plus the undo stack's: the plain manager, with no group open, keeps none.
         w.undo.ExecuteCommand(w.command, true);
         w.plain.ExecuteCommand(w.command, true);
         return describe(w.undo) + " " + w.told();
     },
     "complex[] undo[C(2)] redo[] told 2"},
    {"ApplicationComplexCommandMaker(null manager)",
     [](World&) {
         { ApplicationComplexCommandMaker scope(nullptr, "x"); }
         return std::string("nothing called");
     },
     "nothing called"},
    {"ApplicationComplexCommandMaker(manager, null name)",
     [](World&) {
         // The inner braces end the scope object before the text is read, so "close" is already in
         // it, and the manager outlives the object that calls it.
         ApplicationManager manager;
         { ApplicationComplexCommandMaker scope(&manager, nullptr); }
         return manager.calls;
     },
     "open null no flag; close"},
};

// ProbeTest already brings the GoogleTest base class, so the parameter comes from
// WithParamInterface; TestWithParam would add that base a second time.
class NullArgumentTest : public probe::ProbeTest, public ::testing::WithParamInterface<Case> {};

TEST_P(NullArgumentTest, HasADefinedResult) {
    const Case& c = GetParam();
    // The World lives in the test body, so its commands and managers are gone before the fixture's
    // TearDown runs.
    World w;
    EXPECT_EQ(c.run(w), c.expected) << c.call;
}

INSTANTIATE_TEST_SUITE_P(EveryPointerArgument, NullArgumentTest, ::testing::ValuesIn(kCases));

using NullCommandTest = probe::ProbeTest;

TEST_F(NullCommandTest, NullCommandIsNeitherRunNorRecorded) {
    CBaseCommandManager manager;
    LogSink sink;
    manager.RegisterSink(&sink);
    CBaseCommand* group = manager.CreateComplex("G", nullptr);
    // Drops whatever registering the sink and opening the group logged, so that the empty log
    // below speaks for the two ExecuteCommand calls alone.
    log().clear();

    EXPECT_FALSE(manager.ExecuteCommand(nullptr, true));
    EXPECT_FALSE(manager.ExecuteCommand(nullptr, false));

    EXPECT_THAT(log().take(), IsEmpty());
    // The group is open during both calls, so a recorded null would have become its child. It is
    // read before the close because the test holds no reference of its own to it.
    EXPECT_THAT(childrenOf(group), IsEmpty());
    manager.CloseComplex();
    // The sink is destroyed before the manager, so it is taken off first.
    manager.UnregisterSink(&sink);
}

// Debug builds stop a null command here; release builds hand out an empty list,
// emptied at every call.
TEST(NullArgumentDeathTest, GetCommandListOfNullIsStoppedInDebugBuilds) {
    // In a debug build the call must die with "null command" in its error output. With NDEBUG the
    // macro simply runs the statement, and the block below checks the result.
    EXPECT_DEBUG_DEATH(kest::fwk::CInternalCommandUnlock::GetCommandList(nullptr), "null command");
#ifdef NDEBUG
    std::vector<ICommand*>& list = kest::fwk::CInternalCommandUnlock::GetCommandList(nullptr);
    // Dirties the list on purpose: if the next call did not empty it, the null pushed here would
    // still be in it.
    list.push_back(nullptr);
    EXPECT_TRUE(kest::fwk::CInternalCommandUnlock::GetCommandList(nullptr).empty()) << "emptied at every call";
#endif
}

}  // namespace
