// The map loader on fixture QSX folders. Every test case runs in its own
// process, so the page-table cache starts empty in each.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>
#include <thread>

#include "Quorvel.File.PluginInfo.pb.h"
#include "hwmap/CQuorvelHWMapping.h"
#include "hwmap/ForeignPlatformNames.h"
#include "hwmap/HWMappingCache.h"
#include "hwmap/testing/QsxFolderFixture.h"
#include "platform/CQuorvelOS.h"
#include "platform/testing/NamedPipeGuard.h"

namespace QCMap = Quorvel::File::QCMap;
using QuorvelTest::AddMap;
using QuorvelTest::QsxFolder;

namespace {

// A map file with one page table of map type 1, kept whether or not the
// plug-in is installed.
std::string OneMap(const std::string& sPluginId)
{
    // AddMap fills the message and JsonOf turns it into text, so the test files come from the same
    // schema that ReadJsonMap parses them with.
    QCMap::File file;
    AddMap(file, sPluginId, "P" + sPluginId, 1);
    return QsxFolder::JsonOf(file);
}

// Ids in the order the mapping holds them, which is the order the scan appended them. Tests with
// several map files sort the result, or work out the listing order first.
std::vector<std::string> IdsOf(const CQuorvelHWMapping& mapping)
{
    std::vector<std::string> ids;
    for (const CQuorvelPluginPagetable& table : mapping.GetPagetables())
        ids.push_back(table.plugin_id);
    return ids;
}

// The pointer leads into the mapping's own list, so the mapping must outlive it. It is null when
// no table has the id.
const CQuorvelPluginPagetable* TableOf(const CQuorvelHWMapping& mapping, const std::string& sPluginId)
{
    for (const CQuorvelPluginPagetable& table : mapping.GetPagetables())
        if (table.plugin_id == sPluginId)
            return &table;
    return nullptr;
}

// A source whose answer to GetMapFileBaseName is the one thing the loader asks of it. The other
// overrides return empty or zero values to satisfy the interface.
class NamedSource : public IQuorvelHWMappingSource
{
public:
    explicit NamedSource(std::string sBaseName) : m_sBaseName(std::move(sBaseName)) {}
    // ChooseMap asks for this for bundle entries and appends the extension itself, so "Custom"
    // leads to Contents/Resources/Custom.json.
    std::string GetMapFileBaseName() const override { return m_sBaseName; }
    std::vector<CQuorvelHWSubSystem> GetHWSubSystemList(const HWSubSystemRequest&) override { return {}; }
    std::vector<std::vector<CQuorvelHWSubSystem>> GetPreloadRecords() override { return {}; }
    std::map<std::int32_t, float> ResolveMultiControl(const std::string&, std::int32_t, float) override { return {}; }
    std::string GetMultiControlDisplayText(const std::string&) override { return {}; }
    std::string GetMultiControlValueText(const std::string&, float) override { return {}; }
    float ParseMultiControlText(const std::string&, const std::string&) override { return 0.0f; }
    std::string GetMultiControlName(const std::string&) override { return {}; }
    std::string GetMultiControlShortName(const std::string&) override { return {}; }
    std::intptr_t EngineOperation(std::int32_t, std::int32_t, std::intptr_t, void*, float) override { return 0; }
    std::vector<CQuorvelHWParameter> GetControllerParameters() const override { return {}; }
    std::vector<CQuorvelHWParameter> GetControllerMeters() const override { return {}; }

private:
    std::string m_sBaseName;
};

class Loader : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so files written through this member belong
    // to that one test.
    QsxFolder qsx;
};

