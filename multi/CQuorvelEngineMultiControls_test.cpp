/*
 * Builds small chains of fake hosted plug-ins and checks how custom controls redirect parameters
 * and how macro controls drive their followers. Both fixtures install page tables, fill the
 * mapping with positions and controller parameters at fixed indices, and only then call Make. The
 * tests act through the engine's setters and read the outcome from copies of the parameters, from
 * host texts and from the calls the fakes logged. Some attach a model on top, to check that its
 * queries and macro edits reach the same engine.
 */
#include "multi/CQuorvelEngineMulti.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/CQuorvelModelWithEngine.h"
#include "engine/QuorvelEngineConfig.h"
#include "hosting/testing/FakeVst2Fixture.h"
#include "multi/testing/MultiEngineFixture.h"
#include "multi/testing/MultiEngineTest.h"
#include "platform/vst2/Vst2Abi.h"

using namespace multi_test;
using hosting_test::FakeLog;
using hosting_test::LoggedCall;
using ::testing::ElementsAre;
using ::testing::FloatEq;

namespace
{

// Position 0 holds a custom control of group 0 (value, selector, minimum,
// maximum), a custom value of group 1 and a plain "Drive"; position 1 holds
// "Freq" at controller index 42.
class CustomControlTest : public MultiEngineTest
{
protected:
    // These are indices into the controller parameters, not hosted ids. They must agree with the
    // order in which MakeChain fills the list; kOwn follows directly after kFreq although it
    // belongs to position 0.
    static constexpr int kValue = 0, kSelector = 1, kMin = 2, kMax = 3, kValue1 = 4, kDrive = 5, kOwn = 43,
                         kFreq = 42;

