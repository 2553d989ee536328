// Folders of the maker, plug-in folders and bundles, in the XDG layout.
#include <unistd.h>

#include <json/json.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/QuorvelModule.h"
#include "platform/QuorvelPath.h"
#include "platform/linux/CQuorvelOSLinux.h"
#include "platform/linux/QuorvelPlist.h"
#include "platform/linux/QuorvelXdg.h"

namespace {

using namespace QuorvelXdg;

constexpr const char* kMaker = "Quorvel";

// These three helpers end in a slash, and the functions below append names to them directly.
// Dropping it would run the folder and the name together.
std::string UserConfigMaker() { return ConfigHome() + "/" + kMaker + "/"; }
std::string UserDataMaker() { return DataHome() + "/" + kMaker + "/"; }
std::string SystemDataMaker() { return SystemData() + "/" + kMaker + "/"; }

}  // namespace

std::string CQuorvelOSLinux::GetHomeFolder() { return Home(); }

std::string CQuorvelOSLinux::GetDocumentsFolder() {
  // xdg-user-dirs keeps the documents folder in user-dirs.dirs as
  // XDG_DOCUMENTS_DIR="$HOME/…".
  const std::string home = Home();
  // When the file cannot be opened, the loop ends at once and the fallback below is used.
  std::ifstream dirs(ConfigHome() + "/user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=\"";
  while (std::getline(dirs, line)) {
    // Searching backwards from position 0 can match only at the start of the line, so
    // commented-out or indented entries are skipped.
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    const size_t quote = value.find('"');
    if (quote == std::string::npos) break;
    value.resize(quote);
    // The five characters of "$HOME" are replaced: with a home of /home/u, "$HOME/Papers" becomes
    // "/home/u/Papers" and is returned as "/home/u/Papers/".
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    // Only an absolute path is accepted. The first matching line decides: if its value is
    // unusable, the search stops and the fallback applies.
    if (!value.empty() && value.front() == '/') return StripTrailingSlashes(value) + "/";
    break;
  }
  return home + "/Documents/";
}

std::string CQuorvelOSLinux::GetTempFolder() { return "/tmp/"; }

std::string CQuorvelOSLinux::GetPreferencesFilePath(const std::string& name, const std::string& extension) {
  return UserConfigMaker() + name + "." + extension;
}

std::string CQuorvelOSLinux::GetUserMakerFolder() { return UserConfigMaker(); }

std::string CQuorvelOSLinux::GetUserIRFolder() { return UserDataMaker() + "User IRs/"; }

std::string CQuorvelOSLinux::GetOwnBundleFolder() {
  std::string path = GetOwnModulePath();
  // Three cuts lead from the shared object to its bundle: P.vst3/Contents/code/P.so loses the file
  // name, the code folder and Contents, which leaves P.vst3. A path with fewer than three slashes
  // gives an empty string.
  for (int i = 0; i < 3; ++i) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    path.resize(slash);
  }
  return path;
}

std::string CQuorvelOSLinux::GetOwnResourcesFolder() { return GetOwnBundleFolder() + "/Contents/Resources"; }

std::string CQuorvelOSLinux::GetStartupVolumeName() { return "/"; }

// The host's own executable, laid out as a bundle as ours are; a host that is a
// plain executable has no bundle version.
std::string CQuorvelOSLinux::GetHostBundleVersion() {
  // With an error code the call reports failure instead of throwing, and an unreadable link
  // becomes an empty version.
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return QuorvelPlist::BundleVersionOfExecutable(executable.string());
}

std::string CQuorvelOSLinux::GetHostName() {
  char name[256] = {};
  // One byte less than the buffer is offered, so the zeroed last byte still ends a name that was
  // cut off.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string CQuorvelOSLinux::GetUserPresetFolder(const std::string& productName) {
  return UserDataMaker() + "Presets/" + productName + "/";
}

std::string CQuorvelOSLinux::GetFactoryPresetFolder(const std::string& productName) {
  const std::string presets = SystemDataMaker() + "Presets/";
  // An empty product name gives the folder that holds the presets of all products, without a
  // doubled slash.
  return productName.empty() ? presets : presets + productName + "/";
}

std::string CQuorvelOSLinux::GetFactoryProgramFolder(const std::string& productName) {
  return SystemDataMaker() + "Data/Program/" + productName + "/";
}

std::string CQuorvelOSLinux::GetUserProgramFolder(const std::string& productName) {
  return UserDataMaker() + "Program/" + productName + "/";
}

bool CQuorvelOSLinux::CreateUserProgramFolder(const std::string& productName) {
  // CreateFolder also makes missing parents and reports success for a folder that already exists,
  // so this can be called repeatedly.
  return CreateFolder(GetUserProgramFolder(productName));
}

std::string CQuorvelOSLinux::GetDeviceMapFolder() { return SystemDataMaker() + "Device Maps"; }

