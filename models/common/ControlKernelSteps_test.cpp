/*
 * Checks from two sides how NoteChange decides that a value has moved. One test runs single calls
 * from a table, the other a run of calls that share one remembered value.
 */
#include "models/common/ControlKernelSteps.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace circuit;

namespace
{

TEST(NoteChange, CountsOnlyMovesBeyondTheThreshold)
{
    struct Case
    {
        float fSeen, fValue, fThreshold;
        bool bChanged;
    };
    const Case cases[] = {
        {0.25f, 0.25f + 1e-7f, kChangeThreshold, false}, // below the default
        {0.25f, 0.25f + 2e-7f, kChangeThreshold, true},
        {0.5f, 0.6f, 0.2f, false}, // a coarser threshold of its own
        {0.5f, 0.8f, 0.2f, true},
        {0.5f, 0.3f, 0.1f, true}, // either direction
        {0.5f, NAN, kChangeThreshold, false},
    };
    for (const Case& c : cases)
    {
        float fSeen = c.fSeen;
        EXPECT_EQ(NoteChange(c.fValue, fSeen, c.fThreshold), c.bChanged) << c.fValue << " " << c.fThreshold;
        // A refused move leaves the remembered value as it was; NaN fails the comparison, so it is
        // not stored either.
        EXPECT_EQ(fSeen, c.bChanged ? c.fValue : c.fSeen);
    }
}

TEST(NoteChange, SmallDriftsAddUpUntilTheyCount)
{
    float fSeen = 0.0f;
    float fValue = 0.0f;
    int iNoted = 0;
    for (int i = 0; i < 10; ++i)
    {
        // After 0.24 is noted, 0.30 is only 0.06 away and does not count.
        fValue += 0.03f;
        iNoted += NoteChange(fValue, fSeen, 0.1f) ? 1 : 0;
    }
    EXPECT_EQ(iNoted, 2); // at 0.12 and at 0.24
    EXPECT_FLOAT_EQ(fSeen, 0.24f);
}

} // namespace