    // The two arguments become the range of "Freq", so the range tests can pick their own limits
    // while the others keep 0 to 1.
    CQuorvelEngineMulti& MakeChain(float fFreqMin = 0.0f, float fFreqMax = 1.0f)
    {
        // iFlag sets exactly one of the four custom flags: 0 value, 1 selector, 2 minimum, 3
        // maximum. The group ties a selector and its limits to their value.
        auto custom = [](const std::string& sName, int iGroup, int iFlag) {
            CQuorvelParamMapValue v = MapValue(sName, 2);
            v.custom_group = iGroup;
            v.is_custom_value = iFlag == 0;
            v.is_custom_param = iFlag == 1;
            v.is_custom_min = iFlag == 2;
            v.is_custom_max = iFlag == 3;
            return v;
        };
        // Bound to hosted parameter 1, the id that the custom value is later expected to borrow.
        CQuorvelParamMapValue freq = MapValue("Freq", 1);
        freq.display_name = "Freq";
        freq.display_unit = "Hz";
        freq.min_value = fFreqMin;
        freq.max_value = fFreqMax;
        // The second plug-in has two maps with the same content, so a test can load "Alt" over
        // "Default" and still find "Freq" in it.
        InstallPagetables({PageTable("half", "Default", "FakeGainHalf",
                                     {custom("CV0", 0, 0), custom("SEL0", 0, 1), custom("MIN0", 0, 2),
                                      custom("MAX0", 0, 3), custom("CV1", 1, 0), MapValue("Drive", 0),
                                      MapValue("Own", 1)}),
                           PageTable("reco", "Default", "FakeRecognised", {freq}),
                           PageTable("reco", "Alt", "FakeRecognised", {freq}), BlockTables()[0], BlockTables()[1]});
        Mapping().positions = {Position("half"), Position("reco")};
        std::vector<CQuorvelHWParameter> parameters = {Controller(0, "CV0"), Controller(0, "SEL0"),
                                                       Controller(0, "MIN0"), Controller(0, "MAX0"),
                                                       Controller(0, "CV1"), Controller(0, "Drive")};
        // Six parameters are in place, so 36 unbound ones fill indices 6 to 41 and "Freq" lands on
        // 42, the index the selector tests encode.
        while (parameters.size() < kFreq)
            parameters.push_back(Controller(-1, "Unused"));
        parameters.push_back(Controller(1, "Freq"));
        parameters.push_back(Controller(0, "Own"));
        Mapping().parameters = parameters;
        return Make();
    }
    // Returns a copy, so a test must call it again after each change to see the new state.
    CQuorvelHWParameter Parameter(CQuorvelEngineMulti& engine, int i)
    {
        return engine.GetControllerParameters()[static_cast<size_t>(i)];
    }
};

// The model's availability and range queries are the chain's answers for its
// controller parameters, and the single engine's outside them.
TEST_F(CustomControlTest, TheModelAsksTheChainForAvailabilityAndRanges)
{
    // With a range of 20 to 420, a normalised 0.25 stands for 20 + 0.25 * 400 = 120, and 120 goes
    // back to (120 - 20) / 400 = 0.25.
    CQuorvelEngineMulti& engine = MakeChain(20.0f, 420.0f);
    PluginFormatSettings settings;
    settings.m_bMultiEngine = true;
    CQuorvelModelWithEngine model(settings);
    model.AttachEngine(&engine);
    // Index 41 is the last unbound filler. Index 500 lies past the chain's 44 parameters, so the
    // single engine's answers apply there.
    const int kUnused = kFreq - 1, kOutside = 500;
    ASSERT_EQ(Parameter(engine, kFreq).availability, CQuorvelHWParameter::kMapped);
    ASSERT_EQ(Parameter(engine, kUnused).availability, CQuorvelHWParameter::kNotMapped);
    // The two queries are not synonyms: for the bound parameter the first answers false and the
    // second true, outside the chain it is the other way round, and the unbound filler gets false
    // from both.
    const struct {
        int iIndex;
        bool bAvailable, bPlainActive;
    } cases[] = {{kFreq, false, true}, {kUnused, false, false}, {kOutside, true, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(model.IsParameterAvailable(c.iIndex), c.bAvailable) << c.iIndex;
        EXPECT_EQ(model.GetParameterAvailability(c.iIndex), c.bPlainActive) << c.iIndex;
    }
    EXPECT_FLOAT_EQ(model.DenormalizeParameter(kFreq, 0.25f), 120.0f);
    EXPECT_FLOAT_EQ(model.NormalizeParameter(kFreq, 120.0f), 0.25f);
    // Outside the chain there is no range, so the value comes back unchanged in both directions.
    EXPECT_EQ(model.DenormalizeParameter(kOutside, 0.25f), 0.25f);
    EXPECT_EQ(model.NormalizeParameter(kOutside, 0.25f), 0.25f);
    model.AttachEngine(nullptr);
}

// With minimum and maximum both 50, the usual formula would divide 0 by 0. Normalising has to give
// 0 instead, and denormalising gives 50 for the 0.7 passed in.
TEST_F(CustomControlTest, ARangeOfOnePointNormalisesToZero)
{
    CQuorvelEngineMulti& engine = MakeChain(50.0f, 50.0f);
    EXPECT_EQ(engine.Normalize(kFreq, 50.0f), 0.0f);
    EXPECT_EQ(engine.Denormalize(kFreq, 0.7f), 50.0f);
}

TEST_F(CustomControlTest, ASelectorRedirectsItsGroupsCustomValue)
{
    CQuorvelEngineMulti& engine = MakeChain();
    ASSERT_EQ(Parameter(engine, kFreq).availability, CQuorvelHWParameter::kMapped);
    // 0.00042 decodes to 42, so group 0's value is linked to "Freq" and takes over its position 1
    // and hosted id 1.
    engine.SetParameter(kSelector, 0, 0.00042f);
    EXPECT_EQ(Parameter(engine, kValue).redirect_target, kFreq);
    EXPECT_EQ(Parameter(engine, kValue).GetIndex(), 1);
    EXPECT_EQ(Parameter(engine, kValue).GetId(), 1);
    EXPECT_EQ(Parameter(engine, kValue).GetDisplayName(), "Freq");
    EXPECT_EQ(Parameter(engine, kValue).GetDisplayUnit(), "Hz");
    EXPECT_EQ(Parameter(engine, kFreq).lead, kValue);
    EXPECT_EQ(Parameter(engine, kFreq).GetId(), -1);
    // The target has lent its id and name to the custom value, so it shows the slave text and
    // reports that value as its master.
    EXPECT_EQ(engine.GetParameterHostName(kFreq, 24), "---- Slave ----");
    EXPECT_TRUE(engine.IsParameterSlaved(kFreq));
    EXPECT_EQ(engine.GetMasterIndex(kFreq), kValue);
    EXPECT_TRUE(engine.IsCustomParameter(kSelector));
    EXPECT_FALSE(engine.IsCustomParameter(kValue));

    // Its range is the custom value's own: 0.2 + 0.4 v to the redirected target.
    engine.SetParameter(kMin, 0, 0.2f);
    engine.SetParameter(kMax, 0, 0.6f);
    // The log is cleared after the link and the limits are set, because both may already have
    // written to the plug-in. Only the write for 0.5 should remain: 0.2 + 0.4 * 0.5 = 0.4.
    FakeLog log("FakeRecognised");
    log.Clear();
    engine.SetParameter(kValue, 0, 0.5f);
    EXPECT_THAT(ParameterWrites(log, 1), ElementsAre(FloatEq(0.4f)));
    EXPECT_FLOAT_EQ(engine.GetMasterValue(kFreq), 0.4f);

    // A selector on its own position dissolves the link and makes none.
    engine.SetParameter(kSelector, 0, static_cast<float>(kOwn) / 100000.0f);
    EXPECT_EQ(Parameter(engine, kValue).redirect_target, -1);
    EXPECT_EQ(Parameter(engine, kOwn).lead, -1);
    EXPECT_EQ(Parameter(engine, kFreq).lead, -1);
    EXPECT_EQ(Parameter(engine, kFreq).GetId(), 1);
    EXPECT_EQ(Parameter(engine, kValue).GetIndex(), 0);
    EXPECT_FALSE(engine.IsParameterSlaved(kFreq));
}

// Loading another map into the target's position must not lose the link: the selector still holds
// 0.00042, and that value is enough to find the target again.
TEST_F(CustomControlTest, ARemapRelinksTheFollowers)
{
    CQuorvelEngineMulti& engine = MakeChain();
    engine.SetParameter(kSelector, 0, 0.00042f);
    ASSERT_EQ(Parameter(engine, kFreq).lead, kValue);
    ASSERT_EQ(engine.LoadIntoPosition("reco", "Alt", 1, false, nullptr, false), IQuorvelChainEngine::kLoadLoaded);
    EXPECT_EQ(Parameter(engine, kFreq).lead, kValue);
    EXPECT_EQ(Parameter(engine, kValue).redirect_target, kFreq);
    // Emptying the target's position dissolves the link.
    ASSERT_EQ(engine.LoadIntoPosition("", "", 1, false, nullptr, false), IQuorvelChainEngine::kLoadEmptied);
    EXPECT_EQ(Parameter(engine, kValue).redirect_target, -1);
    EXPECT_EQ(Parameter(engine, kValue).GetIndex(), 0);
}

// The parts between the ### marks are handed out by group: the first names the position itself,
// the second goes to group 0's value and the third to group 1's.
TEST_F(CustomControlTest, PositionNamePartsNameTheCustomValues)
{
    CQuorvelEngineMulti& engine = MakeChain();
    const std::string sPlain = engine.GetParameterHostName(kValue, 24);
    engine.SetPositionName(0, "H ### A ### B");
    EXPECT_EQ(engine.GetParameterHostName(kValue, 24), "A");
    EXPECT_EQ(engine.GetParameterHostName(kValue1, 24), "B");
    // No second part, a blank one and a name without marks each fall back to the text read before
    // the position had a name.
    for (const char* szNames : {"H", "H ### ", "abc"})
    {
        engine.SetPositionName(0, szNames);
        EXPECT_EQ(engine.GetParameterHostName(kValue, 24), sPlain) << szNames;
    }
}

// "Drive" is bound to hosted parameter 0, so its label and display come from the fake plug-in.
TEST_F(CustomControlTest, ABoundParameterShowsItsHostedPluginsTexts)
{
    CQuorvelEngineMulti& engine = MakeChain();
    EXPECT_EQ(engine.GetParameterHostName(kDrive, 24), "Drive");
    EXPECT_EQ(engine.GetParameterLabel(kDrive, 24), "dB");
    EXPECT_EQ(engine.GetParameterDisplay(kDrive, 24), "0.50");
    EXPECT_EQ(engine.GetParameterHostName(kFreq, 24), "Freq");  // its display name
    // Unbound: the model's texts.
    EXPECT_EQ(engine.GetParameterHostName(10, 24), "Ctl10");
    EXPECT_EQ(engine.GetParameterLabel(-1, 24), "");
}

}  // namespace

namespace
{

// Position 0 ("half", three hosted parameters) binds A, B and C to hosted 0,
// 1 and 3, its hosted 2 maps nothing; position 1 ("reco") binds Freq to hosted
// 1; controller 5 is macro control 5.
class MacroControlTest : public MultiEngineTest
{
protected:
    // kMacro is both the control's index and the macro's id, because the engine looks a macro up
    // by the index of the control that moved.
    static constexpr int kA = 0, kB = 1, kUnmapped = 2, kC = 3, kFreq = 4, kMacro = 5;

