// Preset requests, the current preset, preset packs and the snapshot clipboard.

#include <atomic>

#include "core/CQuorvelModel.h"
#include "core/Project.h"
#include "platform/QuorvelCommon.h"

namespace {

// Codes an observer reads through GetPresetRequest() to learn which request was made and so which
// stored member to fetch. The codes without a name here, such as 10 or 32, are sent as plain
// numbers by the Request10() family and carry no data.
enum PresetRequestCode : std::int32_t {
    kRequestNamesA = 1,
    kRequestSavePreset = 2,
    kRequestPresetMetadata = 3,
    kRequestNamesC = 4,
    kRequestLoadPreset = 5,
    kRequestDescriptors = 6,
    kRequestTagMap9 = 9,
    kRequestName = 11,
    kRequestText = 16,
    kRequestNamesEF = 17,
    kRequestDescriptors2 = 21,
    kRequestTagMaps = 22,
    kRequestClearPresetUuid = 25,
    kRequestNamesB = 26,
    kRequestNamesD = 28,
    kRequestStatusText = 30,
};

}  // namespace

// ------------------------------------------------------------------- requests

void CQuorvelModel::SetPresetRequestAndNotify(std::int32_t iCode)
{
    // The code is stored before the notification, because an observer may read it during the call.
    // There is one slot, so a later request overwrites the code of an earlier one. The callers
    // below follow the same order with their data, storing it before they come here.
    m_iPresetRequest = iCode;
    NotifyChange(QuorvelChange::kPresetRequest);
}

void CQuorvelModel::RequestWithNamesA(const StringList& vList)
{
    m_vecRequestNamesA = vList;
    SetPresetRequestAndNotify(kRequestNamesA);
}

void CQuorvelModel::RequestSavePreset(const PresetDescriptor& descriptor)
{
    // The new key is in place before the notification, so an observer that asks for the current
    // preset sees the one being saved.
    m_sCurrentPresetUuid = descriptor.m_sUuid;
    m_RequestDescriptor = descriptor;
    SetPresetRequestAndNotify(kRequestSavePreset);
}

// The map is not const because the lookup with [] adds an empty "UUID" entry when there is none;
// the caller's map keeps that entry, and so does the copy stored here.
void CQuorvelModel::SetPresetMetadata(PresetMetadataMap& mapMetadata)
{
    // The save road keys the preset by its first "UUID" value; a map without
    // one saves a preset without a key.
    const std::vector<std::string>& vUuid = mapMetadata["UUID"];
    m_sCurrentPresetUuid = vUuid.empty() ? std::string() : vUuid.front();
    m_mapPresetMetadata = mapMetadata;
    SetPresetRequestAndNotify(kRequestPresetMetadata);
}

// This list is handed out once: TakeRequestNamesC() empties it, while the other name lists stay
// until they are replaced.
void CQuorvelModel::RequestWithNamesC(const StringList& vList)
{
    m_vecRequestNamesC = vList;
    SetPresetRequestAndNotify(kRequestNamesC);
}

void CQuorvelModel::RequestLoadPreset(const std::string& sKey)
{
    m_sCurrentPresetUuid = sKey;
    SetPresetRequestAndNotify(kRequestLoadPreset);
    // By now the key is stored and NotifyChange has returned. The report is sent even if the
    // observers answered false, since that answer is not looked at.
    if (IsCompanionHost())
        SendSubPluginLoadedPreset(*this);
}

void CQuorvelModel::RequestWithDescriptors(const std::vector<PresetDescriptor>& vList)
{
    m_vecRequestDescriptors = vList;
    SetPresetRequestAndNotify(kRequestDescriptors);
}

void CQuorvelModel::RequestWithTagMap9(const StringMap& mapTags)
{
    m_mapRequestTags = mapTags;
    SetPresetRequestAndNotify(kRequestTagMap9);
}

