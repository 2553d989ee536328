#include "effect/CQuorvelEffectSetup.h"

#include <mutex>

#include "core/Project.h"
#include "hwmap/AvailableSubplugins.h"
#include "presets/PresetCommandHandlers.h"
#include "probes/QuorvelProbes.h"

namespace {

// Member by member: each subsystem sets only its own handlers.
void InstallHubCommandHandlers(ProjectCommandHandlers& handlers)
{
    handlers.m_pOnAvailableSubpluginsRequest = &OnAvailableSubpluginsRequest;
    handlers.m_pOnDefaultProgram = &OnDefaultProgram;
    handlers.m_pOnDecodeQPTFile = &OnDecodeQPTFile;
    handlers.m_pOnPresetOp = &OnPresetOp;
    handlers.m_pOnSetProcessState = &OnSetProcessState;
    handlers.m_pOnLoadSubplugin = &OnLoadSubplugin;
    handlers.m_pOnLoadedSubpluginRequest = &OnLoadedSubpluginRequest;
    handlers.m_pOnPrintParam = &OnPrintParam;
}

}  // namespace

void RunOneTimeEffectSetUp()
{
    static std::once_flag once;
    std::call_once(once, [] {
        InstallHubCommandHandlers(GetProjectCommandHandlers());
        // The probe factory and setting check every engine's metering uses.
        Quorvel::Probes::InstallQuorvelProbes();
    });
}
