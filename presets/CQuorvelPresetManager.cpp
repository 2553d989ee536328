/*
 * Runs the preset work of one effect instance: it lists, searches, saves, imports, exports and
 * applies presets. Numbered requests come in through PresetManagerOnNotify, take their arguments
 * from the model and answer through the controllable. Longer jobs go to a single worker thread,
 * which reports by posting a notice to the hub; PresetOperationHandler then joins the worker and
 * finishes the job there. That join is what lets the search terms and results pass between threads
 * without a lock, while the listed presets have a lock of their own. File dialogs report through
 * the same notices, so a chosen path is handled in the same place.
 */
#include "presets/CQuorvelPresetManager.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <utility>

#include "protocol/src/MessageHelpers.h"
#include "core/CQuorvelModelWithEngine.h"
#include "core/ModuleHooks.h"
#include "platform/QuorvelCommon.h"
#include "platform/settings/CQuorvelSettings.h"
#include "presets/CQuorvelModelPresetAccess.h"
#include "presets/LegacyPresetConvert.h"
#include "presets/LegacyPresetImport.h"
#include "presets/PresetApply.h"
#include "presets/PresetFile.h"
#include "presets/PresetImageStore.h"
#include "state/ProcessStateApply.h"
#include "state/ProcessStateCapture.h"
#include "state/ProcessStateCompare.h"
#include "state/StateFamilies.h"

namespace fs = std::filesystem;

using Quorvel::Protocol::Envelope;

namespace {

// Shared by all managers in the process: the one that turns it true in Start does the full rescan
// of the preset files.
std::atomic<bool> g_bFirstManagerStarted{false};
// Both hooks are read once per manager, in BuildDialogs during construction, so they must be set
// before the manager is made. Null selects CQuorvelOS and the system time.
std::atomic<CQuorvelPresetManager::DialogPlatformFactory> g_pDialogPlatform{nullptr};
std::atomic<CQuorvelPresetManager::DialogClock> g_pDialogClock{nullptr};

constexpr const char* kCreatorSetting = "PRESET_COLLECTION_PRESET_CREATOR_NAME";

// The dot counts only after the last slash: "/a/b.qpt" gives "qpt", but "/a.b/c" gives an empty
// string. Case is kept, so callers compare exactly.
std::string Extension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    return path.substr(dot + 1);
}

// The text before the last "/".
std::string FolderOf(const std::string& path)
{
    // "/a/b.qpt" gives "/a"; a bare file name gives an empty string.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

FileDialogFileTypes FileTypes(std::initializer_list<std::pair<const char*, const char*>> types)
{
    FileDialogFileTypes list;
    for (const auto& [extension, description] : types)
        list.push_back(std::make_shared<CQuorvelOSFileDialogFileType>(extension, description));
    return list;
}

// A missing key and a key without values both read as empty, so a caller that must tell "absent"
// from "empty" needs its own look-up, as MapImageKey has.
std::string FirstValue(const PresetMetadataMap& map, const std::string& key)
{
    const auto it = map.find(key);
    return it == map.end() || it->second.empty() ? std::string() : it->second.front();
}

// A pack's presets keep the pack's metadata; without an image key the image stays.
void TakeEditableMetadata(PresetDescriptor& metadata, const PresetDescriptor& edit,
                          const std::optional<std::string>& imageKey)
{
    // This guard covers just the fields below. Callers set rank and tags themselves afterwards, so
    // those change for a pack's presets too.
    if (!HasEditableMetadata(metadata))
        return;
    metadata.m_sName = edit.m_sName;
    metadata.m_sDescription = edit.m_sDescription;
    metadata.m_iCategory = edit.m_iCategory;
    metadata.m_iColour = edit.m_iColour;
    metadata.m_sCollection = edit.m_sCollection;
    if (imageKey)
        metadata.m_sImageKey = *imageKey;
}

// A map's "ImageKey" with a value, an empty one included, sets the key.
std::optional<std::string> MapImageKey(const PresetMetadataMap& map)
{
    const auto it = map.find("ImageKey");
    // A key with an empty list of values counts as absent and keeps the image; a list holding one
    // empty string returns that string and so clears the key.
    if (it == map.end() || it->second.empty())
        return std::nullopt;
    return it->second.front();
}

}  // namespace

CQuorvelPresetManager::CQuorvelPresetManager(CQuorvelModelHub* hub)
    : m_pHub(hub), m_pCollection(&GetPresetCollection()),
      m_pHubModel(dynamic_cast<CQuorvelModelWithEngine*>(hub))
{
    // Stays empty when the hub is not a model with an engine. PresetManagerOnNotify and
    // CheckPresetModified test for that before any work that needs it.
    if (m_pHubModel != nullptr)
        m_upAccess = std::make_unique<CQuorvelModelPresetAccess>(*m_pHubModel);
    if (m_pHub != nullptr) {
        // The handler id is written into each notice this manager posts, and the handler accepts
        // only notices that carry it.
        m_upRegistration =
            m_pHub->RegisterHandler([this](HubMessage* message, CQuorvelModel*) { return PresetOperationHandler(message); });
        m_iHandlerId = m_upRegistration->GetId();
    }
    // A loaded collection refreshes the manager at once; its worker would post
    // to a hub whose effect is still being built, so that waits for Start.
    m_bDeferRefresh.store(true);
    m_pCollection->RegisterPresetManager(this);
    m_bDeferRefresh.store(false);
    BuildDialogs();
    // Starting value for the counter calls: saves, deletes and imports pass it to the bump, and
    // SetSearchTerms passes it when deciding whether to rescan.
    m_iChangeCount = PresetChangeCounterValue();
}

