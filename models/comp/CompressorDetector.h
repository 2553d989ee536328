#pragma once

// The compressor's detector, left and right in lanes 0 and 1: per internal
// sample from the gain-scaled feed through the detector section, the two
// rectifiers, the envelope and the amplifier. Each lane does what the scalar
// building blocks do, in the same order, so the two agree to the bit; only the
// table lookups run lane by lane. SSE2 (the x86-64 baseline) is enough.

#include <bit>
#include <cstdint>

#include <emmintrin.h>

#include "models/common/Float4.h"
#include "models/comp/CompressorBlocks.h"
#include "models/comp/CompressorControlKernel.h"
#include "models/comp/CompressorTables.h"

namespace comp
{

constexpr float kRectifierScale = 0.0666666701f; // 1 / 15 V
constexpr float kAmplifierScale = 0.025f;
constexpr float kRectifierRail = 15.0f;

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
    Int4 i;
    const Float4 r = CentredPosition4(iHalfWidth, fScale, x, i);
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


// The gain element's feedback loop over a block, folded so that the path from
// one sample's gain to the next is short: the gain-scaled feed reaches the two
// rectifier positions (left, right, positive, negative in the four lanes) in
// one multiply-add, the rectifier readings reach the envelope already weighted,
// the envelope reaches the amplifier position in one multiply-add and a select,
// and the amplifier reading reaches the gain table's position in another.
// Everything that does not depend on the gain (the smoothed settings and their
// products, the section states) is formed beside that path; while the settings
// rest (their smoothing step leaves them as they are) their products are formed
// once per block. Each stage does what StereoDetector, the control-voltage
// section and GainForControlVoltage do, the products grouped differently.
class FeedbackLoop
{
public:
    // The smoothed settings, left and right in lanes 0 and 1.
    enum Setting
    {
        kSwitch,
        kDrive,
        kPositiveBias,
        kNegativeBias,
        kEnvelopeGain,
        kAmplifierDrive,
        kPositive0,
        kPositive1,
        kPositive2,
        kNegative0,
        kNegative1,
        kNegative2,
        kVoltageGain, // one value in both lanes
        kSettingCount
    };
    Float4 settings[kSettingCount];
    Float4 detectorState;  // left, right
    Float4 rectifierState; // positive left, right, negative left, right
    Float4 envelope;       // left, right
    float voltageState = 0.0f;
    float gain = 1.0f;

    // c: kernel coefficients (oversampling layout), o: control outputs, k: the
    // per-sample smoothing coefficient. pGains[i] receives the gain found at
    // sample i (the one sample i + 1 is scaled by). beside(i, g) runs work that
    // needs sample i's gain g but does not feed the loop; it fills the time the
    // loop's dependent path leaves free. bGuessed: the lookups read windows
    // guessed a sample early (a shorter path for more instructions, which pays
    // where blends are single instructions), else they read as they go.
    // (Always inlined: a kernel built twice takes the loop into each build.)
    template <bool bGuessed = true, class Beside>
    [[gnu::always_inline]] void Run(const float* c, const float* o, float k, const float* pFeedL,
                                    const float* pFeedR, float* pGains, int N, Beside&& beside)
    {
        Float4 targets[kSettingCount];
        const int iTargetSlot[kSettingCount] = {
            kCompCtlDetectorSwitch,      kCompCtlDetectorDrive,       kCompCtlPositiveBias,
            kCompCtlNegativeBias,        kCompCtlEnvelopeGain,        kCompCtlAmplifierDrive,
            kCompCtlPositiveSection,     kCompCtlPositiveSection + 1, kCompCtlPositiveSection + 2,
            kCompCtlNegativeSection,     kCompCtlNegativeSection + 1, kCompCtlNegativeSection + 2,
            kCompCtlControlVoltageGain};
        bool bResting = true;
        const Float4 k4 = circuit::Splat(k);
        for (int j = 0; j < kSettingCount; ++j)
        {
            const float t = o[iTargetSlot[j]];
            targets[j] = Float4{t, t, 0, 0};
            const Float4 next = (settings[j] - targets[j]) * k4 + targets[j];
            bResting = bResting && _mm_movemask_ps(reinterpret_cast<__m128>(next == settings[j])) == 0xF;
        }
        // The gain table's steps, so that a reading is one multiply-add.
        const float* L = c + kCoeffGainTable;
        float D[kGainTableLast];
        for (int q = 0; q < kGainTableLast; ++q)
            D[q] = L[q] - L[q + 1];
        if constexpr (bGuessed)
        {
            if (bResting)
                RunBlockGuessed<false>(c, o, k4, targets, D, pFeedL, pFeedR, pGains, N, beside);
            else
                RunBlockGuessed<true>(c, o, k4, targets, D, pFeedL, pFeedR, pGains, N, beside);
        }
        else if (bResting)
            RunBlockDirect<false>(c, o, k4, targets, D, pFeedL, pFeedR, pGains, N, beside);
        else
            RunBlockDirect<true>(c, o, k4, targets, D, pFeedL, pFeedR, pGains, N, beside);
    }

private:
    // The bits of kLookupLimit: a gain-table position whose bits read as a
    // larger unsigned number is negative (-0 too), above the limit or no number.
    static constexpr uint32_t kTableTopBits = 0x3F7FFFFE;
    static_assert(std::bit_cast<uint32_t>(kLookupLimit) == kTableTopBits);

