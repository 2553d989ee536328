/*
 * Checks that probes placed on hosted plug-ins live in the plug-in's metering but are used through
 * ids of the engine. The fixture owns that metering, m_Remote, and hands its address to the fake
 * plug-in, so a test can look at both ends: the engine's id and the remote probe. The tests follow
 * a probe from creation through reading to removal, by id, by emptying the position and by
 * destroying the engine. The last one covers an engine outside chain mode.
 */
#include "multi/CQuorvelEngineMulti.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/CQuorvelModelWithEngine.h"
#include "hosting/testing/FakeVst2Fixture.h"
#include "multi/testing/MultiEngineFixture.h"
#include "multi/testing/MultiEngineTest.h"
#include "probes/ProbeValidation.h"
#include "probes/QuorvelProbes.h"
#include "probes/testing/ProbeTestSettings.h"

using namespace multi_test;
using hosting_test::FakeLog;

namespace
{

// The processing blocks are the fake plug-in whose module metering is this
// test's own.
class HostedProbeTest : public MultiEngineTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first. The factory and validator are installed before a test can
        // add a probe, and the page tables before Make builds an engine from them.
        MultiEngineTest::SetUp();
        m_Remote.SetProbeFactory(&Quorvel::Probes::CreateQuorvelProbe);
        m_Remote.SetProbeValidator(&Quorvel::Probes::IsValidProbeSetting);
        m_pLog = std::make_unique<FakeLog>("FakeMetered");
        m_pLog->Symbol<void (*)(void*)>("FakeSetMetering")(&m_Remote);
        InstallPagetables(BlockTables("FakeMetered", "FakeMetered"));
        Mapping().positions = {Position("")};
    }
    void TearDown() override
    {
        // The base teardown runs while the fake plug-in still has its metering. The pointer is
        // then cleared, because m_Remote ends with the fixture and the plug-in would otherwise
        // keep its address.
        MultiEngineTest::TearDown();
        m_pLog->Symbol<void (*)(void*)>("FakeSetMetering")(nullptr);
        m_pLog.reset();
    }
    static ProbeSetting Grabber() { return Quorvel::Probes::Testing::GrabberSetting(64, 0, {{}}, 1); }
    // Feeds the same constant 0.5 stereo signal at the input and output points, so a grabber sees
    // iFrames samples without any engine processing.
    void FeedRemote(int iFrames)
    {
        std::vector<float> left(static_cast<size_t>(iFrames), 0.5f), right = left;
        float* apBuffers[2] = {left.data(), right.data()};
        m_Remote.FeedProbes(apBuffers, Quorvel::Data::Probe::Configuration::INPUT, 2, iFrames);
        m_Remote.FeedProbes(apBuffers, Quorvel::Data::Probe::Configuration::OUTPUT, 2, iFrames);
    }

    CQuorvelSignalMetering m_Remote{6, 6};
    std::unique_ptr<FakeLog> m_pLog;
};

TEST_F(HostedProbeTest, AProbeAtTheInputBlockLivesOnItsMeteringAndReadsBackThroughItsId)
{
    CQuorvelEngineMulti& engine = Make();
    ASSERT_TRUE(engine.IsChainMode());
    const int iId = engine.AddProbeAtBlock(true, Grabber());
    // Probes reached through a handle are expected to have ids from 12 up; the last test expects
    // ordinary ones below 12.
    ASSERT_GE(iId, 12);
    EXPECT_TRUE(m_Remote.HasProbe(0));
    FeedRemote(8);
    const ProbeSetting data = engine.GetProbeData(iId);
    EXPECT_EQ(data.type(), ProbeSetting::SAMPLE_GRABBER);
    EXPECT_EQ(data.returned_display_points(), 8) << "read through the handle";
    EXPECT_TRUE(engine.SetProbe(iId, Grabber()));
    engine.ResetProbe(iId);

    // No plug-in or no position: no probe.
    EXPECT_EQ(engine.AddProbeAtSlot(0, Grabber()), -1);
    EXPECT_EQ(engine.AddProbeAtSlot(99, Grabber()), -1);
    EXPECT_EQ(engine.AddProbeAtSlot(-1, Grabber()), -1);

    EXPECT_TRUE(engine.DestroyProbe(iId));
    EXPECT_FALSE(m_Remote.HasProbe(0));
    EXPECT_FALSE(engine.DestroyProbe(iId));
}

TEST_F(HostedProbeTest, AProbeLeftOnAHostedPluginGoesBeforeThePlugin)
{
    // Both processing blocks use the plain plug-in here, so a probe seen in m_Remote can come from
    // position 0 alone.
    InstallPagetables({PageTable("met", "Default", "FakeMetered"), BlockTables("FakePlain")[0],
                       BlockTables("FakePlain")[1]});
    Mapping().positions = {Position("met")};
    CQuorvelEngineMulti& engine = Make();
    // Emptying the position releases its probe; the id reads nothing after.
    const int iId = engine.AddProbeAtSlot(0, Grabber());
    ASSERT_GE(iId, 12);
    ASSERT_TRUE(m_Remote.HasProbe(0));
    ASSERT_EQ(engine.LoadIntoPosition("", "", 0, false, nullptr, false), IQuorvelChainEngine::kLoadEmptied);
    EXPECT_FALSE(m_Remote.HasProbe(0));
    EXPECT_FALSE(engine.DestroyProbe(iId));
    // Loaded again, then the engine goes with the probe in place.
    ASSERT_EQ(engine.LoadIntoPosition("met", "Default", 0, false, nullptr, false), IQuorvelChainEngine::kLoadLoaded);
    ASSERT_GE(engine.AddProbeAtSlot(0, Grabber()), 12);
    ASSERT_TRUE(m_Remote.HasProbe(0));
    // Destroys the engine while its probe is still filed, which must remove the remote probe as
    // well.
    m_vEngines.clear();
    EXPECT_FALSE(m_Remote.HasProbe(0));
}

TEST_F(HostedProbeTest, TheModelReachesAPositionsPlugin)
{
    InstallPagetables({PageTable("met", "Default", "FakeMetered"), BlockTables("FakePlain")[0],
                       BlockTables("FakePlain")[1]});
    Mapping().positions = {Position("met")};
    CQuorvelEngineMulti& engine = Make();
    PluginFormatSettings settings;
    settings.m_bMultiEngine = true;
    CQuorvelModelWithEngine model(settings);
    // The model reaches the engine through this pointer, so it is detached again before the test
    // ends.
    model.AttachEngine(&engine);
    const int iId = model.AddProbeAtPosition(0, Grabber());
    ASSERT_GE(iId, 12);
    EXPECT_TRUE(m_Remote.HasProbe(0));
    EXPECT_EQ(model.AddProbeAtPosition(1, Grabber()), -1);  // a processing block of plain plug-ins
    EXPECT_TRUE(model.RemoveProbe(iId));
    EXPECT_FALSE(m_Remote.HasProbe(0));
    model.AttachEngine(nullptr);
}

TEST_F(HostedProbeTest, OutsideChainModeABlockProbeIsAnOrdinaryProbe)
{
    // Without chain mode AddProbeAtBlock passes the request to the base engine, so the hosted
    // metering stays empty.
    CQuorvelEngineMulti& engine = Make(false);
    const int iId = engine.AddProbeAtBlock(true, Grabber());
    EXPECT_GE(iId, 0);
    EXPECT_LT(iId, 12);
    EXPECT_FALSE(m_Remote.HasProbe(0));
}

}  // namespace
