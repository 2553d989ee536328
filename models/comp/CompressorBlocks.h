#pragma once

// Building blocks of the compressor's audio kernels that the other circuit
// models do not share: the per-sample smoothing and section with smoothed
// coefficients, the block-smoothed gain's ramp sample by sample, the
// breakpoint function, the centred table lookup, the gain element's octave
// lookup, the signed peak hold and the instant-attack follower. (Filter
// sections and the block smoothing itself are models/common's.)
// Single precision, no allocation, no calls out.

#include <cmath>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>
#include <immintrin.h>

#include "models/common/CircuitKernelFrame.h"
#include "models/common/Float4.h"

namespace comp
{

typedef int Int4 __attribute__((vector_size(16)));

// The float just below 1 (1 - 2^-23): a clamped lookup input stays inside its
// outermost interval.
constexpr float kLookupLimit = 0.99999988f;
// A peak within this of the held one still restarts the hold.
constexpr float kHoldTolerance = 1.192e-07f;

// One step of a value smoothed per sample towards its target; k = 0 jumps.
inline float Smooth(float& fValue, float fTarget, float k)
{
    fValue = (fValue - fTarget) * k + fTarget;
    return fValue;
}

// Clears a state that is tiny or no finite number.
inline float Flushed(float f)
{
    return (std::fabs(f) >= circuit::kStateFlushThreshold && std::isfinite(f)) ? f : 0.0f;
}

// A block-smoothed gain on the samples of one call, one sample at a time, with
// its short forms: sample i is scaled by start + inc (i + 1), computed from the
// start (not by adding the increment up), so the last sample of the call is
// scaled by the smoothed value the call ends on and the next call goes on
// from there.
class BlockRamp
{
public:
    explicit BlockRamp(const circuit::SmoothedRamp& ramp)
        : m_fStart(ramp.fStart)
        , m_fInc(ramp.fInc)
    {
        if (!(std::fabs(ramp.fInc) <= circuit::kStateFlushThreshold))
            m_mode = kRamp;
        else if (std::fabs(ramp.fStart - 1.0f) <= circuit::kStateFlushThreshold)
            m_mode = kOne;
        else if (std::fabs(ramp.fStart) < circuit::kStateFlushThreshold)
            m_mode = kZero;
        else
            m_mode = kConstant;
    }

    // Sample i (0 .. N - 1 of the call) of the gained signal.
    Float4 Apply(int i, Float4 x) const
    {
        switch (m_mode)
        {
        case kOne:
            return x;
        case kZero:
            return Float4{0, 0, 0, 0};
        case kConstant:
            return x * m_fStart;
        case kRamp:
            break;
        }
        return x * circuit::RampValue(m_fStart, m_fInc, i);
    }

