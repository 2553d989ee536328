/*
 * Carries the Tarnel extension values between three forms: the protobuf message, the plain record
 * and the state model. The record sits in the middle, so loading goes from message to record to
 * model and saving runs the other way. The two message functions copy every field of the record as
 * it is; the two model functions treat some fields specially.
 */
#include "state/TarnelExtensionsRecord.h"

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
    message.set_track_number(record.trackNumber);
    message.set_track_name(record.trackName);
    message.set_chunk_type(record.chunkType);
    message.set_favourite_track(record.favouriteTrack);
    for (const auto& track : record.favouriteLimitedTracks)
        message.add_favourite_limited_tracks(track);
    message.set_main_out_volume_selected(record.mainOutVolumeSelected);
    message.set_main_out_volume_uuid(record.mainOutVolumeUuid);
    return message;
}

std::unique_ptr<TarnelExtensionsRecord> TarnelExtensionsFromModel(const IQuorvelStateModel& model)
{
    auto upRecord = std::make_unique<TarnelExtensionsRecord>();
    upRecord->trackNumber = model.GetNumberField(0);
    upRecord->trackName = model.GetTextField(0);
    // The model is not asked for a chunk type: a record taken from it has 0, and
    // ApplyTarnelExtensions does not write the field back.
    upRecord->chunkType = 0;
    upRecord->favouriteTrack = model.GetFavouriteTrack();
    upRecord->favouriteLimitedTracks = model.GetValueList();
    upRecord->mainOutVolumeSelected = model.GetMainOutVolumeSelected();
    upRecord->mainOutVolumeUuid = model.GetStateString();
    return upRecord;
}

void ApplyTarnelExtensions(const TarnelExtensionsRecord& record, IQuorvelStateModel& model)
{
    // A track number of -1 stands for none and leaves the model's number alone; 0 is written like
    // any other.
    if (record.trackNumber != -1)
        model.SetNumberField(record.trackNumber, 0);
    // Likewise, an empty name keeps the one the model has.
    if (!record.trackName.empty())
        model.SetTextField(record.trackName, 0);
    // From here on values are set without a check, so an empty track list or uuid replaces what
    // the model held.
    model.SetFavouriteTrack(record.favouriteTrack);
    model.SetValueList(record.favouriteLimitedTracks);
    model.SetMainOutVolumeSelected(record.mainOutVolumeSelected);
    model.SetStateString(record.mainOutVolumeUuid);
}
