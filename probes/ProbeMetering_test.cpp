// Probes in the engine's signal metering: slots, refusals, rebuilds, feeds in
// pieces and the probe map with its handles.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "engine/CQuorvelEngine.h"
#include "engine/CQuorvelSignalMetering.h"
#include "probes/CQuorvelProbeHandle.h"
#include "probes/ProbeValidation.h"
#include "probes/QuorvelProbes.h"
#include "probes/testing/ProbeTestSettings.h"

namespace Quorvel::Probes {
namespace {

using namespace Testing;

// Gives one metering object both the factory that builds probes and the check that refuses
// settings, for tests that do not use the global installation.
void UseProbes(CQuorvelSignalMetering& metering)
{
    metering.SetProbeFactory(&CreateQuorvelProbe);
    metering.SetProbeValidator(&IsValidProbeSetting);
}

// A sample grabber with 64 display points and one default configuration. Tests vary iMin when they
// need a second valid setting that differs from the first.
ProbeSetting Grabber(int iMin = 1) { return GrabberSetting(64, 0, {{}}, iMin); }

// Feeds the same constant block at INPUT and then at OUTPUT. A default grabber sees one of the
// two: a 16-frame block is expected to yield 16 points, not 32.
void FeedBlock(CQuorvelSignalMetering& metering, int iFrames, float fValue = 0.5f)
{
    std::vector<float> left(static_cast<std::size_t>(iFrames), fValue), right = left;
    float* apBuffers[2] = {left.data(), right.data()};
    metering.FeedProbes(apBuffers, Configuration::INPUT, 2, iFrames);
    metering.FeedProbes(apBuffers, Configuration::OUTPUT, 2, iFrames);
}

// Even ids are grabbers and odd ids scopes, so id 3 must read back as an oscilloscope. The seventh
// request finds all six slots taken and gets -1 instead of replacing a probe.
TEST(ProbeMetering, SevenTypedProbesGiveSixIdsThenNone)
{
    CQuorvelSignalMetering metering;
    UseProbes(metering);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(metering.AddProbe(i % 2 ? ScopeSetting(64, ScopeParams()) : Grabber()), i);
    EXPECT_EQ(metering.AddProbe(Grabber()), -1);
    EXPECT_EQ(metering.GetProbeData(3).type(), ProbeSetting::OSCILLOSCOPE);
    EXPECT_EQ(metering.GetProbeData(3).returned_display_points(), 0) << "never fed in these builds";
}

// The type is accepted and given id 0, yet no probe stands behind it, so a valid id alone does not
// mean there is data: reading it gives type 0.
TEST(ProbeMetering, AnRmsMeterCreatesNothing)
{
    CQuorvelSignalMetering metering;
    UseProbes(metering);
    ProbeSetting rms = Grabber();
    rms.set_type(ProbeSetting::RMS_METER);
    const int iId = metering.AddProbe(rms);
    ASSERT_EQ(iId, 0);
    EXPECT_FALSE(metering.HasProbe(iId));
    EXPECT_EQ(metering.GetProbeData(iId).type(), 0);
}

TEST(ProbeMetering, ARefusedSettingChangesNothing)
{
    PluginFormatSettings settings;
    CQuorvelEngine engine(1, &settings, 0);
    CQuorvelSignalMetering& metering = *engine.GetSignalMetering();
    UseProbes(metering);
    ASSERT_EQ(engine.AddProbe(Grabber()), 0);
    ProbeSetting bad = Grabber();
    // A negative point count is what the validator refuses in the three calls below.
    bad.set_display_points(-4);
    EXPECT_EQ(engine.AddProbe(bad), -1);
    EXPECT_FALSE(metering.HasProbe(1)) << "no slot taken";
    EXPECT_FALSE(engine.SetProbe(0, bad)) << "the engine passes the refusal on";
    // Id 6 is one past the last slot; the answer is again false, not an exception.
    EXPECT_FALSE(engine.SetProbe(6, bad));
    const ProbeSetting kept = engine.GetProbeData(0);
    EXPECT_EQ(kept.type(), ProbeSetting::SAMPLE_GRABBER);
    EXPECT_EQ(kept.display_points(), 64) << "the old probe is still read";
    // A valid change to the same slot still goes through after the refusals.
    EXPECT_TRUE(engine.SetProbe(0, Grabber(5)));
}

// Shows which setting survives a rebuild. A change taken in place reaches the running probe but
// not the setting it reports as its own, and a new sample rate builds from that one, so the floor
// returns to -50.
TEST(ProbeMetering, ARateChangeRebuildsFromTheProbesOwnSetting)
{
    CQuorvelSignalMetering metering;
    UseProbes(metering);
    metering.SetMeteringSampleRate(48000);
    ProbeSetting first = GrabberSetting(64, 4800, {{}}, 1);
    first.set_db_floor(-50.0f);
    ASSERT_EQ(metering.AddProbe(first), 0);
    ProbeSetting second = first;
    second.set_db_floor(-10.0f);  // taken in place: the probe's setting keeps -50
    ASSERT_TRUE(metering.SetProbe(0, second));
    // 48000 / 4800 is a whole factor of 10; after the rate change the factor must become 20 to
    // keep the same output rate.
    EXPECT_FLOAT_EQ(metering.GetProbeData(0).output_rate(), 4800.0f);

    metering.SetMeteringSampleRate(96000);
    const ProbeSetting rebuilt = metering.GetProbeData(0);
    EXPECT_EQ(rebuilt.sample_rate(), 96000);
    EXPECT_FLOAT_EQ(rebuilt.db_floor(), -50.0f);
    EXPECT_FLOAT_EQ(rebuilt.output_rate(), 4800.0f) << "factor 20 at the new rate";
}

// Follows one slot through a failed rebuild and a later good one. The large latency makes the
// probe impossible to build, so the slot loses its probe but keeps its setting and id; going back
// to latency 0 builds it again from that setting.
TEST(ProbeMetering, ARebuildRefusedAtANewLatencyEmptiesTheSlotAndKeepsItsSetting)
{
    // The two feed counts are set because the default metering feeds nothing, and the last step
    // needs samples to arrive.
    CQuorvelSignalMetering metering(6, 6);
    UseProbes(metering);
    ASSERT_EQ(metering.AddProbe(Grabber()), 0);
    metering.UpdateMeteringLatency(200'000'000);  // delay rings far over the limit
    EXPECT_EQ(metering.GetProbeData(0).returned_display_points(), 0);
    EXPECT_TRUE(metering.HasProbe(0)) << "the setting is kept";
    // Must pass over the slot that has a setting but no probe.
    FeedBlock(metering, 256);  // nothing there to feed

    metering.UpdateMeteringLatency(0);
    // Getting id 1 proves that slot 0 was not handed out while its probe was missing.
    EXPECT_EQ(metering.AddProbe(Grabber()), 1) << "the slot stayed taken";
    EXPECT_EQ(metering.GetProbeData(0).returned_display_points(), 0) << "rebuilt, nothing fed yet";
    FeedBlock(metering, 16);
    EXPECT_EQ(metering.GetProbeData(0).returned_display_points(), 16);
}

// The same setting and block on two meterings: with the default counts nothing arrives, with 6 and
// 6 the 256 frames fill all 64 points.
TEST(ProbeMetering, FeedCountsDecideWhatIsFed)
{
    CQuorvelSignalMetering silent;  // every deliverable: 0 and 0
    UseProbes(silent);
    ASSERT_EQ(silent.AddProbe(Grabber()), 0);
    FeedBlock(silent, 256);
    EXPECT_EQ(silent.GetProbeData(0).returned_display_points(), 0);

    CQuorvelSignalMetering fed(6, 6);
    UseProbes(fed);
    ASSERT_EQ(fed.AddProbe(Grabber()), 0);
    FeedBlock(fed, 256);
    const ProbeSetting result = fed.GetProbeData(0);
    EXPECT_EQ(result.returned_display_points(), 64);
    // Index 63 is the last of the 64 points, so the fed value reached the end of the output.
    EXPECT_EQ(result.configurations(0).output(63), 0.5f);
}

// Records what reaches it; a feed may be held until released.
struct RecordingProbe : IQuorvelProbe
{
    // The counter belongs to the test, so it can still be read once the probe is gone. It must
    // outlive the probe, whose destructor writes to it.
    explicit RecordingProbe(std::atomic<int>* piAlive) : piAlive(piAlive) { ++*piAlive; }
    ~RecordingProbe() override { --*piAlive; }
    void SetupInputs(const ProbeInputMap&) override {}
    void Feed(float* const* ppBuffers, int, int, int iFrames) override
    {
        // Recorded before bInFeed is raised, so a thread that has seen the flag can also rely on
        // these entries.
        vPieces.push_back(iFrames);
        // Reads channel 0 without a check, so the metering has to supply a real buffer even for a
        // silent feed.
        vFirst.push_back(ppBuffers[0][0]);
        bInFeed.store(true);
        // Spins inside the feed while the test holds it, which keeps the audio thread in the probe
        // for as long as the test needs.
        while (pbHold != nullptr && pbHold->load())
            std::this_thread::yield();
    }
    void Analyse() override { ++iAnalysed; }
    ProbeSetting GetData(double) override { return setting; }
    bool ApplyProbeSetting(const ProbeSetting&, int, int) override { return false; }
    const ProbeSetting& GetSetting() const override { return setting; }
    void Reset() override { ++iResets; }