    // Samples i .. i + L - 1 of one channel at once (the L lanes of x), in
    // place.
    template <class V>
    void ApplyRun(int i, V& x) const
    {
        switch (m_mode)
        {
        case kOne:
            return;
        case kZero:
            x = V{};
            return;
        case kConstant:
            x *= m_fStart;
            return;
        case kRamp:
            break;
        }
        V n;
        for (int j = 0; j < static_cast<int>(sizeof(V) / sizeof(float)); ++j)
            n[j] = static_cast<float>(i + j + 1);
        x *= m_fStart + m_fInc * n;
    }

private:
    enum Mode
    {
        kOne,
        kZero,
        kConstant,
        kRamp
    };
    float m_fStart;
    float m_fInc;
    Mode m_mode = kRamp;
};

// First-order integrator section whose three coefficients are smoothed per
// sample towards their targets (one channel, its own smoothed copies); the new
// state is flushed every sample.
inline float SmoothedSectionTick(float* pCoeff, const float* pTarget, float k, float& fState, float x)
{
    const float c0 = Smooth(pCoeff[0], pTarget[0], k);
    const float c1 = Smooth(pCoeff[1], pTarget[1], k);
    const float c2 = Smooth(pCoeff[2], pTarget[2], k);
    const float y = c0 * x + fState;
    fState = Flushed(c2 * y + (c1 * x + fState));
    return y;
}

// Breakpoint function of P = 4 or 16 breakpoints, stored as P values, P
// ascending breakpoints and P slopes. At or below the first breakpoint (and for
// NaN) the result is the first value; each segment starts at its breakpoint.
template <int P>
inline float Breakpoints(const float* pTable, float x)
{
    static_assert(P == 4 || P == 16);
    const float* v = pTable;
    const float* b = pTable + P;
    const float* d = pTable + 2 * P;
    if (!(x > b[0]))
        return v[0];
    int j = x >= b[P / 2] ? P / 2 : 0;
    for (int step = P / 4; step >= 1; step /= 2)
        if (x >= b[j + step])
            j += step;
    return (x - b[j]) * d[j] + v[j];
}

// Breakpoints of four inputs at once, without branches: each lane's segment
// is the number of later breakpoints it has reached, its entries read lane by
// lane. Each lane gives Breakpoints' float.
template <int P>
inline Float4 Breakpoints4(const float* pTable, Float4 x)
{
    const float* v = pTable;
    const float* b = pTable + P;
    const float* d = pTable + 2 * P;
    Int4 j{0, 0, 0, 0};
    for (int k = 1; k < P; ++k)
        j -= x >= circuit::Splat(b[k]); // a reached breakpoint reads -1
    const Float4 at{b[j[0]], b[j[1]], b[j[2]], b[j[3]]};
    const Float4 slope{d[j[0]], d[j[1]], d[j[2]], d[j[3]]};
    const Float4 base{v[j[0]], v[j[1]], v[j[2]], v[j[3]]};
    const Float4 y = (x - at) * slope + base;
    return x > circuit::Splat(b[0]) ? y : circuit::Splat(v[0]);
}

// Whether a breakpoint function of P breakpoints never falls as Breakpoints
// evaluates it in floats (ascending breakpoints, no falling slope, no segment
// ending above where the next starts): then the larger of two readings of
// finite inputs is the reading of the larger input.
template <int P>
inline bool NeverFalls(const float* pTable)
{
    const float* v = pTable;
    const float* b = pTable + P;
    const float* d = pTable + 2 * P;
    float fTop = v[0]; // the largest value reached so far
    for (int j = 0; j < P; ++j)
    {
        if (!(d[j] >= 0.0f) || !std::isfinite(d[j]) || !std::isfinite(v[j]) || !std::isfinite(b[j]))
            return false;
        if (j == P - 1)
            break;
        if (b[j + 1] < b[j] || v[j + 1] < fTop)
            return false;
        const float x = std::nextafter(b[j + 1], -INFINITY); // the last input of segment j
        if (x >= b[j] && (j > 0 || x > b[0]))
        {
            const float fEnd = (x - b[j]) * d[j] + v[j];
            if (!(fEnd <= v[j + 1]))
                return false;
        }
        fTop = v[j + 1];
    }
    return true;
}

// Centred lookup in the 2M + 1 entries around pCentre at input scale a: the
// scaled input is held just inside +-1, NaN takes the top, so no entry outside
// the table is read.
inline float CentredLookup(const float* pCentre, int iHalfWidth, float fScale, float x)
{
    float v = fScale * x;
    v = v < kLookupLimit ? v : kLookupLimit;
    v = v > -kLookupLimit ? v : -kLookupLimit;
    const float p = v * static_cast<float>(iHalfWidth);
    int i = static_cast<int>(p);
    if (p < 0.0f)
        i -= 1;
    const float r = p - static_cast<float>(i);
    return pCentre[i] + r * (pCentre[i + 1] - pCentre[i]);
}

// CentredLookup's index arithmetic for four inputs: the entry below each
// position in `i`, the fraction past it returned.
inline Float4 CentredPosition4(int iHalfWidth, float fScale, Float4 x, Int4& i)
{
    const Float4 limit = circuit::Splat(kLookupLimit);
    Float4 v = circuit::Splat(fScale) * x;
    v = v < limit ? v : limit;
    v = v > -limit ? v : -limit;
    const Float4 p = v * circuit::Splat(static_cast<float>(iHalfWidth));
    i = __builtin_convertvector(p, Int4);
    i += p < Float4{0, 0, 0, 0}; // -1 where negative: the floor
    return p - __builtin_convertvector(i, Float4);
}

// CentredLookup of four inputs, the index arithmetic in one go; each lane
// gives CentredLookup's float.
inline Float4 CentredLookup4(const float* pCentre, int iHalfWidth, float fScale, Float4 x)
{
    Int4 i;
    const Float4 r = CentredPosition4(iHalfWidth, fScale, x, i);
    const Float4 lo{pCentre[i[0]], pCentre[i[1]], pCentre[i[2]], pCentre[i[3]]};
    const Float4 hi{pCentre[i[0] + 1], pCentre[i[1] + 1], pCentre[i[2] + 1], pCentre[i[3] + 1]};
    return lo + r * (hi - lo);
}

// The gain element: the control voltage cv read by its octave in L[1 .. 70],
// three entries per octave from 1 down to 2^-22, linear below. pTable points at
// L[0]. A cv that is no number reads as 0 (gain 1).
inline float GainForControlVoltage(const float* pTable, float cv)
{
    constexpr int kLast = 70;
    float t = cv > 0.0f ? cv : 0.0f; // NaN -> 0
    t = t < 10.0f ? t : 10.0f;
    t *= 0.1f;
    t = t < kLookupLimit ? t : kLookupLimit;
    if (t == 0.0f)
        return pTable[kLast];
    uint32_t uBits;
    std::memcpy(&uBits, &t, sizeof uBits);
    const int iExponent = static_cast<int>(uBits >> 23);
    int E;
    float f;
    if (iExponent > 104)
    {
        E = 127 - iExponent;
        f = static_cast<float>(uBits & 0x7FFFFFu) * (1.0f / 8388608.0f);
    }
    else
    {
        E = 23;
        f = t * 4194304.0f; // 2^22
    }
    const float p = 3.0f * f;
    const int j = static_cast<int>(p);
    const float r = p - static_cast<float>(j);
    const int q = 3 * E - j;
    return (pTable[q] - pTable[q + 1]) * r + pTable[q + 1];
}

// Signed peak hold over a block: a sample at least as large as the held one
// (within the tolerance) or the end of the hold (iLength further samples)
// replaces it. The counter lives in a slot as integer bits; a held value that is
// no finite number is cleared.
class PeakHold
{
public:
    PeakHold(float* pHeld, float* pCounter, int iLength)
        : m_pHeld(pHeld)
        , m_pCounter(pCounter)
        , m_fLength(static_cast<float>(iLength))
        , m_fHeld(Finite(*pHeld))
        , m_fCount(static_cast<float>(circuit::ReadIntSlot(pCounter)))
    {
    }
    PeakHold(const PeakHold&) = delete;
    PeakHold& operator=(const PeakHold&) = delete;
    ~PeakHold()
    {
        *m_pHeld = Finite(m_fHeld);
        circuit::WriteIntSlot(m_pCounter, static_cast<int32_t>(m_fCount));
    }

