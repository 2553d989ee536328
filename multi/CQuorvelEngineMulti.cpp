#include "multi/CQuorvelEngineMulti.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "core/CQuorvelVersion.h"
#include "core/ModuleHooks.h"
#include "core/QuorvelCoreGlobals.h"
#include "engine/CQuorvelAmp.h"
#include "engine/CQuorvelKavrin.h"
#include "engine/QuorvelFloatControl.h"
#include "hosting/CQuorvelPluginMux.h"
#include "hwmap/ForeignPlatformNames.h"
#include "multi/PreloadTask.h"
#include "probes/CQuorvelProbeHandle.h"
#include "platform/CQuorvelOS.h"
#include "platform/QuorvelCommon.h"

namespace
{

constexpr const char* kBlockId = IQuorvelChainEngine::kBlockPluginId;
constexpr int kModuleTypeKavrin = 9;
constexpr int kSidechainCopyFrames = 8192;
constexpr int kMakeupPosition = 3;

// Created and destroyed under the engine mutex (the engine's chain hooks);
// read by every multi engine in between.
std::atomic<CQuorvelPluginMux*> g_pPluginMux{nullptr};
std::atomic<int> g_iSoloCount{0};
std::atomic<CQuorvelEngineMulti::MappingHook> g_pMappingHook{nullptr};

void CreateMultiplexer(int iRate)
{
    if (g_pPluginMux.load() == nullptr)
        g_pPluginMux.store(new CQuorvelPluginMux(iRate, 4, 2));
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

bool IsBlock(const CQuorvelHWSubSystem& position)
{
    return position.m_sPluginId == kBlockId;
}

const std::string& LookupMapName(const std::string& sMapName)
{
    static const std::string kDefault = "Default";
    return sMapName == CQuorvelHWSubSystem::kStandardMapName ? kDefault : sMapName;
}

float Shape(const CQuorvelHWParameter& p, float v)
{
    return p.Denormalize(p.IsSquared() ? v * v : v);
}

// Rounds halves away from zero.
long long RoundAway(double d)
{
    return static_cast<long long>(std::llround(d));
}

struct BusyGuard
{
    explicit BusyGuard(std::atomic<bool>& flag) : m_Flag(flag)
    {
        while (m_Flag.exchange(true, std::memory_order_acquire))
            std::this_thread::yield();
    }
    ~BusyGuard() { m_Flag.store(false, std::memory_order_release); }
    std::atomic<bool>& m_Flag;
};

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
    try
    {
        Construct();
    }
    catch (const std::exception& error)
    {
        // A broken chain leaves the single engine working.
        std::cerr << "ENGINE: chain set-up failed: " << error.what() << std::endl;
    }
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
    return pModel != nullptr ? std::max(1, pModel->GetOversamplingFactor()) : 1;
}

int CQuorvelEngineMulti::Factor(const CQuorvelHWSubSystem& position) const
{
    return m_bOversampling && !IsBlock(position) ? const_cast<CQuorvelEngineMulti*>(this)->ModelOversamplingFactor()
                                                 : 1;
}

// A load of the position's bundle into its handle at the rate and block size
// it runs at; the rest of the request keeps its defaults.
SubPluginLoadRequest CQuorvelEngineMulti::LoadRequestFor(const CQuorvelHWSubSystem& position, int iFactor) const
{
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

void CQuorvelEngineMulti::SetHandleParameter(int iPosition, float fValue)
{
    SetParameterDirect(m_vSubPluginSlots[static_cast<size_t>(iPosition)].m_iHandleParameterBase + iPosition, fValue);
}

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
    for (int n = 1; n <= iPositions; ++n)
        m_vPositionParameter[static_cast<size_t>(n - 1)] = FindModelParameter("Module " + std::to_string(n) + " Position");

    m_vMeterIndexParameter.assign(m_vHWMeters.size(), -1);
    int iPrevious = -1;
    int c = 0;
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
            position.m_iHandle = -1;
            if (position.m_sPluginId.empty())
                SetHandleParameter(j, 1.0f);
            else
                position.m_iLoadStatus = IQuorvelChainEngine::kLoadFailed;
            continue;
        }
        const std::string sPath = m_HWMapping.GetPagetableStringForPluginId(position.m_sPluginId);
        position.m_iHandle = pMux->LoadPluginIntoSlot(sPath);
        position.m_sBundlePath = sPath;
        SubPluginLoadRequest load = LoadRequestFor(position, Factor(position));
        load.pageTable = FindPagetable(position);
        {
            std::lock_guard<std::mutex> bundle(QuorvelPreload::PluginPathMutex(sPath));
            position.m_iLoadStatus = pMux->LoadPluginByPath(load);
        }
        if (position.m_iLoadStatus == 1)
            MapPosition(j, true);
    }

    if (bMulti && pMux != nullptr && iPositions >= 2)
    {
        ReportBlockLoadFailure();
        if (m_pFormatSettings->m_bMultiEngine)
        {
            m_bChainMode = true;
            InitProcessingBlocks();
            if (QuorvelSidechainSupport().load())
            {
                m_bSidechainCopies = true;
                for (std::vector<float>& copy : m_vSidechainCopy)
                    copy.assign(kSidechainCopyFrames, 0.0f);
                m_apSidechainCopy[0] = m_vSidechainCopy[0].data();
                m_apSidechainCopy[1] = m_vSidechainCopy[1].data();
            }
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
    auto selected = [&](const CQuorvelPluginPagetable& table) {
        if (g_bPreloadListing.load())
            return listed.count(table.plugin_id) != 0;
        return std::find(vMapTypes.begin(), vMapTypes.end(), table.map_type) != vMapTypes.end() &&
               !IsPlatformPagetable(table);
    };
    std::set<std::string> seen;
    for (const CQuorvelPluginPagetable& table : vTables)
    {
        if (!selected(table) || !seen.insert(table.plugin_id).second)
            continue;
        CQuorvelHWSubSystem position;
        position.m_sPluginId = table.plugin_id;
        QuorvelPreload::AddPluginInfo(pState->list, m_HWMapping.GetPagetableStringForPluginId(table.plugin_id), table,
                                      m_iSampleRate.load() * Factor(position));
    }
    QuorvelPreload::State* pRaw = pState.get();
    pRaw->future = std::async(std::launch::async, &QuorvelPreload::RunTask, pRaw->list, &pRaw->bCancel,
                              &pRaw->iDeadline, &PreloadThroughMultiplexer);
    g_pPreloadTask.store(pState.release());
}

void CQuorvelEngineMulti::RefreshPreloadDeadline()
{
    if (QuorvelPreload::State* pState = g_pPreloadTask.load())
        pState->iDeadline.store(QuorvelPreload::Now() + QuorvelPreload::kWaitNs);
}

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
    for (size_t i = 0; i < m_vHWParameters.size(); ++i)
        if (m_vHWParameters[i].GetKind() == CQuorvelHWParameter::kKindSolo)
            SetParameter(static_cast<int>(i), 0, 0.0f);
    // A destroyed engine always leaves the solo count, also when a write was dropped.
    if (m_bSoloed.exchange(false))
        g_iSoloCount.fetch_sub(1);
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
        ShowMessageOnce(os, Quorvel::ModuleProductName(), sText, 0, true, nullptr);
    }
    m_pFormatSettings->m_bMultiEngine = false;
    CQuorvelPluginMux* pMux = GetMultiplexer();
    const int iHigh = std::max(m_iInputBlockSlot, m_iOutputBlockSlot);
    const int iLow = std::min(m_iInputBlockSlot, m_iOutputBlockSlot);
    for (int iSlot : {iHigh, iLow})
    {
        const int h = m_vSubPluginSlots[static_cast<size_t>(iSlot)].m_iHandle;
        if (pMux != nullptr && h != -1)
            pMux->UnloadPluginFromSlot(h, false);
        m_vSubPluginSlots.erase(m_vSubPluginSlots.begin() + iSlot);
        m_vChainData.erase(m_vChainData.begin() + iSlot);
    }
    m_vPositionNames.resize(m_vSubPluginSlots.size());
    m_vPositionParameter.resize(m_vSubPluginSlots.size());
    m_pFormatSettings->m_bSubPluginFlag = true;
}

void CQuorvelEngineMulti::InitProcessingBlocks()
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    const float fSidechain = QuorvelSidechainSupport().load() ? 1.0f : 0.0f;
    pMux->SlotSetParameter(HandleOf(m_iInputBlockSlot), 0, 0.0f, false);
    pMux->SlotSetParameter(HandleOf(m_iOutputBlockSlot), 0, 1.0f, false);
    pMux->SlotSetParameter(HandleOf(m_iInputBlockSlot), 1, fSidechain, false);
    pMux->SlotSetParameter(HandleOf(m_iOutputBlockSlot), 1, fSidechain, false);
}

// --- Rates, block size, channels ---------------------------------------------------

void CQuorvelEngineMulti::SetSampleRate(int iRate)
{
    ApplySampleRate(iRate, true);
}

void CQuorvelEngineMulti::ApplySampleRate(int iRate, bool bLock)
{
    {
        std::optional<ChainHold> lock;
        if (bLock)
            lock.emplace(*this);
        CQuorvelEngine::SetSampleRate(iRate);
        CQuorvelPluginMux* pMux = GetMultiplexer();
        if (pMux != nullptr)
        {
            pMux->SetHostSampleRate(iRate);
            for (size_t j = 0; j < m_vSubPluginSlots.size(); ++j)
            {
                const CQuorvelHWSubSystem& position = m_vSubPluginSlots[j];
                if (position.m_iHandle == -1)
                    continue;
                pMux->SlotSetSampleRate(position.m_iHandle, iRate * Factor(position));
                if (!IsBlock(position))
                    SetHandleParameter(static_cast<int>(j), static_cast<float>(position.m_iHandle) / kHandleScale);
            }
        }
        OrderParameters();
    }
    UpdateLatency();
}

void CQuorvelEngineMulti::SetBlockSize(int iFrames)
{
    SetBlockSizeAndWait(iFrames, false);
}

void CQuorvelEngineMulti::SetBlockSizeAndWait(int iFrames, bool bWait)
{
    CQuorvelEngine::SetBlockSize(iFrames);
    if (m_bSidechainCopies && iFrames > 0)
    {
        for (std::vector<float>& copy : m_vSidechainCopy)
            copy.resize(static_cast<size_t>(iFrames), 0.0f);
        m_apSidechainCopy[0] = m_vSidechainCopy[0].data();
        m_apSidechainCopy[1] = m_vSidechainCopy[1].data();
    }
    ApplyBlockSizeToPositions(iFrames);
    if (bWait)
        ChainHold wait(*this);
}

