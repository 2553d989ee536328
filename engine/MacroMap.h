#pragma once
// Macro controls: each macro turns its one value into values of follower
// parameters of several sub-plug-in positions through a curve of points.
// Message thread only; nothing on the audio thread reads the map.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A follower of a macro: one parameter of one sub-plug-in position.
struct FollowerMapping
{
    struct Point
    {
        float m_fMacroValue = 0.0f;
        float m_fMappedValue = 0.0f;
        bool operator==(const Point&) const = default;
    };

    std::int32_t m_iModuleId = 0;
    std::int32_t m_iFollowerParam = -1;  // negative: none
    std::vector<Point> m_vPoints;        // ascending by macro value
    std::int32_t m_iMappingMode = 0;     // 0 unknown, 1 continuous, 2 discrete
    bool m_bIsUnlinked = false;

    bool operator==(const FollowerMapping&) const = default;
};

// The metadata part of a macro (argument of SetMacroMetadata).
struct MacroMetadata
{
    std::string m_sName;
    std::string m_sDescription;
    bool m_bControlIsBipolar = false;
    std::int32_t m_iControlType = 0;  // 0 knob, 1 switch, 2 slider
    std::array<float, 4> m_afControlColour{};  // r, g, b, a
    std::int32_t m_iVisualization = 0;

    bool operator==(const MacroMetadata&) const = default;
};

// The in-memory form of Quorvel.Data.ParameterMapping.Macro with its metadata.
struct MacroRecord
{
    std::int32_t m_iMacroId = -1;
    std::int32_t m_iMacroOrder = -1;
    std::vector<FollowerMapping> m_vFollowers;
    MacroMetadata m_Metadata;

    bool operator==(const MacroRecord&) const = default;
};

// One result of evaluating a macro.
struct MacroTarget
{
    std::int32_t m_iModuleId = 0;
    std::int32_t m_iFollowerParam = -1;
    float m_fValue = 0.0f;

    bool operator==(const MacroTarget&) const = default;
};

class MacroMap
{
public:
    static constexpr std::int32_t kModeContinuous = 1;
    static constexpr std::int32_t kModeDiscrete = 2;

    // Negative ids are never filed; a later record with an id replaces an earlier.
    void ReplaceAll(const std::vector<MacroRecord>& vMacros);
    void Upsert(const MacroRecord& record);
    void Erase(std::int32_t iMacroId);
    // A missing id changes nothing.
    void SetMetadata(std::int32_t iMacroId, const MacroMetadata& metadata);
    bool Has(std::int32_t iMacroId) const { return m_Macros.count(iMacroId) != 0; }
    // A missing id gives a default record carrying that id.
    MacroRecord Get(std::int32_t iMacroId) const;
    std::vector<MacroRecord> GetAll() const;
    std::vector<std::int32_t> GetIds() const;
    std::vector<std::int32_t> GetMacroIdsForModule(std::int32_t iModuleId) const;
    std::vector<std::int32_t> GetModulesOfMacro(std::int32_t iMacroId) const;
    std::vector<std::int32_t> GetAllMacroModules() const;
    // Linked followers only, duplicates kept.
    std::vector<std::int32_t> GetFollowerParamsForModule(std::int32_t iModuleId) const;
    // A missing id gives no targets.
    std::vector<MacroTarget> Evaluate(std::int32_t iMacroId, bool bIncludeUnlinked, float fValue) const;
    std::string FormatPercent(std::int32_t iMacroId, float fValue) const;
    bool ParsePercent(std::int32_t iMacroId, const std::string& sText, float* pValue) const;
    static const char* PercentUnit() { return "%"; }

private:
    std::map<std::int32_t, MacroRecord> m_Macros;
};
