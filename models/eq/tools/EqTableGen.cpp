// Writes the equaliser model's eight value tables for the six sample rates as
// C++ source.
//   quorvel_eq_tablegen <output.cpp>
//
// Every section is an analog prototype digitised by the bilinear transform
// without prewarping, s = 2*fs*w/(w + 2) with w = z - 1, and stored in powers
// of w as D, b1 .. bn (numerator) and a1 .. an (monic denominator, negated):
//   H(w) = (D w^n + b1 w^(n-1) + .. + bn) / (w^n - a1 w^(n-1) - .. - an).
// Every section inverts the signal, so four in series keep its polarity.
// All arithmetic is double; the tables store the nearest floats. The build
// fails on a wrong length or on a section whose poles are not strictly inside
// the unit circle.

#include "models/eq/EqTables.h"
#include "models/common/tools/BilinearDesign.h"
#include "models/common/tools/GeneratedSource.h"
#include "models/eq/tools/SectionStability.h"

#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Quorvel::EqGridBand;
using Quorvel::EqRowBand;
using Complex = std::complex<double>;

constexpr double kTwoPi = 2.0 * M_PI;
constexpr double kRates[Quorvel::kEqRateCount] = {44100, 48000, 88200, 96000, 176400, 192000};

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "quorvel_eq_tablegen: %s\n", what.c_str());
    std::exit(1);
}

// --- Sections ----------------------------------------------------------------

using bilinear::Poly;

// An analog section gain * prod(s - zero) / prod(s - pole), no more zeros than
// poles.
struct Analog
{
    double gain;
    std::vector<Complex> zeros;
    std::vector<Complex> poles;
};

// A digital section in the stored form: num = D, b1 .. bn; den = a1 .. an.
struct Group
{
    std::vector<double> num;
    std::vector<double> den;
};

// Every factor brings one (w + 2); the numerator takes those its missing zeros
// leave (zeros at z = -1).
Group Digitise(const Analog& h, double fs)
{
    Poly num = bilinear::ProductInW(fs, h.zeros);
    for (size_t k = h.zeros.size(); k < h.poles.size(); ++k)
        num = bilinear::Multiply(num, Poly{2.0, 1.0});
    for (Complex& c : num)
        c *= h.gain;
    const bilinear::DeltaRow row = bilinear::MakeDeltaRow(num, bilinear::ProductInW(fs, h.poles));
    return Group{row.b, row.a};
}

// The analog response at hz.
Complex AnalogResponse(const Analog& h, double hz)
{
    const Complex s(0.0, kTwoPi * hz);
    Complex r = h.gain;
    for (const Complex& z : h.zeros)
        r *= s - z;
    for (const Complex& p : h.poles)
        r /= s - p;
    return r;
}

// The group's response at f Hz.
Complex Response(const Group& g, double f, double fs)
{
    const Complex w = std::exp(Complex(0.0, kTwoPi * f / fs)) - 1.0;
    Complex n = 0.0, d = 1.0;
    for (double c : g.num)
        n = n * w + c;
    for (double a : g.den)
        d = d * w - a;
    return n / d;
}

double Db(Complex h)
{
    return 20.0 * std::log10(std::abs(h));
}

// Bisection for the x in [lo, hi] where f changes sign (f(lo) and f(hi) differ).
double Solve(const std::function<double(double)>& f, double lo, double hi)
{
    const bool rising = f(lo) < 0.0;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        if ((f(mid) < 0.0) == rising)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}

// Roots of w^3 - a1 w^2 - a2 w - a3 (Durand-Kerner).
std::array<Complex, 3> CubicRoots(const double* a)
{
    auto p = [a](Complex w) { return ((w - a[0]) * w - a[1]) * w - a[2]; };
    std::array<Complex, 3> r = {Complex(0.4, 0.9), Complex(0.4, 0.9) * Complex(0.4, 0.9),
                                Complex(0.4, 0.9) * Complex(0.4, 0.9) * Complex(0.4, 0.9)};
    for (int it = 0; it < 500; ++it)
        for (int i = 0; i < 3; ++i) {
            Complex d = 1.0;
            for (int j = 0; j < 3; ++j)
                if (j != i)
                    d *= r[i] - r[j];
            r[i] -= p(r[i]) / d;
        }
    return r;
}

// --- Warps -------------------------------------------------------------------

using Values = std::vector<double>;

constexpr double kWarpEnd = 0.999999;

Values IdentityWarp()
{
    Values w;
    for (int k = 0; k < 23; ++k)
        w.push_back(k / 23.0);
    w.push_back(kWarpEnd);
    w.push_back(kWarpEnd);
    return w;
}