void CQuorvelPresetManager::SetDialogPlatform(DialogPlatformFactory factory, DialogClock clock)
{
    g_pDialogPlatform.store(factory);
    g_pDialogClock.store(clock);
}

void CQuorvelPresetManager::Start()
{
    // The exchange lets exactly one manager through, even if two start together. Later ones do no
    // rescan and run a refresh only if one was put off during construction.
    if (!g_bFirstManagerStarted.exchange(true))
        StartPresetRescan();
    else if (m_bRefreshOnStart.exchange(false))
        StartRefresh();
}

CQuorvelPresetManager::~CQuorvelPresetManager()
{
    // Normally the effect has detached both sides already.
    if (CQuorvelControllable* controllable = m_ControllerSide.GetControllable())
        controllable->RemoveController(&m_ControllerSide);
    if (CQuorvelObservable* observable = m_ObserverSide.GetObservable())
        observable->RemoveObserver(&m_ObserverSide);
    // A handler can start a new job, so handlers are stopped before the final join; otherwise a
    // thread could start after it and outlive this object.
    StopHandlingNotices();
    // Withdrawn before the last join: another instance's reload may still
    // start a refresh on this manager until the collection lets it go.
    m_pCollection->UnregisterPresetManager(this);
    JoinWorker();
}

// Releases the registration but keeps the object, so a worker that is still running can go on
// testing the pointer in PostPresetManagerNotice.
void CQuorvelPresetManager::StopHandlingNotices()
{
    // Waits for a handler running on the hub's owner thread.
    if (m_upRegistration)
        m_upRegistration->Release();
}

// ------------------------------------------------------------------ attachment

void CQuorvelPresetManager::AttachedToObservable(CQuorvelObservable* observable)
{
    // Null when the observable is of another type; PresetManagerOnNotify then ignores requests.
    m_pModel = dynamic_cast<CQuorvelModel*>(observable);
    m_pCollection->AttachModel(m_upAccess.get());
}

void CQuorvelPresetManager::DetachedFromObservable()
{
    JoinWorker();
    m_pModel = nullptr;
}

void CQuorvelPresetManager::AttachedToControllable(CQuorvelControllable* controllable)
{
    m_pControllable = dynamic_cast<CQuorvelModelControllable*>(controllable);
    // A notice that came while no controllable was attached was dropped with this flag set. The
    // refresh searches again, so the new controllable still gets a list.
    if (m_bRefreshPending.load())
        StartRefresh();
}

void CQuorvelPresetManager::DetachedFromControllable()
{
    JoinWorker();
    m_pControllable = nullptr;
}

// ---------------------------------------------------------------------- worker

void CQuorvelPresetManager::JoinWorker()
{
    // Held through the join, so no other thread can join the same worker twice or start a new one
    // in between.
    std::lock_guard<std::mutex> lock(m_WorkerLock);
    // Never from the worker itself: its own notices wait for the next drain.
    if (m_pWorker == nullptr || m_WorkerThread.load() == std::this_thread::get_id())
        return;
    // Once this returns, what the job wrote to plain members such as m_vResultList can be read
    // here without a lock.
    m_OS.provider->JoinThread(m_pWorker);
    m_pWorker = nullptr;
    // Cleared because the system may reuse a thread id; a stale one could make an unrelated thread
    // look like the worker.
    m_WorkerThread.store(std::thread::id());
}

void CQuorvelPresetManager::StartWorker(Job job, FileDialogOptions* dialog)
{
    std::lock_guard<std::mutex> lock(m_WorkerLock);
    if (m_pWorker != nullptr) {
        // A job cannot join its own thread, so a request made from inside the worker is dropped.
        if (m_WorkerThread.load() == std::this_thread::get_id())
            return;
        // A new job waits for the one before it. Jobs therefore do not overlap, but the caller is
        // blocked until the earlier one ends.
        m_OS.provider->JoinThread(m_pWorker);
        m_pWorker = nullptr;
        m_WorkerThread.store(std::thread::id());
    }
    m_eJob = job;
    m_pShowing = dialog;
    m_pWorker = m_OS.provider->StartThread(&CQuorvelPresetManager::WorkerEntry, this);
}

void* CQuorvelPresetManager::WorkerEntry(void* argument)
{
    auto* manager = static_cast<CQuorvelPresetManager*>(argument);
    // Set by the thread itself before the job runs, so a notice drained inside the job is already
    // recognised as coming from the worker.
    manager->m_WorkerThread.store(std::this_thread::get_id());
    // Stored before the thread started; the starter may hold the worker
    // lock until it has joined this thread, so it is not taken here.
    manager->RunJob(manager->m_eJob);
    return nullptr;
}

