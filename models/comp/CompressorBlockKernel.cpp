#include "models/comp/CompressorBlockKernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>
#include <immintrin.h>

#include "models/common/NeighbourPairs.h"
#include "models/common/ResamplerCascade.h"
#include "models/comp/CompressorBlocks.h"
#include "models/comp/CompressorControlKernel.h"
#include "models/comp/CompressorDetector.h"
#include "models/comp/CompressorTables.h"

using circuit::BlockSmoothing;

namespace
{

// Level scaling of the circuit (rate-independent).
constexpr float kVoltageScale = 18.4247246f;    // host full scale -> circuit volts
constexpr float kHalfLevel = 0.501187205f;      // -6 dB
constexpr float kFeedScale = 184.247238f;       // sidechain: ten times the voltage scale
constexpr float kClipScale = 0.0757575706f;     // 1 / 13.2 V
constexpr float kLadderScale = 0.0666666701f;   // 1 / 15 V
constexpr float kWetTrim = 0.484172374f;        // -6.3 dB
constexpr float kCleanTapScale = 0.0788538754f;
constexpr float kOutputTrim = 0.749894202f;     // -2.5 dB

// KernelStateTable slots (ModelVector1).
enum : int
{
    kInputHoldL = 16, // held value; counter two slots on
    kInputHoldR = 17,
    kInputClipFollower = 20,
    kFeedFadeGain = 21,
    kThresholdGain = 23,
    kGain = 14,
    kSwitch = 25,      // left, right
    kDrive = 27,
    kPositiveBias = 29,
    kPositiveCoeff = 31, // three left, three right
    kNegativeBias = 37,
    kNegativeCoeff = 39,
    kEnvelopeGain = 45,
    kEnvelope = 47,
    kAmplifierDrive = 49,
    kControlVoltageGain = 51,
    kLedHold = 52,     // held value, counter
    kLadderHold = 54,  // held value, counter
    kGainRedClipFollower = 56,
    kCleanClipFollower = 57,
    kTrimGain = 58,
    kCleanTapGain = 60,
    kCleanBranchGain = 62,
    kSaturatedBranchGain = 64,
    kOutputClipFollower = 66,
    kOutputHoldL = 67, // held value; counter two slots on
    kOutputHoldR = 68,
};

// KernelFilterStateTable slots (ModelVector7).
enum : int
{
    kAntiImagingStates = 0,
    kMainStates = 20,
    kFeedStates = 22,
    kDetectorStates = 24,
    kPositiveStates = 26,
    kNegativeStates = 28,
    kControlVoltageState = 30,
    kDcBlockStates = 31,
    kCleanClipStates = 33,
    kToneFirstStates = 37,
    kToneSecondStates = 39,
    kDecimationStates = 41,
};

using Section1 = circuit::DeltaSection<1>;
using Section2 = circuit::DeltaSection<2>;

// What the stages of one call share.
struct Call
{
    const float* c;  // kernel coefficients, in the oversampling layout
    float* s;        // kernel state
    float* f;        // filter states
    float* o;        // control outputs
    float* m;        // meter readings
    int N;           // internal samples
    float k;         // per-sample smoothing coefficient (0 on a reset)
    float fKs;
    int iHold100;
    int iHold50;
    BlockSmoothing smoothing;
    CompressorKernelScratch& scratch;
};

Float4 Load4(const float* p)
{
    return _mm_loadu_ps(p);
}

void Store4(float* p, Float4 v)
{
    _mm_storeu_ps(p, v);
}

Float4 Abs(Float4 v)
{
    return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
}

// Left and right of sample i in lanes 0 and 1.
Float4 Pair(const float* pLeft, const float* pRight, int i)
{
    return Float4{pLeft[i], pRight[i], 0, 0};
}

void Unpair(Float4 v, float* pLeft, float* pRight, int i)
{
    pLeft[i] = v[0];
    pRight[i] = v[1];
}

using comp::BlockRamp;

// First-order sections of fixed coefficients in four lanes (each lane its own
// coefficients): DeltaSection<1>::Tick per lane.
struct Lanes1
{
    Float4 c0, c1, c2, s;
    Float4 Tick(Float4 x)
    {
        const Float4 y = c0 * x + s;
        s = c2 * y + (c1 * x + s);
        return y;
    }
};

// A stereo first-order section from its coefficients and interleaved states.
Lanes1 LoadSection1(const float* pCoeff, const float* pState)
{
    return Lanes1{circuit::Splat(pCoeff[0]), circuit::Splat(pCoeff[1]), circuit::Splat(pCoeff[2]),
                  Float4{pState[0], pState[1], 0, 0}};
}

void StoreSection1(const Lanes1& section, float* pState)
{
    pState[0] = section.s[0];
    pState[1] = section.s[1];
    Section1::FlushStates(pState);
}

void Scale(float* pSamples, int iCount, float fGain)
{
    for (int i = 0; i < iCount; ++i)
        pSamples[i] *= fGain;
}

// |x| / full scale through a step breakpoint function of P breakpoints, both
// channels linked by their larger reading, into pOut (which may be pLeft).
// (Inlined where called, as the loop below: so the AVX2 build takes them in.)
template <int P>
[[gnu::always_inline]] inline void ClipReadings(const float* pTable, const float* pLeft, const float* pRight,
                                                float fScale, float* pOut, int N)
{
    const Float4 scale = circuit::Splat(fScale);
    const Float4 v0 = circuit::Splat(pTable[0]);
    const Float4 b0 = circuit::Splat(pTable[P]);
    const Float4 b1 = circuit::Splat(pTable[P + 1]);
    const Float4 d0 = circuit::Splat(pTable[2 * P]);
    const Float4 top = circuit::Splat(3.40282347e+38f);
    const bool bOneReading = comp::NeverFalls<P>(pTable);
    int i = 0;
    for (; i + 4 <= N; i += 4)
    {
        const Float4 xl = Abs(Load4(pLeft + i)) * scale;
        const Float4 xr = Abs(Load4(pRight + i)) * scale;
        if (bOneReading && _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(xl, top), _mm_cmple_ps(xr, top))) == 0xF)
        {
            // Finite inputs of a function that never falls: the larger input's reading.
            const Float4 x = xl < xr ? xr : xl;
            Store4(pOut + i, _mm_movemask_ps(_mm_cmplt_ps(x, b1)) == 0xF ? (x > b0 ? (x - b0) * d0 + v0 : v0)
                                                                         : comp::Breakpoints4<P>(pTable, x));
            continue;
        }
        Float4 l, r;
        if (_mm_movemask_ps(_mm_and_ps(_mm_cmplt_ps(xl, b1), _mm_cmplt_ps(xr, b1))) == 0xF)
        {
            // All in the first segment: no search.
            l = xl > b0 ? (xl - b0) * d0 + v0 : v0;
            r = xr > b0 ? (xr - b0) * d0 + v0 : v0;
        }
        else
        {
            l = comp::Breakpoints4<P>(pTable, xl);
            r = comp::Breakpoints4<P>(pTable, xr);
        }
        Store4(pOut + i, l < r ? r : l);
    }
    for (; i < N; ++i)
    {
        const float l = comp::Breakpoints<P>(pTable, std::fabs(pLeft[i]) * fScale);
        const float r = comp::Breakpoints<P>(pTable, std::fabs(pRight[i]) * fScale);
        pOut[i] = std::max(l, r);
    }
}

