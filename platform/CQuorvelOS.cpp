/*
 * Forwards folder, bundle and screen queries to the one platform provider the handle owns. The
 * default constructor builds the Linux provider, while the other takes over the one it is given.
 */
#include "platform/CQuorvelOS.h"

#include "platform/linux/CQuorvelOSLinux.h"

CQuorvelOS::CQuorvelOS() : provider(std::make_unique<CQuorvelOSLinux>()) {}

CQuorvelOS::CQuorvelOS(std::unique_ptr<IQuorvelOSAPIProvider> ownProvider)
    : provider(std::move(ownProvider)) {}

CQuorvelOS::~CQuorvelOS() = default;

std::string CQuorvelOS::GetFirstFolder(PluginKind kind) {
  QuorvelStringList folders = provider->GetFolders(kind);
  // The check comes first because front() on an empty list is undefined.
  return folders.empty() ? std::string() : folders.front();
}

QuorvelStringList CQuorvelOS::GetFolders(PluginKind kind) { return provider->GetFolders(kind); }

QuorvelStringList CQuorvelOS::GetPluginFolders(PluginKind kind) { return provider->GetPluginFolders(kind); }

std::string CQuorvelOS::GetBundleExtension(PluginKind kind) { return provider->GetBundleExtension(kind); }

bool CQuorvelOS::IsPointOnScreen(float x, float y) { return provider->IsPointOnScreen(x, y); }
