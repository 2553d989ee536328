// Loading and mapping positions, the mapping's queries and probes on hosted plug-ins.

#include "multi/CQuorvelEngineMulti.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>

#include "hosting/CQuorvelPluginMux.h"
#include "multi/CQuorvelEngineMultiInternal.h"
#include "multi/PreloadTask.h"
#include "multi/QuorvelMultiConfig.h"
#include "probes/CQuorvelProbeHandle.h"

using namespace QuorvelMultiInternal;

namespace
{
// Matched against a page table's map_type. Load looks for tables of this type before a load and
// again after it, to decide whether oversampling may run.
constexpr int kModuleTypeKavrin = 9;
// Counted from zero. The page table of the plug-in in this position supplies the model's makeup
// ratio at the end of MapPosition.
constexpr int kMakeupPosition = 3;

// Whether the mapping has a page table of the Kavrin module type under this
// plug-in id and map name.
bool IsKavrinPagetable(const CQuorvelHWMapping& mapping, const std::string& sPluginId, const std::string& sMapName)
{
    // The requested map name goes through LookupMapName first, while the table's own name is
    // compared as stored.
    for (const CQuorvelPluginPagetable& table : mapping.GetPagetables())
        if (table.plugin_id == sPluginId && table.map_name == LookupMapName(sMapName) &&
            table.map_type == kModuleTypeKavrin)
            return true;
    return false;
}
}  // namespace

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
        // Load raises m_bLoading near its start and lowers it at the end of its guarded block, so
        // an exception in between skips the lowering. Without this line the engine would stay
        // marked as loading.
        m_bLoading.store(false);
        std::cerr << "ENGINE: loading position " << p << " failed: " << error.what() << std::endl;
        return kLoadFailed;
    }
}

