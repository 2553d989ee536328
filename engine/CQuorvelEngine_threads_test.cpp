// The engine's cross-thread paths under concurrent use (run in the
// ThreadSanitizer tree too): patch-node lists, model events, analyser
// reconfiguration, state resets, saves and loads against a running audio
// thread, and parameter writes against rate switches.

#include "engine/CQuorvelEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "engine/testing/SyntheticModel.h"
#include "engine/testing/TestBuffers.h"

namespace
{

class ThreadedEngine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_Synthetic::Create);
        m_pEngine = std::make_unique<CQuorvelEngine>(0, &m_Settings, 0);
        m_pEngine->SetChannelCounts(2, 2);
        Model()->m_bWritesOwnMeters = true;  // as every module does
    }
    void TearDown() override
    {
        m_pEngine.reset();
        CQuorvelEngine::SetModelHolderFactory(nullptr);
    }
    CQuorvelAmp_Synthetic* Model()
    {
        return static_cast<CQuorvelAmp_Synthetic*>(m_pEngine->GetCurrentHolderOrNull()->GetModel());
    }
    // Puts a model of the test's own class in place of the current one.
    template <typename T>
    T* InstallModel()
    {
        auto* pHolder = m_pEngine->GetCurrentHolderOrNull();
        pHolder->m_vModels.clear();
        pHolder->m_pModel = nullptr;
        pHolder->AdoptModel(std::make_unique<T>());
        m_pEngine->SetChannelCounts(2, 2);
        Model()->m_bWritesOwnMeters = true;
        return static_cast<T*>(Model());
    }
    // Runs blocks on this thread until bStop, then one more.
    void Audio(const std::atomic<bool>& bStop, int iFrames = 64)
    {
        quorvel_test::Buffers in(2, iFrames, 0.25f), out(2, iFrames);
        do
        {
            Model()->m_iLogCount = 0;
            m_pEngine->ProcessFloat(in.Get(), out.Get(), iFrames, nullptr, 0, 1.0f, 0, nullptr, nullptr);
        } while (!bStop.load());
        m_pEngine->ProcessFloat(in.Get(), out.Get(), iFrames, nullptr, 0, 1.0f, 0, nullptr, nullptr);
    }

    PluginFormatSettings m_Settings;
    std::unique_ptr<CQuorvelEngine> m_pEngine;
};

} // namespace

TEST_F(ThreadedEngine, PatchNodeListsArriveInOrder)
{
    // A full mailbox drops the newest list, so only the order is certain:
    // the lists the model is handed never go back in time.
    std::atomic<bool> bStop{false};
    std::thread writer([&] {
        for (int i = 1; i <= 2000; ++i)
        {
            PatchForwardNodeValues node;
            node.iModuleId = i;
            m_pEngine->SetPatchNodes(std::vector<PatchForwardNodeValues>{node});
        }
        bStop.store(true);
    });
    quorvel_test::Buffers in(2, 64, 0.25f), out(2, 64);
    int iLastSeen = 0;
    int iBackwards = 0;
    bool bLast = false;
    while (!bLast)
    {
        bLast = bStop.load();
        Model()->m_iLogCount = 0;
        m_pEngine->ProcessFloat(in.Get(), out.Get(), 64, nullptr, 0, 1.0f, 0, nullptr, nullptr);
        const auto& list = m_pEngine->GetPatchNodeBuffers()[static_cast<size_t>(m_pEngine->GetActivePatchNodeBuffer())];
        if (!list.empty())
        {
            iBackwards += list[0].iModuleId < iLastSeen ? 1 : 0;
            iLastSeen = list[0].iModuleId;
        }
    }
    writer.join();
    EXPECT_EQ(iBackwards, 0);
    EXPECT_GT(iLastSeen, 0);
}

TEST_F(ThreadedEngine, EveryQueuedEventIsDrainedOnce)
{
    // Two posting threads (the vendor-specific call may come from either).
    std::atomic<bool> bStop{false};
    std::atomic<int> iQueued{0};
    std::atomic<int> iWritersDone{0};
    auto Write = [&] {
        for (int i = 0; i < 10000; ++i)
        {
            ModelEvent event;
            event.iValue = i;
            if (Model()->WriteEvents(&event, 1))
                iQueued.fetch_add(1);
        }
        if (iWritersDone.fetch_add(1) == 1)
            bStop.store(true);
    };
    std::thread writerA(Write), writerB(Write);
    Audio(bStop, 16);
    writerA.join();
    writerB.join();
    EXPECT_EQ(Model()->m_iEventsDrained, iQueued.load());
    EXPECT_GT(iQueued.load(), 0);
}