// Runs on the worker thread. It leaves results in members and posts a notice instead of calling
// the controllable, which is used only where notices and requests are handled.
void CQuorvelPresetManager::RunJob(Job job)
{
    switch (job) {
    case Job::kRescan:
        m_pCollection->Reload(m_upAccess.get());
        PostPresetManagerNotice(kRescanFinished, std::string());
        break;
    case Job::kSearch: {
        // Works on a copy, so the stored terms stay as the model gave them. Only the first term is
        // put in upper case; the others go to the filter unchanged.
        std::vector<std::string> terms = m_vSearchTerms;
        const std::vector<std::string> tags = m_vFilterTags;
        if (!terms.empty())
            terms.front() = QuorvelToUpper(terms.front());
        PresetSearchResult result = m_pCollection->FilterPresets(std::move(terms), tags, m_vResultList);
        // The names still pending replace the ones passed in; SearchFinished sends them on and
        // then empties the list.
        m_vResultList = std::move(result.pending);
        m_setSearchTags = std::move(result.moduleTags);
        {
            // This list needs a lock because ListedPresets may be called while a search runs, for
            // instance from ApplyDefaultPreset, which does not join first.
            std::lock_guard<std::mutex> lock(m_ListedLock);
            m_vListedPresets = std::move(result.listed);
        }
        PostPresetManagerNotice(kSearchFinished, std::string());
        break;
    }
    case Job::kRefresh:
        // Does no work of its own: the thread exists to move the request over to the hub, where
        // the handler may start a search.
        PostPresetManagerNotice(kRefreshRequested, std::string());
        break;
    // Posts nothing here; the dialog's completion, DialogClosed, sends the notice with the chosen
    // path.
    case Job::kShowDialog:
        m_pShowing->Show();
        break;
    }
}

void CQuorvelPresetManager::StartPresetRescan() { StartWorker(Job::kRescan); }
void CQuorvelPresetManager::StartPresetSearch() { StartWorker(Job::kSearch); }
void CQuorvelPresetManager::StartRefresh()
{
    if (m_bDeferRefresh.load())
        m_bRefreshOnStart.store(true);
    else
        StartWorker(Job::kRefresh);
}

bool CQuorvelPresetManager::PostPresetManagerNotice(int32_t code, const std::string& text)
{
    // Without a hub or a registration there is nobody to receive the notice, so the result is
    // false and the job's outcome is not reported.
    if (m_pHub == nullptr || !m_upRegistration)
        return false;
    std::optional<Envelope> envelope = Quorvel::Protocol::MakeJobNoticeEnvelope(GetHandlerId(), code, text);
    if (!envelope)
        return false;
    HubMessage message(std::make_unique<Envelope>(std::move(*envelope)));
    return m_pHub->PostOrDispatch(&message, 1);
}

// ------------------------------------------------------------- notices and requests

bool CQuorvelPresetManager::PresetOperationHandler(HubMessage* message)
{
    // Other kinds of hub message, and job notices meant for another handler, return false and are
    // left alone.
    const auto* envelope = dynamic_cast<const Envelope*>(HubMessagePayload(message));
    if (envelope == nullptr || !m_upRegistration)
        return false;
    const std::optional<Quorvel::Protocol::JobNotice> notice =
        Quorvel::Protocol::JobNoticeFor(*envelope, GetHandlerId());
    if (!notice)
        return false;
    // Handling the notice here would make the worker join itself, so a copy goes back to the hub
    // instead.
    if (m_WorkerThread.load() == std::this_thread::get_id()) {
        // Drained inside the worker's own wake: handled at the next drain.
        HubMessage again(std::make_unique<Envelope>(*envelope));
        m_pHub->PostOrDispatch(&again, 0);
        return false;
    }
    // The answers below all go through the controllable. Without one the notice is given up, and
    // the flag makes AttachedToControllable run a refresh later.
    if (m_pControllable == nullptr) {
        m_bRefreshPending.exchange(true);
        return false;
    }
    // The worker may still be finishing after its post. Joining it makes its results complete and
    // leaves room for the next job.
    JoinWorker();
    switch (notice->iCode) {
    case kImportFileChosen:
        ImportFileChosen(notice->sText);
        break;
    case kExportFileChosen:
        ExportFileChosen(notice->sText);
        break;
    case kSearchFinished:
        SearchFinished();
        break;
    case kRefreshRequested:
        // Searching an unloaded collection would give nothing useful, so the refresh ends here
        // until a load has been done.
        if (m_pCollection->IsLoaded())
            StartPresetSearch();
        break;
    case kRescanFinished:
        // A rescan concerns every manager registered with the collection, so no search is started
        // directly here; the collection tells the managers instead.
        m_pCollection->NotifyPresetManagers();
        break;
    case kImageFileChosen:
        ImageFileChosen(notice->sText);
        break;
    default:
        break;
    }
    SendPresetListToHost();
    return true;
}

bool CQuorvelPresetManager::PresetManagerOnNotify(std::uint32_t bits)
{
    // Compares for equality, not as a mask: a change that carries further bits is passed over.
    if (bits != QuorvelChange::kPresetRequest || m_pModel == nullptr)
        return true;
    // These tests, with the one on m_pModel above, are the precondition for every operation in
    // RunRequest, which use the three pointers without checking them again.
    if (m_pControllable != nullptr && m_upAccess)
        RunRequest(m_pModel->GetPresetRequest());
    SendPresetListToHost();
    return true;
}

