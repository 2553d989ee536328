/*
 * Holds the process-wide preset list and answers searches on it. A reload reads user files and
 * then factory files into a private list, swaps that in under listLock and works out which
 * sub-plug-in page tables are usable; searches then filter the list and remember their result.
 * Preset managers enter through a pending queue and are taken over at the next notification. Locks
 * nest in one order: m_RegistryLock, then listLock, then pagetableLock. None of them is recursive,
 * so code running under one must not call a method that takes it again.
 */
#include "presets/CQuorvelPresetCollection.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/ModuleHooks.h"
#include "platform/QuorvelCommon.h"
#include "presets/LegacyPresetConvert.h"
#include "presets/LegacyPresetImport.h"
#include "presets/PresetApply.h"
#include "presets/PresetFile.h"
#include "state/HostChunk.h"
#include "state/StateFamilies.h"

namespace {

// The last value before the change counter starts again at 0.
constexpr int32_t kLastChangeCount = 1000000;
std::atomic<int32_t> g_iPresetChangeCounter{0};

// Older product names whose user preset folders are migrated: none here.
const std::vector<std::string> kLegacyProductNames;

// Two names for the same page table; lookups bring the first to the second.
constexpr const char* kStandardPagetable = "<standard>";
constexpr const char* kDefaultPagetable = "Default";

// Field prefixes of a first search term, in the order they are tried.
enum class SearchField { kAll, kName, kDescription, kTags, kCollection };
// The colon is part of the text, so DESC: does not match a term that starts with DESCRIPTION: and
// the order of these two does not matter.
struct FieldPrefix {
    const char* text;
    SearchField field;
};
constexpr FieldPrefix kFieldPrefixes[] = {
    {"NAME:", SearchField::kName},        {"DESC:", SearchField::kDescription},
    {"DESCRIPTION:", SearchField::kDescription}, {"TAG:", SearchField::kTags},
    {"TAGS:", SearchField::kTags},        {"COLLECTION:", SearchField::kCollection},
};

// Turns a pair such as (x, <standard>) into (x, Default) and leaves other page tables as they are,
// so both spellings meet in one key.
SubPluginPagetableKey StandardAsDefault(SubPluginPagetableKey key)
{
    if (key.second == kStandardPagetable)
        key.second = kDefaultPagetable;
    return key;
}

std::string DuplicateUserPresetText()
{
    return std::string("Two user presets with same ID found. Choosing the first found. Preset database "
                       "inconsistent. Please contact ") +
           kSupportContactAddress;
}

// The pointer leads into the record itself, so it is good just while that record lives and, for a
// listed preset, while listLock is held. Null means there are no host details; an empty list is a
// different answer.
const std::vector<SubPluginRecord>* SubPluginSlots(const PresetRecord& record)
{
    const ProcessStateRecord* state = record.process_state.get();
    if (!state || !state->processDetails || !state->processDetails->hostDetails)
        return nullptr;
    return &state->processDetails->hostDetails->subPlugins;
}

// Case counts here, so callers bring both sides to upper case first.
bool Contains(const std::string& text, const std::string& term)
{
    return text.find(term) != std::string::npos;
}

}  // namespace

// --- change counter ------------------------------------------------------------

void BumpPresetChangeCounter(int32_t& managerCopy)
{
    int32_t current = g_iPresetChangeCounter.load();
    int32_t next = 0;
    // When another thread changes the counter in between, the exchange fails and loads the new
    // value into current, so next is worked out again and no step is lost. From 1000000 the next
    // value is 0.
    do {
        next = current < kLastChangeCount ? current + 1 : 0;
    } while (!g_iPresetChangeCounter.compare_exchange_weak(current, next));
    // Taking over the new value keeps the manager that made the change from seeing it as news in
    // TakePresetChangeCounter.
    managerCopy = next;
}

bool TakePresetChangeCounter(int32_t& managerCopy)
{
    const int32_t current = g_iPresetChangeCounter.load();
    // Tests for a difference, not for a larger value, because the counter wraps: a copy of 1000000
    // must notice 0. Several changes since the last call are reported once.
    if (current == managerCopy)
        return false;
    managerCopy = current;
    return true;
}

int32_t PresetChangeCounterValue()
{
    return g_iPresetChangeCounter.load();
}

// --- collection ----------------------------------------------------------------

