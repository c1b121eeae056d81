#include "ModuleChanges.h"

namespace Tray {

// No system word on modules coming and going here: the caller polls.
std::unique_ptr<ModuleChanges> SystemChanges(std::string &) { return nullptr; }

} // namespace Tray
