/*
 * Keeps macro records in one map ordered by id and turns a macro's value into targets for its
 * followers. The writing methods skip negative ids, and the queries walk the map and return
 * copies, so lists built from it follow ascending macro or module id. Evaluate works through one
 * macro's followers and their curves, while the percent functions use only its bipolar flag. There
 * is no locking, so all calls belong on one thread.
 */
#include "engine/MacroMap.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <stdexcept>

void MacroMap::ReplaceAll(const std::vector<MacroRecord>& vMacros)
{
    // Ids absent from the new list disappear, and an empty list empties the map. Each key is taken
    // from the record itself, so key and m_iMacroId agree.
    m_Macros.clear();
    for (const MacroRecord& record : vMacros)
        if (record.m_iMacroId >= 0)
            m_Macros[record.m_iMacroId] = record;
}

void MacroMap::Upsert(const MacroRecord& record)
{
    if (record.m_iMacroId >= 0)
        m_Macros[record.m_iMacroId] = record;
}

void MacroMap::Erase(std::int32_t iMacroId)
{
    if (iMacroId >= 0)
        m_Macros.erase(iMacroId);
}

// Followers and order stay as they are; only the metadata part is overwritten.
void MacroMap::SetMetadata(std::int32_t iMacroId, const MacroMetadata& metadata)
{
    const auto entry = m_Macros.find(iMacroId);
    if (entry != m_Macros.end())
        entry->second.m_Metadata = metadata;
}

MacroRecord MacroMap::Get(std::int32_t iMacroId) const
{
    const auto entry = m_Macros.find(iMacroId);
    if (entry != m_Macros.end())
        return entry->second;
    // Looks like a real record to the caller, who needs Has to tell the two apart.
    MacroRecord record;
    record.m_iMacroId = iMacroId;
    return record;
}

std::vector<MacroRecord> MacroMap::GetAll() const
{
    std::vector<MacroRecord> vMacros;
    vMacros.reserve(m_Macros.size());
    for (const auto& [iId, record] : m_Macros)
        vMacros.push_back(record);
    return vMacros;
}

std::vector<std::int32_t> MacroMap::GetIds() const
{
    std::vector<std::int32_t> vIds;
    for (const auto& [iId, record] : m_Macros)
        vIds.push_back(iId);
    return vIds;
}

std::vector<std::int32_t> MacroMap::GetMacroIdsForModule(std::int32_t iModuleId) const
{
    std::vector<std::int32_t> vIds;
    // any_of lists a macro once however many of its followers sit on the module. Unlinked
    // followers count too.
    for (const auto& [iId, record] : m_Macros)
        if (std::any_of(record.m_vFollowers.begin(), record.m_vFollowers.end(),
                        [&](const FollowerMapping& f) { return f.m_iModuleId == iModuleId; }))
            vIds.push_back(iId);
    return vIds;
}

namespace
{
// The set removes duplicates and sorts: followers on modules 4, 4 and 1 give 1, 4. Unlinked
// followers are included.
void CollectModules(const MacroRecord& record, std::set<std::int32_t>& modules)
{
    for (const FollowerMapping& follower : record.m_vFollowers)
        modules.insert(follower.m_iModuleId);
}
}  // namespace

std::vector<std::int32_t> MacroMap::GetModulesOfMacro(std::int32_t iMacroId) const
{
    std::set<std::int32_t> modules;
    const auto entry = m_Macros.find(iMacroId);
    if (entry != m_Macros.end())
        CollectModules(entry->second, modules);
    return {modules.begin(), modules.end()};
}

std::vector<std::int32_t> MacroMap::GetAllMacroModules() const
{
    std::set<std::int32_t> modules;
    for (const auto& [iId, record] : m_Macros)
        CollectModules(record, modules);
    return {modules.begin(), modules.end()};
}

// The order is by macro id, then by position in the follower list. A negative parameter is
// returned like any other.
std::vector<std::int32_t> MacroMap::GetFollowerParamsForModule(std::int32_t iModuleId) const
{
    std::vector<std::int32_t> vParams;
    for (const auto& [iId, record] : m_Macros)
        for (const FollowerMapping& follower : record.m_vFollowers)
            if (follower.m_iModuleId == iModuleId && !follower.m_bIsUnlinked)
                vParams.push_back(follower.m_iFollowerParam);
    return vParams;
}