void CQuorvelEngineMulti::ApplyBlockSizeToPositions(int iFrames)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    if (pMux == nullptr)
        return;
    const int iFactor = m_bOversampling ? ModelOversamplingFactor() : 1;
    for (const CQuorvelHWSubSystem& position : m_vSubPluginSlots)
        if (position.m_iHandle != -1)
            pMux->SlotSetBlockSize(position.m_iHandle, iFrames * iFactor);
}

void CQuorvelEngineMulti::SetChannelCounts(int iInputs, int iOutputs)
{
    CQuorvelEngine::SetChannelCounts(iInputs, iOutputs);
    if (!m_bChainMode)
        return;
    const int iBlockInputs = QuorvelSidechainSupport().load() ? 4 : 2;
    CQuorvelPluginMux* pMux = GetMultiplexer();
    pMux->SlotSetChannelCounts(HandleOf(m_iInputBlockSlot), iBlockInputs, 2);
    pMux->SlotSetChannelCounts(HandleOf(m_iOutputBlockSlot), iBlockInputs, 2);
}

int CQuorvelEngineMulti::UpdateLatency()
{
    CQuorvelAmp* pModel = CurrentModel();
    if (pModel == nullptr)
        return m_iLatency.load();
    int iLatency = pModel->GetLatency();
    if (CQuorvelPluginMux* pMux = GetMultiplexer())
    {
        const int iFactor = ModelOversamplingFactor();
        for (const CQuorvelHWSubSystem& position : m_vSubPluginSlots)
            if (position.m_iHandle != -1)
                iLatency += pMux->SlotGetLatencySamples(position.m_iHandle) / (IsBlock(position) ? 1 : iFactor);
    }
    pModel->m_iLatency = iLatency;
    m_iLatency.store(iLatency);
    return iLatency;
}

void CQuorvelEngineMulti::SetOversampling(bool bOn)
{
    m_bOversampling = bOn;
    ApplySampleRate(m_iSampleRate.load(), false);
    CQuorvelEngine::SetBlockSize(m_iBlockSize);
    ApplyBlockSizeToPositions(m_iBlockSize);
}

// --- Block processing ---------------------------------------------------------------

void CQuorvelEngineMulti::RunPreamble()
{
    const int s = GetAuxValue();
    float fSoloMute = 0.0f;
    if ((s & 4) == 0 && g_iSoloCount.load(std::memory_order_relaxed) > 0 && m_iSoloParameter != -1)
        fSoloMute = GetParameterValue(m_iSoloParameter) <= 0.5f ? 1.0f : 0.0f;
    if (m_iSoloMuteParameter != -1)
        SetParameterDirect(m_iSoloMuteParameter, fSoloMute);
    if (m_iOversamplingParameter != -1)
        SetParameterDirect(m_iOversamplingParameter, m_bOversampling ? 1.0f : 0.0f);
    if ((GetAuxValue() & 4) != 0 && m_iMuteParameter != -1)
        SetParameterDirect(m_iMuteParameter, 0.0f);
}

void CQuorvelEngineMulti::DrainParameterEvents()
{
    const int32_t n = m_ParameterEventFifo.GetNumReady();
    if (n > 0)
    {
        int32_t iStart1, iSize1, iStart2, iSize2;
        m_ParameterEventFifo.PrepareToRead(n, iStart1, iSize1, iStart2, iSize2);
        auto take = [&](int32_t iStart, int32_t iSize) {
            for (int32_t k = 0; k < iSize; ++k)
            {
                const ParameterEvent& event = m_pParameterEvents[static_cast<size_t>(iStart + k)];
                const int i = event.iIndex - kFirstExtendedFeature;
                if (i >= 0 && i < static_cast<int>(m_vExtendedFeatureValues.size()))
                    m_vExtendedFeatureValues[static_cast<size_t>(i)] = event.fValue;
            }
        };
        take(iStart1, iSize1);
        take(iStart2, iSize2);
        m_ParameterEventFifo.FinishedRead(iSize1 + iSize2);
    }
    CQuorvelPluginMux* pMux = GetMultiplexer();
    for (int i = 0; i < static_cast<int>(m_vExtendedFeatureValues.size()); ++i)
    {
        const float v = m_vExtendedFeatureValues[static_cast<size_t>(i)];
        pMux->SlotSetParameter(HandleOf(m_iInputBlockSlot), kFirstExtendedFeature + i, v, false);
        pMux->SlotSetParameter(HandleOf(m_iOutputBlockSlot), kFirstExtendedFeature + i, v, false);
    }
}

void CQuorvelEngineMulti::ProcessBlock(int iPosition, float** ppIn, float** ppOut, int iFrames,
                                       float** ppSidechain, int iSidechainChannels, int iModelChannels)
{
    float* apIn[4] = {ppIn[0], iModelChannels >= 2 ? ppIn[1] : ppIn[0], nullptr, nullptr};
    float* apOut[2] = {ppOut[0], iModelChannels >= 2 ? ppOut[1] : ppOut[0]};
    if (m_bSidechainCopies)
    {
        const int iCopy = std::min(iFrames, static_cast<int>(m_vSidechainCopy[0].size()));
        if (ppSidechain != nullptr && iSidechainChannels > 0 && ppSidechain[0] != nullptr && iPosition == m_iInputBlockSlot)
        {
            std::copy(ppSidechain[0], ppSidechain[0] + iCopy, m_apSidechainCopy[0]);
            if (iModelChannels >= 2 && iSidechainChannels >= 2 && ppSidechain[1] != nullptr)
                std::copy(ppSidechain[1], ppSidechain[1] + iCopy, m_apSidechainCopy[1]);
        }
        else if (ppSidechain == nullptr || iSidechainChannels <= 0)
        {
            std::fill(m_apSidechainCopy[0], m_apSidechainCopy[0] + iCopy, 0.0f);
            std::fill(m_apSidechainCopy[1], m_apSidechainCopy[1] + iCopy, 0.0f);
        }
        const bool bBoth = iModelChannels >= 2 && iSidechainChannels >= 2;
        apIn[2] = m_apSidechainCopy[0];
        apIn[3] = bBoth ? m_apSidechainCopy[1] : m_apSidechainCopy[0];
    }
    GetMultiplexer()->SlotProcess(HandleOf(iPosition), apIn, apOut, iFrames, nullptr);
}

void CQuorvelEngineMulti::ProcessFloat(float** ppIn, float** ppOut, int iFrames, float** ppSidechain,
                                       int iSidechainChannels, float fConstant, int iEventCount, void* pEvents,
                                       void* pTransport)
{
    ScopedDenormalFlush flush;
    RunPreamble();
    FinishQueuedWork();
    m_pSignalMetering->UpdateMeteringLatency(m_iLatency.load());
    if (!m_bChainMode || ppIn == nullptr || ppOut == nullptr)
    {
        ProcessModelFloat(ppIn, ppOut, iFrames, ppSidechain, iSidechainChannels, fConstant, iEventCount, pEvents,
                          pTransport);
        return;
    }
    CQuorvelAmp* pModel = CurrentModel();
    const int iInputs = pModel != nullptr ? pModel->m_iHostInputs : 2;
    const int iOutputs = pModel != nullptr ? pModel->m_iHostOutputs : 2;
    DrainParameterEvents();
    ProcessBlock(m_iInputBlockSlot, ppIn, ppOut, iFrames, ppSidechain, iSidechainChannels, iInputs);
    float** ppModelSidechain = m_bSidechainCopies ? m_apSidechainCopy : ppSidechain;
    ProcessModelFloat(ppOut, ppOut, iFrames, ppModelSidechain, iSidechainChannels, fConstant, iEventCount, pEvents,
                      pTransport);
    ProcessBlock(m_iOutputBlockSlot, ppOut, ppOut, iFrames, ppSidechain, iSidechainChannels, iOutputs);
}

void CQuorvelEngineMulti::ProcessDouble(double** ppIn, double** ppOut, int iFrames, double** ppSidechain,
                                        int iSidechainChannels, double dConstant, int iEventCount, void* pEvents,
                                        void* pTransport)
{
    {
        ScopedDenormalFlush flush;
        RunPreamble();
        FinishQueuedWork();
    }
    CQuorvelEngine::ProcessDouble(ppIn, ppOut, iFrames, ppSidechain, iSidechainChannels, dConstant, iEventCount,
                                  pEvents, pTransport);
}

void CQuorvelEngineMulti::RunControlUpdate(bool bFlag, int iSidechainChannels, int iOffset, int iCount,
                                           int iEventCount, void* pEvents)
{
    {
        ScopedDenormalFlush flush;
        RunPreamble();
    }
    CQuorvelEngine::RunControlUpdate(bFlag, iSidechainChannels, iOffset, iCount, iEventCount, pEvents);
}

// --- Tempo, transport, reset, texts ---------------------------------------------------

void CQuorvelEngineMulti::SetTempo(float fBpm)
{
    if (CQuorvelPluginMux* pMux = GetMultiplexer())
        for (const CQuorvelHWSubSystem& position : m_vSubPluginSlots)
            if (position.m_iHandle != -1)
                pMux->SlotSetTempo(position.m_iHandle, fBpm);
    CQuorvelEngine::SetTempo(fBpm);
}

void CQuorvelEngineMulti::SetTransportPlaying(int iState)
{
    if (CQuorvelPluginMux* pMux = GetMultiplexer())
        for (const CQuorvelHWSubSystem& position : m_vSubPluginSlots)
            if (position.m_iHandle != -1)
                pMux->SlotSetTransportPlaying(position.m_iHandle, iState != 0);
    CQuorvelEngine::SetTransportPlaying(iState);
}

void CQuorvelEngineMulti::SetPpqPosition(double dPpq)
{
    if (CQuorvelPluginMux* pMux = GetMultiplexer())
        for (const CQuorvelHWSubSystem& position : m_vSubPluginSlots)
            if (position.m_iHandle != -1)
                pMux->SlotSetPpqPosition(position.m_iHandle, dPpq);
    CQuorvelEngine::SetPpqPosition(dPpq);
}

void CQuorvelEngineMulti::Reset()
{
    if (CQuorvelPluginMux* pMux = GetMultiplexer())
        for (const CQuorvelHWSubSystem& position : m_vSubPluginSlots)
            if (position.m_iHandle != -1)
                pMux->SlotReset(position.m_iHandle);
    CQuorvelEngine::Reset();
}

