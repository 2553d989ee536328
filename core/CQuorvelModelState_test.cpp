// Preset requests, track information, extended features, slot tables, channel
// counts, bypass, editor settings, packs and the small operations.

#include <gtest/gtest.h>

#include <stdexcept>

#include "Quorvel.Command.Plugin.UpdatedSubPlugin.pb.h"
#include "Quorvel.Command.Plugin.SubPluginLoadedPreset.pb.h"
#include "core/testing/ModelTestSupport.h"
#include "protocol/src/MessageHelpers.h"

namespace {

using Masks = std::vector<std::uint32_t>;
using Strings = std::vector<std::string>;

// Selects the host mode in which IsCompanionHost is true, so that messages to the host turn up in
// m_vSentToHost. With undo off, CanUndo and CanRedo answer false without needing a history.
PluginFormatSettings MakerHostSettings()
{
    PluginFormatSettings settings;
    settings.m_iHostMode = kHostModeMakerHost;
    settings.m_bUndoEnabled = false;
    return settings;
}

// ------------------------------------------------------------ preset requests

TEST(ModelPresetRequests, EachRequestStoresItsArgumentsSetsItsCodeAndNotifiesOnce)
{
    // Captured by reference in several rows below, so it has to live as long as the table and keep
    // its contents while the loop runs.
    PresetDescriptor descriptor;
    descriptor.m_sUuid = "key-2";
    descriptor.m_sName = "Name";
    // Each row joins a request, the code it must leave behind and a check of the stored argument.
    // Where the check simply returns true, the row tests the code and the notification alone. The
    // names of request C are covered by a test of their own, because reading them also empties
    // them.
    const struct
    {
        const char* szName;
        std::function<void(CQuorvelModel&)> fnRequest;
        std::int32_t iCode;
        std::function<bool(const CQuorvelModel&)> fnStored;
    } cases[] = {
        {"A", [](CQuorvelModel& m) { m.RequestWithNamesA({"a"}); }, 1,
         [](const CQuorvelModel& m) { return m.GetRequestNamesA() == Strings{"a"}; }},
        {"save", [&](CQuorvelModel& m) { m.RequestSavePreset(descriptor); }, 2,
         [&](const CQuorvelModel& m) {
             // Saving must do two things: keep the whole descriptor and make its uuid the current
             // key.
             return m.GetCurrentPresetUuid() == "key-2" && m.GetRequestDescriptor() == descriptor;
         }},
        {"C", [](CQuorvelModel& m) { m.RequestWithNamesC({"c"}); }, 4,
         [](const CQuorvelModel&) { return true; }},
        {"load", [](CQuorvelModel& m) { m.RequestLoadPreset("k5"); }, 5,
         [](const CQuorvelModel& m) { return m.GetCurrentPresetUuid() == "k5"; }},
        {"descriptors", [&](CQuorvelModel& m) { m.RequestWithDescriptors({descriptor}); }, 6,
         [&](const CQuorvelModel& m) { return m.GetRequestDescriptors().size() == 1; }},
        {"tags9", [](CQuorvelModel& m) { m.RequestWithTagMap9({{"t", "v"}}); }, 9,
         [](const CQuorvelModel& m) { return m.GetRequestTags().at("t") == "v"; }},
        {"10", [](CQuorvelModel& m) { m.Request10(); }, 10, [](const CQuorvelModel&) { return true; }},
        {"name", [](CQuorvelModel& m) { m.RequestWithName("n"); }, 11,
         [](const CQuorvelModel& m) { return m.GetRequestName() == "n"; }},
        {"12", [](CQuorvelModel& m) { m.Request12(); }, 12, [](const CQuorvelModel&) { return true; }},
        {"13", [](CQuorvelModel& m) { m.Request13(); }, 13, [](const CQuorvelModel&) { return true; }},
        {"text", [](CQuorvelModel& m) { m.RequestWithText("t"); }, 16,
         [](const CQuorvelModel& m) { return m.GetRequestText() == "t"; }},
        {"EF", [](CQuorvelModel& m) { m.RequestWithNamesEF({"e"}, {"f"}); }, 17,
         [](const CQuorvelModel& m) {
             // Different names for the two lists, so a mix-up of the arguments would fail.
             return m.GetRequestNamesE() == Strings{"e"} && m.GetRequestNamesF() == Strings{"f"};
         }},
        {"18", [](CQuorvelModel& m) { m.Request18(); }, 18, [](const CQuorvelModel&) { return true; }},
        {"19", [](CQuorvelModel& m) { m.Request19(); }, 19, [](const CQuorvelModel&) { return true; }},
        {"20", [](CQuorvelModel& m) { m.Request20(); }, 20, [](const CQuorvelModel&) { return true; }},
        {"descriptors2", [&](CQuorvelModel& m) { m.RequestWithDescriptors2({descriptor, descriptor}); }, 21,
         [](const CQuorvelModel& m) { return m.GetRequestDescriptors2().size() == 2; }},
        {"tagmaps", [](CQuorvelModel& m) { m.RequestWithTagMaps({{{"a", {"b"}}}}); }, 22,
         [](const CQuorvelModel& m) { return m.GetRequestTagMaps().size() == 1; }},
        {"24", [](CQuorvelModel& m) { m.Request24(); }, 24, [](const CQuorvelModel&) { return true; }},
        {"clear", [](CQuorvelModel& m) { m.RequestClearPresetUuid(); }, 25,
         [](const CQuorvelModel& m) { return m.GetCurrentPresetUuid().empty(); }},
        {"B", [](CQuorvelModel& m) { m.RequestWithNamesB({"b"}); }, 26,
         [](const CQuorvelModel& m) { return m.GetRequestNamesB() == Strings{"b"}; }},
        {"27", [](CQuorvelModel& m) { m.Request27(); }, 27, [](const CQuorvelModel&) { return true; }},
        {"D", [](CQuorvelModel& m) { m.SetRequestNamesD({"d"}, true); }, 28,
         [](const CQuorvelModel& m) { return m.GetRequestNamesD() == Strings{"d"}; }},
        {"29", [](CQuorvelModel& m) { m.Request29(); }, 29, [](const CQuorvelModel&) { return true; }},
        {"status", [](CQuorvelModel& m) { m.SetStatusText("busy"); }, 30,
         [](const CQuorvelModel& m) { return m.GetStatusText() == "busy"; }},
        {"32", [](CQuorvelModel& m) { m.Request32(); }, 32, [](const CQuorvelModel&) { return true; }},
    };
    for (const auto& c : cases) {
        // A fresh model per row, so the code and the notifications can come from this one request
        // and from no earlier row.
        ObservedModel m;
        // Gives each row a key to start from. Without it the "clear" row would find an empty key
        // whether or not the request did its work. The setter itself does not notify, so the exact
        // list below is undisturbed.
        m.model.SetCurrentPresetUuid("before");
        c.fnRequest(m.model);
        EXPECT_EQ(m.model.GetPresetRequest(), c.iCode) << c.szName;
        EXPECT_TRUE(c.fnStored(m.model)) << c.szName;
        // Compares the complete list of notifications, so a second one or a different mask fails
        // as well as a missing one.
        EXPECT_EQ(m.recorder.Changes(), Masks({0x1000u})) << c.szName;
        // Even the load request sends nothing here; its message belongs to the maker's host mode
        // and is tested further down.
        EXPECT_TRUE(m.model.m_vSentToHost.empty()) << c.szName;  // host mode 2
    }
}

TEST(ModelPresetRequests, MetadataWithoutUuidEmptiesTheKeyAndAddsTheEntry)
{
    ObservedModel m;
    m.model.SetCurrentPresetUuid("old");
    // Must be a variable: the setter adds a "UUID" entry to the map it is given. The comparison at
    // the end is therefore against the extended map, not the one written here.
    PresetMetadataMap metadata{{"name", {"x"}}};
    m.model.SetPresetMetadata(metadata);
    EXPECT_EQ(m.model.GetCurrentPresetUuid(), "");
    EXPECT_EQ(metadata.count("UUID"), 1u);
    // Code 3 is absent from the table of requests above because this setter has its own two tests.
    EXPECT_EQ(m.model.GetPresetRequest(), 3);
    EXPECT_EQ(m.model.GetPresetMetadata(), metadata);
}

TEST(ModelPresetRequests, MetadataKeepsEveryTagAndKeysByTheFirstUuid)
{
    ObservedModel m;
    // Two uuids and two tags in one map: the first uuid becomes the key, while the tag list must
    // come back with both of its values in order.
    PresetMetadataMap metadata{{"UUID", {"U-1", "U-2"}}, {"Tags", {"a", "b"}}};
    m.model.SetPresetMetadata(metadata);
    EXPECT_EQ(m.model.GetCurrentPresetUuid(), "U-1");
    EXPECT_EQ(m.model.GetPresetMetadata().at("Tags"), (std::vector<std::string>{"a", "b"}));

    // The same requirement for the request with tag maps: a tag holding two values must not shrink
    // to one.
    m.model.RequestWithTagMaps({{{"Tags", {"x", "y"}}}});
    ASSERT_EQ(m.model.GetRequestTagMaps().size(), 1u);
    EXPECT_EQ(m.model.GetRequestTagMaps()[0].at("Tags"), (std::vector<std::string>{"x", "y"}));
}

TEST(ModelPresetRequests, SilentSettersSetNoCode)
{
    ObservedModel m;
    // The flag decides whether names D count as a request. With true they set code 28 and notify,
    // as in the table; with false they are just stored.
    m.model.SetRequestNamesD({"d"}, false);
    m.model.SetPresetFilter({{"f", "1"}});
    m.model.SetRequestNamesG({"g"});
    m.model.SetCurrentPresetUuid("k");
    // Writes the code directly and, unlike Request13, without a notification.
    m.model.SetPresetRequest(13);
    EXPECT_TRUE(m.recorder.Changes().empty());
    EXPECT_EQ(m.model.GetPresetRequest(), 13);
    EXPECT_EQ(m.model.GetRequestNamesD(), Strings{"d"});
    EXPECT_EQ(m.model.GetRequestNamesG(), Strings{"g"});
    EXPECT_EQ(m.model.GetPresetFilter().at("f"), "1");
    EXPECT_EQ(m.model.GetCurrentPresetUuid(), "k");
}

TEST(ModelPresetRequests, PresetModifiedNeedsACurrentKey)
{
    CQuorvelTestModel model;
    // Refused while no preset key is set, so the flag stays false; the same call takes effect once
    // a key exists.
    model.SetPresetModified(true);
    EXPECT_FALSE(model.IsPresetModified());
    model.SetCurrentPresetUuid("k");
    model.SetPresetModified(true);
    EXPECT_TRUE(model.IsPresetModified());
}

TEST(ModelPresetRequests, TakingNamesCEmptiesThem)
{
    CQuorvelTestModel model;
    model.RequestWithNamesC({"x", "y"});
    // Taking hands the list over and leaves an empty one behind, so the second take finds nothing.
    EXPECT_EQ(model.TakeRequestNamesC(), Strings({"x", "y"}));
    EXPECT_TRUE(model.TakeRequestNamesC().empty());
}

TEST(ModelPresetRequests, LookupsWithoutAManagerAreEmpty)
{
    CQuorvelTestModel model;
    // No manager was set, so the lookup must answer with an empty descriptor instead of following
    // a null pointer.
    EXPECT_EQ(model.FindPresetEntry("k"), PresetDescriptor());
    EXPECT_TRUE(model.FindPresetEntries("k").empty());
    EXPECT_EQ(model.GetPresetManager(), nullptr);
}

TEST(ModelPresetRequests, LoadInTheMakersHostTellsItAfterTheNotification)
{
    ObservedModel m(MakerHostSettings());
    // The hook runs inside the notification. Finding no message there, and one after the call,
    // proves that the host is told after the observers.
    m.recorder.m_fnOnNotify = [&](std::uint32_t) { EXPECT_TRUE(m.model.m_vSentToHost.empty()); };
    m.model.RequestLoadPreset("k");
    // ASSERT rather than EXPECT, because the next check reads element 0 and must not run on an
    // empty list.
    ASSERT_EQ(m.model.m_vSentToHost.size(), 1u);
    EXPECT_TRUE(Quorvel::Protocol::PayloadIs<Quorvel::Command::Plugin::SubPluginLoadedPreset>(
        m.model.m_vSentToHost[0]));
}

// --------------------------------------------------------------- track items

struct TrackStep
{
    // Label printed when a step fails, since the steps share the same two checks in RunTrackSteps.
    const char* szWhat;
    std::function<void(CQuorvelModel&)> fnStep;
    // Expected number of 0x10 notifications from this step alone, not the running total.
    std::size_t nNotifications;
    std::function<bool(const CQuorvelModel&)> fnAfter;
};

// Runs the steps against one model, so each begins with the state the previous one left.
// Reordering or removing a step can change the expected numbers of those after it.
void RunTrackSteps(const std::vector<TrackStep>& steps)
{
    ObservedModel m;
    for (const auto& s : steps) {
        // Clearing per step is what makes nNotifications a count for that step.
        m.recorder.Clear();
        s.fnStep(m.model);
        // Counts mask 0x10 alone; a step that expects 0 may still have notified under another
        // mask.
        EXPECT_EQ(m.recorder.Count(0x10), s.nNotifications) << s.szWhat;
        EXPECT_TRUE(s.fnAfter(m.model)) << s.szWhat;
    }
}

TEST(ModelTrack, HostNumberTakesOverFromTheCompanionApplication)
{
    // A number from source 1 takes over and notifies three times. Source 3 then takes over from it
    // with two notifications. The user's number in source 0 is announced once but does not become
    // current: the source stays 3.
    RunTrackSteps({
        {"host 7", [](CQuorvelModel& m) { m.SetTrackNumber(7, 1); }, 3,
         [](const CQuorvelModel& m) {
             // Checks the stored number, the current source, the from-host flag and the resulting
             // current number together, since one call has to move all four.
             return m.GetTrackNumber(1) == 7 && m.GetTrackNumberSource() == 1 &&
                    m.IsTrackNumberFromHost() && m.GetCurrentTrackNumber() == 7;
         }},
        {"fourth source 5", [](CQuorvelModel& m) { m.SetTrackNumber(5, 3); }, 2,
         [](const CQuorvelModel& m) { return m.GetTrackNumberSource() == 3 && m.GetCurrentTrackNumber() == 5; }},
        {"user 2", [](CQuorvelModel& m) { m.SetTrackNumber(2, 0); }, 1,
         [](const CQuorvelModel& m) { return m.GetTrackNumberSource() == 3; }},
    });
}

TEST(ModelTrack, UserMinusOneKeepsTheCompanionApplicationCurrent)
{
    // -1 from the user neither notifies nor takes over, so source 2 stays current. The number 4
    // then arrives in the source that is already current and needs one notification, without
    // setting the from-host flag.
    RunTrackSteps({
        {"user -1", [](CQuorvelModel& m) { m.SetTrackNumber(-1, 0); }, 0,
         [](const CQuorvelModel& m) { return m.GetTrackNumberSource() == 2; }},
        {"companion 4", [](CQuorvelModel& m) { m.SetTrackNumber(4, 2); }, 1,
         [](const CQuorvelModel& m) { return m.GetTrackNumberSource() == 2 && !m.IsTrackNumberFromHost(); }},
    });
}

TEST(ModelTrack, HostNameTakesOverAUserCurrentName)
{
    // The user's name is current until the host's name replaces it, which takes three
    // notifications. A repeated equal name is silent. A name from source 2 is still announced, yet
    // the current source stays 1.
    RunTrackSteps({
        {"user a", [](CQuorvelModel& m) { m.SetTrackName("a", 0); }, 1,
         [](const CQuorvelModel& m) { return m.GetCurrentTrackName() == "a"; }},
        {"user a again", [](CQuorvelModel& m) { m.SetTrackName("a", 0); }, 0,
         [](const CQuorvelModel&) { return true; }},
        {"host b", [](CQuorvelModel& m) { m.SetTrackName("b", 1); }, 3,
         [](const CQuorvelModel& m) { return m.GetCurrentTrackName() == "b" && m.IsTrackNameFromHost(); }},
        {"companion c", [](CQuorvelModel& m) { m.SetTrackName("c", 2); }, 1,
         [](const CQuorvelModel& m) { return m.GetTrackNameSource() == 1; }},
    });
}

TEST(ModelTrack, TheFeatureMaskRefusesHostItems)
{
    // The steps build on each other. Clearing bit 0x1 leaves 0xFE and from then on host names are
    // refused, both as a name and as a choice of source. Mask 0 refuses the host's colour and
    // number too, while the user's colour still passes.
    RunTrackSteps({
        {"mask off name", [](CQuorvelModel& m) { m.SetDawFeatureBits(0x1, false); }, 0,
         [](const CQuorvelModel& m) { return m.GetDawFeatureMask() == 0xFE; }},
        {"host name refused", [](CQuorvelModel& m) { m.SetTrackName("x", 1); }, 0,
         [](const CQuorvelModel& m) { return m.GetTrackName(1).empty() && !m.IsTrackNameFromHost(); }},
        {"host name source refused", [](CQuorvelModel& m) { m.SetTrackNameSource(1); }, 0,
         [](const CQuorvelModel& m) { return m.GetTrackNameSource() == 0; }},
        {"mask 0", [](CQuorvelModel& m) { m.SetDawFeatureMask(0); }, 0,
         [](const CQuorvelModel& m) { return m.GetDawFeatureMask() == 0; }},
        {"host colour refused", [](CQuorvelModel& m) { m.SetTrackColour(3, 1); }, 0,
         [](const CQuorvelModel& m) { return m.GetTrackColour(1) == 0; }},
        {"host number refused", [](CQuorvelModel& m) { m.SetTrackNumber(3, 1); }, 0,
         [](const CQuorvelModel& m) { return m.GetTrackNumber(1) == -1; }},
        {"user colour", [](CQuorvelModel& m) { m.SetTrackColour(3, 0); }, 1,
         [](const CQuorvelModel& m) { return m.GetCurrentTrackColour() == 3; }},
    });
}

TEST(ModelTrack, SourcesOutsideTheTablesAreRefused)
{
    // Indexes past either end are dropped without a notification, and the getters answer such an
    // index with an empty text or -1. A refused choice of source leaves the current source at 0.
    RunTrackSteps({
        {"name source 4", [](CQuorvelModel& m) { m.SetTrackName("x", 4); }, 0,
         [](const CQuorvelModel& m) { return m.GetTrackName(4).empty(); }},
        {"number source -1", [](CQuorvelModel& m) { m.SetTrackNumber(3, -1); }, 0,
         [](const CQuorvelModel& m) { return m.GetTrackNumber(-1) == -1; }},
        {"select 9", [](CQuorvelModel& m) { m.SetSelect(1, 9); }, 0,
         [](const CQuorvelModel& m) { return m.GetSelect(9) == -1; }},
        {"uuid source 7", [](CQuorvelModel& m) { m.SetTrackUuidSource(7); }, 0,
         [](const CQuorvelModel& m) { return m.GetTrackUuidSource() == 0 && m.GetCurrentTrackUuid().empty(); }},
        {"select source 5", [](CQuorvelModel& m) { m.SetSelectSource(5); }, 0,
         [](const CQuorvelModel& m) { return m.GetSelectSource() == 0; }},
    });
}

TEST(ModelTrack, FavouritesMainOutAndFlags)
{
    // Each setter here notifies on a real change; the repeated favourites and the repeated uuid
    // expect 0. A list that only grew, from {"a"} to {"a", "b"}, counts as changed. The custom
    // names are stored without a 0x10 notification.
    RunTrackSteps({
        {"favourites", [](CQuorvelModel& m) { m.SetFavouriteLimitedTracks({"a"}); }, 1,
         [](const CQuorvelModel& m) { return m.GetFavouriteLimitedTracks() == Strings{"a"}; }},
        {"favourites equal", [](CQuorvelModel& m) { m.SetFavouriteLimitedTracks({"a"}); }, 0,
         [](const CQuorvelModel&) { return true; }},
        {"favourites longer", [](CQuorvelModel& m) { m.SetFavouriteLimitedTracks({"a", "b"}); }, 1,
         [](const CQuorvelModel&) { return true; }},
        {"favourite", [](CQuorvelModel& m) { m.SetFavouriteTrack(true); }, 1,
         [](const CQuorvelModel& m) { return m.IsFavouriteTrack(); }},
        {"main out", [](CQuorvelModel& m) { m.SetMainOutVolumeSelected(true); }, 1,
         [](const CQuorvelModel& m) { return m.IsMainOutVolumeSelected(); }},
        {"main out uuid", [](CQuorvelModel& m) { m.SetMainOutVolumeUuid("u"); }, 1,
         [](const CQuorvelModel& m) { return m.GetMainOutVolumeUuid() == "u"; }},
        {"main out uuid again", [](CQuorvelModel& m) { m.SetMainOutVolumeUuid("u"); }, 0,
         [](const CQuorvelModel&) { return true; }},
        {"select", [](CQuorvelModel& m) { m.SetSelect(4, 2); }, 1,
         [](const CQuorvelModel& m) { return m.GetSelect(2) == 4; }},
        {"name from host", [](CQuorvelModel& m) { m.SetTrackNameFromHost(true); }, 1,
         [](const CQuorvelModel& m) { return m.IsTrackNameFromHost(); }},
        {"custom names", [](CQuorvelModel& m) { m.SetCustomNames({"m", "p"}); }, 0,
         [](const CQuorvelModel& m) { return m.GetCustomNames() == Strings({"m", "p"}); }},
    });
}

TEST(ModelTrack, HostFeaturesRequestsAndCollection)
{
    ObservedModel m;
    // The answer is the feature set as it was before the call: 0 the first time, 4 the second. The
    // second call adds no bit, so a single 0x80 is recorded for the pair.
    EXPECT_EQ(m.model.AddDawFeatures(4), 0);
    EXPECT_EQ(m.model.AddDawFeatures(4), 4);
    EXPECT_EQ(m.recorder.Changes(), Masks({0x80u}));
    m.recorder.Clear();
    // Repeated on purpose, as is the name request below: only the first of each pair may notify.
    m.model.SetHostFeatureFlag(true);
    m.model.SetHostFeatureFlag(true);
    m.model.SetSavedWithNewerVersion(true);
    m.model.SetTrackNameRequest(2);
    m.model.SetTrackNameRequest(2);
    m.model.SetTrackNumberRequest(1);
    m.model.SetTrackColourRequest(1);
    // Seven calls give five entries: 0x80 for the host feature flag, 0x80 for the newer-version
    // flag, then 0x100 each for the name, number and colour requests.
    EXPECT_EQ(m.recorder.Changes(), Masks({0x80u, 0x80u, 0x100u, 0x100u, 0x100u}));
    m.recorder.Clear();
    EXPECT_FALSE(m.model.ClearSubSystemCollection());
    EXPECT_EQ(m.model.GetSubSystemCollection(), 0);
    EXPECT_FALSE(m.model.ClearSubSystemCollection());
    m.model.SetSubSystemCollection(3);
    m.model.SetSubSystemCollection(3);
    // Two clears and two equal sets add up to two notifications; the repeats stay silent.
    EXPECT_EQ(m.recorder.Changes(), Masks({0x80000u, 0x80000u}));
}

// ---------------------------------------------------------- extended features

PluginFormatSettings MultiEngineSettings()
{
    // Without this flag the two reset methods return before touching a value.
    PluginFormatSettings settings;
    settings.m_bMultiEngine = true;
    return settings;
}

TEST(ModelExtendedFeatures, ADefaultRequestTakesTheDefaultTriggersAndNotifies)
{
    ObservedModel m;
    // The timers are expected to arm below, so the test first leaves the restoring state.
    m.model.SetRestoringState(false);
    m.model.SetNumExtendedFeatures(4);
    m.model.SetExtDefault(2, 0.25f);
    // -0.7 lies below the -0.5 threshold, so the default 0.25 is stored in place of it. The
    // feature moves from 0.0 to 0.25, which is why both timers arm and one 0x20000 follows.
    m.model.SetExtValue(2, true, -0.7f);
    EXPECT_EQ(m.model.GetExtValue(2), 0.25f);
    EXPECT_TRUE(m.model.GetUndoSnapshotTimer().IsArmed());
    EXPECT_TRUE(m.model.GetPresetModifiedTimer().IsArmed());
    EXPECT_EQ(m.recorder.Changes(), Masks({0x20000u}));
    using Event = std::pair<std::int32_t, float>;
    // The engine must receive the resolved 0.25 and not the -0.7 of the request.
    EXPECT_EQ(m.model.m_vEngineEvents, std::vector<Event>({{2, 0.25f}}));
    // Timers were armed above, so background work is stopped before the model goes out of scope.
    m.model.StopBackgroundWork();
}

TEST(ModelExtendedFeatures, AnUnchangedValueStillQueuesTheEngineEvent)
{
    ObservedModel m;
    m.model.SetRestoringState(false);
    m.model.SetNumExtendedFeatures(2);
    // New features start at 0.0, so this write changes nothing: no timer and no notification, yet
    // the engine event is queued.
    m.model.SetExtValue(1, true, 0.0f);
    EXPECT_FALSE(m.model.GetUndoSnapshotTimer().IsArmed());
    EXPECT_TRUE(m.recorder.Changes().empty());
    EXPECT_EQ(m.model.m_vEngineEvents.size(), 1u);
    m.model.SetExtValue(2, true, 0.5f);  // beyond the list: nothing at all
    m.model.SetExtValue(-1, true, 0.5f);
    // Still the one event from the valid index: SetExtValue returns on a bad index before it
    // reaches the engine.
    EXPECT_EQ(m.model.m_vEngineEvents.size(), 1u);
}

TEST(ModelExtendedFeatures, ResetsActOnlyWithTheMultiEngineAndNotifyOnce)
{
    // Built with the default settings, where the multi-engine flag is off; the reset must leave
    // 0.5 in place.
    ObservedModel single;
    single.model.SetNumExtendedFeatures(2);
    single.model.SetExtValue(0, false, 0.5f);
    single.recorder.Clear();
    single.model.ResetExtendedFeaturesToDefaults();
    EXPECT_EQ(single.model.GetExtValue(0), 0.5f);
    EXPECT_TRUE(single.recorder.Changes().empty());

    ObservedModel multi(MultiEngineSettings());
    multi.model.SetNumExtendedFeatures(3);
    // Defaults are 0.1 and 0.2, and 0.0 for the third feature. Two values move, but the reset
    // reports once after its loop, so a single 0x20000 is expected.
    multi.model.SetExtDefault(0, 0.1f);
    multi.model.SetExtDefault(1, 0.2f);
    multi.model.SetExtFactoryValue(2, 0.9f);
    multi.recorder.Clear();
    multi.model.ResetExtendedFeaturesToDefaults();
    EXPECT_EQ(multi.model.GetExtValue(0), 0.1f);
    EXPECT_EQ(multi.model.GetExtValue(1), 0.2f);
    EXPECT_EQ(multi.recorder.Changes(), Masks({0x20000u}));
    multi.recorder.Clear();
    // The values equal their defaults by now, so nothing has moved and no notification may follow.
    multi.model.ResetExtendedFeaturesToDefaults();  // already there
    EXPECT_TRUE(multi.recorder.Changes().empty());
    multi.model.ResetExtendedFeaturesToFactory();
    EXPECT_EQ(multi.model.GetExtValue(2), 0.9f);
    // Its factory value was never set and is 0.0, so the reset to factory takes feature 0 from 0.1
    // back to 0.0 while feature 2 rises to 0.9.
    EXPECT_EQ(multi.model.GetExtValue(0), 0.0f);
    EXPECT_EQ(multi.recorder.Changes(), Masks({0x20000u}));
    multi.model.StopBackgroundWork();
}

TEST(ModelExtendedFeatures, SizingNeverNotifiesAndReachesThePrograms)
{
    ObservedModel m;
    // Programs come first, so that the sizing below has program rows to resize.
    m.model.SetProgramCount(2);
    m.recorder.Clear();
    m.model.SetNumExtendedFeatures(3);
    EXPECT_TRUE(m.recorder.Changes().empty());
    // Program 1 with feature 2 is the last valid pair for two programs and three features. The
    // next two reads step just past each limit and get -1.0.
    EXPECT_EQ(m.model.GetProgramExtValue(1, 2), 0.0f);
    EXPECT_EQ(m.model.GetProgramExtValue(2, 0), -1.0f);
    EXPECT_EQ(m.model.GetProgramExtValue(0, 3), -1.0f);
    // Three calls, one notification: the second writes an equal value and the third names a
    // program that does not exist.
    m.model.SetProgramExtValue(1, 2, true, 0.5f);
    m.model.SetProgramExtValue(1, 2, true, 0.5f);
    m.model.SetProgramExtValue(5, 0, true, 0.5f);
    EXPECT_EQ(m.recorder.Changes(), Masks({4u}));
    m.model.SetExtName(1, "n");
    m.model.SetExtName2(1, "n2");
    m.model.SetExtName(7, "x");  // outside: refused
    EXPECT_EQ(m.model.GetExtName(1), "n");
    EXPECT_EQ(m.model.GetExtName2(1), "n2");
    EXPECT_EQ(m.model.GetExtName(7), "");
    EXPECT_EQ(m.model.GetExtDefault(9), -1.0f);
    EXPECT_EQ(m.model.GetExtFactoryValue(-1), -1.0f);
}

// ---------------------------------------------------------------- slot tables

TEST(ModelSlots, SizingClearsFlagsAndIntegersAndNotifiesOnlyOnAChange)
{
    ObservedModel m;
    // With two programs present, the checks of program 1 below show that its rows grew along with
    // the model's own slots.
    m.model.SetProgramCount(2);
    m.recorder.Clear();
    m.model.SetNumSubPluginSlots(2);
    EXPECT_EQ(m.recorder.Changes(), Masks({0x20u}));
    for (std::int32_t s = 0; s < 2; ++s) {
        EXPECT_FALSE(m.model.GetSlotFlag(s));
        EXPECT_EQ(m.model.GetSlotIntA(s), -1);
        EXPECT_EQ(m.model.GetSlotIntB(s), -1);
        EXPECT_EQ(m.model.GetProgramSlotPluginId(1, s), "");
        EXPECT_TRUE(m.model.GetProgramSlotChunk(1, s).empty());
    }
    m.recorder.Clear();
    // The same count again: the flags and integers are rewritten, but the number of slots did not
    // change, so observers hear nothing.
    m.model.SetNumSubPluginSlots(2);
    EXPECT_TRUE(m.recorder.Changes().empty());
    // Reads beyond the programs, beyond the slots and below zero all give the empty answer of
    // their type.
    EXPECT_EQ(m.model.GetProgramSlotPageTable(5, 0), "");
    EXPECT_EQ(m.model.GetSlotPluginId(2), "");
    EXPECT_EQ(m.model.GetSlotIntA(-1), -1);
}

TEST(ModelSlots, SubPluginChangesNotifyAndTriggerExceptForTheInputOutputBlock)
{
    ObservedModel m;
    m.model.SetRestoringState(false);
    // The preset-modified timer must be free to run, as its arming is expected further down.
    m.model.SetPresetModifiedTimerSuspended(false);
    m.model.SetNumSubPluginSlots(3);
    // Gives slot 1 a stored state, so the first SetSubPlugin call has something to discard.
    m.model.SetSlotStateText(1, "state");
    m.recorder.Clear();

    EXPECT_TRUE(m.model.SetSubPlugin("", "", 1));  // the texts already stored
    EXPECT_TRUE(m.model.GetSlotStates().empty());  // the stored state still goes
    EXPECT_TRUE(m.recorder.Changes().empty());
    EXPECT_FALSE(m.model.GetUndoSnapshotTimer().IsArmed());

    // This id is the exempt block: the change is announced with 0x20, but the undo timer has to
    // stay unarmed.
    EXPECT_TRUE(m.model.SetSubPlugin("revo", "Default", 0));
    EXPECT_EQ(m.recorder.Changes(), Masks({0x20u}));
    EXPECT_FALSE(m.model.GetUndoSnapshotTimer().IsArmed());

    // An ordinary id in another slot does arm both timers. The input/output case has to run before
    // it, since an armed timer would hide a wrong trigger there.
    EXPECT_TRUE(m.model.SetSubPlugin("abcd", "Map", 2));
    EXPECT_TRUE(m.model.GetUndoSnapshotTimer().IsArmed());
    EXPECT_TRUE(m.model.GetPresetModifiedTimer().IsArmed());
    EXPECT_EQ(m.model.GetSlotPluginId(2), "abcd");
    EXPECT_EQ(m.model.GetSlotPageTable(2), "Map");
    EXPECT_TRUE(m.model.m_vSentToHost.empty());  // host mode 2

    EXPECT_TRUE(m.model.SetSubPlugin("zzzz", "", 3));  // no such slot
    EXPECT_TRUE(m.model.SetSubPlugin("zzzz", "", -1));
    // Two changes in total, from the "revo" and "abcd" calls. The calls for slots 3 and -1 answer
    // true but add none.
    EXPECT_EQ(m.recorder.Changes().size(), 2u);
    m.model.StopBackgroundWork();
}

TEST(ModelSlots, InTheMakersHostAChangedSlotIsReported)
{
    ObservedModel m(MakerHostSettings());
    m.model.SetNumSubPluginSlots(1);
    m.model.SetSubPlugin("abcd", "", 0);
    // Exactly one message: sizing the slots sends nothing to the host, setting the sub-plug-in
    // does.
    ASSERT_EQ(m.model.m_vSentToHost.size(), 1u);
    EXPECT_TRUE(Quorvel::Protocol::PayloadIs<Quorvel::Command::Plugin::UpdatedSubPlugin>(
        m.model.m_vSentToHost[0]));
    EXPECT_EQ(m.model.m_vSentToHost[0].function_id(), -1);
}

TEST(ModelSlots, SlotAndProgramSlotTexts)
{
    ObservedModel m;
    m.model.SetNumSubPluginSlots(2);
    // Here the slots are sized before the programs exist, the other way round from the sizing
    // test. The stores below succeed, so SetProgramCount must give new programs their slots.
    m.model.SetProgramCount(2);
    m.recorder.Clear();
    m.model.SetSlotText(1, "t");
    m.model.SetSlotText(1, "t");
    m.model.SetSlotText(2, "x");
    m.model.SetSlotPageTable(0, "p");
    m.model.SetSlotPageTable(0, "p");
    // One 0x20 for the slot text and one for the page table. The repeats are equal and slot 2 does
    // not exist, so three of the five calls are silent.
    EXPECT_EQ(m.recorder.Changes(), Masks({0x20u, 0x20u}));
    EXPECT_EQ(m.model.GetSlotText(1), "t");

    m.recorder.Clear();
    EXPECT_TRUE(m.model.SetProgramSlotPlugin(1, "id", "pt", 0));
    // Nothing changes this time, but the answer is still true: true means that the program and
    // slot exist, not that something was stored.
    EXPECT_TRUE(m.model.SetProgramSlotPlugin(1, "id", "pt", 0));
    EXPECT_TRUE(m.model.SetProgramSlotText(0, "x", 1));
    EXPECT_TRUE(m.model.SetProgramSlotChunk(0, {1, 2}, 1));
    EXPECT_TRUE(m.model.SetProgramSlotChunk(0, {1, 2}, 1));
    EXPECT_FALSE(m.model.SetProgramSlotPlugin(2, "id", "pt", 0));  // no such program
    EXPECT_FALSE(m.model.SetProgramSlotText(0, "x", 2));           // no such slot
    EXPECT_FALSE(m.model.SetProgramSlotChunk(-1, {1}, 0));
    // Three entries: the plug-in call, the text and the chunk. The id and page table share one,
    // and the repeats and refused calls add none.
    EXPECT_EQ(m.recorder.Changes(), Masks({0x20u, 0x20u, 0x20u}));
    EXPECT_EQ(m.model.GetProgramSlotPluginId(1, 0), "id");
    EXPECT_EQ(m.model.GetProgramSlotPageTable(1, 0), "pt");
    EXPECT_EQ(m.model.GetProgramSlotText(0, 1), "x");
    EXPECT_EQ(m.model.GetProgramSlotChunk(0, 1), std::vector<std::uint8_t>({1, 2}));
}

TEST(ModelSlots, EngineValuesAndMacroAnswersOfTheBaseModel)
{
    CQuorvelTestModel model;
    model.SetNumEngineValues(3);
    // Three zeros, because FillEngineValues overwrites each entry with the base model's parameter
    // value of 0.0.
    EXPECT_EQ(model.FillEngineValues(), std::vector<float>(3, 0.0f));
    const MacroRecord macro = model.GetMacro(4);
    // GetMacro sets only the order; the id of -1 is the record's own default.
    EXPECT_EQ(macro.m_iMacroId, -1);
    EXPECT_EQ(macro.m_iMacroOrder, 0);
    EXPECT_FALSE(model.HasMacro(4));
    EXPECT_TRUE(model.GetAllMacros().empty());
    EXPECT_TRUE(model.GetMacroIds().empty());
    EXPECT_TRUE(model.EvaluateMacro(1, true, 0.5f).empty());
}

// ------------------------------------------- channels, bypass, editor, flags

TEST(ModelSettings, ChannelCountsAndBypassNotifyOnChange)
{
    ObservedModel m;
    m.model.SetNumInputs(4);
    m.model.SetNumInputs(4);
    m.model.SetNumOutputs(2);
    m.model.SetNumSidechainInputs(2);
    m.model.SetBypass(true);
    m.model.SetBypass(true);
    // A 0x40 for each of the three channel counts and 0x8 for the bypass, in the order of the
    // calls. The repeated inputs and the repeated bypass are missing because equal values return
    // early.
    EXPECT_EQ(m.recorder.Changes(), Masks({0x40u, 0x40u, 0x40u, 0x8u}));
    EXPECT_EQ(m.model.GetNumInputs(), 4);
    EXPECT_TRUE(m.model.GetBypass());
    // SetBypass asks for an update in any host mode; outside the maker's host nothing may go out.
    EXPECT_TRUE(m.model.m_vSentToHost.empty());
}

TEST(ModelSettings, BypassInTheMakersHostSendsTheNewFlag)
{
    ObservedModel m(MakerHostSettings());
    m.model.SetBypass(true);
    // The equal value returns before the update is sent, so the list below holds one message
    // instead of two.
    m.model.SetBypass(true);
    ASSERT_EQ(m.model.m_vSentToHost.size(), 1u);
    Quorvel::Command::Plugin::UpdatedSubPluginBypass update;
    // Unpacking proves the message type, and the flag inside proves that the model stored the new
    // value before the message was built.
    ASSERT_TRUE(Quorvel::Protocol::UnpackPayload(m.model.m_vSentToHost[0], &update));
    EXPECT_TRUE(update.bypass());
    EXPECT_EQ(m.model.m_vSentToHost[0].function_id(), -1);
}

TEST(ModelSettings, EditorSettingsAndFlags)
{
    ObservedModel m;
    m.model.SetSweetspotCalibrateUnclicked(true);  // starts true
    EXPECT_TRUE(m.recorder.Changes().empty());
    bool bStoredDuringNotification = true;
    // Reads the setting while the notification is under way, which is the moment at which the old
    // value must still be visible.
    m.recorder.m_fnOnNotify = [&](std::uint32_t) {
        bStoredDuringNotification = m.model.IsSweetspotCalibrateUnclicked();
    };
    m.model.SetSweetspotCalibrateUnclicked(false);
    // Also shows that the hook ran once, so the check of the captured value after it means
    // something.
    EXPECT_EQ(m.recorder.Changes(), Masks({0x10000000u}));
    EXPECT_TRUE(bStoredDuringNotification);  // observers hear it before it is stored
    // The hook refers to local variables of this test and is no longer needed for the steps that
    // follow.
    m.recorder.m_fnOnNotify = nullptr;

    m.model.SetWindowSize(800, 600);
    EXPECT_EQ(m.model.GetWindowSize(), std::make_pair(800, 600));
    m.model.SetPanelVisibility(true, false, true);
    EXPECT_EQ(m.model.GetPanelVisibility(), std::vector<bool>({true, false, true}));
    EXPECT_EQ(m.model.GetMeterLayoutValue("missing"), -1);
    m.model.SetMeterLayoutValue("in", 3);
    // A second value under the same name replaces the first instead of being ignored.
    m.model.SetMeterLayoutValue("in", 4);
    EXPECT_EQ(m.model.GetMeterLayoutValue("in"), 4);
    m.model.SetStoredValue(9);
    m.model.SetStatusTextFlag(true);
    EXPECT_EQ(m.model.GetStoredValue(), 9);
    EXPECT_TRUE(m.model.GetStatusTextFlag());
    m.model.SetFlagValue(2, 5);
    EXPECT_EQ(m.model.GetFlagValues().at(2), 5);
    // Still the one notification from the calibrate flag: window size, panels, meter layout,
    // stored value, status flag and flag values are all kept silently.
    EXPECT_EQ(m.recorder.Changes().size(), 1u);
}

TEST(ModelSettings, ExclusiveFlagsComeInPairs)
{
    // The expected maps list all six keys, which shows that a new model starts with each of them
    // false and with no key 4. Kinds 4 and 0 belong to no pair and must leave that map as it is,
    // without adding a key.
    const struct
    {
        std::int32_t iKind;
        std::map<std::int32_t, bool> expected;
    } cases[] = {
        {2, {{1, false}, {2, true}, {3, false}, {5, false}, {6, false}, {7, false}}},
        {6, {{1, false}, {2, false}, {3, false}, {5, false}, {6, true}, {7, false}}},
        {4, {{1, false}, {2, false}, {3, false}, {5, false}, {6, false}, {7, false}}},
        {0, {{1, false}, {2, false}, {3, false}, {5, false}, {6, false}, {7, false}}},
    };
    for (const auto& c : cases) {
        // A new model per case, so a flag set by one kind cannot show up in the next expected map.
        CQuorvelTestModel model;
        model.SetExclusiveFlag(c.iKind);
        EXPECT_EQ(model.GetExclusiveFlags(), c.expected) << c.iKind;
    }
    CQuorvelTestModel model;
    model.SetExclusiveFlag(2);
    // Partners are 4 apart, so setting 6 has to clear the 2 set just before.
    model.SetExclusiveFlag(6);
    EXPECT_FALSE(model.GetExclusiveFlags().at(2));
    EXPECT_TRUE(model.GetExclusiveFlags().at(6));
}

TEST(ModelSettings, AVisibleSubPluginHidesItsPartner)
{
    CQuorvelTestModel model;
    // 2 and 7 belong to different pairs, 2 with 6 and 3 with 7, so both stay visible together.
    model.SetSubPluginVisible(2);
    model.SetSubPluginVisible(7);
    const std::map<std::int32_t, bool> shown{{1, false}, {2, true}, {3, false}, {5, false}, {6, false}, {7, true}};
    EXPECT_EQ(model.GetExclusiveFlags(), shown);
    // None of these indexes has a flag; the map must come through unchanged and without new keys.
    for (std::int32_t iIndex : {4, 8, 0, -1})
        model.SetSubPluginVisible(iIndex);
    EXPECT_EQ(model.GetExclusiveFlags(), shown);
    // Now the partner of 2 is shown, which has to hide it.
    model.SetSubPluginVisible(6);
    EXPECT_FALSE(model.GetExclusiveFlags().at(2));
    EXPECT_TRUE(model.GetExclusiveFlags().at(6));
}

TEST(ModelSettings, FormatSettingsQueries)
{
    PluginFormatSettings settings = MakerHostSettings();
    settings.m_iSlotCount = 4;
    CQuorvelTestModel model(settings);
    EXPECT_TRUE(model.IsCompanionHost());
    EXPECT_FALSE(model.IsMultiEngine());
    EXPECT_EQ(model.GetSlotCount(), 4);
    // The default settings use another host mode, so the true above comes from the chosen
    // settings.
    EXPECT_FALSE(CQuorvelTestModel().IsCompanionHost());
}

TEST(ModelSettings, SharedFlagIsSeenByEveryInstance)
{
    // Two separate models: a value written through one and read through the other shows that the
    // flag does not belong to a single instance.
    CQuorvelTestModel a;
    CQuorvelTestModel b;
    a.SetSharedFlag(true);
    EXPECT_TRUE(b.GetSharedFlag());
    // Written through the other model this time, so sharing is tested in both directions; it also
    // leaves the flag off at the end.
    b.SetSharedFlag(false);
    EXPECT_FALSE(a.GetSharedFlag());
}

// ------------------------------------------------------------- preset packs

struct PackManager : IQuorvelPresetManager
{
    void CheckPresetModified() override { ++iChecks; }
    // The rescan count tells whether adding a pack really had an effect.
    void StartPresetRescan() override { ++iRescans; }
    void DeleteUserPresetsOfList(const std::string& sName) override { vDeleted.push_back(sName); }
    PresetDescriptor FindPresetEntry(const std::string& sKey) override
    {
        PresetDescriptor d;
        // Echoes the key, so a test can tell this answer from the empty descriptor that the model
        // gives without asking a manager.
        d.m_sUuid = sKey;
        return d;
    }
    std::set<std::string> FindPresetEntries(const std::string& sKey) override { return {"ids of " + sKey}; }