// Pairs (k/23, k/23), then (1, 1) twice: the first stage passes the position on.
Values IdentityPairs()
{
    Values p;
    for (int k = 0; k < 23; ++k) {
        p.push_back(k / 23.0);
        p.push_back(k / 23.0);
    }
    for (int k = 0; k < 4; ++k)
        p.push_back(1.0);
    return p;
}

const Values kLowFrequencyWarp = {
    0, 0.02717391, 0.05434782, 0.08152174, 0.1086956, 0.1467391, 0.201087, 0.2543478,
    0.2978261, 0.3413044, 0.3861166, 0.4355237, 0.4849308, 0.5290552, 0.5708612, 0.6126672,
    0.6514243, 0.6889055, 0.7263868, 0.772343, 0.8327295, 0.8913044, 0.9456522, kWarpEnd, kWarpEnd};
const Values kLowMidFrequencyWarp = {
    0, 0.01971803, 0.03943606, 0.0591541, 0.07887213, 0.09859016, 0.1431708, 0.226087,
    0.2647343, 0.3033817, 0.3432148, 0.3871322, 0.4310496, 0.4702713, 0.5074322, 0.5445931,
    0.6079524, 0.6811594, 0.7501726, 0.8019324, 0.84219, 0.8824477, 0.9396135, kWarpEnd, kWarpEnd};
const Values kHighMidFrequencyWarp = {
    0, 0.02173913, 0.04347826, 0.06521739, 0.08695652, 0.1115942, 0.1405797, 0.1695652,
    0.1985507, 0.2550725, 0.3102975, 0.3560641, 0.4016563, 0.4430642, 0.484472, 0.5543478,
    0.6242967, 0.6754476, 0.7411067, 0.8130435, 0.8641944, 0.9130435, 0.9565217, kWarpEnd, kWarpEnd};
const Values kHighFrequencyWarp = {
    0, 0.09558031, 0.1195353, 0.1434902, 0.1674452, 0.1955663, 0.2299364, 0.2643066,
    0.2998563, 0.3357887, 0.3713697, 0.4057398, 0.44011, 0.4736495, 0.5065876, 0.5395257,
    0.6264822, 0.715415, 0.7761152, 0.8325804, 0.8890457, 0.9312597, 0.9656298, kWarpEnd, kWarpEnd};
const Values kQWarp = {
    0, 0.06793478, 0.1443237, 0.253882, 0.2849379, 0.3159938, 0.3470497, 0.3804348,
    0.4347826, 0.4891304, 0.5434783, 0.5978261, 0.6385869, 0.6657609, 0.6929348, 0.7201087,
    0.7472826, 0.7744565, 0.8016304, 0.8288044, 0.8559783, 0.8913044, 0.9456522, kWarpEnd, kWarpEnd};
// Symmetric about its middle; the step from entry 11 to 12 crosses the rows
// around unity gain.
const Values kGainWarp = {
    0, 0.03623188, 0.07246377, 0.1086956, 0.1449275, 0.1811594, 0.2173913, 0.2536232,
    0.2898551, 0.326087, 0.3655395, 0.4057971, 0.5942029, 0.6344606, 0.6739131, 0.7101449,
    0.7463768, 0.7826087, 0.8188406, 0.8550724, 0.8913044, 0.9275362, 0.9637681, kWarpEnd, kWarpEnd};

// Where value x lands on an axis of n nodes, computed as the lookup does it in
// single precision: node index and fraction.
double AxisPosition(const Values& warp, int nodes, float x)
{
    const float t = 23.0f * x;
    const int i = static_cast<int>(t);
    const float f = t - static_cast<float>(i);
    const float w0 = static_cast<float>(warp[i]);
    const float w1 = static_cast<float>(warp[i + 1]);
    return static_cast<double>(((w1 - w0) * f + w0) * static_cast<float>(nodes - 1));
}

// --- Shelves -----------------------------------------------------------------

// The low shelf's rows at 44.1 kHz (D, b1; a1) for the gain values 0, 0.25,
// 0.5, 0.75 and 1. Each is one analog first-order shelf, about -10.6, -5.2, 0,
// +5.2 and +10.6 dB at DC and unity (inverted) at high frequencies.
constexpr double kLowShelfRows44[5][3] = {
    {-0.99041152, -0.0080534332, -0.027190980}, {-0.99493247, -0.012168445, -0.022263929},
    {-0.99998003, -0.017072642, -0.017072985},  {-1.0050532, -0.022376532, -0.012230524},
    {-1.0096433, -0.027455920, -0.0081295874}};