CQuorvelPresetCollection::CQuorvelPresetCollection() : pendingSlots(kPendingManagerSlots, nullptr)
{
    packPresetIds.max_load_factor(1.0f);
}

CQuorvelPresetCollection& GetPresetCollection()
{
    // Built at the first call, which the language makes thread-safe, and shared by later callers.
    static CQuorvelPresetCollection s_Collection;
    return s_Collection;
}

// Returns a copy made under the lock, so the caller's record outlives a reload that replaces the
// list. An unknown uuid gives a default-built record.
PresetRecord CQuorvelPresetCollection::FindPreset(const std::string& uuid, const IQuorvelPresetModel* model) const
{
    std::lock_guard<std::mutex> lock(listLock);
    for (const PresetRecord& preset : presets)
        if (preset.preset_metadata.m_sUuid == uuid)
            return PresetRecord(preset, model);
    return PresetRecord();
}

PresetDescriptor CQuorvelPresetCollection::GetPresetEntry(const std::string& uuid) const
{
    std::lock_guard<std::mutex> lock(listLock);
    for (const PresetRecord& preset : presets)
        if (preset.preset_metadata.m_sUuid == uuid)
            return preset.preset_metadata;
    // An unknown uuid is answered as a user preset with otherwise default fields, so the flag
    // alone does not prove that the preset exists.
    PresetDescriptor unknown;
    unknown.m_bUserPreset = true;
    return unknown;
}

void CQuorvelPresetCollection::ReplacePreset(const PresetRecord& record, const IQuorvelPresetModel* model)
{
    // The copy is made before the lock is taken, to keep the locked part down to the search and
    // two moves.
    PresetRecord copy(record, model);
    // Declared before the lock guard so that it is destroyed after it: the replaced record is
    // freed once the lock is open again.
    PresetRecord old;
    std::lock_guard<std::mutex> lock(listLock);
    for (PresetRecord& preset : presets) {
        if (preset.preset_metadata.m_sUuid == record.preset_metadata.m_sUuid) {
            old = std::move(preset);
            preset = std::move(copy);
            return;
        }
    }
}

std::set<std::string> CQuorvelPresetCollection::GetPresetSubPluginIds(const IQuorvelPresetModel* model,
                                                                      const std::string& uuid) const
{
    std::set<std::string> ids;
    if (!model)
        return ids;
    std::lock_guard<std::mutex> lock(listLock);
    for (const PresetRecord& preset : presets) {
        if (preset.preset_metadata.m_sUuid != uuid)
            continue;
        // The check runs with listLock held, so nothing it reaches may call back into a method
        // here that takes that lock. One sub-plug-in that cannot be loaded leaves the result
        // empty, not partly filled.
        const SubPluginCheckResult check = CheckPresetSubPlugins(preset, *model);
        if (check.all_loadable)
            for (const auto& [id, pagetable] : check.pagetables)
                ids.insert(id);
        break;
    }
    return ids;
}

// This is the result of the last FilterPresets call, not the full list; a reload alone does not
// change it.
std::vector<PresetDescriptor> CQuorvelPresetCollection::ListedPresets() const
{
    std::lock_guard<std::mutex> lock(listLock);
    return listedPresets;
}

void CQuorvelPresetCollection::AttachModel(const IQuorvelPresetModel* model)
{
    // Only a module that hosts sub-plug-ins has page tables to keep.
    if (model == nullptr || !model->IsExtendedFeaturesOn())
        return;
    // Asked before the lock, which guards the collection's table only.
    const std::vector<IQuorvelChainEngine::PagetableTag> tables = model->GetModulePagetables();
    std::lock_guard<std::mutex> lock(pagetableLock);
    // Keys are stored under the default name, so a table tagged <standard> and one tagged Default
    // of the same plug-in share an entry, and the later one overwrites the earlier.
    for (const IQuorvelChainEngine::PagetableTag& table : tables)
        subPluginPagetables[StandardAsDefault({table.sPluginId, table.sMapName})] =
            PagetableInfo{table.sDisplayName, table.bModuleTag};
}

