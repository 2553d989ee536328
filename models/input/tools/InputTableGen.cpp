// Writes the input model's value tables for the six sample rates as C++ source.
//   quorvel_input_tablegen <output.cpp>
//
// The filter rows are third-order analog prototypes digitised by the bilinear
// transform without prewarping, s = 2*fs*(z - 1)/(z + 1), and written in powers
// of w = z - 1, so that the kernels run them as integrators in w. All arithmetic
// is double; the tables store the nearest floats.

#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "models/common/tools/BilinearDesign.h"
#include "models/common/tools/GeneratedSource.h"

namespace {

using Complex = std::complex<double>;

struct Rate
{
    long iSampleRate;
    int iControlInterval;
};
constexpr Rate kRates[] = {{44100, 256}, {48000, 256}, {88200, 512},
                           {96000, 512}, {176400, 1024}, {192000, 1024}};

// Poles of one step as p / 2*pi in Hz: one real pole and one complex pair.
struct Poles
{
    double fReal;
    double fPairRe;
    double fPairIm;
};

// Low Cut steps 1..8 (30, 60, 80, 100, 140, 200, 270, 330 Hz).
constexpr Poles kLowCutPoles[8] = {
    {-24.226, -15.706, 31.923},   {-44.143, -30.038, 64.466},
    {-49.609, -42.037, 74.230},   {-80.626, -51.737, 107.395},
    {-103.374, -68.222, 145.041}, {-156.534, -105.639, 189.271},
    {-193.546, -142.290, 281.318}, {-250.537, -173.626, 346.009}};

// High Cut steps 0..7 (900, 1800, 2400, 3000, 4200, 6100, 8200, 10000 Hz).
constexpr Poles kHighCutPoles[8] = {
    {-1052.503, -275.220, 570.045},   {-2081.699, -551.563, 1142.414},
    {-2744.738, -737.077, 1526.658},  {-3381.752, -923.636, 1913.064},
    {-4567.057, -1302.859, 2698.523}, {-6084.469, -1890.901, 3916.493},
    {-7454.619, -2620.594, 5427.858}, {-8324.444, -3300.217, 6835.515}};

// The High Cut prototype's zero, in rad/s.
constexpr double kHighCutZero = 88200.0;

// One third-order section: H(w) = (b3 + b2 w + b1 w^2 + b0 w^3) / (w^3 - a1 w^2 - a2 w - a3).
using Row = bilinear::DeltaRow;
using bilinear::MakeDeltaRow;
using bilinear::Multiply;
using bilinear::Poly;

// Each analog factor (s - p) becomes ((2fs - p) w - 2p) / (w + 2) under the
// transform; the (w + 2)^3 of the three poles cancels against the numerator's.
Poly DenominatorInW(double fs, const Poles& poles)
{
    const double twoPi = 2.0 * M_PI;
    return bilinear::ProductInW(fs, {Complex(poles.fReal * twoPi, 0.0), Complex(poles.fPairRe, poles.fPairIm) * twoPi,
                                     Complex(poles.fPairRe, -poles.fPairIm) * twoPi});
}

// Low Cut (high-pass): H(s) = s^3 / ((s - p1)(s - p2)(s - p3)).
// s^3 -> (2fs)^3 w^3 / (w + 2)^3, so the numerator is b0 w^3 alone.
Row LowCutRow(double fs, const Poles& poles)
{
    const double k = 2.0 * fs;
    return MakeDeltaRow(Poly{0.0, 0.0, 0.0, k * k * k}, DenominatorInW(fs, poles));
}

// High Cut (low-pass): H(s) = K (s + 88200) / ((s - p1)(s - p2)(s - p3)), with
// K = -p1 p2 p3 / 88200 for unity gain at 0 Hz. (s + z0) -> ((2fs + z0) w + 2 z0) / (w + 2)
// leaves (w + 2)^2 in the numerator: two zeros at z = -1.
Row HighCutRow(double fs, const Poles& poles)
{
    const double twoPi = 2.0 * M_PI;
    const Complex pair(poles.fPairRe * twoPi, poles.fPairIm * twoPi);
    const double gain = -(poles.fReal * twoPi) * std::norm(pair) / kHighCutZero;
    Poly numerator = Multiply(Poly{2.0 * kHighCutZero, 2.0 * fs + kHighCutZero},
                              Poly{4.0, 4.0, 1.0});
    for (Complex& c : numerator)
        c *= gain;
    return MakeDeltaRow(numerator, DenominatorInW(fs, poles));
}

using Table = std::vector<double>;

void AppendRow(Table& numerators, Table& denominators, const Row& row)
{
    numerators.insert(numerators.end(), row.b.begin(), row.b.end());
    denominators.insert(denominators.end(), row.a.begin(), row.a.end());
}

// k/23 for k = 0..22, then 0.999999 twice: the row position stays below the
// last row pair even at the top of the range.
Table PositionCurve()
{
    Table curve;
    for (int k = 0; k < 23; ++k)
        curve.push_back(k / 23.0);
    curve.push_back(0.999999);
    curve.push_back(0.999999);
    return curve;
}

// Filter coefficient table (value table 3): for each filter its bypass
// weights, position curve, numerator rows, denominator rows and filter
// weights. Low Cut row 0 (off) repeats row 1; High Cut row 8 (off) repeats row 7.
Table CoefficientTable(double fs)
{
    Table lowNum, lowDen, highNum, highDen;
    AppendRow(lowNum, lowDen, LowCutRow(fs, kLowCutPoles[0]));
    for (const Poles& p : kLowCutPoles)
        AppendRow(lowNum, lowDen, LowCutRow(fs, p));
    for (const Poles& p : kHighCutPoles)
        AppendRow(highNum, highDen, HighCutRow(fs, p));
    AppendRow(highNum, highDen, HighCutRow(fs, kHighCutPoles[7]));

    const Table curve = PositionCurve();
    Table t;
    auto append = [&t](const Table& part) { t.insert(t.end(), part.begin(), part.end()); };
    append({1, 0, 0, 0, 0, 0, 0, 0, 0, 0}); // Low Cut bypass weights + guard
    append(curve);
    append(lowNum);
    append(lowDen);
    append({0, 1, 1, 1, 1, 1, 1, 1, 1, 1}); // Low Cut filter weights + guard
    append({0, 0, 0, 0, 0, 0, 0, 0, 1, 1}); // High Cut bypass weights + guard
    append(curve);
    append(highNum);
    append(highDen);
    append({1, 1, 1, 1, 1, 1, 1, 1, 0, 0}); // High Cut filter weights + guard
    return t;
}

// Row 0 of a filter as the kernels carry it: b0..b3 then a1..a3.
Table RowFloats(const Row& row)
{
    Table r(row.b.begin(), row.b.end());
    r.insert(r.end(), row.a.begin(), row.a.end());
    return r;
}

// Value table 1: Low Cut off and High Cut at 900 Hz, each row twice.
Table InitialTargets(const Table& lowRow0, const Table& highRow0)
{
    Table t{0, 0, 0, 0, 0, 1, 1};
    t.insert(t.end(), lowRow0.begin(), lowRow0.end());
    t.insert(t.end(), lowRow0.begin(), lowRow0.end());
    t.insert(t.end(), {0, 0, 0, 0});
    t.insert(t.end(), highRow0.begin(), highRow0.end());
    t.insert(t.end(), highRow0.begin(), highRow0.end());
    t.insert(t.end(), {1, 1});
    t.resize(53, 0.0);
    return t;
}

// Value table 5, the control outputs: first-update flag 0, bypass 0, change
// flag 1, then both filters' weights and rows for the same settings as table 1.
Table InitialControlOutputs(const Table& lowRow0, const Table& highRow0)
{
    Table t{0, 0, 1, 1};
    t.insert(t.end(), lowRow0.begin(), lowRow0.end());
    t.insert(t.end(), {0, 0});
    t.insert(t.end(), highRow0.begin(), highRow0.end());
    t.push_back(1);
    return t;
}

std::string FloatLiteral(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%af", static_cast<double>(static_cast<float>(v)));
    return buf;
}

void WriteArray(FILE* f, const Table& t, size_t expected)
{
    if (t.size() != expected) {
        std::fprintf(stderr, "table of %zu floats, expected %zu\n", t.size(), expected);
        std::exit(1);
    }
    gensrc::EmitFloatMember(f, std::vector<float>(t.begin(), t.end()));
}

// Writes the tables; nullptr, or what went wrong.
const char* WriteTables(FILE* f)
{
    std::fprintf(f, "// Generated by quorvel_input_tablegen from tools/InputTableGen.cpp. Do not edit.\n");
    std::fprintf(f, "#include \"models/input/InputTables.h\"\n\nnamespace Quorvel {\n\n");
    std::fprintf(f, "const InputRateData kInputRateData[kInputRateCount] = {\n");
    for (const Rate& rate : kRates) {
        const double fs = static_cast<double>(rate.iSampleRate);
        const Table lowRow0 = RowFloats(LowCutRow(fs, kLowCutPoles[0]));
        const Table highRow0 = RowFloats(HighCutRow(fs, kHighCutPoles[0]));
        const Table t1 = InitialTargets(lowRow0, highRow0);
        const Table t2(t1.begin() + 1, t1.begin() + 41);

        std::fprintf(f, "    {%ld, %d, %s, %s, %s, %s,\n", rate.iSampleRate, rate.iControlInterval,
                     FloatLiteral(rate.iControlInterval * 10.0 / fs).c_str(),
                     FloatLiteral(std::exp(-2.0 * M_PI * 5.0 / fs)).c_str(),
                     FloatLiteral(20.0 / fs).c_str(), FloatLiteral(1.0 / (2.2 * fs)).c_str());
        WriteArray(f, t1, 53);
        WriteArray(f, t2, 40);
        WriteArray(f, CoefficientTable(fs), 216);
        WriteArray(f, {0, 1, 0, 1, 0, 0, 0, 0, 0, 0}, 10);
        WriteArray(f, InitialControlOutputs(lowRow0, highRow0), 21);
        WriteArray(f, {1}, 1);
        WriteArray(f, {0}, 1);
        WriteArray(f, Table(12, 0.0), 12);
        std::fprintf(f, "    },\n");
    }
    std::fprintf(f, "};\n\n} // namespace Quorvel\n");

    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    return gensrc::RunGenerator(argc, argv, WriteTables);
}
