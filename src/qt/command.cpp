/*
 * Implements undoable commands that can own child commands, and the adapter that lets a history
 * run one. The entry's DoAction() and UndoAction() go through CommandSteps, which clears the
 * failure flag, runs the virtual redo() or undo() and turns the flag into a success result. The
 * default redo() and undo() run the children through the same helper, so a failure deep in the
 * tree climbs to the root one level at a time. A parent owns its children, and an entry owns the
 * command it carries.
 */
#include <kest/fwk/qt/command.h>

#include "command_entry.h"

#include <algorithm>
#include <vector>

namespace kest {
namespace fwk {
namespace qt {

struct Command::Impl {
    QString text;
    Command* parent = nullptr;
    std::vector<Command*> children;
    bool obsolete = false;
    bool failed = false;
};

Command::Command(Command* parent) : m_impl(new Impl) {
    if (parent) {
        try {
            parent->m_impl->children.push_back(this);
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so m_impl has to
            // be freed here.
            delete m_impl;
            throw;
        }
        m_impl->parent = parent;
    }
}

Command::Command(const QString& text, Command* parent) : Command(parent) { m_impl->text = text; }

Command::~Command() {
    // A child deleting itself meanwhile takes itself out of the list first.
    while (!m_impl->children.empty()) {
        Command* const child = m_impl->children.back();
        m_impl->children.pop_back();
        // With its parent cleared, the child's destructor does not go looking for itself in this
        // list, from which it has just been taken.
        child->m_impl->parent = nullptr;
        delete child;
    }
    if (Command* const parent = m_impl->parent) {
        std::vector<Command*>& siblings = parent->m_impl->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    delete m_impl;
}

void Command::redo() {
    // A copy, because a child's step may add or remove children here; the copied pointers must
    // stay valid until the loop ends.
    const std::vector<Command*> children = m_impl->children;
    for (size_t done = 0; done < children.size(); ++done) {
        if (!CommandSteps::redo(*children[done])) {
            // Rolls back the children that succeeded, newest first. If the third of three fails,
            // done is 2 and children 1 and 0 are undone; the failing child is not, so it must
            // clean up after itself.
            while (done > 0) {
                CommandSteps::undo(*children[--done]);
            }
            setFailed();
            return;
        }
    }
}

void Command::undo() {
    const std::vector<Command*> children = m_impl->children;
    for (size_t left = children.size(); left > 0; --left) {
        if (!CommandSteps::undo(*children[left - 1])) {
            setFailed();
            return;
        }
    }
}

QString Command::text() const { return m_impl->text; }

void Command::setText(const QString& text) { m_impl->text = text; }

int Command::id() const { return -1; }

bool Command::mergeWith(const Command*) { return false; }

int Command::childCount() const { return static_cast<int>(m_impl->children.size()); }

const Command* Command::child(int index) const {
    return index < 0 || index >= childCount() ? nullptr : m_impl->children[static_cast<size_t>(index)];
}

bool Command::isObsolete() const { return m_impl->obsolete; }

void Command::setObsolete(bool obsolete) { m_impl->obsolete = obsolete; }

void Command::setFailed() { m_impl->failed = true; }

bool Command::hasFailed() const { return m_impl->failed; }

bool CommandSteps::redo(Command& command) {
    command.m_impl->failed = false;
    command.redo();
    return !command.m_impl->failed;
}

bool CommandSteps::undo(Command& command) {
    command.m_impl->failed = false;
    command.undo();
    return !command.m_impl->failed;
}

Command* CommandSteps::parent(const Command& command) { return command.m_impl->parent; }

namespace detail {

CommandEntry::CommandEntry(Command* command) : CBaseCommand(nullptr), m_command(command) {}

CommandEntry::~CommandEntry() { delete m_command; }

const char* CommandEntry::GetName() const {
    const QByteArray name = m_command->text().toUtf8();
    if (name != m_name) {
        m_name = name;
    }
    return m_name.constData();
}

void CommandEntry::SetName(const char* name) { m_command->setText(QString::fromUtf8(name ? name : "")); }

bool CommandEntry::DoAction() { return m_command->isObsolete() || CommandSteps::redo(*m_command); }

bool CommandEntry::UndoAction() { return m_command->isObsolete() || CommandSteps::undo(*m_command); }

MergeResult CommandEntry::MergeWith(ICommand* next) {
    const Command* other = carried(next);
    const int id = m_command->id();
    // Without the test for -1, two unrelated commands that both keep the default id() would count
    // as a match.
    if (!other || id == -1 || other->id() != id) {
        return MergeResult::kRefused;
    }
    return m_command->mergeWith(other) ? MergeResult::kMerged : MergeResult::kRefused;
}

bool CommandEntry::ChangedNothing() { return m_command->isObsolete(); }

}  // namespace detail
}  // namespace qt
}  // namespace fwk
}  // namespace kest
