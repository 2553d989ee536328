/*
 * Checks the undo rules against real maps instead of a model. Store owns the lists, positions and
 * last action and passes them by reference to the rules object, so a test can drive the rules and
 * then read the raw members. Snapshots are told apart by a numbered preset_uuid, which shows which
 * entries survived a cut or a trim. The step arithmetic is covered by a table of cases, the rest
 * by single tests.
 */
#include "core/CQuorvelUndoHistory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

// Two calls with the same number give equal snapshots at different addresses, so a refused
// duplicate shows that contents are compared.
std::unique_ptr<CQuorvelUndoHistory::Snapshot> Entry(int iNumber)
{
    auto upSnapshot = std::make_unique<CQuorvelUndoHistory::Snapshot>();
    upSnapshot->set_preset_uuid("state-" + std::to_string(iNumber));
    return upSnapshot;
}

// The members the model keeps, and the rules over them.
struct Store
{
    CQuorvelUndoHistory::History m_History;
    CQuorvelUndoHistory::Positions m_Positions;
    std::int32_t m_iLastAction = 0;
    // Holds references to the three members above, so what it changes is visible in them at once.
    CQuorvelUndoHistory m_Rules{m_History, m_Positions, m_iLastAction};

    // iCount distinct entries in slot 0, the position at the end.
    explicit Store(int iCount = 0)
    {
        for (int i = 0; i < iCount; ++i)
            m_Rules.Record(0, 1, Entry(i));
    }

    // at() throws for a slot without an entry, where operator[] would quietly create one and alter
    // the state under test.
    std::int32_t Position(std::int32_t iSlot = 0) const { return m_Positions.at(iSlot); }
    std::size_t Size(std::int32_t iSlot = 0) const { return m_History.at(iSlot).size(); }
    std::string UuidAt(std::int32_t iIndex) const
    {
        const auto* pEntry = m_Rules.EntryAt(0, iIndex);
        return pEntry == nullptr ? "<none>" : pEntry->preset_uuid();
    }
};

}  // namespace

TEST(UndoHistory, FirstRecordingSetsEverySlotBelowTheCountThenRecordsEntryZero)
{
    Store store;
    // Count 3 seeds slots 0 to 2 with -1, then the append takes slot 1 from -1 to 0. Only the
    // recorded slot gets a list, hence no history for slot 0.
    EXPECT_TRUE(store.m_Rules.Record(1, 3, Entry(0)));
    EXPECT_EQ(store.Position(0), -1);
    EXPECT_EQ(store.Position(2), -1);
    EXPECT_EQ(store.Position(1), 0);
    EXPECT_EQ(store.Size(1), 1u);
    EXPECT_EQ(store.m_History.count(0), 0u);
    EXPECT_EQ(store.m_iLastAction, CQuorvelUndoHistory::kActionRecorded);
}

TEST(UndoHistory, AStateEqualToTheCurrentEntryIsNotRecorded)
{
    Store store(2);
    // The position goes back from 1 to 0, so state-0 is the entry compared. The refusal must also
    // spare the redo entry state-1 and leave the last action at undo.
    store.m_Rules.MoveTo(0, 0, CQuorvelUndoHistory::kActionUndo);

    EXPECT_FALSE(store.m_Rules.Record(0, 1, Entry(0)));
    EXPECT_EQ(store.Size(), 2u);
    EXPECT_EQ(store.Position(), 0);
    EXPECT_EQ(store.m_iLastAction, CQuorvelUndoHistory::kActionUndo);
}

TEST(UndoHistory, RecordingAfterTwoUndoStepsDropsTheRedoTail)
{
    Store store(5);
    // Five entries put the position at 4, and two steps back give 2. The next recording erases
    // indexes 3 and 4 and appends at 3, which makes four entries.
    store.m_Rules.MoveTo(0, store.m_Rules.UndoTarget(0, 2), CQuorvelUndoHistory::kActionUndo);
    ASSERT_EQ(store.Position(), 2);

    EXPECT_TRUE(store.m_Rules.Record(0, 1, Entry(99)));
    EXPECT_EQ(store.Size(), 4u);
    EXPECT_EQ(store.Position(), 3);
    EXPECT_EQ(store.UuidAt(2), "state-2");
    EXPECT_EQ(store.UuidAt(3), "state-99");
}

TEST(UndoHistory, LengthRunsUpToOneHundredThenTheOldestTenGo)
{
    Store store(100);
    EXPECT_EQ(store.Size(), 100u);
    EXPECT_EQ(store.Position(), 99);

    // The 101st entry triggers the trim: state-0 to state-9 go, state-10 becomes index 0 and the
    // new state-100 sits at 90.
    EXPECT_TRUE(store.m_Rules.Record(0, 1, Entry(100)));
    EXPECT_EQ(store.Size(), 91u);
    EXPECT_EQ(store.Position(), 90);
    EXPECT_EQ(store.UuidAt(0), "state-10");
    EXPECT_EQ(store.UuidAt(90), "state-100");

    // Nine more entries bring 91 up to 100 without a trim; the one after makes 101 and cuts back
    // to 91.
    for (int i = 101; i < 110; ++i)
        store.m_Rules.Record(0, 1, Entry(i));
    EXPECT_EQ(store.Size(), 100u);
    store.m_Rules.Record(0, 1, Entry(110));
    EXPECT_EQ(store.Size(), 91u);
}

