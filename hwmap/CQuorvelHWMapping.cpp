/*
 * Answers lookups over a copied list of controller page tables and forwards the live queries to an
 * optional source. The constructor takes the source over first and then fills the list, so the
 * source is already in place while the tables load. Lookups by plug-in identifier and map name
 * share one linear search in which the first match wins. Without a source the forwarding calls
 * give empty or zero results, while the table lookups do not depend on it.
 */
#include "hwmap/CQuorvelHWMapping.h"

#include <iostream>


namespace {

// Returns a reference, either to the static default or to the argument itself, so the result must
// not be kept longer than the string passed in. The default is static for the same reason.
const std::string& LookupMapName(const std::string& sMapName)
{
    static const std::string kDefault = "Default";
    return sMapName == CQuorvelHWSubSystem::kStandardMapName ? kDefault : sMapName;
}

}  // namespace

CQuorvelHWMapping::CQuorvelHWMapping(IQuorvelHWMappingSource* pSource) : m_upSource(pSource)
{
    // After a failed load the object stays usable: the list is empty, so lookups find nothing, and
    // the source is still owned and still answers.
    try {
        LoadHardwareMapping(*this);
    } catch (const std::exception& error) {
        // The host thread that asked must not be taken down by a map scan.
        m_vPagetables.clear();
        std::cerr << "HWMAP: Failed loading the controller maps, error message: " << error.what() << std::endl;
    }
}

CQuorvelHWMapping::~CQuorvelHWMapping()
{
    // Members are destroyed in reverse order of declaration, which would drop the page tables
    // first. The explicit reset makes the source go while the tables still exist.
    m_upSource.reset();
}

// The pointer leads into m_vPagetables, so it is valid only while the mapping lives and its list
// is unchanged; the public methods therefore hand out copies. Just the requested name is
// translated, not the one stored in a table: asking for "<standard>" compares against "Default",
// so a table stored under "<standard>" is not found here.
const CQuorvelPluginPagetable* CQuorvelHWMapping::Find(const std::string& sPluginId,
                                                       const std::string& sMapName) const
{
    const std::string& sName = LookupMapName(sMapName);
    for (const CQuorvelPluginPagetable& table : m_vPagetables)
        if (table.plugin_id == sPluginId && table.map_name == sName)
            return &table;
    return nullptr;
}

bool CQuorvelHWMapping::HasPagetable(const std::string& sPluginId, const std::string& sMapName) const
{
    return Find(sPluginId, sMapName) != nullptr;
}

// An unknown table and a table without parameters both give an empty list; HasPagetable tells the
// two apart.
std::vector<CQuorvelParamMapValue> CQuorvelHWMapping::GetParameterMapValues(const std::string& sPluginId,
                                                                            const std::string& sMapName) const
{
    const CQuorvelPluginPagetable* pTable = Find(sPluginId, sMapName);
    return pTable ? pTable->parameters : std::vector<CQuorvelParamMapValue>{};
}

std::vector<CQuorvelParamMapValue> CQuorvelHWMapping::GetMeterMapValues(const std::string& sPluginId,
                                                                        const std::string& sMapName) const
{
    const CQuorvelPluginPagetable* pTable = Find(sPluginId, sMapName);
    return pTable ? pTable->meters : std::vector<CQuorvelParamMapValue>{};
}

std::string CQuorvelHWMapping::GetPagetableDisplayName(const std::string& sPluginId, const std::string& sMapName,
                                                       bool bFull) const
{
    const CQuorvelPluginPagetable* pTable = Find(sPluginId, sMapName);
    if (!pTable)
        return {};
    return bFull ? pTable->display_name : pTable->display_name_short;
}

bool CQuorvelHWMapping::GetPagetableFlag(const std::string& sPluginId, const std::string& sMapName) const
{
    const CQuorvelPluginPagetable* pTable = Find(sPluginId, sMapName);
    // The null check has to come first, as an unknown table gives false instead of being read.
    return pTable && pTable->override_param_map_type_master;
}

// Does not go through Find, because the map name plays no part. An empty result can mean an
// unknown plug-in or a first table whose path is empty.
std::string CQuorvelHWMapping::GetPagetableStringForPluginId(const std::string& sPluginId) const
{
    for (const CQuorvelPluginPagetable& table : m_vPagetables)
        if (table.plugin_id == sPluginId)
            return table.plugin_path;
    return {};
}

std::set<std::string> CQuorvelHWMapping::CollectPluginIds() const
{
    // The set folds the several tables of one plug-in into one identifier and returns them sorted,
    // not in table order.
    std::set<std::string> ids;
    for (const CQuorvelPluginPagetable& table : m_vPagetables)
        ids.insert(table.plugin_id);
    return ids;
}

