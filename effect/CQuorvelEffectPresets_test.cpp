// The preset manager on the effect, through the fake host in an ordinary host
// (mode 2) with temporary preset folders and the main queue pumped by hand.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "effect/CQuorvelEffectVST.h"
#include "effect/CQuorvelVendorChannel.h"
#include "effect/testing/PassThroughEffectModel.h"
#include "engine/CQuorvelEngine.h"
#include "engine/testing/AllocationHook.h"
#include "platform/QuorvelCommon.h"
#include "platform/QuorvelMainQueue.h"
#include "presets/CQuorvelModelPresetAccess.h"
#include "presets/CQuorvelPresetCollection.h"
#include "presets/CQuorvelPresetManager.h"
#include "presets/PresetFile.h"
#include "presets/testing/PresetTestSupport.h"
#include "protocol/src/MessageHelpers.h"
#include "state/StateFamilies.h"
#include "tools/testhost/FakeVstHost.h"

extern "C" Vst2::AEffect* VSTPluginMain(Vst2::HostCallback audioMaster);

using namespace Vst2;
using Quorvel::CQuorvelVendorChannel;
using QuorvelTest::FakeVstHost;
namespace fs = std::filesystem;

namespace {

const std::string kProduct = "Pultavo 1 KRV Mosk Tev Comp";

CQuorvelEffectVST* Object(AEffect* e) {
    return dynamic_cast<CQuorvelEffectVST*>(static_cast<AudioEffectX*>(e->object));
}

CQuorvelPresetManager* Manager(AEffect* e) {
    return dynamic_cast<CQuorvelPresetManager*>(Object(e)->GetPresetManager());
}

PresetDescriptor Descriptor(const std::string& uuid, const std::string& name = "Mine") {
    PresetDescriptor descriptor;
    descriptor.m_sUuid = uuid;
    descriptor.m_sName = name;
    return descriptor;
}

std::set<std::string> Tree(const fs::path& root) {
    std::set<std::string> files;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        files.insert(it->path().string());
    return files;
}

class EffectPresets : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = fs::temp_directory_path().string() + "/effect-presets-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        user = root / "data" / "Quorvel" / "Presets" / kProduct;
        factory = root / "sys" / "Quorvel" / "Presets" / kProduct;
        fs::create_directories(user);
        fs::create_directories(factory);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (root / "sys").c_str(), 1);
        CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_EffectPassThrough::Create);
        CQuorvelMainQueue::EnableManualPump();
        host.UseEntry(&VSTPluginMain);
    }
    void TearDown() override {
        for (AEffect* e : open)
            host.Close(e);
        CQuorvelMainQueue::Pump();
        CQuorvelMainQueue::DisableManualPump();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    AEffect* Create() {
        AEffect* e = host.Create();
        if (e != nullptr)
            open.push_back(e);
        Settle(e);
        return e;
    }
    void Close(AEffect* e) {
        open.erase(std::find(open.begin(), open.end(), e));
        host.Close(e);
    }

    // Lets the workers end and their notices run until nothing more moves.
    void Settle(AEffect* e) {
        for (int i = 0; i < 50; ++i) {
            for (AEffect* each : open)
                if (Manager(each))
                    Manager(each)->JoinWorker();
            if (CQuorvelMainQueue::Pump() == 0 && i > 2)
                break;
        }
        (void)e;
    }

    void Save(AEffect* e, const std::string& uuid) {
        Object(e)->RequestSavePreset(Descriptor(uuid));
        Settle(e);
    }

    static std::vector<PresetRecord> Read(const fs::path& path) {
        std::vector<PresetRecord> records;
        EXPECT_TRUE(ReadPresetFileAt(records, path.string(), nullptr)) << path;
        return records;
    }
    static float SavedValue(const PresetRecord& record, int32_t index) {
        for (const auto& parameter : record.process_state->processDetails->parameters)
            if (parameter.index == index)
                return parameter.value;
        return -1.0f;
    }
    static bool Listed(AEffect* e, const std::string& uuid) {
        for (const PresetDescriptor& d : Object(e)->GetRequestDescriptors())
            if (d.m_sUuid == uuid)
                return true;
        return false;
    }

    fs::path root, user, factory;
    FakeVstHost host;
    std::vector<AEffect*> open;
};

