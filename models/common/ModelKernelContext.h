#pragma once

// The kernel context a circuit model fills for one call of its audio kernel or
// its control kernel: the model's eight tables (current copies of the state
// tables) and what the block driver handed over. One place for every model
// whose kernels take a KernelContext.

#include "engine/CQuorvelAmp.h"
#include "models/common/KernelContext.h"

namespace circuit
{

// Value-table slots of ModelVector0 .. ModelVector7.
using ModelVectorSlots = int[8];

inline void FillModelVectors(const CQuorvelAmp& model, const ModelVectorSlots& slots, KernelContext& ctx)
{
    float* tables[8];
    for (int k = 0; k < 8; ++k)
        tables[k] = model.TableData(slots[k]);
    SetModelVectors(ctx, tables);
}

// One audio-kernel call. Drains the model's events into its scratch: no kernel
// reads them yet, but the queue must not fill.
inline KernelContext MakeBlockContext(CQuorvelAmp& model, const ModelVectorSlots& slots, float** ppIn,
                                      float** ppOut, int iFrames, bool bMonoIn, bool bMonoOut, float fGain,
                                      float** ppSidechain, int iSidechainChannels, void* pEvents, int iOffset,
                                      void* pScratch)
{
    KernelContext ctx;
    ctx.EventCount = model.DrainEvents();
    ctx.Inputs = ppIn;
    ctx.Outputs = ppOut;
    ctx.FrameCount = iFrames;
    ctx.MonoInput = bMonoIn;
    ctx.MonoOutput = bMonoOut;
    ctx.SidechainInputs = ppSidechain;
    ctx.SidechainChannelCount = iSidechainChannels;
    FillModelVectors(model, slots, ctx);
    ctx.Tempo = model.m_fTempo;
    ctx.PlayState = model.m_iTransportState;
    ctx.BeatPosition = model.m_dBeatPosition;
    ctx.HostEvents = pEvents;
    ctx.SubBlockOffset = iOffset;
    ctx.InputEnables = model.m_pFlagArrayA;
    ctx.OutputEnables = model.m_pFlagArrayB;
    ctx.Events = model.m_aEventScratch;
    ctx.HostApplicationMode = model.m_bHostApplicationMode;
    ctx.Scratch = pScratch;
    ctx.fGain = fGain;
    return ctx;
}

// One control update over pValues (the records' values; the kernel leaves its
// "_enable" result in the last).
inline KernelContext MakeControlContext(const CQuorvelAmp& model, const ModelVectorSlots& slots, bool bSwapped,
                                        int iSidechainChannels, int iOffset, int iCount, int iEventCount,
                                        void* pEvents, float* pValues)
{
    KernelContext ctx;
    ctx.SidechainChannelCount = iSidechainChannels;
    FillModelVectors(model, slots, ctx);
    ctx.ResetFlag = bSwapped;
    ctx.UpdateOffset = iOffset;
    ctx.UpdateCount = iCount;
    ctx.ParameterValues = pValues;
    ctx.Tempo = model.m_fTempo;
    ctx.SmoothingEnabled = model.m_bSmoothing;
    ctx.HostEventKind = iEventCount;
    ctx.HostEvents = pEvents;
    ctx.HostApplicationMode = model.m_bHostApplicationMode;
    return ctx;
}

} // namespace circuit
