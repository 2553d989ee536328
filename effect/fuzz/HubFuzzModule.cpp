// The hub fuzz target and its seeds' test run as the input module, the one
// whose model they build.
#include "core/ModuleHooks.h"

namespace Quorvel {
const ModuleConstants& CurrentModule() { return kModuleInput; }
}  // namespace Quorvel
