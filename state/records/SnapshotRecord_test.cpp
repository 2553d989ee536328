/*
 * Exercises the snapshot record, its message conversions and the process-wide copied snapshot.
 * Most cases build a record with a single parameter, convert or copy it, change one side and check
 * the other. The copied snapshot outlives each test, so the case that expects it empty at the
 * start has to run before anything else stores one.
 */
#include "state/records/SnapshotRecord.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "state/records/StateTestSupport.h"

using namespace QuorvelStateTest;

namespace {

Quorvel::Snapshot SnapshotWithParameter(const std::string& uuid, float value)
{
    Quorvel::Snapshot snapshot;
    snapshot.presetUuid = uuid;
    snapshot.processState = std::make_unique<ProcessStateRecord>();
    snapshot.processState->processDetails = std::make_unique<ProcessDetailsRecord>();
    snapshot.processState->processDetails->parameters.emplace_back(0, "Threshold", value);
    // The count is a field of its own and has to be set to match the one entry added above.
    snapshot.processState->processDetails->num_params = 1;
    return snapshot;
}

}  // namespace

TEST(SnapshotRecord, RoundTripKeepsUuidAndProcessState)
{
    const auto original = SnapshotWithParameter("7f0c0d9e-uuid", 0.75f);
    const auto message = SnapshotToMessage(original);
    Quorvel::Snapshot back;
    SnapshotFromMessage(back, message);
    EXPECT_EQ(back.presetUuid, "7f0c0d9e-uuid");
    ASSERT_FALSE(back.IsEmpty());
    EXPECT_TRUE(SameMessage(message, SnapshotToMessage(back)));
    // The message does not carry parameter names, so Threshold is gone after the round trip.
    EXPECT_EQ(back.processState->processDetails->parameters[0].name, "");
}

TEST(SnapshotRecord, MessageWithoutProcessStateGivesAnEmptyRecordThatWritesOnlyTheUuid)
{
    Quorvel::Snapshot record;
    SnapshotFromMessage(record, FromText<Quorvel::Data::Snapshot::Snapshot>(R"(preset_uuid: "p")"));
    EXPECT_TRUE(record.IsEmpty());
    // 12 opens field 2, 01 is its length and 70 is the letter p. No process-state field follows.
    EXPECT_EQ(WireHex(SnapshotToMessage(record)), "12 01 70");
}

TEST(SnapshotRecord, MessageWithoutProcessStateKeepsTheOldStateAndReplacesTheUuid)
{
    auto record = SnapshotWithParameter("old", 0.5f);
    SnapshotFromMessage(record, FromText<Quorvel::Data::Snapshot::Snapshot>(R"(preset_uuid: "new")"));
    EXPECT_EQ(record.presetUuid, "new");
    ASSERT_FALSE(record.IsEmpty());
    EXPECT_EQ(record.processState->processDetails->parameters[0].value, 0.5f);

    // An unset UUID reads as an empty string and still overwrites "new", while the process state
    // again stays.
    SnapshotFromMessage(record, Quorvel::Data::Snapshot::Snapshot());
    EXPECT_EQ(record.presetUuid, "");
    EXPECT_FALSE(record.IsEmpty());
}

TEST(SnapshotRecord, ClearEmptiesBoth)
{
    auto record = SnapshotWithParameter("u", 0.5f);
    record.Clear();
    EXPECT_TRUE(record.IsEmpty());
    EXPECT_EQ(record.presetUuid, "");
}

TEST(SnapshotRecord, CopyIsIndependentOfTheOriginal)
{
    auto original = SnapshotWithParameter("u", 0.5f);
    auto copy = CopySnapshot(original);
    // The change comes after the copy, so a shared process state would show 0.9 in the copy.
    original.processState->processDetails->parameters[0].value = 0.9f;
    EXPECT_EQ(copy.processState->processDetails->parameters[0].value, 0.5f);
    EXPECT_NE(copy.processState.get(), original.processState.get());
}

TEST(CopiedSnapshot, EmptyAtStartThenHoldsACopyThatCallersCannotChange)
{
    EXPECT_TRUE(CopiedSnapshotIsEmpty());
    EXPECT_TRUE(CopiedSnapshotCopy().IsEmpty());

    StoreCopiedSnapshot(SnapshotWithParameter("clip", 0.25f));
    EXPECT_FALSE(CopiedSnapshotIsEmpty());
    auto first = CopiedSnapshotCopy();
    ASSERT_FALSE(first.IsEmpty());
    EXPECT_EQ(first.presetUuid, "clip");
    // Changes only the fetched copy; the next fetch must still give the stored 0.25.
    first.processState->processDetails->parameters[0].value = 1.0f;
    EXPECT_EQ(CopiedSnapshotCopy().processState->processDetails->parameters[0].value, 0.25f);

    // Storing an empty snapshot brings back the start-up condition for tests that run later in the
    // process.
    StoreCopiedSnapshot(Quorvel::Snapshot());
    EXPECT_TRUE(CopiedSnapshotIsEmpty());
}

// Two instances on two host threads copy and paste at once.
TEST(CopiedSnapshot, StoreAndCopyFromTwoThreads)
{
    // Atomic because both threads may set it without holding a lock.
    std::atomic<bool> bTorn{false};
    auto writer = [&](float value) {
        for (int i = 0; i < 200; ++i) {
            StoreCopiedSnapshot(SnapshotWithParameter(std::to_string(value), value));
            const auto copy = CopiedSnapshotCopy();
            // A thread may get the other one's snapshot back, so the result is not compared with
            // its own value. The UUID must instead match the value it came with: "0.250000" with
            // 0.25, or "0.500000" with 0.5. A mixed pair would mean that a store and a copy had
            // overlapped.
            if (copy.IsEmpty() || copy.presetUuid != std::to_string(copy.processState->processDetails->parameters[0].value))
                bTorn = true;
        }
    };
    std::thread a(writer, 0.25f);
    std::thread b(writer, 0.5f);
    a.join();
    b.join();
    EXPECT_FALSE(bTorn);
}
