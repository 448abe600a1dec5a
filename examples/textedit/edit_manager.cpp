#include "edit_manager.h"

namespace textedit {

using kest::fwk::CBaseCommand;
using kest::fwk::ComplexCommandScope;

CBaseCommand* EditManager::OpenApplicationComplex(const char* name, bool* isOutermost) {
    // Reserve first, so that running out of memory after the open cannot leave a
    // group that no CloseApplicationComplex would close.
    m_applicationComplexes.reserve(m_applicationComplexes.size() + 1);
    if (isOutermost) *isOutermost = GetComplexStackCount() == 0;
    m_applicationComplexes.emplace_back(new ComplexCommandScope(this, name));
    return m_applicationComplexes.back()->GetComplex();
}

void EditManager::CloseApplicationComplex() {
    if (m_applicationComplexes.empty()) return;
    m_applicationComplexes.pop_back();  // the scope closes its group if it is still the innermost
}

bool EditManager::CancelApplicationComplex() {
    return !m_applicationComplexes.empty() && m_applicationComplexes.back()->Cancel();
}

size_t EditManager::GetApplicationComplexCount() { return m_applicationComplexes.size(); }

}  // namespace textedit
