#pragma once
// The per-instance preset agent: serves the model's preset requests (save,
// load, delete, metadata edits, import, default preset), runs rescans and
// searches on one worker thread and brings their ends back to the hub's owner
// thread as notices it posts to itself through the model's hub.
//
// Threads: requests and notices run on the thread that raised them (the hub's
// owner); neither takes the instance lock, since the owner joins the worker
// while holding it. The worker touches only the collection, the search lists
// and the hub's post. The worker handle has its own lock: another instance's
// refresh may start or join it from another thread.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/CQuorvelController.h"
#include "core/CQuorvelCustomNotifyHub.h"
#include "core/CQuorvelModelTypes.h"
#include "core/CQuorvelObserver.h"
#include "core/HubRegistration.h"
#include "core/ModuleHooks.h"
#include "engine/QuorvelEngineConfig.h"
#include "platform/CQuorvelOS.h"
#include "presets/CQuorvelPresetCollection.h"
#include "presets/FileDialogOptions.h"
#include "presets/PresetRecord.h"

class CQuorvelModel;
class CQuorvelModelControllable;
class CQuorvelModelPresetAccess;
class CQuorvelModelWithEngine;

enum PresetManagerNoticeCode : int32_t {
    kImportFileChosen = 0,
    kExportFileChosen = 2,
    kSearchFinished = 3,
    kRefreshRequested = 4,
    kRescanFinished = 5,
    kImageFileChosen = 6,
};

class CQuorvelPresetManager : public IQuorvelPresetManager, public IQuorvelPresetCollectionClient {
public:
    // The hub of an engine-backed model; any other hub leaves the manager idle.
    explicit CQuorvelPresetManager(CQuorvelModelHub* hub);

    // The platform the file dialogs go through and the clock that dates the
    // bundle's default name, for managers made from now on; null: the
    // system's. Tests stand fakes in here.
    using DialogPlatformFactory = std::unique_ptr<CQuorvelOS> (*)();
    using DialogClock = std::time_t (*)();
    static void SetDialogPlatform(DialogPlatformFactory factory, DialogClock clock);
    CQuorvelPresetManager(const CQuorvelPresetManager&) = delete;
    CQuorvelPresetManager& operator=(const CQuorvelPresetManager&) = delete;
    ~CQuorvelPresetManager();

    // Two sides, so that detaching as observer and as controller stay apart.
    CQuorvelObserver& Observer() { return m_ObserverSide; }
    CQuorvelController& Controller() { return m_ControllerSide; }

    void CheckPresetModified() override;
    void StartPresetRescan() override;
    // The first manager of the process rescans the preset folders; a later
    // one takes the refresh its registration asked for. Called once its
    // effect is fully built: the worker posts to the effect's hub.
    void Start();
    void DeleteUserPresetsOfList(const std::string& pack) override;
    PresetDescriptor FindPresetEntry(const std::string& key) override;
    std::set<std::string> FindPresetEntries(const std::string& key) override;

    void StartPresetSearch();
    void StartRefresh() override;
    // False when the notice was refused (a text over 511 bytes) or the ring was full.
    bool PostPresetManagerNotice(int32_t code, const std::string& text);
    void JoinWorker();
    // Before detaching from another thread than the hub's owner: no notice
    // runs any more once this returns.
    void StopHandlingNotices();

    int32_t GetHandlerId() const { return m_iHandlerId; }
    bool IsRefreshPending() const { return m_bRefreshPending.load(); }
    const std::vector<PresetRecord>& PendingImports() const { return m_vPendingImports; }
    const std::string& LastExportPath() const { return m_sLastExportPath; }

    // Where the dialogs start: the folder of the image or import file just
    // chosen; both export dialogs start in the folder of the last export.
    void SetImageDialogFolder(const std::string& folder);
    void SetImportDialogFolder(const std::string& folder);
    void RememberExportPath(const std::string& path);
    CQuorvelModelPresetAccess* Access() const { return m_upAccess.get(); }

    // Export as a preset pack ("mrv"): each copy joins the collection named
    // after the file, and the user's own file of its uuid goes to the Trash;
    // true when one went. The export takes this road only with the pack
    // switch (on in the switched-on tree) and the module's pack mode both on.
    static constexpr bool kPackExport = QuorvelEngineConfig::kSwitchedOn;
    bool MakePackCopies(std::vector<PresetRecord>& exported, const std::string& path);
    // The export dialogs' completion, on the hub's owner thread: the selected
    // presets to `path`. `packMode` is the module's pack hook, which answers
    // false in every module; the tests pass true.
    void ExportFileChosen(const std::string& path, bool packMode = Quorvel::ModuleHookPresetFlag());

private:
    class ObserverSide final : public CQuorvelObserver {
    public:
        explicit ObserverSide(CQuorvelPresetManager& manager) : m_Manager(manager) {}
        bool OnNotify(std::uint32_t bits) override { return m_Manager.PresetManagerOnNotify(bits); }
        void OnAttached(CQuorvelObservable* observable) override { m_Manager.AttachedToObservable(observable); }
        void OnDetached() override { m_Manager.DetachedFromObservable(); }

