/*
 * Builds models that publish a parameter table and hand the audio on unprocessed. A factory
 * creates a holder for a sample rate and a table; the holder adopts an amp only when the rate is
 * on a fixed list, and the amp defines its parameters from the rows. Both block methods drain
 * events first and then share one copy routine, which also handles mono on either side. The tables
 * are constants, so the spans passed around stay valid for the whole run.
 */
#include "bundles/common/PassThroughModel.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// Matched exactly, with no nearest-rate search: 32000 gets a holder without a model.
constexpr int kSupportedRates[] = {44100, 48000, 88200, 96000, 176400, 192000};

// The host-visible rows of each module's table in record order, then the
// hidden "_bypass" and "_enable" that the engine and the host application use.
constexpr ParameterDefinition kCompRows[] = {
    {"cE01", "Attack", "Attack", 0, 100, 0.25f},
    {"cE02", "Ratio", "Ratio", 1, 6, 0.6f},
    {"cE03", "Release", "Release", 0, 100, 0.333333f},
    {"cE04", "Threshold", "Thres", 0, 100, 0.68f},
    {"cE16", "_bypass", "_bypass", 1, 2, 0.0f},
    {"cE17", "_enable", "_enable", 1, 2, 1.0f},
};

constexpr ParameterDefinition kEQRows[] = {
    {"cE01", "Low Type", "Low Type", 1, 3, 1.0f},
    {"cE02", "Low Frequency", "Low Freq", 0, 100, 0.5f},
    {"cE03", "Low Gain", "Low Gain", 0, 100, 0.5f},
    {"cE04", "Low Mid Frequency", "LM Freq", 0, 100, 0.5f},
    {"cE05", "Low Mid Gain", "LM Gain", 0, 100, 0.5f},
    {"cE06", "Low Mid Q", "LM Q", 0, 100, 0.5f},
    {"cE07", "High Mid Frequency", "HM Freq", 0, 100, 0.5f},
    {"cE08", "High Mid Gain", "HM Gain", 0, 100, 0.5f},
    {"cE09", "High Mid Q", "HM Q", 0, 100, 0.5f},
    {"cE10", "High Type", "HighType", 1, 3, 1.0f},
    {"cE11", "High Frequency", "HighFreq", 0, 100, 0.5f},
    {"cE12", "High Gain", "HighGain", 0, 100, 0.5f},
    {"cE13", "_bypass", "_bypass", 1, 2, 0.0f},
    {"cE14", "_enable", "_enable", 1, 2, 1.0f},
};

template <typename T>
void PassThrough(T** ppIn, T** ppOut, int iFrames, bool bMonoIn, bool bMonoOut)
{
    // On these inputs the output buffers keep whatever they held.
    if (ppIn == nullptr || ppOut == nullptr || iFrames <= 0)
        return;
    const T* pLeft = ppIn[0];
    // With mono input ppIn[1] is not read, so the array may hold a single pointer.
    const T* pRight = bMonoIn ? ppIn[0] : ppIn[1];
    if (bMonoOut)
    {
        // The driver halves a mono output: the sum of both sides keeps unity gain.
        if (ppOut[0] == nullptr || pLeft == nullptr || pRight == nullptr)
            return;
        // For mono in and out, 0.25 becomes 0.5 here and 0.25 again after the driver's halving.
        // Output may be the left buffer itself, since each index is read before it is written.
        for (int i = 0; i < iFrames; ++i)
            ppOut[0][i] = pLeft[i] + pRight[i];
        return;
    }
    const T* apSource[2] = {pLeft, pRight};
    for (int c = 0; c < 2; ++c)
    {
        // An in-place channel already holds its result, and std::copy must not be given a
        // destination inside its source range. A null channel is skipped without stopping the
        // other one.
        if (ppOut[c] == nullptr || apSource[c] == nullptr || ppOut[c] == apSource[c])
            continue;
        std::copy(apSource[c], apSource[c] + iFrames, ppOut[c]);
    }
}

}  // namespace

CQuorvelAmp_PassThrough::CQuorvelAmp_PassThrough(int iSampleRate, const char* szModelName,
                                                 std::span<const ParameterDefinition> rows)
{
    m_iSampleRate = iSampleRate;
    // The rate is cut to whole kilohertz: 44100 with "KestravinLabsComp" gives
    // "KestravinLabsCompn44a". A name too long for the field is truncated.
    std::snprintf(m_szModelName, sizeof m_szModelName, "%sn%da", szModelName, iSampleRate / 1000);
    m_bWritesOwnMeters = true;  // it has none
    DefineParameterTable(rows.data(), static_cast<int>(rows.size()));
}

CQuorvelAmp_PassThrough::~CQuorvelAmp_PassThrough()
{
    DeleteParameters();
}

int CQuorvelAmp_PassThrough::GetControlInterval()
{
    // The interval doubles with the rate family, so its duration stays close: 256 frames at 48000,
    // 512 at 96000 and 1024 at 192000 are all about 5.3 ms.
    if (m_iSampleRate >= 176400)
        return 1024;
    return m_iSampleRate >= 88200 ? 512 : 256;
}

void CQuorvelAmp_PassThrough::ProcessBlockFloat(float** ppIn, float** ppOut, int iFrames, bool bMonoIn,
                                                bool bMonoOut, float, float**, int, int, void*, int, void*)
{
    DrainEvents();
    PassThrough(ppIn, ppOut, iFrames, bMonoIn, bMonoOut);
}

void CQuorvelAmp_PassThrough::ProcessBlockDouble(double** ppIn, double** ppOut, int iFrames, bool bMonoIn,
                                                 bool bMonoOut, double, double**, int, int, void*, int, void*)
{
    DrainEvents();
    PassThrough(ppIn, ppOut, iFrames, bMonoIn, bMonoOut);
}

CQuorvelKavrin_PassThrough::CQuorvelKavrin_PassThrough(int iSampleRate, const char* szModuleName,
                                                       std::span<const ParameterDefinition> rows)
{
    m_iHolderIndex = kModuleHolderIndex;
    m_bSupported = std::find(std::begin(kSupportedRates), std::end(kSupportedRates), iSampleRate) !=
                   std::end(kSupportedRates);
    // For other rates the holder is still constructed, with m_bSupported false.
    if (m_bSupported)
        AdoptModel(std::make_unique<CQuorvelAmp_PassThrough>(iSampleRate, szModuleName, rows));
}

CQuorvelKavrin* CreatePassThroughCompModel(int iSampleRate, int)
{
    // The caller receives a bare pointer that nothing here keeps, also for an unsupported rate.
    // The second argument is ignored.
    return new CQuorvelKavrin_PassThrough(iSampleRate, "KestravinLabsComp", kCompRows);
}

CQuorvelKavrin* CreatePassThroughEQModel(int iSampleRate, int)
{
    return new CQuorvelKavrin_PassThrough(iSampleRate, "KestravinLabsEQ", kEQRows);
}

// Includes the two hidden rows at the end, so the span is longer than the list the host sees.
std::span<const ParameterDefinition> PassThroughCompParameters() { return kCompRows; }
std::span<const ParameterDefinition> PassThroughEQParameters() { return kEQRows; }
