/*
 * Turns a bundle path into a loaded plug-in module and the class list read from it. Open finds the
 * library through ModuleLibraryPath, runs its ModuleEntry, asks it for a factory and copies what
 * the factory reports into an entry. That entry enters the map only when every step has succeeded,
 * and nothing here takes it out again, so the pointer handed back stays good while other bundles
 * are added.
 */
#include "hosting/vst3/VST3ModuleCache.h"

#include <sys/stat.h>

#include "platform/QuorvelModule.h"
#include "platform/QuorvelPath.h"

using namespace Vst3;

VST3ModuleCache& VST3ModuleCache::Instance()
{
    // Left at exit: hosted plug-ins may use their modules until the very end.
    static VST3ModuleCache* cache = new VST3ModuleCache();
    return *cache;
}

std::string VST3ModuleCache::ModuleLibraryPath(const std::string& bundlePath)
{
    // A path that is a plain file, or does not exist, comes back unchanged and is taken as the
    // library itself.
    struct stat status {};
    if (::stat(bundlePath.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return bundlePath;
    std::string folder = bundlePath;
    // Trailing slashes go so that the pieces join with single separators; the size check keeps a
    // lone "/" from becoming empty.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::string name = QuorvelPath(folder, QuorvelPath::kKindFile).baseName;
    return folder + "/Contents/" + kBundleCodeFolder + "/" + name + ".so";
}

VST3_CALLS_PLUGIN const VST3ModuleEntry* VST3ModuleCache::Open(const std::string& bundlePath, int* result)
{
    // Held across the plug-in's own entry and factory calls, so a second thread asking for the
    // bundle waits for the finished entry. The mutex is not recursive: nothing called below may
    // come back into Open on this thread.
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto found = m_Entries.find(bundlePath);
    if (found != m_Entries.end())
        return found->second.get();

    auto entry = std::make_unique<VST3ModuleEntry>();
    // An opened library stays open, also when the module turns out unusable.
    entry->library = LoadBundleLibrary(ModuleLibraryPath(bundlePath));
    using ModuleEntryProc = bool (*)(void*);
    auto moduleEntry = reinterpret_cast<ModuleEntryProc>(GetLibrarySymbol(entry->library, "ModuleEntry"));
    // ModuleEntry gets the library handle and has to succeed before the factory is asked for.
    if (entry->library == nullptr || moduleEntry == nullptr || !moduleEntry(entry->library)) {
        *result = 4;
        return nullptr;
    }
    using FactoryProc = IPluginFactory* (*)();
    auto getFactory = reinterpret_cast<FactoryProc>(GetLibrarySymbol(entry->library, "GetPluginFactory"));
    entry->factory = getFactory != nullptr ? getFactory() : nullptr;
    if (entry->factory == nullptr) {
        *result = 0;
        return nullptr;
    }
    // The second factory interface is optional. Without it factory2 stays null, and each record
    // keeps hasInfo2 false with info2 zeroed.
    void* factory2 = nullptr;
    if (entry->factory->queryInterface(kIPluginFactory2Iid.bytes, &factory2) == kResultOk)
        entry->factory2 = static_cast<IPluginFactory2*>(factory2);
    entry->factory->getFactoryInfo(&entry->factoryInfo);
    for (int32 i = 0; i < entry->factory->countClasses(); ++i) {
        // The reference holds only until the next emplace_back may move the vector, so it is not
        // used beyond this pass.
        VST3ClassRecord& record = entry->classes.emplace_back();
        entry->factory->getClassInfo(i, &record.info);
        if (entry->factory2 != nullptr) {
            entry->factory2->getClassInfo2(i, &record.info2);
            record.hasInfo2 = true;
        }
    }
    if (entry->classes.empty()) {
        *result = 0;
        return nullptr;
    }
    *result = 1;
    return m_Entries.emplace(bundlePath, std::move(entry)).first->second.get();
}