// Whether breakpoints 1 .. P - 1 of a P-breakpoint function ascend (no NaN):
// then the breakpoints an input reaches are the first ones, and their count is
// Breakpoints' segment.
template <int P>
inline bool Ascending(const float* pTable)
{
    const float* b = pTable + P;
    for (int k = 1; k < P - 1; ++k)
        if (!(b[k] <= b[k + 1]))
            return false;
    return true;
}

// Breakpoint functions in AVX2 registers, for eight inputs at once, their
// entries fetched by permutes. They need ascending breakpoints (Ascending);
// each lane gives Breakpoints' float.
template <int P>
struct Breakpoints8;

// Rounded before the add, as Breakpoints does: no fused multiply-add.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 SegmentReading(__m256 x, __m256 at, __m256 slope,
                                                                             __m256 base)
{
    __m256 y = _mm256_mul_ps(_mm256_sub_ps(x, at), slope);
    __asm__("" : "+x"(y));
    return _mm256_add_ps(y, base);
}

// Four breakpoints: the segment by three compares, its entries by an in-lane
// permute.
template <>
struct Breakpoints8<4>
{
    __m256 b0, v0, b1, b2, b3;
    __m256 b, d, v; // the four entries in both halves

    [[gnu::target("avx2,fma"), gnu::always_inline]] inline explicit Breakpoints8(const float* pTable)
    {
        b0 = _mm256_set1_ps(pTable[4]);
        v0 = _mm256_set1_ps(pTable[0]);
        b1 = _mm256_set1_ps(pTable[5]);
        b2 = _mm256_set1_ps(pTable[6]);
        b3 = _mm256_set1_ps(pTable[7]);
        v = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(pTable));
        b = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(pTable + 4));
        d = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(pTable + 8));
    }

    [[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 Read(__m256 x) const
    {
        __m256i j = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_castps_si256(_mm256_cmp_ps(x, b1, _CMP_GE_OQ)));
        j = _mm256_sub_epi32(j, _mm256_castps_si256(_mm256_cmp_ps(x, b2, _CMP_GE_OQ)));
        j = _mm256_sub_epi32(j, _mm256_castps_si256(_mm256_cmp_ps(x, b3, _CMP_GE_OQ)));
        const __m256 y = SegmentReading(x, _mm256_permutevar_ps(b, j), _mm256_permutevar_ps(d, j),
                                        _mm256_permutevar_ps(v, j));
        return _mm256_blendv_ps(v0, y, _mm256_cmp_ps(x, b0, _CMP_GT_OQ));
    }
};

// Sixteen breakpoints: the block of four by three compares against every
// fourth breakpoint, the segment by three against the breakpoints inside it.
template <>
struct Breakpoints8<16>
{
    __m256 b0, v0, b4, b8, b12;
    __m256 inner[3]; // breakpoint 4q + 1 + m of block q in entry q, both halves
    __m256 b[2], d[2], v[2]; // entries 0 .. 7 and 8 .. 15

    [[gnu::target("avx2,fma"), gnu::always_inline]] inline explicit Breakpoints8(const float* pTable)
    {
        const float* pb = pTable + 16;
        b0 = _mm256_set1_ps(pb[0]);
        v0 = _mm256_set1_ps(pTable[0]);
        b4 = _mm256_set1_ps(pb[4]);
        b8 = _mm256_set1_ps(pb[8]);
        b12 = _mm256_set1_ps(pb[12]);
        for (int m = 0; m < 3; ++m)
        {
            const __m128 q = _mm_setr_ps(pb[1 + m], pb[5 + m], pb[9 + m], pb[13 + m]);
            inner[m] = _mm256_set_m128(q, q);
        }
        for (int h = 0; h < 2; ++h)
        {
            b[h] = _mm256_loadu_ps(pb + 8 * h);
            d[h] = _mm256_loadu_ps(pTable + 32 + 8 * h);
            v[h] = _mm256_loadu_ps(pTable + 8 * h);
        }
    }

