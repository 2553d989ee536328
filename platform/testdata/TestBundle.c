/* A loadable test bundle; with QUORVEL_WITH_BUNDLE_ENTRY it exports the entry
   that CallBundleEntry looks for and answers the length of the path it gets. */
#include <stdint.h>
#include <string.h>

__attribute__((visibility("default"))) int32_t testBundleMarker(void) { return 7; }

#ifdef QUORVEL_WITH_BUNDLE_ENTRY
__attribute__((visibility("default"))) int32_t bundleEntry(const char* bundlePath) {
  return bundlePath == 0 ? -1 : (int32_t)strlen(bundlePath);
}
#endif
