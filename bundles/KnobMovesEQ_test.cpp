// Knob moves through the EQ bundle: every frequency, Q and gain of every band
// type jumping over its whole range, both ways, with the gains flat and at both
// ends, the other bands flat; and every parameter automated at random.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bundles/testing/KnobMoveBundle.h"

namespace {

using KnobMovesEQ = QuorvelTest::KnobMoveCase;

// Band types as "Low Type" and "High Type" hold them.
constexpr float kShelf = 0.0f, kBell = 0.5f, kCut = 1.0f;
// Settings passed on the way whose steady levels count towards a boosting
// bell's bound as it crosses the tone (the table then searches for its top).
// Every other move's level is monotonic between its ends.
constexpr int kPassed = 15;

class EqMoves {
public:
    explicit EqMoves(QuorvelTest::KnobMoveBundle& bundle) : m_rBundle(bundle)
    {
        // Every band flat: the outer bands as flat shelves.
        m_Flat = bundle.Defaults();
        Set(m_Flat, "Low Type", kShelf);
        Set(m_Flat, "High Type", kShelf);
        for (const char* gain : {"Low Gain", "Low Mid Gain", "High Mid Gain", "High Gain"})
            Set(m_Flat, gain, 0.5f);
    }

    // Both directions of a full-range move of `moving` from `setting`.
    void Add(const std::string& label, std::vector<float> setting, const char* moving, bool bPassed = false)
    {
        for (float from : {0.0f, 1.0f}) {
            circuit::KnobJump jump;
            jump.sName = label + ", " + moving + (from == 0.0f ? " 0 -> 1" : " 1 -> 0");
            jump.vSetting = setting;
            Set(jump.vSetting, moving, from);
            jump.iParameter = m_rBundle.Index(moving);
            jump.fTo = 1.0f - from;
            jump.iPassedSettings = bPassed ? kPassed : 0;
            m_Jumps.push_back(jump);
        }
    }

    // The outer band: its shelf gain, its bell's frequency (gain flat and at
    // both ends) and gain, and its cut's frequency.
    void AddOuterBand(const char* szBand)
    {
        const std::string band = szBand;
        const std::string type = band + " Type", frequency = band + " Frequency", gain = band + " Gain";
        std::vector<float> s = m_Flat;
        Add(band + " shelf", s, gain.c_str());
        Set(s, type.c_str(), kBell);
        for (float g : {0.0f, 0.5f, 1.0f}) {
            Set(s, gain.c_str(), g);
            Add(band + " bell, gain " + Text(g), s, frequency.c_str(), g == 1.0f);
        }
        Add(band + " bell", s, gain.c_str());
        Set(s, type.c_str(), kCut);
        Set(s, gain.c_str(), 0.5f);
        Add(band + " cut", s, frequency.c_str());
    }

    // A mid band: its frequency with the gain flat and at both ends (and at the
    // ends of Q with the gain up), its Q with the gain at both ends, its gain.
    void AddMidBand(const char* szBand)
    {
        const std::string band = szBand;
        const std::string frequency = band + " Frequency", gain = band + " Gain", q = band + " Q";
        std::vector<float> s = m_Flat;
        for (float g : {0.0f, 0.5f, 1.0f}) {
            Set(s, gain.c_str(), g);
            Add(band + ", gain " + Text(g), s, frequency.c_str(), g == 1.0f);
        }
        for (float qEnd : {0.0f, 1.0f}) {
            Set(s, q.c_str(), qEnd);
            Set(s, gain.c_str(), 1.0f);
            Add(band + ", gain 1, Q " + Text(qEnd), s, frequency.c_str(), true);
        }
        s = m_Flat;
        for (float g : {0.0f, 0.5f, 1.0f}) {
            Set(s, gain.c_str(), g);
            Add(band + ", gain " + Text(g), s, q.c_str());
        }
        s = m_Flat;
        Add(band, s, gain.c_str());
    }

    void Run(circuit::KnobMoveTable& table) const
    {
        for (const circuit::KnobJump& jump : m_Jumps)
            QuorvelTest::ExpectBoundedJump(table, jump, table.Jump(jump));
    }

    const std::vector<float>& Flat() const { return m_Flat; }

private:
    static std::string Text(float v) { return v == 0.0f ? "0" : v == 1.0f ? "1" : "0.5"; }
    void Set(std::vector<float>& s, const char* szName, float v) const
    {
        const int i = m_rBundle.Index(szName);
        if (i >= 0)
            s[static_cast<std::size_t>(i)] = v;
    }

    QuorvelTest::KnobMoveBundle& m_rBundle;
    std::vector<float> m_Flat;
    std::vector<circuit::KnobJump> m_Jumps;
};

// One band's jumps through a fresh bundle; a ctest case each, so they spread.
void RunBandJumps(double fRate, int iBlock, void (EqMoves::*add)(const char*), const char* szBand)
{
    QuorvelTest::KnobMoveBundle bundle(QUORVEL_KNOB_BUNDLE);
    ASSERT_TRUE(bundle.Loaded());
    circuit::KnobMoveTable table(bundle, fRate, iBlock);
    EqMoves moves(bundle);
    (moves.*add)(szBand);
    moves.Run(table);
}

TEST_P(KnobMovesEQ, LowBandJumpsStayWithinTheSteadyLevels)
{
    RunBandJumps(Rate(), Block(), &EqMoves::AddOuterBand, "Low");
}

TEST_P(KnobMovesEQ, HighBandJumpsStayWithinTheSteadyLevels)
{
    RunBandJumps(Rate(), Block(), &EqMoves::AddOuterBand, "High");
}

TEST_P(KnobMovesEQ, LowMidJumpsStayWithinTheSteadyLevels)
{
    RunBandJumps(Rate(), Block(), &EqMoves::AddMidBand, "Low Mid");
}

TEST_P(KnobMovesEQ, HighMidJumpsStayWithinTheSteadyLevels)
{
    RunBandJumps(Rate(), Block(), &EqMoves::AddMidBand, "High Mid");
}

// Every parameter but the gains (held flat), band types included.
TEST_P(KnobMovesEQ, RandomAutomationStaysBounded)
{
    QuorvelTest::KnobMoveBundle bundle(QUORVEL_KNOB_BUNDLE);
    ASSERT_TRUE(bundle.Loaded());
    circuit::KnobMoveTable table(bundle, Rate(), Block());
    EqMoves moves(bundle);
    circuit::KnobAutomation automation;
    automation.vSetting = moves.Flat();
    for (const char* name : {"Low Type", "Low Frequency", "Low Mid Frequency", "Low Mid Q", "High Mid Frequency",
                             "High Mid Q", "High Type", "High Frequency"})
        automation.vMoving.push_back(bundle.Index(name));
    QuorvelTest::ExpectBoundedAutomationEveryBlockAnd10ms(table, automation, 0.3f);
}

INSTANTIATE_TEST_SUITE_P(Rates, KnobMovesEQ, QuorvelTest::KnobMoveParams(), QuorvelTest::KnobMoveName);

}  // namespace
