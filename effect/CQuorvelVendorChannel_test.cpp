/*
 * Drives the vendor channel through Dispatch as a host would and checks three things: the answer,
 * the caller's memory and the calls that reach the owner. The fixture joins a channel to an owner
 * that logs what it is told and lends out a real engine, so engine answers are compared with the
 * engine's own. Gates start closed, and a test opens the one it needs first. Hub commands are
 * serialised, sent in as counted bytes and read back from the owner's log or its list of posted
 * envelopes. Two tests bring in threads: one races hand-overs against a block loop, the other
 * sends a wake notice round through the host.
 */
#include "effect/CQuorvelVendorChannel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Quorvel.Command.Plugin.LinkParameterToHostPlugin.pb.h"
#include "Quorvel.Command.Plugin.SetDefaultValuesFromChunk.pb.h"
#include "Quorvel.Command.Plugin.CloseStreamingGUI.pb.h"
#include "Quorvel.Command.Plugin.SetupStreamingGUI.pb.h"
#include "Quorvel.Command.Plugin.pb.h"
#include "Quorvel.Data.Test.pb.h"
#include "core/HubWake.h"
#include "engine/CQuorvelEngine.h"
#include "engine/testing/SyntheticModel.h"
#include "protocol/src/MessageHelpers.h"

namespace {

using Quorvel::CQuorvelVendorChannel;
using Quorvel::IQuorvelVendorChannelOwner;
using Envelope = Quorvel::Interface::Hub::Message;
using namespace Quorvel::Command::Plugin;

// Written out instead of taken from kHandled, so changing the constant in the header fails these
// tests; hosts compare against the number itself.
constexpr std::intptr_t kBeef = 0xBEEF;

// The effect and its model as the channel sees them, recording every call;
// the engine is a real one over the synthetic model.
class FakeOwner : public IQuorvelVendorChannelOwner
{
public:
    FakeOwner()
    {
        // The factory is static state of the engine class, so it goes in before the engine is
        // built and stays until the engine is gone.
        CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_Synthetic::Create);
        m_upEngine = std::make_unique<CQuorvelEngine>(0, &m_Settings, 0);
        m_upEngine->SetChannelCounts(2, 2);
        m_upEngine->SetSampleRate(48000);
    }
    ~FakeOwner() override
    {
        // Reset by hand because members are destroyed after this body runs; without it the engine
        // would still be alive when the factory is taken away.
        m_upEngine.reset();
        CQuorvelEngine::SetModelHolderFactory(nullptr);
    }

    bool HasHostQuorvelExtensions() const override { return m_bQuorvel; }
    bool HasHostCockosExtensions() const override { return m_bCockos; }
    // Effect and model share one engine here. The flag hides it from both getters without
    // destroying it, so a test can take the engine away halfway through and still compare against
    // m_upEngine.
    CQuorvelEngine* GetEffectEngine() override { return m_bNoEngine ? nullptr : m_upEngine.get(); }
    CQuorvelEngine* GetModelEngine() override { return m_bNoEngine ? nullptr : m_upEngine.get(); }
    std::int32_t HostSlotToParameter(std::int32_t iHostIndex) override
    {
        // Identity unless a test remaps the index, so tests that leave the map empty can pass
        // parameter numbers straight in. A mapped value of -1 means the host index has no
        // parameter.
        const auto it = m_mapHostSlots.find(iHostIndex);
        return it != m_mapHostSlots.end() ? it->second : iHostIndex;
    }
    Quorvel::CQuorvelExtendedProcessInput& GetExtendedProcessInput() override { return m_Input; }
    bool IsSidechainEnabled() override { return m_bSidechain; }
    bool SetStatusText(const std::string& sText) override
    {
        m_vCalls.push_back("status:" + sText);
        // Fixed at true; this is where the answer 1 for kSetStatusText in the gate table comes
        // from.
        return true;
    }
    void SetCustomNames(const std::vector<std::string>& vNames) override { m_vNames = vNames; }
    // Hands out the stored vector by reference, as the interface demands: the pointer answered for
    // -5975 points into these strings and holds until the names are next changed.
    const std::vector<std::string>& GetCustomNames() const override { return m_vNames; }
    void SetParameterFromHostApplication(std::int32_t iIndex, float fValue) override
    {
        // std::to_string prints six decimals, so index 2 with 0.75 is logged as "set:2=0.750000";
        // expectations have to be built the same way.
        m_vCalls.push_back("set:" + std::to_string(iIndex) + "=" + std::to_string(fValue));
    }
    bool ChunkSnapshotMatchesState(const std::string& sChunk, bool bFlag) override
    {
        // The log keeps chunk and flag, while the result depends on the chunk alone: "same"
        // matches, anything else differs.
        m_vCalls.push_back("compare:" + sChunk + (bFlag ? ":1" : ":0"));
        return sChunk == "same";
    }
    void DrainHub() override
    {
        m_vCalls.push_back("drain");
        // Tested first because calling an empty std::function throws std::bad_function_call, and
        // the tests without a hub leave it empty.
        if (m_pDrain)
            m_pDrain();
    }
    void EnablePresetManager() override { m_vCalls.push_back("presets"); }
    void SetAvailableParameters(std::map<std::int32_t, std::string> mapNames, bool bAddNewOption,
                                std::map<std::int32_t, LinkedMacro> mapLinked) override
    {
        m_vCalls.push_back("available");
        m_mapNames = std::move(mapNames);
        m_bAddNewOption = bAddNewOption;
        m_mapLinked = std::move(mapLinked);
    }
    void SetDefaultValuesFromChunk(const std::string& sChunk) override { m_vCalls.push_back("defaults:" + sChunk); }
    void SetStreamingGuiOpen(bool bOpen) override { m_vCalls.push_back(bOpen ? "stream:on" : "stream:off"); }
    void PostToHub(std::unique_ptr<Envelope> upEnvelope) override
    {
        // Throws before anything is recorded, so a failed post leaves neither a log entry nor an
        // envelope.
        if (m_bThrowOnPost)
            throw std::runtime_error("hub gone");
        m_vCalls.push_back("post");
        // Ownership moves in here, so a test can still inspect the envelope after Dispatch has
        // returned and the sender's bytes are gone.
        m_vPosted.push_back(std::move(upEnvelope));
    }

