/*
 * Runs undo, slot switches and failed loads against an engine-backed fake model with the snapshot
 * codec installed. Values are set through the host source and recorded or copied, then changed,
 * and the restore has to bring back the host values, the preset uuid and the circuit model's state
 * image together. The last test goes through ApplyProcessDetails with a long-lived access, because
 * a stored state waits there between being handed over and being committed.
 */
#include "state/SnapshotCodec.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/testing/ModelWithEngineFixture.h"
#include "state/ProcessStateApply.h"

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
    // This entry holds gain 0.25, mode still at 0 and preset "first". The mode change comes later,
    // so one undo step has to take mode from 0.4 back to 0.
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
    // Slot 1 receives gain 0.5 and the untouched image. Both are changed in the live model
    // afterwards, so the switch can only get them from the slot.
    model.CopyCurrentStateToSlot(1);

    CQuorvelModel::Bytes vChanged = vOriginal;
    // XOR with a non-zero mask always alters the byte, so the image differs from the original
    // while its size stays the same.
    vChanged[0] ^= 0x55;
    model.ApplyModelState(vChanged);
    model.SetParameterBySource(kGain, kSourceHost, 0.9f);

    model.SwitchToStateSlot(1);
    EXPECT_FLOAT_EQ(model.GetHostParameter(kGain), 0.5f);
    EXPECT_EQ(model.GetModelState(), vOriginal);
}

// The long-lived access of a preset manager, whose bypass fails once when asked
// to: the stored state has been handed over by then and not yet committed.
class FailingBypassAccess : public CQuorvelModelWithEngineStateAccess
{
public:
    using CQuorvelModelWithEngineStateAccess::CQuorvelModelWithEngineStateAccess;
    void SetBypass(bool bypass) override
    {
        if (m_bFail) {
            // Cleared before the throw, so the failure happens once and the same access can finish
            // the loads that follow.
            m_bFail = false;
            throw std::runtime_error("bypass");
        }
        CQuorvelModelWithEngineStateAccess::SetBypass(bypass);
    }
    bool m_bFail = false;
};

TEST_F(SnapshotCodec, AStoredStateOfAFailedLoadNeverReachesTheNextLoad)
{
    FakeEffect& model = MakeModel();
    const CQuorvelModel::Bytes vOriginal = model.GetModelState();
    ASSERT_FALSE(vOriginal.empty());
    CQuorvelModel::Bytes vBroken = vOriginal;
    vBroken[0] ^= 0x55;
    FailingBypassAccess access(model);

    ProcessDetailsRecord failing;
    failing.stored_state.assign(vBroken.begin(), vBroken.end());
    access.m_bFail = true;
    EXPECT_THROW(ApplyProcessDetails(failing, access), std::runtime_error);

    // A later load without a stored state commits nothing of the failed one,
    // and neither does a bare commit.
    const ProcessDetailsRecord plain;
    ApplyProcessDetails(plain, access);
    EXPECT_EQ(model.GetModelState(), vOriginal);
    access.CommitStoredState();
    EXPECT_EQ(model.GetModelState(), vOriginal);

    // A load that ends well still commits its own.
    ApplyProcessDetails(failing, access);
    // The same record and access now succeed, since the bypass has used up its one failure. The
    // commit therefore puts the changed image into the model.
    EXPECT_EQ(model.GetModelState(), vBroken);
}

}  // namespace
