#pragma once
// The pictures of presets, shared by every instance of the module in the
// process: image bytes under the MD5 of those bytes (32 lower-case hex
// digits), so equal pictures share one entry. Instances run on different
// threads: every call takes the store's lock and hands out copies.

#include <cstddef>
#include <string>

#include "platform/IQuorvelOSAPIProvider.h"

// Keeps a copy of the bytes unless an entry of their key exists; the key.
std::string StoreImage(const QuorvelBytes& image);
// The stored bytes; empty for a key never stored.
QuorvelBytes GetPresetImage(const std::string& key);
std::string ComputeImageKey(const QuorvelBytes& image);

bool HasPresetImage(const std::string& key);
std::size_t PresetImageCount();
