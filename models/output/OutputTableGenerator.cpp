// Build-time generator of the output model's eight tables per rate class.
// Usage: OutputTableGenerator <output .cpp>
//
// Everything is computed from the circuit's published figures: the resampling
// and high-pass coefficient groups as given, the control lookup tables from
// their dB formulas and rows, and the drive curve as a shape-preserving cubic
// through its measured points.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "models/common/tools/CurveFit.h"
#include "models/common/tools/GeneratedSource.h"

namespace
{

using Table = std::vector<float>;

struct Family
{
    const char* pName;
    float fCharacterA[3][5];
    float fCharacterB[3][5];
    float fDcBlock[5];
};

// 44.1-kHz family (drive path at 176.4 kHz) and 48-kHz family (192 kHz).
const Family kFamilies[2] = {
    {"441",
     {{0.485178769f, 0.150378361f, 0.00208504125f, -1.18002081f, -0.00208504125f},
      {1.0f, 0.67746532f, 0.0033629383f, -0.67746532f, -0.0033629383f},
      {2.06109595f, 2.43213606f, 0.00429747021f, -0.309944242f, -0.00429747021f}},
     {{1.26341319f, 1.05989051f, 0.00373012107f, -0.533064246f, -0.00373012107f},
      {1.0f, 0.67746532f, 0.0033629383f, -0.67746532f, -0.0033629383f},
      {0.791506708f, 0.421923906f, 0.00295241596f, -0.83891046f, -0.00295241596f}},
     {0.999745607f, 0.0f, 0.0f, -0.00050883973f, -1.26838785e-07f}},
    {"480",
     {{0.503207743f, 0.144948542f, 0.00184842455f, -1.138533f, -0.00184842455f},
      {1.0f, 0.639745653f, 0.00291865808f, -0.639745653f, -0.00291865808f},
      {1.9872508f, 2.26255059f, 0.00367328315f, -0.288049102f, -0.00367328315f}},
     {{1.24735391f, 0.99498868f, 0.0032179039f, -0.500280738f, -0.0032179039f},
      {1.0f, 0.639745653f, 0.00291865808f, -0.639745653f, -0.00291865808f},
      {0.801697075f, 0.401073605f, 0.00257978402f, -0.797679484f, -0.00257978402f}},
     {0.99976629f, 0.0f, 0.0f, -0.00046749672f, -1.07067031e-07f}},
};

// Tenth-order elliptic resampling low-passes, five DeltaBiquad groups each.
// The decimation filter repeats the interpolation filter with the numerator of
// its last group divided by the oversampling factor (unity pass-band gain).
struct Resampler
{
    float fInterpolation[5][5];
    float fDecimationLast[3];
};

const Resampler kResampler4x441 = {
    {{0.0374968015f, 0.0333133452f, 0.0333133452f, -0.556639314f, -0.531127572f},
     {0.230726495f, 0.164476663f, 0.164476663f, -0.579841912f, -0.385724127f},
     {0.102613807f, 0.147522345f, 0.147522345f, -0.582443297f, -0.237678379f},
     {0.0325640552f, 0.104663596f, 0.104663596f, -0.583177567f, -0.105963834f},
     {178.712189f, 117.261093f, 117.261093f, -0.572978616f, -0.483255655f}},
    {44.6780472f, 29.3152733f, 29.3152733f}};

const Resampler kResampler4x480 = {
    {{0.0149649428f, 0.0215142947f, 0.0215142947f, -0.556639314f, -0.531127572f},
     {0.264257073f, 0.173390925f, 0.173390925f, -0.579841912f, -0.385724127f},
     {0.175157428f, 0.155615389f, 0.155615389f, -0.582443297f, -0.237678379f},
     {0.0325640552f, 0.104663596f, 0.104663596f, -0.583177567f, -0.105963834f},
     {229.045319f, 163.278214f, 163.278214f, -0.572978616f, -0.483255655f}},
    {57.2613297f, 40.8195534f, 40.8195534f}};

const Resampler kResampler2x = {
    {{0.032216277f, 0.103818543f, 0.103818543f, -1.75228453f, -1.68904889f},
     {0.134640887f, 0.355953485f, 0.355953485f, -1.69160521f, -1.48803091f},
     {0.235274211f, 0.546997368f, 0.546997368f, -1.55618966f, -1.16426563f},
     {0.103508741f, 0.40149501f, 0.40149501f, -1.21085763f, -0.403944403f},
     {98.5755463f, 216.180466f, 216.180466f, -1.36654663f, -0.742944181f}},
    {49.2877731f, 108.090233f, 108.090233f}};

// ---------------------------------------------------------------------------
// Drive curve: T at input k / 500, k = -500..500. The measured points below (k,
// value) include the negative side's minimum (k = -494), its local maximum
// (k = -371) and points that pin the positive plateau between 2.9046 and 2.9072
// over 0.73..0.93. A monotone piecewise-cubic Hermite fit (Fritsch-Carlson
// slopes) passes through every point, is C1, adds no extremes between points and
// makes each point where the data turns a flat extreme.

struct CurvePoint
{
    int iIndex;
    double fValue;
};

const CurvePoint kCurvePoints[] = {
    {-500, -2.62873721}, {-494, -2.63089514}, {-371, -2.61694217}, {-300, -2.62045813}, {-250, -2.5416882},
    {-200, -2.36861324}, {-100, -1.67430043}, {-50, -0.958651364}, {-25, -0.498746246}, {-5, -0.101283446},
    {0, 0.0},            {5, 0.101470053},    {25, 0.50329566},    {50, 0.975477993},   {100, 1.72392714},
    {200, 2.46057773},   {250, 2.68536901},   {300, 2.84747386},   {365, 2.9046},       {400, 2.90476584},
    {430, 2.9072},       {465, 2.9058},       {500, 2.91545272},
};

Table DriveCurve()
{
    std::vector<double> x, y;
    for (const CurvePoint& point : kCurvePoints)
    {
        x.push_back(point.iIndex / 500.0);
        y.push_back(point.fValue);
    }
    const std::vector<double> d = curvefit::HermiteSlopes(x, y);
    Table curve;
    size_t j = 0;
    for (int k = -500; k <= 500; ++k)
    {
        const double fInput = k / 500.0;
        while (j + 2 < x.size() && fInput > x[j + 1])
            ++j;
        const double v = curvefit::HermiteSegmentValue(x, y, d, j, fInput);
        curve.push_back(static_cast<float>(v));
    }
    return curve;
}

// ---------------------------------------------------------------------------
// ModelVector0: the audio kernel's constant data. The curve sits between one
// copy of its first value and two of its last; the entries after the filters
// are not read by the kernels and stay 0.

void AppendGroups(Table& table, const float (*pGroups)[5], int iGroups)
{
    for (int g = 0; g < iGroups; ++g)
        table.insert(table.end(), pGroups[g], pGroups[g] + 5);
}

Table Vector0(const Resampler* pResampler, const Family& family, const Table& curve)
{
    Table table;
    if (pResampler)
        AppendGroups(table, pResampler->fInterpolation, 5);
    table.push_back(curve.front());
    table.insert(table.end(), curve.begin(), curve.end());
    table.push_back(curve.back());
    table.push_back(curve.back());
    table.insert(table.end(), family.fDcBlock, family.fDcBlock + 5);
    if (pResampler)
    {
        AppendGroups(table, pResampler->fInterpolation, 4);
        table.insert(table.end(), pResampler->fDecimationLast, pResampler->fDecimationLast + 3);
        table.push_back(pResampler->fInterpolation[4][3]);
        table.push_back(pResampler->fInterpolation[4][4]);
    }
    table.resize(pResampler ? 1159 : 1059, 0.0f);
    return table;
}

// ---------------------------------------------------------------------------
// ModelVector2: the control kernel's lookup tables. Every 1-D table ends with a
// guard copy of its last point, so a lookup at the top of its range reads a
// valid upper neighbour.

void AppendWarp(Table& table)
{
    for (int k = 0; k <= 22; ++k)
        table.push_back(static_cast<float>(k / 23.0));
    table.push_back(0.999999f); // the warp stops short of 1: row position < 2
    table.push_back(0.999999f);
}

void AppendRows(Table& table, const float (&rows)[3][5])
{
    for (const auto& row : rows)
        table.insert(table.end(), row, row + 3);
    for (const auto& row : rows)
        table.insert(table.end(), row + 3, row + 5);
}

// Points of a 0..1 parameter in `intervals` steps plus the guard.
template <class Rule>
void AppendPoints(Table& table, int iIntervals, Rule rule)
{
    for (int k = 0; k <= iIntervals; ++k)
        table.push_back(static_cast<float>(rule(k)));
    table.push_back(table.back());
}

Table Vector2(const Family& family)
{
    Table table;
    AppendWarp(table);
    AppendRows(table, family.fCharacterA);
    // Character gain: +6 dB, 0 dB, -6 dB.
    table.insert(table.end(), {1.99526227f, 1.0f, 0.501187205f, 0.501187205f});
    // Drive input gain: -30 dB .. +30 dB in 0.06-dB steps; output gain the mirror.
    AppendPoints(table, 1000, [](int k) { return std::pow(10.0, (60.0 * k / 1000.0 - 30.0) / 20.0); });
    AppendPoints(table, 1000, [](int k) { return std::pow(10.0, (30.0 - 60.0 * k / 1000.0) / 20.0); });
    AppendWarp(table);
    AppendRows(table, family.fCharacterB);
    static const double kCurveGainDb[21] = {0,   -0.3, -1.1, -1.85, -2.5, -2.9, -2.8, -2.2, -1.1, 0.8, 3.5,
                                            4.55, 5.6, 5.65, 5.95,  7.25, 8.55, 9.85, 13.9, 15.2, 16.5};
    AppendPoints(table, 20, [](int k) { return std::pow(10.0, kCurveGainDb[k] / 20.0); });
    static const float kTrimDip[9] = {0.690806448f, 0.534994304f, 0.453648001f, 0.446767598f, 0.439887226f,
                                      0.471919745f, 0.541339159f, 0.610758603f, 0.680177987f};
    AppendPoints(table, 23, [](int k) { return (k >= 10 && k <= 18) ? kTrimDip[k - 10] : 0.707945764f; });
    AppendPoints(table, 23, [](int k) { return std::clamp((20.0 * k - 23.0) / 207.0, 0.0, 1.0); });
    AppendPoints(table, 23, [](int k) { return std::clamp((230.0 - 20.0 * k) / 207.0, 0.0, 1.0); });
    return table;
}

// ModelVector4 at all-zero control state: every lookup at its first point.
Table Vector4(const Family& family, const Table& vector2)
{
    Table table = {0.0f, 0.0f, 1.0f, 0.0f};
    table.insert(table.end(), family.fCharacterA[0], family.fCharacterA[0] + 5);
    table.push_back(vector2[40]);
    table.push_back(vector2[44]);
    table.push_back(vector2[1046]);
    table.insert(table.end(), family.fCharacterB[0], family.fCharacterB[0] + 5);
    table.push_back(vector2[2088]);
    table.push_back(vector2[2110]);
    table.push_back(vector2[2135]);
    table.push_back(vector2[2160]);
    return table;
}

// ModelVector1: the frame's slots (zeros), then every smoothed or glided value at
// its initial target, each twice (blocks of five for the coefficient groups).
Table Vector1(int iLeadingZeros, const Table& vector4)
{
    Table table(iLeadingZeros, 0.0f);
    auto twice = [&](int iFirst, int iCount) {
        for (int r = 0; r < 2; ++r)
            table.insert(table.end(), vector4.begin() + iFirst, vector4.begin() + iFirst + iCount);
    };
    twice(4, 5);
    for (int i = 9; i <= 11; ++i)
        twice(i, 1);
    twice(12, 5);
    for (int i = 17; i <= 20; ++i)
        twice(i, 1);
    return table;
}

// ---------------------------------------------------------------------------

struct Writer
{
    FILE* pFile;
    std::vector<std::string> names;