// Brings position p to the requested plug-in and map. Four cases are told apart: both already
// there, the same plug-in with another map (remap without loading), another or retried plug-in
// (full load), and an empty id (unload). The chain is changed inside the guarded block; value
// reports to the callback and the latency update follow after it.
std::int32_t CQuorvelEngineMulti::Load(const std::string& sPluginId, const std::string& sMapName, std::int32_t p,
                                       bool bNotify, PositionCallback* pCallback, bool bNotifyUnavailable)
{
    // Failure is the starting assumption. It stands for an invalid position, a non-empty id
    // without a page table, a full load without a multiplexer, and a load status other than 1.
    int32_t iResult = kLoadFailed;
    bool bReorder = true;
    // Filled while the chain is held and read after it is released, so the callback gets values
    // gathered under the new mapping without running inside the hold.
    std::vector<Collected> vCollected;
    {
        // The inner scope bounds both guards, which end before FinishQueuedWork runs. As locals
        // they go in reverse order, the chain hold first and the busy mark last.
        BusyGuard busy(m_bChainBusy);
        ChainHold lock(*this);
        m_bLoading.store(true);
        CQuorvelPluginMux* pMux = GetMultiplexer();
        if (ValidPosition(p))
        {
            // Stored before the position changes, even when null, because MarkPositionUnavailable
            // takes its callback from m_vChainData. MIDI mappings cleared during this load are
            // therefore reported to the new callback.
            m_vChainData[static_cast<size_t>(p)] = pCallback;
            CQuorvelHWSubSystem& position = m_vSubPluginSlots[static_cast<size_t>(p)];
            const int iStatus = position.m_iLoadStatus;
            // With one of these statuses, asking again for the same plug-in and map runs a full
            // load instead of returning kLoadUnchanged.
            const bool bRetry = iStatus == 2 || iStatus == 4 || iStatus == 6;
            // A non-empty id without a page table enters neither this branch nor the emptying one
            // below, so the position keeps its present plug-in.
            if (!sPluginId.empty() && m_HWMapping.HasPagetable(sPluginId, sMapName))
            {
                if (position.m_sPluginId == sPluginId && !bRetry && position.m_iHandle != -1)
                {
                    // Both names are looked up before the comparison, so two spellings that
                    // resolve to one name count as unchanged.
                    if (LookupMapName(position.m_sMapName) == LookupMapName(sMapName))
                    {
                        iResult = kLoadUnchanged;
                        bReorder = false;
                    }
                    else
                    {
                        // The plug-in keeps its handle and its probes here. The old links go
                        // first, and the new map name must be stored before MapPosition, which
                        // reads it from the position.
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
                    // Links go before the position's fields are overwritten. Parameters are marked
                    // unavailable just when a different plug-in moves in, so a retry of the same
                    // one does not reset custom ranges here.
                    UnlinkPositionParameters(p);
                    if (!position.m_sPluginId.empty() && position.m_sPluginId != sPluginId)
                        MarkPositionUnavailable(p, bNotifyUnavailable);
                    const std::string sPath = m_HWMapping.GetPagetableStringForPluginId(sPluginId);
                    // Probe handles refer to the metering of the plug-in now in the slot, so they
                    // go before another is loaded there. An empty position passes -1, which
                    // matches no entry because AddProbeAtSlot refuses that handle.
                    DropPositionProbes(position.m_iHandle);
                    // Just an empty position asks for a new slot; an occupied one keeps its handle
                    // number for the next plug-in.
                    if (position.m_iHandle == -1)
                        SetPositionHandle(p, pMux->LoadPluginIntoSlot(sPath));
                    const std::string sPreviousMap = position.m_sMapName;
                    position.m_sPluginId = sPluginId;
                    position.m_sName = m_HWMapping.GetPagetableDisplayName(sPluginId, sPreviousMap, true);
                    position.m_sBundlePath = sPath;
                    position.m_sMapName = sMapName;

                    // Switched off before iFactor is taken, since that factor goes into both the
                    // load request and the latency sum below.
                    if (m_bOversampling.load() && IsKavrinPagetable(m_HWMapping, sPluginId, sMapName))
                        SetOversampling(false);

                    const int iFactor = Factor(position);
                    SubPluginLoadRequest load = LoadRequestFor(position, iFactor);
                    load.callbackTarget = pCallback;
                    // The loop does not stop at a match: if several tables share this id and map
                    // name, the last one decides the flags.
                    for (const CQuorvelPluginPagetable& table : m_HWMapping.GetPagetables())
                    {
                        if (table.plugin_id != sPluginId || table.map_name != LookupMapName(sMapName))
                            continue;
                        load.pageTable = &table;
                        load.slotFlagB = table.use_ostrel_input_normalling;
                        load.slotFlagA = table.use_ostrel_output_normalling;
                        // A latency closer to zero than a millionth of a second counts as unset
                        // and leaves slotValue as LoadRequestFor made it.
                        if (std::fabs(table.ostrel_latency_in_seconds) >= 0.000001f)
                        {
                            const long long iWanted = RoundAway(static_cast<double>(table.ostrel_latency_in_seconds) *
                                                                iFactor * m_iSampleRate.load());
                            // The wanted latency less what the slot reports, but at least 1. With
                            // 0.25 seconds, factor 1 and 48000 Hz, 12000 samples are wanted: a
                            // slot reporting 100 gives 11900, one reporting 12500 gives 1 instead
                            // of a negative count.
                            load.slotValue = static_cast<int32_t>(std::max<long long>(
                                1, iWanted - pMux->SlotGetLatencySamples(position.m_iHandle)));
                        }
                    }
                    {
                        // A preload of the same bundle finishes first.
                        std::lock_guard<std::mutex> bundle(QuorvelPreload::PluginPathMutex(sPath));
                        position.m_iLoadStatus = pMux->LoadPluginByPath(load);
                    }
                    // With a status other than 1 nothing is mapped, but the id, names and status
                    // stay in the position, and the next request reads that status to decide on a
                    // retry.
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
                    // Links, mappings and probes go while the plug-in is still loaded. The handle
                    // is set to -1 after the unload, because the steps before it need the old
                    // number.
                    UnlinkPositionParameters(p);
                    MarkPositionUnavailable(p, bNotifyUnavailable);
                    DropPositionProbes(position.m_iHandle);
                    if (pMux != nullptr)
                        pMux->UnloadPluginFromSlot(position.m_iHandle, false);
                    SetPositionHandle(p, -1);
                    position.m_sPluginId.clear();
                    position.m_sMapName.clear();
                    // An occupied position carries its handle divided by kHandleScale here, as
                    // written by MapPosition; 1.0 is the value for an empty one.
                    SetHandleParameter(p, 1.0f);
                    iResult = kLoadEmptied;
                }
            }
        }
        // Judged over the whole chain after the change, so with the option set, emptying the last
        // position that holds such a table turns oversampling back on. An unchanged state is
        // skipped, since switching reapplies rates and block sizes to the positions.
        const bool bOversample = !(QuorvelMultiConfig::kKeepOversamplingOffForKavrin && HoldsKavrinPagetable());
        if (m_bOversampling.load() != bOversample)
            SetOversampling(bOversample);
        // Gathers what the callback is told later: the mapped parameters of this position that are
        // of the plain, broadcast or range kind.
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
                // A parameter with a custom value that is also redirected is kept out of both the
                // change reports and the defaults.
                if (parameter.map_value.is_custom_value && parameter.redirect_target != -1)
                    continue;
                vCollected.push_back({static_cast<int32_t>(j), parameter.GetValue()});
            }
        if (bReorder)
            OrderParameters();
        m_bLoading.store(false);
    }
    FinishQueuedWork();
    // Queued value changes are handed over until the queue is empty. Without a callback, or for an
    // invalid position, they are left in the queue.
    if (ValidPosition(p) && pCallback != nullptr)
    {
        ValueChangeQueue::Item item;
        while (m_ValueChanges.Pop(item))
            pCallback->OnSubPluginParameterChanged(item.iIndex, item.fValue);
    }
    if (pCallback != nullptr)
    {
        // Changes are reported just with bNotify, while the defaults below are set either way, so
        // a quiet load still updates them.
        if (bNotify)
            for (const Collected& c : vCollected)
                pCallback->OnSubPluginParameterChanged(c.iIndex, c.fValue);
        for (const Collected& c : vCollected)
            pCallback->SetDefaultValue(c.iIndex, c.fValue);
    }
    if (QuorvelMultiConfig::kUpdateLatencyAfterLoad)
        UpdateLatency();
    return iResult;
}

