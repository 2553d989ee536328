/*
 * Drives the preset collection with real preset files: a test writes files into a temporary folder
 * tree, reloads the collection and compares the uuids, search results, alerts or trashed files
 * that follow. The fixture points the XDG variables at that tree before a test body runs, and a
 * fake model stands in for the plug-in, offering the sub-plug-ins a test gives it. Pack choices,
 * recorded alerts, environment variables and the change counter belong to the process, so the
 * fixture resets the first three around its tests. Manager and thread tests count calls in small
 * manager classes and check the counts after the notifications are done.
 */
#include "presets/CQuorvelPresetCollection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/QuorvelCommon.h"
#include "presets/LegacyProgramFile.h"
#include "presets/PresetFile.h"
#include "presets/testing/FakePresetModel.h"
#include "presets/testing/PresetTestSupport.h"

using QuorvelPresetTest::FakePresetModel;
using QuorvelPresetTest::MakePreset;
using QuorvelPresetTest::TakeAlertTexts;
using QuorvelPresetTest::Uuids;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// Names the preset folders and also the module's own factory file: presets in a factory file of
// this name are listed without their pack being added.
const std::string kProduct = "Pultavo 1 KRV Mosk Tev Comp";

// Counts its notifications. The atomic member makes it neither copyable nor movable, so tests size
// their vectors once, which also keeps the registered addresses valid.
class CountingManager : public IQuorvelPresetCollectionClient {
public:
    void StartRefresh() override { ++calls; }
    std::atomic<int> calls{0};
};

// Preset folders in a temporary data home and data dir.
class CollectionFolders : public ::testing::Test {
protected:
    // The collection member is built before SetUp runs, so these tests rely on the preset folders
    // being looked up at Reload and not in the constructor.
    void SetUp() override
    {
        // The folder name below the root is fixed, so test processes running at the same time need
        // different roots.
        const char* root = std::getenv("QUORVEL_TEST_ROOT");
        base = fs::path(root ? root : fs::temp_directory_path().string()) / "collection-test";
        // A run that was cut short may have left files behind; they would turn up in the uuid
        // lists.
        fs::remove_all(base);
        user = base / "data" / "Quorvel" / "Presets" / kProduct;
        factory = base / "sys" / "Quorvel" / "Presets" / kProduct;
        fs::create_directories(user);
        fs::create_directories(factory);
        SaveEnvironment("XDG_DATA_HOME", (base / "data").string());
        SaveEnvironment("XDG_DATA_DIRS", (base / "sys").string());
        QuorvelPresetPacks::LoadChoices({}, {});
        // Drops alerts recorded by earlier tests, so that a test can count its own.
        QuorvelTakeRecordedAlerts();
    }
    void TearDown() override
    {
        // A variable that was not set before is removed again, not set to an empty string, which
        // would be a different state.
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        QuorvelPresetPacks::LoadChoices({}, {});
        fs::remove_all(base);
    }

    // Remembers the old value and then sets the new one, so each variable is to be passed here
    // once per test; TearDown restores from the list.
    void SaveEnvironment(const std::string& name, const std::string& value)
    {
        const char* old = std::getenv(name.c_str());
        // The old value is copied into a string before setenv runs, because setenv may invalidate
        // the pointer from getenv.
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    // Makes missing parent folders, so a test can write straight into a nested path. A failed
    // assertion here leaves only this helper; the test body goes on.
    static void Write(const fs::path& path, std::vector<PresetRecord> records)
    {
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(WritePresetFileAt(records, path.string())) << path;
    }

    // A pack preset is one whose collection names the pack. With `automatic` set it is listed even
    // when the pack was not added.
    static PresetRecord Pack(const std::string& uuid, const std::string& pack, bool automatic = false)
    {
        PresetRecord record = MakePreset(uuid);
        record.preset_metadata.m_sCollection = pack;
        record.add_automatically = automatic;
        return record;
    }

    // Gives the uuids in list order. Across several files of one folder that order depends on the
    // file system, so tests with such files sort the result first.
    Strings Reload()
    {
        collection.Reload(&model);
        return collection.PresetUuids();
    }

    fs::path base, user, factory;
    // An empty optional stands for a variable that was not set.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    // The test framework builds a new fixture for each test, so no list or registration carries
    // over.
    CQuorvelPresetCollection collection;
    FakePresetModel model;
};

}  // namespace

// --- look-ups and updates ------------------------------------------------------

