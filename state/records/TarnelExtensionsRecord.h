#pragma once
// Values that the maker's host application and controller keep with each
// plug-in instance: track number and name, favourites, main-out volume.
// Mirrors Quorvel.Data.TarnelExtensions.TarnelExtensions.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Quorvel.Data.TarnelExtensions.pb.h"

// A new record has track number -1 (applying it leaves the model's number
// alone); one read from a message without field 1 has 0.
struct TarnelExtensionsRecord {
    int32_t trackNumber = -1;
    std::string trackName;
    int32_t chunkType = 0;  // never applied
    bool favouriteTrack = false;
    std::vector<std::string> favouriteLimitedTracks;
    bool mainOutVolumeSelected = false;
    std::string mainOutVolumeUuid;
};

std::unique_ptr<TarnelExtensionsRecord> TarnelExtensionsFromMessage(
    const Quorvel::Data::TarnelExtensions::TarnelExtensions& message);
Quorvel::Data::TarnelExtensions::TarnelExtensions TarnelExtensionsToMessage(const TarnelExtensionsRecord& record);