    [[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 Read(__m256 x) const
    {
        const __m256 upper = _mm256_cmp_ps(x, b8, _CMP_GE_OQ); // segments 8 .. 15
        __m256i q = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_castps_si256(_mm256_cmp_ps(x, b4, _CMP_GE_OQ)));
        q = _mm256_sub_epi32(q, _mm256_castps_si256(upper));
        q = _mm256_sub_epi32(q, _mm256_castps_si256(_mm256_cmp_ps(x, b12, _CMP_GE_OQ)));
        __m256i j = _mm256_slli_epi32(q, 2);
        for (int m = 0; m < 3; ++m)
            j = _mm256_sub_epi32(
                j, _mm256_castps_si256(_mm256_cmp_ps(x, _mm256_permutevar_ps(inner[m], q), _CMP_GE_OQ)));
        const __m256 y = SegmentReading(x, Fetch(b, j, upper), Fetch(d, j, upper), Fetch(v, j, upper));
        return _mm256_blendv_ps(v0, y, _mm256_cmp_ps(x, b0, _CMP_GT_OQ));
    }

    // Entry j of 16 held in two halves.
    [[gnu::target("avx2,fma"), gnu::always_inline]] static inline __m256 Fetch(const __m256* pHalves, __m256i j,
                                                                              __m256 upper)
    {
        return _mm256_blendv_ps(_mm256_permutevar8x32_ps(pHalves[0], j), _mm256_permutevar8x32_ps(pHalves[1], j),
                                upper);
    }
};

// Eight readings of both channels into pOut, linked by the larger one: with
// bOneReading (NeverFalls) and finite inputs the larger input's. max(b, a) is
// a < b ? b : a, NaN and zeros alike.
template <int P>
[[gnu::target("avx2,fma"), gnu::always_inline]] inline void LinkedReadings(const Breakpoints8<P>& function,
                                                                          const float* pLeft, const float* pRight,
                                                                          __m256 scale, bool bOneReading,
                                                                          float* pOut)
{
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 top = _mm256_set1_ps(3.40282347e+38f);
    const __m256 xl = _mm256_mul_ps(_mm256_and_ps(_mm256_loadu_ps(pLeft), magnitude), scale);
    const __m256 xr = _mm256_mul_ps(_mm256_and_ps(_mm256_loadu_ps(pRight), magnitude), scale);
    if (bOneReading && _mm256_movemask_ps(_mm256_and_ps(_mm256_cmp_ps(xl, top, _CMP_LE_OQ),
                                                        _mm256_cmp_ps(xr, top, _CMP_LE_OQ))) == 0xFF)
        _mm256_storeu_ps(pOut, function.Read(_mm256_max_ps(xr, xl)));
    else
        _mm256_storeu_ps(pOut, _mm256_max_ps(function.Read(xr), function.Read(xl)));
}

// block(left, right, out) over the N samples eight at a time, the rest in a block
// padded with zeros.
template <class Block>
[[gnu::always_inline]] inline void InBlocksOfEight(const float* pLeft, const float* pRight, float* pOut, int N,
                                                   Block&& block)
{
    int i = 0;
    for (; i + 8 <= N; i += 8)
        block(pLeft + i, pRight + i, pOut + i);
    if (i < N)
    {
        alignas(32) float l[8] = {}, r[8] = {}, out[8];
        std::copy(pLeft + i, pLeft + N, l);
        std::copy(pRight + i, pRight + N, r);
        block(l, r, out);
        std::copy(out, out + (N - i), pOut + i);
    }
}

// ClipReadings eight at a time (the AVX2 build's): each value as the
// baseline's, the larger channel's reading by NeverFalls likewise. Tables
// whose breakpoints are out of order take ClipReadings.
template <int P>
[[gnu::target("avx2,fma")]] inline void WideClipReadings(const float* pTable, const float* pLeft, const float* pRight,
                                                          float fScale, float* pOut, int N)
{
    if (!Ascending<P>(pTable))
    {
        ClipReadings<P>(pTable, pLeft, pRight, fScale, pOut, N);
        return;
    }
    const Breakpoints8<P> function(pTable);
    const __m256 scale = _mm256_set1_ps(fScale);
    const bool bOneReading = comp::NeverFalls<P>(pTable);
    InBlocksOfEight(pLeft, pRight, pOut, N,
                    [&](const float* l, const float* r, float* out) __attribute__((target("avx2,fma"))) {
                        LinkedReadings<P>(function, l, r, scale, bOneReading, out);
                    });
}

// The gain-reduction clip: a 4-breakpoint function of the ladder readings, in
// place.
[[gnu::always_inline]] inline void ClipGainReduction(const float* pClip, float* pReadings, int N)
{
    int i = 0;
    for (; i + 4 <= N; i += 4)
    {
        const Float4 v = Load4(pReadings + i);
        const Float4 b0 = circuit::Splat(pClip[4]);
        const Float4 v0 = circuit::Splat(pClip[0]);
        if (_mm_movemask_ps(_mm_cmpgt_ps(v, b0)) == 0)
            Store4(pReadings + i, v0); // all at or below the first breakpoint
        else if (_mm_movemask_ps(_mm_cmplt_ps(v, circuit::Splat(pClip[5]))) == 0xF) // all in the first segment
            Store4(pReadings + i, v > b0 ? (v - b0) * circuit::Splat(pClip[8]) + v0 : v0);
        else
            Store4(pReadings + i, comp::Breakpoints4<4>(pClip, v));
    }
    for (; i < N; ++i)
        pReadings[i] = comp::Breakpoints<4>(pClip, pReadings[i]);
}

// The same eight at a time (the AVX2 build's); out of order, the baseline's.
[[gnu::target("avx2,fma")]] inline void WideClipGainReduction(const float* pClip, float* pReadings, int N)
{
    if (!Ascending<4>(pClip))
    {
        ClipGainReduction(pClip, pReadings, N);
        return;
    }
    const Breakpoints8<4> function(pClip);
    InBlocksOfEight(pReadings, pReadings, pReadings, N,
                    [&](const float* p, const float*, float* out) __attribute__((target("avx2,fma"))) {
                        _mm256_storeu_ps(out, function.Read(_mm256_loadu_ps(p)));
                    });
}

// Follow of three inputs in the lanes of one loop (the AVX2 build's): each
// lane gives its Follow's state to the bit, its arithmetic unfused and the
// runs of four Follow skips skipped (s counts a lane's skipped samples still
// to come). While all three rest, eight samples at a time. A state that is no
// finite number stays none to the end, where it is cleared, so the runs need
// not ask Follow's question whether it is.
[[gnu::target("avx2,fma")]] inline void FollowThree(float* const pStates[3], const float* const pInputs[3], int N,
                                                    float k)
{
    const __m128 infinity = _mm_set1_ps(INFINITY);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 kk = _mm_set1_ps(k);
    auto finite = [&](__m128 v) __attribute__((target("avx2,fma"))) {
        return _mm_cmplt_ps(_mm_and_ps(v, magnitude), infinity);
    };
    __m128 e = _mm_setr_ps(*pStates[0], *pStates[1], *pStates[2], 0.0f);
    e = _mm_and_ps(e, finite(e));
    __m128i s = _mm_setzero_si128();
    int i = 0;
    while (i < N)
    {
        if (i + 8 <= N && _mm_testz_si128(s, s) != 0)
        {
            int iRest = 0xFF;
            for (int l = 0; l < 3; ++l)
                iRest &= _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(pInputs[l] + i),
                                                          _mm256_set1_ps(e[l]), _CMP_EQ_OQ));
            if (iRest == 0xFF)
            {
                i += 8;
                continue;
            }
        }
        // The next eight samples (or fewer) in rows of the three lanes, with
        // three more to see each lane's runs; past the end no number, which
        // equals nothing.
        __m128 rows[12];
        const int n = std::min(8, N - i);
        if (i + 12 <= N)
            for (int q = 0; q < 3; ++q)
            {
                __m128 r0 = _mm_loadu_ps(pInputs[0] + i + 4 * q), r1 = _mm_loadu_ps(pInputs[1] + i + 4 * q);
                __m128 r2 = _mm_loadu_ps(pInputs[2] + i + 4 * q), r3 = _mm_setzero_ps();
                _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
                rows[4 * q] = r0;
                rows[4 * q + 1] = r1;
                rows[4 * q + 2] = r2;
                rows[4 * q + 3] = r3;
            }
        else
            for (int t = 0; t < 12; ++t)
            {
                auto at = [&](int l) { return i + t < N ? pInputs[l][i + t] : NAN; };
                rows[t] = _mm_setr_ps(at(0), at(1), at(2), 0.0f);
            }
        for (int t = 0; t < n; ++t)
        {
            const __m128 x = rows[t];
            __m128 run = _mm_cmpeq_ps(x, e);
            for (int u = 1; u < 4; ++u)
                run = _mm_and_ps(run, _mm_cmpeq_ps(rows[t + u], e));
            const __m128i skipping = _mm_cmpgt_epi32(s, _mm_setzero_si128());
            const __m128i starting = _mm_andnot_si128(skipping, _mm_castps_si128(run));
            s = _mm_blendv_epi8(_mm_and_si128(starting, _mm_set1_epi32(3)), _mm_sub_epi32(s, _mm_set1_epi32(1)),
                                skipping);
            const __m128 w = _mm_andnot_ps(_mm_cmplt_ps(e, x), kk);
            __m128 y = _mm_mul_ps(_mm_sub_ps(e, x), w);
            __asm__("" : "+x"(y)); // as Follow rounds: no fused multiply-add
            y = _mm_add_ps(y, x);
            e = _mm_blendv_ps(y, e, _mm_castsi128_ps(_mm_or_si128(skipping, starting)));
        }
        i += n;
    }
    e = _mm_and_ps(e, finite(e));
    for (int l = 0; l < 3; ++l)
        *pStates[l] = e[l];
}

