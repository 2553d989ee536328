#pragma once

// Test signals and measurements shared by the compressor's kernel tests.

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "models/comp/CompressorBlocks.h"
#include "models/comp/CompressorKernelHarness.h"

namespace comp_test
{

constexpr double kPi = 3.14159265358979323846;

// Gain in dB of a cascade of two-integrator sections (coefficients d, b1, b2,
// a1, a2 in powers of w = z - 1) at f Hz and sample rate fs.
inline double CascadeDb(const float* c, int iSections, double f, double fs)
{
    const std::complex<double> w = std::polar(1.0, 2.0 * kPi * f / fs) - 1.0;
    std::complex<double> h = 1.0;
    for (int k = 0; k < iSections; ++k)
    {
        const float* s = c + 5 * k;
        h *= (static_cast<double>(s[0]) * w * w + static_cast<double>(s[1]) * w + static_cast<double>(s[2])) /
             (w * w - static_cast<double>(s[3]) * w - static_cast<double>(s[4]));
    }
    return 20.0 * std::log10(std::abs(h));
}

inline std::vector<float> Sine(int n, double f, double fs, float fAmplitude)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = fAmplitude * static_cast<float>(std::sin(2.0 * kPi * f * i / fs));
    return v;
}

inline double Rms(const std::vector<float>& v, int iFrom)
{
    double sum = 0.0;
    for (size_t i = static_cast<size_t>(iFrom); i < v.size(); ++i)
        sum += static_cast<double>(v[i]) * v[i];
    return std::sqrt(sum / static_cast<double>(v.size() - static_cast<size_t>(iFrom)));
}

inline float Peak(const std::vector<float>& v, int iFrom)
{
    float p = 0.0f;
    for (size_t i = static_cast<size_t>(iFrom); i < v.size(); ++i)
        p = std::max(p, std::fabs(v[i]));
    return p;
}

// A sine at full processing, then _bypass set: the frames from the update that
// carries the change to the first output frame that is the delayed input, to
// the bit, and stays so. The outputs are returned in pLeft and pRight.
inline int BypassCrossfadeFrames(CompressorKernelHarness& h, double fRate, std::vector<float>* pLeft = nullptr,
                                 std::vector<float>* pRight = nullptr)
{
    const int n = static_cast<int>(fRate) / 2;
    const int iLatency = h.Info().iLatency;
    const std::vector<float> in = Sine(2 * n, 440.0, fRate, 0.3f);
    std::vector<float> outL(in.size()), outR(in.size());
    h.Process(in.data(), in.data(), outL.data(), outR.data(), nullptr, nullptr, n);
    h.params[kCompParamBypass] = 1.0f;
    h.Process(in.data() + n, in.data() + n, outL.data() + n, outR.data() + n, nullptr, nullptr, n);
    int iFirstExact = -1;
    for (int i = 2 * n - 1; i >= n; --i)
        if (outL[static_cast<size_t>(i)] != in[static_cast<size_t>(i - iLatency)])
        {
            iFirstExact = i + 1;
            break;
        }
    if (pLeft)
        *pLeft = outL;
    if (pRight)
        *pRight = outR;
    // The update that carries the change runs at the next interval boundary.
    const int iInterval = h.Info().iControlInterval;
    const int iUpdate = (n + iInterval - 1) / iInterval * iInterval;
    return iFirstExact - iUpdate + 1;
}

// At "Bypass" with a silent main input, a sidechain burst of 20 control
// intervals: frames from its end to the end of the last call that left the
// model awake (within a call of the activity hold's end).
inline int AwakeFramesAfterABurst(CompressorKernelHarness& h, double fRate, int iLongest)
{
    h.params[kCompParamRatio] = 0.0f;
    const int iInterval = h.Info().iControlInterval;
    const int iBurst = 20 * iInterval + 1; // the first piece is one frame
    const int iTotal = iBurst + 2 * iLongest;
    std::vector<float> silence(static_cast<size_t>(iInterval), 0.0f), out(static_cast<size_t>(iInterval));
    const std::vector<float> burst = Sine(iInterval, 300.0, fRate, 0.5f);
    int iLastAwake = -1;
    for (int done = 0; done < iTotal;)
    {
        const int n = done == 0 ? 1 : std::min(iInterval, iTotal - done);
        const float* pSide = done < iBurst ? burst.data() : silence.data();
        h.Process(silence.data(), silence.data(), out.data(), out.data(), pSide, pSide, n);
        done += n;
        if (h.Meters()[kCompMeterActivity] >= 0.5f)
            iLastAwake = done;
    }
    return iLastAwake - iBurst;
}

// Full gain reduction from a loud sidechain at "NUKE", then silence on it one
// frame a call (the control grid kept): the frame the LED curve last read 1 and
// the frame the held LED reading first fell below it. pLeds: the LED curve's
// centre in h's tables.
struct LedHold
{
    bool bLitAtFirst = false;
    int iLastLit = -1;
    int iFirstDark = -1;
};

inline LedHold MeasureLedHold(CompressorKernelHarness& h, double fRate, const float* pLeds)
{
    h.params[kCompParamRatio] = 1.0f;
    h.params[kCompParamThreshold] = 1.0f;
    h.params[kCompParamAttack] = 0.0f;
    h.params[kCompParamRelease] = 0.0f;
    const int iRate = static_cast<int>(fRate);
    const std::vector<float> loud = Sine(iRate, 1000.0, fRate, 1.0f);
    std::vector<float> main(static_cast<size_t>(iRate), 0.1f), junk(static_cast<size_t>(iRate));
    h.Process(main.data(), main.data(), junk.data(), junk.data(), loud.data(), loud.data(), iRate);
    LedHold result;
    result.bLitAtFirst = h.Meters()[kCompMeterGRLeds] == 1.0f;
    const std::vector<float> silence(1, 0.0f);
    for (int frame = 0; frame < 10 * iRate && result.iFirstDark < 0; ++frame)
    {
        float out[2];
        h.Process(main.data(), main.data(), &out[0], &out[1], silence.data(), silence.data(), 1);
        if (comp::CentredLookup(pLeds, kLedHalfWidth, 1.0f, h.Meters()[kCompMeterGainReduction]) == 1.0f)
            result.iLastLit = frame;
        if (h.Meters()[kCompMeterGRLeds] < 1.0f)
            result.iFirstDark = frame;
    }
    return result;
}

} // namespace comp_test
