// Lookups of the mapping, its hardware sub-systems and the source it owns.
// Every test case runs in its own process, so the page-table cache starts
// empty in each.
#include "hwmap/CQuorvelHWMapping.h"

#include <gtest/gtest.h>

#include "hwmap/testing/QsxFolderFixture.h"

namespace QCMap = Quorvel::File::QCMap;
using QuorvelTest::AddMap;
using QuorvelTest::QsxFolder;

namespace {

// Test double whose answers are built from its arguments, so a call forwarded to the wrong method
// or with swapped arguments shows up in the result. It also reports its own destruction, which is
// how the ownership test sees who deletes it.
class FakeSource : public IQuorvelHWMappingSource
{
public:
    // The flag is optional; when given, it must outlive the source, because the destructor writes
    // to it.
    explicit FakeSource(bool* pDeleted = nullptr, std::string sBaseName = "Map") : m_pDeleted(pDeleted),
        m_sBaseName(std::move(sBaseName)) {}
    ~FakeSource() override
    {
        if (m_pDeleted)
            *m_pDeleted = true;
    }
    std::string GetMapFileBaseName() const override { return m_sBaseName; }
    std::vector<CQuorvelHWSubSystem> GetHWSubSystemList(const HWSubSystemRequest& request) override
    {
        // Kept so that a test can check that the request reached the source unchanged.
        m_iSeenSettings = request.iFormatSettings;
        std::vector<CQuorvelHWSubSystem> list;
        // Three entries, so defaults appended by the mapping must start at position 3.
        for (const char* name : {"A", "B", "C"})
            list.emplace_back("abcd", name, "Group", 1);
        return list;
    }
    std::vector<std::vector<CQuorvelHWSubSystem>> GetPreloadRecords() override { return {{}, {}}; }
    std::map<std::int32_t, float> ResolveMultiControl(const std::string& sId, std::int32_t iParameter,
                                                      float fValue) override
    {
        // Uses all three arguments: identifier "ab", parameter 3 and value 0.25 give {3: 0.5}, as
        // the identifier is two characters long.
        return {{iParameter, fValue * static_cast<float>(sId.size())}};
    }
    std::string GetMultiControlDisplayText(const std::string& sId) override { return "display " + sId; }
    std::string GetMultiControlValueText(const std::string& sId, float) override { return "value " + sId; }
    float ParseMultiControlText(const std::string&, const std::string& sText) override { return std::stof(sText); }
    std::string GetMultiControlName(const std::string& sId) override { return "name " + sId; }
    std::string GetMultiControlShortName(const std::string& sId) override { return "short " + sId; }
    std::intptr_t EngineOperation(std::int32_t iOperation, std::int32_t iIndex, std::intptr_t iValue, void*,
                                  float) override
    {
        // Packs the arguments into one number: operation 117, index 2 and value 3 give 117005.
        return iOperation * 1000 + iIndex + iValue;
    }
    std::vector<CQuorvelHWParameter> GetControllerParameters() const override { return {}; }
    std::vector<CQuorvelHWParameter> GetControllerMeters() const override { return {}; }