// Moves the pack's preset files in the user folder to the trash and forgets its ids. The loaded
// list is left alone, so the presets stay in it until the next reload.
void CQuorvelPresetCollection::DeleteUserPresetsOfList(const std::string& pack)
{
    if (pack.empty())
        return;
    std::lock_guard<std::mutex> lock(listLock);
    const auto it = packPresetIds.find(pack);
    if (it == packPresetIds.end() || it->second.empty())
        return;
    for (const std::string& uuid : it->second) {
        // The path comes back empty for a uuid that cannot name a file; such an id is passed over.
        const std::string path = UserPresetFilePath(uuid, kPresetExtension);
        if (!path.empty() && m_OS.provider->PathExists(path))
            m_OS.provider->MoveToTrash(path, nullptr, false);
    }
    // Erased after the loop, which still walks the set this entry owns.
    packPresetIds.erase(it);
}

// --- managers ------------------------------------------------------------------

void CQuorvelPresetCollection::RegisterPresetManager(IQuorvelPresetCollectionClient* manager)
{
    {
        // Admits one writer to the queue at a time. The reading side works under listLock, so
        // registering does not wait for a running search.
        std::lock_guard<std::mutex> lock(m_RegisterLock);
        PushPendingOperation(pendingManagers, pendingSlots.data(), manager);
    }
    // Once the list is loaded, the manager can refresh at once; before that, it waits for
    // NotifyPresetManagers. The call is made after the lock is released. The manager stays queued
    // either way and joins the registered ones at the next notification.
    if (m_bLoaded.load())
        manager->StartRefresh();
}

// Looks through the queue without taking anything out. The ready entries may wrap round the end of
// the buffer and then form two ranges: with 8 slots, 4 entries from slot 6 lie in 6 to 7 and 0 to
// 1. UnregisterPresetManager calls it with listLock held.
bool CQuorvelPresetCollection::IsPending(IQuorvelPresetCollectionClient* manager) const
{
    int32_t start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    pendingManagers.PrepareToRead(pendingManagers.GetNumReady(), start1, size1, start2, size2);
    const auto first = pendingSlots.begin();
    return std::find(first + start1, first + start1 + size1, manager) != first + start1 + size1 ||
           std::find(first + start2, first + start2 + size2, manager) != first + start2 + size2;
}

void CQuorvelPresetCollection::UnregisterPresetManager(IQuorvelPresetCollectionClient* manager)
{
    // NotifyPresetManagers holds this lock while it calls the managers, so once this method
    // returns no round is still using the pointer. For the same reason a manager must not
    // unregister from inside StartRefresh.
    std::lock_guard<std::mutex> registry(m_RegistryLock);
    std::lock_guard<std::mutex> lock(listLock);
    const auto it = std::find(registeredManagers.begin(), registeredManagers.end(), manager);
    if (it != registeredManagers.end())
        registeredManagers.erase(it);
    // An entry cannot be taken from the middle of the queue, so the withdrawal is noted and
    // applied when the entry comes up.
    if (IsPending(manager))
        withdrawnManagers.push_back(manager);
}

void CQuorvelPresetCollection::NotifyPresetManagers()
{
    std::lock_guard<std::mutex> registry(m_RegistryLock);
    std::vector<IQuorvelPresetCollectionClient*> collected;
    {
        std::lock_guard<std::mutex> lock(listLock);
        // Works on a copy so that listLock can be released before the managers are called; their
        // refresh may then use methods that take it.
        collected = registeredManagers;
        while (pendingManagers.GetNumReady() > 0) {
            int32_t start1 = 0, size1 = 0, start2 = 0, size2 = 0;
            pendingManagers.PrepareToRead(1, start1, size1, start2, size2);
            // A read of one entry lies wholly in one of the two ranges, and the sizes tell which.
            IQuorvelPresetCollectionClient* manager = pendingSlots[static_cast<std::size_t>(size1 > 0 ? start1 : start2)];
            // Given back after the pointer has been read, because a writer may fill the slot again
            // from here on.
            pendingManagers.FinishedRead(1);
            const auto withdrawn = std::find(withdrawnManagers.begin(), withdrawnManagers.end(), manager);
            if (withdrawn != withdrawnManagers.end()) {
                // One withdrawal cancels one entry. A manager that registers, unregisters and
                // registers again is queued twice with one withdrawal, so the first entry is
                // dropped and the second is kept.
                withdrawnManagers.erase(withdrawn);
                continue;
            }
            registeredManagers.push_back(manager);
            collected.push_back(manager);
        }
    }
    for (IQuorvelPresetCollectionClient* manager : collected)
        manager->StartRefresh();
}

