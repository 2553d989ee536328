// Impulse-response loads on a host thread against a running audio thread
// that reads the slot it holds (run in the ThreadSanitizer tree too).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/CQuorvelEngine.h"
#include "engine/testing/SyntheticModel.h"
#include "engine/testing/TestBuffers.h"

TEST(ThreadedImpulseResponses, LoadsNeverTouchTheSlotTheAudioThreadHolds)
{
    CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_Synthetic::Create);
    PluginFormatSettings settings;
    {
        CQuorvelEngine engine(0, &settings, 0, 0);
        engine.SetChannelCounts(2, 2);
        CQuorvelAmp* pModel = engine.GetCurrentHolderOrNull()->GetModel();

        std::atomic<bool> bStop{false};
        std::atomic<int> iTorn{0};
        std::thread audio([&] {
            quorvel_test::Buffers in(2, 64, 0.25f), out(2, 64);
            while (!bStop.load())
            {
                engine.ProcessFloat(in.Get(), out.Get(), 64, nullptr, 0, 1.0f, 0, nullptr, nullptr);
                const int iHeld = pModel->GetHeldImpulseResponseSlot();
                if (iHeld < 0)
                    continue;
                // Every load writes one value over the whole head: a torn
                // head would show two.
                const CQuorvelAmp::ImpulseResponseSlot& slot = pModel->GetImpulseResponseSlot(iHeld);
                const float fFirst = slot.apArrays[0][63 - 14];
                if (fFirst == 0.0f)
                    continue;  // still the unit impulse of the construction
                for (int i = 0; i < slot.aiLengths[0]; i += 7)
                    if (slot.apArrays[0][i] != 0.0f && slot.apArrays[0][i] != fFirst)
                        iTorn.fetch_add(1);
            }
        });
        for (int k = 1; k <= 300; ++k)
        {
            std::vector<float> vSamples(512, 0.0f);
            vSamples[14] = 0.001f * static_cast<float>(k);
            vSamples[300] = 0.001f * static_cast<float>(k);
            float fChannels = 1.0f, fRate = 44100.0f;
            float* apArrays[3] = {vSamples.data(), &fChannels, &fRate};
            int aiLengths[3] = {512, 1, 1};
            engine.LoadImpulseResponses(apArrays, aiLengths, 3);
            if (k % 100 == 0)
                engine.LoadImpulseResponses(nullptr, aiLengths, 3);  // refused
        }
        bStop.store(true);
        audio.join();
        EXPECT_EQ(iTorn.load(), 0);
        EXPECT_EQ(engine.GetImpulseResponseArrays()[0][14], 0.3f);
    }
    CQuorvelEngine::SetModelHolderFactory(nullptr);
}