// Undoes the transform of a first-order row: w = 2s / (2fs - s) gives
// H(s) = ((2D - b1) s + 2 fs b1) / ((2 + a1) s - 2 fs a1).
Analog LowShelf(int node)
{
    const double fs = 44100.0;
    const double d = kLowShelfRows44[node][0];
    const double b1 = kLowShelfRows44[node][1];
    const double a1 = kLowShelfRows44[node][2];
    const double gain = (2.0 * d - b1) / (2.0 + a1);
    const double zero = -2.0 * fs * b1 / (2.0 * d - b1);
    const double pole = 2.0 * fs * a1 / (2.0 + a1);
    return Analog{gain, {zero}, {pole}};
}

double LowShelfDcGain(int node)
{
    return std::abs(AnalogResponse(LowShelf(node), 0.0));
}

// High shelf: H(s) = -(G s + wc) / (s + wc), unity at DC, G at high frequencies,
// with G the low shelf's DC gain at the same node.
Analog HighShelf(double gain, double corner)
{
    return Analog{-gain, {-corner / gain}, {-corner}};
}

// Corner (rad/s) at which the node reads `targetDb` at 20 kHz at 192 kHz.
double HighShelfCorner(int node, double targetDb)
{
    const double gain = LowShelfDcGain(node);
    auto error = [&](double logCorner) {
        const Group g = Digitise(HighShelf(gain, std::exp(logCorner)), 192000.0);
        return Db(Response(g, 20000.0, 192000.0)) - targetDb;
    };
    return std::exp(Solve(error, std::log(kTwoPi * 100.0), std::log(kTwoPi * 60000.0)));
}

// Nodes 0 and 4 read -9.8 and +10.1 dB at 20 kHz at 192 kHz; nodes 1 and 3
// share their corners, the flat node 2 sits between them.
std::array<Analog, 5> HighShelves()
{
    const double cut = HighShelfCorner(0, -9.8);
    const double boost = HighShelfCorner(4, 10.1);
    const double corners[5] = {cut, cut, std::sqrt(cut * boost), boost, boost};
    std::array<Analog, 5> shelves;
    for (int k = 0; k < 5; ++k)
        shelves[k] = HighShelf(LowShelfDcGain(k), corners[k]);
    return shelves;
}

// --- Cuts --------------------------------------------------------------------

// The cuts at the value 0.5 at 44.1 kHz: numerator D, b1, b2, b3; denominator
// a1, a2, a3. The low cut has three zeros at z = 1, the high cut two at z = -1
// and one at z = 0. Each is a resonant pair and a real pole; their shape and
// pass-band gain set those of every node.
constexpr double kLowCutDefault44[2][4] = {
    {-0.96068347, -9.3548902e-16, -1.3522947e-17, -3.2399782e-18},
    {-0.057310581, -0.0022739205, -3.4398818e-05, 0.0}};
constexpr double kHighCutDefault44[2][4] = {
    {-0.037572611, -0.18786305, -0.30058089, -0.15029044},
    {-1.1922624, -0.61732942, -0.15029044, 0.0}};

// Displayed frequencies of the cut nodes (Hz).
const Values kLowCutHz = {40, 60, 100, 200, 250, 300, 400, 500, 600};
const Values kHighCutHz = {900, 1000, 1500, 2000, 4000, 6500, 8000, 9000, 10000, 12000, 15000, 20000};

// A cut's shape: a resonant pair at 1 rad/s with quality q, a real pole at
// `ratio` rad/s, and the gain of the pass band.
struct CutShape
{
    double q;
    double ratio;
    double gain;
};

// The shape of a default set: its poles taken back through the transform, and
// its gain at the end of the pass band (z = -1 for the low cut, z = 1 for the
// high cut).
CutShape ShapeOf(const double (&set)[2][4], bool highPass, double fs)
{
    const double* a = set[1];
    const std::array<Complex, 3> w = CubicRoots(a);
    Complex pair;
    double real = 0.0;
    for (const Complex& r : w) {
        const Complex s = 2.0 * fs * r / (r + 2.0);
        if (std::fabs(s.imag()) > 1e-6 * std::abs(s))
            pair = s;
        else
            real = -s.real();
    }
    Group g{{set[0], set[0] + 4}, {a, a + 3}};
    const double gain = std::abs(Response(g, highPass ? 0.5 * fs : 0.0, fs));
    return CutShape{std::abs(pair) / (-2.0 * pair.real()), real / std::abs(pair), gain};
}

