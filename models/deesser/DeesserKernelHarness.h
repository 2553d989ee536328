#pragma once

// Test and benchmark support: one de-esser model's tables and kernels, driven
// the way the block driver drives a model. Not part of the library.

#include <algorithm>
#include <memory>
#include <vector>

#include "models/common/testing/KernelHarness.h"
#include "models/deesser/CQuorvelAmp_KestravinLabsDeesser.h"
#include "models/deesser/DeesserBlockKernel.h"
#include "models/deesser/DeesserControlKernel.h"
#include "models/deesser/DeesserTables.h"

class DeesserKernelHarness : public circuit::KernelHarness<DeesserCircuit>
{
public:
    explicit DeesserKernelHarness(int iRate) : KernelHarness(iRate) {}
};
