#pragma once

// The de-esser's audio kernel, built twice from this one text: for SSE2
// (DeesserBlockKernel.cpp) and for AVX2 with FMA (DeesserBlockKernelAvx2.cpp),
// one chosen at start-up. Only those two files include it.

#include "models/deesser/DeesserBlockKernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "models/common/BiquadStages.h"
#include "models/common/ResamplerCascade.h"
#include "models/deesser/DeesserControlKernel.h"
#include "models/deesser/DeesserLookup.h"
#include "models/deesser/DeesserVectorMath.h"

using circuit::BlockSmoothing;
using circuit::Splat;

namespace
{

constexpr float kBoost = 2.5118864f;         // +8 dB into the circuit
constexpr float kHostRateBoost = 1.9952623f; // +6 dB in place of the interpolation's gain
constexpr float kBandGain = 0.7943282f;      // -2 dB on the high band
constexpr float kTrim = 0.5011872f;          // -6 dB out of the circuit
constexpr float kSidechainFloor = 0.001f;    // -60 dB
constexpr float kWideFloor = 0.019952623f;   // -34 dB
constexpr float kLevelToLookup = 0.0125f;    // +-80 dB -> +-1
constexpr float kHoldMargin = 1.192e-07f;    // a gain this close below the held one still replaces it

using Resampler = circuit::ResamplerCascade<5>;

// KernelState slots of the circuit, from its first slot (14, or 4 in the
// classes without dry rings).
enum : int
{
    kStateBand = 0,          // 5 smoothed coefficients
    kStateSidechainA = 10,   // 5 smoothed coefficients
    kStateDetectorA = 20,    // left, right
    kStateDetectorWide = 22, // left, right
    kStateOffsetA = 24,
    kStateSidechainB = 26,   // 5 smoothed coefficients
    kStateDetectorB = 36,    // left, right
    kStateOffsetB = 38,
    kStateHeldGain = 40,
    kStateHoldCount = 41,    // integer bits
    kStateMain = 42,         // 5 smoothed coefficients
};

// FilterState slots of the circuit, from its first slot (50, or 0 without
// resamplers); the resamplers' states are those of their DeltaBiquad groups,
// 4 a section, at 0 and 72.
enum : int
{
    kSectionBand = 0,
    kSectionSidechainA1 = 4,
    kSectionSidechainA2 = 6,
    kSectionWide = 10,
    kSectionSidechainB1 = 12,
    kSectionSidechainB2 = 14,
    kSectionMain = 18,
    kSectionInterpolation = 0,
    kSectionDecimation = 72,
};

// Tiny or not-finite recursive states are cleared after every call, so one bad
// block never carries into the next.
inline void FlushState(float& fState)
{
    if (!(std::fabs(fState) >= circuit::kStateFlushThreshold) || !std::isfinite(fState))
        fState = 0.0f;
}

// --- Stages of the circuit, both channels at once ---------------------------------
// Each stage reads its state once per piece (Begin), advances it per internal
// sample (Tick) and writes it back once (End). Lanes 0 and 1 carry left and
// right; mode A's side chain runs its wide-band detector in lanes 2 and 3.

struct Circuit
{
    const KernelContext& ctx;
    const DeesserKernelRecord& record;
    DeesserKernelScratch& scratch;
    const float* K;  // ModelConstants
    float* S;        // KernelState from the circuit's first slot
    const float* P;  // ControlOutputs
    float* F;        // FilterState from the circuit's first slot
    bool bReset;
};

inline Float4 Lanes(float f0, float f1, float f2, float f3)
{
    return Float4{f0, f1, f2, f3};
}

// A Float4 in every group of four lanes of V.
template <class V>
inline V Repeated(Float4 v)
{
    if constexpr (sizeof(V) == sizeof(Float4))
        return v;
    else
        return __builtin_shufflevector(v, v, 0, 1, 2, 3, 0, 1, 2, 3);
}

#ifdef __AVX2__
inline Float8 Join(Float4 a, Float4 b)
{
    return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
}
#endif

template <class V>
inline V Max(V a, V b)
{
    return b > a ? b : a;
}

template <class V>
inline V SquareRoot(V v)
{
    if constexpr (sizeof(V) == sizeof(Float4))
        return __builtin_ia32_sqrtps(v);
    else
        return __builtin_ia32_sqrtps256(v);
}

// A smoothed section whose coefficients are at rest (every increment 0) runs
// as a fixed one: the same floats, five additions fewer a sample.
template <bool Moving>
inline Float4 TickSection(circuit::SmoothedBiquadStage& stage, Float4 x)
{
    if constexpr (Moving)
        return stage.Tick(x);
    else
        return stage.FixedBiquadStage::Tick(x);
}

// Every lane counts: the split stage carries the main filter in lanes 2 and 3.
inline bool AtRest(const circuit::SmoothedBiquadStage& stage)
{
    for (const Float4& inc : stage.inc)
        if (inc[0] != 0.0f || inc[1] != 0.0f || inc[2] != 0.0f || inc[3] != 0.0f)
            return false;
    return true;
}

// DeltaSection<1> groups (D, b1, a1) per lane pair; fixed, kept through a reset.
struct FirstOrderStage
{
    Float4 d, b1, a1, s;

