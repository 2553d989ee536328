// The host application's available-sub-plug-ins request through the fake
// host, in the maker's host application (host mode 5, wake-ups handed back by
// the host) and in an ordinary host (host mode 2, the main queue drains the
// hub). Each test case runs in its own process: the page-table cache starts
// empty.
#include <gtest/gtest.h>

#include "Quorvel.Command.Plugin.AvailableSubpluginsRequest.pb.h"
#include "Quorvel.Data.AvailableSubplugins.pb.h"
#include "effect/CQuorvelEffectVST.h"
#include "effect/CQuorvelVendorChannel.h"
#include "effect/testing/EffectEntry.h"
#include "effect/testing/PassThroughEffectModel.h"
#include "engine/CQuorvelEngine.h"
#include "hwmap/testing/QsxFolderFixture.h"
#include "platform/QuorvelMainQueue.h"
#include "protocol/src/MessageHelpers.h"
#include "tools/testhost/FakeVstHost.h"

// These tests send a plug-in type into an effect as a serialized envelope and check the list that
// comes back. The fixture writes page tables and bundles to a folder, Request dispatches the
// bytes, and Answers decodes what the fake host recorded. Dispatch itself returns only 0, so a
// reply becomes visible only after a pump: PumpHubWakes in one test, the main queue's Pump in the
// other. Records are cleared before a request so that exactly one answer can be demanded.
extern "C" Vst2::AEffect* VSTPluginMain(Vst2::HostCallback audioMaster);

using namespace Vst2;
using Quorvel::Data::AvailableSubplugins::AvailableSubplugins;
using QuorvelTest::AddMap;
using QuorvelTest::FakeVstHost;
using QuorvelEffectTest::MakerHostEntry;
using QuorvelEffectTest::Object;
using QuorvelTest::QsxFolder;

namespace {

struct Answer {
    // Signed, because the expected ids are compared after a 32-bit wrap and can be negative.
    std::int64_t functionId = 0;
    AvailableSubplugins list;
};

class AvailableSubpluginsRequest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The factory is static state and must be in place before a test calls Create; TearDown
        // puts it back to null.
        CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_EffectPassThrough::Create);
        // Page tables in cache order: two compressors around an EQ, a third
        // compressor that is not installed (dropped), and one of map type 1.
        Quorvel::File::QCMap::File file;
        auto& first = AddMap(file, "cmp1", "CompOne", 6, "Default");
        first.set_display_name("Comp One");
        AddMap(file, "eq01", "EqOne", 5, "Default");
        auto& second = AddMap(file, "cmp2", "CompTwo", 6, "Output");
        second.set_display_name("Comp Two");
        // The short name is a decoy: the answer is expected to carry "Comp Two", not "C2".
        second.set_display_name_short("C2");
        AddMap(file, "cmp3", "CompMissing", 6, "Default");
        AddMap(file, "one1", "Any", 1, "Default");
        // CompMissing gets no bundle, which is why type 6 yields two modules from three entries.
        // Any gets none either, yet the type 1 case still expects one module.
        for (const char* name : {"CompOne", "EqOne", "CompTwo"})
            qsx.InstallBundle(name);
        qsx.WriteMap("CompOne QCMap.json", file);  // beside the bundle CompOne.qsx
    }
    void TearDown() override { CQuorvelEngine::SetModelHolderFactory(nullptr); }

    void Request(AEffect* e, std::int32_t iType, std::int64_t functionId)
    {
        Quorvel::Command::Plugin::AvailableSubpluginsRequest request;
        request.set_plugin_type(iType);
        // This buffer dies when Request returns, before either test pumps, so the reply cannot
        // depend on it staying alive.
        std::string bytes = Quorvel::Protocol::MakeEnvelope(request, functionId).SerializeAsString();
        EXPECT_EQ(host.Dispatch(e, effVendorSpecific, Quorvel::CQuorvelVendorChannel::kHubMessage,
                                static_cast<IntPtr>(bytes.size()), bytes.data()),
                  0);
    }

    std::vector<Answer> Answers()
    {
        std::vector<Answer> answers;
        for (const auto& message : host.VendorMessages()) {
            Quorvel::Protocol::Envelope envelope;
            // Other vendor traffic may be recorded too; a message with another index, unparsable
            // bytes or a different payload type is skipped rather than failed.
            if (message.index != 0 || !envelope.ParseFromArray(message.bytes.data(), static_cast<int>(message.bytes.size())))
                continue;
            Answer answer;
            if (!Quorvel::Protocol::UnpackPayload(envelope, &answer.list))
                continue;
            EXPECT_EQ(envelope.message_id(), 0);
            EXPECT_EQ(envelope.sub_plugin_index(), 0u);
            EXPECT_TRUE(envelope.payload_bin().empty());
            answer.functionId = envelope.function_id();
            answers.push_back(answer);
        }
        return answers;
    }

    // Checks order as well as content: cmp1 stays ahead of cmp2 with the EQ between them left out.
    // A failed ASSERT here leaves only this helper, and the calling test goes on.
    static void ExpectCompressors(const AvailableSubplugins& list)
    {
        ASSERT_EQ(list.module_size(), 2);
        EXPECT_EQ(list.module(0).map_file(), "Default");
        EXPECT_EQ(list.module(0).plugin_id(), "cmp1");
        EXPECT_EQ(list.module(0).plugin_name(), "Comp One");
        EXPECT_EQ(list.module(1).map_file(), "Output");
        EXPECT_EQ(list.module(1).plugin_id(), "cmp2");
        EXPECT_EQ(list.module(1).plugin_name(), "Comp Two");
        for (const auto& info : list.module())
            EXPECT_TRUE(info.installed());
    }

    QsxFolder qsx;
    // Declared after qsx, so the host is destroyed first, while the folder object still exists.
    FakeVstHost host;
};

