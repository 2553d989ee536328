// The ramp probe built for AVX2 with FMA (CMakeLists.txt), as the de-esser's
// AVX2 kernel builds the same stages. Everything is inlined into the entry, so
// this object defines no copy of a shared inline function that the linker
// could keep for the SSE2 code too (a test checks).

#include "models/common/testing/RampProbe.h"

namespace circuit::probe
{

[[gnu::flatten]] RampRun RunRampFormAvx2(const RampCase& c, RampForm form)
{
    return RunRampForm(c, form);
}

} // namespace circuit::probe
