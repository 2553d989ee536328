// The effect over a multi engine in chain mode, in the switched-on tree: the
// set-up loads each position of the chain into its slot, and since a program
// change there keeps the sub-plug-ins, the slots still hold them afterwards.
// In the deliverables' build the program change empties them again.
#include <gtest/gtest.h>

#include <vector>

#include "core/CQuorvelHWSubSystem.h"
#include "effect/QuorvelEffectConfig.h"
#include "multi/CQuorvelEngineMulti.h"
#include "effect/testing/ChainEffect.h"
#include "tools/testhost/FakeVstHost.h"

using namespace Vst2;

namespace {

TEST(EffectChain, TheSetUpFillsTheSlotsFromTheChainsPositions) {
    QuorvelEffectTest::ChainInstalled chain;
    QuorvelTest::FakeVstHost host;
    host.UseEntry(&QuorvelEffectTest::ChainEntry<>);
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    auto* effect = dynamic_cast<CQuorvelEffect*>(static_cast<AudioEffectX*>(e->object));
    auto* engine = dynamic_cast<CQuorvelEngineMulti*>(effect->GetEngine());
    ASSERT_NE(engine, nullptr);
    const std::vector<CQuorvelHWSubSystem> positions = engine->GetPositions();
    ASSERT_EQ(positions.size(), 2u);
    ASSERT_EQ(effect->GetNumSubPluginSlots(), 2);
    for (std::size_t k = 0; k < positions.size(); ++k) {
        const int slot = static_cast<int>(k);
        ASSERT_FALSE(positions[k].m_sPluginId.empty());
        const bool kept = QuorvelEffectConfig::kProgramChangeKeepsSubPlugins;
        EXPECT_EQ(effect->GetSlotPluginId(slot), kept ? positions[k].m_sPluginId : "") << k;
        EXPECT_EQ(effect->GetSlotPageTable(slot), kept ? positions[k].m_sMapName : "") << k;
    }
    host.Close(e);
}

}  // namespace
