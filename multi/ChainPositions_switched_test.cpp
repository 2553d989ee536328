// What the model asks about the chain's positions and their hosted plug-ins
// (sidechain support, display curves, the current position's texts and
// conversions, hub messages) goes through the multi-module engine and the
// multiplexer to the fake plug-ins; without a chain the same questions get
// the neutral answers.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Quorvel.Command.Plugin.pb.h"
#include "Quorvel.Interface.OSD.pb.h"
#include "core/CQuorvelModelWithEngine.h"
#include "core/HubMessage.h"
#include "hosting/testing/FakeVst2Fixture.h"
#include "multi/CQuorvelEngineMulti.h"
#include "multi/testing/MultiEngineFixture.h"
#include "platform/QuorvelMainQueue.h"
#include "platform/vst2/Vst2Abi.h"
#include "protocol/src/MessageHelpers.h"

using namespace multi_test;
using hosting_test::FakeLog;
using hosting_test::LoggedCall;

namespace
{

// Slot indices in the order SetUp lists the positions (side, mod, plain, empty), so a change to
// that list has to be made here as well.
constexpr int kSidechain = 0, kModule = 1, kPlain = 2, kEmpty = 3;

// Each test builds its model and engine through Make, while the mapping, model configuration, page
// tables and factory hooks are shared by the whole process. SetUp therefore fills them for every
// test and TearDown puts them back.
class ChainPositions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CQuorvelMainQueue::EnableManualPump();
        CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_Chain::Create);
        CQuorvelEngineMulti::SetMappingHook(&TestMappingSource::Make);
        ModelConfig() = ChainModelConfig();
        Mapping() = MappingConfig();
        Mapping().positions = {Position("side"), Position("mod"), Position("plain"), Position("")};
        // The mod table fixes parameter 2 at 0.75, which the preset test later looks for in the
        // plug-in's log. Both processing blocks run FakeModule too, so the current position has a
        // module to answer for it.
        InstallPagetables({PageTable("side", "Default", "FakeModuleSidechain"),
                           PageTable("mod", "Default", "FakeModule", {MapValue("", 2, 0.75f)}),
                           PageTable("plain", "Default", "FakePlain"), BlockTables("FakeModule", "FakeModule")[0],
                           BlockTables("FakeModule", "FakeModule")[1]});
    }
    // The order matters: background work stops before the model goes, and the model goes before
    // the engine because it was given a raw pointer to it. The queue is pumped once more before
    // manual pumping ends, so that work still queued runs here and not in a later test.
    void TearDown() override
    {
        if (m_pModel)
            m_pModel->StopBackgroundWork();
        m_pModel.reset();
        m_pEngine.reset();
        CQuorvelEngineMulti::SetMappingHook(nullptr);
        Mapping() = MappingConfig();
        InstallPagetables({});
        CQuorvelEngine::SetModelHolderFactory(nullptr);
        CQuorvelMainQueue::Pump();
        CQuorvelMainQueue::DisableManualPump();
    }

    // The model with a multi-module engine in chain mode (or none).
    CQuorvelModelWithEngine& Make(bool bChain = true, bool bEngine = true)
    {
        // Set before either object is built, since both take these settings in their constructors.
        // With bChain false the engine still exists but is not in chain mode. Tests that want
        // other tables or positions replace them before calling Make.
        m_Settings.m_bMultiEngine = bChain;
        m_pModel = std::make_unique<CQuorvelModelWithEngine>(m_Settings);
        if (bEngine)
        {
            m_pEngine = std::make_unique<CQuorvelEngineMulti>(0, &m_Settings, 0);
            m_pEngine->SetChannelCounts(2, 2);
            m_pModel->AttachEngine(m_pEngine.get());
        }
        m_pModel->DispatchPending();  // this thread owns the hub
        return *m_pModel;
    }

    // Picks the logged calls that match both opcode and index, in the order they were logged. The
    // tests below use opcode -1 to find parameter sets, where the index is the parameter and opt
    // the value.
    static std::vector<LoggedCall> CallsOf(const FakeLog& log, int iOpcode, int iIndex)
    {
        std::vector<LoggedCall> calls;
        for (const LoggedCall& call : log.Calls())
            if (call.opcode == iOpcode && call.index == iIndex)
                calls.push_back(call);
        return calls;
    }

    PluginFormatSettings m_Settings;
    // Declared before the model, so that default destruction also removes the model first.
    std::unique_ptr<CQuorvelEngineMulti> m_pEngine;
    std::unique_ptr<CQuorvelModelWithEngine> m_pModel;
};