std::string CQuorvelEngineMulti::GetInfoText()
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    if (pMux == nullptr)
        return {};
    std::string sText;
    int n = 0;
    for (const CQuorvelHWSubSystem& position : m_vSubPluginSlots)
    {
        if (position.m_iHandle == -1)
            continue;
        std::string sVersion = pMux->SlotGetBuildString(position.m_iHandle);
        if (sVersion.empty())
            sVersion = pMux->SlotGetVersionString(position.m_iHandle);
        sText += "QSX " + std::to_string(++n) + "\n";
        sText += position.m_sName + " (" + position.m_sPluginId + ")\n";
        sText += "Instance: " + std::to_string(position.m_iHandle) + "\n";
        sText += "Version: " + sVersion + "\n";
        sText += "Page Table: " + position.m_sMapName + "\n\n";
    }
    return sText;
}

// --- Bypass and value changes ----------------------------------------------------------

void CQuorvelEngineMulti::SetBypass(bool bOn)
{
    ChainHold lock(*this);
    m_bLoading.store(true);
    CQuorvelEngine::SetBypass(bOn);
    m_bChainBypassed = bOn;
    for (size_t p = 0; p < m_vSubPluginSlots.size(); ++p)
        if (m_vSubPluginSlots[p].m_iHandle != -1)
            SetPositionBypass(static_cast<int>(p), m_bChainBypassed || m_vSubPluginSlots[p].m_bBypassed);
    m_bLoading.store(false);
}

void CQuorvelEngineMulti::SetPositionBypass(int iPosition, bool bOn)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    const CQuorvelHWSubSystem& position = m_vSubPluginSlots[static_cast<size_t>(iPosition)];
    if (pMux == nullptr || position.m_iHandle == -1)
        return;
    pMux->SlotSetBypass(position.m_iHandle, bOn ? 1 : 0);
    const std::vector<CQuorvelParamMapValue> values =
        m_HWMapping.GetParameterMapValues(position.m_sPluginId, position.m_sMapName);
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i].maps_to.empty() && values[i].bypass_value > -0.5f)
            pMux->SlotSetParameter(position.m_iHandle, static_cast<int>(i),
                                   bOn ? values[i].bypass_value : values[i].value, false);
}

// --- The chain mutex and the work that waits for it ---------------------------------------

CQuorvelEngineMulti::ChainHold::ChainHold(CQuorvelEngineMulti& engine) : m_Engine(engine)
{
    if (m_Engine.HoldsChain())
        return;
    m_Engine.m_ChainMutex.lock();
    m_Engine.m_ChainOwner.store(std::this_thread::get_id(), std::memory_order_release);
    m_bTaken = true;
}

CQuorvelEngineMulti::ChainHold::~ChainHold()
{
    m_Engine.ReleaseChain(m_bTaken);
}

bool CQuorvelEngineMulti::TryHoldChain(bool& bTaken)
{
    bTaken = false;
    if (HoldsChain())
        return true;
    if (!m_ChainMutex.try_lock())
        return false;
    m_ChainOwner.store(std::this_thread::get_id(), std::memory_order_release);
    bTaken = true;
    return true;
}

void CQuorvelEngineMulti::ReleaseChain(bool bTaken)
{
    if (!bTaken)
        return;
    m_ChainOwner.store(std::thread::id(), std::memory_order_release);
    m_ChainMutex.unlock();
}

float CQuorvelEngineMulti::ResolveReport(const RawReport& report)
{
    for (size_t p = 0; p < m_vSubPluginSlots.size(); ++p)
    {
        if (m_vSubPluginSlots[p].m_iHandle != report.iHandle || m_vChainData[p] == nullptr)
            continue;
        for (size_t j = 0; j < m_vHWParameters.size(); ++j)
        {
            const CQuorvelHWParameter& parameter = m_vHWParameters[j];
            if (parameter.GetIndex() != static_cast<int>(p))
                continue;
            if ((parameter.IsMapped() ? parameter.GetId() : -1) != report.iParameterId)
                continue;
            if (parameter.IsMultiControl())
                return report.fValue;
            float v = std::clamp(parameter.Normalize(report.fValue), 0.0f, 1.0f);
            if (parameter.IsSquared() && v > 0.0f)
                v = std::sqrt(v);
            // Inside a load the loading position's callback hears it after the load.
            if (m_bLoading.load())
                m_ValueChanges.Push(static_cast<int32_t>(j), v);
            else
                m_Deliveries.Push(Delivery{m_vChainData[p], static_cast<int32_t>(j), v});
            return v;
        }
    }
    return report.fValue;
}

void CQuorvelEngineMulti::ResolveRawReports()
{
    RawReport report;
    while (m_RawReports.Pop(report))
        ResolveReport(report);
}

void CQuorvelEngineMulti::DeliverReports()
{
    // Never under the mutex: a callback may write parameters or read texts.
    if (HoldsChain())
        return;
    Delivery delivery;
    while (m_Deliveries.Pop(delivery))
    {
        try
        {
            delivery.pCallback->OnSubPluginParameterChanged(delivery.iIndex, delivery.fValue);
        }
        catch (const std::exception& error)
        {
            // A hosted plug-in's call must not be unwound through.
            std::cerr << "ENGINE: value change of parameter " << delivery.iIndex << " failed: " << error.what()
                      << std::endl;
        }
    }
}

void CQuorvelEngineMulti::FinishQueuedWork()
{
    if (m_RawReports.LooksEmpty() && m_PendingWrites.LooksEmpty() && m_Deliveries.LooksEmpty())
        return;
    if (!m_PendingWrites.LooksEmpty() && !m_bChainBusy.exchange(true, std::memory_order_acquire))
    {
        bool bTaken = false;
        if (TryHoldChain(bTaken))
        {
            ApplyPendingWrites();
            ReleaseChain(bTaken);
        }
        ReleaseBusy();
    }
    if (!m_RawReports.LooksEmpty())
    {
        bool bTaken = false;
        if (TryHoldChain(bTaken))
        {
            ResolveRawReports();
            ReleaseChain(bTaken);
        }
    }
    DeliverReports();
}

float CQuorvelEngineMulti::ForwardSubPluginValueChange(std::int32_t iHandle, std::int32_t iParameterId, float fValue)
{
    if (!m_bForwardValueChanges.load())
        return fValue;
    // Often on the audio thread: never waits for a load or a text query.
    bool bTaken = false;
    if (!TryHoldChain(bTaken))
    {
        m_RawReports.Push(RawReport{iHandle, iParameterId, fValue});
        return fValue;
    }
    ResolveRawReports();  // earlier reports first
    const float v = ResolveReport(RawReport{iHandle, iParameterId, fValue});
    ReleaseChain(bTaken);
    DeliverReports();
    return v;
}

void CQuorvelEngineMulti::SetResponder(IPluginResponder* pResponder)
{
    if (CQuorvelPluginMux* pMux = GetMultiplexer())
        for (const CQuorvelHWSubSystem& position : m_vSubPluginSlots)
            if (position.m_iHandle >= 0)
                pMux->SlotSetCallbackTarget(position.m_iHandle, pResponder);
}

// --- Loading positions ----------------------------------------------------------------

std::int32_t CQuorvelEngineMulti::LoadIntoPosition(const std::string& sPluginId, const std::string& sMapName,
                                                   std::int32_t p, bool bNotify, PositionCallback* pCallback,
                                                   bool bNotifyUnavailable)
{
    try
    {
        return Load(sPluginId, sMapName, p, bNotify, pCallback, bNotifyUnavailable);
    }
    catch (const std::exception& error)
    {
        m_bLoading.store(false);
        std::cerr << "ENGINE: loading position " << p << " failed: " << error.what() << std::endl;
        return kLoadFailed;
    }
}