    // pLow feeds lanes 0 and 1 (states at pLowStates), pHigh lanes 2 and 3.
    void Begin(const float* pLow, const float* pLowStates, const float* pHigh, const float* pHighStates)
    {
        d = Lanes(pLow[0], pLow[0], pHigh[0], pHigh[0]);
        b1 = Lanes(pLow[1], pLow[1], pHigh[1], pHigh[1]);
        a1 = Lanes(pLow[2], pLow[2], pHigh[2], pHigh[2]);
        s = Lanes(pLowStates[0], pLowStates[1], pHighStates ? pHighStates[0] : 0.0f,
                  pHighStates ? pHighStates[1] : 0.0f);
    }

    Float4 Tick(Float4 x)
    {
        const Float4 y = d * x + s;
        s = a1 * y + (b1 * x + s);
        return y;
    }

    void End(float* pLowStates, float* pHighStates) const
    {
        pLowStates[0] = s[0];
        pLowStates[1] = s[1];
        circuit::DeltaSection<1>::FlushStates(pLowStates);
        if (pHighStates)
        {
            pHighStates[0] = s[2];
            pHighStates[1] = s[3];
            circuit::DeltaSection<1>::FlushStates(pHighStates);
        }
    }
};

// The side chain's smoothed band-pass in lanes 0 and 1; lanes 2 and 3 pass
// unchanged (the group 1, 0, 0, 0, 0 with zero states).
struct SidechainFilterStage : circuit::SmoothedBiquadStage
{
    void Begin(const BlockSmoothing& smoothing, float* pCoeffState, const float* pCoeffTarget, const float* pStates)
    {
        circuit::SmoothedBiquadStage::Begin(smoothing, pCoeffState, pCoeffTarget, pStates);
        for (int k = 0; k < 5; ++k)
        {
            c[k][2] = c[k][3] = start[k][2] = start[k][3] = k == 0 ? 1.0f : 0.0f;
            inc[k][2] = inc[k][3] = 0.0f;
        }
        s1[2] = s1[3] = s2[2] = s2[3] = 0.0f;
    }
};

// Mean power with separate rise and fall coefficients; its output is the root.
// A reset piece takes each sample's power as it is. Tick gives the reading
// before the root (the power, or on a reset the magnitude): Root takes it,
// many samples at once, outside the recursion.
struct PowerDetectorStage
{
    Float4 p, rise, fall, riseRest, fallRest; // the rests: 1 - rise, 1 - fall
    bool bReset;

    void Begin(const float* pLow, const float* pHigh, const DeesserKernelRecord& record, bool bResetPiece)
    {
        p = Lanes(pLow[0], pLow[1], pHigh ? pHigh[0] : 0.0f, pHigh ? pHigh[1] : 0.0f);
        rise = Splat(record.fDetectorRise);
        fall = Splat(record.fDetectorFall);
        riseRest = Splat(1.0f) - rise;
        fallRest = Splat(1.0f) - fall;
        bReset = bResetPiece;
    }