TEST_F(EffectPresets, TheManagerExistsFromStartUpAndSavingWritesTheModelsValues) {
    AEffect* e = Create();
    ASSERT_NE(e, nullptr);
    ASSERT_NE(Manager(e), nullptr);
    e->setParameter(e, 0, 0.75f);
    e->setParameter(e, 2, 0.125f);
    Object(e)->SetBypass(true);
    Save(e, "user-one");

    const std::vector<PresetRecord> records = Read(user / "user-one.qpt");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NEAR(SavedValue(records[0], 0), 0.75f, 1e-6);
    EXPECT_NEAR(SavedValue(records[0], 2), 0.125f, 1e-6);
    EXPECT_FALSE(records[0].process_state->processDetails->bypass);
    EXPECT_EQ(records[0].plugin_metadata.id, "wheg");
    EXPECT_EQ(Object(e)->GetCurrentPresetUuid(), "user-one");
    EXPECT_TRUE(Listed(e, "user-one"));  // the rescan reached the model's list
    EXPECT_TRUE(host.VendorMessages().empty());  // nothing for the host application in mode 2
}

TEST_F(EffectPresets, LoadingRestoresTheValuesAndKeepsLockedParameters) {
    AEffect* e = Create();
    e->setParameter(e, 0, 0.75f);
    e->setParameter(e, 1, 0.25f);
    Save(e, "user-one");
    e->setParameter(e, 0, 0.5f);
    e->setParameter(e, 1, 0.9f);
    Object(e)->SetLockedParameters({1});
    Object(e)->RequestLoadPreset("user-one");
    Settle(e);
    EXPECT_NEAR(e->getParameter(e, 0), 0.75f, 1e-6);
    EXPECT_NEAR(e->getParameter(e, 1), 0.9f, 1e-6);
    EXPECT_EQ(Object(e)->GetCurrentPresetUuid(), "user-one");
    EXPECT_FALSE(Object(e)->IsPresetModified());
}

TEST_F(EffectPresets, DeletingMovesTheFileToTheTrashAndClearsAUserDefault) {
    AEffect* e = Create();
    Save(e, "user-one");
    Object(e)->SetDefaultPreset("user-one");
    ASSERT_EQ(Object(e)->GetDefaultPresetUuid(), "user-one");
    const int32_t before = PresetChangeCounterValue();
    Object(e)->RequestWithNamesC({"user-one"});
    Settle(e);
    EXPECT_FALSE(fs::exists(user / "user-one.qpt"));
    EXPECT_TRUE(fs::exists(root / "data" / "Trash" / "files" / "user-one.qpt"));
    EXPECT_TRUE(fs::exists(root / "data" / "Trash" / "info" / "user-one.qpt.trashinfo"));
    EXPECT_EQ(Object(e)->GetDefaultPresetUuid(), "");
    EXPECT_NE(PresetChangeCounterValue(), before);
    EXPECT_FALSE(Listed(e, "user-one"));
}

TEST_F(EffectPresets, DeletingAUuidWithoutFilesStillCountsAsAChange) {
    AEffect* e = Create();
    const int32_t before = PresetChangeCounterValue();
    Object(e)->RequestWithNamesC({"", "nobody"});
    Settle(e);
    EXPECT_NE(PresetChangeCounterValue(), before);
}

TEST_F(EffectPresets, SavingTrashesTheLegacyUserFile) {
    std::ofstream(user / "user-one.quorvelpreset") << "{}";
    AEffect* e = Create();
    Save(e, "user-one");
    EXPECT_FALSE(fs::exists(user / "user-one.quorvelpreset"));
    EXPECT_TRUE(fs::exists(root / "data" / "Trash" / "files" / "user-one.quorvelpreset"));
    EXPECT_TRUE(fs::exists(user / "user-one.qpt"));
}

TEST_F(EffectPresets, AChangeAfterALoadMarksThePresetModified) {
    AEffect* e = Create();
    e->setParameter(e, 0, 0.75f);
    Save(e, "user-one");
    Object(e)->RequestLoadPreset("user-one");
    Settle(e);
    Manager(e)->CheckPresetModified();
    EXPECT_FALSE(Object(e)->IsPresetModified());
    e->setParameter(e, 0, 0.5f);
    Manager(e)->CheckPresetModified();
    EXPECT_TRUE(Object(e)->IsPresetModified());
    e->setParameter(e, 0, 0.75f);
    Manager(e)->CheckPresetModified();
    EXPECT_FALSE(Object(e)->IsPresetModified());
}

