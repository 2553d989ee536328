// libFuzzer's entry (QUORVEL_BUILD_FUZZ with clang): hub messages as the
// maker's host application hands them over, seeded from seeds/.
#include <google/protobuf/stubs/logging.h>

#include "effect/fuzz/HubMessageInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Most mutated messages do not parse, and the library says so each time.
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t uSize)
{
    Quorvel::EffectFuzz::RunHubMessageInput(pData, uSize);
    return 0;
}
