// Build-time generator of the de-esser's eight tables per rate class and of its
// level-curve data. Usage: DeesserTableGenerator <output .cpp>
//
// Everything comes from the circuit's published figures: the side-chain
// sections, warps, coefficient rows and threshold curves as given; the
// resampling sections converted from direct form II into DeltaBiquad groups;
// gain curve A from its rule and gain curve B from its line and a concave knee
// through its measured points; the initial control outputs and smoothed copies
// from the control kernel's own lookup at slewed values 0.

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "models/common/tools/CurveFit.h"
#include "models/common/tools/GeneratedSource.h"
#include "models/deesser/DeesserLookup.h"

namespace
{

using Table = std::vector<float>;

// ---------------------------------------------------------------------------
// Resampling filters: tenth-order elliptic low-passes at the internal rate,
// five direct-form II sections (f1, f2, b0, b1, b2) each:
//   w = x + f1 w1 + f2 w2,  y = b0 w + b1 w1 + b2 w2.
// The interpolation cascade differs from the decimation cascade only in the
// last section's numerator, which also makes up the inserted zeros.

struct Resampler
{
    float fSections[5][5];
    float fDecimationLast[3];
    double fPassBandEdge; // omega / pi at the internal rate
};

const Resampler kResampler4x441 = {{{1.44336069f, -0.974488258f, 0.0374968015f, -0.0416802615f, 0.0374968015f},
                                    {1.42015803f, -0.805882215f, 0.230726495f, -0.296976328f, 0.230726495f},
                                    {1.41755664f, -0.655235052f, 0.102613807f, -0.0577052608f, 0.102613807f},
                                    {1.41682243f, -0.52278626f, 0.0325640552f, 0.0395354889f, 0.0325640552f},
                                    {1.42702138f, -0.910277009f, 356.577698f, -479.188782f, 356.577698f}},
                                   {44.6780472f, -60.0408249f, 44.6780472f},
                                   0.225};

const Resampler kResampler4x480 = {{{1.44336069f, -0.974488258f, 0.0149649428f, -0.0084155919f, 0.0149649428f},
                                    {1.42015803f, -0.805882215f, 0.264257073f, -0.355123222f, 0.264257073f},
                                    {1.41755664f, -0.655235052f, 0.175157428f, -0.194699466f, 0.175157428f},
                                    {1.41682243f, -0.52278626f, 0.0325640552f, 0.0395354889f, 0.0325640552f},
                                    {1.42702138f, -0.910277009f, 457.005493f, -588.228088f, 457.005493f}},
                                   {57.2613297f, -73.7031021f, 57.2613297f},
                                   0.225};

const Resampler kResampler2x = {{{0.247715518f, -0.936764419f, 0.032216277f, 0.039385993f, 0.032216277f},
                                 {0.30839479f, -0.796425641f, 0.134640887f, 0.0866716877f, 0.134640887f},
                                 {0.443810403f, -0.608075976f, 0.235274211f, 0.0764489546f, 0.235274211f},
                                 {0.78914237f, -0.193086788f, 0.103508741f, 0.194477528f, 0.103508741f},
                                 {0.633453429f, -0.37639761f, 196.684067f, 37.9686127f, 196.684067f}},
                                {49.2877731f, 9.51469231f, 49.2877731f},
                                0.4486};

// Direct form II in d = z - 1: numerator b0 z^2 + b1 z + b2 and denominator
// z^2 - f1 z - f2 become (D, b1', b2', a1, a2) = (b0, 2 b0 + b1, b0 + b1 + b2,
// f1 - 2, f1 + f2 - 1), exact in double.
using Group = std::array<double, 5>;

Group DeltaGroup(const float* pSection, const float* pNumerator)
{
    const double f1 = pSection[0], f2 = pSection[1];
    const double b0 = pNumerator[0], b1 = pNumerator[1], b2 = pNumerator[2];
    return {b0, 2.0 * b0 + b1, b0 + b1 + b2, f1 - 2.0, f1 + f2 - 1.0};
}

double GroupDb(const Group& g, double fOmega)
{
    const std::complex<double> d = std::polar(1.0, fOmega) - 1.0;
    return 20.0 * std::log10(std::abs((g[0] * d * d + g[1] * d + g[2]) / (d * d - g[3] * d - g[4])));
}

// Rounds the exact groups to floats. Each coefficient takes its nearest float
// or a neighbour one unit away: section by section, the choice that keeps the
// cascade's response so far closest to the exact one over the pass band (plain
// rounding leaves about 1.3e-6 dB there, this well under 1e-6 dB).
void AppendCascade(Table& table, const Resampler& resampler, bool bDecimation)
{
    constexpr int kGrid = 400;
    std::vector<double> omega, error(kGrid + 1, 0.0);
    for (int i = 0; i <= kGrid; ++i)
        omega.push_back(M_PI * resampler.fPassBandEdge * i / kGrid);
    for (int q = 0; q < 5; ++q)
    {
        const float* s = resampler.fSections[q];
        const Group exact = DeltaGroup(s, (bDecimation && q == 4) ? resampler.fDecimationLast : s + 2);
        std::vector<double> exactDb;
        for (double w : omega)
            exactDb.push_back(GroupDb(exact, w));
        std::array<float, 5> best{};
        std::vector<double> bestError;
        double fBest = HUGE_VAL;
        for (int iChoice = 0; iChoice < 243; ++iChoice)
        {
            std::array<float, 5> candidate;
            Group rounded;
            for (int k = 0, c = iChoice; k < 5; ++k, c /= 3)
            {
                const float fNearest = static_cast<float>(exact[static_cast<size_t>(k)]);
                const float fStep = c % 3 == 0 ? 0.0f : (c % 3 == 1 ? HUGE_VALF : -HUGE_VALF);
                candidate[static_cast<size_t>(k)] = fStep == 0.0f ? fNearest : std::nextafter(fNearest, fStep);
                rounded[static_cast<size_t>(k)] = candidate[static_cast<size_t>(k)];
            }
            std::vector<double> total(error);
            double fWorst = 0.0;
            for (size_t i = 0; i < omega.size(); ++i)
            {
                total[i] += GroupDb(rounded, omega[i]) - exactDb[i];
                fWorst = std::max(fWorst, std::fabs(total[i]));
            }
            if (fWorst < fBest)
            {
                fBest = fWorst;
                best = candidate;
                bestError = total;
            }
        }
        error = bestError;
        table.insert(table.end(), best.begin(), best.end());
    }
}

// ---------------------------------------------------------------------------
// Circuit families: first-order sections (a0, a1, a2) in integrator form, the
// same as DeltaSection<1> groups (D, b1, a1), and the control coefficient rows.

struct Family
{
    const char* pName;
    float fSidechain[3]; // high-pass at about 6.24 kHz, modes A and B
    float fWide[3];      // DC blocker at about 2 Hz
    float fTriples[11][3];
    float fMainTriples[11][3];
    float fPairs[11][2];
};

const Family kFamilies[2] = {
    {"441",
     {0.800695419f, 0.0f, -0.199304596f},
     {0.9999277f, 0.0f, -7.23052217e-5f},
     {{0.49984044f, 0.024127718f, -4.170178e-6f},
      {0.49980947f, 0.026593572f, -5.079099e-6f},
      {0.49958855f, 0.039836377f, -1.1562897e-5f},
      {0.499219f, 0.05499041f, -2.2409611e-5f},
      {0.4979884f, 0.08719856f, -5.8531466e-5f},
      {0.49528918f, 0.13011743f, -0.0001377603f},
      {0.49437848f, 0.14110386f, -0.00016449214f},
      {0.49180007f, 0.16727252f, -0.00024017387f},
      {0.48904952f, 0.18993565f, -0.00032091007f},
      {0.4864583f, 0.20805123f, -0.0003969679f},
      {0.48274544f, 0.23021565f, -0.0005059498f}},
     {{0.00011229306f, 0.00044917263f, 0.00044917286f},
      {0.00013677689f, 0.0005471102f, 0.0005471128f},
      {0.0003113597f, 0.0012454389f, 0.0012454389f},
      {0.0006034428f, 0.0024137713f, 0.002413771f},
      {0.001576081f, 0.0063043246f, 0.0063043246f},
      {0.003709494f, 0.014837977f, 0.014837977f},
      {0.0044292966f, 0.017717188f, 0.017717188f},
      {0.006467194f, 0.025868775f, 0.025868775f},
      {0.008641169f, 0.034564678f, 0.034564678f},
      {0.010689197f, 0.04275679f, 0.04275679f},
      {0.013623762f, 0.054495048f, 0.054495048f}},
     {{-0.04939377f, -0.0011283052f},
      {-0.054573484f, -0.0013743272f},
      {-0.082827166f, -0.0031284953f},
      {-0.11609279f, -0.006063302f},
      {-0.19035652f, -0.015836222f},
      {-0.29779193f, -0.03727243f},
      {-0.3270515f, -0.0445049f},
      {-0.40001848f, -0.06498138f},
      {-0.46735162f, -0.086825155f},
      {-0.5243144f, -0.10740342f},
      {-0.59834886f, -0.13688949f}}},
    {"480",
     {0.815180242f, 0.0f, -0.184819788f},
     {0.999933541f, 0.0f, -6.64306135e-5f},
     {{0.49986234f, 0.022212183f, -3.5271246e-6f},
      {0.49983612f, 0.024487458f, -4.2967918e-6f},
      {0.49964887f, 0.036723915f, -9.793162e-6f},
      {0.499335f, 0.050763015f, -1.9005432e-5f},
      {0.49828622f, 0.080740325f, -4.979024e-5f},
      {0.4959726f, 0.1210122f, -0.00011770036f},
      {0.49518877f, 0.13138747f, -0.00014070724f},
      {0.49296236f, 0.15622152f, -0.00020605764f},
      {0.4905767f, 0.1778791f, -0.0002760829f},
      {0.48832038f, 0.19530208f, -0.0003423119f},
      {0.48507363f, 0.21676862f, -0.00043761157f}},
     {{9.497714e-5f, 0.00037990892f, 0.00037990915f},
      {0.00011570976f, 0.0004628415f, 0.00046284383f},
      {0.00026370518f, 0.0010548208f, 0.0010548208f},
      {0.00051177555f, 0.0020471022f, 0.0020471022f},
      {0.0013407054f, 0.005362822f, 0.005362822f},
      {0.0031693366f, 0.012677347f, 0.012677347f},
      {0.0037888382f, 0.015155354f, 0.015155354f},
      {0.005548541f, 0.022194166f, 0.022194166f},
      {0.0074341046f, 0.029736418f, 0.029736418f},
      {0.009217468f, 0.036869876f, 0.036869876f},
      {0.011783612f, 0.047134448f, 0.047134448f}},
     {{-0.04538729f, -0.0009543174f},
      {-0.050147865f, -0.0011626468f},
      {-0.076119654f, -0.0026496698f},
      {-0.10670984f, -0.0051422436f},
      {-0.17505708f, -0.013471204f},
      {-0.2741133f, -0.03184501f},
      {-0.30113524f, -0.03806967f},
      {-0.368617f, -0.055750895f},
      {-0.43101957f, -0.07469675f},
      {-0.4839182f, -0.092615716f},
      {-0.5528276f, -0.11839993f}}},
};

// Threshold offsets (dB) over "Threshold" k/23, k = 0..23: limiter off, on.
const float kThresholdCurves[2][24] = {
    {6.049f,     8.124502f,  8.981208f,  9.398482f,  9.815757f,  10.447458f, 11.4008f,   12.370875f,
     13.491559f, 14.612242f, 15.732925f, 16.85361f,  17.880695f, 18.814188f, 19.75196f,  20.706852f,
     21.661743f, 22.528652f, 23.385786f, 23.985773f, 24.41433f,  24.842886f, 25.271442f, 25.7f},
    {-7.41178f,  -4.910041f, -2.7665763f, -0.75228536f, 1.2620054f, 3.3708408f, 5.621493f,  7.8874884f,
     10.291571f, 12.695654f, 15.099736f, 17.503819f,  19.78003f,  21.92837f,  24.09717f,  26.347822f,
     28.598475f, 30.664963f, 32.71099f,  33.98976f,   34.75703f,  35.5243f,   36.29157f,  37.05884f},
};

// Just below 1 (1 - 17/2^24), so that the value 1 still interpolates inside.
constexpr float kWarpTop = 0.99999899f;

// The warp of every section: a steeper start, then k/23.
void AppendWarp(Table& table)
{
    table.insert(table.end(), {0.0f, 0.051150896f, 0.10170133f, 0.1395085f, 0.1773157f});
    for (int k = 5; k <= 22; ++k)
        table.push_back(static_cast<float>(k) / 23.0f);
    table.insert(table.end(), {kWarpTop, kWarpTop});
}

Table ControlTables(const Family& family)
{
    Table table;
    for (int iSection = 0; iSection < 4; ++iSection)
    {
        AppendWarp(table);
        const auto& triples = iSection == 3 ? family.fMainTriples : family.fTriples;
        for (const auto& row : triples)
            table.insert(table.end(), row, row + 3);
        for (const auto& row : family.fPairs)
            table.insert(table.end(), row, row + 2);
        if (iSection == 1 || iSection == 2)
        {
            table.insert(table.end(), kThresholdCurves[iSection - 1], kThresholdCurves[iSection - 1] + 24);
            table.push_back(kThresholdCurves[iSection - 1][23]);
        }
    }
    return table;
}

// ControlOutputs at slewed values 0, through the control kernel's lookups.
Table ControlOutputs(const Table& tables)
{
    Table out(26, 0.0f);
    out[2] = 1.0f; // ChangeFlag: the first blocks count as a parameter change
    const int aiSetSlots[4] = {3, 9, 15, 21};
    for (int s = 0; s < 4; ++s)
        DeesserCoefficientSet(tables.data(), kDeesserControlSections[s], 0.0f, &out[aiSetSlots[s]]);
    out[14] = DeesserThresholdOffset(tables.data(), kDeesserControlSections[1], 0.0f);
    out[20] = DeesserThresholdOffset(tables.data(), kDeesserControlSections[2], 0.0f);
    return out;
}

// KernelState: the frame's slots (ramp, activity, dry rings) at 0, then each
// smoothed group at its control output followed by an unread twin; detector
// powers, the held gain and the hold counter at 0.
Table KernelState(bool bOversampled, const Table& controlOutputs)
{
    Table table(bOversampled ? 14 : 4, 0.0f);
    auto twice = [&](int iFirst, int iCount) {
        for (int r = 0; r < 2; ++r)
            table.insert(table.end(), controlOutputs.begin() + iFirst, controlOutputs.begin() + iFirst + iCount);
    };
    twice(3, 5);                              // band
    twice(9, 5);                              // mode-A side chain
    table.insert(table.end(), 4, 0.0f);       // mode-A and wide detector powers
    twice(14, 1);                             // mode-A offset
    twice(15, 5);                             // mode-B side chain
    table.insert(table.end(), 2, 0.0f);       // mode-B detector powers
    twice(20, 1);                             // mode-B offset
    table.insert(table.end(), 2, 0.0f);       // held gain, hold counter
    twice(21, 5);                             // main filter
    return table;
}

// ---------------------------------------------------------------------------
// Gain curves, sampled at the lookup input each entry stands for; the entries
// the lookup never reads repeat their nearest read neighbour.

template <class Rule>
Table GainCurve(Rule rule)
{
    Table curve(kDeesserCurveLength);
    for (int i = 0; i < kDeesserCurveLength; ++i)
    {
        int m = i - kDeesserCurveCentreOffset;
        if (m > 506)
            m = 506;
        else if (m < 0 && m > -22)
            m = -22;
        else if (m < -529)
            m = -529;
        curve[static_cast<size_t>(i)] = static_cast<float>(rule(DeesserCurveEntryInput(m)));
    }
    return curve;
}

// Curve A: -2.5 dB per dB above a 0.4 dB wide quadratic knee at d = 0.
double CurveA(double v)
{
    const double d = 80.0 * v;
    if (d <= -0.2)
        return 0.0;
    if (d < 0.2)
        return -3.125 * (d + 0.2) * (d + 0.2);
    return -2.5 * d;
}

// Curve B: exactly -69.0411 v from v = 2^-3 (d = 10) up, 0 from d = -2.84 down,
// and between them a cubic Hermite knee through the measured points. The
// slopes start from the monotone (Fritsch-Carlson) choice and are then pulled
// into the range where each cubic stays concave, so the slope never rises: 0 at
// -2.84, the line's -0.863 dB/dB at 10.
constexpr float kCurveBLineSlope = -69.0410995f; // dB per unit of v
constexpr double kKneeStart = -2.84;
constexpr double kKneeEnd = 10.0;

struct Knee
{
    std::vector<double> x, y, slope;
};

bool BuildKnee(Knee& knee)
{
    knee.x = {kKneeStart, -2.0, -1.0, -0.25, -0.1, 0.0, 0.1, 0.25, 1.0, 4.0, kKneeEnd};
    knee.y = {0.0,   -0.064, -0.309, -0.600, -0.668, -0.7156894, -0.764, -0.840, -1.259, -3.468,
              kCurveBLineSlope * (kKneeEnd / 80.0)};
    const size_t n = knee.x.size();
    std::vector<double> secant(n - 1);
    for (size_t i = 0; i + 1 < n; ++i)
        secant[i] = (knee.y[i + 1] - knee.y[i]) / (knee.x[i + 1] - knee.x[i]);
    knee.slope = curvefit::HermiteSlopes(knee.x, knee.y);
    knee.slope.front() = 0.0;
    knee.slope.back() = kCurveBLineSlope / 80.0;
    // A cubic with end slopes s + a and s - b (secant s) is concave exactly when
    // b/2 <= a <= 2b. Forward: the slopes each point can take; backward: pick
    // the monotone slope clamped into what both neighbours allow.
    std::vector<double> lo(n, 0.0), hi(n, 0.0);
    for (size_t i = 0; i + 1 < n; ++i)
    {
        lo[i + 1] = std::max(secant[i] - 2.0 * (hi[i] - secant[i]), i + 2 < n ? secant[i + 1] : -1e9);
        hi[i + 1] = secant[i] - 0.5 * (lo[i] - secant[i]);
    }
    if (!(knee.slope.back() >= lo[n - 1] && knee.slope.back() <= hi[n - 1]))
        return false;
    for (size_t i = n - 2; i >= 1; --i)
    {
        const double b = secant[i] - knee.slope[i + 1];
        const double fMin = std::max(lo[i], secant[i] + 0.5 * b);
        const double fMax = std::min(hi[i], secant[i] + 2.0 * b);
        if (fMin > fMax + 1e-12)
            return false;
        knee.slope[i] = std::clamp(knee.slope[i], fMin, fMax);
    }
    return true;
}

double EvaluateKnee(const Knee& knee, double d)
{
    return curvefit::HermiteSegmentValue(knee.x, knee.y, knee.slope, curvefit::HermiteSegment(knee.x, d), d);
}

double CurveB(const Knee& knee, double v)
{
    const double d = 80.0 * v;
    if (v >= 0.125)
        return static_cast<double>(kCurveBLineSlope * static_cast<float>(v));
    if (d <= kKneeStart)
        return 0.0;
    return EvaluateKnee(knee, d);
}

// The knee's slope must never rise: checked on a fine grid in double.
bool KneeIsConcave(const Knee& knee)
{
    double fPrevSlope = 0.0;
    constexpr double h = 1e-3;
    for (double d = kKneeStart; d + h <= kKneeEnd + 1e-9; d += h)
    {
        const double fSlope = (EvaluateKnee(knee, d + h) - EvaluateKnee(knee, d)) / h;
        if (fSlope > fPrevSlope + 1e-9)
            return false;
        fPrevSlope = fSlope;
    }
    return true;
}

// ---------------------------------------------------------------------------

Table ModelConstants(const Resampler* pResampler, const Family& family, const Table& curveA, const Table& curveB,
                     const Table& kernelState, size_t iFilterStates)
{
    Table table;
    if (pResampler)
        AppendCascade(table, *pResampler, false);
    table.insert(table.end(), family.fSidechain, family.fSidechain + 3);
    table.insert(table.end(), family.fWide, family.fWide + 3);
    table.insert(table.end(), curveA.begin(), curveA.end());
    table.insert(table.end(), family.fSidechain, family.fSidechain + 3);
    table.insert(table.end(), curveB.begin(), curveB.end());
    if (pResampler)
        AppendCascade(table, *pResampler, true);
    // Copies of the initial kernel and filter states; no kernel reads them.
    table.insert(table.end(), kernelState.begin(), kernelState.end());
    table.insert(table.end(), iFilterStates, 0.0f);
    return table;
}

// ---------------------------------------------------------------------------
// Level curve of the response display: per tenth of "Threshold", the output
// level at 75 input levels; below its knee point the input less 0.0230569 dB,
// then the measured values up to 0 dB (grid point 38), then constant.

struct LevelRow
{
    int iKnee; // 1-based grid point
    std::vector<float> values; // grid points knee .. 38
};

const LevelRow kLevelRows[kDeesserLevelRows] = {
    {38, {}},
    {37, {-2.1268f, -0.9449f}},
    {34, {-7.8238f, -6.2692f, -5.3075f, -4.7600f, -4.4474f}},
    {32, {-11.8940f, -10.7373f, -10.0590f, -9.6798f, -9.4222f, -9.1771f, -8.9366f}},
    {29,
     {-17.6626f, -16.4097f, -15.6643f, -15.2467f, -14.9788f, -14.7330f, -14.4918f, -14.2559f, -14.0268f,
      -13.8059f}},
    {26,
     {-23.4389f, -22.0701f, -21.2423f, -20.7760f, -20.4918f, -20.2453f, -20.0030f, -19.7661f, -19.5356f,
      -19.3131f, -19.1001f, -18.8991f, -18.7127f}},
    {24,
     {-27.5855f, -26.5548f, -25.9602f, -25.6220f, -25.3697f, -25.1256f, -24.8863f, -24.6531f, -24.4269f,
      -24.2098f, -24.0035f, -23.8106f, -23.6342f, -23.4783f, -23.3479f}},
    {21,
     {-33.2270f, -32.0002f, -31.2729f, -30.8657f, -30.5997f, -30.3541f, -30.1130f, -29.8774f, -29.6487f,
      -29.4281f, -29.2178f, -29.0197f, -28.8372f, -28.6735f, -28.5334f, -28.4227f, -28.3489f, -28.3220f}},
    {18,
     {-38.9447f, -37.2482f, -36.1732f, -35.5530f, -35.2036f, -34.9503f, -34.7059f, -34.4662f, -34.2323f,
      -34.0056f, -33.7876f, -33.5804f, -33.3862f, -33.2085f, -33.0507f, -32.9181f, -32.8166f, -32.7546f,
      -32.7427f, -32.7951f, -32.9314f}},
    {17,
     {-40.8937f, -39.2369f, -38.1926f, -37.5940f, -37.2572f, -37.0060f, -36.7618f, -36.5225f, -36.2890f,
      -36.0628f, -35.8455f, -35.6390f, -35.4459f, -35.2692f, -35.1131f, -34.9822f, -34.8831f, -34.8240f,
      -34.8160f, -34.8733f, -35.0161f, -35.2727f}},
    {16,
     {-42.8372f, -41.1311f, -40.0355f, -39.4003f, -39.0466f, -38.7936f, -38.5490f, -38.3092f, -38.0752f,
      -37.8482f, -37.6300f, -37.4224f, -37.2279f, -37.0497f, -36.8913f, -36.7580f, -36.6556f, -36.5925f,
      -36.5791f, -36.6298f, -36.7638f, -37.0086f, -37.4043f}},
};

constexpr int kZeroDbPoint = 38;
constexpr double kLevelCurveOffsetDb = -0.0230569;

bool LevelCurve(Table& table)
{
    for (const LevelRow& row : kLevelRows)
    {
        if (static_cast<int>(row.values.size()) != (row.iKnee == kZeroDbPoint ? 0 : kZeroDbPoint - row.iKnee + 1))
            return false;
        Table levels;
        for (int k = 1; k <= kDeesserLevelGridPoints; ++k)
        {
            const double fInputDb = (k - kZeroDbPoint) * 72.0 / 37.0;
            if (k <= row.iKnee && (k < row.iKnee || row.values.empty()))
                levels.push_back(static_cast<float>(fInputDb + kLevelCurveOffsetDb));
            else if (k <= kZeroDbPoint)
                levels.push_back(row.values[static_cast<size_t>(k - row.iKnee)]);
            else
                levels.push_back(levels.back());
        }
        table.insert(table.end(), levels.begin(), levels.end());
    }
    return true;
}

Table ThresholdRowMap()
{
    Table map;
    for (int i = 0; i <= 22; ++i)
        map.push_back(static_cast<float>(i) / 23.0f);
    map.insert(map.end(), {kWarpTop, kWarpTop});
    return map;
}

// ---------------------------------------------------------------------------

struct Writer
{
    FILE* pFile;

