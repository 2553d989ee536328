#pragma once

// StableSectionGlide: moves a third-order delta section (group D, b1..b3,
// a1..a3, as DeltaSection<3>) towards a new set so that every set on the way
// is stable. A straight line between two stable third-order denominators can
// leave the stable region (that region is not convex), so the section runs as
// a first-order and a second-order term in parallel,
//   H = D + r / (d - p) + (e1 d + e0) / (d^2 - g1 d - g0),
// whose stable denominators are convex sets: a straight ramp between two
// stable parallel sets stays stable. Between blocks the set is smoothed in
// coordinates of its bilinear analog equivalent (see GlideCoordinates), where
// every point is stable and a move keeps the damping and the gains of its ends.

#include "models/common/CircuitKernelFrame.h"

namespace circuit
{

// Parallel form: D, r, p, e1, e0, g1, g0.
struct ParallelSection
{
    static constexpr int kCount = 7;
    float f[kCount];
};

// Glide coordinates: D; the first-order term's DC gain and log frequency; the
// second-order term's DC gain, slope (e1 over its frequency), log frequency and
// damping. Frequencies are those of the bilinear analog equivalent in units of
// the rate; every set with a damping above 0 is stable. A family of sets that
// differ only in frequency differs only in the log frequencies, so a glide
// between two of them passes sets of the same shape.
struct GlideCoordinates
{
    static constexpr int kCount = 7;
    float f[kCount];
};

// Splits a section into coordinates. False (out untouched) when the set is
// not stable or not a number. With three real poles the two closest in
// frequency make the second-order term. fHint: where to start looking for a
// real pole (a nearby set's first-order pole makes it quick).
bool SplitSection(const float* pGroup, GlideCoordinates& out, double fHint = -1.0);

ParallelSection ParallelFromCoordinates(const GlideCoordinates& c);

// The direct form of a parallel set (the same transfer function).
void GroupFromParallel(const ParallelSection& p, float* pGroup);

// Runs the parallel form on both channels, its coefficients ramping in a
// straight line from `from` to `to` (sample i uses from + (i + 1)(to - from) / n).
// pState holds the stereo-interleaved states: first-order, then the two of the
// second-order term.
void RunParallelRamp(const ParallelSection& from, const ParallelSection& to, float* pState, float* pLeft,
                     float* pRight, int iCount);
void RunParallel(const ParallelSection& p, float* pState, float* pLeft, float* pRight, int iCount);

// One block of a gliding third-order section. pCurrent holds the set reached
// (7 floats) and pCoords its coordinates (7 floats kept beside it; a set
// without a positive damping there counts as not yet split). Once settled on
// its target the section runs without the split or the smoothing. A target
// that is no stable set is refused: the section holds where it is. States are
// multiplied by the smoothing's keep first and flushed afterwards.
void GlideStableSection(const BlockSmoothing& smoothing, float* pCurrent, float* pCoords, const float* pTarget,
                        float* pState, float* pLeft, float* pRight, int iCount);

} // namespace circuit