TEST_F(CollectionFolders, LookUpsAndReplacement)
{
    PresetRecord a = MakePreset("A", "first");
    PresetRecord b = MakePreset("", "empty one");
    PresetRecord c = MakePreset("", "empty two");
    PresetRecord d = MakePreset("D", "last");
    Write(user / "a.qpt", {a, b, c, d});
    // Both presets with an empty uuid stay: an empty uuid does not count as a duplicate.
    EXPECT_EQ(Reload(), (Strings{"A", "", "", "D"}));
    EXPECT_TRUE(collection.IsLoaded());

    EXPECT_EQ(collection.FindPreset("A", &model).preset_metadata.m_sName, "first");
    // An empty uuid is looked up like any other and finds the first of the two.
    EXPECT_EQ(collection.FindPreset("", &model).preset_metadata.m_sName, "empty one");
    EXPECT_EQ(collection.GetPresetEntry("").m_sName, "empty one");
    // Matching is by exact bytes, so another case or a trailing space is already an unknown uuid.
    for (const char* unknown : {"X", "a", "A "}) {
        const PresetRecord found = collection.FindPreset(unknown, &model);
        EXPECT_TRUE(found.preset_metadata.m_sUuid.empty()) << unknown;
        EXPECT_TRUE(found.preset_metadata.m_bUserPreset) << unknown;
        EXPECT_FALSE(found.process_state) << unknown;
        const PresetDescriptor entry = collection.GetPresetEntry(unknown);
        EXPECT_TRUE(entry.m_sUuid.empty()) << unknown;
        EXPECT_TRUE(entry.m_bUserPreset) << unknown;
    }

    PresetRecord edited = MakePreset("A", "renamed");
    // The edited record takes the old one's place, while the stranger is not appended: the list
    // below has the same uuids in the same order.
    collection.ReplacePreset(edited, &model);
    collection.ReplacePreset(MakePreset("X", "stranger"), &model);
    EXPECT_EQ(collection.PresetUuids(), (Strings{"A", "", "", "D"}));
    EXPECT_EQ(collection.GetPresetEntry("A").m_sName, "renamed");
    for (const char* uuid : {"A", "D", "X", ""})
        EXPECT_TRUE(collection.GetPresetSubPluginIds(&model, uuid).empty());
}

// The counter has 1,000,001 values, 0 to 1,000,000, so a full round takes as many bumps.
TEST(PresetCollection, ChangeCounterWrapsAfterOneMillion)
{
    int32_t copy = -1;
    // The counter is process-wide: run it up to the top from wherever it is.
    while (PresetChangeCounterValue() != 1000000)
        BumpPresetChangeCounter(copy);
    EXPECT_EQ(copy, 1000000);
    BumpPresetChangeCounter(copy);
    EXPECT_EQ(copy, 0);
    BumpPresetChangeCounter(copy);
    EXPECT_EQ(copy, 1);

    // The counter stands at 1 and this copy at 0, so the first Take reports a change and sets the
    // copy to 1; the second finds them equal.
    int32_t other = 0;
    EXPECT_TRUE(TakePresetChangeCounter(other));
    EXPECT_EQ(other, 1);
    EXPECT_FALSE(TakePresetChangeCounter(other));
}

// --- managers ------------------------------------------------------------------

TEST(PresetCollection, RegistrationQueueHoldsNineThousandNineHundredNinetyNine)
{
    // This collection is never loaded, so registering calls nobody and each manager waits in the
    // ring until the first notification.
    CQuorvelPresetCollection collection;
    std::vector<CountingManager> managers(10000);
    for (CountingManager& manager : managers)
        collection.RegisterPresetManager(&manager);
    collection.NotifyPresetManagers();
    // The ring has 10,000 slots but takes 9,999 entries: index 9998 is the last that fits, and the
    // registration of index 9999 is dropped without an error.
    EXPECT_EQ(managers[0].calls, 1);
    EXPECT_EQ(managers[9998].calls, 1);
    EXPECT_EQ(managers[9999].calls, 0);  // lost

    collection.NotifyPresetManagers();  // registered ones are told every time
    // The queue was emptied by the first notification, so this second call can only come from the
    // list of registered managers.
    EXPECT_EQ(managers[9998].calls, 2);
}

// Covers a manager withdrawn while it still waits in the ring, at two positions of the ring.
TEST(PresetCollection, WithdrawnManagersAreNeverCalled)
{
    struct Case {
        const char* name;
        int32_t drainedBefore;  // registrations drained first, to move the ring's positions
    };
    // With 9,998 entries drained first, the next three land in slots 9998, 9999 and 0, so the ring
    // hands them back in two pieces and the withdrawn one is the last of the first piece.
    for (const Case c : {Case{"at the start", 0}, Case{"across the end", 9998}}) {
        CQuorvelPresetCollection collection;
        std::vector<CountingManager> filler(static_cast<std::size_t>(c.drainedBefore));
        for (CountingManager& manager : filler)
            collection.RegisterPresetManager(&manager);
        // Moves the filler from the ring to the registered list, which leaves the ring empty but
        // its positions advanced.
        collection.NotifyPresetManagers();
        for (CountingManager& manager : filler)
            collection.UnregisterPresetManager(&manager);

        CountingManager kept, gone, alsoKept;
        collection.RegisterPresetManager(&kept);
        collection.RegisterPresetManager(&gone);
        collection.RegisterPresetManager(&alsoKept);
        // At this point the manager is in the ring and not yet registered, so the withdrawal has
        // to be honoured when the ring is drained.
        collection.UnregisterPresetManager(&gone);
        collection.NotifyPresetManagers();
        // The first notification serves the queue and the second the registered list; the
        // withdrawn manager must be in neither.
        collection.NotifyPresetManagers();
        EXPECT_EQ(kept.calls, 2) << c.name;
        EXPECT_EQ(gone.calls, 0) << c.name;
        EXPECT_EQ(alsoKept.calls, 2) << c.name;

        // Registered again later, the same address is told again.
        collection.RegisterPresetManager(&gone);
        collection.NotifyPresetManagers();
        // The earlier withdrawal must not stick to the address, since a new manager may be created
        // where an old one was destroyed.
        EXPECT_EQ(gone.calls, 1) << c.name;
    }
}

