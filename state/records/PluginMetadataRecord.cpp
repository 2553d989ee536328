/*
 * Copies the plug-in identity field by field between record and message; the constructor goes
 * through the same function as a caller refilling an existing record, so the two cannot drift
 * apart.
 */
#include "state/records/PluginMetadataRecord.h"

PluginMetadataRecord::PluginMetadataRecord(const Quorvel::Data::PluginInfo::PluginMetadata& message)
{
    PluginMetadataFromMessage(*this, message);
}

// Assigning a new record brings format back to -1. Reading an empty message into the record would
// leave 0 there instead, so the two ways of emptying it are not interchangeable.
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
