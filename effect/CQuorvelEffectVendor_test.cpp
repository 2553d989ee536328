// The vendor-specific channel through the fake host: gates, hub envelopes,
// messages out through opcode 35, the hand-over of events and transport, and
// the NKS effect built directly (no factory creates it).
#include "effect/CQuorvelEffectVendor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Quorvel.Command.Plugin.SetupStreamingGUI.pb.h"
#include "Quorvel.Command.Plugin.CloseStreamingGUI.pb.h"
#include "Quorvel.Command.Plugin.PresetChanged.pb.h"
#include "Quorvel.Command.Plugin.SetDefaultValuesFromChunk.pb.h"
#include "Quorvel.Command.Plugin.pb.h"
#include "effect/CQuorvelEffectNKS.h"
#include "effect/CQuorvelEffectVST.h"
#include "core/HubWake.h"
#include "effect/testing/EffectEntry.h"
#include "effect/testing/PassThroughEffectModel.h"
#include "engine/CQuorvelEngine.h"
#include "protocol/src/MessageHelpers.h"
#include "state/CQuorvelModelChunkAccess.h"
#include "tools/testhost/FakeVstHost.h"

// Declared here because the fixture hands the plug-in's entry to the fake host as a function
// pointer. The C linkage has to match the definition, or the test does not link.
extern "C" Vst2::AEffect* VSTPluginMain(Vst2::HostCallback audioMaster);

using namespace Vst2;
using Quorvel::CQuorvelVendorChannel;
using QuorvelTest::FakeVstHost;
using QuorvelEffectTest::MakerHostEntry;
using QuorvelEffectTest::Object;

namespace {

// The answer several requests give once they are handled. Others answer 0, 1 or a value of their
// own, so each check names the one it expects.
constexpr IntPtr kBeef = 0xBEEF;
// Has the signature of a plug-in entry, so the fake host can create the NKS effect in the same way
// as the ordinary one. It takes default format settings and a single engine.
AEffect* NksEntry(HostCallback host) {
    PluginFormatSettings settings;
    return (new CQuorvelEffectNKS(host, 1, CreateSingleEngine(0, &settings, 0), &settings))->getAeffect();
}

// Vectors 0 to 3 are the inputs, 4 and 5 the outputs, all filled with 0.25. The pointer arrays
// lead into data, so a copied Buffers would still point at the samples of the first one.
struct Buffers {
    explicit Buffers(int n) : data(8, std::vector<float>(n, 0.25f)) {
        for (int c = 0; c < 4; ++c) {
            in[c] = data[c].data();
            if (c < 2)
                out[c] = data[4 + c].data();
        }
    }
    std::vector<std::vector<float>> data;
    float* in[4] = {};
    float* out[2] = {};
};

class EffectVendor : public ::testing::Test {
protected:
    void SetUp() override {
        // The holder factory belongs to the whole process and not to one engine. It has to be in
        // place before a test calls host.Create(), and TearDown removes it so that the next suite
        // does not inherit it.
        CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_EffectPassThrough::Create);
        host.UseEntry(&VSTPluginMain);
    }
    void TearDown() override { CQuorvelEngine::SetModelHolderFactory(nullptr); }

    // Goes through the effect's dispatcher with effVendorSpecific, the way a host does, so the
    // effect's own override is tested along with the channel.
    IntPtr Vendor(AEffect* e, Int32 index, IntPtr value = 0, void* ptr = nullptr, float opt = 0.0f) {
        return host.Dispatch(e, effVendorSpecific, index, value, ptr, opt);
    }
    // The byte count travels in value and the bytes in ptr. The local string keeps them alive
    // until the call returns.
    IntPtr SendEnvelope(AEffect* e, const Quorvel::Interface::Hub::Message& envelope) {
        std::string bytes = envelope.SerializeAsString();
        return Vendor(e, CQuorvelVendorChannel::kHubMessage, static_cast<IntPtr>(bytes.size()), bytes.data());
    }
    // A failed assertion in here leaves only this helper; the calling test goes on and then fails
    // at its own checks.
    void AskForExtensions(AEffect* e) {
        ASSERT_EQ(host.Dispatch(e, effCanDo, 0, 0, const_cast<char*>("hasQuorvelExtensions")), 1);
    }

    FakeVstHost host;
};

