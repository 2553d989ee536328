// Build-time generator of the compressor model's eight tables per rate class.
// Usage: CompressorTableGenerator <output .cpp>
//
// The filter coefficients, breakpoints and constants are the circuit's published
// figures, placed at the entries the kernels read. The rectifier, amplifier and
// LED curves are known only by sample rows: each is a curve through every row
// that keeps the shape described for it (monotone pieces, flat extremes,
// plateaus).

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "models/common/tools/CurveFit.h"
#include "models/common/tools/GeneratedSource.h"
#include "models/comp/CompressorTables.h"

namespace
{

using Table = std::vector<float>;

struct Row
{
    int iIndex;
    double fValue;
};

// The fitted curve at every integer index from the first row to the last.
template <size_t N>
Table FitRows(const std::array<Row, N>& rows)
{
    std::vector<double> x, y;
    for (const Row& row : rows)
    {
        x.push_back(row.iIndex);
        y.push_back(row.fValue);
    }
    // Monotone between rows, with a flat extreme wherever the rows turn.
    const curvefit::MonotoneCubic fit(x, y);
    Table curve;
    for (int k = rows.front().iIndex; k <= rows.back().iIndex; ++k)
        curve.push_back(static_cast<float>(fit(k)));
    return curve;
}

// Rectifier: output at input 15k/751, k = -751..751. The input is clamped to
// 0..15 before the lookup, so the negative half is never read and holds 0; up to
// k = 7 the diode does not conduct.
Table RectifierCurve()
{
    static constexpr std::array<Row, 13> kRows = {{{0, 0.0},
                                                   {7, 0.0},
                                                   {8, 0.0000099},
                                                   {10, 0.0000397},
                                                   {15, 0.00081},
                                                   {25, 0.04776},
                                                   {50, 0.46385},
                                                   {100, 1.41869},
                                                   {200, 3.37856},
                                                   {300, 5.35495},
                                                   {500, 9.32393},
                                                   {700, 13.29663},
                                                   {751, 14.30967}}};
    Table curve(kRectifierHalfWidth, 0.0f);
    const Table positive = FitRows(kRows);
    curve.insert(curve.end(), positive.begin(), positive.end());
    return curve;
}

// Amplifier and output saturation (one curve): output at input 0.008k,
// k = -5000..5000. Slightly asymmetric soft clipper; the rows include its peak
// (k = 2340) and trough (k = -2270) and the ripples in saturation.
Table AmplifierCurve()
{
    static constexpr std::array<Row, 22> kRows = {{{-5000, -14.558609}, {-4000, -14.5366},   {-2500, -14.7467},
                                                   {-2270, -14.879},    {-2000, -14.5825},   {-1500, -12.1236},
                                                   {-1000, -8.077125},  {-500, -3.92559},    {-1, -0.00773832},
                                                   {0, 0.0},            {1, 0.00773811},     {100, 0.773058},
                                                   {500, 3.880177},     {1000, 7.962434},    {1500, 12.101616},
                                                   {2000, 14.887143},   {2200, 15.303},      {2340, 15.376},
                                                   {2500, 15.308249},   {3000, 15.003253},   {4000, 15.1459},
                                                   {5000, 15.16188}}};
    return FitRows(kRows);
}

// Gain-reduction LEDs at gain k/501, k = -501..501: eight steps of 1/8 as the
// gain falls, each a plateau, joined by straight pieces; 1 for negative gains.
Table LedCurve()
{
    struct Knot
    {
        double fGain;
        double fLevel;
    };
    static constexpr Knot kKnots[] = {
        {0.0, 1.0},      {0.0699, 1.0},   {0.0858, 0.875}, {0.1517, 0.875}, {0.1896, 0.75}, {0.2295, 0.75},
        {0.2834, 0.6217}, {0.3433, 0.5},  {0.4112, 0.5},   {0.4950, 0.3757}, {0.5908, 0.25}, {0.6906, 0.25},
        {0.8044, 0.125}, {0.8902, 0.125}, {0.9681, 0.0},   {1.0, 0.0},
    };
    Table curve;
    for (int k = -kLedHalfWidth; k <= kLedHalfWidth; ++k)
    {
        const double g = static_cast<double>(k) / kLedHalfWidth;
        double level = 1.0;
        for (size_t j = 0; j + 1 < std::size(kKnots); ++j)
        {
            const Knot& a = kKnots[j];
            const Knot& b = kKnots[j + 1];
            if (g >= a.fGain && g <= b.fGain)
            {
                level = a.fLevel == b.fLevel ? a.fLevel
                                             : a.fLevel + (b.fLevel - a.fLevel) * (g - a.fGain) / (b.fGain - a.fGain);
                break;
            }
        }
        curve.push_back(static_cast<float>(level));
    }
    return curve;
}

// Gain element L[1 .. 70]: three entries per octave of control voltage from 1
// down to 2^-22, then linearly to 0 (L[70] = 1). L[0] is never read.
constexpr float kGainTable[kGainTableLast] = {
    0.011263551f, 0.011304301f, 0.011361721f, 0.011452481f, 0.011633076f, 0.012665708f, 0.014303099f,
    0.01568488f,  0.018016867f, 0.023249483f, 0.029842578f, 0.049205106f, 0.13871895f,  0.25381425f,
    0.41125393f,  0.5860589f,   0.6723517f,   0.75370497f,  0.82792455f,  0.8615341f,   0.8942206f,
    0.923416f,    0.9376813f,   0.95194656f,  0.9642414f,   0.97020113f,  0.97616094f,  0.9821207f,
    0.98510057f,  0.98808044f,  0.9910603f,   0.9925503f,   0.99404025f,  0.9955302f,   0.9962751f,
    0.9970201f,   0.99776506f,  0.9981376f,   0.99851006f,  0.99888253f,  0.9990688f,   0.999255f,
    0.99944127f,  0.99953437f,  0.99962753f,  0.99972063f,  0.9997672f,   0.99981374f,  0.99986035f,
    0.9998836f,   0.9999069f,   0.99993014f,  0.9999418f,   0.99995345f,  0.9999651f,   0.9999709f,
    0.9999767f,   0.99998254f,  0.99998546f,  0.9999884f,   0.9999913f,   0.9999927f,   0.99999416f,
    0.99999565f,  0.99999636f,  0.9999971f,   0.9999978f,   0.99999857f,  0.9999993f,   1.0f,
};

// ---------------------------------------------------------------------------
// Per-family and per-rate figures.

struct Family
{
    // Control tables.
    float fReleasePairs[4][2];   // slope-section gain and zero, Release at 0, 1/3, 2/3, 1
    float fReleaseSlope[4];
    float fAttackPole[5];        // envelope, Attack at 0 .. 1
    float fReleasePole[4];       // envelope, Release at 0 .. 1
    // Kernel sections whose coefficients depend on the internal rate.
    float fMainSection[3];
    float fFeedSection[3];
    float fDetectorSection[3];
    float fControlVoltage[3];
    float fDcBlock[3];
    float fCleanClipFilter[5];
    float fToneFirst[3];
    float fToneSecond[3];
    float fOutputHighPass[5];    // decimation section 0
    float fHostRateHighPassGain; // the same section at the host rate, with the pass-band gain
    // Four-times resampling filters of the 44.1 / 48 kHz class.
    float fAntiImaging4x[5][5];
    float fDecimation4x[5][5];   // decimation sections 1 .. 5
};

const Family kFamilies[2] = {
    {// 44.1 kHz family: internal rate 176.4 kHz
     {{1.0099982f, 1.55571688e-5f}, {1.06999934f, 1.53674737e-5f}, {1.00999951f, 1.63919594e-5f},
      {0.999999762f, 1.6562708e-5f}},
     {-1.89721577e-5f, -1.55227008e-5f, -1.70749572e-5f, -1.70749572e-5f},
     {0.998458266f, 0.999683261f, 0.999824941f, 0.999907613f, 0.999960244f},
     {0.999740005f, 0.999917865f, 0.999959826f, 0.999975026f},
     {-0.06609425f, -0.0006685598f, -0.010115249f},
     {-0.83818644f, -0.008478465f, -0.010115249f},
     {-1.4661653f, -2.9169955f, -1.9896437f},
     {0.89751786f, 1.4114048e-5f, -7.841138e-6f},
     {0.99982196f, 1.1481701e-16f, -0.00035612623f},
     {-0.14918898f, -0.29837796f, -8.7074185e-13f, -1.7548349f, -2.9329078e-12f},
     {-0.999980032f, 6.46136858e-14f, 6.461498e-14f},
     {0.893118501f, 8.0958165e-17f, -1.17329682e-05f},
     {0.999745607f, 0.0f, 0.0f, -0.00050883973f, -1.26838785e-07f},
     5.12730932f,
     {{0.0374968015f, 0.0333133452f, 0.0333133452f, -0.556639314f, -0.531127572f},
      {0.230726495f, 0.164476663f, 0.164476663f, -0.579841912f, -0.385724127f},
      {0.102613807f, 0.147522345f, 0.147522345f, -0.582443297f, -0.237678379f},
      {0.0325640552f, 0.104663596f, 0.104663596f, -0.583177567f, -0.105963834f},
      {178.71219f, 117.26109f, 117.26109f, -0.572978616f, -0.483255655f}},
     {{0.0374968015f, 0.0333133452f, 0.0333133452f, -0.556639314f, -0.531127572f},
      {0.230726495f, 0.164476663f, 0.164476663f, -0.579841912f, -0.385724127f},
      {0.102613807f, 0.147522345f, 0.147522345f, -0.582443297f, -0.237678379f},
      {0.0325640552f, 0.104663596f, 0.104663596f, -0.583177567f, -0.105963834f},
      {229.136459f, 150.34671f, 150.34671f, -0.572978616f, -0.483255655f}}},
    {// 48 kHz family: internal rate 192 kHz
     {{1.00999832f, 1.42931594e-5f}, {1.06999946f, 1.41188748e-5f}, {1.00999963f, 1.50601227e-5f},
      {0.999999762f, 1.52169987e-5f}},
     {-1.74306824e-5f, -1.42614899e-5f, -1.56876285e-5f, -1.56876285e-5f},
     {0.998583436f, 0.99970901f, 0.999839127f, 0.999915123f, 0.999963462f},
     {0.999761105f, 0.999924541f, 0.999963105f, 0.999977052f},
     {-0.06609425f, -0.0006144918f, -0.009297206f},
     {-0.83818644f, -0.007792792f, -0.009297206f},
     {-1.466172f, -2.9156604f, -1.988733f},
     {0.89751756f, 1.2967286e-5f, -7.2040475e-6f},
     {0.9998364f, 5.838429e-17f, -0.0003271957f},
     {-0.14758901f, -0.29517803f, -6.373901e-13f, -1.7360154f, -2.6663157e-12f},
     {-0.999980032f, 5.95067615e-14f, 5.95079541e-14f},
     {0.893118918f, -1.22069682e-17f, -1.07796695e-05f},
     {0.99976629f, 0.0f, 0.0f, -0.00046749672f, -1.07067031e-07f},
     5.12741518f,
     {{0.0149649428f, 0.0215142947f, 0.0215142947f, -0.556639314f, -0.531127572f},
      {0.264257073f, 0.173390925f, 0.173390925f, -0.579841912f, -0.385724127f},
      {0.175157428f, 0.155615389f, 0.155615389f, -0.582443297f, -0.237678379f},
      {0.0325640552f, 0.104663596f, 0.104663596f, -0.583177567f, -0.105963834f},
      {229.04532f, 163.27821f, 163.27821f, -0.572978616f, -0.483255655f}},
     {{0.0149649428f, 0.0215142947f, 0.0215142947f, -0.556639314f, -0.531127572f},
      {0.264257073f, 0.173390925f, 0.173390925f, -0.579841912f, -0.385724127f},
      {0.175157428f, 0.155615389f, 0.155615389f, -0.582443297f, -0.237678379f},
      {0.0325640552f, 0.104663596f, 0.104663596f, -0.583177567f, -0.105963834f},
      {293.671234f, 209.347717f, 209.347717f, -0.572978616f, -0.483255655f}}},
};

// Two-times resampling (88.2 / 96 kHz), the same at both rates relative to the
// internal rate; the decimation cascade repeats it with a larger last numerator.
constexpr float kAntiImaging2x[5][5] = {
    {0.032216277f, 0.10381854f, 0.10381854f, -1.7522845f, -1.6890489f},
    {0.13464089f, 0.35595348f, 0.35595348f, -1.6916052f, -1.4880309f},
    {0.23527421f, 0.54699737f, 0.54699737f, -1.5561897f, -1.1642656f},
    {0.10350874f, 0.401495f, 0.401495f, -1.2108576f, -0.4039444f},
    {98.57555f, 216.18047f, 216.18047f, -1.3665466f, -0.7429442f},
};
constexpr float kDecimationLast2x[3] = {252.77795f, 554.3531f, 554.3531f};

// A clip detector's step from 0 to 1 at an input of 1: values, breakpoints, slopes.
constexpr float kClipStep[12] = {0, 0, 1, 1, 0, 0.99999994f, 1, 1e20f, 0, 13199827.0f, 0, 0};

constexpr float kToastyLadder[48] = {
    0, 0, 0.2f, 0.2f, 0.4f, 0.4f, 0.6f, 0.6f, 0.8f, 0.8f, 1, 1, 1, 1, 1, 1,
    0, 0.00093333336f, 0.001f, 0.186f, 0.18666667f, 0.39333335f, 0.4f, 0.49933332f, 0.5f, 0.8793333f, 0.88f, 1,
    1e20f, 1e20f, 1e20f, 1e20f,
    0, 3000, 0, 300, 0, 30, 0, 300, 0, 300, 0, 0, 0, 0, 0, 0,
};

constexpr float kGainReductionClip[12] = {0, 0, 1, 1, 0, 0.9f, 1, 1e20f, 0, 10, 0, 0};

void Put(Table& table, int iFirst, const float* pValues, int iCount)
{
    std::memcpy(table.data() + iFirst, pValues, sizeof(float) * static_cast<size_t>(iCount));
}

void PutTable(Table& table, int iFirst, const Table& values)
{
    Put(table, iFirst, values.data(), static_cast<int>(values.size()));
}

void Fill(Table& table, int iFirst, int iLast, float fValue)
{
    for (int i = iFirst; i <= iLast; ++i)
        table[static_cast<size_t>(i)] = fValue;
}

// ---------------------------------------------------------------------------
// KernelCoefficientTable of the four-times class; the others are derived from it.

Table KernelCoefficients4x(const Family& family, const Table& rectifier, const Table& amplifier, const Table& led)
{
    Table c(kKernelCoefficientsOversampled, 0.0f);
    for (int k = 0; k < 5; ++k)
        Put(c, kCoeffAntiImaging + 5 * k, family.fAntiImaging4x[k], 5);
    Put(c, kCoeffInputClip, kClipStep, 12);
    Put(c, kCoeffMainSection, family.fMainSection, 3);
    Put(c, kCoeffFeedSection, family.fFeedSection, 3);
    Put(c, kCoeffDetectorSection, family.fDetectorSection, 3);
    // Unread entries around the curves repeat the curve ends.
    for (int centre : {static_cast<int>(kCoeffRectifierPositive), static_cast<int>(kCoeffRectifierNegative)})
    {
        PutTable(c, centre - kRectifierHalfWidth, rectifier);
        c[static_cast<size_t>(centre - kRectifierHalfWidth - 1)] = rectifier.front();
        Fill(c, centre + kRectifierHalfWidth + 1, centre + kRectifierHalfWidth + 3, rectifier.back());
    }
    PutTable(c, kCoeffAmplifier - kAmplifierHalfWidth, amplifier);
    Fill(c, kCoeffAmplifier + kAmplifierHalfWidth + 1, kCoeffAmplifier + kAmplifierHalfWidth + 2, amplifier.back());
    Put(c, kCoeffControlVoltage, family.fControlVoltage, 3);
    c[kCoeffGainTable] = kGainTable[0];
    Put(c, kCoeffGainTable + 1, kGainTable, kGainTableLast);
    Fill(c, kCoeffGainTable + kGainTableLast + 1, kCoeffLedCurve - kLedHalfWidth - 1, 1.0f);
    PutTable(c, kCoeffLedCurve - kLedHalfWidth, led);
    Fill(c, kCoeffLedCurve + kLedHalfWidth + 1, kCoeffDcBlock - 1, led.back());
    Put(c, kCoeffDcBlock, family.fDcBlock, 3);
    Put(c, kCoeffToastyLadder, kToastyLadder, 48);
    Put(c, kCoeffGainReductionClip, kGainReductionClip, 12);
    Put(c, kCoeffCleanClipFilter, family.fCleanClipFilter, 5);
    Put(c, kCoeffCleanClip, kClipStep, 12);
    Put(c, kCoeffToneFirst, family.fToneFirst, 3);
    Put(c, kCoeffToneSecond, family.fToneSecond, 3);
    PutTable(c, kCoeffSaturation - kAmplifierHalfWidth, amplifier);
    c[kCoeffSaturation - kAmplifierHalfWidth - 1] = amplifier.front();
    Fill(c, kCoeffSaturation + kAmplifierHalfWidth + 1, kCoeffSaturation + kAmplifierHalfWidth + 2, amplifier.back());
    Put(c, kCoeffOutputClip, kClipStep, 12);
    Put(c, kCoeffDecimation, family.fOutputHighPass, 5);
    for (int k = 0; k < 5; ++k)
        Put(c, kCoeffDecimation + 5 + 5 * k, family.fDecimation4x[k], 5);
    return c;
}

// The two-times class: only its resampling filters differ.
Table KernelCoefficients2x(Table c)
{
    for (int k = 0; k < 5; ++k)
    {
        Put(c, kCoeffAntiImaging + 5 * k, kAntiImaging2x[k], 5);
        Put(c, kCoeffDecimation + 5 + 5 * k, kAntiImaging2x[k], 5);
    }
    Put(c, kCoeffDecimation + 5 + 20, kDecimationLast2x, 3);
    return c;
}

// The host-rate class: without the resampling filters and the entries that only
// they use; the output high-pass carries the decimation's pass-band gain.
Table KernelCoefficientsHostRate(const Table& c4x, float fHighPassGain)
{
    Table c(c4x.begin() + kHostRateShift, c4x.begin() + 24328);
    c.insert(c.end(), c4x.begin() + 24363, c4x.begin() + 24449);
    c[kCoeffDecimation - kHostRateShift] = fHighPassGain;
    return c;
}

// ---------------------------------------------------------------------------
// ControlCoefficientTable: breakpoint segments over 0..1, each with a guard copy
// of its last point, the release and attack rows of the family and the
// envelope grid over (Release, Attack).

void AppendSegment(Table& table, std::initializer_list<float> points)
{
    table.insert(table.end(), points);
    table.push_back(table.back());
}

void AppendIdentity(Table& table)
{
    for (int n = 0; n <= 22; ++n)
        table.push_back(static_cast<float>(n / 23.0));
    table.push_back(0.9999989867f); // keeps the following x3 or x4 inside the last cell
    table.push_back(0.9999989867f);
}

void AppendReleaseRows(Table& table, const Family& family)
{
    for (const auto& pair : family.fReleasePairs)
        table.insert(table.end(), pair, pair + 2);
    table.insert(table.end(), family.fReleaseSlope, family.fReleaseSlope + 4);
}

void AppendIntBits(Table& table, int32_t iValue)
{
    float f;
    std::memcpy(&f, &iValue, sizeof f);
    table.push_back(f);
}

void AppendPairs(Table& table, int iIntervals)
{
    for (int k = 0; k <= iIntervals; ++k)
    {
        const float f = static_cast<float>(static_cast<double>(k) / iIntervals);
        table.insert(table.end(), {f, f});
    }
    table.insert(table.end(), {1.0f, 1.0f});
}

Table ControlCoefficients(const Family& family)
{
    Table t;
    AppendSegment(t, {1.0f, 0.0f}); // 1 - bypass
    AppendSegment(t, {2.22361705e-5f, 0.00661667716f, 0.0280499998f, 0.0469790548f, 0.0654234216f, 0.0788538754f,
                      0.170396134f, 0.312761545f, 0.444803685f, 0.666016519f, 1.02329302f}); // threshold level
    AppendSegment(t, {0, 1, 1, 1, 1, 1});                                                    // detector switch
    AppendSegment(t, {0, 0, -0.282239825f, -0.555704534f, -0.870135844f, -7.78542566f});     // detector drive
    const std::initializer_list<float> bias = {0, 0, 0.1498f, -0.0498f, -0.4947f, -7.31f};
    AppendSegment(t, bias);
    AppendIdentity(t);
    AppendReleaseRows(t, family);
    AppendSegment(t, bias);
    AppendIdentity(t);
    AppendReleaseRows(t, family);
    t.insert(t.end(), {0.787166595f, 0.890760303f, 1.00050294f, 1.02707887f,  // envelope input gain grid
                       0.744124115f, 0.793523908f, 0.986329198f, 1.01988769f,  // rows: Attack 0 .. 1
                       0.512382567f, 0.55366379f, 0.763508856f, 0.859807253f,  // columns: Release 0 .. 1
                       0.512382567f, 0.55366379f, 0.763508856f, 0.859807253f,
                       0.176551193f, 0.21886003f, 0.317482144f, 0.405296355f});
    AppendIdentity(t);
    AppendIdentity(t);
    AppendIntBits(t, 1); // grid strides
    AppendIntBits(t, 4);
    AppendPairs(t, 3);
    AppendPairs(t, 4);
    const float* a = family.fAttackPole;
    AppendSegment(t, {a[0], a[1], a[2], a[3], a[4]});
    const float* r = family.fReleasePole;
    AppendSegment(t, {r[0], r[1], r[2], r[3]});
    AppendSegment(t, {2.44f, 2.44f, 2.44f, 2.44f, 10.5408f}); // amplifier drive
    AppendSegment(t, {1, 1, 1.25f, 1.1f, 1, 1.03f});          // control-voltage gain
    AppendSegment(t, {0, 1, 1, 1, 1, 1});                     // gain-stage trim
    AppendSegment(t, {1, 0, 0, 0, 0, 0});                     // clean input tap
    AppendSegment(t, {1, 0, 0, 0, 0, 0});                     // clean branch
    AppendSegment(t, {0, 1, 1, 1, 1, 1});                     // saturated branch
    return t;
}

// ControlOutputTable as an update at every parameter 0 leaves it (changed flag set).
Table ControlOutputs(const Table& c)
{
    Table o(kControlOutputCount, 0.0f);
    o[2] = 1.0f;
    o[4] = c[0];
    o[5] = c[3];
    o[6] = c[15];
    o[7] = c[22];
    o[8] = c[29];
    o[9] = o[13] = c[61];
    o[10] = o[14] = c[62];
    o[11] = o[15] = c[69];
    o[12] = c[73];
    o[16] = c[117];
    o[17] = c[211];
    o[18] = c[217];
    o[19] = c[222];
    o[20] = c[228];
    o[21] = c[235];
    o[22] = c[242];
    o[23] = c[249];
    o[24] = c[256];
    return o;
}

// ControlStateTable: the noted parameters at their defaults, the slewed values at 0.
Table ControlState()
{
    Table s(kControlStateCount, 0.0f);
    s[0] = 0.25f;
    s[1] = 0.6f;
    s[2] = static_cast<float>(1.0 / 3.0);
    s[3] = 0.68f;
    s[14] = 1.0f;
    s[16] = 1.0f;
    return s;
}

// KernelStateTable: the gain at 1 and the kernel's smoothed copies of the control
// outputs at their initial values. The host-rate layout lacks the dry rings
// (slots 4 .. 13).
Table KernelState(const Table& o, bool bOversampled)
{
    Table s(kKernelStateOversampled, 0.0f);
    s[14] = s[15] = 1.0f;
    s[21] = s[22] = o[4];
    s[23] = s[24] = o[5];
    for (int side : {31, 34, 39, 42})
    {
        s[static_cast<size_t>(side)] = o[9];
        s[static_cast<size_t>(side + 1)] = o[10];
        s[static_cast<size_t>(side + 2)] = o[11];
    }
    s[45] = s[46] = o[16];
    s[49] = s[50] = o[19];
    s[51] = o[20];
    Fill(s, 60, 63, 1.0f);
    if (!bOversampled)
        s.erase(s.begin() + 4, s.begin() + 14);
    return s;
}

// ---------------------------------------------------------------------------
// Display curve grid, drawn from the published levels (not from the kernel:
// at "NUKE" and the top Threshold its detector is dead below about -48 dBFS,
// yet the published curve reaches down to -72 dB). Every curve is the input
// less 0.031 dB less a gain reduction A(m, t) w(x): A through 0 at Threshold
// point 0 and the published reductions at 0 dB input at points 10 and 20 (a
// quadratic in t, rising in t and, the published values being ordered, in m);
// w rises linearly in dB from its published value at -72 dB to 1 at 0 dB.

// Output at 0 dB input at Threshold points 10 and 20, "2:1" .. "NUKE".
constexpr double kDisplayHalfThreshold[4] = {-17.6630383, -20.2957420, -20.4911480, -24.2963848};
constexpr double kDisplayFullThreshold[4] = {-34.9361916, -36.6700935, -37.2791367, -38.9976730};
constexpr double kDisplayNukeAtFloor = -101.945877; // "NUKE", point 20, -72 dB in
// Unity ("1:1", and Threshold point 0): points 1 and 38.
constexpr double kDisplayUnityFloor = -72.0311127;
constexpr double kDisplayUnityTop = -0.0310714;
// "Bypass": points 1 and 38 (input + 14.2253675 dB).
constexpr double kDisplayBypassFloor = -57.7746277;
constexpr double kDisplayBypassTop = 14.2253675;

Table DisplayAxis(bool bStrides)
{
    Table axis;
    AppendIdentity(axis);
    if (bStrides)
    {
        AppendIntBits(axis, 1);
        AppendIntBits(axis, kDisplayRatioPositions);
    }
    return axis;
}

// Gain reduction at 0 dB input of Ratio position m (2 .. 5) at Threshold point t.
double DisplayReduction(int m, int t)
{
    const double a = kDisplayUnityTop - kDisplayHalfThreshold[m - 2];
    const double b = kDisplayUnityTop - kDisplayFullThreshold[m - 2];
    const double u = t / 20.0;
    return (4.0 * a - b) * u + (2.0 * b - 4.0 * a) * u * u;
}

Table MakeDisplayCurveGrid()
{
    const double fFloorShare =
        (kDisplayUnityFloor - kDisplayNukeAtFloor) / (kDisplayUnityTop - kDisplayFullThreshold[3]);
    Table grid;
    for (int t = 0; t < kDisplayThresholdPoints; ++t)
        for (int m = 0; m < kDisplayRatioPositions; ++m)
        {
            float curve[kDisplayCurvePoints];
            for (int k = 1; k <= 38; ++k)
            {
                const double s = (k - 1) / 37.0; // 0 at -72 dB, 1 at 0 dB
                double y;
                if (m == 0)
                    y = kDisplayBypassFloor + s * (kDisplayBypassTop - kDisplayBypassFloor);
                else
                {
                    y = kDisplayUnityFloor + s * (kDisplayUnityTop - kDisplayUnityFloor);
                    if (m >= 2 && t > 0)
                        y -= DisplayReduction(m, t) * (fFloorShare + s * (1.0 - fFloorShare));
                }
                curve[k] = static_cast<float>(y);
            }
            curve[0] = curve[1];
            for (int k = 39; k < kDisplayCurvePoints; ++k)
                curve[k] = curve[38];
            grid.insert(grid.end(), curve, curve + kDisplayCurvePoints);
        }
    return grid;
}

// ---------------------------------------------------------------------------

void Emit(FILE* pFile, const std::string& name, const Table& table)
{
    gensrc::EmitFloatArray(pFile, name, table);
    std::fprintf(pFile, "\n");
}

// Writes the tables; nullptr, or what went wrong.
const char* WriteTables(FILE* pFile)
{
    const Table rectifier = RectifierCurve();
    const Table amplifier = AmplifierCurve();
    const Table led = LedCurve();
    Table kernel[kCompressorRateCount], control[2], outputs[2];
    for (int f = 0; f < 2; ++f)
    {
        const Family& family = kFamilies[f];
        control[f] = ControlCoefficients(family);
        outputs[f] = ControlOutputs(control[f]);
        kernel[kCompressorRate44 + f] = KernelCoefficients4x(family, rectifier, amplifier, led);
        kernel[kCompressorRate88 + f] = KernelCoefficients2x(kernel[kCompressorRate44 + f]);
        kernel[kCompressorRate176 + f] =
            KernelCoefficientsHostRate(kernel[kCompressorRate44 + f], family.fHostRateHighPassGain);
    }
    if (rectifier.size() != 2 * kRectifierHalfWidth + 1 || amplifier.size() != 2 * kAmplifierHalfWidth + 1 ||
        led.size() != 2 * kLedHalfWidth + 1 || control[0].size() != kControlCoefficientCount ||
        kernel[kCompressorRate176].size() != kKernelCoefficientsHostRate)
        return "table layout does not add up";

    std::fprintf(pFile, "// Generated by CompressorTableGenerator. Do not edit.\n");
    std::fprintf(pFile, "#include \"models/comp/CompressorTables.h\"\n\nnamespace\n{\n\n");
    const char* kFamilyNames[2] = {"441", "480"};
    for (int r = 0; r < kCompressorRateCount; ++r)
        Emit(pFile, "kKernelCoefficients" + std::to_string(r), kernel[r]);
    for (int f = 0; f < 2; ++f)
    {
        const std::string name = kFamilyNames[f];
        Emit(pFile, "kControlCoefficients" + name, control[f]);
        Emit(pFile, "kControlOutputs" + name, outputs[f]);
        Emit(pFile, "kKernelStateOversampled" + name, KernelState(outputs[f], true));
        Emit(pFile, "kKernelStateHostRate" + name, KernelState(outputs[f], false));
    }
    Emit(pFile, "kControlState", ControlState());
    Table meters(kMeterOutputCount, 0.0f);
    meters[11] = 1.0f; // the model starts awake
    Emit(pFile, "kMeterOutputs", meters);
    Emit(pFile, "kAuxState", {0.0f});
    Emit(pFile, "kFilterStatesOversampled", Table(kFilterStateOversampled, 0.0f));
    Emit(pFile, "kFilterStatesHostRate", Table(kFilterStateHostRate, 0.0f));
    std::fprintf(pFile, "} // namespace\n\n");
    Emit(pFile, "DisplayRatioAxis", DisplayAxis(false));
    Emit(pFile, "DisplayThresholdAxis", DisplayAxis(true));
    Emit(pFile, "DisplayCurveGrid", MakeDisplayCurveGrid());

    std::fprintf(pFile, "const CompressorModelTables kCompressorModelTables[kCompressorRateCount] = {\n");
    for (int r = 0; r < kCompressorRateCount; ++r)
    {
        const bool bOversampled = kCompressorRates[r].iOversampling > 1;
        const char* pKind = bOversampled ? "Oversampled" : "HostRate";
        const char* pFamily = kFamilyNames[r % 2];
        std::fprintf(pFile,
                     "    {{kKernelCoefficients%d, kKernelState%s%s, kControlCoefficients%s, kControlState, "
                     "kControlOutputs%s, kMeterOutputs, kAuxState, kFilterStates%s},\n"
                     "     {%d, %d, %d, %d, %d, %d, 1, %d}},\n",
                     r, pKind, pFamily, pFamily, pFamily, pKind,
                     bOversampled ? kKernelCoefficientsOversampled : kKernelCoefficientsHostRate,
                     bOversampled ? kKernelStateOversampled : kKernelStateHostRate, kControlCoefficientCount,
                     kControlStateCount, kControlOutputCount, kMeterOutputCount,
                     bOversampled ? kFilterStateOversampled : kFilterStateHostRate);
    }
    std::fprintf(pFile, "};\n");
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    return gensrc::RunGenerator(argc, argv, WriteTables);
}
