// The library command that carries a qt::Command in a history: the step, the merge
// and the no-op report mapped onto the toolkit's interfaces.
#ifndef KEST_FWK_QT_COMMAND_ENTRY_H
#define KEST_FWK_QT_COMMAND_ENTRY_H

#include <kest/fwk/history.h>
#include <kest/fwk/qt/command.h>

#include <QByteArray>

namespace kest {
namespace fwk {
namespace qt {

/// Runs a command's steps with its failure flag cleared first.
struct CommandSteps {
    static bool redo(Command& command);
    static bool undo(Command& command);
    static Command* parent(const Command& command);
};

namespace detail {

class CommandEntry final : public CBaseCommand, public IMergeableCommand, public IEffectReport {
public:
    /// Adopts `command`, deleted with the entry's last reference.
    explicit CommandEntry(Command* command);

    Command* command() const { return m_command; }

    /// The command's text as UTF-8; the pointer stays valid while the text is unchanged.
    const char* GetName() const override;
    void SetName(const char* name) override;
    /// redo() (not for an obsolete command, as QUndoStack does): whether it did not fail.
    bool DoAction() override;
    bool UndoAction() override;
    /// The same id, not -1, and mergeWith's answer.
    MergeResult MergeWith(ICommand* next) override;
    /// The command is obsolete.
    bool ChangedNothing() override;

protected:
    ~CommandEntry() override;

private:
    Command* const m_command;
    mutable QByteArray m_name;
};

/// The command `entry` carries, or null for any other command.
inline const Command* carried(const ICommand* entry) {
    const CommandEntry* carrier = dynamic_cast<const CommandEntry*>(entry);
    return carrier ? carrier->command() : nullptr;
}

}  // namespace detail
}  // namespace qt
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_QT_COMMAND_ENTRY_H