// ChooseMap tries the JSON map in the bundle's resources first, then "<stem> QCMap.json" beside
// the bundle.
TEST_F(Loader, BundleMapsAreTakenFromTheResourcesThenBesideTheBundle)
{
    qsx.Write("Both.qsx/Contents/Resources/Both QCMap.json", OneMap("inside"));
    // This file is a folder entry too and is taken for a bundle with the stem "Both QCMap". The
    // loader then seeks "Both QCMap QCMap.json" and finds nothing, so a map beside a bundle is not
    // loaded on its own account.
    qsx.Write("Both QCMap.json", OneMap("beside"));
    // The empty Info file is there to make the bundle folder exist. Without an entry of that stem,
    // "Only QCMap.json" would not be picked up.
    qsx.Write("Only.qsx/Contents/Info", "");
    qsx.Write("Only QCMap.json", OneMap("only"));
    qsx.Write("Loose QCMap.json.qsx/Contents/Info", "");  // stem "Loose QCMap.json" finds nothing
    // Taking the stem strips the last extension alone: "a.b.qsx" gives "a.b", and so the map name
    // "a.b QCMap.json".
    qsx.Write("a.b.qsx/Contents/Info", "");
    qsx.Write("a.b QCMap.json", OneMap("dotted"));
    const CQuorvelHWMapping mapping(nullptr);
    std::vector<std::string> ids = IdsOf(mapping);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"dotted", "inside", "only"}));
    EXPECT_EQ(TableOf(mapping, "inside")->source_map_file, qsx.PathOf("Both.qsx/Contents/Resources/Both QCMap.json"));
    EXPECT_EQ(TableOf(mapping, "only")->source_map_file, qsx.PathOf("Only QCMap.json"));
    EXPECT_EQ(TableOf(mapping, "only")->plugin_folder_kind, 1);
}

TEST_F(Loader, ASourceNamesTheMapInsideTheBundle)
{
    qsx.Write("Plug.qsx/Contents/Resources/Custom.json", OneMap("custom"));
    // With a source present its base name replaces "<stem> QCMap" inside the bundle, so this map
    // is not a candidate. The name of the map beside the bundle still comes from the stem.
    qsx.Write("Plug.qsx/Contents/Resources/Plug QCMap.json", OneMap("stem"));
    // The mapping keeps the source in m_upSource, where LoadHardwareMapping fetches it for the
    // scan, so the test does not delete it.
    const CQuorvelHWMapping mapping(new NamedSource("Custom"));
    EXPECT_EQ(IdsOf(mapping), std::vector<std::string>{"custom"});
}

TEST_F(Loader, BaseNamesThatLeaveTheBundleAreNeverOpened)
{
    // Both would name a readable map outside the bundle if joined to its path.
    QsxFolder::WriteFile(std::filesystem::path(qsx.Path()).parent_path() / "outside.json", OneMap("outside"));
    // Creates the Resources folder. A path with ".." after Resources resolves only if that folder
    // exists, so without it a joined name would fail to open for the wrong reason.
    qsx.Write("Plug.qsx/Contents/Resources/x", "");
    qsx.Write("Plug.qsx/Contents/sub/inner.json", OneMap("inner"));
    // No round may find a table, so the cache stays empty and each base name gets a scan of its
    // own. ChooseMap returns false for these names before it builds any map path.
    for (const char* base : {"../../../outside", "/etc/outside", "..", "../sub/inner"}) {
        const CQuorvelHWMapping mapping(new NamedSource(base));
        EXPECT_TRUE(mapping.GetPagetables().empty()) << base;
    }
}

TEST_F(Loader, JsonExtensionIsCaseSensitiveAndVst3MapsHaveKindSeven)
{
    // The VST3 tag alone decides this branch of ChooseMap, which accepts any extension. The
    // extension matters later, when ReadMap picks the JSON or the text reader.
    qsx.Write(std::string(HWMapNames::kVst3MapTag) + "lower.json", OneMap("lower"));
    qsx.Write(std::string(HWMapNames::kVst3MapTag) + "upper.JSON", OneMap("upper"));  // a text map
    qsx.Write("Upper.qsx/Contents/Resources/Upper QCMap.JSON", OneMap("bundled"));  // not a candidate at all
    const CQuorvelHWMapping mapping(nullptr);
    EXPECT_EQ(IdsOf(mapping), std::vector<std::string>{"lower"});
    // The tag gives the table its folder kind; the same map inside a .qsx bundle would have kind
    // 1.
    EXPECT_EQ(mapping.GetPagetables()[0].plugin_folder_kind, 7);
}

