#include <kest/fwk/command.h>

namespace kest {
namespace fwk {

ICommandParam::ICommandParam() {}
ICommandParam::ICommandParam(const ICommandParam&) {}
ICommandParam& ICommandParam::operator=(const ICommandParam&) { return *this; }
ICommandParam::~ICommandParam() {}
bool ICommandParam::IsContainer() const { return false; }
void ICommandParam::GetParamInReadableForm(const ICommandParamTranslator*, std::vector<std::string>&) {}
void ICommandParam::SetParamFromReadableForm(const ICommandParamTranslator*, const std::vector<std::string>&) {}

ICommandParamTranslator::ICommandParamTranslator() {}
ICommandParamTranslator::ICommandParamTranslator(const ICommandParamTranslator&) {}
ICommandParamTranslator& ICommandParamTranslator::operator=(const ICommandParamTranslator&) { return *this; }
ICommandParamTranslator::~ICommandParamTranslator() {}

IParamIterator::IParamIterator() {}
IParamIterator::IParamIterator(const IParamIterator&) {}
IParamIterator& IParamIterator::operator=(const IParamIterator&) { return *this; }
IParamIterator::~IParamIterator() {}

ICommand::ICommand() {}
ICommand::ICommand(const ICommand&) {}
ICommand& ICommand::operator=(const ICommand&) { return *this; }
ICommand::~ICommand() {}
const char* ICommand::GetCommandIdentifier() const { return nullptr; }
bool ICommand::CanCollapse() { return false; }
void ICommand::AddParam(const char*, ICommandParam*) {}
ICommandParam* ICommand::GetParam(const char*) { return nullptr; }
IParamIterator* ICommand::GetAllParams() { return nullptr; }
void ICommand::ClearParams() {}

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-qualifiers"
#endif
const bool ICommand::operator==(const ICommand&) const { return false; }
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

template struct RefCountedAutoPtr<ICommand>;

}  // namespace fwk
}  // namespace kest