TEST_F(CollectionFolders, AManagerRegisteredWhileLoadedIsToldAtOnce)
{
    CountingManager early;
    collection.RegisterPresetManager(&early);
    // Before the first load a registration only queues; there is no list to refresh from yet.
    EXPECT_EQ(early.calls, 0);
    Reload();
    // Reload itself calls no manager, as the count of exactly 1 shows; whoever reloads has to
    // notify afterwards.
    collection.NotifyPresetManagers();
    EXPECT_EQ(early.calls, 1);

    CountingManager late;
    collection.RegisterPresetManager(&late);
    EXPECT_EQ(late.calls, 1);
    Reload();
    collection.NotifyPresetManagers();
    // Being told at once does not replace the queueing: one call at registration and one from this
    // notification make 2, not 3.
    EXPECT_EQ(late.calls, 2);
    EXPECT_EQ(early.calls, 2);
}

// --- deleting a pack's user presets ------------------------------------------------

TEST_F(CollectionFolders, DeletingAPacksUserPresetsMovesThemToTheTrash)
{
    // The pack is not added, so its presets stay out of the list, yet their uuids are recorded,
    // and deletion works from that record.
    Write(factory / "pack.qpt", {Pack("P1", "Pack"), Pack("P2", "Pack")});
    Write(user / "P1.qpt", {MakePreset("P1")});
    Write(user / "keep.qpt", {MakePreset("K")});
    Reload();
    EXPECT_EQ(collection.PackPresetIds("Pack"), (std::set<std::string>{"P1", "P2"}));

    // Neither an empty nor an unknown pack name has recorded uuids, so nothing may move.
    for (const char* pack : {"", "Unknown"})
        collection.DeleteUserPresetsOfList(pack);
    EXPECT_TRUE(fs::exists(user / "P1.qpt"));

    // The file is found by name, uuid plus ".qpt": P1 gives "P1.qpt" in the user folder. P2 has no
    // user copy and is simply passed over.
    collection.DeleteUserPresetsOfList("Pack");
    EXPECT_FALSE(fs::exists(user / "P1.qpt"));
    EXPECT_TRUE(fs::exists(user / "keep.qpt"));
    // The Trash follows the freedesktop layout: the file goes below "files", and a ".trashinfo"
    // entry of the same name below "info".
    const fs::path trash = base / "data" / "Trash";
    EXPECT_TRUE(fs::exists(trash / "files" / "P1.qpt"));
    EXPECT_TRUE(fs::exists(trash / "info" / "P1.qpt.trashinfo"));
    EXPECT_TRUE(collection.PackPresetIds("Pack").empty());
}

TEST_F(CollectionFolders, AnUnsafePackUuidTrashesNothing)
{
    // A pack whose preset uuid climbs out of the user folder.
    Write(factory / "pack.qpt", {Pack("../x", "Pack"), Pack("", "Pack")});
    // This is the file that user folder + "../x" + ".qpt" would reach, one level above the
    // product's folder.
    std::ofstream(user.parent_path() / "x.qpt") << "outside";
    Reload();
    // The scan records such uuids unchanged; they are refused when a path is to be formed from
    // them.
    EXPECT_EQ(collection.PackPresetIds("Pack"), (std::set<std::string>{"../x", ""}));
    collection.DeleteUserPresetsOfList("Pack");
    EXPECT_TRUE(fs::exists(user.parent_path() / "x.qpt"));
    // No "files" folder means nothing was moved, for the empty uuid either, which would have named
    // a bare ".qpt".
    EXPECT_FALSE(fs::exists(base / "data" / "Trash" / "files"));
}

// --- folder scan -----------------------------------------------------------------

TEST_F(CollectionFolders, WhereFilesAreFound)
{
    // The user folder is searched through its subfolders, whereas the factory folder is read at
    // its top level only, so the next file is not found.
    Write(user / "sub" / "deep.qpt", {MakePreset("UserDeep")});
    Write(factory / "sub" / "hidden.qpt", {MakePreset("FactoryDeep")});
    // The test folder below the factory folder is the exception. There too the product's file name
    // gets a preset listed, and the one in "nameless.qpt" stays out.
    Write(factory / "test" / (kProduct + ".qpt"), {MakePreset("Test")});
    Write(factory / "test" / "nameless.qpt", {MakePreset("TestWithoutCollection")});
    Write(factory / (kProduct + ".qpt"), {MakePreset("Own")});
    // A folder whose name ends in ".qpt" must be entered like any other and not be read as a
    // preset file.
    Write(user / "folder.qpt" / "inner.qpt", {MakePreset("InFolder")});
    // Extensions are compared with their case, so "QPT" is not picked up.
    Write(user / "upper.QPT", {MakePreset("Upper")});
    std::ofstream(user / "legacy.quorvelpreset")
        << R"({"PresetList": [{"PluginID": "wheg", "UUID": "Legacy", "PresetName": "Old"}]})";
    // A file that is nothing but the old extension is not read; the reload moves it to the Trash,
    // as checked below.
    std::ofstream(user / ".quorvelpreset") << R"({"PresetList": [{"PluginID": "wheg", "UUID": "Dot"}]})";
    // The old extension counts in the user folder only.
    std::ofstream(factory / "legacy.quorvelpreset")
        << R"({"PresetList": [{"PluginID": "wheg", "UUID": "FactoryLegacy"}]})";

    Strings found = Reload();
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (Strings{"InFolder", "Legacy", "Own", "Test", "UserDeep"}));
    EXPECT_TRUE(collection.FindPreset("Legacy", &model).preset_metadata.m_bUserPreset);
    EXPECT_FALSE(collection.FindPreset("Own", &model).preset_metadata.m_bUserPreset);
    EXPECT_FALSE(fs::exists(user / ".quorvelpreset"));
    EXPECT_TRUE(fs::exists(base / "data" / "Trash" / "files" / ".quorvelpreset"));
}