// The roots of s^2 + w0/q s + w0^2 (real below q = 1/2).
std::vector<Complex> PairRoots(double w0, double q)
{
    const double half = 1.0 / (2.0 * q);
    const Complex root = std::sqrt(Complex(half * half - 1.0, 0.0));
    return {w0 * (-half + root), w0 * (-half - root)};
}

// Roots of (s + wr)(s^2 + w0/q s + w0^2).
std::vector<Complex> CutPoles(const CutShape& shape, double w0)
{
    std::vector<Complex> p = PairRoots(w0, shape.q);
    p.push_back(-shape.ratio * w0);
    return p;
}

// The high cut's analog zero (rad/s), the same at every rate: at 44.1 kHz the
// transform puts it at z = 0, as in the published set; at 192 kHz it lifts the
// corner to about 5.1 kHz.
constexpr double kHighCutZero = 88200.0;

// Low cut: -g s^3 / poles, inverted, g at high frequencies.
Analog LowCut(const CutShape& shape, double w0)
{
    return Analog{-shape.gain, {0.0, 0.0, 0.0}, CutPoles(shape, w0)};
}

// High cut: -k (s + z0) / poles, inverted unity at DC.
Analog HighCut(const CutShape& shape, double w0)
{
    return Analog{-shape.ratio * w0 * w0 * w0 / kHighCutZero, {-kHighCutZero}, CutPoles(shape, w0)};
}

using CutDesign = Analog (*)(const CutShape&, double);

// The pair frequency w0 that puts the analog section 3 dB below its pass band
// at f Hz.
double PairFrequencyFor(const CutShape& shape, bool highPass, double hz)
{
    auto gainDb = [&](double w0) {
        const Analog h = highPass ? LowCut(shape, w0) : HighCut(shape, w0);
        const double passBand = highPass ? shape.gain : 1.0;
        return Db(AnalogResponse(h, hz) / passBand) + 10.0 * std::log10(2.0);
    };
    // Along w0 the gain at hz falls (high-pass) or rises (low-pass) through
    // -3 dB once the pair is far enough out; scan for the first crossing.
    double lo = kTwoPi * hz / 8.0;
    const double step = std::pow(2.0, 1.0 / 16.0);
    while (lo < kTwoPi * hz * 8.0) {
        const double hi = lo * step;
        if ((gainDb(lo) < 0.0) != (gainDb(hi) < 0.0))
            return Solve(gainDb, lo, hi);
        lo = hi;
    }
    Fail("no 3 dB point for a cut node");
}

// The cut's nodes: each 3 dB down at its displayed frequency, except the two
// around the value 0.5, which are placed so that their blend at 0.5 reproduces
// the default set at 44.1 kHz.
std::vector<double> CutPairFrequencies(const CutShape& shape, bool highPass, CutDesign design,
                                       const Values& hz, const Values& warp,
                                       const double (&target)[2][4])
{
    std::vector<double> w0;
    for (double f : hz)
        w0.push_back(PairFrequencyFor(shape, highPass, f));

    const double position = AxisPosition(warp, static_cast<int>(hz.size()), 0.5f);
    const int node = static_cast<int>(position);
    const double fraction = position - node;
    auto mismatch = [&](double lo, double hi) {
        const Group a = Digitise(design(shape, lo), 44100.0);
        const Group b = Digitise(design(shape, hi), 44100.0);
        double e = 0.0;
        for (int k = 0; k < 7; ++k) {
            const bool isNum = k < 4;
            const int j = isNum ? k : k - 4;
            const double x = isNum ? a.num[j] : a.den[j];
            const double y = isNum ? b.num[j] : b.den[j];
            const double t = target[isNum ? 0 : 1][j];
            if (std::fabs(t) < 1e-12)
                continue; // the low cut's vanishing numerator terms
            const double r = ((y - x) * fraction + x) / t - 1.0;
            e += r * r;
        }
        return e;
    };
    // Coarse-to-fine search in log frequency between the outer neighbours.
    double lo = std::log(w0[node]), hi = std::log(w0[node + 1]);
    double span = 0.5 * (std::log(w0[node + 1]) - std::log(w0[node]));
    for (int round = 0; round < 12; ++round) {
        double best = mismatch(std::exp(lo), std::exp(hi));
        double bestLo = lo, bestHi = hi;
        for (int i = -20; i <= 20; ++i)
            for (int j = -20; j <= 20; ++j) {
                const double l = lo + span * i / 20.0, h = hi + span * j / 20.0;
                if (l <= std::log(w0[node - 1]) || h >= std::log(w0[node + 2]) || h <= l)
                    continue;
                const double e = mismatch(std::exp(l), std::exp(h));
                if (e < best) {
                    best = e;
                    bestLo = l;
                    bestHi = h;
                }
            }
        lo = bestLo;
        hi = bestHi;
        span *= 0.25;
    }
    w0[node] = std::exp(lo);
    w0[node + 1] = std::exp(hi);
    return w0;
}

