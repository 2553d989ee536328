#pragma once
// The in-memory preset metadata and its message form. Categories outside
// 1-9 and colours outside 1-4 become 0 in both directions; tags are a set
// (duplicates collapse) written in ascending order.

#include "Quorvel.Data.Preset.pb.h"

#include "core/CQuorvelModelTypes.h"

Quorvel::Data::Preset::PresetMetadata PresetDescriptorToMessage(const PresetDescriptor& descriptor);
// The two flags the message does not carry (user preset, second flag) stay false.
PresetDescriptor PresetDescriptorFromMessage(const Quorvel::Data::Preset::PresetMetadata& message);
