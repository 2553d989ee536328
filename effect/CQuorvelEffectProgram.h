#pragma once
// The effect's programs as the start-up set-up builds them: a name and the
// module's default values, plus the sub-plug-in entries of the module's
// default program (none in any module). They live only during the set-up; afterwards the programs are
// model data.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
    void AddEntry(std::unique_ptr<CQuorvelEffectProgramEntry> entry) { m_vEntries.push_back(std::move(entry)); }

private:
    char m_szName[kNameCapacity + 1] = {};
    std::vector<float> m_vValues;
    std::vector<std::unique_ptr<CQuorvelEffectProgramEntry>> m_vEntries;
};

std::vector<std::unique_ptr<CQuorvelEffectProgram>> CreatePrograms(int count, int nameLength);

// Process-wide program count: one program in every module.
inline constexpr int kQuorvelProgramCount = 1;