std::int32_t CQuorvelEngineMulti::Load(const std::string& sPluginId, const std::string& sMapName, std::int32_t p,
                                       bool bNotify, PositionCallback* pCallback, bool bNotifyUnavailable)
{
    int32_t iResult = kLoadFailed;
    bool bReorder = true;
    std::vector<Collected> vCollected;
    {
        BusyGuard busy(m_bChainBusy);
        ChainHold lock(*this);
        m_bLoading.store(true);
        CQuorvelPluginMux* pMux = GetMultiplexer();
        if (ValidPosition(p))
        {
            m_vChainData[static_cast<size_t>(p)] = pCallback;
            CQuorvelHWSubSystem& position = m_vSubPluginSlots[static_cast<size_t>(p)];
            const int iStatus = position.m_iLoadStatus;
            const bool bRetry = iStatus == 2 || iStatus == 4 || iStatus == 6;
            if (!sPluginId.empty() && m_HWMapping.HasPagetable(sPluginId, sMapName))
            {
                if (position.m_sPluginId == sPluginId && !bRetry && position.m_iHandle != -1)
                {
                    if (LookupMapName(position.m_sMapName) == LookupMapName(sMapName))
                    {
                        iResult = kLoadUnchanged;
                        bReorder = false;
                    }
                    else
                    {
                        UnlinkPositionParameters(p);
                        position.m_sName = m_HWMapping.GetPagetableDisplayName(sPluginId, position.m_sMapName, true);
                        position.m_sBundlePath = m_HWMapping.GetPagetableStringForPluginId(sPluginId);
                        position.m_sMapName = sMapName;
                        MapPosition(p, bNotify);
                        iResult = kLoadLoaded;
                    }
                }
                else if (pMux != nullptr)
                {
                    UnlinkPositionParameters(p);
                    if (!position.m_sPluginId.empty() && position.m_sPluginId != sPluginId)
                        MarkPositionUnavailable(p, bNotifyUnavailable);
                    const std::string sPath = m_HWMapping.GetPagetableStringForPluginId(sPluginId);
                    DropPositionProbes(position.m_iHandle);
                    if (position.m_iHandle == -1)
                        position.m_iHandle = pMux->LoadPluginIntoSlot(sPath);
                    const std::string sPreviousMap = position.m_sMapName;
                    position.m_sPluginId = sPluginId;
                    position.m_sName = m_HWMapping.GetPagetableDisplayName(sPluginId, sPreviousMap, true);
                    position.m_sBundlePath = sPath;
                    position.m_sMapName = sMapName;

                    for (const CQuorvelPluginPagetable& table : m_HWMapping.GetPagetables())
                        if (table.plugin_id == sPluginId && table.map_name == LookupMapName(sMapName) &&
                            table.map_type == kModuleTypeKavrin && m_bOversampling)
                            SetOversampling(false);

                    const int iFactor = Factor(position);
                    SubPluginLoadRequest load = LoadRequestFor(position, iFactor);
                    load.callbackTarget = pCallback;
                    for (const CQuorvelPluginPagetable& table : m_HWMapping.GetPagetables())
                    {
                        if (table.plugin_id != sPluginId || table.map_name != LookupMapName(sMapName))
                            continue;
                        load.pageTable = &table;
                        load.slotFlagA = table.use_ostrel_input_normalling;
                        load.slotFlagB = table.use_ostrel_output_normalling;
                        if (std::fabs(table.ostrel_latency_in_seconds) >= 0.000001f)
                        {
                            const long long iWanted = RoundAway(static_cast<double>(table.ostrel_latency_in_seconds) *
                                                                iFactor * m_iSampleRate.load());
                            load.slotValue = static_cast<int32_t>(std::max<long long>(
                                1, iWanted - pMux->SlotGetLatencySamples(position.m_iHandle)));
                        }
                    }
                    {
                        // A preload of the same bundle finishes first.
                        std::lock_guard<std::mutex> bundle(QuorvelPreload::PluginPathMutex(sPath));
                        position.m_iLoadStatus = pMux->LoadPluginByPath(load);
                    }
                    if (position.m_iLoadStatus == 1)
                    {
                        MapPosition(p, bNotify);
                        iResult = kLoadLoaded;
                    }
                }
            }
            else if (sPluginId.empty())
            {
                if (position.m_iHandle == -1)
                {
                    iResult = kLoadUnchanged;
                    bReorder = false;
                }
                else
                {
                    UnlinkPositionParameters(p);
                    MarkPositionUnavailable(p, bNotifyUnavailable);
                    DropPositionProbes(position.m_iHandle);
                    if (pMux != nullptr)
                        pMux->UnloadPluginFromSlot(position.m_iHandle, false);
                    position.m_iHandle = -1;
                    position.m_sPluginId.clear();
                    position.m_sMapName.clear();
                    SetHandleParameter(p, 1.0f);
                    iResult = kLoadEmptied;
                }
            }
        }
        if (!m_bOversampling)
            SetOversampling(true);
        if (iResult != kLoadUnchanged && pCallback != nullptr && ValidPosition(p))
            for (size_t j = 0; j < m_vHWParameters.size(); ++j)
            {
                const CQuorvelHWParameter& parameter = m_vHWParameters[j];
                const int k = parameter.GetKind();
                if (parameter.GetIndex() != p || parameter.availability != CQuorvelHWParameter::kMapped)
                    continue;
                if (k != CQuorvelHWParameter::kKindPlain && k != CQuorvelHWParameter::kKindBroadcast &&
                    k != CQuorvelHWParameter::kKindRange)
                    continue;
                if (parameter.map_value.is_custom_value && parameter.redirect_target != -1)
                    continue;
                vCollected.push_back({static_cast<int32_t>(j), parameter.GetValue()});
            }
        if (bReorder)
            OrderParameters();
        m_bLoading.store(false);
    }
    FinishQueuedWork();
    if (ValidPosition(p) && pCallback != nullptr)
    {
        ValueChangeQueue::Item item;
        while (m_ValueChanges.Pop(item))
            pCallback->OnSubPluginParameterChanged(item.iIndex, item.fValue);
    }
    if (pCallback != nullptr)
    {
        if (bNotify)
            for (const Collected& c : vCollected)
                pCallback->OnSubPluginParameterChanged(c.iIndex, c.fValue);
        for (const Collected& c : vCollected)
            pCallback->SetDefaultValue(c.iIndex, c.fValue);
    }
    return iResult;
}

void CQuorvelEngineMulti::MapPosition(int p, bool bNotify)
{
    CQuorvelHWSubSystem& position = m_vSubPluginSlots[static_cast<size_t>(p)];
    CQuorvelPluginMux* pMux = GetMultiplexer();
    if (position.m_iHandle == -1 || IsBlock(position) || pMux == nullptr)
        return;
    const int h = position.m_iHandle;
    SetHandleParameter(p, static_cast<float>(h) / kHandleScale);
    const std::vector<CQuorvelParamMapValue> params =
        m_HWMapping.GetParameterMapValues(position.m_sPluginId, position.m_sMapName);
    const bool bOverride = m_HWMapping.GetPagetableFlag(position.m_sPluginId, position.m_sMapName);
    const std::vector<CQuorvelParamMapValue> meters =
        m_HWMapping.GetMeterMapValues(position.m_sPluginId, position.m_sMapName);

    for (size_t j = 0; j < m_vHWParameters.size(); ++j)
    {
        CQuorvelHWParameter& parameter = m_vHWParameters[j];
        if (parameter.GetIndex() != p)
            continue;
        if (parameter.keep_state == 0)
        {
            if (parameter.availability != 0)
                parameter.changed = true;
            parameter.availability = 0;
            if (parameter.has_stored_map_value)
                parameter.map_value = parameter.stored_map_value;
        }
        const int iOld = parameter.availability;
        if ((iOld == 0 && !(bOverride && parameter.rebind)) || iOld == 5 || iOld == 8)
            continue;
        int iNew = CQuorvelHWParameter::kNotMapped;
        for (const CQuorvelParamMapValue& value : params)
        {
            if (value.maps_to != parameter.GetMappedName())
                continue;
            parameter.SetMapValue(value);
            const float v = bNotify ? parameter.GetValue() : GetParameterValue(static_cast<int>(j));
            CQuorvelEngine::SetParameter(static_cast<int>(j), 0, v);
            SendMappedValue(static_cast<int>(j), h, v, true);
            iNew = CQuorvelHWParameter::kMapped;
            break;
        }
        if (iNew != iOld)
            parameter.changed = true;
        parameter.availability = iNew;
    }

    for (const CQuorvelHWParameter& parameter : m_vHWParameters)
        if (parameter.GetIndex() == p && parameter.GetKind() == CQuorvelHWParameter::kKindPositionEnable)
        {
            const int j = static_cast<int>(&parameter - m_vHWParameters.data());
            const bool bBypass = GetParameterValue(j) < 0.5f;
            SetPositionBypass(p, bBypass);
            position.m_bBypassed = bBypass;
        }
    SendPositionDefaults(p);
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].is_subsystem_index)
            pMux->SlotSetParameter(h, static_cast<int>(i), static_cast<float>(p) / 1000.0f, false);

    for (size_t m = 0; m < m_vHWMeters.size(); ++m)
    {
        CQuorvelHWParameter& meter = m_vHWMeters[m];
        if (meter.GetIndex() != p || meter.availability == 0)
            continue;
        float fValue = 1.0f;
        int iNew = CQuorvelHWParameter::kNotMapped;
        for (size_t k = 0; k < meters.size(); ++k)
            if (meters[k].maps_to == meter.GetMappedName())
            {
                meter.SetMapValue(meters[k]);
                fValue = static_cast<float>(k) / kHandleScale;
                iNew = CQuorvelHWParameter::kMapped;
                break;
            }
        if (CurrentModel() != nullptr && m_vMeterIndexParameter[m] != -1)
            SetParameterDirect(m_vMeterIndexParameter[m], fValue);
        if (iNew != meter.availability)
            meter.changed = true;
        meter.availability = iNew;
    }

    if (p == kMakeupPosition)
        for (const CQuorvelPluginPagetable& table : m_HWMapping.GetPagetables())
            if (table.plugin_id == position.m_sPluginId)
                if (CQuorvelAmp* pModel = CurrentModel())
                    for (int i = 0; i < pModel->m_iParameterCount; ++i)
                        if (pModel->m_pParameters[i].m_sName == "_plugin3MakeupGainRatio")
                            SetParameterDirect(i, table.auto_makeup);
    RelinkPositionFollowers(p);
}

void CQuorvelEngineMulti::SendMappedValue(int iIndex, int iHandle, float fValue, bool bFlag)
{
    const CQuorvelHWParameter& parameter = m_vHWParameters[static_cast<size_t>(iIndex)];
    CQuorvelPluginMux* pMux = GetMultiplexer();
    if (parameter.IsMultiControl())
    {
        for (const auto& [iHosted, fHosted] :
             m_HWMapping.ResolveMultiControl(parameter.GetMultiControlId(), parameter.GetId(), fValue))
            pMux->SlotSetParameter(iHandle, iHosted, fHosted, bFlag);
        return;
    }
    pMux->SlotSetParameter(iHandle, parameter.GetId(), Shape(parameter, fValue), bFlag);
}

void CQuorvelEngineMulti::MarkPositionUnavailable(int p, bool bNotify)
{
    for (size_t j = 0; j < m_vHWParameters.size(); ++j)
    {
        CQuorvelHWParameter& parameter = m_vHWParameters[j];
        const int s = parameter.availability;
        if (parameter.GetIndex() != p || s == 0 || s == 5 || s == 8)
            continue;
        if (s != CQuorvelHWParameter::kNotMapped)
            parameter.changed = true;
        parameter.availability = CQuorvelHWParameter::kNotMapped;
        parameter.map_value.custom_group = -1;
        parameter.map_value.is_custom_value = false;
        parameter.map_value.is_custom_param = false;
        parameter.map_value.is_custom_min = false;
        parameter.map_value.is_custom_max = false;
        parameter.map_value.min_value = 0.0f;
        parameter.map_value.max_value = 1.0f;
        if (bNotify && m_vChainData[static_cast<size_t>(p)] != nullptr)
            m_vChainData[static_cast<size_t>(p)]->ClearParameterMidiMapping(static_cast<int32_t>(j));
    }
}

void CQuorvelEngineMulti::SendPositionDefaults(std::int32_t p)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    const int h = HandleOf(p);
    if (pMux == nullptr || h == -1)
        return;
    const CQuorvelHWSubSystem& position = m_vSubPluginSlots[static_cast<size_t>(p)];
    for (const CQuorvelParamMapValue& value :
         m_HWMapping.GetParameterMapValues(position.m_sPluginId, position.m_sMapName))
        if (value.maps_to.empty())
            pMux->SlotSetParameter(h, value.id, value.value, false);
}

void CQuorvelEngineMulti::SetPositionName(std::int32_t p, const std::string& sName)
{
    ChainHold lock(*this);
    if (p >= 0 && p < static_cast<int>(m_vPositionNames.size()))
        m_vPositionNames[static_cast<size_t>(p)] = sName;
}