struct Cuts
{
    CutShape lowShape, highShape;
    std::vector<double> lowW0, highW0;
};

Cuts DesignCuts()
{
    Cuts c;
    c.lowShape = ShapeOf(kLowCutDefault44, true, 44100.0);
    c.highShape = ShapeOf(kHighCutDefault44, false, 44100.0);
    c.lowW0 = CutPairFrequencies(c.lowShape, true, LowCut, kLowCutHz, kLowFrequencyWarp,
                                 kLowCutDefault44);
    c.highW0 = CutPairFrequencies(c.highShape, false, HighCut, kHighCutHz, kHighFrequencyWarp,
                                  kHighCutDefault44);
    return c;
}

// --- Bells -------------------------------------------------------------------

// The near-cancelling real pole and zero (rad/s) and the gain that the
// published default mid sets carry, shared by every bell node.
constexpr double kBellPole = 2.1285895;
constexpr double kBellZero = 2.1285911;
constexpr double kBellGain = 0.99998;

// Analog frequency whose transform lands at `hz` at rate fs.
double AnalogHz(double hz, double fs)
{
    return fs / M_PI * std::tan(M_PI * hz / fs);
}

// A peaking section with gain `db` at w0 and width set by q, the cut the exact
// inverse of the boost, times the real pair, inverted:
//   -g (s^2 + A w0/q s + w0^2)(s + zr) / ((s^2 + w0/(A q) s + w0^2)(s + pr)),
// A = 10^(db/40).
Analog Bell(double w0, double q, double db)
{
    const double a = std::pow(10.0, db / 40.0);
    Analog h{-kBellGain, PairRoots(w0, q / a), PairRoots(w0, q * a)};
    h.zeros.push_back(-kBellZero);
    h.poles.push_back(-kBellPole);
    return h;
}

// Width in octaves between the points 3 dB below the peak of the peaking part.
double WidthOctaves(double q, double db)
{
    const double a = std::pow(10.0, db / 40.0);
    auto belowPeak = [&](double logW) {
        const Complex s(0.0, std::exp(logW));
        const Complex h = (s * s + a / q * s + 1.0) / (s * s + s / (a * q) + 1.0);
        return Db(h) - (db - 3.0);
    };
    const double lo = Solve(belowPeak, std::log(1e-4), 0.0);
    const double hi = Solve(belowPeak, 0.0, std::log(1e4));
    return (hi - lo) / std::log(2.0);
}

// The q that gives `octaves` at the peak gain `db`.
double QForWidth(double octaves, double db)
{
    auto error = [&](double logQ) { return WidthOctaves(std::exp(logQ), db) - octaves; };
    return std::exp(Solve(error, std::log(0.05), std::log(100.0)));
}

// Displayed gains of the thirteen gain nodes (dB). The nodes beside 0 dB hold
// the coordinate near unity; boosts and cuts are scaled to the band's extremes.
const Values kGainNodesDb = {-14, -11, -7, -4, -2, -0.3, 0, 0.3, 2, 4, 7, 11, 14};

Values GainNodes(double peakDb, double dipDb)
{
    Values g;
    for (double d : kGainNodesDb)
        g.push_back(d * (d > 0 ? peakDb : -dipDb) / 14.0);
    return g;
}

// Displayed widths of the nine Q nodes (octaves), node 0 at the Q value 1. The
// measured widths run from 0.1 to 2.7 octaves, following the displayed ones
// on a log scale.
const Values kQNodesOctaves = {0.05, 0.1, 0.3, 0.5, 0.6, 0.7, 1.0, 2.0, 4.0};

double MeasuredWidth(double displayedOctaves)
{
    const double first = kQNodesOctaves.front(), last = kQNodesOctaves.back();
    const double t = std::log(displayedOctaves / first) / std::log(last / first);
    return 0.1 * std::pow(27.0, t);
}

struct BellDesign
{
    Values hz;      // analog centre of each frequency node
    Values widths;  // measured width of each Q node (one for the outer bells)
    double peakDb;  // gain 1
    double dipDb;   // gain 0
};

// Nodes in grid order: frequency fastest, then Q, then gain.
std::vector<Analog> BellNodes(const BellDesign& d)
{
    std::vector<double> qs;
    for (double w : d.widths)
        qs.push_back(QForWidth(w, d.peakDb));
    std::vector<Analog> nodes;
    for (double db : GainNodes(d.peakDb, d.dipDb))
        for (double q : qs)
            for (double hz : d.hz)
                nodes.push_back(Bell(kTwoPi * hz, q, db));
    return nodes;
}

