#include "hosting/CQuorvelPluginMux.h"

#include <algorithm>

#include "core/CQuorvelVersion.h"
#include "hosting/CQuorvelPluginVST2.h"
#include "platform/QuorvelCommon.h"

namespace {

// Holds a slot's use count for the length of one call, also when it throws.
struct SlotUse {
    // A reference, because every caller of one slot has to count on the same atomic. The slot
    // array is allocated once in the constructor and not resized, so the reference stays valid for
    // the call.
    std::atomic<int>& uses;
    explicit SlotUse(std::atomic<int>& u) : uses(u) { uses.fetch_add(1); }
    ~SlotUse() { uses.fetch_sub(1); }
};

}  // namespace

CQuorvelPluginMux::CQuorvelPluginMux(int32_t iHostSampleRate, int32_t iInputs, int32_t iOutputs)
    : m_iHostSampleRate(iHostSampleRate),
      m_iInputs(iInputs),
      m_iOutputs(iOutputs),
      m_pSlots(std::make_unique<Slot[]>(kSlotCount)),
      m_vInUse(kSlotCount, false)
{
    // Handles are queued in rising order, so the first reservation gets 0, the next 1, and so on
    // until freed handles start coming round again.
    for (int32_t handle = 0; handle < kSlotCount; ++handle)
        m_FreeHandles.push_back(handle);
}

CQuorvelPluginMux::~CQuorvelPluginMux()
{
    // Plug-ins made later must not call back into a multiplexer that is gone.
    CQuorvelPluginVST2::ClearHostCallbacks(this);
    m_FreeHandles.clear();
    // Swap returns each plug-in as a temporary that is destroyed at the end of the statement, so
    // plug-ins are deleted one at a time from the highest handle down, each after its running
    // calls have ended.
    for (int32_t handle = kSlotCount - 1; handle >= 0; --handle)
        Swap(handle, nullptr);
}

// Runs call on the slot's plug-in and returns its result, or returns empty when the handle names
// no slot or the slot holds nothing. R is deduced from empty alone, and the result of call is
// converted to it, so the type of the fallback a forwarder passes decides what comes back.
template <typename R, typename F>
R CQuorvelPluginMux::WithSlot(int32_t iHandle, R empty, F&& call)
{
    // Has to come before the indexing: a handle of -1 cast to size_t would become a huge index.
    if (!NamesSlot(iHandle))
        return empty;
    Slot& slot = m_pSlots[static_cast<size_t>(iHandle)];
    // The count must go up before the pointer is read. With both sides sequentially consistent,
    // either this thread sees the pointer Swap has just stored, or Swap sees this count and waits.
    // Reading the pointer first would leave a gap in which the plug-in could be deleted before it
    // was counted as used.
    SlotUse use(slot.uses);
    CQuorvelPlugin* plugin = slot.plugin.load();
    // The return value is built before the use count drops, so a string or vector is complete
    // before Swap can let the plug-in go.
    return plugin != nullptr ? call(*plugin) : empty;
}

template <typename F>
void CQuorvelPluginMux::WithSlot(int32_t iHandle, F&& call)
{
    if (!NamesSlot(iHandle))
        return;
    Slot& slot = m_pSlots[static_cast<size_t>(iHandle)];
    SlotUse use(slot.uses);
    if (CQuorvelPlugin* plugin = slot.plugin.load())
        call(*plugin);
}

// Puts pNew, which the slot then owns, in place of the current plug-in and hands the old one to
// the caller, or an empty pointer if there was none. The handle is not checked here, so callers
// must pass a valid one. It must not run inside a WithSlot call on the same slot: that call's own
// count would keep the wait from ever ending.
std::unique_ptr<CQuorvelPlugin> CQuorvelPluginMux::Swap(int32_t iHandle, CQuorvelPlugin* pNew)
{
    Slot& slot = m_pSlots[static_cast<size_t>(iHandle)];
    // The exchange comes before the wait, so calls that start from now on get pNew and only
    // earlier ones can still be using the old plug-in.
    CQuorvelPlugin* old = slot.plugin.exchange(pNew);
    // Spins without sleeping until no call is inside the slot. The count does not tell old users
    // from new ones, so calls that already run on pNew prolong the wait too; a Process call in
    // progress holds it up for the rest of its block.
    while (slot.uses.load() > 0) {
    }
    return std::unique_ptr<CQuorvelPlugin>(old);
}

