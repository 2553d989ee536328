#pragma once
// One mapped control of a controller page table: a parameter entry (maps_to)
// or a meter entry (meter_maps_to, is_meter). A plain value record.

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::File::QCMap {
class ParamMapValue;
}

struct LeaderParamValue {
    std::string name;
    float value = -1.0f;  // -1 when the map gives none
};

struct HapticPointValue {
    std::int32_t snap = 0;  // 1 snap, 0 tick
    float top_position = -1.0f;
    float center_position = 0.0f;
    float bottom_position = -1.0f;
    float power = 1.0f;
};

class CQuorvelParamMapValue
{
public:
    CQuorvelParamMapValue() = default;
    // `index` is the entry's position in its list, its id when the map gives none.
    CQuorvelParamMapValue(const Quorvel::File::QCMap::ParamMapValue& message, std::int32_t index, bool meter);
    CQuorvelParamMapValue(const CQuorvelParamMapValue&) = default;
    CQuorvelParamMapValue& operator=(const CQuorvelParamMapValue&) = default;
    virtual ~CQuorvelParamMapValue() = default;

    void AddLeaderParam(const std::string& sName, float fValue);

    std::string name;
    std::string maps_to;
    std::string meter_maps_to;
    float value = -1.0f;
    std::int32_t id = -1;
    bool is_meter = false;
    bool squared = false;
    float min_value = 0.0f;
    float max_value = 1.0f;
    float bypass_value = -1.0f;
    std::string display_name;
    std::string display_unit;
    bool multi_control = false;
    std::string multi_control_id;
    std::int32_t gui_quantization = -1;
    bool is_subsystem_index = false;
    std::int32_t custom_group = -1;
    bool is_custom_value = false;
    bool is_custom_param = false;
    bool is_custom_min = false;
    bool is_custom_max = false;
    bool hidden_from_host = false;
    std::int32_t virtual_input = -1;
    bool is_midi_channel = false;
    bool is_midi_cv_gate = false;
    bool is_midi_cv_note = false;
    std::int32_t midi_cc = -1;
    std::int32_t knob_mode = 0;
    float lead_param_value = -1.0f;
    std::vector<LeaderParamValue> leader_params;
    std::int32_t lead_outcome = 0;
    bool follow_self = false;
    float set_value_for_display = -1.0f;
    std::int32_t display_values_resolution = 11;
    bool foreign_platform = false;  // set by the page table for folder kind 9
    std::vector<HapticPointValue> haptic_points;
    bool is_virtual = false;
};
