// How commands are written to a journal or a history file and built again: per
// command type a name and a factory, per parameter type a factory, and the host's
// translator for readable forms.
//
//   CommandRegistry registry;
//   registry.RegisterCommand("insert", [&doc] { return new InsertText(doc, 0, ""); });
//   registry.RegisterParam("number", [] { return new NumberParam(0); });
//   registry.SetTranslator(&translator);    // lent; outlives the registry's users
//
// Groups: see docs/guide.md, "Concepts".
#ifndef KEST_FWK_JOURNAL_REGISTRY_H
#define KEST_FWK_JOURNAL_REGISTRY_H

#include <kest/fwk/command.h>
#include <kest/fwk/journal/export.h>

#include <functional>
#include <string>

namespace kest {
namespace fwk {
namespace journal {

namespace detail {
struct RegistryAccess;
}

/// The command types and parameter types a journal can hold. Not thread-safe; the
/// writers and readers that use a registry only read it.
///
/// A command is written as its type, its name, its parameters in ascending name
/// order (each as its type name, GetTypeName, and its readable form through the
/// translator) and its children in order. Its type is, in this order: the
/// command's GetCommandIdentifier() when not null, the type function's answer
/// when one is set and it answers a non-empty text, or "basecommand.group" for a
/// command whose dynamic type is exactly CBaseCommand (a group, made again as a
/// plain CBaseCommand). Any other command cannot be written.
class KEST_JOURNAL_EXPORT CommandRegistry {
public:
    /// A new command holding one reference, the caller's, or null. It may already
    /// carry parameters: a parameter it carries must be in the record that builds
    /// it (else the record is refused as missing it), and is set from it. It may
    /// register more types while a replay calls it.
    typedef std::function<ICommand*()> CommandFactory;
    /// A new parameter created with `new`, owned by the caller, or null.
    typedef std::function<ICommandParam*()> ParamFactory;
    /// The type of a command that has no identifier, or an empty text.
    typedef std::function<std::string(ICommand&)> TypeFunction;

    /// No types, no translator.
    CommandRegistry();
    ~CommandRegistry();
    CommandRegistry(const CommandRegistry&) = delete;
    CommandRegistry& operator=(const CommandRegistry&) = delete;

    /// Adds a command type. False, changing nothing, when `type` is empty, holds a
    /// blank or a control byte, starts with "basecommand." (reserved), is taken
    /// already, or `factory` is empty.
    bool RegisterCommand(const std::string& type, CommandFactory factory);
    /// Adds a parameter type, named as its parameters' GetTypeName answers. False,
    /// changing nothing, for an empty or taken name or an empty factory.
    bool RegisterParam(const std::string& typeName, ParamFactory factory);
    /// Sets the function asked for the type of commands without an identifier
    /// (an empty function: none).
    void SetTypeFunction(TypeFunction function);
    /// The translator passed to every readable form (lent, may be null).
    void SetTranslator(const ICommandParamTranslator* translator);
    const ICommandParamTranslator* GetTranslator() const;

    /// The type `command` is written under, or an empty text when it cannot be
    /// written (its type is not registered). Exceptions of the type function pass.
    std::string TypeOf(ICommand& command) const;
    /// A new command of `type` (a registered one or "basecommand.group"), with its
    /// creation reference for the caller, or null for an unknown type. Exceptions of
    /// the factory pass.
    ICommand* CreateCommand(const std::string& type) const;
    /// A new parameter of `typeName`, owned by the caller, or null for an unknown one.
    ICommandParam* CreateParam(const std::string& typeName) const;

private:
    friend struct detail::RegistryAccess;
    struct Impl;
    /// Owned: the command and parameter factories, the type function and the translator (lent).
    Impl* m_impl;
};

}  // namespace journal
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_JOURNAL_REGISTRY_H