void CQuorvelEngineMulti::SetPositionMapName(std::int32_t p, const std::string& sName)
{
    // Parameter writes read the map name of their position.
    BusyGuard busy(m_bChainBusy);
    ChainHold lock(*this);
    if (ValidPosition(p))
        m_vSubPluginSlots[static_cast<size_t>(p)].m_sMapName = sName;
}

// --- Controller parameters ------------------------------------------------------------

void CQuorvelEngineMulti::SetParameter(int i, int iFlag, float v)
{
    // A write that reaches no position need not wait for a load.
    if (!ValidParameter(i))
    {
        CQuorvelEngine::SetParameter(i, 0, v);
        return;
    }
    if (m_bChainBusy.exchange(true, std::memory_order_acquire))
        return;  // a load or another write runs: this one is dropped
    try
    {
        // A write that changes records needs the mutex; held elsewhere (a text
        // query, a rate change), the write waits for the next write or block.
        bool bTaken = false;
        const bool bRecords = ChangesRecords(i);
        const bool bHeld = (bRecords || !m_PendingWrites.LooksEmpty()) && TryHoldChain(bTaken);
        if (bHeld)
            ApplyPendingWrites();
        if (bRecords && !bHeld)
        {
            CQuorvelEngine::SetParameter(i, 0, v);
            m_PendingWrites.Push(PendingWrite{i, iFlag, v});
        }
        else
        {
            WriteControllerParameter(i, iFlag, v);
        }
        ReleaseChain(bTaken);
    }
    catch (const std::exception& error)
    {
        std::cerr << "ENGINE: writing parameter " << i << " failed: " << error.what() << std::endl;
    }
    ReleaseBusy();
    DeliverReports();
}

bool CQuorvelEngineMulti::ChangesRecords(int i) const
{
    const CQuorvelHWParameter& parameter = m_vHWParameters[static_cast<size_t>(i)];
    const CQuorvelParamMapValue& mapValue = parameter.map_value;
    const int iKind = parameter.GetKind();
    if (parameter.availability == kMacroState)
        return false;
    if (parameter.availability != CQuorvelHWParameter::kMapped && iKind != CQuorvelHWParameter::kKindPositionEnable &&
        iKind != CQuorvelHWParameter::kKindSolo)
        return false;
    return mapValue.is_custom_param || mapValue.is_custom_min || mapValue.is_custom_max ||
           iKind == CQuorvelHWParameter::kKindPositionEnable;
}

void CQuorvelEngineMulti::ApplyPendingWrites()
{
    PendingWrite write;
    while (m_PendingWrites.Pop(write))
        if (ValidParameter(write.iIndex))
            WriteControllerParameter(write.iIndex, write.iFlag, write.fValue);
}

void CQuorvelEngineMulti::WriteControllerParameter(int i, int iFlag, float v)
{
    CQuorvelEngine::SetParameter(i, 0, v);
    const CQuorvelHWParameter& parameter = m_vHWParameters[static_cast<size_t>(i)];
    const int iKind = parameter.GetKind();
    const int iState = parameter.availability;
    const bool bFlag = iFlag != 0;
    if (iState == kMacroState)
    {
        WriteMacroControl(i, v);
        return;
    }
    if ((iState == CQuorvelHWParameter::kMapped || iKind == CQuorvelHWParameter::kKindPositionEnable ||
                        iKind == CQuorvelHWParameter::kKindSolo))
    {
        const int p = parameter.GetIndex();
        const CQuorvelParamMapValue& mapValue = parameter.map_value;
        if (mapValue.is_custom_param)
        {
            RedirectSelector(i, v);
        }
        else if (mapValue.is_custom_min || mapValue.is_custom_max)
        {
            const int cv = FindCustomValue(mapValue.custom_group, p, -1);
            if (cv != -1)
            {
                CQuorvelParamMapValue& range = m_vHWParameters[static_cast<size_t>(cv)].map_value;
                (mapValue.is_custom_min ? range.min_value : range.max_value) = v;
                SendCurrentValue(cv);
            }
        }
        CQuorvelPluginMux* pMux = GetMultiplexer();
        const int h = HandleOf(p);
        if (h != -1 && pMux != nullptr)
        {
            switch (iKind)
            {
            case CQuorvelHWParameter::kKindPlain:
                SendMappedValue(i, h, v, bFlag);
                break;
            case CQuorvelHWParameter::kKindPositionEnable:
                m_vSubPluginSlots[static_cast<size_t>(p)].m_bBypassed = v < 0.5f;
                SetPositionBypass(p, m_bChainBypassed || v < 0.5f);
                break;
            case CQuorvelHWParameter::kKindBroadcast:
            {
                const float w = Shape(parameter, v);
                for (const CQuorvelHWSubSystem& position : m_vSubPluginSlots)
                    if (position.m_iHandle != -1)
                        pMux->SlotSetParameter(position.m_iHandle, parameter.GetId(), w, false);
                break;
            }
            case CQuorvelHWParameter::kKindRange:
            {
                const float f = parameter.IsSquared() ? v * v : v;
                const float w = parameter.GetMinValue() + (parameter.GetMaxValue() - parameter.GetMinValue()) * f;
                pMux->SlotSetParameter(h, parameter.GetId(), w, bFlag);
                for (int32_t q : parameter.GetEntryList())
                    if (HandleOf(q) != -1)
                        pMux->SlotSetParameter(HandleOf(q), parameter.GetId(), w, bFlag);
                break;
            }
            default:
                break;
            }
        }
    }
    if (iKind == CQuorvelHWParameter::kKindSolo)
        UpdateSoloCount(v);
}

void CQuorvelEngineMulti::UpdateSoloCount(float fValue)
{
    const bool bSolo = fValue > 0.5f;
    if (bSolo)
    {
        if (!m_bSoloed.exchange(true))
            g_iSoloCount.fetch_add(1);
        return;
    }
    if (!m_bSoloed.exchange(false))
        return;
    int iCount = g_iSoloCount.load();
    while (iCount > 0 && !g_iSoloCount.compare_exchange_weak(iCount, iCount - 1))
    {
    }
}

float CQuorvelEngineMulti::GetParameterDefault(int i)
{
    if (ValidParameter(i))
    {
        const CQuorvelHWParameter& parameter = m_vHWParameters[static_cast<size_t>(i)];
        if (parameter.GetKind() == CQuorvelHWParameter::kKindPlain &&
            parameter.availability == CQuorvelHWParameter::kMapped)
            return parameter.GetValue();
    }
    return CQuorvelEngine::GetParameterDefault(i);
}

std::int32_t CQuorvelEngineMulti::GetMappingState(std::int32_t i)
{
    return ValidParameter(i) ? m_vHWParameters[static_cast<size_t>(i)].availability : 0;
}

void CQuorvelEngineMulti::OrderParameters()
{
    // Without controller parameters the single engine's order stands.
    if (m_vHWParameters.empty())
        return;
    std::map<double, int32_t> order;
    std::map<int, int> keyedPerPosition;
    CQuorvelPluginMux* pMux = GetMultiplexer();
    int iPreviousInputPosition = -2;
    int iInputCounter = 0;
    for (size_t u = 0; u < m_vHWParameters.size(); ++u)
    {
        const int i = static_cast<int>(u);
        const CQuorvelHWParameter& parameter = m_vHWParameters[u];
        const CQuorvelParamMapValue& value = parameter.map_value;
        const int s = parameter.availability;
        const int k = parameter.GetKind();
        const bool bSpecial = value.is_custom_param || value.is_custom_min || value.is_custom_max ||
                              value.hidden_from_host ||
                              (s >= 2 && k != CQuorvelHWParameter::kKindPositionEnable &&
                               k != CQuorvelHWParameter::kKindSolo && s != 8);
        if (bSpecial)
        {
            if (s != 5)
                continue;
            const int p = parameter.GetIndex();
            if (p != iPreviousInputPosition)
                iInputCounter = 0;
            iPreviousInputPosition = p;
            if (!ValidPosition(p))
                continue;
            const CQuorvelHWSubSystem& position = m_vSubPluginSlots[static_cast<size_t>(p)];
            if (position.m_sPluginId.empty())
            {
                ++iInputCounter;
                continue;
            }
            const int iInputs =
                (pMux != nullptr && position.m_iHandle != -1) ? pMux->SlotGetNumInputs(position.m_iHandle) : -1;
            if (iInputCounter < iInputs)
                order[static_cast<double>(i) + 100000000000000.0] = i;
            ++iInputCounter;
            continue;
        }
        if (s == CQuorvelHWParameter::kMapped)
        {
            const int p = (value.is_custom_value && parameter.redirect_target != -1) ? parameter.home_position
                                                                                      : parameter.GetIndex();
            const int n = keyedPerPosition[p]++;
            double m = p;
            if (ValidPosition(p) && m_vPositionParameter[static_cast<size_t>(p)] != -1)
                m = GetParameterValue(m_vPositionParameter[static_cast<size_t>(p)]);
            order[static_cast<double>(n) + 1000.0 * p + static_cast<double>(RoundAway(m * 1000000000000.0))] = i;
        }
        else if (s == 8)
        {
            // A macro control is listed unless its definition hides it.
            if (!parameter.m_bHidden)
                order[static_cast<double>(i) - 1000000.0] = i;
        }
        else
        {
            order[static_cast<double>(i) + 10000000000000.0] = i;
        }
    }
    m_vParameterOrder.clear();
    for (const auto& [key, index] : order)
        m_vParameterOrder.push_back(index);
    m_iParameterCount = static_cast<int>(m_vParameterOrder.size());
}

// --- Per-position forwards ------------------------------------------------------------

std::string CQuorvelEngineMulti::GetSlotName(std::int32_t p)
{
    return HandleOf(p) != -1 ? m_vSubPluginSlots[static_cast<size_t>(p)].m_sPluginId : std::string();
}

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

std::string CQuorvelEngineMulti::FindPositionDisplayName(const std::string& sPluginId, const std::string&)
{
    for (const CQuorvelHWSubSystem& position : m_vSubPluginSlots)
        if (position.m_sPluginId == sPluginId && position.m_iHandle != -1)
            return position.m_sName;
    return {};
}

