/*
 * Moves plug-in metadata between the record and its protobuf message, eight fields each way, and
 * fills a record from the running module and build. The build fill sets five of the eight: project
 * name, build number and hash stay as the record had them.
 */
#include "state/PluginMetadataRecord.h"

#include <cstring>

#include "core/CQuorvelVersion.h"
#include "core/ModuleHooks.h"

PluginMetadataRecord::PluginMetadataRecord(const Quorvel::Data::PluginInfo::PluginMetadata& message)
{
    PluginMetadataFromMessage(*this, message);
}

// A whole default record is assigned, so a field added later is reset without a change here.
void PluginMetadataRecord::Clear()
{
    *this = PluginMetadataRecord();
}

void PluginMetadataFromMessage(PluginMetadataRecord& record, const Quorvel::Data::PluginInfo::PluginMetadata& message)
{
    record.id = message.id();
    record.name = message.name();
    record.version = message.version();
    record.revision = message.revision();
    record.format = message.format();
    record.projectName = message.project_name();
    record.buildNumber = message.build_number();
    record.hash = message.hash();
}

Quorvel::Data::PluginInfo::PluginMetadata PluginMetadataToMessage(const PluginMetadataRecord& record)
{
    Quorvel::Data::PluginInfo::PluginMetadata message;
    message.set_id(record.id);
    message.set_name(record.name);
    message.set_version(record.version);
    message.set_revision(record.revision);
    message.set_format(record.format);
    message.set_project_name(record.projectName);
    message.set_build_number(record.buildNumber);
    message.set_hash(record.hash);
    return message;
}

std::string ModuleFourCharacterId()
{
    // The stored text is the little-endian code followed by the code itself.
    const char* pStored = Quorvel::CurrentModule().storedIdText;
    // Eight characters must be there before characters 4 to 7 are taken: "dcbaabcd" gives "abcd".
    // A shorter text, also one cut by a zero byte, gives an empty id instead of a read past the
    // end.
    return std::strlen(pStored) >= 8 ? std::string(pStored + 4, 4) : std::string();
}

void PluginMetadataFromBuild(PluginMetadataRecord& record)
{
    record.id = ModuleFourCharacterId();
    record.name = Quorvel::ModuleProductName();
    record.version = Quorvel::kBuildVersionText;
    record.revision = Quorvel::kBuildVersionLongText;
    record.format = Quorvel::GetPluginFormatType();
}

void PluginMetadataFromBuild(PluginMetadataRecord& record, const IQuorvelStateModel&)
{
    PluginMetadataFromBuild(record);
}