bool CQuorvelEngineMulti::HoldsKavrinPagetable() const
{
    for (const CQuorvelHWSubSystem& position : m_vSubPluginSlots)
        if (!position.m_sPluginId.empty() &&
            IsKavrinPagetable(m_HWMapping, position.m_sPluginId, position.m_sMapName))
            return true;
    return false;
}

// Connects the parameters and meters of position p to the hosted plug-in through the page table
// named by the position's id and map name. Load calls it after storing these and the handle, with
// the chain held. An empty position, a processing block or a null multiplexer returns early with
// nothing changed.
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
        // Without keep_state a parameter starts over: availability drops to 0 and a stored map
        // value comes back. The test below then passes over it unless the table's flag is set and
        // the parameter is marked rebind.
        if (parameter.keep_state == 0)
        {
            if (parameter.availability != 0)
                parameter.changed = true;
            parameter.availability = 0;
            if (parameter.has_stored_map_value)
                parameter.map_value = parameter.stored_map_value;
        }
        const int iOld = parameter.availability;
        // States 5 and 8 are left alone here, as they are in MarkPositionUnavailable.
        if ((iOld == 0 && !(bOverride && parameter.rebind)) || iOld == 5 || iOld == 8)
            continue;
        int iNew = CQuorvelHWParameter::kNotMapped;
        // The first entry whose maps_to equals the parameter's mapped name wins. Without a match
        // the parameter ends as kNotMapped.
        for (const CQuorvelParamMapValue& value : params)
        {
            if (value.maps_to != parameter.GetMappedName())
                continue;
            parameter.SetMapValue(value);
            // bNotify picks the source: the parameter object's own value, or the one the engine
            // holds now, which a quiet remap thereby keeps. The same number is then given to the
            // engine and to SendMappedValue.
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
            // Below 0.5 means bypassed, so 0.0 bypasses and 0.5 enables. The result is kept in
            // m_bBypassed, which SetBypass later combines with the chain-wide state.
            const bool bBypass = GetParameterValue(j) < 0.5f;
            SetPositionBypass(p, bBypass);
            position.m_bBypassed = bBypass;
        }
    SendPositionDefaults(p);
    // Tells the plug-in where it sits, in thousandths: position 3 sends 0.003.
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].is_subsystem_index)
            pMux->SlotSetParameter(h, static_cast<int>(i), static_cast<float>(p) / 1000.0f, false);

    for (size_t m = 0; m < m_vHWMeters.size(); ++m)
    {
        CQuorvelHWParameter& meter = m_vHWMeters[m];
        if (meter.GetIndex() != p || meter.availability == 0)
            continue;
        // 1.0 tells the model that the meter has no match. Otherwise it gets the index of the
        // first matching entry divided by kHandleScale.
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

// Sends one controller value to the plug-in. A multi-control is resolved into several hosted
// parameters with their own values; an ordinary one makes a single write of the value after Shape.
// The multiplexer is used unchecked, so callers must have tested it, as MapPosition does.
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

// Detaches the parameters of position p from their plug-in while leaving them eligible for the
// next one: they become kNotMapped rather than 0, which MapPosition would normally skip. The
// custom settings are cleared and the range returns to 0 to 1. The position must be valid, as it
// indexes m_vChainData.
void CQuorvelEngineMulti::MarkPositionUnavailable(int p, bool bNotify)
{
    for (size_t j = 0; j < m_vHWParameters.size(); ++j)
    {
        CQuorvelHWParameter& parameter = m_vHWParameters[j];
        const int s = parameter.availability;
        if (parameter.GetIndex() != p || s == 0 || s == 5 || s == 8)
            continue;
        // The changed mark is raised on a real transition, not for a parameter that was already
        // unmapped.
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

// Covers the hosted parameters that no controller parameter drives, recognised by an empty
// maps_to, and sets them to the value in the page table.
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
    // Just the name is stored; no parameter is remapped here. An invalid position is ignored.
    ChainHold lock(*this);
    if (ValidPosition(p))
        m_vSubPluginSlots[static_cast<size_t>(p)].m_sMapName = sName;
}

// --- Mapping queries ----------------------------------------------------------------------

IQuorvelChainEngine::StringList CQuorvelEngineMulti::ListPagetablesOfType(std::int32_t iType)
{
    // A flat list with three entries for each matching table, in the order display name, plug-in
    // id, map name. Two matches give six strings, so callers step by three.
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
    // The set makes the ids unique and sorted.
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
    // The hold lasts until the returned copy is made, so the caller can read it afterwards without
    // holding the chain.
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
        // iSlot is a position index, which HandleOf turns into the plug-in's handle. The probe is
        // made in the hosted plug-in's own metering, while the engine's metering files a handle to
        // it under an id of its own. Each failure returns -1.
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
        // Remembers which plug-in the probe depends on, so that DropPositionProbes can find it
        // before that plug-in goes.
        m_mapProbeHandles[iId] = h;
        return iId;
    }
    catch (const std::exception& error)
    {
        std::cerr << "ENGINE: probe on position " << iSlot << " failed: " << error.what() << std::endl;
        return -1;
    }
}

// Destroys the probes filed for one hosted handle. Load runs it before unloading or replacing the
// plug-in, since the filed handles were built on that plug-in's metering.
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
        // erase returns the next valid entry, which is why the loop header does not advance the
        // iterator.
        entry = m_mapProbeHandles.erase(entry);
    }
}