// Lets code that cannot use the private templates run several operations on one plug-in under a
// single use count. False means that call was not run.
bool CQuorvelPluginMux::WithSlotPlugin(int32_t iHandle, const std::function<void(CQuorvelPlugin&)>& call)
{
    return WithSlot(iHandle, false, [&](CQuorvelPlugin& p) {
        call(p);
        return true;
    });
}

// --- Slot management -------------------------------------------------------------

int32_t CQuorvelPluginMux::LoadPluginIntoSlot(const std::string& sPath)
{
    // Reserves the oldest free handle and fills it with a plug-in object that has been created but
    // not loaded; -1 means none is free. The lock keeps two threads from taking the same handle.
    std::lock_guard<std::mutex> lock(m_LoadMutex);
    if (m_FreeHandles.empty())
        return -1;
    const int32_t handle = m_FreeHandles.front();
    // The handle leaves the queue only after creation, so an exception thrown here does not lose
    // it.
    std::unique_ptr<CQuorvelPlugin> placeholder = CQuorvelPlugin::CreatePlugin(sPath, handle, this, nullptr);
    m_FreeHandles.pop_front();
    m_vInUse[static_cast<size_t>(handle)] = true;
    Swap(handle, placeholder.release());
    // A blank record, so that a reserved handle is already found by GetHandleRecord and nothing is
    // left from an earlier use.
    m_Records[handle] = HandleRecord{};
    return handle;
}

int32_t CQuorvelPluginMux::LoadPluginByPath(const SubPluginLoadRequest& request)
{
    // Returns 1 on success, 0 for a bad handle or when no plug-in object could be made, and
    // otherwise the plug-in's own load result.
    if (!NamesSlot(request.handle))
        return 0;
    // A second object is loaded beside the one in the slot, which goes on answering calls
    // meanwhile. If the load fails, the new object is deleted on return and the slot and its
    // record stay as they were.
    std::unique_ptr<CQuorvelPlugin> plugin =
        CQuorvelPlugin::CreatePlugin(request.path, request.handle, this, request.callbackTarget);
    if (!plugin)
        return 0;
    const int32_t result = plugin->LoadWithPagetable(request.path, request.sampleRate, request.skipSetup,
                                                     request.blockSize, request.pageTable);
    if (result != 1)
        return result;

    // request.pageTable is dereferenced here, so it must not be null when the load succeeds.
    const CQuorvelPluginPagetable pageTable = *request.pageTable;
    Quorvel::HostRequirement requirement;
    std::string message;
    // The message only informs; the load goes on whether or not it is shown.
    if (Quorvel::BuildVersionWarning(pageTable.plugin_id, plugin->GetVersionString(), requirement, &message))
        ShowMessageOnce(m_OS, requirement.name + " update needed", message, 1, true, nullptr);

    HandleRecord record;
    record.slotValue = request.slotValue;
    record.slotFlagA = request.slotFlagA;
    record.slotFlagB = request.slotFlagB;
    // Turns the table into lookups by virtual input. An entry with id 40, virtual input 2 and the
    // gate flag gives virtualInputs[2] = 40 and cvGateInput = 2, provided 2 is below
    // kVirtualInputCount: the gate and note fields hold input numbers, while the MIDI channel
    // field holds a parameter id. Entries outside the range are left out of the virtual inputs but
    // can still name the MIDI channel. If several entries claim the same place, the last one wins.
    for (const CQuorvelParamMapValue& entry : pageTable.parameters) {
        if (entry.virtual_input >= 0 && entry.virtual_input < kVirtualInputCount) {
            record.virtualInputs[entry.virtual_input] = entry.id;
            if (entry.is_midi_cv_gate)
                record.cvGateInput = entry.virtual_input;
            if (entry.is_midi_cv_note)
                record.cvNoteInput = entry.virtual_input;
        }
        if (entry.is_midi_channel)
            record.midiChannelParameter = entry.id;
    }
    {
        // The lock covers just the map write, so the wait in Swap below does not hold up other
        // users of the mutex.
        std::lock_guard<std::mutex> lock(m_LoadMutex);
        m_Records[request.handle] = std::move(record);
    }

    // The slot takes ownership through release(). What it held before, often the unloaded object
    // from LoadPluginIntoSlot, is closed only after its last call has returned.
    if (std::unique_ptr<CQuorvelPlugin> old = Swap(request.handle, plugin.release()))
        old->Close(request.skipSetup);
    return 1;
}

