// Construction, the process-wide multiplexer and preload task, and teardown.

#include "multi/CQuorvelEngineMulti.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <set>

#include "core/CQuorvelChangeRelay.h"
#include "core/ModuleHooks.h"
#include "core/QuorvelCoreGlobals.h"
#include "engine/CQuorvelAmp.h"
#include "engine/CQuorvelKavrin.h"
#include "hosting/CQuorvelPluginMux.h"
#include "hwmap/ForeignPlatformNames.h"
#include "multi/CQuorvelEngineMultiInternal.h"
#include "multi/PreloadTask.h"
#include "platform/CQuorvelOS.h"
#include "platform/QuorvelCommon.h"

using namespace QuorvelMultiInternal;

namespace
{

constexpr int kSidechainCopyFrames = 8192;

// Created and destroyed under the engine mutex (the engine's chain hooks);
// read by every multi engine in between.
std::atomic<CQuorvelPluginMux*> g_pPluginMux{nullptr};
// Read by MappingSource while an engine's initializer list runs, so a hook has to be set before
// the engine that should use it is made. Null falls back to the module's built-in source.
std::atomic<CQuorvelEngineMulti::MappingHook> g_pMappingHook{nullptr};

// The multiplexer takes the rate of the call that creates it; later calls find it there and leave
// it alone. The check and the store are two separate steps, so they rely on the engine mutex being
// held.
void CreateMultiplexer(int iRate)
{
    if (g_pPluginMux.load() == nullptr)
        g_pPluginMux.store(new CQuorvelPluginMux(iRate, CQuorvelEngineMulti::kBlockInputs,
                                                 CQuorvelEngineMulti::kBlockOutputs));
}

// The preload task of the process (set up once, by the first multi engine
// with a mapping source) and its selection: the plug-ins the provider lists.
std::atomic<bool> g_bPreloadPending{true};
std::atomic<QuorvelPreload::State*> g_pPreloadTask{nullptr};
std::atomic<bool> g_bPreloadListing{false};
std::mutex g_PreloadMapTypesLock;
std::vector<std::int32_t> g_vPreloadMapTypes;

// A page table of the other firm's DSP platform is never preloaded here.
bool IsPlatformPagetable(const CQuorvelPluginPagetable& table)
{
    return table.display_name.rfind(HWMapNames::kPlatformDisplayPrefix, 0) == 0;
}

// Handed to the preload task as its worker. The path's mutex is the one Construct holds while
// loading the same bundle, so the two do not work on it at once. Without a multiplexer nothing is
// done.
void PreloadThroughMultiplexer(const QuorvelPreload::PluginInfo& info)
{
    if (CQuorvelPluginMux* pMux = g_pPluginMux.load())
    {
        std::lock_guard<std::mutex> lock(QuorvelPreload::PluginPathMutex(info.sPath));
        pMux->PreloadPlugin(info.sPath, &info.pageTable, info.iSampleRate);
    }
}

// The last engine of the process: the task first (it may use the
// multiplexer), then the multiplexer.
void DestroyMultiplexer()
{
    // Taking the pointer out first means the deadline calls find null from here on. The task holds
    // pointers to bCancel and iDeadline, so it has to be cancelled and waited for before the state
    // is deleted.
    if (QuorvelPreload::State* pState = g_pPreloadTask.exchange(nullptr))
    {
        pState->bCancel.store(true);
        if (pState->future.valid())
            pState->future.wait();
        delete pState;
    }
    delete g_pPluginMux.exchange(nullptr);
}

// Installed before the single engine's constructor runs, so that a chain-mode
// engine makes the multiplexer there.
int InstallChainHooks(int iFirst)
{
    CQuorvelEngine::SetChainHooks(&CreateMultiplexer, &DestroyMultiplexer);
    return iFirst;
}

IQuorvelHWMappingSource* MappingSource()
{
    const CQuorvelEngineMulti::MappingHook pHook = g_pMappingHook.load();
    return pHook != nullptr ? pHook() : Quorvel::ModuleBuiltInMappingHook();
}

}  // namespace

