/*
 * Runs the module cache against fixture bundles on disk and checks paths, entries and result
 * codes. The fixtures count the calls of their module entry, and EntryCalls reads that count from
 * the loaded library to prove how often a bundle was really opened. The cache is one per process,
 * so its entries carry over from one test to the next.
 */
#include "hosting/vst3/VST3ModuleCache.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace {

std::string Bundle(const std::string& name) { return std::string(QUORVEL_HOSTING_FIXTURES) + "/" + name + ".vst3"; }

int EntryCalls(const std::string& name)
{
    const std::string library = VST3ModuleCache::ModuleLibraryPath(Bundle(name));
    // RTLD_NOLOAD yields a handle only for a library that is already loaded, so the count comes
    // from the cache's copy and asking never loads one; -1 means it is not loaded. The handle adds
    // a reference, which dlclose gives back.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle == nullptr)
        return -1;
    const int calls = reinterpret_cast<int (*)()>(::dlsym(handle, "FakeModuleEntryCalls"))();
    ::dlclose(handle);
    return calls;
}

}  // namespace

TEST(VST3ModuleCache, FindsTheLibraryByNameWithoutAnExecuteBit)
{
    // The added slash checks that trailing slashes are dropped before the name is taken.
    const std::string library = VST3ModuleCache::ModuleLibraryPath(Bundle("Fake3Single") + "/");
    EXPECT_EQ(library, Bundle("Fake3Single") + "/Contents/x86_64-linux/Fake3Single.so");
    struct stat status {};
    ASSERT_EQ(::stat(library.c_str(), &status), 0);
    // 0111 covers the execute bits of owner, group and others.
    EXPECT_EQ(status.st_mode & 0111, 0u);
}

TEST(VST3ModuleCache, OpensEachBundleOnceWithItsClasses)
{
    int result = -1;
    const VST3ModuleEntry* entry = VST3ModuleCache::Instance().Open(Bundle("Fake3Single"), &result);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(result, 1);
    ASSERT_EQ(entry->classes.size(), 1u);
    EXPECT_STREQ(entry->classes[0].info.category, "Audio Module Class");
    EXPECT_TRUE(entry->classes[0].hasInfo2);
    EXPECT_STREQ(entry->classes[0].info2.subCategories, "Fx|Dynamics");
    EXPECT_STREQ(entry->factoryInfo.vendor, "Fake Vendor");
    EXPECT_NE(entry->factory2, nullptr);
    // The same pointer, and a count still at 1 below, show that the second call did not open the
    // module again.
    EXPECT_EQ(VST3ModuleCache::Instance().Open(Bundle("Fake3Single"), &result), entry);
    EXPECT_EQ(EntryCalls("Fake3Single"), 1);
}

TEST(VST3ModuleCache, FailedOpensStoreNothing)
{
    struct Case {
        const char* name;
        int result;
    };
    for (const Case& c : {Case{"Fake3Missing", 4}, Case{"Fake3NoEntry", 4}, Case{"Fake3NoFactory", 0},
                          Case{"Fake3NoClass", 0}}) {
        // Starts at a value Open never reports, so a result left unset would show.
        int result = -1;
        EXPECT_EQ(VST3ModuleCache::Instance().Open(Bundle(c.name), &result), nullptr) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
    }
    // The class-less bundle is opened again on the next try.
    const int before = EntryCalls("Fake3NoClass");
    int result = -1;
    EXPECT_EQ(VST3ModuleCache::Instance().Open(Bundle("Fake3NoClass"), &result), nullptr);
    // The library stays loaded after a failed open, so its counter survives and rises by exactly
    // one on the retry.
    EXPECT_EQ(EntryCalls("Fake3NoClass"), before + 1);
}
