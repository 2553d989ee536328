/*
 * Copies preset metadata field by field between the in-memory descriptor and its protobuf message.
 * Both directions pass category and colour through the same range check, so a number outside the
 * known range is dropped whichever side it comes from. A new field has to be added to both
 * functions, or it is lost on a round trip.
 */
#include "core/PresetDescriptorMessage.h"

namespace {

constexpr std::int32_t kLastCategory = 9;
constexpr std::int32_t kLastColour = 4;

// Zero is the result for anything outside 1 to iLast: with a last value of 9, 9 stays 9 while 10,
// 0 and -1 all give 0.
std::int32_t InRangeOrZero(std::int32_t iValue, std::int32_t iLast)
{
    return iValue >= 1 && iValue <= iLast ? iValue : 0;
}

}  // namespace

Quorvel::Data::Preset::PresetMetadata PresetDescriptorToMessage(const PresetDescriptor& descriptor)
{
    using Metadata = Quorvel::Data::Preset::PresetMetadata;
    Metadata message;
    message.set_uuid(descriptor.m_sUuid);
    message.set_name(descriptor.m_sName);
    message.set_creator(descriptor.m_sCreator);
    message.set_description(descriptor.m_sDescription);
    message.set_short_description(descriptor.m_sShortDescription);
    message.set_collection(descriptor.m_sCollection);
    message.set_rank(descriptor.m_fRank);
    // The check runs on the plain integer before the cast, so the enum field is never given a
    // number outside the range.
    message.set_category(static_cast<Metadata::Category>(InRangeOrZero(descriptor.m_iCategory, kLastCategory)));
    message.set_color(static_cast<Metadata::Color>(InRangeOrZero(descriptor.m_iColour, kLastColour)));
    message.set_pinned(descriptor.m_bPinned);
    message.set_image_key(descriptor.m_sImageKey);
    for (const std::string& sTag : descriptor.m_setTags)
        message.add_tags(sTag);
    return message;
}

PresetDescriptor PresetDescriptorFromMessage(const Quorvel::Data::Preset::PresetMetadata& message)
{
    PresetDescriptor descriptor;
    descriptor.m_sUuid = message.uuid();
    descriptor.m_sName = message.name();
    descriptor.m_sCreator = message.creator();
    descriptor.m_sDescription = message.description();
    descriptor.m_sShortDescription = message.short_description();
    descriptor.m_sCollection = message.collection();
    descriptor.m_fRank = message.rank();
    // Checked again on reading, because a message built elsewhere can carry an enum number this
    // code doesn't know, such as 12.
    descriptor.m_iCategory = InRangeOrZero(message.category(), kLastCategory);
    descriptor.m_iColour = InRangeOrZero(message.color(), kLastColour);
    descriptor.m_bPinned = message.pinned();
    descriptor.m_sImageKey = message.image_key();
    // Inserting into the set removes repeated tags, whatever order the message lists them in.
    descriptor.m_setTags.insert(message.tags().begin(), message.tags().end());
    return descriptor;
}