std::vector<MacroTarget> MacroMap::Evaluate(std::int32_t iMacroId, bool bIncludeUnlinked, float v) const
{
    std::vector<MacroTarget> vTargets;
    // Callers ask only for macros they know are there (Has first).
    const auto entry = m_Macros.find(iMacroId);
    // A missing id throws instead of giving an empty list, so call Has first.
    if (entry == m_Macros.end())
        throw std::out_of_range("no macro with that id");
    for (const FollowerMapping& follower : entry->second.m_vFollowers)
    {
        const std::vector<FollowerMapping::Point>& points = follower.m_vPoints;
        // Two points are the minimum in each mode, since the clamp of q below needs an upper bound
        // of at least 1. Skipped followers leave no gap, so match targets by module and parameter,
        // not by position.
        if (follower.m_iFollowerParam < 0 || points.size() < 2 || follower.m_iMappingMode == 0 ||
            (follower.m_bIsUnlinked && !bIncludeUnlinked))
            continue;
        // The bracket: the first point above v (the second when that is the
        // first, the last when there is none) and the point before it.
        size_t q = 0;
        // A point equal to v does not count as above it: with points at 0, 0.5 and 1, v = 0.5
        // gives the segment from 0.5 to 1.
        while (q < points.size() && !(points[q].m_fMacroValue > v))
            ++q;
        q = std::clamp<size_t>(q, 1, points.size() - 1);
        const FollowerMapping::Point& a = points[q - 1];
        const FollowerMapping::Point& b = points[q];
        // Modes other than discrete and continuous pass v on without clamping.
        float fValue = v;
        if (follower.m_iMappingMode == kModeDiscrete)
        {
            // The nearer point wins and a tie goes to the lower one. Between 0.5 and 1, v = 0.7
            // takes the value at 0.5 and v = 0.8 the value at 1.
            fValue = std::clamp(v - a.m_fMacroValue > b.m_fMacroValue - v ? b.m_fMappedValue : a.m_fMappedValue,
                                0.0f, 1.0f);
        }
        else if (follower.m_iMappingMode == kModeContinuous)
        {
            // Outside the curve t leaves 0 to 1 and the end segment is extended: from (0, 0.2) to
            // (1, 0.8), v = 2 gives 1.4, clamped to 1.
            const float t = (v - a.m_fMacroValue) / (b.m_fMacroValue - a.m_fMacroValue);
            fValue = std::clamp(t * b.m_fMappedValue + (1.0f - t) * a.m_fMappedValue, 0.0f, 1.0f);
        }
        vTargets.push_back({follower.m_iModuleId, follower.m_iFollowerParam, fValue});
    }
    return vTargets;
}

std::string MacroMap::FormatPercent(std::int32_t iMacroId, float fValue) const
{
    const auto entry = m_Macros.find(iMacroId);
    // Moves the middle to zero: 0.25 becomes -0.5 and prints as -50. A missing macro is treated as
    // not bipolar.
    if (entry != m_Macros.end() && entry->second.m_Metadata.m_bControlIsBipolar)
        fValue = (fValue - 0.5f) * 2.0f;
    std::ostringstream text;
    text << fValue * 100.0f;
    return text.str();
}

// On false *pValue is left untouched.
bool MacroMap::ParsePercent(std::int32_t iMacroId, const std::string& sText, float* pValue) const
{
    const auto entry = m_Macros.find(iMacroId);
    if (entry == m_Macros.end() || pValue == nullptr)
        return false;
    // Only the leading number is read, so "50%" gives 50.
    std::istringstream text(sText);
    float x = 0.0f;
    if (!(text >> x))
        x = 0.0f;  // a text that does not start with a number reads as 0
    if (entry->second.m_Metadata.m_bControlIsBipolar)
    {
        // Written as a negated range so that NaN is refused as well. An accepted 50 becomes 0.75
        // and -100 becomes 0.
        if (!(x >= -100.0f && x <= 100.0f))
            return false;
        *pValue = x / 100.0f * 0.5f + 0.5f;
        return true;
    }
    if (!(x >= 0.0f && x <= 100.0f))
        return false;
    *pValue = x / 100.0f;
    return true;
}