void CQuorvelPluginMux::UnloadPluginFromSlot(int32_t iHandle, bool bAlreadyStopped)
{
    // Held through the wait and the Close, so the handle cannot be reserved again until the old
    // plug-in is done. The mutex is not recursive, so nothing that Close runs on this thread may
    // take it.
    std::lock_guard<std::mutex> lock(m_LoadMutex);
    if (!NamesSlot(iHandle))
        return;
    m_Records.erase(iHandle);
    if (std::unique_ptr<CQuorvelPlugin> old = Swap(iHandle, nullptr))
        old->Close(bAlreadyStopped);
    // A handle that is already free stays in the queue once.
    if (m_vInUse[static_cast<size_t>(iHandle)]) {
        m_vInUse[static_cast<size_t>(iHandle)] = false;
        // Goes to the back of the queue, so a freed handle is reused as late as possible: with 0
        // and 1 taken and 0 then unloaded, the next reservation gets 2 while unused handles
        // remain.
        m_FreeHandles.push_back(iHandle);
    }
}

// Loads a plug-in once in a temporary slot and unloads it again, ignoring the load result. Both
// helper calls lock m_LoadMutex themselves, so the caller must not hold it. With no handle free,
// nothing is loaded.
void CQuorvelPluginMux::PreloadPlugin(const std::string& sPath, const CQuorvelPluginPagetable* pPageTable,
                                      int32_t iSampleRate)
{
    const int32_t handle = LoadPluginIntoSlot(sPath);
    if (!NamesSlot(handle))
        return;
    // Here the object in the slot is loaded in place, not swapped for a loaded one as in
    // LoadPluginByPath, and the slot counts as in use for the whole load.
    WithSlot(handle, [&](CQuorvelPlugin& p) { p.LoadWithPagetable(sPath, iSampleRate, true, 32, pPageTable); });
    UnloadPluginFromSlot(handle, false);
}

void CQuorvelPluginMux::SlotSetCallbackTarget(int32_t iHandle, CQuorvelEngine::IPluginResponder* pTarget)
{
    // Reaches only the plug-in now in the slot; one brought in later by LoadPluginByPath starts
    // with the target given in its request.
    WithSlot(iHandle, [&](CQuorvelPlugin& p) { p.SetCallbackTarget(pTarget); });
}

std::optional<CQuorvelPluginMux::HandleRecord> CQuorvelPluginMux::GetHandleRecord(int32_t iHandle)
{
    std::lock_guard<std::mutex> lock(m_LoadMutex);
    auto found = m_Records.find(iHandle);
    if (found == m_Records.end())
        return std::nullopt;
    // Returned as a copy, so the caller can keep reading it after the lock is gone and even after
    // the handle is unloaded.
    return found->second;
}

// --- Forwarders --------------------------------------------------------------------