    // Declared ahead of the engine, which is given its address: members are destroyed in reverse
    // order, so the settings outlast the engine.
    PluginFormatSettings m_Settings;
    std::unique_ptr<CQuorvelEngine> m_upEngine;
    Quorvel::CQuorvelExtendedProcessInput m_Input;
    // Both gates start closed. A test of a gated index must set the matching flag, or it sees the
    // 0 of the gate instead of the answer it is after.
    bool m_bQuorvel = false;
    bool m_bCockos = false;
    std::map<std::int32_t, std::int32_t> m_mapHostSlots;  // host index -> parameter where they differ
    bool m_bNoEngine = false;
    bool m_bSidechain = true;
    bool m_bThrowOnPost = false;
    std::vector<std::string> m_vNames{std::string(), std::string()};
    std::vector<std::string> m_vCalls;
    std::vector<std::unique_ptr<Envelope>> m_vPosted;
    std::map<std::int32_t, std::string> m_mapNames;
    bool m_bAddNewOption = false;
    std::map<std::int32_t, LinkedMacro> m_mapLinked;
    std::function<void()> m_pDrain;
};

// GoogleTest builds a new fixture for each test, so flags, log and engine state do not carry over
// from one test to the next.
class VendorChannel : public ::testing::Test
{
protected:
    std::intptr_t Call(std::int32_t iIndex, std::intptr_t iValue = 0, void* pPtr = nullptr, float fOpt = 0.0f)
    {
        return m_Channel.Dispatch(iIndex, iValue, pPtr, fOpt);
    }
    std::intptr_t SendEnvelope(const Envelope& envelope)
    {
        // The bytes are copied into a writable vector because Dispatch takes a non-const pointer.
        // The vector dies when this helper returns, so whatever the owner keeps must have been
        // parsed or copied by then.
        const std::string sBytes = envelope.SerializeAsString();
        std::vector<char> vBytes(sBytes.begin(), sBytes.end());
        return Call(CQuorvelVendorChannel::kHubMessage, static_cast<std::intptr_t>(vBytes.size()), vBytes.data());
    }
    template <typename T>
    std::intptr_t SendCommand(const T& command)
    {
        // The 7 becomes the envelope's function_id. A test that cares about the id builds its own
        // envelope and uses SendEnvelope.
        return SendEnvelope(Quorvel::Protocol::MakeEnvelope(command, 7));
    }

    // Must stay above the channel, which keeps a reference to it: the owner is then built first
    // and destroyed last.
    FakeOwner m_Owner;
    CQuorvelVendorChannel m_Channel{m_Owner};
};

// Every index gated on "hasQuorvelExtensions", with arguments that make it act.
struct GatedCase
{
    // An index may fill several rows when its answer depends on the argument, as kGetParameterKind
    // does: 1 for the mode parameter, 0 for gain.
    std::int32_t iIndex;
    std::intptr_t iValue;
    float fOpt;
    std::intptr_t iAnswer;  // once the gate is open
};