// --- folder scan ---------------------------------------------------------------

void CQuorvelPresetCollection::Reload(IQuorvelPresetModel* model)
{
    // While this is false, newly registered managers do not start a refresh on a list that is
    // about to be replaced.
    m_bLoaded.exchange(false);
    // Runs before the user folder is listed, so files it writes there are found by this same scan.
    if (Quorvel::ModuleHookCollectionValue())
        MigrateLegacyPresetFolders(model);
    const std::string product = Quorvel::ModuleProductName();
    const std::string userFolder = m_OS.provider->GetUserPresetFolder(product);
    const std::string factoryFolder = m_OS.provider->GetFactoryPresetFolder(product);
    const std::string testFolder = factoryFolder + "test";

    // Filled outside the lock, so searches keep using the old list while files are read.
    std::vector<PresetRecord> list;
    // User files must come first: AddPresetToList carries what the user changed from the earlier
    // record over to the factory preset with the same uuid.
    ReadPresetFiles(ListPresetFiles(userFolder), list, true, model);
    ReadPresetFiles(ListFactoryPresetFiles(factoryFolder), list, false, model);
    if (m_OS.provider->IsFolder(testFolder))
        ReadPresetFiles(ListFactoryPresetFiles(testFolder), list, false, model);
    // Done after all folders are read. A record without a process state may still have passed its
    // name, rank or tags to a factory preset, which dropping it earlier would lose.
    list.erase(std::remove_if(list.begin(), list.end(), [](const PresetRecord& r) { return !r.process_state; }),
               list.end());
    {
        std::lock_guard<std::mutex> lock(listLock);
        presets.swap(list);
    }
    list.clear();  // the old list goes outside the lock
    // Follows the scan because it works from the references which reading the files has collected.
    UpdateAvailableSubPlugins(model);
    m_bLoaded.exchange(true);
}

void CQuorvelPresetCollection::MigrateLegacyPresetFolders(IQuorvelPresetModel* model)
{
    for (const std::string& name : kLegacyProductNames) {
        const std::string folder = m_OS.provider->GetUserPresetFolder(name);
        if (!m_OS.provider->IsFolder(folder))
            continue;
        std::vector<PresetRecord> records;
        ReadPresetFiles(ListPresetFiles(folder), records, true, model);
        for (PresetRecord& record : records) {
            // Only a safe uuid names a file in the user folder.
            const std::string path = UserPresetFilePath(record.preset_metadata.m_sUuid, kPresetExtension);
            // The writer takes a list, so each record goes in a list of its own and gets a file
            // named after its uuid.
            std::vector<PresetRecord> single;
            single.push_back(std::move(record));
            if (!path.empty())
                WritePresetFileAt(single, path);
        }
        m_OS.provider->MoveToTrash(folder, nullptr, false);
    }
}

void CQuorvelPresetCollection::ListInto(const std::string& folder, std::vector<QuorvelPath>& entries,
                                        std::set<std::pair<uint64_t, uint64_t>>& visited)
{
    // Folders are told apart by device and inode, not by path. stat follows links, so a link back
    // to a parent folder gives a pair already in visited and the recursion ends there. A folder
    // that is missing or cannot be read by stat adds nothing.
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        !visited.emplace(static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)).second)
        return;
    for (const QuorvelPath& entry : m_OS.provider->ListFolderEntries(folder)) {
        // Following the second of these would climb into the parent folder and list presets
        // outside the tree.
        if (entry.fileName == "." || entry.fileName == "..")
            continue;
        if (entry.kind == QuorvelPath::kKindFolder)
            ListInto(entry.fullPath, entries, visited);
        else if (entry.extension == kLegacyPresetExtension || entry.extension == kPresetExtension)
            entries.push_back(entry);
    }
}

std::vector<QuorvelPath> CQuorvelPresetCollection::ListPresetFiles(const std::string& folder)
{
    std::vector<QuorvelPath> entries;
    std::set<std::pair<uint64_t, uint64_t>> visited;
    ListInto(folder, entries, visited);
    return entries;
}