void CQuorvelPluginMux::SlotSetSampleRate(int32_t h, int iRate)
{
    WithSlot(h, [&](CQuorvelPlugin& p) { p.SetSampleRate(iRate); });
}
void CQuorvelPluginMux::SlotSetBlockSize(int32_t h, int iFrames)
{
    WithSlot(h, [&](CQuorvelPlugin& p) { p.SetBlockSize(iFrames); });
}
void CQuorvelPluginMux::SlotSetChannelCounts(int32_t h, int iInputs, int iOutputs)
{
    // These counts belong to the whole multiplexer, so they change even when h holds no plug-in,
    // and the last call for any slot wins. Relaxed order means a reader may briefly see the new
    // input count with the old output count.
    m_iInputs.store(iInputs, std::memory_order_relaxed);
    m_iOutputs.store(iOutputs, std::memory_order_relaxed);
    WithSlot(h, [&](CQuorvelPlugin& p) { p.SetChannelCounts(iInputs, iOutputs); });
}
void CQuorvelPluginMux::SlotSetParameter(int32_t h, int iIndex, float fValue, bool bViaModule)
{
    WithSlot(h, [&](CQuorvelPlugin& p) { p.SetParameter(iIndex, fValue, bViaModule); });
}
float CQuorvelPluginMux::SlotGetInternalValue(int32_t h, int iIndex, bool bMetersOnly)
{
    return WithSlot(h, 0.0f, [&](CQuorvelPlugin& p) { return p.GetInternalValue(iIndex, bMetersOnly); });
}
float CQuorvelPluginMux::SlotGetParameter(int32_t h, int iIndex)
{
    return WithSlot(h, 0.0f, [&](CQuorvelPlugin& p) { return p.GetParameter(iIndex); });
}
float CQuorvelPluginMux::SlotGetAutoMakeup(int32_t h)
{
    return WithSlot(h, 0.0f, [&](CQuorvelPlugin& p) { return p.GetAutoMakeup(); });
}
bool CQuorvelPluginMux::SlotGetEstimateDisplayCurves(int32_t h)
{
    return WithSlot(h, false, [&](CQuorvelPlugin& p) { return p.GetEstimateDisplayCurves(); });
}
std::string CQuorvelPluginMux::SlotGetParameterLabel(int32_t h, int iIndex, int iMaxLength)
{
    // The fallback has to be a std::string: a bare literal would make R a const char*, to which
    // the plug-in's string cannot convert.
    return WithSlot(h, std::string("NA"), [&](CQuorvelPlugin& p) { return p.GetParameterLabel(iIndex, iMaxLength); });
}
std::string CQuorvelPluginMux::SlotGetParameterDisplay(int32_t h, int iIndex, int iMaxLength)
{
    return WithSlot(h, std::string("NA"),
                    [&](CQuorvelPlugin& p) { return p.GetParameterDisplay(iIndex, iMaxLength); });
}
std::string CQuorvelPluginMux::SlotGetParameterDisplayForValue(int32_t h, int iIndex, int iMaxLength, float fValue)
{
    return WithSlot(h, std::string("NA"), [&](CQuorvelPlugin& p) {
        return p.GetParameterDisplayForValue(iIndex, iMaxLength, fValue);
    });
}
bool CQuorvelPluginMux::SlotParseParameterText(int32_t h, int iIndex, std::string sText, float* pValue)
{
    // False can mean an empty slot as well as the plug-in's own answer; for an empty slot pValue
    // is left unwritten.
    return WithSlot(h, false, [&](CQuorvelPlugin& p) { return p.ParseParameterText(iIndex, sText, pValue); });
}
std::string CQuorvelPluginMux::SlotGetParameterName(int32_t h, int iIndex, int iMaxLength)
{
    return WithSlot(h, std::string("NA"), [&](CQuorvelPlugin& p) { return p.GetParameterName(iIndex, iMaxLength); });
}
int CQuorvelPluginMux::SlotGetParameterSteps(int32_t h, int iIndex)
{
    return WithSlot(h, -1, [&](CQuorvelPlugin& p) { return p.GetParameterSteps(iIndex); });
}
bool CQuorvelPluginMux::SlotIsParameterStepped(int32_t h, int iIndex)
{
    return WithSlot(h, false, [&](CQuorvelPlugin& p) { return p.IsParameterStepped(iIndex); });
}
bool CQuorvelPluginMux::SlotCanParameterBeAutomated(int32_t h, int iIndex)
{
    return WithSlot(h, false, [&](CQuorvelPlugin& p) { return p.CanParameterBeAutomated(iIndex); });
}
int CQuorvelPluginMux::SlotGetNumParameters(int32_t h)
{
    // -1 lets a caller tell an empty slot from a plug-in that has no parameters.
    return WithSlot(h, -1, [&](CQuorvelPlugin& p) { return p.GetNumParameters(); });
}
int CQuorvelPluginMux::SlotGetNumInputs(int32_t h)
{
    return WithSlot(h, -1, [&](CQuorvelPlugin& p) { return p.GetNumInputs(); });
}
int CQuorvelPluginMux::SlotGetNumOutputs(int32_t h)
{
    return WithSlot(h, -1, [&](CQuorvelPlugin& p) { return p.GetNumOutputs(); });
}
int CQuorvelPluginMux::SlotVendorQuery1(int32_t h)
{
    return WithSlot(h, -1, [&](CQuorvelPlugin& p) { return p.VendorQuery1(); });
}
int CQuorvelPluginMux::SlotVendorQuery2(int32_t h)
{
    return WithSlot(h, -1, [&](CQuorvelPlugin& p) { return p.VendorQuery2(); });
}
int CQuorvelPluginMux::SlotGetModuleLatency(int32_t h)
{
    return WithSlot(h, -1, [&](CQuorvelPlugin& p) { return p.GetModuleLatency(); });
}
CQuorvelSignalMetering* CQuorvelPluginMux::SlotGetModuleSignalMetering(int32_t h)
{
    // The cast gives R a real pointer type; a plain nullptr would deduce std::nullptr_t.
    return WithSlot(h, static_cast<CQuorvelSignalMetering*>(nullptr),
                    [&](CQuorvelPlugin& p) { return p.GetModuleSignalMetering(); });
}
void CQuorvelPluginMux::SlotReset(int32_t h)
{
    WithSlot(h, [&](CQuorvelPlugin& p) { p.Reset(); });
}
void CQuorvelPluginMux::SlotSetBypass(int32_t h, int iBypass)
{
    WithSlot(h, [&](CQuorvelPlugin& p) { p.SetBypass(iBypass); });
}
int CQuorvelPluginMux::SlotGetLatencySamples(int32_t h)
{
    // An empty slot adds no delay, so it answers 0, where the module latency above answers -1.
    return WithSlot(h, 0, [&](CQuorvelPlugin& p) { return p.GetLatency(); });
}
void CQuorvelPluginMux::SlotProcess(int32_t h, float** ppInputs, int iInputs, float** ppOutputs, int iOutputs,
                                    int iFrames, float** ppDryOutputs)
{
    // For an empty slot the output buffers are not touched, so a caller that needs silence must
    // clear them beforehand, as the unload test does before each block.
    WithSlot(h, [&](CQuorvelPlugin& p) { p.Process(ppInputs, iInputs, ppOutputs, iOutputs, iFrames, ppDryOutputs); });
}
bool CQuorvelPluginMux::SlotCalculateDisplayData(int32_t h, float* pOut, const float* pIn, int iCount, int iMode,
                                                 const float* pParameterValues, float* pMakeupRatio, bool* pPosted)
{
    return WithSlot(h, false, [&](CQuorvelPlugin& p) {
        return p.CalculateDisplayData(pOut, pIn, iCount, iMode, pParameterValues, pMakeupRatio, pPosted);
    });
}
bool CQuorvelPluginMux::SlotReadModuleAnalyser(int32_t h, void* pA, void* pB, int iC, void* pD)
{
    return WithSlot(h, false, [&](CQuorvelPlugin& p) { return p.ReadModuleAnalyser(pA, pB, iC, pD); });
}
bool CQuorvelPluginMux::SlotProgramsAreChunks(int32_t h)
{
    return WithSlot(h, false, [&](CQuorvelPlugin& p) { return p.ProgramsAreChunks(); });
}
std::vector<uint8_t> CQuorvelPluginMux::SlotGetState(int32_t h)
{
    // An empty vector does not prove that the slot is empty: the tests expect the same from a
    // plug-in without chunks.
    return WithSlot(h, std::vector<uint8_t>{}, [&](CQuorvelPlugin& p) { return p.GetState(); });
}
void CQuorvelPluginMux::SlotSetStateFromBytes(int32_t h, std::vector<uint8_t> vBytes)
{
    WithSlot(h, [&](CQuorvelPlugin& p) { p.SetState(vBytes); });
}
void CQuorvelPluginMux::SlotRefreshModuleEditor(int32_t h)
{
    WithSlot(h, [&](CQuorvelPlugin& p) { p.RefreshModuleEditor(); });
}
bool CQuorvelPluginMux::SlotIsSynth(int32_t h)
{
    return WithSlot(h, false, [&](CQuorvelPlugin& p) { return p.IsSynth(); });
}
bool CQuorvelPluginMux::SlotHasVendorExtensions(int32_t h)
{
    return WithSlot(h, false, [&](CQuorvelPlugin& p) { return p.HasVendorExtensions(); });
}
int CQuorvelPluginMux::SlotGetTail(int32_t h)
{
    return WithSlot(h, 0, [&](CQuorvelPlugin& p) { return p.GetTailSize(); });
}
bool CQuorvelPluginMux::SlotHasSidechainInput(int32_t h)
{
    return WithSlot(h, false, [&](CQuorvelPlugin& p) { return p.HasSidechainInput(); });
}
void CQuorvelPluginMux::SlotSetTempo(int32_t h, float fBpm)
{
    WithSlot(h, [&](CQuorvelPlugin& p) { p.SetTempo(fBpm); });
}
void CQuorvelPluginMux::SlotSetTransportPlaying(int32_t h, bool bPlaying)
{
    WithSlot(h, [&](CQuorvelPlugin& p) { p.SetTransportPlaying(bPlaying); });
}
void CQuorvelPluginMux::SlotSetPpqPosition(int32_t h, double dPosition)
{
    WithSlot(h, [&](CQuorvelPlugin& p) { p.SetPpqPosition(dPosition); });
}
bool CQuorvelPluginMux::SlotVendorCall(int32_t h, int iValue)
{
    return WithSlot(h, false, [&](CQuorvelPlugin& p) { return p.VendorQuery4(iValue); });
}
int64_t CQuorvelPluginMux::SlotVendorRequest(int32_t h, int32_t iIndex, int64_t iValue, void* pData, float fOpt)
{
    // The fallback is an int64_t so that R is 64 bits wide; a plain 0 would narrow the plug-in's
    // answer to int.
    return WithSlot(h, int64_t(0), [&](CQuorvelPlugin& p) { return p.VendorRequest(iIndex, iValue, pData, fOpt); });
}
std::string CQuorvelPluginMux::SlotGetBuildString(int32_t h)
{
    return WithSlot(h, std::string(), [&](CQuorvelPlugin& p) { return p.GetBuildString(); });
}
std::string CQuorvelPluginMux::SlotGetVersionString(int32_t h)
{
    // Differs from the "NA" of the parameter texts, so code that checks for an empty slot must
    // compare with the right one.
    return WithSlot(h, std::string("N/A"), [&](CQuorvelPlugin& p) { return p.GetVersionString(); });
}
float CQuorvelPluginMux::SlotToNormalizedValue(int32_t h, int iIndex, float fPlain)
{
    return WithSlot(h, 0.0f, [&](CQuorvelPlugin& p) { return p.ToNormalizedValue(iIndex, fPlain); });
}
float CQuorvelPluginMux::SlotToPlainValue(int32_t h, int iIndex, float fNormalized)
{
    return WithSlot(h, 0.0f, [&](CQuorvelPlugin& p) { return p.ToPlainValue(iIndex, fNormalized); });
}
void CQuorvelPluginMux::SlotLoadModuleImpulseResponses(int32_t h, void* pA, void* pB, int iC)
{
    WithSlot(h, [&](CQuorvelPlugin& p) { p.LoadModuleImpulseResponses(pA, pB, iC); });
}
void CQuorvelPluginMux::SlotSetCustomNames(int32_t h, std::vector<std::string> vNames)
{
    WithSlot(h, [&](CQuorvelPlugin& p) { p.SetCustomNames(vNames); });
}
std::vector<std::string> CQuorvelPluginMux::SlotGetCustomNames(int32_t h)
{
    return WithSlot(h, std::vector<std::string>{}, [&](CQuorvelPlugin& p) { return p.GetCustomNames(); });
}
bool CQuorvelPluginMux::SlotStateMatches(int32_t h, const std::string& sBytes, bool bFlag)
{
    return WithSlot(h, false, [&](CQuorvelPlugin& p) { return p.StateMatches(sBytes, bFlag); });
}
void CQuorvelPluginMux::SlotSendHubMessage(int32_t h, const Quorvel::Interface::Hub::Message& message)
{
    WithSlot(h, [&](CQuorvelPlugin& p) { p.SendHubMessage(message); });
}

