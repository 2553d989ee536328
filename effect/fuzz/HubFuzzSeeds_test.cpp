// The hub fuzz target's seeds: each is a message of a shape the road must
// take (accepted-*: what outside parties see of the instance changes),
// refuse (refused-*: nothing of it changes) or merely survive (survives-*),
// in the host application and in an ordinary host, each on a new instance
// that must still answer afterwards (the sanitizer trees watch the rest).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "effect/fuzz/HubMessageInput.h"

namespace Quorvel::EffectFuzz {
namespace {

const char* HostName(FuzzHost host)
{
    return host == FuzzHost::kHostApplication ? "in the host application" : "in an ordinary host";
}

TEST(HubFuzzSeeds, EachSeedIsTakenAsItsNameSaysAndTheInstanceStillAnswers)
{
    HubFuzzProcess process;
    int iSeeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(QUORVEL_HUB_FUZZ_SEEDS))
    {
        const std::string name = entry.path().filename().string();
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const auto* pData = reinterpret_cast<const std::uint8_t*>(text.data());
        Quorvel::Interface::Hub::Message message;
        ASSERT_TRUE(ParseHubMessageText(pData, text.size(), &message)) << name << ": no message in text form";
        const bool bAccepted = name.rfind("accepted-", 0) == 0;
        const bool bRefused = name.rfind("refused-", 0) == 0;
        ASSERT_TRUE(bAccepted || bRefused || name.rfind("survives-", 0) == 0)
            << name << ": accepted-*, refused-* or survives-*";
        for (FuzzHost host : kFuzzHosts)
        {
            SCOPED_TRACE(name + " " + HostName(host));
            HubFuzzEffect effect(host);
            const HubFuzzView before = effect.View();
            effect.Deliver(HubMessageBytes(pData, text.size()));
            const HubFuzzView after = effect.View();
            if (bAccepted) {
                EXPECT_FALSE(after == before) << "nothing changed";
            }
            if (bRefused) {
                EXPECT_TRUE(after == before) << "changed:" << after.DifferencesFrom(before);
            }
            EXPECT_EQ(effect.CheckAnswers(), "");
        }
        ++iSeeds;
    }
    EXPECT_GT(iSeeds, 0);
}

}  // namespace
}  // namespace Quorvel::EffectFuzz
