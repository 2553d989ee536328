#include "models/input/CQuorvelAmp_KestravinLabsInput.h"

#include <cstring>

using namespace Quorvel;

namespace {

constexpr ParameterDefinition kInputParameters[kInputParamCount] = {
    {"cE01", "Low Cut", "LC", 1, 9, 0.0f},       // off, 30 ... 330 Hz
    {"cE02", "High Cut", "HC", 1, 9, 1.0f},      // 900 ... 10000 Hz, off
    {"cE03", "_bypass", "_bypass", 1, 2, 0.0f},
    {"cE04", "_enable", "_enable", 1, 2, 1.0f},  // output: 1 while busy
};

} // namespace

CQuorvelAmp_KestravinLabsInput::CQuorvelAmp_KestravinLabsInput(const InputRateData& rate,
                                                               const char* szModelName,
                                                               ControlKernel pfnControl,
                                                               BlockKernel pfnBlock)
    : m_rRate(rate), m_pfnControlKernel(pfnControl), m_pfnBlockKernel(pfnBlock)
{
    std::strncpy(m_szModelName, szModelName, kModelNameSize - 1);
    m_iSampleRate = rate.iSampleRate;

    const float* tables[kInputTableCount] = {rate.afTable1, rate.afTable2, rate.afTable3,
                                             rate.afTable4, rate.afTable5, rate.afTable6,
                                             rate.afTable7, rate.afTable8};
    for (int t = 0; t < kInputTableCount; ++t)
        m_aValueTables[kInputTableSlots[t]].AppendFloats(tables[t], kInputTableFloats[t], false, false);

    m_bWritesOwnMeters = true;
    DefineParameterTable(kInputParameters, kInputParamCount);
}

CQuorvelAmp_KestravinLabsInput::~CQuorvelAmp_KestravinLabsInput()
{
    DeleteParameters();
}

void CQuorvelAmp_KestravinLabsInput::GatherTables(float** apTables) const
{
    // State tables point at their active half, so this is read per call.
    for (int t = 0; t < kInputTableCount; ++t)
        apTables[t] = TableData(kInputTableSlots[t]);
}

void CQuorvelAmp_KestravinLabsInput::ControlUpdate(bool bSwapped, int, int, int iCount, int, void*)
{
    float params[kInputParamCount];
    for (int i = 0; i < kInputParamCount; ++i)
        params[i] = m_pParameters[i].m_fValue;

    InputControlContext ctx;
    ctx.bHostApplication = m_bHostApplicationMode;
    ctx.fTempoBpm = m_fTempo;
    ctx.bSmoothing = m_bSmoothing;
    ctx.bFirstUpdate = bSwapped;
    ctx.iStepMultiplier = iCount;
    GatherTables(ctx.apTables);
    ctx.pParams = params;
    m_pfnControlKernel(ctx);

    // Raw value as the kernel gave it, value quantised to 0 or 1.
    SetValue(m_pParameters[kParamEnable], params[kParamEnable]);
}

void CQuorvelAmp_KestravinLabsInput::ProcessBlockFloat(float** ppIn, float** ppOut, int iFrames,
                                                       bool bMonoIn, bool bMonoOut, float, float**,
                                                       int, int, void*, int, void*)
{
    DrainEvents(); // the input kernels read no event
    // A missing channel pointer must not reach the kernel: a missing right
    // input reads the left one; without somewhere to write, nothing runs.
    if (ppIn == nullptr || ppIn[0] == nullptr || ppOut == nullptr || ppOut[0] == nullptr ||
        (!bMonoOut && ppOut[1] == nullptr))
        return;
    if (ppIn[1] == nullptr)
        bMonoIn = true;
    InputBlockContext ctx;
    ctx.ppInputs = ppIn;
    ctx.ppOutputs = ppOut;
    ctx.iFrames = iFrames;
    ctx.bMonoInput = bMonoIn;
    ctx.bMonoOutput = bMonoOut;
    GatherTables(ctx.apTables);
    m_pfnBlockKernel(ctx);
}

CQuorvelAmp_KestravinLabsInputn44a::CQuorvelAmp_KestravinLabsInputn44a()
    : CQuorvelAmp_KestravinLabsInput(kInputRateData[0], "KestravinLabsInputn44a",
                                     InputControlKernel44a, InputBlockKernel44a) {}

CQuorvelAmp_KestravinLabsInputn48a::CQuorvelAmp_KestravinLabsInputn48a()
    : CQuorvelAmp_KestravinLabsInput(kInputRateData[1], "KestravinLabsInputn48a",
                                     InputControlKernel48a, InputBlockKernel48a) {}

CQuorvelAmp_KestravinLabsInputn88a::CQuorvelAmp_KestravinLabsInputn88a()
    : CQuorvelAmp_KestravinLabsInput(kInputRateData[2], "KestravinLabsInputn88a",
                                     InputControlKernel88a, InputBlockKernel88a) {}

CQuorvelAmp_KestravinLabsInputn96a::CQuorvelAmp_KestravinLabsInputn96a()
    : CQuorvelAmp_KestravinLabsInput(kInputRateData[3], "KestravinLabsInputn96a",
                                     InputControlKernel96a, InputBlockKernel96a) {}

CQuorvelAmp_KestravinLabsInputn176a::CQuorvelAmp_KestravinLabsInputn176a()
    : CQuorvelAmp_KestravinLabsInput(kInputRateData[4], "KestravinLabsInputn176a",
                                     InputControlKernel176a, InputBlockKernel176a) {}

CQuorvelAmp_KestravinLabsInputn192a::CQuorvelAmp_KestravinLabsInputn192a()
    : CQuorvelAmp_KestravinLabsInput(kInputRateData[5], "KestravinLabsInputn192a",
                                     InputControlKernel192a, InputBlockKernel192a) {}
