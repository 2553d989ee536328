#pragma once
// One hardware sub-system: a position of a channel strip and the plug-in that
// fills it. A plain value record, copied member by member wherever it goes
// (lists of them are copied element by element); the hardware-mapping code
// fills it and the engines read it.

#include <cstdint>
#include <string>

class CQuorvelHWSubSystem
{
public:
    // Map name read as "Default" by the page-table lookups.
    static constexpr const char* kStandardMapName = "<standard>";

    CQuorvelHWSubSystem() = default;
    // The bundle path is the executable that the platform finds for the name
    // among the QSX plug-ins; empty when that plug-in is not installed.
    CQuorvelHWSubSystem(const std::string& sPluginId, const std::string& sName, const std::string& sGroup,
                        std::int32_t iHandleParameterBase);
    CQuorvelHWSubSystem(const CQuorvelHWSubSystem&) = default;
    CQuorvelHWSubSystem& operator=(const CQuorvelHWSubSystem&) = default;
    virtual ~CQuorvelHWSubSystem() = default;

    std::int32_t m_iHandle = -1;  // multiplexer handle of the loaded plug-in, -1 for none
    std::string m_sBundlePath;
    std::string m_sName;
    std::string m_sThirdText;
    std::string m_sPluginId;  // four characters
    std::string m_sGroup;
    std::int32_t m_iHandleParameterBase = 0;  // first engine parameter of the position's handle parameters
    std::int32_t m_iSecondInteger = -1;
    bool m_bBypassed = false;
    bool m_bFirstFlag = false;
    bool m_bSecondFlag = false;
    float m_fFirstValue = -1.0f;
    float m_fSecondValue = -1.0f;
    std::int32_t m_iThirdInteger = -1;
    std::int32_t m_iFourthInteger = 0;
    std::string m_sMapName = kStandardMapName;
    bool m_bThirdFlag = false;
    bool m_bFourthFlag = false;
    std::int32_t m_iFifthInteger = -1;
    std::int32_t m_iLoadStatus = 0;  // 1 = loaded
    std::int32_t m_iListPosition = -1;  // index in the list the mapping code hands out
    std::int32_t m_iSixthInteger = 0;
    std::int32_t m_iSeventhInteger = -1;
};
