#pragma once

// The compressor's detector, left and right in lanes 0 and 1: per internal
// sample from the gain-scaled feed through the detector section, the two
// rectifiers, the envelope and the amplifier. Each lane does what the scalar
// building blocks do, in the same order, so the two agree to the bit; only the
// table lookups run lane by lane. SSE2 (the x86-64 baseline) is enough.

#include "models/common/Float4.h"
#include "models/comp/CompressorBlocks.h"
#include "models/comp/CompressorControlKernel.h"
#include "models/comp/CompressorTables.h"

namespace comp
{

constexpr float kRectifierScale = 0.0666666701f; // 1 / 15 V
constexpr float kAmplifierScale = 0.025f;
constexpr float kRectifierRail = 15.0f;

typedef int Int4 __attribute__((vector_size(16)));

// Smooth, four lanes.
inline Float4 Smooth4(Float4& v, Float4 target, Float4 k)
{
    v = (v - target) * k + target;
    return v;
}

// Flushed, four lanes: tiny or not finite reads as 0.
inline Float4 Flushed4(Float4 f)
{
    const Float4 a = reinterpret_cast<Float4>(reinterpret_cast<Int4>(f) & 0x7FFFFFFF);
    const Int4 keep = (a >= circuit::kStateFlushThreshold) & (a <= 3.40282347e+38f);
    return keep ? f : Float4{0, 0, 0, 0};
}

// A rectifier's input held within its rails; NaN reads as 0.
inline Float4 Rail4(Float4 v)
{
    const Float4 rail = circuit::Splat(kRectifierRail);
    const Float4 t = v < rail ? v : rail;
    return v > Float4{0, 0, 0, 0} ? t : Float4{0, 0, 0, 0};
}

// CentredLookup of lanes 0 and 1, the index arithmetic of both in one go;
// the other lanes read 0.
inline Float4 Lookup2(const float* pCentre, int iHalfWidth, float fScale, Float4 x)
{
    const Float4 limit = circuit::Splat(kLookupLimit);
    Float4 v = circuit::Splat(fScale) * x;
    v = v < limit ? v : limit;
    v = v > -limit ? v : -limit;
    const Float4 p = v * circuit::Splat(static_cast<float>(iHalfWidth));
    Int4 i = __builtin_convertvector(p, Int4);
    i += p < Float4{0, 0, 0, 0}; // -1 where negative: the floor
    const Float4 r = p - __builtin_convertvector(i, Float4);
    const Float4 lo{pCentre[i[0]], pCentre[i[1]], 0, 0};
    const Float4 hi{pCentre[i[0] + 1], pCentre[i[1] + 1], 0, 0};
    return lo + r * (hi - lo);
}

// First-order section with fixed coefficients, both products summed first.
inline Float4 SectionTick4(const float* pCoeff, Float4& state, Float4 x)
{
    const Float4 y = circuit::Splat(pCoeff[0]) * x + state;
    state = Flushed4((circuit::Splat(pCoeff[2]) * y + circuit::Splat(pCoeff[1]) * x) + state);
    return y;
}

// SmoothedSectionTick, four lanes.
inline Float4 SmoothedSectionTick4(Float4* pCoeff, const float* pTarget, Float4 k, Float4& state, Float4 x)
{
    const Float4 c0 = Smooth4(pCoeff[0], circuit::Splat(pTarget[0]), k);
    const Float4 c1 = Smooth4(pCoeff[1], circuit::Splat(pTarget[1]), k);
    const Float4 c2 = Smooth4(pCoeff[2], circuit::Splat(pTarget[2]), k);
    const Float4 y = c0 * x + state;
    state = Flushed4(c2 * y + (c1 * x + state));
    return y;
}

struct StereoDetector
{
    // Smoothed control values, the rectifier sections' smoothed coefficients.
    Float4 fSwitch, fDrive, fPositiveBias, fNegativeBias, fEnvelopeGain, fAmplifierDrive;
    Float4 fPositiveCoeff[3], fNegativeCoeff[3];
    // Section states and the envelope.
    Float4 fDetectorState, fPositiveState, fNegativeState, fEnvelope;

    // c: kernel coefficients (oversampling layout), o: control outputs, k: the
    // per-sample smoothing coefficient, d: the gain-scaled feed. Returns the
    // amplifier's output per lane.
    Float4 Tick(const float* c, const float* o, Float4 k, Float4 d)
    {
        d *= Smooth4(fSwitch, circuit::Splat(o[kCompCtlDetectorSwitch]), k);
        const Float4 y = SectionTick4(c + kCoeffDetectorSection, fDetectorState, d);
        const Float4 u = Smooth4(fDrive, circuit::Splat(o[kCompCtlDetectorDrive]), k) * y;
        const Float4 p = Rail4(Smooth4(fPositiveBias, circuit::Splat(o[kCompCtlPositiveBias]), k) + u);
        const Float4 w = SmoothedSectionTick4(fPositiveCoeff, o + kCompCtlPositiveSection, k, fPositiveState,
                                              Lookup2(c + kCoeffRectifierPositive, kRectifierHalfWidth,
                                                      kRectifierScale, p));
        const Float4 q = Rail4(Smooth4(fNegativeBias, circuit::Splat(o[kCompCtlNegativeBias]), k) - u);
        const Float4 z = SmoothedSectionTick4(fNegativeCoeff, o + kCompCtlNegativeSection, k, fNegativeState,
                                              Lookup2(c + kCoeffRectifierNegative, kRectifierHalfWidth,
                                                      kRectifierScale, q));
        const Float4 x = (z + w) * Smooth4(fEnvelopeGain, circuit::Splat(o[kCompCtlEnvelopeGain]), k);
        // EnvelopeStep per lane: rising towards x by the attack pole, else
        // decaying towards 0 by the release pole.
        const Float4 attack = circuit::Splat(o[kCompCtlAttackPole]);
        const Float4 release = circuit::Splat(o[kCompCtlReleasePole]);
        const Float4 a = fEnvelope < x ? attack : release;
        const Float4 target = a == release ? Float4{0, 0, 0, 0} : x;
        fEnvelope = (fEnvelope - target) * a + target;
        const Float4 h = Smooth4(fAmplifierDrive, circuit::Splat(o[kCompCtlAmplifierDrive]), k) * fEnvelope;
        return Lookup2(c + kCoeffAmplifier, kAmplifierHalfWidth, kAmplifierScale, h);
    }
};

} // namespace comp
