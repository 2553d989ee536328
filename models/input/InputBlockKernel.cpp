#include "models/input/InputBlockKernel.h"

#include "models/common/CircuitKernelFrame.h"
#include "models/common/Float4.h"
#include "models/input/InputLookup.h"

#include <cmath>
#include <limits>

namespace Quorvel {

namespace {

constexpr float kSignalThreshold = 5e-8f; // signal present above this
constexpr float kIdleThreshold = 0.5f;    // activity below this: idle
constexpr float kWetZero = 1.192e-7f;     // a wet weight below this counts as zero
constexpr float kNegligible = 1e-30f;     // increments, weights and states
// A smoothed position this close to the control kernel's takes it: the
// control kernel sees no change below the same distance.
constexpr float kPositionArrived = circuit::kChangeThreshold;

// Offsets inside one filter's run of smoothed values (value table 2) and of
// control outputs (value table 5), in the same order: bypass weight, b0..b3,
// a1..a3, filter weight.
constexpr int kSmoothedOffset[kOutFilterFloats] = {0, 2, 3, 4, 5, 6, 7, 8, 16};

// A weight held constant over the block at 0 or 1 is skipped or copied rather
// than multiplied, which keeps a switched-off filter bit-transparent.
enum class WeightUse : uint8_t
{
    Scale,
    Zero,
    One,
};

// One filter's smoothed values over a block: value at sample n is
// start + (n + 1) * delta.
struct FilterRamp
{
    float afStart[kOutFilterFloats];
    float afDelta[kOutFilterFloats];
    WeightUse eBypass;
    WeightUse eFilter;
    bool bSteady; // every delta is zero
    // Set when a moving lookup position crosses into another row pair in
    // this block: the coefficients at sample n are then the rows at
    // fPosition + (n + 1) * fPositionDelta (RowGlide), the last sample takes
    // pEnd, the stored end set, and the coefficient deltas above are unused.
    bool bGlide;
    float fPosition;
    float fPositionDelta;
    const float* pEnd;
    const InputFilterLayout* pLayout;
};

using circuit::Splat;

// Left and right advance together in lanes 0 and 1 (lanes 2 and 3 idle): the
// two channels share every coefficient and weight.
struct SectionState
{
    Float4 s0, s1, s2;
};

// Coefficients of one section: b0..b3, a1..a3.
struct Section
{
    Float4 b0, b1, b2, b3, a1, a2, a3;
};

inline Section SectionAt(const float* c)
{
    return Section{Splat(c[0]), Splat(c[1]), Splat(c[2]), Splat(c[3]), Splat(c[4]), Splat(c[5]), Splat(c[6])};
}

// H(w) = (b0 w^3 + b1 w^2 + b2 w + b3) / (w^3 - a1 w^2 - a2 w - a3), w = z - 1:
// each state integrates the next one plus the weighted input and output.
inline Float4 RunSection(SectionState& st, const Section& c, Float4 u)
{
    const Float4 y = c.b0 * u + st.s0;
    const Float4 s0 = c.a1 * y + (c.b1 * u + (st.s0 + st.s1));
    const Float4 s1 = c.a2 * y + (c.b2 * u + (st.s1 + st.s2));
    st.s2 = c.a3 * y + (c.b3 * u + st.s2);
    st.s0 = s0;
    st.s1 = s1;
    return y;
}

// A stage's output: bypass weight * input + filter weight * filtered.
inline Float4 MixStage(Float4 u, Float4 y, float beta, float phi, WeightUse eBeta, WeightUse ePhi)
{
    if (ePhi == WeightUse::Zero)
        return eBeta == WeightUse::One ? u : (eBeta == WeightUse::Zero ? Splat(0.0f) : Splat(beta) * u);
    const Float4 fy = ePhi == WeightUse::One ? y : Splat(phi) * y;
    if (eBeta == WeightUse::Zero)
        return fy;
    return (eBeta == WeightUse::One ? u : Splat(beta) * u) + fy;
}

inline WeightUse ClassifyWeight(float start, float delta)
{
    if (delta != 0.0f)
        return WeightUse::Scale;
    if (std::fabs(start - 1.0f) <= kNegligible)
        return WeightUse::One;
    if (std::fabs(start) <= kNegligible)
        return WeightUse::Zero;
    return WeightUse::Scale;
}

// Moves smoothed value m of one filter a block's worth along its one-pole
// towards the target; on a first update (r = 1) it starts at the target.
inline void SmoothValue(FilterRamp& ramp, int m, float* pSmoothed, const float* pTargets, float r,
                        float decayK, float invN)
{
    float& stored = pSmoothed[kSmoothedOffset[m]];
    const float target = pTargets[m];
    const float start = target * r + stored * (1.0f - r);
    float end = (start - target) * decayK + target;
    // Near the target the one-pole step rounds back onto the start value
    // and would stop an ulp or so short for good (a bypass weight of
    // 0.99999994 is not transparent); take the target there.
    if (end == start)
        end = target;
    stored = end;
    float delta = (end - start) * invN;
    if (!(std::fabs(delta) > kNegligible))
        delta = 0.0f;
    ramp.afStart[m] = start;
    ramp.afDelta[m] = delta;
    ramp.bSteady = ramp.bSteady && delta == 0.0f;
}

// Moves one filter's smoothed values, weights and coefficients, a block's
// worth along their one-pole towards the targets.
FilterRamp SmoothFilter(float* pSmoothed, const float* pTargets, float r, float decayK,
                        float invN)
{
    FilterRamp ramp;
    ramp.bSteady = true;
    ramp.bGlide = false;
    for (int m = 0; m < kOutFilterFloats; ++m)
        SmoothValue(ramp, m, pSmoothed, pTargets, r, decayK, invN);
    ramp.eBypass = ClassifyWeight(ramp.afStart[0], ramp.afDelta[0]);
    ramp.eFilter = ClassifyWeight(ramp.afStart[8], ramp.afDelta[8]);
    return ramp;
}

// The same one-pole moving the filter's lookup position instead of its
// coefficients: during a move the target sweeps the rows, and a blend of rows
// from across the sweep can leave the stable region (stable third-order
// denominators are not a convex set), while every lookup, a blend of two
// neighbouring rows, is stable. The weights are smoothed as before.
FilterRamp GlideFilter(float* pSmoothed, float& position, const float* pTargets, float target,
                       const float* pTable, const InputFilterLayout& layout, float r,
                       float decayK, float invN)
{
    FilterRamp ramp;
    ramp.bSteady = true;
    ramp.bGlide = false;
    ramp.pLayout = &layout;
    float* coeffs = pSmoothed + kSmoothedOffset[1];
    SmoothValue(ramp, 0, pSmoothed, pTargets, r, decayK, invN);
    SmoothValue(ramp, 8, pSmoothed, pTargets, r, decayK, invN);
    ramp.eBypass = ClassifyWeight(ramp.afStart[0], ramp.afDelta[0]);
    ramp.eFilter = ClassifyWeight(ramp.afStart[8], ramp.afDelta[8]);

    if (r != 0.0f || position == target) {
        // Arrived (or jumping there): the control kernel's row, exactly.
        position = target;
        for (int m = 0; m < 7; ++m) {
            coeffs[m] = pTargets[1 + m];
            ramp.afStart[1 + m] = coeffs[m];
            ramp.afDelta[1 + m] = 0.0f;
        }
        return ramp;
    }
    float end = (position - target) * decayK + target;
    // Within the arrival distance, stalled on rounding, or not a number:
    // take the target.
    if (end == position || !(std::fabs(end - target) > kPositionArrived))
        end = target;
    ramp.bSteady = false;
    ramp.fPosition = position;
    ramp.fPositionDelta = (end - position) * invN;
    ramp.pEnd = coeffs;
    for (int m = 0; m < 7; ++m)
        ramp.afStart[1 + m] = coeffs[m];
    if (end == target) {
        for (int m = 0; m < 7; ++m)
            coeffs[m] = pTargets[1 + m];
    } else {
        LookupInputRows(pTable, layout, end, coeffs, coeffs + 4);
    }
    // Within one row pair the rows are a straight line in the position, so
    // the usual per-sample ramp follows them; a block that crosses pairs
    // follows them stretch by stretch (RowGlide).
    const InputRowPoint from = LocateInputRows(pTable, layout, position);
    const InputRowPoint to = LocateInputRows(pTable, layout, end);
    ramp.bGlide = from.iCurvePiece != to.iCurvePiece || from.k != to.k;
    for (int m = 0; m < 7; ++m)
        ramp.afDelta[1 + m] = (coeffs[m] - ramp.afStart[1 + m]) * invN;
    position = end;
    return ramp;
}

// True when the smoothed coefficients sit exactly on the rows at the control
// kernel's position: from there on the position can be smoothed instead.
bool OnItsRow(const float* pSmoothed, const float* pTargets, float position, const float* pTable,
              const InputFilterLayout& layout)
{
    float row[7];
    LookupInputRows(pTable, layout, position, row, row + 4);
    for (int m = 0; m < 7; ++m)
        if (!(pSmoothed[kSmoothedOffset[1 + m]] == pTargets[1 + m] && pTargets[1 + m] == row[m]))
            return false;
    return true;
}

// The bypass ramp: from its stored value towards the target by one step per
// sample, clamped there.
struct BypassRamp
{
    float fStart;
    float fStep; // signed
    float fTarget;
    bool bConstant;