TEST_F(Loader, PlatformPluginMapsHaveNoFolderHereAndOtherExtensionsAreSkipped)
{
    const std::string tag = HWMapNames::kPlatformPluginTag;
    qsx.Write(tag + "a.json", OneMap("platform"));
    // For entries with this tag ChooseMap returns false unless the extension is exactly "json", so
    // the text file is not opened.
    qsx.Write(tag + "b.txt", OneMap("text"));
    // Taken for a bundle, this entry would find the map beside it.
    qsx.Write(tag + "c.qsx/Contents/Info", "");
    qsx.Write(tag + "c QCMap.json", OneMap("beside"));
    const auto previous = std::filesystem::current_path();
    std::filesystem::create_directories(qsx.PathOf("cwd/N/A"));
    std::filesystem::current_path(qsx.PathOf("cwd"));
    const CQuorvelHWMapping mapping(nullptr);
    std::filesystem::current_path(previous);
    EXPECT_TRUE(mapping.GetPagetables().empty());
}

// Here the device-map folder does not exist, so ChooseMap falls back to the QSX folder. Device
// maps get kind 1, not the platform's own kind.
TEST_F(Loader, DeviceMapsComeFromTheDeviceFolderOrTheQsxFolderNeverTheWorkingDirectory)
{
    const std::string name = std::string(HWMapNames::kPlatformDeviceTag) + "unit.json";
    qsx.Write(name, OneMap("in-qsx"));
    qsx.Write(std::string(HWMapNames::kPlatformDeviceTag) + "unit.txt", OneMap("skipped"));
    // A decoy under the same name: a path made of the bare entry name would open this file once
    // the working directory is changed below.
    QsxFolder::WriteFile(std::filesystem::path(qsx.PathOf("cwd")) / name, OneMap("in-cwd"));
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(qsx.PathOf("cwd"));
    const CQuorvelHWMapping mapping(nullptr);
    // Put back before the checks, because a failing ASSERT_EQ leaves the test body at once and
    // would skip it.
    std::filesystem::current_path(previous);
    ASSERT_EQ(IdsOf(mapping), std::vector<std::string>{"in-qsx"});
    EXPECT_EQ(mapping.GetPagetables()[0].source_map_file, qsx.PathOf(name));
    EXPECT_EQ(mapping.GetPagetables()[0].plugin_folder_kind, 1);
}

TEST_F(Loader, DeviceMapsAreReadFromTheDeviceFolderWhenItExists)
{
    const std::string name = std::string(HWMapNames::kPlatformDeviceTag) + "unit.json";
    // The scan lists the QSX folder alone, so a device map is noticed only if an entry of its name
    // lies here. The contents are then read from the device folder, and there is no way back to
    // this copy if the file is absent there.
    qsx.Write(name, OneMap("in-qsx"));
    CQuorvelOS os;
    const std::string devices = os.provider->GetDeviceMapFolder();
    const std::string path = QsxFolder::WriteFile(std::filesystem::path(devices) / name, OneMap("device"));
    const CQuorvelHWMapping mapping(nullptr);
    ASSERT_EQ(IdsOf(mapping), std::vector<std::string>{"device"});
    EXPECT_EQ(mapping.GetPagetables()[0].source_map_file, path);
}