    std::atomic<int>* piAlive;
    // Null means that feeds return at once.
    std::atomic<bool>* pbHold = nullptr;
    std::atomic<bool> bInFeed{false};
    ProbeSetting setting;
    std::vector<int> vPieces;
    std::vector<float> vFirst;
    int iAnalysed = 0;
    int iResets = 0;
};

TEST(ProbeMetering, LongFeedsReachProbesInPiecesOfAtMost1024)
{
    // Declared before the metering, so it is still there when the metering destroys its probe at
    // the end of the test.
    std::atomic<int> iAlive{0};
    RecordingProbe* pProbe = nullptr;
    CQuorvelSignalMetering metering(6, 6);
    metering.SetProbeFactory([&](const ProbeSetting&, int, int, const BandDataSource&) {
        auto probe = std::make_unique<RecordingProbe>(&iAlive);
        // A plain pointer taken before ownership passes to the metering; it is valid only while
        // the slot keeps this probe.
        pProbe = probe.get();
        return probe;
    });
    ASSERT_EQ(metering.AddProbe(Grabber()), 0);
    std::vector<float> ramp = Ramp(3000, 0.0f);
    float* apBuffers[1] = {ramp.data()};
    metering.FeedProbes(apBuffers, Configuration::OUTPUT, 1, 3000);
    // 3000 = 1024 + 1024 + 952. The ramp's value equals its sample index, so the first value of
    // each piece shows that the buffer pointers moved on as well.
    EXPECT_EQ(pProbe->vPieces, (std::vector<int>{1024, 1024, 952}));
    EXPECT_EQ(pProbe->vFirst, (std::vector<float>{0, 1024, 2048}));
    EXPECT_EQ(pProbe->iAnalysed, 3) << "each piece is analysed";

    pProbe->vPieces.clear();
    // A feed without buffers follows the same split: 2500 leaves 452 after two full pieces.
    metering.FeedProbesAtPosition(Configuration::SIDECHAIN, 2500);
    EXPECT_EQ(pProbe->vPieces, (std::vector<int>{1024, 1024, 452})) << "the silent feed is not cut short";
}

// One thread is held inside Feed while another destroys the handle. The handle's destructor has to
// block until the feed returns, because deleting the probe earlier would pull it away from under
// the running call.
TEST(ProbeMetering, DestroyingAHandleWaitsForARunningFeed)
{
    std::atomic<int> iAlive{0};
    std::atomic<bool> bHold{true};
    RecordingProbe* pProbe = nullptr;
    CQuorvelSignalMetering remote(6, 6);
    remote.SetProbeFactory([&](const ProbeSetting&, int, int, const BandDataSource&) {
        auto probe = std::make_unique<RecordingProbe>(&iAlive);
        probe->pbHold = &bHold;
        pProbe = probe.get();
        return probe;
    });
    auto handle = std::make_unique<CQuorvelProbeHandle>(&remote, Grabber());
    ASSERT_EQ(handle->GetId(), 0);
    ASSERT_EQ(iAlive.load(), 1);

    std::thread audio([&] {
        std::vector<float> block(64, 0.1f);
        float* apBuffers[1] = {block.data()};
        remote.FeedProbes(apBuffers, Configuration::INPUT, 1, 64);
    });
    // Without this wait the handle could be destroyed before the feed began, and nothing would be
    // tested.
    while (!pProbe->bInFeed.load())
        std::this_thread::yield();
    std::atomic<bool> bReleased{false};
    std::thread control([&] {
        handle.reset();
        bReleased.store(true);
    });
    // Gives the control thread time to reach the destructor. A slow start could let a fault go
    // unnoticed, but cannot make correct code fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // EXPECT and not ASSERT: returning here would destroy two joinable threads, which terminates
    // the program.
    EXPECT_FALSE(bReleased.load());
    EXPECT_EQ(iAlive.load(), 1) << "not deleted while its feed runs";
    // Has to come before the joins, as the audio thread spins until it is cleared and the control
    // thread waits for the audio thread.
    bHold.store(false);
    audio.join();
    control.join();
    EXPECT_EQ(iAlive.load(), 0);
    EXPECT_FALSE(remote.HasProbe(0));
}

// The probe lives in a slot of remote, while own keeps the handle under a map id. Calls on own
// with that id go through the handle to remote, and removing the entry frees the remote slot.
TEST(ProbeMetering, TheProbeMapFilesHandlesFrom12)
{
    CQuorvelSignalMetering own, remote(6, 6);
    UseProbes(own);
    UseProbes(remote);
    const int iId = own.TakeNextMapId();
    ASSERT_EQ(iId, 12);
    own.FileProbeHandle(iId, std::make_unique<CQuorvelProbeHandle>(&remote, Grabber()));
    EXPECT_TRUE(remote.HasProbe(0));

    // Fed through remote, where the probe is, and read below through own.
    FeedBlock(remote, 8);
    const ProbeSetting result = own.GetProbeData(12);
    EXPECT_EQ(result.type(), ProbeSetting::SAMPLE_GRABBER);
    EXPECT_EQ(result.returned_display_points(), 8) << "read through the handle";
    EXPECT_TRUE(own.SetProbe(12, Grabber(3)));
    own.ResetProbe(12);

    // Ids the map does not hold raise the out-of-range error; destroying one
    // answers false.
    EXPECT_THROW(own.GetProbeData(13), std::out_of_range);
    EXPECT_THROW(own.SetProbe(13, Grabber()), std::out_of_range);
    EXPECT_THROW(own.ResetProbe(13), std::out_of_range);
    // Destroying an unknown id is an ordinary false, unlike the three calls above, so it can be
    // repeated without harm.
    EXPECT_FALSE(own.DestroyProbe(13));

    const int iSecond = own.TakeNextMapId();
    own.FileProbeHandle(iSecond, std::make_unique<CQuorvelProbeHandle>(&remote, Grabber()));
    EXPECT_TRUE(remote.HasProbe(1));
    // Returns the iterator after the erased entry, so a loop can erase while walking the map; the
    // entry's own iterator is no longer valid.
    const auto next = own.EraseProbe(own.GetProbeMap().begin());
    ASSERT_NE(next, own.GetProbeMap().end());
    EXPECT_EQ(next->first, iSecond);
    EXPECT_FALSE(remote.HasProbe(0)) << "erasing the entry released its probe";
    // Empties the map before the test ends. This matters because remote, declared after own, is
    // destroyed first, and a handle left in own would then release into a dead object.
    EXPECT_TRUE(own.DestroyProbe(iSecond));
    EXPECT_FALSE(remote.HasProbe(1));
}

// Counts resets at the probe itself, to tell a reset that arrived from one that was merely
// accepted. It comes once through the map id and once through the slot id.
TEST(ProbeMetering, AResetOfAMapIdReachesTheProbeItsHandleHolds)
{
    std::atomic<int> iAlive{0};
    RecordingProbe* pProbe = nullptr;
    CQuorvelSignalMetering remote(6, 6);
    CQuorvelSignalMetering own;  // goes first: its handle releases the remote probe
    remote.SetProbeFactory([&](const ProbeSetting&, int, int, const BandDataSource&) {
        auto probe = std::make_unique<RecordingProbe>(&iAlive);
        pProbe = probe.get();
        return probe;
    });
    const int iId = own.TakeNextMapId();
    own.FileProbeHandle(iId, std::make_unique<CQuorvelProbeHandle>(&remote, Grabber()));
    ASSERT_NE(pProbe, nullptr);
    own.ResetProbe(iId);
    EXPECT_EQ(pProbe->iResets, 1);
    EXPECT_THROW(own.ResetProbe(iId + 1), std::out_of_range);  // no such entry
    // An empty slot is ignored without an exception, in contrast to the unknown map id above.
    remote.ResetProbe(1);     // an empty slot
    EXPECT_EQ(pProbe->iResets, 1);
    remote.ResetProbe(0);
    EXPECT_EQ(pProbe->iResets, 2);
}

// With all six slots taken, the handle is created but gets id -1. Each call on it must then be
// harmless: data of type 0, a refused setting, a reset that does nothing.
TEST(ProbeMetering, AHandleWithoutASlotDoesNothing)
{
    CQuorvelSignalMetering remote;
    UseProbes(remote);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(remote.AddProbe(Grabber()), i);
    {
        CQuorvelProbeHandle handle(&remote, Grabber());
        EXPECT_EQ(handle.GetId(), -1);
        EXPECT_EQ(handle.GetData().type(), 0);
        EXPECT_FALSE(handle.SetSetting(Grabber()));
        handle.Reset();
    }
    // The handle was destroyed at the end of the block above; with id -1 it must not free any
    // slot.
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(remote.HasProbe(i)) << "destroying it released nobody's probe";
}

// Nobody erases the map entry here: the end of the inner scope destroys own, and with it the
// handle, which must free the slot in remote while remote still exists.
TEST(ProbeMetering, AMeteringReleasesItsHandlesFirst)
{
    CQuorvelSignalMetering remote;
    UseProbes(remote);
    {
        CQuorvelSignalMetering own;
        own.FileProbeHandle(own.TakeNextMapId(), std::make_unique<CQuorvelProbeHandle>(&remote, Grabber()));
        EXPECT_TRUE(remote.HasProbe(0));
    }
    EXPECT_FALSE(remote.HasProbe(0));
}

// Installs the factory and check globally before the engine is built, with no UseProbes on the
// engine's own metering. The 64 outputs exist before any feed, which an empty slot would not show,
// and a configuration without channels is refused.
TEST(ProbeMetering, TheInstalledFactoryServesEveryEngine)
{
    InstallQuorvelProbes();
    PluginFormatSettings settings;
    CQuorvelEngine engine(1, &settings, 0);
    ASSERT_EQ(engine.AddProbe(Grabber()), 0);
    EXPECT_EQ(engine.GetProbeData(0).configurations(0).output_size(), 64) << "a real probe sized its outputs";
    ProbeSetting bad = Grabber();
    bad.mutable_configurations(0)->clear_channels();
    EXPECT_EQ(engine.AddProbe(bad), -1) << "and the check came with it";
}

}  // namespace
}  // namespace Quorvel::Probes
