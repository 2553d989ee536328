/*
 * Checks capturing against a fake model whose lists the tests set directly: first single
 * parameters and extended features with bad indexes and values, then whole process states and
 * snapshots. Some tests capture into a record that is already filled, to pin down what is replaced
 * and what is kept. The expectation of no host details and no mapping holds only while the
 * compile-time switches for them are off.
 */
#include "state/ProcessStateCapture.h"

#include <gtest/gtest.h>

#include <limits>

#include "state/testing/FakeStateModel.h"

using QuorvelStateTest::FakeStateModel;

TEST(ParameterCapture, NameAndValueFromTheModel)
{
    FakeStateModel model;
    model.values = {0.1f, 0.2f, 0.3f, 0.4f};
    model.names[1] = "Internal Change Counter";
    model.names[2] = "Internal Change Counte";
    model.names[3] = "Internal Change Counter!";
    struct Case {
        int32_t iIndex;
        float fValue;
        const char* szName;
    };
    // Only the exact name is zeroed: index 1 holds 0.2 in the model but is captured as 0, while
    // the names one character shorter or longer keep 0.3 and 0.4. Indexes 4 and -1 lie just
    // outside the four values.
    for (const Case c : std::vector<Case>{{0, 0.1f, "P0"},
                                          {1, 0.0f, "Internal Change Counter"},
                                          {2, 0.3f, "Internal Change Counte"},
                                          {3, 0.4f, "Internal Change Counter!"},
                                          {4, -1.0f, ""},
                                          {-1, -1.0f, ""}}) {
        SCOPED_TRACE(c.iIndex);
        Quorvel::Parameter parameter;
        parameter.Capture(model, c.iIndex);
        EXPECT_EQ(parameter.index, c.iIndex);
        EXPECT_EQ(parameter.value, c.fValue);
        EXPECT_EQ(parameter.name, c.szName);
    }
}

TEST(ParameterCapture, ExtendedFeaturesTakeTenPositionsWhateverTheListLengths)
{
    FakeStateModel model;
    // Positions 10 and 11 have a value but only 10 has a name, and from 12 on there is neither. So
    // list[1], position 11, shows 0.5 with an empty name, and list[2] shows -1.
    model.extValues.assign(12, 0.5f);
    model.extNames.assign(11, "E");
    Quorvel::ExtendedFeaturesList list;
    ExtendedFeaturesFromModel(list, model);
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list[0].index, 10);
    EXPECT_EQ(list[0].name, "E");
    EXPECT_EQ(list[1].value, 0.5f);
    EXPECT_EQ(list[1].name, "");
    EXPECT_EQ(list[2].value, -1.0f);
    EXPECT_EQ(list[9].index, 19);

    // The loop over 10 to 19 never yields a negative position, so one is captured directly.
    Quorvel::ExtendedFeaturesParameter negative;
    negative.Capture(model, -3);
    EXPECT_EQ(negative.value, -1.0f);
    EXPECT_EQ(negative.name, "");
}

// A loader refuses a state with a NaN or infinity in it, so none is captured:
// the default (the reset value of an extended feature) stands in.
TEST(ParameterCapture, ValuesThatAreNoNumberAreCapturedAsTheDefault)
{
    FakeStateModel model;
    model.values = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.3f, 0.4f};
    model.defaults = {0.25f, 0.75f, 0.5f, 0.5f};
    Quorvel::Parameter parameter;
    parameter.Capture(model, 0);
    EXPECT_EQ(parameter.value, 0.25f);
    parameter.Capture(model, 1);
    EXPECT_EQ(parameter.value, 0.75f);

    // Positions 12 and 13 land at list[2] and list[3], since the list starts at position 10.
    model.extValues[12] = -std::numeric_limits<float>::infinity();
    model.extValues[13] = std::numeric_limits<float>::quiet_NaN();
    model.extResetValues[12] = 0.125f;
    model.extResetValues[13] = 1.0f;
    Quorvel::ExtendedFeaturesList list;
    ExtendedFeaturesFromModel(list, model);
    EXPECT_EQ(list[2].value, 0.125f);
    EXPECT_EQ(list[3].value, 1.0f);
}

