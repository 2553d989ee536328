/*
 * Answers numbered calls from a host with an index, an integer value, a pointer and a float, and
 * passes events and transport on to audio processing. Dispatch sorts each index into the two
 * Cockos calls, the gated group or the open group; those handlers read the caller's record by byte
 * offset and forward to the owner or its engine, so the channel does little work of its own. Hub
 * messages arrive as serialized envelopes and are routed by payload type. Pointers for processing
 * wait in atomics until TakeForBlock collects them, which empties the slots for the next block.
 */
#include "effect/CQuorvelVendorChannel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Quorvel.Command.Plugin.LinkParameterToHostPlugin.pb.h"
#include "Quorvel.Command.Plugin.SetDefaultValuesFromChunk.pb.h"
#include "Quorvel.Command.Plugin.pb.h"
#include "Quorvel.Command.Plugin.CloseStreamingGUI.pb.h"
#include "Quorvel.Command.Plugin.SetupStreamingGUI.pb.h"
#include "core/ModuleHooks.h"
#include "core/QuorvelCoreGlobals.h"
#include "engine/CQuorvelEngine.h"
#include "protocol/src/MessageHelpers.h"

namespace Quorvel {

namespace {

using Envelope = Quorvel::Interface::Hub::Message;

// Reads a field of a caller's record at a byte offset (the records carry no
// alignment promise).
template <typename T>
T FieldAt(const void* pRecord, std::size_t uOffset)
{
    // Copying the bytes avoids an unaligned load, so T must be trivially copyable; here it is used
    // for pointers and integers.
    T value;
    std::memcpy(&value, static_cast<const char*>(pRecord) + uOffset, sizeof value);
    return value;
}

// Copies text and its terminator into a buffer of uSize bytes, cut to fit.
void CopyBounded(void* pBuffer, std::size_t uSize, const std::string& sText)
{
    if (pBuffer == nullptr || uSize == 0)
        return;
    // One byte is kept back for the terminator: with uSize 4, "abcdef" gives n = 3 and the buffer
    // holds "abc" and a zero.
    const std::size_t n = std::min(sText.size(), uSize - 1);
    std::memcpy(pBuffer, sText.data(), n);
    static_cast<char*>(pBuffer)[n] = 0;
}

// Writes four bytes without a null check, so each caller tests the pointer first.
void WriteFloat(void* pPtr, float fValue)
{
    std::memcpy(pPtr, &fValue, sizeof fValue);
}

}  // namespace

// --- Extended process input -------------------------------------------------

void CQuorvelExtendedProcessInput::HandEvents(std::int32_t iCount, void* pEvents)
{
    // Null withdraws a hand-off that has not been collected yet; iCount is ignored. If nothing was
    // waiting, the exchange yields -1, which Release accepts.
    if (pEvents == nullptr) {
        Release(m_iHandedEventRecord.exchange(-1, std::memory_order_acq_rel));
        return;
    }
    // A record is claimed before it is filled, so a record the processing side is still copying
    // cannot be overwritten. When every record is taken the loop ends without a change, and the
    // earlier hand-off stays in place.
    for (int i = 0; i < kEventRecords; ++i) {
        bool bTaken = false;
        if (!m_abEventRecordTaken[static_cast<std::size_t>(i)].compare_exchange_strong(bTaken, true,
                                                                                      std::memory_order_acquire))
            continue;
        // Only the count and the pointer are stored, not the events, so the caller's data must
        // outlive its use by the block that collects it.
        m_aEventRecords[static_cast<std::size_t>(i)] = {iCount, pEvents};
        // Publishing the index after the fill makes the contents visible to whoever exchanges it
        // out. The index that comes back was never collected, so it is freed here. Example: with
        // record 0 waiting, this call claims 1, publishes 1, gets 0 back and releases 0.
        Release(m_iHandedEventRecord.exchange(i, std::memory_order_acq_rel));
        return;
    }
}

void CQuorvelExtendedProcessInput::Release(int iRecord)
{
    // The release store pairs with the acquire in HandEvents' claim: the next writer sees the
    // record free only after the last access to it is finished.
    if (iRecord >= 0)
        m_abEventRecordTaken[static_cast<std::size_t>(iRecord)].store(false, std::memory_order_release);
}

void CQuorvelExtendedProcessInput::HandHostEvents(void* pEvents)
{
    // A later pointer replaces one that has not been collected; there is no queue.
    m_pHostEvents.store(pEvents);
}

void CQuorvelExtendedProcessInput::HandTransport(void* pTransport)
{
    m_pTransport.store(pTransport);
}

CQuorvelExtendedProcessInput::Block CQuorvelExtendedProcessInput::TakeForBlock()
{
    Block block;
    // Taking the index out with -1 gives this call sole ownership of the record, so the same
    // events are not delivered to two blocks and HandEvents cannot free it a second time.
    const int iRecord = m_iHandedEventRecord.exchange(-1, std::memory_order_acq_rel);
    if (iRecord >= 0) {
        const EventRecord& record = m_aEventRecords[static_cast<std::size_t>(iRecord)];
        block.iEventCount = record.iCount;
        block.pEvents = record.pEvents;
        // Must come after both fields are copied, because HandEvents may refill the record as soon
        // as it is free.
        Release(iRecord);
    }
    // Swapping in null means each host pointer is delivered once; a block with nothing new gets
    // null.
    block.pHostEvents = m_pHostEvents.exchange(nullptr);
    block.pTransport = m_pTransport.exchange(nullptr);
    return block;
}

// --- Channel ------------------------------------------------------------------

std::string CQuorvelVendorChannel::ProductText()
{
    return std::string(kProductText) + " - " + kProductIdentifier;
}

std::intptr_t CQuorvelVendorChannel::Dispatch(std::int32_t iIndex, std::intptr_t iValue, void* pPtr, float fOpt)
{
    try {
        // The two Cockos indexes are tested ahead of the range check, so they are answered whether
        // or not they lie inside it.
        if (iIndex == kCockosValueText)
            return CockosValueText(iValue, pPtr, fOpt);
        if (iIndex == kCockosTextToValue)
            return CockosTextToValue(iValue, pPtr);
        if (iIndex < kGetMeterValue || iIndex > kGainDifferenceDefault)
            return 0;
        // The cases listed here need a host with the Quorvel extensions. The list must stay in
        // step with DispatchGated: a gated index left out here would go to DispatchOpen, which has
        // no case for it and answers 0.
        switch (iIndex) {
        case kGetMeterValue:
        case kSetMeterValue:
        case kGetCurveData:
        case kIsEnabled:
        case kGetAnalyserData:
        case kSetEvents:
        case kSetTransport:
        case kSetFlagArrayA:
        case kSetFlagArrayB:
        case kGetParameterSteps:
        case kGetParameterKind:
        case kPostModelEvent:
        case kPlainToNormalised:
        case kNormalisedToPlain:
        case kGetSidechainFlag:
        case kSetStatusText:
        case kGetBuildText:
        case kGetProductText:
        case kSetModelInt:
            if (!m_Owner.HasHostQuorvelExtensions())
                return 0;
            return DispatchGated(iIndex, iValue, pPtr, fOpt);
        default:
            return DispatchOpen(iIndex, iValue, pPtr, fOpt);
        }
    } catch (...) {
        // Nothing may reach the host; the call did not happen.
        return 0;
    }
}

std::intptr_t CQuorvelVendorChannel::DispatchGated(std::int32_t iIndex, std::intptr_t iValue, void* pPtr,
                                                  float fOpt)
{
    // Indexes that need no engine.
    switch (iIndex) {
    case kSetEvents:
        m_Owner.GetExtendedProcessInput().HandEvents(static_cast<std::int32_t>(iValue), pPtr);
        return kHandled;
    case kSetTransport:
        m_Owner.GetExtendedProcessInput().HandTransport(pPtr);
        return kHandled;
    case kGetSidechainFlag:
        return m_Owner.IsSidechainEnabled() ? 1 : 0;
    case kSetStatusText:
        if (pPtr == nullptr)
            return 0;
        return m_Owner.SetStatusText(static_cast<const char*>(pPtr)) ? 1 : 0;
    case kGetBuildText: {
        if (pPtr == nullptr)
            return 0;
        // strncpy semantics: no terminator when the text fills the buffer.
        const std::size_t uLimit = iValue > 0 ? static_cast<std::size_t>(iValue) : 0;
        // With a limit of 8 and a text of 5 bytes, 5 are copied and 3 zeros follow; with a limit
        // of 5 the text fills the buffer and no zero is written. A limit of zero or less writes
        // nothing but still counts as handled.
        const std::size_t uText = std::strlen(kBuildText);
        const std::size_t n = std::min(uText, uLimit);
        std::memcpy(pPtr, kBuildText, n);
        if (n < uLimit)
            std::memset(static_cast<char*>(pPtr) + n, 0, uLimit - n);
        return kHandled;
    }
    case kGetProductText:
        // The caller states its buffer's size in value; without one nothing is written.
        if (pPtr == nullptr || iValue <= 0)
            return 0;
        CopyBounded(pPtr, static_cast<std::size_t>(iValue), ProductText());
        return 1;
    default:
        break;
    }

    // Everything below needs the engine; without one the answer is 0, while the cases above still
    // work.
    CQuorvelEngine* pEngine = m_Owner.GetEffectEngine();
    if (pEngine == nullptr)
        return 0;
    const int iParam = static_cast<int>(iValue);
    switch (iIndex) {
    case kGetMeterValue:
        if (pPtr == nullptr)
            return 0;
        WriteFloat(pPtr, pEngine->GetMeterValue(iParam, fOpt > 0.5f));
        return kHandled;
    case kSetMeterValue:
        pEngine->SetMeterValue(iParam, fOpt);
        return kHandled;
    case kGetCurveData: {
        if (pPtr == nullptr)
            return 0;
        // The record holds the input pointer at 0, the output pointer at 8, the count at 16, the
        // mode at 20 and an optional values pointer at 24. The offsets assume 8-byte pointers.
        auto* pOutput = FieldAt<float*>(pPtr, 8);
        auto* pInput = FieldAt<const float*>(pPtr, 0);
        const auto iCount = FieldAt<std::int32_t>(pPtr, 16);
        const auto iMode = FieldAt<std::int32_t>(pPtr, 20);
        auto* pValues = FieldAt<const float*>(pPtr, 24);
        if (pOutput == nullptr || pInput == nullptr || iCount <= 0)
            return 0;
        // The record carries no count: its values cover the visible parameters.
        return pEngine->GetCurveData(pOutput, pInput, iCount, iMode, pValues,
                                     pValues != nullptr ? pEngine->GetNumParameters() : 0)
                   ? 1
                   : 0;
    }
    case kIsEnabled:
        return pEngine->IsEnabled() ? 1 : 0;
    case kGetAnalyserData: {
        if (pPtr == nullptr)
            return 0;
        // The settings pointer is checked because it is dereferenced for the call below. The
        // record must be at least 40 bytes long, as this pointer occupies bytes 32 to 39.
        auto* pSettings = FieldAt<const AnalyserSettings*>(pPtr, 32);
        if (pSettings == nullptr)
            return 0;
        auto* pDestination = FieldAt<float*>(pPtr, 8);
        const auto iWord = FieldAt<std::int64_t>(pPtr, 0);
        const auto iThird = FieldAt<std::int32_t>(pPtr, 20);
        return pEngine->GetAnalyserData(pDestination, static_cast<int>(iWord), iThird, *pSettings) ? 1 : 0;
    }
    case kSetFlagArrayA:
        pEngine->SetFlagArrayA(static_cast<std::uint8_t*>(pPtr));
        return kHandled;
    case kSetFlagArrayB:
        pEngine->SetFlagArrayB(static_cast<std::uint8_t*>(pPtr));
        return kHandled;
    case kGetParameterSteps:
        return pEngine->GetParameterSteps(iParam);
    case kGetParameterKind:
        return pEngine->GetParameterKind(iParam) == 1 ? 1 : 0;
    case kPostModelEvent:
        // The pointer argument carries a plain integer here and is not dereferenced.
        return pEngine->PostModelEvent(iParam, static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(pPtr)),
                                       fOpt);
    case kPlainToNormalised:
        if (pPtr == nullptr)
            return 0;
        WriteFloat(pPtr, pEngine->PlainToNormalised(iParam, fOpt));
        return kHandled;
    case kNormalisedToPlain:
        if (pPtr == nullptr)
            return 0;
        WriteFloat(pPtr, pEngine->NormalisedToPlain(iParam, fOpt));
        return kHandled;
    case kSetModelInt:
        pEngine->SetModelInt(iParam);
        return kHandled;
    default:
        return 0;
    }
}

