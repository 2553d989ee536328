/*
 * Converts one protobuf map entry into the plain record, all within the constructor. Wrapped
 * values replace the record's defaults only when the message carries them, plain fields are copied
 * outright, and two enums are range-checked. Leaders and haptic points are appended in message
 * order.
 */
#include "hwmap/CQuorvelParamMapValue.h"

#include "Quorvel.File.QCMap.pb.h"
#include "hwmap/WrappedValue.h"

namespace {

// Both bounds are inclusive: with 1 to 10, a 10 stays 10 and an 11 becomes 0.
std::int32_t InRangeOrZero(int value, int low, int high)
{
    return value >= low && value <= high ? value : 0;
}

}  // namespace

CQuorvelParamMapValue::CQuorvelParamMapValue(const Quorvel::File::QCMap::ParamMapValue& m, std::int32_t index,
                                             bool meter)
{
    // Presence decides, not the value, so an explicit id of 0 is kept even at position 3.
    id = m.has_id() ? m.id().value() : index;
    name = m.name();
    // Just one of the two targets is filled; the other stays empty.
    if (meter) {
        meter_maps_to = m.maps_to();
        is_meter = true;
    } else {
        maps_to = m.maps_to();
    }

    TakeIfPresent(m.has_value(), m.value(), value);
    TakeIfPresent(m.has_min_value(), m.min_value(), min_value);
    TakeIfPresent(m.has_max_value(), m.max_value(), max_value);
    TakeIfPresent(m.has_bypass_value(), m.bypass_value(), bypass_value);
    TakeIfPresent(m.has_gui_quantization(), m.gui_quantization(), gui_quantization);
    TakeIfPresent(m.has_custom_group(), m.custom_group(), custom_group);
    TakeIfPresent(m.has_virtual_input(), m.virtual_input(), virtual_input);
    TakeIfPresent(m.has_midi_cc(), m.midi_cc(), midi_cc);
    TakeIfPresent(m.has_lead_param_value(), m.lead_param_value(), lead_param_value);
    TakeIfPresent(m.has_set_value_for_display(), m.set_value_for_display(), set_value_for_display);
    TakeIfPresent(m.has_display_values_resolution(), m.display_values_resolution(), display_values_resolution);

    squared = m.squared();
    multi_control = m.multi_control();
    is_subsystem_index = m.is_subsystem_index();
    is_custom_value = m.is_custom_value();
    is_custom_param = m.is_custom_param();
    is_custom_min = m.is_custom_min();
    is_custom_max = m.is_custom_max();
    hidden_from_host = m.hidden_from_host();
    is_midi_channel = m.is_midi_channel();
    is_midi_cv_gate = m.is_midi_cv_gate();
    is_midi_cv_note = m.is_midi_cv_note();
    follow_self = m.follow_self();
    is_virtual = m.is_virtual();
    display_name = m.display_name();
    display_unit = m.display_unit();
    multi_control_id = m.multi_control_id();

    knob_mode = InRangeOrZero(m.knob_mode(), 1, 10);
    lead_outcome = InRangeOrZero(m.lead_outcome(), 1, 4);

    // A leader given 0 keeps 0; -1 marks one without a value.
    for (const auto& leader : m.leader_params())
        AddLeaderParam(leader.name(), leader.has_value() ? leader.value().value() : -1.0f);

    for (const auto& point : m.haptic_points()) {
        HapticPointValue haptic;
        // Every action other than snap is stored as 0.
        haptic.snap = point.action() == Quorvel::File::QCMap::HAPTIC_ACTION_SNAP ? 1 : 0;
        if (point.has_top_position())
            haptic.top_position = point.top_position();
        // An unset centre reads as 0, the record's own default, so it needs no presence test. The
        // other three default to -1 or 1 and would be overwritten with 0 without theirs.
        haptic.center_position = point.center_position();
        if (point.has_bottom_position())
            haptic.bottom_position = point.bottom_position();
        if (point.has_power())
            haptic.power = point.power();
        haptic_points.push_back(haptic);
    }
}

void CQuorvelParamMapValue::AddLeaderParam(const std::string& sName, float fValue)
{
    leader_params.push_back({sName, fValue});
}