// Requests 1 and 26 replace the two halves of the search, and 18 and 19 are the two ways to finish
// the import that 16 opened.
void CQuorvelPresetManager::RunRequest(int32_t code)
{
    switch (code) {
    case 1:
        SetSearchTerms(true);
        break;
    case 2:
        SaveUserPreset(m_pModel->GetRequestDescriptor());
        break;
    case 3:
        SaveUserPresetFromMap();
        break;
    case 4:
        DeleteUserPresets();
        break;
    case 5:
        LoadPreset();
        break;
    case 16:
        OpenImportFile();
        break;
    case 18:
        ImportPendingAsCopies();
        break;
    case 19:
        ImportPending();
        break;
    case 21:
        UpdatePresetMetadata();
        break;
    case 22:
        UpdatePresetMetadataFromMaps();
        break;
    case 26:
        SetSearchTerms(false);
        break;
    case 28:
        // A running search writes this list, so it must end before the list is cleared.
        JoinWorker();
        m_vResultList.clear();
        break;
    case 31:
        ApplyDefaultPreset();
        break;
    case 10:
        ShowImageDialog();
        break;
    case 12:
        ShowImportDialog();
        break;
    case 13:
        ShowExportDialog();
        break;
    case 32:
        ShowPackExportDialog();
        break;
    default:
        // The model's answers and requests for other controllers.
        break;
    }
}

// ---------------------------------------------------------------- file dialogs

void CQuorvelPresetManager::BuildDialogs()
{
    const DialogPlatformFactory factory = g_pDialogPlatform.load();
    // Kept in a member because each dialog is handed its provider by reference and is used long
    // after this method returns.
    m_upDialogOS = factory != nullptr ? factory() : std::make_unique<CQuorvelOS>();
    IQuorvelOSAPIProvider& platform = *m_upDialogOS->provider;
    const std::string product = Quorvel::ModuleProductName();
    // The user preset folder goes through m_OS, which the file operations use as well; only the
    // dialogs and the home folder come from the dialog platform.
    const std::string userFolder = m_OS.provider->GetUserPresetFolder(product);
    if (!m_OS.provider->PathExists(userFolder))
        m_OS.provider->CreateFolder(userFolder);
    const std::string home = platform.GetHomeFolder();
    const bool packs = Quorvel::ModuleHookPresetFlag();

    auto make = [&](FileDialogOptions::Completion completion, int32_t kind, const char* title, bool hidden,
                    const FileDialogFileTypes& types) {
        // The manager is passed as the context pointer, which DialogClosed casts back to reach
        // PostPresetManagerNotice.
        auto dialog = std::make_unique<FileDialogOptions>(completion, this, kind, platform);
        dialog->SetTitle(title);
        dialog->SetExtensionHidden(hidden);
        dialog->SetFileTypes(types);
        dialog->SetDefaultFolder(home);
        return dialog;
    };
    // The notice code is a template argument, so a plain function pointer is enough to tell the
    // dialogs apart. The save panels share one code and end in ExportFileChosen.
    m_upImageDialog = make(&DialogClosed<kImageFileChosen>, FileDialogOptions::kOpenPanel, "Select Preset Image",
                           false, FileTypes({{"png", "PNG image file"}}));
    m_upExportDialog = make(&DialogClosed<kExportFileChosen>, FileDialogOptions::kSavePanel, "Export User Preset",
                            true, FileTypes({{"qpt", "Quorvel Preset file"}}));
    m_upBundleDialog = make(&DialogClosed<kExportFileChosen>, FileDialogOptions::kSavePanel,
                            "Export Preset Bundle", true, FileTypes({{"qpt", "Quorvel Preset bundle"}}));
    // Named once, on the day the manager is made.
    const DialogClock clock = g_pDialogClock.load();
    const std::time_t now = clock != nullptr ? clock() : std::time(nullptr);
    std::tm local{};
    // The format gives ten characters for a four-digit year, which fit with the terminator. If the
    // local time cannot be worked out, the text stays empty and the name has no day.
    char day[16] = {};
    if (::localtime_r(&now, &local) != nullptr)
        std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    m_upBundleDialog->SetDefaultFileName(product + " Preset Bundle " + day);
    // Without the flag the pack dialog stays null, and ShowPackExportDialog then does nothing.
    if (packs) {
        m_upPackDialog = make(&DialogClosed<kExportFileChosen>, FileDialogOptions::kSavePanel, "Export Morv Pack",
                              true, FileTypes({{"mrv", "Quorvel Morv Pack"}}));
        m_upPackDialog->SetDefaultFileName("Morv Pack Name");
    }
    // Older extensions are offered next to the current one. This list only filters the panel;
    // OpenImportFile picks the reader from the extension of the chosen path.
    FileDialogFileTypes importTypes = FileTypes({{"quorvelpreset", "Quorvel Preset file"},
                                                 {"quorvelbundle", "Quorvel Preset bundle"},
                                                 {"qpt", "Quorvel Preset bundle"},
                                                 {"qpt", "Quorvel Preset file"}});
    if (packs)
        importTypes.push_back(std::make_shared<CQuorvelOSFileDialogFileType>("mrv", "Quorvel Morv Pack"));
    m_upImportDialog = make(&DialogClosed<kImportFileChosen>, FileDialogOptions::kOpenPanel, "Import User Presets",
                            false, importTypes);
}

// On whatever thread the platform closes the panel: the work runs where the
// notice is handled. A path the notice cannot carry whole is dropped like a cancel.
template <int32_t Code>
void CQuorvelPresetManager::DialogClosed(const std::string& path, void* context)
{
    if (context != nullptr)
        static_cast<CQuorvelPresetManager*>(context)->PostPresetManagerNotice(Code, path);
}

void CQuorvelPresetManager::ShowDialog(FileDialogOptions* dialog)
{
    if (dialog == nullptr)
        return;
    // A dialog shown this way occupies the worker until Show returns, so any other job or join
    // waits for it.
    if (dialog->IsShownFromWorkerThread())
        StartWorker(Job::kShowDialog, dialog);
    else
        dialog->Show();
}