struct Bells
{
    std::vector<Analog> low, lowMid, highMid, high;
};

// Frequency nodes peak at their displayed frequencies, except where a peak is
// published: the low mid's "200 Hz" and "2000 Hz" nodes at 171 and 1835 Hz at
// 44.1 kHz, the ends of the mids at 102 Hz / 2.7 kHz and 406 Hz / 10.3 kHz, and
// the high bell's "20 kHz" node at 13.95 kHz at 44.1 kHz.
Bells DesignBells()
{
    Values midWidths;
    for (double o : kQNodesOctaves)
        midWidths.push_back(MeasuredWidth(o));
    const Values outerWidth = {MeasuredWidth(0.7)}; // the mids' width at Q 0.5
    Bells b;
    b.low = BellNodes({{40, 60, 100, 200, 250, 300, 400, 500, 600}, outerWidth, 14.3, -14.2});
    b.lowMid = BellNodes({{102, 171, 300, 500, 800, 1000, 1200, 1500, AnalogHz(1835, 44100),
                           AnalogHz(2700, 192000)},
                          midWidths, 14.3, -14.2});
    b.highMid = BellNodes({{406, 600, 1000, 2000, 3000, 3500, 4000, 5000, 6000, 7000,
                            AnalogHz(10300, 192000)},
                           midWidths, 14.3, -14.2});
    b.high = BellNodes({{900, 1000, 1500, 2000, 4000, 6500, 8000, 9000, 10000, 12000, 15000,
                         AnalogHz(13950, 44100)},
                        outerWidth, 14.0, -14.0});
    return b;
}

// --- The table ---------------------------------------------------------------

// ControlTables under construction: every element is written exactly once.
class ControlTable
{
public:
    ControlTable() : m_values(Quorvel::kEqControlTablesFloats, 0.0f), m_written(m_values.size()) {}

    void Put(int first, const Values& values)
    {
        for (size_t i = 0; i < values.size(); ++i)
            Set(first + static_cast<int>(i), static_cast<float>(values[i]));
    }

    // Integers live in the float slots as their bits.
    void PutInts(int first, const std::vector<int32_t>& values)
    {
        for (size_t i = 0; i < values.size(); ++i)
            Set(first + static_cast<int>(i), std::bit_cast<float>(values[i]));
    }

    void PutRows(const EqRowBand& band, const std::vector<Group>& rows)
    {
        if (static_cast<int>(rows.size()) != band.iRows)
            Fail("wrong number of rows");
        for (int r = 0; r < band.iRows; ++r) {
            CheckGroup(rows[r], band.iNumValues, band.iDenValues);
            Put(band.iNumRows + band.iNumValues * r, rows[r].num);
            Put(band.iDenRows + band.iDenValues * r, rows[r].den);
        }
    }

    // Nodes in grid order, frequency fastest.
    void PutGrid(const EqGridBand& band, const std::vector<Group>& nodes)
    {
        int count = 1;
        for (int k = 0; k < band.iAxes; ++k)
            count *= band.axes[k].iNodes;
        if (static_cast<int>(nodes.size()) != count)
            Fail("wrong number of grid nodes");
        for (int n = 0; n < count; ++n) {
            CheckGroup(nodes[n], 4, 3);
            Put(band.iNumGrid + 4 * n, nodes[n].num);
            Put(band.iDenGrid + 3 * n, nodes[n].den);
        }
    }

    void CheckComplete() const
    {
        for (size_t i = 0; i < m_written.size(); ++i)
            if (!m_written[i])
                Fail("element " + std::to_string(i) + " of the coefficient table is not written");
    }

    const std::vector<float>& Floats() const { return m_values; }
    float At(int i) const { return m_values[i]; }

private:
    void Set(int i, float v)
    {
        if (i < 0 || i >= static_cast<int>(m_values.size()) || m_written[i])
            Fail("coefficient table element " + std::to_string(i) + " written twice or outside");
        m_values[i] = v;
        m_written[i] = true;
    }

    static void CheckGroup(const Group& g, int numValues, int denValues)
    {
        if (static_cast<int>(g.num.size()) != numValues || static_cast<int>(g.den.size()) != denValues)
            Fail("section of the wrong order");
        if (!(g.num[0] < 0.0))
            Fail("a section that does not invert");
    }

    std::vector<float> m_values;
    std::vector<bool> m_written;
};