// How the AVX2 build runs a peak hold: for a meter of steps (RunWide) or of
// levels (RunQuiet).
enum class WideHold
{
    kNone,
    kSteps,
    kLevels
};

// A peak hold over N samples, the counter iCounter slots after the held
// value.
template <WideHold wide>
float HoldPeaks(float* pState, int iHeld, int iCounter, int iLength, const float* pSamples, int N)
{
    comp::PeakHold hold(pState + iHeld, pState + iHeld + iCounter, iLength);
    if constexpr (wide == WideHold::kSteps)
        hold.RunWide(pSamples, N);
    else if constexpr (wide == WideHold::kLevels)
        hold.RunQuiet(pSamples, N);
    else
        hold.Run(pSamples, N);
    return hold.Held();
}

// CentredLookup of the eight values at pX into pOut (which may be pX), built
// for AVX2. Each lane gives CentredLookup4's float (its index arithmetic is
// CentredPosition4's); a lane's two entries are neighbours
// (LoadNeighbourPairs8).
[[gnu::target("avx2,fma")]] inline void WideCentredLookup(const float* pCentre, int iHalfWidth, float fScale,
                                                          const float* pX, float* pOut)
{
    const __m256 limit = _mm256_set1_ps(comp::kLookupLimit);
    __m256 v = _mm256_mul_ps(_mm256_set1_ps(fScale), _mm256_loadu_ps(pX));
    v = _mm256_min_ps(v, limit); // no number takes the top
    v = _mm256_max_ps(v, _mm256_sub_ps(_mm256_setzero_ps(), limit));
    const __m256 p = _mm256_mul_ps(v, _mm256_set1_ps(static_cast<float>(iHalfWidth)));
    __m256i i = _mm256_cvttps_epi32(p);
    i = _mm256_add_epi32(i, _mm256_castps_si256(_mm256_cmp_ps(p, _mm256_setzero_ps(), _CMP_LT_OQ))); // the floor
    const __m256 r = _mm256_sub_ps(p, _mm256_cvtepi32_ps(i));
    __m256 lo, hi;
    circuit::LoadNeighbourPairs8(pCentre, i, lo, hi);
    _mm256_storeu_ps(pOut, lo + r * (hi - lo));
}

typedef float Float8 __attribute__((vector_size(32)));

// WideCentredLookup's readings as a vector.
[[gnu::target("avx2,fma")]] inline void WideCentredReadings(const float* pCentre, int iHalfWidth, float fScale,
                                                             const float* pX, Float8& readings)
{
    alignas(32) float values[8];
    WideCentredLookup(pCentre, iHalfWidth, fScale, pX, values);
    std::memcpy(&readings, values, sizeof readings);
}

// The sidechain's host frames of a piece, left and right: a missing channel
// reads as silence (zeros in its scratch array), one channel feeds both sides.
struct SidechainFrames
{
    const float* p[2];
};

SidechainFrames SidechainIntake(const KernelContext& ctx, int iOffset, int n, Call& call)
{
    const int iChannels = std::clamp<int>(ctx.SidechainInputs ? ctx.SidechainChannelCount : 0, 0, 2);
    SidechainFrames frames;
    for (int side = 0; side < 2; ++side)
    {
        const float* pIn = iChannels == 0 ? nullptr : ctx.SidechainInputs[std::min(side, iChannels - 1)];
        if (pIn)
        {
            frames.p[side] = pIn + iOffset;
            continue;
        }
        float* pSilence = call.scratch.fSide[side];
        std::fill(pSilence, pSilence + n, 0.0f);
        frames.p[side] = pSilence;
    }
    return frames;
}

// The clean and half-level copies of the input (A, B) in the circuit's voltage
// scale, four samples at a time.
void CleanCopies(Call& call, const float* A, const float* B)
{
    CompressorKernelScratch& x = call.scratch;
    const float* in[2] = {A, B};
    for (int side = 0; side < 2; ++side)
    {
        int i = 0;
        for (; i + 4 <= call.N; i += 4)
        {
            const Float4 v = Load4(in[side] + i) * kVoltageScale;
            Store4(x.fClean[side] + i, v);
            Store4(x.fAux[side] + i, v * kHalfLevel);
        }
        for (; i < call.N; ++i)
        {
            const float v = in[side][i] * kVoltageScale;
            x.fClean[side][i] = v;
            x.fAux[side][i] = v * kHalfLevel;
        }
    }
}