// Runs each index once before the question, expecting no effect, and then a selection of them
// after it, expecting real answers.
TEST_F(EffectVendor, EveryGatedIndexWaitsForTheExtensionsQuestion) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    // -5978 and -5959 are absent because they work without the question; the tests for hub
    // envelopes and chunk snapshots below rely on that.
    const Int32 kGated[] = {-5999, -5998, -5997, -5995, -5994, -5993, -5992, -5991, -5990, -5989,
                            -5988, -5987, -5985, -5984, -5983, -5982, -5981, -5980, -5973};
    for (Int32 index : kGated) {
        alignas(8) char buffer[256];
        // The pattern makes a write visible. An answer of 0 alone would not prove a closed gate,
        // because a handled request may answer 0 too, as -5982 does further down.
        std::memset(buffer, 0x55, sizeof buffer);
        buffer[0] = 0;  // an empty text for -5982
        EXPECT_EQ(Vendor(e, index, 16, buffer, 0.75f), 0) << index;
        EXPECT_EQ(buffer[1], 0x55) << index;
    }
    AskForExtensions(e);
    // A start value the meter is not expected to report, so the second check shows that the call
    // wrote through the pointer.
    float meter = -9.0f;
    EXPECT_EQ(Vendor(e, -5999, 0, &meter), kBeef);
    EXPECT_NE(meter, -9.0f);
    EXPECT_EQ(Vendor(e, -5989, CQuorvelAmp_EffectPassThrough::kRatio), 5);
    EXPECT_EQ(Vendor(e, -5988, CQuorvelAmp_EffectPassThrough::kMode), 1);
    EXPECT_EQ(Vendor(e, -5983), 1);  // the sidechain setting is on by default
    char build[64] = {};
    EXPECT_EQ(Vendor(e, -5981, sizeof build, build), kBeef);
    EXPECT_STREQ(build, CQuorvelVendorChannel::kBuildText);
    char product[128] = {};
    EXPECT_EQ(Vendor(e, -5980, sizeof product, product), 1);
    EXPECT_EQ(std::string(product), CQuorvelVendorChannel::ProductText());
    host.Close(e);
}

// These requests have a gate of their own: the first call has to leave "x" in place, and the same
// call has to work after hasCockosExtensions was asked.
TEST_F(EffectVendor, CockosExtensionsWaitForTheirQuestion) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    char text[CQuorvelVendorChannel::kCockosTextSize] = "x";
    EXPECT_EQ(Vendor(e, 7, CQuorvelAmp_EffectPassThrough::kThreshold, text, 0.5f), 0);
    EXPECT_STREQ(text, "x");
    host.Dispatch(e, effCanDo, 0, 0, const_cast<char*>("hasCockosExtensions"));
    EXPECT_EQ(Vendor(e, 7, CQuorvelAmp_EffectPassThrough::kThreshold, text, 0.5f), kBeef);
    // The expected text comes from the engine for the same value, 0.5, so the test does not depend
    // on how the model words its display.
    EXPECT_EQ(std::string(text), Object(e)->GetEngine()->GetParameterDisplayForValue(
                                     CQuorvelAmp_EffectPassThrough::kThreshold, 255, 0.5f));
    EXPECT_EQ(Vendor(e, 27, CQuorvelAmp_EffectPassThrough::kThreshold, text), kBeef);
    host.Close(e);
}

// The answer is 0 for good, broken and unknown messages alike, so it cannot tell whether a command
// was carried out. That is read from the streaming flag and from the host's message list.
TEST_F(EffectVendor, HubEnvelopesAlwaysAnswerZero) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    using namespace Quorvel::Command::Plugin;
    std::string notify = Quorvel::Protocol::MakeEnvelope(HubNotify()).SerializeAsString();
    // First a length without bytes, then bytes with a length of 0. Neither may be read as a
    // message.
    EXPECT_EQ(Vendor(e, -5978, static_cast<IntPtr>(notify.size()), nullptr), 0);
    EXPECT_EQ(Vendor(e, -5978, 0, notify.data()), 0);
    char garbage[] = {'\x0a', '\x7f'};
    EXPECT_EQ(Vendor(e, -5978, sizeof garbage, garbage), 0);
    EXPECT_EQ(SendEnvelope(e, Quorvel::Protocol::MakeEnvelope(HubNotify())), 0);
    EXPECT_EQ(SendEnvelope(e, Quorvel::Protocol::MakeEnvelope(LoadPreset())), 0);

    EXPECT_EQ(SendEnvelope(e, Quorvel::Protocol::MakeEnvelope(SetupStreaminGUI())), 0);
    // The repeated command meets an open display and is dropped by SetupStreamingGui. The close
    // command below then clears the flag, which would let a later set-up through.
    EXPECT_EQ(SendEnvelope(e, Quorvel::Protocol::MakeEnvelope(SetupStreaminGUI())), 0);
    EXPECT_TRUE(Object(e)->IsStreamingGuiOpen());
    EXPECT_EQ(SendEnvelope(e, Quorvel::Protocol::MakeEnvelope(CloseStreamingGUI())), 0);
    EXPECT_FALSE(Object(e)->IsStreamingGuiOpen());
    // Nothing of these was for the host.
    EXPECT_TRUE(host.VendorMessages().empty());
    host.Close(e);
}

