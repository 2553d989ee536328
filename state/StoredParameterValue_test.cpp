/*
 * Runs a table of stored values through StoredParameterValue and compares the results exactly.
 */
#include "state/StoredParameterValue.h"

#include <gtest/gtest.h>

#include <limits>

TEST(StoredParameterValue, NoValueAndNonFiniteTakeTheDefaultTheRestIsHeldToTheRange)
{
    const float inf = std::numeric_limits<float>::infinity();
    // The default 0.25 lies strictly inside the range, so the result tells default from clamp:
    // -0.5 clamps to 0, -1 gives 0.25.
    const struct {
        float value;
        float expected;
    } cases[] = {
        {0.3f, 0.3f}, {0.0f, 0.0f},  {1.0f, 1.0f},       {7.5f, 1.0f},        {1.0001f, 1.0f},
        {-0.5f, 0.0f}, {-1.0f, 0.25f}, {-7.5f, 0.25f},     {inf, 0.25f},        {-inf, 0.25f},
        {std::numeric_limits<float>::quiet_NaN(), 0.25f},  {std::numeric_limits<float>::max(), 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StoredParameterValue(c.value, 0.25f), c.expected) << c.value;
}
