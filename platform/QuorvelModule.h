#pragma once
// The file of a loaded module, and loading, calling and unloading bundles.
// A bundle is <Name>.<ext>/Contents/x86_64-linux/<Name>.so (+ Contents/Resources,
// Contents/Info.plist).

#include <cstdint>
#include <string>

// The folder inside "Contents" that holds a bundle's code.
inline constexpr const char kBundleCodeFolder[] = "x86_64-linux";

// The file of the image that holds the address, with "." and ".." components
// and doubled separators removed; the main executable's when no image holds it.
std::string GetModulePathOfAddress(const void* address);
// This module's own file (the bundle's .so once linked into one).
std::string GetOwnModulePath();
// Base name of the module holding the address; with cutAtContents the bundle
// folder's (Name.vst/Contents/... gives Name either way).
std::string GetModuleBundleName(const void* address, bool cutAtContents);

// The executable of a bundle: a path that is not a folder is taken as the
// executable itself; for a folder <Name>.<ext>, the regular file
// Contents/x86_64-linux/<Name>.so, execute bit or not. Empty when there is none.
std::string GetBundleExecutablePath(const std::string& path);

// dlopen of the bundle's executable (RTLD_NOW | RTLD_LOCAL); null on failure.
void* LoadBundleLibrary(const std::string& bundlePath);
bool UnloadBundleLibrary(void* library);
// Null for a null library or a missing name.
void* GetLibrarySymbol(void* library, const std::string& name);

// The entry a bundle exports as "bundleEntry": it is given the bundle's folder
// path (NUL-terminated UTF-8), our stand-in for the platform's bundle object.
using QuorvelBundleEntryFunction = int32_t (*)(const char* bundlePath);
// Its answer; 0 when the path is empty or the library has no such entry.
int32_t CallBundleEntry(void* library, const std::string& bundlePath);