    // What a sample needs of the settings.
    struct Products
    {
        Float4 feedSwitch;      // left, right: the feed's factor before the gain
        Float4 positionSlope;   // per gain-scaled feed (both sides twice, the negative side negated)
        Float4 positionBase;    // bias part of the rectifier positions
        Float4 positionState;   // per detector state
        Float4 rectifierWeight; // rectifier readings into the envelope input
        Float4 rectifier1, rectifier2, rectifier0;
        Float4 envelopeGain;
        Float4 attackEnvelope, attackInput, releaseEnvelope; // into the amplifier position
        Float4 voltageGain;      // lane 0
        Float4 amplifierToTable; // lane 0: amplifier reading into the gain table position
        Float4 voltageSection;   // lane 0: amplifier reading into the section's input
    };

    static Float4 Twice(Float4 v) { return Float4{v[0], v[1], v[0], v[1]}; }
    static Float4 TwiceNegated(Float4 v) { return Float4{v[0], v[1], -v[0], -v[1]}; }

    Products Derive(const float* c, const float* o) const
    {
        const float* cd = c + kCoeffDetectorSection;
        const float* cv = c + kCoeffControlVoltage;
        const Float4* s = settings;
        const float fPositionScale = static_cast<float>(kRectifierHalfWidth) * kRectifierScale;
        const float fAmplifierScale = static_cast<float>(kAmplifierHalfWidth) * kAmplifierScale;
        Products p;
        p.feedSwitch = s[kSwitch];
        const Float4 drive = TwiceNegated(s[kDrive] * circuit::Splat(fPositionScale));
        p.positionState = drive;
        p.positionSlope = drive * Twice(circuit::Splat(cd[0]) * s[kSwitch]);
        p.positionBase = Float4{s[kPositiveBias][0], s[kPositiveBias][1], s[kNegativeBias][0], s[kNegativeBias][1]} *
                         circuit::Splat(fPositionScale);
        p.rectifier0 = Float4{s[kPositive0][0], s[kPositive0][1], s[kNegative0][0], s[kNegative0][1]};
        p.rectifier1 = Float4{s[kPositive1][0], s[kPositive1][1], s[kNegative1][0], s[kNegative1][1]};
        p.rectifier2 = Float4{s[kPositive2][0], s[kPositive2][1], s[kNegative2][0], s[kNegative2][1]};
        p.envelopeGain = s[kEnvelopeGain];
        p.rectifierWeight = Twice(s[kEnvelopeGain]) * p.rectifier0;
        const Float4 h = s[kAmplifierDrive] * circuit::Splat(fAmplifierScale);
        const float fAttack = o[kCompCtlAttackPole];
        p.attackEnvelope = h * circuit::Splat(fAttack);
        p.attackInput = h * circuit::Splat(1.0f - fAttack);
        p.releaseEnvelope = h * circuit::Splat(o[kCompCtlReleasePole]);
        p.voltageGain = s[kVoltageGain];
        p.voltageSection = circuit::Splat(cv[0]) * s[kVoltageGain];
        p.amplifierToTable = p.voltageSection * circuit::Splat(0.1f);
        return p;
    }

