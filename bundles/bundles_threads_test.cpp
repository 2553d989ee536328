// The bundles driven the way a DAW drives plug-ins, from several threads at
// once: audio threads process the instances, a GUI thread reads and writes
// parameters, texts and chunks, a host thread suspends instances and changes
// their block size and sample rate. Run in the ThreadSanitizer tree, where any
// race between those calls is a failure.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/testhost/FakeVstHost.h"

namespace fs = std::filesystem;

namespace {

// One row per bundle; a module that gets its circuit model needs no change here.
struct BundleRow
{
    const char* szName;
};

const BundleRow kBundles[] = {
    {"KestravinLabsComp"}, {"KestravinLabsDeesser"}, {"KestravinLabsEQ"},
    {"KestravinLabsOutput"}, {"KestravinLabsInput"},
};

constexpr int kMaxFrames = 512;
constexpr int kChannels = 2;

std::string BundlePath(const BundleRow& row)
{
    std::stringstream dirs(QUORVEL_BUNDLE_DIRS);
    std::string dir;
    while (std::getline(dirs, dir, '|'))
        if (fs::path(dir).filename() == std::string(row.szName) + ".vst")
            return dir;
    return {};
}

std::string GetChunk(QuorvelTest::FakeVstHost& host, Vst2::AEffect* e)
{
    void* data = nullptr;
    const Vst2::IntPtr size = host.Dispatch(e, Vst2::effGetChunk, 0, 0, &data);
    return data && size > 0 ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
                            : std::string();
}

Vst2::IntPtr SetChunk(QuorvelTest::FakeVstHost& host, Vst2::AEffect* e, std::string bytes)
{
    return host.Dispatch(e, Vst2::effSetChunk, 0, static_cast<Vst2::IntPtr>(bytes.size()), bytes.data());
}

void Start(QuorvelTest::FakeVstHost& host, Vst2::AEffect* e, float fRate, int iFrames)
{
    host.Dispatch(e, Vst2::effSetSampleRate, 0, 0, nullptr, fRate);
    host.Dispatch(e, Vst2::effSetBlockSize, 0, iFrames);
    host.Dispatch(e, Vst2::effMainsChanged, 0, 1);
}

// Stereo buffers for one instance, refilled with a sine for every block.
struct Signal
{
    std::vector<float> vIn[kChannels], vOut[kChannels];
    float* apIn[kChannels];
    float* apOut[kChannels];
    double dPhase = 0.0;

    Signal()
    {
        for (int c = 0; c < kChannels; ++c)
        {
            vIn[c].assign(kMaxFrames, 0.0f);
            vOut[c].assign(kMaxFrames, 0.0f);
            apIn[c] = vIn[c].data();
            apOut[c] = vOut[c].data();
        }
    }
    // Processes one block; false when an output sample is not finite.
    bool Block(Vst2::AEffect* e, int iFrames)
    {
        for (int i = 0; i < iFrames; ++i)
        {
            const float f = static_cast<float>(0.5 * std::sin(dPhase));
            dPhase += 0.0571;
            vIn[0][static_cast<std::size_t>(i)] = f;
            vIn[1][static_cast<std::size_t>(i)] = -f;
        }
        e->processReplacing(e, apIn, apOut, iFrames);
        for (int c = 0; c < kChannels; ++c)
            for (int i = 0; i < iFrames; ++i)
                if (!std::isfinite(vOut[c][static_cast<std::size_t>(i)]))
                    return false;
        return true;
    }
};

// The host side of one instance: its processing lock (held by the audio thread
// for a block and by the host thread while the instance is suspended for a
// change), and the block size the host announced.
struct Instance
{
    QuorvelTest::FakeVstHost* pHost = nullptr;
    Vst2::AEffect* pEffect = nullptr;
    int iBundle = 0;
    std::mutex processing;
    int iFrames = 256;  // under the processing lock
    Signal signal;      // audio threads only
    std::mutex chunkMutex;
    std::string sLastChunk;  // the GUI's last saved chunk
};

class BundleThreads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const BundleRow& row : kBundles)
        {
            auto pHost = std::make_unique<QuorvelTest::FakeVstHost>();
            ASSERT_TRUE(pHost->Load(BundlePath(row))) << row.szName << ": " << pHost->Error();
            m_vHosts.push_back(std::move(pHost));
        }
    }
    void TearDown() override
    {
        for (auto& pInstance : m_vInstances)
            pInstance->pHost->Close(pInstance->pEffect);
        m_vInstances.clear();
        m_vHosts.clear();
    }
    Instance& Open(int iBundle, float fRate = 48000.0f, int iFrames = 256)
    {
        auto pInstance = std::make_unique<Instance>();
        pInstance->pHost = m_vHosts[static_cast<std::size_t>(iBundle)].get();
        pInstance->pEffect = pInstance->pHost->Create();
        pInstance->iBundle = iBundle;
        pInstance->iFrames = iFrames;
        EXPECT_NE(pInstance->pEffect, nullptr);
        Start(*pInstance->pHost, pInstance->pEffect, fRate, iFrames);
        m_vInstances.push_back(std::move(pInstance));
        return *m_vInstances.back();
    }

    std::vector<std::unique_ptr<QuorvelTest::FakeVstHost>> m_vHosts;
    std::vector<std::unique_ptr<Instance>> m_vInstances;
};