// Unlike the user folder, a factory folder is read without its subfolders, and files with the
// legacy extension are left out.
std::vector<QuorvelPath> CQuorvelPresetCollection::ListFactoryPresetFiles(const std::string& folder)
{
    std::vector<QuorvelPath> entries;
    for (const QuorvelPath& entry : m_OS.provider->ListFolderEntries(folder))
        if (entry.kind != QuorvelPath::kKindFolder && entry.extension == kPresetExtension)
            entries.push_back(entry);
    return entries;
}

void CQuorvelPresetCollection::ReadPresetFiles(const std::vector<QuorvelPath>& entries,
                                               std::vector<PresetRecord>& list, bool user, IQuorvelPresetModel* model)
{
    const std::string product = Quorvel::ModuleProductName();
    const std::string ownId = ModuleFourCharacterId();
    for (const QuorvelPath& entry : entries) {
        std::vector<PresetRecord> records;
        if (entry.extension == kLegacyPresetExtension) {
            // A legacy file with nothing before its extension goes to the trash and is not read.
            if (entry.baseName.empty()) {
                m_OS.provider->MoveToTrash(entry.fullPath, nullptr, false);
                continue;
            }
            std::vector<CQuorvelLegacyPreset> legacy;
            ReadLegacyPresetFile(legacy, entry.fullPath, model);
            for (const CQuorvelLegacyPreset& preset : legacy)
                records.emplace_back(*PresetRecordFromLegacy(preset, model), model);
        } else if (entry.extension == kPresetExtension) {
            ReadPresetFileAt(records, entry.fullPath, model);
        }

        for (PresetRecord& record : records) {
            // Where the file lies decides this, whatever the record says.
            record.preset_metadata.m_bUserPreset = user;
            // A factory file named after the product skips the pack rules below. Records in other
            // factory files need a collection name, which serves as their pack.
            if (!user && ComparableName(entry.baseName) != product) {
                const std::string& pack = record.preset_metadata.m_sCollection;
                if (pack.empty())
                    continue;
                if (!record.add_automatically) {
                    QuorvelPresetPacks::RegisterKnown(pack);
                    {
                        std::lock_guard<std::mutex> lock(listLock);
                        // The id is noted before the pack's state is looked at, so PackPresetIds
                        // also knows presets of packs that are not added or are hidden.
                        packPresetIds[pack].insert(record.preset_metadata.m_sUuid);
                    }
                    // A record goes on just when its pack is added and not hidden; an added but
                    // hidden pack is passed over like one that is not added.
                    if (!QuorvelPresetPacks::IsAdded(pack) || QuorvelPresetPacks::IsHidden(pack))
                        continue;
                }
            }
            // A file may hold records for another plug-in, which do not enter the list.
            if (record.plugin_metadata.id != ownId)
                continue;
            AddPresetToList(record, list, model);
            AddSubPluginReferences(record);
        }
    }
}

void CQuorvelPresetCollection::AddPresetToList(PresetRecord& record, std::vector<PresetRecord>& list,
                                               const IQuorvelPresetModel* model)
{
    const std::string& uuid = record.preset_metadata.m_sUuid;
    const auto first = std::find_if(list.begin(), list.end(),
                                    [&](const PresetRecord& r) { return r.preset_metadata.m_sUuid == uuid; });
    // An empty uuid identifies nothing, so such records are appended without a duplicate check.
    if (first == list.end() || uuid.empty()) {
        list.emplace_back(record, model);
        return;
    }
    // User files are read first, so a match for a user record is another user record: the first
    // stays and this one is dropped.
    if (record.preset_metadata.m_bUserPreset) {
        ShowMessageOnce(m_OS, "Error!", DuplicateUserPresetText(), 1, false, nullptr);
        return;
    }
    // From here the new record is a factory one. It replaces the earlier record but takes over
    // parts of its metadata, so a preset the user has pinned stays pinned while its sound data
    // comes from the factory file.
    PresetDescriptor& merged = record.preset_metadata;
    const PresetDescriptor& kept = first->preset_metadata;
    if (HasEditableMetadata(merged)) {
        merged.m_sName = kept.m_sName;
        merged.m_sDescription = kept.m_sDescription;
        merged.m_iCategory = kept.m_iCategory;
        merged.m_iColour = kept.m_iColour;
        merged.m_sImageKey = kept.m_sImageKey;
    }
    // Rank, pin and tags carry over even when the other metadata may not be edited.
    merged.m_fRank = kept.m_fRank;
    merged.m_bPinned = kept.m_bPinned;
    merged.m_setTags = kept.m_setTags;
    // Must follow the assignments above, since kept refers into this element. The replacement goes
    // to the end of the list, so its position changes.
    list.erase(first);
    list.emplace_back(record, model);
}