// --- Host callbacks ----------------------------------------------------------------

int32_t CQuorvelPluginMux::ForwardSubPluginVendorCall(int32_t iHandle, const void* pData, int32_t iSize)
{
    // Host callbacks go by handle to the slot's current occupant. During LoadPluginByPath that is
    // still the previous object, since the new one is swapped in last. A callback made from inside
    // a forwarded call just nests: the count goes from 1 to 2 and back to 1.
    return WithSlot(iHandle, -1, [&](CQuorvelPlugin& p) { return p.SendMessageToTarget(pData, iSize); });
}
int32_t CQuorvelPluginMux::GetSubPluginBlockSize(int32_t iHandle)
{
    return WithSlot(iHandle, 0, [&](CQuorvelPlugin& p) { return p.GetBlockSize(); });
}
float CQuorvelPluginMux::GetSubPluginTempo(int32_t iHandle)
{
    // -1 marks an empty slot, as no real tempo is negative.
    return WithSlot(iHandle, -1.0f, [&](CQuorvelPlugin& p) { return p.GetTempo(); });
}
double CQuorvelPluginMux::GetSubPluginPpqPosition(int32_t iHandle)
{
    return WithSlot(iHandle, -1.0, [&](CQuorvelPlugin& p) { return p.GetPpqPosition(); });
}
bool CQuorvelPluginMux::IsSubPluginTransportPlaying(int32_t iHandle)
{
    // The one yes-or-no query here that answers true for an empty slot.
    return WithSlot(iHandle, true, [&](CQuorvelPlugin& p) { return p.IsTransportPlaying(); });
}
void CQuorvelPluginMux::OnSubPluginAutomate(int32_t iHandle, int32_t iIndex, float fValue)
{
    // Both steps share one use of the slot, so the value is stored in and announced by the same
    // plug-in even if another thread swaps the slot in between. The value is stored first, before
    // the notification goes out.
    WithSlot(iHandle, [&](CQuorvelPlugin& p) {
        p.StoreAutomatedValue(iIndex, fValue);
        p.NotifyParameterAutomated(iIndex, fValue);
    });
}
int32_t CQuorvelPluginMux::GetSubPluginFormatType(int32_t iHandle)
{
    return WithSlot(iHandle, -1, [&](CQuorvelPlugin& p) { return p.GetHostFormatType(); });
}