TEST_F(VendorChannel, GatedIndexesAnswerZeroAndWriteNothingUntilTheHostHasTheExtensions)
{
    // Runs the same rows with the gate closed and then open. The second pass shows that the
    // arguments really do lead to an answer, so a 0 in the first pass comes from the gate and not
    // from a bad argument. kPostModelEvent answers 0 in both states.
    const GatedCase kCases[] = {
        {CQuorvelVendorChannel::kGetMeterValue, 0, 0.0f, kBeef},
        {CQuorvelVendorChannel::kSetMeterValue, 0, 0.5f, kBeef},
        {CQuorvelVendorChannel::kIsEnabled, 0, 0.0f, 1},
        {CQuorvelVendorChannel::kSetEvents, 3, 0.0f, kBeef},
        {CQuorvelVendorChannel::kSetTransport, 0, 0.0f, kBeef},
        {CQuorvelVendorChannel::kSetFlagArrayA, 0, 0.0f, kBeef},
        {CQuorvelVendorChannel::kSetFlagArrayB, 0, 0.0f, kBeef},
        {CQuorvelVendorChannel::kGetParameterSteps, CQuorvelAmp_Synthetic::kParamMode, 0.0f, 6},
        {CQuorvelVendorChannel::kGetParameterKind, CQuorvelAmp_Synthetic::kParamMode, 0.0f, 1},
        {CQuorvelVendorChannel::kGetParameterKind, CQuorvelAmp_Synthetic::kParamGain, 0.0f, 0},
        {CQuorvelVendorChannel::kPostModelEvent, 4, 0.25f, 0},
        {CQuorvelVendorChannel::kPlainToNormalised, 0, 0.5f, kBeef},
        {CQuorvelVendorChannel::kNormalisedToPlain, 0, 0.5f, kBeef},
        {CQuorvelVendorChannel::kGetSidechainFlag, 0, 0.0f, 1},
        {CQuorvelVendorChannel::kSetStatusText, 0, 0.0f, 1},
        {CQuorvelVendorChannel::kGetBuildText, 8, 0.0f, kBeef},
        {CQuorvelVendorChannel::kGetProductText, 128, 0.0f, 1},
        {CQuorvelVendorChannel::kSetModelInt, 2, 0.0f, kBeef},
    };
    for (bool bOpen : {false, true}) {
        m_Owner.m_bQuorvel = bOpen;
        for (const GatedCase& c : kCases) {
            m_Owner.m_vCalls.clear();
            // One buffer serves as float, text, list and flag array in turn, hence the alignment.
            // Its 128 bytes cover the largest size a row states, the 128 of kGetProductText.
            alignas(8) char buffer[128];
            std::memset(buffer, 0x5A, sizeof buffer);
            // Gives the indexes that read text a terminated string, and gives the closed pass a
            // known content to compare with.
            std::strcpy(buffer, "text");
            const std::intptr_t iAnswer = Call(c.iIndex, c.iValue, buffer, c.fOpt);
            // Drops the event list and transport just handed over: they point at this iteration's
            // buffer, which is about to go out of scope.
            m_Owner.m_Input.TakeForBlock();
            if (!bOpen) {
                EXPECT_EQ(iAnswer, 0) << c.iIndex;
                // The comparison runs up to the terminator, so it covers the first five bytes,
                // where a float or a text would land.
                EXPECT_STREQ(buffer, "text") << c.iIndex;
                EXPECT_TRUE(m_Owner.m_vCalls.empty()) << c.iIndex;
            } else {
                EXPECT_EQ(iAnswer, c.iAnswer) << c.iIndex;
            }
        }
    }
    // The flag arrays handed over above were the test's buffer; give the model its own back.
    m_Owner.m_upEngine->SetFlagArrayA(nullptr);
    m_Owner.m_upEngine->SetFlagArrayB(nullptr);
}

TEST_F(VendorChannel, MeterValueIsWrittenToTheCallersFloat)
{
    m_Owner.m_bQuorvel = true;
    // A start value the meter is not expected to show, so an answer of 0xBEEF without a write is
    // caught by the comparison below.
    float fMeter = -9.0f;
    ASSERT_EQ(Call(CQuorvelVendorChannel::kGetMeterValue, 0, &fMeter, 0.0f), kBeef);
    EXPECT_FLOAT_EQ(fMeter, m_Owner.m_upEngine->GetMeterValue(0, false));
    // With the gate open and an engine present, the null pointer alone turns the answer into 0.
    EXPECT_EQ(Call(CQuorvelVendorChannel::kGetMeterValue, 0, nullptr, 0.0f), 0);
}

TEST_F(VendorChannel, EngineIndexesAnswerZeroWithoutAnEngine)
{
    // Opened so that the gated indexes in the list get past the gate; otherwise they would answer
    // 0 for that reason and say nothing about the missing engine.
    m_Owner.m_bQuorvel = true;
    m_Owner.m_bNoEngine = true;
    float fValue = 3.0f;
    for (std::int32_t iIndex : {CQuorvelVendorChannel::kGetMeterValue, CQuorvelVendorChannel::kIsEnabled,
                                CQuorvelVendorChannel::kGetParameterSteps, CQuorvelVendorChannel::kPlainToNormalised,
                                CQuorvelVendorChannel::kSetModelInt, CQuorvelVendorChannel::kGetParameterTotal,
                                CQuorvelVendorChannel::kGetLatency, CQuorvelVendorChannel::kGetSignalMetering}) {
        EXPECT_EQ(Call(iIndex, 0, &fValue, 0.5f), 0) << iIndex;
    }
    // The indexes that would write through the pointer, such as kGetMeterValue and
    // kPlainToNormalised, left it alone.
    EXPECT_FLOAT_EQ(fValue, 3.0f);
}

TEST_F(VendorChannel, BuildTextFollowsStrncpy)
{
    m_Owner.m_bQuorvel = true;
    // Larger than the count passed below, which leaves room to see that the byte after the copied
    // ones keeps its '#'.
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(Call(CQuorvelVendorChannel::kGetBuildText, 5, buffer), kBeef);
    // Built with an explicit length because the five copied characters carry no terminator;
    // reading the buffer as a C string would run on past them.
    EXPECT_EQ(std::string(buffer, 6), "2.6.1#");  // five characters, no terminator

    char whole[64];
    std::memset(whole, '#', sizeof whole);
    ASSERT_EQ(Call(CQuorvelVendorChannel::kGetBuildText, sizeof whole, whole), kBeef);
    // The text has 25 characters, so with a count of 64 the bytes from 25 to 63 must all be zero.
    EXPECT_STREQ(whole, "2.6.10 (b128304 311459ba)");
    EXPECT_EQ(whole[63], 0);  // the rest is padded with zeros

    EXPECT_EQ(Call(CQuorvelVendorChannel::kGetBuildText, 5, nullptr), 0);
    std::memset(buffer, '#', sizeof buffer);
    // A negative count still answers as handled but copies nothing. Passed on to strncpy it would
    // turn into a huge size_t, so it has to be caught before the copy.
    EXPECT_EQ(Call(CQuorvelVendorChannel::kGetBuildText, -1, buffer), kBeef);
    EXPECT_EQ(buffer[0], '#');
}