    void Emit(const std::string& name, const Table& table, size_t iExpected)
    {
        gensrc::EmitFloatArray(pFile, name, table, false);
        std::fprintf(pFile, "static_assert(std::size(%s) == %zu);\n\n", name.c_str(), iExpected);
    }
};

// Writes the tables; nullptr, or what went wrong.
const char* WriteTables(FILE* pFile)
{
    Knee knee;
    if (!BuildKnee(knee) || !KneeIsConcave(knee))
        return "curve B's knee cannot be made concave through its points";
    const Table curveA = GainCurve(CurveA);
    const Table curveB = GainCurve([&](double v) { return CurveB(knee, v); });
    Table levelCurve;
    if (!LevelCurve(levelCurve) || levelCurve.size() != size_t{kDeesserLevelRows} * kDeesserLevelGridPoints)
        return "a level-curve row does not fill its knee";

    Writer w{pFile};
    std::fprintf(pFile, "// Generated by DeesserTableGenerator. Do not edit.\n");
    std::fprintf(pFile, "#include \"models/deesser/DeesserTables.h\"\n\n#include <iterator>\n\nnamespace\n{\n\n");

    const auto& kOver = kDeesserTableLengths[0];
    const auto& kHost = kDeesserTableLengths[1];
    const Resampler* apResamplers[kDeesserRateCount] = {&kResampler4x441, &kResampler4x480, &kResampler2x,
                                                        &kResampler2x,    nullptr,          nullptr};
    const char* apRates[kDeesserRateCount] = {"44", "48", "88", "96", "176", "192"};
    Table controlTables[2], controlOutputs[2], kernelState[2][2];
    for (int f = 0; f < 2; ++f)
    {
        const std::string name = kFamilies[f].pName;
        controlTables[f] = ControlTables(kFamilies[f]);
        controlOutputs[f] = ControlOutputs(controlTables[f]);
        kernelState[f][0] = KernelState(true, controlOutputs[f]);
        kernelState[f][1] = KernelState(false, controlOutputs[f]);
        w.Emit("kKernelState_Oversampled" + name, kernelState[f][0], static_cast<size_t>(kOver[1]));
        w.Emit("kKernelState_HostRate" + name, kernelState[f][1], static_cast<size_t>(kHost[1]));
        w.Emit("kControlTables_" + name, controlTables[f], static_cast<size_t>(kOver[2]));
        w.Emit("kControlOutputs_" + name, controlOutputs[f], static_cast<size_t>(kOver[4]));
    }
    for (int r = 0; r < kDeesserRateCount; ++r)
    {
        const bool bOversampled = apResamplers[r] != nullptr;
        const int f = kDeesserRates[r].eFamily;
        const auto& lengths = kDeesserTableLengths[bOversampled ? 0 : 1];
        w.Emit(std::string("kModelConstants_") + apRates[r],
               ModelConstants(apResamplers[r], kFamilies[f], curveA, curveB, kernelState[f][bOversampled ? 0 : 1],
                              static_cast<size_t>(lengths[7])),
               static_cast<size_t>(lengths[0]));
    }
    w.Emit("kControlState", {0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 1.0f, 0, 0, 0, 0, 0, 0}, static_cast<size_t>(kOver[3]));
    w.Emit("kBlockOutputs", {0.0f, 1.0f}, static_cast<size_t>(kOver[5]));
    w.Emit("kSpareValue", {0.0f}, static_cast<size_t>(kOver[6]));
    w.Emit("kFilterState_Oversampled", Table(static_cast<size_t>(kOver[7]), 0.0f), static_cast<size_t>(kOver[7]));
    w.Emit("kFilterState_HostRate", Table(static_cast<size_t>(kHost[7]), 0.0f), static_cast<size_t>(kHost[7]));
    std::fprintf(pFile, "} // namespace\n\n");

    std::fprintf(pFile, "const DeesserModelTables kDeesserModelTables[kDeesserRateCount] = {\n");
    for (int r = 0; r < kDeesserRateCount; ++r)
    {
        const bool bOversampled = apResamplers[r] != nullptr;
        const char* pKind = bOversampled ? "Oversampled" : "HostRate";
        const char* pFamily = kFamilies[kDeesserRates[r].eFamily].pName;
        const auto& lengths = kDeesserTableLengths[bOversampled ? 0 : 1];
        std::fprintf(pFile,
                     "    {{kModelConstants_%s, kKernelState_%s%s, kControlTables_%s, kControlState, "
                     "kControlOutputs_%s, kBlockOutputs, kSpareValue, kFilterState_%s},\n     {",
                     apRates[r], pKind, pFamily, pFamily, pFamily, pKind);
        for (int t = 0; t < kDeesserTableCount; ++t)
            std::fprintf(pFile, "%s%d", t ? ", " : "", lengths[t]);
        std::fprintf(pFile, "}},\n");
    }
    std::fprintf(pFile, "};\n\n");

    std::fprintf(pFile, "const float kDeesserLevelCurveTable[kDeesserLevelRows][kDeesserLevelGridPoints] = {\n");
    for (size_t i = 0; i < levelCurve.size(); i += kDeesserLevelGridPoints)
    {
        std::fprintf(pFile, "    {");
        gensrc::WriteFloats(pFile, levelCurve.data() + i, kDeesserLevelGridPoints);
        std::fprintf(pFile, "},\n");
    }
    std::fprintf(pFile, "};\n");
    const Table rowMap = ThresholdRowMap();
    std::fprintf(pFile, "const float kDeesserThresholdRowMap[kDeesserWarpPoints] = {");
    gensrc::WriteFloats(pFile, rowMap.data(), rowMap.size());
    std::fprintf(pFile, "};\n");
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    return gensrc::RunGenerator(argc, argv, WriteTables);
}