TEST_F(ThreadedEngine, AnalyserReconfiguresWhileFed)
{
    // Each round changes the point count, which reconfigures the analysers
    // under the running audio thread, then waits (boundedly) for a frame.
    std::atomic<bool> bStop{false};
    int iModeAfterConfigure = 6;
    int iReads = 0;
    int iNonFinite = 0;
    std::thread reader([&] {
        AnalyserSettings settings;
        settings.iMode = 6;
        settings.iSize = 512;
        settings.iWindowMode = 1;
        settings.fMinHz = 20.0f;
        settings.fMaxHz = 20000.0f;
        std::vector<float> vData(2 * 256);
        for (int i = 0; i < 100; ++i)
        {
            settings.iPoints = i % 2 == 0 ? 128 : 256;
            std::fill(vData.begin(), vData.end(), std::numeric_limits<float>::quiet_NaN());
            bool bRead = m_pEngine->GetAnalyserData(vData.data(), 0, 0, settings);
            if (m_pEngine->GetAnalyserMode() != 6)
                iModeAfterConfigure = m_pEngine->GetAnalyserMode();
            for (int iTry = 0; !bRead && iTry < 20000; ++iTry)
            {
                std::this_thread::yield();
                bRead = m_pEngine->GetAnalyserData(vData.data(), 0, 0, settings);
            }
            if (!bRead)
                continue;
            ++iReads;
            const auto end = vData.begin() + 2 * settings.iPoints;
            iNonFinite += static_cast<int>(std::count_if(vData.begin(), end, [](float v) { return !std::isfinite(v); }));
        }
        bStop.store(true);
    });
    Audio(bStop, 256);
    reader.join();
    EXPECT_EQ(iModeAfterConfigure, 6);
    EXPECT_GT(iReads, 50) << "frames arrive after each reconfiguration";
    EXPECT_EQ(iNonFinite, 0);
}

TEST_F(ThreadedEngine, ResetsFromAHostThreadNeverHandOverHalfCopiedState)
{
    // After a reset the control step sees the pristine table 4, whose control
    // count (element 1) it raises from 0 to 1.
    struct Checking : CQuorvelAmp_Synthetic
    {
        Checking() : CQuorvelAmp_Synthetic(44100) {}
        void ControlUpdate(bool bSwapped, int iSidechain, int iOffset, int iCount, int iEvents, void* pEvents) override
        {
            CQuorvelAmp_Synthetic::ControlUpdate(bSwapped, iSidechain, iOffset, iCount, iEvents, pEvents);
            if (bSwapped && TableData(4)[1] != 1.0f)
                ++m_iTorn;
            if (bSwapped)
                ++m_iSwaps;
        }
        int m_iTorn = 0;
        int m_iSwaps = 0;
    };
    auto* pHolder = m_pEngine->GetCurrentHolderOrNull();
    pHolder->m_vModels.clear();
    pHolder->m_pModel = nullptr;
    pHolder->AdoptModel(std::make_unique<Checking>());
    m_pEngine->SetChannelCounts(2, 2);
    Model()->m_bWritesOwnMeters = true;

    std::atomic<bool> bStop{false};
    std::thread host([&] {
        for (int i = 0; i < 3000; ++i)
            m_pEngine->Reset();
        bStop.store(true);
    });
    Audio(bStop, 300);
    host.join();
    auto* pModel = static_cast<Checking*>(Model());
    EXPECT_EQ(pModel->m_iTorn, 0);
    EXPECT_GT(pModel->m_iSwaps, 0);
}

namespace
{

// Writes its block count into both words of table 15, one after the other,
// so a copy taken in between shows two different words.
struct StampingModel : CQuorvelAmp_Synthetic
{
    StampingModel() : CQuorvelAmp_Synthetic(44100) {}
    void ProcessBlockFloat(float** ppIn, float** ppOut, int iFrames, bool bMonoIn, bool bMonoOut, float fConstant,
                           float** ppSidechain, int iSidechainChannels, int iEventCount, void* pEvents, int iOffset,
                           void* pTransport) override
    {
        CQuorvelAmp_Synthetic::ProcessBlockFloat(ppIn, ppOut, iFrames, bMonoIn, bMonoOut, fConstant, ppSidechain,
                                                 iSidechainChannels, iEventCount, pEvents, iOffset, pTransport);
        float* pState = TableData(15);
        if (!m_bStamp)
            return;
        pState[0] += 1.0f;
        for (int i = 0; i < iFrames; ++i)
            m_fSink += ppOut[0][i];
        pState[1] = pState[0];
    }
    void ControlUpdate(bool bSwapped, int iSidechain, int iOffset, int iCount, int iEvents, void* pEvents) override
    {
        CQuorvelAmp_Synthetic::ControlUpdate(bSwapped, iSidechain, iOffset, iCount, iEvents, pEvents);
        if (bSwapped)
        {
            ++m_iSwaps;
            if (TableData(15)[0] != TableData(15)[1])
                ++m_iTorn;
        }
    }
    bool m_bStamp = true;
    float m_fSink = 0.0f;
    int m_iSwaps = 0;
    int m_iTorn = 0;
};

std::pair<float, float> StateWords(const std::vector<uint8_t>& vImage)
{
    float af[2] = {-1.0f, -1.0f};
    if (vImage.size() >= sizeof af)
        std::memcpy(af, vImage.data(), sizeof af);
    return {af[0], af[1]};
}

std::vector<uint8_t> StateImage(float f)
{
    const float af[2] = {f, f};
    std::vector<uint8_t> v(sizeof af);
    std::memcpy(v.data(), af, sizeof af);
    return v;
}

} // namespace

