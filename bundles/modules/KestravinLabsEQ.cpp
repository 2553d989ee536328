// The equaliser bundle: four bands (shelf, bell or cut; two mid bells; shelf,
// bell or cut).
#include "bundles/common/BundleModule.h"
#include "core/ModuleHooks.h"
#include "models/eq/CQuorvelAmp_KestravinLabsEQ.h"

namespace Quorvel {
const ModuleConstants& CurrentModule() { return kModuleEQ; }
}  // namespace Quorvel

namespace {
const QuorvelModelFactoryInstaller g_ModelFactory(&CreateKestravinLabsEQModel);
}  // namespace