// The intake, one sample at a time: the circuit's voltage scale, and the gain
// element's signal (at half level) and the detector feed (each sidechain
// frame held for a whole frame of internal samples) through their sections
// (main left, right, feed left, right in four lanes). It runs inside the
// interpolation's loop, in the time the cascade's recursions leave free; the
// copies of the input the later stages read come after it (CleanCopies).
class Intake
{
public:
    Intake(Call& call, const SidechainFrames& side, int iFactor)
        : m_x(call.scratch)
        , m_f(call.f)
        , m_side(side)
        , m_iShift(iFactor == 4 ? 2 : iFactor == 2 ? 1 : 0)
        , m_fade(call.smoothing.Advance(call.s[kFeedFadeGain], call.o[kCompCtlFeedFade]))
        , m_threshold(call.smoothing.Advance(call.s[kThresholdGain], call.o[kCompCtlThresholdLevel]))
    {
        const float* cm = call.c + kCoeffMainSection;
        const float* cf = call.c + kCoeffFeedSection;
        const float* sm = call.f + kMainStates;
        const float* sf = call.f + kFeedStates;
        m_sections = Lanes1{Float4{cm[0], cm[0], cf[0], cf[0]}, Float4{cm[1], cm[1], cf[1], cf[1]},
                            Float4{cm[2], cm[2], cf[2], cf[2]}, Float4{sm[0], sm[1], sf[0], sf[1]}};
    }

    // Sample i of the input (left, right in lanes 0 and 1).
    void Tick(int i, Float4 in)
    {
        CompressorKernelScratch& x = m_x;
        const Float4 h = (in * kVoltageScale) * kHalfLevel;
        const Float4 feed = m_fade.Apply(i, Pair(m_side.p[0], m_side.p[1], i >> m_iShift) * kFeedScale);
        const Float4 y = m_sections.Tick(Float4{h[0], h[1], feed[0], feed[1]});
        Unpair(y, x.fMain[0], x.fMain[1], i);
        Unpair(m_threshold.Apply(i, Float4{y[2], y[3], 0, 0}), x.fFeed[0], x.fFeed[1], i);
    }

    void Finish()
    {
        float* sm = m_f + kMainStates;
        float* sf = m_f + kFeedStates;
        sm[0] = m_sections.s[0];
        sm[1] = m_sections.s[1];
        sf[0] = m_sections.s[2];
        sf[1] = m_sections.s[3];
        Section1::FlushStates(sm);
        Section1::FlushStates(sf);
    }

private:
    CompressorKernelScratch& m_x;
    float* m_f;
    SidechainFrames m_side;
    int m_iShift; // internal samples to host frames
    BlockRamp m_fade, m_threshold;
    Lanes1 m_sections;
};

// Input level meters on the input (A, B) and the input clip detector on its
// half-level copy.
// bWide: the AVX2 build's, eight samples at a time.
template <bool bWide>
void InputMeters(Call& call, const float* A, const float* B)
{
    const int N = call.N;
    CompressorKernelScratch& x = call.scratch;
    constexpr WideHold kLevels = bWide ? WideHold::kLevels : WideHold::kNone;
    call.m[kCompMeterInputL] = HoldPeaks<kLevels>(call.s, kInputHoldL, 2, call.iHold100, A, N);
    call.m[kCompMeterInputR] = HoldPeaks<kLevels>(call.s, kInputHoldR, 2, call.iHold100, B, N);
    float* pClip = x.fSide[1]; // the sidechain is not read again
    if constexpr (bWide)
        WideClipReadings<4>(call.c + kCoeffInputClip, x.fAux[0], x.fAux[1], kClipScale, pClip, N);
    else
        ClipReadings<4>(call.c + kCoeffInputClip, x.fAux[0], x.fAux[1], kClipScale, pClip, N);
    call.m[kCompMeterInputClip] = comp::Follow(call.s[kInputClipFollower], pClip, N, call.fKs);
}

// The loop's smoothed settings and states in and out of the kernel state.
[[gnu::always_inline]] inline void LoadLoop(comp::FeedbackLoop& loop, const float* s, const float* f)
{
    using L = comp::FeedbackLoop;
    auto pair = [](const float* p) { return Float4{p[0], p[1], 0, 0}; };
    loop.settings[L::kSwitch] = pair(s + kSwitch);
    loop.settings[L::kDrive] = pair(s + kDrive);
    loop.settings[L::kPositiveBias] = pair(s + kPositiveBias);
    loop.settings[L::kNegativeBias] = pair(s + kNegativeBias);
    loop.settings[L::kEnvelopeGain] = pair(s + kEnvelopeGain);
    loop.settings[L::kAmplifierDrive] = pair(s + kAmplifierDrive);
    for (int j = 0; j < 3; ++j)
    {
        loop.settings[L::kPositive0 + j] = Float4{s[kPositiveCoeff + j], s[kPositiveCoeff + 3 + j], 0, 0};
        loop.settings[L::kNegative0 + j] = Float4{s[kNegativeCoeff + j], s[kNegativeCoeff + 3 + j], 0, 0};
    }
    loop.settings[L::kVoltageGain] = Float4{s[kControlVoltageGain], s[kControlVoltageGain], 0, 0};
    loop.detectorState = pair(f + kDetectorStates);
    loop.rectifierState = Float4{f[kPositiveStates], f[kPositiveStates + 1], f[kNegativeStates], f[kNegativeStates + 1]};
    auto finite = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    loop.envelope = Float4{finite(s[kEnvelope]), finite(s[kEnvelope + 1]), 0, 0};
    loop.voltageState = f[kControlVoltageState];
    loop.gain = std::isfinite(s[kGain]) ? s[kGain] : 1.0f;
}

void StoreLoop(const comp::FeedbackLoop& loop, float* s, float* f)
{
    using L = comp::FeedbackLoop;
    for (int side = 0; side < 2; ++side)
    {
        s[kSwitch + side] = loop.settings[L::kSwitch][side];
        s[kDrive + side] = loop.settings[L::kDrive][side];
        s[kPositiveBias + side] = loop.settings[L::kPositiveBias][side];
        s[kNegativeBias + side] = loop.settings[L::kNegativeBias][side];
        s[kEnvelopeGain + side] = loop.settings[L::kEnvelopeGain][side];
        s[kAmplifierDrive + side] = loop.settings[L::kAmplifierDrive][side];
        for (int j = 0; j < 3; ++j)
        {
            s[kPositiveCoeff + 3 * side + j] = loop.settings[L::kPositive0 + j][side];
            s[kNegativeCoeff + 3 * side + j] = loop.settings[L::kNegative0 + j][side];
        }
        f[kDetectorStates + side] = loop.detectorState[side];
        f[kPositiveStates + side] = loop.rectifierState[side];
        f[kNegativeStates + side] = loop.rectifierState[2 + side];
        const float e = loop.envelope[side];
        s[kEnvelope + side] = std::isfinite(e) ? e : 0.0f;
    }
    s[kControlVoltageGain] = loop.settings[L::kVoltageGain][0];
    f[kControlVoltageState] = loop.voltageState;
    s[kGain] = loop.gain;
}