TEST_F(ThreadedEngine, StateSavedDuringPlaybackIsWhatOneBlockLeft)
{
    InstallModel<StampingModel>();
    m_pEngine->SetAudioLive(true);  // resumed: blocks may run at any time

    std::atomic<bool> bStop{false};
    int iTorn = 0, iBackwards = 0;
    float fLast = 0.0f;
    std::thread host([&] {
        // A few thousand reads, and on until blocks have run between them.
        for (int i = 0; i < 3000 || (fLast < 20.0f && i < 10000000); ++i)
        {
            const auto [fFirst, fSecond] = StateWords(m_pEngine->GetModelState());
            iTorn += fFirst != fSecond ? 1 : 0;
            iBackwards += fFirst < fLast ? 1 : 0;
            fLast = fFirst;
        }
        bStop.store(true);
    });
    Audio(bStop, 64);
    host.join();
    EXPECT_EQ(iTorn, 0);
    EXPECT_EQ(iBackwards, 0);
    EXPECT_GT(fLast, 0.0f);
}

TEST_F(ThreadedEngine, StateLoadedDuringPlaybackArrivesWholeAtABlockStart)
{
    auto* pModel = InstallModel<StampingModel>();
    pModel->m_bStamp = false;
    m_pEngine->SetAudioLive(true);

    constexpr int kLoads = 2000;
    std::atomic<bool> bStop{false};
    std::thread host([&] {
        for (int k = 1; k <= kLoads; ++k)
            m_pEngine->SetModelState(StateImage(static_cast<float>(k)));
        bStop.store(true);
    });
    Audio(bStop, 32);
    host.join();
    EXPECT_EQ(pModel->m_iTorn, 0);
    EXPECT_GT(pModel->m_iSwaps, 0);
    EXPECT_EQ(StateWords(m_pEngine->GetModelState()).first, static_cast<float>(kLoads)) << "the last load is kept";
}

TEST_F(ThreadedEngine, SetParameterFromTwoThreadsDuringRateSwitchesKeepsTheLastValue)
{
    // Round by round, two threads each set one parameter while this thread
    // switches the rate; after the round the model of the new rate holds both
    // values. Gain is continuous and every Mode value lands on another step
    // than the one before, so each write changes its record.
    constexpr int kRounds = 3000;
    auto Gain = [](int k) { return static_cast<float>(k % 997) / 996.0f; };
    auto Mode = [](int k) { return static_cast<float>((k + 1) % 6) / 6.0f + 0.01f; };  // never the default's step
    std::atomic<int> iRound{-1};
    std::atomic<int> iDone{0};
    auto Writer = [&](int iIndex, float (*Value)(int)) {
        for (int k = 0; k < kRounds; ++k)
        {
            while (iRound.load() < k)
                ;  // both writers and the switch start together
            m_pEngine->SetParameter(iIndex, 0, Value(k));
            ++iDone;
        }
    };
    std::thread gain(Writer, CQuorvelAmp_Synthetic::kParamGain, +Gain);
    std::thread mode(Writer, CQuorvelAmp_Synthetic::kParamMode, +Mode);
    // Rates met for the first time build their holders during a round.
    const int aiRates[] = {48000, 88200, 32000, 96000, 44100, 176400, 22050, 192000};
    int iLost = 0;
    for (int k = 0; k < kRounds; ++k)
    {
        iRound.store(k);
        m_pEngine->SetSampleRate(aiRates[k % 8]);
        while (iDone.load() < 2 * (k + 1))
            ;
        iLost += m_pEngine->GetParameterValue(CQuorvelAmp_Synthetic::kParamGain) != Gain(k) ? 1 : 0;
        iLost += m_pEngine->GetParameterValue(CQuorvelAmp_Synthetic::kParamMode) != Mode(k) ? 1 : 0;
    }
    gain.join();
    mode.join();
    EXPECT_EQ(iLost, 0);
}
