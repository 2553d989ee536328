// The preset manager on the effect, through the fake host with temporary
// preset folders and the main queue pumped by hand.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/ModelTestSupport.h"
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
#include "Quorvel.Command.Plugin.PresetChanged.pb.h"
#include "tools/testhost/FakeVstHost.h"
#include "effect/testing/EffectPresetsFixture.h"  // after the fake host

using namespace Vst2;
using namespace QuorvelEffectPresetsTest;
using Quorvel::CQuorvelVendorChannel;
using QuorvelTest::FakeVstHost;

namespace {

// Exercises the preset manager attached to a running effect: saving, loading, deleting, editing,
// import and export. Most tests set parameters through the host, raise a request on the model and
// call Settle, so that queued work is done before files, values or lists are read. A file put on
// disk directly has to be picked up by a rescan before it is listed. Comparing Tree before and
// after an operation shows whether any file came or went. The preset collection is shared by all
// instances in the process, which the tests with two effects depend on.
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
    // The model's look-ups reach the collection: the preset's entry, and its
    // sub-plug-ins (these builds check none, so none is named).
    EXPECT_EQ(Object(e)->FindPresetEntry("user-one").m_sUuid, "user-one");
    EXPECT_TRUE(Object(e)->FindPresetEntries("user-one").empty());
}

TEST_F(EffectPresets, LoadingRestoresTheValuesAndKeepsLockedParameters) {
    AEffect* e = Create();
    e->setParameter(e, 0, 0.75f);
    e->setParameter(e, 1, 0.25f);
    Save(e, "user-one");
    e->setParameter(e, 0, 0.5f);
    e->setParameter(e, 1, 0.9f);
    // Only index 1 is locked. The load brings parameter 0 back from 0.5 to the saved 0.75, while
    // parameter 1 keeps 0.9 instead of returning to 0.25.
    Object(e)->SetLockedParameters({1});
    Object(e)->RequestLoadPreset("user-one");
    Settle(e);
    EXPECT_NEAR(e->getParameter(e, 0), 0.75f, 1e-6);
    EXPECT_NEAR(e->getParameter(e, 1), 0.9f, 1e-6);
    EXPECT_EQ(Object(e)->GetCurrentPresetUuid(), "user-one");
    // Parameter 1 now differs from the preset because of its lock, yet the load leaves the preset
    // unmodified.
    EXPECT_FALSE(Object(e)->IsPresetModified());
}

TEST_F(EffectPresets, DeletingMovesTheFileToTheTrashAndClearsAUserDefault) {
    AEffect* e = Create();
    Save(e, "user-one");
    Object(e)->SetDefaultPreset("user-one");
    ASSERT_EQ(Object(e)->GetDefaultPresetUuid(), "user-one");
    // The counter serves as a mark of change. The test compares it only for inequality, since how
    // far one operation moves it is not fixed here.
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
    // A file in the older format under the UUID about to be saved. Left in place, it would give
    // one UUID two files in the user folder, so the save moves it to the trash.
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
    // The flag follows the values and does not stick: 0.75 matches the preset, 0.5 does not, and a
    // return to 0.75 clears it again. It is refreshed by CheckPresetModified, hence the call after
    // each change.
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
    // Set to true first, so that a check which leaves the flag alone can be told from one which
    // resets it to false.
    Object(e)->SetPresetModified(true);
    e->setParameter(e, 0, 0.5f);
    Manager(e)->CheckPresetModified();
    EXPECT_TRUE(Object(e)->IsPresetModified());
}

