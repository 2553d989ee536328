// The output bundle: the output stage with its drive circuit.
#include "bundles/common/BundleModule.h"
#include "core/ModuleHooks.h"
#include "models/output/CQuorvelAmp_KestravinLabsOutput.h"

namespace Quorvel {
const ModuleConstants& CurrentModule() { return kModuleOutput; }
}  // namespace Quorvel

namespace {
const QuorvelModelFactoryInstaller g_ModelFactory(&CreateKestravinLabsOutputModel);
}  // namespace