std::string CQuorvelOSLinux::GetDataFolder() {
  // The system settings file may move the data folder elsewhere.
  std::ifstream file(SystemConfig() + "/" + kMaker + "/settings.json");
  // A missing file, invalid JSON, a root that is not an object, or a path that is empty or not a
  // string all lead to the default at the end.
  if (file) {
    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string errors;
    // The object test must come before the lookup by key, which JsonCpp does not allow on an array
    // or a plain value.
    if (Json::parseFromStream(builder, file, &root, &errors) && root.isObject()) {
      const Json::Value& path = root["Sample library path"];
      if (path.isString() && !path.asString().empty()) {
        std::string folder = path.asString();
        // Both ways out of this function end in a slash. The configured path stands for the whole
        // data folder, so no "Data/" is appended.
        if (folder.back() != '/') folder += "/";
        return folder;
      }
    }
  }
  return SystemDataMaker() + "Data/";
}

QuorvelStringList CQuorvelOSLinux::GetPluginFolders(PluginKind kind) {
  switch (kind) {
    case kPluginKindVST:
      return {Home() + "/.vst", "/usr/local/lib/vst", "/usr/lib/vst"};
    case kPluginKindQSX: {
      const std::string qsx = EnvValue("QUORVEL_QSX_PATH");
      // The variable replaces the default folder and is taken as one path, not as a list separated
      // by colons.
      return {qsx.empty() ? SystemDataMaker() + "QSX" : qsx};
    }
    case kPluginKindVST3:
      return {Home() + "/.vst3", "/usr/local/lib/vst3", "/usr/lib/vst3"};
    default:  // AU, applications, AAX and the DSP platform have no Linux folders
      // A placeholder rather than an empty list: GetFolders and GetFirstFolderOfKind call front(),
      // which needs at least one element.
      return {"N/A"};
  }
}

QuorvelStringList CQuorvelOSLinux::GetFolders(PluginKind kind) {
  QuorvelStringList folders = GetPluginFolders(kind);
  // Only the home folder, first in the list, gets the maker's subfolder: ~/.vst becomes
  // ~/.vst/Quorvel, while the system folders stay as they are. Changing the order in
  // GetPluginFolders would move the suffix to another folder.
  if (kind == kPluginKindVST) folders.front() += "/Quorvel";
  return folders;
}

std::string CQuorvelOSLinux::GetFirstFolderOfKind(PluginKind kind) { return GetFolders(kind).front(); }

std::string CQuorvelOSLinux::GetBundleExtension(PluginKind kind) {
  switch (kind) {
    case kPluginKindVST: return "vst";
    case kPluginKindQSX: return "qsx";
    case kPluginKindAU: return "component";
    case kPluginKindApplication: return "app";
    case kPluginKindVST3: return "vst3";
    case kPluginKindAAX: return "aaxplugin";
    case kPluginKindDSPPlatform: return "vst";
    default: return "N/A";
  }
}

QuorvelStringList CQuorvelOSLinux::GetAllPluginFolders() {
  QuorvelStringList all;
  // This order is also the order of the descriptions in DescribeInstalledPlugins. Kinds without a
  // Linux folder contribute their "N/A" entry, and ListFolderNames returns no names for a folder
  // it cannot open.
  for (PluginKind kind : {kPluginKindVST, kPluginKindVST3, kPluginKindAU, kPluginKindAAX, kPluginKindQSX,
                          kPluginKindApplication}) {
    QuorvelStringList folders = GetFolders(kind);
    all.insert(all.end(), folders.begin(), folders.end());
  }
  return all;
}

std::string CQuorvelOSLinux::FindPluginExecutable(const std::string& pluginName, PluginKind kind) {
  // A plug-in name must not lead the executable search out of its folder.
  if (!IsSinglePathComponent(pluginName)) return {};
  std::string executableFolder;
  // The first folder that holds the bundle's code folder wins, so a copy in the home folder hides
  // one under /usr. Later folders are not tried, even if the chosen one turns out to hold no
  // matching file.
  for (const std::string& folder : GetFolders(kind)) {
    const std::string candidate =
        folder + "/" + pluginName + "." + GetBundleExtension(kind) + "/Contents/" + kBundleCodeFolder + "/";
    if (PathExists(candidate)) {
      executableFolder = candidate;
      break;
    }
  }
  if (executableFolder.empty()) return {};
  const std::string sharedObject = pluginName + ".so";
  for (const std::string& name : ListFolderNames(executableFolder)) {
    if (name == "." || name == "..") continue;
    // VST3 accepts the first entry listed, whatever its name. The other kinds need exactly the
    // plug-in name with ".so".
    if (name == sharedObject || kind == kPluginKindVST3) return executableFolder + name;
  }
  return {};
}

std::string CQuorvelOSLinux::FindQsxBundleFolder(const std::string& pluginName) {
  const std::string executable = FindPluginExecutable(pluginName, kPluginKindQSX);
  if (executable.empty()) return {};
  // The path is shortened as text, without following links: /q/P.qsx/Contents/code/P.so loses its
  // last three parts. Normalising leaves "/q/P.qsx/", hence the stripping of the slash.
  return StripTrailingSlashes((std::filesystem::path(executable) / ".." / ".." / "..").lexically_normal().string());
}

