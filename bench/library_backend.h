// The library under test, driven the way a host drives it, with host commands of
// either flavour.
#ifndef BASECOMMAND_BENCH_LIBRARY_BACKEND_H
#define BASECOMMAND_BENCH_LIBRARY_BACKEND_H

#include <kest/fwk/base_command.h>
#include <kest/fwk/command.h>
#include <kest/fwk/undo_manager.h>

#include <cstddef>
#include <memory>

namespace bench {

/// A host command that implements ICommand itself: a count and a value.
class RawHostCommand final : public kest::fwk::ICommand {
public:
    int AddRef() override { return ++m_refs; }
    int Release() override {
        const int remaining = --m_refs;
        if (remaining == 0) {
            delete this;
        }
        return remaining;
    }
    const char* GetName() const override { return "Raw"; }
    void SetName(const char*) override {}
    bool DoAction() override {
        ++m_value;
        return true;
    }
    bool UndoAction() override {
        --m_value;
        return true;
    }

private:
    int m_refs = 1;
    long m_value = 0;
};

/// A host command derived from CBaseCommand, with the base class's layout.
class BaseHostCommand final : public kest::fwk::CBaseCommand {
public:
    BaseHostCommand() : CBaseCommand("Base") {}
    bool DoAction() override {
        ++m_value;
        return true;
    }
    bool UndoAction() override {
        --m_value;
        return true;
    }

private:
    long m_value = 0;
};

/// CBaseUndoManager (or `Manager`, a class derived from it) with host commands of
/// type `Host`, called through the class as a host that owns its manager does (calls
/// through IUndoManager add the virtual base's this-adjustment).
template <typename Host, typename Manager = kest::fwk::CBaseUndoManager>
class LibraryBackend {
public:
    using Command = kest::fwk::ICommand;
    static constexpr bool kCanTrim = true;

    LibraryBackend() : m_manager(new Manager) {}

    static Command* make() { return new Host; }
    /// Executes with recording; the host then drops its creation reference.
    void execute(Command* command) {
        history().ExecuteCommand(command, true);
        command->Release();
    }
    void undo() { history().Undo(); }
    void redo() { history().Redo(); }
    void openComplex() { history().CreateComplex("Group", nullptr); }
    void closeComplex() { history().CloseComplex(); }
    void trim(std::size_t keep) { history().SetUndoDepth(static_cast<int>(keep)); }
    void destroy() { m_manager.reset(); }

private:
    Manager& history() { return *m_manager; }

    std::unique_ptr<Manager> m_manager;
};

}  // namespace bench

#endif  // BASECOMMAND_BENCH_LIBRARY_BACKEND_H
