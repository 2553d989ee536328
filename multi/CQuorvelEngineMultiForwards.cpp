// Per-position forwards to the multiplexer and the processing blocks' parameters.

#include "multi/CQuorvelEngineMulti.h"

#include <filesystem>

#include "core/CQuorvelVersion.h"
#include "hosting/CQuorvelPluginMux.h"
#include "multi/CQuorvelEngineMultiInternal.h"

using namespace QuorvelMultiInternal;

// --- Per-position forwards ------------------------------------------------------------

std::string CQuorvelEngineMulti::GetSlotName(std::int32_t p)
{
    // HandleOf gives -1 for an empty position and for an index outside the list, so the record is
    // read only with a valid p. A record whose plug-in is not loaded yields an empty id, even if
    // it names one.
    return HandleOf(p) != -1 ? m_vSubPluginSlots[static_cast<size_t>(p)].m_sPluginId : std::string();
}

// -1 means no multiplexer or no loaded plug-in, which keeps that case apart from a plug-in that
// really has 0 inputs.
std::int32_t CQuorvelEngineMulti::SlotGetNumInputs(std::int32_t p)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    return pMux != nullptr && HandleOf(p) != -1 ? pMux->SlotGetNumInputs(HandleOf(p)) : -1;
}

std::int32_t CQuorvelEngineMulti::SlotGetNumOutputs(std::int32_t p)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    return pMux != nullptr && HandleOf(p) != -1 ? pMux->SlotGetNumOutputs(HandleOf(p)) : -1;
}

void CQuorvelEngineMulti::SlotSetStateFromBytes(std::int32_t p, const Bytes& vBytes)
{
    if (CQuorvelPluginMux* pMux = GetMultiplexer(); pMux != nullptr && HandleOf(p) != -1)
        pMux->SlotSetStateFromBytes(HandleOf(p), vBytes);
}

// The second argument is ignored. With the same plug-in in several positions the lowest loaded one
// gives the name; a record without a handle is passed over.
std::string CQuorvelEngineMulti::FindPositionDisplayName(const std::string& sPluginId, const std::string&)
{
    for (const CQuorvelHWSubSystem& position : m_vSubPluginSlots)
        if (position.m_sPluginId == sPluginId && position.m_iHandle != -1)
            return position.m_sName;
    return {};
}

// Any thread (a hosted plug-in asking for its position), also during a load:
// reads the published handles, never the records.
std::int32_t CQuorvelEngineMulti::FindSubPluginSlot(std::int32_t iHandle)
{
    // The scan is bounded by the published count, not by the size of the record vector, which a
    // load may be changing meanwhile.
    for (size_t p = 0; p < m_iPublishedHandleCount; ++p)
        if (m_pPublishedHandles[p].load(std::memory_order_acquire) == iHandle)
            return static_cast<int32_t>(p);
    return -1;
}

// Operations 12 and 21 to 24 get the multiplexer's own empty answer for an
// empty position; an index outside the positions gets it too.
std::int32_t CQuorvelEngineMulti::SlotGetNumParameters(std::int32_t p)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    return pMux != nullptr ? pMux->SlotGetNumParameters(HandleOf(p)) : 0;
}

std::int32_t CQuorvelEngineMulti::SlotVendorQuery1(std::int32_t p)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    return pMux != nullptr ? pMux->SlotVendorQuery1(HandleOf(p)) : 0;
}

std::int32_t CQuorvelEngineMulti::SlotVendorQuery2(std::int32_t p)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    return pMux != nullptr ? pMux->SlotVendorQuery2(HandleOf(p)) : 0;
}

// Gives two latencies: the return value is the multiplexer's module latency, while pfLatencyMs, if
// not null, receives the sample latency in milliseconds. For an empty position or without a
// multiplexer *pfLatencyMs is left as it was, so the caller must initialise it.
float CQuorvelEngineMulti::SlotVendorQuery3(std::int32_t p, float* pfLatencyMs)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    if (pMux == nullptr)
        return 0.0f;
    const int h = HandleOf(p);
    if (pfLatencyMs != nullptr && h != -1)
    {
        const int iSamples = pMux->SlotGetLatencySamples(h);
        // Samples are counted at the position's own rate, the engine rate times its factor. With
        // 96 samples, 48000 Hz and a factor of 2 the rate is 96000 and the result 1 ms. A rate of
        // 0 gives 0 ms instead of a division by zero.
        const double dRate = static_cast<double>(m_iSampleRate.load()) *
                             Factor(m_vSubPluginSlots[static_cast<size_t>(p)]);
        *pfLatencyMs = dRate > 0.0 ? static_cast<float>(iSamples * 1000.0 / dRate) : 0.0f;
    }
    return static_cast<float>(pMux->SlotGetModuleLatency(h));
}