// Keeps the order of the selection but leaves out uuids the collection does not know, so the
// result can be shorter than the selection.
std::vector<PresetRecord> CQuorvelPresetManager::SelectedHeldPresets() const
{
    std::vector<PresetRecord> held;
    for (const std::string& uuid : m_pModel->GetSelectedPresets()) {
        PresetRecord preset;
        if (FindKnownPreset(uuid, preset))
            held.push_back(std::move(preset));
    }
    return held;
}

void CQuorvelPresetManager::ShowExportDialog()
{
    if (!m_upExportDialog)
        return;
    const std::vector<PresetRecord> held = SelectedHeldPresets();
    // Counts the presets found, not the ones selected: with three selected and two unknown, one is
    // left and the single-preset dialog opens. With none, no dialog opens.
    if (held.size() == 1) {
        m_upExportDialog->SetDefaultFileName(held.front().preset_metadata.m_sName);
        ShowDialog(m_upExportDialog.get());
    } else if (held.size() > 1) {
        ShowDialog(m_upBundleDialog.get());
    }
}

void CQuorvelPresetManager::ShowPackExportDialog()
{
    if (m_upPackDialog && !SelectedHeldPresets().empty())
        ShowDialog(m_upPackDialog.get());
}

void CQuorvelPresetManager::SetImageDialogFolder(const std::string& folder)
{
    if (m_upImageDialog)
        m_upImageDialog->SetDefaultFolder(folder);
}

void CQuorvelPresetManager::SetImportDialogFolder(const std::string& folder)
{
    if (m_upImportDialog)
        m_upImportDialog->SetDefaultFolder(folder);
}

void CQuorvelPresetManager::RememberExportPath(const std::string& path)
{
    // The next single or bundle export then opens in the folder used last.
    m_sLastExportPath = path;
    for (FileDialogOptions* dialog : {m_upExportDialog.get(), m_upBundleDialog.get()})
        if (dialog != nullptr)
            dialog->SetDefaultFolder(FolderOf(path));
}

// ------------------------------------------------------------------ operations

bool CQuorvelPresetManager::FindKnownPreset(const std::string& uuid, PresetRecord& record) const
{
    // A record that was not filled in has an empty uuid, which would equal an empty request below
    // and pass as found.
    if (uuid.empty())
        return false;
    record = m_pCollection->FindPreset(uuid, m_upAccess.get());
    // The look-up returns a record either way; only a matching uuid shows that it is the preset
    // asked for.
    return record.preset_metadata.m_sUuid == uuid;
}

void CQuorvelPresetManager::TrashLegacyUserPreset(const std::string& uuid)
{
    // Callers write or remove the preset under its current extension, so the old-format file must
    // go too, or one uuid would have two files. It is moved to the trash, not erased.
    const std::string legacy = UserPresetFilePath(uuid, CQuorvelPresetCollection::kLegacyPresetExtension);
    if (!legacy.empty() && m_OS.provider->PathExists(legacy))
        m_OS.provider->MoveToTrash(legacy, nullptr, false);
}

// Moves the record out, so the caller must not use it afterwards. That is why the callers make
// this their last step with it.
void CQuorvelPresetManager::WriteUserPreset(PresetRecord& record, const std::string& path)
{
    std::vector<PresetRecord> list;
    list.push_back(std::move(record));
    WritePresetFileAt(list, path);
}

void CQuorvelPresetManager::SaveUserPreset(const PresetDescriptor& metadata)
{
    // Only a safe uuid names a file: anything else writes and moves nothing.
    const std::string path = UserPresetFilePath(metadata.m_sUuid, CQuorvelPresetCollection::kPresetExtension);
    if (path.empty())
        return;
    PresetRecord record;
    record.process_state = NewProcessStateFromModel(*m_upAccess);
    record.preset_metadata = metadata;
    record.plugin_metadata.id = ModuleFourCharacterId();
    PluginMetadataFromBuild(record.plugin_metadata);
    // Set after the metadata is copied, so a preset saved here is a user preset whatever the
    // request said.
    record.preset_metadata.m_bUserPreset = true;
    TrashLegacyUserPreset(metadata.m_sUuid);
    WriteUserPreset(record, path);
    // The model's state has just been captured for the file, so it counts as unmodified again.
    m_pControllable->SetPresetModified(false);
    // SetSearchTerms tests this counter to choose between a rescan and a plain search. This
    // manager rescans right away.
    BumpPresetChangeCounter(m_iChangeCount);
    StartPresetRescan();
}

void CQuorvelPresetManager::SaveUserPresetFromMap()
{
    const PresetMetadataMap map = m_pModel->GetPresetMetadata();
    PresetDescriptor metadata;
    // A map without a uuid, or whose numbers are not numbers, saves nothing.
    if (FirstValue(map, "UUID").empty() || !PresetDescriptorFromMap(metadata, map))
        return;
    metadata.m_sUuid = FirstValue(map, "UUID");
    SaveUserPreset(metadata);
}