std::intptr_t CQuorvelVendorChannel::DispatchOpen(std::int32_t iIndex, std::intptr_t iValue, void* pPtr,
                                                 float fOpt)
{
    switch (iIndex) {
    case kHubMessage:
        HubMessage(pPtr, iValue);
        return 0;
    case kSetCustomNames: {
        if (pPtr == nullptr)
            return 0;
        auto* ppNames = FieldAt<const char* const*>(pPtr, 0);
        const auto iCount = FieldAt<std::int32_t>(pPtr, 16);
        // A count of zero is valid and sets an empty list, even with a null array.
        if (iCount < 0 || (iCount > 0 && ppNames == nullptr))
            return 0;
        std::vector<std::string> vNames;
        vNames.reserve(static_cast<std::size_t>(iCount));
        // A null entry becomes an empty name instead of being skipped, so later names keep their
        // positions.
        for (std::int32_t i = 0; i < iCount; ++i)
            vNames.emplace_back(ppNames[i] != nullptr ? ppNames[i] : "");
        m_Owner.SetCustomNames(vNames);
        return 0;
    }
    case kGetCustomName: {
        const std::vector<std::string>& vNames = m_Owner.GetCustomNames();
        if (vNames.empty())
            return reinterpret_cast<std::intptr_t>(QuorvelEmptyText().c_str());  // lives as long as the module
        // An index outside the list falls back to the first name: with three names, both 3 and -1
        // give name 0. The returned address points into the stored string, so it is good only
        // while that string stays unchanged.
        const bool bInside = iValue >= 0 && static_cast<std::size_t>(iValue) < vNames.size();
        return reinterpret_cast<std::intptr_t>(vNames[bInside ? static_cast<std::size_t>(iValue) : 0].c_str());
    }
    case kParseAndDiscard: {
        Envelope envelope;
        Quorvel::Protocol::ParseEnvelopeFromHost(pPtr, iValue, &envelope);
        return 0;
    }
    // For example, 4294967299 would be cut to 3. Such values and negative ones are ignored.
    case kSetParameter:
        // A 64-bit index cut to 32 bits would name another parameter.
        if (iValue >= 0 && iValue <= INT32_MAX)
            m_Owner.SetParameterFromHostApplication(static_cast<std::int32_t>(iValue), fOpt);
        return 0;
    case kCompareChunkSnapshot: {
        if (pPtr == nullptr || iValue <= 0)
            return 0;
        // Built from the stated length, so zero bytes inside the chunk do not end it early.
        const std::string sChunk(static_cast<const char*>(pPtr), static_cast<std::size_t>(iValue));
        return m_Owner.ChunkSnapshotMatchesState(sChunk, fOpt > 0.5f) ? 1 : 0;
    }
    case kChainQuery:
        // The chain engine's operation; the single engine answers 0.
        return 0;
    // The pointer is optional: when given, it receives a 32-bit 1, and the return value is the
    // same either way.
    case kChainFlag:
        // The single engine answers 1.
        if (pPtr != nullptr) {
            const std::int32_t iOne = 1;
            std::memcpy(pPtr, &iOne, sizeof iOne);
        }
        return 1;
    case kGainDifferenceDefault:
        return ModuleDefaultGainDifferenceMeter();
    case kStreamingEditorOn:
    case kStreamingEditorRefresh:
    case kStreamingEditorOff:
        // They act on the effect's own editor, which these builds never create.
        return 0;
    default:
        break;
    }

    CQuorvelEngine* pEngine = m_Owner.GetEffectEngine();
    if (pEngine == nullptr)
        return 0;
    switch (iIndex) {
    case kLoadImpulseResponses: {
        if (pPtr == nullptr)
            return 0;
        // Two array pointers at 0 and 8 and a count at 16, passed on without checks here.
        pEngine->LoadImpulseResponses(FieldAt<float**>(pPtr, 0), FieldAt<int*>(pPtr, 8),
                                      FieldAt<std::int32_t>(pPtr, 16));
        return 0;
    }
    case kGetParameterTotal:
        return pEngine->GetParameterTotal(1);
    case kSetSmoothBypass:
        // Only exactly 1 turns it on; any other value, such as 2 or -1, turns it off.
        pEngine->SetSmoothBypass(iValue == 1);
        return 0;
    case kFirstMeterOfKindOne:
        return pEngine->FindFirstMeterOfKindOne();
    case kGetLatency:
        return pEngine->GetLatency();
    case kGetSignalMetering:
        // The address itself is the answer, so a null pointer reaches the host as 0.
        return reinterpret_cast<std::intptr_t>(pEngine->GetSignalMetering());
    default:
        return 0;
    }
}

