/*
 * Finds the file a code address was loaded from, and locates, loads, calls and unloads bundle
 * libraries. Address lookups all go through GetModulePathOfAddress, which asks dladdr. Loading
 * resolves a path with GetBundleExecutablePath and hands the caller a dlopen handle; symbol lookup
 * and the entry call take that handle until UnloadBundleLibrary gives it back. No state is kept
 * between calls.
 */
#include "platform/QuorvelModule.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/QuorvelPath.h"

namespace {

// Its address lies in whichever image this file is linked into, so dladdr on it names that image.
void OwnModuleMarker() {}

// Purely textual apart from the working directory: symlinks stay unresolved, and "/a/./b//c/../d/"
// becomes "/a/b/d".
std::string StandardisedPath(const std::string& path) {
  std::error_code error;
  std::filesystem::path p(path);
  if (p.is_relative()) {
    const std::filesystem::path cwd = std::filesystem::current_path(error);
    if (!error) p = cwd / p;
  }
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string MainExecutablePath() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : StandardisedPath(exe.string());
}

}  // namespace

std::string GetModulePathOfAddress(const void* address) {
  Dl_info info{};
  if (address != nullptr && ::dladdr(address, &info) != 0 && info.dli_fname != nullptr && info.dli_fname[0] != '\0')
    return StandardisedPath(info.dli_fname);
  return MainExecutablePath();
}

std::string GetOwnModulePath() { return GetModulePathOfAddress(reinterpret_cast<const void*>(&OwnModuleMarker)); }

std::string GetModuleBundleName(const void* address, bool cutAtContents) {
  std::string path = GetModulePathOfAddress(address);
  // "/Contents" has nine characters, so a shorter path cannot hold it. The last match counts:
  // "/p/N.vst/Contents/x86_64-linux/N.so" is cut to "/p/N.vst".
  if (cutAtContents && path.size() > 8) {
    const size_t contents = path.rfind("/Contents");
    if (contents != std::string::npos) path.resize(contents);
  }
  // File kind even for a bundle folder, since folder kind would leave the extension in baseName.
  return QuorvelPath(path, QuorvelPath::kKindFile).baseName;
}

std::string GetBundleExecutablePath(const std::string& path) {
  struct stat status {};
  if (path.empty() || ::stat(path.c_str(), &status) != 0) return {};
  if (!S_ISDIR(status.st_mode)) return path;

  // <Name>.<ext>/Contents/x86_64-linux/<Name>.so: a shared object needs no
  // execute bit (libraries are often installed 0644), so the name decides.
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::string name = folder.substr(folder.rfind('/') + 1);  // npos + 1 is 0
  // Only the last extension goes: "My.Plugin.vst3" gives "My.Plugin", while ".vst" leaves nothing
  // and is refused below.
  name = name.substr(0, name.rfind('.'));
  if (name.empty()) return {};
  const std::string candidate = folder + "/Contents/" + kBundleCodeFolder + "/" + name + ".so";
  struct stat codeStatus {};
  if (::stat(candidate.c_str(), &codeStatus) != 0 || !S_ISREG(codeStatus.st_mode)) return {};
  return candidate;
}

// dlopen counts references, so each successful load needs its own unload.
void* LoadBundleLibrary(const std::string& bundlePath) {
  const std::string executable = GetBundleExecutablePath(bundlePath);
  if (executable.empty()) return nullptr;
  return ::dlopen(executable.c_str(), RTLD_NOW | RTLD_LOCAL);
}

bool UnloadBundleLibrary(void* library) { return library != nullptr && ::dlclose(library) == 0; }

void* GetLibrarySymbol(void* library, const std::string& name) {
  // dlsym of a null handle would search the whole process.
  if (library == nullptr || name.empty()) return nullptr;
  return ::dlsym(library, name.c_str());
}

// An entry may itself return 0, so that answer alone does not prove the entry was missing.
int32_t CallBundleEntry(void* library, const std::string& bundlePath) {
  if (bundlePath.empty()) return 0;
  auto entry = reinterpret_cast<QuorvelBundleEntryFunction>(GetLibrarySymbol(library, "bundleEntry"));
  if (entry == nullptr) return 0;
  return entry(bundlePath.c_str());
}
