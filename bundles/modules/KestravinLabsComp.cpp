// The compressor bundle: a feedback compressor keyed from its sidechain.
#include "bundles/common/BundleModule.h"
#include "core/ModuleHooks.h"
#include "models/comp/CQuorvelAmp_KestravinLabsComp.h"

namespace Quorvel {
const ModuleConstants& CurrentModule() { return kModuleComp; }
}  // namespace Quorvel

namespace {
const QuorvelModelFactoryInstaller g_ModelFactory(&CreateKestravinLabsCompModel);

// The bundle's code stays mapped until the process ends, so its protobuf is
// released at exit rather than when the host closes the bundle.
struct OwnExecutablePin
{
    OwnExecutablePin() { PinOwnExecutable(); }
};
const OwnExecutablePin g_Pin;
}  // namespace
