#pragma once

// Test and benchmark support: one output model's tables and both kernels, driven
// the way the block driver drives a model (a control update before the audio of
// every control interval, no audio call across one). Not part of the library.

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "models/common/CircuitKernelFrame.h"
#include "models/common/testing/KernelHarness.h"
#include "models/output/CQuorvelAmp_KestravinLabsOutput.h"
#include "models/output/OutputBlockKernel.h"
#include "models/output/OutputControlKernel.h"
#include "models/output/OutputTables.h"

class OutputKernelHarness : public circuit::KernelHarness<OutputCircuit>
{
public:
    explicit OutputKernelHarness(int iRate) : KernelHarness(iRate) {}

    // The kernel's scratch, for tests that look past a call's samples.
    OutputKernelScratch& Scratch() { return *m_pScratch; }
};

// The sine at hz in the second half of a signal, by a least-squares fit of sine
// and cosine (exact for any number of periods): signal = a sin + b cos, as a + ib.
inline std::complex<double> FitSine(const std::vector<float>& signal, double fFrequencyHz, double fRateHz)
{
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (size_t i = signal.size() / 2; i < signal.size(); ++i)
    {
        const double s = std::sin(2.0 * M_PI * fFrequencyHz * i / fRateHz);
        const double c = std::cos(2.0 * M_PI * fFrequencyHz * i / fRateHz);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += signal[i] * s;
        xc += signal[i] * c;
    }
    const double det = ss * cc - sc * sc;
    return {(xs * cc - xc * sc) / det, (xc * ss - xs * sc) / det};
}