void CQuorvelPresetManager::DeleteUserPresets()
{
    const std::vector<std::string> uuids = m_pModel->TakeRequestNamesC();
    // Read once before the loop, because the loop itself may clear the default.
    const std::string defaultUuid = m_pModel->GetDefaultPresetUuid();
    bool handled = false;
    for (const std::string& uuid : uuids) {
        const std::string path = UserPresetFilePath(uuid, CQuorvelPresetCollection::kPresetExtension);
        if (path.empty())
            continue;
        // The old-format file is tried only if there is no file with the current extension.
        if (m_OS.provider->PathExists(path))
            m_OS.provider->MoveToTrash(path, nullptr, false);
        else
            TrashLegacyUserPreset(uuid);
        // A preset that is not the user's can have a user file holding just its edited metadata.
        // Trashing that file leaves the preset itself, so it stays the default. The collection can
        // still answer here, as the rescan comes later.
        if (uuid == defaultUuid && IsUserPreset(m_pCollection->GetPresetEntry(uuid)))
            m_pControllable->SetDefaultPreset(std::string());
        // Set for each usable uuid, even if no file was found; a list with none causes no rescan.
        handled = true;
    }
    if (handled) {
        BumpPresetChangeCounter(m_iChangeCount);
        StartPresetRescan();
    }
}

void CQuorvelPresetManager::LoadPreset()
{
    PresetRecord preset;
    // A record may hold metadata without a state, and then there is nothing to load.
    if (!FindKnownPreset(m_pModel->GetCurrentPresetUuid(), preset) || !preset.process_state)
        return;
    m_pControllable->SetDisregardLocks(false);
    m_pControllable->SetCurrentPresetUuid(preset.preset_metadata.m_sUuid);
    ApplyProcessStateRecord(*preset.process_state, *m_upAccess);
    m_pControllable->SetDisregardLocks(true);
    // Comes after the state is applied, so that any change to the flag made on the way does not
    // stay.
    m_pControllable->SetPresetModified(false);
}

void CQuorvelPresetManager::UpdatePresetMetadata()
{
    for (const PresetDescriptor& edit : m_pModel->GetRequestDescriptors2()) {
        const std::string path = UserPresetFilePath(edit.m_sUuid, CQuorvelPresetCollection::kPresetExtension);
        PresetRecord preset;
        if (path.empty() || !FindKnownPreset(edit.m_sUuid, preset))
            continue;
        PresetDescriptor& metadata = preset.preset_metadata;
        // An edit's empty image key keeps the image.
        TakeEditableMetadata(metadata, edit,
                             edit.m_sImageKey.empty() ? std::nullopt : std::optional<std::string>(edit.m_sImageKey));
        metadata.m_fRank = edit.m_fRank;
        metadata.m_bPinned = edit.m_bPinned;
        metadata.m_setTags = edit.m_setTags;
        // The collection gets the record with its state; the removal below affects only the copy
        // that is written to disk.
        m_pCollection->ReplacePreset(preset, m_upAccess.get());
        // For a preset that is not the user's, the file stores only the edited metadata, not a
        // second copy of its state.
        if (!metadata.m_bUserPreset)
            preset.process_state.reset();
        TrashLegacyUserPreset(edit.m_sUuid);
        PublishPresetList();
        WriteUserPreset(preset, path);
    }
}

void CQuorvelPresetManager::UpdatePresetMetadataFromMaps()
{
    for (const PresetMetadataMap& map : m_pModel->GetRequestTagMaps()) {
        const std::string uuid = FirstValue(map, "UUID");
        const std::string path = UserPresetFilePath(uuid, CQuorvelPresetCollection::kPresetExtension);
        PresetRecord preset;
        if (path.empty() || !FindKnownPreset(uuid, preset))
            continue;
        // The map's fields over the preset's; a number that is not one refuses the map.
        PresetDescriptor edit = preset.preset_metadata;
        // The edit starts as a copy of the preset's metadata, so a refused map leaves the preset
        // and the files untouched.
        if (!PresetDescriptorFromMap(edit, map))
            continue;
        PresetDescriptor& metadata = preset.preset_metadata;
        TakeEditableMetadata(metadata, edit, MapImageKey(map));
        metadata.m_fRank = edit.m_fRank;
        metadata.m_setTags = edit.m_setTags;
        m_pCollection->ReplacePreset(preset, m_upAccess.get());
        // Unlike UpdatePresetMetadata, the state is dropped only if the map also asks for metadata
        // alone.
        if (!metadata.m_bUserPreset && FirstValue(map, "Type") == "Meta Data Only")
            preset.process_state.reset();
        TrashLegacyUserPreset(uuid);
        PublishPresetList();
        WriteUserPreset(preset, path);
    }
}

void CQuorvelPresetManager::OpenImportFile()
{
    // A running search writes m_vResultList, which is rebuilt below.
    JoinWorker();
    const std::string path = m_pModel->GetRequestText();
    m_vPendingImports.clear();
    const std::string extension = Extension(path);
    // The extension alone picks the reader, and the comparison is exact. Old formats are read as
    // legacy presets and converted; anything else goes to the current reader.
    if (extension == CQuorvelPresetCollection::kLegacyPresetExtension || extension == "quorvelbundle") {
        std::vector<CQuorvelLegacyPreset> legacy;
        // A file that does not read whole offers nothing.
        if (ReadLegacyPresetFile(legacy, path, m_upAccess.get())) {
            for (const CQuorvelLegacyPreset& item : legacy) {
                // An item that cannot be converted gives null and is left out; the others are
                // still offered.
                if (std::unique_ptr<PresetRecord> record = PresetRecordFromLegacy(item, m_upAccess.get()))
                    m_vPendingImports.emplace_back(*record, m_upAccess.get());
            }
        }
    } else if (!ReadPresetFileAt(m_vPendingImports, path, m_upAccess.get())) {
        // A failed read may have filled part of the list, so it is emptied.
        m_vPendingImports.clear();
    }
    m_vResultList.clear();
    std::vector<std::string> existing;
    for (const PresetRecord& pending : m_vPendingImports) {
        const std::string& uuid = pending.preset_metadata.m_sUuid;
        m_vResultList.push_back(uuid);
        PresetRecord found;
        if (FindKnownPreset(uuid, found))
            existing.push_back(uuid);
    }
    // Sends all the uuids and those already known. Request 19 then writes under the same uuids,
    // while 18 gives the known ones new uuids first. A file that could not be read sends two empty
    // lists.
    m_pControllable->RequestWithNamesEF(m_vResultList, existing);
}

