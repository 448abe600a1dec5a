// Complex commands nested ten thousand deep: created, closed, undone, redone and
// destroyed. Destroying the outermost one releases the whole chain in one go.
#include "support/probe.h"

#include <kest/fwk/base_command_manager.h>
#include <kest/fwk/undo_manager.h>

#include <gtest/gtest.h>

namespace {

using kest::fwk::CBaseCommand;
using kest::fwk::CBaseCommandManager;
using kest::fwk::CBaseUndoManager;
using kest::fwk::ICommandManager;
using probe::ProbeCommand;

const size_t depth = 10000;

class DeepNest : public probe::ProbeTest {
protected:
    void TearDown() override {
        probe::log().clear();
        ProbeTest::TearDown();
    }

    // Opens `depth` complex commands inside each other, records one probe into the
    // innermost, and closes them all: every level keeps the next as its only child.
    static CBaseCommand* buildNest(ICommandManager& manager, ProbeCommand* leaf) {
        CBaseCommand* outermost = manager.CreateComplex("level", nullptr);
        for (size_t level = 1; level < depth; ++level) {
            manager.CreateComplex("level", nullptr);
        }
        EXPECT_EQ(manager.GetComplexStackCount(), depth);
        EXPECT_TRUE(manager.ExecuteCommand(leaf, true));
        for (size_t level = 0; level < depth; ++level) {
            manager.CloseComplex();
        }
        EXPECT_EQ(manager.GetComplexStackCount(), 0u);
        return outermost;
    }
};

TEST_F(DeepNest, UndoManagerKeepsTheNestAsOneEntryAndReleasesItWhole) {
    ProbeCommand* leaf = new ProbeCommand("leaf");
    {
        CBaseUndoManager history;
        CBaseCommand* outermost = buildNest(history, leaf);
        EXPECT_EQ(history.GetNextUndoCommand(), outermost);
        EXPECT_EQ(leaf->refs(), 2);  // the host's and the innermost level's

        probe::log().clear();
        EXPECT_TRUE(history.Undo());
        EXPECT_TRUE(history.Redo());
        EXPECT_EQ(probe::log().take(), (std::vector<std::string>{"leaf.undo", "leaf.do"}));
        EXPECT_EQ(history.GetNextUndoCommand(), outermost);
    }
    EXPECT_EQ(leaf->refs(), 1);  // the manager went, and every level with it
    leaf->Release();
}

TEST_F(DeepNest, PlainManagerDestroysTheNestWhenTheOutermostCloses) {
    ProbeCommand* leaf = new ProbeCommand("leaf");
    CBaseCommandManager manager;
    buildNest(manager, leaf);
    EXPECT_EQ(leaf->refs(), 1);
    leaf->Release();
}

TEST_F(DeepNest, EmptyLevelsLeaveNothingBehind) {
    CBaseUndoManager history;
    for (size_t level = 0; level < depth; ++level) {
        history.CreateComplex("level", nullptr);
    }
    for (size_t level = 0; level < depth; ++level) {
        history.CloseComplex();
    }
    EXPECT_EQ(history.GetNextUndoCommand(), nullptr);
    EXPECT_EQ(history.GetComplexStackCount(), 0u);
}

}  // namespace
