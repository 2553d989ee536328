#pragma once

// The effect's vendor-specific channel: what the maker's host application (and
// a host with the Cockos extensions) asks through effVendorSpecific. The
// channel decodes the call, checks its gate and its pointers, and reaches the
// engine directly and everything else through its owner, the effect.
//
// Everything runs on the thread that called the dispatcher.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Quorvel.Interface.Hub.pb.h"

class CQuorvelEngine;

namespace Quorvel {

// Event list and transport record that the host application hands over for
// the next block (-5993, -5992), and the host's own events (processEvents).
// The process path takes them once per block, so no pointer outlives the
// block it was handed for.
//
// The host application's list and its count travel as one record, never as
// two values a block could take half of; its list is no VstEvents and stays
// apart from the host's. Lock-free on both sides: the caller fills one of a
// few records and publishes its number, the audio thread takes the number.
class CQuorvelExtendedProcessInput
{
public:
    struct Block
    {
        // The host application's list with its count; null when none was handed.
        std::int32_t iEventCount = 0;
        void* pEvents = nullptr;
        // The host's VstEvents, which carry their count inside.
        void* pHostEvents = nullptr;
        void* pTransport = nullptr;
    };

    // -5993: a count with its list; a null list carries no count and drops a
    // list handed before it. Any thread but the audio thread.
    void HandEvents(std::int32_t iCount, void* pEvents);
    // processEvents.
    void HandHostEvents(void* pEvents);
    // -5992.
    void HandTransport(void* pTransport);
    // Audio thread, once per block: what was handed, cleared for the next one.
    Block TakeForBlock();

private:
    struct EventRecord
    {
        std::int32_t iCount = 0;
        void* pEvents = nullptr;
    };
    // One published, one being read, one for each caller filling one at the
    // same time; a hand-over that finds none free is dropped.
    static constexpr int kEventRecords = 4;
    void Release(int iRecord);

    std::array<EventRecord, kEventRecords> m_aEventRecords{};
    std::array<std::atomic<bool>, kEventRecords> m_abEventRecordTaken{};
    std::atomic<int> m_iHandedEventRecord{-1};
    std::atomic<void*> m_pHostEvents{nullptr};
    std::atomic<void*> m_pTransport{nullptr};
};

// What the channel needs of the effect and its model.
class IQuorvelVendorChannelOwner
{
public:
    struct LinkedMacro
    {
        std::int32_t iLinkedMacro = 0;
        std::string sLinkedMacroName;
    };

    virtual ~IQuorvelVendorChannelOwner() = default;

    // canDo "hasQuorvelExtensions" / "hasCockosExtensions" seen.
    virtual bool HasHostQuorvelExtensions() const = 0;
    virtual bool HasHostCockosExtensions() const = 0;
    // The effect's engine, and the engine-backed model's (null until bound).
    virtual CQuorvelEngine* GetEffectEngine() = 0;
    virtual CQuorvelEngine* GetModelEngine() = 0;
    // The model parameter behind a host index (-1 for none): indexes 7 and 27
    // take the host's numbering.
    virtual std::int32_t HostSlotToParameter(std::int32_t iHostIndex) = 0;
    virtual CQuorvelExtendedProcessInput& GetExtendedProcessInput() = 0;
    virtual bool IsSidechainEnabled() = 0;

    // -5982: the status text; answers the model's status-text flag.
    virtual bool SetStatusText(const std::string& sText) = 0;
    virtual void SetCustomNames(const std::vector<std::string>& vNames) = 0;
    // Must stay put until the next SetCustomNames: -5975 hands out its characters.
    virtual const std::vector<std::string>& GetCustomNames() const = 0;
    // -5971: a change from inside the plug-in (source 0).
    virtual void SetParameterFromHostApplication(std::int32_t iIndex, float fValue) = 0;
    // -5959: does the current snapshot of this host chunk equal the present state?
    virtual bool ChunkSnapshotMatchesState(const std::string& sChunk, bool bFlag) = 0;