std::string CQuorvelOSLinux::GetProductAndFormat(const std::string& bundleIdentifier) {
  // The first underscore separates product and configuration:
  // "com.quorvel.Foo_VST_AU_Release_VST3" splits into "com.quorvel.Foo" and "VST_AU_Release_VST3"
  // and gives "Foo+VST3". A product name must therefore contain no underscore itself.
  const size_t underscore = bundleIdentifier.find('_');
  if (underscore == std::string::npos) return {};
  const std::string prefix = bundleIdentifier.substr(0, underscore);
  const std::string configuration = bundleIdentifier.substr(underscore + 1);
  static constexpr const char kPrefix[] = "com.quorvel.";
  if (prefix.rfind(kPrefix, 0) != 0) return {};
  // sizeof counts the terminating NUL, so one is taken off: 13 - 1 = 12 characters.
  const std::string product = prefix.substr(sizeof kPrefix - 1);

  // Configurations are compared whole, so the order of the rows does not matter and
  // "VST_AU_Release" cannot catch "VST_AU_Release_VST3". A new build configuration needs its own
  // row, or its bundles are left out of the descriptions.
  static const struct {
    const char* configuration;
    const char* format;
  } kFormats[] = {
      {"VST_AU_Release", "VST"},        {"VST_AU_Protect", "VST"},        {"VST_AU_Debug", "VST"},
      {"VST_AU_Release_VST3", "VST3"},  {"VST_AU_Protect_VST3", "VST3"},  {"VST_AU_Debug_VST3", "VST3"},
      {"VST_AU_Release_AU", "AU"},      {"VST_AU_Protect_AU", "AU"},      {"VST_AU_Debug_AU", "AU"},
      {"VST_AU_Release_QSX", "QSX"},    {"VST_AU_Protect_QSX", "QSX"},    {"VST_AU_Debug_QSX", "QSX"},
      {"RTAS_Release", "RTAS"},         {"RTAS_Protect", "RTAS"},         {"RTAS_Debug", "RTAS"},
      {"TDM_RTAS_Release", "TDM"},      {"TDM_RTAS_Protect", "TDM"},      {"TDM_RTAS_Debug", "TDM"},
      {"GUIPrototype_Release", "GUI"},  {"GUIPrototype_Protect", "GUI"},  {"GUIPrototype_Debug", "GUI"},
      {"AAX_Release", "AAX"},           {"AAX_Protect", "AAX"},           {"AAX_Debug", "AAX"},
      {"Release", "APP"},               {"Debug", "APP"},                 {"Protect", "APP"},
  };
  for (const auto& entry : kFormats)
    if (configuration == entry.configuration) return product + "+" + entry.format;
  return {};
}

namespace {

// The maker's bundles that carry further products of its own format inside,
// by their product and format, with the products they contain.
struct BundleWithFurtherProducts {
  // Must be spelled exactly as GetProductAndFormat builds it, product and format joined by "+".
  const char* productAndFormat;
  const char* contained[2];  // the second may be null
};
constexpr BundleWithFurtherProducts kBundlesWithFurtherProducts[] = {
    {"MoskTevStrip+VST", {"MoskTevInput", "MoskTevOutput"}},
    {"MoskTevDynamics+VST", {"MoskTevDeesser", nullptr}},
};

}  // namespace

std::string CQuorvelOSLinux::DescribeBundle(const std::string& bundlePath) {
  const std::string plist = bundlePath + "/Contents/Info.plist";
  const std::string productAndFormat = GetProductAndFormat(QuorvelPlist::ReadString(plist, "CFBundleIdentifier"));
  // An unrecognised identifier adds nothing, which lets DescribeBundlesInFolder pass every entry
  // of a folder, including "." and "..".
  if (productAndFormat.empty()) return {};
  const std::string version = QuorvelPlist::ReadString(plist, "CFBundleVersion");
  std::string described;
  for (const BundleWithFurtherProducts& bundle : kBundlesWithFurtherProducts) {
    if (productAndFormat != bundle.productAndFormat) continue;
    // Contained products come before the bundle and share its version. A MoskTevDynamics VST of
    // version 1.2 gives "++MoskTevDeesser+QSX+1.2++MoskTevDynamics+VST+1.2".
    for (const char* product : bundle.contained)
      if (product != nullptr) described += "++" + std::string(product) + "+QSX+" + version;
  }
  return described + "++" + productAndFormat + "+" + version;
}

std::string CQuorvelOSLinux::DescribeBundlesInFolder(const std::string& folder) {
  std::string described;
  // Descriptions are simply joined, because each begins with "++", which separates it from the one
  // before. They follow the listing order and are not sorted.
  for (const std::string& name : ListFolderNames(folder)) described += DescribeBundle(folder + "/" + name);
  return described;
}

std::string CQuorvelOSLinux::DescribeInstalledPlugins() {
  std::string described;
  // A product installed in two folders is described twice; nothing here removes duplicates.
  for (const std::string& folder : GetAllPluginFolders()) described += DescribeBundlesInFolder(folder);
  return described;
}
