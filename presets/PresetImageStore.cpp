/*
 * Keeps one copy of each distinct image in a process-wide map behind a single mutex. StoreImage
 * hashes first and locks second, so no thread holds the lock while it hashes, and the key it
 * returns is what GetPresetImage and HasPresetImage look up. Nothing here removes an entry.
 */
#include "presets/PresetImageStore.h"

#include <map>
#include <mutex>

#include "platform/CQuorvelOS.h"

namespace {

struct ImageStore {
    std::mutex mutex;
    std::map<std::string, QuorvelBytes> images;
};

// Built on first use, so nothing runs at static initialisation.
ImageStore& Store()
{
    static ImageStore s_Store;
    return s_Store;
}

}  // namespace

std::string ComputeImageKey(const QuorvelBytes& image)
{
    CQuorvelOS os;
    return os.provider->Md5Hex(image);
}

std::string StoreImage(const QuorvelBytes& image)
{
    std::string key = ComputeImageKey(image);
    ImageStore& store = Store();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.images.try_emplace(key, image);
    return key;
}

QuorvelBytes GetPresetImage(const std::string& key)
{
    ImageStore& store = Store();
    // The lock must cover a failed lookup too: the first miss inserts the entry under the empty
    // key, which raises PresetImageCount by one.
    std::lock_guard<std::mutex> lock(store.mutex);
    const auto it = store.images.find(key);
    if (it != store.images.end())
        return it->second;
    // Unknown keys answer the empty entry, which no stored image uses.
    QuorvelBytes& empty = store.images[std::string()];
    empty.clear();
    return empty;
}

bool HasPresetImage(const std::string& key)
{
    ImageStore& store = Store();
    std::lock_guard<std::mutex> lock(store.mutex);
    return store.images.count(key) != 0;
}

std::size_t PresetImageCount()
{
    ImageStore& store = Store();
    std::lock_guard<std::mutex> lock(store.mutex);
    return store.images.size();
}
