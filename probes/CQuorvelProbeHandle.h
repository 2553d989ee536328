#pragma once
// A probe on another engine's metering, addressed through this module's own
// probe map; every call goes to the owner with the handle's id.

#include "engine/CQuorvelSignalMetering.h"

namespace Quorvel::Probes {

class CQuorvelProbeHandle : public IQuorvelProbeHandle
{
public:
    // Creates the probe on the owner; the id stays -1 when no slot was free.
    CQuorvelProbeHandle(CQuorvelSignalMetering* pOwner, const ProbeSetting& setting);
    // Releases the probe, waiting for a feed that is using it.
    ~CQuorvelProbeHandle() override;
    CQuorvelProbeHandle(const CQuorvelProbeHandle&) = delete;
    CQuorvelProbeHandle& operator=(const CQuorvelProbeHandle&) = delete;

    ProbeSetting GetData() override;
    bool SetSetting(const ProbeSetting& setting) override;
    void Reset() override;
    int GetId() const { return m_iId; }

private:
    CQuorvelSignalMetering* m_pOwner;
    int m_iId;
};

}  // namespace Quorvel::Probes