// Requests without data of their own. The lists and texts of earlier requests stay as they were,
// so an observer must go by the code.
void CQuorvelModel::Request10() { SetPresetRequestAndNotify(10); }
void CQuorvelModel::Request12() { SetPresetRequestAndNotify(12); }
void CQuorvelModel::Request13() { SetPresetRequestAndNotify(13); }
void CQuorvelModel::Request18() { SetPresetRequestAndNotify(18); }
void CQuorvelModel::Request19() { SetPresetRequestAndNotify(19); }
void CQuorvelModel::Request20() { SetPresetRequestAndNotify(20); }
void CQuorvelModel::Request24() { SetPresetRequestAndNotify(24); }
void CQuorvelModel::Request27() { SetPresetRequestAndNotify(27); }
void CQuorvelModel::Request29() { SetPresetRequestAndNotify(29); }
void CQuorvelModel::Request32() { SetPresetRequestAndNotify(32); }

void CQuorvelModel::RequestWithName(const std::string& sName)
{
    m_strRequestName = sName;
    SetPresetRequestAndNotify(kRequestName);
}

void CQuorvelModel::RequestWithText(const std::string& sText)
{
    m_strRequestText = sText;
    SetPresetRequestAndNotify(kRequestText);
}

void CQuorvelModel::RequestWithNamesEF(const StringList& vListE, const StringList& vListF)
{
    // One code covers both lists, so both must be stored before the single notification goes out.
    m_vecRequestNamesE = vListE;
    m_vecRequestNamesF = vListF;
    SetPresetRequestAndNotify(kRequestNamesEF);
}

void CQuorvelModel::RequestWithDescriptors2(const std::vector<PresetDescriptor>& vList)
{
    m_vecRequestDescriptors2 = vList;
    SetPresetRequestAndNotify(kRequestDescriptors2);
}

void CQuorvelModel::RequestWithTagMaps(const std::vector<PresetMetadataMap>& vList)
{
    m_vecRequestTagMaps = vList;
    SetPresetRequestAndNotify(kRequestTagMaps);
}

void CQuorvelModel::RequestClearPresetUuid()
{
    m_sCurrentPresetUuid.clear();
    SetPresetRequestAndNotify(kRequestClearPresetUuid);
}

void CQuorvelModel::RequestWithNamesB(const StringList& vList)
{
    m_vecRequestNamesB = vList;
    SetPresetRequestAndNotify(kRequestNamesB);
}

// With bNotify false the list is replaced quietly and the request code also keeps its earlier
// value.
void CQuorvelModel::SetRequestNamesD(const StringList& vList, bool bNotify)
{
    m_vecRequestNamesD = vList;
    if (bNotify)
        SetPresetRequestAndNotify(kRequestNamesD);
}

void CQuorvelModel::SetStatusText(const std::string& sText)
{
    m_strStatusText = sText;
    SetPresetRequestAndNotify(kRequestStatusText);
}

// Both setters are silent: they change the code or the key without telling the observers.
void CQuorvelModel::SetPresetRequest(std::int32_t iCode) { m_iPresetRequest = iCode; }
void CQuorvelModel::SetCurrentPresetUuid(const std::string& sKey) { m_sCurrentPresetUuid = sKey; }

void CQuorvelModel::SetPresetFilter(const StringMap& mapFilter)
{
    if (&mapFilter != &m_mapPresetFilter)
        m_mapPresetFilter = mapFilter;
}

void CQuorvelModel::SetRequestNamesG(const StringList& vList) { m_vecRequestNamesG = vList; }

// With an empty key neither true nor false is stored and the flag keeps its last value. A change
// is not announced; a caller sees it through IsPresetModified().
void CQuorvelModel::SetPresetModified(bool bModified)
{
    // Without a current preset there is nothing to differ from.
    if (!m_sCurrentPresetUuid.empty() && bModified != m_bPresetModified)
        m_bPresetModified = bModified;
}

std::int32_t CQuorvelModel::GetPresetRequest() const { return m_iPresetRequest; }
std::string CQuorvelModel::GetCurrentPresetUuid() const { return m_sCurrentPresetUuid; }
bool CQuorvelModel::IsPresetModified() const { return m_bPresetModified; }
IQuorvelPresetManager* CQuorvelModel::GetPresetManager() const { return m_pPresetManager; }

// Returns a reference, unlike the getters below, which return copies. The next
// RequestWithDescriptors() changes the list behind it, so a caller that keeps the descriptors must
// copy them.
const std::vector<PresetDescriptor>& CQuorvelModel::GetRequestDescriptors() const
{
    return m_vecRequestDescriptors;
}