// Answers -1 for a position without a loaded plug-in, so 0 remains a real latency.
int CQuorvelEngineMulti::GetPositionLatencySamples(int p)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    return pMux != nullptr && HandleOf(p) != -1 ? pMux->SlotGetLatencySamples(HandleOf(p)) : -1;
}

bool CQuorvelEngineMulti::SlotIsSynth(std::int32_t p)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    return pMux != nullptr && HandleOf(p) != -1 && pMux->SlotIsSynth(HandleOf(p));
}

bool CQuorvelEngineMulti::SlotHasVendorExtensions(std::int32_t p)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    return pMux != nullptr && HandleOf(p) != -1 && pMux->SlotHasVendorExtensions(HandleOf(p));
}

std::int32_t CQuorvelEngineMulti::SlotGetTail(std::int32_t p)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    return pMux != nullptr && HandleOf(p) != -1 ? pMux->SlotGetTail(HandleOf(p)) : 0;
}

IQuorvelChainEngine::Bytes CQuorvelEngineMulti::SlotGetState(std::int32_t p)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    return pMux != nullptr && HandleOf(p) != -1 ? pMux->SlotGetState(HandleOf(p)) : Bytes();
}

// True means that a loaded plug-in was asked, not that its state holds any bytes. A null pvOut
// turns the call into a mere check, though the state is still fetched; on false *pvOut is
// untouched.
bool CQuorvelEngineMulti::SlotGetChunk(std::int32_t p, Bytes* pvOut)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    if (pMux == nullptr || HandleOf(p) == -1)
        return false;
    Bytes vState = pMux->SlotGetState(HandleOf(p));
    if (pvOut != nullptr)
        *pvOut = std::move(vState);
    return true;
}

std::vector<std::pair<std::string, std::string>> CQuorvelEngineMulti::GetOfferedPagetables()
{
    std::vector<std::pair<std::string, std::string>> vOffered;
    // The engine's own processing block has a table too but is not offered as a plug-in;
    // GetPagetableTags keeps it in its list.
    for (const CQuorvelPluginPagetable& table : m_HWMapping.GetPagetables())
        if (table.plugin_id != kBlockId)
            vOffered.emplace_back(table.plugin_id, table.map_name);
    return vOffered;
}

std::vector<IQuorvelChainEngine::PagetableTag> CQuorvelEngineMulti::GetPagetableTags()
{
    std::vector<PagetableTag> vTags;
    for (const CQuorvelPluginPagetable& table : m_HWMapping.GetPagetables())
        vTags.push_back({table.plugin_id, table.map_name, table.display_name, table.module_tag_in_preset_collection});
    return vTags;
}

// The checks run in a fixed order and the first hit decides: no table for this plug-in and map,
// then a failed load in the chain, then a missing file. A plug-in that failed to load is therefore
// reported as failed even if its file has since gone.
std::int32_t CQuorvelEngineMulti::GetSubPluginStatus(const std::string& sPluginId, const std::string& sMapName)
{
    // Both sides of the map comparison go through LookupMapName, so the standard map name and
    // "Default" count as the same map. sMap may refer to the caller's string, so it must not
    // outlive this call.
    const std::string& sMap = LookupMapName(sMapName);
    if (!m_HWMapping.HasPagetable(sPluginId, sMap))
        return kStatusUnknown;
    {
        // The records are read with the chain held. The scope ends before the file check below, so
        // slow disk access does not keep the chain from others.
        ChainHold lock(*this);
        for (const CQuorvelHWSubSystem& position : m_vSubPluginSlots)
            if (position.m_sPluginId == sPluginId && LookupMapName(position.m_sMapName) == sMap &&
                position.m_iHandle != -1 && position.m_iLoadStatus != 1)
                return kStatusLoadFailed;
    }
    // With an error code exists() does not throw on a file system error but returns false, so an
    // unreadable path counts as not installed.
    std::error_code error;
    if (!std::filesystem::exists(m_HWMapping.GetPagetableStringForPluginId(sPluginId), error))
        return kStatusNotInstalled;
    return kStatusUsable;
}

// An empty position answers 1.0 here, where GetPositionLatencySamples answers -1 for the same
// case.
float CQuorvelEngineMulti::SlotGetLatency(std::int32_t p)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    if (pMux == nullptr || HandleOf(p) == -1)
        return 1.0f;
    return static_cast<float>(pMux->SlotGetLatencySamples(HandleOf(p)));
}

