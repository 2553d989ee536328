/*
 * Drives the model through its public setters and getters and checks three things: the stored
 * value, the change mask sent, and the answer for an index outside the tables. Tests that care
 * about masks use ObservedModel, whose recorder collects them in order, and they clear it after
 * the set-up calls so that later expectations see just the calls under test. The tables start
 * empty, so a test first sets the parameter, program or column count it needs; before that, writes
 * would be refused and reads would miss.
 */
#include "core/CQuorvelModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/Project.h"
#include "core/testing/ModelTestSupport.h"

namespace {

// NaN compares unequal to itself, so a stored NaN has to be checked with std::isnan; EXPECT_EQ
// would fail even on a correct result.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Pins the state before any setter has run. Some start values differ from those of an emptied
// model: the lockable count is -1 here, but 0 once SetNumParameters has run with no parameters.
TEST(ModelConstruction, FreshModelAnswersItsInitialValues)
{
    CQuorvelTestModel model;
    EXPECT_EQ(model.GetParameterCount(), 0);
    EXPECT_EQ(model.GetProgramCount(), 0);
    EXPECT_EQ(model.GetCurrentProgram(), -1);
    EXPECT_EQ(model.GetRequestedProgram(), -1);
    EXPECT_EQ(model.GetMidiLearnTarget(), -1);
    EXPECT_EQ(model.GetMidiLearnMode(), 0);
    for (std::int32_t iSource = 0; iSource < 4; ++iSource) {
        EXPECT_EQ(model.GetTrackNumber(iSource), -1);
        EXPECT_EQ(model.GetTrackColour(iSource), 0);
        EXPECT_EQ(model.GetTrackName(iSource), "");
        EXPECT_EQ(model.GetSelect(iSource), -1);
    }
    EXPECT_EQ(model.GetTrackNumberSource(), 2);
    EXPECT_EQ(model.GetTrackNameSource(), 0);
    EXPECT_EQ(model.GetSubSystemCollection(), -1);
    EXPECT_EQ(model.GetDawFeatureMask(), 255);
    EXPECT_EQ(model.GetDawFeatures(), 0);
    // Two empty strings, not an empty list; a default of no names would fail here.
    EXPECT_EQ(model.GetCustomNames(), std::vector<std::string>(2));
    EXPECT_EQ(model.GetPresetRequest(), 0);
    EXPECT_FALSE(model.IsPresetModified());
    EXPECT_TRUE(model.IsDisregardingLocks());
    EXPECT_EQ(model.GetNumLockableParameters(), -1);
    EXPECT_EQ(model.GetInternalChangeCounterIndex(), -1);
    EXPECT_TRUE(model.IsSweetspotCalibrateUnclicked());
    EXPECT_EQ(model.GetPanelVisibility(), std::vector<bool>({false, false, false}));
    EXPECT_TRUE(model.IsRestoringState());
    EXPECT_FALSE(model.IsApplyingUndoRedo());
    EXPECT_TRUE(model.IsHostReportsEnabled());
    EXPECT_TRUE(model.IsChangeCounterBumpEnabled());
    EXPECT_EQ(model.GetNotImplementedText(), "Not implemented!");
    // Dereferencing the handle must give the address of this very model.
    EXPECT_EQ(*model.GetSelfHandle(), &model);
    EXPECT_EQ(model.GetHub(), static_cast<CQuorvelModelHub*>(&model));
    // ASSERT rather than EXPECT, because the next line dereferences the project.
    ASSERT_NE(model.GetProject(), nullptr);
    EXPECT_EQ(model.GetProject()->GetRequestNumber(), -1);
    // Key 4 is left out on purpose: map equality compares the keys too, so a flag 4 would fail the
    // test even if it were false.
    const std::map<std::int32_t, bool> flags{{1, false}, {2, false}, {3, false},
                                             {5, false}, {6, false}, {7, false}};
    EXPECT_EQ(model.GetExclusiveFlags(), flags);
    EXPECT_EQ(model.GetFlagValues().size(), 6u);
}

TEST(ModelConstruction, EveryMidiMapRowOfAFreshModelIsEmpty)
{
    CQuorvelTestModel model;
    for (std::int32_t iRow = 0; iRow < CQuorvelModel::kMidiRows; ++iRow)
        EXPECT_TRUE(model.GetMidiMapRow(iRow).empty()) << "row " << iRow;
}

// The first copy turns the answer from false to true and the second leaves it true, yet both send
// 0x40000000. The mask reports the copy itself, not a change of the flag.
TEST(ModelConstruction, HasCopiedSnapshotIsFalseUntilACopyIsReported)
{
    ObservedModel m;
    EXPECT_FALSE(m.model.HasCopiedSnapshot());
    m.model.NotifySnapshotCopied();
    EXPECT_TRUE(m.model.HasCopiedSnapshot());
    m.model.NotifySnapshotCopied();
    EXPECT_TRUE(m.model.HasCopiedSnapshot());
    EXPECT_EQ(m.recorder.Changes(), std::vector<std::uint32_t>({0x40000000u, 0x40000000u}));
}

TEST(ModelConstruction, DestroyingWithAPresetManagerSetDoesNotTouchIt)
{
    // Each callback fails the test, so neither setting the manager nor destroying the model may
    // call it. The manager lives on the stack and is declared before the model, so it outlives the
    // model and must not be deleted by it.
    struct NoTouchManager : IQuorvelPresetManager
    {
        void CheckPresetModified() override { ADD_FAILURE(); }
        void StartPresetRescan() override { ADD_FAILURE(); }
        void DeleteUserPresetsOfList(const std::string&) override { ADD_FAILURE(); }
        PresetDescriptor FindPresetEntry(const std::string&) override { ADD_FAILURE(); return {}; }
        std::set<std::string> FindPresetEntries(const std::string&) override { ADD_FAILURE(); return {}; }
    } manager;
    auto upModel = std::make_unique<CQuorvelTestModel>();
    upModel->SetPresetManager(&manager);
    upModel.reset();
}

// ------------------------------------------------------------- parameters

TEST(ModelParameters, SetNumParametersSizesEveryTableAndNotifiesOnlyOnAChange)
{
    ObservedModel m;
    m.model.SetNumParameters(4);
    EXPECT_EQ(m.model.GetParameterCount(), 4);
    for (std::int32_t i = 0; i < 4; ++i) {
        for (std::int32_t iSource = 0; iSource < 4; ++iSource)
            EXPECT_EQ(m.model.GetParameterValue(i, iSource), 0.0f);
        EXPECT_EQ(m.model.GetDefaultValue(i), 0.0f);
        EXPECT_EQ(m.model.GetParameterName(i, 0), "");
        EXPECT_EQ(m.model.GetParameterCode(i), 0u);
        EXPECT_EQ(m.model.GetMidiController(i), -1);
    }
    EXPECT_EQ(m.model.GetNumLockableParameters(), 4);
    // One resize sends a single mask 1, however many tables it touches.
    EXPECT_EQ(m.recorder.Changes(), std::vector<std::uint32_t>({1u}));

    // Gives parameter 2 and row 7 something to lose before the repeated resize; Clear then drops
    // any mask the assignment sent.
    m.model.AssignMidiControllerWithRange(7, 2, true, 0.2f, 0.8f);
    m.recorder.Clear();
    // Repeating the same count is silent but not without effect: the MIDI records of the
    // parameters go back to their defaults. Callers can't rely on a notification to learn of that
    // reset.
    m.model.SetNumParameters(4);
    EXPECT_TRUE(m.recorder.Changes().empty());
    EXPECT_EQ(m.model.GetMidiController(2), -1);  // every record reset
    EXPECT_FALSE(m.model.IsMidiInverted(2));
    EXPECT_EQ(m.model.GetMidiMapRow(7), std::vector<std::int32_t>({2}));  // the map stays
}

// Source 1 holds 0.1, 0.2, 0.3 and 0.4. Shrinking to 2 drops the last two for good, so after
// growing to 3 index 2 reads 0.0 and not its former 0.3.
TEST(ModelParameters, ShrinkingKeepsTheFirstValuesAndGrowingAddsZeros)
{
    CQuorvelTestModel model;
    model.SetNumParameters(4);
    for (std::int32_t i = 0; i < 4; ++i)
        model.SetParameterValue(i, 1, 0.1f * static_cast<float>(i + 1));
    model.SetNumParameters(2);
    EXPECT_FLOAT_EQ(model.GetParameterValue(0, 1), 0.1f);
    EXPECT_FLOAT_EQ(model.GetParameterValue(1, 1), 0.2f);
    EXPECT_EQ(model.GetParameterValue(2, 1), -1.0f);
    model.SetNumParameters(3);
    EXPECT_EQ(model.GetParameterValue(2, 1), 0.0f);
}

// A count of -5 ends as 0, for the lockable parameters as well, and index 0 is then already
// outside the table.
TEST(ModelParameters, NegativeCountIsTreatedAsNone)
{
    CQuorvelTestModel model;
    model.SetNumParameters(3);
    model.SetNumParameters(-5);
    EXPECT_EQ(model.GetParameterCount(), 0);
    EXPECT_EQ(model.GetNumLockableParameters(), 0);
    EXPECT_EQ(model.GetParameterValue(0, 0), -1.0f);
}

struct OutOfRangeRead
{
    std::int32_t iIndex;
    std::int32_t iSource;
};

TEST(ModelParameters, ReadsOutsideTheTablesAnswerNeutralValues)
{
    CQuorvelTestModel model;
    model.SetNumParameters(3);
    // With 3 parameters and 4 sources, each pair has exactly one coordinate out of range, so both
    // bounds are tested separately, at the first bad index and far beyond it.
    const OutOfRangeRead cases[] = {{-1, 0}, {3, 0}, {1000000, 1}, {0, -1}, {0, 4}, {1, 99}};
    for (const auto& c : cases) {
        EXPECT_EQ(model.GetParameterValue(c.iIndex, c.iSource), -1.0f) << c.iIndex << "/" << c.iSource;
    }
    // The neutral answer depends on the getter. A value of -1.0 can be told from the 0.0 of a new
    // parameter, but an empty name or a code of 0 looks the same as an entry never set.
    EXPECT_EQ(model.GetDefaultValue(3), -1.0f);
    EXPECT_EQ(model.GetDefaultValue(-1), -1.0f);
    EXPECT_EQ(model.GetParameterName(3, 10), "");
    EXPECT_EQ(model.GetParameterCode(-7), 0u);
}

TEST(ModelParameters, WritesOutsideTheTablesAreRefused)
{
    ObservedModel m;
    m.model.SetNumParameters(2);
    m.recorder.Clear();
    // Valid here are indexes 0 and 1 and sources 0 to 3. Each call breaks one bound and must
    // neither notify nor spill into a neighbouring entry.
    m.model.SetParameterValue(2, 0, 0.5f);
    m.model.SetParameterValue(-1, 1, 0.5f);
    m.model.SetParameterValue(0, 4, 0.5f);
    m.model.SetParameterValue(0, -2, 0.5f);
    m.model.SetDefaultValue(5, 0.5f);
    m.model.SetParameterName(2, "x");
    m.model.SetParameterCode(9, 0x123456);
    EXPECT_TRUE(m.recorder.Changes().empty());
    EXPECT_EQ(m.model.GetParameterValue(0, 0), 0.0f);
}

TEST(ModelParameters, ValueChangesNotifyFromOneMillionthAndForNaN)
{
    ObservedModel m;
    m.model.SetNumParameters(1);
    m.model.SetParameterValue(0, 1, 0.5f);
    m.recorder.Clear();
    m.model.SetParameterValue(0, 1, 0.5f + 5e-7f);  // below the threshold: stored, silent
    EXPECT_TRUE(m.recorder.Changes().empty());
    // Near 0.5 a float step is 2^-24, so the new value lies 8 steps above the old one.
    // EXPECT_FLOAT_EQ tolerates 4, so this check would notice if the small change had not been
    // stored.
    EXPECT_FLOAT_EQ(m.model.GetParameterValue(0, 1), 0.5f + 5e-7f);
    m.model.SetParameterValue(0, 1, 0.6f);
    m.model.SetParameterValue(0, 1, kNaN);
    // A repeated NaN notifies again, unlike a repeated number. With 0.6 and the first NaN that
    // makes three masks.
    m.model.SetParameterValue(0, 1, kNaN);
    EXPECT_EQ(m.recorder.Changes(), std::vector<std::uint32_t>({1u, 1u, 1u}));
}

TEST(ModelParameters, ClampedSetterClampsAndIgnoresItsSecondArgument)
{
    CQuorvelTestModel model;
    model.SetNumParameters(1);
    const struct
    {
        float fIn;
        float fStored;
    } cases[] = {{1.5f, 1.0f}, {-0.25f, 0.0f}, {0.3f, 0.3f}};
    for (const auto& c : cases) {
        // The arguments are index 0, the ignored 7, source 1 and the value. Used as a source, 7
        // would be out of range and the write refused, so the first case would read 0.0 instead of
        // 1.0.
        model.SetParameterValueClamped(0, 7, 1, c.fIn);
        EXPECT_FLOAT_EQ(model.GetParameterValue(0, 1), c.fStored) << c.fIn;
    }
    // Clamping does not turn NaN into a bound; it is stored as it is.
    model.SetParameterValueClamped(0, 7, 1, kNaN);
    EXPECT_TRUE(std::isnan(model.GetParameterValue(0, 1)));
}

TEST(ModelParameters, NamesDefaultsAndCodes)
{
    ObservedModel m;
    m.model.SetNumParameters(4);
    m.recorder.Clear();
    m.model.SetParameterName(1, "Gain");
    m.model.SetParameterName(1, "Gain");
    EXPECT_EQ(m.recorder.Count(1), 1u);
    // The 2 is shorter than the four letters of the name, which still comes back whole.
    EXPECT_EQ(m.model.GetParameterName(1, 2), "Gain");  // the base model does not cut

    m.model.SetDefaultValue(2, 0.75f);
    EXPECT_EQ(m.model.GetDefaultValue(2), 0.75f);
    EXPECT_EQ(m.recorder.Count(1), 1u);  // defaults are silent

    // 0xAB123456 loses its top byte and is kept as 0x123456. The second call therefore sets an
    // equal code and stays silent, which leaves the total at 2: one name and one code.
    m.model.SetParameterCode(3, 0xAB123456u);  // only the low three bytes
    EXPECT_EQ(m.model.GetParameterCode(3), 0x123456u);
    m.model.SetParameterCode(3, 0x00123456u);
    EXPECT_EQ(m.recorder.Count(1), 2u);
}

// The name alone selects the counter, and renaming that parameter does not release it: index 3
// stays.
TEST(ModelParameters, NamingTheChangeCounterMakesItTheCounter)
{
    CQuorvelTestModel model;
    model.SetNumParameters(4);
    model.SetParameterName(3, "Internal Change Counter");
    EXPECT_EQ(model.GetInternalChangeCounterIndex(), 3);
    model.SetParameterName(3, "x");
    EXPECT_EQ(model.GetInternalChangeCounterIndex(), 3);
}

TEST(ModelMatrix, ColumnsMeterValuesAndNaNOverNaN)
{
    ObservedModel m;
    m.model.SetNumMatrixColumns(3);
    m.model.SetNumMatrixColumns(3);
    m.model.SetNumMeterValues(5);
    m.model.SetNumMeterValues(5);
    // Columns announce themselves with 1 and meter values with 2; the repeated calls add nothing.
    EXPECT_EQ(m.recorder.Changes(), std::vector<std::uint32_t>({1u, 2u}));
    EXPECT_EQ(m.model.GetNumMatrixColumns(), 3);
    EXPECT_EQ(m.model.GetNumMeterValues(), 5);
    EXPECT_EQ(m.model.GetMeterValueArray().size(), 5u);
    m.recorder.Clear();

    // The first 0.5 notifies, its repeat does not, and both NaN writes do, so the count is 3. No
    // parameters were set in this test, so the second index is not bounded by the parameter count.
    m.model.SetMatrixValue(1, 2, 0.5f);
    m.model.SetMatrixValue(1, 2, 0.5f);
    m.model.SetMatrixValue(1, 2, kNaN);
    m.model.SetMatrixValue(1, 2, kNaN);
    EXPECT_EQ(m.recorder.Count(0x200000), 3u);
    EXPECT_TRUE(std::isnan(m.model.GetMatrixValue(1, 2)));
    EXPECT_EQ(m.model.GetMatrixValue(3, 0), -1.0f);
    EXPECT_EQ(m.model.GetMatrixValue(0, 4), -1.0f);
    // Refused writes send nothing, so the running count stays at 3.
    m.model.SetMatrixValue(3, 0, 0.1f);
    m.model.SetMatrixValue(0, -1, 0.1f);
    EXPECT_EQ(m.recorder.Count(0x200000), 3u);
}

// ------------------------------------------------------------------ programs

TEST(ModelPrograms, ProgramCountSizesProgramsFromTheParameters)
{
    // Parameters come first because each program gets one value per parameter, here 3 programs of
    // 4 values.
    ObservedModel m;
    m.model.SetNumParameters(4);
    m.recorder.Clear();
    m.model.SetProgramCount(3);
    m.model.SetProgramCount(3);
    EXPECT_EQ(m.recorder.Changes(), std::vector<std::uint32_t>({4u}));
    for (std::int32_t p = 0; p < 3; ++p) {
        EXPECT_EQ(m.model.GetProgramName(p), "");
        for (std::int32_t i = 0; i < 4; ++i)
            EXPECT_EQ(m.model.GetProgramValue(p, i), 0.0f);
    }
    EXPECT_EQ(m.model.GetProgramValue(3, 0), -1.0f);
    EXPECT_EQ(m.model.GetProgramValue(0, 4), -1.0f);
    EXPECT_EQ(m.model.GetProgramValue(-1, 0), -1.0f);
    EXPECT_EQ(m.model.GetProgramName(3), "");
}

TEST(ModelPrograms, ProgramValuesAndNamesNotifyOnlyOnChange)
{
    ObservedModel m;
    m.model.SetNumParameters(2);
    m.model.SetProgramCount(2);
    m.recorder.Clear();
    // A new program value is already 0.0, so this write is silent. The two masks come from 0.25
    // and from the first "Default".
    m.model.SetProgramValue(0, 1, 0.0f);
    m.model.SetProgramValue(0, 1, 0.25f);
    m.model.SetProgramName(1, "Default");
    m.model.SetProgramName(1, "Default");
    m.model.SetProgramValue(2, 0, 0.5f);  // no such program
    m.model.SetProgramValue(0, 2, 0.5f);  // no such parameter
    m.model.SetProgramName(5, "x");
    EXPECT_EQ(m.recorder.Changes(), std::vector<std::uint32_t>({4u, 4u}));
    EXPECT_EQ(m.model.GetProgramValue(0, 1), 0.25f);
    EXPECT_EQ(m.model.GetProgramName(1), "Default");
}

TEST(ModelPrograms, CurrentProgramIsStoredWithoutTestOrNotification)
{
    ObservedModel m;
    m.model.SetProgramCount(3);
    m.recorder.Clear();
    // Only programs 0 to 2 exist, yet 7 and 5 are accepted. Code that uses either number as an
    // index has to check the range itself.
    m.model.SetCurrentProgram(7);
    m.model.SetRequestedProgram(5);
    EXPECT_EQ(m.model.GetCurrentProgram(), 7);
    EXPECT_EQ(m.model.GetRequestedProgram(), 5);
    EXPECT_TRUE(m.recorder.Changes().empty());
}

// Growing from 2 to 4 parameters widens programs that already exist: 0.5 survives, and index 3
// reads the 0.0 of a new entry instead of the -1.0 of a miss.
TEST(ModelPrograms, SetNumParametersResizesExistingPrograms)
{
    CQuorvelTestModel model;
    model.SetNumParameters(2);
    model.SetProgramCount(1);
    model.SetProgramValue(0, 1, 0.5f);
    model.SetNumParameters(4);
    EXPECT_EQ(model.GetProgramValue(0, 1), 0.5f);
    EXPECT_EQ(model.GetProgramValue(0, 3), 0.0f);
}

}  // namespace
