#pragma once

// Test and benchmark support: one equaliser model's tables and both kernels,
// driven the way the block driver drives a model (a control update before the
// audio of every control interval, a one-frame call after a reset). Not part
// of the library.

#include <algorithm>
#include <memory>
#include <vector>

#include "models/common/testing/KernelHarness.h"
#include "models/eq/CQuorvelAmp_KestravinLabsEQ.h"
#include "models/eq/EqBlockKernel.h"
#include "models/eq/EqControlKernel.h"
#include "models/eq/EqTables.h"

class EqKernelHarness : public circuit::KernelHarness<EqCircuit>
{
public:
    explicit EqKernelHarness(int iRate) : KernelHarness(iRate) {}
};
