#pragma once

// Test helpers: drives the input kernels the way the model base does (a
// control update every control interval, blocks cut at the updates, flush-to-
// zero and denormals-are-zero held), and measures sine gains.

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

class InputKernelRig
{
public:
    explicit InputKernelRig(const InputRateData& rate) : m_rRate(rate)
    {
        const float* src[kInputTableCount] = {rate.afTable1, rate.afTable2, rate.afTable3,
                                              rate.afTable4, rate.afTable5, rate.afTable6,
                                              rate.afTable7, rate.afTable8};
        for (int t = 0; t < kInputTableCount; ++t)
            m_aTables[t].assign(src[t], src[t] + kInputTableFloats[t]);
        SetParams(0.0f, 1.0f, 0.0f);
        m_afParams[kParamEnable] = 1.0f;
    }

    void SetParams(float lowCut, float highCut, float bypass)
    {
        m_afParams[kParamLowCut] = lowCut;
        m_afParams[kParamHighCut] = highCut;
        m_afParams[kParamBypass] = bypass;
    }
    void SetSteps(int lowStep, int highStep) { SetParams(lowStep / 8.0f, highStep / 8.0f, 0.0f); }

    // The next control update jumps to the parameter values.
    void RequestFirstUpdate() { m_bFirstUpdatePending = true; }
    void SetSmoothing(bool on) { m_bSmoothing = on; }

    float* Table(int t) { return m_aTables[t].data(); }
    float Enable() const { return m_afParams[kParamEnable]; }
    int ControlUpdates() const { return m_iControlUpdates; }

    void RunControl()
    {
        InputControlContext ctx;
        ctx.bSmoothing = m_bSmoothing;
        ctx.bFirstUpdate = m_bFirstUpdatePending;
        m_bFirstUpdatePending = false;
        for (int t = 0; t < kInputTableCount; ++t)
            ctx.apTables[t] = m_aTables[t].data();
        ctx.pParams = m_afParams.data();
        RunInputControlKernel(ctx, m_rRate.fSlewPerUpdate);
        ++m_iControlUpdates;
    }

    void RunBlock(const float* inL, const float* inR, float* outL, float* outR, int n,
                  bool monoIn = false, bool monoOut = false)
    {
        const float* ins[2] = {inL, inR};
        float* outs[2] = {outL, outR};
        InputBlockContext ctx;
        ctx.ppInputs = ins;
        ctx.ppOutputs = outs;
        ctx.iFrames = n;
        ctx.bMonoInput = monoIn;
        ctx.bMonoOutput = monoOut;
        for (int t = 0; t < kInputTableCount; ++t)
            ctx.apTables[t] = m_aTables[t].data();
        RunInputBlockKernel(ctx, m_rRate);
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
    std::array<std::vector<float>, kInputTableCount> m_aTables;
    std::array<float, kInputParamCount> m_afParams{};
    bool m_bFirstUpdatePending = false;
    bool m_bSmoothing = true;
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
