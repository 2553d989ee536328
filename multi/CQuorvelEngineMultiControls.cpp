// Custom controls (selectors and the parameters they link) and macro controls.

#include "multi/CQuorvelEngineMulti.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <set>

#include "hosting/CQuorvelPluginMux.h"
#include "multi/CQuorvelEngineMultiInternal.h"

using namespace QuorvelMultiInternal;

// --- Custom controls ------------------------------------------------------------------

namespace
{
// True for selectors and for minimum and maximum controls as well as for custom values.
// Redirecting and linking both refuse a target that has one of these flags, so links cannot form
// chains.
bool HasCustomFlag(const CQuorvelHWParameter& p)
{
    const CQuorvelParamMapValue& v = p.map_value;
    return v.is_custom_value || v.is_custom_param || v.is_custom_min || v.is_custom_max;
}

// Adding 0.5 before the cast rounds a non-negative value to the nearest index, because a float may
// not hold the scaled value exactly. The tests write 0.00042 for index 42: it scales to about 42,
// becomes about 42.5 and truncates to 42. The result is not range-checked here, so a caller that
// indexes with it must test it with ValidParameter first.
int DecodeIndex(float fValue)
{
    return static_cast<int>(fValue * CQuorvelEngineMulti::kHandleScale + 0.5f);
}

const char* const kSlaveName = "---- Slave ----";
}  // namespace

// Returns the lowest matching index, or -1; an iExcept of -1 leaves nothing out. A linked custom
// value carries its target's position in GetIndex(), so home_position is compared too. Without
// that, a selector in position 0 would lose its value as soon as it was redirected to position 1.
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

// Searches by the selectors' current values, so no separate record of who points where has to be
// kept in step. If several selectors name the same target, the one with the lowest index wins.
int CQuorvelEngineMulti::FindSelectorOf(int iTarget)
{
    for (size_t u = 0; u < m_vHWParameters.size(); ++u)
        if (m_vHWParameters[u].map_value.is_custom_param &&
            DecodeIndex(GetParameterValue(static_cast<int>(u))) == iTarget)
            return static_cast<int>(u);
    return -1;
}

// Uses the position and id the parameter has at this moment. After a link, the custom value's
// number therefore reaches the target's hosted parameter, and after an unlink the target's own
// does. The index must be valid; an empty position is skipped.
void CQuorvelEngineMulti::SendCurrentValue(int iIndex)
{
    const CQuorvelHWParameter& parameter = m_vHWParameters[static_cast<size_t>(iIndex)];
    const int h = HandleOf(parameter.GetIndex());
    if (h != -1 && GetMultiplexer() != nullptr)
        GetMultiplexer()->SlotSetParameter(h, parameter.GetId(), Shape(parameter, GetParameterValue(iIndex)), false);
}

// Drops the old link first, so a value that names no usable target leaves the custom value back at
// home, driving its own hosted parameter. A target must be mapped, sit in another position than
// the selector, carry no custom flag and still own a hosted id.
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
    // Both fields at -1 mean that no home has been recorded yet. It has to be stored before
    // LinkParameter runs, which compares the target's position with it and then overwrites the
    // index and id.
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

// Lends the target's hosted parameter to the custom value: cv takes over position, id and texts,
// and the target is left with id -1. That -1 also makes a second link to the same target fail the
// check below, so a hosted parameter has one driver at a time.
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
    // The position, id and texts are copied before the target's id and name are overwritten; in
    // the reverse order the custom value would pick up -1 and the slave name.
    custom.index = target.GetIndex();
    custom.map_value.id = target.GetId();
    custom.redirect_target = t;
    target.map_value.id = -1;
    target.lead = cv;
    custom.map_value.display_name = target.map_value.display_name;
    custom.map_value.display_unit = target.map_value.display_unit;
    target.map_value.display_name = kSlaveName;
    // Sent last, once cv points at the target's hosted parameter, so the plug-in takes the custom
    // value's setting at once.
    SendCurrentValue(cv);
}