TEST_F(EffectVendor, StatusTextCustomNamesAndParameterFromTheHostApplication) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    AskForExtensions(e);
    CQuorvelEffect* effect = Object(e);
    char status[] = "Loading";
    {
        // The first preset scan's notices on the main queue set the preset
        // request meanwhile: read under the instance lock, as they write.
        std::lock_guard lock(effect->GetInstanceLock());
        // The 0 is the value of the status-text flag and not a sign of failure, so the text itself
        // is read back separately.
        EXPECT_EQ(Vendor(e, -5982, 0, status), 0);  // the model's status-text flag
        EXPECT_EQ(effect->GetStatusText(), "Loading");
        EXPECT_EQ(effect->GetPresetRequest(), 30);
    }

    const char* names[] = {"A", "B"};
    // The channel receives this as a bare pointer, so the order and width of the members are the
    // contract: the name array, eight bytes, then the count.
    struct {
        const char* const* names;
        std::int64_t pad;
        std::int32_t count;
    } record{names, 0, 2};
    EXPECT_EQ(Vendor(e, -5976, 0, &record), 0);
    // The answer is a character pointer carried in an integer. It leads into the list the effect
    // keeps until the next request for names, so it is compared at once.
    EXPECT_STREQ(reinterpret_cast<const char*>(Vendor(e, -5975, 1)), "B");
    // Index 7 lies beyond the two names and falls back to the first one.
    EXPECT_STREQ(reinterpret_cast<const char*>(Vendor(e, -5975, 7)), "A");

    // A change from inside the plug-in: automated, so the host hears of it.
    host.ClearRecords();
    // An accepted change answers 0 just as the refused ones below do; the automation record is
    // what proves it took place.
    EXPECT_EQ(Vendor(e, -5971, CQuorvelAmp_EffectPassThrough::kThreshold, nullptr, 0.25f), 0);
    ASSERT_EQ(host.Automation().size(), 1u);
    EXPECT_EQ(host.Automation()[0].index, CQuorvelAmp_EffectPassThrough::kThreshold);
    EXPECT_FLOAT_EQ(host.Automation()[0].value, 0.25f);
    // An index outside the parameters is refused.
    EXPECT_EQ(Vendor(e, -5971, 4000, nullptr, 0.25f), 0);
    EXPECT_EQ(Vendor(e, -5971, -1, nullptr, 0.25f), 0);
    // Nor is one that only its low 32 bits would bring inside.
    EXPECT_EQ(Vendor(e, -5971, (IntPtr(1) << 32) + CQuorvelAmp_EffectPassThrough::kThreshold, nullptr, 0.5f), 0);
    // Still the single record from the accepted change, so none of the three refused calls reached
    // a parameter. With its upper half cut off, the last index would have become the threshold's
    // and added a second record.
    EXPECT_EQ(host.Automation().size(), 1u);
    host.Close(e);
}

