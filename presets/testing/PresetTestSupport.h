#pragma once
// Small builders for the preset tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/QuorvelAlerts.h"
#include "presets/PresetRecord.h"
#include "state/StateFamilies.h"
#include "state/records/PluginMetadataRecord.h"

namespace QuorvelPresetTest {

using Values = std::vector<std::pair<int32_t, float>>;

// A state with these saved parameters (none: no details) and, when given,
// these extended features.
inline std::unique_ptr<ProcessStateRecord> StateWith(const Values& parameters, const Values* features = nullptr)
{
    auto state = std::make_unique<ProcessStateRecord>();
    state->processDetails = std::make_unique<ProcessDetailsRecord>();
    state->processDetails->num_params = static_cast<int32_t>(parameters.size());
    for (const auto& [index, value] : parameters)
        state->processDetails->parameters.emplace_back(index, "", value);
    if (features) {
        state->extendedFeatures.emplace();
        for (const auto& [index, value] : *features)
            state->extendedFeatures->emplace_back(index, "", value);
    }
    return state;
}

// A preset of this module (or of `pluginId`) with a one-parameter state.
inline PresetRecord MakePreset(const std::string& uuid, const std::string& name = "Preset",
                               const std::string& pluginId = ModuleFourCharacterId())
{
    PresetRecord record;
    PluginMetadataFromBuild(record.plugin_metadata);
    record.plugin_metadata.id = pluginId;
    record.plugin_metadata.name = pluginId == ModuleFourCharacterId() ? record.plugin_metadata.name : "Other " + pluginId;
    record.preset_metadata.m_sUuid = uuid;
    record.preset_metadata.m_sName = name;
    record.process_state = StateWith({{0, 0.25f}});
    return record;
}

inline std::vector<std::string> Uuids(const std::vector<PresetRecord>& records)
{
    std::vector<std::string> uuids;
    for (const PresetRecord& record : records)
        uuids.push_back(record.preset_metadata.m_sUuid);
    return uuids;
}

// The texts of the alerts recorded since the last call; each must be a
// blocking alert titled with the module's product name.
inline std::vector<std::string> TakeAlertTexts()
{
    std::vector<std::string> texts;
    for (const QuorvelAlertRecord& alert : QuorvelTakeRecordedAlerts()) {
        EXPECT_EQ(alert.title, "Pultavo 1 KRV Mosk Tev Comp");
        EXPECT_EQ(alert.kind, 1);
        texts.push_back(alert.message);
    }
    return texts;
}

}  // namespace QuorvelPresetTest
