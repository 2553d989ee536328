// The hardware-controller parameter: its state accessors, range conversions
// and copies.
#include "hwmap/CQuorvelHWParameter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Runs the four accessors over availability states, first for a plain parameter and then with one
// special property at a time.
TEST(HWParameter, StateTableOfTheAvailabilityAccessors)
{
    enum Special { kNone, kMultiControl, kVirtual, kVirtualInput, kForeign, kAux, kKind };
    struct Case {
        Special special;
        std::int32_t availability;
        bool mapped, mappedOrSpecial, plainActive, unresolved;
    };
    // For a plain parameter, states 1 and 2 are plain active, and a single special property moves
    // them to mapped-or-special. State 4 is false in every column, special or not. The rows for
    // plain active expect kEverythingSpecial to be false.
    const Case cases[] = {
        {kNone, 0, true, true, false, true},
        {kNone, 1, true, false, true, false},
        {kNone, 2, true, false, true, false},
        {kNone, 4, false, false, false, false},
        {kNone, 5, true, true, false, false},
        {kNone, 8, true, true, false, false},
        {kMultiControl, 1, true, true, false, false},
        {kMultiControl, 4, false, false, false, false},
        {kVirtual, 2, true, true, false, false},
        {kVirtualInput, 1, true, true, false, false},
        {kForeign, 1, true, true, false, false},
        {kAux, 1, true, true, false, false},
        {kKind, 2, true, true, false, false},
    };
    for (const Case& c : cases) {
        CQuorvelHWParameter parameter;
        parameter.availability = c.availability;
        switch (c.special) {
        case kMultiControl: parameter.map_value.multi_control = true; break;
        case kVirtual: parameter.map_value.is_virtual = true; break;
        // Zero already counts as a virtual input; -1 is the value that means none.
        case kVirtualInput: parameter.map_value.virtual_input = 0; break;
        case kForeign: parameter.map_value.foreign_platform = true; break;
        case kAux: parameter.aux_index = 3; break;
        case kKind: parameter.kind = CQuorvelHWParameter::kKindRange; break;
        case kNone: break;
        }
        // The first number is the position in the enum, so "1/4" is kMultiControl with
        // availability 4.
        const std::string label = std::to_string(c.special) + "/" + std::to_string(c.availability);
        EXPECT_EQ(parameter.IsMapped(), c.mapped) << label;
        EXPECT_EQ(parameter.IsMappedOrSpecial(), c.mappedOrSpecial) << label;
        EXPECT_EQ(parameter.IsPlainActive(), c.plainActive) << label;
        EXPECT_EQ(parameter.IsUnresolved(), c.unresolved) << label;
    }
}

TEST(HWParameter, RangeConversionsInSinglePrecisionWithoutClamping)
{
    CQuorvelHWParameter parameter;
    // The default entry runs from 0 to 1, so both conversions return their input, even 1.5, which
    // lies outside the range.
    for (float x : {0.0f, 0.3f, 1.0f, 1.5f}) {
        EXPECT_FLOAT_EQ(parameter.Denormalize(x), x);
        EXPECT_FLOAT_EQ(parameter.Normalize(x), x);
    }
    CQuorvelParamMapValue entry;
    entry.min_value = -24.0f;
    entry.max_value = 24.0f;
    parameter.SetMapValue(entry);
    // The range is 48 wide: -24 + 48 * 0.5 = 0, and (12 + 24) / 48 = 0.75. Beyond the end, -24 +
    // 48 * 1.5 = 48, which converts back to 1.5.
    EXPECT_FLOAT_EQ(parameter.Denormalize(0.5f), 0.0f);
    EXPECT_FLOAT_EQ(parameter.Normalize(12.0f), 0.75f);
    EXPECT_FLOAT_EQ(parameter.Denormalize(1.5f), 48.0f);
    EXPECT_FLOAT_EQ(parameter.Normalize(48.0f), 1.5f);
    EXPECT_EQ(parameter.GetGuiQuantization(), -1);

    entry.max_value = entry.min_value;
    // SetMapValue stores a copy, so the changed entry has to be set again. With both ends at -24
    // the quotient is 24 / 0, which is infinite in floating point.
    parameter.SetMapValue(entry);
    EXPECT_FALSE(std::isfinite(parameter.Normalize(0.0f)));
}

// The name checked first belongs to the virtual base, so the copy has to include that part too.
TEST(HWParameter, CopiesCarryTheBaseAndEveryField)
{
    CQuorvelHWParameter parameter;
    parameter.m_sName = "Threshold";
    parameter.mapped_name = "Thresh";
    parameter.index = 4;
    parameter.map_value.display_name = "Thr";
    parameter.map_value.multi_control_id = "m1";
    parameter.stored_map_value.maps_to = "Stored";
    parameter.has_stored_map_value = true;
    parameter.entry_list = {1, 2};
    const CQuorvelHWParameter copy = parameter;
    // Changing the original after the copy shows that the copy has its own list and strings.
    parameter.entry_list.clear();
    parameter.map_value.display_name.clear();
    EXPECT_EQ(copy.m_sName, "Threshold");
    EXPECT_EQ(copy.GetMappedName(), "Thresh");
    EXPECT_EQ(copy.GetIndex(), 4);
    EXPECT_EQ(copy.GetDisplayName(), "Thr");
    EXPECT_EQ(copy.GetMultiControlId(), "m1");
    EXPECT_EQ(copy.stored_map_value.maps_to, "Stored");
    EXPECT_TRUE(copy.has_stored_map_value);
    EXPECT_EQ(copy.GetEntryList(), (std::vector<std::int32_t>{1, 2}));
}

}  // namespace
