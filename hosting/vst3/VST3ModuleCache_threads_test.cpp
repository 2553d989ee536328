#include <dlfcn.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "hosting/vst3/VST3ModuleCache.h"

// The engine's loads and its preload task may open one bundle at the same
// time: it is opened once and both get the same entry.
TEST(VST3ModuleCacheThreads, TwoThreadsOpenOneBundleOnce)
{
    const std::string bundle = std::string(QUORVEL_HOSTING_FIXTURES) + "/Fake3Single.vst3";
    std::vector<const VST3ModuleEntry*> entries(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < entries.size(); ++i)
        threads.emplace_back([&, i] {
            int result = -1;
            entries[i] = VST3ModuleCache::Instance().Open(bundle, &result);
        });
    for (auto& thread : threads)
        thread.join();
    for (const VST3ModuleEntry* entry : entries)
        EXPECT_EQ(entry, entries[0]);
    ASSERT_NE(entries[0], nullptr);
    void* handle = ::dlopen(VST3ModuleCache::ModuleLibraryPath(bundle).c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(reinterpret_cast<int (*)()>(::dlsym(handle, "FakeModuleEntryCalls"))(), 1);
    ::dlclose(handle);
}