    Float4 Tick(Float4 x)
    {
        const Float4 q = x * x;
        if (bReset)
        {
            p = q;
            return x < Splat(0.0f) ? -x : x;
        }
        // The complement is chosen with the coefficient, not formed from it:
        // the recursion waits on one subtraction fewer, for the same floats.
        const auto bRising = q > p;
        const Float4 k = bRising ? rise : fall;
        p = q * k + (bRising ? riseRest : fallRest) * p;
        return p;
    }

    template <class V>
    V Root(V reading) const
    {
        return bReset ? reading : SquareRoot(reading);
    }

    // The level (dB) of the readings, held at the floor: of the root, as
    // LevelDb(Max(Root(reading), floor)).
    template <class V>
    V Level(V reading, V floor) const
    {
        return LevelDb(Max(Root(reading), floor));
    }

#ifdef __AVX2__
    // The AVX2 build's levels take no root: a power's level is half the dB of
    // the power held at the floor's square (a reset piece's readings are
    // magnitudes, held at the floor itself).
    Float8 HeldReading(Float8 reading, float fFloor) const
    {
        return Max(reading, Float8{} + (bReset ? fFloor : fFloor * fFloor));
    }

    Float8 LevelOfHeld(Float8 held) const { return LevelDb(held) * (bReset ? 1.0f : 0.5f); }
#endif

    void End(float* pLow, float* pHigh) const
    {
        pLow[0] = p[0];
        pLow[1] = p[1];
        FlushState(pLow[0]);
        FlushState(pLow[1]);
        if (pHigh)
        {
            pHigh[0] = p[2];
            pHigh[1] = p[3];
            FlushState(pHigh[0]);
            FlushState(pHigh[1]);
        }
    }
};

// A smoothed offset (dB): start + (i + 1) inc, constant when inc is negligible
// (0 when the start is).
struct OffsetStage : circuit::LinearRampStage
{
    void Begin(const BlockSmoothing& smoothing, float& fState, float fTarget)
    {
        const circuit::SmoothedRamp ramp = smoothing.Advance(fState, fTarget);
        const bool bConstant = std::fabs(ramp.fInc) <= circuit::kStateFlushThreshold;
        const float fStart = bConstant && std::fabs(ramp.fStart) < circuit::kStateFlushThreshold ? 0.0f : ramp.fStart;
        LinearRampStage::Begin(Lanes(fStart, fStart, 0.0f, 0.0f),
                               bConstant ? Splat(0.0f) : Lanes(ramp.fInc, ramp.fInc, 0.0f, 0.0f));
    }
};

// Mode A ("HF Limiter" off): the side chain's level (lanes 0, 1) relative to
// the wide-band level of a DC-blocked detector (lanes 2, 3), plus the offset.
struct RelativeSidechain
{
    FirstOrderStage highPass; // lanes 0, 1: the side chain's; lanes 2, 3: the DC blocker
    SidechainFilterStage filter;
    PowerDetectorStage detector;
    OffsetStage offset;
    Float4 floor;
    const float* pCurve;

    void Begin(const Circuit& c, const BlockSmoothing& smoothing)
    {
        highPass.Begin(c.K + c.record.vector0.iSidechainA, c.F + kSectionSidechainA1,
                       c.K + c.record.vector0.iWideDetector, c.F + kSectionWide);
        filter.Begin(smoothing, c.S + kStateSidechainA, c.P + kDeesserCtlSidechainOff, c.F + kSectionSidechainA2);
        detector.Begin(c.S + kStateDetectorA, c.S + kStateDetectorWide, c.record, c.bReset);
        offset.Begin(smoothing, c.S[kStateOffsetA], c.P[kDeesserCtlThresholdOffsetOff]);
        floor = Lanes(kSidechainFloor, kSidechainFloor, kWideFloor, kWideFloor);
        pCurve = c.K + c.record.vector0.iCurveACentre;
    }

