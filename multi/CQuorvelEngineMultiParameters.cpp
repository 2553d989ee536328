// Controller parameters: writes, the solo count, defaults and their order.

#include "multi/CQuorvelEngineMulti.h"

#include <iostream>
#include <map>

#include "hosting/CQuorvelPluginMux.h"
#include "multi/CQuorvelEngineMultiInternal.h"

using namespace QuorvelMultiInternal;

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
        // The mutex is tried only if this write changes records or older writes are waiting. Other
        // writes go straight through, even when the mutex is held elsewhere.
        const bool bRecords = ChangesRecords(i);
        const bool bHeld = (bRecords || !m_PendingWrites.LooksEmpty()) && TryHoldChain(bTaken);
        // Waiting writes go first to keep their order: if 0.3 waits and 0.7 arrives for the same
        // parameter, 0.7 must be the one that stays.
        if (bHeld)
            ApplyPendingWrites();
        if (bRecords && !bHeld)
        {
            // The value is stored in the base engine at once, so it reads back correctly while its
            // effect on the chain still waits in the queue.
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
    // Also reached after a caught exception; a flag left set would make every later write to a
    // valid parameter drop out. Reports follow the release, since a write made in response would
    // otherwise be dropped as well.
    ReleaseBusy();
    DeliverReports();
}

// Tells whether WriteControllerParameter would alter position or parameter records, not just send
// a value: redirecting a selector, moving a custom range or storing a position's bypass. The
// conditions mirror the branches there and must change with them. The index must already be valid.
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

// Stores the value in the base engine, then acts on it by state and kind. Callers must have
// checked the index, and must hold the chain if ChangesRecords is true for it.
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
            // A custom minimum or maximum moves the range of the custom value in the same group
            // and position. That value is then sent again, as its unchanged setting now means a
            // different plain value.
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
                // The position's own switch is stored apart from the chain bypass, so bypassing
                // the whole chain does not lose it. Exactly 0.5 counts as enabled.
                m_vSubPluginSlots[static_cast<size_t>(p)].m_bBypassed = v < 0.5f;
                SetPositionBypass(p, m_bChainBypassed || v < 0.5f);
                break;
            case CQuorvelHWParameter::kKindBroadcast:
            {
                // One shaped value goes to every loaded position, always with the flag false,
                // whatever the caller passed.
                const float w = Shape(parameter, v);
                for (const CQuorvelHWSubSystem& position : m_vSubPluginSlots)
                    if (position.m_iHandle != -1)
                        pMux->SlotSetParameter(position.m_iHandle, parameter.GetId(), w, false);
                break;
            }
            case CQuorvelHWParameter::kKindRange:
            {
                // Scales v into the range, squared first if so marked: with 20 to 120 and v 0.5 a
                // squared parameter gives f 0.25 and w 45. The same w goes to the listed further
                // positions, skipping empty ones.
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
    // Outside the handle check, so solo counts even if its position has no loaded plug-in.
    if (iKind == CQuorvelHWParameter::kKindSolo)
        UpdateSoloCount(v);
}

// The exchange on m_bSoloed lets only a real change touch the process-wide count, so repeated
// writes of the same state count once per engine. Exactly 0.5 is off.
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
    // The loop retries if another engine changed the count meanwhile and stops at 0, so the count
    // cannot go negative.
    while (iCount > 0 && !g_iSoloCount.compare_exchange_weak(iCount, iCount - 1))
    {
    }
}

// For a plain mapped parameter the default comes from its mapping record; everything else takes
// the base engine's.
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

// Builds the listed order by giving each visible parameter a numeric key and letting the map sort
// them. The offsets form groups: macro controls get negative keys, mapped parameters follow by
// position, then the remaining controls from 1e13 and plug-in inputs from 1e14. All these sums are
// whole numbers that a double holds exactly.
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
            // Of the special parameters only state 5 can be listed; the others stay usable but get
            // no key.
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
            // Entries are counted per run of the same position and listed up to the plug-in's
            // input count: with 2 inputs, entries 0 and 1 of four appear. An unloaded plug-in
            // reports -1 and lists none.
            if (iInputCounter < iInputs)
                order[static_cast<double>(i) + 100000000000000.0] = i;
            ++iInputCounter;
            continue;
        }
        if (s == CQuorvelHWParameter::kMapped)
        {
            // A redirected custom value is sorted under its home position, not under the index it
            // reports now.
            const int p = (value.is_custom_value && parameter.redirect_target != -1) ? parameter.home_position
                                                                                      : parameter.GetIndex();
            const int n = keyedPerPosition[p]++;
            double m = p;
            if (ValidPosition(p) && m_vPositionParameter[static_cast<size_t>(p)] != -1)
                m = GetParameterValue(m_vPositionParameter[static_cast<size_t>(p)]);
            // The position's sort value m dominates, then p, then the running number n. Without a
            // position parameter m is p itself: p 2 and n 3 give 2000000002003. With one, a value
            // of 0.25 contributes 250000000000, so changing it moves the whole position in the
            // list.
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
    // The count covers listed parameters only, so it can be smaller than the number of records.
    m_iParameterCount = static_cast<int>(m_vParameterOrder.size());
}
