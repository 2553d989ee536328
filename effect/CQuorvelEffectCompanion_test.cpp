// The effect and the companion client: the shipped effect makes none, the
// hub joins the multiplexer only once the effect is complete, and a client
// attached by a test is closed first and leaves no network thread.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/HubMux.h"
#include "effect/CQuorvelEffectVST.h"
#include "effect/QuorvelEffectConfig.h"
#include "effect/testing/PassThroughEffectModel.h"
#include "engine/CQuorvelEngine.h"
#include "link/CQuorvelQCClient.h"
#include "link/QuorvelNetworkThread.h"
#include "tools/testhost/FakeVstHost.h"

extern "C" Vst2::AEffect* VSTPluginMain(Vst2::HostCallback audioMaster);

using namespace Vst2;

namespace {

// The object pointer is untyped, so it is first cast to AudioEffectX and only then downcast; an
// effect of another class gives null, which the tests here do not check for.
CQuorvelEffect* Object(AEffect* e) {
    return dynamic_cast<CQuorvelEffect*>(static_cast<AudioEffectX*>(e->object));
}

// Every host call made while the effect is built sees the hub ids listed then.
HostCallback g_RealHost = nullptr;
std::set<std::int32_t> g_ListedWhileBuilding;
int g_iHostCallsWhileBuilding = 0;

// Takes the list of hub ids before passing the call on unchanged, so the ids are those present
// when the call arrived. g_RealHost must already be set.
IntPtr RecordingHost(AEffect* effect, Int32 opcode, Int32 index, IntPtr value, void* ptr, float opt) {
    const std::vector<std::int32_t> ids = ListedHubIds();
    g_ListedWhileBuilding.insert(ids.begin(), ids.end());
    ++g_iHostCallsWhileBuilding;
    return g_RealHost(effect, opcode, index, value, ptr, opt);
}

AEffect* RecordingEntry(HostCallback host) {
    // Stored before the effect is created, because its construction may already call
    // RecordingHost, which forwards through this pointer.
    g_RealHost = host;
    CQuorvelEffect* effect = CreateEffectForHost(&RecordingHost);
    return effect ? effect->getAeffect() : nullptr;
}

class EffectCompanion : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so the pattern has to be a writable string, and
        // m_Root can take it only after the call.
        std::string pattern = std::filesystem::temp_directory_path().string() + "/companion-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_Root = pattern;
        ::setenv("XDG_CONFIG_HOME", (m_Root / "config").c_str(), 1);
        CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_EffectPassThrough::Create);
        // The default entry; a test that needs another one replaces it before it calls Create.
        host.UseEntry(&VSTPluginMain);
    }
    void TearDown() override {
        std::error_code ignored;
        // With the error code a failed removal is ignored instead of throwing out of the
        // tear-down.
        std::filesystem::remove_all(m_Root, ignored);
    }

    std::filesystem::path m_Root;
    QuorvelTest::FakeVstHost host;
};

TEST_F(EffectCompanion, TheShippedEffectHasNoClient) {
    if (QuorvelEffectConfig::kEnableCompanionClient)
        GTEST_SKIP() << "the switched-on tree turns the client on";
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Object(e)->GetCompanionClient(), nullptr);
    EXPECT_FALSE(IsNetworkThreadRunning());
    host.Close(e);
}

TEST_F(EffectCompanion, TheHubIsListedOnlyOnceTheEffectIsComplete) {
    // These globals outlive a test, so ids and calls from an earlier effect would otherwise count
    // here.
    g_ListedWhileBuilding.clear();
    g_iHostCallsWhileBuilding = 0;
    host.UseEntry(&RecordingEntry);
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    // The id is known only once the effect exists, so the recorder gathers all listed ids and this
    // one is looked up afterwards. It is copied now because the last check needs it after the
    // close.
    const std::int32_t id = Object(e)->GetHubId();
    // Without a single host call the recorded set would be empty and the next check would pass
    // without proving anything.
    ASSERT_GT(g_iHostCallsWhileBuilding, 0);
    EXPECT_EQ(g_ListedWhileBuilding.count(id), 0u);
    const std::vector<std::int32_t> listed = ListedHubIds();
    EXPECT_NE(std::find(listed.begin(), listed.end(), id), listed.end());
    host.Close(e);
    const std::vector<std::int32_t> after = ListedHubIds();
    EXPECT_EQ(std::find(after.begin(), after.end(), id), after.end());
}

TEST_F(EffectCompanion, AnAttachedClientStartsAndIsClosedFirst) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    CQuorvelEffect* effect = Object(e);
    effect->AttachCompanionClient();
    CQuorvelQCClient* client = effect->GetCompanionClient();
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(client->IsStarted());
    EXPECT_TRUE(client->HoldsHubRegistrations());
    EXPECT_EQ(client->GetPort(), CQuorvelQCClient::kDefaultPort);
    EXPECT_TRUE(IsNetworkThreadRunning());
    // A second attach must keep the first client, so the pointer stays the same.
    effect->AttachCompanionClient();
    EXPECT_EQ(effect->GetCompanionClient(), client) << "one client per effect";
    host.Close(e);
    // Both checks ask free functions, since effect and client are not to be used after the close.
    EXPECT_FALSE(IsNetworkThreadRunning());
    EXPECT_EQ(GetNetworkClientCount(), 0);
}

}  // namespace