// Poles of the stored floats of every row or node, and of the blends between
// neighbours in eighths, strictly inside the unit circle.
void CheckStability(const ControlTable& t, int denBase, int denValues, int nodes,
                    const std::vector<int>& neighbourSteps)
{
    auto stable = [&](const double* a) {
        if (!eqtools::DeltaPolesInside(a, denValues))
            Fail("unstable section in the coefficient table near element " + std::to_string(denBase));
    };
    for (int n = 0; n < nodes; ++n) {
        double a[3];
        for (int j = 0; j < denValues; ++j)
            a[j] = t.At(denBase + denValues * n + j);
        stable(a);
        for (int step : neighbourSteps) {
            if (n + step >= nodes)
                continue;
            for (int e = 1; e < 8; ++e)
                for (int j = 0; j < denValues; ++j) {
                    const double x = t.At(denBase + denValues * n + j);
                    const double y = t.At(denBase + denValues * (n + step) + j);
                    a[j] = x + (y - x) * e / 8.0;
                }
            stable(a);
        }
    }
}

std::vector<Group> DigitiseAll(const std::vector<Analog>& sections, double fs)
{
    std::vector<Group> groups;
    for (const Analog& h : sections)
        groups.push_back(Digitise(h, fs));
    return groups;
}

ControlTable BuildControlTables(double fs, const Cuts& cuts, const Bells& bells)
{
    using namespace Quorvel;
    ControlTable t;
    const Values identity = IdentityWarp();
    const Values pairs = IdentityPairs();

    std::vector<Analog> lowShelves;
    for (int k = 0; k < 5; ++k)
        lowShelves.push_back(LowShelf(k));
    const std::array<Analog, 5> highShelves = HighShelves();
    std::vector<Analog> lowCuts, highCuts;
    for (double w0 : cuts.lowW0)
        lowCuts.push_back(LowCut(cuts.lowShape, w0));
    for (double w0 : cuts.highW0)
        highCuts.push_back(HighCut(cuts.highShape, w0));

    auto putGridBand = [&](const EqGridBand& band, const std::vector<const Values*>& warps,
                           const std::vector<Analog>& nodes) {
        std::vector<int32_t> strides;
        for (int k = 0; k < band.iAxes; ++k) {
            t.Put(band.axes[k].iWarp, *warps[k]);
            t.Put(band.axes[k].iPairs, pairs);
            strides.push_back(band.axes[k].iStride);
        }
        t.PutInts(band.iStrides, strides);
        t.PutGrid(band, DigitiseAll(nodes, fs));
    };

    t.Put(kEqLowShelf.iWarp, identity);
    t.PutRows(kEqLowShelf, DigitiseAll(lowShelves, fs));
    putGridBand(kEqLowBell, {&kLowFrequencyWarp, &kGainWarp}, bells.low);
    t.Put(kEqLowCut.iWarp, kLowFrequencyWarp);
    t.PutRows(kEqLowCut, DigitiseAll(lowCuts, fs));
    putGridBand(kEqLowMid, {&kLowMidFrequencyWarp, &kQWarp, &kGainWarp}, bells.lowMid);
    putGridBand(kEqHighMid, {&kHighMidFrequencyWarp, &kQWarp, &kGainWarp}, bells.highMid);
    t.Put(kEqHighShelf.iWarp, identity);
    t.PutRows(kEqHighShelf, DigitiseAll({highShelves.begin(), highShelves.end()}, fs));
    putGridBand(kEqHighBell, {&kHighFrequencyWarp, &kGainWarp}, bells.high);
    t.Put(kEqHighCut.iWarp, kHighFrequencyWarp);
    t.PutRows(kEqHighCut, DigitiseAll(highCuts, fs));
    t.CheckComplete();

    for (const EqRowBand* band : {&kEqLowShelf, &kEqLowCut, &kEqHighShelf, &kEqHighCut})
        CheckStability(t, band->iDenRows, band->iDenValues, band->iRows, {1});
    for (const EqGridBand* band : {&kEqLowBell, &kEqLowMid, &kEqHighMid, &kEqHighBell}) {
        int nodes = 1;
        std::vector<int> steps;
        for (int k = 0; k < band->iAxes; ++k) {
            nodes *= band->axes[k].iNodes;
            steps.push_back(band->axes[k].iStride);
        }
        CheckStability(t, band->iDenGrid, 3, nodes, steps);
    }
    return t;
}

// --- The other arrays ----------------------------------------------------------

// Node 0 of a band's grid or rows: numerator then denominator.
Values Node0(const ControlTable& t, int num, int numValues, int den, int denValues)
{
    Values v;
    for (int j = 0; j < numValues; ++j)
        v.push_back(t.At(num + j));
    for (int j = 0; j < denValues; ++j)
        v.push_back(t.At(den + j));
    return v;
}

