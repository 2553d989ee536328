// The de-esser bundle; it passes audio through until its circuit model is built.
#include "bundles/common/BundleModule.h"
#include "core/ModuleHooks.h"
#include "bundles/common/PassThroughModel.h"

namespace Quorvel {
const ModuleConstants& CurrentModule() { return kModuleDeesser; }
}  // namespace Quorvel

namespace {
const QuorvelModelFactoryInstaller g_ModelFactory(&CreatePassThroughDeesserModel);
}  // namespace