TEST_F(Loader, AMapThatDoesNotParseWritesOneLineAndTheScanGoesOn)
{
    // The array and the object are left open, so the parser reports an error and ReadJsonMap
    // returns before it adds any table.
    const std::string bad = qsx.Write(std::string(HWMapNames::kVst3MapTag) + "bad.json", "{\"maps\": [ {");
    qsx.Write(std::string(HWMapNames::kVst3MapTag) + "good.json", OneMap("good"));
    // futureField is not in the schema. ignore_unknown_fields lets the rest of the map load, so
    // files written for a newer schema remain usable.
    qsx.Write(std::string(HWMapNames::kVst3MapTag) + "unknown.json",
              "{\"maps\": [{\"pluginId\": \"extra\", \"mapType\": \"QSX_TYPE_1\", \"futureField\": 3}]}");
    qsx.Write(std::string(HWMapNames::kVst3MapTag) + "badenum.json",
              "{\"maps\": [{\"pluginId\": \"lower\", \"mapType\": \"qsx_type_1\"}]}");
    ::testing::internal::CaptureStderr();
    const CQuorvelHWMapping mapping(nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> ids = IdsOf(mapping);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"extra", "good"}));
    // The line carries the full path of the file, then the status text, which starts with the name
    // of the error code.
    const std::string line = "HWMAP: Failed parsing \"" + bad + "\", error message: INVALID_ARGUMENT:";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    // Enum names are case-sensitive: the lower-case name is an unknown value,
    // which the parse options skip, so that page table has map type 0 and,
    // not installed, is dropped.
    EXPECT_EQ(err.find("HWMAP:"), err.rfind("HWMAP:")) << err;
}

// The protobuf JSON parser takes both the camel-case and the original field names, and enum values
// as names or numbers, so the entries mix these forms. The Windows and macOS tables are dropped; a
// missing field leaves the default value, which is kept.
TEST_F(Loader, SupportedOperatingSystemsByTheirJsonNames)
{
    qsx.Write(std::string(HWMapNames::kVst3MapTag) + "os.json",
              R"({"maps": [
                   {"pluginId": "all", "mapType": 1, "supportedOs": "SUPPORTED_OS_ALL"},
                   {"pluginId": "mac", "mapType": 1, "supportedOs": "SUPPORTED_OS_MACOS"},
                   {"pluginId": "win", "mapType": 1, "supported_os": "SUPPORTED_OS_WINDOWS"},
                   {"pluginId": "linux", "mapType": 1, "supported_os": 3},
                   {"pluginId": "later", "mapType": 1, "supportedOs": 7},
                   {"plugin_id": "unset", "map_type": "QSX_TYPE_1"}]})");
    const CQuorvelHWMapping mapping(nullptr);
    // A value the enum does not name (a newer system's) is taken.
    EXPECT_EQ(IdsOf(mapping), (std::vector<std::string>{"all", "linux", "later", "unset"}));
}

// Tables are appended file by file, so those of one file stay together and in file order,
// whichever file is listed first.
TEST_F(Loader, TwoMapFilesInListingOrderEachInFileOrder)
{
    QCMap::File first;
    AddMap(first, "a1", "A1", 1);
    AddMap(first, "a2", "A2", 1);
    QCMap::File second;
    AddMap(second, "b1", "B1", 1);
    qsx.WriteMap(std::string(HWMapNames::kVst3MapTag) + "a.json", first);
    qsx.WriteMap(std::string(HWMapNames::kVst3MapTag) + "b.json", second);
    CQuorvelOS os;
    // The listing order is not assumed to be alphabetical. The test asks the same provider call
    // that BuildCache uses and derives the expected order from it.
    const QuorvelStringList listing = os.provider->ListFolderNames(qsx.Path());
    const bool aFirst = std::find(listing.begin(), listing.end(), std::string(HWMapNames::kVst3MapTag) + "a.json") <
                        std::find(listing.begin(), listing.end(), std::string(HWMapNames::kVst3MapTag) + "b.json");
    const CQuorvelHWMapping mapping(nullptr);
    EXPECT_EQ(IdsOf(mapping), aFirst ? (std::vector<std::string>{"a1", "a2", "b1"})
                                     : (std::vector<std::string>{"b1", "a1", "a2"}));
}