// The host lends its transport record for one block. The effect must drop the pointer afterwards,
// because the host may have released that memory by the next block.
TEST_F(EffectVendor, TransportRecordIsWrittenOnlyInTheBlockItWasHandedFor) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    AskForExtensions(e);
    host.Dispatch(e, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    host.Dispatch(e, effMainsChanged, 0, 1);
    alignas(8) unsigned char transport[512] = {};
    Buffers b(64);
    // Handed over before the block, since processing is what picks the pointer up.
    EXPECT_EQ(Vendor(e, -5992, 0, transport), kBeef);
    e->processReplacing(e, b.in, b.out, 64);
    std::int32_t samplesLeft = 0;
    // Copied out byte by byte instead of through a cast pointer, which keeps the read clear of the
    // aliasing rules for the byte array.
    std::memcpy(&samplesLeft, transport + 252, sizeof samplesLeft);
    EXPECT_GT(samplesLeft, 0);  // the block driver reported into it

    // Cleared after the first block, so any byte that is not zero after the second one must come
    // from a late write.
    std::memset(transport, 0, sizeof transport);
    e->processReplacing(e, b.in, b.out, 64);
    for (unsigned char byte : transport)
        ASSERT_EQ(byte, 0);  // never written after its block
    host.Close(e);
}

TEST_F(EffectVendor, MessagesGoOutThroughOpcode35InHostModeFive) {
    // Set before host.Create(), because the factory asks for vendor and product while it builds
    // the effect and chooses the host mode from the answers.
    host.answers.vendor = "Quorvel";
    host.answers.product = "Pultavo Studio";
    host.UseEntry(&MakerHostEntry);
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    CQuorvelEffect* effect = Object(e);
    ASSERT_EQ(effect->GetFormatSettings().m_iHostMode, 5);
    // Drops whatever was recorded during creation, so that the count of one below covers this send
    // alone.
    host.ClearRecords();

    const Quorvel::Interface::Hub::Message notify = MakeHubNotifyEnvelope();
    EXPECT_EQ(effect->SendToCompanionApplication(notify), 1);  // the host's answer
    const auto messages = host.VendorMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].index, 0);
    Quorvel::Interface::Hub::Message received;
    ASSERT_TRUE(received.ParseFromArray(messages[0].bytes.data(), static_cast<int>(messages[0].bytes.size())));
    EXPECT_TRUE(Quorvel::Protocol::PayloadIs<Quorvel::Command::Plugin::HubNotify>(received));

    // A post from another thread wakes the hub with a HubNotify to the host
    // application, which hands it back; the hub then drains on that calling thread.
    host.ClearRecords();
    std::vector<std::int64_t> seen;
    std::vector<std::thread::id> threads;
    // Other messages may pass through the hub as well, so the handler records only envelopes with
    // function id 77. It also notes the thread, which is what the test is about.
    HubRegistrationPtr registration = effect->GetHub()->RegisterHandler([&](HubMessage* message, CQuorvelModel*) {
        auto* envelope = dynamic_cast<Quorvel::Interface::Hub::Message*>(HubMessagePayload(message));
        if (envelope && envelope->function_id() == 77) {
            seen.push_back(envelope->function_id());
            threads.push_back(std::this_thread::get_id());
        }
        return true;
    });
    std::thread poster([&] {
        HubMessage message(std::make_unique<Quorvel::Interface::Hub::Message>(
            Quorvel::Protocol::MakeEnvelope(Quorvel::Command::Plugin::PresetChanged(), 77)));
        effect->GetHub()->PostOrDispatch(&message, 1);
    });
    // Joined before seen is read: the post is finished by then and no other thread touches the
    // vectors. An empty list shows that the posting thread did not dispatch the message itself.
    poster.join();
    EXPECT_TRUE(seen.empty());
    const auto wakes = host.VendorMessages();
    ASSERT_EQ(wakes.size(), 1u);
    EXPECT_EQ(wakes[0].index, 0);
    // The request takes a writable pointer, so the recorded bytes are copied into a buffer of the
    // test's own before they go back.
    std::vector<char> back(wakes[0].bytes.begin(), wakes[0].bytes.end());
    EXPECT_EQ(Vendor(e, -5978, static_cast<IntPtr>(back.size()), back.data()), 0);
    EXPECT_EQ(seen, std::vector<std::int64_t>{77});
    // One entry, equal to the test's own thread: the message posted by the other thread was
    // handled inside the Vendor call above.
    EXPECT_EQ(threads, std::vector<std::thread::id>{std::this_thread::get_id()});
    // The handler refers to local vectors, so it is taken off the hub before the effect is closed.
    registration.reset();

    // A message with nothing to send is not sent.
    host.ClearRecords();
    // An empty message serialises to no bytes at all, and SendToCompanionApplication then returns
    // -1 without calling the host.
    EXPECT_EQ(effect->SendToCompanionApplication(Quorvel::Interface::Hub::Message()), -1);
    EXPECT_TRUE(host.VendorMessages().empty());
    host.Close(e);
}

