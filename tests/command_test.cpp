// The command interfaces' defaults and CBaseCommand's own state: references,
// name, transient flag, equality, copy assignment and destruction.
#include "support/probe.h"

#include <kest/fwk/base_command.h>
#include <kest/fwk/command.h>

#include <gmock/gmock.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using kest::fwk::CBaseCommand;
using kest::fwk::CInternalCommandUnlock;
using kest::fwk::ICommand;
using kest::fwk::ICommandParam;
using kest::fwk::ICommandParamTranslator;
using kest::fwk::IParamIterator;
using probe::log;
using probe::ProbeCommand;
using probe::ProbeParam;
using probe::RawProbe;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using CommandTest = probe::ProbeTest;
using CommandDeathTest = probe::ProbeTest;

/// A parameter that supplies only the operations it must, with a value of its own.
struct PlainParam : ICommandParam {
    explicit PlainParam(int initial) : value(initial) {}
    const char* GetTypeName() const override { return "plain"; }
    // Returns a new object, which the caller has to delete.
    ICommandParam* Clone() const override { return new PlainParam(value); }
    size_t GetCount() const override { return 1; }
    // This parameter is a single value without elements, so there is nothing to hand out for any
    // index.
    ICommandParam* GetAt(size_t) override { return nullptr; }
    // Each test gives it a known number, so that a default operation that changed it would be
    // noticed.
    int value;
};

/// A translator with a state of its own, to show that the interface copies none.
struct PrefixTranslator : ICommandParamTranslator {
    explicit PrefixTranslator(std::string text) : prefix(std::move(text)) {}
    std::string ToReadable(const std::string& value) const override { return prefix + value; }
    // Cuts off as many characters as the prefix has, without comparing them. With the prefix "#",
    // "12" becomes "#12" and then "12" again. A text shorter than the prefix makes substr throw.
    std::string FromReadable(const std::string& readable) const override { return readable.substr(prefix.size()); }
    std::string prefix;
};

/// An iterator over nothing, with a state of its own.
struct PlainIterator : IParamIterator {
    explicit PlainIterator(int initial) : steps(initial) {}
    void Reset() override { steps = 0; }
    // Already at the end from the start, so a loop over this iterator runs zero times.
    bool IsEnd() override { return true; }
    // Leaves both output arguments as they were, because there is no current element.
    void GetCurrent(std::string&, ICommandParam*&) override {}
    void Next() override { ++steps; }
    // Counts the Next calls since the last Reset, starting from the constructor's value. It has
    // nothing to do with a position.
    int steps;
};