// Does nothing for a custom value without a link, since its redirect_target of -1 is not a valid
// parameter. With bRelink the freed target may go to another custom value whose selector still
// names it.
void CQuorvelEngineMulti::UnlinkParameter(int cv, bool bRelink)
{
    if (!ValidParameter(cv))
        return;
    CQuorvelHWParameter& custom = m_vHWParameters[static_cast<size_t>(cv)];
    const int t = custom.redirect_target;
    if (!ValidParameter(t))
        return;
    CQuorvelHWParameter& target = m_vHWParameters[static_cast<size_t>(t)];
    // The borrowed id goes back to the target before cv's id is replaced by its home id, because
    // cv holds the only copy of it while the link lasts.
    target.map_value.id = custom.GetId();
    target.lead = -1;
    custom.redirect_target = -1;
    target.map_value.display_name.clear();
    custom.index = custom.home_position;
    custom.map_value.id = custom.home_id;
    custom.map_value.display_name.clear();
    // The hosted parameter still has the value cv gave it, so the target's own value is sent
    // again.
    SendCurrentValue(t);
    if (bRelink && !HasCustomFlag(target))
        FollowSelector(t, cv);
}

// Goes from the target to a selector that names it, and from there to the custom value of that
// selector's group and position. UnlinkParameter passes the value it has just released as iExcept;
// otherwise a selector that still names t would link it straight back.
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

// Restores links from the selectors' stored values, so the parameters of p must already have their
// ids. A target that is still led has id -1 and is passed over.
void CQuorvelEngineMulti::RelinkPositionFollowers(int p)
{
    for (size_t u = 0; u < m_vHWParameters.size(); ++u)
    {
        const CQuorvelHWParameter& t = m_vHWParameters[u];
        if (t.GetIndex() == p && t.availability == CQuorvelHWParameter::kMapped && !HasCustomFlag(t))
            FollowSelector(static_cast<int>(u), static_cast<int>(u));
    }
}

// Works in two passes because links cross positions in both directions. The first frees targets
// held by custom values at home in p and lets other selectors claim them. The second frees p's own
// parameters from outside custom values, whose index equals p while linked, and does not relink,
// which could tie them to p again.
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

// --- Macro controls --------------------------------------------------------------------------

namespace
{
// Differences below this are not written, so a macro that moves little or not at all does not
// repeat writes to its followers.
constexpr float kMacroTolerance = 0.0001f;

// Duplicates stay in; ChangeMacros removes them with a set.
std::vector<int32_t> Joined(std::vector<int32_t> a, const std::vector<int32_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
}  // namespace

// The modules are read before and after the change: positions that lose a follower must be
// refreshed as well as those that gain one.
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

// The modules must be read before the erase, as the macro's followers go with it.
void CQuorvelEngineMulti::EraseMacro(int32_t iMacroId)
{
    ChangeMacros([&] {
        const std::vector<int32_t> vBefore = Macros().GetModulesOfMacro(iMacroId);
        CQuorvelEngine::EraseMacro(iMacroId);
        return vBefore;
    });
}

// Names and other metadata move no followers, so no position needs a refresh, but the change still
// runs under the chain mutex.
void CQuorvelEngineMulti::SetMacroMetadata(int32_t iMacroId, const MacroMetadata& metadata)
{
    ChangeMacros([&] {
        CQuorvelEngine::SetMacroMetadata(iMacroId, metadata);
        return std::vector<int32_t>();
    });
}

// Runs the change and the refreshes under one hold of the chain, so no other thread holding the
// chain sees new macros with old availability. The callback returns the modules to refresh. An
// exception ends the work with a log line; a change already made is not rolled back.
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

// Takes the chain itself and returns whether an availability changed. False also covers an invalid
// position and a failure.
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

// Expects the caller to hold the chain. Recomputes each state from the page table and the macros'
// followers: an entry that maps nothing is not mapped, even if a macro follows it; otherwise a
// follower gets 2 and the rest are mapped.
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
    // The position's parameters are taken as one run, with entry i at first + i. If none is found,
    // first stays 0 and the position check in the loop below rejects foreign parameters.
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
        // Entries beyond the end of the table keep their state. With no table at all, every entry
        // counts as mapped unless a macro follows it.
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

// The control's index doubles as the macro id, so a control without a macro does nothing. Targets
// that cannot be resolved are skipped one by one and the others still get their values.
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
