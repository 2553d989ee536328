// The effect's Morv record: every instance holds one, empty and on no arena,
// and the host's state calls leave it empty.
#include <gtest/gtest.h>

#include <string>

#include "effect/CQuorvelEffectVST.h"
#include "effect/testing/EffectEntry.h"
#include "effect/testing/PassThroughEffectModel.h"
#include "engine/CQuorvelEngine.h"
#include "tools/testhost/FakeVstHost.h"

using namespace Vst2;
using QuorvelEffectTest::Object;

namespace {

class EffectMorv : public ::testing::Test {
protected:
    // The factory is a static setting of CQuorvelEngine, not of this fixture, so TearDown sets it
    // back to null to keep it from carrying over into later tests.
    void SetUp() override { CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_EffectPassThrough::Create); }
    void TearDown() override { CQuorvelEngine::SetModelHolderFactory(nullptr); }
};

TEST_F(EffectMorv, EachInstanceHoldsAnEmptyRecordThatTheStateCallsLeaveEmpty) {
    // Each pass builds its own host and closes its effect before the next pass starts, so the two
    // host modes share no instance.
    for (bool makerHost : {false, true}) {
        QuorvelTest::FakeVstHost host;
        QuorvelEffectTest::UseHost(host, makerHost);
        AEffect* e = host.Create();
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(Object(e)->GetFormatSettings().m_iHostMode, makerHost ? 5 : 2);
        // Held by reference, so the checks after the state calls read the effect's own record; it
        // must not be used after host.Close.
        const Quorvel::Data::Morv::Morv& morv = Object(e)->GetMorv();
        EXPECT_EQ(morv.GetArena(), nullptr);
        EXPECT_EQ(morv.SerializeAsString(), "");
        Quorvel::Data::Morv::Morv parsed;
        ASSERT_TRUE(parsed.ParseFromString(""));
        EXPECT_EQ(parsed.SerializeAsString(), morv.SerializeAsString());

        void* data = nullptr;
        const IntPtr size = host.Dispatch(e, effGetChunk, 0, 0, &data);
        ASSERT_GT(size, 0);
        // The chunk is copied out first, so the bytes handed back do not depend on the effect's
        // buffer during the load.
        const std::string chunk(static_cast<const char*>(data), static_cast<std::size_t>(size));
        host.Dispatch(e, effSetChunk, 0, size, const_cast<char*>(chunk.data()));
        EXPECT_FALSE(morv.has_morv_metadata() || morv.has_morv_processing()) << makerHost;
        // The size also counts unknown fields, which the two presence checks above would miss.
        EXPECT_EQ(morv.ByteSizeLong(), 0u) << makerHost;
        host.Close(e);
    }
}

}  // namespace