TEST(ParameterCapture, ApplyGoesToTheModelAsAnEdit)
{
    FakeStateModel model;
    Quorvel::Parameter(2, "", 0.75f).Apply(model);
    Quorvel::ExtendedFeaturesParameter(11, "", 0.25f).Apply(model);
    EXPECT_EQ(model.parameterCalls, (std::vector<FakeStateModel::ParameterCall>{{2, 0, 0.75f}}));
    EXPECT_EQ(model.extCalls, (std::vector<std::pair<int32_t, float>>{{11, 0.25f}}));
}

TEST(ProcessStateFromModel, OneParameterPerIndexInTheStateAndNothingSwitchedOff)
{
    FakeStateModel model;
    model.values = {0.1f, 0.2f, 0.3f, 0.4f};
    model.inState = {true, true, false, true};
    model.bypass = true;
    model.currentProgram = 1;
    // The length is given because the bytes contain zeros; without it the string would end before
    // its first character.
    model.storedState = std::string("\0a\0b", 4);
    ProcessStateRecord record;
    ProcessStateFromModel(record, model);
    EXPECT_FALSE(record.projectSpecific);
    EXPECT_FALSE(record.extendedFeatures);
    ASSERT_TRUE(record.processDetails);
    const auto& details = *record.processDetails;
    EXPECT_FALSE(details.hostDetails);
    EXPECT_FALSE(details.parameterMapping);
    ASSERT_EQ(details.parameters.size(), 3u);
    // Index 2 is outside the state, so the third entry is index 3, while num_params still counts
    // all four.
    EXPECT_EQ(details.parameters[2].index, 3);
    EXPECT_EQ(details.parameters[2].name, "P3");
    EXPECT_EQ(details.num_params, 4);
    EXPECT_TRUE(details.bypass);
    EXPECT_FALSE(details.smooth_bypass);
    EXPECT_EQ(details.active_program, 1);
    EXPECT_EQ(details.stored_state, model.storedState);
    EXPECT_FALSE(details.translated_from_old_format);
}

TEST(ProcessStateFromModel, ExtendedFeaturesByFlag)
{
    FakeStateModel model;
    ProcessStateRecord record;
    record.extendedFeatures = Quorvel::ExtendedFeaturesList(3);
    ProcessStateFromModel(record, model);
    EXPECT_EQ(record.extendedFeatures->size(), 3u);  // neither flag: kept as they were

    model.keepsExtText = true;
    // The text is the serialised message form of a list with one entry, which must replace the
    // three entries from before.
    model.extText = ExtendedFeaturesToMessage({{12, "", 0.5f}}).SerializeAsString();
    ProcessStateFromModel(record, model);
    ASSERT_EQ(record.extendedFeatures->size(), 1u);
    EXPECT_EQ((*record.extendedFeatures)[0].index, 12);

    // keepsExtText is still on, so ten entries show that the multi-module flag takes precedence.
    model.multiModule = true;
    ProcessStateFromModel(record, model);
    EXPECT_EQ(record.extendedFeatures->size(), 10u);

    ProcessStateRecord fromMessage;
    // Even an empty message yields a list when the model is multi-module.
    ProcessStateFromMessage(fromMessage, Quorvel::Data::ProcessState::ProcessState(), &model);
    EXPECT_TRUE(fromMessage.extendedFeatures);
}

TEST(SnapshotFromModel, TakesThePresetUuidAndReplacesTheProcessState)
{
    FakeStateModel model;
    model.presetUuid = "u-1";
    Quorvel::Snapshot record;
    SnapshotFromModel(record, model);
    const ProcessStateRecord* pFirst = record.processState.get();
    model.values[0] = 0.9f;
    model.presetUuid = "u-2";
    SnapshotFromModel(record, model);
    EXPECT_EQ(record.presetUuid, "u-2");
    ASSERT_TRUE(record.processState);
    // The new process state is allocated before the old one is freed, so the two addresses cannot
    // coincide. The old pointer is compared here, not followed.
    EXPECT_NE(record.processState.get(), pFirst);
    EXPECT_EQ(record.processState->processDetails->parameters[0].value, 0.9f);
}