// 1 says only that the bytes were handed to a loaded plug-in; whether it accepted them is not
// reported. 0 means there was none to take them.
std::int32_t CQuorvelEngineMulti::SlotSetChunk(std::int32_t p, const Bytes& vBytes)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    if (pMux == nullptr || HandleOf(p) == -1)
        return 0;
    pMux->SlotSetStateFromBytes(HandleOf(p), vBytes);
    return 1;
}

void CQuorvelEngineMulti::SlotSetSpeakerArrangement(std::int32_t p, std::int32_t iInputs, std::int32_t iOutputs)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    if (pMux != nullptr && HandleOf(p) != -1)
        pMux->SlotSetChannelCounts(HandleOf(p), iInputs, iOutputs);
}

// Passes the envelope on as a hub message and stores nothing in the engine. ForwardToSubPlugin and
// SendHubMessageToSubPlugin both end here; a message for an empty position is dropped silently.
void CQuorvelEngineMulti::SlotSaveState(std::int32_t p, const Quorvel::Interface::Hub::Message& envelope)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    if (pMux != nullptr && HandleOf(p) != -1)
        pMux->SlotSendHubMessage(HandleOf(p), envelope);
}

std::int32_t CQuorvelEngineMulti::SlotGetVendorVersion(std::int32_t p)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    if (pMux == nullptr || HandleOf(p) == -1)
        return 0;
    return Quorvel::ParseVersionText(pMux->SlotGetVersionString(HandleOf(p)));
}

// The text is the multiplexer's build string, the same query that GetSlotPluginVersionText makes
// for the input block.
std::string CQuorvelEngineMulti::SlotGetPluginName(std::int32_t p)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    return pMux != nullptr && HandleOf(p) != -1 ? pMux->SlotGetBuildString(HandleOf(p)) : std::string();
}

// A result of 0 can be the plug-in's own answer or mean that the position is empty, so callers
// cannot tell the two apart.
std::int64_t CQuorvelEngineMulti::SlotVendorCall(std::int32_t p, std::int32_t iIndex, std::int64_t iValue,
                                                 void* pData, float fOpt)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    if (pMux == nullptr || HandleOf(p) == -1)
        return 0;
    return pMux->SlotVendorRequest(HandleOf(p), iIndex, iValue, pData, fOpt);
}

// The handle goes on unchecked, so for an empty position the multiplexer gets -1 and decides the
// value itself. The last argument is ignored.
float CQuorvelEngineMulti::SlotGetParameterNormalized(std::int32_t p, std::int32_t iIndex, std::int32_t)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    return pMux != nullptr ? pMux->SlotGetParameter(HandleOf(p), iIndex) : 0.0f;
}

bool CQuorvelEngineMulti::SlotHasSidechainInput(std::int32_t p)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    // The handle is read once into h, so the test and the call use the same value even if a load
    // changes the position in between.
    const int h = LockedHandleOf(p);
    return pMux != nullptr && h != -1 && pMux->SlotHasSidechainInput(h);
}

bool CQuorvelEngineMulti::SlotCalculateDisplayData(std::int32_t p, float* pOut, const float* pIn, std::int32_t iCount,
                                                   std::int32_t iMode, bool* pbPosted)
{
    // Cleared before the first return, so the caller never reads a stale flag when no plug-in was
    // asked.
    if (pbPosted != nullptr)
        *pbPosted = false;
    CQuorvelPluginMux* pMux = GetMultiplexer();
    // Outside the mutex: the plug-in may load its curve model's clone now.
    const int h = LockedHandleOf(p);
    if (pMux == nullptr || h == -1)
        return false;
    return pMux->SlotCalculateDisplayData(h, pOut, pIn, iCount, iMode, nullptr, nullptr, pbPosted);
}

void CQuorvelEngineMulti::ForwardToSubPlugin(int p, const Quorvel::Interface::Hub::Message& message)
{
    SlotSaveState(p, message);
}

void CQuorvelEngineMulti::SendHubMessageToSubPlugin(int p, const Quorvel::Interface::Hub::Message& message)
{
    SlotSaveState(p, message);
}

void CQuorvelEngineMulti::OnSubPluginLoadedPreset(int p)
{
    // The defaults must follow the preset: sent before it, they could be overwritten by the values
    // the preset brings.
    SendPositionDefaults(p);
}

// --- Processing-block parameters -------------------------------------------------------

namespace
{
// Length passed with the name, label and display queries below.
constexpr int kSlotTextLength = 100;
}