    float Tick(float x)
    {
        m_fCount += 1.0f;
        if (std::fabs(x) > std::fabs(m_fHeld) - kHoldTolerance || m_fCount > m_fLength)
        {
            m_fHeld = x;
            m_fCount = 0.0f;
        }
        return m_fHeld;
    }

    // Runs of four samples that neither reach the held value nor outlast the
    // hold only move the counter, so they skip the per-sample steps; so do
    // runs whose largest magnitude reaches it with nothing near it after (a
    // meter's plateau): its last sample is held.
    void Run(const float* pSamples, int iCount)
    {
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        int i = 0;
        while (i < iCount)
        {
            if (i + 4 <= iCount)
            {
                const __m128 x = _mm_and_ps(_mm_loadu_ps(pSamples + i), magnitude);
                if (m_fCount + 4.0f <= m_fLength &&
                    _mm_movemask_ps(_mm_cmpgt_ps(x, _mm_set1_ps(std::fabs(m_fHeld) - kHoldTolerance))) == 0)
                {
                    m_fCount += 4.0f;
                    i += 4;
                    continue;
                }
                // The last of the largest magnitudes m, when it reaches the held
                // value, restarts the hold whatever came before it; when no
                // later sample comes within the tolerance of it (nor the hold
                // ends), it is held.
                __m128 top = _mm_max_ps(x, _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1)));
                top = _mm_max_ps(top, _mm_shuffle_ps(top, top, _MM_SHUFFLE(1, 0, 3, 2)));
                const float m = _mm_cvtss_f32(top);
                if (m > std::fabs(m_fHeld) - kHoldTolerance && m > m - kHoldTolerance)
                {
                    const int iLargest = _mm_movemask_ps(_mm_cmpeq_ps(x, _mm_set1_ps(m)));
                    const int iNear = _mm_movemask_ps(_mm_cmpgt_ps(x, _mm_set1_ps(m - kHoldTolerance)));
                    const int k = iLargest != 0 ? 31 - __builtin_clz(static_cast<unsigned>(iLargest)) : 3;
                    if (iLargest != 0 && (iNear >> (k + 1)) == 0 && static_cast<float>(3 - k) <= m_fLength)
                    {
                        m_fHeld = pSamples[i + k];
                        m_fCount = static_cast<float>(3 - k);
                        i += 4;
                        continue;
                    }
                }
            }
            Tick(pSamples[i]);
            ++i;
        }
    }

    // Run for samples whose runs of eight seldom reach the held value (a level
    // meter's): such a run only moves the counter, the others go to Run.
    void RunQuiet(const float* pSamples, int iCount)
    {
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        int i = 0;
        for (; i + 8 <= iCount; i += 8)
        {
            const __m128 threshold = _mm_set1_ps(std::fabs(m_fHeld) - kHoldTolerance);
            const __m128 lo = _mm_and_ps(_mm_loadu_ps(pSamples + i), magnitude);
            const __m128 hi = _mm_and_ps(_mm_loadu_ps(pSamples + i + 4), magnitude);
            if (m_fCount + 8.0f <= m_fLength &&
                _mm_movemask_ps(_mm_or_ps(_mm_cmpgt_ps(lo, threshold), _mm_cmpgt_ps(hi, threshold))) == 0)
                m_fCount += 8.0f;
            else
                Run(pSamples + i, 8);
        }
        Run(pSamples + i, iCount - i);
    }

    // Run's two shortcuts for runs of eight, chosen without a branch (the AVX2
    // build's): a meter's blocks switch between them at random. Runs with no
    // number, or that neither shortcut takes, go sample by sample; the rest
    // to Run.
    [[gnu::target("avx2,fma")]] void RunWide(const float* pSamples, int iCount)
    {
        const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
        const __m128 tolerance = _mm_set_ss(kHoldTolerance);
        const __m128 length = _mm_set_ss(m_fLength);
        __m128 held = _mm_set_ss(m_fHeld);
        __m128 count = _mm_set_ss(m_fCount);
        int i = 0;
        while (i + 8 <= iCount)
        {
            // From the samples alone: the largest magnitude m and whether its
            // last sample k can be held (as Run's plateau).
            const __m256 x = _mm256_and_ps(_mm256_loadu_ps(pSamples + i), magnitude);
            __m128 top = _mm_max_ps(_mm256_castps256_ps128(x), _mm256_extractf128_ps(x, 1));
            top = _mm_max_ps(top, _mm_movehl_ps(top, top));
            top = _mm_max_ss(top, _mm_shuffle_ps(top, top, 1));
            const __m256 m = _mm256_broadcastss_ps(top);
            const int iLargest = _mm256_movemask_ps(_mm256_cmp_ps(x, m, _CMP_EQ_OQ));
            const __m256 near = _mm256_sub_ps(m, _mm256_broadcastss_ps(tolerance));
            const int iNear = _mm256_movemask_ps(_mm256_cmp_ps(x, near, _CMP_GT_OQ));
            const int k = 31 - __builtin_clz(static_cast<unsigned>(iLargest) | 1u);
            const bool bNumbers = _mm256_movemask_ps(_mm256_cmp_ps(x, x, _CMP_UNORD_Q)) == 0;
            const bool bPlateau = bNumbers && iLargest != 0 && (iNear >> (k + 1)) == 0 &&
                                  _mm_comigt_ss(top, _mm_sub_ss(top, tolerance)) &&
                                  static_cast<float>(7 - k) <= m_fLength;
            // With the held value: m reaching it restarts the hold at k, else
            // the run only moves the counter.
            const __m128 reach = _mm_cmpgt_ss(top, _mm_sub_ss(_mm_and_ps(held, _mm256_castps256_ps128(magnitude)),
                                                              tolerance));
            const __m128 moved = _mm_add_ss(count, _mm_set_ss(8.0f));
            const __m128 plateau = _mm_and_ps(reach, _mm_castsi128_ps(_mm_cvtsi32_si128(bPlateau ? -1 : 0)));
            const __m128 skip = _mm_andnot_ps(reach, _mm_cmple_ss(moved, length));
            if (bNumbers && (_mm_movemask_ps(_mm_or_ps(plateau, skip)) & 1) != 0)
            {
                held = _mm_blendv_ps(held, _mm_set_ss(pSamples[i + k]), plateau);
                count = _mm_blendv_ps(moved, _mm_set_ss(static_cast<float>(7 - k)), plateau);
                i += 8;
                continue;
            }
            m_fHeld = _mm_cvtss_f32(held);
            m_fCount = _mm_cvtss_f32(count);
            Tick(pSamples[i]);
            held = _mm_set_ss(m_fHeld);
            count = _mm_set_ss(m_fCount);
            ++i;
        }
        m_fHeld = _mm_cvtss_f32(held);
        m_fCount = _mm_cvtss_f32(count);
        Run(pSamples + i, iCount - i);
    }

    float Held() const { return m_fHeld; }