// The wet path after the gain element, one sample at a time, all its
// recursive sections at once: DC block, the gain-stage trim, the coupling
// sections with the clean tap of "Bypass" between them; beside it the
// clean-clip detector's filter on the unprocessed copy. The clean or
// saturated branch and the output trim follow for the whole call (Branches).
// Writes the trimmed output to A and B; the DC-blocked signal (for the ladder),
// the clean-clip filter's output and the untrimmed output go to Feed, Main and
// Aux for the meters, each sample after that array's sample has been read.
class WetPath
{
public:
    WetPath(Call& call, float* A, float* B)
        : m_x(call.scratch)
        , m_f(call.f)
        , m_A(A)
        , m_B(B)
        , m_trim(call.smoothing.Advance(call.s[kTrimGain], call.o[kCompCtlTrim]))
        , m_cleanTap(call.smoothing.Advance(call.s[kCleanTapGain], call.o[kCompCtlCleanTap]))
        , m_cleanBranch(call.smoothing.Advance(call.s[kCleanBranchGain], call.o[kCompCtlCleanBranch]))
        , m_saturated(call.smoothing.Advance(call.s[kSaturatedBranchGain], call.o[kCompCtlSaturatedBranch]))
        , m_dc(LoadSection1(call.c + kCoeffDcBlock, call.f + kDcBlockStates))
        , m_tone1(LoadSection1(call.c + kCoeffToneFirst, call.f + kToneFirstStates))
        , m_tone2(LoadSection1(call.c + kCoeffToneSecond, call.f + kToneSecondStates))
        , m_cc(call.c + kCoeffCleanClipFilter)
        , m_pCurve(call.c + kCoeffSaturation)
    {
        const float* sc = call.f + kCleanClipStates;
        m_clean1 = Float4{sc[0], sc[1], 0, 0};
        m_clean2 = Float4{sc[2], sc[3], 0, 0};
    }

    // Sample i of the gain element's output.
    void Tick(int i, Float4 in)
    {
        CompressorKernelScratch& x = m_x;
        const Float4 blocked = m_dc.Tick(in);
        Unpair(blocked, x.fFeed[0], x.fFeed[1], i);
        const Float4 clean = Pair(x.fClean[0], x.fClean[1], i);
        // DeltaSection<2>::Tick of the clean-clip filter.
        const float* cc = m_cc;
        const Float4 cy = circuit::Splat(cc[0]) * clean + m_clean1;
        m_clean1 = circuit::Splat(cc[3]) * cy + (circuit::Splat(cc[1]) * clean + (m_clean1 + m_clean2));
        m_clean2 = circuit::Splat(cc[4]) * cy + (circuit::Splat(cc[2]) * clean + m_clean2);
        Unpair(cy, x.fMain[0], x.fMain[1], i);
        const Float4 first = m_tone1.Tick(m_trim.Apply(i, blocked * kWetTrim));
        const Float4 second = m_tone2.Tick(m_cleanTap.Apply(i, clean * kCleanTapScale) + first);
        Unpair(second, x.fAux[0], x.fAux[1], i);
    }

    // After the loop, the branches on the coupling section's output in Aux,
    // many samples at once: the saturated one through the amplifier's curve
    // and the clean one, summed into Aux; trimmed into A and B.
    template <bool bWide>
    void Branches(int N)
    {
        CompressorKernelScratch& x = m_x;
        float* pOut[2] = {m_A, m_B};
        for (int side = 0; side < 2; ++side)
        {
            float* pAux = x.fAux[side];
            int i = 0;
            if constexpr (bWide)
                for (; i + 8 <= N; i += 8)
                    WideBranches(pAux + i, pOut[side] + i, i);
            for (; i + 4 <= N; i += 4)
                Branches4(pAux + i, pOut[side] + i, i);
            if (i < N)
            {
                alignas(16) float aux[4] = {}, out[4];
                std::copy(pAux + i, pAux + N, aux);
                Branches4(aux, out, i);
                std::copy(aux, aux + (N - i), pAux + i);
                std::copy(out, out + (N - i), pOut[side] + i);
            }
        }
    }

    void Finish()
    {
        StoreSection1(m_dc, m_f + kDcBlockStates);
        StoreSection1(m_tone1, m_f + kToneFirstStates);
        StoreSection1(m_tone2, m_f + kToneSecondStates);
        float* sc = m_f + kCleanClipStates;
        sc[0] = m_clean1[0];
        sc[1] = m_clean1[1];
        sc[2] = m_clean2[0];
        sc[3] = m_clean2[1];
        Section2::FlushStates(sc);
    }

private:
    // Samples i .. i + 3 of one channel, in place in pAux, trimmed to pOut.
    void Branches4(float* pAux, float* pOut, int i) const
    {
        Float4 clean = Load4(pAux);
        Float4 saturated = comp::CentredLookup4(m_pCurve, kAmplifierHalfWidth, comp::kAmplifierScale, clean);
        m_saturated.ApplyRun(i, saturated);
        m_cleanBranch.ApplyRun(i, clean);
        const Float4 sum = saturated + clean;
        Store4(pAux, sum);
        Store4(pOut, sum * kOutputTrim);
    }

    // The same for samples i .. i + 7 (the AVX2 build's).
    [[gnu::target("avx2,fma")]] void WideBranches(float* pAux, float* pOut, int i) const
    {
        Float8 clean, saturated;
        std::memcpy(&clean, pAux, sizeof clean);
        WideCentredReadings(m_pCurve, kAmplifierHalfWidth, comp::kAmplifierScale, pAux, saturated);
        m_saturated.ApplyRun(i, saturated);
        m_cleanBranch.ApplyRun(i, clean);
        const Float8 sum = saturated + clean;
        const Float8 out = sum * kOutputTrim;
        std::memcpy(pAux, &sum, sizeof sum);
        std::memcpy(pOut, &out, sizeof out);
    }