CQuorvelEngine* CreateMultiEngine(int iFirst, PluginFormatSettings* pSettings, int iSecond)
{
    return new CQuorvelEngineMulti(iFirst, pSettings, iSecond);
}

void CQuorvelEngineMulti::SetMappingHook(MappingHook pHook)
{
    g_pMappingHook.store(pHook);
}

CQuorvelPluginMux* CQuorvelEngineMulti::GetMultiplexer()
{
    return g_pPluginMux.load();
}

int CQuorvelEngineMulti::GetSoloCount()
{
    return g_iSoloCount.load();
}

// --- Construction -------------------------------------------------------------------

CQuorvelEngineMulti::CQuorvelEngineMulti(int iNoHolderCreation, PluginFormatSettings* pSettings, int iHolderVariant)
    : CQuorvelEngine(InstallChainHooks(iNoHolderCreation), pSettings, iHolderVariant), m_HWMapping(MappingSource())
{
    m_iChainEngine = 1;
    // The side-chain copies come with the engine of a chain-mode instance, as
    // its multiplexer does, before any position is set up.
    if (m_pFormatSettings != nullptr && m_pFormatSettings->m_bMultiEngine && QuorvelSidechainSupport().load())
    {
        // Construct later tests whether copy 0 is empty to decide if the copies are in use, so
        // both are filled before it runs.
        for (std::vector<float>& copy : m_vSidechainCopy)
            copy.assign(kSidechainCopyFrames, 0.0f);
        m_apSidechainCopy[0] = m_vSidechainCopy[0].data();
        m_apSidechainCopy[1] = m_vSidechainCopy[1].data();
    }
    try
    {
        // A std::exception ends the chain set-up at the point where it was thrown; what was set
        // before stays. The steps below still run, so the handle array matches the positions that
        // exist.
        Construct();
    }
    catch (const std::exception& error)
    {
        // A broken chain leaves the single engine working.
        std::cerr << "ENGINE: chain set-up failed: " << error.what() << std::endl;
    }
    PublishHandles();
    // Made last, because its callback calls back into this engine, which must be ready by then.
    // The destructor closes and stops it first for the same reason.
    m_pQueuedWorkRelay = std::make_unique<CQuorvelChangeRelay>([this](std::uint32_t, std::uint32_t) {
        FinishQueuedWork();
        HandQueuedWorkToMainQueue();  // what the held mutex left: the next turn tries again
    });
    m_pQueuedWorkRelay->Open();
}

int CQuorvelEngineMulti::FindModelParameter(const std::string& sName)
{
    CQuorvelAmp* pModel = CurrentModel();
    if (pModel == nullptr)
        return -1;
    for (int i = 0; i < pModel->m_iParameterCount; ++i)
        if (pModel->m_pParameters[i].m_sName == sName)
            return i;
    return -1;
}

int CQuorvelEngineMulti::ModelOversamplingFactor()
{
    CQuorvelAmp* pModel = CurrentModel();
    // The floor of 1 keeps rates and block sizes multiplied by this factor from becoming 0 or
    // negative.
    return pModel != nullptr ? std::max(1, pModel->GetOversamplingFactor()) : 1;
}

int CQuorvelEngineMulti::Factor(const CQuorvelHWSubSystem& position) const
{
    // The processing blocks stay at factor 1, so they run at the host rate even when the hosted
    // plug-ins are oversampled.
    return m_bOversampling && !IsBlock(position) ? const_cast<CQuorvelEngineMulti*>(this)->ModelOversamplingFactor()
                                                 : 1;
}

// A load of the position's bundle into its handle at the rate and block size
// it runs at; the rest of the request keeps its defaults.
SubPluginLoadRequest CQuorvelEngineMulti::LoadRequestFor(const CQuorvelHWSubSystem& position, int iFactor) const
{
    // Rate and block size are scaled together, so a block keeps its duration: 48000 Hz and 512
    // frames at factor 2 become 96000 Hz and 1024. The handle and path must already be set on the
    // position.
    SubPluginLoadRequest load;
    load.handle = position.m_iHandle;
    load.path = position.m_sBundlePath;
    load.sampleRate = m_iSampleRate.load() * iFactor;
    load.blockSize = m_iBlockSize * iFactor;
    return load;
}

