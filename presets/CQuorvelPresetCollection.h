#pragma once
// Every preset the module can offer - user, factory, test and added-pack
// presets read from the preset folders - shared by all instances of the module
// in the process: look-ups by uuid, the last search's list, and the preset
// managers waiting for a reload.
//
// Threads: look-ups, searches and reloads may run on any thread; `listLock`
// guards the lists and is never held while a manager is called. Registration
// and withdrawal may come from several host threads; a withdrawn manager is
// never called after UnregisterPresetManager has returned.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/CQuorvelOS.h"
#include "platform/LockFreeFifo.h"
#include "platform/QuorvelPath.h"
#include "presets/IQuorvelPresetModel.h"
#include "presets/PresetRecord.h"

// What the collection calls on a preset manager once a reload has finished.
class IQuorvelPresetCollectionClient {
public:
    virtual void StartRefresh() = 0;

protected:
    ~IQuorvelPresetCollectionClient() = default;
};

// Appends one 8-byte item to a single-writer ring; false when it is full.
template <typename T>
bool PushPendingOperation(LockFreeFifo& fifo, T* slots, const T& value)
{
    static_assert(sizeof(T) == 8, "ring slots hold eight bytes");
    int32_t start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.PrepareToWrite(1, start1, size1, start2, size2);
    if (size1 == 0 && size2 == 0)
        return false;
    slots[size1 > 0 ? start1 : start2] = value;
    fifo.FinishedWrite(1);
    return true;
}

// The process-wide preset change counter: runs 0 .. 1,000,000, then 0 again.
// Bump stores the new value in `managerCopy`; Take answers whether the
// counter moved since `managerCopy` and brings the copy up to date.
void BumpPresetChangeCounter(int32_t& managerCopy);
bool TakePresetChangeCounter(int32_t& managerCopy);
int32_t PresetChangeCounterValue();

using SubPluginPagetableKey = std::pair<std::string, std::string>;  // plug-in id, page-table name

// What a search hands its caller: its own result, whatever later searches do
// to the shared list.
struct PresetSearchResult {
    std::vector<PresetDescriptor> listed;
    std::set<std::string> moduleTags;
    std::vector<std::string> terms;    // the first one without its field prefix
    std::vector<std::string> pending;  // the listed uuids removed
};

class CQuorvelPresetCollection {
public:
    static constexpr int32_t kPendingManagerSlots = 10000;
    static constexpr const char* kLegacyPresetExtension = "quorvelpreset";
    static constexpr const char* kPresetExtension = "qpt";

    CQuorvelPresetCollection();
    CQuorvelPresetCollection(const CQuorvelPresetCollection&) = delete;
    CQuorvelPresetCollection& operator=(const CQuorvelPresetCollection&) = delete;

    // --- look-ups (first match in list order; exact bytes)
    // A fresh record (user preset, empty uuid) when no preset has the uuid.
    PresetRecord FindPreset(const std::string& uuid, const IQuorvelPresetModel* model) const;
    // An empty descriptor marked as a user preset when no preset has the uuid.
    PresetDescriptor GetPresetEntry(const std::string& uuid) const;
    // In place; an unknown uuid changes nothing.
    void ReplacePreset(const PresetRecord& record, const IQuorvelPresetModel* model);
    // Empty in these builds: no sub-plug-ins are hosted.
    std::set<std::string> GetPresetSubPluginIds(const IQuorvelPresetModel* model, const std::string& uuid) const;
    std::vector<PresetDescriptor> ListedPresets() const;
    bool IsLoaded() const { return m_bLoaded.load(); }
    // Page tables of hostable sub-plug-ins are only gathered with extended
    // features built in, which these builds are not: changes nothing.
    void AttachModel(const IQuorvelPresetModel* model);

    // Moves the user's copies of the pack's presets to the Trash and forgets
    // the pack's uuids. Paths are only formed from safe uuids.
    void DeleteUserPresetsOfList(const std::string& pack);

    // --- managers
    // Queued until the next notification; told at once when the collection
    // is loaded. A full queue drops the registration.
    void RegisterPresetManager(IQuorvelPresetCollectionClient* manager);
    void UnregisterPresetManager(IQuorvelPresetCollectionClient* manager);
    // Tells every registered manager, then the queued ones, that a reload finished.
    void NotifyPresetManagers();

    // --- folder scan
    // Rebuilds the list from the user, factory and test folders and publishes it whole.
    void Reload(IQuorvelPresetModel* model);
    // Preset files below `folder` (each real folder once, so links that loop end).
    std::vector<QuorvelPath> ListPresetFiles(const std::string& folder);
    // The ".qpt" files directly in `folder`.
    std::vector<QuorvelPath> ListFactoryPresetFiles(const std::string& folder);
    void ReadPresetFiles(const std::vector<QuorvelPath>& entries, std::vector<PresetRecord>& list, bool user,
                         IQuorvelPresetModel* model);
    void AddPresetToList(PresetRecord& record, std::vector<PresetRecord>& list, const IQuorvelPresetModel* model);
    void AddSubPluginReferences(const PresetRecord& record);
    void UpdateAvailableSubPlugins(const IQuorvelPresetModel* model);
    // Moves the presets of older products' user folders into this module's
    // (only when the module asks for it, which none of these does).
    void MigrateLegacyPresetFolders(IQuorvelPresetModel* model);

    // --- search
    // Lists the presets whose tags, name, description or collection contain
    // every term and that carry every required tag. The first term may start
    // with a field prefix ("NAME:", "TAGS:" ...), which limits the search to
    // that field and is removed.
    PresetSearchResult FilterPresets(std::vector<std::string> terms, const std::vector<std::string>& requiredTags,
                                     std::vector<std::string> pending);
    bool ShowsModuleTag(const SubPluginPagetableKey& key) const;
    std::string GetModuleTag(const SubPluginPagetableKey& key) const;

    // For tests: the uuids of the presets met per pack.
    std::set<std::string> PackPresetIds(const std::string& pack) const;
    std::vector<std::string> PresetUuids() const;

private:
    struct PagetableInfo {
        std::string displayName;
        bool showModuleTag = true;
    };

    bool IsPending(IQuorvelPresetCollectionClient* manager) const;
    void ListInto(const std::string& folder, std::vector<QuorvelPath>& entries,
                  std::set<std::pair<uint64_t, uint64_t>>& visited);

    mutable CQuorvelOS m_OS;
    mutable std::mutex listLock;
    std::vector<PresetRecord> presets;
    std::vector<PresetDescriptor> listedPresets;
    std::set<std::string> moduleTags;
    std::map<SubPluginPagetableKey, PagetableInfo> subPluginPagetables;
    mutable std::mutex pagetableLock;
    std::set<SubPluginPagetableKey> availableSubPlugins;
    std::set<SubPluginPagetableKey> referencedSubPlugins;
    std::vector<IQuorvelPresetCollectionClient*> registeredManagers;
    std::vector<IQuorvelPresetCollectionClient*> withdrawnManagers;
    std::unordered_map<std::string, std::unordered_set<std::string>> packPresetIds;
    LockFreeFifo pendingManagers{kPendingManagerSlots};
    std::vector<IQuorvelPresetCollectionClient*> pendingSlots;
    std::atomic<bool> m_bLoaded{false};
    // Registrations from several threads take turns on the ring's writer side.
    std::mutex m_RegisterLock;
    // Held across a notification and a withdrawal, never by a worker.
    std::mutex m_RegistryLock;
};

// The module's collection, made on first use.
CQuorvelPresetCollection& GetPresetCollection();