std::int32_t CQuorvelEngineMulti::FindSubPluginSlot(std::int32_t iHandle)
{
    for (size_t p = 0; p < m_vSubPluginSlots.size(); ++p)
        if (m_vSubPluginSlots[p].m_iHandle == iHandle)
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

float CQuorvelEngineMulti::SlotVendorQuery3(std::int32_t p, float* pfLatencyMs)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    if (pMux == nullptr)
        return 0.0f;
    const int h = HandleOf(p);
    if (pfLatencyMs != nullptr && h != -1)
    {
        const int iSamples = pMux->SlotGetLatencySamples(h);
        const double dRate = static_cast<double>(m_iSampleRate.load()) *
                             Factor(m_vSubPluginSlots[static_cast<size_t>(p)]);
        *pfLatencyMs = dRate > 0.0 ? static_cast<float>(iSamples * 1000.0 / dRate) : 0.0f;
    }
    return static_cast<float>(pMux->SlotGetModuleLatency(h));
}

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

IQuorvelChainEngine::Bytes CQuorvelEngineMulti::SlotGetState(std::int32_t p)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    return pMux != nullptr && HandleOf(p) != -1 ? pMux->SlotGetState(HandleOf(p)) : Bytes();
}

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

std::int32_t CQuorvelEngineMulti::GetSubPluginStatus(const std::string& sPluginId, const std::string& sMapName)
{
    const std::string& sMap = LookupMapName(sMapName);
    if (!m_HWMapping.HasPagetable(sPluginId, sMap))
        return kStatusUnknown;
    {
        ChainHold lock(*this);
        for (const CQuorvelHWSubSystem& position : m_vSubPluginSlots)
            if (position.m_sPluginId == sPluginId && LookupMapName(position.m_sMapName) == sMap &&
                position.m_iHandle != -1 && position.m_iLoadStatus != 1)
                return kStatusLoadFailed;
    }
    std::error_code error;
    if (!std::filesystem::exists(m_HWMapping.GetPagetableStringForPluginId(sPluginId), error))
        return kStatusNotInstalled;
    return kStatusUsable;
}

float CQuorvelEngineMulti::SlotGetLatency(std::int32_t p)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    if (pMux == nullptr || HandleOf(p) == -1)
        return 1.0f;
    return static_cast<float>(pMux->SlotGetLatencySamples(HandleOf(p)));
}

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

std::string CQuorvelEngineMulti::SlotGetPluginName(std::int32_t p)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    return pMux != nullptr && HandleOf(p) != -1 ? pMux->SlotGetBuildString(HandleOf(p)) : std::string();
}

std::int64_t CQuorvelEngineMulti::SlotVendorCall(std::int32_t p, std::int32_t iIndex, std::int64_t iValue,
                                                 void* pData, float fOpt)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    if (pMux == nullptr || HandleOf(p) == -1)
        return 0;
    return pMux->SlotVendorRequest(HandleOf(p), iIndex, iValue, pData, fOpt);
}

float CQuorvelEngineMulti::SlotGetParameterNormalized(std::int32_t p, std::int32_t iIndex, std::int32_t)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    return pMux != nullptr ? pMux->SlotGetParameter(HandleOf(p), iIndex) : 0.0f;
}

bool CQuorvelEngineMulti::SlotHasSidechainInput(std::int32_t p)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    const int h = LockedHandleOf(p);
    return pMux != nullptr && h != -1 && pMux->SlotHasSidechainInput(h);
}

bool CQuorvelEngineMulti::SlotCalculateDisplayData(std::int32_t p, float* pOut, const float* pIn, std::int32_t iCount,
                                                   std::int32_t iMode, bool* pbPosted)
{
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
    SendPositionDefaults(p);
}

// --- Processing-block parameters -------------------------------------------------------

namespace
{
constexpr int kSlotTextLength = 100;
}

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

std::string CQuorvelEngineMulti::GetSlotParameterDisplay(std::int32_t iIndex, float fValue)
{
    const int h = BlockHandleFor(iIndex);
    return h != -1 ? GetMultiplexer()->SlotGetParameterDisplayForValue(h, iIndex, kSlotTextLength, fValue)
                   : std::string();
}

bool CQuorvelEngineMulti::ParseSlotParameterText(std::int32_t iIndex, const std::string& sText, float* pValue)
{
    const int h = BlockHandleFor(iIndex);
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
    const int h = BlockHandleFor(0);
    return h != -1 ? GetMultiplexer()->SlotGetVersionString(h) : std::string();
}

std::string CQuorvelEngineMulti::GetSlotPluginVersionText()
{
    const int h = BlockHandleFor(0);
    return h != -1 ? GetMultiplexer()->SlotGetBuildString(h) : std::string();
}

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

// --- Mapping queries ----------------------------------------------------------------------

IQuorvelChainEngine::StringList CQuorvelEngineMulti::ListPagetablesOfType(std::int32_t iType)
{
    StringList list;
    for (const CQuorvelPluginPagetable& table : m_HWMapping.GetPagetables())
        if (table.map_type == iType)
        {
            list.push_back(table.display_name);
            list.push_back(table.plugin_id);
            list.push_back(table.map_name);
        }
    return list;
}

std::string CQuorvelEngineMulti::FindPagetable(const std::string& sPluginId, const std::string& sMapName)
{
    return GetSubPluginPagetableDisplayName(m_HWMapping, sPluginId, sMapName);
}

IQuorvelChainEngine::StringList CQuorvelEngineMulti::GetMappingPluginIds()
{
    const std::set<std::string> ids = m_HWMapping.CollectPluginIds();
    return StringList(ids.begin(), ids.end());
}

IQuorvelChainEngine::StringList CQuorvelEngineMulti::GetMappingPluginMapNames()
{
    StringList list;
    for (const auto& [sId, sMap] : m_HWMapping.MapPluginIdsToMapNames())
        list.push_back(sMap);
    return list;
}

std::vector<CQuorvelHWSubSystem> CQuorvelEngineMulti::GetPositions()
{
    ChainHold lock(*this);
    return m_vSubPluginSlots;
}

std::vector<CQuorvelHWParameter> CQuorvelEngineMulti::GetControllerParameters()
{
    ChainHold lock(*this);
    return m_vHWParameters;
}

std::vector<CQuorvelHWParameter> CQuorvelEngineMulti::GetControllerMeters()
{
    ChainHold lock(*this);
    return m_vHWMeters;
}

// --- Custom controls ------------------------------------------------------------------

namespace
{
bool HasCustomFlag(const CQuorvelHWParameter& p)
{
    const CQuorvelParamMapValue& v = p.map_value;
    return v.is_custom_value || v.is_custom_param || v.is_custom_min || v.is_custom_max;
}

int DecodeIndex(float fValue)
{
    return static_cast<int>(fValue * CQuorvelEngineMulti::kHandleScale + 0.5f);
}

const char* const kSlaveName = "---- Slave ----";
const char* const kPartSeparator = " ### ";
}  // namespace

int CQuorvelEngineMulti::FindCustomValue(int iGroup, int iPosition, int iExcept) const
{
    for (size_t u = 0; u < m_vHWParameters.size(); ++u)
    {
        const CQuorvelHWParameter& c = m_vHWParameters[u];
        if (static_cast<int>(u) != iExcept && c.map_value.is_custom_value && c.map_value.custom_group == iGroup &&
            (c.GetIndex() == iPosition || c.home_position == iPosition))
            return static_cast<int>(u);
    }
    return -1;
}

int CQuorvelEngineMulti::FindSelectorOf(int iTarget)
{
    for (size_t u = 0; u < m_vHWParameters.size(); ++u)
        if (m_vHWParameters[u].map_value.is_custom_param &&
            DecodeIndex(GetParameterValue(static_cast<int>(u))) == iTarget)
            return static_cast<int>(u);
    return -1;
}

void CQuorvelEngineMulti::SendCurrentValue(int iIndex)
{
    const CQuorvelHWParameter& parameter = m_vHWParameters[static_cast<size_t>(iIndex)];
    const int h = HandleOf(parameter.GetIndex());
    if (h != -1 && GetMultiplexer() != nullptr)
        GetMultiplexer()->SlotSetParameter(h, parameter.GetId(), Shape(parameter, GetParameterValue(iIndex)), false);
}

void CQuorvelEngineMulti::RedirectSelector(int iSelector, float fValue)
{
    const CQuorvelHWParameter& selector = m_vHWParameters[static_cast<size_t>(iSelector)];
    const int p = selector.GetIndex();
    const int cv = FindCustomValue(selector.map_value.custom_group, p, -1);
    if (cv == -1)
        return;
    UnlinkParameter(cv, true);
    const int t = DecodeIndex(fValue);
    if (!ValidParameter(t))
        return;
    CQuorvelHWParameter& target = m_vHWParameters[static_cast<size_t>(t)];
    if (target.availability != CQuorvelHWParameter::kMapped || target.GetIndex() == p || HasCustomFlag(target) ||
        target.GetId() == -1)
        return;
    CQuorvelHWParameter& custom = m_vHWParameters[static_cast<size_t>(cv)];
    if (custom.home_position == -1 && custom.home_id == -1)
    {
        custom.home_position = custom.GetIndex();
        custom.home_id = custom.GetId();
    }
    if (target.lead != -1)
    {
        if (target.lead < iSelector)
            return;  // an earlier selector keeps the target
        UnlinkParameter(target.lead, false);
    }
    LinkParameter(cv, t);
}

void CQuorvelEngineMulti::LinkParameter(int cv, int t)
{
    if (!ValidParameter(cv) || !ValidParameter(t) || cv == t)
        return;
    CQuorvelHWParameter& custom = m_vHWParameters[static_cast<size_t>(cv)];
    CQuorvelHWParameter& target = m_vHWParameters[static_cast<size_t>(t)];
    if (target.availability != CQuorvelHWParameter::kMapped || target.GetIndex() == custom.home_position ||
        HasCustomFlag(target) || !custom.map_value.is_custom_value || target.GetId() == -1)
        return;
    if (custom.home_position == -1 && custom.home_id == -1)
    {
        custom.home_position = custom.GetIndex();
        custom.home_id = custom.GetId();
    }
    custom.index = target.GetIndex();
    custom.map_value.id = target.GetId();
    custom.redirect_target = t;
    target.map_value.id = -1;
    target.lead = cv;
    custom.map_value.display_name = target.map_value.display_name;
    custom.map_value.display_unit = target.map_value.display_unit;
    target.map_value.display_name = kSlaveName;
    SendCurrentValue(cv);
}

void CQuorvelEngineMulti::UnlinkParameter(int cv, bool bRelink)
{
    if (!ValidParameter(cv))
        return;
    CQuorvelHWParameter& custom = m_vHWParameters[static_cast<size_t>(cv)];
    const int t = custom.redirect_target;
    if (!ValidParameter(t))
        return;
    CQuorvelHWParameter& target = m_vHWParameters[static_cast<size_t>(t)];
    target.map_value.id = custom.GetId();
    target.lead = -1;
    custom.redirect_target = -1;
    target.map_value.display_name.clear();
    custom.index = custom.home_position;
    custom.map_value.id = custom.home_id;
    custom.map_value.display_name.clear();
    SendCurrentValue(t);
    if (bRelink && !HasCustomFlag(target))
        FollowSelector(t, cv);
}

