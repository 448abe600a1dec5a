// A command made of two callables, for a change too small to deserve a class of its
// own: MakeFunctionCommand("Insert", doInsert, undoInsert) gives the owning handle.
#ifndef KEST_FWK_FUNCTION_COMMAND_H
#define KEST_FWK_FUNCTION_COMMAND_H

#include <kest/fwk/base_command.h>
#include <kest/fwk/command.h>

#include <utility>

namespace kest {
namespace fwk {

/// A command whose action and undo are two callables returning success (anything
/// convertible to bool). It owns the callables: they are destroyed with it, so what
/// they capture by reference must outlive every reference on the command.
template <typename DoFunction, typename UndoFunction>
class CFunctionCommand : public CBaseCommand {
public:
    /// Named `name` (null: the empty name); the callables are moved in. Create it with
    /// new (or MakeFunctionCommand): the last Release deletes it.
    CFunctionCommand(const char* name, DoFunction doFunction, UndoFunction undoFunction)
        : CBaseCommand(name), m_do(std::move(doFunction)), m_undo(std::move(undoFunction)) {}

    /// Calls the action callable (no child commands are run); its exceptions pass through.
    bool DoAction() override { return static_cast<bool>(m_do()); }
    /// Calls the undo callable.
    bool UndoAction() override { return static_cast<bool>(m_undo()); }

protected:
    ~CFunctionCommand() override {}

private:
    DoFunction m_do;
    UndoFunction m_undo;
};

/// A new CFunctionCommand named `name` (null: the empty name), held by the returned
/// handle (its only reference). Throws what `new` or moving the callables throws.
template <typename DoFunction, typename UndoFunction>
RefCountedAutoPtr<ICommand> MakeFunctionCommand(const char* name, DoFunction doFunction, UndoFunction undoFunction) {
    return RefCountedAutoPtr<ICommand>(
        new CFunctionCommand<DoFunction, UndoFunction>(name, std::move(doFunction), std::move(undoFunction)));
}

}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_FUNCTION_COMMAND_H
