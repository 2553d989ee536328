/*
 * Holds user interface settings and parameter locks in memory, apart from the protobuf messages
 * that carry them. Each record has a pair of free functions, one building it from a message and
 * one writing it back; a meter layout converts itself and is called from the settings pair.
 */
#pragma once
// Window and panel settings, meter layouts and the sweet-spot calibration flag
// (Quorvel.Data.PluginSettings.PluginSettings), and the two sets of locked
// parameters (Quorvel.Data.LockedState.LockedState).

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <google/protobuf/any.pb.h>

#include "Quorvel.Data.LockedState.pb.h"
#include "Quorvel.Data.PluginSettings.pb.h"

struct MeterLayoutRecord {
    MeterLayoutRecord() = default;
    // The name is taken by value and moved into place, so a caller passing a temporary avoids a
    // second copy of the text.
    MeterLayoutRecord(std::string sName, int32_t iValue) : name(std::move(sName)), value(iValue) {}
    explicit MeterLayoutRecord(const Quorvel::Data::PluginSettings::ExtendedFeaturesMeterLayout& message);
    Quorvel::Data::PluginSettings::ExtendedFeaturesMeterLayout ToMessage() const;

    std::string name;
    int32_t value = 0;
};

struct PluginSettingsRecord {
    // Null when the message had none. The unique_ptr also makes the whole settings record movable
    // but not copyable.
    std::unique_ptr<google::protobuf::Any> projectSpecific;
    int32_t windowWidth = 0;
    int32_t windowHeight = 0;
    bool showSouthPanel = false;
    bool showWestPanel = false;
    bool showEastPanel = false;
    std::vector<MeterLayoutRecord> meterLayouts;  // names may repeat
    bool sweetspotCalibrateUnclicked = false;
};

// Sets rather than vectors, so a parameter is locked once however often a message lists it.
struct LockedStateRecord {
    std::set<int32_t> lockedParameters;
    std::set<int32_t> lockedExtendedFeaturesParameters;
};

std::unique_ptr<PluginSettingsRecord> PluginSettingsFromMessage(
    const Quorvel::Data::PluginSettings::PluginSettings& message);
Quorvel::Data::PluginSettings::PluginSettings PluginSettingsToMessage(const PluginSettingsRecord& record);

// Duplicates collapse and the order becomes ascending.
std::unique_ptr<LockedStateRecord> LockedStateFromMessage(const Quorvel::Data::LockedState::LockedState& message);
Quorvel::Data::LockedState::LockedState LockedStateToMessage(const LockedStateRecord& record);
