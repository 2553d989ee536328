/*
 * Ties one platform panel to the record's lifetime, with the kind choosing the matching create,
 * run and destroy calls.
 */
#include "presets/FileDialogOptions.h"

#include "platform/IQuorvelOSAPIProvider.h"

FileDialogOptions::FileDialogOptions(Completion completion, void* context, int32_t kind,
                                     IQuorvelOSAPIProvider& platform)
    : m_pCompletion(completion), m_pContext(context), m_Platform(platform), m_iKind(kind)
{
    // Any other kind leaves the panel null, so Show and the destructor return early.
    if (kind == kSavePanel)
        m_pPanel = m_Platform.CreateSaveFileDialog();
    else if (kind == kOpenPanel)
        m_pPanel = m_Platform.CreateOpenFileDialog();
    m_bWorkerThread = m_Platform.GetDialogOptionA();
}

FileDialogOptions::~FileDialogOptions()
{
    if (m_pPanel == nullptr)
        return;
    // A non-null panel means one of the two kinds, so the else is kOpenPanel.
    if (m_iKind == kSavePanel)
        m_Platform.DestroySaveFileDialog(m_pPanel);
    else
        m_Platform.DestroyOpenFileDialog(m_pPanel);
}

void FileDialogOptions::Show()
{
    if (m_pPanel == nullptr)
        return;
    // Passes the record, not the panel, so values set since construction count.
    if (m_iKind == kSavePanel)
        m_Platform.RunSaveFileDialog(this);
    else if (m_iKind == kOpenPanel)
        m_Platform.RunOpenFileDialog(this);
}
