/*
 * Copies the track, favourites and main-out fields between message and record, one by one in each
 * direction and without checking them. A new field needs a line in both functions, or a round trip
 * drops it.
 */
#include "state/records/TarnelExtensionsRecord.h"

namespace TE = Quorvel::Data::TarnelExtensions;

std::unique_ptr<TarnelExtensionsRecord> TarnelExtensionsFromMessage(const TE::TarnelExtensions& message)
{
    auto upRecord = std::make_unique<TarnelExtensionsRecord>();
    upRecord->trackNumber = message.track_number();
    upRecord->trackName = message.track_name();
    upRecord->chunkType = message.chunk_type();
    upRecord->favouriteTrack = message.favourite_track();
    upRecord->favouriteLimitedTracks.assign(message.favourite_limited_tracks().begin(),
                                            message.favourite_limited_tracks().end());
    upRecord->mainOutVolumeSelected = message.main_out_volume_selected();
    upRecord->mainOutVolumeUuid = message.main_out_volume_uuid();
    return upRecord;
}

TE::TarnelExtensions TarnelExtensionsToMessage(const TarnelExtensionsRecord& record)
{
    TE::TarnelExtensions message;
    // The -1 of a new record is written as it stands and so differs from an absent field when read
    // back.
    message.set_track_number(record.trackNumber);
    message.set_track_name(record.trackName);
    message.set_chunk_type(record.chunkType);
    message.set_favourite_track(record.favouriteTrack);
    // Adding in vector order keeps the order and any duplicates.
    for (const auto& track : record.favouriteLimitedTracks)
        message.add_favourite_limited_tracks(track);
    message.set_main_out_volume_selected(record.mainOutVolumeSelected);
    message.set_main_out_volume_uuid(record.mainOutVolumeUuid);
    return message;
}