CQuorvelModel::StringList CQuorvelModel::GetRequestNamesA() const { return m_vecRequestNamesA; }
CQuorvelModel::StringList CQuorvelModel::GetRequestNamesB() const { return m_vecRequestNamesB; }
CQuorvelModel::StringList CQuorvelModel::GetRequestNamesD() const { return m_vecRequestNamesD; }
CQuorvelModel::StringList CQuorvelModel::GetRequestNamesE() const { return m_vecRequestNamesE; }
CQuorvelModel::StringList CQuorvelModel::GetRequestNamesF() const { return m_vecRequestNamesF; }
CQuorvelModel::StringList CQuorvelModel::GetRequestNamesG() const { return m_vecRequestNamesG; }

CQuorvelModel::StringList CQuorvelModel::TakeRequestNamesC()
{
    StringList vList;
    // Swapping with an empty list moves the names out without copying them and leaves the member
    // empty: a second call gives an empty list until RequestWithNamesC() runs again.
    vList.swap(m_vecRequestNamesC);
    return vList;
}

PresetDescriptor CQuorvelModel::GetRequestDescriptor() const { return m_RequestDescriptor; }
PresetMetadataMap CQuorvelModel::GetPresetMetadata() const { return m_mapPresetMetadata; }
std::string CQuorvelModel::GetRequestText() const { return m_strRequestText; }
std::string CQuorvelModel::GetStatusText() const { return m_strStatusText; }
std::string CQuorvelModel::GetRequestName() const { return m_strRequestName; }
CQuorvelModel::StringMap CQuorvelModel::GetRequestTags() const { return m_mapRequestTags; }
CQuorvelModel::StringMap CQuorvelModel::GetPresetFilter() const { return m_mapPresetFilter; }

std::vector<PresetDescriptor> CQuorvelModel::GetRequestDescriptors2() const
{
    return m_vecRequestDescriptors2;
}

std::vector<PresetMetadataMap> CQuorvelModel::GetRequestTagMaps() const
{
    return m_vecRequestTagMaps;
}

PresetDescriptor CQuorvelModel::FindPresetEntry(const std::string& sKey) const
{
    // The manager is optional, and an empty key is answered here without asking it.
    if (m_pPresetManager == nullptr || sKey.empty())
        return PresetDescriptor();
    return m_pPresetManager->FindPresetEntry(sKey);
}

std::set<std::string> CQuorvelModel::FindPresetEntries(const std::string& sKey) const
{
    if (m_pPresetManager == nullptr || sKey.empty())
        return {};
    return m_pPresetManager->FindPresetEntries(sKey);
}

// ---------------------------------------------------------------- preset packs
// The sets are process-wide (platform/QuorvelCommon.h); saving and rescanning
// run after their lock is released.

void CQuorvelModel::RegisterPresetPack(const std::string& sName)
{
    QuorvelPresetPacks::RegisterKnown(sName);
}

bool CQuorvelModel::IsPresetPackAdded(const std::string& sName) const
{
    return QuorvelPresetPacks::IsAdded(sName);
}

bool CQuorvelModel::IsPresetPackHidden(const std::string& sName) const
{
    return QuorvelPresetPacks::IsHidden(sName);
}

bool CQuorvelModel::HasUnsortedPresetPack() const
{
    return QuorvelPresetPacks::HasNewPacks();
}

CQuorvelModel::StringList CQuorvelModel::GetUnsortedPresetPacks() const
{
    const std::set<std::string> setNew = QuorvelPresetPacks::NewPacks();
    // Copied from a set, so the names come sorted and without duplicates.
    return StringList(setNew.begin(), setNew.end());
}

std::set<std::string> CQuorvelModel::GetAddedPresetPacks() const
{
    return QuorvelPresetPacks::Added();
}

std::set<std::string> CQuorvelModel::GetHiddenPresetPacks() const
{
    return QuorvelPresetPacks::Hidden();
}

void CQuorvelModel::AddPresetPack(const std::string& sName)
{
    std::set<std::string> setAfter;
    // False from Add() ends the call before the save and the rescan; the other pack methods below
    // use the answer in the same way.
    if (!QuorvelPresetPacks::Add(sName, setAfter))
        return;
    SaveAddedPresetPacks();
    if (m_pPresetManager != nullptr)
        m_pPresetManager->StartPresetRescan();
}

