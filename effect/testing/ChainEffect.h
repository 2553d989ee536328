#pragma once
// The effect over a multi engine in chain mode, as the effect tests make it:
// an ordinary host's settings with the multi engine, and the chain's model
// holders, mapping and page tables while a ChainInstalled lives.

#include "effect/CQuorvelEffectVST.h"
#include "multi/CQuorvelEngineMulti.h"
#include "multi/testing/MultiEngineFixture.h"

namespace QuorvelEffectTest {

// The record the factory would fill; it outlives the effects made from it.
inline PluginFormatSettings& ChainSettings() {
    static PluginFormatSettings s_Settings;
    return s_Settings;
}

// An entry for the fake host: an Effect (a CQuorvelEffectVST) over a new
// multi engine.
template <class Effect = CQuorvelEffectVST>
Vst2::AEffect* ChainEntry(Vst2::HostCallback audioMaster) {
    PluginFormatSettings& settings = ChainSettings();
    settings = PluginFormatSettings{};
    settings.m_iHostMode = kHostModeOrdinary;
    settings.m_bMultiEngine = true;
    settings.m_bUndoEnabled = true;
    settings.m_iSlotCount = 1;
    auto* effect = new Effect(audioMaster, 1, new CQuorvelEngineMulti(0, &settings, 0), &settings, 0);
    effect->StartPresetManager();
    return effect->getAeffect();
}

struct ChainInstalled {
    ChainInstalled() {
        CQuorvelEngine::SetModelHolderFactory(&multi_test::CQuorvelKavrin_Chain::Create);
        CQuorvelEngineMulti::SetMappingHook(&multi_test::TestMappingSource::Make);
        multi_test::ModelConfig() = multi_test::ChainModelConfig();
        multi_test::Mapping() = multi_test::MappingConfig();
        multi_test::InstallPagetables(multi_test::BlockTables());
    }
    ~ChainInstalled() {
        CQuorvelEngineMulti::SetMappingHook(nullptr);
        multi_test::InstallPagetables({});
        CQuorvelEngine::SetModelHolderFactory(nullptr);
    }
    ChainInstalled(const ChainInstalled&) = delete;
    ChainInstalled& operator=(const ChainInstalled&) = delete;
};

}  // namespace QuorvelEffectTest
