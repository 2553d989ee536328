#pragma once

// Test and benchmark support: one output model's tables and both kernels, driven
// the way the block driver drives a model (a control update before the audio of
// every control interval, no audio call across one). Not part of the library.

#include <algorithm>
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
