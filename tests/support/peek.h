// Opens a manager's protected state to a test: Peek<CBaseUndoManager> is an undo
// manager whose stacks, depth and recording hooks a test can read and call.
//
//   probe::Peek<kest::fwk::CBaseUndoManager> history;
//   history.ExecuteCommand(a, true);
//   EXPECT_EQ(history.undoStack().front(), a);
//
// A test that overrides a hook derives from Peek<Manager> rather than from Manager.
// The accessors are instantiated only when called, so Peek<CBaseCommandManager> has
// no undo stack to read.
#ifndef BASECOMMAND_TESTS_SUPPORT_PEEK_H
#define BASECOMMAND_TESTS_SUPPORT_PEEK_H

#include <kest/fwk/base_command.h>
#include <kest/fwk/command.h>

#include <list>

namespace probe {

template <typename Manager>
class Peek : public Manager {
public:
    using Manager::AddCommand;
    using Manager::InternalExecuteCommand;

    /// Innermost first.
    const std::list<kest::fwk::CBaseCommand*>& complexStack() const { return this->m_complexStack; }
    /// Newest first.
    const std::list<kest::fwk::ICommand*>& undoStack() const { return this->m_undoStack; }
    /// Most recently undone first.
    const std::list<kest::fwk::ICommand*>& redoStack() const { return this->m_redoStack; }
    /// The undo depth set last; -1 until then.
    int depth() const { return this->m_undoDepth; }
};

}  // namespace probe

#endif  // BASECOMMAND_TESTS_SUPPORT_PEEK_H