    private:
        CQuorvelPresetManager& m_Manager;
    };
    class ControllerSide final : public CQuorvelController {
    public:
        explicit ControllerSide(CQuorvelPresetManager& manager) : m_Manager(manager) {}
        void OnAttached(CQuorvelControllable* controllable) override { m_Manager.AttachedToControllable(controllable); }
        void OnDetached() override { m_Manager.DetachedFromControllable(); }

    private:
        CQuorvelPresetManager& m_Manager;
    };

    enum class Job { kRescan, kSearch, kRefresh, kShowDialog };

    bool PresetManagerOnNotify(std::uint32_t bits);
    void AttachedToObservable(CQuorvelObservable* observable);
    void DetachedFromObservable();
    void AttachedToControllable(CQuorvelControllable* controllable);
    void DetachedFromControllable();
    bool PresetOperationHandler(HubMessage* message);

    void StartWorker(Job job, FileDialogOptions* dialog = nullptr);
    static void* WorkerEntry(void* argument);
    void RunJob(Job job);

    // --- file dialogs
    void BuildDialogs();
    template <int32_t Code>
    static void DialogClosed(const std::string& path, void* context);
    void ShowDialog(FileDialogOptions* dialog);
    void ShowImageDialog() { ShowDialog(m_upImageDialog.get()); }
    void ShowImportDialog() { ShowDialog(m_upImportDialog.get()); }
    void ShowExportDialog();
    void ShowPackExportDialog();
    std::vector<PresetRecord> SelectedHeldPresets() const;

    // --- operations
    void RunRequest(int32_t code);
    void SaveUserPreset(const PresetDescriptor& metadata);
    void SaveUserPresetFromMap();
    void DeleteUserPresets();
    void LoadPreset();
    void UpdatePresetMetadata();
    void UpdatePresetMetadataFromMaps();
    void OpenImportFile();
    void ImportPendingAsCopies();
    void ImportPending();
    void SetSearchTerms(bool terms);
    void ApplyDefaultPreset();
    void ImportFileChosen(const std::string& path);
    void SearchFinished();
    void ImageFileChosen(const std::string& path);
    void WriteUserPreset(PresetRecord& record, const std::string& path);
    void TrashLegacyUserPreset(const std::string& uuid);
    // This manager's last search; the collection's list may already hold
    // another instance's, whose search ran after it.
    std::vector<PresetDescriptor> ListedPresets() const;
    void PublishPresetList();
    void MarkDefaultPreset(std::vector<PresetDescriptor>& list);
    void SendPresetListToHost();
    // The preset of the uuid, or false when the collection has none.
    bool FindKnownPreset(const std::string& uuid, PresetRecord& record) const;

    CQuorvelOS m_OS;
    std::mutex m_WorkerLock;
    QuorvelThread* m_pWorker = nullptr;
    std::atomic<std::thread::id> m_WorkerThread{};
    Job m_eJob = Job::kRescan;
    FileDialogOptions* m_pShowing = nullptr;

    QuorvelBytes m_vImageBytes;
    CQuorvelModelHub* m_pHub;
    CQuorvelPresetCollection* m_pCollection;
    std::string m_sLastExportPath;
    CQuorvelModel* m_pModel = nullptr;
    CQuorvelModelControllable* m_pControllable = nullptr;
    CQuorvelModelWithEngine* m_pHubModel;
    std::unique_ptr<CQuorvelModelPresetAccess> m_upAccess;
    std::vector<std::string> m_vSearchTerms;
    std::vector<std::string> m_vFilterTags;
    std::vector<std::string> m_vResultList;
    std::set<std::string> m_setSearchTags;
    // Written by the search worker; requests publish it without joining.
    mutable std::mutex m_ListedLock;
    std::vector<PresetDescriptor> m_vListedPresets;
    std::vector<PresetRecord> m_vPendingImports;
    int32_t m_iChangeCount = -1;
    std::atomic<bool> m_bRefreshPending{false};
    std::atomic<bool> m_bDeferRefresh{false};
    std::atomic<bool> m_bRefreshOnStart{false};
    // The dialogs' platform outlives the dialogs, which give their panels back to it.
    std::unique_ptr<CQuorvelOS> m_upDialogOS;
    std::unique_ptr<FileDialogOptions> m_upImageDialog;
    std::unique_ptr<FileDialogOptions> m_upImportDialog;
    std::unique_ptr<FileDialogOptions> m_upExportDialog;
    std::unique_ptr<FileDialogOptions> m_upBundleDialog;
    std::unique_ptr<FileDialogOptions> m_upPackDialog;  // only with preset packs
    HubRegistrationPtr m_upRegistration;
    // The registration's id, kept apart: the worker reads it while the close
    // releases the registration on another thread.
    int32_t m_iHandlerId = -1;
    ObserverSide m_ObserverSide{*this};
    ControllerSide m_ControllerSide{*this};
};