TEST_F(Loader, AnEmptyFolderIsScannedAgainAndAFilledCacheOutlivesItsFiles)
{
    // A scan without tables leaves pageTables empty, which LoadHardwareMapping treats as not yet
    // built. That is why the map added below is found by the next mapping.
    EXPECT_TRUE(CQuorvelHWMapping(nullptr).GetPagetables().empty());
    qsx.Write("Late.qsx/Contents/Info", "");
    const std::string map = qsx.Write("Late QCMap.json", OneMap("late"));
    EXPECT_EQ(IdsOf(CQuorvelHWMapping(nullptr)), std::vector<std::string>{"late"});

    // From here on the cache holds one table, so later mappings copy it and do not look at the
    // folder: the removed map stays and the new one goes unseen.
    std::filesystem::remove(map);
    qsx.Write(std::string(HWMapNames::kVst3MapTag) + "new.json", OneMap("new"));
    EXPECT_EQ(IdsOf(CQuorvelHWMapping(nullptr)), std::vector<std::string>{"late"});
}

// A text map of one block of map type 6 ("Comp") for a plug-in id.
std::string TextMap(const std::string& sPluginId)
{
    return "PluginID: " + sPluginId + "\nPluginName: \"P\"\nPluginType: Comp\nMapStart<Default>\na <Control>(a)\nMapEnd\n";
}

// The text map comes last in the order: JSON in the resources, JSON beside the bundle, then text
// in the resources. "Beside" shows that a JSON map outside the bundle still wins over a text map
// inside it.
TEST_F(Loader, ABundlesTextMapIsReadOnlyWithoutEitherJsonMap)
{
    qsx.Write("Inside.qsx/Contents/Resources/Inside QCMap.json", OneMap("inside-json"));
    qsx.Write("Inside.qsx/Contents/Resources/Inside QCMap.txt", TextMap("inside-text"));
    qsx.Write("Beside.qsx/Contents/Resources/Beside QCMap.txt", TextMap("beside-text"));
    qsx.Write("Beside QCMap.json", OneMap("beside-json"));
    // With neither JSON map present, ChooseMap settles on the .txt path without checking that it
    // exists; a missing one merely fails to read.
    qsx.Write("Text.qsx/Contents/Resources/Text QCMap.txt", TextMap("text"));
    const CQuorvelHWMapping mapping(nullptr);
    std::vector<std::string> ids = IdsOf(mapping);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"beside-json", "inside-json", "text"}));
    const CQuorvelPluginPagetable* text = TableOf(mapping, "text");
    EXPECT_EQ(text->source_map_file, "Text.qsx");  // text maps name the entry
    EXPECT_EQ(text->plugin_folder_kind, 1);
    EXPECT_EQ(text->map_type, 6);
    EXPECT_TRUE(text->plugin_path.empty());  // not installed, still cached
}

TEST_F(Loader, LooseTextMapsAndCapitalJsonAreReadAsTextAndAFailingOneLeavesTheOthers)
{
    const std::string tag = HWMapNames::kVst3MapTag;
    qsx.Write(tag + "a.txt", TextMap("vst3-text"));
    // PathIsJson compares with lower-case "json" exactly, so this file goes to the text reader,
    // and its text contents load.
    qsx.Write(tag + "b.JSON", TextMap("capital"));
    // A valid block, a line the reader rejects, then another valid block. The first block is
    // already in the output list when the reader throws, so it stays; the later one is not
    // reached. ReadMap catches the exception and the scan goes on.
    const std::string bad = qsx.Write(tag + "c.txt", TextMap("bad-first") + "PluginAutoMakeup: loud\n" + TextMap("bad-later"));
    qsx.Write(tag + "d.json", OneMap("json"));
    ::testing::internal::CaptureStderr();
    const CQuorvelHWMapping mapping(nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> ids = IdsOf(mapping);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"bad-first", "capital", "json", "vst3-text"}));
    EXPECT_EQ(TableOf(mapping, "vst3-text")->plugin_folder_kind, 7);
    EXPECT_EQ(TableOf(mapping, "capital")->source_map_file, tag + "b.JSON");
    // The error line names the full path, while the tables of text maps carry just the entry name.
    EXPECT_NE(err.find("HWMAP: Failed reading \"" + bad + "\""), std::string::npos) << err;
}

