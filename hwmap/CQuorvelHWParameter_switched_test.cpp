// With every parameter special (the switched-on tree), no parameter is plain:
// a mapped or active one counts as mapped-or-special and none as plain active.
#include "hwmap/CQuorvelHWParameter.h"

#include <gtest/gtest.h>

#include "hwmap/HWMapConfig.h"

namespace {

TEST(HWParameterSwitched, EveryParameterIsSpecial)
{
    if (!kEverythingSpecial)
        GTEST_SKIP() << "every parameter is special only in the switched-on tree";
    const std::pair<std::int32_t, bool> cases[] = {
        {CQuorvelHWParameter::kUnresolved, true},
        {CQuorvelHWParameter::kMapped, true},
        {CQuorvelHWParameter::kActive, true},
        {CQuorvelHWParameter::kNotMapped, false},
    };
    for (const auto& [iAvailability, bMappedOrSpecial] : cases) {
        CQuorvelHWParameter parameter;  // the default entry: a plain control otherwise
        parameter.availability = iAvailability;
        EXPECT_FALSE(parameter.IsPlain()) << iAvailability;
        EXPECT_FALSE(parameter.IsPlainActive()) << iAvailability;
        EXPECT_EQ(parameter.IsMappedOrSpecial(), bMappedOrSpecial) << iAvailability;
    }
}

}  // namespace
