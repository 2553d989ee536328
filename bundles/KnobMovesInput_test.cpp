// Knob moves through the input bundle: each cut filter jumping over its whole
// range, both ways, with the other filter off and at its far end, and both
// filters automated at random.
#include <gtest/gtest.h>

#include "bundles/testing/KnobMoveBundle.h"

namespace {

using KnobMovesInput = QuorvelTest::KnobMoveCase;

TEST_P(KnobMovesInput, FullRangeJumpsStayWithinTheSteadyLevels)
{
    QuorvelTest::KnobMoveBundle bundle(QUORVEL_KNOB_BUNDLE);
    ASSERT_TRUE(bundle.Loaded());
    const int lowCut = bundle.Index("Low Cut"), highCut = bundle.Index("High Cut");
    ASSERT_GE(lowCut, 0);
    ASSERT_GE(highCut, 0);
    circuit::KnobMoveTable table(bundle, Rate(), Block());

    // Low Cut 0 is off and 1 its highest corner; High Cut 1 is off and 0 its lowest.
    struct Move {
        const char* szName;
        int iMoving;
        float fFrom;
        int iOther;
        float fOther;
    };
    const Move moves[] = {
        {"High Cut 1 -> 0, Low Cut off", highCut, 1.0f, lowCut, 0.0f},
        {"High Cut 0 -> 1, Low Cut off", highCut, 0.0f, lowCut, 0.0f},
        {"High Cut 1 -> 0, Low Cut 1", highCut, 1.0f, lowCut, 1.0f},
        {"High Cut 0 -> 1, Low Cut 1", highCut, 0.0f, lowCut, 1.0f},
        {"Low Cut 1 -> 0, High Cut off", lowCut, 1.0f, highCut, 1.0f},
        {"Low Cut 0 -> 1, High Cut off", lowCut, 0.0f, highCut, 1.0f},
        {"Low Cut 1 -> 0, High Cut 0", lowCut, 1.0f, highCut, 0.0f},
        {"Low Cut 0 -> 1, High Cut 0", lowCut, 0.0f, highCut, 0.0f},
    };
    const std::vector<float> defaults = bundle.Defaults();
    for (const Move& m : moves) {
        circuit::KnobJump jump;
        jump.sName = m.szName;
        jump.vSetting = defaults;
        jump.vSetting[static_cast<std::size_t>(m.iMoving)] = m.fFrom;
        jump.vSetting[static_cast<std::size_t>(m.iOther)] = m.fOther;
        jump.iParameter = m.iMoving;
        jump.fTo = 1.0f - m.fFrom;
        QuorvelTest::ExpectBoundedJump(table, jump, table.Jump(jump));
    }
}

TEST_P(KnobMovesInput, RandomAutomationStaysBounded)
{
    QuorvelTest::KnobMoveBundle bundle(QUORVEL_KNOB_BUNDLE);
    ASSERT_TRUE(bundle.Loaded());
    circuit::KnobMoveTable table(bundle, Rate(), Block());
    circuit::KnobAutomation automation;
    automation.vSetting = bundle.Defaults();
    automation.vMoving = {bundle.Index("Low Cut"), bundle.Index("High Cut")};
    QuorvelTest::ExpectBoundedAutomationEveryBlockAnd10ms(table, automation, 0.3f);
}

INSTANTIATE_TEST_SUITE_P(Rates, KnobMovesInput, QuorvelTest::KnobMoveParams(), QuorvelTest::KnobMoveName);

}  // namespace