// Uses plain TEST, not the Loader fixture, because the folder has to be found without the
// override.
TEST(LoaderFolder, WithoutTheOverrideTheQsxFolderIsUnderTheSystemDataFolder)
{
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    ASSERT_NE(dataDirs, nullptr);
    // The first entry of the colon-separated list, for example "/tmp/a" from "/tmp/a:/usr/share".
    // Without a colon find gives npos and substr takes the whole text.
    const std::string first = std::string(dataDirs).substr(0, std::string(dataDirs).find(':'));
    QsxFolder::WriteFile(std::filesystem::path(first) / "Quorvel/QSX" / (std::string(HWMapNames::kVst3MapTag) + "x.json"),
                         OneMap("system"));
    ::setenv("QUORVEL_QSX_PATH", "", 1);  // empty counts as not set
    EXPECT_EQ(IdsOf(CQuorvelHWMapping(nullptr)), std::vector<std::string>{"system"});
    ::unsetenv("QUORVEL_QSX_PATH");
}

// BuildCache lists the folder without first checking that it exists, so the listing must yield no
// names rather than throw.
TEST(LoaderFolder, AMissingFolderGivesNoPageTables)
{
    ::setenv("QUORVEL_QSX_PATH", "/nonexistent/quorvel-qsx", 1);
    EXPECT_TRUE(CQuorvelHWMapping(nullptr).GetPagetables().empty());
    ::unsetenv("QUORVEL_QSX_PATH");
}

// All threads may miss under the shared lock and then queue for the exclusive one. The second
// check in LoadHardwareMapping lets the first of them build and the rest copy. Without it a second
// scan would append its tables again, giving 40 instead of 20.
TEST_F(Loader, ManyThreadsOnAnEmptyCacheGetEqualLists)
{
    for (int i = 0; i < 20; ++i)
        qsx.Write(std::string(HWMapNames::kVst3MapTag) + std::to_string(i) + ".json", OneMap("id" + std::to_string(i)));
    constexpr int kThreads = 8;
    // Sized before any thread starts, so the outer vector does not move, and each thread writes
    // only its own slot; the lists need no lock. The index is captured by value because the loop
    // changes it.
    std::vector<std::vector<std::string>> lists(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&lists, t] {
            for (int round = 0; round < 5; ++round)
                lists[t] = IdsOf(CQuorvelHWMapping(nullptr));
        });
    for (std::thread& thread : threads)
        thread.join();
    // Fatal, and ahead of the comparison, since equal but empty or doubled lists would otherwise
    // pass.
    ASSERT_EQ(lists[0].size(), 20u);
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(lists[t], lists[0]);
}

// A plug-in information file of this plug-in name with one dependant.
std::string InfoFile(const std::string& sName)
{
    Quorvel::File::PluginInfo::PluginInfoPayload payload;
    payload.mutable_meta_data()->set_name(sName);
    auto* dependant = payload.add_dependants();
    dependant->set_plugin_id("dep-" + sName);
    dependant->set_deploy_name("deploy");
    dependant->set_installer_name("installer");
    dependant->set_minimum_version("1.2.3");
    Quorvel::File::PluginInfo::PluginInfoFile file;
    file.set_identifier(std::string(kPluginInfoIdentifier));
    file.mutable_version_number()->set_major(1);
    // The payload is serialized by itself and travels as bytes inside the outer message, which
    // holds the identifier and version.
    file.set_data(payload.SerializeAsString());
    return file.SerializeAsString();
}

// Copies the names out under the shared lock, so callers compare without holding it. Do not call
// it while the same thread holds the lock: locking a shared_mutex twice from one thread is
// undefined.
std::map<std::string, std::string> InfoNames()
{
    HWMappingCache& cache = GetHWMappingCache();
    std::shared_lock<std::shared_mutex> lock(cache.lock);
    std::map<std::string, std::string> names;
    for (const auto& [sPath, entry] : cache.infoByName)
        names[sPath] = entry.info.metadata.name;
    return names;
}

