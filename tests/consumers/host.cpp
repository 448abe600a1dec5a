// A host program built against an installed basecommand: it derives a command,
// gives it parameters and children, shares it through handles and checks that the
// last reference destroys it, together with what it owns.
#include <kest/fwk/base_command.h>
#include <kest/fwk/command.h>

#include <cstdio>

namespace {

int destroyedCommands = 0;
int deletedParams = 0;

class Counted : public kest::fwk::CBaseCommand {
public:
    explicit Counted(const char* name) : CBaseCommand(name) {}

protected:
    // Protected, so host code cannot delete a command directly; it goes when its last reference is
    // released.
    ~Counted() override { ++destroyedCommands; }
};

class Value : public kest::fwk::ICommandParam {
public:
    ~Value() override { ++deletedParams; }
    const char* GetTypeName() const override { return "value"; }
    ICommandParam* Clone() const override { return new Value; }
    size_t GetCount() const override { return 1; }
    ICommandParam* GetAt(size_t) override { return nullptr; }
};

int failures = 0;

// Counts a failure and carries on, so one run reports each check that does not hold.
void expect(bool condition, const char* what) {
    if (!condition) {
        std::printf("host: FAILED %s\n", what);
        ++failures;
    }
}

}  // namespace

int main() {
    using kest::fwk::ICommand;
    using kest::fwk::RefCountedAutoPtr;
    {
        RefCountedAutoPtr<ICommand> first(new Counted("Group"));
        // This pointer holds no reference; it is usable only while a handle keeps the command
        // alive.
        Counted* group = static_cast<Counted*>(first.get());
        group->AddParam("x", new Value);
        group->AddParam("y", new Value);
        // The host keeps no handle on the child, so the group has to end up as its sole owner for
        // the count of 2 below to come out.
        group->AddCommand(new Counted("Child"), false);
        expect(group->GetParam("x") != nullptr, "the stored parameter is found");
        expect(!group->IsEmpty(), "the child is stored");
        expect(group->DoAction(), "the group does its child");
        {
            // Built empty and then assigned, so copy assignment has to add a reference; without it
            // the end of this block would destroy the group.
            RefCountedAutoPtr<ICommand> second;
            second = first;
            expect(second.get() == group, "the second handle shares the command");
        }
        expect(destroyedCommands == 0, "the first handle keeps the command alive");
    }
    expect(destroyedCommands == 2, "the last handle destroys the command and its child");
    expect(deletedParams == 2, "the command deletes its parameters");
    if (failures == 0) {
        std::printf("host: ok\n");
    }
    return failures == 0 ? 0 : 1;
}