TEST_F(VendorChannel, ProductTextNeverPassesTheStatedBufferSize)
{
    m_Owner.m_bQuorvel = true;
    const std::string sFull = CQuorvelVendorChannel::ProductText();
    // The first part has 40 characters and the identifier 36, so the whole text is 76 long and
    // fits the 128-byte buffer below with its terminator.
    ASSERT_EQ(sFull.size(), std::strlen("Kestravin Labs Mosk Tev for Pultavo 1 - ") + 36);

    char buffer[128];
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(Call(CQuorvelVendorChannel::kGetProductText, sizeof buffer, buffer), 1);
    EXPECT_EQ(std::string(buffer), sFull);

    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(Call(CQuorvelVendorChannel::kGetProductText, 16, buffer), 1);
    // Unlike the build text, this one is always terminated once a size is given: of 16 bytes, 15
    // hold text and buffer[15] the zero. The answer is 1 although the text was cut.
    EXPECT_EQ(std::string(buffer), sFull.substr(0, 15));
    EXPECT_EQ(buffer[16], '#');

    // No size, no write.
    std::memset(buffer, '#', sizeof buffer);
    // Here a size of zero answers 0, since there is no room even for the terminator.
    EXPECT_EQ(Call(CQuorvelVendorChannel::kGetProductText, 0, buffer), 0);
    EXPECT_EQ(buffer[0], '#');
}

TEST_F(VendorChannel, HandedEventsAndTransportLastOneBlock)
{
    m_Owner.m_bQuorvel = true;
    // Nothing looks inside the lists in this test, so the addresses of two plain ints serve as
    // pointers that can be told apart.
    int events = 0, transport = 0;
    ASSERT_EQ(Call(CQuorvelVendorChannel::kSetEvents, 5, &events), kBeef);
    ASSERT_EQ(Call(CQuorvelVendorChannel::kSetTransport, 0, &transport), kBeef);
    auto block = m_Owner.m_Input.TakeForBlock();
    EXPECT_EQ(block.iEventCount, 5);
    EXPECT_EQ(block.pEvents, &events);
    EXPECT_EQ(block.pTransport, &transport);

    // The first take cleared the input, so a block without new hand-overs comes back empty instead
    // of repeating old pointers.
    block = m_Owner.m_Input.TakeForBlock();
    EXPECT_EQ(block.iEventCount, 0);
    EXPECT_EQ(block.pEvents, nullptr);
    EXPECT_EQ(block.pTransport, nullptr);

    // A count without a list is no count.
    ASSERT_EQ(Call(CQuorvelVendorChannel::kSetEvents, 5, nullptr), kBeef);
    // The 5 is discarded together with the null list, so the process path cannot meet a count
    // without a list to go with it.
    EXPECT_EQ(m_Owner.m_Input.TakeForBlock().iEventCount, 0);

    // The host's own events come apart from the host application's list; a
    // list handed without a count is still that list, never the host's.
    ASSERT_EQ(Call(CQuorvelVendorChannel::kSetEvents, 5, &events), kBeef);
    // Called on the input directly, since processEvents is a separate way in and does not pass
    // through the channel.
    m_Owner.m_Input.HandHostEvents(&transport);
    block = m_Owner.m_Input.TakeForBlock();
    EXPECT_EQ(block.pEvents, &events);
    EXPECT_EQ(block.iEventCount, 5);
    EXPECT_EQ(block.pHostEvents, &transport);
    ASSERT_EQ(Call(CQuorvelVendorChannel::kSetEvents, 0, &events), kBeef);
    block = m_Owner.m_Input.TakeForBlock();
    EXPECT_EQ(block.pEvents, &events);
    // A count of zero does not turn the list into null: the pointer is what says that a list was
    // handed.
    EXPECT_EQ(block.iEventCount, 0);
    EXPECT_EQ(block.pHostEvents, nullptr);

    // A later null list drops the one handed before it.
    ASSERT_EQ(Call(CQuorvelVendorChannel::kSetEvents, 5, &events), kBeef);
    ASSERT_EQ(Call(CQuorvelVendorChannel::kSetEvents, 5, nullptr), kBeef);
    EXPECT_EQ(m_Owner.m_Input.TakeForBlock().pEvents, nullptr);
}

// A block takes a count and a list that were handed together, never the list
// of one hand-over with the count of another, also while two threads hand
// lists over at once.
TEST(ExtendedProcessInput, ABlockNeverTakesHalfAHandOver)
{
    // Two callers and one reader fit the four records: one published, one being read and one for
    // each caller to fill. This thread plays the audio thread, the only one that may take.
    Quorvel::CQuorvelExtendedProcessInput input;
    constexpr int kLists = 40000;
    // List i is handed over with the count i + 1, so the pointer alone tells which count belongs
    // to it. Static because 80000 ints are a lot to put on a stack.
    static int s_aiLists[2 * kLists];
    std::atomic<int> iRunning{2};
    // The threads get separate ranges: the first hands over lists 0 to 39999, the second 40000 to
    // 79999. No pointer and no count occurs twice, so a pair mixed from two hand-overs cannot look
    // right by chance.
    auto handOver = [&](int iFirst) {
        for (int i = iFirst; i < iFirst + kLists; ++i)
            input.HandEvents(i + 1, &s_aiLists[i]);
        // Counted down after the thread's last hand-over, so zero means that nothing more can
        // arrive.
        iRunning.fetch_sub(1);
    };
    std::thread first(handOver, 0);
    std::thread second(handOver, kLists);
    int iTaken = 0;
    int iTorn = 0;
    bool bLast = false;
    while (!bLast) {
        // Read before the take, not after it. Once it is zero both threads have finished, so this
        // last pass collects what is left; read afterwards, a list handed over in between could be
        // missed.
        bLast = iRunning.load() == 0;
        const auto block = input.TakeForBlock();
        // Null means nothing new since the last take, which is normal. Lists replaced before they
        // were taken are lost as well, so iTaken may stay far below 80000.
        if (block.pEvents == nullptr)
            continue;
        ++iTaken;
        // Pointer to s_aiLists[40000] gives i = 40000, and the count must then be 40001; any other
        // count came from a different hand-over.
        const auto i = static_cast<int>(static_cast<int*>(block.pEvents) - s_aiLists);
        if (block.iEventCount != i + 1)
            ++iTorn;
    }
    first.join();
    second.join();
    EXPECT_GT(iTaken, 0);
    EXPECT_EQ(iTorn, 0);
}