void CQuorvelEngineMulti::FollowSelector(int t, int iExcept)
{
    const int s = FindSelectorOf(t);
    if (s == -1)
        return;
    const CQuorvelHWParameter& selector = m_vHWParameters[static_cast<size_t>(s)];
    const int d = FindCustomValue(selector.map_value.custom_group, selector.GetIndex(), iExcept);
    if (d != -1 && m_vHWParameters[static_cast<size_t>(t)].GetId() != -1)
        LinkParameter(d, t);
}

void CQuorvelEngineMulti::RelinkPositionFollowers(int p)
{
    for (size_t u = 0; u < m_vHWParameters.size(); ++u)
    {
        const CQuorvelHWParameter& t = m_vHWParameters[u];
        if (t.GetIndex() == p && t.availability == CQuorvelHWParameter::kMapped && !HasCustomFlag(t))
            FollowSelector(static_cast<int>(u), static_cast<int>(u));
    }
}

void CQuorvelEngineMulti::UnlinkPositionParameters(int p)
{
    for (size_t u = 0; u < m_vHWParameters.size(); ++u)
        if (m_vHWParameters[u].map_value.is_custom_value && m_vHWParameters[u].home_position == p)
            UnlinkParameter(static_cast<int>(u), true);
    for (size_t u = 0; u < m_vHWParameters.size(); ++u)
    {
        const int lead = m_vHWParameters[u].lead;
        if (ValidParameter(lead) && m_vHWParameters[static_cast<size_t>(lead)].GetIndex() == p)
            UnlinkParameter(lead, false);
    }
}

// --- Controller-parameter texts and flags ---------------------------------------------------

bool CQuorvelEngineMulti::HostedParameter(int i, int& iHandle, int& iId) const
{
    if (!ValidParameter(i) || GetMultiplexer() == nullptr)
        return false;
    const CQuorvelHWParameter& parameter = m_vHWParameters[static_cast<size_t>(i)];
    if (parameter.availability != 1 && parameter.availability != 2)
        return false;
    iHandle = HandleOf(parameter.GetIndex());
    iId = parameter.GetId();
    return iHandle != -1 && iId != -1;
}

std::string CQuorvelEngineMulti::ChainText(int i, std::string sText, const MultiControlText& multiText,
                                           const HostedText& hostedText)
{
    ChainHold lock(*this);
    if (!ValidParameter(i))
        return sText;
    const CQuorvelHWParameter& parameter = m_vHWParameters[static_cast<size_t>(i)];
    int h = -1, id = -1;
    if ((parameter.availability == 1 || parameter.availability == 2) && parameter.IsMultiControl())
        return multiText(parameter);
    if (HostedParameter(i, h, id))
        return hostedText(h, id);
    return sText;
}

std::optional<std::string> CQuorvelEngineMulti::MacroText(int i, const float* pValue)
{
    ChainHold lock(*this);
    if (!IsMacroControl(i))
        return std::nullopt;
    return pValue != nullptr ? Macros().FormatPercent(i, *pValue) : std::string(MacroMap::PercentUnit());
}

std::string CQuorvelEngineMulti::GetParameterLabel(int i, int iMaxLength)
{
    if (const std::optional<std::string> sMacro = MacroText(i, nullptr))
        return *sMacro;
    return ChainText(
        i, CQuorvelEngine::GetParameterLabel(i, iMaxLength),
        [&](const CQuorvelHWParameter& p) { return m_HWMapping.GetMultiControlDisplayText(p.GetMultiControlId()); },
        [&](int h, int id) { return GetMultiplexer()->SlotGetParameterLabel(h, id, iMaxLength); });
}

std::string CQuorvelEngineMulti::GetParameterDisplay(int i, int iMaxLength)
{
    const float fValue = GetParameterValue(i);
    if (const std::optional<std::string> sMacro = MacroText(i, &fValue))
        return *sMacro;
    return ChainText(
        i, CQuorvelEngine::GetParameterDisplay(i, iMaxLength),
        [&](const CQuorvelHWParameter& p) { return m_HWMapping.GetMultiControlValueText(p.GetMultiControlId(), fValue); },
        [&](int h, int id) { return GetMultiplexer()->SlotGetParameterDisplay(h, id, iMaxLength); });
}

std::string CQuorvelEngineMulti::GetParameterDisplayForValue(int i, int iMaxLength, float fValue)
{
    if (const std::optional<std::string> sMacro = MacroText(i, &fValue))
        return *sMacro;
    return ChainText(
        i, CQuorvelEngine::GetParameterDisplayForValue(i, iMaxLength, fValue),
        [&](const CQuorvelHWParameter& p) {
            return m_HWMapping.GetMultiControlValueText(p.GetMultiControlId(), Shape(p, fValue));
        },
        [&](int h, int id) {
            const float fPlain = Shape(m_vHWParameters[static_cast<size_t>(i)], fValue);
            return GetMultiplexer()->SlotGetParameterDisplayForValue(h, id, iMaxLength, fPlain);
        });
}

bool CQuorvelEngineMulti::ParseParameterText(int i, const std::string& sText, float& fValue)
{
    bool bParsed = CQuorvelEngine::ParseParameterText(i, sText, fValue);
    ChainHold lock(*this);
    if (!ValidParameter(i))
        return bParsed;
    const CQuorvelHWParameter& parameter = m_vHWParameters[static_cast<size_t>(i)];
    if (parameter.availability == kMacroState)
    {
        float fParsed = 0.0f;
        if (!Macros().ParsePercent(i, sText, &fParsed))
            return false;
        fValue = fParsed;
        return true;
    }
    int h = -1, id = -1;
    float fPlain = 0.0f;
    if ((parameter.availability == 1 || parameter.availability == 2) && parameter.IsMultiControl())
    {
        fPlain = m_HWMapping.ParseMultiControlText(parameter.GetMultiControlId(), sText);
        bParsed = true;
    }
    else if (HostedParameter(i, h, id))
    {
        bParsed = GetMultiplexer()->SlotParseParameterText(h, id, sText, &fPlain);
    }
    else
    {
        return bParsed;
    }
    float v = std::clamp(parameter.Normalize(fPlain), 0.0f, 1.0f);
    if (parameter.IsSquared() && v > 0.0f)
        v = std::sqrt(v);
    fValue = v;
    return bParsed;
}

std::string CQuorvelEngineMulti::GetParameterHostName(int i, int iMaxLength)
{
    const std::string sText = CQuorvelEngine::GetParameterHostName(i, iMaxLength);
    ChainHold lock(*this);
    if (!ValidParameter(i))
        return sText;
    const CQuorvelHWParameter& parameter = m_vHWParameters[static_cast<size_t>(i)];
    const int s = parameter.availability;
    if (s == 1 || s == 2)
    {
        if (parameter.map_value.is_custom_value)
        {
            const int p = parameter.home_position != -1 ? parameter.home_position : parameter.GetIndex();
            const std::string sNames =
                p >= 0 && p < static_cast<int>(m_vPositionNames.size()) ? m_vPositionNames[static_cast<size_t>(p)]
                                                                        : std::string();
            // "H ### A ### B": the parts after the head belong to groups 0, 1, ...
            std::vector<std::string> vParts;
            if (sNames.size() >= 5)
            {
                size_t at = sNames.find(kPartSeparator);
                while (at != std::string::npos)
                {
                    const size_t from = at + 5;
                    at = sNames.find(kPartSeparator, from);
                    vParts.push_back(sNames.substr(from, at == std::string::npos ? std::string::npos : at - from));
                }
            }
            const int g = parameter.map_value.custom_group;
            if (g >= 0 && g < static_cast<int>(vParts.size()) && !vParts[static_cast<size_t>(g)].empty())
                return vParts[static_cast<size_t>(g)];
            return sText;
        }
        if (parameter.IsMultiControl())
            return m_HWMapping.GetMultiControlName(parameter.GetMultiControlId());
        if (!parameter.GetDisplayName().empty())
            return parameter.GetDisplayName();
        int h = -1, id = -1;
        if (HostedParameter(i, h, id))
            return GetMultiplexer()->SlotGetParameterName(h, id, iMaxLength);
        return sText;
    }
    if (s == kMacroState)
    {
        const std::string sName = Macros().Get(i).m_Metadata.m_sName;
        return sName.empty() ? sText : sName;
    }
    if (s == 0 && !parameter.GetDisplayName().empty())
        return parameter.GetDisplayName();
    return sText;
}

int CQuorvelEngineMulti::GetParameterSteps(int i)
{
    int h = -1, id = -1;
    ChainHold lock(*this);
    if (HostedParameter(i, h, id))
        return GetMultiplexer()->SlotGetParameterSteps(h, id);
    return CQuorvelEngine::GetParameterSteps(i);
}

bool CQuorvelEngineMulti::IsParameterStepped(int i)
{
    int h = -1, id = -1;
    {
        ChainHold lock(*this);
        if (HostedParameter(i, h, id))
            return GetMultiplexer()->SlotIsParameterStepped(h, id);
    }
    return GetParameterKind(i) == 1;
}

float CQuorvelEngineMulti::PlainToNormalised(int i, float fPlain)
{
    int h = -1, id = -1;
    {
        ChainHold lock(*this);
        if (ValidParameter(i) && m_vHWParameters[static_cast<size_t>(i)].availability == 1 && HostedParameter(i, h, id))
            return GetMultiplexer()->SlotToNormalizedValue(h, id, fPlain);
    }
    return CQuorvelEngine::PlainToNormalised(i, fPlain);
}

float CQuorvelEngineMulti::NormalisedToPlain(int i, float fValue)
{
    int h = -1, id = -1;
    {
        ChainHold lock(*this);
        if (ValidParameter(i) && m_vHWParameters[static_cast<size_t>(i)].availability == 1 && HostedParameter(i, h, id))
            return GetMultiplexer()->SlotToPlainValue(h, id, fValue);
    }
    return CQuorvelEngine::NormalisedToPlain(i, fValue);
}

bool CQuorvelEngineMulti::IsCustomParameter(std::int32_t i)
{
    ChainHold lock(*this);
    return ValidParameter(i) && m_vHWParameters[static_cast<size_t>(i)].map_value.is_custom_param;
}