TEST_F(AvailableSubpluginsRequest, InTheMakersHostApplicationTheAnswerGoesOutThroughOpcode35)
{
    host.answers.vendor = "Quorvel";
    host.answers.product = "Pultavo Studio";
    host.UseEntry(&MakerHostEntry);
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(Object(e)->GetFormatSettings().m_iHostMode, 5);
    host.ClearRecords();

    struct Case {
        std::int32_t type;
        std::int64_t functionId;
        std::int64_t wantFunctionId;
        int wantCount;
    };
    // Only the low 32 bits of the id come back, read as signed: 0x180000001 becomes 0x80000001,
    // which is -2147483647, and 0xFFFFFFFF becomes -1. Types 9 and -1 match no map but must still
    // be answered, with an empty list.
    const Case cases[] = {
        {6, 0x180000001LL, -2147483647LL, 2},
        {6, 7, 7, 2},
        {5, -1, -1, 1},
        {1, 0xFFFFFFFFLL, -1, 1},
        {9, 12, 12, 0},
        {-1, 13, 13, 0},
    };
    int iWakesHandedBack = 0;
    for (const Case& c : cases) {
        host.ClearRecords();
        Request(e, c.type, c.functionId);
        // Summed over the cases, since only the total has to be above zero; a single case may hand
        // back none.
        iWakesHandedBack += host.PumpHubWakes(e);
        const std::vector<Answer> answers = Answers();
        ASSERT_EQ(answers.size(), 1u) << c.type;
        EXPECT_EQ(answers[0].functionId, c.wantFunctionId) << c.type;
        EXPECT_EQ(answers[0].list.module_size(), c.wantCount) << c.type;
        if (c.type == 6)
            ExpectCompressors(answers[0].list);
        if (c.type == 5) {
            EXPECT_EQ(answers[0].list.module(0).plugin_name(), "EqOne");
        }
    }
    // The first request waited in the hub until the host handed its wake-up back.
    EXPECT_GT(iWakesHandedBack, 0);
    host.Close(e);
}

TEST_F(AvailableSubpluginsRequest, InAnOrdinaryHostTheMainQueueDrainsTheHub)
{
    // Manual pumping is on before the effect exists, so the queued work runs at the Pump call
    // below, on the test's own thread.
    CQuorvelMainQueue::EnableManualPump();
    host.UseEntry(&VSTPluginMain);
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(Object(e)->GetFormatSettings().m_iHostMode, 2);
    host.ClearRecords();
    Request(e, 6, 0x180000001LL);
    CQuorvelMainQueue::Pump();
    const std::vector<Answer> answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].functionId, -2147483647LL);
    ExpectCompressors(answers[0].list);
    host.Close(e);
    CQuorvelMainQueue::DisableManualPump();
}

}  // namespace