TEST_F(VendorChannel, OpenIndexesWithoutGate)
{
    // No extensions flag needed for any of these.
    EXPECT_EQ(Call(CQuorvelVendorChannel::kGetParameterTotal), m_Owner.m_upEngine->GetParameterTotal(1));
    EXPECT_EQ(Call(CQuorvelVendorChannel::kGetLatency), m_Owner.m_upEngine->GetLatency());
    // The answer is the engine's pointer itself, carried as an integer.
    EXPECT_EQ(Call(CQuorvelVendorChannel::kGetSignalMetering),
              reinterpret_cast<std::intptr_t>(m_Owner.m_upEngine->GetSignalMetering()));
    EXPECT_EQ(Call(CQuorvelVendorChannel::kFirstMeterOfKindOne), m_Owner.m_upEngine->FindFirstMeterOfKindOne());
    EXPECT_EQ(Call(CQuorvelVendorChannel::kGainDifferenceDefault), 0);

    // The value is not read as "non-zero means on": 1 turns smooth bypass on and 2 turns it off.
    // The order matters, since the second call has to find it on.
    EXPECT_EQ(Call(CQuorvelVendorChannel::kSetSmoothBypass, 1), 0);
    EXPECT_TRUE(m_Owner.m_upEngine->IsSmoothBypass());
    EXPECT_EQ(Call(CQuorvelVendorChannel::kSetSmoothBypass, 2), 0);
    EXPECT_FALSE(m_Owner.m_upEngine->IsSmoothBypass());

    EXPECT_EQ(Call(CQuorvelVendorChannel::kChainQuery, 3), 0);
    std::int32_t iFlag = 0;
    // The flag goes out twice, as the answer and through the pointer. Without a pointer the write
    // is skipped and the answer stays 1.
    EXPECT_EQ(Call(CQuorvelVendorChannel::kChainFlag, 0, &iFlag), 1);
    EXPECT_EQ(iFlag, 1);
    EXPECT_EQ(Call(CQuorvelVendorChannel::kChainFlag), 1);

    // Index and value pass through the owner, so the effect learns of the change; the engine is
    // not set behind its back.
    EXPECT_EQ(Call(CQuorvelVendorChannel::kSetParameter, 2, nullptr, 0.75f), 0);
    EXPECT_EQ(m_Owner.m_vCalls.back(), "set:2=" + std::to_string(0.75f));

    // Covers the three streaming indexes, gaps inside the enum, the neighbours just outside it
    // (-6000 and -5956) and two numbers far away. A valid pointer and a non-zero value go along,
    // so the 0 is not owed to empty arguments.
    const std::int32_t kInert[] = {CQuorvelVendorChannel::kStreamingEditorOn,
                                   CQuorvelVendorChannel::kStreamingEditorRefresh,
                                   CQuorvelVendorChannel::kStreamingEditorOff,
                                   -5986, -5979, -5966, -5965, -5964, -6000, -5956, 0, 50};
    for (std::int32_t iIndex : kInert)
        EXPECT_EQ(Call(iIndex, 1, &iFlag, 1.0f), 0) << iIndex;
}

TEST_F(VendorChannel, ImpulseResponsesAreAcceptedAndIgnored)
{
    // A record with null arrays and no channels; it and a null pointer get the same answer.
    struct
    {
        float** ppSamples = nullptr;
        int* piLengths = nullptr;
        std::int32_t iChannels = 0;
    } record;
    EXPECT_EQ(Call(CQuorvelVendorChannel::kLoadImpulseResponses, 0, &record), 0);
    EXPECT_EQ(Call(CQuorvelVendorChannel::kLoadImpulseResponses, 0, nullptr), 0);
}