// Positions reached from a 6-entry history (indexes 0-5).
struct StepCase
{
    const char* m_szName;
    std::int32_t m_iStart;
    bool m_bRedo;
    std::uint32_t m_uSteps;
    std::int32_t m_iTarget;
};

class UndoHistorySteps : public ::testing::TestWithParam<StepCase>
{
};

TEST_P(UndoHistorySteps, TargetIsClampedToTheHistory)
{
    const StepCase& c = GetParam();
    Store store(6);
    // Six recordings leave the position at 5, so it is moved to the start the case asks for. The
    // action passed has no bearing on the targets.
    store.m_Rules.MoveTo(0, c.m_iStart, CQuorvelUndoHistory::kActionUndo);

    const std::int32_t iTarget =
        c.m_bRedo ? store.m_Rules.RedoTarget(0, c.m_uSteps) : store.m_Rules.UndoTarget(0, c.m_uSteps);
    EXPECT_EQ(iTarget, c.m_iTarget) << c.m_szName;
}

constexpr std::uint32_t kMaxSteps = std::numeric_limits<std::uint32_t>::max();

// Test names may not contain spaces or signs, so cases are named by index and the readable text
// appears only in the failure message.
INSTANTIATE_TEST_SUITE_P(
    Table, UndoHistorySteps,
    ::testing::Values(StepCase{"undo 1 at 3", 3, false, 1, 2},
                      StepCase{"undo 5 at 2 stops at 0", 2, false, 5, 0},
                      StepCase{"undo 1 at 0 stays", 0, false, 1, 0},
                      StepCase{"undo 0 stays", 4, false, 0, 4},
                      StepCase{"undo 2^31 at 2", 2, false, 0x80000000u, 0},
                      StepCase{"undo 2^32-1 at 2 (would wrap to +1)", 2, false, kMaxSteps, 0},
                      StepCase{"undo 2^32-2 at 5", 5, false, kMaxSteps - 1, 0},
                      StepCase{"redo 1 at 3", 3, true, 1, 4},
                      StepCase{"redo 10 at 3 stops at 5", 3, true, 10, 5},
                      StepCase{"redo at the end stays", 5, true, 1, 5},
                      StepCase{"redo 2^31-1 at 3 (would overflow)", 3, true, 0x7FFFFFFFu, 5},
                      StepCase{"redo 2^32-2 at 3 (would wrap to -2)", 3, true, kMaxSteps - 1, 5},
                      StepCase{"redo 2^32-1 at 0", 0, true, kMaxSteps, 5}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return "case" + std::to_string(info.index); });

TEST(UndoHistory, StepsOnAnEmptyHistoryHaveNoTarget)
{
    Store store;
    // The slot has no list yet, so both queries return before they reach the try_emplace that
    // would add a position.
    EXPECT_EQ(store.m_Rules.UndoTarget(0, 1), -1);
    EXPECT_EQ(store.m_Rules.RedoTarget(0, 1), -1);
    EXPECT_TRUE(store.m_Positions.empty());  // no entry is made for an empty history

    Store filled(3);
    filled.m_Rules.Reset(2);
    EXPECT_EQ(filled.m_History.size(), 2u);
    EXPECT_EQ(filled.Position(0), -1);
    EXPECT_EQ(filled.Position(1), -1);
    EXPECT_EQ(filled.m_Rules.UndoTarget(0, 1), -1);
}

// Emptying keeps one empty list per slot, so that the model's size and
// position queries still find the slot afterwards.
TEST(UndoHistory, ResetLeavesAnEmptyListAtPositionMinusOneForEverySlot)
{
    Store store(3);
    // The position map is already filled, so the count of 1 is ignored here and slot 4 simply gets
    // its own list and position.
    store.m_Rules.Record(4, 1, Entry(9));  // a slot beyond the count goes
    store.m_Rules.Reset(2);
    EXPECT_EQ(store.Size(0), 0u);
    EXPECT_EQ(store.Size(1), 0u);
    EXPECT_EQ(store.m_History.count(4), 0u);
    EXPECT_EQ(store.m_Positions.count(4), 0u);
    EXPECT_EQ(store.Position(0), -1);
    EXPECT_EQ(store.Position(1), -1);
    EXPECT_EQ(store.m_Rules.RedoTarget(1, 1), -1);

    // The next recording starts the list at entry 0.
    EXPECT_TRUE(store.m_Rules.Record(0, 2, Entry(10)));
    EXPECT_EQ(store.Size(0), 1u);
    // Reset left the position map seeded, so this recording moves slot 0 from -1 to 0 and slot 1
    // stays at -1.
    EXPECT_EQ(store.Position(0), 0);
    EXPECT_EQ(store.Position(1), -1);
}

TEST(UndoHistory, MoveToReturnsTheEntryAndRecordsTheAction)
{
    Store store(3);
    EXPECT_EQ(store.m_Rules.MoveTo(0, 1, CQuorvelUndoHistory::kActionRedo).preset_uuid(), "state-1");
    EXPECT_EQ(store.Position(), 1);
    EXPECT_EQ(store.m_iLastAction, CQuorvelUndoHistory::kActionRedo);
}