// Adds nothing of its own. It supplies objects that can be assigned through a reference to the
// base class.
struct PlainUnlock : CInternalCommandUnlock {};

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-qualifiers"
#endif
/// Commands that are equal when their names are.
class EqualByName : public ProbeCommand {
public:
    using ProbeCommand::ProbeCommand;
    // The qualifier has no effect on a returned bool, but an override must repeat the return type
    // of the function it overrides, hence the silenced warning. Only the names are compared, so a
    // command of another class with the same name counts as equal.
    const bool Equals(const ICommand& other) const override { return std::strcmp(GetName(), other.GetName()) == 0; }
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

/// A child that gives its parent back a reference it never took, when it is destroyed.
class ReleasesParentWhenDestroyed : public ProbeCommand {
public:
    // Stores the parent without taking a reference. The Release in the destructor is therefore one
    // too many.
    ReleasesParentWhenDestroyed(const char* name, ICommand* parent) : ProbeCommand(name), m_parent(parent) {}

protected:
    // Runs when this child's last reference goes, which may be while the parent is itself being
    // destroyed.
    ~ReleasesParentWhenDestroyed() override { m_parent->Release(); }

private:
    // Not owned, and not counted as a reference either.
    ICommand* m_parent;
};

TEST_F(CommandTest, DestructionReleasesChildren) {
    ProbeCommand* parent = new ProbeCommand("P");
    ProbeCommand* child = new ProbeCommand("C");
    // With false the parent takes over the child's creation reference, so the test must not
    // release the child.
    parent->AddCommand(child, false);
    parent->Release();
    // The parent is logged as destroyed before its child is released: the derived destructor runs
    // first, and the children are released in the base class part.
    EXPECT_THAT(log().take(), ElementsAre("P-0", "P~", "C-0", "C~"));
}

// Calls go through a reference to ICommand, so the answers are those of the interface and not of
// CBaseCommand, which does store parameters and children.
TEST_F(CommandTest, InterfaceDefaultsAnswerNoAndKeepNothing) {
    RawProbe* raw = new RawProbe("R");
    RawProbe* other = new RawProbe("O");
    ICommand& command = *raw;
    EXPECT_EQ(command.GetCommandIdentifier(), nullptr);
    EXPECT_FALSE(command.CanCollapse());
    // By default a command is not equal even to itself; a class that wants equality has to supply
    // it.
    EXPECT_FALSE(command == command);
    EXPECT_FALSE(command == *other);
    EXPECT_EQ(command.GetAllParams(), nullptr);

    ProbeParam* param = new ProbeParam("x");
    // The default drops the pointer without storing or deleting it, so the lookup by the same name
    // finds nothing.
    command.AddParam("x", param);
    EXPECT_EQ(command.GetParam("x"), nullptr);
    EXPECT_EQ(command.GetParam(""), nullptr);
    command.ClearParams();
    EXPECT_THAT(log().take(), IsEmpty()) << "the parameter stays the caller's";

    // Since the interface took no ownership, deleting the parameter is left to the test. It
    // appears exactly once in the log below.
    delete param;
    raw->Release();
    other->Release();
    EXPECT_THAT(log().take(), ElementsAre("p:x~", "R-0", "R~", "O-0", "O~"));
}

TEST_F(CommandTest, ParameterDefaultsLeaveValueAndVectorAlone) {
    PlainParam param(7);
    const PrefixTranslator translator("#");
    EXPECT_FALSE(param.IsContainer());

    const ICommandParamTranslator* const translators[] = {nullptr, &translator};
    // The defaults must behave the same without a translator and with one that would change the
    // text.
    for (const ICommandParamTranslator* used : translators) {
        // Filled beforehand, so that both clearing the vector and appending to it would show.
        std::vector<std::string> readable{"kept", "as passed"};
        param.GetParamInReadableForm(used, readable);
        EXPECT_THAT(readable, ElementsAre("kept", "as passed"));
        // A function that did read the text would store 12, so the unchanged 7 shows that the
        // default ignores it.
        param.SetParamFromReadableForm(used, {"12"});
        EXPECT_EQ(param.value, 7);
    }
}

// Assigning through a reference to the interface uses the interface's own operator, which knows
// nothing of the members of the derived class. Each part gives source and target different values,
// where they have any, and checks that the target keeps its own.
TEST_F(CommandTest, AssigningThroughAnInterfaceCopiesNoState) {
    PlainParam paramSource(1);
    PlainParam paramTarget(2);
    ICommandParam& paramView = paramTarget;
    // The operator returns its left operand, as assignments usually do, so the address must be
    // that of the view.
    EXPECT_EQ(&(paramView = paramSource), &paramView);
    EXPECT_EQ(paramTarget.value, 2);

    PrefixTranslator translatorSource("a");
    PrefixTranslator translatorTarget("b");
    ICommandParamTranslator& translatorView = translatorTarget;
    EXPECT_EQ(&(translatorView = translatorSource), &translatorView);
    EXPECT_EQ(translatorTarget.prefix, "b");

    PlainIterator iteratorSource(3);
    PlainIterator iteratorTarget(4);
    IParamIterator& iteratorView = iteratorTarget;
    EXPECT_EQ(&(iteratorView = iteratorSource), &iteratorView);
    EXPECT_EQ(iteratorTarget.steps, 4);

    // Commands are created with new and ended with Release, because the count decides when they
    // are destroyed.
    RawProbe* commandSource = new RawProbe("S");
    RawProbe* commandTarget = new RawProbe("T");
    ICommand& commandView = *commandTarget;
    EXPECT_EQ(&(commandView = *commandSource), &commandView);
    EXPECT_STREQ(commandTarget->GetName(), "T");
    // Assignment takes no reference: the target still has only the one from its creation.
    EXPECT_EQ(commandTarget->refs(), 1);
    commandSource->Release();
    commandTarget->Release();

    PlainUnlock unlockSource;
    PlainUnlock unlockTarget;
    CInternalCommandUnlock& unlockView = unlockTarget;
    EXPECT_EQ(&(unlockView = unlockSource), &unlockView);

    // Copy construction goes through the interfaces' copy constructors as well.
    const PlainParam paramCopy(paramSource);
    const PrefixTranslator translatorCopy(translatorSource);
    const PlainIterator iteratorCopy(iteratorSource);
    // Here the derived classes' own copy constructors run and take their members along, so 1, "a"
    // and 3 arrive, in contrast to the assignments above.
    EXPECT_EQ(paramCopy.value, 1);
    EXPECT_EQ(translatorCopy.prefix, "a");
    EXPECT_EQ(iteratorCopy.steps, 3);
}

TEST_F(CommandTest, ReferenceCountStartsAtOneAndTheLastReleaseDestroys) {
    ProbeCommand* command = new ProbeCommand("A");
    // AddRef returns the new count. The creation itself counts as 1, so the first call gives 2.
    EXPECT_EQ(command->AddRef(), 2);
    EXPECT_EQ(command->AddRef(), 3);
    EXPECT_EQ(command->Release(), 2);
    EXPECT_EQ(command->Release(), 1);
    EXPECT_THAT(log().take(), ElementsAre("A+2", "A+3", "A-2", "A-1"));
    // The call destroys the object and still returns 0, so the count must not be read from the
    // object after the destruction. The pointer is invalid from here on.
    EXPECT_EQ(command->Release(), 0);
    EXPECT_THAT(log().take(), ElementsAre("A-0", "A~"));
}

TEST_F(CommandTest, NewCommandHasNeutralState) {
    ProbeCommand* command = new ProbeCommand("A");
    EXPECT_EQ(command->GetCommandIdentifier(), nullptr);
    EXPECT_FALSE(command->CanCollapse());
    EXPECT_FALSE(command->IsTransient());
    EXPECT_TRUE(command->IsEmpty());
    // A command without parameters still returns an iterator, unlike the interface's default,
    // which returns null. The iterator belongs to the caller.
    IParamIterator* params = command->GetAllParams();
    EXPECT_TRUE(params->IsEnd());
    delete params;
    command->Release();
}

TEST_F(CommandTest, ConstructorCopiesTheNameAndNullMeansEmpty) {
    // An array that can be written to, so that the test can change the text after the constructor
    // has seen it.
    char buffer[] = "Move";
    ProbeCommand* named = new ProbeCommand(buffer);
    // Had the command kept the pointer, its name would now read "Love".
    buffer[0] = 'L';
    EXPECT_STREQ(named->GetName(), "Move") << "the name is a copy, not the caller's array";

    ProbeCommand* empty = new ProbeCommand("");
    ProbeCommand* null = new ProbeCommand(nullptr);
    for (ProbeCommand* unnamed : {empty, null}) {
        // A null name must have become an empty text, so that callers of GetName can use the
        // result without a check.
        ASSERT_NE(unnamed->GetName(), nullptr);
        EXPECT_STREQ(unnamed->GetName(), "");
    }
    named->Release();
    empty->Release();
    null->Release();
}

// Longer than any small-string buffer, so that the name lives on the heap.
const char* const kLongName = "a name well beyond the inline capacity of a string";

struct RenameCase {
    // Names the case in failure messages.
    const char* label;
    // Applied to a fresh command that is named kLongName.
    std::function<void(CBaseCommand&)> rename;
    const char* expected;
};

void PrintTo(const RenameCase& each, std::ostream* out) { *out << each.label; }

class SetNameTest : public probe::ProbeTest, public ::testing::WithParamInterface<RenameCase> {};

// The argument may point into the very text that is being replaced, so SetName has to finish
// reading it before the old text is overwritten or freed.
TEST_P(SetNameTest, SetNameCopiesTextsIncludingItsOwn) {
    ProbeCommand* command = new ProbeCommand(kLongName);
    GetParam().rename(*command);
    // Holds for a null argument too: it clears the name but does not make GetName return null.
    ASSERT_NE(command->GetName(), nullptr);
    EXPECT_STREQ(command->GetName(), GetParam().expected);
    command->Release();
}

// In the tail case the offset 7 skips "a name ", which has seven characters, and leaves the text
// starting at "well". The argument is then the inside of the old name, where copying in the wrong
// order would read text that is already gone.
INSTANTIATE_TEST_SUITE_P(
    Texts, SetNameTest,
    ::testing::Values(RenameCase{"NewText", [](CBaseCommand& c) { c.SetName("Other"); }, "Other"},
                      RenameCase{"ItsOwnName", [](CBaseCommand& c) { c.SetName(c.GetName()); }, kLongName},
                      RenameCase{"TheTailOfItsOwnName", [](CBaseCommand& c) { c.SetName(c.GetName() + 7); },
                                 "well beyond the inline capacity of a string"},
                      RenameCase{"EmptyText", [](CBaseCommand& c) { c.SetName(""); }, ""},
                      RenameCase{"Null", [](CBaseCommand& c) { c.SetName(nullptr); }, ""}),
    probe::ByLabel());

TEST_F(CommandTest, TransientFlagIsWhatWasStoredLast) {
    ProbeCommand* command = new ProbeCommand("A");
    command->SetTransient(true);
    EXPECT_TRUE(command->IsTransient());
    // The flag is a plain value, neither toggled nor counted: after two calls with true, a single
    // call with false clears it.
    command->SetTransient(true);
    EXPECT_TRUE(command->IsTransient());
    command->SetTransient(false);
    EXPECT_FALSE(command->IsTransient());
    command->Release();
}

// The operator asks the Equals of its left operand, so the result can depend on the order of the
// operands.
TEST_F(CommandTest, EqualityIsDecidedByTheMostDerivedEquals) {
    ProbeCommand* base = new ProbeCommand("Same");
    EqualByName* first = new EqualByName("Same");
    EqualByName* second = new EqualByName("Same");
    EqualByName* different = new EqualByName("Different");
    const ICommand& baseView = *base;
    const ICommand& firstView = *first;

    // Without an Equals of its own a probe command is not equal to anything, itself included.
    EXPECT_FALSE(baseView == baseView);
    EXPECT_FALSE(base->Equals(*base));
    // The left side is the plain command, so the answer is no although the names match.
    EXPECT_FALSE(baseView == firstView);

    EXPECT_TRUE(firstView == firstView);
    EXPECT_TRUE(firstView == *second);
    // The same two objects the other way round: now the comparison by name decides and finds
    // "Same" on both sides.
    EXPECT_TRUE(firstView == baseView);
    EXPECT_FALSE(firstView == *different);

    // The explicit element type brings both classes to one pointer type, since a bare list of
    // mixed pointers would not deduce one.
    for (ProbeCommand* command : std::vector<ProbeCommand*>{base, first, second, different}) {
        command->Release();
    }
}

TEST_F(CommandTest, CopyAssignmentCopiesNameAndFlagOnly) {
    ProbeCommand* target = new ProbeCommand("T");
    ProbeCommand* targetChild = new ProbeCommand("tc");
    ProbeParam* targetParam = new ProbeParam("tp");
    // The target takes over the child's reference here and the ownership of the parameter on the
    // next line, so the test releases or deletes neither.
    target->AddCommand(targetChild, false);
    target->AddParam("tp", targetParam);

    ProbeCommand* source = new ProbeCommand("S");
    ProbeCommand* sourceChild = new ProbeCommand("sc");
    ProbeParam* sourceParam = new ProbeParam("sp");
    source->AddCommand(sourceChild, false);
    source->AddParam("sp", sourceParam);
    // Name and flag differ from the target's, so that a copied value can be told from an old one.
    source->SetName("Source name");
    source->SetTransient(true);

    // Only CBaseCommand's assignment: ProbeCommand's own would copy the probe's tag too.
    CBaseCommand& targetBase = *target;
    CBaseCommand& sourceBase = *source;
    EXPECT_EQ(&(targetBase = sourceBase), &targetBase);

    EXPECT_THAT(log().take(), IsEmpty()) << "no reference moved and no parameter was deleted";
    EXPECT_STREQ(target->GetName(), "Source name");
    EXPECT_TRUE(target->IsTransient());
    EXPECT_THAT(CInternalCommandUnlock::GetCommandList(target), ElementsAre(targetChild));
    EXPECT_EQ(target->GetParam("tp"), targetParam);
    // The source's parameter was not taken over. Both commands delete their parameters, so a
    // shared pointer would be deleted twice.
    EXPECT_EQ(target->GetParam("sp"), nullptr);
    EXPECT_EQ(target->AddRef(), 2) << "the target's count is its own";
    target->Release();
    EXPECT_STREQ(source->GetName(), "Source name");
    // The source must come out of the assignment unchanged, with the same child and the same
    // parameter.
    EXPECT_THAT(CInternalCommandUnlock::GetCommandList(source), ElementsAre(sourceChild));
    EXPECT_EQ(source->GetParam("sp"), sourceParam);

    CBaseCommand& alias = targetBase;
    // Assigning a command to itself must keep the name, although source and target text are the
    // same object.
    targetBase = alias;
    EXPECT_STREQ(target->GetName(), "Source name");
    EXPECT_TRUE(target->IsTransient());

    // Drops the events of the AddRef and Release calls that probed the count.
    log().clear();
    target->Release();
    source->Release();
    // The events show "T" although the name is now "Source name", because the probe logs its own
    // tag. In each command the parameter is deleted before the child is released, and both belong
    // to the command they were first added to.
    EXPECT_THAT(log().take(), ElementsAre("T-0", "T~", "p:tp~", "tc-0", "tc~", "S-0", "S~", "p:sp~", "sc-0", "sc~"));
}

TEST_F(CommandTest, DestructionDeletesParametersInNameOrderThenReleasesChildrenInListOrder) {
    ProbeCommand* parent = new ProbeCommand("P");
    // Added as b, a, c, but deleted as a, b, c: the order follows the names and not the order of
    // insertion.
    for (const char* name : {"b", "a", "c"}) {
        parent->AddParam(name, new ProbeParam(name));
    }
    // A null parameter is allowed under a name. Its deletion does nothing and leaves no event.
    parent->AddParam("n", nullptr);

    ProbeCommand* twice = new ProbeCommand("twice");
    ProbeCommand* alone = new ProbeCommand("alone");
    ProbeCommand* shared = new ProbeCommand("shared");
    parent->AddCommand(twice, false);
    // Put straight into the list, past AddCommand, to show that the destructor skips a null entry.
    CInternalCommandUnlock::GetCommandList(parent).push_back(nullptr);
    parent->AddCommand(alone, false);
    // The same child a second time, now with a new reference, so its count is 2, one for each
    // place in the list.
    parent->AddCommand(twice, true);
    parent->AddCommand(shared, true);
    log().clear();

    parent->Release();
    // The two entries for the same child are released where they stand: the first leaves 1, and
    // the second, after "alone", destroys it. The shared child goes from 2 to 1 and lives on
    // through the test's reference.
    EXPECT_THAT(log().take(), ElementsAre("P-0", "P~", "p:a~", "p:b~", "p:c~", "twice-1", "alone-0", "alone~",
                                          "twice-0", "twice~", "shared-1"));
    shared->Release();
}

// The last Release of the parent destroys it, which releases the child, whose destructor calls
// Release on the parent with its count already at 0. EXPECT_DEBUG_DEATH expects the process to end
// with the given message in debug builds only; where NDEBUG is defined the statement simply runs.
TEST_F(CommandDeathTest, ReleaseBeyondTheReferencesHeldAsserts) {
    // The child releases its parent while the parent's last release destroys it.
    EXPECT_DEBUG_DEATH(
        {
            CBaseCommand* parent = new CBaseCommand("P");
            parent->AddCommand(new ReleasesParentWhenDestroyed("C", parent), false);
            parent->Release();
        },
        "holds no reference");
}

}  // namespace
