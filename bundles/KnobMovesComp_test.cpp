// Knob moves through the compressor bundle, keyed from its own input on the
// sidechain pair: every parameter jumping over its whole range both ways from
// the defaults, and all of them automated at random.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "bundles/testing/KnobMoveBundle.h"

namespace {

using KnobMovesComp = QuorvelTest::KnobMoveCase;

// The detector sets the times: its level comes within 2 % of steady about
// 1.2 s after a reset or a move, but from the deepest gain reduction
// (Threshold 1, 31 dB on the tone) to none only after 2.5 s.
circuit::KnobMoveTimes CompTimes()
{
    circuit::KnobMoveTimes times;
    times.fWarmUp = 1.5;
    times.fSettleBudget = 1.5;
    return times;
}

void ExpectBoundedJumps(std::initializer_list<const char*> names, double fRate, int iBlock)
{
    QuorvelTest::KnobMoveBundle bundle(QUORVEL_KNOB_BUNDLE, true);
    ASSERT_TRUE(bundle.Loaded());
    circuit::KnobMoveTable table(bundle, fRate, iBlock, {}, CompTimes());
    const std::vector<float> defaults = bundle.Defaults();
    for (const char* name : names)
        for (float from : {0.0f, 1.0f}) {
            // Ratio's loudest step is an end ("Bypass"), so the ends bound every move.
            circuit::KnobJump jump{std::string(name) + (from == 0.0f ? " 0 -> 1" : " 1 -> 0"), defaults,
                                   bundle.Index(name), 1.0f - from, 0};
            jump.vSetting[static_cast<std::size_t>(jump.iParameter)] = from;
            if (std::string(name) == "Threshold" && from == 1.0f)
                jump.fSettleBudget = 3.0;
            QuorvelTest::ExpectBoundedJump(table, jump, table.Jump(jump));
        }
}

TEST_P(KnobMovesComp, AttackAndReleaseJumpsStayWithinTheSteadyLevels)
{
    ExpectBoundedJumps({"Attack", "Release"}, Rate(), Block());
}

TEST_P(KnobMovesComp, RatioAndThresholdJumpsStayWithinTheSteadyLevels)
{
    ExpectBoundedJumps({"Ratio", "Threshold"}, Rate(), Block());
}

TEST_P(KnobMovesComp, RandomAutomationStaysBounded)
{
    QuorvelTest::KnobMoveBundle bundle(QUORVEL_KNOB_BUNDLE, true);
    ASSERT_TRUE(bundle.Loaded());
    circuit::KnobMoveTable table(bundle, Rate(), Block(), {}, CompTimes());
    circuit::KnobAutomation automation;
    automation.vSetting = bundle.Defaults();
    for (const char* name : {"Attack", "Ratio", "Release", "Threshold"})
        automation.vMoving.push_back(bundle.Index(name));
    // Ratio "Bypass" (0) holds the tone about five times louder than it came
    // in, steadily: that level is the compressor's, not a move's, so the
    // automation is held to 1.25 times it where that is above four times the input.
    std::vector<float> bypassed = automation.vSetting;
    bypassed[static_cast<std::size_t>(bundle.Index("Ratio"))] = 0.0f;
    QuorvelTest::KnobMoveLimits limits;
    limits.fAutomationRatio = std::max(limits.fAutomationRatio, 1.25f * table.SteadyPeak(bypassed) / 0.3f);
    QuorvelTest::ExpectBoundedAutomationEveryBlockAnd10ms(table, automation, 0.3f, limits);
}

INSTANTIATE_TEST_SUITE_P(Rates, KnobMovesComp, QuorvelTest::KnobMoveParams(), QuorvelTest::KnobMoveName);

}  // namespace
