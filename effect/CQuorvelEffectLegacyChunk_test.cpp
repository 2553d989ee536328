// setChunk's second road through the fake host: the flat chunks earlier
// versions saved, and what a refused or failing load leaves behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "effect/CQuorvelEffect.h"
#include "effect/CQuorvelEffectVST.h"
#include "effect/testing/EffectEntry.h"
#include "effect/testing/PassThroughEffectModel.h"
#include "engine/CQuorvelEngine.h"
#include "platform/QuorvelAlerts.h"
#include "platform/QuorvelClock.h"
#include "presets/CQuorvelModelPresetAccess.h"
#include "presets/LegacyChunkApply.h"
#include "state/testing/LegacyChunkWriter.h"
#include "tools/testhost/FakeVstHost.h"

extern "C" Vst2::AEffect* VSTPluginMain(Vst2::HostCallback audioMaster);

using namespace Vst2;
using QuorvelStateTest::LegacyChunkFields;
using QuorvelStateTest::WriteLegacyChunk;
using QuorvelTest::FakeVstHost;
using QuorvelEffectTest::Object;

namespace {

constexpr const char* kProduct = "Pultavo 1 KRV Mosk Tev Comp";

IntPtr LoadChunk(FakeVstHost& h, AEffect* e, const std::string& bytes, bool preset = false) {
    return h.Dispatch(e, effSetChunk, preset ? 1 : 0, static_cast<IntPtr>(bytes.size()),
                      const_cast<char*>(bytes.data()));
}

// The pass-through model with a state image (table 15), so that a legacy
// load switches it off around the apply.
class CQuorvelAmp_StatefulPassThrough : public CQuorvelAmp_EffectPassThrough {
public:
    explicit CQuorvelAmp_StatefulPassThrough(int rate) : CQuorvelAmp_EffectPassThrough(rate) {
        const float state[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        m_aValueTables[15].AppendFloats(state, 4, false, false);
    }
};

class CQuorvelKavrin_StatefulPassThrough : public CQuorvelKavrin {
public:
    explicit CQuorvelKavrin_StatefulPassThrough(int rate) {
        m_iHolderIndex = kModuleHolderIndex;
        m_bSupported = true;
        AdoptModel(std::make_unique<CQuorvelAmp_StatefulPassThrough>(rate));
    }
    static CQuorvelKavrin* Create(int rate, int) { return new CQuorvelKavrin_StatefulPassThrough(rate); }
};

// What the test hook saw of the effect half-way through the apply.
struct HookSeen {
    bool modelOff = false;
    bool reports = true;
    bool bump = true;
};
CQuorvelEffectVST* g_pHooked = nullptr;
HookSeen g_Seen;

void ThrowingHook(IQuorvelPresetModel& model) {
    // Something written before the failure, so the roll-back has work to do.
    model.SetParameterValue(0, 1, 0.05f);
    g_Seen.modelOff = g_pHooked->GetEngine()->IsModelOff();
    g_Seen.reports = g_pHooked->IsHostReportsEnabled();
    g_Seen.bump = g_pHooked->IsChangeCounterBumpEnabled();
    throw std::runtime_error("apply failed");
}

class LegacyChunkTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/legacy-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_Root = pattern;
        ::setenv("XDG_CONFIG_HOME", (m_Root / "config").c_str(), 1);
        CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_EffectPassThrough::Create);
        host.UseEntry(&VSTPluginMain);
        // Still time: the undo timer records nothing behind the test's back.
        QuorvelClock::SetTestClock(0);
    }
    void TearDown() override {
        g_pfnLegacyApplyTestHook = nullptr;
        g_pHooked = nullptr;
        CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_EffectPassThrough::Create);
        QuorvelClock::ClearTestClock();
        std::error_code ignored;
        std::filesystem::remove_all(m_Root, ignored);
    }

    // A bank of the module's one program with the given values.
    static std::string Chunk(const std::vector<float>& values, const std::string& product = kProduct) {
        LegacyChunkFields f;
        f.product = product;
        f.values = values;
        f.presetUuid = "legacy-uuid";
        f.width = 900;
        f.height = 500;
        return WriteLegacyChunk(f).bytes;
    }

    std::filesystem::path m_Root;
    FakeVstHost host;
};

