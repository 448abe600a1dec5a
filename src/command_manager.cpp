#include <kest/fwk/command_manager.h>

namespace kest {
namespace fwk {

ICommandManagerSink::ICommandManagerSink() {}
ICommandManagerSink::ICommandManagerSink(const ICommandManagerSink&) {}
ICommandManagerSink& ICommandManagerSink::operator=(const ICommandManagerSink&) { return *this; }
ICommandManagerSink::~ICommandManagerSink() {}

ICommandManager::ICommandManager() {}
ICommandManager::ICommandManager(const ICommandManager&) {}
ICommandManager& ICommandManager::operator=(const ICommandManager&) { return *this; }
ICommandManager::~ICommandManager() {}

IApplicationCommandManager::IApplicationCommandManager() {}
IApplicationCommandManager::IApplicationCommandManager(const IApplicationCommandManager&) {}
IApplicationCommandManager& IApplicationCommandManager::operator=(const IApplicationCommandManager&) { return *this; }
IApplicationCommandManager::~IApplicationCommandManager() {}

}  // namespace fwk
}  // namespace kest
