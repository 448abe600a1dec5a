#include <kest/fwk/base_command_manager.h>

#include "ascending_walk.h"
#include "descendant_guard.h"
#include "execute_steps.h"

namespace kest {
namespace fwk {

namespace {

typedef std::set<ICommandManagerSink*> SinkSet;

}  // namespace

KEST_FWK_THREAD_LOCAL detail::AscendingWalk* detail::innermostWalk KEST_FWK_FAST_TLS = nullptr;

CBaseCommandManager::CBaseCommandManager() : m_complexStack(), m_sinks() {}

CBaseCommandManager::CBaseCommandManager(const CBaseCommandManager& other)
    : ICommandManager(other), m_complexStack(other.m_complexStack), m_sinks(other.m_sinks) {}

CBaseCommandManager::~CBaseCommandManager() {}

CBaseCommandManager& CBaseCommandManager::operator=(const CBaseCommandManager& other) {
    if (this == &other) {
        return *this;
    }
    // Copy, then swap: running out of memory leaves this manager as it was.
    std::list<CBaseCommand*> complexStack(other.m_complexStack);
    SinkSet sinks(other.m_sinks);
    m_complexStack.swap(complexStack);
    m_sinks.swap(sinks);
    detail::noteSetChanged(&m_sinks);
    return *this;
}

bool CBaseCommandManager::ExecuteCommand(ICommand* command, bool record) {
    return detail::executeSteps(
        m_complexStack, command, record, [&] { return InternalExecuteCommand(command); },
        [&] { AddCommand(command, true); });
}

void CBaseCommandManager::RegisterSink(ICommandManagerSink* sink) { detail::insertWalked(m_sinks, sink); }

void CBaseCommandManager::UnregisterSink(ICommandManagerSink* sink) { detail::eraseWalked(m_sinks, sink); }

CBaseCommand* CBaseCommandManager::CreateComplex(const char* name, bool* isOutermost) {
    CBaseCommand* complex = new CBaseCommand(name);
    bool opened = false;
    try {
        opened = OpenComplexWithCommand(complex, true, isOutermost);
    } catch (...) {
        complex->Release();
        throw;
    }
    // An overriding open may refuse the command or keep no reference on it: then
    // the creation reference is the last one, and there is nothing to hand out.
    const int remaining = complex->Release();
    if (!opened || remaining == 0) {
        return nullptr;
    }
    return complex;
}

bool CBaseCommandManager::OpenComplexWithCommand(CBaseCommand* complex, bool addToParent, bool* isOutermost) {
    const size_t depth = m_complexStack.size();
    if (isOutermost) {
        *isOutermost = depth == 0 || (depth == 1 && m_complexStack.front() == complex);
    }
    if (!complex) {
        return false;
    }
    // As a child, `complex` must not end up inside itself. Only its own subtree is
    // walked, and the one CreateComplex just made has none: deep nests stay linear.
    CBaseCommand* parent = depth > 0 ? m_complexStack.front() : nullptr;
    if (parent == complex || (addToParent && detail::wouldContainItself(m_complexStack, complex))) {
        return false;
    }
    // Push first: the push is the allocation that may fail, and nothing has been
    // changed yet. If the parent's list then cannot grow, the push is undone.
    m_complexStack.push_front(complex);
    if (parent && addToParent) {
        try {
            parent->AddCommand(complex, true);
        } catch (...) {
            m_complexStack.pop_front();
            throw;
        }
    }
    complex->AddRef();
    detail::walkAscending(m_sinks, [&](ICommandManagerSink* sink) { sink->OnOpenComplex(complex, depth); });
    return true;
}

void CBaseCommandManager::CloseComplex() {
    if (m_complexStack.empty()) {
        return;
    }
    CBaseCommand* closing = m_complexStack.front();
    const size_t depth = m_complexStack.size();
    detail::walkAscending(m_sinks, [&](ICommandManagerSink* sink) { sink->OnCloseComplex(closing, depth); });
    // A sink may have opened or closed complex commands meanwhile; close the entry
    // that was told about, which is at the front again in every sane use.
    if (m_complexStack.empty() || m_complexStack.front() != closing) {
        return;
    }
    // The entry leaves the stack before its reference is dropped, so a destructor
    // that calls back into the manager never finds a released command there.
    const bool empty = closing->IsEmpty();
    m_complexStack.pop_front();
    if (empty && !m_complexStack.empty()) {
        m_complexStack.front()->RemoveCommand(closing);
    }
    closing->Release();
}

CBaseCommand* CBaseCommandManager::GetTopComplex() { return m_complexStack.empty() ? nullptr : m_complexStack.front(); }

size_t CBaseCommandManager::GetComplexStackCount() { return m_complexStack.size(); }

ApplicationComplexCommandMaker::ApplicationComplexCommandMaker(ICommandManager* manager, const char* name)
    : m_applicationManager(dynamic_cast<IApplicationCommandManager*>(manager)) {
    if (m_applicationManager) {
        m_applicationManager->OpenApplicationComplex(name, nullptr);
    }
}

ApplicationComplexCommandMaker::~ApplicationComplexCommandMaker() {
    if (m_applicationManager) {
        m_applicationManager->CloseApplicationComplex();
    }
}

ApplicationComplexCommandMaker& ApplicationComplexCommandMaker::operator=(const ApplicationComplexCommandMaker& other) {
    m_applicationManager = other.m_applicationManager;
    return *this;
}

}  // namespace fwk
}  // namespace kest