std::intptr_t CQuorvelVendorChannel::CockosValueText(std::intptr_t iValue, void* pPtr, float fOpt)
{
    if (!m_Owner.HasHostCockosExtensions() || pPtr == nullptr)
        return 0;
    CQuorvelEngine* pEngine = m_Owner.GetModelEngine();
    // The host counts in its own slots, so the value is mapped to a parameter before the engine
    // sees it.
    const std::int32_t iParameter = m_Owner.HostSlotToParameter(static_cast<std::int32_t>(iValue));
    const std::string sText =
        pEngine != nullptr ? pEngine->GetParameterDisplayForValue(iParameter, kCockosTextSize - 1, fOpt) : std::string();
    // The caller states no size, so its buffer must hold kCockosTextSize bytes. Without an engine
    // the text is empty and the buffer receives just a terminator, yet the call counts as handled.
    CopyBounded(pPtr, kCockosTextSize, sText);
    return kHandled;
}

std::intptr_t CQuorvelVendorChannel::CockosTextToValue(std::intptr_t iValue, void* pPtr)
{
    if (!m_Owner.HasHostCockosExtensions() || pPtr == nullptr)
        return 0;
    const char* szText = static_cast<const char*>(pPtr);
    // The buffer is both input and output. The length search is bounded, so text without a
    // terminator is read for at most kCockosTextSize - 1 bytes.
    const std::string sText(szText, strnlen(szText, kCockosTextSize - 1));
    // Empty text is reported as handled and the buffer is left as it was.
    if (sText.empty())
        return kHandled;
    CQuorvelEngine* pEngine = m_Owner.GetModelEngine();
    float fValue = 0.0f;
    const std::int32_t iParameter = m_Owner.HostSlotToParameter(static_cast<std::int32_t>(iValue));
    if (pEngine == nullptr || !pEngine->ParseParameterText(iParameter, sText, fValue))
        return 0;
    // An infinite or NaN result would be printed as a word instead of a number, so it is refused
    // and the buffer keeps the typed text.
    if (!std::isfinite(fValue))
        return 0;
    // Replaces the typed text with the number in six decimals: 0.5 becomes "0.500000".
    std::snprintf(static_cast<char*>(pPtr), kCockosTextSize, "%f", static_cast<double>(fValue));
    return kHandled;
}