// The effect's state as the host keeps it.
std::string ChunkOf(CQuorvelEffect& effect) {
    std::string keep;
    void* data = nullptr;
    const std::int32_t size = GetChunkForHost(effect, keep, &data);
    // Copied while keep still exists. A size of zero or less gives an empty string, which the
    // callers rule out before they use the chunk.
    return size > 0 ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
}

// The chunk is taken with the threshold at 0.8 and compared twice: it matches at first, and no
// longer does once the live value has moved to 0.2.
TEST_F(EffectVendor, ChunkSnapshotIsComparedWithThePresentState) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    CQuorvelEffect* effect = Object(e);
    e->setParameter(e, CQuorvelAmp_EffectPassThrough::kThreshold, 0.8f);
    std::string chunk = ChunkOf(*effect);
    ASSERT_FALSE(chunk.empty());
    EXPECT_EQ(Vendor(e, -5959, static_cast<IntPtr>(chunk.size()), chunk.data(), 1.0f), 1);
    e->setParameter(e, CQuorvelAmp_EffectPassThrough::kThreshold, 0.2f);
    EXPECT_EQ(Vendor(e, -5959, static_cast<IntPtr>(chunk.size()), chunk.data(), 1.0f), 0);

    // Half a chunk, a null pointer and a negative length are each answered with 0, the same answer
    // as for a state that differs.
    std::string cut = chunk.substr(0, chunk.size() / 2);
    EXPECT_EQ(Vendor(e, -5959, static_cast<IntPtr>(cut.size()), cut.data()), 0);
    EXPECT_EQ(Vendor(e, -5959, static_cast<IntPtr>(chunk.size()), nullptr), 0);
    EXPECT_EQ(Vendor(e, -5959, -1, chunk.data()), 0);
    host.Close(e);
}

// The host application's "take default values from this chunk": the chunk's
// values become what a reset goes back to; the sound, the bypass and the undo
// history stay as they are.
TEST_F(EffectVendor, DefaultValuesFromAChunkChangeOnlyTheDefaults) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    CQuorvelEffect* effect = Object(e);
    constexpr Int32 kThreshold = CQuorvelAmp_EffectPassThrough::kThreshold;
    // The chunk is saved with 0.9 and bypass on, then the live state moves to 0.1 and bypass off.
    // Anything that leaked from the chunk into the live state would show in the checks below.
    e->setParameter(e, kThreshold, 0.9f);
    effect->SetBypass(true);
    const std::string chunk = ChunkOf(*effect);
    ASSERT_FALSE(chunk.empty());
    e->setParameter(e, kThreshold, 0.1f);
    effect->SetBypass(false);
    const float fOldDefault = effect->GetDefaultValue(kThreshold);
    // The old default has to be clearly different from 0.9, or the later comparison would pass
    // without any change having been made.
    ASSERT_GT(std::fabs(fOldDefault - 0.9f), 0.05f);
    const std::int32_t iUndoSize = effect->GetUndoHistorySize();

    Quorvel::Command::Plugin::SetDefaultValuesFromChunk command;
    command.set_plugin_chunk(chunk.substr(0, chunk.size() - 3));  // damaged: nothing taken
    EXPECT_EQ(SendEnvelope(e, Quorvel::Protocol::MakeEnvelope(command)), 0);
    EXPECT_FLOAT_EQ(effect->GetDefaultValue(kThreshold), fOldDefault);

    command.set_plugin_chunk(chunk);
    EXPECT_EQ(SendEnvelope(e, Quorvel::Protocol::MakeEnvelope(command)), 0);
    // The tolerance of 0.011 is far wider than the 1e-6 for the live value, yet it still separates
    // the new default from the old one, which lies more than 0.05 away.
    EXPECT_NEAR(effect->GetDefaultValue(kThreshold), 0.9f, 0.011f);
    EXPECT_NEAR(e->getParameter(e, kThreshold), 0.1f, 1e-6f) << "the live value stays";
    EXPECT_FALSE(effect->GetBypass());
    EXPECT_EQ(effect->GetUndoHistorySize(), iUndoSize);

    // A reset asked for by the host application now goes to the chunk's value.
    AskForExtensions(e);
    // -1 is the marker for no value: SetParameterFromHostApplication passes it on unchanged, and
    // the parameter goes to its default.
    Vendor(e, CQuorvelVendorChannel::kSetParameter, kThreshold, nullptr, -1.0f);
    EXPECT_NEAR(e->getParameter(e, kThreshold), 0.9f, 0.011f);
    host.Close(e);
}

