// The scope object that brackets one complex command of a host's application manager.
#include "support/log_sink.h"
#include "support/mock_sink.h"
#include "support/probe.h"

#include <kest/fwk/base_command_manager.h>
#include <kest/fwk/undo_manager.h>

#include <gmock/gmock.h>

#include <ostream>
#include <string>
#include <type_traits>

namespace {

using kest::fwk::ApplicationComplexCommandMaker;
using kest::fwk::CBaseCommand;
using kest::fwk::CBaseCommandManager;
using kest::fwk::CBaseUndoManager;
using kest::fwk::IApplicationCommandManager;
using kest::fwk::ICommand;
using kest::fwk::ICommandManager;
using kest::fwk::ICommandManagerSink;
using probe::childrenOf;
using probe::log;
using probe::MockSink;
using probe::ProbeCommand;
using probe::refsOf;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::InSequence;
using ::testing::IsNull;
using ::testing::Mock;
using ::testing::StrictMock;

using ScopeTest = probe::ProbeTest;

/// Every operation of ICommandManager, so that a StrictMock shows any call made on it.
class MockManager : public ICommandManager {
public:
    MOCK_METHOD(bool, ExecuteCommand, (ICommand * command, bool record), (override));
    MOCK_METHOD(CBaseCommand*, CreateComplex, (const char* name, bool* isOutermost), (override));
    MOCK_METHOD(bool, OpenComplexWithCommand, (CBaseCommand * complex, bool addToParent, bool* isOutermost),
                (override));
    MOCK_METHOD(void, CloseComplex, (), (override));
    MOCK_METHOD(CBaseCommand*, GetTopComplex, (), (override));
    MOCK_METHOD(size_t, GetComplexStackCount, (), (override));
    MOCK_METHOD(void, RegisterSink, (ICommandManagerSink * sink), (override));
    MOCK_METHOD(void, UnregisterSink, (ICommandManagerSink * sink), (override));
};

/// The application interface mocked on top of `Base`.
template <typename Base>
class ApplicationMock : public Base, public IApplicationCommandManager {
public:
    MOCK_METHOD(CBaseCommand*, OpenApplicationComplex, (const char* name, bool* isOutermost), (override));
    MOCK_METHOD(void, CloseApplicationComplex, (), (override));
    MOCK_METHOD(size_t, GetApplicationComplexCount, (), (override));
};

/// The application interface first, so that it is not at the start of the object.
class ApplicationFirstMock : public IApplicationCommandManager, public CBaseCommandManager {
public:
    MOCK_METHOD(CBaseCommand*, OpenApplicationComplex, (const char* name, bool* isOutermost), (override));
    MOCK_METHOD(void, CloseApplicationComplex, (), (override));
    MOCK_METHOD(size_t, GetApplicationComplexCount, (), (override));
};

// ---------------------------------------------------------------------------
// Binding

TEST_F(ScopeTest, OpensAtConstructionClosesAtDestructionAndCallsNothingElse) {
    // Eq on a const char* compares addresses, so the scope must hand on the very pointer it was
    // given; a copy of the text would fail. The second round shows that a null name is passed on
    // as null.
    const char paste[] = "Paste";
    for (const char* name : {static_cast<const char*>(paste), static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(name ? name : "null name");
        StrictMock<ApplicationMock<MockManager>> manager;
        {
            EXPECT_CALL(manager, OpenApplicationComplex(Eq(name), IsNull()));
            ApplicationComplexCommandMaker scope(&manager, name);
            // Verifying inside the block ties the open to the constructor. No close is expected
            // before this point, so the strict mock would report an early one, and the expectation
            // set next can be met only by the destructor. The mocked open returns null by default,
            // so the close does not depend on the command it returns.
            Mock::VerifyAndClearExpectations(&manager);
            EXPECT_CALL(manager, CloseApplicationComplex());
        }
        Mock::VerifyAndClearExpectations(&manager);
    }
}

/// Host managers of the library's classes, reached from their ICommandManager part.
template <typename Host>
class HostScopeTest : public ScopeTest {};

using Hosts =
    ::testing::Types<ApplicationMock<CBaseCommandManager>, ApplicationMock<CBaseUndoManager>, ApplicationFirstMock>;
struct HostName {
    template <typename Host>
    static std::string GetName(int) {
        if (std::is_same<Host, ApplicationMock<CBaseCommandManager>>::value) return "OnBaseManager";
        if (std::is_same<Host, ApplicationMock<CBaseUndoManager>>::value) return "OnUndoManager";
        return "ApplicationInterfaceFirst";
    }
};
TYPED_TEST_SUITE(HostScopeTest, Hosts, HostName);

TYPED_TEST(HostScopeTest, ReachesTheApplicationInterfaceByACrossCast) {
    // The mocked host methods open nothing themselves, and the strict sink rejects any
    // notification from the real manager beneath. A scope that also opened a complex through
    // ICommandManager would show up as a sink call or a stack count other than 0.
    StrictMock<TypeParam> host;
    StrictMock<MockSink> silent;
    host.RegisterSink(&silent);
    // The scope is given the ICommandManager part alone. In ApplicationFirstMock that part lies
    // behind the application interface, so this conversion changes the address, and only a cast
    // that consults the complete object can reach the sibling base.
    ICommandManager* manager = &host;
    const char* group = "Group";
    {
        InSequence order;
        EXPECT_CALL(host, OpenApplicationComplex(Eq(group), IsNull()));
        EXPECT_CALL(host, CloseApplicationComplex());
    }
    {
        ApplicationComplexCommandMaker scope(manager, group);
        EXPECT_EQ(host.GetComplexStackCount(), 0u);
    }
    EXPECT_EQ(host.GetComplexStackCount(), 0u);
    // The sink is declared after the host and dies before it, so it is taken off first; otherwise
    // the host could be left with a pointer to a dead sink.
    host.UnregisterSink(&silent);
}

TEST_F(ScopeTest, ManagersWithoutTheApplicationInterfaceAreLeftAlone) {
    { ApplicationComplexCommandMaker scope(nullptr, "Group"); }
    {
        // The strict mock fails on any call, so the scope may not fall back to CreateComplex and
        // CloseComplex when the application interface is absent. The mock is declared before the
        // scope and is still alive when the scope's destructor runs.
        StrictMock<MockManager> plain;
        ApplicationComplexCommandMaker scope(&plain, "Group");
    }
    CBaseCommandManager base;
    CBaseUndoManager undo;
    for (ICommandManager* manager : {static_cast<ICommandManager*>(&base), static_cast<ICommandManager*>(&undo)}) {
        StrictMock<MockSink> silent;
        manager->RegisterSink(&silent);
        {
            ApplicationComplexCommandMaker scope(manager, "Group");
            EXPECT_EQ(manager->GetComplexStackCount(), 0u);
        }
        manager->UnregisterSink(&silent);
    }
}

// ---------------------------------------------------------------------------
// Assignment

struct AssignCase {
    const char* name;
    bool leftBound;
    bool rightBound;
    bool self;
    /// CloseApplicationComplex calls each manager receives when both objects are gone.
    int leftCloses;
    int rightCloses;
};

void PrintTo(const AssignCase& c, std::ostream* os) { *os << c.name; }

class ScopeAssignTest : public ScopeTest, public ::testing::WithParamInterface<AssignCase> {};

TEST_P(ScopeAssignTest, CopiesTheBindingAndCallsNothing) {
    const AssignCase& c = GetParam();
    StrictMock<ApplicationMock<MockManager>> leftManager;
    StrictMock<ApplicationMock<MockManager>> rightManager;
    EXPECT_CALL(leftManager, OpenApplicationComplex(_, _)).Times(c.leftBound ? 1 : 0);
    EXPECT_CALL(rightManager, OpenApplicationComplex(_, _)).Times(c.rightBound ? 1 : 0);
    {
        ApplicationComplexCommandMaker left(c.leftBound ? &leftManager : nullptr, "Left");
        ApplicationComplexCommandMaker right(c.rightBound ? &rightManager : nullptr, "Right");
        ApplicationComplexCommandMaker& source = c.self ? left : right;

        // Assignment replaces the binding and nothing more: no close is expected yet, so the
        // strict mocks would report one.
        EXPECT_EQ(&(left = source), &left);

        Mock::VerifyAndClearExpectations(&leftManager);
        Mock::VerifyAndClearExpectations(&rightManager);
        // Set before the block ends, because the destructors of right and then left run at its
        // closing brace, each closing on the manager its object is bound to by then.
        EXPECT_CALL(leftManager, CloseApplicationComplex()).Times(c.leftCloses);
        EXPECT_CALL(rightManager, CloseApplicationComplex()).Times(c.rightCloses);
    }
}

// The closes follow the binding after the assignment, not the opens. In BoundOverBound each
// manager is opened once, then both objects are bound to the right one, so it is closed 2 times
// and the left one 0 times. In UnboundOverBound left loses its manager and neither is closed. Self
// keeps its binding and leaves a single close.
INSTANTIATE_TEST_SUITE_P(Cases, ScopeAssignTest,
                         ::testing::Values(AssignCase{"UnboundOverBound", true, false, false, 0, 0},
                                           AssignCase{"BoundOverUnbound", false, true, false, 0, 2},
                                           AssignCase{"BoundOverBound", true, true, false, 0, 2},
                                           AssignCase{"Self", true, false, true, 1, 0}),
                         [](const ::testing::TestParamInfo<AssignCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// A host's own manager

/// A host's manager whose application complex commands are complex commands of its
/// own, counted while open.
class HostManager : public CBaseCommandManager, public IApplicationCommandManager {
public:
    CBaseCommand* OpenApplicationComplex(const char* name, bool* isOutermost) override {
        // The count goes up only after CreateComplex returns, so a sink told of the opening during
        // that call still reads the old count.
        CBaseCommand* complex = CreateComplex(name, isOutermost);
        ++m_open;
        return complex;
    }
    void CloseApplicationComplex() override {
        // Each call must match an earlier open: m_open is unsigned and would wrap round if lowered
        // from 0.
        CloseComplex();
        --m_open;
    }
    size_t GetApplicationComplexCount() override { return m_open; }

private:
    size_t m_open = 0;
};

TEST_F(ScopeTest, HostManagerSeesEveryNotificationAndReference) {
    HostManager host;
    StrictMock<MockSink> sink;
    host.RegisterSink(&sink);
    ProbeCommand* a = new ProbeCommand("A");
    ProbeCommand* b = new ProbeCommand("B");
    CBaseCommand* paste = nullptr;
    CBaseCommand* insert = nullptr;
    {
        InSequence order;
        // The count passed on opening leaves out the new complex, hence 0, although it is already
        // the top one. It has 2 references during the notification and 1 once the open has
        // returned.
        EXPECT_CALL(sink, OnOpenComplex(_, 0u)).WillOnce([&](CBaseCommand* complex, size_t) {
            paste = complex;
            EXPECT_STREQ(complex->GetName(), "Paste");
            EXPECT_EQ(host.GetTopComplex(), complex);
            EXPECT_EQ(refsOf(complex), 2);
        });
        EXPECT_CALL(sink, OnAddCommand(a, _, 1u)).WillOnce([&](ICommand*, CBaseCommand* top, size_t) {
            EXPECT_EQ(top, paste);
            EXPECT_EQ(a->refs(), 2);
        });
        // Insert is already listed under Paste when its opening is announced, and that entry is
        // its third reference, on top of the 2 that Paste had at the same stage. No OnAddCommand
        // is expected for it, so a nested complex is announced by its opening alone.
        EXPECT_CALL(sink, OnOpenComplex(_, 1u)).WillOnce([&](CBaseCommand* complex, size_t) {
            insert = complex;
            EXPECT_STREQ(complex->GetName(), "Insert");
            EXPECT_THAT(childrenOf(paste), ElementsAre(a, complex));
            EXPECT_EQ(refsOf(complex), 3);
        });
        EXPECT_CALL(sink, OnAddCommand(b, _, 2u)).WillOnce([&](ICommand*, CBaseCommand* top, size_t) {
            EXPECT_EQ(top, insert);
        });
        // On closing, the count still includes the complex being closed, hence 2. Its references
        // go from 2 here to 1 after the close, when only the entry in Paste is left.
        EXPECT_CALL(sink, OnCloseComplex(_, 2u)).WillOnce([&](CBaseCommand* complex, size_t) {
            EXPECT_EQ(complex, insert);
            EXPECT_EQ(host.GetTopComplex(), insert);
            EXPECT_EQ(refsOf(complex), 2);
        });
        EXPECT_CALL(sink, OnCloseComplex(_, 1u)).WillOnce([&](CBaseCommand* complex, size_t) {
            EXPECT_EQ(complex, paste);
            EXPECT_EQ(refsOf(complex), 1);
        });
    }

    {
        ApplicationComplexCommandMaker pasteScope(&host, "Paste");
        EXPECT_EQ(host.GetApplicationComplexCount(), 1u);
        EXPECT_EQ(refsOf(paste), 1);
        host.ExecuteCommand(a, true);
        {
            ApplicationComplexCommandMaker insertScope(&host, "Insert");
            EXPECT_EQ(host.GetApplicationComplexCount(), 2u);
            EXPECT_EQ(refsOf(insert), 2);
            host.ExecuteCommand(b, true);
        }
        EXPECT_EQ(host.GetApplicationComplexCount(), 1u);
        EXPECT_EQ(refsOf(insert), 1);
        EXPECT_THAT(childrenOf(paste), ElementsAre(a, insert));
        // The test gives up its creation references, so a now lives only by its entry in Paste and
        // b by its entry in Insert. Clearing the log leaves just the events of the outer close for
        // the check below.
        a->Release();
        b->Release();
        log().clear();
    }
    // Closing Paste drops its last reference and frees its children in order: first A, then
    // Insert, which in turn frees B. Insert is no probe and leaves no entry in the log.
    EXPECT_THAT(log().take(), ElementsAre("A-0", "A~", "B-0", "B~"));
    EXPECT_EQ(host.GetApplicationComplexCount(), 0u);
    EXPECT_EQ(host.GetComplexStackCount(), 0u);
    host.UnregisterSink(&sink);
}

}  // namespace
