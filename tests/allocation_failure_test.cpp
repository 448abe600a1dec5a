// Every allocating operation, failed at each of its allocations in turn: the
// std::bad_alloc reaches the caller, nothing leaks, no reference is lost or taken
// twice, and the state is the one before the call.
#include "support/allocation_sweep.h"
#include "support/failing_alloc.h"
#include "support/inspect.h"
#include "support/probe.h"

#include <kest/fwk/base_command.h>
#include <kest/fwk/base_command_manager.h>
#include <kest/fwk/undo_manager.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <vector>

namespace {

using kest::fwk::CBaseCommand;
using kest::fwk::CBaseCommandManager;
using kest::fwk::CBaseUndoManager;
using kest::fwk::ICommand;
using kest::fwk::ICommandManagerSink;
using kest::fwk::ICommandParam;
using kest::fwk::IParamIterator;
using probe::describe;
using probe::Peek;

// Longer than any short-string buffer, so that copying it allocates.
const char* const kLongName = "a name far too long for the short string buffer";

/// A command that counts itself among the probes alive but, unlike the probes,
/// allocates nothing in AddRef and Release: a failure injected there would be the
/// host's, not the library's.
class QuietCommand : public CBaseCommand {
public:
    explicit QuietCommand(const char* name) : CBaseCommand(name) { ++probe::aliveCount(); }

protected:
    ~QuietCommand() override { --probe::aliveCount(); }
};

/// A parameter counted among the probes alive that allocates nothing.
class QuietParam : public ICommandParam {
public:
    QuietParam() { ++probe::aliveCount(); }
    ~QuietParam() override { --probe::aliveCount(); }
    const char* GetTypeName() const override { return "quiet"; }
    ICommandParam* Clone() const override { return new QuietParam; }
    size_t GetCount() const override { return 1; }
    ICommandParam* GetAt(size_t) override { return nullptr; }
};

/// Counts notifications without allocating; `onAdd` lets a case react to them.
class CountingSink : public ICommandManagerSink {
public:
    void OnOpenComplex(CBaseCommand*, size_t) override { ++opens; }
    void OnCloseComplex(CBaseCommand*, size_t) override { ++closes; }
    void OnAddCommand(ICommand*, CBaseCommand*, size_t) override {
        ++adds;
        if (onAdd) {
            onAdd();
        }
    }
    std::string counts() const {
        return "o" + std::to_string(opens) + " c" + std::to_string(closes) + " a" + std::to_string(adds);
    }

    int opens = 0;
    int closes = 0;
    int adds = 0;
    std::function<void()> onAdd;
};

/// Everything one attempt works on: a plain and an undo manager with a sink each,
/// commands A, B, X held by the world, and room for the results of an operation.
/// Torn down after each attempt, which must then leave nothing alive.
struct World {
    World() : a(make("A")), b(make("B")), x(make("X")) {
        plain.RegisterSink(&plainSink);
        undo.RegisterSink(&undoSink);
    }
    ~World() {
        undoSink.onAdd = nullptr;
        delete iterator;
        delete pending;
        copiedPlain.reset();
        copiedUndo.reset();
        while (plain.GetComplexStackCount() > 0) {
            plain.CloseComplex();
        }
        while (undo.GetComplexStackCount() > 0) {
            undo.CloseComplex();
        }
        undo.ClearUndoStack();
        for (QuietCommand* command : commands) {
            command->Release();
        }
    }

    QuietCommand* make(const char* name) {
        commands.push_back(new QuietCommand(name));
        return commands.back();
    }
    /// A command with `count` children whose list is full, so the next entry reallocates.
    QuietCommand* withFullList(const char* name, size_t count) {
        QuietCommand* command = make(name);
        for (size_t i = 0; i < count; ++i) {
            command->AddCommand(x, true);
        }
        kest::fwk::CInternalCommandUnlock::GetCommandList(command).shrink_to_fit();
        return command;
    }

    /// Every observable: the managers' stacks, each command with its count, children,
    /// name, flag and parameters, and the sinks' counts.
    std::string state() {
        std::string out = "plain{" + describe(plain) + " " + plainSink.counts() + "} undo{" + describe(undo) + " " +
                          undoSink.counts() + "}";
        if (copiedPlain) {
            out += " copiedPlain{" + describe(*copiedPlain) + "}";
        }
        if (copiedUndo) {
            out += " copiedUndo{" + describe(*copiedUndo) + "}";
        }
        for (QuietCommand* command : commands) {
            out += " " + describe(command) + "'" + command->GetName() + "'" + (command->IsTransient() ? "T" : "");
            IParamIterator* params = command->GetAllParams();
            for (; !params->IsEnd(); params->Next()) {
                std::string name;
                ICommandParam* param = nullptr;
                params->GetCurrent(name, param);
                out += " {" + name + (param == pending ? "=pending" : param ? "=param" : "=null") + "}";
            }
            delete params;
        }
        return out;
    }

