// A base command's parameters: the map's order and ownership, and the iterator over it.
#include "support/probe.h"

#include <kest/fwk/base_command.h>
#include <kest/fwk/command.h>

#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using kest::fwk::ICommandParam;
using kest::fwk::IParamIterator;
using probe::log;
using probe::ProbeCommand;
using probe::ProbeParam;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Pair;

using Entry = std::pair<std::string, ICommandParam*>;
using Iterator = std::unique_ptr<IParamIterator>;

/// Each test works on one command, released at the end.
class ParametersTest : public probe::ProbeTest {
protected:
    void SetUp() override {
        probe::ProbeTest::SetUp();
        // Created after the base fixture is set up and, in TearDown, released before the base is
        // torn down, so the command's whole life lies within the base fixture's.
        command = new ProbeCommand("C");
    }
    void TearDown() override {
        command->Release();
        probe::ProbeTest::TearDown();
    }

    /// What a fresh iterator lists, after checking that GetParam agrees with it.
    std::vector<Entry> listed() {
        std::vector<Entry> entries;
        const Iterator params(command->GetAllParams());
        for (; !params->IsEnd(); params->Next()) {
            // The placeholder name would appear in the result if GetCurrent left its outputs
            // unwritten.
            Entry entry("unset", nullptr);
            params->GetCurrent(entry.first, entry.second);
            // GetParam returns null both for a stored null and for an absent name, so this check
            // cannot tell them apart; the listing can. It is an EXPECT because the ASSERT macros
            // need a function that returns void.
            EXPECT_EQ(command->GetParam(entry.first.c_str()), entry.second) << "name " << entry.first;
            entries.push_back(entry);
        }
        return entries;
    }

    /// Adds a probe parameter tagged with its name.
    ProbeParam* add(const std::string& name) {
        // The command owns the parameter from AddParam on. The returned pointer serves for
        // comparison and may be dereferenced only until the entry is replaced or cleared.
        ProbeParam* param = new ProbeParam(name);
        command->AddParam(name.c_str(), param);
        return param;
    }

    /// The names a fresh iterator lists.
    std::vector<std::string> names() {
        std::vector<std::string> result;
        for (const Entry& entry : listed()) {
            result.push_back(entry.first);
        }
        return result;
    }

    ProbeCommand* command = nullptr;
};

TEST_F(ParametersTest, NamesAreOrderedByTheirBytes) {
    // Bytes compare as unsigned values: "\x80" comes after "~" (0x7E), where a signed comparison
    // would put it before "B". Capitals precede small letters, so "aB" is before "ab", and a
    // prefix precedes its extensions: "a", "ab", "abc".
    const std::vector<std::string> sorted = {
        "", "B", "Z", "a", "aB", "ab", "abc", "b", "z", "~", "\x80", "\xC3\xA9", "\xFF",
    };
    const std::vector<std::string> scrambled = {
        "\xC3\xA9", "b", "aB", "\xFF", "", "z", "abc", "B", "~", "a", "\x80", "ab", "Z",
    };
    std::vector<ProbeParam*> stored;
    for (const std::string& name : scrambled) {
        stored.push_back(add(name));
    }
    EXPECT_THAT(names(), ElementsAreArray(sorted));
    for (ProbeParam* param : stored) {
        EXPECT_EQ(command->GetParam(param->tag().c_str()), param) << "name " << param->tag();
    }
    // The names are all different, so no addition may have deleted an earlier parameter.
    EXPECT_THAT(log().events(), IsEmpty());
}

TEST_F(ParametersTest, AddingUnderAStoredNameDeletesTheOldParameterDuringTheCall) {
    add("x");
    ProbeParam* other = add("y");

    // The tag differs from the stored name so that the log tells which object went: "p:x~" is the
    // first parameter, "p:x2~" this one. Taking the log right after AddParam shows that the
    // deletion happens within the call.
    ProbeParam* second = new ProbeParam("x2");
    command->AddParam("x", second);
    EXPECT_THAT(log().take(), ElementsAre("p:x~"));
    EXPECT_THAT(listed(), ElementsAre(Pair("x", second), Pair("y", other)));

    command->AddParam("x", nullptr);
    EXPECT_THAT(log().take(), ElementsAre("p:x2~"));
    EXPECT_THAT(listed(), ElementsAre(Pair("x", nullptr), Pair("y", other)));

    ProbeParam* third = new ProbeParam("x3");
    command->AddParam("x", third);
    EXPECT_THAT(log().take(), IsEmpty()) << "a stored null deletes nothing";
    EXPECT_THAT(listed(), ElementsAre(Pair("x", third), Pair("y", other)));
}

TEST_F(ParametersTest, AddingTheStoredObjectAgainChangesNothing) {
    ProbeParam* param = add("x");
    // Replacing an entry normally deletes what it held. Doing so here would leave the map with a
    // pointer to a deleted object, so the same pointer has to be recognised.
    command->AddParam("x", param);
    EXPECT_THAT(log().take(), IsEmpty());
    EXPECT_THAT(listed(), ElementsAre(Pair("x", param)));

    command->ClearParams();
    // One deletion in the log shows that the object was still alive and is owned once, although it
    // was added twice.
    EXPECT_THAT(log().take(), ElementsAre("p:x~"));
}

TEST_F(ParametersTest, NullParameterIsAnEntryThatNothingDeletes) {
    ProbeParam* before = add("a");
    command->AddParam("n", nullptr);
    EXPECT_EQ(command->GetParam("n"), nullptr);
    // The lookup above would return null for a missing name too; the listing proves that "n" is an
    // entry.
    EXPECT_THAT(listed(), ElementsAre(Pair("a", before), Pair("n", nullptr)));

    command->ClearParams();
    EXPECT_THAT(log().take(), ElementsAre("p:a~"));
    EXPECT_THAT(listed(), IsEmpty());
}