void CQuorvelModel::RemoveAddedPresetPack(const std::string& sName)
{
    std::set<std::string> setAfter;
    if (!QuorvelPresetPacks::Remove(sName, setAfter))
        return;
    SaveAddedPresetPacks();
    if (m_pPresetManager != nullptr) {
        // The user presets go first; a rescan started before that could pick them up again.
        m_pPresetManager->DeleteUserPresetsOfList(sName);
        m_pPresetManager->StartPresetRescan();
    }
}

void CQuorvelModel::HidePresetPack(const std::string& sName)
{
    std::set<std::string> setAfter;
    if (!QuorvelPresetPacks::Hide(sName, setAfter))
        return;
    // Hiding has its own set and its own save and deletes no presets, so UnhidePresetPack() needs
    // just a save and a rescan to undo it.
    SaveHiddenPresetPacks();
    if (m_pPresetManager != nullptr)
        m_pPresetManager->StartPresetRescan();
}

void CQuorvelModel::UnhidePresetPack(const std::string& sName)
{
    std::set<std::string> setAfter;
    if (!QuorvelPresetPacks::Unhide(sName, setAfter))
        return;
    SaveHiddenPresetPacks();
    if (m_pPresetManager != nullptr)
        m_pPresetManager->StartPresetRescan();
}

void CQuorvelModel::ClearAddedPresetPacks()
{
    std::set<std::string> setRemoved;
    // The names come back from the same call that empties the set, because afterwards the set can
    // no longer tell which packs had presets to delete.
    if (!QuorvelPresetPacks::ClearAdded(setRemoved))
        return;
    if (m_pPresetManager != nullptr) {
        for (const std::string& sName : setRemoved)
            m_pPresetManager->DeleteUserPresetsOfList(sName);
    }
    SaveAddedPresetPacks();
    // One rescan serves all the removed packs, after the deletes and the save. The save stands
    // outside the manager checks, as it is needed without a manager too.
    if (m_pPresetManager != nullptr)
        m_pPresetManager->StartPresetRescan();
}

void CQuorvelModel::ClearHiddenPresetPacks()
{
    if (!QuorvelPresetPacks::ClearHidden())
        return;
    SaveHiddenPresetPacks();
    if (m_pPresetManager != nullptr)
        m_pPresetManager->StartPresetRescan();
}

// These bodies write nothing and answer true. The pack methods above do not look at the answer and
// go on to the rescan in either case.
bool CQuorvelModel::SaveAddedPresetPacks() { return true; }
bool CQuorvelModel::SaveHiddenPresetPacks() { return true; }

// ---------------------------------------------------------- snapshot clipboard
// The process-wide clipboard holds a state record (state/records/SnapshotRecord.h),
// which the project-state code builds on this library; the engine-backed
// model, which links it, copies and pastes. The base model has no state to
// copy: it copies nothing and pastes nothing but the notification.

void CQuorvelModel::CopySnapshotToClipboard() {}

void CQuorvelModel::PasteSnapshot()
{
    NotifyChange(QuorvelChange::kPastedSnapshot);
}

bool CQuorvelModel::HasClipboardSnapshot() const
{
    return false;
}

void CQuorvelModel::NotifySnapshotCopied()
{
    // Counted before the notification, so an observer that calls HasCopiedSnapshot() from inside
    // it already gets true. The first report takes the counter from -1 to 0.
    ++m_iCopiedSnapshotCounter;
    NotifyChange(QuorvelChange::kCopiedSnapshot);
}

bool CQuorvelModel::HasCopiedSnapshot() const
{
    // The counter starts at -1 and counts the reports from 0 on: true once the
    // companion application has reported a copy.
    return m_iCopiedSnapshotCounter >= 0;
}

namespace {

// One flag for every instance of the process.
std::atomic<bool>& SharedModelFlag()
{
    // C++ runs this initialisation once, on the first call, even when several threads arrive
    // together. Callers therefore do not depend on the order in which static objects are built.
    static std::atomic<bool> bFlag{false};
    return bFlag;
}

}  // namespace

// Each call is atomic by itself. A caller that reads the flag and then sets it does two steps, and
// another instance can change it in between.
bool CQuorvelModel::GetSharedFlag() const { return SharedModelFlag().load(); }
void CQuorvelModel::SetSharedFlag(bool bFlag) { SharedModelFlag().store(bFlag); }