TEST_F(Loader, EachBundlesInformationFileIsKeptUnderItsPathOnceItReads)
{
    const std::string kInfo = "/Contents/Resources/PluginInfo.qpi";
    qsx.Write("Good.qsx" + kInfo, InfoFile("Good"));
    // A file that fails to read leaves no entry in infoByName, so the later scan can still pick up
    // its replacement.
    qsx.Write("Bad.qsx" + kInfo, "not an information file");
    qsx.Write("None.qsx/Contents/Info", "");
    // The VST3 tag is matched before the bundle branch, so bBundle stays false and the information
    // file in this folder is not read.
    qsx.Write(std::string(HWMapNames::kVst3MapTag) + "x" + kInfo, InfoFile("Vst3"));
    // No page table yet: every mapping scans again.
    EXPECT_TRUE(CQuorvelHWMapping(nullptr).GetPagetables().empty());
    EXPECT_EQ(InfoNames(), (std::map<std::string, std::string>{{qsx.PathOf("Good.qsx"), "Good"}}));
    {
        // The block ends the shared lock before the next mapping is made. That mapping takes the
        // same lock exclusively to rescan and would otherwise wait forever.
        HWMappingCache& cache = GetHWMappingCache();
        std::shared_lock<std::shared_mutex> lock(cache.lock);
        const HWMappingCatalogueInfo& entry = cache.infoByName.at(qsx.PathOf("Good.qsx"));
        ASSERT_EQ(entry.records.size(), 1u);
        // The order in a record is plug-in id, deploy name, installer name, minimum version, as
        // ReadBundleInformation fills it.
        EXPECT_EQ(entry.records[0], (std::array<std::string, 4>{"dep-Good", "deploy", "installer", "1.2.3"}));
        EXPECT_EQ(entry.info.dependants.size(), 1u);
    }

    // A kept file is not read again; one that failed is tried again.
    qsx.Write("Good.qsx" + kInfo, InfoFile("Changed"));
    qsx.Write("Bad.qsx" + kInfo, InfoFile("Mended"));
    // The first map with a table. Earlier scans left pageTables empty, so this mapping scans once
    // more and passes both bundles again, keeping the information already stored.
    qsx.Write(std::string(HWMapNames::kVst3MapTag) + "a.json", OneMap("a"));
    EXPECT_EQ(IdsOf(CQuorvelHWMapping(nullptr)), std::vector<std::string>{"a"});
    EXPECT_EQ(InfoNames(), (std::map<std::string, std::string>{{qsx.PathOf("Good.qsx"), "Good"},
                                                               {qsx.PathOf("Bad.qsx"), "Mended"}}));
}

// Named pipes where a bundle's information file and its map would be: the
// scan passes them by.
TEST_F(Loader, NamedPipesInABundleDoNotHoldTheScan)
{
    // Written as ordinary files first so that the folders exist; the loop then replaces each one,
    // because mkfifo fails if the path is taken.
    const std::string info = qsx.Write("Piped.qsx/Contents/Resources/PluginInfo.qpi", "");
    const std::string map = qsx.Write("Piped.qsx/Contents/Resources/Piped QCMap.json", "");
    for (const std::string& path : {info, map}) {
        std::filesystem::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    qsx.Write("Other QCMap.json", OneMap("other"));
    qsx.Write("Other.qsx/Contents/Info", "");

    std::vector<std::string> ids;
    // Opening a pipe to read normally blocks until a writer appears, so a plain open in the scan
    // would hang. The helper is given both paths and reports whether the scan ended without such a
    // wait.
    EXPECT_TRUE(QuorvelTest::EndsWithoutWaitingOnPipes([&] { ids = IdsOf(CQuorvelHWMapping(nullptr)); }, {info, map}));
    EXPECT_EQ(ids, std::vector<std::string>{"other"});
    // The piped information file counts as one that did not read, and the other bundle has none,
    // so nothing is kept.
    EXPECT_TRUE(InfoNames().empty());
}

}  // namespace