    std::int32_t m_iSeenSettings = -1;

private:
    bool* m_pDeleted;
    std::string m_sBaseName;
};

// Puts a map file on disk for the lookup tests. Each test builds its own mapping afterwards, and
// the table order in the file decides which table of a plug-in is the first.
class Mapping : public ::testing::Test {
protected:
    // Two page tables of one plug-in (Default, Output), one of another, and
    // one whose own map name is "<standard>".
    void SetUp() override
    {
        QCMap::File file;
        auto& first = AddMap(file, "abcd", "First", 1, "Default");
        first.set_display_name("First Plug");
        first.set_override_param_map_type_master(true);
        first.add_parameters()->set_maps_to("Gain");
        first.add_meters()->set_maps_to("Level");
        auto& output = AddMap(file, "abcd", "FirstOut", 1, "Output");
        output.set_display_name("First Output");
        // In this fixture no other table is given a short name, and the lookups expect the full
        // name in its place there.
        output.set_display_name_short("FO");
        output.add_parameters()->set_maps_to("Trim");
        AddMap(file, "zz", "Second", 1, "Alt");
        AddMap(file, "std", "Std", 1, "<standard>");
        // The files must be written before a test builds its first mapping, because the folder is
        // scanned only while the cache is empty.
        qsx.Write("Maps QCMap.json", QsxFolder::JsonOf(file));
        qsx.Write("Maps.qsx/Contents/Info", "");
    }
    QsxFolder qsx;
};

// Checks the search by identifier and map name, and then the methods that return parts of the
// table it finds.
TEST_F(Mapping, LookupsFindTheFirstTableOfPluginAndMapName)
{
    const CQuorvelHWMapping mapping(nullptr);
    ASSERT_EQ(mapping.GetPagetables().size(), 4u);
    struct Case {
        const char* id;
        const char* map;
        bool found;
        const char* fullName;
        const char* shortName;
    };
    // The misses matter as much as the hits. Names are compared with case, so "default" fails.
    // "zz" has just the map Alt, and asking for "<standard>" does not fall back to it. "std" is
    // stored under "<standard>", which the translated request for "Default" cannot match. "abc"
    // shows that a prefix of an identifier is not enough.
    const Case cases[] = {
        {"abcd", "Default", true, "First Plug", "First Plug"},
        {"abcd", "<standard>", true, "First Plug", "First Plug"},
        {"abcd", "Output", true, "First Output", "FO"},
        {"abcd", "default", false, "", ""},
        {"zz", "<standard>", false, "", ""},
        {"zz", "Alt", true, "Second", "Second"},
        {"std", "<standard>", false, "", ""},
        {"std", "Default", false, "", ""},
        {"abc", "Default", false, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mapping.HasPagetable(c.id, c.map), c.found) << c.id << " " << c.map;
        EXPECT_EQ(mapping.GetPagetableDisplayName(c.id, c.map, true), c.fullName) << c.id << " " << c.map;
        EXPECT_EQ(mapping.GetPagetableDisplayName(c.id, c.map, false), c.shortName) << c.id << " " << c.map;
    }
    EXPECT_EQ(GetSubPluginPagetableDisplayName(mapping, "abcd", "Output"), "First Output");
    EXPECT_TRUE(GetSubPluginPagetableDisplayName(mapping, "none", "Output").empty());

    // An assertion that ends the test, since the next line reads element 0 and must not do so on
    // an empty list.
    ASSERT_EQ(mapping.GetParameterMapValues("abcd", "<standard>").size(), 1u);
    EXPECT_EQ(mapping.GetParameterMapValues("abcd", "<standard>")[0].maps_to, "Gain");
    EXPECT_EQ(mapping.GetParameterMapValues("abcd", "Output")[0].maps_to, "Trim");
    // The file's maps_to of a meter comes back in meter_maps_to, not in the maps_to field used for
    // parameters.
    EXPECT_EQ(mapping.GetMeterMapValues("abcd", "Default")[0].meter_maps_to, "Level");
    // Empty here because the table exists but has no meters; on the next line it is empty because
    // no table matches.
    EXPECT_TRUE(mapping.GetMeterMapValues("abcd", "Output").empty());
    EXPECT_TRUE(mapping.GetParameterMapValues("none", "Default").empty());
    EXPECT_TRUE(mapping.GetPagetableFlag("abcd", "Default"));
    EXPECT_FALSE(mapping.GetPagetableFlag("abcd", "Output"));
    EXPECT_FALSE(mapping.GetPagetableFlag("none", "Default"));
}

// The plug-in "abcd" has two tables, so it shows both the folding of identifiers and the choice of
// the first map name.
TEST_F(Mapping, IdentifierListsTakeTheFirstTableOfEachPlugin)
{
    const CQuorvelHWMapping mapping(nullptr);
    EXPECT_EQ(mapping.CollectPluginIds(), (std::set<std::string>{"abcd", "std", "zz"}));
    // "std" keeps "<standard>" here, as the translation applies to requested names and not to
    // stored ones.
    EXPECT_EQ(mapping.MapPluginIdsToMapNames(),
              (std::map<std::string, std::string>{{"abcd", "Default"}, {"std", "<standard>"}, {"zz", "Alt"}}));
    // Map type 1 stays without an installed plug-in, with an empty path.
    EXPECT_TRUE(mapping.GetPagetableStringForPluginId("abcd").empty());
    // Same result as for "abcd" but for another reason: there is no table at all for this
    // identifier.
    EXPECT_TRUE(mapping.GetPagetableStringForPluginId("none").empty());
}

// Adds a second map file with two tables for one plug-in, the first installed and the second of
// type 1, which has an empty path. Taking the last table instead of the first would give an empty
// string.
TEST_F(Mapping, PathOfAPluginIsThatOfItsFirstTable)
{
    QCMap::File file;
    AddMap(file, "inst", "Installed", 6, "Default");
    AddMap(file, "inst", "Missing", 1, "Output");
    // The bundle has to be in the folder before the mapping is built, or the scan would have no
    // installed file to take the path from.
    qsx.InstallBundle("Installed");
    qsx.Write("Installed QCMap.json", QsxFolder::JsonOf(file));
    const CQuorvelHWMapping mapping(nullptr);
    EXPECT_EQ(mapping.GetPagetableStringForPluginId("inst"),
              qsx.PathOf("Installed.qsx/Contents/x86_64-linux/Installed.so"));
}

// Needs no map files: the sub-systems and the forwarded calls do not read the page tables.
TEST(MappingSubSystems, WithoutASourceOnlyTheDefaultsAskedFor)
{
    const CQuorvelHWMapping mapping(nullptr);
    EXPECT_TRUE(mapping.GetHWSubSystems({0, false}).empty());
    const auto defaults = mapping.GetHWSubSystems({0, true});
    ASSERT_EQ(defaults.size(), 2u);
    // The list is empty before the defaults are added, so their positions start at 0.
    EXPECT_EQ(defaults[0].m_iListPosition, 0);
    EXPECT_EQ(defaults[1].m_iListPosition, 1);
    for (const CQuorvelHWSubSystem& subSystem : defaults) {
        EXPECT_EQ(subSystem.m_sPluginId, "revo");
        EXPECT_EQ(subSystem.m_sName, "Quorvel Input Output");
        EXPECT_EQ(subSystem.m_sGroup, "ExtendedFeaturesSubPlugins");
        EXPECT_EQ(subSystem.m_iHandleParameterBase, 20);
        // DefaultHWSubSystems sets neither the handle nor the bundle path, so these two checks
        // cover what a new record starts with.
        EXPECT_EQ(subSystem.m_iHandle, -1);
        EXPECT_TRUE(subSystem.m_sBundlePath.empty());
    }
    EXPECT_EQ(defaults[0].m_sMapName, "Default");
    EXPECT_EQ(defaults[1].m_sMapName, "Output");
    // The rest answer empty without a source.
    EXPECT_TRUE(mapping.GetPreloadRecords().empty());
    EXPECT_TRUE(mapping.ResolveMultiControl("m", 1, 0.5f).empty());
    EXPECT_TRUE(mapping.GetMultiControlName("m").empty());
    // FakeSource would give 80003 for the same arguments, so the 0 is clearly the answer for a
    // missing source.
    EXPECT_EQ(mapping.EngineOperation(80, 1, 2, nullptr, 0.0f), 0);
}

TEST(MappingSubSystems, SourceListThenDefaultsWithTheirPositions)
{
    // Declared outside the inner block, because the source writes it when the mapping is destroyed
    // at the block's end.
    bool deleted = false;
    // The raw pointer is kept just for looking into the source. The mapping owns the object, so
    // the pointer must not be used after the inner block, nor deleted here.
    auto* source = new FakeSource(&deleted);
    {
        const CQuorvelHWMapping mapping(source);
        const auto list = mapping.GetHWSubSystems({42, true});
        EXPECT_EQ(source->m_iSeenSettings, 42);
        ASSERT_EQ(list.size(), 5u);
        EXPECT_EQ(list[0].m_sName, "A");
        EXPECT_EQ(list[2].m_sName, "C");
        // The source's entries take places 0 to 2, so the first default is at 3.
        EXPECT_EQ(list[3].m_iListPosition, 3);
        EXPECT_EQ(list[4].m_iListPosition, 4);
        EXPECT_EQ(list[3].m_sMapName, "Default");
        EXPECT_EQ(list[4].m_sMapName, "Output");
        // Without the defaults the source's three entries are left.
        EXPECT_EQ(mapping.GetHWSubSystems({0, false}).size(), 3u);

        EXPECT_EQ(mapping.GetPreloadRecords().size(), 2u);
        EXPECT_EQ(mapping.ResolveMultiControl("ab", 3, 0.25f), (std::map<std::int32_t, float>{{3, 0.5f}}));
        EXPECT_EQ(mapping.GetMultiControlDisplayText("x"), "display x");
        EXPECT_EQ(mapping.GetMultiControlValueText("x", 1.0f), "value x");
        EXPECT_FLOAT_EQ(mapping.ParseMultiControlText("x", "0.75"), 0.75f);
        EXPECT_EQ(mapping.GetMultiControlName("x"), "name x");
        EXPECT_EQ(mapping.GetMultiControlShortName("x"), "short x");
        EXPECT_EQ(mapping.EngineOperation(117, 2, 3, nullptr, 0.0f), 117005);
        // Still alive after all the calls: nothing but the end of the mapping may delete the
        // source.
        EXPECT_FALSE(deleted);
    }
    EXPECT_TRUE(deleted);  // the mapping owns its source
}

}  // namespace
