#include "base_command_param_iterator.h"

#include <cassert>

namespace kest {
namespace fwk {

BaseCommandParamIterator::BaseCommandParamIterator(ParamMap* params) : m_params(params), m_current(params->begin()) {}

BaseCommandParamIterator::~BaseCommandParamIterator() {}

void BaseCommandParamIterator::Reset() { m_current = m_params->begin(); }

bool BaseCommandParamIterator::IsEnd() { return m_current == m_params->end(); }

void BaseCommandParamIterator::GetCurrent(std::string& name, ICommandParam*& param) {
    assert(!IsEnd() && "GetCurrent on a done parameter iterator");
    if (IsEnd()) {
        return;
    }
    name = m_current->first;
    param = m_current->second;
}

void BaseCommandParamIterator::Next() {
    if (m_current != m_params->end()) {
        ++m_current;
    }
}

}  // namespace fwk
}  // namespace kest
