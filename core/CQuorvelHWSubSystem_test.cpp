/*
 * Pins the record's start values, then copies a partly changed record through a vector to show
 * that changed and default members both arrive.
 */
#include "core/CQuorvelHWSubSystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(HWSubSystem, TheConstructorStoresItsArgumentsAndTheFixedStartValues)
{
    const CQuorvelHWSubSystem record("revo", "Quorvel Input Output", "ExtendedFeaturesSubPlugins", 20);
    EXPECT_EQ(record.m_sPluginId, "revo");
    EXPECT_EQ(record.m_sName, "Quorvel Input Output");
    EXPECT_EQ(record.m_sGroup, "ExtendedFeaturesSubPlugins");
    EXPECT_EQ(record.m_iHandleParameterBase, 20);
    EXPECT_EQ(record.m_sBundlePath, "");  // not installed in a test home
    EXPECT_EQ(record.m_iHandle, -1);
    EXPECT_EQ(record.m_sMapName, "<standard>");
    EXPECT_EQ(record.m_iLoadStatus, 0);
    EXPECT_EQ(record.m_iListPosition, -1);
    EXPECT_FALSE(record.m_bBypassed);
}

TEST(HWSubSystem, ACopyKeepsEveryValueBitForBit)
{
    CQuorvelHWSubSystem record("abcd", "Name", "Group", 3);
    // Negative zero compares equal to 0.0f, so only the memcmp below can tell whether the sign bit
    // survived.
    record.m_fFirstValue = -0.0f;
    record.m_iLoadStatus = 1;
    record.m_sMapName = "Output";
    // The initializer list copies the record and the vector copies it again, so the element
    // checked below has been through the copy constructor twice.
    const std::vector<CQuorvelHWSubSystem> vList{record, record};
    const CQuorvelHWSubSystem& copy = vList[1];
    EXPECT_EQ(copy.m_iHandle, -1);
    EXPECT_EQ(std::memcmp(&copy.m_fFirstValue, &record.m_fFirstValue, sizeof(float)), 0);
    EXPECT_EQ(copy.m_fSecondValue, -1.0f);
    EXPECT_EQ(copy.m_iLoadStatus, 1);
    EXPECT_EQ(copy.m_sMapName, "Output");
    EXPECT_EQ(copy.m_iSeventhInteger, -1);
}

}  // namespace