std::map<std::string, std::string> CQuorvelHWMapping::MapPluginIdsToMapNames() const
{
    std::map<std::string, std::string> names;
    // Map names are passed on as stored, without the "<standard>" translation. Tables (abcd,
    // Default) and (abcd, Output), in that order, give abcd the name Default.
    for (const CQuorvelPluginPagetable& table : m_vPagetables)
        names.emplace(table.plugin_id, table.map_name);  // the first one stays
    return names;
}

std::vector<CQuorvelHWSubSystem> CQuorvelHWMapping::GetHWSubSystems(const HWSubSystemRequest& request) const
{
    std::vector<CQuorvelHWSubSystem> result;
    if (m_upSource)
        result = m_upSource->GetHWSubSystemList(request);
    if (request.include_default_sub_systems) {
        for (CQuorvelHWSubSystem& subSystem : DefaultHWSubSystems()) {
            // Positions continue after the source's entries and must be read before the push: with
            // three entries from the source, the defaults get 3 and 4; without a source they get 0
            // and 1.
            subSystem.m_iListPosition = static_cast<std::int32_t>(result.size());
            result.push_back(subSystem);
        }
    }
    return result;
}

std::vector<CQuorvelHWSubSystem> CQuorvelHWMapping::DefaultHWSubSystems()
{
    // Both entries start as copies of one record and differ in nothing but the map name set below.
    // Their list positions are left to GetHWSubSystems.
    std::vector<CQuorvelHWSubSystem> defaults(
        2, CQuorvelHWSubSystem("revo", "Quorvel Input Output", "ExtendedFeaturesSubPlugins", 20));
    defaults[0].m_sMapName = "Default";
    defaults[1].m_sMapName = "Output";
    return defaults;
}

std::vector<std::vector<CQuorvelHWSubSystem>> CQuorvelHWMapping::GetPreloadRecords() const
{
    // The empty container is spelled out because both arms of the conditional need a common type
    // and a bare {} cannot stand there.
    return m_upSource ? m_upSource->GetPreloadRecords() : std::vector<std::vector<CQuorvelHWSubSystem>>{};
}

std::map<std::int32_t, float> CQuorvelHWMapping::ResolveMultiControl(const std::string& sMultiControlId,
                                                                     std::int32_t iParameterId, float fValue) const
{
    return m_upSource ? m_upSource->ResolveMultiControl(sMultiControlId, iParameterId, fValue)
                      : std::map<std::int32_t, float>{};
}

std::string CQuorvelHWMapping::GetMultiControlDisplayText(const std::string& sMultiControlId) const
{
    return m_upSource ? m_upSource->GetMultiControlDisplayText(sMultiControlId) : std::string();
}

std::string CQuorvelHWMapping::GetMultiControlValueText(const std::string& sMultiControlId, float fValue) const
{
    return m_upSource ? m_upSource->GetMultiControlValueText(sMultiControlId, fValue) : std::string();
}

float CQuorvelHWMapping::ParseMultiControlText(const std::string& sMultiControlId, const std::string& sText) const
{
    // Without a source the result is 0 whatever the text says, so a caller cannot read it as a
    // parse result.
    return m_upSource ? m_upSource->ParseMultiControlText(sMultiControlId, sText) : 0.0f;
}

std::string CQuorvelHWMapping::GetMultiControlName(const std::string& sMultiControlId) const
{
    return m_upSource ? m_upSource->GetMultiControlName(sMultiControlId) : std::string();
}

std::string CQuorvelHWMapping::GetMultiControlShortName(const std::string& sMultiControlId) const
{
    return m_upSource ? m_upSource->GetMultiControlShortName(sMultiControlId) : std::string();
}

// Const here covers the mapping, not the source: unique_ptr does not pass constness on, so a call
// on a const mapping can still change the source's state.
std::intptr_t CQuorvelHWMapping::EngineOperation(std::int32_t iOperation, std::int32_t iIndex, std::intptr_t iValue,
                                                 void* pPtr, float fOpt) const
{
    return m_upSource ? m_upSource->EngineOperation(iOperation, iIndex, iValue, pPtr, fOpt) : 0;
}

std::string GetSubPluginPagetableDisplayName(const CQuorvelHWMapping& mapping, std::string sPluginId,
                                             std::string sMapName)
{
    // The last argument asks for the full name, not the short one.
    return mapping.GetPagetableDisplayName(sPluginId, sMapName, true);
}
