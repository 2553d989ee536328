/*
 * The factory function builds a holder, and the holder adopts a model only at the six sample rates
 * it lists. The model's constructor allocates and defines the parameters and gives value table 1
 * one element, which is where the base class writes the run mode. Blocks then arrive in the float
 * override, which copies the first two channels in place of the base class's sample loop.
 */
#pragma once
// A circuit model for the effect's tests: four visible parameters (the
// compressor module's count) of the kinds a host meets, and audio copied from
// input to output unchanged. It remembers the sidechain count of its last block.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/CQuorvelAmp.h"
#include "engine/CQuorvelKavrin.h"

class CQuorvelAmp_EffectPassThrough : public CQuorvelAmp {
public:
    static constexpr int kThreshold = 0;
    static constexpr int kLongName = 1;
    static constexpr int kMode = 2;
    static constexpr int kRatio = 3;
    static constexpr int kParamCount = 4;
    static constexpr const char* kLongNameText =
        "A parameter name that runs well past the sixty-four characters a host buffer holds";

    explicit CQuorvelAmp_EffectPassThrough(int iRate) {
        m_iSampleRate = iRate;
        // The rate is cut to whole kilohertz: 44100 gives "PassThroughn44a" and 88200 gives
        // "PassThroughn88a".
        std::snprintf(m_szModelName, sizeof m_szModelName, "PassThroughn%da", iRate / 1000);
        m_pParameters = new CQuorvelParameter[kParamCount];
        m_iParameterCount = kParamCount;
        DefineParameter(m_pParameters[kThreshold], "pT01", "Threshold", "Thresh", 0, 101, 0.5f, true, -1);
        m_pParameters[kThreshold].m_sUnit = "dB";
        m_pParameters[kThreshold].m_iDecimals = 1;
        AppendParameterValue(m_pParameters[kThreshold], 0.0f, -40.0f);
        AppendParameterValue(m_pParameters[kThreshold], 1.0f, 0.0f);
        DefineParameter(m_pParameters[kLongName], "pL02", kLongNameText, "LongName", 0, 101, 0.5f, true, -1);
        DefineParameter(m_pParameters[kMode], "pM03", "Mode", "Mode", 1, 2, 0.0f, true, -1);
        DefineParameter(m_pParameters[kRatio], "pR04", "Ratio", "Ratio", 1, 5, 0.0f, false, -1);
        const float afRun[1] = {0.0f};
        m_aValueTables[1].AppendFloats(afRun, 1, false, false);
    }
    // The base class destructor is defaulted and does not free the parameter array, so that
    // happens here.
    ~CQuorvelAmp_EffectPassThrough() override { DeleteParameters(); }

    int GetNumInputs() override { return 2; }
    int GetNumOutputs() override { return 2; }
    int GetLatency() override { return 0; }
    int GetControlInterval() override { return 256; }

    void ProcessBlockFloat(float** ppIn, float** ppOut, int iFrames, bool, bool, float, float**,
                           int iSidechainChannels, int, void*, int, void*) override {
        m_iLastSidechainChannels = iSidechainChannels;
        // A missing channel is skipped, and a channel processed in place already holds its output.
        for (int c = 0; c < 2; ++c)
            if (ppIn[c] != nullptr && ppOut[c] != nullptr && ppIn[c] != ppOut[c])
                std::memcpy(ppOut[c], ppIn[c], sizeof(float) * static_cast<std::size_t>(iFrames));
    }

    // Stays -1 until a block has run, which tells "no block yet" from a block with 0 sidechain
    // channels.
    int m_iLastSidechainChannels = -1;
};

class CQuorvelKavrin_EffectPassThrough : public CQuorvelKavrin {
public:
    explicit CQuorvelKavrin_EffectPassThrough(int iRate) {
        m_iHolderIndex = kModuleHolderIndex;
        static constexpr int kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
        // At an unlisted rate, such as 22050, the holder exists but has no model.
        m_bSupported = std::find(std::begin(kRates), std::end(kRates), iRate) != std::end(kRates);
        if (m_bSupported)
            AdoptModel(std::make_unique<CQuorvelAmp_EffectPassThrough>(iRate));
    }
    static CQuorvelKavrin* Create(int iRate, int) { return new CQuorvelKavrin_EffectPassThrough(iRate); }
};
