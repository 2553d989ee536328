#pragma once

// Rate change by an integer factor for a stereo pair: zero-stuffing followed by
// an anti-imaging cascade (Interpolate), or a band-limiting cascade followed by
// keeping the first sample of every group (Decimate). The cascade is a series of
// delta-form biquads (DeltaBiquad arithmetic), left and right in two lanes, run
// sample by sample so the sections overlap in the pipeline. Running each section
// over the whole block before the next gives the same floats.
//
// Coefficients: d, b1, b2, a1, a2 per section. States: s1 left, s1 right, s2
// left, s2 right per section; flushed (DeltaBiquad::FlushStates) after the call.

#include "models/common/CircuitKernelFrame.h"
#include "models/common/Float4.h"

namespace circuit
{

// Zero-stuffing in place: x[i] moves to u[factor * i], the gaps become 0.
inline void ZeroStuff(float* pSamples, int iFrames, int iFactor)
{
    for (int i = iFrames - 1; i >= 0; --i)
    {
        const float x = pSamples[i];
        pSamples[iFactor * i] = x;
        for (int j = 1; j < iFactor; ++j)
            pSamples[iFactor * i + j] = 0.0f;
    }
}

// In place: u[factor * i] moves to x[i].
inline void KeepFirstOfEach(float* pSamples, int iFrames, int iFactor)
{
    for (int i = 0; i < iFrames; ++i)
        pSamples[i] = pSamples[iFactor * i];
}

template <int Sections>
struct ResamplerCascade
{
    static_assert(Sections >= 1);
    static constexpr int kSections = Sections;
    static constexpr int kCoeffCount = 5 * Sections;
    static constexpr int kStateCount = 4 * Sections;

    // The cascade alone over iCount samples of each channel, in place.
    static void Run(const float* pCoeff, float* pStates, float* pLeft, float* pRight, int iCount)
    {
        Float4 d[Sections], b1[Sections], b2[Sections], a1[Sections], a2[Sections], s1[Sections], s2[Sections];
        for (int k = 0; k < Sections; ++k)
        {
            const float* c = pCoeff + 5 * k;
            d[k] = Float4{c[0], c[0], 0, 0};
            b1[k] = Float4{c[1], c[1], 0, 0};
            b2[k] = Float4{c[2], c[2], 0, 0};
            a1[k] = Float4{c[3], c[3], 0, 0};
            a2[k] = Float4{c[4], c[4], 0, 0};
            const float* s = pStates + 4 * k;
            s1[k] = Float4{s[0], s[1], 0, 0};
            s2[k] = Float4{s[2], s[3], 0, 0};
        }
        for (int i = 0; i < iCount; ++i)
        {
            Float4 x = {pLeft[i], pRight[i], 0, 0};
            for (int k = 0; k < Sections; ++k)
            {
                const Float4 y = d[k] * x + s1[k];
                s1[k] = a1[k] * y + (b1[k] * x + (s1[k] + s2[k]));
                s2[k] = a2[k] * y + (b2[k] * x + s2[k]);
                x = y;
            }
            pLeft[i] = x[0];
            pRight[i] = x[1];
        }
        for (int k = 0; k < Sections; ++k)
        {
            float* s = pStates + 4 * k;
            s[0] = s1[k][0];
            s[1] = s1[k][1];
            s[2] = s2[k][0];
            s[3] = s2[k][1];
            DeltaBiquad::FlushStates(s);
        }
    }

    // iFrames samples per channel become iFrames * iFactor filtered samples, in
    // place: the arrays must hold iFrames * iFactor floats.
    static void Interpolate(const float* pCoeff, float* pStates, float* pLeft, float* pRight, int iFrames,
                            int iFactor)
    {
        ZeroStuff(pLeft, iFrames, iFactor);
        ZeroStuff(pRight, iFrames, iFactor);
        Run(pCoeff, pStates, pLeft, pRight, iFrames * iFactor);
    }

    // iFrames * iFactor samples per channel are filtered and reduced to iFrames,
    // in place (the first iFrames entries).
    static void Decimate(const float* pCoeff, float* pStates, float* pLeft, float* pRight, int iFrames, int iFactor)
    {
        Run(pCoeff, pStates, pLeft, pRight, iFrames * iFactor);
        KeepFirstOfEach(pLeft, iFrames, iFactor);
        KeepFirstOfEach(pRight, iFrames, iFactor);
    }
};

} // namespace circuit
