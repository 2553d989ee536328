#pragma once

// Test helpers: drives the input kernels the way the model base does (a
// control update every control interval, blocks cut at the updates, flush-to-
// zero and denormals-are-zero held), and measures sine gains.

#include "models/common/testing/KernelHarness.h"
#include "models/input/CQuorvelAmp_KestravinLabsInput.h"
#include "models/input/InputBlockKernel.h"
#include "models/input/InputControlKernel.h"
#include "models/input/InputTables.h"

#include "engine/QuorvelFloatControl.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace Quorvel::test {

// The block driver's flush-to-zero and denormals-are-zero.
using ScopedFlushToZero = ScopedDenormalFlush;

// The input model's kernels over the shared kernel harness, on a control grid
// of its own: the first update is a reset only when asked for, and no
// one-frame call follows it.
class InputKernelRig : public circuit::KernelHarness<InputCircuit>
{
public:
    // rate: one of kInputRateData.
    explicit InputKernelRig(const InputRateData& rate)
        : KernelHarness(static_cast<int>(&rate - kInputRateData)), m_rRate(rate)
    {
    }

    void SetParams(float lowCut, float highCut, float bypass)
    {
        params[kParamLowCut] = lowCut;
        params[kParamHighCut] = highCut;
        params[kParamBypass] = bypass;
    }
    void SetSteps(int lowStep, int highStep) { SetParams(lowStep / 8.0f, highStep / 8.0f, 0.0f); }

    // The next control update jumps to the parameter values.
    void RequestFirstUpdate() { m_bFirstUpdatePending = true; }
    void SetSmoothing(bool on) { smoothing = on; }

    float* Table(int t) { return m_tables[t].data(); }
    float Enable() const { return params[kParamEnable]; }
    int ControlUpdates() const { return m_iControlUpdates; }

    void RunControl()
    {
        Control(m_bFirstUpdatePending);
        m_bFirstUpdatePending = false;
        ++m_iControlUpdates;
    }

    void RunBlock(const float* inL, const float* inR, float* outL, float* outR, int n,
                  bool monoIn = false, bool monoOut = false)
    {
        Audio(inL, inR, outL, outR, n, monoIn, monoOut);
    }

    // In place, stereo, any length: control updates on the interval grid.
    void Process(float* left, float* right, int n)
    {
        ScopedFlushToZero ftz;
        int done = 0;
        while (done < n) {
            if (m_iUntilControl == 0) {
                RunControl();
                m_iUntilControl = m_rRate.iControlInterval;
            }
            const int chunk = std::min(n - done, m_iUntilControl);
            RunBlock(left + done, right + done, left + done, right + done, chunk);
            done += chunk;
            m_iUntilControl -= chunk;
        }
    }

    // Silence through the model.
    void Silence(int n)
    {
        std::vector<float> l(n, 0.0f), r(n, 0.0f);
        Process(l.data(), r.data(), n);
    }

    const InputRateData& Rate() const { return m_rRate; }

private:
    const InputRateData& m_rRate;
    bool m_bFirstUpdatePending = false;
    int m_iUntilControl = 0;
    int m_iControlUpdates = 0;
};

// Gain in dB of a sine at f through a model jumped to the given steps: the
// filters settle for 0.3 s, then a least-squares sine fit over at least 0.2 s
// and two whole periods gives the output amplitude.
inline double MeasureGainDb(const InputRateData& rate, int lowStep, int highStep, double f)
{
    InputKernelRig rig(rate);
    rig.SetSteps(lowStep, highStep);
    rig.RequestFirstUpdate();
    const double fs = static_cast<double>(rate.iSampleRate);
    const int settle = static_cast<int>(0.3 * fs);
    const double periods = std::max(2.0, std::ceil(0.2 * f));
    const int window = static_cast<int>(std::lround(periods * fs / f));
    const int total = settle + window;
    const double amplitude = 0.5;
    std::vector<float> l(total), r(total);
    for (int i = 0; i < total; ++i)
        l[i] = r[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * f * i / fs));
    rig.Process(l.data(), r.data(), total);

    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (int i = settle; i < total; ++i) {
        const double s = std::sin(2.0 * M_PI * f * i / fs);
        const double c = std::cos(2.0 * M_PI * f * i / fs);
        const double y = 0.5 * (static_cast<double>(l[i]) + r[i]);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += y * s;
        yc += y * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    return 20.0 * std::log10(std::hypot(a, b) / amplitude);
}

} // namespace Quorvel::test