// Linux keeps a file name's bytes as written: a decomposed "é" (e and a
// combining accent) names a file that its composed form does not open.
TEST_F(CollectionFolders, DecomposedNamesAreReadAndTrashedWhereTheyLie)
{
    // The last letter is the bytes 65 CC 81 here, while the composed form used for the pack name
    // below is C3 A9.
    const std::string decomposed = "Caf\x65\xCC\x81";
    Write(user / decomposed / (decomposed + ".qpt"), {MakePreset("InDecomposedFolder")});
    // The same for an i with a combining diaeresis. The escape \x88 ends before "ve" because v is
    // not a hex digit.
    Write(user / ("Na\x69\xCC\x88ve.qpt"), {MakePreset("DecomposedFile")});
    std::ofstream(user / decomposed / ".quorvelpreset") << R"({"PresetList": [{"PluginID": "wheg", "UUID": "Dot"}]})";
    // A pack file whose decomposed name is not the product's stays a pack.
    Write(factory / (decomposed + ".qpt"), {Pack("PackOfDecomposedFile", "Caf\xC3\xA9")});

    Strings found = Reload();
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (Strings{"DecomposedFile", "InDecomposedFolder"}));
    // Packs are keyed by the collection text inside the record, which is in composed form, and not
    // by the file's name.
    EXPECT_EQ(collection.PackPresetIds("Caf\xC3\xA9"), std::set<std::string>{"PackOfDecomposedFile"});
    EXPECT_FALSE(fs::exists(user / decomposed / ".quorvelpreset"));
    EXPECT_TRUE(fs::exists(base / "data" / "Trash" / "files" / ".quorvelpreset"));
}

// A record without a state (a user file holding only metadata of a preset
// that is not there) leaves the list; the others keep their listing order.
TEST_F(CollectionFolders, RecordsWithoutAStateLeaveTheListInOrder)
{
    PresetRecord metadataOnly = MakePreset("MetadataOnly");
    metadataOnly.process_state.reset();
    // The stateless record sits in the middle on purpose: from A, MetadataOnly, B, C, filling the
    // gap with the last entry would give A, C, B instead of A, B, C.
    Write(user / "mixed.qpt", {MakePreset("A"), metadataOnly, MakePreset("B")});
    Write(factory / (kProduct + ".qpt"), {MakePreset("C")});
    EXPECT_EQ(Reload(), (Strings{"A", "B", "C"}));
    EXPECT_TRUE(collection.FindPreset("MetadataOnly", &model).preset_metadata.m_sUuid.empty());
}

// Hiding wins over adding, while a preset marked to be added automatically and the product's own
// file need neither.
TEST_F(CollectionFolders, PackPresetsNeedTheirPackAddedAndNotHidden)
{
    struct Case {
        const char* name;
        Strings added;
        Strings hidden;
        Strings listed;
    };
    const Case cases[] = {
        {"not added", {}, {}, {"Auto", "Own"}},
        {"added", {"X"}, {}, {"Auto", "Own", "X1"}},
        {"added and hidden", {"X"}, {"X"}, {"Auto", "Own"}},
    };
    for (const Case& c : cases) {
        fs::remove_all(factory);
        PresetRecord other = Pack("Foreign", "X");
        other.plugin_metadata.id = "abcd";
        // Three fates in one file: X1 follows the choices for pack X, NoCollection is never listed
        // because it names no pack to add, and Auto is listed in each case although Y is never
        // added.
        Write(factory / "packx.qpt", {Pack("X1", "X"), Pack("NoCollection", ""), Pack("Auto", "Y", true)});
        Write(factory / "foreign.qpt", {other});  // refused by the file reader
        Write(factory / (kProduct + ".qpt"), {Pack("Own", "Z")});
        // The choices have to be in place before the reload, which applies them while it builds
        // the list.
        QuorvelPresetPacks::LoadChoices(c.added, c.hidden);
        // A new collection for each case, so no list or pack record from the case before can hide
        // a mistake.
        CQuorvelPresetCollection fresh;
        fresh.Reload(&model);
        Strings listed = fresh.PresetUuids();
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, c.listed) << c.name;
        // Pack X is recorded whether or not it is added or hidden, without the foreign plug-in's
        // preset. Automatic presets and those of the product's own file are not recorded under
        // their packs.
        EXPECT_EQ(fresh.PackPresetIds("X"), std::set<std::string>{"X1"}) << c.name;
        EXPECT_TRUE(fresh.PackPresetIds("Y").empty()) << c.name;
        EXPECT_TRUE(fresh.PackPresetIds("Z").empty()) << c.name;
    }
}