TEST_F(EffectPresets, UnsafeUuidsLeaveTheTreeUnchanged) {
    AEffect* e = Create();
    Save(e, "victim");
    const std::set<std::string> before = Tree(root);
    // Path separators, parent folders, an empty name and 200 characters: none of these may turn
    // into a file name. Each goes down five roads, namely save, metadata map, delete, descriptor
    // edit and tag-map edit. The saved "victim" is there so that a wrongly removed file would show
    // as well as a new one.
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
    // The envelope carries the manager's own handler id and a properly encoded notice, and a
    // preset is selected. The same notice posted through PostPresetManagerNotice writes a file in
    // the export test below, so the road through the host's vendor call is what makes the
    // difference.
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
    // With nothing found to export, no file is created at all, not even an empty one.
    Object(e)->SetSelectedPresets({"missing"});
    ASSERT_TRUE(Manager(e)->PostPresetManagerNotice(kExportFileChosen, (root / "none.qpt").string()));
    Settle(e);
    EXPECT_FALSE(fs::exists(root / "none.qpt"));
    // A path that would be cut is never posted.
    EXPECT_FALSE(Manager(e)->PostPresetManagerNotice(kExportFileChosen, std::string(600, 'p')));
}

TEST_F(EffectPresets, APackExportIsOffSoAnMrvPathGetsAPlainExport) {
    AEffect* e = Create();
    Save(e, "user-one");
    Object(e)->SetSelectedPresets({"user-one"});
    // Read before the export for comparison. Pack copies take the pack's name as their collection,
    // so an unchanged collection shows that this was a plain export. The user's own file also
    // stays where it is.
    const std::string collection = Read(user / "user-one.qpt").at(0).preset_metadata.m_sCollection;
    ASSERT_TRUE(Manager(e)->PostPresetManagerNotice(kExportFileChosen, (root / "My Pack.mrv").string()));
    Settle(e);
    const std::vector<PresetRecord> written = Read(root / "My Pack.mrv");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].preset_metadata.m_sCollection, collection);
    EXPECT_TRUE(fs::exists(user / "user-one.qpt"));
}

TEST_F(EffectPresets, PackCopiesJoinThePacksCollectionAndTheUsersOwnFilesGoToTheTrash) {
    AEffect* e = Create();
    Save(e, "user-one");
    Settle(e);
    std::vector<PresetRecord> copies = Read(user / "user-one.qpt");
    ASSERT_EQ(copies.size(), 1u);
    // The second record is the same preset under a UUID that has no file in the user folder, so it
    // joins the pack without anything to move to the trash.
    copies.push_back(Read(user / "user-one.qpt").at(0));
    copies.back().preset_metadata.m_sUuid = "no-user-file";
    // Changes the records of the given vector in place. Their collection becomes the file name
    // without its extension, so "My Pack.mrv" gives "My Pack".
    EXPECT_TRUE(Manager(e)->MakePackCopies(copies, (root / "My Pack.mrv").string()));
    for (const PresetRecord& copy : copies)
        EXPECT_EQ(copy.preset_metadata.m_sCollection, "My Pack");
    EXPECT_FALSE(fs::exists(user / "user-one.qpt"));
    // The user's file went to the trash in the first call, so nothing is left to move and the
    // result is false. The collection is still renamed, which means that false does not say the
    // copies were left untouched.
    EXPECT_FALSE(Manager(e)->MakePackCopies(copies, (root / "Again.mrv").string()));
    EXPECT_EQ(copies[0].preset_metadata.m_sCollection, "Again");
}

TEST_F(EffectPresets, NotifyValuesOtherThanAPresetRequestAreIgnored) {
    AEffect* e = Create();
    Object(e)->SetPresetRequest(2);
    Object(e)->RequestSavePreset(Descriptor("ignored"));  // served once
    // Removed by hand, so that serving the pending save a second time would show as the file
    // coming back.
    fs::remove(user / "ignored.qpt");
    Object(e)->NotifyChange(0xFFFFFFFF);
    Object(e)->NotifyChange(0x1001);
    Settle(e);
    EXPECT_FALSE(fs::exists(user / "ignored.qpt"));
}