const CQuorvelPluginPagetable* CQuorvelEngineMulti::FindPagetable(const CQuorvelHWSubSystem& position) const
{
    const std::string& sMap = LookupMapName(position.m_sMapName);
    for (const CQuorvelPluginPagetable& table : m_HWMapping.GetPagetables())
        if (table.plugin_id == position.m_sPluginId && table.map_name == sMap)
            return &table;
    return nullptr;
}

int CQuorvelEngineMulti::HandleOf(int iPosition) const
{
    return ValidPosition(iPosition) ? m_vSubPluginSlots[static_cast<size_t>(iPosition)].m_iHandle : -1;
}

int CQuorvelEngineMulti::LockedHandleOf(int iPosition)
{
    ChainHold lock(*this);
    return HandleOf(iPosition);
}

void CQuorvelEngineMulti::SetPositionHandle(int iPosition, int iHandle)
{
    m_vSubPluginSlots[static_cast<size_t>(iPosition)].m_iHandle = iHandle;
    // Positions beyond the published count are skipped; PublishHandles fills the array from the
    // positions once they are settled. The release store lets a reader that loads with acquire
    // also see what was written before it.
    if (static_cast<size_t>(iPosition) < m_iPublishedHandleCount)
        m_pPublishedHandles[static_cast<size_t>(iPosition)].store(iHandle, std::memory_order_release);
}

// Once the positions are settled (construction may drop the two blocks).
void CQuorvelEngineMulti::PublishHandles()
{
    m_iPublishedHandleCount = m_vSubPluginSlots.size();
    m_pPublishedHandles = std::make_unique<std::atomic<int32_t>[]>(std::max<size_t>(1, m_iPublishedHandleCount));
    for (size_t p = 0; p < m_iPublishedHandleCount; ++p)
        m_pPublishedHandles[p].store(m_vSubPluginSlots[p].m_iHandle, std::memory_order_release);
}

void CQuorvelEngineMulti::SetHandleParameter(int iPosition, float fValue)
{
    SetParameterDirect(m_vSubPluginSlots[static_cast<size_t>(iPosition)].m_iHandleParameterBase + iPosition, fValue);
}