    // The detector's reading of sample x (Lookup makes it the curve's input).
    template <bool Moving>
    Float4 Tick(Float4 x)
    {
        return detector.Tick(TickSection<Moving>(filter, highPass.Tick(x)));
    }

    // The level difference d (dB) as the curve's lookup input, in lanes 0
    // and 1 of each sample's four, from the readings and the offsets.
    template <class V>
    V Lookup(V reading, V offsets) const
    {
        const V level = detector.Level(reading, Repeated<V>(floor));
        V wide;
        if constexpr (sizeof(V) == sizeof(Float4))
            wide = __builtin_shufflevector(level, level, 2, 3, 4, 5);
        else
            wide = __builtin_shufflevector(level, level, 2, 3, 8, 9, 6, 7, 12, 13);
        wide *= Repeated<V>(Lanes(1, 1, 0, 0));
        return (level - wide + offsets) * Repeated<V>(Lanes(kLevelToLookup, kLevelToLookup, 0.0f, 0.0f));
    }

#ifdef __AVX2__
    // The AVX2 build's curve inputs of four samples (left, right of each)
    // from their readings and offsets: the level difference as the level of
    // the held readings' ratio, one log for both levels.
    Float8 LookupFour(const Float4* pReadings, Float8 offsets) const
    {
        const Float8 x = Join(pReadings[0], pReadings[2]), y = Join(pReadings[1], pReadings[3]);
        const Float8 own = __builtin_shufflevector(x, y, 0, 1, 8, 9, 4, 5, 12, 13);
        const Float8 wide = __builtin_shufflevector(x, y, 2, 3, 10, 11, 6, 7, 14, 15);
        const Float8 ratio = detector.HeldReading(own, kSidechainFloor) / detector.HeldReading(wide, kWideFloor);
        return (detector.LevelOfHeld(ratio) + offsets) * kLevelToLookup;
    }
#endif

    void End(const Circuit& c)
    {
        highPass.End(c.F + kSectionSidechainA1, c.F + kSectionWide);
        filter.End(c.F + kSectionSidechainA2);
        detector.End(c.S + kStateDetectorA, c.S + kStateDetectorWide);
    }
};

// Mode B ("HF Limiter" on): the side chain's level on its own.
struct AbsoluteSidechain
{
    FirstOrderStage highPass;
    circuit::SmoothedBiquadStage filter;
    PowerDetectorStage detector;
    OffsetStage offset;
    Float4 floor;
    const float* pCurve;

    void Begin(const Circuit& c, const BlockSmoothing& smoothing)
    {
        const float* pSection = c.K + c.record.vector0.iSidechainB;
        highPass.Begin(pSection, c.F + kSectionSidechainB1, pSection, nullptr);
        filter.Begin(smoothing, c.S + kStateSidechainB, c.P + kDeesserCtlSidechainOn, c.F + kSectionSidechainB2);
        detector.Begin(c.S + kStateDetectorB, nullptr, c.record, c.bReset);
        offset.Begin(smoothing, c.S[kStateOffsetB], c.P[kDeesserCtlThresholdOffsetOn]);
        floor = Splat(kSidechainFloor);
        pCurve = c.K + c.record.vector0.iCurveBCentre;
    }

    template <bool Moving>
    Float4 Tick(Float4 x)
    {
        return detector.Tick(TickSection<Moving>(filter, highPass.Tick(x)));
    }

    template <class V>
    V Lookup(V reading, V offsets) const
    {
        const V level = detector.Level(reading, Repeated<V>(floor));
        return (level + offsets) * Repeated<V>(Lanes(kLevelToLookup, kLevelToLookup, 0.0f, 0.0f));
    }

#ifdef __AVX2__
    Float8 LookupFour(const Float4* pReadings, Float8 offsets) const
    {
        const Float8 x = Join(pReadings[0], pReadings[2]), y = Join(pReadings[1], pReadings[3]);
        const Float8 own = __builtin_shufflevector(x, y, 0, 1, 8, 9, 4, 5, 12, 13);
        return (detector.LevelOfHeld(detector.HeldReading(own, kSidechainFloor)) + offsets) * kLevelToLookup;
    }
#endif