TEST_F(EffectPresets, AnUnknownCurrentPresetChangesNothing) {
    AEffect* e = Create();
    Save(e, "user-one");
    Object(e)->SetCurrentPresetUuid("not-there");
    Object(e)->SetPresetModified(true);
    e->setParameter(e, 0, 0.5f);
    Manager(e)->CheckPresetModified();
    EXPECT_TRUE(Object(e)->IsPresetModified());
}

TEST_F(EffectPresets, UnsafeUuidsLeaveTheTreeUnchanged) {
    AEffect* e = Create();
    Save(e, "victim");
    const std::set<std::string> before = Tree(root);
    for (const std::string& uuid : {std::string("../x"), std::string("a/b"), std::string(""), std::string(".."),
                                    std::string(200, 'u')}) {
        SCOPED_TRACE(uuid);
        Save(e, uuid);
        PresetMetadataMap map{{"UUID", {uuid}}, {"PresetName", {"x"}}};
        Object(e)->SetPresetMetadata(map);
        Object(e)->RequestWithNamesC({uuid});
        Object(e)->RequestWithDescriptors2({Descriptor(uuid)});
        Object(e)->RequestWithTagMaps({map});
        Settle(e);
        EXPECT_EQ(Tree(root), before);
    }
}

TEST_F(EffectPresets, ASpoofedNoticeFromTheHostDoesNothing) {
    AEffect* e = Create();
    Save(e, "user-one");
    Object(e)->SetSelectedPresets({"user-one"});
    const std::set<std::string> before = Tree(root);
    const fs::path target = root / "spoofed.qpt";
    Quorvel::Interface::Hub::Message envelope;
    envelope.set_function_id(Manager(e)->GetHandlerId());
    envelope.set_payload_bin(*Quorvel::Protocol::EncodeJobNotice(kExportFileChosen, target.string()));
    const std::string bytes = envelope.SerializeAsString();
    host.Dispatch(e, effVendorSpecific, CQuorvelVendorChannel::kHubMessage, static_cast<IntPtr>(bytes.size()),
                  const_cast<char*>(bytes.data()));
    Settle(e);
    EXPECT_EQ(Tree(root), before);
}

TEST_F(EffectPresets, ExportWritesTheFoundSelectedPresetsOnly) {
    AEffect* e = Create();
    Save(e, "user-one");
    Object(e)->SetSelectedPresets({"user-one", "missing"});
    ASSERT_TRUE(Manager(e)->PostPresetManagerNotice(kExportFileChosen, (root / "one.qpt").string()));
    Settle(e);
    EXPECT_EQ(Read(root / "one.qpt").size(), 1u);
    Object(e)->SetSelectedPresets({"missing"});
    ASSERT_TRUE(Manager(e)->PostPresetManagerNotice(kExportFileChosen, (root / "none.qpt").string()));
    Settle(e);
    EXPECT_FALSE(fs::exists(root / "none.qpt"));
    // A path that would be cut is never posted.
    EXPECT_FALSE(Manager(e)->PostPresetManagerNotice(kExportFileChosen, std::string(600, 'p')));
}

TEST_F(EffectPresets, NotifyValuesOtherThanAPresetRequestAreIgnored) {
    AEffect* e = Create();
    Object(e)->SetPresetRequest(2);
    Object(e)->RequestSavePreset(Descriptor("ignored"));  // served once
    fs::remove(user / "ignored.qpt");
    Object(e)->NotifyChange(0xFFFFFFFF);
    Object(e)->NotifyChange(0x1001);
    Settle(e);
    EXPECT_FALSE(fs::exists(user / "ignored.qpt"));
}

TEST_F(EffectPresets, ImportAsCopiesOrOverwriting) {
    AEffect* e = Create();
    e->setParameter(e, 0, 0.75f);
    Save(e, "user-one");
    const fs::path file = root / "import.qpt";
    fs::copy_file(user / "user-one.qpt", file);
    Object(e)->RequestWithText(file.string());
    ASSERT_EQ(Manager(e)->PendingImports().size(), 1u);
    EXPECT_EQ(Object(e)->GetRequestNamesF(), std::vector<std::string>{"user-one"});  // already there
    Object(e)->Request18();
    Settle(e);
    std::vector<std::string> copies = Object(e)->GetRequestNamesE();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(copies[0], "user-one");
    EXPECT_TRUE(fs::exists(user / (copies[0] + ".qpt")));

    // A file that does not read whole offers nothing.
    std::ofstream(root / "broken.qpt") << "not a preset";
    Object(e)->RequestWithText((root / "broken.qpt").string());
    EXPECT_TRUE(Manager(e)->PendingImports().empty());
    EXPECT_TRUE(Object(e)->GetRequestNamesE().empty());
}

