#ifndef KEST_FWK_SRC_BASE_COMMAND_PARAM_ITERATOR_H
#define KEST_FWK_SRC_BASE_COMMAND_PARAM_ITERATOR_H

#include <kest/fwk/command.h>

#include <cstddef>
#include <map>
#include <string>

namespace kest {
namespace fwk {

/// The iterator that CBaseCommand::GetAllParams hands out. It walks the live map of
/// one command and owns neither the map nor a reference on the command.
///
/// Callers such as a journal writer make one per record and delete it at once, so
/// the memory of the last one deleted is kept for the next (see operator new).
struct BaseCommandParamIterator : public IParamIterator {
    typedef std::map<std::string, ICommandParam*> ParamMap;

    explicit BaseCommandParamIterator(ParamMap* params);
    ~BaseCommandParamIterator() override;

    void Reset() override;
    bool IsEnd() override;
    void GetCurrent(std::string& name, ICommandParam*& param) override;
    void Next() override;

    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;

    ParamMap* m_params;
    ParamMap::iterator m_current;
};

}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_SRC_BASE_COMMAND_PARAM_ITERATOR_H