TEST_F(LegacyChunkTest, BankAndPresetChunksLoadTheirValues) {
    for (bool preset : {false, true}) {
        AEffect* e = host.Create();
        ASSERT_NE(e, nullptr);
        CQuorvelEffectVST* effect = Object(e);
        std::unique_lock<std::recursive_mutex> lock(effect->GetInstanceLock());
        QuorvelTakeRecordedAlerts();
        // -1 stands for the default program value.
        ASSERT_EQ(LoadChunk(host, e, Chunk({0.1f, 0.9f, -1.0f, 0.75f}), preset), 1) << preset;
        EXPECT_FLOAT_EQ(e->getParameter(e, 0), 0.1f) << preset;
        EXPECT_FLOAT_EQ(e->getParameter(e, 1), 0.9f) << preset;
        EXPECT_FLOAT_EQ(e->getParameter(e, 2), 0.333333f) << preset;
        EXPECT_FLOAT_EQ(e->getParameter(e, 3), 0.75f) << preset;
        EXPECT_FLOAT_EQ(effect->GetEngine()->GetParameterValue(1), 0.9f) << preset;
        // A bank writes the program and selects it again; a preset's values reach it as the host's.
        EXPECT_FLOAT_EQ(effect->GetProgramValue(0, 1), 0.9f) << preset;
        EXPECT_EQ(effect->GetCurrentProgram(), 0);
        EXPECT_EQ(effect->GetCurrentPresetUuid(), "legacy-uuid");
        EXPECT_FALSE(effect->GetEngine()->IsModelOff());
        EXPECT_TRUE(effect->IsHostReportsEnabled());
        EXPECT_TRUE(effect->IsChangeCounterBumpEnabled());
        // No state section: the one slot is built from the model, visited.
        ASSERT_NE(effect->GetSlotSnapshot(0), nullptr);
        EXPECT_EQ(effect->GetSlotVisitedFlags(), std::vector<bool>{true});
        EXPECT_EQ(effect->GetPresetIndex(), -1);
        EXPECT_EQ(effect->GetLegacyChunkVersion(), 3);
        EXPECT_TRUE(QuorvelTakeRecordedAlerts().empty());
        lock.unlock();  // the close waits for the main queue
        host.Close(e);
    }
}

// Another module's chunk, and bytes that are no chunk at all: 0, with the
// values, the undo history, the flags and the engine's model as they were.
TEST_F(LegacyChunkTest, RefusedChunksTouchNothing) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    CQuorvelEffectVST* effect = Object(e);
    // The preset manager's first scan runs on the main queue meanwhile.
    std::lock_guard<std::recursive_mutex> lock(effect->GetInstanceLock());
    e->setParameter(e, 0, 0.2f);
    effect->RecordUndoSnapshot();
    e->setParameter(e, 1, 0.4f);
    effect->RecordUndoSnapshot();
    const std::int32_t history = effect->GetUndoHistorySize();
    const std::int32_t position = effect->GetUndoPosition();
    ASSERT_GE(history, 2);

    const std::string refused[] = {Chunk({0.7f, 0.7f, 0.7f, 0.7f}, "Pultavo 1 KRV Mosk Tev Deesser"),
                                   std::string(40, '\x7f'), std::string("x")};
    for (const std::string& bytes : refused) {
        EXPECT_EQ(LoadChunk(host, e, bytes), 0);
        EXPECT_FLOAT_EQ(e->getParameter(e, 0), 0.2f);
        EXPECT_FLOAT_EQ(e->getParameter(e, 1), 0.4f);
        EXPECT_FLOAT_EQ(effect->GetProgramValue(0, 0), 0.2f);
        EXPECT_EQ(effect->GetUndoHistorySize(), history);
        EXPECT_EQ(effect->GetUndoPosition(), position);
        EXPECT_TRUE(effect->IsHostReportsEnabled());
        EXPECT_TRUE(effect->IsChangeCounterBumpEnabled());
        EXPECT_FALSE(effect->GetEngine()->IsModelOff());
    }
}

TEST_F(LegacyChunkTest, AnApplyThatThrowsLeavesTheModelOnAndTakesItsWritesBack) {
    CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_StatefulPassThrough::Create);
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    CQuorvelEffectVST* effect = Object(e);
    // The preset manager's first scan runs on the main queue meanwhile.
    std::lock_guard<std::recursive_mutex> lock(effect->GetInstanceLock());
    e->setParameter(e, 0, 0.2f);
    // The image is what makes the load switch the model off.
    ASSERT_FALSE(effect->GetEngine()->GetModelState().empty());
    g_pHooked = effect;
    g_pfnLegacyApplyTestHook = &ThrowingHook;

    for (bool preset : {false, true}) {
        g_Seen = HookSeen();
        EXPECT_EQ(LoadChunk(host, e, Chunk({0.1f, 0.9f, 0.5f, 0.5f}), preset), 0) << preset;
        EXPECT_TRUE(g_Seen.modelOff);
        EXPECT_FALSE(g_Seen.reports);
        EXPECT_FALSE(g_Seen.bump);
        EXPECT_FALSE(effect->GetEngine()->IsModelOff()) << preset;
        EXPECT_TRUE(effect->IsHostReportsEnabled()) << preset;
        EXPECT_TRUE(effect->IsChangeCounterBumpEnabled()) << preset;
        EXPECT_FLOAT_EQ(e->getParameter(e, 0), 0.2f) << preset;
        EXPECT_FLOAT_EQ(effect->GetEngine()->GetParameterValue(0), 0.2f) << preset;
        EXPECT_FLOAT_EQ(e->getParameter(e, 1), 0.6f) << preset;
    }

    // Without the failure the same chunk loads.
    g_pfnLegacyApplyTestHook = nullptr;
    EXPECT_EQ(LoadChunk(host, e, Chunk({0.1f, 0.9f, 0.5f, 0.5f})), 1);
    EXPECT_FLOAT_EQ(e->getParameter(e, 1), 0.9f);
}

}  // namespace
