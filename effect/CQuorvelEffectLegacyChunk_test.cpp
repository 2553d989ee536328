// setChunk's second road through the fake host: the flat chunks earlier
// versions saved, and what a refused or failing load leaves behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <limits>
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
#include "effect/QuorvelEffectConfig.h"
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

// What the failing apply saw of the effect half-way through.
struct ApplySeen {
    bool modelOff = false;
    bool reports = true;
    bool bump = true;
};

// The effect as the entry makes it for an ordinary host, with an apply step
// that fails part-way while `fail` is set.
class FailingApplyEffect : public CQuorvelEffectVST {
public:
    using CQuorvelEffectVST::CQuorvelEffectVST;

    static inline bool fail = false;
    static inline ApplySeen seen;

protected:
    void ApplyLegacyChunk(const CQuorvelLegacyChunkParser& parser, CQuorvelModelPresetAccess& access, bool isPreset,
                          bool makerHost) override {
        if (!fail) {
            CQuorvelEffectVST::ApplyLegacyChunk(parser, access, isPreset, makerHost);
            return;
        }
        // Something written before the failure, so the roll-back has work to do.
        access.SetParameterValue(0, 1, 0.05f);
        seen.modelOff = GetEngine()->IsModelOff();
        seen.reports = IsHostReportsEnabled();
        seen.bump = IsChangeCounterBumpEnabled();
        throw std::runtime_error("apply failed");
    }
};

PluginFormatSettings g_OrdinaryHost;

AEffect* FailingApplyEntry(HostCallback audioMaster) {
    g_OrdinaryHost = PluginFormatSettings{};
    g_OrdinaryHost.m_iHostMode = kHostModeOrdinary;
    g_OrdinaryHost.m_bUndoEnabled = true;
    g_OrdinaryHost.m_iSlotCount = QuorvelEffectConfig::kSlotCountOrdinaryHost;
    auto* effect = new FailingApplyEffect(audioMaster, 1, CreateSingleEngine(0, &g_OrdinaryHost, 0), &g_OrdinaryHost, 0);
    effect->StartPresetManager();
    return effect->getAeffect();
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
        FailingApplyEffect::fail = false;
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
        f.tarnel = kLegacyChunkReadsTarnelFields;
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

// The impulse-response section names the user's own response files: the
// model keeps them whether or not the engine loads responses.
TEST_F(LegacyChunkTest, TheImpulseResponsePathsOfAChunkStayWithTheModel) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    CQuorvelEffectVST* effect = Object(e);
    std::unique_lock<std::recursive_mutex> lock(effect->GetInstanceLock());
    LegacyChunkFields f;
    f.product = kProduct;
    f.values = {0.1f, 0.9f, 0.5f, 0.75f};
    f.tarnel = kLegacyChunkReadsTarnelFields;
    auto w = WriteLegacyChunk(f);
    w.Tag(0x80000006u).Int(2).Line("/ir/hall.wav").Line("/ir/room.wav").Int(0);
    ASSERT_EQ(LoadChunk(host, e, w.bytes, false), 1);
    EXPECT_EQ(effect->GetCustomImpulseResponsePaths(), (std::vector<std::string>{"/ir/hall.wav", "/ir/room.wav"}));
    lock.unlock();
    host.Close(e);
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
    host.UseEntry(&FailingApplyEntry);
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    CQuorvelEffectVST* effect = Object(e);
    // The preset manager's first scan runs on the main queue meanwhile.
    std::lock_guard<std::recursive_mutex> lock(effect->GetInstanceLock());
    e->setParameter(e, 0, 0.2f);
    effect->RecordUndoSnapshot();
    const std::int32_t history = effect->GetUndoHistorySize();
    ASSERT_GE(history, 1);
    // The image is what makes the load switch the model off.
    ASSERT_FALSE(effect->GetEngine()->GetModelState().empty());
    FailingApplyEffect::fail = true;

    for (bool preset : {false, true}) {
        FailingApplyEffect::seen = ApplySeen();
        EXPECT_EQ(LoadChunk(host, e, Chunk({0.1f, 0.9f, 0.5f, 0.5f}), preset), 0) << preset;
        EXPECT_TRUE(FailingApplyEffect::seen.modelOff);
        EXPECT_FALSE(FailingApplyEffect::seen.reports);
        EXPECT_FALSE(FailingApplyEffect::seen.bump);
        EXPECT_FALSE(effect->GetEngine()->IsModelOff()) << preset;
        EXPECT_TRUE(effect->IsHostReportsEnabled()) << preset;
        EXPECT_TRUE(effect->IsChangeCounterBumpEnabled()) << preset;
        EXPECT_FLOAT_EQ(e->getParameter(e, 0), 0.2f) << preset;
        EXPECT_FLOAT_EQ(effect->GetEngine()->GetParameterValue(0), 0.2f) << preset;
        EXPECT_FLOAT_EQ(e->getParameter(e, 1), 0.6f) << preset;
        // A load that failed keeps the undo history.
        EXPECT_EQ(effect->GetUndoHistorySize(), history) << preset;
    }

    // Without the failure the same chunk loads.
    FailingApplyEffect::fail = false;
    EXPECT_EQ(LoadChunk(host, e, Chunk({0.1f, 0.9f, 0.5f, 0.5f})), 1);
    EXPECT_FLOAT_EQ(e->getParameter(e, 1), 0.9f);
}

