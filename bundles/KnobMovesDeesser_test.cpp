// Knob moves through the de-esser bundle: every parameter jumping over its
// whole range both ways from the defaults, and all of them automated at
// random. The de-esser hardly touches the 1 kHz tone (its level moves by
// under 1 % over these settings): the rows show that a move alone adds no swell.
#include <gtest/gtest.h>

#include <vector>

#include "bundles/testing/KnobMoveBundle.h"

namespace {

using KnobMovesDeesser = QuorvelTest::KnobMoveCase;

TEST_P(KnobMovesDeesser, FullRangeJumpsStayWithinTheSteadyLevels)
{
    QuorvelTest::KnobMoveBundle bundle(QUORVEL_KNOB_BUNDLE);
    ASSERT_TRUE(bundle.Loaded());
    circuit::KnobMoveTable table(bundle, Rate(), Block());
    const std::vector<float> defaults = bundle.Defaults();
    for (const char* name : {"Frequency", "Threshold", "HF Limiter"})
        for (float from : {0.0f, 1.0f}) {
            circuit::KnobJump jump{std::string(name) + (from == 0.0f ? " 0 -> 1" : " 1 -> 0"), defaults,
                                   bundle.Index(name), 1.0f - from, 0};
            jump.vSetting[static_cast<std::size_t>(jump.iParameter)] = from;
            QuorvelTest::ExpectBoundedJump(table, jump, table.Jump(jump));
        }
}

TEST_P(KnobMovesDeesser, RandomAutomationStaysBounded)
{
    QuorvelTest::KnobMoveBundle bundle(QUORVEL_KNOB_BUNDLE);
    ASSERT_TRUE(bundle.Loaded());
    circuit::KnobMoveTable table(bundle, Rate(), Block());
    circuit::KnobAutomation automation;
    automation.vSetting = bundle.Defaults();
    for (const char* name : {"Frequency", "Threshold", "HF Limiter"})
        automation.vMoving.push_back(bundle.Index(name));
    QuorvelTest::ExpectBoundedAutomationEveryBlockAnd10ms(table, automation, 0.3f);
}

INSTANTIATE_TEST_SUITE_P(Rates, KnobMovesDeesser, QuorvelTest::KnobMoveParams(), QuorvelTest::KnobMoveName);

}  // namespace