    float At(int n) const
    {
        if (bConstant)
            return fTarget;
        const float v = fStart + static_cast<float>(n + 1) * fStep;
        return fStep > 0.0f ? std::fmin(v, fTarget) : std::fmax(v, fTarget);
    }
};

// True when the wet input u = x * g of either channel exceeds the threshold.
// A channel stops being scanned at its first loud sample.
bool WetInputPresent(const float* inL, const float* inR, const BypassRamp& bypass, int n)
{
    if (bypass.bConstant) {
        const float g = 1.0f - bypass.fTarget;
        for (int i = 0; i < n; ++i)
            if (std::fabs(inL[i] * g) > kSignalThreshold)
                return true;
        for (int i = 0; i < n; ++i)
            if (std::fabs(inR[i] * g) > kSignalThreshold)
                return true;
        return false;
    }
    for (int i = 0; i < n; ++i) {
        const float g = 1.0f - bypass.At(i);
        if (std::fabs(inL[i] * g) > kSignalThreshold || std::fabs(inR[i] * g) > kSignalThreshold)
            return true;
    }
    return false;
}

inline void WriteFrame(float* outL, float* outR, int n, float left, float right)
{
    if (outR) {
        outL[n] = left;
        outR[n] = right;
    } else {
        outL[n] = left + right;
    }
}

struct ChannelStates
{
    SectionState low;
    SectionState high;
};

inline Float4 MaxAbs(Float4 level, Float4 v)
{
    typedef int Int4 __attribute__((vector_size(16)));
    const Float4 a = (Float4)((Int4)v & Int4{0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff});
    return a > level ? a : level; // a NaN never raises the level
}

// One frame's weights: bypass ramp b, wet weight g and the stage weights.
struct FrameWeights
{
    float b, g;
    float betaL, phiL; // low-cut stage
    float betaH, phiH; // high-cut stage
};

// One stereo frame: wet input, low-cut stage, high-cut stage, bypass mix.
// Raises level to the larger wet output.
inline void RunFrame(ChannelStates& st, const Section& secL, const Section& secH,
                     const FrameWeights& w, const FilterRamp& low, const FilterRamp& high,
                     const float* inL, const float* inR, float* outL, float* outR, int i,
                     Float4& level)
{
    const Float4 x = circuit::StereoLanes(inL[i], inR[i]);
    const Float4 u = x * Splat(w.g);
    const Float4 q = MixStage(u, RunSection(st.low, secL, u), w.betaL, w.phiL, low.eBypass, low.eFilter);
    const Float4 r = MixStage(q, RunSection(st.high, secH, q), w.betaH, w.phiH, high.eBypass, high.eFilter);
    level = MaxAbs(level, r);
    const Float4 out = x * Splat(w.b) + r * Splat(w.g);
    WriteFrame(outL, outR, i, out[0], out[1]);
}

// The larger of the two channels' levels.
inline float StereoLevel(Float4 level)
{
    return level[1] > level[0] ? level[1] : level[0];
}

// Settled block: constant coefficients, weights and bypass. Returns the wet
// output level.
float RunSteady(const float* inL, const float* inR, float* outL, float* outR, int n,
                const BypassRamp& bypass, const FilterRamp& low, const FilterRamp& high,
                ChannelStates& states)
{
    const FrameWeights w{bypass.fTarget,   1.0f - bypass.fTarget, low.afStart[0],
                         low.afStart[8],   high.afStart[0],       high.afStart[8]};
    const Section secL = SectionAt(low.afStart + 1);
    const Section secH = SectionAt(high.afStart + 1);
    ChannelStates st = states;
    Float4 level{};
    for (int i = 0; i < n; ++i)
        RunFrame(st, secL, secH, w, low, high, inL, inR, outL, outR, i, level);
    states = st;
    return StereoLevel(level);
}

// A filter's seven coefficients over a stretch of samples: at sample i they
// are base + step (i - anchor), formed from the stretch's start at every
// sample (a running sum would drift off the stretch's end).
struct CoefficientRamp
{
    float afBase[7];
    float afStep[7];
    int iAnchor;