void CQuorvelPresetCollection::AddSubPluginReferences(const PresetRecord& record)
{
    const std::vector<SubPluginRecord>* slots = SubPluginSlots(record);
    if (!slots)
        return;
    std::lock_guard<std::mutex> lock(listLock);
    for (const SubPluginRecord& slot : *slots)
        referencedSubPlugins.emplace(slot.plugin_id, slot.pagetable);
}

// The single engine of these builds offers no sub-plug-in page tables, so no
// referenced pair is ever usable there.
void CQuorvelPresetCollection::UpdateAvailableSubPlugins(const IQuorvelPresetModel* model)
{
    std::set<SubPluginPagetableKey> refs;
    {
        // Copied so that the model can be questioned below without holding the lock.
        std::lock_guard<std::mutex> lock(listLock);
        refs = referencedSubPlugins;
    }
    // Walks a copy while inserting into refs. A pair saved as <standard> stays and gains a Default
    // twin, so an offer under either name is recognised.
    for (const SubPluginPagetableKey& key : std::set<SubPluginPagetableKey>(refs))
        refs.insert(StandardAsDefault(key));
    // With nothing referenced, the set from an earlier call is left as it was.
    if (refs.empty())
        return;
    // Stays empty without a model, and the assignment below then clears the available pairs.
    std::set<SubPluginPagetableKey> usable;
    if (model != nullptr)
        for (const SubPluginPagetableKey& key : model->GetOfferedSubPluginPagetables())
            if (refs.count(key) && IsUsableSubPluginState(model->GetSubPluginState(key.first, key.second)))
                usable.insert(key);
    std::lock_guard<std::mutex> lock(listLock);
    availableSubPlugins = std::move(usable);
}

// --- search --------------------------------------------------------------------

bool CQuorvelPresetCollection::ShowsModuleTag(const SubPluginPagetableKey& key) const
{
    // FilterPresets calls this with listLock held, so code that holds pagetableLock must not go on
    // to take listLock.
    std::lock_guard<std::mutex> lock(pagetableLock);
    const auto it = subPluginPagetables.find(StandardAsDefault(key));
    return it != subPluginPagetables.end() && it->second.showModuleTag;
}

std::string CQuorvelPresetCollection::GetModuleTag(const SubPluginPagetableKey& key) const
{
    std::lock_guard<std::mutex> lock(pagetableLock);
    const auto it = subPluginPagetables.find(StandardAsDefault(key));
    // An unknown pair gives an empty tag; callers ask ShowsModuleTag first.
    return it == subPluginPagetables.end() ? std::string() : it->second.displayName;
}

