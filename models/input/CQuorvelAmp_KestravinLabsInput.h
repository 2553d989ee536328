#pragma once

// The input module's circuit model: one class per sample rate, all running the
// same kernels on their rate's value tables (InputTables.h).

#include "engine/CQuorvelAmp.h"
#include "models/input/InputBlockKernel.h"
#include "models/input/InputControlKernel.h"
#include "models/input/InputTables.h"

// Shared body of the six rate classes: the tables, the four parameters, the
// control step and the block step.
class CQuorvelAmp_KestravinLabsInput : public CQuorvelAmp
{
public:
    using ControlKernel = void (*)(Quorvel::InputControlContext&);
    using BlockKernel = void (*)(const Quorvel::InputBlockContext&);

    ~CQuorvelAmp_KestravinLabsInput() override;

    void ProcessBlockFloat(float** ppIn, float** ppOut, int iFrames, bool bMonoIn, bool bMonoOut,
                           float fConstant, float** ppSidechain, int iSidechainChannels,
                           int iEventCount, void* pEvents, int iOffset, void* pTransport) override;
    // InputUpdate: one control update (the kernel's _enable output goes back
    // into the _enable record).
    void ControlUpdate(bool bSwapped, int iSidechainChannels, int iOffset, int iCount,
                       int iEventCount, void* pEvents) override;
    int GetLatency() override { return 0; }
    int GetNumInputs() override { return 2; }
    int GetNumOutputs() override { return 2; }
    int GetControlInterval() override { return m_rRate.iControlInterval; }

    const Quorvel::InputRateData& Rate() const { return m_rRate; }

protected:
    CQuorvelAmp_KestravinLabsInput(const Quorvel::InputRateData& rate, const char* szModelName,
                                   ControlKernel pfnControl, BlockKernel pfnBlock);

private:
    void GatherTables(float** apTables) const;

    const Quorvel::InputRateData& m_rRate;
    ControlKernel m_pfnControlKernel;
    BlockKernel m_pfnBlockKernel;
};

class CQuorvelAmp_KestravinLabsInputn44a final : public CQuorvelAmp_KestravinLabsInput
{
public:
    CQuorvelAmp_KestravinLabsInputn44a();
};

class CQuorvelAmp_KestravinLabsInputn48a final : public CQuorvelAmp_KestravinLabsInput
{
public:
    CQuorvelAmp_KestravinLabsInputn48a();
};

class CQuorvelAmp_KestravinLabsInputn88a final : public CQuorvelAmp_KestravinLabsInput
{
public:
    CQuorvelAmp_KestravinLabsInputn88a();
};

class CQuorvelAmp_KestravinLabsInputn96a final : public CQuorvelAmp_KestravinLabsInput
{
public:
    CQuorvelAmp_KestravinLabsInputn96a();
};

class CQuorvelAmp_KestravinLabsInputn176a final : public CQuorvelAmp_KestravinLabsInput
{
public:
    CQuorvelAmp_KestravinLabsInputn176a();
};

class CQuorvelAmp_KestravinLabsInputn192a final : public CQuorvelAmp_KestravinLabsInput
{
public:
    CQuorvelAmp_KestravinLabsInputn192a();
};