// ControlOutputs: reset flag 0, bypass 0, change flag 1, both selects 0 and
// every coefficient group at node 0 (the lookups' result for values of 0).
Values InitialControlOutputs(const ControlTable& t)
{
    using namespace Quorvel;
    Values o{0.0, 0.0, 1.0, 0.0};
    auto rows = [&](const EqRowBand& b) {
        const Values v = Node0(t, b.iNumRows, b.iNumValues, b.iDenRows, b.iDenValues);
        o.insert(o.end(), v.begin(), v.end());
    };
    auto grid = [&](const EqGridBand& b) {
        const Values v = Node0(t, b.iNumGrid, 4, b.iDenGrid, 3);
        o.insert(o.end(), v.begin(), v.end());
    };
    rows(kEqLowShelf);
    grid(kEqLowBell);
    rows(kEqLowCut);
    grid(kEqLowMid);
    grid(kEqHighMid);
    o.push_back(0.0);
    rows(kEqHighShelf);
    grid(kEqHighBell);
    rows(kEqHighCut);
    return o;
}

// KernelState: bypass gain and activity 0, then every smoothed set at its
// initial target followed by a twin of the same values.
Values InitialKernelState(const Values& outputs)
{
    using namespace Quorvel;
    Values k{0.0, 0.0, 0.0, 0.0};
    auto twice = [&](int first, int count) {
        for (int r = 0; r < 2; ++r)
            k.insert(k.end(), outputs.begin() + first, outputs.begin() + first + count);
    };
    twice(kEqLowShelfCoeffs, 3);
    twice(kEqLowBellCoeffs, 7);
    twice(kEqLowCutCoeffs, 7);
    twice(kEqLowMidCoeffs, 7);
    twice(kEqHighMidCoeffs, 7);
    twice(kEqHighShelfCoeffs, 3);
    twice(kEqHighBellCoeffs, 7);
    twice(kEqHighCutCoeffs, 7);
    return k;
}

// ControlState: the parameter defaults, then zeros (slewed values at 0).
Values InitialControlState()
{
    Values s{1, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 1, 0.5, 0.5, 0, 1};
    s.resize(68, 0.0);
    return s;
}

void WriteArray(FILE* f, const std::vector<float>& values, int expected)
{
    if (static_cast<int>(values.size()) != expected)
        Fail("array of " + std::to_string(values.size()) + " floats, expected " +
             std::to_string(expected));
    gensrc::EmitFloatMember(f, values, 8, "\n      ");
}

std::vector<float> ToFloats(const Values& v)
{
    return std::vector<float>(v.begin(), v.end());
}

// Writes the tables; nullptr, or what went wrong.
const char* WriteTables(FILE* f)
{
    using namespace Quorvel;

    const Cuts cuts = DesignCuts();
    const Bells bells = DesignBells();

    std::fprintf(f, "// Generated by quorvel_eq_tablegen from tools/EqTableGen.cpp. Do not edit.\n");
    std::fprintf(f, "#include \"models/eq/EqTables.h\"\n\nnamespace Quorvel {\n\n");
    std::fprintf(f, "const EqRateTables kEqRateTables[kEqRateCount] = {\n");
    for (double fs : kRates) {
        const ControlTable table = BuildControlTables(fs, cuts, bells);
        const Values outputs = InitialControlOutputs(table);
        const Values kernelState = InitialKernelState(outputs);
        Values constants{0.0};
        constants.insert(constants.end(), kernelState.begin(), kernelState.end());
        constants.resize(constants.size() + 40, 0.0);

        std::fprintf(f, "    {%ld,\n", static_cast<long>(fs));
        WriteArray(f, ToFloats(constants), kEqArrayFloats[kEqModelConstants]);
        WriteArray(f, ToFloats(kernelState), kEqArrayFloats[kEqKernelState]);
        WriteArray(f, table.Floats(), kEqArrayFloats[kEqControlTables]);
        WriteArray(f, ToFloats(InitialControlState()), kEqArrayFloats[kEqControlState]);
        WriteArray(f, ToFloats(outputs), kEqArrayFloats[kEqControlOutputs]);
        WriteArray(f, {1.0f}, kEqArrayFloats[kEqBlockOutputs]);
        WriteArray(f, {0.0f}, kEqArrayFloats[kEqSpareValue]);
        WriteArray(f, std::vector<float>(40, 0.0f), kEqArrayFloats[kEqFilterState]);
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