// Returns the presets that meet the search terms, the required tags and the sub-plug-in needs
// together. Terms must arrive in upper case, because the preset texts are raised before comparing
// and the terms are not; required tags are raised here.
PresetSearchResult CQuorvelPresetCollection::FilterPresets(std::vector<std::string> terms,
                                                           const std::vector<std::string>& requiredTags,
                                                           std::vector<std::string> pending)
{
    SearchField field = SearchField::kAll;
    if (!terms.empty()) {
        // A prefix counts in the first term alone but sets the field for all of them: NAME:WARM
        // followed by PAD looks for both words in the name. If nothing stands after the prefix,
        // the term becomes empty and matches everything.
        for (const FieldPrefix& prefix : kFieldPrefixes) {
            const std::string text(prefix.text);
            if (terms.front().compare(0, text.size(), text) == 0) {
                terms.front().erase(0, text.size());
                field = prefix.field;
                break;
            }
        }
    }
    const bool bTags = field == SearchField::kAll || field == SearchField::kTags;
    const bool bName = field == SearchField::kAll || field == SearchField::kName;
    const bool bDescription = field == SearchField::kAll || field == SearchField::kDescription;
    const bool bCollection = field == SearchField::kAll || field == SearchField::kCollection;

    std::vector<std::string> required;
    for (const std::string& tag : requiredTags)
        required.push_back(QuorvelToUpper(tag));

    PresetSearchResult result;
    // Held to the end, since the loop reads the list and the available pairs and the result is
    // stored in shared members.
    std::lock_guard<std::mutex> lock(listLock);
    for (const PresetRecord& preset : presets) {
        const PresetDescriptor& descriptor = preset.preset_metadata;
        // A copy, so the kind name and module tags can be searched as tags without being added to
        // the preset.
        std::vector<std::string> tags(descriptor.m_setTags.begin(), descriptor.m_setTags.end());
        if (!IsTestPreset(descriptor))
            tags.push_back(GetPresetKindName(GetPresetKind(descriptor)));

        // The same pairs in two forms: raw as the preset stores them, for the tags, and needed
        // under the default name, for the availability test.
        std::set<SubPluginPagetableKey> raw;
        std::set<SubPluginPagetableKey> needed;
        if (const std::vector<SubPluginRecord>* slots = SubPluginSlots(preset)) {
            for (const SubPluginRecord& slot : *slots) {
                // An empty slot hosts nothing and so makes no demand.
                if (slot.plugin_id.empty())
                    continue;
                raw.emplace(slot.plugin_id, slot.pagetable);
                needed.insert(StandardAsDefault({slot.plugin_id, slot.pagetable}));
            }
        }
        std::set<std::string> presetModuleTags;
        for (const SubPluginPagetableKey& key : raw) {
            if (ShowsModuleTag(key)) {
                tags.push_back(GetModuleTag(key));
                presetModuleTags.insert(tags.back());
            }
        }

        std::vector<std::string> upperTags;
        for (const std::string& tag : tags)
            upperTags.push_back(QuorvelToUpper(tag));
        // A term is met when one permitted field contains it; the test after this asks that for
        // each term, so different terms may be met by different fields.
        const auto matches = [&](const std::string& term) {
            if (term.empty())
                return true;
            if (bTags && std::any_of(upperTags.begin(), upperTags.end(),
                                     [&](const std::string& tag) { return Contains(tag, term); }))
                return true;
            return (bName && Contains(QuorvelToUpper(descriptor.m_sName), term)) ||
                   (bDescription && Contains(QuorvelToUpper(descriptor.m_sDescription), term)) ||
                   (bCollection && Contains(QuorvelToUpper(descriptor.m_sCollection), term));
        };
        if (!std::all_of(terms.begin(), terms.end(), matches))
            continue;
        // Required tags must equal a whole tag, while terms match parts: the term PAD finds a tag
        // PADS, but the required tag PAD does not.
        if (!std::all_of(required.begin(), required.end(), [&](const std::string& tag) {
                return std::find(upperTags.begin(), upperTags.end(), tag) != upperTags.end();
            }))
            continue;
        // One missing pair hides the preset. A preset without sub-plug-ins has nothing to test and
        // passes.
        if (!std::all_of(needed.begin(), needed.end(),
                         [&](const SubPluginPagetableKey& key) { return availableSubPlugins.count(key) != 0; }))
            continue;

        result.moduleTags.insert(presetModuleTags.begin(), presetModuleTags.end());
        result.listed.push_back(descriptor);
        // Strikes out uuids as they are listed, so what remains in pending at the end did not come
        // up in this search.
        const auto it = std::find(pending.begin(), pending.end(), descriptor.m_sUuid);
        if (it != pending.end())
            pending.erase(it);
    }
    // Kept for ListedPresets, which returns this list without searching again.
    listedPresets = result.listed;
    moduleTags = result.moduleTags;
    // The first term goes back without its field prefix.
    result.terms = std::move(terms);
    result.pending = std::move(pending);
    return result;
}

// Gives a sorted copy, so the caller can keep it after the lock is released; an unknown pack gives
// an empty set.
std::set<std::string> CQuorvelPresetCollection::PackPresetIds(const std::string& pack) const
{
    std::lock_guard<std::mutex> lock(listLock);
    const auto it = packPresetIds.find(pack);
    return it == packPresetIds.end() ? std::set<std::string>()
                                     : std::set<std::string>(it->second.begin(), it->second.end());
}

// Follows the order of the list and covers presets that the last search left out.
std::vector<std::string> CQuorvelPresetCollection::PresetUuids() const
{
    std::lock_guard<std::mutex> lock(listLock);
    std::vector<std::string> uuids;
    for (const PresetRecord& preset : presets)
        uuids.push_back(preset.preset_metadata.m_sUuid);
    return uuids;
}
