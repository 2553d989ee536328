/*
 * Builds start-up programs, each holding a possibly shortened name, its own copy of the module's
 * default values and one heap-allocated entry per default slot, which the program owns.
 */
#include "effect/CQuorvelEffectProgram.h"

#include <algorithm>
#include <cstring>

#include "core/ModuleHooks.h"

CQuorvelEffectProgram::CQuorvelEffectProgram(int nameLength) {
    // Clamping keeps the terminator inside the kNameCapacity + 1 array: -5 gives an empty name, 3
    // gives "Def", 5000 gives the whole "Default".
    const int n = std::clamp(nameLength, 0, kNameCapacity);
    std::strncpy(m_szName, "Default", static_cast<std::size_t>(n));
    m_szName[n] = 0;
    const Quorvel::ModuleConstants& module = Quorvel::CurrentModule();
    m_vValues.assign(module.programDefaults, module.programDefaults + module.parameterCount);
    for (const Quorvel::DefaultProgramSlot& slot : Quorvel::ModuleDefaultProgramSlots()) {
        auto entry = std::make_unique<CQuorvelEffectProgramEntry>();
        entry->sPluginId = slot.pluginId;
        entry->sPageTable = slot.pageTable;
        entry->sName = slot.name;
        entry->sSlotDataBase64 = slot.dataBase64;
        m_vEntries.push_back(std::move(entry));
    }
}

CQuorvelEffectProgram::~CQuorvelEffectProgram() {
    // Entries go last to first, the reverse of their insertion.
    while (!m_vEntries.empty())
        m_vEntries.pop_back();
}

std::vector<std::unique_ptr<CQuorvelEffectProgram>> CreatePrograms(int count, int nameLength) {
    std::vector<std::unique_ptr<CQuorvelEffectProgram>> programs;
    for (int i = 0; i < count; ++i)
        programs.push_back(std::make_unique<CQuorvelEffectProgram>(nameLength));
    return programs;
}