void CQuorvelPresetManager::ImportPendingAsCopies()
{
    std::vector<std::string> uuids;
    for (PresetRecord& pending : m_vPendingImports) {
        PresetRecord found;
        // Only a clash gets a new uuid: if A is known and B is not, A is renamed and B keeps its
        // own.
        if (FindKnownPreset(pending.preset_metadata.m_sUuid, found))
            pending.preset_metadata.m_sUuid = m_OS.provider->NewUuid();
        uuids.push_back(pending.preset_metadata.m_sUuid);
    }
    // The second list is empty because the clashes have just been removed. The names go out before
    // the import so that the receiver has the new uuids.
    m_pControllable->RequestWithNamesEF(uuids, {});
    ImportPending();
}

void CQuorvelPresetManager::ImportPending()
{
    for (const PresetRecord& pending : m_vPendingImports) {
        const std::string& uuid = pending.preset_metadata.m_sUuid;
        const std::string path = UserPresetFilePath(uuid, CQuorvelPresetCollection::kPresetExtension);
        if (path.empty())
            continue;
        TrashLegacyUserPreset(uuid);
        // WriteUserPreset moves its record away, so a copy is written and the pending list stays
        // whole.
        PresetRecord copy(pending, m_upAccess.get());
        WriteUserPreset(copy, path);
    }
    BumpPresetChangeCounter(m_iChangeCount);
    StartPresetRescan();
    m_pControllable->Request20();
}

void CQuorvelPresetManager::SetSearchTerms(bool terms)
{
    // The search job reads these lists without a lock, so it must end before either is replaced.
    JoinWorker();
    // Only one list changes; the other keeps its last value, and the next search uses both.
    if (terms)
        m_vSearchTerms = m_pModel->GetRequestNamesA();
    else
        m_vFilterTags = m_pModel->GetRequestNamesB();
    // A rescan comes first if the counter reports changed files. With no change and no loaded
    // collection nothing starts, and the stored terms wait for a later search.
    if (TakePresetChangeCounter(m_iChangeCount))
        StartPresetRescan();
    else if (m_pCollection->IsLoaded())
        StartPresetSearch();
}

void CQuorvelPresetManager::ApplyDefaultPreset()
{
    PresetRecord preset;
    if (FindKnownPreset(m_pModel->GetDefaultPresetUuid(), preset) && preset.process_state)
        ApplyPresetToModel(preset, *m_upAccess);
    // Sent even if there is no default to apply, so that the mark in the list matches the model.
    PublishPresetList();
}

void CQuorvelPresetManager::ImportFileChosen(const std::string& path)
{
    // An empty path stands for a cancelled dialog.
    if (path.empty() || !m_OS.provider->PathExists(path))
        return;
    SetImportDialogFolder(FolderOf(path));
    // Nothing is imported yet: the path is handed on, and OpenImportFile takes its path from the
    // model when request 16 comes.
    m_pControllable->RequestWithText(path);
}

void CQuorvelPresetManager::ExportFileChosen(const std::string& path, bool packMode)
{
    // Only an empty path is refused; the file of a save panel need not exist yet.
    if (path.empty())
        return;
    RememberExportPath(path);
    std::string creator;
    if (CQuorvelSettings* settings = m_pHubModel != nullptr ? m_pHubModel->GetSettings() : nullptr)
        creator = settings->GetPresetCollectionSetting(kCreatorSetting).GetString();
    std::vector<PresetRecord> exported;
    for (const std::string& uuid : m_pModel->GetSelectedPresets()) {
        PresetRecord preset;
        if (!FindKnownPreset(uuid, preset))
            continue;
        // Changes the exported copy only; the collection keeps the creator it had. Without
        // settings the name is empty.
        preset.preset_metadata.m_sCreator = creator;
        exported.push_back(std::move(preset));
    }
    // A path ending in ".mrv" becomes a pack only if packMode and kPackExport are set as well;
    // otherwise the presets are written unchanged.
    const bool bPack = kPackExport && packMode && fs::path(path).extension() == ".mrv";
    // Must come before the write, since it sets the collection name that goes into the file.
    const bool bMoved = bPack && MakePackCopies(exported, path);
    if (!exported.empty())
        WritePresetFileAt(exported, path);
    if (bMoved)
        StartPresetRescan();
}