// Builds the chain in dependent steps: positions from the provider, their parameters and meters,
// then the hosted plug-ins, the two processing blocks and, near the end, the preload task. The
// vectors made per position share one index, so an entry removed from one has to go from the
// others too, as ReportBlockLoadFailure does.
void CQuorvelEngineMulti::Construct()
{
    const bool bMulti = m_pFormatSettings != nullptr && m_pFormatSettings->m_bMultiEngine;
    // Without a provider the chain has nothing to describe it: no positions
    // and no controller parameters, the single engine's parameters and sound.
    if (m_HWMapping.GetSource() == nullptr)
        return;

    if (Quorvel::ModuleProductName() == "Pultavo 1")
    {
        if (CQuorvelPluginMux* pMux = GetMultiplexer())
            ApplySampleRate(pMux->GetHostSampleRate(), true);
        SetBlockSizeAndWait(m_iBlockSize, true);
    }

    HWSubSystemRequest request;
    request.include_default_sub_systems = bMulti;
    m_vSubPluginSlots = m_HWMapping.GetHWSubSystems(request);
    const int iPositions = static_cast<int>(m_vSubPluginSlots.size());
    m_vChainData.assign(static_cast<size_t>(iPositions), nullptr);
    if (bMulti)
    {
        // The two blocks are taken to be the last entries of the list: with 10 positions they are
        // 8 and 9.
        m_iInputBlockSlot = iPositions - 2;
        m_iOutputBlockSlot = iPositions - 1;
    }

    if (const IQuorvelHWMappingSource* pSource = m_HWMapping.GetSource())
    {
        m_vHWParameters = pSource->GetControllerParameters();
        m_vHWMeters = pSource->GetControllerMeters();
    }
    m_vPositionNames.assign(static_cast<size_t>(iPositions), std::string());
    m_vPositionParameter.assign(static_cast<size_t>(iPositions), -1);
    // The model's names count modules from 1, the vectors from 0: "Module 1 Position" belongs to
    // index 0.
    for (int n = 1; n <= iPositions; ++n)
        m_vPositionParameter[static_cast<size_t>(n - 1)] = FindModelParameter("Module " + std::to_string(n) + " Position");

    m_vMeterIndexParameter.assign(m_vHWMeters.size(), -1);
    int iPrevious = -1;
    int c = 0;
    // c numbers the available meters within a run of equal GetIndex() values. Indices 1, 1, 2 look
    // for _plugin1MeterIndex0, _plugin1MeterIndex1 and _plugin2MeterIndex0. The meters of one
    // index must be adjacent, since a change of index starts the count again.
    for (size_t m = 0; m < m_vHWMeters.size(); ++m)
    {
        const CQuorvelHWParameter& meter = m_vHWMeters[m];
        if (meter.availability == 0)
            continue;
        const int k = meter.GetIndex();
        if (k != iPrevious)
            c = 0;
        if (CurrentModel() != nullptr)
        {
            const std::string sBase = "_plugin" + std::to_string(k) + "MeterIndex";
            CQuorvelAmp* pModel = CurrentModel();
            for (int i = 0; i < pModel->m_iParameterCount; ++i)
            {
                const std::string& sName = pModel->m_pParameters[i].m_sName;
                if (sName == sBase + std::to_string(c) || sName == sBase)
                {
                    m_vMeterIndexParameter[m] = i;
                    break;
                }
            }
            ++c;
        }
        iPrevious = k;
    }

    CQuorvelPluginMux* pMux = GetMultiplexer();
    for (int j = 0; j < iPositions; ++j)
    {
        CQuorvelHWSubSystem& position = m_vSubPluginSlots[static_cast<size_t>(j)];
        if (position.m_sPluginId.empty() || pMux == nullptr)
        {
            // Without a multiplexer (chain mode off) nothing can be hosted.
            SetPositionHandle(j, -1);
            if (position.m_sPluginId.empty())
                SetHandleParameter(j, 1.0f);
            else
                position.m_iLoadStatus = IQuorvelChainEngine::kLoadFailed;
            continue;
        }
        const std::string sPath = m_HWMapping.GetPagetableStringForPluginId(position.m_sPluginId);
        // The slot is taken before the load, because the request is filled from the handle and
        // path stored on the position.
        SetPositionHandle(j, pMux->LoadPluginIntoSlot(sPath));
        position.m_sBundlePath = sPath;
        SubPluginLoadRequest load = LoadRequestFor(position, Factor(position));
        load.pageTable = FindPagetable(position);
        {
            std::lock_guard<std::mutex> bundle(QuorvelPreload::PluginPathMutex(sPath));
            position.m_iLoadStatus = pMux->LoadPluginByPath(load);
        }
        // Status 1 means loaded. A position that failed keeps its handle, so the destructor still
        // gives the slot back.
        if (position.m_iLoadStatus == 1)
            MapPosition(j, true);
    }

    if (bMulti && pMux != nullptr && iPositions >= 2)
    {
        ReportBlockLoadFailure();
        // Read again rather than using bMulti: ReportBlockLoadFailure clears the setting when a
        // block did not load, and the block slots are then no longer valid.
        if (m_pFormatSettings->m_bMultiEngine)
        {
            m_bChainMode = true;
            InitProcessingBlocks();
            m_bSidechainCopies = !m_vSidechainCopy[0].empty();
        }
    }

    m_iMuteParameter = FindModelParameter("Mute");
    m_iSoloMuteParameter = FindModelParameter("_soloMute");
    for (size_t i = 0; i < m_vHWParameters.size(); ++i)
        if (m_vHWParameters[i].GetKind() == CQuorvelHWParameter::kKindSolo)
        {
            m_iSoloParameter = static_cast<int>(i);
            break;
        }
    m_iOversamplingParameter = FindModelParameter("_enableOversampling");
    OrderParameters();
    // Comes after this engine's own loads, so the preload task does not start while they are under
    // way. The next call moves the deadline for later engines too, which do not start a task of
    // their own.
    SetUpPreload();
    RefreshPreloadDeadline();
    UpdateLatency();
}