TEST_F(VendorChannel, CustomNames)
{
    // The null in the middle must become an empty name instead of being skipped, or "Right" would
    // slide from index 2 to 1.
    const char* aszNames[] = {"Left", nullptr, "Right"};
    struct
    {
        const char* const* ppNames;
        std::int64_t iPad;
        std::int32_t iCount;
    } record{aszNames, 0, 3};
    // The count has to lie at byte 16, behind the pointer and the padding; the build stops if this
    // local record takes another layout.
    static_assert(offsetof(decltype(record), iCount) == 16);
    ASSERT_EQ(Call(CQuorvelVendorChannel::kSetCustomNames, 0, &record), 0);
    EXPECT_EQ(m_Owner.m_vNames, (std::vector<std::string>{"Left", "", "Right"}));

    // Copies the characters at once, because the answer points into the owner's names and the list
    // changes further down. It also relies on the answer never being null, which std::string
    // cannot take.
    auto name = [&](std::intptr_t i) { return std::string(reinterpret_cast<const char*>(Call(-5975, i))); };
    EXPECT_EQ(name(2), "Right");
    EXPECT_EQ(name(3), "Left");   // beyond the list: the first name
    EXPECT_EQ(name(-1), "Left");

    // The answer is 0 here as it was for the accepted list, so the names themselves have to show
    // the refusal.
    record.iCount = -2;  // refused, the names stay
    EXPECT_EQ(Call(CQuorvelVendorChannel::kSetCustomNames, 0, &record), 0);
    EXPECT_EQ(m_Owner.m_vNames.size(), 3u);

    m_Owner.m_vNames.clear();
    // With no first name left to fall back on, the answer is still a pointer to an empty string,
    // not null.
    EXPECT_EQ(name(0), "");
}

TEST_F(VendorChannel, ChunkComparisonTakesTheCountedBytes)
{
    // No terminator, so the length can come from the count alone: 4 bytes read "same" and match, 5
    // read "sameX" and do not.
    char bytes[] = {'s', 'a', 'm', 'e', 'X'};
    EXPECT_EQ(Call(CQuorvelVendorChannel::kCompareChunkSnapshot, 4, bytes, 1.0f), 1);
    EXPECT_EQ(m_Owner.m_vCalls.back(), "compare:same:1");
    EXPECT_EQ(Call(CQuorvelVendorChannel::kCompareChunkSnapshot, 5, bytes, 0.0f), 0);
    // A refused call and a chunk that differs both answer 0. The emptied log tells them apart: a
    // negative count or a null pointer must not reach the owner.
    m_Owner.m_vCalls.clear();
    EXPECT_EQ(Call(CQuorvelVendorChannel::kCompareChunkSnapshot, -4, bytes), 0);
    EXPECT_EQ(Call(CQuorvelVendorChannel::kCompareChunkSnapshot, 4, nullptr), 0);
    EXPECT_TRUE(m_Owner.m_vCalls.empty());
}

// Indexes 7 and 27 name the parameter by the host's index, which the owner
// translates (host slots, when they are remapped).
TEST_F(VendorChannel, CockosIndexesTakeTheHostsNumbering)
{
    constexpr std::int32_t kMode = CQuorvelAmp_Synthetic::kParamMode;
    m_Owner.m_bCockos = true;
    // Host index 9 leads to the mode parameter, while the mode parameter's own number leads
    // nowhere. A channel that skipped the translation would fail both ways: 9 would miss, and
    // kMode would find a parameter.
    m_Owner.m_mapHostSlots = {{9, kMode}, {kMode, -1}};
    char text[CQuorvelVendorChannel::kCockosTextSize] = "";
    ASSERT_EQ(Call(CQuorvelVendorChannel::kCockosValueText, 9, text, 0.5f), kBeef);
    const std::string sShown = text;
    // 255 is the 256-byte text buffer less its terminator.
    EXPECT_EQ(sShown, m_Owner.m_upEngine->GetParameterDisplayForValue(kMode, 255, 0.5f));

    float fExpected = 0.0f;
    ASSERT_TRUE(m_Owner.m_upEngine->ParseParameterText(kMode, sShown, fExpected));
    // The buffer works in both directions: the text from the call above is read from it and the
    // number is written over it.
    ASSERT_EQ(Call(CQuorvelVendorChannel::kCockosTextToValue, 9, text), kBeef);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%f", static_cast<double>(fExpected));
    EXPECT_STREQ(text, expected);

    // A host index without a parameter reads no text.
    char other[CQuorvelVendorChannel::kCockosTextSize] = "1";
    // Untranslatable means 0 and an untouched buffer, so the host can tell that no value was read.
    EXPECT_EQ(Call(CQuorvelVendorChannel::kCockosTextToValue, kMode, other), 0);
    EXPECT_STREQ(other, "1");
}

TEST_F(VendorChannel, CockosExtensionsNeedTheirCanDo)
{
    // Filled with readable text so that the refusals below come from the missing canDo and not
    // from the content.
    char text[CQuorvelVendorChannel::kCockosTextSize] = "0.5";
    EXPECT_EQ(Call(CQuorvelVendorChannel::kCockosValueText, CQuorvelAmp_Synthetic::kParamGain, text, 0.5f), 0);
    EXPECT_EQ(Call(CQuorvelVendorChannel::kCockosTextToValue, CQuorvelAmp_Synthetic::kParamGain, text), 0);
    EXPECT_STREQ(text, "0.5");

    m_Owner.m_bCockos = true;
    ASSERT_EQ(Call(CQuorvelVendorChannel::kCockosValueText, CQuorvelAmp_Synthetic::kParamGain, text, 0.5f), kBeef);
    EXPECT_EQ(std::string(text),
              m_Owner.m_upEngine->GetParameterDisplayForValue(CQuorvelAmp_Synthetic::kParamGain, 255, 0.5f));
    EXPECT_EQ(Call(CQuorvelVendorChannel::kCockosValueText, 0, nullptr, 0.5f), 0);

    // Text to value: written back with "%f" when the engine reads it.
    float fExpected = 0.0f;
    // Copied now, because the next call overwrites the same buffer with the number.
    const std::string sShown = text;
    ASSERT_TRUE(m_Owner.m_upEngine->ParseParameterText(CQuorvelAmp_Synthetic::kParamGain, sShown, fExpected));
    ASSERT_EQ(Call(CQuorvelVendorChannel::kCockosTextToValue, CQuorvelAmp_Synthetic::kParamGain, text), kBeef);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%f", static_cast<double>(fExpected));
    EXPECT_STREQ(text, expected);

    char empty[CQuorvelVendorChannel::kCockosTextSize] = "";
    // A marker behind the terminator. An empty text answers as handled without being parsed or
    // replaced; a written number such as "0.000000" would put a '.' over the 'z'.
    empty[1] = 'z';
    EXPECT_EQ(Call(CQuorvelVendorChannel::kCockosTextToValue, 0, empty), kBeef);
    EXPECT_EQ(empty[1], 'z');  // untouched

    m_Owner.m_bNoEngine = true;
    char other[CQuorvelVendorChannel::kCockosTextSize] = "1";
    // The two directions differ without an engine: text to value answers 0 and leaves "1" in
    // place, so the next call finds a filled buffer and must empty it while answering as handled.
    EXPECT_EQ(Call(CQuorvelVendorChannel::kCockosTextToValue, 0, other), 0);
    ASSERT_EQ(Call(CQuorvelVendorChannel::kCockosValueText, 0, other, 0.5f), kBeef);
    EXPECT_STREQ(other, "");  // no engine: an empty text
}

