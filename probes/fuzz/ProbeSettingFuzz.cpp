// libFuzzer's entry (QUORVEL_BUILD_FUZZ with clang): probe settings as the
// hub would bring them, seeded from seeds/.
#include "probes/fuzz/ProbeSettingInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t uSize)
{
    Quorvel::Probes::RunProbeSettingInput(pData, uSize);
    return 0;
}