void CQuorvelEngineMulti::SetUpPreload()
{
    if (!g_bPreloadPending.exchange(false))
        return;
    auto pState = std::make_unique<QuorvelPreload::State>();
    pState->iDeadline.store(QuorvelPreload::Now() + QuorvelPreload::kWaitNs);
    const std::vector<CQuorvelPluginPagetable> vTables = m_HWMapping.GetPagetables();
    std::set<std::string> listed;
    if (g_bPreloadListing.load())
        for (const std::vector<CQuorvelHWSubSystem>& record : m_HWMapping.GetPreloadRecords())
            for (const CQuorvelHWSubSystem& subSystem : record)
                listed.insert(subSystem.m_sPluginId);
    std::vector<std::int32_t> vMapTypes;
    {
        std::lock_guard<std::mutex> lock(g_PreloadMapTypesLock);
        vMapTypes = g_vPreloadMapTypes;
    }
    // With listing on, the provider's records decide alone. Otherwise the map type has to be in
    // the configured list, so an empty list selects nothing, and platform tables are left out.
    auto selected = [&](const CQuorvelPluginPagetable& table) {
        if (g_bPreloadListing.load())
            return listed.count(table.plugin_id) != 0;
        return std::find(vMapTypes.begin(), vMapTypes.end(), table.map_type) != vMapTypes.end() &&
               !IsPlatformPagetable(table);
    };
    std::set<std::string> seen;
    for (const CQuorvelPluginPagetable& table : vTables)
    {
        // An id is entered in seen only once one of its tables is selected, so a rejected table
        // does not block a later one for the same plug-in.
        if (!selected(table) || !seen.insert(table.plugin_id).second)
            continue;
        CQuorvelHWSubSystem position;
        position.m_sPluginId = table.plugin_id;
        QuorvelPreload::AddPluginInfo(pState->list, m_HWMapping.GetPagetableStringForPluginId(table.plugin_id), table,
                                      m_iSampleRate.load() * Factor(position));
    }
    QuorvelPreload::State* pRaw = pState.get();
    // The list is copied into the task, but the cancel flag and deadline are passed as pointers
    // into the state. The state therefore has to outlive the task, and it is published below only
    // after its future is set.
    pRaw->future = std::async(std::launch::async, &QuorvelPreload::RunTask, pRaw->list, &pRaw->bCancel,
                              &pRaw->iDeadline, &PreloadThroughMultiplexer);
    g_pPreloadTask.store(pState.release());
}

void CQuorvelEngineMulti::RefreshPreloadDeadline()
{
    if (QuorvelPreload::State* pState = g_pPreloadTask.load())
        pState->iDeadline.store(QuorvelPreload::Now() + QuorvelPreload::kWaitNs);
}

// SetUpPreload reads this, and the map types, when the task is set up; a change after that has no
// effect on the running task.
void CQuorvelEngineMulti::SetPreloadListing(bool bOn)
{
    g_bPreloadListing.store(bOn);
}

void CQuorvelEngineMulti::SetPreloadMapTypes(std::vector<std::int32_t> vTypes)
{
    std::lock_guard<std::mutex> lock(g_PreloadMapTypesLock);
    g_vPreloadMapTypes = std::move(vTypes);
}

bool CQuorvelEngineMulti::ResetPreloadForTesting()
{
    // With an engine alive the old task may still be running, and a second set-up would overwrite
    // the pointer that owns it.
    if (GetEngineCount() != 0)
        return false;
    g_bPreloadPending.store(true);
    return true;
}