TEST_F(EffectPresets, ANoticeBeforeAttachmentRefreshesOnAttachment) {
    AEffect* e = Create();
    CQuorvelPresetManager manager(static_cast<CQuorvelModelHub*>(Object(e)));
    manager.JoinWorker();
    ASSERT_TRUE(manager.PostPresetManagerNotice(kRefreshRequested, ""));  // owner thread: handled at once
    EXPECT_TRUE(manager.IsRefreshPending());
    Object(e)->AddController(&manager.Controller());
    manager.JoinWorker();
    EXPECT_GT(CQuorvelMainQueue::Pump(), 0);  // the refresh worker's notice
    Object(e)->RemoveController(&manager.Controller());
}

TEST_F(EffectPresets, ALaterManagerIsRefreshedAndTwoInstancesWorkAtOnce) {
    AEffect* first = Create();
    AEffect* second = Create();
    ASSERT_TRUE(GetPresetCollection().IsLoaded());
    std::thread a([&] {
        for (int i = 0; i < 5; ++i)
            Object(first)->RequestSavePreset(Descriptor("a-" + std::to_string(i)));
    });
    std::thread b([&] {
        for (int i = 0; i < 5; ++i)
            Object(second)->RequestWithNamesA({"mine"});
    });
    a.join();
    b.join();
    Settle(first);
    Object(second)->RequestWithNamesA({"MINE"});
    Settle(second);
    EXPECT_TRUE(Listed(second, "a-4"));
    Close(first);
    Close(second);
}

TEST_F(EffectPresets, ALoadWhileAudioRunsLeavesTheAudioThreadWithoutAllocation) {
    AEffect* e = Create();
    e->setParameter(e, 0, 0.75f);
    Save(e, "user-one");
    host.Dispatch(e, effMainsChanged, 0, 1);
    constexpr int kFrames = 256;
    std::vector<std::vector<float>> data(6, std::vector<float>(kFrames, 0.25f));
    float* in[4] = {data[0].data(), data[1].data(), data[2].data(), data[3].data()};
    float* out[2] = {data[4].data(), data[5].data()};
    e->processReplacing(e, in, out, kFrames);  // the first block outside the check
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    int allocations = 0;
    std::thread audio([&] {
        quorvel_test::ScopedAllocationCheck check;
        while (!stop.load()) {
            e->processReplacing(e, in, out, kFrames);
            blocks.fetch_add(1);
        }
        allocations = check.Calls();
    });
    for (int i = 0; i < 20; ++i) {
        e->setParameter(e, 0, 0.1f);
        Object(e)->RequestLoadPreset("user-one");
    }
    while (blocks.load() < 50)
        std::this_thread::yield();
    stop.store(true);
    audio.join();
    EXPECT_EQ(allocations, 0);
    EXPECT_NEAR(e->getParameter(e, 0), 0.75f, 1e-6);
}

TEST(ModelPresetAccess, TargetsStayInsideTheModelsRanges) {
    FakeVstHost host;
    CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_EffectPassThrough::Create);
    host.UseEntry(&VSTPluginMain);
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    CQuorvelModelPresetAccess access(*Object(e));
    access.SetTargetParameterValue(1, 0.5f);
    access.SetTargetParameterValue(4, 0.5f);
    access.SetTargetParameterValue(-1, 0.5f);
    access.SetTargetExtendedFeatureValue(10, 0.5f);
    EXPECT_EQ(access.TargetParameterValues(), (std::vector<float>{0.0f, 0.5f, 0.0f, 0.0f}));
    EXPECT_EQ(access.TargetExtendedFeatureValues(), std::vector<float>(10, 0.0f));
    EXPECT_FALSE(access.IsExtendedFeaturesOn());
    EXPECT_FALSE(access.IsStateSlotUnvisited(0));
    access.SetProgramNumber(7);  // outside the one program
    EXPECT_EQ(access.GetCurrentProgram(), 0);
    EXPECT_EQ(access.GetEngineParameterValue(99), 0.0f);
    host.Close(e);
}

}  // namespace