// Two kinds of clash: two user presets with one uuid, where the first stays and an alert is
// raised, and a user copy of a factory preset, where the two are merged without one.
TEST_F(CollectionFolders, DuplicateUuids)
{
    PresetRecord factoryPreset = MakePreset("F", "Factory name");
    factoryPreset.preset_metadata.m_setTags = {"factory tag"};
    // The value 0.75 marks the factory state, so the check at the end can tell whose state
    // survived.
    factoryPreset.process_state = QuorvelPresetTest::StateWith({{0, 0.75f}});
    PresetRecord userCopy = MakePreset("F", "User name");
    userCopy.preset_metadata.m_setTags = {"new tag"};
    Write(user / "F.qpt", {userCopy});
    Write(user / "dup1.qpt", {MakePreset("D", "first")});
    Write(user / "sub" / "dup2.qpt", {MakePreset("D", "second")});
    Write(factory / (kProduct + ".qpt"), {factoryPreset});

    const Strings uuids = Reload();
    EXPECT_EQ(std::count(uuids.begin(), uuids.end(), "D"), 1);
    // The first of the two in listing order stays.
    std::string firstListed;
    // Which of the two files comes first is up to the file system, so the test asks the same
    // listing that the reload uses.
    for (const QuorvelPath& entry : collection.ListPresetFiles(user.string()))
        if (firstListed.empty() && entry.baseName.rfind("dup", 0) == 0)
            firstListed = entry.baseName == "dup1" ? "first" : "second";
    EXPECT_EQ(collection.GetPresetEntry("D").m_sName, firstListed);
    EXPECT_EQ(std::count(uuids.begin(), uuids.end(), "F"), 1);
    // User files come before factory files, so a merged preset left in the user copy's place could
    // not be last; it stands where the factory preset does.
    EXPECT_EQ(uuids.back(), "F");
    const PresetRecord merged = collection.FindPreset("F", &model);
    // The merged preset takes tags and name from the user copy and keeps the factory state and the
    // factory mark. The tags are replaced, not joined: "factory tag" is gone.
    EXPECT_EQ(merged.preset_metadata.m_setTags, std::set<std::string>{"new tag"});
    EXPECT_EQ(merged.preset_metadata.m_sName, "User name");
    EXPECT_FALSE(merged.preset_metadata.m_bUserPreset);
    EXPECT_EQ(merged.process_state->processDetails->parameters.at(0).value, 0.75f);

    std::vector<QuorvelAlertRecord> alerts = QuorvelTakeRecordedAlerts();
    // One alert, for D; a user copy of a factory preset is a normal case.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Error!");
    EXPECT_EQ(alerts[0].message, "Two user presets with same ID found. Choosing the first found. Preset database "
                                 "inconsistent. Please contact support@quorvel.com");
}

TEST_F(CollectionFolders, ASymlinkLoopEnds)
{
    Write(user / "a" / "one.qpt", {MakePreset("One")});
    Write(user / "two.qpt", {MakePreset("Two")});
    // The link leads back to the user folder. Without the rule that a real folder is visited once,
    // "a/loop/a/one.qpt" would bring in One again and raise the duplicate alert checked for below.
    fs::create_directory_symlink(user, user / "a" / "loop");
    Strings found = Reload();
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (Strings{"One", "Two"}));
    EXPECT_TRUE(TakeAlertTexts().empty());
}

TEST_F(CollectionFolders, MissingFoldersGiveNoPresets)
{
    // Takes away even the folders made by SetUp. The reload still counts as done, so later
    // registrations are told at once instead of waiting for presets that may never come.
    fs::remove_all(base);
    EXPECT_TRUE(Reload().empty());
    EXPECT_TRUE(collection.IsLoaded());
}

// --- search ----------------------------------------------------------------------

namespace {

// Sets each field that a search looks at, so a case can match in exactly one of them.
PresetRecord Described(const std::string& uuid, const std::string& name, const std::string& description,
                       const std::string& collection, std::set<std::string> tags, bool user)
{
    PresetRecord record = MakePreset(uuid, name);
    record.preset_metadata.m_sDescription = description;
    record.preset_metadata.m_sCollection = collection;
    record.preset_metadata.m_setTags = std::move(tags);
    record.preset_metadata.m_bUserPreset = user;
    return record;
}

}  // namespace

