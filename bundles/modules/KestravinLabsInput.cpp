// The input bundle: the input stage with its low-cut and high-cut filters.
#include "bundles/common/BundleModule.h"
#include "core/ModuleHooks.h"
#include "models/input/CQuorvelKavrin_KestravinLabsInput.h"

namespace Quorvel {
const ModuleConstants& CurrentModule() { return kModuleInput; }
}  // namespace Quorvel

namespace {
const QuorvelModelFactoryInstaller g_ModelFactory(&CQuorvelKavrin_KestravinLabsInput::Create);
}  // namespace
