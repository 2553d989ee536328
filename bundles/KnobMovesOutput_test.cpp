// Knob moves through the output bundle: Drive jumping over its whole range
// both ways at several Characters, Character both ways at several Drives, and
// both automated at random.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bundles/testing/KnobMoveBundle.h"

namespace {

using KnobMovesOutput = QuorvelTest::KnobMoveCase;

std::string Label(const char* szMoving, float fFrom, const char* szOther, float fOther)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s %g -> %g, %s %g", szMoving, fFrom, 1.0f - fFrom, szOther, fOther);
    return text;
}

TEST_P(KnobMovesOutput, FullRangeJumpsStayWithinTheSteadyLevels)
{
    QuorvelTest::KnobMoveBundle bundle(QUORVEL_KNOB_BUNDLE);
    ASSERT_TRUE(bundle.Loaded());
    const int drive = bundle.Index("Drive"), character = bundle.Index("Drive Character");
    ASSERT_GE(drive, 0);
    ASSERT_GE(character, 0);
    circuit::KnobMoveTable table(bundle, Rate(), Block());
    const std::vector<float> defaults = bundle.Defaults();
    // A drive move is held to its louder end; a Character move to the loudest
    // Character it passes.
    for (float from : {1.0f, 0.0f}) {
        for (float c : {0.0f, 0.5f, 1.0f}) {
            circuit::KnobJump jump{Label("Drive", from, "Character", c), defaults, drive, 1.0f - from, 0};
            jump.vSetting[static_cast<std::size_t>(drive)] = from;
            jump.vSetting[static_cast<std::size_t>(character)] = c;
            QuorvelTest::ExpectBoundedJump(table, jump, table.Jump(jump));
        }
        for (float d : {0.5f, 1.0f}) {
            circuit::KnobJump jump{Label("Character", from, "Drive", d), defaults, character, 1.0f - from, 7};
            jump.vSetting[static_cast<std::size_t>(character)] = from;
            jump.vSetting[static_cast<std::size_t>(drive)] = d;
            QuorvelTest::ExpectBoundedJump(table, jump, table.Jump(jump));
        }
    }
}

TEST_P(KnobMovesOutput, RandomAutomationStaysBounded)
{
    QuorvelTest::KnobMoveBundle bundle(QUORVEL_KNOB_BUNDLE);
    ASSERT_TRUE(bundle.Loaded());
    circuit::KnobMoveTable table(bundle, Rate(), Block());
    circuit::KnobAutomation automation;
    automation.vSetting = bundle.Defaults();
    automation.vMoving = {bundle.Index("Drive"), bundle.Index("Drive Character")};
    QuorvelTest::ExpectBoundedAutomationEveryBlockAnd10ms(table, automation, 0.3f);
}

INSTANTIATE_TEST_SUITE_P(Rates, KnobMovesOutput, QuorvelTest::KnobMoveParams(), QuorvelTest::KnobMoveName);

}  // namespace