TEST_F(CollectionFolders, Search)
{
    Write(factory / (kProduct + ".qpt"),
          {Described("F1", "Warm Vocal", "smooth", "Studio", {"vocal"}, false),
           Described("F2", "Drum Bus", "punchy warmth", "Mix", {"drums"}, false),
           Described("T1", "Test One", "", "", {kTestPresetTag}, false)});
    Write(user / "u.qpt", {Described("U1", "My Warm", "", "Mine", {}, true)});
    // S1 names a sub-plug-in while the model offers none, so it is missing from each expected
    // list, even the one without terms.
    PresetRecord hosted = Described("S1", "Hosted", "", "", {}, true);
    hosted.process_state->processDetails->hostDetails = std::make_unique<QsxHostDetailsRecord>();
    hosted.process_state->processDetails->hostDetails->subPlugins.emplace_back(0, "sbid", "<standard>", "");
    Write(user / "s.qpt", {hosted});
    Reload();

    struct Case {
        const char* name;
        // Terms are expected in upper case: the preset's text is converted for the comparison but
        // the terms are not, so "Vocal" finds nothing where "VOCAL" finds F1.
        Strings terms;
        // A required tag must equal a whole tag, in any case: "factory PRESET" matches and
        // "factory" does not.
        Strings required;
        Strings listed;
        // The first term as handed back, without its prefix. Prefixes count in upper case only, so
        // "name:warm" comes back whole and is searched as plain text.
        std::string firstTerm;
    };
    // "WARM" finds U1 and F1 by name and F2 through "warmth" in its description, so matching is by
    // part of the text. "FACTORY" is in no stored text; it matches a tag for the preset's kind,
    // which is why the name search for it is empty. T1 carries the test tag and is not of the
    // factory kind.
    const Case cases[] = {
        {"nothing", {}, {}, {"U1", "F1", "F2", "T1"}, ""},
        {"warm anywhere", {"WARM"}, {}, {"U1", "F1", "F2"}, "WARM"},
        {"name only", {"NAME:WARM"}, {}, {"U1", "F1"}, "WARM"},
        {"description only", {"DESC:WARM"}, {}, {"F2"}, "WARM"},
        {"description long", {"DESCRIPTION:SMOOTH"}, {}, {"F1"}, "SMOOTH"},
        {"collection only", {"COLLECTION:MI"}, {}, {"U1", "F2"}, "MI"},
        {"tags prefix alone", {"TAGS:"}, {}, {"U1", "F1", "F2", "T1"}, ""},
        {"kind word", {"FACTORY"}, {}, {"F1", "F2"}, "FACTORY"},
        {"kind word by name", {"NAME:FACTORY"}, {}, {}, "FACTORY"},
        {"later term in mixed case", {"WARM", "Vocal"}, {}, {}, "WARM"},
        {"two terms", {"WARM", "VOCAL"}, {}, {"F1"}, "WARM"},
        {"required kind", {}, {"factory PRESET"}, {"F1", "F2"}, ""},
        {"required partial", {}, {"factory"}, {}, ""},
        {"lower-case prefix", {"name:warm"}, {}, {}, "name:warm"},
    };
    for (const Case& c : cases) {
        const PresetSearchResult result = collection.FilterPresets(c.terms, c.required, {});
        Strings listed;
        for (const PresetDescriptor& d : result.listed)
            listed.push_back(d.m_sUuid);
        EXPECT_EQ(listed, c.listed) << c.name;
        EXPECT_EQ(result.terms.empty() ? std::string() : result.terms.front(), c.firstTerm) << c.name;
        EXPECT_TRUE(result.moduleTags.empty()) << c.name;
        // A search also replaces the shared list; with no other thread searching, it must be as
        // long as the result.
        EXPECT_EQ(collection.ListedPresets().size(), listed.size()) << c.name;
    }
}

TEST_F(CollectionFolders, PresetsNamingSubPluginsAreListedOnceTheirPagetablesAreOfferedAndUsable)
{
    // Builds a preset whose state names one sub-plug-in and one page table of it.
    auto hosted = [](const char* uuid, const char* id, const char* table) {
        PresetRecord record = MakePreset(uuid);
        record.process_state->processDetails->hostDetails = std::make_unique<QsxHostDetailsRecord>();
        record.process_state->processDetails->hostDetails->subPlugins.emplace_back(0, id, table, "");
        return record;
    };
    Write(user / "s.qpt", {hosted("S1", "sbid", "<standard>"), hosted("S2", "fail", "Map"),
                           hosted("S3", "gone", "Map"), hosted("S4", "sbid", "Other"), MakePreset("P")});
    auto listed = [&] {
        // The loop may run over a member of the returned result, because binding that member keeps
        // the whole temporary alive until the loop ends.
        Strings uuids;
        for (const PresetDescriptor& d : collection.FilterPresets({}, {}, {}).listed)
            uuids.push_back(d.m_sUuid);
        return uuids;
    };
    Reload();
    EXPECT_EQ(listed(), (Strings{"P"}));  // the single engine offers nothing

    // Offered is not enough: of the states used here, only 2 makes a page table usable.
    // Sub-plug-in "unused" is usable but named by no preset.
    model.offeredPagetables = {{"sbid", "Default"}, {"fail", "Map"}, {"gone", "Map"}, {"unused", "Default"}};
    model.subPluginStates = {{{"sbid", "Default"}, 2}, {{"fail", "Map"}, 3}, {{"gone", "Map"}, 1},
                             {{"unused", "Default"}, 2}};
    Reload();
    // "<standard>" stands for the table "Default", so S1 matches an offered table in state 2. S2
    // has state 3, S3 has state 1, and the table "Other" of S4 is not offered.
    EXPECT_EQ(listed(), (Strings{"S1", "P"}));
}

