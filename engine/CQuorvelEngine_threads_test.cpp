// The engine's cross-thread paths under concurrent use (run in the
// ThreadSanitizer tree too): patch-node lists, model events, analyser
// reconfiguration and state resets against a running audio thread.

#include "engine/CQuorvelEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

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