    int iChecks = 0;
    int iRescans = 0;
    Strings vDeleted;
};

TEST(ModelPresetPacks, PackSetsAreSharedAndChangedOnlyForKnownPacks)
{
    // Each test runs in its own process, so the sets start empty.
    PackManager manager;
    // One model makes the changes and the other does most of the reading, which shows that the
    // pack sets are shared. The manager is set on the first alone.
    CQuorvelTestModel a;
    CQuorvelTestModel b;
    a.SetPresetManager(&manager);

    // A pack has to be registered before it can be added; the unknown name must not cause a save.
    a.AddPresetPack("never registered");
    EXPECT_EQ(a.m_iAddedPackSaves, 0);
    // The empty name must be refused: the unsorted list read below holds the two real packs and
    // nothing else.
    a.RegisterPresetPack("");
    a.RegisterPresetPack("Pack A");
    a.RegisterPresetPack("Pack B");
    EXPECT_TRUE(b.HasUnsortedPresetPack());
    EXPECT_EQ(b.GetUnsortedPresetPacks(), Strings({"Pack A", "Pack B"}));

    a.AddPresetPack("Pack A");
    // Adding the pack twice counts once, hence one save and one rescan.
    a.AddPresetPack("Pack A");
    EXPECT_EQ(a.m_iAddedPackSaves, 1);
    EXPECT_EQ(manager.iRescans, 1);
    EXPECT_TRUE(b.IsPresetPackAdded("Pack A"));
    a.HidePresetPack("Pack B");
    EXPECT_TRUE(b.IsPresetPackHidden("Pack B"));
    // Pack A is added and Pack B hidden, so no registered pack is left unsorted.
    EXPECT_FALSE(b.HasUnsortedPresetPack());

    a.UnhidePresetPack("Pack B");
    EXPECT_TRUE(manager.vDeleted.empty());  // unhiding deletes nothing
    // Removing an added pack makes the manager delete the presets under that name, in contrast to
    // unhiding above.
    a.RemoveAddedPresetPack("Pack A");
    EXPECT_EQ(manager.vDeleted, Strings({"Pack A"}));

    // Both packs are added again, as the single removal and the unhiding left neither in the added
    // set.
    a.AddPresetPack("Pack A");
    a.AddPresetPack("Pack B");
    // Drops the name recorded by the earlier removal, so the list below comes from the clearing
    // alone.
    manager.vDeleted.clear();
    a.ClearAddedPresetPacks();
    EXPECT_EQ(manager.vDeleted, Strings({"Pack A", "Pack B"}));
    EXPECT_TRUE(b.GetAddedPresetPacks().empty());
    // Remembered because hiding and unhiding have already been exercised; clearing an empty set
    // must not save once more.
    const int iSaves = a.m_iHiddenPackSaves;
    a.ClearHiddenPresetPacks();  // empty: nothing
    EXPECT_EQ(a.m_iHiddenPackSaves, iSaves);
    a.SetPresetManager(nullptr);
}

TEST(ModelPresetPacks, LookupsGoThroughTheManagerOnlyWithAKey)
{
    PackManager manager;
    CQuorvelTestModel model;
    model.SetPresetManager(&manager);
    EXPECT_EQ(model.FindPresetEntry("k").m_sUuid, "k");
    // PackManager would have answered with a result even for an empty key, so the empty answer
    // shows that the model did not ask it.
    EXPECT_EQ(model.FindPresetEntry(""), PresetDescriptor());
    EXPECT_EQ(model.FindPresetEntries("k"), std::set<std::string>{"ids of k"});
    EXPECT_TRUE(model.FindPresetEntries("").empty());
}

// ---------------------------------------------------- clipboard, state slots

TEST(ModelClipboard, TheBaseModelPastesOnlyTheNotification)
{
    ObservedModel m;
    m.model.SetCurrentPresetUuid("key");
    m.model.CopySnapshotToClipboard();
    // The base model copies nothing to the clipboard, so the paste that follows has no snapshot to
    // apply. The key stays as it was and the 0x10000 notification is all that happens.
    EXPECT_FALSE(m.model.HasClipboardSnapshot());
    m.model.PasteSnapshot();
    EXPECT_EQ(m.model.GetCurrentPresetUuid(), "key");
    EXPECT_EQ(m.recorder.Changes(), Masks({0x10000u}));
}

TEST(ModelStateSlots, BaseStateSlotOperationsSetTheirStatus)
{
    // Each operation has a status of its own except for 2, which loading from messages shares with
    // setting the current slot.
    const struct
    {
        std::function<void(CQuorvelModel&)> fnCall;
        std::int32_t iStatus;
    } cases[] = {
        {[](CQuorvelModel& m) { m.CopyCurrentStateToSlot(1); }, 1},
        {[](CQuorvelModel& m) { m.LoadStateSlotsFromMessages({}, 0); }, 2},
        {[](CQuorvelModel& m) { m.SwitchToStateSlot(1); }, 3},
        {[](CQuorvelModel& m) { EXPECT_TRUE(m.LoadDefaultProgram(3)); }, 4},
        {[](CQuorvelModel& m) { m.SetCurrentStateSlot(7); }, 2},
    };
    for (const auto& c : cases) {
        // Starts over for each row, so the status and the single 0x40000 come from that call.
        ObservedModel m;
        c.fnCall(m.model);
        EXPECT_EQ(m.model.GetStateSlotStatus(), c.iStatus);
        EXPECT_EQ(m.recorder.Changes(), Masks({0x40000u}));
    }
    CQuorvelTestModel model;
    // Slot 7 is accepted although nothing was prepared for it; the model does not check the
    // number.
    model.SetCurrentStateSlot(7);
    EXPECT_EQ(model.GetCurrentStateSlot(), 7);
}

TEST(ModelHistory, QueriesNeedAHistoryOfTheCurrentStateSlot)
{
    CQuorvelTestModel model;
    // A new model has no history for its current slot, and the lookup throws rather than answer
    // with a made-up position. CanUndo throws as well, because undo is on in the default settings.
    EXPECT_THROW(model.GetUndoPosition(), std::out_of_range);
    EXPECT_THROW(model.GetUndoHistorySize(), std::out_of_range);
    EXPECT_THROW(model.CanUndo(), std::out_of_range);
    // One entry puts the position at 0, with nothing before it and nothing after it, so neither
    // undo nor redo is possible.
    model.AddHistoryEntryForCurrentSlot();
    EXPECT_EQ(model.GetUndoPosition(), 0);
    EXPECT_FALSE(model.CanUndo());
    EXPECT_FALSE(model.CanRedo());
    model.AddHistoryEntryForCurrentSlot();
    // The position is now 1 of two entries, so there is one to go back to.
    EXPECT_TRUE(model.CanUndo());
    EXPECT_EQ(model.GetUndoHistorySize(), 2);

    PluginFormatSettings settings;
    settings.m_bUndoEnabled = false;
    // This model has no history either, but with undo switched off both queries return false
    // before the lookup that would throw.
    CQuorvelTestModel noUndo(settings);
    EXPECT_FALSE(noUndo.CanUndo());  // answers before it looks
    EXPECT_FALSE(noUndo.CanRedo());
}

}  // namespace
