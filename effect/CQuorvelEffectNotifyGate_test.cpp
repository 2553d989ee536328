// Change notifications of the effect in the maker's host application: held
// back until the start-up set-up is complete, whichever call site raises them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/testing/ModelTestSupport.h"
#include "effect/CQuorvelEffectVST.h"
#include "effect/testing/EffectEntry.h"
#include "effect/testing/PassThroughEffectModel.h"
#include "engine/CQuorvelEngine.h"
#include "tools/testhost/FakeVstHost.h"

using namespace Vst2;
using QuorvelEffectTest::Object;

namespace {

// Puts an effect back to the state it has before its set-up completes.
struct SetupAccess : CQuorvelEffectVST {
    static void Set(CQuorvelEffect& effect, bool complete) { effect.*(&SetupAccess::m_bSetupComplete) = complete; }
};

class EffectNotifyGate : public ::testing::Test {
protected:
    void SetUp() override { CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_EffectPassThrough::Create); }
    void TearDown() override { CQuorvelEngine::SetModelHolderFactory(nullptr); }
};

TEST_F(EffectNotifyGate, TheMakersHostHearsOfNoChangeBeforeTheSetUpCompletes) {
    struct Row {
        bool makerHost;
        std::int32_t mode;
    };
    for (const Row row : {Row{true, 5}, Row{false, 2}}) {
        QuorvelTest::FakeVstHost host;
        QuorvelEffectTest::UseHost(host, row.makerHost);
        AEffect* e = host.Create();
        ASSERT_NE(e, nullptr);
        CQuorvelEffect* effect = Object(e);
        ASSERT_EQ(effect->GetFormatSettings().m_iHostMode, row.mode);
        MaskRecorder recorder;
        effect->AddObserver(&recorder);
        recorder.Clear();
        const bool held = row.mode == 5;

        SetupAccess::Set(*effect, false);
        // A direct notification, a model setter's and the effect's own road.
        EXPECT_EQ(effect->NotifyChange(0x10), !held) << row.mode;
        effect->SetSubSystemCollection(7);
        effect->NotifyIfReady(0x20);
        const std::vector<std::uint32_t> delivered = {0x10, 0x80000, 0x20};
        EXPECT_EQ(recorder.Changes(), held ? std::vector<std::uint32_t>() : delivered) << row.mode;

        recorder.Clear();
        SetupAccess::Set(*effect, true);
        EXPECT_TRUE(effect->NotifyChange(0x10));
        effect->SetSubSystemCollection(8);
        EXPECT_EQ(recorder.Changes(), (std::vector<std::uint32_t>{0x10, 0x80000})) << row.mode;
        effect->RemoveObserver(&recorder);
        host.Close(e);
    }
}

}  // namespace