bool CQuorvelEngineMulti::IsParameterSlaved(std::int32_t i)
{
    ChainHold lock(*this);
    return ValidParameter(i) && m_vHWParameters[static_cast<size_t>(i)].lead != -1;
}

float CQuorvelEngineMulti::GetMasterValue(std::int32_t i)
{
    int lead = -1;
    CQuorvelHWParameter leader;
    {
        ChainHold lock(*this);
        if (!ValidParameter(i))
            return 0.0f;
        lead = m_vHWParameters[static_cast<size_t>(i)].lead;
        if (!ValidParameter(lead))
            return 0.0f;
        leader = m_vHWParameters[static_cast<size_t>(lead)];  // a load may rewrite the record
    }
    return leader.availability == 1 ? Shape(leader, GetParameterValue(lead)) : 0.0f;
}

std::int32_t CQuorvelEngineMulti::GetMasterIndex(std::int32_t i)
{
    ChainHold lock(*this);
    return ValidParameter(i) ? m_vHWParameters[static_cast<size_t>(i)].lead : -1;
}

float CQuorvelEngineMulti::GetParameterGuiQuantization(std::int32_t i)
{
    ChainHold lock(*this);
    return ValidParameter(i) ? static_cast<float>(m_vHWParameters[static_cast<size_t>(i)].GetGuiQuantization()) : -1.0f;
}

std::int32_t CQuorvelEngineMulti::GetHiddenFromHost(std::int32_t i)
{
    ChainHold lock(*this);
    return ValidParameter(i) && m_vHWParameters[static_cast<size_t>(i)].map_value.hidden_from_host ? 1 : 0;
}

// Outside the controller parameters: mapped, not plain, values unchanged.
bool CQuorvelEngineMulti::IsMappedOrSpecial(std::int32_t i)
{
    ChainHold lock(*this);
    return !ValidParameter(i) || m_vHWParameters[static_cast<size_t>(i)].IsMappedOrSpecial();
}

bool CQuorvelEngineMulti::IsPlainActive(std::int32_t i)
{
    ChainHold lock(*this);
    return ValidParameter(i) && m_vHWParameters[static_cast<size_t>(i)].IsPlainActive();
}

float CQuorvelEngineMulti::Denormalize(std::int32_t i, float fValue)
{
    ChainHold lock(*this);
    return ValidParameter(i) ? m_vHWParameters[static_cast<size_t>(i)].Denormalize(fValue) : fValue;
}

float CQuorvelEngineMulti::Normalize(std::int32_t i, float fValue)
{
    ChainHold lock(*this);
    if (!ValidParameter(i))
        return fValue;
    const CQuorvelHWParameter& parameter = m_vHWParameters[static_cast<size_t>(i)];
    // A map whose range is one point has nothing to scale against.
    if (!(parameter.GetMaxValue() != parameter.GetMinValue()))
        return 0.0f;
    return parameter.Normalize(fValue);
}

// --- Macro controls --------------------------------------------------------------------------

namespace
{
constexpr float kMacroTolerance = 0.0001f;

std::vector<int32_t> Joined(std::vector<int32_t> a, const std::vector<int32_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
}  // namespace

void CQuorvelEngineMulti::ReplaceAllMacros(const std::vector<MacroRecord>& vMacros)
{
    ChangeMacros([&] {
        const std::vector<int32_t> vBefore = Macros().GetAllMacroModules();
        CQuorvelEngine::ReplaceAllMacros(vMacros);
        return Joined(vBefore, Macros().GetAllMacroModules());
    });
}

void CQuorvelEngineMulti::UpsertMacro(const MacroRecord& record)
{
    ChangeMacros([&] {
        const std::vector<int32_t> vBefore = Macros().GetModulesOfMacro(record.m_iMacroId);
        CQuorvelEngine::UpsertMacro(record);
        return Joined(vBefore, Macros().GetModulesOfMacro(record.m_iMacroId));
    });
}

void CQuorvelEngineMulti::EraseMacro(int32_t iMacroId)
{
    ChangeMacros([&] {
        const std::vector<int32_t> vBefore = Macros().GetModulesOfMacro(iMacroId);
        CQuorvelEngine::EraseMacro(iMacroId);
        return vBefore;
    });
}

void CQuorvelEngineMulti::SetMacroMetadata(int32_t iMacroId, const MacroMetadata& metadata)
{
    ChangeMacros([&] {
        CQuorvelEngine::SetMacroMetadata(iMacroId, metadata);
        return std::vector<int32_t>();
    });
}

void CQuorvelEngineMulti::ChangeMacros(const std::function<std::vector<int32_t>()>& change)
{
    try
    {
        BusyGuard busy(m_bChainBusy);
        ChainHold lock(*this);
        const std::vector<int32_t> vModules = change();
        // Each position once; module ids come from saved state and are checked here.
        for (int32_t p : std::set<int32_t>(vModules.begin(), vModules.end()))
            if (HandleOf(p) != -1)
                RefreshMacroAvailabilityLocked(p);
    }
    catch (const std::exception& error)
    {
        std::cerr << "ENGINE: changing the macros failed: " << error.what() << std::endl;
    }
}

bool CQuorvelEngineMulti::RefreshMacroAvailability(int p)
{
    try
    {
        BusyGuard busy(m_bChainBusy);
        ChainHold lock(*this);
        return RefreshMacroAvailabilityLocked(p);
    }
    catch (const std::exception& error)
    {
        std::cerr << "ENGINE: refreshing position " << p << " failed: " << error.what() << std::endl;
        return false;
    }
}

bool CQuorvelEngineMulti::RefreshMacroAvailabilityLocked(int p)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    if (!ValidPosition(p) || pMux == nullptr)
        return false;
    const std::vector<int32_t> vFollowers = Macros().GetFollowerParamsForModule(p);
    const CQuorvelHWSubSystem& position = m_vSubPluginSlots[static_cast<size_t>(p)];
    std::vector<CQuorvelParamMapValue> vValues;
    for (const CQuorvelPluginPagetable& table : m_HWMapping.GetPagetables())
        if (table.plugin_id == position.m_sPluginId && table.map_name == LookupMapName(position.m_sMapName))
            vValues = table.parameters;  // the last matching table wins
    int first = 0;
    for (size_t u = 0; u < m_vHWParameters.size(); ++u)
    {
        const CQuorvelHWParameter& parameter = m_vHWParameters[u];
        if (parameter.GetIndex() == p && parameter.availability != 0 && parameter.availability != kMacroState)
        {
            first = static_cast<int>(u);
            break;
        }
    }
    bool bChanged = false;
    const int iCount = pMux->SlotGetNumParameters(position.m_iHandle);
    for (int i = 0; i < iCount && ValidParameter(first + i); ++i)
    {
        CQuorvelHWParameter& parameter = m_vHWParameters[static_cast<size_t>(first + i)];
        // Only this position's parameters: the run may reach the next position's.
        if (parameter.GetIndex() != p)
            continue;
        if (!vValues.empty() && i >= static_cast<int>(vValues.size()))
            continue;
        int iNew = CQuorvelHWParameter::kMapped;
        if (!vValues.empty() && vValues[static_cast<size_t>(i)].maps_to.empty())
            iNew = CQuorvelHWParameter::kNotMapped;
        else if (std::find(vFollowers.begin(), vFollowers.end(), i) != vFollowers.end())
            iNew = 2;
        parameter.m_bHidden = iNew != CQuorvelHWParameter::kMapped;
        if (iNew != parameter.availability)
        {
            parameter.changed = true;
            bChanged = true;
        }
        parameter.availability = iNew;
    }
    return bChanged;
}

void CQuorvelEngineMulti::WriteMacroControl(int i, float v)
{
    if (!Macros().Has(i))
        return;
    CQuorvelPluginMux* pMux = GetMultiplexer();
    for (const MacroTarget& target : Macros().Evaluate(i, false, v))
    {
        const int id = target.m_iFollowerParam;
        if (target.m_iModuleId == -1)
        {
            // The id names an engine parameter; another macro is never driven.
            if (ValidParameter(id) && m_vHWParameters[static_cast<size_t>(id)].availability != kMacroState &&
                std::fabs(GetParameterValue(id) - target.m_fValue) >= kMacroTolerance)
                CQuorvelEngine::SetParameter(id, 0, target.m_fValue);
            continue;
        }
        const int h = HandleOf(target.m_iModuleId);
        if (h == -1 || pMux == nullptr)
            continue;
        if (std::fabs(pMux->SlotGetParameter(h, id) - target.m_fValue) >= kMacroTolerance)
            pMux->SlotSetParameter(h, id, target.m_fValue, true);
    }
}

// --- Probes on hosted plug-ins -------------------------------------------------------------

int CQuorvelEngineMulti::AddProbeAtBlock(bool bInputBlock, const ProbeSetting& setting)
{
    if (!m_bChainMode)
        return CQuorvelEngine::AddProbeAtBlock(bInputBlock, setting);
    return AddProbeAtSlot(bInputBlock ? m_iInputBlockSlot : m_iOutputBlockSlot, setting);
}

int CQuorvelEngineMulti::AddProbeAtSlot(int iSlot, const ProbeSetting& setting)
{
    try
    {
        CQuorvelPluginMux* pMux = GetMultiplexer();
        const int h = HandleOf(iSlot);
        if (pMux == nullptr || h == -1)
            return -1;
        CQuorvelSignalMetering* pHosted = pMux->SlotGetModuleSignalMetering(h);
        if (pHosted == nullptr)
            return -1;
        auto pHandle = std::make_unique<Quorvel::Probes::CQuorvelProbeHandle>(pHosted, setting);
        if (pHandle->GetId() == -1)
            return -1;  // the hosted metering made no probe: no id that reads nothing
        const int iId = m_pSignalMetering->TakeNextMapId();
        m_pSignalMetering->FileProbeHandle(iId, std::move(pHandle));
        m_mapProbeHandles[iId] = h;
        return iId;
    }
    catch (const std::exception& error)
    {
        std::cerr << "ENGINE: probe on position " << iSlot << " failed: " << error.what() << std::endl;
        return -1;
    }
}

void CQuorvelEngineMulti::DropPositionProbes(int iHandle)
{
    for (auto entry = m_mapProbeHandles.begin(); entry != m_mapProbeHandles.end();)
    {
        if (entry->second != iHandle)
        {
            ++entry;
            continue;
        }
        m_pSignalMetering->DestroyProbe(entry->first);
        entry = m_mapProbeHandles.erase(entry);
    }
}
