/*
 * Converts the window and panel settings and the locked parameter sets between records and
 * protobuf messages. The reading functions allocate a new record and hand its ownership to the
 * caller; the writing functions leave the record alone and return a message by value. Values are
 * copied as they come, with no range checks on window sizes or parameter indices.
 */
#include "state/records/PluginSettingsRecord.h"

namespace PS = Quorvel::Data::PluginSettings;

MeterLayoutRecord::MeterLayoutRecord(const PS::ExtendedFeaturesMeterLayout& message)
    : name(message.name()), value(message.value())
{
}

PS::ExtendedFeaturesMeterLayout MeterLayoutRecord::ToMessage() const
{
    PS::ExtendedFeaturesMeterLayout message;
    message.set_name(name);
    message.set_value(value);
    return message;
}

std::unique_ptr<PluginSettingsRecord> PluginSettingsFromMessage(const PS::PluginSettings& message)
{
    auto upRecord = std::make_unique<PluginSettingsRecord>();
    // A null pointer is how the record remembers that the message had no project-specific part.
    // Reading the field without this test would give a default Any and lose that difference.
    if (message.has_project_specific())
        upRecord->projectSpecific = std::make_unique<google::protobuf::Any>(message.project_specific());
    upRecord->windowWidth = message.window_size_x();
    upRecord->windowHeight = message.window_size_y();
    upRecord->showSouthPanel = message.show_south_panel();
    upRecord->showWestPanel = message.show_west_panel();
    upRecord->showEastPanel = message.show_east_panel();
    upRecord->meterLayouts.reserve(message.extended_features_meter_layout_size());
    // Layouts stay in message order and repeated names are kept, since the vector does not look at
    // them.
    for (const auto& layout : message.extended_features_meter_layout())
        upRecord->meterLayouts.emplace_back(layout);
    upRecord->sweetspotCalibrateUnclicked = message.sweetspot_meter_calibrate_input_unclicked();
    return upRecord;
}

PS::PluginSettings PluginSettingsToMessage(const PluginSettingsRecord& record)
{
    PS::PluginSettings message;
    // mutable_project_specific creates the sub-message merely by being called, so it must run only
    // when the record holds one.
    if (record.projectSpecific)
        *message.mutable_project_specific() = *record.projectSpecific;
    message.set_window_size_x(record.windowWidth);
    message.set_window_size_y(record.windowHeight);
    message.set_show_south_panel(record.showSouthPanel);
    message.set_show_west_panel(record.showWestPanel);
    message.set_show_east_panel(record.showEastPanel);
    for (const auto& layout : record.meterLayouts)
        *message.add_extended_features_meter_layout() = layout.ToMessage();
    message.set_sweetspot_meter_calibrate_input_unclicked(record.sweetspotCalibrateUnclicked);
    return message;
}

std::unique_ptr<LockedStateRecord> LockedStateFromMessage(const Quorvel::Data::LockedState::LockedState& message)
{
    auto upRecord = std::make_unique<LockedStateRecord>();
    // The set sorts and removes repeats while inserting: indices 7, 3, 7 are held as 3, 7.
    upRecord->lockedParameters.insert(message.locked_plugin_parameters().begin(),
                                      message.locked_plugin_parameters().end());
    upRecord->lockedExtendedFeaturesParameters.insert(message.locked_extended_features_parameters().begin(),
                                                      message.locked_extended_features_parameters().end());
    return upRecord;
}

Quorvel::Data::LockedState::LockedState LockedStateToMessage(const LockedStateRecord& record)
{
    Quorvel::Data::LockedState::LockedState message;
    // A set is walked in ascending order, so records with equal sets add their indices in the same
    // sequence, however they were filled.
    for (int32_t index : record.lockedParameters)
        message.add_locked_plugin_parameters(index);
    for (int32_t index : record.lockedExtendedFeaturesParameters)
        message.add_locked_extended_features_parameters(index);
    return message;
}
