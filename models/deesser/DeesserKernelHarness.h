#pragma once

// Test and benchmark support: one de-esser model's tables and kernels, driven
// the way the block driver drives a model. Not part of the library.

#include <vector>

#include "models/deesser/DeesserControlKernel.h"
#include "models/deesser/DeesserTables.h"

class DeesserKernelHarness
{
public:
    explicit DeesserKernelHarness(int iRate) : m_info(kDeesserRates[iRate])
    {
        const DeesserModelTables& tables = kDeesserModelTables[iRate];
        for (int t = 0; t < kDeesserTableCount; ++t)
            m_tables[t].assign(tables.pData[t], tables.pData[t] + tables.iLength[t]);
    }

    float params[kDeesserParamCount] = {0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 1.0f};
    uint8_t smoothing = 1;

    std::vector<float>& Table(int t) { return m_tables[t]; }
    const DeesserRateInfo& Info() const { return m_info; }

    // One control update; the snapshot's meter and "_enable" entries come back
    // as the update's report (params[3], params[5]).
    void Control(bool bReset)
    {
        KernelContext ctx = Context();
        ctx.ResetFlag = bReset;
        ctx.ParameterValues = params;
        ctx.SmoothingEnabled = smoothing;
        RunDeesserControlKernel(ctx, m_info.fSlewStep);
    }

protected:
    KernelContext Context()
    {
        KernelContext ctx;
        ctx.ModelVector0 = m_tables[0].data();
        ctx.ModelVector1 = m_tables[1].data();
        ctx.ModelVector2 = m_tables[2].data();
        ctx.ModelVector3 = m_tables[3].data();
        ctx.ModelVector4 = m_tables[4].data();
        ctx.ModelVector5 = m_tables[5].data();
        ctx.ModelVector6 = m_tables[6].data();
        ctx.ModelVector7 = m_tables[7].data();
        return ctx;
    }

    DeesserRateInfo m_info;
    std::vector<float> m_tables[kDeesserTableCount];
};
