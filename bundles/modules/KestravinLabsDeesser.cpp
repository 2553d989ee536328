// The de-esser bundle: a split-band de-esser with its side-chain circuit.
#include "bundles/common/BundleModule.h"
#include "core/ModuleHooks.h"
#include "models/deesser/CQuorvelAmp_KestravinLabsDeesser.h"

namespace Quorvel {
const ModuleConstants& CurrentModule() { return kModuleDeesser; }
}  // namespace Quorvel

namespace {
const QuorvelModelFactoryInstaller g_ModelFactory(&CreateKestravinLabsDeesserModel);
}  // namespace