    void At(int i, float* c) const
    {
        const float k = static_cast<float>(i - iAnchor);
        for (int m = 0; m < 7; ++m)
            c[m] = afBase[m] + afStep[m] * k;
    }
};

// The block's ramp of a filter that does not glide: start + (i + 1) delta.
CoefficientRamp BlockCoefficientRamp(const FilterRamp& ramp)
{
    CoefficientRamp c;
    for (int m = 0; m < 7; ++m) {
        c.afBase[m] = ramp.afStart[1 + m];
        c.afStep[m] = ramp.bGlide ? 0.0f : ramp.afDelta[1 + m];
    }
    c.iAnchor = -1;
    return c;
}

// A gliding filter's coefficients through a block that crosses row pairs.
// Within one pair the rows are a straight line in the position, so each
// stretch of samples in one pair is a per-sample ramp between two exact
// lookups, reseeded where the next stretch begins; the block's last sample
// takes the stored end set.
struct RowGlide
{
    const FilterRamp& ramp;
    const float* pTable;
    int n;
    int iNext = 0; // sample of the next reseed

    float PositionAt(int i) const
    {
        return ramp.fPosition + static_cast<float>(i + 1) * ramp.fPositionDelta;
    }
    InputRowPoint PointAt(int i) const
    {
        return LocateInputRows(pTable, *ramp.pLayout, PositionAt(i));
    }
    void RowsAt(int i, float* c) const
    {
        if (i == n - 1) {
            for (int m = 0; m < 7; ++m)
                c[m] = ramp.pEnd[m];
        } else {
            LookupInputRows(pTable, *ramp.pLayout, PositionAt(i), c, c + 4);
        }
    }
    // A stretch from sample i: its rows, and the step towards the last sample
    // of the stretch (the position moves one way, so a bisection finds it).
    void Seed(int i, CoefficientRamp& stretch)
    {
        const InputRowPoint p = PointAt(i);
        int lo = i, hi = n - 1;
        while (lo < hi) {
            const int mid = (lo + hi + 1) / 2;
            const InputRowPoint q = PointAt(mid);
            if (q.iCurvePiece == p.iCurvePiece && q.k == p.k)
                lo = mid;
            else
                hi = mid - 1;
        }
        RowsAt(i, stretch.afBase);
        float e[7];
        RowsAt(lo, e);
        const float inv = lo > i ? 1.0f / static_cast<float>(lo - i) : 0.0f;
        for (int m = 0; m < 7; ++m)
            stretch.afStep[m] = (e[m] - stretch.afBase[m]) * inv;
        stretch.iAnchor = i;
        iNext = lo + 1;
    }
    // Sample i's coefficients.
    void At(int i, CoefficientRamp& stretch, float* c)
    {
        if (i == iNext)
            Seed(i, stretch);
        if (i == n - 1)
            RowsAt(i, c);
        else
            stretch.At(i, c);
    }
};

// Block with something moving: per-sample bypass, weights and coefficients.
float RunRamping(const float* inL, const float* inR, float* outL, float* outR, int n,
                 const BypassRamp& bypass, const FilterRamp& low, const FilterRamp& high,
                 const float* pTable, ChannelStates& states)
{
    CoefficientRamp rampL = BlockCoefficientRamp(low);
    CoefficientRamp rampH = BlockCoefficientRamp(high);
    RowGlide glideL{low, pTable, n};
    RowGlide glideH{high, pTable, n};
    ChannelStates st = states;
    Float4 level{};
    float cl[7], ch[7];
    for (int i = 0; i < n; ++i) {
        if (low.bGlide)
            glideL.At(i, rampL, cl);
        else
            rampL.At(i, cl);
        if (high.bGlide)
            glideH.At(i, rampH, ch);
        else
            rampH.At(i, ch);
        const float k = static_cast<float>(i + 1);
        const float b = bypass.At(i);
        const FrameWeights w{b,
                             1.0f - b,
                             low.afStart[0] + k * low.afDelta[0],
                             low.afStart[8] + k * low.afDelta[8],
                             high.afStart[0] + k * high.afDelta[0],
                             high.afStart[8] + k * high.afDelta[8]};
        RunFrame(st, SectionAt(cl), SectionAt(ch), w, low, high, inL, inR, outL, outR, i, level);
    }
    states = st;
    return StereoLevel(level);
}

// Filter states live interleaved by channel: s0 left, s0 right, s1 left, ...
void LoadStates(const float* pStates, float keep, ChannelStates& st)
{
    auto pair = [&](int k) { return circuit::StereoLanes(pStates[k] * keep, pStates[k + 1] * keep); };
    st.low = SectionState{pair(0), pair(2), pair(4)};
    st.high = SectionState{pair(6), pair(8), pair(10)};
}

// A bad sample must not stay in the recursion: non-finite states restart at 0,
// negligible ones are flushed.
inline float CleanState(float s)
{
    const float a = std::fabs(s);
    return (a >= kNegligible && a <= std::numeric_limits<float>::max()) ? s : 0.0f;
}

void StoreStates(const ChannelStates& st, float* pStates)
{
    for (int c = 0; c < 2; ++c) {
        pStates[c] = CleanState(st.low.s0[c]);
        pStates[2 + c] = CleanState(st.low.s1[c]);
        pStates[4 + c] = CleanState(st.low.s2[c]);
        pStates[6 + c] = CleanState(st.high.s0[c]);
        pStates[8 + c] = CleanState(st.high.s1[c]);
        pStates[10 + c] = CleanState(st.high.s2[c]);
    }
}

} // namespace

void RunInputBlockKernel(const InputBlockContext& ctx, const InputRateData& rate)
{
    const int n = ctx.iFrames;
    if (n < 1)
        return;
    float* smoothed = ctx.apTables[kInputSmoothed];
    float* controls = ctx.apTables[kInputControlOutputs];
    float* states = ctx.apTables[kInputFilterStates];

    // All input is read before output is written, sample by sample, so the
    // buffers may be the same.
    const float* inL = ctx.ppInputs[0];
    const float* inR = ctx.bMonoInput ? inL : ctx.ppInputs[1];
    float* outL = ctx.ppOutputs[0];
    float* outR = ctx.bMonoOutput ? nullptr : ctx.ppOutputs[1];

    const bool first = circuit::ReadIntSlot(&controls[kOutFirstUpdate]) != 0;
    circuit::WriteIntSlot(&controls[kOutFirstUpdate], 0);
    const float r = first ? 1.0f : 0.0f;

    // A parameter change holds the wake level at 1.
    const float wake = std::fmax(smoothed[kSmoothWakeLevel] - static_cast<float>(n) * rate.fWakeDecay,
                                 controls[kOutChange]);

    BypassRamp bypass;
    bypass.fStart = smoothed[kSmoothBypassRamp];
    bypass.fTarget = controls[kOutBypass];
    bypass.fStep = bypass.fStart < bypass.fTarget ? rate.fBypassStep : -rate.fBypassStep;
    bypass.bConstant = first || bypass.fStart == bypass.fTarget;
    smoothed[kSmoothBypassRamp] = bypass.At(n - 1);

    // With the bypass fully in at both ends the wet input is not scanned.
    const float gFirst = 1.0f - bypass.At(0);
    const float gLast = 1.0f - bypass.At(n - 1);
    const bool wetIn = (std::fabs(gFirst) >= kWetZero || std::fabs(gLast) >= kWetZero) &&
                       WetInputPresent(inL, inR, bypass, n);
    const float awake = wetIn ? 1.0f : wake;
    const float activity = std::fmax(first ? 1.0f : awake, 0.0f);
    ctx.apTables[kInputActivity][0] = activity;

    if (activity < kIdleThreshold) {
        // Idle: filters, smoothed values and states stay frozen; only the dry
        // part passes.
        smoothed[kSmoothWakeLevel] = awake;
        for (int i = 0; i < n; ++i) {
            const float b = bypass.At(i);
            WriteFrame(outL, outR, i, inL[i] * b, inR[i] * b);
        }
        return;
    }

    const float decayK = circuit::IntegerPower(rate.fCoeffSmoothing * (1.0f - r), n);
    const float invN = 1.0f / static_cast<float>(n);
    const float* table = ctx.apTables[kInputCoefficients];
    const float* memory = ctx.apTables[kInputControlMemory];
    const float lowTarget = memory[kMemPositions + 1];
    const float highTarget = memory[kMemPositions + 4];
    FilterRamp low, high;
    if (smoothed[kSmoothPositionsKept] == 1.0f) {
        low = GlideFilter(smoothed + kSmoothLowCut, smoothed[kSmoothLowCutPosition],
                          controls + kOutLowCut, lowTarget, table, kInputLowCutLayout, r, decayK, invN);
        high = GlideFilter(smoothed + kSmoothHighCut, smoothed[kSmoothHighCutPosition],
                           controls + kOutHighCut, highTarget, table, kInputHighCutLayout, r, decayK,
                           invN);
    } else {
        // A freshly built model smooths the coefficients until both filters
        // have settled on their rows; a first update settles them at once.
        low = SmoothFilter(smoothed + kSmoothLowCut, controls + kOutLowCut, r, decayK, invN);
        high = SmoothFilter(smoothed + kSmoothHighCut, controls + kOutHighCut, r, decayK, invN);
        if (OnItsRow(smoothed + kSmoothLowCut, controls + kOutLowCut, lowTarget, table,
                     kInputLowCutLayout) &&
            OnItsRow(smoothed + kSmoothHighCut, controls + kOutHighCut, highTarget, table,
                     kInputHighCutLayout)) {
            smoothed[kSmoothLowCutPosition] = lowTarget;
            smoothed[kSmoothHighCutPosition] = highTarget;
            smoothed[kSmoothPositionsKept] = 1.0f;
        }
    }

    ChannelStates st;
    LoadStates(states, 1.0f - r, st);
    const float wetOut = (bypass.bConstant && low.bSteady && high.bSteady)
                             ? RunSteady(inL, inR, outL, outR, n, bypass, low, high, st)
                             : RunRamping(inL, inR, outL, outR, n, bypass, low, high, table, st);
    StoreStates(st, states);

    smoothed[kSmoothWakeLevel] = (wetIn || wetOut > kSignalThreshold) ? 1.0f : wake;
}

void InputBlockKernel44a(const InputBlockContext& ctx) { RunInputBlockKernel(ctx, kInputRateData[0]); }
void InputBlockKernel48a(const InputBlockContext& ctx) { RunInputBlockKernel(ctx, kInputRateData[1]); }
void InputBlockKernel88a(const InputBlockContext& ctx) { RunInputBlockKernel(ctx, kInputRateData[2]); }
void InputBlockKernel96a(const InputBlockContext& ctx) { RunInputBlockKernel(ctx, kInputRateData[3]); }
void InputBlockKernel176a(const InputBlockContext& ctx) { RunInputBlockKernel(ctx, kInputRateData[4]); }
void InputBlockKernel192a(const InputBlockContext& ctx) { RunInputBlockKernel(ctx, kInputRateData[5]); }

} // namespace Quorvel
