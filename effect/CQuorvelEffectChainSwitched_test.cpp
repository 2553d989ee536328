// The effect over a multi engine in chain mode, in the switched-on tree: the
// set-up loads each position of the chain into its slot, and since a program
// change there keeps the sub-plug-ins, the slots still hold them afterwards.
// In the deliverables' build the program change empties them again.
#include <gtest/gtest.h>

#include <vector>

#include "core/CQuorvelHWSubSystem.h"
#include "effect/CQuorvelEffectVST.h"
#include "effect/QuorvelEffectConfig.h"
#include "multi/CQuorvelEngineMulti.h"
#include "multi/testing/MultiEngineFixture.h"
#include "tools/testhost/FakeVstHost.h"

using namespace Vst2;
using namespace multi_test;

namespace {

PluginFormatSettings g_Settings;

AEffect* ChainEntry(HostCallback audioMaster) {
    g_Settings = PluginFormatSettings{};
    g_Settings.m_iHostMode = 2;
    g_Settings.m_bMultiEngine = true;
    g_Settings.m_bUndoEnabled = true;
    g_Settings.m_iSlotCount = 1;
    auto* effect = new CQuorvelEffectVST(audioMaster, 1, new CQuorvelEngineMulti(0, &g_Settings, 0), &g_Settings, 0);
    effect->StartPresetManager();
    return effect->getAeffect();
}

TEST(EffectChain, TheSetUpFillsTheSlotsFromTheChainsPositions) {
    CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_Chain::Create);
    CQuorvelEngineMulti::SetMappingHook(&TestMappingSource::Make);
    ModelConfig() = ChainModelConfig();
    Mapping() = MappingConfig();
    InstallPagetables(BlockTables());
    QuorvelTest::FakeVstHost host;
    host.UseEntry(&ChainEntry);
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
    CQuorvelEngineMulti::SetMappingHook(nullptr);
    InstallPagetables({});
    CQuorvelEngine::SetModelHolderFactory(nullptr);
}

}  // namespace