    CompressorKernelScratch& m_x;
    float* m_f;
    float* m_A;
    float* m_B;
    BlockRamp m_trim, m_cleanTap, m_cleanBranch, m_saturated;
    Lanes1 m_dc, m_tone1, m_tone2;
    const float* m_cc;
    const float* m_pCurve;
    Float4 m_clean1, m_clean2;
};

// The feedback loop: the gain found at a sample scales the main signal and the
// detector feed of the next. The scaled main signal goes through the wet path
// inside the loop, in the time the loop's dependent path leaves free; the LEDs
// read the loop's gains afterwards. bWide: the AVX2 build's loop.
template <bool bWide>
void GainAndWetPath(Call& call, float* A, float* B)
{
    const int N = call.N;
    CompressorKernelScratch& x = call.scratch;
    comp::FeedbackLoop loop;
    LoadLoop(loop, call.s, call.f);
    float* pGains = x.fSide[0]; // the sidechain is not read again
    WetPath wet(call, A, B);
    loop.Run<bWide>(call.c, call.o, call.k, x.fFeed[0], x.fFeed[1], pGains, N,
                    [&](int i, float g) { wet.Tick(i, Pair(x.fMain[0], x.fMain[1], i) * g); });
    wet.Finish();
    wet.Branches<bWide>(N);
    StoreLoop(loop, call.s, call.f);
    int i = 0;
    if constexpr (bWide)
        for (; i + 8 <= N; i += 8)
            WideCentredLookup(call.c + kCoeffLedCurve, kLedHalfWidth, 1.0f, pGains + i, pGains + i);
    for (; i + 4 <= N; i += 4)
        Store4(pGains + i, comp::CentredLookup4(call.c + kCoeffLedCurve, kLedHalfWidth, 1.0f, Load4(pGains + i)));
    for (; i < N; ++i)
        pGains[i] = comp::CentredLookup(call.c + kCoeffLedCurve, kLedHalfWidth, 1.0f, pGains[i]);
    call.m[kCompMeterGainReduction] = std::fabs(loop.gain);
    constexpr WideHold kSteps = bWide ? WideHold::kSteps : WideHold::kNone; // the LEDs' levels are steps
    call.m[kCompMeterGRLeds] = HoldPeaks<kSteps>(call.s, kLedHold, 1, call.iHold50, pGains, N);
}

// The meters of the wet path: the Toasty/Warm ladder and gain-reduction clip
// on the DC-blocked signal, the clean-clip detector, the output clip indicator
// on the untrimmed sum and the output levels on the trimmed one. bWide: the
// AVX2 build's.
template <bool bWide>
void WetMeters(Call& call, const float* A, const float* B)
{
    const int N = call.N;
    CompressorKernelScratch& x = call.scratch;
    float* pLadder = x.fSide[0];
    if constexpr (bWide)
        WideClipReadings<16>(call.c + kCoeffToastyLadder, x.fFeed[0], x.fFeed[1], kLadderScale, pLadder, N);
    else
        ClipReadings<16>(call.c + kCoeffToastyLadder, x.fFeed[0], x.fFeed[1], kLadderScale, pLadder, N);
    constexpr WideHold kSteps = bWide ? WideHold::kSteps : WideHold::kNone;
    constexpr WideHold kLevels = bWide ? WideHold::kLevels : WideHold::kNone;
    call.m[kCompMeterToastyWarm] = HoldPeaks<kSteps>(call.s, kLadderHold, 1, call.iHold50, pLadder, N);
    if constexpr (bWide)
    {
        WideClipGainReduction(call.c + kCoeffGainReductionClip, pLadder, N);
        WideClipReadings<4>(call.c + kCoeffCleanClip, x.fMain[0], x.fMain[1], kClipScale, x.fMain[0], N);
        WideClipReadings<4>(call.c + kCoeffOutputClip, x.fAux[0], x.fAux[1], kClipScale, x.fAux[0], N);
        float* const pStates[3] = {call.s + kGainRedClipFollower, call.s + kCleanClipFollower,
                                   call.s + kOutputClipFollower};
        const float* const pInputs[3] = {pLadder, x.fMain[0], x.fAux[0]};
        FollowThree(pStates, pInputs, N, call.fKs);
        call.m[kCompMeterGainRedClip] = *pStates[0];
        call.m[kCompMeterCleanClip] = *pStates[1];
        call.m[kCompMeterOutputClip] = *pStates[2];
    }
    else
    {
        ClipGainReduction(call.c + kCoeffGainReductionClip, pLadder, N);
        call.m[kCompMeterGainRedClip] = comp::Follow(call.s[kGainRedClipFollower], pLadder, N, call.fKs);
        ClipReadings<4>(call.c + kCoeffCleanClip, x.fMain[0], x.fMain[1], kClipScale, x.fMain[0], N);
        call.m[kCompMeterCleanClip] = comp::Follow(call.s[kCleanClipFollower], x.fMain[0], N, call.fKs);
        ClipReadings<4>(call.c + kCoeffOutputClip, x.fAux[0], x.fAux[1], kClipScale, x.fAux[0], N);
        call.m[kCompMeterOutputClip] = comp::Follow(call.s[kOutputClipFollower], x.fAux[0], N, call.fKs);
    }
    call.m[kCompMeterOutputL] = HoldPeaks<kLevels>(call.s, kOutputHoldL, 2, call.iHold100, A, N);
    call.m[kCompMeterOutputR] = HoldPeaks<kLevels>(call.s, kOutputHoldR, 2, call.iHold100, B, N);
}

} // namespace

CompressorKernelRecord MakeCompressorKernelRecord(double fSampleRateHz, int iOversampling)
{
    const double fInternalRateHz = fSampleRateHz * iOversampling;
    CompressorKernelRecord record;
    record.iOversampling = iOversampling;
    record.iCapacity = kCompressorScratchSamples / iOversampling;
    record.frame = circuit::MakeFrameRateConstants(fSampleRateHz);
    record.fKs = circuit::SmoothingPole(fInternalRateHz);
    record.iHold100 = static_cast<int>(std::lround(0.1 * fInternalRateHz));
    record.iHold50 = static_cast<int>(std::lround(0.05 * fInternalRateHz));
    if (iOversampling == 1)
    {
        record.iCoeffOffset = kHostRateShift;
        record.iStateOffset = kHostRateStateShift;
        record.iSectionOffset = kHostRateSectionShift;
    }
    return record;
}

