#pragma once
// The flat binary chunk earlier versions saved in the host's project: a fixed
// run of fields (version, product name, every program's values, the circuit
// model's stored state, preset uuid, window size), then tagged sections 2 to
// 11 (state slots, settings, impulse responses and single values). Parse reads
// one chunk into the members; the presets code writes them into the model.
//
// The bytes come from a project file: every count is bounded by the bytes
// left, so a damaged chunk never builds a list longer than itself, and reads
// past the end deliver zeros and empty lines.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/PluginFormatSettings.h"
#include "engine/QuorvelEngineConfig.h"
#include "state/BinaryStreamReader.h"

// Build switches, off in these modules and on in the switched-on tree:
// zlib-packed chunks are inflated, external parameters (field 11) and MIDI
// assignments (field 15) are read, and a "<standard>" map file of a slot
// without identifier is cleared.
inline constexpr bool kLegacyChunkInflates = QuorvelEngineConfig::kSwitchedOn;
inline constexpr bool kLegacyChunkReadsExternalParameters = QuorvelEngineConfig::kSwitchedOn;
inline constexpr bool kLegacyChunkReadsMidiAssignments = QuorvelEngineConfig::kSwitchedOn;
inline constexpr bool kLegacyChunkClearsStandardMapFiles = QuorvelEngineConfig::kSwitchedOn;

// What the effect's set-chunk fallback gives the parser besides the product
// name; the switched-on tree reads the controller platform's track fields
// and the sub-modules of a hosting module.
inline constexpr const char* kLegacyChunkVersionText = "2.6.10";
inline constexpr bool kLegacyChunkReadsTarnelFields = QuorvelEngineConfig::kSwitchedOn;
inline constexpr bool kLegacyChunkReadsSubModules = QuorvelEngineConfig::kSwitchedOn;

// Section tags: 0x80000000 + section number; 0x80000001 marks an absent one.
inline constexpr uint32_t kLegacySectionTagBase = 0x80000000u;
inline constexpr uint32_t kLegacySectionAbsent = 0x80000001u;

struct LegacyMidiAssignment {
    int32_t controller = 0;
    bool invert = false;
    float rangeStart = 0.0f;
    float rangeEnd = 0.0f;
};

class CQuorvelLegacyChunkParser {
public:
    CQuorvelLegacyChunkParser(std::string productName, std::string versionText, bool bReadTarnelFields,
                              bool bReadSubModules);

    // False only when the product name differs and other products are not
    // accepted. A chunk that ends early is no error. Allocation failures pass
    // to the caller.
    bool Parse(const void* pData, int32_t iByteSize, const PluginFormatSettings& settings);

    // --- options
    bool m_bAcceptOtherProduct = false;
    bool m_bReadExternalParameters = true;
    bool m_bReadMidiAssignments = true;
    bool m_bSkipTrailingSections = false;
    bool m_bReadTarnelFields;
    bool m_bReadSubModules;

    // --- results
    int32_t m_iChunkVersion = 0;
    std::string m_sProductName;
    std::string m_sVersionText;
    std::vector<float> m_vfParameterValues;
    int32_t m_iTrackNumber = -1;
    std::string m_sTrackName;
    int32_t m_iSubModuleValue = 0;
    bool m_bBypass = false;
    int32_t m_iProgramCount = -1;  // -1: the model's own count
    int32_t m_iParameterCount = -1;
    int32_t m_iSubModuleCount = -1;
    std::vector<std::string> m_vsSubModuleIds;
    std::vector<std::string> m_vsSubModuleMapFiles;
    std::vector<std::string> m_vsSubModuleNames;
    int32_t m_iExternalParameterCount = -1;
    std::vector<int32_t> m_viExternalParameters;
    std::vector<std::string> m_vvSubModuleChunks;
    std::string m_vStoredState;
    bool m_bFavouriteTrack = false;
    std::vector<std::string> m_vsFavouriteLimitedTracks;
    bool m_bMainOutVolumeSelected = false;
    std::string m_sMainOutVolumeUuid;
    int32_t m_iSection10Value = -1;
    std::map<int32_t, bool> m_mapParameterFlags;
    std::map<int32_t, LegacyMidiAssignment> m_mapMidiAssignments;
    std::string m_sPresetUuid;
    int32_t m_iWindowWidth = 0;
    int32_t m_iWindowHeight = 0;
    std::vector<std::string> m_vsImpulseResponsePaths;
    int32_t m_iImpulseResponseCount = 0;
    std::vector<int32_t> m_viImpulseResponseSizes;
    std::vector<std::vector<float>> m_vvfImpulseResponseData;
    int32_t m_iStateCount = 0;
    int32_t m_iActiveState = 0;
    std::map<int32_t, std::string> m_mapStateData;
    std::array<bool, 3> m_vbPanelVisibility{};  // south, west, east
    std::vector<float> m_vfExtendedFeatureValues;
    std::map<std::string, int32_t> m_mapMeterLayouts;
    int32_t m_iPresetIndex = -1;

private:
    bool Ended() const { return m_iByteCount >= m_iLength; }
    // `count` cut to the items of at least `itemWidth` bytes that remain; 0 below 1.
    int32_t Bounded(int32_t count, int64_t itemWidth) const;
    int32_t ReadInt() { return m_Reader.ReadInt32(&m_iByteCount); }
    float ReadFloat() { return m_Reader.ReadFloat32(&m_iByteCount); }
    std::string ReadLine() { return m_Reader.ReadLine(&m_iByteCount); }
    std::vector<std::string> ReadLines();
    std::string ReadBytes(int32_t count, bool bTestEnd);
    // Nothing read at the end of the data; the section's own tag is consumed,
    // 0x80000001 too, any other tag is put back.
    enum { kTagNotRead, kTagOwn, kTagOther };
    int ReadSectionTag(int32_t section);

    void ReadFixedFields();
    void ReadTrailingFields();
    void ReadSections(const PluginFormatSettings& settings);

    BinaryStreamReader m_Reader;
    int64_t m_iByteCount = 0;
    int64_t m_iLength = 0;
};