    std::string Emit(const std::string& name, const Table& table)
    {
        gensrc::EmitFloatArray(pFile, name, table);
        std::fprintf(pFile, "\n");
        return name;
    }
};

// Writes the tables; nullptr, or what went wrong.
const char* WriteTables(FILE* pFile)
{
    Writer w{pFile, {}};
    std::fprintf(pFile, "// Generated by OutputTableGenerator. Do not edit.\n");
    std::fprintf(pFile, "#include \"models/output/OutputTables.h\"\n\nnamespace\n{\n\n");

    const Table curve = DriveCurve();
    const Table vector2[2] = {Vector2(kFamilies[0]), Vector2(kFamilies[1])};
    const Table vector4[2] = {Vector4(kFamilies[0], vector2[0]), Vector4(kFamilies[1], vector2[1])};
    if (curve.size() != 1001 || vector2[0].size() != 2185 || vector4[0].size() != 21 ||
        Vector1(14, vector4[0]).size() != 48)
        return "table layout does not add up";

    w.Emit("kVector0_44", Vector0(&kResampler4x441, kFamilies[0], curve));
    w.Emit("kVector0_48", Vector0(&kResampler4x480, kFamilies[1], curve));
    w.Emit("kVector0_88", Vector0(&kResampler2x, kFamilies[0], curve));
    w.Emit("kVector0_96", Vector0(&kResampler2x, kFamilies[1], curve));
    w.Emit("kVector0_176", Vector0(nullptr, kFamilies[0], curve));
    w.Emit("kVector0_192", Vector0(nullptr, kFamilies[1], curve));
    for (int f = 0; f < 2; ++f)
    {
        const std::string name = kFamilies[f].pName;
        w.Emit("kVector1_Oversampled" + name, Vector1(14, vector4[f]));
        w.Emit("kVector1_HostRate" + name, Vector1(4, vector4[f]));
        w.Emit("kVector2_" + name, vector2[f]);
        w.Emit("kVector4_" + name, vector4[f]);
    }
    w.Emit("kVector3", {0.0f, 0.5f, 0.0f, 0.0f, 1.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    w.Emit("kVector5", {1.0f});
    w.Emit("kVector6", {0.0f});
    w.Emit("kVector7_Oversampled", Table(52, 0.0f));
    w.Emit("kVector7_HostRate", Table(12, 0.0f));

    std::fprintf(pFile, "} // namespace\n\n");
    std::fprintf(pFile, "const OutputModelTables kOutputModelTables[kOutputRateCount] = {\n");
    struct Row
    {
        const char* pRate;
        const char* pFamily;
        bool bOversampled;
    };
    const Row rows[6] = {{"44", "441", true},   {"48", "480", true},   {"88", "441", true},
                         {"96", "480", true},   {"176", "441", false}, {"192", "480", false}};
    for (const Row& row : rows)
    {
        const char* pKind = row.bOversampled ? "Oversampled" : "HostRate";
        std::fprintf(pFile,
                     "    {{kVector0_%s, kVector1_%s%s, kVector2_%s, kVector3, kVector4_%s, kVector5, kVector6, "
                     "kVector7_%s},\n     {%d, %d, 2185, 14, 21, 1, 1, %d}},\n",
                     row.pRate, pKind, row.pFamily, row.pFamily, row.pFamily, pKind, row.bOversampled ? 1159 : 1059,
                     row.bOversampled ? 48 : 38, row.bOversampled ? 52 : 12);
    }
    std::fprintf(pFile, "};\n");
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    return gensrc::RunGenerator(argc, argv, WriteTables);
}
