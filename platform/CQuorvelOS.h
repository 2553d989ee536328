#pragma once
// A small handle that owns one platform provider. Build it where a service is
// needed, call through `provider`, let it go out of scope.

#include <memory>
#include <string>

#include "platform/IQuorvelOSAPIProvider.h"

class CQuorvelOS {
 public:
  CQuorvelOS();
  // For tests that stand a fake provider in for the system.
  explicit CQuorvelOS(std::unique_ptr<IQuorvelOSAPIProvider> ownProvider);
  virtual ~CQuorvelOS();

  CQuorvelOS(const CQuorvelOS&) = delete;
  CQuorvelOS& operator=(const CQuorvelOS&) = delete;

  virtual std::string GetFirstFolder(PluginKind kind);
  virtual QuorvelStringList GetFolders(PluginKind kind);
  virtual QuorvelStringList GetPluginFolders(PluginKind kind);
  virtual std::string GetBundleExtension(PluginKind kind);
  virtual bool IsPointOnScreen(float x, float y);

  std::unique_ptr<IQuorvelOSAPIProvider> provider;
};
