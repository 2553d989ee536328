/*
 * Exercises CalculateDisplayData where it answers on the calling thread: from a display table,
 * from the hosted module or with a refusal. QsxFolder provides the folder for the DisplayData
 * files, which must be written before a plug-in looks for them, and Hosted loads a fake plug-in
 * with a page table. At the points used here the default TableLayout reads as 3 + 2x + 10p for
 * input x and first parameter p, so x = 0.5 with p = 1 gives 14. Output buffers and flags often
 * start with marker values, so that a missing or unwanted write shows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "hosting/CQuorvelPluginVST2.h"
#include "hosting/testing/DisplayDataFiles.h"
#include "hosting/testing/FakeVst2Fixture.h"

using namespace hosting_test;

namespace {

constexpr int32_t kShape = 4;
constexpr int32_t kComp = CQuorvelPlugin::kCompressorMapType;

// A plain fixture (three parameters) loaded with a page table of the map type.
struct Hosted {
    // thresholdAt is the index of the external threshold parameter, or -1 for none. The load's
    // answer is kept in result, 1 meaning success, because a constructor cannot return it.
    explicit Hosted(const char* fixture = "FakePlain", int32_t mapType = kComp, int thresholdAt = -1)
        : plugin(7, nullptr, nullptr)
    {
        table = MakePageTable(mapType, thresholdAt);
        table.auto_makeup = 0.7f;
        result = plugin.LoadWithPagetable(FakePath(fixture), 48000, false, 256, &table);
    }
    CQuorvelPluginPagetable table;
    CQuorvelPluginVST2 plugin;
    int result;
};

}  // namespace

TEST(CQuorvelPluginDisplayData, CountTwoAnswersFromTheTableElseAsksTheHostedModule)
{
    QsxFolder qsx;
    qsx.WriteDisplayData("DisplayComp_Tbl.dat", TableFile(TableLayout{}.Build()));
    Hosted hosted;
    ASSERT_EQ(hosted.result, 1);
    // This matters below: for a plug-in that is not recognised, the table answers a count of 2 and
    // no other.
    ASSERT_FALSE(hosted.plugin.IsRecognised());
    const float parameters[3] = {1.0f, 0.0f, 0.0f};
    float in[2] = {0.0f, 0.5f};
    float out[2] = {-1.0f, -1.0f};
    float makeup = -1.0f;

    // Without a table: the hosted module is asked (a plain plug-in answers
    // nothing) and the page table's make-up ratio is handed back.
    EXPECT_FALSE(hosted.plugin.CalculateDisplayData(out, in, 2, 0, parameters, &makeup));
    EXPECT_EQ(makeup, 0.7f);

    hosted.plugin.LoadDisplayTable("Tbl", kComp);
    ASSERT_TRUE(hosted.plugin.HasDisplayTable());
    // Starts as true, so that the clearing shows.
    bool posted = true;
    EXPECT_TRUE(hosted.plugin.CalculateDisplayData(out, in, 2, 0, parameters, &makeup, &posted));
    EXPECT_FALSE(posted);
    EXPECT_NEAR(out[0], 13.0f, 1e-5f);
    EXPECT_NEAR(out[1], 14.0f, 1e-5f);
    // Other counts of a plug-in that is not recognised still ask the module.
    float five[5] = {};
    EXPECT_FALSE(hosted.plugin.CalculateDisplayData(five, five, 5, 0, parameters, &makeup));
}

TEST(CQuorvelPluginDisplayData, WithoutParameterValuesTheTableReadsThePluginsOwn)
{
    QsxFolder qsx;
    qsx.WriteDisplayData("DisplayComp_Tbl.dat", TableFile(TableLayout{}.Build()));
    Hosted hosted;
    hosted.plugin.LoadDisplayTable("Tbl", kComp);
    // The null parameter pointer below sends the lookup to GetParameter, and 3 + 10 x 0.5 = 8.
    hosted.plugin.SetParameter(0, 0.5f, false);
    float values[2] = {0.0f, 0.0f};
    EXPECT_TRUE(hosted.plugin.CalculateDisplayData(values, values, 2, 0, nullptr));
    EXPECT_NEAR(values[0], 8.0f, 1e-5f);
}

TEST(CQuorvelPluginDisplayData, RecognisedPluginsReadTheirFilesWhenLoaded)
{
    QsxFolder qsx;
    qsx.WriteDisplayData("DisplayComp_Rc00.dat", TableFile(TableLayout{}.Build()));
    qsx.WriteDisplayData("ParamValues_Rc00.dat", ValueNamesFile(3, {{"Soft", "Medium", "Hard"}}));
    // Loading alone brings in both files; for this fixture the name part is Rc00. They have to
    // exist by now, as nothing below loads them again.
    Hosted withTable("FakeRecognised", kComp);
    ASSERT_EQ(withTable.result, 1);
    ASSERT_TRUE(withTable.plugin.IsRecognised());
    EXPECT_TRUE(withTable.plugin.HasDisplayTable());
    const float parameters[3] = {0.0f, 0.0f, 0.0f};
    float in[3] = {0.0f, 0.5f, -1.0f};
    float out[3] = {};
    // Three points reach the table because the plug-in is recognised. Input -1 lies two table
    // points below 0, hence 3 - 2 = 1.
    EXPECT_TRUE(withTable.plugin.CalculateDisplayData(out, in, 3, 0, parameters));
    EXPECT_NEAR(out[0], 3.0f, 1e-5f);
    EXPECT_NEAR(out[1], 4.0f, 1e-5f);
    EXPECT_NEAR(out[2], 1.0f, 1e-5f);
    // Three value names: 0.25 is the second, 0.24 the first.
    EXPECT_EQ(withTable.plugin.GetParameterDisplayForValue(0, 64, 0.25f), "Medium");
    EXPECT_EQ(withTable.plugin.GetParameterDisplayForValue(0, 64, 0.24f), "Soft");
    EXPECT_EQ(withTable.plugin.GetParameterDisplayForValue(0, 64, 1.0f), "Hard");

    // A shaper looks for "DisplayShape_…", which is missing: the input is copied, false.
    Hosted noTable("FakeRecognised", kShape);
    ASSERT_TRUE(noTable.plugin.IsRecognised());
    EXPECT_FALSE(noTable.plugin.HasDisplayTable());
    float copy[3] = {};
    EXPECT_FALSE(noTable.plugin.CalculateDisplayData(copy, in, 3, 0, parameters));
    // The inputs must arrive unchanged although the call answered false, so a caller that ignores
    // the result still has defined values.
    EXPECT_EQ(std::vector<float>(copy, copy + 3), std::vector<float>(in, in + 3));
}

TEST(CQuorvelPluginDisplayData, ExternalThresholdShiftsTheInputsAndTheOutputs)
{
    QsxFolder qsx;
    TableLayout layout;
    // Scaled by 0.01, the shift of 20 becomes 0.2 and lands between two table points, so
    // interpolation is tested as well.
    layout.scale = 0.01f;
    qsx.WriteDisplayData("DisplayComp_Tbl.dat", TableFile(layout.Build()));
    Hosted hosted("FakePlain", kComp, 3);
    hosted.plugin.LoadDisplayTable("Tbl", kComp);
    hosted.plugin.SetParameter(3, 0.75f, false);  // the threshold: g = 80 * 0.75 - 40 = 20
    const float parameters[3] = {1.0f, 0.0f, 0.0f};
    float in[2] = {0.0f, 0.0f};
    float out[2] = {};
    ASSERT_TRUE(hosted.plugin.CalculateDisplayData(out, in, 2, 0, parameters));
    // (0 + 20) * 0.01 = 0.2: q = 0.4 between points 3 and 4 of curve 1, then -20.
    EXPECT_NEAR(out[0], 13.4f - 20.0f, 1e-4f);
    // In place the inputs stay as they are: only the -g after the lookup.
    ASSERT_TRUE(hosted.plugin.CalculateDisplayData(in, in, 2, 0, parameters));
    // The result is -7 and not -6.6, because the lookup saw 0 instead of 20.
    EXPECT_NEAR(in[0], 13.0f - 20.0f, 1e-4f);
}

TEST(CQuorvelPluginDisplayData, BrokenOrMisplacedFilesLeaveNoTable)
{
    QsxFolder qsx;
    Hosted hosted;
    qsx.WriteDisplayData("DisplayComp_Good.dat", TableFile(TableLayout{}.Build()));
    hosted.plugin.LoadDisplayTable("Good", kComp);
    ASSERT_TRUE(hosted.plugin.HasDisplayTable());
    // A broken file replaces the table by none: the plug-in answers as without one.
    std::vector<uint32_t> words = TableLayout{}.Build();
    // One changed word is enough for the parser to reject the whole file.
    words[1] = 1001;
    qsx.WriteDisplayData("DisplayComp_Bad.dat", TableFile(words));
    hosted.plugin.LoadDisplayTable("Bad", kComp);
    EXPECT_FALSE(hosted.plugin.HasDisplayTable());
    float out[2] = {};
    const float in[2] = {};
    EXPECT_FALSE(hosted.plugin.CalculateDisplayData(out, in, 2, 0, nullptr));

    // A missing file and other map types leave the table as it is.
    hosted.plugin.LoadDisplayTable("Good", kComp);
    hosted.plugin.LoadDisplayTable("Missing", kComp);
    // The bad file exists under the DisplayComp prefix, but map type 5 has no prefix of its own,
    // so the file is not opened and the good table stays.
    hosted.plugin.LoadDisplayTable("Bad", 5);
    EXPECT_TRUE(hosted.plugin.HasDisplayTable());

    // A name cannot step out of the DisplayData folder.
    qsx.Write("Outside.dat", TableFile(TableLayout{}.Build()));
    // The loader would build DisplayData/DisplayComp_/../../Outside.dat from the name below. That
    // path resolves only if the folder DisplayComp_ exists; without it the test would pass merely
    // because the file could not be found.
    std::filesystem::create_directories(qsx.Root() + "/DisplayData/DisplayComp_");
    Hosted fresh;
    fresh.plugin.LoadDisplayTable("/../../Outside", kComp);
    EXPECT_FALSE(fresh.plugin.HasDisplayTable());
    // Nor is a folder or a pipe read as a file.
    std::filesystem::create_directories(qsx.Root() + "/DisplayData/DisplayComp_Dir.dat");
    fresh.plugin.LoadDisplayTable("Dir", kComp);
    // The folder bears the exact name that the loader builds, so a matching name alone must not
    // yield a table.
    EXPECT_FALSE(fresh.plugin.HasDisplayTable());
}

TEST(CQuorvelPluginDisplayData, BrokenValueNameFilesLeaveNoNames)
{
    QsxFolder qsx;
    qsx.WriteDisplayData("ParamValues_Good.dat", ValueNamesFile(2, {{"A", "B"}}));
    qsx.WriteDisplayData("ParamValues_Bad.dat", ValueNamesFile(1001, {{"A", "B"}}));
    Hosted hosted;
    hosted.plugin.LoadParameterValueNames("Good");
    ASSERT_EQ(hosted.plugin.GetValueNames().size(), 1u);
    // A missing file keeps the list that is already loaded, whereas the broken one below clears
    // it.
    hosted.plugin.LoadParameterValueNames("Missing");
    EXPECT_EQ(hosted.plugin.GetValueNames().size(), 1u);
    hosted.plugin.LoadParameterValueNames("Bad");
    EXPECT_TRUE(hosted.plugin.GetValueNames().empty());
    // The names are empty by now, so the check would fail if this path reached the good file and
    // brought its names back.
    hosted.plugin.LoadParameterValueNames("../ParamValues_Good");
    EXPECT_TRUE(hosted.plugin.GetValueNames().empty());
}

TEST(CQuorvelPluginDisplayData, CountsOutsideOneTo2000AreRefusedWithoutAWrite)
{
    QsxFolder qsx;
    qsx.WriteDisplayData("DisplayComp_Rc00.dat", TableFile(TableLayout{}.Build()));
    Hosted hosted("FakeRecognised", kComp);
    ASSERT_TRUE(hosted.plugin.HasDisplayTable());
    // With 2001 entries a wrong write for the largest count still stays inside the vector, where
    // the -5 marks reveal it.
    std::vector<float> in(2001, 0.0f), out(2001, -5.0f);
    for (int count : {0, -3, 2001}) {
        bool posted = true;
        EXPECT_FALSE(hosted.plugin.CalculateDisplayData(out.data(), in.data(), count, 0, nullptr, nullptr, &posted));
        EXPECT_FALSE(posted);
    }
    EXPECT_EQ(out, std::vector<float>(2001, -5.0f));
    // 2000 is the largest count that is accepted, and the check of the last point shows that the
    // lookup goes all the way. Both x and p are 0 here, hence 3.
    EXPECT_TRUE(hosted.plugin.CalculateDisplayData(out.data(), in.data(), 2000, 0, nullptr));
    EXPECT_NEAR(out[1999], 3.0f, 1e-5f);
}

TEST(CQuorvelPluginDisplayData, OneOfOurBundlesAnswersCountTwoItself)
{
    CQuorvelPluginVST2 plugin(5, nullptr, nullptr);
    CQuorvelPluginPagetable table = MakePageTable(kComp);
    table.auto_makeup = 0.35f;
    // No table file is written in this test, so the count of 2 goes to the bundle's own module.
    ASSERT_EQ(plugin.LoadWithPagetable(QUORVEL_COMP_BUNDLE, 48000, false, 256, &table), 1);
    float in[2] = {-60.0f, 0.0f};
    // The exact levels are not fixed here: the test asks only that both points are finite and no
    // longer the marker.
    float out[2] = {1234.0f, 1234.0f};
    float makeup = -1.0f;
    bool posted = true;
    EXPECT_TRUE(plugin.CalculateDisplayData(out, in, 2, 0, nullptr, &makeup, &posted));
    EXPECT_FALSE(posted);
    EXPECT_EQ(makeup, 0.35f);
    EXPECT_TRUE(std::isfinite(out[0]) && out[0] != 1234.0f);
    EXPECT_TRUE(std::isfinite(out[1]) && out[1] != 1234.0f);
    plugin.Close(false);
}

TEST(CQuorvelPluginDisplayData, TheMultiplexerForwardsTheRequestToItsSlot)
{
    QsxFolder qsx;
    qsx.WriteDisplayData("DisplayComp_Rc00.dat", TableFile(TableLayout{}.Build()));
    CQuorvelPluginMux mux(48000, 4, 2);
    CQuorvelPluginPagetable table = MakePageTable(kComp);
    table.auto_makeup = 0.5f;
    // The handle comes first and the load request must carry it; later requests name the plug-in
    // by the same handle.
    const int32_t handle = mux.LoadPluginIntoSlot(FakePath("FakeRecognised"));
    ASSERT_EQ(mux.LoadPluginByPath(MakeLoadRequest(handle, "FakeRecognised", &table)), 1);
    float in[3] = {0.0f, 0.5f, 1.0f};
    float out[3] = {};
    bool posted = true;
    // The values equal those of a plug-in held directly, so buffers, count and pPosted must pass
    // through the multiplexer unchanged.
    EXPECT_TRUE(mux.SlotCalculateDisplayData(handle, out, in, 3, 0, nullptr, nullptr, &posted));
    EXPECT_FALSE(posted);
    EXPECT_NEAR(out[0], 3.0f, 1e-5f);
    EXPECT_NEAR(out[1], 4.0f, 1e-5f);
    // Count 2 of a plug-in without a table asks it, with the page table's make-up ratio.
    const int32_t plain = mux.LoadPluginIntoSlot(FakePath("FakePlain"));
    // Both slots are loaded with the same page table, so the different answers come from the
    // plug-ins and show that the handle picks the right one.
    ASSERT_EQ(mux.LoadPluginByPath(MakeLoadRequest(plain, "FakePlain", &table)), 1);
    float makeup = -1.0f;
    EXPECT_FALSE(mux.SlotCalculateDisplayData(plain, out, in, 2, 0, nullptr, &makeup));
    EXPECT_EQ(makeup, 0.5f);
}
