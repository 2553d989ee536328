// The probe fuzz target's seeds: each is a setting of a shape the check must
// refuse or accept (its name says which) at every rate the target tries, and
// the target runs each without harm (the sanitizer trees watch).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "probes/ProbeValidation.h"
#include "probes/fuzz/ProbeSettingInput.h"

namespace Quorvel::Probes {
namespace {

TEST(ProbeFuzzSeeds, EachSeedIsCheckedAsItsNameSaysAndRunsWithoutHarm)
{
    int iSeeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(QUORVEL_PROBE_FUZZ_SEEDS))
    {
        const std::string name = entry.path().filename().string();
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const auto* pData = reinterpret_cast<const std::uint8_t*>(bytes.data());
        ProbeSetting setting;
        ASSERT_TRUE(ParseProbeSettingInput(pData, bytes.size(), &setting)) << name;
        const bool bAccepted = name.rfind("accepted-", 0) == 0;
        ASSERT_TRUE(bAccepted || name.rfind("refused-", 0) == 0) << name << ": accepted-* or refused-*";
        for (int iRate : kFuzzRates)
        {
            const char* pFault = ProbeSettingFault(setting, iRate, 0);
            EXPECT_EQ(pFault == nullptr, bAccepted) << name << " at " << iRate << ": " << (pFault ? pFault : "accepted");
        }
        RunProbeSettingInput(pData, bytes.size());
        ++iSeeds;
    }
    EXPECT_GT(iSeeds, 0);
}

}  // namespace
}  // namespace Quorvel::Probes
