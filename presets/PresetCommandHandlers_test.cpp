/*
 * Checks that OnPresetOp passes an operation for a hosted sub-plug-in on to its slot and keeps it
 * away from the model's own presets. A fake effect overrides the two slot calls and records their
 * arguments, and one table-driven test runs a save, a load and a delete through the handler and
 * compares what was recorded.
 */
#include "presets/PresetCommandHandlers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Quorvel.Command.Plugin.pb.h"
#include "core/testing/ModelWithEngineFixture.h"

namespace Cmd = Quorvel::Command::Plugin;
using Quorvel::Interface::Hub::Message;

namespace {

// Records what the model hands its hosted plug-ins' slots.
class SlotRecordingEffect : public FakeEffect
{
public:
    using FakeEffect::FakeEffect;
    void SaveSlotState(std::int32_t iPosition, const Message& envelope) override
    {
        m_vSaved.emplace_back(iPosition, envelope);
    }
    void SendSlotDefaults(std::int32_t iPosition) override { m_vDefaults.push_back(iPosition); }

    std::vector<std::pair<std::int32_t, Message>> m_vSaved;
    std::vector<std::int32_t> m_vDefaults;
};

class ForwardedPresetOp : public ModelWithEngineFixture
{
protected:
    // The effect's background work stops first, then the effect goes, and only then the base
    // fixture. Left to the member's destructor, the effect would outlive the base TearDown.
    void TearDown() override
    {
        m_upSlots->StopBackgroundWork();
        m_upSlots.reset();
        ModelWithEngineFixture::TearDown();
    }
    std::unique_ptr<SlotRecordingEffect> m_upSlots = std::make_unique<SlotRecordingEffect>(PluginFormatSettings());
};

}  // namespace

// A preset operation for a hosted sub-plug-in goes to its slot as the same
// operation addressed to the plug-in itself (index -1); a load also sends the
// slot's defaults. Nothing of the operation reaches this model's presets.
TEST_F(ForwardedPresetOp, TheSlotGetsTheOperationForItselfAndALoadItsDefaults)
{
    struct Case {
        const char* name;
        Cmd::PresetOp op;
        std::vector<std::int32_t> defaults;
    };
    Cmd::PresetOp save;
    save.set_sub_plugin_index(2);
    save.mutable_save_preset()->mutable_metadata()->set_uuid("saved");
    Cmd::PresetOp load;
    load.set_sub_plugin_index(3);
    load.mutable_load_preset()->set_uuid("loaded");
    Cmd::PresetOp erase;
    erase.set_sub_plugin_index(0);
    erase.mutable_delete_preset()->set_uuid("deleted");
    // Only the load expects defaults, for its own slot 3. The delete uses slot 0, which shows that
    // 0 counts as a slot and not as the plug-in itself.
    const Case kCases[] = {{"save", save, {}}, {"load", load, {3}}, {"delete", erase, {}}};

    SlotRecordingEffect& model = *m_upSlots;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // One effect serves the three cases, so its records are emptied before each.
        model.m_vSaved.clear();
        model.m_vDefaults.clear();
        OnPresetOp(c.op, &model);
        ASSERT_EQ(model.m_vSaved.size(), 1u);
        EXPECT_EQ(model.m_vSaved[0].first, c.op.sub_plugin_index());
        Cmd::PresetOp forwarded;
        ASSERT_TRUE(model.m_vSaved[0].second.payload().UnpackTo(&forwarded));
        Cmd::PresetOp expected = c.op;
        expected.set_sub_plugin_index(-1);
        // Comparing the serialised forms covers the whole message, so a field lost or changed on
        // the way shows up.
        EXPECT_EQ(forwarded.SerializeAsString(), expected.SerializeAsString());
        EXPECT_EQ(model.m_vDefaults, c.defaults);
        EXPECT_EQ(model.GetPresetRequest(), 0);
        EXPECT_EQ(model.GetCurrentPresetUuid(), "");
    }
}