// Closing registers the manager again: the observers hear "everything changed"
// once more and the manager stays attached to the model and its controls.
TEST_F(EffectPresets, ClosingRegistersTheManagerAgainAndAnnouncesEverything) {
    MaskRecorder recorder;
    AEffect* e = Create();
    ASSERT_NE(Manager(e), nullptr);
    Object(e)->AddObserver(&recorder);
    recorder.m_vMasks.clear();

    Object(e)->close();
    // Counts the full mask alone. Other notifications during the close are allowed, but this one
    // must come exactly once.
    EXPECT_EQ(std::count(recorder.m_vMasks.begin(), recorder.m_vMasks.end(), 0xFFFFFFFFu), 1);
    EXPECT_NE(Manager(e)->Observer().GetObservable(), nullptr);
    // AddController returns false for a controller that is already listed, so the call tests for
    // its presence without changing the list.
    EXPECT_FALSE(Object(e)->AddController(&Manager(e)->Controller()));  // still listed
    Object(e)->RemoveObserver(&recorder);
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
    // Takes the pending presets in as copies. The preset gets a new UUID and a file named after
    // it, so it does not collide with the user-one already there.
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
    // The list still held the UUID of the copy made above, so an unreadable file also clears what
    // the previous import left behind.
    EXPECT_TRUE(Object(e)->GetRequestNamesE().empty());
}

TEST_F(EffectPresets, ANoticeBeforeAttachmentRefreshesOnAttachment) {
    AEffect* e = Create();
    // A second manager on the same model, built by hand and not yet attached. A refresh asked for
    // now can only be marked as pending.
    CQuorvelPresetManager manager(static_cast<CQuorvelModelHub*>(Object(e)));
    manager.JoinWorker();
    ASSERT_TRUE(manager.PostPresetManagerNotice(kRefreshRequested, ""));  // owner thread: handled at once
    EXPECT_TRUE(manager.IsRefreshPending());
    // Attaching starts the postponed refresh. JoinWorker waits until the worker has posted its
    // notice, and only then can Pump be sure to find one to deliver.
    Object(e)->AddController(&manager.Controller());
    manager.JoinWorker();
    EXPECT_GT(CQuorvelMainQueue::Pump(), 0);  // the refresh worker's notice
    // Taken off the model before the local manager is destroyed, since the model would otherwise
    // keep a pointer to a dead controller.
    Object(e)->RemoveController(&manager.Controller());
}

TEST_F(EffectPresets, TwoInstancesWorkAtOnceAndOneListsTheOthersSaves) {
    AEffect* first = Create();
    AEffect* second = Create();
    ASSERT_TRUE(GetPresetCollection().IsLoaded());
    // Five saves on one instance run against five rescan requests on the other, both without
    // settling, so the two meet in the shared collection.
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
    // The first instance is settled before the second asks for its last rescan. Only then are the
    // saves a-0 to a-4 sure to be on disk for the second to list.
    Settle(first);
    Object(second)->RequestWithNamesA({"MINE"});
    Settle(second);
    EXPECT_TRUE(Listed(second, "a-4"));
    Close(first);
    Close(second);
}

