// The effect over a multi engine in chain mode: the extended features come
// from the processing blocks' parameters at set-up, programs keep them, and a
// program change gives them back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "effect/CQuorvelEffectProgram.h"
#include "effect/CQuorvelEffectVST.h"
#include "core/QuorvelCoreGlobals.h"
#include "core/testing/ModelTestSupport.h"
#include "engine/CQuorvelEngine.h"
#include "multi/CQuorvelEngineMulti.h"
#include "effect/testing/ChainEffect.h"
#include "multi/testing/MultiEngineFixture.h"
#include "tools/testhost/FakeVstHost.h"

using namespace Vst2;
using namespace multi_test;

namespace {

class EffectMultiEngine : public ::testing::Test {
protected:
    void SetUp() override {
        host.UseEntry(&QuorvelEffectTest::ChainEntry<>);
        e = host.Create();
        ASSERT_NE(e, nullptr);
    }
    void TearDown() override {
        if (e != nullptr)
            host.Close(e);
    }
    CQuorvelEffect* Effect() { return dynamic_cast<CQuorvelEffect*>(static_cast<AudioEffectX*>(e->object)); }

    QuorvelEffectTest::ChainInstalled chain;
    QuorvelTest::FakeVstHost host;
    AEffect* e = nullptr;
};

TEST_F(EffectMultiEngine, ExtendedFeaturesComeFromTheBlocksAndProgramsKeepThem) {
    CQuorvelEffect* effect = Effect();
    auto* engine = dynamic_cast<CQuorvelEngineMulti*>(effect->GetEngine());
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(engine->IsChainMode());
    ASSERT_EQ(effect->GetNumExtendedFeatures(), 20);
    EXPECT_EQ(effect->GetNumSubPluginSlots(), 2);
    // The fake block has three parameters, each "Drive" in "dB"; parameter 1
    // of the input block says whether sidechains are on.
    EXPECT_FLOAT_EQ(effect->GetExtValue(1), QuorvelSidechainSupport().load() ? 1.0f : 0.0f);
    for (int j = 0; j < 20; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(effect->GetExtName(j), j < 3 ? "Drive" : "");
        EXPECT_EQ(effect->GetExtName2(j), j < 3 ? "dB" : "");
        EXPECT_FLOAT_EQ(effect->GetExtValue(j), engine->GetSlotParameterValue(j));
        EXPECT_FLOAT_EQ(effect->GetExtDefault(j), effect->GetExtValue(j));
        EXPECT_FLOAT_EQ(effect->GetProgramExtValue(0, j), effect->GetExtValue(j));
    }

    // A program change gives the program's values back; -1 asks for the default.
    effect->SetExtValue(3, false, 0.75f);
    effect->SetProgramExtValue(0, 4, false, -1.0f);
    effect->setProgram(0);
    EXPECT_FLOAT_EQ(effect->GetExtValue(3), effect->GetProgramExtValue(0, 3));
    EXPECT_FLOAT_EQ(effect->GetExtValue(4), effect->GetExtDefault(4));
    EXPECT_FLOAT_EQ(effect->GetProgramExtValue(0, 4), effect->GetExtDefault(4));
}

// The model's setter of an extended-feature value also writes the current
// program's copy, so selecting the program again keeps the change.
TEST_F(EffectMultiEngine, AnExtendedValueChangeLandsInTheCurrentProgram) {
    MaskRecorder recorder;
    CQuorvelEffect* effect = Effect();
    CQuorvelModelControllable& controls = *effect;
    effect->AddObserver(&recorder);
    recorder.m_vMasks.clear();

    controls.SetExtValue(5, true, 0.3f);
    EXPECT_FLOAT_EQ(effect->GetProgramExtValue(0, 5), 0.3f);
    EXPECT_NE(std::find(recorder.m_vMasks.begin(), recorder.m_vMasks.end(), 0x4u), recorder.m_vMasks.end());
    effect->setProgram(0);
    EXPECT_FLOAT_EQ(effect->GetExtValue(5), 0.3f);

    // Below -0.5 asks for the default, in the program's copy too; unchanged
    // values and unasked notifications send no program change.
    effect->SetExtDefault(6, 0.125f);
    recorder.m_vMasks.clear();
    controls.SetExtValue(6, false, -1.0f);
    EXPECT_FLOAT_EQ(effect->GetExtValue(6), 0.125f);
    EXPECT_FLOAT_EQ(effect->GetProgramExtValue(0, 6), 0.125f);
    controls.SetExtValue(5, true, 0.3f);
    EXPECT_EQ(std::find(recorder.m_vMasks.begin(), recorder.m_vMasks.end(), 0x4u), recorder.m_vMasks.end());

    controls.SetExtValue(20, true, 0.5f);  // no such feature
    EXPECT_FLOAT_EQ(effect->GetProgramExtValue(0, 20), -1.0f);
    effect->RemoveObserver(&recorder);
}

}  // namespace

namespace {

// A program's sub-plug-in entries fill its slots; data that is no Base64
// leaves the slot's data, and an entry beyond the slots is dropped.
TEST_F(EffectMultiEngine, AProgramsSubPluginEntriesFillItsSlots) {
    CQuorvelEffect* effect = Effect();
    const std::vector<std::uint8_t> kept = effect->GetProgramSlotChunk(0, 1);
    CQuorvelEffectProgram program(CQuorvelEffect::kProgramNameLength);
    const auto entry = [&program](const char* id, const char* table, const char* name, const char* data) {
        auto upEntry = std::make_unique<CQuorvelEffectProgramEntry>();
        upEntry->sPluginId = id;
        upEntry->sPageTable = table;
        upEntry->sName = name;
        upEntry->sSlotDataBase64 = data;
        program.AddEntry(std::move(upEntry));
    };
    entry("abcd", "Default", "First", "eHl6");  // "xyz"
    entry("efgh", "Other", "Second", "no Base64!");
    entry("ijkl", "Third", "Third", "");
    effect->ApplyProgramEntries(0, program);

    EXPECT_EQ(effect->GetProgramSlotPluginId(0, 0), "abcd");
    EXPECT_EQ(effect->GetProgramSlotPageTable(0, 0), "Default");
    EXPECT_EQ(effect->GetProgramSlotText(0, 0), "First");
    EXPECT_EQ(effect->GetProgramSlotChunk(0, 0), (std::vector<std::uint8_t>{'x', 'y', 'z'}));
    EXPECT_EQ(effect->GetProgramSlotPluginId(0, 1), "efgh");
    EXPECT_EQ(effect->GetProgramSlotText(0, 1), "Second");
    EXPECT_EQ(effect->GetProgramSlotChunk(0, 1), kept);
    EXPECT_EQ(effect->GetProgramSlotPluginId(0, 2), "");
}

}  // namespace