// A loaded legacy chunk starts a new undo history, a bank or a preset, as a
// current chunk does.
TEST_F(LegacyChunkTest, ALoadEmptiesTheUndoHistory) {
    for (bool preset : {false, true}) {
        AEffect* e = host.Create();
        ASSERT_NE(e, nullptr);
        CQuorvelEffectVST* effect = Object(e);
        std::unique_lock<std::recursive_mutex> lock(effect->GetInstanceLock());
        e->setParameter(e, 0, 0.2f);
        effect->RecordUndoSnapshot();
        e->setParameter(e, 1, 0.4f);
        effect->RecordUndoSnapshot();
        ASSERT_GE(effect->GetUndoHistorySize(), 2);
        ASSERT_TRUE(effect->CanUndo());

        ASSERT_EQ(LoadChunk(host, e, Chunk({0.1f, 0.9f, 0.5f, 0.5f}), preset), 1) << preset;
        EXPECT_EQ(effect->GetUndoHistorySize(), 0) << preset;
        EXPECT_EQ(effect->GetUndoPosition(), -1) << preset;
        EXPECT_FALSE(effect->CanUndo()) << preset;
        EXPECT_FALSE(effect->CanRedo()) << preset;
        EXPECT_FLOAT_EQ(e->getParameter(e, 1), 0.9f) << preset;
        lock.unlock();  // the close waits for the main queue
        host.Close(e);
    }
}

// A NaN, an infinity or 7.5 in a flat chunk: every parameter finite and within
// 0...1, the first two at their default program values, the rest applied.
TEST_F(LegacyChunkTest, ValuesAreFiniteAndWithinTheRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (bool preset : {false, true}) {
        AEffect* e = host.Create();
        ASSERT_NE(e, nullptr);
        CQuorvelEffectVST* effect = Object(e);
        std::unique_lock<std::recursive_mutex> lock(effect->GetInstanceLock());
        // The default program values, as -1 reads.
        ASSERT_EQ(LoadChunk(host, e, Chunk({-1.0f, -1.0f, -1.0f, -1.0f}), preset), 1);
        std::vector<float> defaults;
        for (int i = 0; i < e->numParams; ++i)
            defaults.push_back(e->getParameter(e, i));

        ASSERT_EQ(LoadChunk(host, e, Chunk({nan, -inf, 7.5f, 0.75f}), preset), 1) << preset;
        EXPECT_FLOAT_EQ(e->getParameter(e, 0), defaults[0]) << preset;
        EXPECT_FLOAT_EQ(e->getParameter(e, 1), defaults[1]) << preset;
        EXPECT_FLOAT_EQ(e->getParameter(e, 2), 1.0f) << preset;
        EXPECT_FLOAT_EQ(e->getParameter(e, 3), 0.75f) << preset;
        ASSERT_EQ(LoadChunk(host, e, Chunk({0.25f, inf, 0.5f, 0.5f}), preset), 1) << preset;
        EXPECT_FLOAT_EQ(e->getParameter(e, 0), 0.25f) << preset;
        EXPECT_FLOAT_EQ(e->getParameter(e, 1), defaults[1]) << preset;
        for (int i = 0; i < e->numParams; ++i) {
            EXPECT_TRUE(std::isfinite(effect->GetEngine()->GetParameterValue(i))) << i;
            EXPECT_GE(e->getParameter(e, i), 0.0f) << i;
            EXPECT_LE(e->getParameter(e, i), 1.0f) << i;
        }
        lock.unlock();
        host.Close(e);
    }
}

}  // namespace
