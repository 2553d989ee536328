#pragma once
// A parameter of the multi-module engine as the controller sees it: the
// circuit model's parameter record extended with the name it is looked up by
// in a page table, the controller entry that maps it now, a stored entry to
// fall back to, and its availability. The engine owns the meaning of most
// fields; the record carries and copies them.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/CQuorvelParameter.h"
#include "hwmap/CQuorvelParamMapValue.h"

class CQuorvelHWParameter : public virtual CQuorvelParameter
{
public:
    // Availability states; 2, 5 and 8 are the engine's (2 counts as active like 1).
    static constexpr std::int32_t kUnresolved = 0;
    static constexpr std::int32_t kMapped = 1;
    static constexpr std::int32_t kActive = 2;
    static constexpr std::int32_t kNotMapped = 4;

    // Kind codes; only 0 is an ordinary parameter.
    static constexpr std::int32_t kKindPlain = 0;
    static constexpr std::int32_t kKindPositionEnable = 1;
    static constexpr std::int32_t kKindSolo = 3;
    static constexpr std::int32_t kKindBroadcast = 4;
    static constexpr std::int32_t kKindRange = 5;

    CQuorvelHWParameter() = default;
    CQuorvelHWParameter(const CQuorvelHWParameter&) = default;
    CQuorvelHWParameter& operator=(const CQuorvelHWParameter&) = default;
    virtual ~CQuorvelHWParameter() = default;

    std::int32_t GetIndex() const { return index; }
    std::int32_t GetKind() const { return kind; }
    bool IsMapped() const { return availability != kNotMapped; }
    bool IsUnresolved() const { return availability == kUnresolved; }
    bool IsMappedOrSpecial() const;
    bool IsPlainActive() const;
    std::string GetMappedName() const { return mapped_name; }
    void SetMapValue(const CQuorvelParamMapValue& value) { map_value = value; }
    bool IsMultiControl() const { return map_value.multi_control; }
    float GetValue() const { return map_value.value; }
    std::int32_t GetId() const { return map_value.id; }
    bool IsSquared() const { return map_value.squared; }
    float GetMinValue() const { return map_value.min_value; }
    float GetMaxValue() const { return map_value.max_value; }
    // Single precision, unclamped; equal ends give the float quotient by zero.
    float Denormalize(float x) const { return map_value.min_value + (map_value.max_value - map_value.min_value) * x; }
    float Normalize(float x) const { return (x - map_value.min_value) / (map_value.max_value - map_value.min_value); }
    std::string GetDisplayName() const { return map_value.display_name; }
    std::string GetDisplayUnit() const { return map_value.display_unit; }
    std::string GetMultiControlId() const { return map_value.multi_control_id; }
    std::int32_t GetGuiQuantization() const { return map_value.gui_quantization; }
    std::vector<std::int32_t>& GetEntryList() { return entry_list; }
    const std::vector<std::int32_t>& GetEntryList() const { return entry_list; }

    // True for an ordinary parameter of one of our own plug-ins on a plain control.
    bool IsPlain() const;

    bool m_bEngineFlagA = false;
    bool m_bEngineFlagB = false;
    bool changed = false;
    std::string m_sEngineText;
    std::string mapped_name;
    std::int32_t index = -1;
    std::int32_t kind = kKindPlain;
    std::int32_t keep_state = 0;  // while 0 the engine's resolver resets the record
    std::int32_t availability = kUnresolved;
    CQuorvelParamMapValue map_value;
    bool rebind = false;
    bool has_stored_map_value = false;
    CQuorvelParamMapValue stored_map_value;
    std::int32_t redirect_target = -1;
    std::int32_t home_position = -1;
    std::int32_t home_id = -1;
    std::int32_t lead = -1;
    std::int32_t aux_index = -1;
    float m_fEngineValue = 0.0f;
    std::vector<std::int32_t> entry_list;  // positions of a range parameter
    bool m_bEngineFlagC = false;
    std::vector<std::int32_t> m_vEngineList;
};