    Peek<CBaseCommandManager> plain;
    Peek<CBaseUndoManager> undo;
    CountingSink plainSink;
    CountingSink undoSink;
    CountingSink extraSink;
    std::vector<QuietCommand*> commands;
    QuietCommand* a;
    QuietCommand* b;
    QuietCommand* x;
    QuietCommand* made = nullptr;        // a command an operation created
    ICommandParam* pending = nullptr;    // a parameter the world owns until it is stored
    IParamIterator* iterator = nullptr;  // an iterator an operation obtained
    std::unique_ptr<Peek<CBaseCommandManager>> copiedPlain;
    std::unique_ptr<Peek<CBaseUndoManager>> copiedUndo;
    std::string text;  // text an operation wrote
};

/// One operation under test: how to prepare the world, the call, and an optional
/// check of what only a further call can show.
struct Case {
    const char* name;
    std::function<void(World&)> setup;
    std::function<void(World&)> operation;
    std::function<void(World&, bool failed)> verify;
    /// Whether a failure leaves the state exactly as before the call; where not,
    /// `verify` says what it leaves.
    bool unchangedOnFailure = true;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

void noSetup(World&) {}

// One redo entry (X) and one complex command open, on the undo manager.
void undoWithRedoAndComplex(World& w) {
    w.undo.ExecuteCommand(w.x, true);
    w.undo.Undo();
    w.undo.CreateComplex("Group", nullptr);
}

const Case kCases[] = {
    {"ConstructWithLongName", noSetup,
     [](World& w) {
         QuietCommand* command = new QuietCommand(kLongName);
         w.commands.push_back(command);
     },
     nullptr},
    {"SetNameKeepsPreviousName", noSetup, [](World& w) { w.a->SetName(kLongName); }, nullptr},
    {"CopyAssignmentKeepsPreviousName",
     [](World& w) {
         w.b->SetName(kLongName);
         w.b->SetTransient(true);
     },
     [](World& w) { *w.a = *w.b; }, nullptr},
    {"AddParamUnderNewName", [](World& w) { w.pending = new QuietParam; },
     [](World& w) {
         w.a->AddParam("size", w.pending);
         w.pending = nullptr;  // stored: the command owns it now
     },
     nullptr},
    {"AddParamUnderNewLongName", [](World& w) { w.pending = new QuietParam; },
     [](World& w) {
         w.a->AddParam(kLongName, w.pending);
         w.pending = nullptr;
     },
     nullptr},
    {"AddParamReplacingUnderLongName",
     [](World& w) {
         w.a->AddParam(kLongName, new QuietParam);
         w.pending = new QuietParam;
     },
     [](World& w) {
         w.a->AddParam(kLongName, w.pending);
         w.pending = nullptr;
     },
     nullptr},
    {"GetParamWithLongName", [](World& w) { w.a->AddParam(kLongName, new QuietParam); },
     [](World& w) { w.a->GetParam(kLongName); }, nullptr},
    {"IteratorGetCurrentWithLongName",
     [](World& w) {
         w.a->AddParam(kLongName, nullptr);
         w.iterator = w.a->GetAllParams();
     },
     [](World& w) {
         ICommandParam* param = nullptr;
         w.iterator->GetCurrent(w.text, param);
     },
     [](World& w, bool failed) { EXPECT_EQ(w.text, failed ? "" : kLongName); }},
    {"AddCommandFirstChildTakingReference", noSetup, [](World& w) { w.a->AddCommand(w.b, true); }, nullptr},
    {"AddCommandToFullListTakingReference", [](World& w) { w.withFullList("P", 2); },
     [](World& w) { w.commands.back()->AddCommand(w.b, true); }, nullptr},
    {"AddCommandToFullListAdoptingReference",
     [](World& w) {
         w.withFullList("P", 1);
         w.made = new QuietCommand("New");  // the reference the list would adopt
     },
     [](World& w) {
         w.commands.back()->AddCommand(w.made, false);
         w.made = nullptr;
     },
     [](World& w, bool) {
         if (w.made) {
             w.made->Release();  // not adopted: still the caller's
         }
     }},
    {"InsertCommandAtIntoFullList", [](World& w) { w.withFullList("P", 2); },
     [](World& w) { w.commands.back()->InsertCommandAt(0, w.b, true); }, nullptr},
    {"RegisterSink", noSetup, [](World& w) { w.plain.RegisterSink(&w.extraSink); },
     [](World& w, bool failed) {
         w.plain.ExecuteCommand(w.a, true);
         EXPECT_EQ(w.extraSink.adds, failed ? 0 : 1) << "a sink that failed to register is told nothing";
         w.plain.UnregisterSink(&w.extraSink);
     }},
    {"CreateComplexOutermost", noSetup, [](World& w) { w.plain.CreateComplex(kLongName, nullptr); }, nullptr},
    {"CreateComplexNested", [](World& w) { w.plain.CreateComplex("Outer", nullptr); },
     [](World& w) { w.plain.CreateComplex(kLongName, nullptr); }, nullptr},
    {"OpenComplexWithCommandOutermost", noSetup, [](World& w) { w.plain.OpenComplexWithCommand(w.a, true, nullptr); },
     nullptr},
    {"OpenComplexWithCommandNested",
     [](World& w) { w.plain.OpenComplexWithCommand(w.withFullList("P", 1), true, nullptr); },
     [](World& w) { w.plain.OpenComplexWithCommand(w.a, true, nullptr); }, nullptr},
    {"ExecuteIntoComplexOfPlainManager",
     [](World& w) { w.plain.OpenComplexWithCommand(w.withFullList("P", 1), true, nullptr); },
     [](World& w) { w.plain.ExecuteCommand(w.a, true); }, nullptr},
    {"ExecuteRecordingIntoUndoStack",
     [](World& w) {
         w.undo.ExecuteCommand(w.x, true);
         w.undo.Undo();
     },
     [](World& w) { w.undo.ExecuteCommand(w.a, true); }, nullptr},
    {"ExecuteRecordingIntoComplex", undoWithRedoAndComplex, [](World& w) { w.undo.ExecuteCommand(w.a, true); },
     nullptr},
    // With no sink the entry's node is made only once it is due; a failure must
    // still record nothing and keep the redo stack.
    {"ExecuteRecordingIntoUndoStackWithNoSink",
     [](World& w) {
         w.undo.UnregisterSink(&w.undoSink);
         w.undo.ExecuteCommand(w.x, true);
         w.undo.Undo();
     },
     [](World& w) { w.undo.ExecuteCommand(w.a, true); }, nullptr},
    {"ExecuteRecordingIntoComplexWithNoSink",
     [](World& w) {
         w.undo.UnregisterSink(&w.undoSink);
         undoWithRedoAndComplex(w);
     },
     [](World& w) { w.undo.ExecuteCommand(w.a, true); }, nullptr},
    // The command is already the last child: only the list's size tells whether
    // the failed call stored it again.
    {"ExecuteRecordingIntoComplexEndingWithIt",
     [](World& w) {
         w.undo.ExecuteCommand(w.x, true);
         w.undo.Undo();
         QuietCommand* group = w.withFullList("P", 0);
         group->AddCommand(w.a, true);
         w.undo.OpenComplexWithCommand(group, true, nullptr);
     },
     [](World& w) { w.undo.ExecuteCommand(w.a, true); }, nullptr},
    {"ExecuteRecordingWhileSinkClosesComplex",
     [](World& w) {
         undoWithRedoAndComplex(w);
         w.undo.ExecuteCommand(w.b, true);
         kest::fwk::CInternalCommandUnlock::GetCommandList(w.undo.GetTopComplex()).shrink_to_fit();
         w.undoSink.onAdd = [&w] { w.undo.CloseComplex(); };
     },
     [](World& w) { w.undo.ExecuteCommand(w.a, true); },
     // Only the group's list grows: A stays its child when the sink closes it, and
     // needs no undo entry of its own.
     [](World& w, bool failed) {
         if (failed) {
             return;
         }
         EXPECT_EQ(w.undo.GetComplexStackCount(), 0u);
         ASSERT_NE(w.undo.GetNextUndoCommand(), nullptr);
         EXPECT_STREQ(w.undo.GetNextUndoCommand()->GetName(), "Group");
         EXPECT_EQ(kest::fwk::CInternalCommandUnlock::GetCommandList(
                       static_cast<CBaseCommand*>(w.undo.GetNextUndoCommand()))
                       .back(),
                   w.a);
         EXPECT_EQ(w.a->AddRef(), 3) << "the world's and the group's";
         w.a->Release();
     }},
    {"UndoCreateComplexOutermost", [](World& w) { w.undo.ExecuteCommand(w.x, true); },
     [](World& w) { w.undo.CreateComplex(kLongName, nullptr); }, nullptr},
    {"UndoCreateComplexNested", undoWithRedoAndComplex, [](World& w) { w.undo.CreateComplex(kLongName, nullptr); },
     nullptr},
    {"CopyConstructPlainManager", [](World& w) { w.plain.CreateComplex("Group", nullptr); },
     [](World& w) { w.copiedPlain.reset(new Peek<CBaseCommandManager>(w.plain)); },
     [](World& w, bool) {
         if (w.copiedPlain) {
             EXPECT_EQ(describe(*w.copiedPlain), describe(w.plain));
         }
     }},
    {"CopyAssignPlainManager",
     [](World& w) {
         w.plain.CreateComplex("Group", nullptr);
         w.copiedPlain.reset(new Peek<CBaseCommandManager>);
     },
     [](World& w) { *w.copiedPlain = w.plain; }, nullptr},
    {"CopyConstructUndoManager",
     [](World& w) {
         w.undo.ExecuteCommand(w.a, true);
         w.undo.ExecuteCommand(w.b, true);
         w.undo.Undo();
     },
     [](World& w) { w.copiedUndo.reset(new Peek<CBaseUndoManager>(w.undo)); }, nullptr},
    {"CopyAssignUndoManager",
     [](World& w) {
         w.undo.ExecuteCommand(w.a, true);
         w.undo.ExecuteCommand(w.b, true);
         w.undo.Undo();
         w.copiedUndo.reset(new Peek<CBaseUndoManager>);
         w.copiedUndo->ExecuteCommand(w.x, true);
     },
     [](World& w) { *w.copiedUndo = w.undo; }, nullptr},
};

class AllocationFailureTest : public probe::ProbeTest, public ::testing::WithParamInterface<Case> {};

TEST(FailingAllocatorTest, ReplacesTheLibrarysAllocations) {
    kest::fwk::CBaseUndoManager manager;
    failing_alloc::arm(1000);
    manager.CreateComplex("", nullptr);  // the library's own `new`
    failing_alloc::disarm();
    EXPECT_GE(failing_alloc::allocations(), 2u) << "the command and the stack entry";
    manager.CloseComplex();

    failing_alloc::arm(1);
    EXPECT_THROW(manager.CreateComplex("", nullptr), std::bad_alloc);
    failing_alloc::disarm();
    EXPECT_EQ(failing_alloc::allocations(), 1u);
    EXPECT_EQ(manager.GetComplexStackCount(), 0u);
}

// The iterator's block comes from the C heap, the one kept from the last iterator
// deleted first: with that one in use and malloc failing, the call throws (it never
// returns null) and takes nothing; the next call works.
TEST(ParamIteratorMemoryTest, NoBlockThrowsAndTakesNothing) {
    QuietCommand* command = new QuietCommand("c");
    command->AddParam("size", new QuietParam);
    delete command->GetAllParams();  // a block kept
    const size_t liveBefore = failing_alloc::live();
    std::unique_ptr<IParamIterator> held(command->GetAllParams());  // takes the kept block
    bool threw = false;
    IParamIterator* second = nullptr;
    failing_alloc::armMalloc(1);
    try {
        second = command->GetAllParams();
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    failing_alloc::disarmMalloc();
    const long long taken = failing_alloc::mallocBalance();  // (the exception's block is freed)
    const size_t live = failing_alloc::live();
    EXPECT_TRUE(failing_alloc::mallocFired()) << "the kept block was in use: the call must ask malloc";
    EXPECT_TRUE(threw);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(taken, 0) << "blocks taken by the failed call";
    EXPECT_EQ(live, liveBefore);
    std::unique_ptr<IParamIterator> again(command->GetAllParams());
    ASSERT_FALSE(again->IsEnd());
    std::string name;
    ICommandParam* param = nullptr;
    again->GetCurrent(name, param);
    EXPECT_EQ(name, "size");
    again.reset();
    held.reset();
    command->Release();
}

TEST_P(AllocationFailureTest, FailsCleanlyAtEveryAllocation) {
    const Case& c = GetParam();
    failing_alloc::everyAllocation([&](size_t k) {
        const int aliveBefore = probe::aliveCount();
        bool failed = false;
        {
            World w;
            c.setup(w);
            const std::string before = w.state();
            failed = failing_alloc::failAt(k, [&] { c.operation(w); });
            if (failed && c.unchangedOnFailure) {
                EXPECT_EQ(w.state(), before) << "allocation " << k << " failed";
            }
            if (c.verify) {
                c.verify(w, failed);
            }
        }
        EXPECT_EQ(probe::aliveCount(), aliveBefore) << "allocation " << k;
        return failed;
    });
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, AllocationFailureTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

}  // namespace
