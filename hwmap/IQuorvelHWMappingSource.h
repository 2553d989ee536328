#pragma once
// What a module may supply behind its controller mapping: the base name of
// the map files in its bundles, the hardware sub-systems of a channel strip,
// and the multi-control operations of the multi-module engine. No module of
// these builds supplies one.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/CQuorvelHWSubSystem.h"
#include "hwmap/CQuorvelHWParameter.h"


struct HWSubSystemRequest {
    std::int32_t iFormatSettings = 0;  // handed to the source unread
    bool include_default_sub_systems = false;
};

class IQuorvelHWMappingSource
{
public:
    virtual ~IQuorvelHWMappingSource() = default;

    // Base name, without extension, of the map files in a bundle's
    // Contents/Resources folder.
    virtual std::string GetMapFileBaseName() const = 0;
    virtual std::vector<CQuorvelHWSubSystem> GetHWSubSystemList(const HWSubSystemRequest& request) = 0;
    // Each record lists the sub-systems to load ahead of use.
    virtual std::vector<std::vector<CQuorvelHWSubSystem>> GetPreloadRecords() = 0;
    // Hosted parameter index → value for one move of a multi-control.
    virtual std::map<std::int32_t, float> ResolveMultiControl(const std::string& sMultiControlId,
                                                              std::int32_t iParameterId, float fValue) = 0;
    virtual std::string GetMultiControlDisplayText(const std::string& sMultiControlId) = 0;
    virtual std::string GetMultiControlValueText(const std::string& sMultiControlId, float fValue) = 0;
    virtual float ParseMultiControlText(const std::string& sMultiControlId, const std::string& sText) = 0;
    virtual std::string GetMultiControlName(const std::string& sMultiControlId) = 0;
    virtual std::string GetMultiControlShortName(const std::string& sMultiControlId) = 0;
    // Engine operations that the multi-module engine hands through unchanged.
    virtual std::intptr_t EngineOperation(std::int32_t iOperation, std::int32_t iIndex, std::intptr_t iValue,
                                          void* pPtr, float fOpt) = 0;
    // The controller's parameters and meters, copied by the multi-module engine.
    virtual std::vector<CQuorvelHWParameter> GetControllerParameters() const = 0;
    virtual std::vector<CQuorvelHWParameter> GetControllerMeters() const = 0;
};
