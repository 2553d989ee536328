/*
 * Fills a sub-system record from its arguments and looks up the executable once, at construction;
 * a later change of m_sName leaves the path unchanged.
 */
#include "core/CQuorvelHWSubSystem.h"

#include "platform/CQuorvelOS.h"

CQuorvelHWSubSystem::CQuorvelHWSubSystem(const std::string& sPluginId, const std::string& sName,
                                         const std::string& sGroup, std::int32_t iHandleParameterBase)
    : m_sName(sName), m_sPluginId(sPluginId), m_sGroup(sGroup), m_iHandleParameterBase(iHandleParameterBase)
{
    CQuorvelOS os;
    m_sBundlePath = os.provider->FindPluginExecutable(sName, kPluginKindQSX);
}
