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

#include <xmmintrin.h>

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
        RunSections(
            pCoeff, pStates, iCount, [&](int i) { return StereoLanes(pLeft[i], pRight[i]); },
            [&](int i, Float4 y) {
                pLeft[i] = y[0];
                pRight[i] = y[1];
            });
    }

    // iFrames samples per channel become iFrames * iFactor filtered samples, in
    // place: the arrays must hold iFrames * iFactor floats.
    static void Interpolate(const float* pCoeff, float* pStates, float* pLeft, float* pRight, int iFrames,
                            int iFactor)
    {
        Interpolate(pCoeff, pStates, pLeft, pRight, iFrames, iFactor, [](int, Float4) {});
    }

    // The same, also handing each filtered sample to sink(i, y) (left, right in
    // lanes 0 and 1), in order, once written: a kernel's next stages can run in
    // the same loop as the cascade, whose recursions leave the processor idle
    // most of the time.
    template <class Sink>
    static void Interpolate(const float* pCoeff, float* pStates, float* pLeft, float* pRight, int iFrames,
                            int iFactor, Sink&& sink)
    {
        if (iFactor <= 1 || Sections < 2)
        {
            ZeroStuff(pLeft, iFrames, iFactor);
            ZeroStuff(pRight, iFrames, iFactor);
            Run(pCoeff, pStates, pLeft, pRight, iFrames * iFactor);
            for (int i = 0; i < iFrames * iFactor; ++i)
                sink(i, StereoLanes(pLeft[i], pRight[i]));
            return;
        }
        // Frame i moves to sample factor * i; the samples between are never read.
        for (int i = iFrames - 1; i > 0; --i)
        {
            pLeft[iFactor * i] = pLeft[i];
            pRight[iFactor * i] = pRight[i];
        }
        // The first section sees the stuffed zeros: on them its multiplications by
        // the input fall away (d 0 + s1 is s1, b 0 + v is v), so it runs on its
        // own, two lanes wide, ahead of the wavefront of the others.
        const float* c = pCoeff;
        const Float4 d = Splat(c[0]), b1 = Splat(c[1]), b2 = Splat(c[2]), a1 = Splat(c[3]), a2 = Splat(c[4]);
        Float4 s1 = StereoLanes(pStates[0], pStates[1]), s2 = StereoLanes(pStates[2], pStates[3]);
        RunSections<1>(
            pCoeff, pStates, iFrames * iFactor,
            [&](int i) {
                if (i % iFactor != 0)
                {
                    const Float4 y = s1;
                    s1 = a1 * y + (s1 + s2);
                    s2 = a2 * y + s2;
                    return y;
                }
                const Float4 x = StereoLanes(pLeft[i], pRight[i]);
                const Float4 y = d * x + s1;
                s1 = a1 * y + (b1 * x + (s1 + s2));
                s2 = a2 * y + (b2 * x + s2);
                return y;
            },
            [&](int i, Float4 y) {
                pLeft[i] = y[0];
                pRight[i] = y[1];
                sink(i, y);
            });
        pStates[0] = s1[0];
        pStates[1] = s1[1];
        pStates[2] = s2[0];
        pStates[3] = s2[1];
        DeltaBiquad::FlushStates(pStates);
    }

    // iFrames * iFactor samples per channel are filtered and reduced to iFrames,
    // in place (the first iFrames entries).
    static void Decimate(const float* pCoeff, float* pStates, float* pLeft, float* pRight, int iFrames, int iFactor)
    {
        Decimate(pCoeff, pStates, pLeft, pRight, iFrames, iFactor,
                 [&](int i) { return StereoLanes(pLeft[i], pRight[i]); });
    }

    // The same with input sample i (left, right in lanes 0 and 1) from
    // source(i), asked in order once each; the kept samples are written to
    // pLeft and pRight only below the sample being asked for, so the source may
    // read the same arrays.
    template <class Source>
    static void Decimate(const float* pCoeff, float* pStates, float* pLeft, float* pRight, int iFrames, int iFactor,
                         Source&& source)
    {
        RunSections(
            pCoeff, pStates, iFrames * iFactor, source,
            [&](int i, Float4 y) {
                if (i % iFactor == 0)
                {
                    pLeft[i / iFactor] = y[0];
                    pRight[i / iFactor] = y[1];
                }
            });
    }

