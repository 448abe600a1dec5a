#include <kest/fwk/base_command.h>

#include "base_command_param_iterator.h"
#include "noinline.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <utility>

namespace kest {
namespace fwk {

namespace {

const char* textOrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

CBaseCommand::CBaseCommand(const char* name)
    : m_refCount(1), m_commands(), m_params(), m_name(textOrEmpty(name)), m_transient(false) {}

CBaseCommand& CBaseCommand::operator=(const CBaseCommand& other) {
    if (this == &other) {
        return *this;
    }
    // Copy first so that running out of memory leaves the previous name. Children
    // and parameters stay with their owners: sharing them would release and delete
    // them twice.
    std::string name(other.m_name);
    m_name.swap(name);
    m_transient = other.m_transient;
    return *this;
}

int CBaseCommand::AddRef() { return ++m_refCount; }

int CBaseCommand::Release() {
    assert(m_refCount > 0 && "Release of a command that holds no reference");
    // The deletion is out of line: a release that leaves references needs no frame.
    struct Last {
        KEST_FWK_NOINLINE static int release(CBaseCommand* command) {
            delete command;
            return 0;
        }
    };
    const int remaining = --m_refCount;
    return remaining != 0 ? remaining : Last::release(this);
}

CBaseCommand::~CBaseCommand() {
    // Most commands die with neither: skip the walks and the clears then.
    if (!m_params.empty()) {
        CBaseCommand::ClearParams();
    }
    if (!m_commands.empty()) {
        ClearCommands();
    }
}

const char* CBaseCommand::GetCommandIdentifier() const { return nullptr; }

const char* CBaseCommand::GetName() const { return m_name.c_str(); }

void CBaseCommand::SetName(const char* name) {
    // A copy first: `name` may point into m_name, and a failed copy keeps the old name.
    std::string copy(textOrEmpty(name));
    m_name.swap(copy);
}

namespace {

// The loops below step a byte offset into the list and compare the address it names
// with the list's end, as integers (the list may have shrunk below it): no division
// by the entry size at each step.
std::uintptr_t address(const ICommand* const* entry) { return reinterpret_cast<std::uintptr_t>(entry); }

bool holds(const std::vector<ICommand*>& list, size_t offset) {
    return address(list.data()) + offset < address(list.data() + list.size());
}

ICommand* entryAt(const std::vector<ICommand*>& list, size_t offset) {
    return *reinterpret_cast<ICommand* const*>(reinterpret_cast<const char*>(list.data()) + offset);
}

}  // namespace

bool CBaseCommand::DoAction() {
    // Re-read the bound at every step: a child may append children while it runs.
    for (size_t offset = 0; holds(m_commands, offset); offset += sizeof(ICommand*)) {
        ICommand* child = entryAt(m_commands, offset);
        if (child && !child->DoAction()) {
            return false;
        }
    }
    return true;
}

bool CBaseCommand::UndoAction() {
    // Only the children present at the start; the bound check keeps a list that
    // shrinks meanwhile from being read past its end.
    for (size_t offset = m_commands.size() * sizeof(ICommand*); offset > 0;) {
        offset -= sizeof(ICommand*);
        if (!holds(m_commands, offset)) {
            continue;
        }
        ICommand* child = entryAt(m_commands, offset);
        if (child && !child->UndoAction()) {
            return false;
        }
    }
    return true;
}

void CBaseCommand::AddParam(const char* name, ICommandParam* param) {
    // One key and one lookup: the key moves into a new entry at the place found.
    std::string key(textOrEmpty(name));
    std::map<std::string, ICommandParam*>::iterator entry = m_params.lower_bound(key);
    if (entry == m_params.end() || entry->first != key) {
        // Nothing has been deleted yet if this throws: `param` stays the caller's.
        m_params.emplace_hint(entry, std::move(key), param);
        return;
    }
    if (entry->second == param) {
        return;  // deleting it would leave the entry pointing at a destroyed object
    }
    delete entry->second;
    entry->second = param;
}

ICommandParam* CBaseCommand::GetParam(const char* name) {
    std::map<std::string, ICommandParam*>::const_iterator entry = m_params.find(textOrEmpty(name));
    return entry == m_params.end() ? nullptr : entry->second;
}

IParamIterator* CBaseCommand::GetAllParams() { return new BaseCommandParamIterator(&m_params); }

void CBaseCommand::ClearParams() {
    for (std::map<std::string, ICommandParam*>::iterator entry = m_params.begin(); entry != m_params.end(); ++entry) {
        delete entry->second;
    }
    m_params.clear();
}

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-qualifiers"
#endif
const bool CBaseCommand::operator==(const ICommand& other) const { return Equals(other); }

const bool CBaseCommand::Equals(const ICommand&) const { return false; }
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

bool CBaseCommand::IsTransient() const { return m_transient; }

void CBaseCommand::SetTransient(bool transient) { m_transient = transient; }

void CBaseCommand::AddCommand(ICommand* command, bool addRef) {
    if (!command) {
        return;
    }
    // Append before taking the reference, so a list that cannot grow takes none.
    m_commands.push_back(command);
    if (addRef) {
        command->AddRef();
    }
}

void CBaseCommand::InsertCommandAt(size_t position, ICommand* command, bool addRef) {
    if (position >= m_commands.size()) {
        return;
    }
    m_commands.insert(m_commands.begin() + static_cast<std::ptrdiff_t>(position), command);
    if (addRef && command) {
        command->AddRef();
    }
}

void CBaseCommand::RemoveCommand(ICommand* command) {
    std::vector<ICommand*>::iterator entry = std::find(m_commands.begin(), m_commands.end(), command);
    if (entry == m_commands.end()) {
        return;
    }
    m_commands.erase(entry);
    if (command) {
        command->Release();
    }
}

void CBaseCommand::ClearCommands() {
    // The entries stay in the list while they are released; indexing (not iterators)
    // keeps a list that a child's destructor changes from being read out of bounds.
    for (size_t position = 0; position < m_commands.size(); ++position) {
        ICommand* child = m_commands[position];
        if (child) {
            child->Release();
        }
    }
    m_commands.clear();
}

bool CBaseCommand::IsEmpty() { return m_commands.empty(); }

CInternalCommandUnlock::CInternalCommandUnlock() {}

CInternalCommandUnlock& CInternalCommandUnlock::operator=(const CInternalCommandUnlock&) { return *this; }

std::vector<ICommand*>& CInternalCommandUnlock::GetCommandList(CBaseCommand* command) {
    assert(command && "GetCommandList of a null command");
    if (!command) {
        thread_local std::vector<ICommand*> noCommands;
        noCommands.clear();
        return noCommands;
    }
    return command->m_commands;
}

}  // namespace fwk
}  // namespace kest