    // Lanes 0 and 1 plus lanes 2 and 3.
    static Float4 PairSum(Float4 v) { return v + Float4(_mm_movehl_ps(v, v)); }

    // The lookups as the loop's path reaches them: float to integer to
    // memory, three times a sample.
    template <bool bSmoothing, class Beside>
    [[gnu::always_inline]] void RunBlockDirect(const float* c, const float* o, Float4 k4, const Float4* targets,
                                               const float* D, const float* pFeedL, const float* pFeedR, float* pGains,
                                               int N, Beside& beside)
    {
        const float* cd = c + kCoeffDetectorSection;
        const float* cv = c + kCoeffControlVoltage;
        const float* pPositive = c + kCoeffRectifierPositive;
        const float* pNegative = c + kCoeffRectifierNegative;
        const float* pAmplifier = c + kCoeffAmplifier;
        const float* L = c + kCoeffGainTable;
        const Float4 zero{0, 0, 0, 0};
        const Float4 one = circuit::Splat(1.0f);
        const Float4 rectifierTop = circuit::Splat(static_cast<float>(kRectifierHalfWidth) * kLookupLimit);
        const Float4 amplifierTop = circuit::Splat(static_cast<float>(kAmplifierHalfWidth) * kLookupLimit);
        const Float4 tableTop = circuit::Splat(kLookupLimit);
        const Float4 attack = circuit::Splat(o[kCompCtlAttackPole]);
        const Float4 release = circuit::Splat(o[kCompCtlReleasePole]);
        const Int4 polesDiffer = attack != release;
        const Float4 c0d = circuit::Splat(cd[0]), c1d = circuit::Splat(cd[1]), c2d = circuit::Splat(cd[2]);
        const Float4 c0v = circuit::Splat(cv[0]), c1v = circuit::Splat(cv[1]), c2v = circuit::Splat(cv[2]);
        Products p = Derive(c, o);
        Float4 sD = detectorState, sPN = rectifierState, env = envelope;
        Float4 sV{voltageState, 0, 0, 0};
        // The last gain as its table reading: step x place + base.
        TableReading last{0.0f, 0.0f, gain};
        float g = gain;
        for (int i = 0; i < N; ++i)
        {
            if constexpr (bSmoothing)
            {
                for (int j = 0; j < kSettingCount; ++j)
                    settings[j] = (settings[j] - targets[j]) * k4 + targets[j];
                p = Derive(c, o);
            }
            const Float4 feed{pFeedL[i], pFeedR[i], pFeedL[i], pFeedR[i]};
            // Rectifier positions, held within the rails and the tables (no number: 0);
            // the gain enters as its table reading, so the reading's multiply-add
            // and this one overlap.
            const Float4 slope = feed * p.positionSlope;
            Float4 pos = ((p.positionBase + p.positionState * Twice(sD)) + slope * circuit::Splat(last.fBase)) +
                         (slope * circuit::Splat(last.fPlace)) * circuit::Splat(last.fStep);
            // One rectifier or the other is mostly below its rail: the lower
            // limit always, the upper one only when some lane is above it.
            pos = _mm_max_ps(pos, zero);
            if (_mm_movemask_ps(_mm_cmpgt_ps(pos, rectifierTop)) != 0)
                pos = _mm_min_ps(pos, rectifierTop);
            const __m128i i4 = _mm_cvttps_epi32(pos);
            const Float4 r = pos - _mm_cvtepi32_ps(i4);
            // The positions are not negative: their indices need no sign extension.
            const uint64_t i01 = static_cast<uint64_t>(_mm_cvtsi128_si64(i4));
            const uint64_t i23 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(i4, i4)));
            const uint32_t i0 = static_cast<uint32_t>(i01), i1 = static_cast<uint32_t>(i01 >> 32);
            const uint32_t i2 = static_cast<uint32_t>(i23), i3 = static_cast<uint32_t>(i23 >> 32);
            const Float4 lo{pPositive[i0], pPositive[i1], pNegative[i2], pNegative[i3]};
            const Float4 hi{pPositive[i0 + 1], pPositive[i1 + 1], pNegative[i2 + 1], pNegative[i3 + 1]};
            // Envelope input: both rectifier sections, weighted.
            const Float4 wr = p.rectifierWeight * r;
            const Float4 x = PairSum((lo * (p.rectifierWeight - wr) + hi * wr)) +
                             p.envelopeGain * PairSum(sPN);
            // Envelope: rising towards x by the attack pole, else decaying by the release pole.
            const Int4 rising = (env < x) & polesDiffer;
            Float4 a = rising ? p.attackEnvelope * env + p.attackInput * x : p.releaseEnvelope * env;
            if (_mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(a, -amplifierTop), _mm_cmple_ps(a, amplifierTop))) != 0xF)
                a = _mm_max_ps(_mm_min_ps(a, amplifierTop), -amplifierTop);
            __m128i ia = _mm_cvttps_epi32(a);
            ia = _mm_add_epi32(ia, reinterpret_cast<__m128i>(a < zero)); // the floor
            const Float4 ra = a - _mm_cvtepi32_ps(ia);
            const long long ia01 = _mm_cvtsi128_si64(ia);
            const int ja = static_cast<int>(ia01), jb = static_cast<int>(ia01 >> 32);
            const Float4 alo{pAmplifier[ja], pAmplifier[jb], 0, 0};
            const Float4 ahi{pAmplifier[ja + 1], pAmplifier[jb + 1], 0, 0};
            // The gain table's position: the control-voltage section's output / 10,
            // its factor taken into the interpolation weights (a negative factor
            // turns the larger reading into the smaller product).
            const Float4 toTable = p.amplifierToTable;
            const Float4 scaled = alo * (toTable - toTable * ra) + ahi * (toTable * ra);
            const Float4 other = _mm_shuffle_ps(scaled, scaled, 0x55);
            Float4 t = (toTable[0] >= 0.0f ? Float4(_mm_max_ss(other, scaled)) : Float4(_mm_min_ss(other, scaled))) +
                       sV * circuit::Splat(0.1f);
            // By its bits, as PlaceInTable: negative (-0 too), above the limit
            // or no number is held within the table.
            if (static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(t))) > kTableTopBits)
                t = _mm_min_ss(_mm_max_ss(t, zero), tableTop);
            const TableReading reading = GainForPosition(L, D, t);
            const float fGain = reading.fStep * reading.fPlace + reading.fBase;
            pGains[i] = fGain;
            // The states, beside the path.
            const Float4 amp = alo * (one - ra) + ahi * ra;
            const Float4 m = _mm_max_ss(_mm_shuffle_ps(amp, amp, 0x55), amp);
            const Float4 d = feed * p.feedSwitch * g;
            const Float4 y = c0d * d + sD;
            sD = Flushed4((c2d * y + c1d * d) + sD);
            const Float4 rect = lo + r * (hi - lo);
            const Float4 wz = p.rectifier0 * rect + sPN;
            sPN = Flushed4(p.rectifier2 * wz + (p.rectifier1 * rect + sPN));
            env = rising ? (env - x) * attack + x : env * release;
            const Float4 v = m * p.voltageGain;
            const Float4 cvOut = c0v * v + sV;
            sV = Flushed4((c2v * cvOut + c1v * v) + sV);
            beside(i, g);
            g = fGain;
            last = reading;
        }
        detectorState = sD;
        rectifierState = sPN;
        envelope = env;
        voltageState = sV[0];
        gain = g;
    }

    // A reading of the gain table: step x place + base.
    struct TableReading
    {
        float fStep;
        float fPlace;
        float fBase;
    };

    // GainForControlVoltage of lane 0 of t, already within 0 .. the lookup
    // limit, as its reading; D holds the table's steps L[q] - L[q + 1]. An
    // octave's third and the place inside it come from the mantissa in integers.
    static TableReading GainForPosition(const float* L, const float* D, Float4 t)
    {
        const __m128i bits = _mm_castps_si128(t);
        const __m128i e = _mm_srli_epi32(bits, 23);
        if (_mm_cvtsi128_si32(e) <= 104) // below 2^-22: linear
        {
            const float p = (t[0] * 4194304.0f) * 3.0f;
            const int j = static_cast<int>(p);
            const int q = 69 - j;
            return TableReading{D[q], p - static_cast<float>(j), L[q + 1]};
        }
        const __m128i mant = _mm_and_si128(bits, _mm_set1_epi32(0x7FFFFF));
        const __m128i m3 = _mm_add_epi32(mant, _mm_slli_epi32(mant, 1));
        const __m128i j = _mm_srli_epi32(m3, 23);
        const Float4 r = _mm_cvtepi32_ps(_mm_and_si128(m3, _mm_set1_epi32(0x7FFFFF))) *
                         circuit::Splat(1.0f / 8388608.0f);
        const __m128i e3 = _mm_sub_epi32(_mm_set1_epi32(381), _mm_add_epi32(e, _mm_add_epi32(e, e)));
        const uint32_t q = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_sub_epi32(e3, j)));
        return TableReading{D[q], r[0], L[q + 1]};
    }

    // Four consecutive entries of each lane's table around a guessed index
    // (guess - 1 .. guess + 2), as three straight pieces: a position within
    // one of the guess reads its piece by two compares and one multiply-add,
    // so the round trip through the integer unit and memory leaves the loop's
    // path: the guess is made, and its pieces formed, a sample early.
    struct Window
    {
        Float4 low, at, next, high; // guess - 1, guess, guess + 1, guess + 2
        Float4 slope[3], offset[3]; // piece k reads offset + position x slope

        static Window Of(__m128i i4, const Float4* row)
        {
            const Float4 one{1, 1, 1, 1};
            Window w;
            w.at = _mm_cvtepi32_ps(i4);
            w.low = w.at - one;
            w.next = w.at + one;
            w.high = w.next + one;
            const Float4 index[3] = {w.low, w.at, w.next};
            for (int k = 0; k < 3; ++k)
            {
                w.slope[k] = row[k + 1] - row[k];
                w.offset[k] = row[k] - index[k] * w.slope[k];
            }
            return w;
        }

        // Whether every lane lies within the window.
        bool Holds(Float4 pos) const
        {
            return _mm_movemask_ps(reinterpret_cast<__m128>((pos >= low) & (pos < high))) == 0xF;
        }

        // The reading of a held position.
        Float4 Read(Float4 pos) const
        {
            const Int4 below = pos < at, above = pos >= next;
            const Float4 o = below ? offset[0] : (above ? offset[2] : offset[1]);
            const Float4 k = below ? slope[0] : (above ? slope[2] : slope[1]);
            return o + pos * k;
        }
    };

    // The window of lane k's table pLane[k] at index k of i4.
    static Window LoadWindow(const float* const* pLane, __m128i i4)
    {
        const uint64_t i01 = static_cast<uint64_t>(_mm_cvtsi128_si64(i4));
        const uint64_t i23 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(i4, i4)));
        __m128 r[4] = {_mm_loadu_ps(pLane[0] + static_cast<int32_t>(i01) - 1),
                       _mm_loadu_ps(pLane[1] + static_cast<int32_t>(i01 >> 32) - 1),
                       _mm_loadu_ps(pLane[2] + static_cast<int32_t>(i23) - 1),
                       _mm_loadu_ps(pLane[3] + static_cast<int32_t>(i23 >> 32) - 1)};
        _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
        const Float4 row[4] = {r[0], r[1], r[2], r[3]};
        return Window::Of(i4, row);
    }

    // The window of one table at the indices of lanes 0 and 1 (i01), in lanes
    // 0 and 1 and again in 2 and 3.
    static Window LoadWindowPair(const float* pTable, uint64_t i01)
    {
        const __m128 l = _mm_loadu_ps(pTable + static_cast<int32_t>(i01) - 1);
        const __m128 r = _mm_loadu_ps(pTable + static_cast<int32_t>(i01 >> 32) - 1);
        const __m128 low = _mm_unpacklo_ps(l, r), high = _mm_unpackhi_ps(l, r);
        const Float4 row[4] = {_mm_movelh_ps(low, low), _mm_movehl_ps(low, low), _mm_movelh_ps(high, high),
                               _mm_movehl_ps(high, high)};
        const __m128i i4 = _mm_set1_epi64x(static_cast<long long>(i01));
        return Window::Of(i4, row);
    }

    // Lanes 0 and 1 plus lanes 2 and 3, the sums in both halves.
    static Float4 HalvesSum(Float4 v) { return v + Float4(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2))); }

    // The larger (or the smaller) of each pair of neighbouring lanes, in both.
    static Float4 PairMax(Float4 v) { return _mm_max_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)), v); }
    static Float4 PairMin(Float4 v) { return _mm_min_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)), v); }

    // What the guessed loop needs of the products, lanes 0 and 1 again in 2
    // and 3 where the loop runs left and right twice.
    struct Doubled
    {
        Float4 feedSwitch, attackEnvelope, attackInput, releaseEnvelope, toTable;
        explicit Doubled(const Products& p)
            : feedSwitch(Twice(p.feedSwitch))
            , attackEnvelope(Twice(p.attackEnvelope))
            , attackInput(Twice(p.attackInput))
            , releaseEnvelope(Twice(p.releaseEnvelope))
            , toTable(circuit::Splat(p.amplifierToTable[0]))
        {
        }
    };

    // The loop's path from a gain to the next: the gain's table place (1 ..
    // 2, so that no subtraction follows the bits) -> rectifier positions
    // (positive left, right, negative left, right) -> their readings ->
    // weighted with the sections' states into the envelope input (left,
    // right, twice) -> the envelope -> amplifier positions (left, right,
    // twice) -> their readings -> the larger side, scaled, with the
    // control-voltage state -> the place. Everything else is formed beside
    // it, and as little of it as the path allows: the loop is bound by its
    // instruction count as much as by its path. The rectifiers' tables hold 0
    // from their negative end to where the diode conducts, so a position down
    // to that end reads as the held one would; a window's guess stays where
    // its entries are real, so a position it holds needs no clamp.
    template <bool bSmoothing, class Beside>
    [[gnu::always_inline]] void RunBlockGuessed(const float* c, const float* o, Float4 k4, const Float4* targets,
                                                const float* D, const float* pFeedL, const float* pFeedR, float* pGains,
                                                int N, Beside& beside)
    {
        const float* cd = c + kCoeffDetectorSection;
        const float* cv = c + kCoeffControlVoltage;
        const float* pPositive = c + kCoeffRectifierPositive;
        const float* pNegative = c + kCoeffRectifierNegative;
        const float* pAmplifier = c + kCoeffAmplifier;
        const float* const pRectifiers[4] = {pPositive, pPositive, pNegative, pNegative};
        const float* L = c + kCoeffGainTable;
        const Float4 zero{0, 0, 0, 0};
        const Float4 one = circuit::Splat(1.0f);
        const Float4 rectifierTop = circuit::Splat(static_cast<float>(kRectifierHalfWidth) * kLookupLimit);
        const Float4 rectifierBottom = circuit::Splat(-static_cast<float>(kRectifierHalfWidth));
        const Float4 amplifierTop = circuit::Splat(static_cast<float>(kAmplifierHalfWidth) * kLookupLimit);
        // A guess whose four entries lie inside the amplifier's table.
        const Float4 amplifierGuessTop = circuit::Splat(static_cast<float>(kAmplifierHalfWidth - 2));
        const Float4 amplifierGuessBottom = circuit::Splat(static_cast<float>(1 - kAmplifierHalfWidth));
        const Float4 tableTop = circuit::Splat(kLookupLimit);
        const Float4 attack = circuit::Splat(o[kCompCtlAttackPole]);
        const Float4 release = circuit::Splat(o[kCompCtlReleasePole]);
        const Int4 polesDiffer = attack != release;
        const Float4 c0d = circuit::Splat(cd[0]), c1d = circuit::Splat(cd[1]), c2d = circuit::Splat(cd[2]);
        const Float4 c0v = circuit::Splat(cv[0]), c1v = circuit::Splat(cv[1]), c2v = circuit::Splat(cv[2]);
        Products p = Derive(c, o);
        Doubled w(p);
        // Detector state and envelope left, right, twice.
        Float4 sD = Twice(detectorState), sPN = rectifierState, env = Twice(envelope);
        Float4 sV{voltageState, 0, 0, 0};
        // The last gain as its table reading, step x (place - 1) + base: the
        // step and base those of entry q (the step 0 at first).
        int q = -1;
        Float4 step = zero, base = circuit::Splat(gain), baseLessStep = base, place = one;
        Float4 gain4 = base;
        auto feedAt = [&](int i) { return Float4{pFeedL[i], pFeedR[i], pFeedL[i], pFeedR[i]}; };
        // Rectifier positions from a gain, as the guess of their entries.
        auto rectifierIndex = [&](Float4 pos) {
            return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(pos, rectifierBottom), rectifierTop));
        };
        // Amplifier positions to the entries below them, as a guess (no number: 0).
        auto amplifierIndex = [&](Float4 a) {
            a = _mm_max_ps(_mm_min_ps(a, amplifierGuessTop), amplifierGuessBottom);
            const __m128i i4 = _mm_add_epi32(_mm_cvttps_epi32(a), reinterpret_cast<__m128i>(a < zero)); // the floor
            return static_cast<uint64_t>(_mm_cvtsi128_si64(i4));
        };
        Window rect{}, amp{};
        __m128i rectKey = _mm_setzero_si128(); // the guess the rectifiers' window holds
        uint64_t ampKey = 0;
        Float4 feed{}, slope{}, X{};
        if (N > 0)
        {
            feed = feedAt(0);
            slope = feed * p.positionSlope;
            X = p.positionBase + p.positionState * sD;
            rectKey = rectifierIndex(X + slope * gain4);
            rect = LoadWindow(pRectifiers, rectKey);
            ampKey = amplifierIndex(w.releaseEnvelope * env);
            amp = LoadWindowPair(pAmplifier, ampKey);
        }
        for (int i = 0; i < N; ++i)
        {
            // The work beside the loop first: it needs only the gain already
            // found, so it runs while the path below waits on its latencies
            // (placed after it, it would queue behind the path's operations).
            beside(i, gain4[0]);
            if constexpr (bSmoothing)
            {
                for (int j = 0; j < kSettingCount; ++j)
                    settings[j] = (settings[j] - targets[j]) * k4 + targets[j];
                p = Derive(c, o);
                w = Doubled(p);
                slope = feed * p.positionSlope;
                X = p.positionBase + p.positionState * sD;
            }
            // Rectifier positions; the gain enters as its table place.
            Float4 pos = (X + slope * baseLessStep) + (slope * step) * place;
            if (!rect.Holds(pos)) // the guess missed: the entries read now (no number: 0)
            {
                pos = _mm_min_ps(_mm_max_ps(pos, rectifierBottom), rectifierTop);
                rectKey = rectifierIndex(pos);
                rect = LoadWindow(pRectifiers, rectKey);
            }
            const Float4 rectReading = rect.Read(pos);
            // Envelope input: both rectifier sections, weighted, with their states.
            const Float4 x = HalvesSum(p.rectifierWeight * rectReading + p.envelopeGain * PairSum(sPN));
            // Envelope: rising towards x by the attack pole, else decaying by the release pole.
            const Int4 rising = (env < x) & polesDiffer;
            Float4 a = rising ? w.attackInput * x + w.attackEnvelope * env : w.releaseEnvelope * env;
            if (!amp.Holds(a))
            {
                a = _mm_max_ps(_mm_min_ps(a, amplifierTop), -amplifierTop);
                ampKey = amplifierIndex(a);
                amp = LoadWindowPair(pAmplifier, ampKey);
            }
            const Float4 ampReading = amp.Read(a);
            const Float4 m = PairMax(ampReading);
            // The gain table's position: the control-voltage section's output / 10,
            // its factor taken in (a negative factor turns the larger reading
            // into the smaller product).
            const Float4 voltage = circuit::Splat(sV[0] * 0.1f);
            Float4 t = (w.toTable[0] >= 0.0f ? m : PairMin(ampReading)) * w.toTable + voltage;
            const int iEntry = PlaceInTable(t, tableTop, place);
            if (iEntry != q) // mostly the gain stays on its entry
            {
                q = iEntry;
                step = circuit::Splat(D[q]);
                base = circuit::Splat(L[q + 1]);
                baseLessStep = base - step;
            }
            const Float4 g = gain4;
            gain4 = step * (place - one) + base;
            pGains[i] = gain4[0];
            // The states, beside the path.
            const Float4 d = feed * w.feedSwitch * g;
            const Float4 y = c0d * d + sD;
            sD = Flushed4((c2d * y + c1d * d) + sD);
            const Float4 wz = p.rectifier0 * rectReading + sPN;
            sPN = Flushed4(p.rectifier2 * wz + (p.rectifier1 * rectReading + sPN));
            env = rising ? (env - x) * attack + x : env * release;
            const Float4 v = m * p.voltageGain;
            const Float4 cvOut = c0v * v + sV;
            sV = Flushed4((c2v * cvOut + c1v * v) + sV);
            // The next sample's guesses: the rectifiers at this sample's gain
            // (the one before the gain just found), the amplifier where it is.
            if (i + 1 < N)
            {
                feed = feedAt(i + 1);
                slope = feed * p.positionSlope;
                X = p.positionBase + p.positionState * sD;
                // Mostly the guess stays where it was: the window too.
                const __m128i guess = rectifierIndex(X + slope * g);
                if (_mm_movemask_epi8(_mm_cmpeq_epi32(guess, rectKey)) != 0xFFFF)
                {
                    rectKey = guess;
                    rect = LoadWindow(pRectifiers, guess);
                }
            }
            const uint64_t key = amplifierIndex(a);
            if (key != ampKey) // the envelope moves slowly: mostly the window stays
            {
                ampKey = key;
                amp = LoadWindowPair(pAmplifier, key);
            }
        }
        detectorState = Float4{sD[0], sD[1], 0, 0};
        rectifierState = sPN;
        envelope = Float4{env[0], env[1], 0, 0};
        voltageState = sV[0];
        gain = gain4[0];
    }

    // GainForControlVoltage of t (every lane the same), held within 0 ..
    // the lookup limit (no number: 0): the entry q whose step L[q] - L[q + 1]
    // and base L[q + 1] it reads, and 1 + the place inside it (in every lane).
    // An octave's third and the place inside it come from the bits in integers.
    static int PlaceInTable(Float4 t, Float4 top, Float4& place)
    {
        uint32_t bits = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(t)));
        if (bits > kTableTopBits) // negative, above the limit or no number
        {
            t = _mm_min_ps(_mm_max_ps(t, Float4{0, 0, 0, 0}), top);
            bits = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(t)));
        }
        const uint32_t e = bits >> 23;
        if (e <= 104) // below 2^-22: linear
        {
            const float p = (t[0] * 4194304.0f) * 3.0f;
            const int j = static_cast<int>(p);
            place = circuit::Splat((p - static_cast<float>(j)) + 1.0f);
            return 69 - j;
        }
        const uint32_t m3 = (bits & 0x7FFFFF) * 3;
        const __m128i mant = _mm_and_si128(_mm_castps_si128(t), _mm_set1_epi32(0x7FFFFF));
        const __m128i m3v = _mm_add_epi32(mant, _mm_slli_epi32(mant, 1));
        // The place within the third: its 23 bits under the exponent of 1.
        place = _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(m3v, _mm_set1_epi32(0x7FFFFF)), _mm_set1_epi32(0x3F800000)));
        return static_cast<int>(381 - 3 * e - (m3 >> 23));
    }
};

} // namespace comp