private:
    typedef int Int4 __attribute__((vector_size(16)));

    // The sections run as a wavefront: vector m holds section 2m in lanes 0-1
    // and section 2m + 1 in lanes 2-3, and at step t section j works on sample
    // t - j, so every lane does useful work and each section's input is the
    // previous step's output of the section before it. Lanes keep the
    // DeltaBiquad arithmetic; sections outside their samples (the first and last
    // Sections - 1 steps) keep their states.
    // Sections First .. Sections - 1; source(t) gives the input of section First
    // at sample t, in order, once each.
    template <int First = 0, class Source, class Sink>
    static void RunSections(const float* pCoeff, float* pStates, int iCount, Source&& source, Sink&& sink)
    {
        constexpr int kCount = Sections - First;
        constexpr int kVectors = (kCount + 1) / 2;
        pCoeff += 5 * First;
        pStates += 4 * First;
        if (iCount <= 0)
        {
            for (int k = 0; k < kCount; ++k)
                DeltaBiquad::FlushStates(pStates + 4 * k);
            return;
        }
        Float4 d[kVectors], b1[kVectors], b2[kVectors], a1[kVectors], a2[kVectors], s1[kVectors], s2[kVectors],
            y[kVectors];
        for (int m = 0; m < kVectors; ++m)
        {
            float c[2][5] = {};
            float s[2][4] = {};
            for (int h = 0; h < 2; ++h)
            {
                const int k = 2 * m + h;
                if (k >= kCount)
                    continue;
                for (int j = 0; j < 5; ++j)
                    c[h][j] = pCoeff[5 * k + j];
                for (int j = 0; j < 4; ++j)
                    s[h][j] = pStates[4 * k + j];
            }
            d[m] = Float4{c[0][0], c[0][0], c[1][0], c[1][0]};
            b1[m] = Float4{c[0][1], c[0][1], c[1][1], c[1][1]};
            b2[m] = Float4{c[0][2], c[0][2], c[1][2], c[1][2]};
            a1[m] = Float4{c[0][3], c[0][3], c[1][3], c[1][3]};
            a2[m] = Float4{c[0][4], c[0][4], c[1][4], c[1][4]};
            s1[m] = Float4{s[0][0], s[0][1], s[1][0], s[1][1]};
            s2[m] = Float4{s[0][2], s[0][3], s[1][2], s[1][3]};
            y[m] = Float4{};
        }

        // One step; with bMasked, only the sections whose sample lies in 0 .. n - 1.
        // Inlined, so that the unmasked steps lose the masks and keep the
        // coefficients in registers.
        auto step = [&](int t, bool bMasked) __attribute__((always_inline)) {
            Float4 x[kVectors];
            const Float4 in = t < iCount ? source(t) : Float4{};
            x[0] = _mm_movelh_ps(in, y[0]); // new sample, section 2m's last output
            for (int m = 1; m < kVectors; ++m)
                x[m] = _mm_shuffle_ps(y[m - 1], y[m], _MM_SHUFFLE(1, 0, 3, 2));
            for (int m = 0; m < kVectors; ++m)
            {
                const Float4 yNew = d[m] * x[m] + s1[m];
                const Float4 s1New = a1[m] * yNew + (b1[m] * x[m] + (s1[m] + s2[m]));
                const Float4 s2New = a2[m] * yNew + (b2[m] * x[m] + s2[m]);
                if (bMasked)
                {
                    const int iLow = t - 2 * m, iHigh = iLow - 1; // samples of the two sections
                    const int bLow = iLow >= 0 && iLow < iCount ? -1 : 0;
                    const int bHigh = iHigh >= 0 && iHigh < iCount ? -1 : 0;
                    const Int4 active = {bLow, bLow, bHigh, bHigh};
                    s1[m] = active ? s1New : s1[m];
                    s2[m] = active ? s2New : s2[m];
                }
                else
                {
                    s1[m] = s1New;
                    s2[m] = s2New;
                }
                y[m] = yNew;
            }
            const int iOut = t - (kCount - 1);
            if (iOut >= 0 && iOut < iCount)
            {
                const Float4 last = y[kVectors - 1];
                sink(iOut, kCount % 2 ? last : Float4(_mm_movehl_ps(last, last)));
            }
        };
        const int iSteps = iCount + kCount - 1;
        int t = 0;
        for (; t < kCount - 1; ++t)
            step(t, true);
        for (; t < iCount; ++t)
            step(t, false);
        for (; t < iSteps; ++t)
            step(t, true);

        for (int m = 0; m < kVectors; ++m)
            for (int h = 0; h < 2; ++h)
            {
                const int k = 2 * m + h;
                if (k >= kCount)
                    continue;
                float* s = pStates + 4 * k;
                s[0] = s1[m][2 * h];
                s[1] = s1[m][2 * h + 1];
                s[2] = s2[m][2 * h];
                s[3] = s2[m][2 * h + 1];
                DeltaBiquad::FlushStates(s);
            }
    }
};

} // namespace circuit