// --- NKS ------------------------------------------------------------------------------

Int32 Nks(Int32 tag, Int32 property) { return static_cast<Int32>((static_cast<std::uint32_t>(tag) << 16) | property); }

TEST_F(EffectVendor, NksEffectAnswersItsQueriesAndLeavesTheRestToTheChannel) {
    // Replaces the entry that SetUp chose, and so has to come before host.Create().
    host.UseEntry(&NksEntry);
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->numParams, CQuorvelAmp_EffectPassThrough::kParamCount + 1);
    EXPECT_EQ(host.Dispatch(e, effCanDo, 0, 0, const_cast<char*>("NKSCallbacks")), 1);
    EXPECT_EQ(host.Dispatch(e, effCanDo, 0, 0, const_cast<char*>("bypass")), 1);

    // One query and its expected result. Tag and property are packed into one index, the tag in
    // the upper 16 bits: 0x4E49 with 12 gives 0x4E49000C.
    struct Case {
        Int32 tag, property;
        IntPtr value;
        bool withPtr;
        IntPtr answer;
        std::int64_t written;  // first eight bytes after the call, from a zeroed buffer
        int flag;              // byte 8, -1: not looked at
    };
    const Case kCases[] = {
        {0x4E49, 12, 0, true, 1, 1, -1},
        {0x4E49, 13, 0, true, 1, 0, -1},
        {0x4E49, 28, 0, false, 1, 0, -1},
        {0x4E49, 32, 0, true, 1, 1, -1},
        {0x6E69, 13, 4, true, 1, 0, -1},
        {0x6E69, 32, 8, true, 1, 0, -1},
        {0x4E69, 12, 0, true, 1, 4, 0},
        {0x4E69, 13, 0, true, 1, 4, 1},
        {0x4E69, 28, 0, false, 1, 0, -1},
        {0x4E69, 32, 0, true, 1, 8, 1},
        // Conditions that fail go to the base channel, which knows none of these.
        {0x4E49, 12, 0, false, 0, 0, -1},
        {0x6E69, 13, 8, true, 0, 0, -1},
        {0x4E49, 99, 0, true, 0, 0, -1},
    };
    for (const Case& c : kCases) {
        alignas(8) unsigned char buffer[16] = {};
        // Byte 8 starts as 0x55, so a flag expected to be 0 must really have been written and
        // cannot be left over from the zeroed buffer.
        buffer[8] = 0x55;
        const IntPtr answer = Vendor(e, Nks(c.tag, c.property), c.value, c.withPtr ? buffer : nullptr);
        EXPECT_EQ(answer, c.answer) << std::hex << c.tag << " " << std::dec << c.property;
        std::int64_t written = 0;
        std::memcpy(&written, buffer, sizeof written);
        // For these two queries only the low 32 bits are compared; whatever lies in the upper half
        // is not part of the check.
        if (c.tag == 0x4E49 && (c.property == 12 || c.property == 13))
            written = static_cast<std::int32_t>(written);
        EXPECT_EQ(written, c.written) << std::hex << c.tag << " " << std::dec << c.property;
        if (c.flag >= 0) {
            EXPECT_EQ(buffer[8], c.flag) << c.property;
        }
    }
    // The base channel is still there behind it.
    EXPECT_EQ(Vendor(e, CQuorvelVendorChannel::kGainDifferenceDefault), 0);
    EXPECT_EQ(Vendor(e, CQuorvelVendorChannel::kGetLatency), 0);

    // Starts with text, so the empty result below shows that the effect cleared the label and did
    // not merely leave it alone.
    char label[16] = "dB";
    host.Dispatch(e, effGetParamLabel, CQuorvelAmp_EffectPassThrough::kThreshold, 0, label);
    EXPECT_STREQ(label, "");
    // Both chunk calls arrive with a null pointer, the second with a length of 4 as well, and both
    // are answered with 0.
    EXPECT_EQ(host.Dispatch(e, effGetChunk, 0, 0, nullptr), 0);
    EXPECT_EQ(host.Dispatch(e, effSetChunk, 0, 4, nullptr), 0);
    host.Close(e);
}

}  // namespace
