// Test executables run as the compressor module, the one most examples name.
#include "core/ModuleHooks.h"

namespace Quorvel {
const ModuleConstants& CurrentModule() { return kModuleComp; }
}  // namespace Quorvel
