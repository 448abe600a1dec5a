// RefCountedAutoPtr<ICommand>: which AddRef and Release calls a handle makes.
#include "support/probe.h"

#include <kest/fwk/command.h>

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace {

using kest::fwk::ICommand;
using probe::log;
using probe::ProbeCommand;
using probe::RawProbe;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using Handle = kest::fwk::RefCountedAutoPtr<ICommand>;
using RefCountedPtrTest = probe::ProbeTest;

/// A command that owns a handle on another command.
class HoldsHandle : public ProbeCommand {
public:
    using ProbeCommand::ProbeCommand;
    // Destroyed after this class's destructor body but before the ProbeCommand base, so its
    // Release is logged ahead of the owner's "~" event.
    Handle held;
};

TEST_F(RefCountedPtrTest, AdoptsTheReferenceItIsGivenAndReleasesItOnce) {
    ProbeCommand* command = new ProbeCommand("A");
    {
        const Handle handle(command);
        EXPECT_THAT(log().events(), IsEmpty()) << "adoption takes no reference";
        EXPECT_EQ(handle.get(), command);
        EXPECT_EQ(static_cast<ICommand*>(handle), command);
        EXPECT_STREQ(handle->GetName(), "A");
    }
    // Taken after the block so that the handle's destructor is included: one Release brings the
    // count from 1 to 0, and the command destroys itself.
    EXPECT_THAT(log().take(), ElementsAre("A-0", "A~"));
}

TEST_F(RefCountedPtrTest, HostCommandsWorkTheSame) {
    {
        const Handle handle(new RawProbe("R"));
        EXPECT_STREQ(handle->GetName(), "R");
    }
    EXPECT_THAT(log().take(), ElementsAre("R-0", "R~"));
}

TEST_F(RefCountedPtrTest, EmptyHandlesHoldNullAndCallNothing) {
    {
        const Handle byDefault;
        const Handle fromNull(nullptr);
        const Handle copyOfEmpty(byDefault);
        // Pointers are listed rather than handles, so the loop makes no further copies.
        for (const Handle* empty : {&byDefault, &fromNull, &copyOfEmpty}) {
            EXPECT_EQ(empty->get(), nullptr);
            EXPECT_EQ(static_cast<ICommand*>(*empty), nullptr);
            // Called by name to look at the returned pointer itself; an ordinary `->` would go on
            // to dereference null.
            EXPECT_EQ(empty->operator->(), nullptr);
        }
    }
    EXPECT_THAT(log().take(), IsEmpty());
}

TEST_F(RefCountedPtrTest, CopyConstructionTakesAReferenceOfItsOwn) {
    {
        const Handle first(new ProbeCommand("A"));
        {
            const Handle second(first);
            EXPECT_EQ(second.get(), first.get());
            // The first handle holds one reference and the copy adds the second. Taking the log
            // here empties it, so the next check sees only the copy's release.
            EXPECT_THAT(log().take(), ElementsAre("A+2"));
        }
        EXPECT_THAT(log().take(), ElementsAre("A-1")) << "the command outlives the copy";
    }
    EXPECT_THAT(log().take(), ElementsAre("A-0", "A~"));
}

/// One assignment `target = source`: what each handle holds before, as "A", "B" or
/// "" (empty), and the calls the assignment makes. Every handle owns its own reference.
struct AssignCase {
    const char* label;
    const char* target;
    const char* source;
    std::vector<std::string> events;
};

void PrintTo(const AssignCase& each, std::ostream* out) { *out << each.label; }

class RefCountedPtrAssignTest : public probe::ProbeTest, public ::testing::WithParamInterface<AssignCase> {};

// `a` and `b` keep one reference each, and `target` and `source` add theirs on top. In
// FullFromOther, A and B both stand at 2 before the assignment, which gives "B+3" and then "A-1":
// the new reference is taken before the old one is given back.
TEST_P(RefCountedPtrAssignTest, MovesReferencesOnlyWhenThePointerChanges) {
    const AssignCase& each = GetParam();
    {
        // The creators' references are kept apart, so the handles' own are the ones seen.
        const Handle a(new ProbeCommand("A"));
        const Handle b(new ProbeCommand("B"));
        const Handle none;
        // The explicit return type matters: without it the lambda would return a copy and make
        // reference calls of its own. A tag other than "A" or "B" selects the empty handle.
        auto pick = [&](const std::string& tag) -> const Handle& { return tag == "A" ? a : tag == "B" ? b : none; };
        Handle target;
        Handle source;
        target = pick(each.target);
        source = pick(each.source);
        // Drops the calls made by the setup assignments, so that only the one under test is seen.
        log().clear();

        Handle& result = (target = source);
        EXPECT_EQ(&result, &target);
        EXPECT_THAT(log().take(), ElementsAreArray(each.events));
        EXPECT_EQ(target.get(), pick(each.source).get());
        EXPECT_EQ(source.get(), pick(each.source).get());
        log().clear();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RefCountedPtrAssignTest,
                         ::testing::Values(AssignCase{"SameCommand", "A", "A", {}}, AssignCase{"BothEmpty", "", "", {}},
                                           AssignCase{"EmptyFromFull", "", "A", {"A+3"}},
                                           AssignCase{"FullFromEmpty", "A", "", {"A-1"}},
                                           AssignCase{"FullFromOther", "A", "B", {"B+3", "A-1"}}),
                         probe::ByLabel());

TEST_F(RefCountedPtrTest, SelfAssignmentCallsNothing) {
    Handle handle(new ProbeCommand("A"));
    Handle& alias = handle;
    // Both sides are the same handle, which holds the only reference. A release made before taking
    // a new one would destroy the command.
    handle = alias;
    EXPECT_THAT(log().take(), IsEmpty());
    EXPECT_STREQ(handle->GetName(), "A");
}

TEST_F(RefCountedPtrTest, AssigningFromAHandleDroppedInTheAssignmentIsSafe) {
    HoldsHandle* outer = new HoldsHandle("outer");
    // The temporary adopts the new command and `held` takes a second reference. When the temporary
    // goes, `held` is the sole owner.
    outer->held = Handle(new ProbeCommand("inner"));
    Handle handle(outer);
    log().clear();

    // `outer` loses its last reference here, and with it the handle assigned from.
    handle = outer->held;
    // "inner+2" has to come first. Releasing `outer` destroys `held`, which gives up a reference
    // on inner, and without the one taken beforehand that would have been its last.
    EXPECT_THAT(log().take(), ElementsAre("inner+2", "outer-0", "inner-1", "outer~"));
    EXPECT_STREQ(handle->GetName(), "inner");
    handle = Handle();
    EXPECT_THAT(log().take(), ElementsAre("inner-0", "inner~"));
}

TEST_F(RefCountedPtrTest, LastOfTwoOwnersDestroysTheCommand) {
    Handle first(new ProbeCommand("A"));
    Handle second;
    second = first;
    first = Handle();
    EXPECT_THAT(log().take(), ElementsAre("A+2", "A-1"));
    EXPECT_EQ(first.get(), nullptr);
    // Assigning an empty handle gives up the reference like a reset, and here it is the last one.
    second = first;
    EXPECT_THAT(log().take(), ElementsAre("A-0", "A~"));
}

}  // namespace
