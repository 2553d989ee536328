// libFuzzer's entry (QUORVEL_BUILD_FUZZ with clang): hub messages as the
// maker's host application hands them over, seeded from seeds/.
#include "effect/fuzz/HubMessageInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t uSize)
{
    Quorvel::EffectFuzz::RunHubMessageInput(pData, uSize);
    return 0;
}