// In a fresh copy of this program, where no manager has started yet: only the
// first manager scans the folders; a later one is refreshed from what that
// scan found, and a file written in between stays unlisted.
TEST_F(EffectPresets, OnlyTheProcesssFirstManagerScansTheFolders) {
    // The threadsafe style starts the test program afresh for the child instead of only forking
    // it. Managers made by earlier tests would otherwise have done the first scan already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child alone, which reports through its exit code and one line on
    // stderr. The stream is flushed by hand because std::_Exit does not promise to do so. The
    // child exits with 0 only for the flags 1, 1, 0, and the parent checks both the code and the
    // line.
    EXPECT_EXIT(
        {
            WriteFactoryPresets({"before"});
            AEffect* first = Create();
            const bool firstScanned = Listed(first, "before");
            WriteFactoryPresets({"before", "after"});
            AEffect* second = Create();
            const bool secondRefreshed = Listed(second, "before");
            const bool secondScanned = Listed(second, "after") || Listed(first, "after");
            std::fprintf(stderr, "first scanned %d, second refreshed %d, second scanned %d\n", firstScanned,
                         secondRefreshed, secondScanned);
            std::fflush(stderr);
            std::error_code ignored;
            fs::remove_all(root, ignored);  // the copy ends without its TearDown
            std::_Exit(firstScanned && secondRefreshed && !secondScanned ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "first scanned 1, second refreshed 1, second scanned 0");
}

TEST_F(EffectPresets, DeletingAFactoryDefaultKeepsTheDefault) {
    WriteFactoryPresets({"factory-one"});
    AEffect* e = Create();
    // Needed although the factory file was there before Create: only the first manager of the
    // process scans by itself, and earlier tests may have had it.
    Rescan(e);
    ASSERT_TRUE(Listed(e, "factory-one"));
    Object(e)->SetDefaultPreset("factory-one");
    // The same request that trashes a user preset leaves a factory preset alone: its file, its
    // place in the list and its role as the default all remain.
    Object(e)->RequestWithNamesC({"factory-one"});
    Settle(e);
    EXPECT_EQ(Object(e)->GetDefaultPresetUuid(), "factory-one");
    EXPECT_TRUE(fs::exists(factory / (kProduct + ".qpt")));
    EXPECT_TRUE(Listed(e, "factory-one"));
}

TEST_F(EffectPresets, EditingAFactoryPresetsMetadataWritesItWithoutItsStateToTheUserFolder) {
    WriteFactoryPresets({"factory-one"}, 0.25f);
    AEffect* e = Create();
    Rescan(e);
    PresetDescriptor edit = Descriptor("factory-one", "Renamed");
    edit.m_setTags = {"Warm"};
    edit.m_fRank = 3.0f;
    // The manager holds no preset for the second descriptor, so it is skipped and gets no file,
    // without holding up the first.
    Object(e)->RequestWithDescriptors2({edit, Descriptor("not-held", "Skipped")});
    Settle(e);
    const std::vector<PresetRecord> written = Read(user / "factory-one.qpt");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].preset_metadata.m_sName, "Renamed");
    EXPECT_EQ(written[0].preset_metadata.m_setTags, std::set<std::string>{"Warm"});
    // The user's file holds the edited metadata only. The values still come from the factory
    // preset, which is why the load at the end moves parameter 0 from 0.9 to 0.25.
    EXPECT_FALSE(written[0].process_state);
    EXPECT_FALSE(fs::exists(user / "not-held.qpt"));

    // After a rescan the factory preset carries the edit and still loads its own state.
    Object(e)->RequestWithNamesA({});
    Settle(e);
    const PresetDescriptor* listed = ListedEntry(e, "factory-one");
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->m_sName, "Renamed");
    // The edited record is merged into the factory entry instead of standing beside it: the preset
    // still counts as a factory one, and a single descriptor is listed.
    EXPECT_FALSE(listed->m_bUserPreset);
    EXPECT_EQ(Object(e)->GetRequestDescriptors().size(), 1u);
    e->setParameter(e, 0, 0.9f);
    Object(e)->RequestLoadPreset("factory-one");
    Settle(e);
    EXPECT_NEAR(e->getParameter(e, 0), 0.25f, 1e-6);
}

TEST_F(EffectPresets, EditingAFactoryPresetByMapsDropsItsStateOnlyForMetadataOnly) {
    WriteFactoryPresets({"factory-one"});
    AEffect* e = Create();
    Rescan(e);
    struct Case {
        std::string type;
        bool stateKept;
    };
    // Only "Meta Data Only" drops the state; the last row leaves the Type key out altogether, and
    // that counts as a full preset. All three rounds write the same file, and the type in the name
    // shows which round wrote it.
    for (const Case& c : {Case{"Full Preset", true}, Case{"Meta Data Only", false}, Case{"", true}}) {
        SCOPED_TRACE(c.type);
        PresetMetadataMap map{{"UUID", {"factory-one"}}, {"PresetName", {"By map " + c.type}},
                              {"Rank", {"2.5"}}, {"Tags", {"A", "B"}}};
        if (!c.type.empty())
            map["Type"] = {c.type};
        Object(e)->RequestWithTagMaps({map});
        Settle(e);
        const std::vector<PresetRecord> written = Read(user / "factory-one.qpt");
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0].preset_metadata.m_sName, "By map " + c.type);
        EXPECT_FLOAT_EQ(written[0].preset_metadata.m_fRank, 2.5f);
        EXPECT_EQ(written[0].preset_metadata.m_setTags, (std::set<std::string>{"A", "B"}));
        // The last round has a state again although the round before wrote the file without one,
        // so the state does not come from the user's file.
        EXPECT_EQ(static_cast<bool>(written[0].process_state), c.stateKept);
    }
}