TEST_F(ChainPositions, ASlotSupportsASidechainWhenItsPluginDoes)
{
    CQuorvelModelWithEngine& model = Make();
    ASSERT_TRUE(m_pEngine->IsChainMode());
    struct Case
    {
        int iSlot;
        bool bSidechain;
    };
    // Only the module that says so; a plain plug-in, an empty slot, no slot: no.
    for (const Case& c : {Case{kSidechain, true}, Case{kModule, false}, Case{kPlain, false}, Case{kEmpty, false},
                          Case{-1, false}, Case{99, false}})
        EXPECT_EQ(model.SubPluginSupportsSidechain(c.iSlot), c.bSidechain) << c.iSlot;
}

// The fake's curve doubles each point, so 0.1, 0.2 and 0.3 come back as 0.2, 0.4 and 0.6. The
// values vector starts empty and is sized by the call.
TEST_F(ChainPositions, ASlotsDisplayDataIsItsPluginsCurveAtThePoints)
{
    CQuorvelModelWithEngine& model = Make();
    const std::vector<float> points = {0.1f, 0.2f, 0.3f};
    std::vector<float> values;
    // Starts as the opposite of the expected answer, so the check fails if the call leaves it
    // unwritten.
    bool bDefer = true;
    ASSERT_TRUE(model.ComputeDisplayData(values, points, 3, kModule, bDefer));
    EXPECT_FALSE(bDefer);
    ASSERT_EQ(values.size(), 3u);
    for (size_t i = 0; i < points.size(); ++i)
        EXPECT_FLOAT_EQ(values[i], 2.0f * points[i]) << i;

    // No curve from a plain plug-in, an empty slot, or a request beyond the points.
    for (int iSlot : {kPlain, kEmpty, -1})
    {
        std::vector<float> none(3, -1.0f);
        bDefer = true;
        EXPECT_FALSE(model.ComputeDisplayData(none, points, 3, iSlot, bDefer)) << iSlot;
        EXPECT_FALSE(bDefer) << iSlot;
    }
    std::vector<float> beyond;
    // Four values are asked for with only three points given; the request is refused.
    EXPECT_FALSE(model.ComputeDisplayData(beyond, points, 4, kModule, bDefer));
}

