#pragma once
// The description of one file dialog that the preset manager fills and the
// platform's open and save panels read. The platform answers the panel and
// calls the completion once, when the panel closes, with the chosen path (an
// empty one when the user cancels) and the context.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IQuorvelOSAPIProvider;

class CQuorvelOSFileDialogFileType {
public:
    CQuorvelOSFileDialogFileType(std::string extension, std::string description)
        : m_sExtension(std::move(extension)), m_sDescription(std::move(description))
    {
    }
    std::string GetExtension() const { return m_sExtension; }
    std::string GetDescription() const { return m_sDescription; }

private:
    std::string m_sExtension;  // without the dot
    std::string m_sDescription;
};

using FileDialogFileTypes = std::vector<std::shared_ptr<CQuorvelOSFileDialogFileType>>;

class FileDialogOptions {
public:
    using Completion = void (*)(const std::string& path, void* context);
    static constexpr int32_t kOpenPanel = 0;
    static constexpr int32_t kSavePanel = 1;

    // Asks the platform for a panel of the kind (other kinds get none) and
    // whether panels are shown from a worker thread. The provider outlives
    // the record.
    FileDialogOptions(Completion completion, void* context, int32_t kind, IQuorvelOSAPIProvider& platform);
    FileDialogOptions(const FileDialogOptions&) = delete;
    FileDialogOptions& operator=(const FileDialogOptions&) = delete;
    // Gives the panel back to the platform.
    ~FileDialogOptions();

    // Hands the record to the platform's panel; without a panel nothing
    // happens and no completion follows.
    void Show();

    void SetTitle(const std::string& title) { m_sTitle = title; }
    void SetDefaultFileName(const std::string& name) { m_sDefaultFileName = name; }
    void SetDefaultFolder(const std::string& folder) { m_sDefaultFolder = folder; }
    void SetExtensionHidden(bool hidden) { m_bExtensionHidden = hidden; }
    void SetFileTypes(const FileDialogFileTypes& types) { m_vFileTypes = types; }

    Completion GetCompletion() const { return m_pCompletion; }
    void* GetContext() const { return m_pContext; }
    std::string GetTitle() const { return m_sTitle; }
    std::string GetDefaultFileName() const { return m_sDefaultFileName; }
    std::string GetDefaultFolder() const { return m_sDefaultFolder; }
    bool GetExtensionHidden() const { return m_bExtensionHidden; }
    FileDialogFileTypes GetFileTypes() const { return m_vFileTypes; }
    int32_t GetKind() const { return m_iKind; }
    void* GetPanel() const { return m_pPanel; }
    int32_t GetPanelLeft() const { return m_iPanelLeft; }
    int32_t GetPanelTop() const { return m_iPanelTop; }
    bool IsShownFromWorkerThread() const { return m_bWorkerThread; }
    bool IsSheet() const { return m_bAsSheet; }
    void* GetParentView() const { return m_pParentView; }

private:
    Completion m_pCompletion;
    void* m_pContext;
    std::string m_sTitle;
    std::string m_sDefaultFileName;
    std::string m_sDefaultFolder;
    bool m_bExtensionHidden = false;
    FileDialogFileTypes m_vFileTypes;
    IQuorvelOSAPIProvider& m_Platform;
    void* m_pPanel = nullptr;
    int32_t m_iKind;
    int32_t m_iPanelLeft = -1;
    int32_t m_iPanelTop = -1;
    bool m_bWorkerThread = false;
    bool m_bAsSheet = false;
    void* m_pParentView = nullptr;
};
