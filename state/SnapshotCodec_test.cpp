#include "state/SnapshotCodec.h"

#include <gtest/gtest.h>

#include "core/testing/ModelWithEngineFixture.h"

namespace {

class SnapshotCodec : public ModelWithEngineFixture
{
protected:
    void SetUp() override
    {
        ModelWithEngineFixture::SetUp();
        InstallSnapshotCodec();
    }
};

TEST_F(SnapshotCodec, UndoRestoresTheValuesAndThePresetOfTheRecordedState)
{
    FakeEffect& model = MakeModel();
    model.SetCurrentPresetUuid("first");
    model.SetParameterBySource(kGain, kSourceHost, 0.25f);
    model.RecordUndoSnapshot();
    model.SetCurrentPresetUuid("second");
    model.SetParameterBySource(kGain, kSourceHost, 0.75f);
    model.SetParameterBySource(kMode, kSourceHost, 0.4f);
    model.RecordUndoSnapshot();
    ASSERT_EQ(model.GetUndoHistorySize(), 2);

    model.Undo(1);
    EXPECT_FLOAT_EQ(model.GetHostParameter(kGain), 0.25f);
    EXPECT_FLOAT_EQ(m_upEngine->GetParameterValue(kGain), 0.25f);
    EXPECT_FLOAT_EQ(model.GetHostParameter(kMode), 0.0f);
    EXPECT_EQ(model.GetCurrentPresetUuid(), "first");

    model.Redo(1);
    EXPECT_FLOAT_EQ(model.GetHostParameter(kGain), 0.75f);
    EXPECT_EQ(model.GetCurrentPresetUuid(), "second");
}

TEST_F(SnapshotCodec, AnUnchangedModelRecordsNoSecondEntry)
{
    FakeEffect& model = MakeModel();
    model.RecordUndoSnapshot();
    model.RecordUndoSnapshot();
    EXPECT_EQ(model.GetUndoHistorySize(), 1);
}

TEST_F(SnapshotCodec, ASlotSwitchCarriesTheCircuitModelsStateImage)
{
    PluginFormatSettings settings;
    settings.m_iSlotCount = 2;
    FakeEffect& model = MakeModel(settings);
    const CQuorvelModel::Bytes vOriginal = model.GetModelState();
    ASSERT_FALSE(vOriginal.empty());
    model.SetParameterBySource(kGain, kSourceHost, 0.5f);
    model.CopyCurrentStateToSlot(1);

    CQuorvelModel::Bytes vChanged = vOriginal;
    vChanged[0] ^= 0x55;
    model.ApplyModelState(vChanged);
    model.SetParameterBySource(kGain, kSourceHost, 0.9f);

    model.SwitchToStateSlot(1);
    EXPECT_FLOAT_EQ(model.GetHostParameter(kGain), 0.5f);
    EXPECT_EQ(model.GetModelState(), vOriginal);
}

}  // namespace
