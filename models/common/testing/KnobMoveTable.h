#pragma once

// Test support: drives a stereo processor with numbered parameters (a model, or
// a bundle in a host) through full-range knob jumps and seeded random
// automation with a sine on both inputs, and reports the numbers a knob-move
// table checks: the steady peaks at each end (and at settings in between), the
// largest output after the move, how long it took to settle and where it
// settled. It asserts nothing itself. Not part of any library.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace circuit
{

// What the table drives. Parameter values are the host's 0 ... 1.
class KnobMoveProcessor
{
public:
    virtual ~KnobMoveProcessor() = default;
    virtual int ParameterCount() const = 0;
    // A fresh processor at this rate and largest block with every parameter at
    // its value in `values` (ParameterCount() of them) before the first block.
    virtual void Start(double fSampleRate, int iMaxBlock, const std::vector<float>& values) = 0;
    // Takes effect from the next Process call, as a host's automation does.
    virtual void SetParameter(int iIndex, float fValue) = 0;
    // One block, two channels in and out, at most iMaxBlock frames.
    virtual void Process(const float* const* ppIn, float* const* ppOut, int iFrames) = 0;
};

// The test tone on both inputs.
struct KnobMoveTone
{
    double fHz = 1000.0;
    float fPeak = 0.3f;
};

struct KnobMoveTimes
{
    double fWarmUp = 0.4;          // seconds at a setting before its output counts as steady
    double fMeasure = 0.05;        // the window a steady or settled peak is taken over
    // How long a move may take to settle: the slew (a tenth of a second for the
    // full range) and eight time constants of the 5 Hz smoothing (0.25 s, all
    // but 0.03 % of a step); a settled level within 2 % of a deep cut's needs them.
    double fSettleBudget = 0.35;
    float fSettleTolerance = 0.02f; // settled: every ten tone periods' peak within this of the steady peak
};

// One parameter jumping between two blocks from the value it has in vSetting to fTo.
struct KnobJump
{
    std::string sName;
    std::vector<float> vSetting; // every parameter, before the move
    int iParameter = 0;
    float fTo = 0.0f;
    // The steady peaks of this many settings evenly between the two ends count
    // towards the bound too (a bell swept across the tone), and a search for
    // the loudest setting next to the loudest of them; 0: the ends only.
    int iPassedSettings = 0;
    double fSettleBudget = 0.0; // seconds; 0: the table's
};

struct KnobJumpResult
{
    float fSteadyBefore = 0.0f;   // steady peak just before the move (this run)
    float fSteadyAfter = 0.0f;    // steady peak of the end setting (a run of its own, or a warm-up there)
    float fLoudestSteady = 0.0f;  // the larger end, or the loudest setting passed
    float fPeakAfterMove = 0.0f;  // largest output sample from the move on
    float fSettledLevel = 0.0f;   // peak over the last window of the run
    double fSettleSeconds = 0.0;  // from the move to the last tone period outside the tolerance
    bool bFinite = true;

    float Ratio() const { return fLoudestSteady > 0.0f ? fPeakAfterMove / fLoudestSteady : INFINITY; }
    float SettledRatio() const { return fSteadyAfter > 0.0f ? fSettledLevel / fSteadyAfter : INFINITY; }
};

// Random values for some parameters at once, the others held.
struct KnobAutomation
{
    std::vector<float> vSetting;   // every parameter at the start; the held ones keep theirs
    std::vector<int> vMoving;      // parameters that get a new random value at each change
    double fIntervalSeconds = 0.0; // a change this often (blocks are split there); 0: every block
    double fSeconds = 3.0;
    std::uint32_t uSeed = 1;
};

struct KnobAutomationResult
{
    float fPeak = 0.0f; // largest finite output sample
    bool bFinite = true;
    int iChanges = 0;
};

// The tone and a processor at one rate and block size.
class KnobMoveTable
{
public:
    KnobMoveTable(KnobMoveProcessor& processor, double fSampleRate, int iBlock, KnobMoveTone tone = {},
                  KnobMoveTimes times = {})
        : m_rProcessor(processor), m_fRate(fSampleRate), m_iBlock(iBlock), m_tone(tone), m_times(times)
    {
        m_aIn[0].resize(static_cast<std::size_t>(iBlock));
        m_aIn[1].resize(static_cast<std::size_t>(iBlock));
        m_aOut[0].resize(static_cast<std::size_t>(iBlock));
        m_aOut[1].resize(static_cast<std::size_t>(iBlock));
    }

    double SampleRate() const { return m_fRate; }
    double Budget(const KnobJump& jump) const { return jump.fSettleBudget > 0.0 ? jump.fSettleBudget : m_times.fSettleBudget; }
    int Block() const { return m_iBlock; }
    const KnobMoveTimes& Times() const { return m_times; }

    // The peak over the last measuring window after a warm-up at this setting
    // (measured once per table).
    float SteadyPeak(const std::vector<float>& setting)
    {
        const auto known = m_Steady.find(setting);
        if (known != m_Steady.end())
            return known->second;
        Begin(setting);
        const std::vector<float> peaks = Run(Frames(m_times.fWarmUp));
        return m_Steady[setting] = WindowPeak(peaks, Frames(m_times.fMeasure));
    }

    // The loudest steady setting as one parameter goes from `from` to `to`:
    // iPoints evenly between them, then a golden-section search between the
    // neighbours of the loudest. The points do not depend on the direction.
    float LoudestPassed(std::vector<float> setting, int iParameter, float fFrom, float fTo, int iPoints)
    {
        const float lo = std::min(fFrom, fTo), hi = std::max(fFrom, fTo);
        const auto at = [&](double v) {
            setting[static_cast<std::size_t>(iParameter)] = static_cast<float>(v);
            return SteadyPeak(setting);
        };
        const double step = (static_cast<double>(hi) - lo) / (iPoints + 1);
        int best = 0;
        float loudest = 0.0f;
        for (int k = 1; k <= iPoints; ++k)
        {
            const float p = at(lo + step * k);
            if (p > loudest)
            {
                loudest = p;
                best = k;
            }
        }
        double a = std::max<double>(lo, lo + step * (best - 1)), b = std::min<double>(hi, lo + step * (best + 1));
        constexpr double kGolden = 0.6180339887498949;
        double c = b - kGolden * (b - a), d = a + kGolden * (b - a);
        float pc = at(c), pd = at(d);
        for (int i = 0; i < 8; ++i)
        {
            if (pc >= pd)
            {
                b = d;
                d = c;
                pd = pc;
                c = b - kGolden * (b - a);
                pc = at(c);
            }
            else
            {
                a = c;
                c = d;
                pc = pd;
                d = a + kGolden * (b - a);
                pd = at(d);
            }
        }
        return std::max({loudest, pc, pd});
    }

    KnobJumpResult Jump(const KnobJump& jump)
    {
        KnobJumpResult r;
        const float fFrom = jump.vSetting[static_cast<std::size_t>(jump.iParameter)];
        std::vector<float> end = jump.vSetting;
        end[static_cast<std::size_t>(jump.iParameter)] = jump.fTo;

        r.fSteadyAfter = SteadyPeak(end);
        r.fLoudestSteady = r.fSteadyAfter;
        if (jump.iPassedSettings > 0)
            r.fLoudestSteady = std::max(
                r.fLoudestSteady, LoudestPassed(jump.vSetting, jump.iParameter, fFrom, jump.fTo, jump.iPassedSettings));

        // The warm-up is the start setting's steady run too.
        Begin(jump.vSetting);
        const std::vector<float> before = Run(Frames(m_times.fWarmUp));
        r.fSteadyBefore = WindowPeak(before, Frames(m_times.fMeasure));
        m_Steady.emplace(jump.vSetting, r.fSteadyBefore);
        r.fLoudestSteady = std::max(r.fLoudestSteady, r.fSteadyBefore);
        r.bFinite = m_bFinite;

        m_rProcessor.SetParameter(jump.iParameter, jump.fTo);
        const std::int64_t iAfter = Frames(Budget(jump) + 2.0 * m_times.fMeasure);
        const std::vector<float> after = Run(iAfter);
        r.bFinite = r.bFinite && m_bFinite;
        for (float x : after)
            r.fPeakAfterMove = std::max(r.fPeakAfterMove, x);
        if (!m_bFinite)
            r.fPeakAfterMove = INFINITY;
        r.fSettledLevel = WindowPeak(after, Frames(m_times.fMeasure));

        // Windows of ten tone periods outside the tolerance. Ten periods are a
        // whole number of samples at every rate, so each window meets every
        // sampling phase of the tone: one period is 44.1 samples at 44.1 kHz,
        // and a distorted tone's sampled peak varies from period to period.
        const std::size_t period = static_cast<std::size_t>(std::ceil(10.0 * m_fRate / m_tone.fHz));
        std::size_t lastOutside = 0;
        for (std::size_t start = 0; start + period <= after.size(); start += period)
        {
            const float p = *std::max_element(after.begin() + static_cast<std::ptrdiff_t>(start),
                                              after.begin() + static_cast<std::ptrdiff_t>(start + period));
            if (!(std::fabs(p - r.fSteadyAfter) <= m_times.fSettleTolerance * r.fSteadyAfter))
                lastOutside = start + period;
        }
        r.fSettleSeconds = static_cast<double>(lastOutside) / m_fRate;
        return r;
    }

    KnobAutomationResult RandomAutomation(const KnobAutomation& a)
    {
        KnobAutomationResult r;
        Begin(a.vSetting);
        std::mt19937 gen(a.uSeed);
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        const std::int64_t iTotal = Frames(a.fSeconds);
        const std::int64_t iInterval = a.fIntervalSeconds > 0.0 ? std::max<std::int64_t>(1, Frames(a.fIntervalSeconds)) : 0;
        std::int64_t iNextChange = 0;
        for (std::int64_t done = 0; done < iTotal;)
        {
            int n = static_cast<int>(std::min<std::int64_t>(m_iBlock, iTotal - done));
            if (iInterval > 0)
                n = static_cast<int>(std::min<std::int64_t>(n, iNextChange - done));
            if (iInterval == 0 || done == iNextChange)
            {
                for (int p : a.vMoving)
                    m_rProcessor.SetParameter(p, value(gen));
                ++r.iChanges;
                iNextChange += iInterval;
                if (iInterval > 0)
                    n = static_cast<int>(std::min<std::int64_t>({m_iBlock, iTotal - done, iNextChange - done}));
            }
            ProcessBlock(n, [&](float x) {
                if (!std::isfinite(x))
                    r.bFinite = false;
                else
                    r.fPeak = std::max(r.fPeak, std::fabs(x));
            });
            done += n;
        }
        return r;
    }

private:
    std::int64_t Frames(double fSeconds) const { return static_cast<std::int64_t>(std::llround(fSeconds * m_fRate)); }

    void Begin(const std::vector<float>& setting)
    {
        m_rProcessor.Start(m_fRate, m_iBlock, setting);
        m_iFrame = 0;
        m_bFinite = true;
    }

    template <class Sink>
    void ProcessBlock(int n, Sink&& sink)
    {
        const double w = 2.0 * M_PI * m_tone.fHz / m_fRate;
        for (int i = 0; i < n; ++i)
        {
            const float x = m_tone.fPeak * static_cast<float>(std::sin(w * static_cast<double>(m_iFrame + i)));
            m_aIn[0][static_cast<std::size_t>(i)] = x;
            m_aIn[1][static_cast<std::size_t>(i)] = x;
        }
        const float* in[2] = {m_aIn[0].data(), m_aIn[1].data()};
        float* out[2] = {m_aOut[0].data(), m_aOut[1].data()};
        m_rProcessor.Process(in, out, n);
        m_iFrame += n;
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
                sink(m_aOut[ch][static_cast<std::size_t>(i)]);
    }

    // Host-sized blocks; the larger channel's |output| per frame (infinite where not finite).
    std::vector<float> Run(std::int64_t iFrames)
    {
        std::vector<float> peaks;
        peaks.reserve(static_cast<std::size_t>(iFrames));
        for (std::int64_t done = 0; done < iFrames;)
        {
            const int n = static_cast<int>(std::min<std::int64_t>(m_iBlock, iFrames - done));
            int ch = 0;
            float frame = 0.0f;
            ProcessBlock(n, [&](float x) {
                if (!std::isfinite(x))
                {
                    m_bFinite = false;
                    x = INFINITY;
                }
                frame = std::max(frame, std::fabs(x));
                if (++ch == 2)
                {
                    peaks.push_back(frame);
                    ch = 0;
                    frame = 0.0f;
                }
            });
            done += n;
        }
        return peaks;
    }

    static float WindowPeak(const std::vector<float>& peaks, std::int64_t iWindow)
    {
        const std::size_t n = std::min(peaks.size(), static_cast<std::size_t>(iWindow));
        return peaks.empty() ? 0.0f : *std::max_element(peaks.end() - static_cast<std::ptrdiff_t>(n), peaks.end());
    }

    KnobMoveProcessor& m_rProcessor;
    double m_fRate;
    int m_iBlock;
    KnobMoveTone m_tone;
    KnobMoveTimes m_times;
    std::vector<float> m_aIn[2];
    std::vector<float> m_aOut[2];
    std::int64_t m_iFrame = 0;
    bool m_bFinite = true;
    std::map<std::vector<float>, float> m_Steady;
};

// The six host rates and three block sizes every knob-move table runs at.
inline constexpr double kKnobMoveRates[] = {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};
inline constexpr int kKnobMoveBlocks[] = {64, 256, 1024};

} // namespace circuit
