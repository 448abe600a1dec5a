#include "support/probe.h"

#include <kest/fwk/base_command.h>

#include <gmock/gmock.h>

namespace {

using probe::log;
using probe::ProbeCommand;
using ::testing::ElementsAre;

using CommandTest = probe::ProbeTest;

TEST_F(CommandTest, DestructionReleasesChildren) {
    ProbeCommand* parent = new ProbeCommand("P");
    ProbeCommand* child = new ProbeCommand("C");
    parent->AddCommand(child, false);
    parent->Release();
    EXPECT_THAT(log().take(), ElementsAre("P-0", "P~", "C-0", "C~"));
}

}  // namespace