int64_t CQuorvelEngineMulti::GetPreloadDeadline()
{
    QuorvelPreload::State* pState = g_pPreloadTask.load();
    return pState != nullptr ? pState->iDeadline.load() : -1;
}

CQuorvelEngineMulti::~CQuorvelEngineMulti()
{
    // No hand-over may meet a half-destroyed engine.
    m_pQueuedWorkRelay->Close();
    m_pQueuedWorkRelay->Stop();
    for (size_t i = 0; i < m_vHWParameters.size(); ++i)
        if (m_vHWParameters[i].GetKind() == CQuorvelHWParameter::kKindSolo)
            SetParameter(static_cast<int>(i), 0, 0.0f);
    // A destroyed engine always leaves the solo count, also when a write was dropped.
    if (m_bSoloed.exchange(false))
        g_iSoloCount.fetch_sub(1);
    // The multiplexer is shared by the process and can outlive this engine, so its slots have to
    // be given back here. Probes go first, while the handle still names this position's slot.
    if (CQuorvelPluginMux* pMux = GetMultiplexer())
        for (const CQuorvelHWSubSystem& position : m_vSubPluginSlots)
            if (position.m_iHandle != -1)
            {
                DropPositionProbes(position.m_iHandle);
                pMux->UnloadPluginFromSlot(position.m_iHandle, false);
            }
}

void CQuorvelEngineMulti::ReportBlockLoadFailure()
{
    const int a = m_vSubPluginSlots[static_cast<size_t>(m_iInputBlockSlot)].m_iLoadStatus;
    const int b = m_vSubPluginSlots[static_cast<size_t>(m_iOutputBlockSlot)].m_iLoadStatus;
    if (a == 1 && b == 1)
        return;
    const std::string sText = "WARNING: Failed to load input/output processing blocks. Please reinstall the plug-in. "
                              "ERROR " + std::to_string(a) + std::to_string(b) + ".";
    m_sBlockLoadWarning = sText;
    {
        CQuorvelOS os;
        ShowMessageOnce(os, Quorvel::ModuleProductName(), sText, 1, false, nullptr);
    }
    m_pFormatSettings->m_bMultiEngine = false;
    CQuorvelPluginMux* pMux = GetMultiplexer();
    const int iHigh = std::max(m_iInputBlockSlot, m_iOutputBlockSlot);
    const int iLow = std::min(m_iInputBlockSlot, m_iOutputBlockSlot);
    // The higher index goes first, because erasing the lower one would shift the other: with 8 and
    // 9, erasing 8 first would leave 9 out of range.
    for (int iSlot : {iHigh, iLow})
    {
        const int h = m_vSubPluginSlots[static_cast<size_t>(iSlot)].m_iHandle;
        if (pMux != nullptr && h != -1)
            pMux->UnloadPluginFromSlot(h, false);
        m_vSubPluginSlots.erase(m_vSubPluginSlots.begin() + iSlot);
        m_vChainData.erase(m_vChainData.begin() + iSlot);
    }
    // The blocks were the last two positions, so cutting the tail drops the right entries.
    m_vPositionNames.resize(m_vSubPluginSlots.size());
    m_vPositionParameter.resize(m_vSubPluginSlots.size());
    m_pFormatSettings->m_bSubPluginFlag = true;
}

// Parameter 0 tells the blocks apart, 0 for input and 1 for output; parameter 1 gets the
// side-chain flag on both. Needs a multiplexer and valid block slots, which Construct has checked
// before the call.
void CQuorvelEngineMulti::InitProcessingBlocks()
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    const float fSidechain = QuorvelSidechainSupport().load() ? 1.0f : 0.0f;
    pMux->SlotSetParameter(HandleOf(m_iInputBlockSlot), 0, 0.0f, false);
    pMux->SlotSetParameter(HandleOf(m_iOutputBlockSlot), 0, 1.0f, false);
    pMux->SlotSetParameter(HandleOf(m_iInputBlockSlot), 1, fSidechain, false);
    pMux->SlotSetParameter(HandleOf(m_iOutputBlockSlot), 1, fSidechain, false);
}
