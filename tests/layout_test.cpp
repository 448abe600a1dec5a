// The binary layout hosts compile against: object sizes, field positions, base
// subobject positions and virtual slot orders of every exported class, as the
// Itanium C++ ABI lays them out on x86_64 Linux with libstdc++. A change here is
// a change of the SONAME.
#include "support/probe.h"

#include <kest/fwk/base_command.h>
#include <kest/fwk/base_command_manager.h>
#include <kest/fwk/command.h>
#include <kest/fwk/command_manager.h>
#include <kest/fwk/history.h>
#include <kest/fwk/undo_manager.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#if defined(__x86_64__) && defined(__linux__) && defined(__GLIBCXX__)
// __GLIBCXX__ is defined by libstdc++'s own headers, so this test must stay below the standard
// includes; above them the macro would be missing and the layout would count as unknown even on
// the right platform.
#define BASECOMMAND_LAYOUT_KNOWN 1
#else
// With 0 the size assertions drop out of the build, while the tests still compile and skip
// themselves at run time.
#define BASECOMMAND_LAYOUT_KNOWN 0
#endif

namespace {

using namespace kest::fwk;

#if BASECOMMAND_LAYOUT_KNOWN
static_assert(sizeof(ICommand) == 8, "ICommand: the vtable pointer only");
static_assert(sizeof(ICommandParam) == 8, "ICommandParam: the vtable pointer only");
static_assert(sizeof(ICommandParamTranslator) == 8, "ICommandParamTranslator: the vtable pointer only");
static_assert(sizeof(IParamIterator) == 8, "IParamIterator: the vtable pointer only");
static_assert(sizeof(ICommandManager) == 8, "ICommandManager: the vtable pointer only");
static_assert(sizeof(ICommandManagerSink) == 8, "ICommandManagerSink: the vtable pointer only");
static_assert(sizeof(IApplicationCommandManager) == 8, "IApplicationCommandManager: the vtable pointer only");
// A second vtable pointer would make this 16. The size stays 8 because the virtual base has no
// data and its vtable pointer serves both classes.
static_assert(sizeof(IUndoManager) == 8, "IUndoManager: shares its virtual base's vtable pointer");
static_assert(sizeof(RefCountedAutoPtr<ICommand>) == 8, "RefCountedAutoPtr: the held pointer");
// The sum is 8 for the vtable pointer, 4 for the count and 4 of padding, 24 for the child vector
// from 16, 48 for the map from 40, 32 for the string from 88 and one flag byte at 120. That ends
// at 121 and is rounded up to 128 for alignment, which leaves seven bytes of tail padding.
static_assert(sizeof(CBaseCommand) == 128, "CBaseCommand: vptr, count, children, params, name, flag");
static_assert(sizeof(CInternalCommandUnlock) == 1, "CInternalCommandUnlock: no fields");
// The vtable pointer takes 8 bytes, the stack 24 and the std::set 48, which makes 80.
static_assert(sizeof(CBaseCommandManager) == 80, "CBaseCommandManager: vptr, stack, sinks");
// The base manager's 80 bytes and two stacks of 24 reach 128. The depth sits there, and the 8-byte
// IUndoManager part at 136 completes 144.
static_assert(sizeof(CBaseUndoManager) == 144, "CBaseUndoManager: the base manager, two stacks, depth, IUndoManager");
static_assert(sizeof(ApplicationComplexCommandMaker) == 8, "ApplicationComplexCommandMaker: one pointer");
// The history toolkit: new classes, added after the ones above without touching them.
static_assert(sizeof(CHistoryUndoManager) == 152, "CHistoryUndoManager: the undo manager and one private pointer");
static_assert(sizeof(IHistoryObserver) == 8, "IHistoryObserver: the vtable pointer only");
static_assert(sizeof(ComplexCommandScope) == 8, "ComplexCommandScope: one private pointer");
// The flags fill bytes 0 to 2, padding runs up to 8 for pointer alignment, and the two pointers
// end at 24. A fourth bool would fit into the padding without changing this size, so the assertion
// alone would not notice it.
static_assert(sizeof(HistoryStatus) == 24, "HistoryStatus: three flags, two pointers");
#endif

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would leave only the helper and the test body would run on.
#define SKIP_UNLESS_LAYOUT_KNOWN()                                                                                     \
    if (!BASECOMMAND_LAYOUT_KNOWN) {                                                                                   \
        GTEST_SKIP() << "the values are those of x86_64 Linux with libstdc++";                                         \
    }

// On x86_64, an Itanium pointer to a virtual member function holds 1 + the byte
// offset of its slot in the vtable of the class that introduced it; a non-virtual
// one holds the function's address, which is even. -1 for a non-virtual function.
template <typename MemberFunction>
std::ptrdiff_t vtableSlot(MemberFunction function) {
    // The two words are the function word, decoded below, and the adjustment of the this pointer,
    // which plays no part in the slot. A pointer of another size would make the copy below read
    // too much or too little.
    static_assert(sizeof(function) == 2 * sizeof(std::ptrdiff_t), "an Itanium member function pointer");
    std::ptrdiff_t words[2];
    // The language has no cast from a member function pointer to an integer, so the bytes are
    // copied out instead.
    std::memcpy(words, &function, sizeof words);
    if ((words[0] & 1) == 0) {
        return -1;
    }
    // For example, a word of 81 means byte offset 80, and with 8-byte entries that is slot 10.
    return (words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// An Itanium pointer to data member holds the member's offset in its class.
template <typename Member>
std::ptrdiff_t fieldOffset(Member member) {
    static_assert(sizeof(member) == sizeof(std::ptrdiff_t), "an Itanium data member pointer");
    std::ptrdiff_t offset;
    // For a member that directly follows the vtable pointer, the copied word is 8.
    std::memcpy(&offset, &member, sizeof offset);
    return offset;
}

// Gives the signed byte distance between two addresses. Callers must cast to the wanted base class
// before the call, because that cast is what moves the pointer to the subobject; once it is a
// const void* the type is lost and no adjustment can happen.
std::ptrdiff_t distance(const void* from, const void* to) {
    return static_cast<const char*>(to) - static_cast<const char*>(from);
}

// One row of a slot table: the label printed on failure, the slot measured by vtableSlot and the
// slot the binary interface promises. In the last two, -1 means that the function is not virtual.
struct SlotCase {
    const char* function;
    std::ptrdiff_t slot;
    std::ptrdiff_t expected;
};

void expectSlots(const std::vector<SlotCase>& cases) {
    for (const SlotCase& entry : cases) {
        // A non-fatal expectation lets one run report each wrong row. The label is needed because
        // all rows fail at this same source line.
        EXPECT_EQ(entry.slot, entry.expected) << entry.function;
    }
}

// The derived classes below only name protected members, so that their member
// pointers can be taken; each pointer's type is that of the declaring class.
struct OpenCommandManager : CBaseCommandManager {
    // The member pointers are formed inside the class because protected members may only be named
    // here, and only through the derived class. The expected 10 and 11 follow directly on the
    // inherited slots, which end with UnregisterSink at 9.
    static std::vector<SlotCase> slots() {
        return {{"AddCommand", vtableSlot(&OpenCommandManager::AddCommand), 10},
                {"InternalExecuteCommand", vtableSlot(&OpenCommandManager::InternalExecuteCommand), 11}};
    }
    using CBaseCommandManager::m_complexStack;
};

// AddCommand is expected at 10 again, since a function keeps its slot in derived classes whether
// or not they override it. ClearStack is listed with -1 so that making it virtual, which would add
// a vtable entry, fails the test.
struct OpenUndoManager : CBaseUndoManager {
    static std::vector<SlotCase> slots() {
        return {{"AddCommand", vtableSlot(&OpenUndoManager::AddCommand), 10},
                {"ClearStack (not virtual)", vtableSlot(&OpenUndoManager::ClearStack), -1}};
    }
    using CBaseUndoManager::m_complexStack;
    using CBaseUndoManager::m_redoStack;
    using CBaseUndoManager::m_undoDepth;
    using CBaseUndoManager::m_undoStack;
};

// Slots 2 and 3 of a class with a virtual destructor are its two destructor
// entries; the gaps in the tables below are where they are.
TEST(SlotOrder, CommandInterfaces) {
    SKIP_UNLESS_LAYOUT_KNOWN();
    // AddRef and Release are declared ahead of the destructor and so take 0 and 1. The
    // CBaseCommand rows show both halves of the rule for derived classes: overrides keep the
    // inherited slot, as DoAction at 7, and new virtual functions are appended after the last
    // inherited one, from 15 on.
    expectSlots({
        {"ICommand::AddRef", vtableSlot(&ICommand::AddRef), 0},
        {"ICommand::Release", vtableSlot(&ICommand::Release), 1},
        {"ICommand::GetCommandIdentifier", vtableSlot(&ICommand::GetCommandIdentifier), 4},
        {"ICommand::GetName", vtableSlot(&ICommand::GetName), 5},
        {"ICommand::SetName", vtableSlot(&ICommand::SetName), 6},
        {"ICommand::DoAction", vtableSlot(&ICommand::DoAction), 7},
        {"ICommand::UndoAction", vtableSlot(&ICommand::UndoAction), 8},
        {"ICommand::CanCollapse", vtableSlot(&ICommand::CanCollapse), 9},
        {"ICommand::AddParam", vtableSlot(&ICommand::AddParam), 10},
        {"ICommand::GetParam", vtableSlot(&ICommand::GetParam), 11},
        {"ICommand::GetAllParams", vtableSlot(&ICommand::GetAllParams), 12},
        {"ICommand::ClearParams", vtableSlot(&ICommand::ClearParams), 13},
        {"ICommand::operator==", vtableSlot(&ICommand::operator==), 14},
        {"CBaseCommand::DoAction", vtableSlot(&CBaseCommand::DoAction), 7},
        {"CBaseCommand::operator==", vtableSlot(&CBaseCommand::operator==), 14},
        {"CBaseCommand::IsTransient", vtableSlot(&CBaseCommand::IsTransient), 15},
        {"CBaseCommand::SetTransient", vtableSlot(&CBaseCommand::SetTransient), 16},
        {"CBaseCommand::Equals", vtableSlot(&CBaseCommand::Equals), 17},
        {"CBaseCommand::AddCommand (not virtual)", vtableSlot(&CBaseCommand::AddCommand), -1},
        {"CBaseCommand::IsEmpty (not virtual)", vtableSlot(&CBaseCommand::IsEmpty), -1},
    });
}

// In these interfaces the destructor entries come first, at 0 and 1, so the first function listed
// for each is at 2.
TEST(SlotOrder, ParameterInterfaces) {
    SKIP_UNLESS_LAYOUT_KNOWN();
    expectSlots({
        {"ICommandParam::GetTypeName", vtableSlot(&ICommandParam::GetTypeName), 2},
        {"ICommandParam::Clone", vtableSlot(&ICommandParam::Clone), 3},
        {"ICommandParam::IsContainer", vtableSlot(&ICommandParam::IsContainer), 4},
        {"ICommandParam::GetParamInReadableForm", vtableSlot(&ICommandParam::GetParamInReadableForm), 5},
        {"ICommandParam::GetCount", vtableSlot(&ICommandParam::GetCount), 6},
        {"ICommandParam::SetParamFromReadableForm", vtableSlot(&ICommandParam::SetParamFromReadableForm), 7},
        {"ICommandParam::GetAt", vtableSlot(&ICommandParam::GetAt), 8},
        {"ICommandParamTranslator::ToReadable", vtableSlot(&ICommandParamTranslator::ToReadable), 2},
        {"ICommandParamTranslator::FromReadable", vtableSlot(&ICommandParamTranslator::FromReadable), 3},
        {"IParamIterator::Reset", vtableSlot(&IParamIterator::Reset), 2},
        {"IParamIterator::IsEnd", vtableSlot(&IParamIterator::IsEnd), 3},
        {"IParamIterator::GetCurrent", vtableSlot(&IParamIterator::GetCurrent), 4},
        {"IParamIterator::Next", vtableSlot(&IParamIterator::Next), 5},
    });
}

TEST(SlotOrder, ManagerInterfaces) {
    SKIP_UNLESS_LAYOUT_KNOWN();
    // Hosts call through these numbers and sinks are called back through them, so inserting or
    // reordering a virtual function shifts each later slot and breaks binaries that are already
    // built. Only the names at the end of a table can be followed by new ones without moving
    // others.
    expectSlots({
        {"ICommandManager::ExecuteCommand", vtableSlot(&ICommandManager::ExecuteCommand), 2},
        {"ICommandManager::CreateComplex", vtableSlot(&ICommandManager::CreateComplex), 3},
        {"ICommandManager::OpenComplexWithCommand", vtableSlot(&ICommandManager::OpenComplexWithCommand), 4},
        {"ICommandManager::CloseComplex", vtableSlot(&ICommandManager::CloseComplex), 5},
        {"ICommandManager::GetTopComplex", vtableSlot(&ICommandManager::GetTopComplex), 6},
        {"ICommandManager::GetComplexStackCount", vtableSlot(&ICommandManager::GetComplexStackCount), 7},
        {"ICommandManager::RegisterSink", vtableSlot(&ICommandManager::RegisterSink), 8},
        {"ICommandManager::UnregisterSink", vtableSlot(&ICommandManager::UnregisterSink), 9},
        {"ICommandManagerSink::OnOpenComplex", vtableSlot(&ICommandManagerSink::OnOpenComplex), 2},
        {"ICommandManagerSink::OnCloseComplex", vtableSlot(&ICommandManagerSink::OnCloseComplex), 3},
        {"ICommandManagerSink::OnAddCommand", vtableSlot(&ICommandManagerSink::OnAddCommand), 4},
        // No virtual destructor: the three operations start the table.
        {"IApplicationCommandManager::OpenApplicationComplex",
         vtableSlot(&IApplicationCommandManager::OpenApplicationComplex), 0},
        {"IApplicationCommandManager::CloseApplicationComplex",
         vtableSlot(&IApplicationCommandManager::CloseApplicationComplex), 1},
        {"IApplicationCommandManager::GetApplicationComplexCount",
         vtableSlot(&IApplicationCommandManager::GetApplicationComplexCount), 2},
    });
    // The manager shares its virtual base's vtable and appends its two hooks.
    expectSlots({{"CBaseCommandManager::ExecuteCommand", vtableSlot(&CBaseCommandManager::ExecuteCommand), 2},
                 {"CBaseCommandManager::UnregisterSink", vtableSlot(&CBaseCommandManager::UnregisterSink), 9}});
    expectSlots(OpenCommandManager::slots());
}

TEST(SlotOrder, UndoManagers) {
    SKIP_UNLESS_LAYOUT_KNOWN();
    // The same function has a different slot depending on the static type of the call: Undo is 12
    // through IUndoManager but 14 through CBaseUndoManager, where the two protected hooks already
    // occupy 10 and 11.
    expectSlots({
        {"IUndoManager::ExecuteCommand", vtableSlot(&IUndoManager::ExecuteCommand), 2},
        {"IUndoManager::GetNextUndoCommand", vtableSlot(&IUndoManager::GetNextUndoCommand), 10},
        {"IUndoManager::GetNextRedoCommand", vtableSlot(&IUndoManager::GetNextRedoCommand), 11},
        {"IUndoManager::Undo", vtableSlot(&IUndoManager::Undo), 12},
        {"IUndoManager::Redo", vtableSlot(&IUndoManager::Redo), 13},
        {"IUndoManager::SetUndoDepth", vtableSlot(&IUndoManager::SetUndoDepth), 14},
        {"IUndoManager::ClearUndoStack", vtableSlot(&IUndoManager::ClearUndoStack), 15},
        // CBaseUndoManager's primary vtable is CBaseCommandManager's; the overriders
        // of IUndoManager, a non-primary virtual base, follow it in declaration order.
        {"CBaseUndoManager::ExecuteCommand", vtableSlot(&CBaseUndoManager::ExecuteCommand), 2},
        {"CBaseUndoManager::UnregisterSink", vtableSlot(&CBaseUndoManager::UnregisterSink), 9},
        {"CBaseUndoManager::GetNextUndoCommand", vtableSlot(&CBaseUndoManager::GetNextUndoCommand), 12},
        {"CBaseUndoManager::GetNextRedoCommand", vtableSlot(&CBaseUndoManager::GetNextRedoCommand), 13},
        {"CBaseUndoManager::Undo", vtableSlot(&CBaseUndoManager::Undo), 14},
        {"CBaseUndoManager::Redo", vtableSlot(&CBaseUndoManager::Redo), 15},
        {"CBaseUndoManager::SetUndoDepth", vtableSlot(&CBaseUndoManager::SetUndoDepth), 16},
        {"CBaseUndoManager::ClearUndoStack", vtableSlot(&CBaseUndoManager::ClearUndoStack), 17},
    });
    expectSlots(OpenUndoManager::slots());
}

using FieldLayout = probe::ProbeTest;

// The private fields are found through what the class hands out about them.
TEST_F(FieldLayout, BaseCommand) {
    SKIP_UNLESS_LAYOUT_KNOWN();
    // The handle is the only holder, which is why the count read below goes to 2 after one AddRef
    // and back to 1 after the Release.
    RefCountedAutoPtr<ICommand> handle(new CBaseCommand("layout"));
    CBaseCommand* command = static_cast<CBaseCommand*>(handle.get());
    const char* bytes = reinterpret_cast<const char*>(command);
    EXPECT_EQ(distance(command, static_cast<ICommand*>(command)), 0);

    int count = 0;
    command->AddRef();
    // The count is private, so its bytes are copied from the expected offset. Reading it after
    // both calls shows that the word follows the reference count and does not merely happen to
    // hold a fitting value.
    std::memcpy(&count, bytes + 8, sizeof count);
    EXPECT_EQ(count, 2) << "reference count at 8";
    command->Release();
    std::memcpy(&count, bytes + 8, sizeof count);
    EXPECT_EQ(count, 1) << "reference count at 8";

    // GetCommandList returns a reference to the command's own vector, so the address of the result
    // is the address of the private field.
    EXPECT_EQ(distance(command, &CInternalCommandUnlock::GetCommandList(command)), 16) << "child list at 16";

    probe::ProbeParam* param = new probe::ProbeParam("x");
    command->AddParam("x", param);
    // This type has to match the private field exactly, because the cast below reads the raw bytes
    // as such a map. The offset is the child list's 16 plus its 24 bytes.
    typedef std::map<std::string, ICommandParam*> ParamMap;
    const ParamMap& params = *reinterpret_cast<const ParamMap*>(bytes + 40);
    // This must be fatal: the next two lines dereference begin(), which is undefined for an empty
    // map.
    ASSERT_EQ(params.size(), 1u) << "parameter map at 40";
    EXPECT_EQ(params.begin()->first, "x");
    EXPECT_EQ(params.begin()->second, param);

    // Both sides are const char*, so EXPECT_EQ compares addresses and not text. It passes only if
    // the string found at 88, which is 40 plus the map's 48 bytes, is the very one GetName reads
    // from.
    EXPECT_EQ(reinterpret_cast<const std::string*>(bytes + 88)->c_str(), command->GetName()) << "name at 88";

    for (bool transient : {true, false}) {
        command->SetTransient(transient);
        // Starting from the opposite value means that a match can only come from the copied byte.
        // Testing both true and false rules out a byte that is constant.
        bool stored = !transient;
        std::memcpy(&stored, bytes + 120, sizeof stored);
        EXPECT_EQ(stored, transient) << "transient flag at 120";
    }
}

// A sink that ignores each call; the test needs only distinct addresses to register.
struct QuietSink : ICommandManagerSink {
    void OnOpenComplex(CBaseCommand*, size_t) override {}
    void OnCloseComplex(CBaseCommand*, size_t) override {}
    void OnAddCommand(ICommand*, CBaseCommand*, size_t) override {}
};

TEST(ManagerLayout, CommandManager) {
    SKIP_UNLESS_LAYOUT_KNOWN();
    EXPECT_EQ(fieldOffset(&OpenCommandManager::m_complexStack), 8);

    CBaseCommandManager manager;
    EXPECT_EQ(distance(&manager, static_cast<ICommandManager*>(&manager)), 0);
    QuietSink first, second;
    manager.RegisterSink(&first);
    manager.RegisterSink(&second);
    // The offset is 8 for the vtable pointer plus 24 for the stack. As with the parameter map, the
    // set type in the cast must be the one the class stores.
    const std::set<ICommandManagerSink*>& sinks =
        *reinterpret_cast<const std::set<ICommandManagerSink*>*>(reinterpret_cast<const char*>(&manager) + 32);
    EXPECT_EQ(sinks, (std::set<ICommandManagerSink*>{&first, &second})) << "sinks at 32";
    // The sinks are declared after the manager and so are destroyed before it. Unregistering them
    // keeps the manager from holding pointers to dead objects.
    manager.UnregisterSink(&first);
    manager.UnregisterSink(&second);
}

TEST(ManagerLayout, UndoManager) {
    SKIP_UNLESS_LAYOUT_KNOWN();
    EXPECT_EQ(fieldOffset(&OpenUndoManager::m_complexStack), 8);
    // The manager's own fields start where the 80 bytes of CBaseCommandManager end, and each
    // 24-byte stack pushes the next field on: 80, 104, 128.
    EXPECT_EQ(fieldOffset(&OpenUndoManager::m_undoStack), 80);
    EXPECT_EQ(fieldOffset(&OpenUndoManager::m_redoStack), 104);
    EXPECT_EQ(fieldOffset(&OpenUndoManager::m_undoDepth), 128);

    CBaseUndoManager manager;
    EXPECT_EQ(distance(&manager, static_cast<CBaseCommandManager*>(&manager)), 0);
    // Both interfaces are at 136 here, although ICommandManager is at 0 in a plain
    // CBaseCommandManager. The position of a virtual base depends on the complete object, so code
    // must let the compiler convert the pointer and must not assume an offset.
    EXPECT_EQ(distance(&manager, static_cast<IUndoManager*>(&manager)), 136);
    EXPECT_EQ(distance(&manager, static_cast<ICommandManager*>(&manager)), 136);
}

/// A host manager with the optional application interface as its second base.
struct ApplicationManager : CBaseCommandManager, IApplicationCommandManager {
    // The stubs open nothing: the result is null, the bool is left unwritten and the count stays
    // 0.
    CBaseCommand* OpenApplicationComplex(const char*, bool*) override { return nullptr; }
    void CloseApplicationComplex() override {}
    size_t GetApplicationComplexCount() override { return 0; }
};

TEST_F(FieldLayout, HandleAndScope) {
    SKIP_UNLESS_LAYOUT_KNOWN();
    RefCountedAutoPtr<ICommand> handle(new probe::ProbeCommand("A"));
    ICommand* held = nullptr;
    std::memcpy(&held, &handle, sizeof held);
    EXPECT_EQ(held, handle.get()) << "held pointer at 0";

    ApplicationManager application;
    // The scope is declared after the manager it refers to, so it is destroyed first, while the
    // manager still exists.
    ApplicationComplexCommandMaker scope(&application, "scope");
    IApplicationCommandManager* bound = nullptr;
    std::memcpy(&bound, &scope, sizeof bound);
    // The cast matters because the interface is the second base and lies behind
    // CBaseCommandManager, so its address differs from that of the whole object.
    EXPECT_EQ(bound, static_cast<IApplicationCommandManager*>(&application)) << "application manager at 0";
}

/// A host command with fields of its own: one in CBaseCommand's tail padding,
/// which the ABI lets a derived class reuse, and two after it. A library that
/// wrote past its own fields, or copied a whole object, would overwrite them.
class GuardedCommand : public CBaseCommand {
public:
    // The constructor and destructor move the same probe counter up and down, so a command that is
    // not destroyed leaves it too high.
    explicit GuardedCommand(const char* name) : CBaseCommand(name) { ++probe::aliveCount(); }

    bool intact() const { return m_mark == 'G' && m_low == kPattern && m_high == ~kPattern; }
    // Measured from the CBaseCommand part, so the result can be compared directly with that
    // class's size and field offsets. The transient flag is the single byte at 120, which puts the
    // mark at 121 and the next 8-byte field at 128.
    std::ptrdiff_t markOffset() const { return distance(static_cast<const CBaseCommand*>(this), &m_mark); }
    std::ptrdiff_t lowOffset() const { return distance(static_cast<const CBaseCommand*>(this), &m_low); }

protected:
    // Being protected, the destructor rules out a delete from outside and objects on the stack;
    // these commands end through their reference count.
    ~GuardedCommand() override { --probe::aliveCount(); }

private:
    // The second word stores the complement, which differs in every bit, so no fill with one
    // repeated word can leave both fields looking intact.
    static const std::uint64_t kPattern = 0x0123456789abcdefULL;
    char m_mark = 'G';
    std::uint64_t m_low = kPattern;
    std::uint64_t m_high = ~kPattern;
};

/// A host undo manager with fields of its own after the library's.
class GuardedUndoManager : public CBaseUndoManager {
public:
    bool intact() const { return m_mark == 'M' && m_guard == 0xfeedfacecafebeefULL; }

private:
    // These fields lie between the library's own fields and the IUndoManager part: a virtual base
    // is placed after all non-virtual parts, so in this class it moves further back than 136.
    char m_mark = 'M';
    std::uint64_t m_guard = 0xfeedfacecafebeefULL;
};

using HostFields = probe::ProbeTest;

TEST_F(HostFields, SurviveEveryLibraryOperation) {
    // Each command gets a handle that lasts for the whole test, so the raw pointers stay valid
    // even after steps that clear lists and stacks. The manager is declared after the handles and
    // is therefore destroyed before them.
    GuardedCommand* command = new GuardedCommand("host");
    RefCountedAutoPtr<ICommand> handle(command);
    GuardedCommand* child = new GuardedCommand("child");
    RefCountedAutoPtr<ICommand> childHandle(child);
    GuardedCommand* other = new GuardedCommand("a name long enough to live outside the object");
    RefCountedAutoPtr<ICommand> otherHandle(other);
    GuardedUndoManager manager;
#if BASECOMMAND_LAYOUT_KNOWN
    // If the mark did not land directly behind the flag, an overrun into the padding would go
    // unseen, so the test stops here.
    ASSERT_EQ(command->markOffset(), 121) << "the fixture must reach into the tail padding";
    ASSERT_EQ(command->lowOffset(), 128);
#endif

    struct Step {
        const char* name;
        std::function<void()> run;
    };
    // The order is part of the test, as each step works on what the earlier ones left behind: the
    // parameter walk needs the two added parameters, and the undo step needs the commands executed
    // before it.
    const std::vector<Step> steps = {
        {"AddRef and Release",
         [&] {
             command->AddRef();
             command->Release();
         }},
        {"SetName", [&] { command->SetName("a renamed command with a name longer than the small buffer"); }},
        {"SetTransient", [&] { command->SetTransient(true); }},
        {"operator=", [&] { static_cast<CBaseCommand&>(*command) = *other; }},
        {"AddParam",
         [&] {
             command->AddParam("b", new probe::ProbeParam("b"));
             // A null parameter is stored on purpose, so the walk in a later step also meets an
             // entry without an object.
             command->AddParam("a", nullptr);
         }},
        {"AddParam replacing", [&] { command->AddParam("b", new probe::ProbeParam("b2")); }},
        {"GetAllParams",
         [&] {
             IParamIterator* params = command->GetAllParams();
             for (; !params->IsEnd(); params->Next()) {
                 std::string name;
                 ICommandParam* param = nullptr;
                 params->GetCurrent(name, param);
             }
             // The iterator belongs to the caller, who must delete it.
             delete params;
         }},
        {"ClearParams", [&] { command->ClearParams(); }},
        {"AddCommand",
         [&] {
             command->AddCommand(child, true);
             command->AddCommand(other, true);
         }},
        {"InsertCommandAt", [&] { command->InsertCommandAt(0, child, true); }},
        {"DoAction and UndoAction",
         [&] {
             command->DoAction();
             command->UndoAction();
         }},
        {"GetCommandList", [&] { CInternalCommandUnlock::GetCommandList(command).reserve(64); }},
        {"RemoveCommand", [&] { command->RemoveCommand(child); }},
        {"ClearCommands", [&] { command->ClearCommands(); }},
        {"ExecuteCommand", [&] { manager.ExecuteCommand(command, true); }},
        {"CreateComplex with a child",
         [&] {
             manager.CreateComplex("group", nullptr);
             manager.ExecuteCommand(child, true);
             manager.CloseComplex();
         }},
        {"OpenComplexWithCommand",
         [&] {
             manager.OpenComplexWithCommand(other, true, nullptr);
             manager.ExecuteCommand(child, true);
             manager.CloseComplex();
         }},
        {"Undo and Redo",
         [&] {
             // Two undos against one redo ask for a net step back, so that the depth change and
             // the copies below work on a manager that has been moved both ways.
             manager.Undo();
             manager.Undo();
             manager.Redo();
         }},
        {"SetUndoDepth", [&] { manager.SetUndoDepth(1); }},
        {"copies of the manager",
         [&] {
             GuardedUndoManager copy(manager);
             copy = manager;
             // The cast assigns only the library's part, while the line above assigns the host's
             // fields as well. The copy is gone before the checks after this step run.
             static_cast<CBaseUndoManager&>(copy) = manager;
         }},
        {"ClearUndoStack", [&] { manager.ClearUndoStack(); }},
    };
    for (const Step& step : steps) {
        // A damaged mark is not repaired by later steps, so the first step named in a failure is
        // the one to look at.
        step.run();
        EXPECT_TRUE(command->intact()) << "command after " << step.name;
        EXPECT_TRUE(child->intact()) << "child after " << step.name;
        EXPECT_TRUE(other->intact()) << "other after " << step.name;
        EXPECT_TRUE(manager.intact()) << "manager after " << step.name;
    }
    // SetName and SetTransient(true) both ran before the assignment from the third command, and no
    // later step calls them again. The final name and the cleared flag therefore show that the
    // assignment carried both over.
    EXPECT_STREQ(command->GetName(), "a name long enough to live outside the object");
    EXPECT_FALSE(command->IsTransient());
}

}  // namespace