bool CQuorvelPresetManager::MakePackCopies(std::vector<PresetRecord>& exported, const std::string& path)
{
    // The file name without its extension names the collection: "/a/Warm.mrv" gives "Warm".
    const std::string pack = fs::path(path).stem().string();
    bool bMoved = false;
    for (PresetRecord& preset : exported) {
        preset.preset_metadata.m_sCollection = pack;
        const std::string user =
            UserPresetFilePath(preset.preset_metadata.m_sUuid, CQuorvelPresetCollection::kPresetExtension);
        if (!user.empty() && m_OS.provider->PathExists(user)) {
            m_OS.provider->MoveToTrash(user, nullptr, false);
            // Reported so that the caller rescans only when a user file has left its folder.
            bMoved = true;
        }
    }
    return bMoved;
}

void CQuorvelPresetManager::SearchFinished()
{
    // Reached after the handler has joined the worker, so the tags and pending names are read
    // without a lock.
    std::vector<PresetDescriptor> list = ListedPresets();
    MarkDefaultPreset(list);
    m_pControllable->SetRequestNamesG(std::vector<std::string>(m_setSearchTags.begin(), m_setSearchTags.end()));
    m_pControllable->RequestWithDescriptors(list);
    m_pControllable->SetRequestNamesD(m_vResultList, false);
    // Emptied once sent, or the next search would take the same names in again.
    m_vResultList.clear();
}

void CQuorvelPresetManager::ImageFileChosen(const std::string& path)
{
    if (path.empty() || !m_OS.provider->PathExists(path))
        return;
    SetImageDialogFolder(FolderOf(path));
    std::string bytes;
    if (!ReadPresetFileBytes(path, bytes))
        return;
    m_vImageBytes.assign(bytes.begin(), bytes.end());
    // A PNG file has the letters "PNG" at bytes 1 to 3, after one non-text byte. The content
    // decides, so another image renamed to ".png" is not stored.
    if (bytes.size() < 4 || bytes.compare(1, 3, "PNG") != 0)
        return;
    m_pControllable->RequestWithName(StoreImage(m_vImageBytes));
}

std::vector<PresetDescriptor> CQuorvelPresetManager::ListedPresets() const
{
    // Returns a copy made under the lock, so the caller can walk or change it while a search
    // replaces the original.
    std::lock_guard<std::mutex> lock(m_ListedLock);
    return m_vListedPresets;
}

void CQuorvelPresetManager::PublishPresetList()
{
    std::vector<PresetDescriptor> list = ListedPresets();
    MarkDefaultPreset(list);
    m_pControllable->RequestWithDescriptors(list);
}

void CQuorvelPresetManager::MarkDefaultPreset(std::vector<PresetDescriptor>& list)
{
    if (m_pModel == nullptr || list.empty())
        return;
    const std::string defaultUuid = m_pModel->GetDefaultPresetUuid();
    // Writes the flag on each entry, so a former default loses its mark in the same pass.
    for (PresetDescriptor& descriptor : list)
        descriptor.m_bSecondFlag = descriptor.m_sUuid == defaultUuid;
}

void CQuorvelPresetManager::SendPresetListToHost()
{
    if (m_pHubModel == nullptr || m_pHubModel->GetHostMode() != 5)
        return;
    Quorvel::Data::LegacyPreset::PluginPresetList list;
    list.set_plugin_id(ModuleFourCharacterId());
    list.set_selected_in_plugin_uuid(m_pHubModel->GetCurrentPresetUuid());
    // Takes the descriptors the model holds, not m_vListedPresets, so the default marks set on
    // published copies are not added here.
    for (const PresetDescriptor& descriptor : m_pHubModel->GetRequestDescriptors())
        *list.add_presets() = PresetMetadataToMessage(PresetMetadataRecordFromDescriptor(descriptor));
    Envelope message;
    message.mutable_payload()->PackFrom(list);
    m_pHubModel->SendToCompanionApplication(message);
}

// ------------------------------------------------------------------ the model's look-ups

void CQuorvelPresetManager::CheckPresetModified()
{
    if (!m_upAccess)
        return;
    // m_pHubModel needs no check of its own, because m_upAccess is created only when it is set.
    const std::string uuid = m_pHubModel->GetCurrentPresetUuid();
    PresetRecord preset;
    if (!FindKnownPreset(uuid, preset) || !preset.process_state)
        return;
    const Quorvel::Snapshot snapshot = NewSnapshotFromModel(*m_upAccess);
    if (!snapshot.processState)
        return;
    bool lenient = false;
    if (preset.process_state->processDetails) {
        // Remembered for a more tolerant comparison, then cleared in the preset, so the marker
        // itself cannot count as a difference from the live state.
        lenient = preset.process_state->processDetails->translated_from_old_format;
        preset.process_state->processDetails->translated_from_old_format = false;
    }
    const int32_t result = CompareProcessStates(*preset.process_state, *snapshot.processState, *m_upAccess, lenient);
    // Zero means the two states match; any other result marks the preset as modified.
    m_pHubModel->SetPresetModified(result != 0);
}

void CQuorvelPresetManager::DeleteUserPresetsOfList(const std::string& pack)
{
    m_pCollection->DeleteUserPresetsOfList(pack);
}

PresetDescriptor CQuorvelPresetManager::FindPresetEntry(const std::string& key)
{
    // An empty key gets a blank descriptor without asking the collection.
    return key.empty() ? PresetDescriptor() : m_pCollection->GetPresetEntry(key);
}

std::set<std::string> CQuorvelPresetManager::FindPresetEntries(const std::string& key)
{
    // An idle manager has no model to check the sub-plug-ins against: none.
    return key.empty() ? std::set<std::string>() : m_pCollection->GetPresetSubPluginIds(m_upAccess.get(), key);
}