    // The switch is static and outlives the engine, so TearDown has to turn it off again or later
    // tests would inherit it.
    void SetUp() override
    {
        MultiEngineTest::SetUp();
        CQuorvelEngine::SetMacroMapForced(true);
    }
    void TearDown() override
    {
        MultiEngineTest::TearDown();
        CQuorvelEngine::SetMacroMapForced(false);
    }
    // The third table entry maps nothing, which gives the refresh an unmapped entry to find in the
    // middle of position 0's run. The macro control has position -1, so no position's refresh
    // reaches it.
    CQuorvelEngineMulti& MakeChain()
    {
        InstallPagetables({PageTable("met", "Default", "FakeMetered",
                                     {MapValue("A", 0), MapValue("B", 1), MapValue("", 2), MapValue("C", 3)}),
                           PageTable("reco", "Default", "FakeRecognised", {MapValue("Freq", 1)}), BlockTables()[0],
                           BlockTables()[1]});
        Mapping().positions = {Position("met"), Position("reco")};
        CQuorvelHWParameter macro = Controller(-1, "Macro");
        macro.availability = 8;
        Mapping().parameters = {Controller(0, "A"), Controller(0, "B"), Controller(0, "X"), Controller(0, "C"),
                                Controller(1, "Freq"), macro};
        return Make();
    }
    // Every record uses the id kMacro, so a second UpsertMacro in a test replaces the first macro
    // instead of adding another.
    static MacroRecord Macro(std::vector<FollowerMapping> vFollowers, const std::string& sName = "Tone",
                             bool bBipolar = false)
    {
        MacroRecord record;
        record.m_iMacroId = kMacro;
        record.m_vFollowers = std::move(vFollowers);
        record.m_Metadata.m_sName = sName;
        record.m_Metadata.m_bControlIsBipolar = bBipolar;
        return record;
    }
    // The two points make a straight line from 0.2 to 0.8, so a control at 0.5 gives 0.5 and one
    // at 1 gives 0.8.
    static FollowerMapping Follower(int iModule, int iParam)
    {
        FollowerMapping follower;
        follower.m_iModuleId = iModule;
        follower.m_iFollowerParam = iParam;
        follower.m_vPoints = {{0.0f, 0.2f}, {1.0f, 0.8f}};
        follower.m_iMappingMode = 1;
        return follower;
    }
    // Writes sent through the hosted module (flag 1) to one hosted parameter.
    static std::vector<float> ModuleWrites(const FakeLog& log, int iIndex)
    {
        std::vector<float> values;
        for (const LoggedCall& call : log.Calls())
            if (call.opcode == Vst2::effVendorSpecific && call.index == -5971 && call.value == iIndex)
                values.push_back(call.opt);
        return values;
    }
    static int State(CQuorvelEngineMulti& engine, int i)
    {
        return engine.GetControllerParameters()[static_cast<size_t>(i)].availability;
    }
};

// One macro mixes reachable and missing targets, to show that a follower that cannot be resolved
// does not stop the others.
TEST_F(MacroControlTest, AMacroControlDrivesItsFollowers)
{
    CQuorvelEngineMulti& engine = MakeChain();
    // Module -1 names an engine parameter; module 7 and engine parameter 99 do not exist.
    engine.UpsertMacro(Macro({Follower(0, 1), Follower(-1, kA), Follower(1, 1), Follower(7, 0), Follower(-1, 99)}));
    FakeLog half("FakeMetered");
    half.Clear();
    // At 1 the line gives 0.8, which is sent to hosted parameter 1 of position 0 and stored in
    // engine parameter kA.
    engine.SetParameter(kMacro, 0, 1.0f);
    EXPECT_THAT(ModuleWrites(half, 1), ElementsAre(FloatEq(0.8f)));
    EXPECT_NEAR(Value(engine, kA), 0.8f, 0.01f);  // the model parameter's 100 steps
    EXPECT_FLOAT_EQ(Value(engine, kMacro), 1.0f);
    // A hosted value already at its target (within 0.0001) is not sent: the
    // fake's own value of hosted 1 is still 0, the clamped target of -1.
    half.Clear();
    // Extended to -1, the line gives 0.2 - 0.6 = -0.4, which is clamped to 0. For kA that is a
    // change, so it drops from 0.8 to 0.
    engine.SetParameter(kMacro, 0, -1.0f);
    EXPECT_TRUE(ModuleWrites(half, 1).empty());
    // Erased: the control moves nothing.
    engine.EraseMacro(kMacro);
    half.Clear();
    engine.SetParameter(kMacro, 0, 1.0f);
    EXPECT_TRUE(ModuleWrites(half, 1).empty());
    // Still the 0 left by the previous move; a macro that was still active would have set it to
    // 0.8 again.
    EXPECT_FLOAT_EQ(Value(engine, kA), 0.0f);
}

// The states checked here are 1 for mapped, 2 for a macro's follower, 4 for not mapped and 8 for
// the macro control itself.
TEST_F(MacroControlTest, MacroUpdatesRefreshThePositionsBeforeAndAfter)
{
    CQuorvelEngineMulti& engine = MakeChain();
    ASSERT_EQ(State(engine, kB), 1);
    engine.UpsertMacro(Macro({Follower(0, 1)}));
    EXPECT_EQ(State(engine, kB), 2);  // a follower is left to its macro
    EXPECT_EQ(State(engine, kUnmapped), 4);
    EXPECT_TRUE(engine.GetControllerParameters()[kB].m_bHidden);
    EXPECT_EQ(State(engine, kFreq), 1);
    // Moved to module 1: position 0 (before) and position 1 (after) are refreshed.
    engine.UpsertMacro(Macro({Follower(1, 0)}));
    // Position 0 is no longer among the macro's modules, so kB returns to 1 only because the
    // modules were also read before the change. In position 1, follower 0 is the first entry of
    // the run, which is "Freq".
    EXPECT_EQ(State(engine, kB), 1);
    EXPECT_FALSE(engine.GetControllerParameters()[kB].m_bHidden);
    EXPECT_EQ(State(engine, kFreq), 2);
    engine.EraseMacro(kMacro);
    EXPECT_EQ(State(engine, kFreq), 1);
    engine.ReplaceAllMacros({Macro({Follower(0, 0)})});
    EXPECT_EQ(State(engine, kA), 2);
    // The new set names no modules, so kA is released through the list of modules taken before the
    // replacement.
    engine.ReplaceAllMacros({});
    EXPECT_EQ(State(engine, kA), 1);
    EXPECT_EQ(State(engine, kMacro), 8);
}

// A bipolar control maps 0 to 1 onto -100 to 100 percent: 0.25 shows as (2 * 0.25 - 1) * 100 =
// -50, and "-50" parses back to 0.25. "150" lies outside that span and is refused.
TEST_F(MacroControlTest, AMacroControlShowsItsNamePercentAndParsesBack)
{
    CQuorvelEngineMulti& engine = MakeChain();
    const std::string sPlain = engine.GetParameterHostName(kMacro, 24);
    engine.UpsertMacro(Macro({}, "Tone", true));
    EXPECT_EQ(engine.GetParameterHostName(kMacro, 24), "Tone");
    EXPECT_EQ(engine.GetParameterLabel(kMacro, 24), "%");
    EXPECT_EQ(engine.GetParameterDisplayForValue(kMacro, 24, 0.25f), "-50");
    float fValue = -1.0f;
    ASSERT_TRUE(engine.ParseParameterText(kMacro, "-50", fValue));
    EXPECT_FLOAT_EQ(fValue, 0.25f);
    EXPECT_FALSE(engine.ParseParameterText(kMacro, "150", fValue));
    engine.UpsertMacro(Macro({}, ""));
    EXPECT_EQ(engine.GetParameterHostName(kMacro, 24), sPlain);  // an empty name keeps the model's
}

// Edits go in through the model and are checked on the engine, which shows that the two share one
// macro map.
TEST_F(MacroControlTest, TheModelKeepsItsMacrosInTheEnginesMap)
{
    CQuorvelEngineMulti& engine = MakeChain();
    PluginFormatSettings settings;
    settings.m_bMultiEngine = true;
    CQuorvelModelWithEngine model(settings);
    model.AttachEngine(&engine);
    model.UpsertMacro(Macro({Follower(0, 1)}));
    EXPECT_EQ(State(engine, kB), 2);  // through the chain's refresh
    EXPECT_TRUE(model.HasMacro(kMacro));
    EXPECT_EQ(model.GetMacroIdsForModule(0), std::vector<int32_t>{kMacro});
    EXPECT_EQ(model.GetModulesOfMacro(kMacro), std::vector<int32_t>{0});
    // At 0.5 the line gives 0.2 + 0.6 * 0.5 = 0.5 for hosted parameter 1 of module 0.
    EXPECT_THAT(model.EvaluateMacro(kMacro, false, 0.5f), ElementsAre(MacroTarget{0, 1, 0.5f}));
    EXPECT_THROW(model.EvaluateMacro(77, true, 0.5f), std::out_of_range) << "a missing macro, as the map answers";
    MacroMetadata metadata;
    metadata.m_sName = "Air";
    model.SetMacroMetadata(kMacro, metadata);
    EXPECT_EQ(engine.GetParameterHostName(kMacro, 24), "Air");
    // Unlike evaluating, asking for a missing macro does not throw; the record that comes back
    // carries the id asked for.
    EXPECT_EQ(model.GetMacro(77).m_iMacroId, 77);
    model.ReplaceAllMacros({});
    EXPECT_TRUE(model.GetAllMacros().empty());
    EXPECT_EQ(State(engine, kB), 1);
    model.AttachEngine(nullptr);
}

TEST_F(MacroControlTest, WithoutTheMapMacroOperationsDoNothing)
{
    // Where parameter mapping is compiled in, an engine without a macro map cannot be built, so
    // the case does not apply.
    if constexpr (QuorvelEngineConfig::kParameterMapping)
        GTEST_SKIP() << "every engine keeps a macro map in the switched-on tree";
    // Undoes the setting made in SetUp before the engine is created, and the assertion below
    // confirms that this engine has no map.
    CQuorvelEngine::SetMacroMapForced(false);
    CQuorvelEngineMulti& engine = MakeChain();
    ASSERT_FALSE(engine.HasMacroMap());
    // The edit has to pass without an exception and without storing anything; kB stays mapped and
    // moving the control sends nothing to the plug-in.
    engine.UpsertMacro(Macro({Follower(0, 1)}));
    EXPECT_TRUE(engine.Macros().GetAll().empty());
    EXPECT_EQ(State(engine, kB), 1);
    FakeLog half("FakeMetered");
    half.Clear();
    engine.SetParameter(kMacro, 0, 0.5f);
    EXPECT_TRUE(ModuleWrites(half, 1).empty());
}

}  // namespace