TEST_F(EffectPresets, ImportingWithoutCopiesOverwritesTheExistingUserFile) {
    AEffect* e = Create();
    // The copy holds 0.75, and the user's file is then saved again with 0.5. Reading 0.75 at the
    // end therefore proves that the import replaced the file.
    const fs::path file = SaveWithCopy(e, "user-one", 0.75f);
    e->setParameter(e, 0, 0.5f);
    Save(e, "user-one");
    ASSERT_NEAR(SavedValue(Read(user / "user-one.qpt")[0], 0), 0.5f, 1e-6);
    const std::set<std::string> before = Tree(user);

    Object(e)->RequestWithText(file.string());
    EXPECT_EQ(Object(e)->GetRequestNamesF(), std::vector<std::string>{"user-one"});
    Object(e)->Request19();
    // Checked before Settle, so the model already reports the import as done when Request19
    // returns.
    EXPECT_EQ(Object(e)->GetPresetRequest(), 20);  // the import is reported done
    Settle(e);
    EXPECT_EQ(Tree(user), before);  // the same file, no copy
    EXPECT_NEAR(SavedValue(Read(user / "user-one.qpt")[0], 0), 0.75f, 1e-6);
}

TEST_F(EffectPresets, OnlyTheLegacyExtensionsAreReadAsLegacyFiles) {
    AEffect* e = Create();
    Save(e, "user-one");
    const std::string legacy =
        R"({"PresetList": [{"PluginID": "wheg", "UUID": "legacy-one", "PluginName": "Pultavo 1 KRV Mosk Tev Comp"}]})";
    const std::string current = [&] {
        std::string bytes;
        EXPECT_TRUE(ReadPresetFileBytes((user / "user-one.qpt").string(), bytes));
        return bytes;
    }();
    struct Case {
        std::string name;
        std::string content;
        std::vector<std::string> offered;
    };
    // The extension picks the reader, whatever the content. Legacy text under .qpt and current
    // bytes under .quorvelbundle offer nothing, while an unknown extension, or none, is read in
    // the current format.
    const Case kCases[] = {
        {"bundle.quorvelbundle", legacy, {"legacy-one"}},
        {"single.quorvelpreset", legacy, {"legacy-one"}},
        {"other.preset", current, {"user-one"}},
        {"noextension", current, {"user-one"}},
        {"current.quorvelbundle", current, {}},
        {"legacy.qpt", legacy, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::ofstream(root / c.name, std::ios::binary) << c.content;
        Object(e)->RequestWithText((root / c.name).string());
        EXPECT_EQ(QuorvelPresetTest::Uuids(Manager(e)->PendingImports()), c.offered);
        EXPECT_EQ(Object(e)->GetRequestNamesE(), c.offered);
    }
}

TEST_F(EffectPresets, CheckingTheCurrentPresetPostsPresetChangedOnTheHub) {
    AEffect* e = Create();
    e->setParameter(e, 0, 0.75f);
    Save(e, "user-one");
    Object(e)->RequestLoadPreset("user-one");
    Settle(e);
    std::vector<bool> changes;
    // Registered after the load has settled, so only the two checks below are recorded. Other
    // traffic on the hub is left out because its payload does not unpack to PresetChanged.
    HubRegistrationPtr registration = Object(e)->GetHub()->RegisterHandler([&](HubMessage* message, CQuorvelModel*) {
        auto* envelope = dynamic_cast<Quorvel::Interface::Hub::Message*>(HubMessagePayload(message));
        Quorvel::Command::Plugin::PresetChanged changed;
        if (envelope && envelope->payload().UnpackTo(&changed))
            changes.push_back(changed.changed());
        return false;
    });
    e->setParameter(e, 0, 0.5f);
    Manager(e)->CheckPresetModified();
    Settle(e);
    e->setParameter(e, 0, 0.75f);
    Manager(e)->CheckPresetModified();
    Settle(e);
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    // The handler writes to the local vector by reference, so it is taken off the hub while that
    // vector still exists.
    registration.reset();
}

TEST_F(EffectPresetsInTheHostApplication, ThePresetListGoesToTheHostApplicationAfterEveryOperation) {
    AEffect* e = Create();
    ASSERT_NE(Manager(e), nullptr);
    Save(e, "user-one");
    auto lists = SentPresetLists();
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(lists.back().plugin_id(), "wheg");
    EXPECT_EQ(lists.back().selected_in_plugin_uuid(), "user-one");
    ASSERT_EQ(lists.back().presets_size(), 1);
    EXPECT_EQ(lists.back().presets(0).uuid(), "user-one");

    // Even a request that changes nothing answers with the list.
    host.ClearRecords();
    Object(e)->RequestLoadPreset("not-there");
    Settle(e);
    lists = SentPresetLists();
    ASSERT_FALSE(lists.empty());
    // The UUID asked for is reported as selected even though no such preset exists, while the list
    // itself still holds only user-one.
    EXPECT_EQ(lists.back().selected_in_plugin_uuid(), "not-there");
    EXPECT_EQ(lists.back().presets_size(), 1);
}

TEST_F(EffectPresets, ALoadWhileAudioRunsLeavesTheAudioThreadWithoutAllocation) {
    AEffect* e = Create();
    e->setParameter(e, 0, 0.75f);
    Save(e, "user-one");
    // In VST 2 a host switches processing on with this opcode and the value 1 before it asks for
    // audio.
    host.Dispatch(e, effMainsChanged, 0, 1);
    constexpr int kFrames = 256;
    std::vector<std::vector<float>> data(6, std::vector<float>(kFrames, 0.25f));
    float* in[4] = {data[0].data(), data[1].data(), data[2].data(), data[3].data()};
    float* out[2] = {data[4].data(), data[5].data()};
    e->processReplacing(e, in, out, kFrames);  // the first block outside the check
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    // A plain int is enough: the audio thread writes it before it ends, and the test reads it only
    // after join.
    int allocations = 0;
    std::thread audio([&] {
        quorvel_test::ScopedAllocationCheck check;
        while (!stop.load()) {
            e->processReplacing(e, in, out, kFrames);
            blocks.fetch_add(1);
        }
        allocations = check.Calls();
    });
    // Each round moves the parameter to 0.1 and loads the preset over it while blocks are being
    // processed. No Settle follows, so the final 0.75 must not depend on one.
    for (int i = 0; i < 20; ++i) {
        e->setParameter(e, 0, 0.1f);
        Object(e)->RequestLoadPreset("user-one");
    }
    // Waits for 50 blocks, so that a count of zero allocations cannot come from a thread that
    // hardly ran.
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
    // Four parameters exist, so 4 is the first index past the end and -1 lies below the start.
    // Both writes are dropped, leaving 0, 0.5, 0, 0. Index 10 is likewise one past the ten
    // extended features.
    access.SetTargetParameterValue(4, 0.5f);
    access.SetTargetParameterValue(-1, 0.5f);
    access.SetTargetExtendedFeatureValue(10, 0.5f);
    EXPECT_EQ(access.TargetParameterValues(), (std::vector<float>{0.0f, 0.5f, 0.0f, 0.0f}));
    EXPECT_EQ(access.TargetExtendedFeatureValues(), std::vector<float>(10, 0.0f));
    EXPECT_FALSE(access.IsExtendedFeaturesOn());
    EXPECT_FALSE(access.IsStateSlotUnvisited(0));
    access.SetProgramNumber(7);  // outside the one program
    EXPECT_EQ(access.GetCurrentProgram(), 0);
    // Reading an index outside the range gives 0 and does not fail.
    EXPECT_EQ(access.GetEngineParameterValue(99), 0.0f);
    host.Close(e);
}

}  // namespace
