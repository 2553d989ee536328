#pragma once
// The part of the parameter model that the VST2 effect uses, until the
// engine-backed model takes its place as the effect's second base. Names and
// signatures are the model's own, so the swap changes only the base class:
// parameter values per source, defaults, names, the programs, the channel
// counts, the host id, bypass and the two report flags.
//
// Every index is checked: setters ignore one out of range, getters answer a
// neutral value. The setters used from the audio thread (SetParameterValue,
// SetProgramValue) only store into vectors sized beforehand.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/PluginFormatSettings.h"

class CQuorvelEffectModelStandIn {
public:
    static constexpr std::int32_t kSourceCount = 4;  // user, host, companion application, engine-backed model

    explicit CQuorvelEffectModelStandIn(PluginFormatSettings settings) : m_FormatSettings(settings) {}
    virtual ~CQuorvelEffectModelStandIn() = default;
    CQuorvelEffectModelStandIn(const CQuorvelEffectModelStandIn&) = delete;
    CQuorvelEffectModelStandIn& operator=(const CQuorvelEffectModelStandIn&) = delete;

    // Observers arrive with the model; until then a change only counts.
    virtual bool NotifyChange(std::uint32_t uBits);
    std::uint32_t GetNotifiedBits() const { return m_uNotifiedBits; }

    const PluginFormatSettings& GetFormatSettings() const { return m_FormatSettings; }

    void SetNumInputs(std::int32_t iCount);
    void SetNumOutputs(std::int32_t iCount);
    void SetNumSidechainInputs(std::int32_t iCount);
    std::int32_t GetNumInputs() const { return m_iNumInputs; }
    std::int32_t GetNumOutputs() const { return m_iNumOutputs; }
    std::int32_t GetNumSidechainInputs() const { return m_iNumSidechainInputs; }

    void SetHostId(std::int32_t iHostId) { m_iHostId = iHostId; }
    std::int32_t GetHostId() const { return m_iHostId; }

    void SetBypass(bool bBypass);
    bool GetBypass() const { return m_bBypass; }

    void SetNumParameters(std::int32_t iCount);
    std::int32_t GetParameterCount() const { return static_cast<std::int32_t>(m_vNames.size()); }
    void SetParameterName(std::int32_t iIndex, const std::string& sName);
    std::string GetParameterName(std::int32_t iIndex, std::int32_t iMaxLength) const;
    virtual void SetParameterValue(std::int32_t iIndex, std::int32_t iSource, float fValue);
    float GetParameterValue(std::int32_t iIndex, std::int32_t iSource) const;
    void SetDefaultValue(std::int32_t iIndex, float fValue);
    float GetDefaultValue(std::int32_t iIndex) const;

    void SetProgramCount(std::int32_t iCount);
    std::int32_t GetProgramCount() const { return static_cast<std::int32_t>(m_vPrograms.size()); }
    void SetProgramName(std::int32_t iProgram, const std::string& sName);
    std::string GetProgramName(std::int32_t iProgram) const;
    void SetProgramValue(std::int32_t iProgram, std::int32_t iIndex, float fValue);
    float GetProgramValue(std::int32_t iProgram, std::int32_t iIndex) const;
    void SetCurrentProgram(std::int32_t iProgram);
    std::int32_t GetCurrentProgram() const { return m_iCurrentProgram; }

    // Controller input 0-130 (control changes, pitch bend, channel and key
    // pressure); the MIDI map comes with the model, so nothing is mapped yet.
    virtual void OnMidiController(std::int32_t iController, float fValue) {}

    // Stops the model's timers and main-queue work; the effect calls it before
    // it destroys the engine. Nothing runs in the background yet.
    void StopBackgroundWork() {}

    // The instance lock (the model's hub handler mutex).
    std::recursive_mutex& GetHandlerMutex() { return m_HandlerMutex; }

    bool m_bHostReportsEnabled = true;
    bool m_bBumpChangeCounter = true;

protected:
    PluginFormatSettings m_FormatSettings;

private:
    struct Program {
        std::string sName;
        std::vector<float> vValues;
    };
    bool IsParameter(std::int32_t iIndex) const { return iIndex >= 0 && iIndex < GetParameterCount(); }

    std::recursive_mutex m_HandlerMutex;
    std::uint32_t m_uNotifiedBits = 0;
    std::int32_t m_iNumInputs = 0;
    std::int32_t m_iNumOutputs = 0;
    std::int32_t m_iNumSidechainInputs = 0;
    std::int32_t m_iHostId = 0;
    bool m_bBypass = false;
    std::vector<std::string> m_vNames;
    std::array<std::vector<float>, kSourceCount> m_avValues;
    std::vector<float> m_vDefaults;
    std::vector<Program> m_vPrograms;
    std::int32_t m_iCurrentProgram = 0;
};
