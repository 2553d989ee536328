#pragma once
// Value records that cross the model's two interfaces.

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/MacroMap.h"

// Shared (empty) base of the model's read and write sides.
struct CQuorvelModelTypes
{
};

// Which MIDI controller drives one parameter, and how.
struct MidiAssignment
{
    std::int32_t m_iController = -1;  // 0-127 CC, 128 pitch bend, 129 channel pressure, 130 poly pressure
    float m_fLastValue = 0.0f;        // last value sent, so repeats are not sent again
    bool m_bInvert = false;
    float m_fRangeStart = 0.0f;
    float m_fRangeEnd = 1.0f;

    bool operator==(const MidiAssignment&) const = default;
};

// The in-memory form of a preset's metadata (Quorvel.Data.Preset.PresetMetadata).
struct PresetDescriptor
{
    std::string m_sUuid;  // the preset's key
    std::string m_sName;
    std::string m_sCreator;
    std::string m_sDescription;
    std::string m_sShortDescription;
    std::string m_sCollection;
    float m_fRank = 0.0f;
    std::int32_t m_iCategory = 0;  // 1-9, else 0
    std::int32_t m_iColour = 0;    // 1-4, else 0
    bool m_bPinned = false;
    std::string m_sImageKey;
    std::set<std::string> m_setTags;
    bool m_bUserPreset = false;
    bool m_bSecondFlag = false;

    bool operator==(const PresetDescriptor&) const = default;
};

// Preset metadata as the preset requests pass it: key to values. Most keys
// hold one value; "Tags" holds one per tag.
using PresetMetadataMap = std::map<std::string, std::vector<std::string>>;

// Sources of a value; every by-source table has these four entries.
enum QuorvelValueSource : std::int32_t {
    kSourceUser = 0,
    kSourceHost = 1,
    kSourceCompanion = 2,
    kSourceEngine = 3,
    kSourceCount = 4,
};

// Change kinds passed to NotifyChange.
namespace QuorvelChange {
inline constexpr std::uint32_t kParameters = 0x1;
inline constexpr std::uint32_t kMeterCount = 0x2;
inline constexpr std::uint32_t kPrograms = 0x4;
inline constexpr std::uint32_t kBypass = 0x8;
inline constexpr std::uint32_t kTrackInfo = 0x10;
inline constexpr std::uint32_t kSubPluginSlots = 0x20;
inline constexpr std::uint32_t kChannelCounts = 0x40;
inline constexpr std::uint32_t kHostFeatures = 0x80;
inline constexpr std::uint32_t kTrackRequests = 0x100;
inline constexpr std::uint32_t kParameterRemap = 0x400;
inline constexpr std::uint32_t kPresetRequest = 0x1000;
inline constexpr std::uint32_t kHostId = 0x2000;
inline constexpr std::uint32_t kMidiMap = 0x8000;
inline constexpr std::uint32_t kPastedSnapshot = 0x10000;
inline constexpr std::uint32_t kExtendedFeatures = 0x20000;
inline constexpr std::uint32_t kStateSlot = 0x40000;
inline constexpr std::uint32_t kCollection = 0x80000;
inline constexpr std::uint32_t kUndoHistory = 0x100000;
inline constexpr std::uint32_t kMatrixValues = 0x200000;
inline constexpr std::uint32_t kSmoothBypass = 0x1000000;
inline constexpr std::uint32_t kParameterSet = 0x2000000;
inline constexpr std::uint32_t kSampleRate = 0x4000000;
inline constexpr std::uint32_t kEditorSetting = 0x10000000;
inline constexpr std::uint32_t kLoudnessTarget = 0x20000000;
inline constexpr std::uint32_t kCopiedSnapshot = 0x40000000;
inline constexpr std::uint32_t kParameterLocks = 0x80000000;
inline constexpr std::uint32_t kEverything = 0xFFFFFFFF;
// Kinds that move the "Internal Change Counter".
inline constexpr std::uint32_t kCounterMask = 0x2000430;
}  // namespace QuorvelChange

// What the model asks of the preset manager. The preset code's manager
// implements it; the model holds it without owning it.
class IQuorvelPresetManager
{
public:
    // The preset-modified check of the model's debounce timer.
    virtual void CheckPresetModified() = 0;
    virtual void StartPresetRescan() = 0;
    // Moves the user presets listed under a pack to the Trash.
    virtual void DeleteUserPresetsOfList(const std::string& sPackName) = 0;
    virtual PresetDescriptor FindPresetEntry(const std::string& sKey) = 0;
    // The plug-in ids of the sub-plug-ins the preset `sKey` hosts when each of
    // them can be loaded, else none.
    virtual std::set<std::string> FindPresetEntries(const std::string& sKey) = 0;

protected:
    ~IQuorvelPresetManager() = default;
};
