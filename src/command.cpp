/*
 * Supplies neutral defaults for the command and parameter interfaces: queries answer false or null
 * and the other calls do nothing, so an implementation overrides just what it supports.
 */
#include <kest/fwk/command.h>

#include "interface_members.h"

namespace kest {
namespace fwk {

KEST_FWK_DEFINE_INTERFACE_MEMBERS(ICommandParam)
bool ICommandParam::IsContainer() const { return false; }
void ICommandParam::GetParamInReadableForm(const ICommandParamTranslator*, std::vector<std::string>&) {}
void ICommandParam::SetParamFromReadableForm(const ICommandParamTranslator*, const std::vector<std::string>&) {}

KEST_FWK_DEFINE_INTERFACE_MEMBERS(ICommandParamTranslator)

KEST_FWK_DEFINE_INTERFACE_MEMBERS(IParamIterator)

KEST_FWK_DEFINE_INTERFACE_MEMBERS(ICommand)
const char* ICommand::GetCommandIdentifier() const { return nullptr; }
bool ICommand::CanCollapse() { return false; }
// Neither stored nor deleted here, so `param` stays the caller's, unlike in CBaseCommand, which
// keeps and later deletes it.
void ICommand::AddParam(const char*, ICommandParam*) {}
ICommandParam* ICommand::GetParam(const char*) { return nullptr; }
// Null rather than an empty iterator: callers must check before calling IsEnd.
IParamIterator* ICommand::GetAllParams() { return nullptr; }
void ICommand::ClearParams() {}

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-qualifiers"
#endif
// Even a command compared with itself is unequal by default.
const bool ICommand::operator==(const ICommand&) const { return false; }
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

template struct RefCountedAutoPtr<ICommand>;

}  // namespace fwk
}  // namespace kest