private:
    static float Finite(float f) { return std::isfinite(f) ? f : 0.0f; }

    float* m_pHeld;
    float* m_pCounter;
    float m_fLength;
    float m_fHeld;
    float m_fCount;
};

// Attack/release envelope: rising it approaches the input with the attack
// pole; falling it decays towards 0, not towards the input, with the release
// pole. The choice compares the poles, so equal poles always decay.
inline float EnvelopeStep(float& fEnvelope, float x, float fAttack, float fRelease)
{
    const float a = fEnvelope < x ? fAttack : fRelease;
    const float fTarget = a == fRelease ? 0.0f : x;
    fEnvelope = (fEnvelope - fTarget) * a + fTarget;
    return fEnvelope;
}

// Instant-attack follower: rises to a larger input at once, otherwise decays
// towards it by k per sample. A state that is no finite number starts from 0.
inline float Follow(float& fState, const float* pSamples, int iCount, float k)
{
    float e = std::isfinite(fState) ? fState : 0.0f;
    int i = 0;
    while (i < iCount)
    {
        // Four inputs equal to a finite state leave it as it is.
        if (i + 4 <= iCount && std::isfinite(e) &&
            _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(pSamples + i), _mm_set1_ps(e))) == 0xF)
        {
            i += 4;
            continue;
        }
        const float x = pSamples[i];
        const float w = e < x ? 0.0f : k;
        e = (e - x) * w + x;
        ++i;
    }
    fState = std::isfinite(e) ? e : 0.0f;
    return fState;
}

} // namespace comp
