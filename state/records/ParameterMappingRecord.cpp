/*
 * Turns macro controls into protobuf messages and back, and compares two sets of them. Reading
 * goes down the nesting: the list function builds a record per macro, whose constructor reads the
 * metadata and hands the follower mappings to their own list function, which in turn builds each
 * mapping with its points. Writing climbs the same tree through the ToMessage methods. The
 * comparisons work on records alone and walk the same levels, so a field added to a record has to
 * be added to its constructor, its ToMessage and its comparison.
 */
#include "state/records/ParameterMappingRecord.h"

namespace PM = Quorvel::Data::ParameterMapping;
using namespace Quorvel;

Quorvel::MacroFollowerMappingRecord::MacroFollowerMappingRecord(const PM::MacroFollowerMapping& message)
    : module(message.module_id()),
      followerParameter(message.follower_param()),
      mode(static_cast<int32_t>(message.mapping_mode())),
      unlinked(message.is_unlinked())
{
    points.reserve(message.mapping_points_size());
    // Points keep the message's order; nothing here sorts them by macro value or drops repeated
    // ones.
    for (const auto& point : message.mapping_points())
        points.push_back({point.macro_parameter_value(), point.mapped_value()});
}

PM::MacroFollowerMapping Quorvel::MacroFollowerMappingRecord::ToMessage() const
{
    PM::MacroFollowerMapping message;
    message.set_module_id(module);
    message.set_follower_param(followerParameter);
    for (const auto& point : points) {
        auto* pPoint = message.add_mapping_points();
        pPoint->set_macro_parameter_value(point.macroValue);
        pPoint->set_mapped_value(point.mappedValue);
    }
    message.set_mapping_mode(static_cast<PM::FollowerMappingMode>(mode));
    message.set_is_unlinked(unlinked);
    return message;
}

// When the message has no control_color, the accessor returns protobuf's default instance, so the
// four colour parts read as 0 and no presence check is needed.
Quorvel::MacroMetadataRecord::MacroMetadataRecord(const PM::MacroMetadata& message)
    : name(message.name()),
      description(message.description()),
      bipolar(message.control_is_bipolar()),
      controlType(static_cast<int32_t>(message.control_type())),
      colourR(message.control_color().r()),
      colourG(message.control_color().g()),
      colourB(message.control_color().b()),
      colourA(message.control_color().a()),
      visualisation(static_cast<int32_t>(message.visualization()))
{
}

PM::MacroMetadata Quorvel::MacroMetadataRecord::ToMessage() const
{
    PM::MacroMetadata message;
    message.set_name(name);
    message.set_description(description);
    message.set_control_is_bipolar(bipolar);
    message.set_control_type(static_cast<PM::MacroMetadata::ControlAppearance>(controlType));
    auto* pColour = message.mutable_control_color();
    pColour->set_r(colourR);
    pColour->set_g(colourG);
    pColour->set_b(colourB);
    pColour->set_a(colourA);
    message.set_visualization(static_cast<PM::MacroMetadata::AssociatedVisualization>(visualisation));
    return message;
}

Quorvel::MacroRecord::MacroRecord(const PM::Macro& message)
    : macroId(message.macro_id()), order(message.macro_order()), metadata(message.metadata())
{
    // Without processing_info the mapping list stays as it was constructed, empty. Writing such a
    // macro and reading it again also gives an empty list, so the record cannot tell the two cases
    // apart.
    if (message.has_processing_info())
        FollowerMappingsFromMessage(followerMappings, message.processing_info());
}

PM::Macro Quorvel::MacroRecord::ToMessage() const
{
    PM::Macro message;
    message.set_macro_id(macroId);
    message.set_macro_order(order);
    *message.mutable_processing_info() = FollowerMappingsToMessage(followerMappings);
    *message.mutable_metadata() = metadata.ToMessage();
    return message;
}

void MacrosFromMessage(MacroList& list, const PM::ParameterMappingInfo& message)
{
    list.clear();
    list.reserve(message.macro_parameters_size());
    // The record's constructor from a message is explicit; emplace_back may call it directly,
    // where push_back of the message would not compile.
    for (const auto& macro : message.macro_parameters())
        list.emplace_back(macro);
}

PM::ParameterMappingInfo MacrosToMessage(const MacroList& list)
{
    PM::ParameterMappingInfo message;
    for (const auto& macro : list)
        *message.add_macro_parameters() = macro.ToMessage();
    return message;
}

void FollowerMappingsFromMessage(FollowerMappingList& list, const PM::MacroProcessingInfo& message)
{
    // Clearing first lets a list be filled again without keeping mappings from an earlier call;
    // the macro constructor passes one that is already empty.
    list.clear();
    list.reserve(message.follower_mappings_size());
    for (const auto& mapping : message.follower_mappings())
        list.emplace_back(mapping);
}

PM::MacroProcessingInfo FollowerMappingsToMessage(const FollowerMappingList& list)
{
    PM::MacroProcessingInfo message;
    for (const auto& mapping : list)
        *message.add_follower_mappings() = mapping.ToMessage();
    return message;
}

namespace {

// Equal sizes are established first, which keeps the index valid for both vectors. There is no
// tolerance: points (0.5, 1.0) and (0.5, 1.001) make the curves differ.
bool PointsEqual(const std::vector<FollowerMappingPointRecord>& a, const std::vector<FollowerMappingPointRecord>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i].macroValue == b[i].macroValue) || !(a[i].mappedValue == b[i].mappedValue))
            return false;
    return true;
}

bool MetadataEqual(const MacroMetadataRecord& a, const MacroMetadataRecord& b)
{
    return a.name == b.name && a.description == b.description && a.bipolar == b.bipolar &&
           a.controlType == b.controlType && a.colourR == b.colourR && a.colourG == b.colourG &&
           a.colourB == b.colourB && a.colourA == b.colourA && a.visualisation == b.visualisation;
}

}  // namespace

// Order counts: mappings A, B against B, A compare as different although they hold the same
// entries. The points are compared last, so a difference in a plain field ends the test before the
// curves are walked.
bool FollowerMappingsEqual(const FollowerMappingList& a, const FollowerMappingList& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto& x = a[i];
        const auto& y = b[i];
        if (x.module != y.module || x.followerParameter != y.followerParameter || x.mode != y.mode ||
            x.unlinked != y.unlinked || !PointsEqual(x.points, y.points))
            return false;
    }
    return true;
}

bool MacrosEqual(const MacroList& a, const MacroList& b)
{
    if (a.size() != b.size())
        return false;
    // The order field is only compared as a value and does not pair macros up. Ids 1, 2 against 2,
    // 1 are unequal whatever their order fields say.
    for (size_t i = 0; i < a.size(); ++i) {
        const auto& x = a[i];
        const auto& y = b[i];
        if (x.macroId != y.macroId || x.order != y.order || !FollowerMappingsEqual(x.followerMappings, y.followerMappings) ||
            !MetadataEqual(x.metadata, y.metadata))
            return false;
    }
    return true;
}
