// Recording a command into a group that lies inside it, or opening it as a child of
// such a group, would make it its own descendant: refused before anything runs, on
// both managers and whichever way the command arrives.
#include "support/log_sink.h"
#include "support/peek.h"
#include "support/probe.h"

#include <kest/fwk/base_command_manager.h>
#include <kest/fwk/undo_manager.h>

#include <gmock/gmock.h>

#include <ostream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace {

using kest::fwk::CBaseCommand;
using kest::fwk::CBaseCommandManager;
using kest::fwk::CBaseUndoManager;
using kest::fwk::ICommand;
using probe::childrenOf;
using probe::log;
using probe::LogSink;
using probe::Peek;
using probe::ProbeCommand;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Each value selects one manager call in run. Add and AddAdopting differ in AddCommand's flag:
// with true the caller keeps its own reference, with false it hands one over.
enum class Op { Execute, ExecuteUnrecorded, Add, AddAdopting, OpenAsChild, OpenAlone };

struct GuardCase {
    const char* label;
    /// Children held before anything opens, as parent-child pairs: "ZX" makes X a child of Z.
    std::string links;
    /// The commands open, outermost first; a '+' after one opened it as a child.
    std::string open;
    // One of 'X', 'Y' or 'Z'. The refusal branch in run expects log entries starting with "Z-", so
    // a refused row has to target Z.
    char target;
    Op op;
    bool refused;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of the struct's
// raw bytes.
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.label; }

// The bool in the parameter picks the manager: true runs the row on the undo manager, false on the
// plain one.
class CycleGuardTest : public probe::ProbeTest, public ::testing::WithParamInterface<std::tuple<GuardCase, bool>> {
protected:
    template <typename Manager>
    void run(const GuardCase& c);
};

template <typename Manager>
void CycleGuardTest::run(const GuardCase& c) {
    // A compile-time constant, because the blocks that use Undo and the undo and redo stacks must
    // be discarded when Manager is not an undo manager.
    constexpr bool undoing = std::is_base_of<CBaseUndoManager, Manager>::value;
    Manager manager;
    LogSink sink;
    manager.RegisterSink(&sink);
    ProbeCommand* x = new ProbeCommand("X");
    ProbeCommand* y = new ProbeCommand("Y");
    ProbeCommand* z = new ProbeCommand("Z");
    ProbeCommand* undone = new ProbeCommand("R");
    const std::vector<ProbeCommand*> all = {x, y, z, undone};
    // Any tag other than 'X' or 'Y' yields z, and the command tagged "R" cannot be reached from a
    // row.
    const auto commandFor = [&](char tag) { return tag == 'X' ? x : tag == 'Y' ? y : z; };
    if constexpr (undoing) {
        manager.ExecuteCommand(undone, true);
        manager.Undo();  // a redo entry that a refused recording must keep
    }
    // Read two characters at a time: "ZXXY" puts X into Z, then Y into X, so Z holds Y two levels
    // down.
    for (size_t at = 0; at + 1 < c.links.size(); at += 2) {
        commandFor(c.links[at])->AddCommand(commandFor(c.links[at + 1]), true);
    }
    // For "ZY+", Z is followed by 'Y' and opens alone; Y is followed by '+' and opens as a child
    // of Z. The extra step at the end of the body skips the '+'.
    for (size_t at = 0; at < c.open.size(); ++at) {
        const bool child = at + 1 < c.open.size() && c.open[at + 1] == '+';
        ASSERT_TRUE(manager.OpenComplexWithCommand(commandFor(c.open[at]), child, nullptr));
        at += child ? 1 : 0;
    }
    ProbeCommand* target = commandFor(c.target);
    // Read before the operation, since a successful open puts the target on top instead.
    CBaseCommand* innermost = manager.GetTopComplex();
    const std::vector<CBaseCommand*> stack(manager.complexStack().begin(), manager.complexStack().end());
    std::vector<std::vector<ICommand*>> children;
    for (ProbeCommand* each : all) children.push_back(childrenOf(each));
    // Counted before the handed-over reference is added, so a refusal that gives that reference
    // back ends at this number again.
    const int refs = target->refs();
    if (c.op == Op::AddAdopting) target->AddRef();  // the reference handed over
    log().clear();

    // Stays true for the two AddCommand forms, which yield no result; the check on it leaves them
    // out.
    bool returned = true;
    switch (c.op) {
    case Op::Execute: returned = manager.ExecuteCommand(target, true); break;
    case Op::ExecuteUnrecorded: returned = manager.ExecuteCommand(target, false); break;
    case Op::Add: manager.AddCommand(target, true); break;
    case Op::AddAdopting: manager.AddCommand(target, false); break;
    case Op::OpenAsChild: returned = manager.OpenComplexWithCommand(target, true, nullptr); break;
    case Op::OpenAlone: returned = manager.OpenComplexWithCommand(target, false, nullptr); break;
    }

    // Recorded means the target became a child of the innermost group. Unrecorded execution and
    // opening alone succeed without storing it anywhere, which is why they cannot close a cycle.
    const bool recorded = !c.refused && c.op != Op::ExecuteUnrecorded && c.op != Op::OpenAlone;
    const bool opened = !c.refused && (c.op == Op::OpenAsChild || c.op == Op::OpenAlone);
    if (c.op != Op::Add && c.op != Op::AddAdopting) {
        EXPECT_EQ(returned, !c.refused);
    }
    // With 2 references before an adopting add, the hand-over makes 3 and the refusal must log
    // exactly "Z-2". The other refused calls must log nothing.
    if (c.refused) {
        const std::vector<std::string> released = {"Z-" + std::to_string(refs)};
        EXPECT_THAT(log().take(), ElementsAreArray(c.op == Op::AddAdopting ? released : std::vector<std::string>{}))
            << "no action, no sink, only the handed-over reference given back";
        EXPECT_EQ(target->refs(), refs);
    } else if (c.op == Op::Execute || c.op == Op::ExecuteUnrecorded) {
        // The action has to come first in the log, ahead of any sink notification.
        EXPECT_EQ(log().events().front(), target->tag() + ".do");
    }
    if (recorded) {
        // The tag gives the index into children: 'X' is 0, 'Y' is 1, 'Z' is 2, matching the order
        // of all. The new child is expected last.
        children[static_cast<size_t>(static_cast<ProbeCommand*>(innermost)->tag()[0] - 'X')].push_back(target);
    }
    for (size_t at = 0; at < all.size(); ++at) {
        EXPECT_THAT(childrenOf(all[at]), ElementsAreArray(children[at])) << all[at]->tag();
    }
    std::vector<CBaseCommand*> stackAfter(stack);
    // The front of the complex stack is the innermost group, so a newly opened target goes in at
    // the beginning.
    if (opened) stackAfter.insert(stackAfter.begin(), target);
    EXPECT_THAT(std::vector<CBaseCommand*>(manager.complexStack().begin(), manager.complexStack().end()),
                ElementsAreArray(stackAfter));
    if constexpr (undoing) {
        EXPECT_THAT(manager.undoStack(), IsEmpty());
        // Storing into an open group drops the redo entry at once, while opening a child group
        // leaves it in place, as do refused and unrecorded calls.
        const bool cleared = recorded && c.op != Op::OpenAsChild;
        EXPECT_EQ(manager.redoStack().size(), cleared ? 0u : 1u);
        manager.ClearUndoStack();
    }

    while (manager.GetComplexStackCount() > 0) manager.CloseComplex();
    // The sink is declared after the manager and is destroyed first, so it must be unregistered
    // before the function ends.
    manager.UnregisterSink(&sink);
    // Parents hold references to their children, so all commands let go of theirs before the first
    // count is read; only the creation reference may then remain.
    for (ProbeCommand* each : all) each->ClearCommands();
    for (ProbeCommand* each : all) {
        EXPECT_EQ(each->refs(), 1) << each->tag();
        each->Release();
    }
}

