// What the switched-on tree changes in the engine: the warning text tells
// when the host gives no tempo, and the block driver moves the beat position
// on while the transport plays. In the deliverables' build neither happens.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/CQuorvelKavrin.h"
#include "engine/QuorvelEngineConfig.h"
#include "engine/testing/SyntheticModel.h"
#include "engine/testing/TestBuffers.h"

namespace
{

using quorvel_test::Buffers;

class BeatPosition : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pModel = std::make_unique<CQuorvelAmp_Synthetic>(48000);
        m_pModel->SetupParameters();
        m_pModel->SetHostChannelCounts(2, 2);
        m_pModel->SetTempo(120.0f);  // half a second a beat
        m_pModel->m_iTransportState = 1;
        m_pModel->m_dBeatPosition = 2.0;
    }
    void Run(int iFrames, void* pTransport = nullptr)
    {
        Buffers in(2, iFrames, 0.0f), out(2, iFrames);
        m_pModel->RunBlockFloat(in.Get(), out.Get(), iFrames, nullptr, 0, 1.0f, 0, nullptr, pTransport);
    }
    // The beat position the block leaves when it moved by iSamples.
    static double After(double dStart, int iSamples)
    {
        return QuorvelEngineConfig::kAdvanceBeatPosition ? dStart + iSamples / 48000.0 / 0.5 : dStart;
    }
    std::unique_ptr<CQuorvelAmp_Synthetic> m_pModel;
};

}  // namespace

TEST(HostTempoWarning, SaysWhenTheHostGaveNoTempoAndGivesWayToTheRateWarning)
{
    CQuorvelKavrin holder;
    holder.AdoptModel(std::make_unique<CQuorvelAmp_Synthetic>(44100));
    CQuorvelAmp* pModel = holder.GetModel();
    ASSERT_NE(pModel, nullptr);
    const std::string sNoTempo = QuorvelEngineConfig::kHostTempo ? "WARNING: Could not get BPM from host" : "";

    pModel->SetTempo(-1.0f);
    EXPECT_EQ(holder.GetWarningText(), sNoTempo);
    pModel->SetTempo(98.5f);
    EXPECT_EQ(holder.GetWarningText(), "");
    pModel->SetTempo(-1.0f);
    holder.m_bSupported = false;
    EXPECT_EQ(holder.GetWarningText(), "WARNING: Sample rate not supported");
}

// 12,000 samples at 48 kHz and 120 BPM are half a second: one beat.
TEST_F(BeatPosition, EverySubBlockMovesItOnWhileTheTransportPlays)
{
    Run(1);  // the reset's one-sample step
    const double dStart = m_pModel->m_dBeatPosition;
    EXPECT_DOUBLE_EQ(dStart, After(2.0, 1));
    for (int i = 0; i < 12; ++i)
        Run(1000);
    EXPECT_NEAR(m_pModel->m_dBeatPosition, After(dStart, 12000), 1e-9);
}

TEST_F(BeatPosition, TheTransportRecordsAdvanceMovesItToo)
{
    Run(1);
    const double dStart = m_pModel->m_dBeatPosition;
    alignas(8) unsigned char aTransport[260] = {};
    const int32_t iAdvance = 6000;
    std::memcpy(aTransport + 256, &iAdvance, 4);
    Run(100, aTransport);
    EXPECT_NEAR(m_pModel->m_dBeatPosition, After(dStart, 6000 + 100), 1e-9);
}

TEST_F(BeatPosition, ItStandsStillWhenStoppedOrWithoutTempo)
{
    Run(1);
    struct Case
    {
        int iTransport;
        float fTempo;
    };
    for (const Case& c : {Case{0, 120.0f}, Case{-1, 120.0f}, Case{1, 0.0f}, Case{1, -30.0f}}) {
        m_pModel->m_iTransportState = c.iTransport;
        m_pModel->m_fTempo = c.fTempo;
        const double dStart = m_pModel->m_dBeatPosition;
        Run(4800);
        EXPECT_EQ(m_pModel->m_dBeatPosition, dStart) << "transport " << c.iTransport << ", tempo " << c.fTempo;
    }
}