TEST_F(ChainPositions, AMeasuredCurveComesLaterThroughTheHub)
{
    CQuorvelPluginPagetable eq = PageTable("eq", "Default", "FakeGainHalf", {MapValue("", 0)});
    eq.map_type = 5;  // an equaliser, measured on a clone
    eq.estimate_display_curves = true;
    // Replaces SetUp's tables and positions, which has to happen before Make builds the engine.
    // The equaliser sits in slot 1, the index the hub message must carry.
    InstallPagetables({eq, BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position(""), Position("eq")};
    CQuorvelModelWithEngine& model = Make();
    std::optional<Quorvel::Interface::OSD::SendDisplayData> received;
    HubRegistrationPtr registration = model.RegisterHandler([&](HubMessage* pMessage, CQuorvelModel*) {
        // The handler sees other hub messages too; the cast gives null for those. The payload is
        // copied, so the test does not depend on the message outliving the handler.
        if (const auto* pData = dynamic_cast<const Quorvel::Interface::OSD::SendDisplayData*>(HubMessagePayload(pMessage)))
            received = *pData;
        return true;
    });

    std::vector<float> values(8, -1.0f);
    const std::vector<float> points(8, 0.5f);
    bool bDefer = false;
    EXPECT_FALSE(model.ComputeDisplayData(values, points, 8, 1, bDefer));
    EXPECT_TRUE(bDefer) << "nothing to send for now";
    EXPECT_EQ(values, std::vector<float>(8, -1.0f));
    // The curve arrives at no fixed time, so the loop dispatches pending hub messages on this
    // thread every 5 ms and gives up after 20 seconds, failing at the assertion below instead of
    // hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!received && std::chrono::steady_clock::now() < deadline)
    {
        model.DispatchPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->sub_plugin_index(), 1);
    EXPECT_TRUE(received->valid_display_data());
    ASSERT_EQ(received->values_size(), 8);
    for (float v : received->values())
        EXPECT_NEAR(v, 0.5f, 1e-3f) << "the plug-in halves its input";
}

// No slot is passed to these queries: the answers come from the plug-in in the input block, not
// from the positions SetUp lists.
TEST_F(ChainPositions, TheCurrentPositionIsTheInputBlocksPlugin)
{
    // Both processing blocks load the module fake (the bundle of the block's plug-in id).
    CQuorvelModelWithEngine& model = Make();
    EXPECT_TRUE(model.GetSlotParameterAutomatable(1));
    EXPECT_FALSE(model.GetSlotParameterAutomatable(0));
    EXPECT_FALSE(model.GetSlotParameterAutomatable(3)) << "beyond its parameters";
    EXPECT_EQ(model.GetSlotParameterDisplayForValue(2, 0.25f), "2:0.25");
    float fValue = -1.0f;
    EXPECT_TRUE(model.ParseSlotParameterText(1, "50", &fValue));
    EXPECT_FLOAT_EQ(fValue, 0.5f);
    EXPECT_FALSE(model.ParseSlotParameterText(1, "50", nullptr));
    // Whatever their names say, these two take a parameter index and a value and convert in
    // opposite directions: for parameter 2, 7.0 becomes 0.5 and 0.5 becomes 7.0.
    EXPECT_FLOAT_EQ(model.GetSlotPluginVersion(2, 7.0f), 0.5f);
    EXPECT_FLOAT_EQ(model.GetSlotPluginVendor(2, 0.5f), 7.0f);
    EXPECT_EQ(model.GetSlotPluginName(), "FakeModule 4.5.6");
    EXPECT_EQ(model.GetSlotPluginInfo(), m_pEngine->GetInfoText());
    // Rules out that the two texts compared above are equal only because both are empty.
    EXPECT_NE(model.GetSlotPluginInfo().find("Instance: "), std::string::npos);
}

TEST_F(ChainPositions, WithoutAChainThePositionQueriesGiveTheNeutralAnswers)
{
    struct Case
    {
        const char* szName;
        bool bChain;
        bool bEngine;
    };
    for (const Case& c : {Case{"multi engine outside chain mode", false, true}, Case{"no engine", false, false}})
    {
        CQuorvelModelWithEngine& model = Make(c.bChain, c.bEngine);
        // Stays at -1 through the failed parse below, which shows that a refusal leaves the
        // caller's value alone.
        float fValue = -1.0f;
        EXPECT_FALSE(model.GetSlotParameterAutomatable(1)) << c.szName;
        EXPECT_EQ(model.GetSlotParameterDisplayForValue(2, 0.25f), "") << c.szName;
        EXPECT_FALSE(model.ParseSlotParameterText(1, "50", &fValue)) << c.szName;
        EXPECT_FLOAT_EQ(fValue, -1.0f) << c.szName;
        EXPECT_FLOAT_EQ(model.GetSlotPluginVersion(2, 7.0f), 0.0f) << c.szName;
        EXPECT_FLOAT_EQ(model.GetSlotPluginVendor(2, 0.5f), 0.0f) << c.szName;
        EXPECT_EQ(model.GetSlotPluginName(), "") << c.szName;
        EXPECT_EQ(model.GetSlotPluginInfo(), "") << c.szName;
        EXPECT_FALSE(model.SubPluginSupportsSidechain(kSidechain)) << c.szName;
        std::vector<float> values;
        bool bDefer = true;
        EXPECT_FALSE(model.ComputeDisplayData(values, {0.1f}, 1, kModule, bDefer)) << c.szName;
        EXPECT_FALSE(bDefer) << c.szName;
        // Make runs again for the next case, which has no engine, so the old pair is taken down
        // here, the model first.
        m_pModel->StopBackgroundWork();
        m_pModel.reset();
        m_pEngine.reset();
    }
}

TEST_F(ChainPositions, HubMessagesAndPresetNoticesReachThePositionsPlugin)
{
    CQuorvelModelWithEngine& model = Make();
    FakeLog log("FakeModule");
    // Drops the calls logged while the chain was being built, so that the counts below cover only
    // this test's messages.
    log.Clear();
    const Quorvel::Interface::Hub::Message envelope =
        Quorvel::Protocol::MakeEnvelope(Quorvel::Command::Plugin::EnablePresetManager());
    const int64_t iBytes = static_cast<int64_t>(envelope.ByteSizeLong());

    // Slots without a plug-in, or outside the chain, drop the message.
    for (int iSlot : {kEmpty, -1, 99})
    {
        model.SendToSubPlugin(iSlot, envelope);
        m_pEngine->ForwardToSubPlugin(iSlot, envelope);
        m_pEngine->OnSubPluginLoadedPreset(iSlot);
    }
    EXPECT_TRUE(CallsOf(log, Vst2::effVendorSpecific, -5978).empty());
    EXPECT_TRUE(CallsOf(log, -1, 2).empty());

    model.SendToSubPlugin(kModule, envelope);
    m_pEngine->ForwardToSubPlugin(kModule, envelope);
    const std::vector<LoggedCall> sent = CallsOf(log, Vst2::effVendorSpecific, -5978);
    // One call came through the model and one straight from the engine, each carrying the
    // envelope's serialised size as its value.
    ASSERT_EQ(sent.size(), 2u);
    for (const LoggedCall& call : sent)
        EXPECT_EQ(call.value, iBytes);

    // After a preset the page table's fixed value is set again.
    m_pEngine->OnSubPluginLoadedPreset(kModule);
    const std::vector<LoggedCall> fixed = CallsOf(log, -1, 2);
    ASSERT_EQ(fixed.size(), 1u);
    EXPECT_FLOAT_EQ(fixed[0].opt, 0.75f);
}

}  // namespace
