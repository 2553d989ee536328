/*
 * Passes each warning text to ShowMessageOnce under the module's product name; the version warning
 * builds its text first and then takes the same path.
 */
#include "state/StateWarnings.h"

#include "core/ModuleHooks.h"
#include "platform/CQuorvelOS.h"
#include "platform/QuorvelCommon.h"
#include "state/records/ProcessStateRecord.h"

void ShowStateWarning(const std::string& text)
{
    CQuorvelOS os;
    ShowMessageOnce(os, Quorvel::ModuleProductName(), text, 1, false, nullptr);
}

void ShowVersionIncompatibleWarning(const std::string& what)
{
    ShowStateWarning(VersionIncompatibleWarningText(what));
}
