/*
 * Exercises the model's MIDI map from outside: a test assigns controllers to parameters, moves a
 * controller, and reads back the parameter values, the row of parameters listed for the controller
 * and the notification masks the recorder kept. The map has two sides that must be looked at
 * together, a row per controller (0 to 130) and a record per parameter with its controller,
 * inversion and range. Set-up calls notify as well, so tests that count masks or edits empty those
 * logs right before the step they measure.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/testing/ModelTestSupport.h"

namespace {

using Row = std::vector<std::int32_t>;

// The constructor drops what sizing the model reported, so a test starts with an empty recorder.
// The edit log m_vEdits is left alone, and tests that count edits clear it themselves.
struct MidiModel : ObservedModel
{
    explicit MidiModel(std::int32_t iParameters = 8)
    {
        model.SetNumParameters(iParameters);
        recorder.Clear();
    }
    std::vector<float> UserValues() const
    {
        std::vector<float> v;
        for (std::int32_t i = 0; i < model.GetParameterCount(); ++i)
            v.push_back(model.GetParameterValue(i, 0));
        return v;
    }
};

TEST(ModelMidi, LearnModeOperationsNotifyEveryTime)
{
    MidiModel m;
    m.model.ToggleMidiLearn();
    EXPECT_EQ(m.model.GetMidiLearnMode(), 1);
    m.model.ToggleMidiLearn();
    EXPECT_EQ(m.model.GetMidiLearnMode(), 0);
    m.model.EnableMidiLearn();
    EXPECT_EQ(m.model.GetMidiLearnMode(), 1);
    m.model.StartMidiLearning();
    EXPECT_EQ(m.model.GetMidiLearnMode(), 2);
    m.model.StopMidiLearn();
    EXPECT_EQ(m.model.GetMidiLearnMode(), 0);
    m.model.SetMidiLearnTarget(999);  // checked only when a controller arrives
    EXPECT_EQ(m.model.GetMidiLearnTarget(), 999);
    // One mask per call above, six in all: two toggles, enable, start, stop and the target, even
    // though 999 names no parameter here.
    EXPECT_EQ(m.recorder.Changes(), std::vector<std::uint32_t>(6, 0x8000u));
}

TEST(ModelMidi, DriveScalesIntoTheRangeAndInverts)
{
    // Scaling is start + in * (end - start): 0.2 + 0.5 * 0.4 = 0.4, and for the falling range 0.8
    // + 0.25 * -0.6 = 0.65. The inverted case expects 1 - 0.4 = 0.6, so the mirror is taken after
    // scaling; flipping the input 0.5 first would give 0.4 again.
    const struct
    {
        bool bInvert;
        float fStart, fEnd, fIn, fExpected;
    } cases[] = {
        {false, 0.2f, 0.6f, 0.5f, 0.4f},
        {true, 0.2f, 0.6f, 0.5f, 0.6f},
        {false, 0.0f, 1.0f, 1.0f, 1.0f},
        {false, 0.8f, 0.2f, 0.25f, 0.65f},  // a falling range
    };
    for (const auto& c : cases) {
        MidiModel m;
        m.model.AssignMidiControllerWithRange(7, 1, c.bInvert, c.fStart, c.fEnd);
        m.model.OnMidiController(7, c.fIn);
        EXPECT_FLOAT_EQ(m.model.GetParameterValue(1, 0), c.fExpected) << c.fStart << ".." << c.fEnd;
    }
}

TEST(ModelMidi, TheSameValueTwiceSendsOneChangeInsideAnEditBracket)
{
    MidiModel m;
    m.model.AssignMidiController(10, 2);
    m.model.m_vEdits.clear();
    m.recorder.Clear();
    m.model.OnMidiController(10, 0.5f);
    m.model.OnMidiController(10, 0.5f);
    using Edit = std::pair<char, std::int32_t>;
    // The second 0.5 equals the stored value, so it opens no bracket: one begin and one end for
    // parameter 2, not two pairs.
    EXPECT_EQ(m.model.m_vEdits, std::vector<Edit>({{'b', 2}, {'e', 2}}));
    EXPECT_EQ(m.recorder.Changes(), std::vector<std::uint32_t>({1u}));
    EXPECT_EQ(m.model.m_iRebuildHostSlotMapCalls, 2);
}

TEST(ModelMidi, ANaNIsAlwaysSent)
{
    MidiModel m;
    m.model.AssignMidiController(10, 2);
    m.model.m_vEdits.clear();
    m.model.OnMidiController(10, std::numeric_limits<float>::quiet_NaN());
    m.model.OnMidiController(10, std::numeric_limits<float>::quiet_NaN());
    // NaN compares unequal even to itself, so a check for an unchanged value cannot hold the
    // second one back: two begin and end pairs make 4.
    EXPECT_EQ(m.model.m_vEdits.size(), 4u);
}

TEST(ModelMidi, LearningAssignsAndReassignsTheTarget)
{
    MidiModel m;
    m.model.AssignMidiControllerWithRange(5, 3, true, 0.2f, 0.8f);
    m.model.StartMidiLearning();
    m.model.SetMidiLearnTarget(3);
    m.recorder.Clear();

    m.model.OnMidiController(7, 0.0f);
    EXPECT_EQ(m.model.GetMidiController(3), 7);
    EXPECT_EQ(m.model.GetMidiMapRow(7), Row({3}));
    EXPECT_TRUE(m.model.GetMidiMapRow(5).empty());
    // The earlier range and inversion carry over.
    EXPECT_TRUE(m.model.IsMidiInverted(3));
    EXPECT_FLOAT_EQ(m.model.GetMidiRangeStart(3), 0.2f);
    EXPECT_FLOAT_EQ(m.model.GetMidiRangeEnd(3), 0.8f);
    // Unassign notifies, then the learn step twice.
    EXPECT_EQ(m.recorder.Count(0x8000), 3u);

    // Learning is still on with target 3, so another controller takes the parameter over without a
    // new call to start.
    m.model.OnMidiController(9, 0.0f);
    EXPECT_EQ(m.model.GetMidiController(3), 9);
    EXPECT_TRUE(m.model.GetMidiMapRow(7).empty());
    EXPECT_EQ(m.model.GetMidiMapRow(9), Row({3}));
    EXPECT_EQ(m.model.GetMidiLearnMode(), 2);

    m.recorder.Clear();
    m.model.OnMidiController(9, 0.5f);  // the same controller only drives
    EXPECT_EQ(m.recorder.Count(0x8000), 0u);
}

// Armed is not learning: a controller moving with a valid target set learns
// nothing until learning starts.
TEST(ModelMidi, AnArmedLearnModeWithATargetLearnsNothing)
{
    MidiModel m;
    m.model.EnableMidiLearn();
    m.model.SetMidiLearnTarget(3);
    m.recorder.Clear();
    m.model.OnMidiController(7, 0.5f);
    EXPECT_EQ(m.model.GetMidiController(3), -1);
    EXPECT_TRUE(m.model.GetMidiMapRow(7).empty());
    EXPECT_EQ(m.recorder.Count(0x8000), 0u);
    EXPECT_EQ(m.model.GetMidiLearnMode(), 1);

    m.model.StartMidiLearning();
    // The target set while armed is still in place, so starting to learn is enough.
    m.model.OnMidiController(7, 0.5f);
    EXPECT_EQ(m.model.GetMidiController(3), 7);
}

TEST(ModelMidi, LearningAFreshTargetNotifiesTwice)
{
    MidiModel m;
    m.model.StartMidiLearning();
    m.model.SetMidiLearnTarget(3);
    m.recorder.Clear();
    m.model.OnMidiController(7, 0.0f);
    // One fewer than when relearning: parameter 3 had no controller, so there is no unassign to
    // report.
    EXPECT_EQ(m.recorder.Count(0x8000), 2u);
    EXPECT_EQ(m.model.GetMidiMapRow(7), Row({3}));
}

TEST(ModelMidi, LearningWithATargetOutsideTheParametersOnlyDrives)
{
    MidiModel m;
    m.model.StartMidiLearning();
    m.model.SetMidiLearnTarget(8);
    m.recorder.Clear();
    m.model.OnMidiController(7, 0.5f);
    EXPECT_TRUE(m.recorder.Changes().empty());
    EXPECT_TRUE(m.model.GetMidiMapRow(7).empty());
}

TEST(ModelMidi, PlainAssignListsTwiceRangedAssignOnce)
{
    MidiModel m;
    m.model.AssignMidiController(5, 2);
    m.model.AssignMidiController(5, 2);
    EXPECT_EQ(m.model.GetMidiMapRow(5), Row({2, 2}));
    m.model.AssignMidiControllerWithRange(6, 2, false, 0.0f, 1.0f);
    m.model.AssignMidiControllerWithRange(6, 2, false, 0.0f, 1.0f);
    EXPECT_EQ(m.model.GetMidiMapRow(6), Row({2}));
}

TEST(ModelMidi, UnassignClosesUpOnlyTheFirstParameterCountEntries)
{
    MidiModel m(3);
    // Parameter 0 is listed at entries 0, 1, 3; 1 at entry 2.
    m.model.AssignMidiController(4, 0);
    m.model.AssignMidiController(4, 0);
    m.model.AssignMidiController(4, 1);
    m.model.AssignMidiController(4, 0);
    m.model.UnassignMidiController(4, 0);
    // Entries 0..2 close up (the first 0 goes, entry 2 frees); entry 3 is not
    // touched, but the freed entry now ends the row before it.
    EXPECT_EQ(m.model.GetMidiMapRow(4), Row({0, 1}));
    // The parameter's record is reset although the row still lists it, so the two sides can differ
    // after a double assign.
    EXPECT_EQ(m.model.GetMidiController(0), -1);
}

TEST(ModelMidi, AFullRowClosesUpWithoutReadingPastIt)
{
    // A row takes 100 entries, so 100 parameters fill it and make the close-up run over its whole
    // length.
    MidiModel m(100);
    for (std::int32_t i = 0; i < 100; ++i)
        m.model.AssignMidiController(20, i);
    m.model.AssignMidiController(20, 5);  // a full row takes nothing more
    EXPECT_EQ(m.model.GetMidiMapRow(20).size(), 100u);
    m.model.UnassignMidiController(20, 0);
    const Row row = m.model.GetMidiMapRow(20);
    // Stops the test on a wrong size, since front() and back() on an empty row are undefined.
    ASSERT_EQ(row.size(), 99u);
    EXPECT_EQ(row.front(), 1);
    EXPECT_EQ(row.back(), 99);
}

TEST(ModelMidi, ClearingAParameterWithoutAControllerStillNotifies)
{
    MidiModel m;
    m.model.ClearParameterMidiMapping(1);
    m.model.ClearParameterMidiMapping(-4);
    // -4 notifies too: the index is no condition for the notification.
    EXPECT_EQ(m.recorder.Changes(), std::vector<std::uint32_t>({0x8000u, 0x8000u}));
    m.model.AssignMidiController(11, 1);
    m.recorder.Clear();
    m.model.ClearParameterMidiMapping(1);
    EXPECT_EQ(m.recorder.Count(0x8000), 2u);  // the unassign, then its own
    EXPECT_TRUE(m.model.GetMidiMapRow(11).empty());
}

TEST(ModelMidi, ClearMidiMapEmptiesEveryRowAndRecord)
{
    MidiModel m;
    m.model.AssignMidiControllerWithRange(1, 1, true, 0.1f, 0.9f);
    m.model.AssignMidiController(130, 2);
    m.model.ClearMidiMap();
    EXPECT_TRUE(m.model.GetMidiMapRow(1).empty());
    EXPECT_TRUE(m.model.GetMidiMapRow(130).empty());
    EXPECT_EQ(m.model.GetMidiController(1), -1);
    EXPECT_FALSE(m.model.IsMidiInverted(1));
}

TEST(ModelMidi, PitchBendAndPressuresDriveTheirRows)
{
    MidiModel m;
    m.model.AssignMidiController(128, 0);
    m.model.AssignMidiController(129, 1);
    m.model.AssignMidiController(130, 2);
    m.model.OnPitchBend(0.25f);
    m.model.OnChannelPressure(0.5f);
    m.model.OnPolyPressure(0.75f);
    // Three different values show that rows 128, 129 and 130 are not mixed up. Exact comparison
    // works because 0.25, 0.5 and 0.75 have exact float forms and the full range leaves them
    // unscaled.
    EXPECT_EQ(m.UserValues(), std::vector<float>({0.25f, 0.5f, 0.75f, 0, 0, 0, 0, 0}));
}

TEST(ModelMidi, ControllersAndIndexesOutsideTheMapAreRefused)
{
    MidiModel m;
    // -1 and 131 lie directly outside the valid 0 to 130.
    const std::int32_t controllers[] = {-1, 131, 1000000};
    for (std::int32_t c : controllers) {
        m.model.AssignMidiController(c, 1);
        m.model.AssignMidiControllerWithRange(c, 1, false, 0.0f, 1.0f);
        m.model.UnassignMidiController(c, 1);
        m.model.OnMidiController(c, 0.5f);
        EXPECT_EQ(m.model.GetMidiController(1), -1) << c;
        EXPECT_TRUE(m.model.GetMidiMapRow(c).empty());
    }
    m.model.AssignMidiController(3, 8);   // no parameter 8
    m.model.AssignMidiController(3, -1);
    EXPECT_TRUE(m.model.GetMidiMapRow(3).empty());
    // Reads outside the parameters answer with neutral values: no controller, not inverted, range
    // 0 to 1.
    EXPECT_EQ(m.model.GetMidiController(8), -1);
    EXPECT_FALSE(m.model.IsMidiInverted(-1));
    EXPECT_EQ(m.model.GetMidiRangeStart(8), 0.0f);
    EXPECT_EQ(m.model.GetMidiRangeEnd(8), 1.0f);
}

TEST(ModelMidi, RowsListingParametersBeyondANewCountPassThemOver)
{
    MidiModel m;
    m.model.AssignMidiController(12, 6);
    m.model.AssignMidiController(12, 1);
    m.model.SetNumParameters(4);  // 6 is gone; 1 stays listed with a reset record
    m.model.OnMidiController(12, 0.5f);
    // Parameter 6 stands first in the row, so the drive has to step over it and go on, not stop
    // there.
    EXPECT_EQ(m.UserValues(), std::vector<float>({0, 0.5f, 0, 0}));
}

}  // namespace