void CQuorvelVendorChannel::HubMessage(const void* pBytes, std::intptr_t iCount)
{
    using namespace Quorvel::Command::Plugin;
    // Held on the heap so that the last branch can pass ownership to the owner without copying the
    // message.
    auto upEnvelope = std::make_unique<Envelope>();
    if (!Quorvel::Protocol::ParseEnvelopeFromHost(pBytes, iCount, upEnvelope.get()))
        return;
    const Envelope& envelope = *upEnvelope;
    if (Quorvel::Protocol::PayloadIs<HubNotify>(envelope)) {
        m_Owner.DrainHub();
    } else if (Quorvel::Protocol::PayloadIs<EnablePresetManager>(envelope)) {
        m_Owner.EnablePresetManager();
    } else if (Quorvel::Protocol::IsConverToQPT(envelope)) {
        // Accepted and dropped.
    } else if (Quorvel::Protocol::PayloadIs<AvailableParameterList>(envelope)) {
        AvailableParameterList list;
        if (!Quorvel::Protocol::UnpackPayload(envelope, &list))
            return;
        std::map<std::int32_t, std::string> mapNames;
        // Keyed by index, so if the list repeats an index the last name wins; the linked macros
        // below follow the same rule.
        for (const auto& parameter : list.parameter())
            mapNames[parameter.index()] = parameter.name();
        std::map<std::int32_t, IQuorvelVendorChannelOwner::LinkedMacro> mapLinked;
        for (const auto& linked : list.subplugin_linked_parameters())
            mapLinked[linked.subplugin_parameter()] = {linked.linked_macro(), linked.linked_macro_name()};
        // The message says whether adding is disabled and the owner takes whether it is allowed,
        // hence the negation.
        m_Owner.SetAvailableParameters(std::move(mapNames), !list.disable_add_new_option(), std::move(mapLinked));
    } else if (Quorvel::Protocol::PayloadIs<SetDefaultValuesFromChunk>(envelope)) {
        SetDefaultValuesFromChunk command;
        // An empty chunk is ignored, so the existing defaults stay.
        if (Quorvel::Protocol::UnpackPayload(envelope, &command) && !command.plugin_chunk().empty())
            m_Owner.SetDefaultValuesFromChunk(command.plugin_chunk());
    } else if (Quorvel::Protocol::PayloadIs<SetupStreaminGUI>(envelope)) {
        m_Owner.SetupStreamingGui(envelope);
    } else if (Quorvel::Protocol::PayloadIs<CloseStreamingGUI>(envelope)) {
        m_Owner.SetStreamingGuiOpen(false);
    } else {
        // Any other payload type goes to the hub whole. The reference named envelope must not be
        // used after this move.
        m_Owner.PostToHub(std::move(upEnvelope));
    }
}

}  // namespace Quorvel
