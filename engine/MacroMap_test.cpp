/*
 * Checks the macro map through its public methods, with small builders for followers and macros.
 * The cases cover the curve modes, which followers produce targets, how records are filed and
 * replaced by id, and percent texts in both directions. Each test builds its own map, so none
 * depends on another.
 */
#include "engine/MacroMap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

using ::testing::ElementsAre;

namespace
{

FollowerMapping Follower(int iModule, int iParam, std::vector<FollowerMapping::Point> vPoints, int iMode = 1,
                         bool bUnlinked = false)
{
    FollowerMapping follower;
    follower.m_iModuleId = iModule;
    follower.m_iFollowerParam = iParam;
    follower.m_vPoints = std::move(vPoints);
    follower.m_iMappingMode = iMode;
    follower.m_bIsUnlinked = bUnlinked;
    return follower;
}

// The order is set equal to the id, so a record filed here differs from the default one, whose
// order is -1.
MacroRecord Macro(int iId, std::vector<FollowerMapping> vFollowers, bool bBipolar = false)
{
    MacroRecord record;
    record.m_iMacroId = iId;
    record.m_iMacroOrder = iId;
    record.m_vFollowers = std::move(vFollowers);
    record.m_Metadata.m_bControlIsBipolar = bBipolar;
    return record;
}

float Only(const MacroMap& map, int iId, float v)
{
    const std::vector<MacroTarget> targets = map.Evaluate(iId, false, v);
    // Not a fatal assertion, because the function returns a value. The -1 returned for an empty
    // list lies outside the 0 to 1 range of the two curve modes, so the caller's comparison fails
    // too.
    EXPECT_EQ(targets.size(), 1u);
    return targets.empty() ? -1.0f : targets[0].m_fValue;
}

TEST(MacroMap, CurvesMapTheMacroValue)
{
    struct Case
    {
        int iMode;
        std::vector<FollowerMapping::Point> points;
        float fIn;
        float fOut;
    };
    // At -1 the first segment gives -0.8 + 2 * 0.2 = -0.4, clamped to 0. In discrete mode 0.7 is
    // 0.2 from the middle point and 0.3 from the last, so the middle one wins; at 0.8 the
    // distances swap.
    const Case cases[] = {
        {1, {{0.0f, 0.2f}, {1.0f, 0.8f}}, 0.5f, 0.5f},
        {1, {{0.0f, 0.2f}, {1.0f, 0.8f}}, 2.0f, 1.0f},   // 1.4 extrapolated, clamped
        {1, {{0.0f, 0.2f}, {1.0f, 0.8f}}, -1.0f, 0.0f},  // below the first point: first segment
        {2, {{0.0f, 0.1f}, {0.5f, 0.6f}, {1.0f, 0.9f}}, 0.7f, 0.6f},
        {2, {{0.0f, 0.1f}, {0.5f, 0.6f}, {1.0f, 0.9f}}, 0.8f, 0.9f},
        {7, {{0.0f, 0.1f}, {1.0f, 0.9f}}, 1.5f, 1.5f},  // other modes pass the value unclamped
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.iMode << " at " << c.fIn);
        MacroMap map;
        map.Upsert(Macro(1, {Follower(0, 3, c.points, c.iMode)}));
        EXPECT_NEAR(Only(map, 1, c.fIn), c.fOut, 1e-6f);
    }
}

TEST(MacroMap, FollowersWithoutACurveOrUnlinkedGiveNoTarget)
{
    MacroMap map;
    // The straight line from 0 to 1 returns its input, and 0.25 is exact in a float, so the
    // targets can be compared with ==.
    const std::vector<FollowerMapping::Point> two = {{0.0f, 0.0f}, {1.0f, 1.0f}};
    // In order: a single point, mode 0, no parameter, unlinked, and one complete follower. Only
    // the last gives a target in both calls.
    map.Upsert(Macro(1, {Follower(0, 1, {{0.0f, 0.5f}}), Follower(0, 2, two, 0), Follower(0, -1, two),
                         Follower(2, 4, two, 1, true), Follower(3, 5, two)}));
    EXPECT_THAT(map.Evaluate(1, false, 0.25f), ElementsAre(MacroTarget{3, 5, 0.25f}));
    EXPECT_THAT(map.Evaluate(1, true, 0.25f), ElementsAre(MacroTarget{2, 4, 0.25f}, MacroTarget{3, 5, 0.25f}));
    EXPECT_TRUE(map.GetFollowerParamsForModule(2).empty());
    // This list does not look at curves or modes, so the three followers that Evaluate skips on
    // module 0 all appear, -1 included.
    EXPECT_THAT(map.GetFollowerParamsForModule(0), ElementsAre(1, 2, -1));
    // Evaluating a missing macro raises the out-of-range error.
    EXPECT_THROW(map.Evaluate(9, true, 0.5f), std::out_of_range);
}

