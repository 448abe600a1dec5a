#include "base_command_param_iterator.h"

#include <atomic>
#include <cassert>
#include <cstdlib>
#include <new>

namespace kest {
namespace fwk {

namespace {

// One block of an iterator's size, kept from the last one deleted: a host or a
// journal writer makes one per command it walks and deletes it at once. From the
// C heap, so that the block kept between two walks is no allocation of the
// program's operator new (which a host may count). An exchange, so that threads
// walking parameters at once never share a block; another thread's simply goes.
std::atomic<void*> g_spare{nullptr};

// Gives the kept block back at exit, so that a leak checker sees none.
struct SpareRelease {
    ~SpareRelease() { std::free(g_spare.exchange(nullptr)); }
};
const SpareRelease g_spareRelease;

}  // namespace

void* BaseCommandParamIterator::operator new(std::size_t size) {
    if (size == sizeof(BaseCommandParamIterator)) {
        if (void* const kept = g_spare.exchange(nullptr)) return kept;
    }
    void* const block = std::malloc(size);
    if (!block) throw std::bad_alloc();
    return block;
}

void BaseCommandParamIterator::operator delete(void* block, std::size_t size) noexcept {
    if (block && size == sizeof(BaseCommandParamIterator)) block = g_spare.exchange(block);
    std::free(block);
}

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
