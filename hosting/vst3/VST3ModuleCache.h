#pragma once
// The process-wide cache of opened VST 3 modules: each bundle path's library,
// factory and class list, opened once and kept loaded for the process. One
// lock keeps every lookup-and-open apart, so two threads loading the same
// bundle open it once.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hosting/vst3/Vst3Abi.h"

struct VST3ClassRecord {
    Vst3::PClassInfo info{};
    Vst3::PClassInfo2 info2{};
    bool hasInfo2 = false;
};

struct VST3ModuleEntry {
    void* library = nullptr;
    Vst3::IPluginFactory* factory = nullptr;
    Vst3::IPluginFactory2* factory2 = nullptr;
    Vst3::PFactoryInfo factoryInfo{};
    std::vector<VST3ClassRecord> classes;
};

class VST3ModuleCache
{
public:
    static VST3ModuleCache& Instance();

    // The entry of the bundle, opened on first use; null with `result` 4 when
    // the library does not open or its module entry fails, 0 when it has no
    // factory or no class. A failed open stores nothing and is tried again.
    const VST3ModuleEntry* Open(const std::string& bundlePath, int* result);

    // The library inside a bundle: Contents/x86_64-linux/<Name>.so, found by
    // name (installed libraries need not carry an execute bit).
    static std::string ModuleLibraryPath(const std::string& bundlePath);

private:
    std::mutex m_Mutex;
    std::map<std::string, std::unique_ptr<VST3ModuleEntry>> m_Entries;
};
