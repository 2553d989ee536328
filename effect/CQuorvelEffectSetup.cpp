#include "effect/CQuorvelEffectSetup.h"

#include <mutex>

#include "core/Project.h"
#include "hwmap/AvailableSubplugins.h"
#include "probes/QuorvelProbes.h"

namespace {

// Member by member: each subsystem sets only its own handlers.
void InstallHubCommandHandlers(ProjectCommandHandlers& handlers)
{
    handlers.m_pOnAvailableSubpluginsRequest = &OnAvailableSubpluginsRequest;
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