constexpr float kRates[] = {44100.0f, 48000.0f, 88200.0f, 96000.0f, 32000.0f, 192000.0f};
constexpr int kBlockSizes[] = {64, 128, 333, 512};

}  // namespace

// Two instances of every bundle, four audio threads, a GUI thread and a host
// thread, for a few seconds: no output sample may be non-finite, every chunk
// saved must load, and (in the ThreadSanitizer tree) no race may be reported.
TEST_F(BundleThreads, DawLikeUseFromFiveThreads)
{
    constexpr int kPerBundle = 2;
    constexpr int kAudioThreads = 4;
    for (int b = 0; b < static_cast<int>(std::size(kBundles)); ++b)
        for (int k = 0; k < kPerBundle; ++k)
            Open(b);
    ASSERT_FALSE(HasFailure());
    const int iInstances = static_cast<int>(m_vInstances.size());

    std::atomic<bool> bStop{false};
    std::atomic<int> iNonFinite{0}, iBlocks{0}, iChunksLoaded{0}, iChunksRefused{0}, iRateChanges{0};

    std::vector<std::thread> vThreads;
    for (int t = 0; t < kAudioThreads; ++t)
    {
        vThreads.emplace_back([&, t] {
            while (!bStop.load())
            {
                for (int k = t; k < iInstances; k += kAudioThreads)
                {
                    Instance& inst = *m_vInstances[static_cast<std::size_t>(k)];
                    std::unique_lock<std::mutex> lock(inst.processing, std::try_to_lock);
                    if (!lock.owns_lock())
                        continue;  // suspended: never processed
                    if (!inst.signal.Block(inst.pEffect, inst.iFrames))
                        ++iNonFinite;
                    ++iBlocks;
                }
            }
        });
    }

    // GUI thread: parameters, their texts, chunks of the instance or of the
    // other instance of the same bundle.
    vThreads.emplace_back([&] {
        std::mt19937 random(7);
        char text[256];
        while (!bStop.load())
        {
            Instance& inst = *m_vInstances[random() % static_cast<unsigned>(iInstances)];
            Vst2::AEffect* e = inst.pEffect;
            const int iParameter = e->numParams > 0 ? static_cast<int>(random() % static_cast<unsigned>(e->numParams)) : 0;
            switch (random() % 6)
            {
            case 0:
            case 1:
                e->setParameter(e, iParameter, std::uniform_real_distribution<float>(0.0f, 1.0f)(random));
                break;
            case 2:
                (void)e->getParameter(e, iParameter);
                for (Vst2::Int32 op : {Vst2::effGetParamDisplay, Vst2::effGetParamLabel, Vst2::effGetParamName})
                {
                    text[0] = 0;
                    inst.pHost->Dispatch(e, op, iParameter, 0, text);
                }
                break;
            case 3:
            case 4:
            {
                std::string sChunk = GetChunk(*inst.pHost, e);
                std::lock_guard<std::mutex> lock(inst.chunkMutex);
                inst.sLastChunk = std::move(sChunk);
                break;
            }
            default:
            {
                // Its own chunk, or its sibling's.
                Instance* pSource = &inst;
                for (auto& pOther : m_vInstances)
                    if (pOther.get() != &inst && pOther->iBundle == inst.iBundle && random() % 2 == 0)
                        pSource = pOther.get();
                std::string sChunk;
                {
                    std::lock_guard<std::mutex> lock(pSource->chunkMutex);
                    sChunk = pSource->sLastChunk;
                }
                if (sChunk.empty())
                    break;
                if (SetChunk(*inst.pHost, e, sChunk) == 1)
                    ++iChunksLoaded;
                else
                    ++iChunksRefused;
                break;
            }
            }
        }
    });

    // Host thread: now and then one instance is suspended, gets a new block
    // size and rate, and is resumed.
    vThreads.emplace_back([&] {
        std::mt19937 random(11);
        while (!bStop.load())
        {
            Instance& inst = *m_vInstances[random() % static_cast<unsigned>(iInstances)];
            {
                std::lock_guard<std::mutex> lock(inst.processing);
                Vst2::AEffect* e = inst.pEffect;
                inst.pHost->Dispatch(e, Vst2::effMainsChanged, 0, 0);
                inst.iFrames = kBlockSizes[random() % std::size(kBlockSizes)];
                inst.pHost->Dispatch(e, Vst2::effSetBlockSize, 0, inst.iFrames);
                inst.pHost->Dispatch(e, Vst2::effSetSampleRate, 0, 0, nullptr,
                                     kRates[random() % std::size(kRates)]);
                inst.pHost->Dispatch(e, Vst2::effMainsChanged, 0, 1);
            }
            ++iRateChanges;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    std::this_thread::sleep_for(std::chrono::seconds(3));
    bStop.store(true);
    for (std::thread& thread : vThreads)
        thread.join();

    EXPECT_EQ(iNonFinite.load(), 0);
    EXPECT_EQ(iChunksRefused.load(), 0) << "every chunk saved during playback loads";
    EXPECT_GT(iBlocks.load(), 0);
    EXPECT_GT(iChunksLoaded.load(), 0);
    EXPECT_GT(iRateChanges.load(), 0);
}

// A chunk taken while an audio thread processes a known setting loads into a
// fresh instance with the same values, and both then sound the same.
TEST_F(BundleThreads, ChunkSavedDuringPlaybackRestoresValuesAndSound)
{
    for (int b = 0; b < static_cast<int>(std::size(kBundles)); ++b)
    {
        SCOPED_TRACE(kBundles[b].szName);
        Instance& source = Open(b, 48000.0f, 256);
        Vst2::AEffect* e = source.pEffect;
        for (int i = 0; i < e->numParams; ++i)
            e->setParameter(e, i, 0.125f + 0.75f * static_cast<float>(i % 5) / 4.0f);

        std::atomic<bool> bStop{false};
        std::atomic<int> iBlocks{0};
        std::thread audio([&] {
            while (!bStop.load() || iBlocks.load() < 8)
            {
                source.signal.Block(e, 256);
                ++iBlocks;
            }
        });
        while (iBlocks.load() < 4)
            std::this_thread::yield();
        std::string sChunk;
        for (int k = 0; k < 20; ++k)
            sChunk = GetChunk(*source.pHost, e);
        bStop.store(true);
        audio.join();
        ASSERT_FALSE(sChunk.empty());

        Instance& copy = Open(b, 48000.0f, 256);
        Vst2::AEffect* f = copy.pEffect;
        ASSERT_EQ(SetChunk(*copy.pHost, f, sChunk), 1);
        ASSERT_EQ(f->numParams, e->numParams);
        char a[256], c[256];
        for (int i = 0; i < e->numParams; ++i)
        {
            EXPECT_EQ(f->getParameter(f, i), e->getParameter(e, i)) << "parameter " << i;
            source.pHost->Dispatch(e, Vst2::effGetParamDisplay, i, 0, a);
            copy.pHost->Dispatch(f, Vst2::effGetParamDisplay, i, 0, c);
            EXPECT_STREQ(c, a) << "parameter " << i;
        }

        // Both from a reset, the same signal: the same output.
        for (Instance* p : {&source, &copy})
        {
            p->pHost->Dispatch(p->pEffect, Vst2::effMainsChanged, 0, 0);
            p->pHost->Dispatch(p->pEffect, Vst2::effMainsChanged, 0, 1);
            p->signal.dPhase = 0.0;
        }
        for (int block = 0; block < 8; ++block)
        {
            ASSERT_TRUE(source.signal.Block(e, 256));
            ASSERT_TRUE(copy.signal.Block(f, 256));
            for (int ch = 0; ch < kChannels; ++ch)
                ASSERT_EQ(source.signal.vOut[ch], copy.signal.vOut[ch]) << "block " << block << " channel " << ch;
        }
    }
}

// setParameter from two threads while a host thread switches the sample rate:
// no crash, and the value each thread wrote last is the one the instance
// keeps, in its host value and in the engine's text for it.
TEST_F(BundleThreads, SetParameterFromTwoThreadsDuringRateChanges)
{
    for (int b = 0; b < static_cast<int>(std::size(kBundles)); ++b)
    {
        SCOPED_TRACE(kBundles[b].szName);
        Instance& inst = Open(b, 44100.0f, 256);
        Vst2::AEffect* e = inst.pEffect;
        ASSERT_GE(e->numParams, 2);

        constexpr int kWrites = 4000;
        constexpr int kRateChanges = 60;
        auto Value = [](int iThread, int k) { return static_cast<float>((k * 37 + iThread * 11) % 1000) / 999.0f; };
        std::atomic<int> iReady{0};
        std::vector<std::thread> vThreads;
        for (int t = 0; t < 2; ++t)
        {
            vThreads.emplace_back([&, t] {
                ++iReady;
                while (iReady.load() < 3)
                    std::this_thread::yield();
                for (int k = 0; k < kWrites; ++k)
                    e->setParameter(e, t, Value(t, k));
            });
        }
        vThreads.emplace_back([&] {
            ++iReady;
            while (iReady.load() < 3)
                std::this_thread::yield();
            for (int k = 0; k < kRateChanges; ++k)
            {
                inst.pHost->Dispatch(e, Vst2::effMainsChanged, 0, 0);
                inst.pHost->Dispatch(e, Vst2::effSetSampleRate, 0, 0, nullptr, kRates[k % std::size(kRates)]);
                inst.pHost->Dispatch(e, Vst2::effMainsChanged, 0, 1);
            }
        });
        for (std::thread& thread : vThreads)
            thread.join();

        Instance& reference = Open(b, kRates[(kRateChanges - 1) % std::size(kRates)], 256);
        char got[256], want[256];
        for (int t = 0; t < 2; ++t)
        {
            const float fLast = Value(t, kWrites - 1);
            EXPECT_EQ(e->getParameter(e, t), fLast) << "parameter " << t;
            reference.pEffect->setParameter(reference.pEffect, t, fLast);
            inst.pHost->Dispatch(e, Vst2::effGetParamDisplay, t, 0, got);
            reference.pHost->Dispatch(reference.pEffect, Vst2::effGetParamDisplay, t, 0, want);
            EXPECT_STREQ(got, want) << "parameter " << t << ": the engine kept the last value";
        }
    }
}