// Picks the block that owns a parameter: 9 to 17 belong to the output block, any other index to
// the input block, so 8 and 18 both go to the input block. The index is not rebased for the block.
// A result other than -1 also proves that chain mode is on and a multiplexer exists, which is why
// the callers below use GetMultiplexer() without a null check.
int CQuorvelEngineMulti::BlockHandleFor(int iIndex) const
{
    if (!m_bChainMode || GetMultiplexer() == nullptr)
        return -1;
    return HandleOf(iIndex >= 9 && iIndex <= 17 ? m_iOutputBlockSlot : m_iInputBlockSlot);
}

float CQuorvelEngineMulti::GetSlotParameterValue(int iIndex)
{
    const int h = BlockHandleFor(iIndex);
    return h != -1 ? GetMultiplexer()->SlotGetParameter(h, iIndex) : 0.0f;
}

std::string CQuorvelEngineMulti::GetSlotParameterName(int iIndex)
{
    const int h = BlockHandleFor(iIndex);
    return h != -1 ? GetMultiplexer()->SlotGetParameterName(h, iIndex, kSlotTextLength) : std::string();
}

std::string CQuorvelEngineMulti::GetSlotParameterLabel(int iIndex)
{
    const int h = BlockHandleFor(iIndex);
    return h != -1 ? GetMultiplexer()->SlotGetParameterLabel(h, iIndex, kSlotTextLength) : std::string();
}

// Formats the value passed in, not the parameter's current one, so a caller can get the text for a
// value without setting it.
std::string CQuorvelEngineMulti::GetSlotParameterDisplay(std::int32_t iIndex, float fValue)
{
    const int h = BlockHandleFor(iIndex);
    return h != -1 ? GetMultiplexer()->SlotGetParameterDisplayForValue(h, iIndex, kSlotTextLength, fValue)
                   : std::string();
}

bool CQuorvelEngineMulti::ParseSlotParameterText(std::int32_t iIndex, const std::string& sText, float* pValue)
{
    const int h = BlockHandleFor(iIndex);
    // A null pValue is refused before parsing, so the multiplexer always gets a place to write to.
    return h != -1 && pValue != nullptr && GetMultiplexer()->SlotParseParameterText(h, iIndex, sText, pValue);
}

bool CQuorvelEngineMulti::GetSlotParameterAutomatable(std::int32_t iIndex)
{
    const int h = BlockHandleFor(iIndex);
    return h != -1 && GetMultiplexer()->SlotCanParameterBeAutomated(h, iIndex);
}

float CQuorvelEngineMulti::SlotParameterToNormalized(std::int32_t iIndex, float fPlain)
{
    const int h = BlockHandleFor(iIndex);
    return h != -1 ? GetMultiplexer()->SlotToNormalizedValue(h, iIndex, fPlain) : 0.0f;
}

float CQuorvelEngineMulti::SlotParameterToPlain(std::int32_t iIndex, float fNormalized)
{
    const int h = BlockHandleFor(iIndex);
    return h != -1 ? GetMultiplexer()->SlotToPlainValue(h, iIndex, fNormalized) : 0.0f;
}

std::string CQuorvelEngineMulti::GetSlotPluginVersionNumber()
{
    // Index 0 lies outside 9 to 17, so both version queries describe the input block.
    const int h = BlockHandleFor(0);
    return h != -1 ? GetMultiplexer()->SlotGetVersionString(h) : std::string();
}

std::string CQuorvelEngineMulti::GetSlotPluginVersionText()
{
    const int h = BlockHandleFor(0);
    return h != -1 ? GetMultiplexer()->SlotGetBuildString(h) : std::string();
}

// The first position holding this plug-in decides alone; later ones with the same id are not
// looked at. False without a message covers an unknown id, a plug-in that is not loaded and an
// empty version text.
bool CQuorvelEngineMulti::CheckSubPluginVersion(const std::string& sPluginId, std::string& sMessage)
{
    for (size_t p = 0; p < m_vSubPluginSlots.size(); ++p)
    {
        if (m_vSubPluginSlots[p].m_sPluginId != sPluginId)
            continue;
        // The version text a.b.c, as the multiplexer's load reads it (not the build text).
        CQuorvelPluginMux* pMux = GetMultiplexer();
        const int h = HandleOf(static_cast<int>(p));
        if (pMux == nullptr || h == -1)
            return false;
        const std::string sVersion = pMux->SlotGetVersionString(h);
        if (sVersion.empty())
            return false;
        Quorvel::HostRequirement requirement;
        return Quorvel::BuildVersionWarning(sPluginId, sVersion, requirement, &sMessage);
    }
    return false;
}