TEST_P(CycleGuardTest, RefusesWhatWouldMakeACommandItsOwnDescendantAndNothingElse) {
    const GuardCase& c = std::get<0>(GetParam());
    if (std::get<1>(GetParam())) {
        run<Peek<CBaseUndoManager>>(c);
    } else {
        run<Peek<CBaseCommandManager>>(c);
    }
}

// Z is the command recorded or opened: the innermost group itself, its parent, or
// a closed command holding it two levels down; a closed command holding only
// another command shows the guard's other side.
const GuardCase kCases[] = {
    {"ItselfExecuted", "", "Z", 'Z', Op::Execute, true},
    {"ItselfAdded", "", "Z", 'Z', Op::Add, true},
    {"ItselfAdopted", "", "Z", 'Z', Op::AddAdopting, true},
    {"ItselfExecutedUnrecorded", "", "Z", 'Z', Op::ExecuteUnrecorded, false},
    {"ParentExecuted", "", "ZY+", 'Z', Op::Execute, true},
    {"ParentAdded", "", "ZY+", 'Z', Op::Add, true},
    {"ParentOpenedAsAChild", "", "ZY+", 'Z', Op::OpenAsChild, true},
    {"ParentOpenedAlone", "", "ZY+", 'Z', Op::OpenAlone, false},
    {"HolderExecuted", "ZXXY", "Y", 'Z', Op::Execute, true},
    {"HolderAdopted", "ZXXY", "Y", 'Z', Op::AddAdopting, true},
    {"HolderOpenedAsAChild", "ZXXY", "Y", 'Z', Op::OpenAsChild, true},
    {"HolderExecutedUnrecorded", "ZXXY", "Y", 'Z', Op::ExecuteUnrecorded, false},
    {"StrangerExecuted", "ZX", "Y", 'Z', Op::Execute, false},
    {"StrangerAdopted", "ZX", "Y", 'Z', Op::AddAdopting, false},
    {"StrangerOpenedAsAChild", "ZX", "Y", 'Z', Op::OpenAsChild, false},
};

// 15 rows times two managers make 30 tests.
INSTANTIATE_TEST_SUITE_P(Cases, CycleGuardTest, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<GuardCase, bool>>& p) {
                             // The suffix keeps the two runs of a row apart, as test names must be
                             // unique: "ItselfAdded_UndoManager" and "ItselfAdded_CommandManager".
                             return std::string(std::get<0>(p.param).label) +
                                    (std::get<1>(p.param) ? "_UndoManager" : "_CommandManager");
                         });

}  // namespace
