#pragma once
// The effect's programs as the start-up set-up builds them: a name and the
// module's default values, plus the sub-plug-in entries of a program (none in
// any module). They live only during the set-up; afterwards the programs are
// model data.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/CQuorvelEngine.h"

class CQuorvelEffectProgramBase {
public:
    virtual ~CQuorvelEffectProgramBase() = default;
};

struct CQuorvelEffectProgramEntry {
    virtual ~CQuorvelEffectProgramEntry() = default;
    std::string sPluginId;
    std::string sPageTable;
    std::string sName;
    std::string sSlotDataBase64;
};

class CQuorvelEffectProgram : public CQuorvelEffectProgramBase {
public:
    static constexpr int kNameCapacity = 1000;

    // "Default" cut to nameLength characters; the module's default values.
    explicit CQuorvelEffectProgram(int nameLength);
    ~CQuorvelEffectProgram() override;

    const char* Name() const { return m_szName; }
    const std::vector<float>& Values() const { return m_vValues; }
    const std::vector<std::unique_ptr<CQuorvelEffectProgramEntry>>& Entries() const { return m_vEntries; }

private:
    char m_szName[kNameCapacity + 1] = {};
    std::vector<float> m_vValues;
    std::vector<std::unique_ptr<CQuorvelEffectProgramEntry>> m_vEntries;
};

std::vector<std::unique_ptr<CQuorvelEffectProgram>> CreatePrograms(int count, int nameLength);

// Process-wide program count: one program in every module.
inline constexpr int kQuorvelProgramCount = 1;

// Copies the engine's parameter set into the model and sets up the programs
// (the parameter and program steps of the model's engine set-up). Works on
// any model that offers the controllable setters by these names.
template <class Model>
void CopyEngineParametersAndPrograms(Model& model, CQuorvelEngine& engine, int nameLength) {
    model.SetProgramCount(kQuorvelProgramCount);
    const int parameterCount = engine.GetNumParameters();
    model.SetNumParameters(parameterCount);
    for (int i = 0; i < parameterCount; ++i) {
        model.SetParameterName(i, engine.GetParameterName(i, -1));
        const float value = engine.GetParameterValue(i);
        model.SetParameterValue(i, 1, value);
        model.SetDefaultValue(i, value);
    }

    std::vector<std::unique_ptr<CQuorvelEffectProgram>> programs = CreatePrograms(kQuorvelProgramCount, nameLength);
    model.SetProgramCount(static_cast<std::int32_t>(programs.size()));
    for (int o = 0; o < static_cast<int>(programs.size()); ++o) {
        const CQuorvelEffectProgram& program = *programs[o];
        if (std::string(program.Name()) == "Init") {
            char szName[CQuorvelEffectProgram::kNameCapacity + 1];
            std::snprintf(szName, sizeof szName, "%s %d", program.Name(), o + 1);
            model.SetProgramName(o, szName);
        } else {
            model.SetProgramName(o, program.Name());
        }
        // A module table shorter than the engine's list leaves the rest at the engine's defaults.
        const std::vector<float>& values = program.Values();
        for (int i = 0; i < model.GetParameterCount(); ++i)
            model.SetProgramValue(o, i, i < static_cast<int>(values.size()) ? values[i] : model.GetDefaultValue(i));
    }
}
