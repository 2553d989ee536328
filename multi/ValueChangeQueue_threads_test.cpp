/*
 * Checks under real threads that the value queue neither loses nor repeats an item, that it
 * refuses when full, and that an engine accepts parameter writes while another thread swaps its
 * plug-in. The queue tests push and pop a ValueChangeQueue directly. The engine test installs
 * process-wide hooks, a mapping and page tables before it builds the engine, and takes them back
 * once the engine is gone. Writer threads are joined before the final results are read.
 */
#include "multi/ValueChangeQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "multi/CQuorvelEngineMulti.h"
#include "hosting/testing/FakeVst2Fixture.h"
#include "multi/testing/MultiEngineFixture.h"

namespace
{

// Writers push distinct items; readers take them while they come; every
// item is taken exactly once and a full queue refuses instead of blocking.
TEST(ValueChangeQueueThreads, SeveralWritersAndReadersTakeEveryItemOnce)
{
    constexpr int kWriters = 4;
    constexpr int kReaders = 4;
    constexpr int kPerWriter = 20000;
    auto pQueue = std::make_unique<ValueChangeQueue>();
    // One counter for each possible item, 80000 in all, so a lost item shows as 0 and a repeated
    // one as 2 or more.
    std::vector<std::atomic<int>> taken(kWriters * kPerWriter);
    std::atomic<int> iPushed{0};
    std::atomic<bool> bWritersDone{false};

    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            for (int k = 0; k < kPerWriter; ++k)
            {
                // Gives each writer its own range: writer 2 with k = 5 pushes item 40005 with
                // value 5, which lets a reader check that index and value stayed together. Values
                // below 20000 are exact in a float.
                const int32_t iItem = w * kPerWriter + k;
                while (!pQueue->Push(iItem, static_cast<float>(k)))
                    std::this_thread::yield();  // full: the readers catch up
                iPushed.fetch_add(1);
            }
        });
    std::atomic<int> iPopped{0};
    for (int r = 0; r < kReaders; ++r)
        threads.emplace_back([&] {
            ValueChangeQueue::Item item;
            for (;;)
            {
                if (pQueue->Pop(item))
                {
                    ASSERT_GE(item.iIndex, 0);
                    ASSERT_LT(item.iIndex, kWriters * kPerWriter);
                    EXPECT_EQ(static_cast<int>(item.fValue), item.iIndex % kPerWriter);
                    taken[static_cast<size_t>(item.iIndex)].fetch_add(1);
                    iPopped.fetch_add(1);
                }
                else if (bWritersDone.load() && iPopped.load() == iPushed.load())
                {
                    // The flag is set only after the writers are joined, so once it reads true
                    // iPushed is final. Equal counts alone would prove nothing, since readers can
                    // catch up while writers still run.
                    return;
                }
            }
        });
    // The writers sit first in the vector, at 0 to 3, and must be joined first, because the
    // readers keep running until the flag below is set.
    for (int w = 0; w < kWriters; ++w)
        threads[static_cast<size_t>(w)].join();
    bWritersDone.store(true);
    for (size_t t = kWriters; t < threads.size(); ++t)
        threads[t].join();
    for (const std::atomic<int>& count : taken)
        ASSERT_EQ(count.load(), 1);
}

TEST(ValueChangeQueueThreads, AFullQueueRefusesAndTakesAgainOnceRead)
{
    ValueChangeQueue queue;
    for (uint64_t i = 0; i < ValueChangeQueue::kCellCount; ++i)
        ASSERT_TRUE(queue.Push(static_cast<int32_t>(i), 0.5f));
    EXPECT_FALSE(queue.Push(-1, 0.5f));
    ValueChangeQueue::Item item;
    ASSERT_TRUE(queue.Pop(item));
    // Getting index 0 shows that the oldest item leaves first and that the refused -1 displaced
    // nothing.
    EXPECT_EQ(item.iIndex, 0);
    EXPECT_TRUE(queue.Push(7, 0.25f));
}

// Parameter writes on another host thread while this one loads positions:
// the busy flag keeps them apart without waiting, and nothing races.
TEST(MultiEngineThreads, WritesDuringLoadsOnAnotherThread)
{
    using namespace multi_test;
    CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_Chain::Create);
    CQuorvelEngineMulti::SetMappingHook(&TestMappingSource::Make);
    Mapping() = MappingConfig();
    InstallPagetables({PageTable("half", "Default", "FakeGainHalf", {MapValue("Drive", 0)}),
                       PageTable("half", "Alt", "FakeGainHalf", {MapValue("Drive", 1)}), BlockTables()[0],
                       BlockTables()[1]});
    Mapping().positions = {Position("half")};
    Mapping().parameters = {Controller(0, "Drive")};
    {
        PluginFormatSettings settings;
        settings.m_bMultiEngine = true;
        CQuorvelEngineMulti engine(0, &settings, 0);
        RecordingCallback callback;  // only the loading thread calls it here
        // The position already names "half" with map "Default", so asking for the same pair is
        // expected to change nothing.
        ASSERT_EQ(engine.LoadIntoPosition("half", "Default", 0, false, &callback, false),
                  IQuorvelChainEngine::kLoadUnchanged);
        std::atomic<bool> bStop{false};
        std::thread writer([&] {
            while (!bStop.load())
                engine.SetParameter(0, 0, 0.25f);
        });
        // Even rounds load Alt and odd rounds Default, so round 199 ends on Default.
        for (int i = 0; i < 200; ++i)
            engine.LoadIntoPosition("half", i % 2 == 0 ? "Alt" : "Default", 0, false, &callback, false);
        bStop.store(true);
        writer.join();
        // The last load left Default: "Drive" is hosted 0, and a write now lands there.
        EXPECT_EQ(engine.GetControllerParameters()[0].GetId(), 0);
        EXPECT_EQ(engine.GetPositions()[0].m_sMapName, "Default");
        hosting_test::FakeLog log("FakeGainHalf");
        // Drops what was logged during the loads, so that the 0.75 found below can only come from
        // the write that follows.
        log.Clear();
        engine.SetParameter(0, 0, 0.75f);
        EXPECT_FLOAT_EQ(engine.GetParameterValue(0), 0.75f);
        bool bLanded = false;
        for (const hosting_test::LoggedCall& call : log.Calls())
            if (call.opcode == -1 && call.index == 0 && call.opt == 0.75f)
                bLanded = true;
        EXPECT_TRUE(bLanded);
    }
    // The engine's scope has closed by now, so the hooks and tables are cleared with no engine
    // left to use them.
    CQuorvelEngineMulti::SetMappingHook(nullptr);
    Mapping() = MappingConfig();
    InstallPagetables({});
    CQuorvelEngine::SetModelHolderFactory(nullptr);
}

}  // namespace