    // Hub commands handled at once on the calling thread.
    virtual void DrainHub() = 0;
    virtual void EnablePresetManager() = 0;
    virtual void SetAvailableParameters(std::map<std::int32_t, std::string> mapNames, bool bAddNewOption,
                                        std::map<std::int32_t, LinkedMacro> mapLinked) = 0;
    virtual void SetDefaultValuesFromChunk(const std::string& sChunk) = 0;
    // The streaming display of the host application (no editor in these builds).
    virtual void SetStreamingGuiOpen(bool bOpen) = 0;
    // SetupStreaminGUI: an owner without an editor only opens the display.
    virtual void SetupStreamingGui(const Quorvel::Interface::Hub::Message&) { SetStreamingGuiOpen(true); }
    // Every other envelope goes to the model's hub.
    virtual void PostToHub(std::unique_ptr<Quorvel::Interface::Hub::Message> upEnvelope) = 0;
};

class CQuorvelVendorChannel
{
public:
    static constexpr std::intptr_t kHandled = 0xBEEF;

    // Indexes of the host application (E: needs the extensions flag).
    enum Index : std::int32_t
    {
        kGetMeterValue = -5999,       // E
        kSetMeterValue = -5998,       // E
        kGetCurveData = -5997,        // E
        kIsEnabled = -5995,           // E
        kGetAnalyserData = -5994,     // E
        kSetEvents = -5993,           // E
        kSetTransport = -5992,        // E
        kSetFlagArrayA = -5991,       // E
        kSetFlagArrayB = -5990,       // E
        kGetParameterSteps = -5989,   // E
        kGetParameterKind = -5988,    // E
        kPostModelEvent = -5987,      // E
        kPlainToNormalised = -5985,   // E
        kNormalisedToPlain = -5984,   // E
        kGetSidechainFlag = -5983,    // E
        kSetStatusText = -5982,       // E
        kGetBuildText = -5981,        // E
        kGetProductText = -5980,      // E
        kHubMessage = -5978,
        kLoadImpulseResponses = -5977,
        kSetCustomNames = -5976,
        kGetCustomName = -5975,
        kParseAndDiscard = -5974,
        kSetModelInt = -5973,         // E
        kGetParameterTotal = -5972,
        kSetParameter = -5971,
        kSetSmoothBypass = -5970,
        kStreamingEditorOn = -5969,
        kStreamingEditorRefresh = -5968,
        kStreamingEditorOff = -5967,
        kFirstMeterOfKindOne = -5963,
        kChainQuery = -5962,
        kChainFlag = -5961,
        kGetLatency = -5960,
        kCompareChunkSnapshot = -5959,
        kGetSignalMetering = -5958,
        kGainDifferenceDefault = -5957,
    };

    // Cockos named-parameter extensions.
    static constexpr std::int32_t kCockosValueText = 7;
    static constexpr std::int32_t kCockosTextToValue = 27;
    // Their text buffers hold 256 bytes.
    static constexpr int kCockosTextSize = 256;

    static constexpr const char* kBuildText = "2.6.10 (b128304 311459ba)";
    static constexpr const char* kProductText = "Kestravin Labs Mosk Tev for Pultavo 1";
    static constexpr const char* kProductIdentifier = "6f3a9c2e-41b7-4d8a-9e05-b27c1d84a3f6";

    explicit CQuorvelVendorChannel(IQuorvelVendorChannelOwner& owner) : m_Owner(owner) {}

    // The effect's vendorSpecific. Never throws.
    std::intptr_t Dispatch(std::int32_t iIndex, std::intptr_t iValue, void* pPtr, float fOpt);

    // "<product text> - <identifier>".
    static std::string ProductText();

private:
    std::intptr_t DispatchGated(std::int32_t iIndex, std::intptr_t iValue, void* pPtr, float fOpt);
    std::intptr_t DispatchOpen(std::int32_t iIndex, std::intptr_t iValue, void* pPtr, float fOpt);
    std::intptr_t CockosValueText(std::intptr_t iValue, void* pPtr, float fOpt);
    std::intptr_t CockosTextToValue(std::intptr_t iValue, void* pPtr);
    void HubMessage(const void* pBytes, std::intptr_t iCount);

    IQuorvelVendorChannelOwner& m_Owner;
};

}  // namespace Quorvel