// --- Hub messages (-5978) -----------------------------------------------------

TEST_F(VendorChannel, HubMessageNeedsBytesAndAlwaysAnswersZero)
{
    // A well-formed command that would be posted if it got through, so a bad pointer or count is
    // the sole reason for the silence that follows.
    const std::string sBytes = Quorvel::Protocol::MakeEnvelope(LoadPreset()).SerializeAsString();
    EXPECT_EQ(Call(CQuorvelVendorChannel::kHubMessage, static_cast<std::intptr_t>(sBytes.size()), nullptr), 0);
    EXPECT_EQ(Call(CQuorvelVendorChannel::kHubMessage, 0, const_cast<char*>(sBytes.data())), 0);
    EXPECT_EQ(Call(CQuorvelVendorChannel::kHubMessage, -3, const_cast<char*>(sBytes.data())), 0);
    char garbage[] = {'\xff', '\xff', '\xff', '\x01'};
    // Pointer and count are fine here, so the bytes do reach the parser; a failed parse ends
    // quietly with 0.
    EXPECT_EQ(Call(CQuorvelVendorChannel::kHubMessage, sizeof garbage, garbage), 0);
    EXPECT_TRUE(m_Owner.m_vCalls.empty());
    // Parse-and-discard has the same rules and never acts.
    EXPECT_EQ(Call(CQuorvelVendorChannel::kParseAndDiscard, static_cast<std::intptr_t>(sBytes.size()),
                   const_cast<char*>(sBytes.data())),
              0);
    EXPECT_TRUE(m_Owner.m_vCalls.empty());
}

TEST_F(VendorChannel, CommandsHandledAtOnce)
{
    struct Case
    {
        Envelope envelope;
        const char* szCall;  // what the owner saw; null: nothing
    };
    // One command without a chunk and one with: the empty one is dropped before it reaches the
    // owner.
    SetDefaultValuesFromChunk emptyChunk, chunk;
    chunk.set_plugin_chunk("CHUNK");
    const Case kCases[] = {
        {Quorvel::Protocol::MakeEnvelope(HubNotify()), "drain"},
        {Quorvel::Protocol::MakeEnvelope(EnablePresetManager()), "presets"},
        {Quorvel::Protocol::MakeEnvelope(Quorvel::Data::Test::ConverToQPT()), nullptr},
        {Quorvel::Protocol::MakeEnvelope(emptyChunk), nullptr},
        {Quorvel::Protocol::MakeEnvelope(chunk), "defaults:CHUNK"},
        {Quorvel::Protocol::MakeEnvelope(SetupStreaminGUI()), "stream:on"},
        {Quorvel::Protocol::MakeEnvelope(CloseStreamingGUI()), "stream:off"},
    };
    for (const Case& c : kCases) {
        // Emptied for each case so the whole log can be compared, which also catches a second call
        // that does not belong there.
        m_Owner.m_vCalls.clear();
        EXPECT_EQ(SendEnvelope(c.envelope), 0);
        if (c.szCall == nullptr)
            EXPECT_TRUE(m_Owner.m_vCalls.empty()) << c.envelope.payload().type_url();
        else
            EXPECT_EQ(m_Owner.m_vCalls, std::vector<std::string>{c.szCall}) << c.envelope.payload().type_url();
    }
    // Handled at once also means not posted as well, and that includes the two commands that reach
    // no owner call.
    EXPECT_TRUE(m_Owner.m_vPosted.empty());
}

TEST_F(VendorChannel, AvailableParameterListFillsTheMaps)
{
    AvailableParameterList list;
    auto add = [&](int iIndex, const char* szName) {
        auto* p = list.add_parameter();
        p->set_index(iIndex);
        p->set_name(szName);
    };
    add(1, "Gain");
    add(4, "Mix");
    add(1, "Drive");  // a later entry with the same index wins
    // The command says "disable" and the owner takes "add", so the channel inverts the flag: true
    // here arrives as false.
    list.set_disable_add_new_option(true);
    auto* linked = list.add_subplugin_linked_parameters();
    // This number becomes the key of the linked map, so the entry is found under 9 and holds macro
    // 2.
    linked->set_subplugin_parameter(9);
    linked->set_linked_macro(2);
    linked->set_linked_macro_name("Macro 2");

    EXPECT_EQ(SendCommand(list), 0);
    EXPECT_EQ(m_Owner.m_mapNames, (std::map<std::int32_t, std::string>{{1, "Drive"}, {4, "Mix"}}));
    EXPECT_FALSE(m_Owner.m_bAddNewOption);
    // Asserted before the lookups because operator[] inserts a default entry for a missing key.
    ASSERT_EQ(m_Owner.m_mapLinked.size(), 1u);
    EXPECT_EQ(m_Owner.m_mapLinked[9].iLinkedMacro, 2);
    EXPECT_EQ(m_Owner.m_mapLinked[9].sLinkedMacroName, "Macro 2");
}