TEST_F(ParametersTest, NullNameMeansTheEmptyName) {
    ProbeParam* first = new ProbeParam("first");
    command->AddParam(nullptr, first);
    EXPECT_EQ(command->GetParam(nullptr), first);
    EXPECT_EQ(command->GetParam(""), first);
    EXPECT_THAT(listed(), ElementsAre(Pair("", first)));

    ProbeParam* second = new ProbeParam("second");
    // Stored under null and replaced under "": the deletion of "first" shows that both names lead
    // to one entry.
    command->AddParam("", second);
    EXPECT_THAT(log().take(), ElementsAre("p:first~"));
    EXPECT_EQ(command->GetParam(nullptr), second);
}

TEST_F(ParametersTest, NamesAreCopiedFromTheCallersText) {
    std::string name = "key";
    ProbeParam* param = new ProbeParam("key");
    command->AddParam(name.c_str(), param);
    // Changes the text, and with a longer string probably the buffer, behind the pointer that
    // AddParam was given. A map that kept the pointer instead of a copy would no longer find
    // "key".
    name.assign("other text long enough to move the buffer elsewhere");
    EXPECT_EQ(command->GetParam("key"), param);
    EXPECT_THAT(names(), ElementsAre("key"));
}

TEST_F(ParametersTest, LookingUpAnAbsentNameAddsNothing) {
    ProbeParam* param = add("b");
    // A lookup that inserts, as std::map's operator[] does, would return null as well and be
    // caught only by the listing below. The cast gives the list a single element type, since a
    // bare nullptr does not deduce as const char*.
    for (const char* absent : {"a", "B", "bb", "", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(command->GetParam(absent), nullptr);
    }
    EXPECT_THAT(listed(), ElementsAre(Pair("b", param)));
}

TEST_F(ParametersTest, IteratorOverNoParametersIsDoneAtOnce) {
    const Iterator params(command->GetAllParams());
    ASSERT_NE(params, nullptr);
    EXPECT_TRUE(params->IsEnd());
    // Moving on from the end must be harmless, and so must a Reset with nothing to return to.
    params->Next();
    EXPECT_TRUE(params->IsEnd());
    params->Reset();
    EXPECT_TRUE(params->IsEnd());
}

TEST_F(ParametersTest, IteratorsWalkIndependentlyAndRestartOnReset) {
    ProbeParam* a = add("a");
    ProbeParam* b = add("b");
    const Iterator first(command->GetAllParams());
    Iterator second(command->GetAllParams());
    std::string name;
    ICommandParam* param = nullptr;

    first->Next();
    first->GetCurrent(name, param);
    EXPECT_EQ(Entry(name, param), Entry("b", b));
    second->GetCurrent(name, param);
    EXPECT_EQ(Entry(name, param), Entry("a", a)) << "a new iterator stands on the lowest name";

    first->Next();
    EXPECT_TRUE(first->IsEnd());
    first->Next();
    EXPECT_TRUE(first->IsEnd()) << "a done iterator stays done";
    first->Reset();
    ASSERT_FALSE(first->IsEnd());
    first->GetCurrent(name, param);
    EXPECT_EQ(Entry(name, param), Entry("a", a));

    // This is unique_ptr's reset, which deletes the second iterator; the iterator's own Reset,
    // used above, moves it back to the lowest name.
    second.reset();
    EXPECT_THAT(log().events(), IsEmpty()) << "deleting an iterator deletes no parameter";
    first->Next();
    first->GetCurrent(name, param);
    EXPECT_EQ(Entry(name, param), Entry("b", b));
    EXPECT_THAT(listed(), ElementsAre(Pair("a", a), Pair("b", b)));
}

TEST_F(ParametersTest, IteratorWalksTheLiveParameters) {
    add("b");
    const Iterator params(command->GetAllParams());
    // The iterator already stands on "b". "a" sorts before that position and is missed, while "c"
    // sorts after it and is reached, so the walk sees "b" and "c".
    add("a");
    add("c");
    std::vector<std::string> seen;
    for (; !params->IsEnd(); params->Next()) {
        std::string name;
        ICommandParam* param = nullptr;
        params->GetCurrent(name, param);
        seen.push_back(name);
    }
    EXPECT_THAT(seen, ElementsAre("b", "c")) << "names added behind the position are not visited";

    command->ClearParams();
    // The clear removed the entries the iterator was walking over, so it is rewound before it is
    // asked anything.
    params->Reset();
    EXPECT_TRUE(params->IsEnd());
}

TEST_F(ParametersTest, ClearDeletesInNameOrderAndEmptiesTheMap) {
    command->ClearParams();
    EXPECT_THAT(log().take(), IsEmpty());

    for (const char* name : {"c", "a", "b"}) {
        add(name);
    }
    command->AddParam("n", nullptr);
    command->ClearParams();
    // Four entries give three events, because the null under "n" has nothing to delete. The order
    // is that of the names, not the order c, a, b in which they were added.
    EXPECT_THAT(log().take(), ElementsAre("p:a~", "p:b~", "p:c~"));
    EXPECT_THAT(listed(), IsEmpty());
    for (const char* name : {"a", "b", "c", "n"}) {
        EXPECT_EQ(command->GetParam(name), nullptr);
    }

    command->ClearParams();
    EXPECT_THAT(log().take(), IsEmpty());
    // A cleared command can be filled again, and a name used before starts as a new entry.
    ProbeParam* again = add("a");
    EXPECT_THAT(listed(), ElementsAre(Pair("a", again)));
}

}  // namespace