// A module hosting sub-plug-ins hands the collection its page tables when a
// manager attaches: presets naming one carry its display name as a tag where
// its table asks for it; a module without hosting hands over nothing.
TEST_F(CollectionFolders, AttachedPagetablesTagThePresetsNamingThem)
{
    auto hosted = [](const char* uuid, const char* id, const char* table) {
        PresetRecord record = MakePreset(uuid);
        record.process_state->processDetails->hostDetails = std::make_unique<QsxHostDetailsRecord>();
        record.process_state->processDetails->hostDetails->subPlugins.emplace_back(0, id, table, "");
        return record;
    };
    Write(user / "s.qpt", {hosted("S1", "sbid", "<standard>"), hosted("S2", "quiet", "Map"), MakePreset("P")});
    model.offeredPagetables = {{"sbid", "Default"}, {"quiet", "Map"}};
    model.subPluginStates = {{{"sbid", "Default"}, 2}, {{"quiet", "Map"}, 2}};
    // The last value says whether the display name becomes a tag. Both sub-plug-ins are usable, so
    // a difference between S1 and S2 can only come from this flag.
    model.modulePagetables = {{"sbid", "Default", "Sbid Squeeze", true}, {"quiet", "Map", "Quiet One", false}};
    auto found = [&](const std::string& term) {
        Strings uuids;
        for (const PresetDescriptor& d : collection.FilterPresets({term}, {}, {}).listed)
            uuids.push_back(d.m_sUuid);
        return uuids;
    };

    // A null model must be accepted and leave no page tables behind.
    collection.AttachModel(nullptr);
    // The model has page tables to give, but with extended features off none may be taken over.
    model.extendedFeaturesOn = false;
    collection.AttachModel(&model);
    Reload();
    EXPECT_TRUE(collection.FilterPresets({}, {}, {}).moduleTags.empty()) << "no hosting: no page tables kept";
    EXPECT_EQ(found("SQUEEZE"), Strings{});

    model.extendedFeaturesOn = true;
    // Switching the feature on has no effect by itself; the tables are fetched when a model is
    // attached, so it is attached again.
    collection.AttachModel(&model);
    Reload();
    EXPECT_EQ(collection.FilterPresets({}, {}, {}).moduleTags, (std::set<std::string>{"Sbid Squeeze"}));
    // The tag is searched like a stored one, by part and in upper case: "SQUEEZE" is found in
    // "Sbid Squeeze".
    EXPECT_EQ(found("SQUEEZE"), (Strings{"S1"}));
    EXPECT_EQ(found("QUIET ONE"), Strings{}) << "its table shows no module tag";
}

TEST(PresetFitsModel, EveryNamedSubPluginMustBeAvailableWhereTheRequirementsAreCollected)
{
    PresetRecord record = MakePreset("S");
    record.process_state->processDetails->hostDetails = std::make_unique<QsxHostDetailsRecord>();
    auto& slots = record.process_state->processDetails->hostDetails->subPlugins;
    slots.emplace_back(0, "abcd", "Map", "");
    // A slot without an id names no sub-plug-in and adds no requirement. The result holds ids
    // alone, so the page-table names do not show in it.
    slots.emplace_back(1, "", "", "");
    slots.emplace_back(2, "efgh", "<standard>", "");
    EXPECT_EQ(CollectRequiredSubPlugins(record, true), (std::set<std::string>{"abcd", "efgh"}));
    EXPECT_TRUE(CollectRequiredSubPlugins(record, false).empty());
    EXPECT_TRUE(CollectRequiredSubPlugins(MakePreset("plain"), true).empty());

    FakePresetModel model;
    EXPECT_TRUE(PresetFitsModel(model, MakePreset("plain"), {}));
    EXPECT_TRUE(PresetFitsModel(model, record, {"abcd", "efgh", "more"}));
    // "efgh" is missing here. The expected answer depends on the build constant: where
    // requirements are not collected, nothing is missing and the preset fits.
    EXPECT_EQ(PresetFitsModel(model, record, {"abcd"}), !kCollectSubPluginRequirements);
    EXPECT_EQ(PresetFitsModel(model, record, {}), !kCollectSubPluginRequirements);
}

TEST(PresetModelSubPlugins, TheAvailableNamesAreTheOfferedPagetablesInAUsableState)
{
    FakePresetModel model;
    EXPECT_TRUE(model.GetAvailableSubpluginNames().empty());
    // Sub-plug-in "a" appears twice, with one unusable and one usable table, and "e" has no state
    // at all.
    model.offeredPagetables = {{"a", "Default"}, {"b", "Map"}, {"c", "Map"}, {"d", "Map"}, {"e", "Map"}, {"a", "X"}};
    model.subPluginStates = {{{"a", "Default"}, 0}, {{"b", "Map"}, 2}, {{"c", "Map"}, 3}, {{"d", "Map"}, 1},
                             {{"a", "X"}, 2}};
    // One table in state 2 is enough, so "a" counts through "X" although its "Default" has state
    // 0. States 3, 1 and a missing one leave out c, d and e.
    EXPECT_EQ(model.GetAvailableSubpluginNames(), (std::set<std::string>{"a", "b"}));
}

