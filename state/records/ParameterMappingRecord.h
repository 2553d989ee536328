#pragma once
// Macro controls of a process state: each macro drives follower parameters of
// modules through a curve of breakpoints. Mirrors Quorvel.Data.ParameterMapping.
// Enum fields hold plain integers, so unnamed values pass through unchanged.

#include <cstdint>
#include <string>
#include <vector>

#include "Quorvel.Data.ParameterMapping.pb.h"

namespace Quorvel {

struct FollowerMappingPointRecord {
    float macroValue = 0.0f;
    float mappedValue = 0.0f;
};

struct MacroFollowerMappingRecord {
    MacroFollowerMappingRecord() = default;
    explicit MacroFollowerMappingRecord(const Quorvel::Data::ParameterMapping::MacroFollowerMapping& message);
    Quorvel::Data::ParameterMapping::MacroFollowerMapping ToMessage() const;

    int32_t module = 0;
    int32_t followerParameter = 0;
    std::vector<FollowerMappingPointRecord> points;
    int32_t mode = 0;  // FollowerMappingMode
    bool unlinked = false;
};

struct MacroMetadataRecord {
    MacroMetadataRecord() = default;
    explicit MacroMetadataRecord(const Quorvel::Data::ParameterMapping::MacroMetadata& message);
    Quorvel::Data::ParameterMapping::MacroMetadata ToMessage() const;

    std::string name;
    std::string description;
    bool bipolar = false;
    int32_t controlType = 0;  // ControlAppearance
    float colourR = 0.0f;
    float colourG = 0.0f;
    float colourB = 0.0f;
    float colourA = 0.0f;
    int32_t visualisation = 0;  // AssociatedVisualization
};

struct MacroRecord {
    MacroRecord() = default;
    explicit MacroRecord(const Quorvel::Data::ParameterMapping::Macro& message);
    Quorvel::Data::ParameterMapping::Macro ToMessage() const;

    int32_t macroId = 0;
    int32_t order = 0;
    std::vector<MacroFollowerMappingRecord> followerMappings;
    MacroMetadataRecord metadata;  // always there
};

using MacroList = std::vector<MacroRecord>;
using FollowerMappingList = std::vector<MacroFollowerMappingRecord>;

}  // namespace Quorvel

// The list is emptied, then filled in message order.
void MacrosFromMessage(Quorvel::MacroList& list, const Quorvel::Data::ParameterMapping::ParameterMappingInfo& message);
// processing_info, metadata and control_color are always set, so each is on
// the wire as a sub-message even when it holds only defaults.
Quorvel::Data::ParameterMapping::ParameterMappingInfo MacrosToMessage(const Quorvel::MacroList& list);
void FollowerMappingsFromMessage(Quorvel::FollowerMappingList& list,
                                 const Quorvel::Data::ParameterMapping::MacroProcessingInfo& message);
Quorvel::Data::ParameterMapping::MacroProcessingInfo FollowerMappingsToMessage(const Quorvel::FollowerMappingList& list);

// Position by position; floats compare numerically (0.0 == -0.0, NaN equals
// nothing, not even itself).
bool MacrosEqual(const Quorvel::MacroList& a, const Quorvel::MacroList& b);
bool FollowerMappingsEqual(const Quorvel::FollowerMappingList& a, const Quorvel::FollowerMappingList& b);