TEST_F(VendorChannel, OtherCommandsArePostedWithoutForgedNotices)
{
    LoadPreset load;
    load.set_uuid("abc");
    Envelope envelope = Quorvel::Protocol::MakeEnvelope(load, 42);
    // payload_bin is cleared before posting, since bytes from outside must not pass for a notice
    // made inside the plug-in. The function id and the typed payload go through unchanged.
    envelope.set_payload_bin("forged job notice");
    EXPECT_EQ(SendEnvelope(envelope), 0);
    ASSERT_EQ(m_Owner.m_vPosted.size(), 1u);
    EXPECT_EQ(m_Owner.m_vPosted[0]->function_id(), 42);
    EXPECT_TRUE(m_Owner.m_vPosted[0]->payload_bin().empty());
    LoadPreset received;
    ASSERT_TRUE(Quorvel::Protocol::UnpackPayload(*m_Owner.m_vPosted[0], &received));
    EXPECT_EQ(received.uuid(), "abc");
}

TEST_F(VendorChannel, NoExceptionReachesTheHost)
{
    m_Owner.m_bThrowOnPost = true;
    // The post throws inside Dispatch; the exception is swallowed there and the answer stays 0, as
    // for any hub message.
    EXPECT_EQ(SendCommand(LoadPreset()), 0);
}

// The whole loop in host mode 5: a post from another thread wakes the hub by
// sending a HubNotify to the host application (opcode 35); the host
// application hands it back through -5978, and the hub drains on that thread.
class ModelStandIn
{
public:
    std::int32_t GetHostMode() const { return 5; }
    int SendToCompanionApplication(const google::protobuf::Message& message)
    {
        // Kept as serialised bytes, the form in which -5978 takes them back.
        m_vOut.push_back(message.SerializeAsString());
        return 1;
    }
    Quorvel::OS::IAsyncService* GetAsyncService() const { return nullptr; }

    std::vector<std::string> m_vOut;  // what went to the host
};

TEST_F(VendorChannel, HubNotifyDrainsTheHubOnTheCallingThread)
{
    ModelStandIn model;
    // Built on the test's thread, which the hub treats as its owner; the last check confirms that.
    CQuorvelCustomNotifyHub<ModelStandIn, HubMessage> hub(&model, 512);
    hub.SetNotifyCallback(&OnHubWakeRequest<ModelStandIn>);
    std::vector<std::int64_t> vSeen;
    std::vector<std::thread::id> vThreads;
    // Notes the id and the thread of each envelope it sees. The registration is kept in a local so
    // that it lasts through the drain.
    HubRegistrationPtr registration = hub.RegisterHandler([&](HubMessage* pMessage, ModelStandIn*) {
        if (auto* pEnvelope = dynamic_cast<Envelope*>(HubMessagePayload(pMessage))) {
            vSeen.push_back(pEnvelope->function_id());
            vThreads.push_back(std::this_thread::get_id());
        }
        return true;
    });
    // Closes the loop: the channel recognises the HubNotify, calls DrainHub, and the owner runs
    // the waiting messages on whatever thread called Dispatch. The lambda refers to the local hub,
    // so it must not run once this test has returned.
    m_Owner.m_pDrain = [&] { hub.DispatchPending(); };

    std::thread poster([&] {
        for (std::int64_t id : {11, 12}) {
            HubMessage message(std::make_unique<Envelope>(Quorvel::Protocol::MakeEnvelope(LoadPreset(), id)));
            ASSERT_TRUE(hub.PostOrDispatch(&message, 1));
        }
    });
    // Joined before the vectors are read: neither has a lock, and the join is what orders the
    // poster's writes before the reads here.
    poster.join();
    // Posting from another thread ran no handler; both messages are waiting.
    EXPECT_TRUE(vSeen.empty());

    // Each wake went out as a HubNotify; the host application returns one.
    ASSERT_EQ(model.m_vOut.size(), 2u);
    Envelope notify;
    ASSERT_TRUE(notify.ParseFromString(model.m_vOut[0]));
    ASSERT_TRUE(Quorvel::Protocol::PayloadIs<HubNotify>(notify));
    std::vector<char> vBytes(model.m_vOut[0].begin(), model.m_vOut[0].end());
    // An empty HubNotify envelope is still a few bytes: the type URL.
    ASSERT_FALSE(vBytes.empty());
    EXPECT_EQ(Call(CQuorvelVendorChannel::kHubMessage, static_cast<std::intptr_t>(vBytes.size()), vBytes.data()), 0);

    // One returned notice drains everything pending, 11 and 12 in the order posted, although two
    // wakes had gone out.
    EXPECT_EQ(vSeen, (std::vector<std::int64_t>{11, 12}));
    for (std::thread::id id : vThreads)
        EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_TRUE(hub.IsOwnerThread());
}

}  // namespace