namespace
{

// One piece of a call: the stages between the frame's input and output.
template <bool bWide>
[[gnu::always_inline]] inline void RunStages(const KernelContext& ctx, const CompressorKernelRecord& record,
                                             CompressorKernelScratch& scratch, float* A, float* B, int n, bool bReset,
                                             int iOffset)
{
    const int iFactor = record.iOversampling;
    const int N = n * iFactor;
    Call call{ctx.ModelVector0 - record.iCoeffOffset,
              ctx.ModelVector1 - record.iStateOffset,
              ctx.ModelVector7 - record.iSectionOffset,
              ctx.ModelVector4,
              ctx.ModelVector5,
              N,
              bReset ? 0.0f : record.fKs,
              record.fKs,
              record.iHold100,
              record.iHold50,
              BlockSmoothing(record.fKs, N, bReset),
              scratch};
    Intake intake(call, SidechainIntake(ctx, iOffset, n, call), iFactor);
    if (iFactor > 1)
        circuit::ResamplerCascade<5>::Interpolate(call.c + kCoeffAntiImaging, call.f + kAntiImagingStates, A, B, n,
                                                  iFactor, [&](int i, Float4 y) { intake.Tick(i, y); });
    else
        for (int i = 0; i < N; ++i)
            intake.Tick(i, Pair(A, B, i));
    intake.Finish();
    CleanCopies(call, A, B);
    InputMeters<bWide>(call, A, B);
    GainAndWetPath<bWide>(call, A, B);
    WetMeters<bWide>(call, A, B);
    if (iFactor > 1)
        circuit::ResamplerCascade<6>::Decimate(call.c + kCoeffDecimation, call.f + kDecimationStates, A, B, n,
                                               iFactor);
    else // of the band-limiting cascade only its output high-pass remains
        circuit::ResamplerCascade<1>::Run(call.c + kCoeffDecimation, call.f + kDecimationStates, A, B, n);
    Scale(A, n, ctx.fGain);
    Scale(B, n, ctx.fGain);
}

void BaselineStages(const KernelContext& ctx, const CompressorKernelRecord& record, CompressorKernelScratch& scratch,
                    float* A, float* B, int n, bool bReset, int iOffset)
{
    RunStages<false>(ctx, record, scratch, A, B, n, bReset, iOffset);
}

// The same with every stage inlined and built for AVX2 with FMA: the fused
// multiply-adds shorten the feedback loop's path and the sections'
// arithmetic.
[[gnu::target("avx2,fma"), gnu::flatten]] void WideStages(const KernelContext& ctx,
                                                          const CompressorKernelRecord& record,
                                                          CompressorKernelScratch& scratch, float* A, float* B, int n,
                                                          bool bReset, int iOffset)
{
    RunStages<true>(ctx, record, scratch, A, B, n, bReset, iOffset);
}

// The AVX2 build again where the processor has AVX-512VL: its thirty-two
// vector registers hold what the loop otherwise spills to the stack every
// sample. Vectors stay at most 256 bits wide.
[[gnu::target("avx2,fma,avx512f,avx512vl,prefer-vector-width=256"), gnu::flatten]] void WideStagesAvx512(
    const KernelContext& ctx, const CompressorKernelRecord& record, CompressorKernelScratch& scratch, float* A,
    float* B, int n, bool bReset, int iOffset)
{
    RunStages<true>(ctx, record, scratch, A, B, n, bReset, iOffset);
}

using StagesBuild = void (*)(const KernelContext&, const CompressorKernelRecord&, CompressorKernelScratch&, float*,
                             float*, int, bool, int);

void RunKernel(const KernelContext& ctx, const CompressorKernelRecord& record, StagesBuild stages)
{
    auto* pScratch = static_cast<CompressorKernelScratch*>(ctx.Scratch);
    if (!pScratch || ctx.FrameCount <= 0)
        return;
    circuit::FrameConfig config;
    config.rates = record.frame;
    config.iCapacity = record.iCapacity;
    config.bDryDelay = record.iOversampling > 1; // the resamplers' 4-frame latency
    config.iActivitySlot = kCompMeterActivity;
    config.bSidechainActivity = true;
    const circuit::FrameBuffers buffers = circuit::BuffersOf(*pScratch);
    circuit::RunKernelFrame(ctx, config, buffers, [&](float* A, float* B, int n, bool bReset, int iOffset) {
        stages(ctx, record, *pScratch, A, B, n, bReset, iOffset);
    });
}

StagesBuild StagesOf(CompressorKernelBuild build)
{
    switch (build)
    {
    case CompressorKernelBuild::kBaseline:
        break;
    case CompressorKernelBuild::kWide:
        return WideStages;
    case CompressorKernelBuild::kWideAvx512:
        return WideStagesAvx512;
    }
    return BaselineStages;
}

// The widest the processor has.
CompressorKernelBuild WidestBuild()
{
    for (CompressorKernelBuild build : {CompressorKernelBuild::kWideAvx512, CompressorKernelBuild::kWide})
        if (CompressorKernelBuildAvailable(build))
            return build;
    return CompressorKernelBuild::kBaseline;
}

// Chosen once, when the library loads.
const StagesBuild kChosenStages = StagesOf(WidestBuild());

} // namespace

bool CompressorKernelBuildAvailable(CompressorKernelBuild build)
{
    if (build == CompressorKernelBuild::kBaseline)
        return true;
    __builtin_cpu_init();
    const bool bWide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (build == CompressorKernelBuild::kWide)
        return bWide;
    return bWide && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}

void RunCompressorBlockKernel(const KernelContext& ctx, const CompressorKernelRecord& record)
{
    RunKernel(ctx, record, kChosenStages);
}

void RunCompressorBlockKernel(const KernelContext& ctx, const CompressorKernelRecord& record,
                              CompressorKernelBuild build)
{
    const bool bAvailable = CompressorKernelBuildAvailable(build);
    RunKernel(ctx, record, StagesOf(bAvailable ? build : CompressorKernelBuild::kBaseline));
}

[[gnu::target("avx2,fma")]] void CompressorWideClipReadings(int iBreakpoints, const float* pTable, const float* pLeft,
                                                            const float* pRight, float fScale, float* pOut, int N)
{
    if (iBreakpoints == 4)
        WideClipReadings<4>(pTable, pLeft, pRight, fScale, pOut, N);
    else
        WideClipReadings<16>(pTable, pLeft, pRight, fScale, pOut, N);
}

[[gnu::target("avx2,fma")]] void CompressorWideFollowThree(float* const pStates[3], const float* const pInputs[3], int N,
                                                           float k)
{
    FollowThree(pStates, pInputs, N, k);
}