    void End(const Circuit& c)
    {
        highPass.End(c.F + kSectionSidechainB1, nullptr);
        filter.End(c.F + kSectionSidechainB2);
        detector.End(c.S + kStateDetectorB, nullptr);
    }
};

// The meter follows the linked gain (the lower channel's) at once when it
// rises and holds it for 50 ms when it falls; each channel's band keeps its
// own gain.
struct MeterHoldStage
{
    float fHeld;
    int32_t iCount;
    int32_t iHold;

    void Begin(const Circuit& c)
    {
        fHeld = c.S[kStateHeldGain];
        iCount = circuit::ReadIntSlot(&c.S[kStateHoldCount]);
        iHold = c.record.iMeterHold;
    }

    // Without a branch: whether a sample replaces the held gain follows the
    // signal and would be mispredicted half the time.
    void Tick(Float4 gain)
    {
        const float fLink = gain[0] < gain[1] ? gain[0] : gain[1];
        const bool bReplace = (std::fabs(fLink) > std::fabs(fHeld) - kHoldMargin) | (iCount >= iHold);
        fHeld = bReplace ? fLink : fHeld;
        iCount = bReplace ? 0 : iCount + 1;
    }

    void End(const Circuit& c)
    {
        FlushState(fHeld);
        c.S[kStateHeldGain] = fHeld;
        circuit::WriteIntSlot(&c.S[kStateHoldCount], iCount);
        c.ctx.ModelVector5[kDeesserOutGainReductionMeter] = fHeld;
    }
};

// The band filter (high band, lanes 0 and 1) and the main filter (low band,
// lanes 2 and 3) as one section: both read the same boosted input.
struct SplitStage : circuit::SmoothedBiquadStage
{
    void Begin(const Circuit& c, const BlockSmoothing& smoothing)
    {
        circuit::SmoothedBiquadStage band, main;
        band.Begin(smoothing, c.S + kStateBand, c.P + kDeesserCtlBand, c.F + kSectionBand);
        main.Begin(smoothing, c.S + kStateMain, c.P + kDeesserCtlMain, c.F + kSectionMain);
        for (int k = 0; k < 5; ++k)
        {
            this->c[k] = __builtin_shufflevector(band.c[k], main.c[k], 0, 1, 4, 5);
            start[k] = __builtin_shufflevector(band.start[k], main.start[k], 0, 1, 4, 5);
            inc[k] = __builtin_shufflevector(band.inc[k], main.inc[k], 0, 1, 4, 5);
        }
        s1 = __builtin_shufflevector(band.s1, main.s1, 0, 1, 4, 5);
        s2 = __builtin_shufflevector(band.s2, main.s2, 0, 1, 4, 5);
        count = circuit::RampCount{};
    }

    void End(const Circuit& c) const
    {
        FixedBiquadStage::End(c.F + kSectionBand);
        circuit::FixedBiquadStage main;
        main.s1 = __builtin_shufflevector(s1, s1, 2, 3, 0, 1);
        main.s2 = __builtin_shufflevector(s2, s2, 2, 3, 0, 1);
        main.End(c.F + kSectionMain);
    }
};

// The circuit on m internal samples in three passes, so that the curve
// lookup and the gains run four values at a time; the first and the last ride
// in the resamplers' loops, whose recursions leave the processor idle:
// 1. (Front) boost; the high band through the band filter and the low band
//    through the main filter, in one section, and the side chain to the
//    curve's lookup input;
// 2. (Gains) the gain curve and dB to gain;
// 3. (Back) the meter, the high band times its gain, the sum and the trim.
template <class Sidechain>
class CircuitPath
{
public:
    CircuitPath(const Circuit& c, int m) : m_c(c), m_iCount(m), m_smoothing(c.record.fPole, m, c.bReset)
    {
        m_split.Begin(c, m_smoothing);
        m_sidechain.Begin(c, m_smoothing);
        m_meter.Begin(c);
        m_bMoving = !(AtRest(m_split) && AtRest(m_sidechain.filter));
    }

