/*
 * Gives the engine tests a predictable model: each control step copies the gain parameter into
 * value table 4, and each sub-block multiplies the input by that stored gain. Both append to one
 * log, so a test can read back how steps and sub-blocks were interleaved. The holder class creates
 * the model only for a supported sample rate.
 */
#pragma once

// A small circuit model for the engine's tests and benchmark: a stereo gain
// whose control step copies the "Gain" value into a state table, and which
// logs its control steps and sub-blocks into fixed arrays (no allocation on
// the audio path).

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/CQuorvelAmp.h"
#include "engine/CQuorvelKavrin.h"

class CQuorvelAmp_Synthetic : public CQuorvelAmp
{
public:
    static constexpr int kParamGain = 0;
    static constexpr int kParamMode = 1;
    static constexpr int kParamBypass = 2;
    static constexpr int kParamEnable = 3;
    static constexpr int kParamMeter = 4;
    static constexpr int kParamCount = 5;
    static constexpr int kLogSize = 4096;

    explicit CQuorvelAmp_Synthetic(int iRate, int iInputs = 2, int iOutputs = 2)
        : m_iInputs(iInputs), m_iOutputs(iOutputs)
    {
        m_iSampleRate = iRate;
        // A rate of 48000 gives "Syntheticn48a"; 44100 is cut to 44 by the integer division.
        std::snprintf(m_szModelName, sizeof m_szModelName, "Syntheticn%da", iRate / 1000);
        m_bWritesOwnMeters = false;
        m_pParameters = new CQuorvelParameter[kParamCount];
        m_iParameterCount = kParamCount;
        DefineParameter(m_pParameters[kParamGain], "sG01", "Gain", "Gain", 0, 100, 1.0f, true, -1);
        DefineParameter(m_pParameters[kParamMode], "sM02", "Mode", "Mode", 1, 6, 0.0f, true, -1);
        DefineParameter(m_pParameters[kParamBypass], "sB03", "_bypass", "_bypass", 1, 2, 0.0f, true, -1);
        DefineParameter(m_pParameters[kParamEnable], "sE04", "_enable", "_enable", 1, 2, 1.0f, true, -1);
        DefineParameter(m_pParameters[kParamMeter], "sO05", "_meterOut", "_meterOut", 0, 100, 0.25f, true, 1);
        const float afGain[4] = {1.0f, 0.0f, 0.0f, 0.0f};  // smoothed gain, control count, reset count, spare
        // Slot 0 starts at 1, so audio passes at unity gain until the first control step.
        m_aValueTables[4].AppendFloats(afGain, 4, false, false);
        const float afRun[1] = {0.0f};
        m_aValueTables[1].AppendFloats(afRun, 1, false, false);
        const float afState[2] = {0.0f, 0.0f};
        m_aValueTables[15].AppendFloats(afState, 2, false, false);
    }
    ~CQuorvelAmp_Synthetic() override { DeleteParameters(); }

    int GetNumInputs() override { return m_iInputs; }
    int GetNumOutputs() override { return m_iOutputs; }
    int GetLatency() override { return m_iSampleRate >= 176400 ? 0 : 4; }
    int GetControlInterval() override
    {
        // The interval doubles with the rate family, so a step lasts about 5.3 ms at 48, 96 and
        // 192 kHz alike.
        if (m_iSampleRate >= 176400)
            return 1024;
        return m_iSampleRate >= 88200 ? 512 : 256;
    }
    uint32_t GetStateLayoutId() override { return m_uLayoutId; }

    void ControlUpdate(bool bSwapped, int iSidechainChannels, int, int, int, void*) override
    {
        float* pState = TableData(4);
        // ProcessBlockFloat reads this copy and not the parameter, so a new value is heard after
        // the next control step.
        pState[0] = m_vParameterValues[kParamGain];
        pState[1] += 1.0f;
        // A swapped step raises both counters.
        if (bSwapped)
            pState[2] += 1.0f;
        // A full log drops further entries and keeps the first 4096.
        if (m_iLogCount < kLogSize)
        {
            m_aiLogKind[m_iLogCount] = bSwapped ? 2 : 1;
            m_aiLogValue[m_iLogCount] = iSidechainChannels;
            ++m_iLogCount;
        }
    }

    void ProcessBlockFloat(float** ppIn, float** ppOut, int iFrames, bool bMonoIn, bool bMonoOut, float,
                           float** ppSidechain, int iSidechainChannels, int, void*, int, void*) override
    {
        m_iEventsDrained += DrainEvents();
        m_bLastMonoIn = bMonoIn;
        m_bLastMonoOut = bMonoOut;
        const float fGain = TableData(4)[0];
        // Mono output writes channel 0 alone and leaves the others untouched.
        const int iOut = bMonoOut ? 1 : m_iOutputs;
        for (int c = 0; c < iOut; ++c)
        {
            // A null output channel is skipped while the rest are still written.
            if (ppOut[c] == nullptr)
                continue;
            for (int i = 0; i < iFrames; ++i)
            {
                // Mono output adds the inputs without scaling: 0.5 on both of two channels gives
                // 1.0 at unity gain.
                float fSum = 0.0f;
                if (bMonoOut)
                    for (int k = 0; k < m_iInputs; ++k)
                        fSum += Input(ppIn, bMonoIn, k, i);
                else
                    fSum = Input(ppIn, bMonoIn, c, i);
                // Added before the gain. A sidechain with fewer channels than the output repeats
                // its last one: output 1 reads channel 0 of a mono sidechain.
                if (m_bAddSidechain && iSidechainChannels > 0)
                    fSum += ppSidechain[std::min(c, iSidechainChannels - 1)][i];
                ppOut[c][i] = fSum * fGain;
            }
        }
        if (m_iLogCount < kLogSize)
        {
            m_aiLogKind[m_iLogCount] = 0;
            m_aiLogValue[m_iLogCount] = iFrames;
            ++m_iLogCount;
        }
    }

    // Control steps (kind 1, 2 with the swap flag) and sub-blocks (kind 0,
    // value = frames) in the order they ran.
    int m_aiLogKind[kLogSize] = {};
    int m_aiLogValue[kLogSize] = {};
    int m_iLogCount = 0;
    int m_iEventsDrained = 0;
    bool m_bLastMonoIn = false;
    bool m_bLastMonoOut = false;
    // Off by default; a test sets it to hear the sidechain in the output.
    bool m_bAddSidechain = false;
    uint32_t m_uLayoutId = 0;

private:
    // A missing array or channel reads as silence, and with mono input every channel reads channel
    // 0.
    float Input(float** ppIn, bool bMonoIn, int c, int i) const
    {
        const int k = bMonoIn ? 0 : c;
        return ppIn != nullptr && ppIn[k] != nullptr ? ppIn[k][i] : 0.0f;
    }
    int m_iInputs;
    int m_iOutputs;
};

// Holder for the six rates the synthetic module supports.
class CQuorvelKavrin_Synthetic : public CQuorvelKavrin
{
public:
    explicit CQuorvelKavrin_Synthetic(int iRate)
    {
        m_iHolderIndex = kModuleHolderIndex;
        static constexpr int kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
        // For an unlisted rate the holder adopts no model and m_bSupported is false.
        m_bSupported = std::find(std::begin(kRates), std::end(kRates), iRate) != std::end(kRates);
        if (m_bSupported)
            AdoptModel(std::make_unique<CQuorvelAmp_Synthetic>(iRate));
    }

    // The second argument has no effect on the holder made.
    static CQuorvelKavrin* Create(int iRate, int) { return new CQuorvelKavrin_Synthetic(iRate); }
};