TEST_F(CollectionFolders, SearchRemovesListedPendingUuids)
{
    Write(user / "u.qpt", {MakePreset("A"), MakePreset("B")});
    Reload();
    const PresetSearchResult result = collection.FilterPresets({"NAME:PRESET"}, {}, {"B", "X", "A", "A"});
    // Each listed preset removes one entry, not each copy of its uuid: from B, X, A, A listing A
    // leaves B, X, A, and listing B leaves X and the second A.
    EXPECT_EQ(result.pending, (Strings{"X", "A"}));
}

TEST_F(CollectionFolders, TextThatIsNotUtf8IsSearchedUnconverted)
{
    // Files hold valid UTF-8 only, so the bad name comes in through an edit.
    Write(user / "u.qpt", {MakePreset("A"), MakePreset("B", "Good")});
    Reload();
    collection.ReplacePreset(MakePreset("A", "Bad\xff\xfe name"), &model);
    // Text that is not valid UTF-8 cannot be put in upper case and is compared as it stands, so
    // "BAD" misses and "Bad" hits, while the valid name "Good" is still found by "GOOD".
    for (const auto& [term, listed] : std::vector<std::pair<std::string, Strings>>{
             {"NAME:\xff", {"A"}}, {"NAME:BAD", {}}, {"NAME:Bad", {"A"}}, {"NAME:GOOD", {"B"}}}) {
        Strings uuids;
        for (const PresetDescriptor& d : collection.FilterPresets({term}, {}, {}).listed)
            uuids.push_back(d.m_sUuid);
        EXPECT_EQ(uuids, listed) << term;
    }
}

// --- threads ---------------------------------------------------------------------

TEST_F(CollectionFolders, SearchesSeeAWholeListWhileAReloadPublishes)
{
    Write(user / "a.qpt", {MakePreset("A1"), MakePreset("A2"), MakePreset("A3")});
    // The first load comes before the threads start, since a search of a still empty list would
    // count as torn.
    Reload();
    const fs::path second = base / "second";
    std::atomic<bool> stop{false};
    // The threads only count; the check is made once, after they have been joined.
    std::atomic<int> torn{0};
    std::vector<std::thread> searchers;
    for (int t = 0; t < 2; ++t) {
        searchers.emplace_back([&] {
            while (!stop.load()) {
                const PresetSearchResult result = collection.FilterPresets({}, {}, {});
                // Either three presets of the first set or two of the second.
                const std::size_t n = result.listed.size();
                // Count and first uuid together name the set: a mixture or a half-filled list,
                // such as two entries starting with A1, fits neither side.
                const bool whole =
                    (n == 3 && result.listed[0].m_sUuid == "A1") || (n == 2 && result.listed[0].m_sUuid == "B1");
                if (!whole)
                    ++torn;
            }
        });
    }
    // Even rounds publish the B set and odd rounds the A set, so each reload changes both the
    // length and the first entry.
    for (int round = 0; round < 20; ++round) {
        // Taking files away is harmless to the searchers, because a search works on the list in
        // memory and not on the folder.
        fs::remove_all(user);
        if (round % 2 == 0)
            Write(user / "b.qpt", {MakePreset("B1"), MakePreset("B2")});
        else
            Write(user / "a.qpt", {MakePreset("A1"), MakePreset("A2"), MakePreset("A3")});
        collection.Reload(&model);
    }
    stop = true;
    for (std::thread& t : searchers)
        t.join();
    EXPECT_EQ(torn, 0);
}

// Checks that a withdrawal waits for a notification in progress: once UnregisterPresetManager has
// returned, the manager may be destroyed.
TEST(PresetCollection, AManagerWithdrawnDuringANotificationIsNotCalledAfter)
{
    CQuorvelPresetCollection collection;
    struct SlowManager : IQuorvelPresetCollectionClient {
        void StartRefresh() override
        {
            // Failures are counted here and checked later, as this runs on the notifying thread.
            if (withdrawn.load())
                ++afterWithdrawal;
            // Gives the other thread a chance to run in the middle of a notification, where a
            // withdrawal is most likely to clash.
            std::this_thread::yield();
        }
        std::atomic<bool> withdrawn{false};
        std::atomic<int> afterWithdrawal{0};
    };
    std::vector<SlowManager> managers(50);
    for (SlowManager& manager : managers)
        collection.RegisterPresetManager(&manager);
    std::atomic<bool> stop{false};
    std::thread notifier([&] {
        while (!stop.load())
            collection.NotifyPresetManagers();
    });
    for (SlowManager& manager : managers) {
        collection.UnregisterPresetManager(&manager);
        // Set only after the withdrawal has returned, because a call that arrives while it is
        // still under way is allowed.
        manager.withdrawn = true;
    }
    stop = true;
    // The notifier has to end before the managers and the collection go out of scope.
    notifier.join();
    for (SlowManager& manager : managers)
        EXPECT_EQ(manager.afterWithdrawal, 0);
}
