// A test bundle that reports the folders it finds for itself, so the rule is
// checked on a real bundle layout rather than on the test executable.
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/CQuorvelOS.h"

// which: 0 the bundle folder, 1 its Resources folder. Returns the length
// written, or -1 when the answer does not fit.
extern "C" __attribute__((visibility("default"))) int32_t ownFolder(int32_t which, char* out, int32_t size) {
  CQuorvelOS os;
  const std::string folder = which == 0 ? os.provider->GetOwnBundleFolder() : os.provider->GetOwnResourcesFolder();
  if (size <= 0 || folder.size() >= static_cast<size_t>(size)) return -1;
  std::memcpy(out, folder.c_str(), folder.size() + 1);
  return static_cast<int32_t>(folder.size());
}
