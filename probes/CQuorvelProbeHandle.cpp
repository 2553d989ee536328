/*
 * Forwards each call to the owning metering under the id AddProbe returned. With a null owner or a
 * refused probe the id is -1: GetData returns a default setting, SetSetting returns false, and
 * nothing else happens.
 */
#include "probes/CQuorvelProbeHandle.h"

namespace Quorvel::Probes {

CQuorvelProbeHandle::CQuorvelProbeHandle(CQuorvelSignalMetering* pOwner, const ProbeSetting& setting)
    : m_pOwner(pOwner), m_iId(pOwner != nullptr ? pOwner->AddProbe(setting) : -1)
{
}

CQuorvelProbeHandle::~CQuorvelProbeHandle()
{
    if (m_iId >= 0)
        m_pOwner->DestroyProbe(m_iId);
}

ProbeSetting CQuorvelProbeHandle::GetData()
{
    return m_iId >= 0 ? m_pOwner->GetProbeData(m_iId) : ProbeSetting();
}

bool CQuorvelProbeHandle::SetSetting(const ProbeSetting& setting)
{
    return m_iId >= 0 && m_pOwner->SetProbe(m_iId, setting);
}

void CQuorvelProbeHandle::Reset()
{
    if (m_iId >= 0)
        m_pOwner->ResetProbe(m_iId);
}

}  // namespace Quorvel::Probes
