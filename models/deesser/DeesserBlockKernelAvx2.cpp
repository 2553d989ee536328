// The de-esser's audio kernel for processors with AVX2 and FMA; this file alone
// is compiled with -mavx2 -mfma (CMakeLists.txt), and it runs only where
// DeesserAvx2KernelRuns().

#include "models/deesser/DeesserBlockKernel.h"

#include "models/deesser/DeesserKernelBody.h"

// Flattened: every inline helper of the shared headers is inlined here, so
// none is emitted out of line with these instructions, where the linker could
// pick that copy for the SSE2 kernel too.
__attribute__((flatten)) void RunDeesserBlockKernelAvx2(const KernelContext& ctx, const DeesserKernelRecord& record)
{
    RunDeesserKernel(ctx, record);
}
