#pragma once
// The controller page tables of the installed plug-ins as one object: built
// where needed, it copies the process-wide cache (building it on first use)
// and answers lookups by plug-in identifier and map name.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/CQuorvelHWSubSystem.h"
#include "hwmap/CQuorvelPluginPagetable.h"
#include "hwmap/IQuorvelHWMappingSource.h"

class CQuorvelHWMapping
{
public:
    // Takes the source over (null is allowed). Never throws: a scan that
    // fails leaves the mapping with what the cache holds.
    explicit CQuorvelHWMapping(IQuorvelHWMappingSource* pSource);
    virtual ~CQuorvelHWMapping();

    CQuorvelHWMapping(const CQuorvelHWMapping&) = delete;
    CQuorvelHWMapping& operator=(const CQuorvelHWMapping&) = delete;

    const std::vector<CQuorvelPluginPagetable>& GetPagetables() const { return m_vPagetables; }
    const IQuorvelHWMappingSource* GetSource() const { return m_upSource.get(); }

    // "<standard>" as a map name is read as "Default".
    bool HasPagetable(const std::string& sPluginId, const std::string& sMapName) const;
    std::vector<CQuorvelParamMapValue> GetParameterMapValues(const std::string& sPluginId,
                                                             const std::string& sMapName) const;
    std::vector<CQuorvelParamMapValue> GetMeterMapValues(const std::string& sPluginId,
                                                         const std::string& sMapName) const;
    std::string GetPagetableDisplayName(const std::string& sPluginId, const std::string& sMapName, bool bFull) const;
    bool GetPagetableFlag(const std::string& sPluginId, const std::string& sMapName) const;
    // plugin_path of the first page table of the plug-in, whatever its map name.
    std::string GetPagetableStringForPluginId(const std::string& sPluginId) const;
    std::set<std::string> CollectPluginIds() const;
    // The first page table of an identifier gives its map name.
    std::map<std::string, std::string> MapPluginIdsToMapNames() const;

    // The source's list, then (when asked) the two defaults with their list positions.
    std::vector<CQuorvelHWSubSystem> GetHWSubSystems(const HWSubSystemRequest& request) const;
    static std::vector<CQuorvelHWSubSystem> DefaultHWSubSystems();

    // Handed to the source; without one they answer empty or zero.
    std::vector<std::vector<CQuorvelHWSubSystem>> GetPreloadRecords() const;
    std::map<std::int32_t, float> ResolveMultiControl(const std::string& sMultiControlId, std::int32_t iParameterId,
                                                      float fValue) const;
    std::string GetMultiControlDisplayText(const std::string& sMultiControlId) const;
    std::string GetMultiControlValueText(const std::string& sMultiControlId, float fValue) const;
    float ParseMultiControlText(const std::string& sMultiControlId, const std::string& sText) const;
    std::string GetMultiControlName(const std::string& sMultiControlId) const;
    std::string GetMultiControlShortName(const std::string& sMultiControlId) const;
    std::intptr_t EngineOperation(std::int32_t iOperation, std::int32_t iIndex, std::intptr_t iValue, void* pPtr,
                                  float fOpt) const;

private:
    friend void LoadHardwareMapping(CQuorvelHWMapping& mapping);

    const CQuorvelPluginPagetable* Find(const std::string& sPluginId, const std::string& sMapName) const;

    std::unique_ptr<IQuorvelHWMappingSource> m_upSource;
    std::vector<CQuorvelPluginPagetable> m_vPagetables;
};

// Fills the mapping with a copy of the process-wide page-table cache,
// scanning the QSX folder first while the cache is empty.
void LoadHardwareMapping(CQuorvelHWMapping& mapping);

// display_name of the page table (the engine-backed model's page-table name
// query); empty when none matches.
std::string GetSubPluginPagetableDisplayName(const CQuorvelHWMapping& mapping, std::string sPluginId,
                                             std::string sMapName);