    template <bool Moving>
    void Front(int i, Float4 y)
    {
        const Float4 x = __builtin_shufflevector(y, y, 0, 1, 0, 1) * m_boost;
        m_c.scratch.fBands[i] = TickSection<Moving>(m_split, x);
        m_c.scratch.fReadings[i] = m_sidechain.template Tick<Moving>(x);
    }

    bool Moving() const { return m_bMoving; }

    void Gains()
    {
        float* pGains = m_c.scratch.fGains;
        const int iValues = 2 * m_iCount;
#ifdef __AVX2__
        using V = Float8;
        // The detectors' readings to the curve's inputs, four samples a step,
        // the last step's missing samples read as silence (Back reads none of
        // them).
        Float4* pReadings = m_c.scratch.fReadings;
        static_assert(kDeesserScratchSamples % 4 == 0);
        for (int k = m_iCount; k % 4 != 0; ++k)
            pReadings[k] = Float4{};
        for (int i = 0; i < m_iCount; i += 4)
        {
            Float4 o[4];
            for (Float4& offset : o)
                offset = m_sidechain.offset.Next();
            const Float8 offsets = Join(__builtin_shufflevector(o[0], o[1], 0, 1, 4, 5),
                                        __builtin_shufflevector(o[2], o[3], 0, 1, 4, 5));
            const Float8 v = m_sidechain.LookupFour(pReadings + i, offsets);
            std::memcpy(pGains + 2 * i, &v, sizeof v);
        }
#else
        using V = Float4;
        // The detectors' readings to the curve's inputs, a sample at a time.
        const Float4* pReadings = m_c.scratch.fReadings;
        for (int i = 0; i < m_iCount; ++i)
        {
            const Float4 v = m_sidechain.Lookup(pReadings[i], m_sidechain.offset.Next());
            pGains[2 * i] = v[0];
            pGains[2 * i + 1] = v[1];
        }
#endif
        constexpr int kLanes = sizeof(V) / sizeof(float);
        // The last group's unused lanes get inputs and gains too (Back reads
        // none of them): every group is stored whole, not cut to the values.
        static_assert(sizeof(m_c.scratch.fGains) % sizeof(V) == 0);
        for (int k = iValues; k % kLanes != 0; ++k)
            pGains[k] = 0.0f;
        for (int k = 0; k < iValues; k += kLanes)
        {
            V v;
            std::memcpy(&v, pGains + k, sizeof v);
            const V g = DbToGain(DeesserGainCurveLanes(m_sidechain.pCurve, v));
            std::memcpy(pGains + k, &g, sizeof g);
        }
    }

    // Output sample i in lanes 0 and 1.
    Float4 Back(int i)
    {
        const float* pGains = m_c.scratch.fGains;
        const Float4 gain = Lanes(pGains[2 * i], pGains[2 * i + 1], 0.0f, 0.0f);
        m_meter.Tick(gain);
        const Float4 bands = m_c.scratch.fBands[i];
        return (__builtin_shufflevector(bands, bands, 2, 3, 6, 7) + bands * gain * m_bandGain) * m_trim;
    }