TEST(MacroMap, UpdatesFileByIdAndNeverANegativeOne)
{
    MacroMap map;
    const std::vector<FollowerMapping::Point> two = {{0.0f, 0.0f}, {1.0f, 1.0f}};
    // Id 5 comes twice, with modules 2 and 0 first and 4, 4 and 1 later. Module 0 must therefore
    // be gone from every list, while 2 survives through macro 3.
    map.ReplaceAll({Macro(5, {Follower(2, 1, two), Follower(0, 1, two)}), Macro(-1, {}), Macro(3, {Follower(2, 0, two)}),
                    Macro(5, {Follower(4, 1, two), Follower(4, 2, two), Follower(1, 0, two)})});
    EXPECT_THAT(map.GetIds(), ElementsAre(3, 5));
    EXPECT_THAT(map.GetModulesOfMacro(5), ElementsAre(1, 4));  // the later record with id 5 replaced the earlier
    EXPECT_THAT(map.GetAllMacroModules(), ElementsAre(1, 2, 4));
    EXPECT_THAT(map.GetMacroIdsForModule(2), ElementsAre(3));
    EXPECT_TRUE(map.GetModulesOfMacro(7).empty());

    // A full copy of the records, so the comparison after the two calls covers every field and not
    // just the ids.
    const std::vector<MacroRecord> before = map.GetAll();
    map.Upsert(Macro(-3, {Follower(0, 0, two)}));
    map.Erase(-3);
    EXPECT_EQ(map.GetAll(), before);

    MacroMetadata metadata;
    metadata.m_sName = "Drive";
    metadata.m_iControlType = 2;
    map.SetMetadata(3, metadata);
    map.SetMetadata(8, metadata);  // missing: nothing
    EXPECT_EQ(map.Get(3).m_Metadata, metadata);
    // The follower must survive the metadata change.
    EXPECT_EQ(map.Get(3).m_vFollowers.size(), 1u);
    EXPECT_FALSE(map.Has(8));
    const MacroRecord missing = map.Get(8);
    EXPECT_EQ(missing.m_iMacroId, 8);
    EXPECT_EQ(missing.m_iMacroOrder, -1);
    map.Erase(3);
    EXPECT_THAT(map.GetIds(), ElementsAre(5));
}

TEST(MacroMap, PercentTexts)
{
    MacroMap map;
    map.Upsert(Macro(1, {}));
    map.Upsert(Macro(2, {}, true));
    struct Case
    {
        int iId;
        const char* text;
        bool bOk;
        float fValue;
    };
    // Macro 1 is unipolar, 2 is bipolar and 9 does not exist. The same "50" therefore reads as
    // 0.5, as 0.75, and as a refusal.
    const Case cases[] = {{1, "50", true, 0.5f},   {2, "50", true, 0.75f}, {1, "150", false, 0.0f},
                          {2, "150", false, 0.0f}, {2, "-100", true, 0.0f}, {1, "-1", false, 0.0f},
                          {1, "abc", true, 0.0f},  {9, "50", false, 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.iId << " " << c.text);
        float fValue = -1.0f;
        EXPECT_EQ(map.ParsePercent(c.iId, c.text, &fValue), c.bOk);
        // A refused text sets no value, so there is nothing to compare.
        if (c.bOk)
        {
            EXPECT_FLOAT_EQ(fValue, c.fValue);
        }
    }
    // 0.25 and 0.125 are exact in binary, so the printed texts carry no rounding digits.
    EXPECT_EQ(map.FormatPercent(2, 0.25f), "-50");
    EXPECT_EQ(map.FormatPercent(1, 0.25f), "25");
    EXPECT_EQ(map.FormatPercent(9, 0.125f), "12.5");  // a missing macro formats the value unchanged
    EXPECT_STREQ(MacroMap::PercentUnit(), "%");
}

}  // namespace