    void End()
    {
        m_split.End(m_c);
        m_sidechain.End(m_c);
        m_meter.End(m_c);
    }

private:
    const Circuit& m_c;
    int m_iCount;
    BlockSmoothing m_smoothing;
    SplitStage m_split;
    Sidechain m_sidechain;
    MeterHoldStage m_meter;
    bool m_bMoving = true;
    const Float4 m_boost = Splat(m_c.record.fBoost);
    const Float4 m_bandGain = Lanes(kBandGain, kBandGain, 0.0f, 0.0f);
    const Float4 m_trim = Splat(kTrim);
};

// The factor is a constant here so that the resamplers' per-sample phase tests
// compile to masks, not divisions.
template <int Factor, bool Moving, class Sidechain>
void RunOversampled(const Circuit& c, CircuitPath<Sidechain>& path, float* pLeft, float* pRight, int iFrames)
{
    constexpr int iFactor = Factor;
    float* pSections = c.ctx.ModelVector7; // the resamplers' states come first
    Resampler::Interpolate(c.K + c.record.vector0.iInterpolation, pSections + kSectionInterpolation, pLeft, pRight,
                           iFrames, iFactor, [&](int i, Float4 y) { path.template Front<Moving>(i, y); });
    path.Gains();
    Resampler::Decimate(c.K + c.record.vector0.iDecimation, pSections + kSectionDecimation, pLeft, pRight, iFrames,
                        iFactor, [&](int i) { return path.Back(i); });
}

template <bool Moving, class Sidechain>
void RunHostRate(CircuitPath<Sidechain>& path, float* pLeft, float* pRight, int m)
{
    for (int i = 0; i < m; ++i)
        path.template Front<Moving>(i, circuit::StereoLanes(pLeft[i], pRight[i]));
    path.Gains();
    for (int i = 0; i < m; ++i)
    {
        const Float4 y = path.Back(i);
        pLeft[i] = y[0];
        pRight[i] = y[1];
    }
}

template <class Sidechain>
void RunCircuit(const Circuit& c, float* pLeft, float* pRight, int iFrames, int iFactor)
{
    CircuitPath<Sidechain> path(c, iFrames * iFactor);
    if (iFactor == 4)
    {
        if (path.Moving())
            RunOversampled<4, true>(c, path, pLeft, pRight, iFrames);
        else
            RunOversampled<4, false>(c, path, pLeft, pRight, iFrames);
    }
    else if (iFactor == 2)
    {
        if (path.Moving())
            RunOversampled<2, true>(c, path, pLeft, pRight, iFrames);
        else
            RunOversampled<2, false>(c, path, pLeft, pRight, iFrames);
    }
    else if (path.Moving())
        RunHostRate<true>(path, pLeft, pRight, iFrames);
    else
        RunHostRate<false>(path, pLeft, pRight, iFrames);
    path.End();
}

// Not-finite samples in the dry rings are dropped when the call ends, so a bad
// block never reaches the next one through the dry part.
void ScrubDryRings(float* pKernelState)
{
    for (int i = 0; i < 2 * circuit::kDryDelayFrames; ++i)
        if (!std::isfinite(pKernelState[circuit::kVector1DryRings + i]))
            pKernelState[circuit::kVector1DryRings + i] = 0.0f;
}


// One audio-kernel call (RunDeesserBlockKernel).
inline void RunDeesserKernel(const KernelContext& ctx, const DeesserKernelRecord& record)
{
    auto* pScratch = static_cast<DeesserKernelScratch*>(ctx.Scratch);
    if (!pScratch)
        return;
    circuit::FrameConfig config;
    config.rates = record.frame;
    config.iCapacity = record.iCapacity;
    config.bDryDelay = record.iOversampling > 1; // the resamplers' 4-frame latency
    config.iActivitySlot = kDeesserOutActivity;
    const circuit::FrameBuffers buffers = circuit::BuffersOf(*pScratch);

    const int iFactor = record.iOversampling;
    float* pSections = ctx.ModelVector7;
    circuit::RunKernelFrame(ctx, config, buffers, [&](float* pLeft, float* pRight, int iFrames, bool bReset) {
        const Circuit c{ctx,
                        record,
                        *pScratch,
                        ctx.ModelVector0,
                        ctx.ModelVector1 + record.iCircuitState,
                        ctx.ModelVector4,
                        pSections + record.iCircuitSections,
                        bReset};
        // Only the selected side chain advances; the other keeps its state.
        if (c.P[kDeesserCtlLimiterSwitch] >= 0.5f)
            RunCircuit<AbsoluteSidechain>(c, pLeft, pRight, iFrames, iFactor);
        else
            RunCircuit<RelativeSidechain>(c, pLeft, pRight, iFrames, iFactor);
    });
    if (record.iOversampling > 1)
        ScrubDryRings(ctx.ModelVector1);
}

} // namespace
