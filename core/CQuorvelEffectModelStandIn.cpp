/*
 * Keeps parameters, programs, channel counts and bypass in plain members and records changes as
 * bits. Setters that report compare first, then pass a bit to the virtual NotifyChange, which
 * merges it into one mask. The length of the name vector is the parameter count that every
 * parameter index is checked against, so the counts must be set before names or values are stored;
 * an earlier store is dropped.
 */
#include "core/CQuorvelEffectModelStandIn.h"

#include <cmath>

namespace {
constexpr std::uint32_t kChangeParameterValue = 0x1;
constexpr std::uint32_t kChangeProgram = 0x4;
constexpr std::uint32_t kChangeChannels = 0x40;
constexpr std::uint32_t kChangeBypass = 0x100;
constexpr float kValueEpsilon = 1e-6f;
}  // namespace

// Bits pile up and nothing in this class clears them, so the mask tells which kinds of change have
// happened, not how often or how recently.
bool CQuorvelEffectModelStandIn::NotifyChange(std::uint32_t uBits) {
    m_uNotifiedBits |= uBits;
    return true;
}

void CQuorvelEffectModelStandIn::SetNumInputs(std::int32_t iCount) {
    if (iCount != m_iNumInputs) {
        m_iNumInputs = iCount;
        NotifyChange(kChangeChannels);
    }
}

void CQuorvelEffectModelStandIn::SetNumOutputs(std::int32_t iCount) {
    if (iCount != m_iNumOutputs) {
        m_iNumOutputs = iCount;
        NotifyChange(kChangeChannels);
    }
}

void CQuorvelEffectModelStandIn::SetNumSidechainInputs(std::int32_t iCount) {
    if (iCount != m_iNumSidechainInputs) {
        m_iNumSidechainInputs = iCount;
        NotifyChange(kChangeChannels);
    }
}

void CQuorvelEffectModelStandIn::SetBypass(bool bBypass) {
    if (bBypass != m_bBypass) {
        m_bBypass = bBypass;
        NotifyChange(kChangeBypass);
    }
}

void CQuorvelEffectModelStandIn::SetNumParameters(std::int32_t iCount) {
    if (iCount < 0)
        return;
    const auto n = static_cast<std::size_t>(iCount);
    // IsParameter tests only the name count, so each vector below must get the same length or a
    // checked index could run past its end. Growing from 2 to 5 keeps entries 0 and 1 and fills
    // the new values with 0.
    m_vNames.resize(n);
    for (auto& values : m_avValues)
        values.resize(n, 0.0f);
    m_vDefaults.resize(n, 0.0f);
    for (Program& program : m_vPrograms)
        program.vValues.resize(n, 0.0f);
}

void CQuorvelEffectModelStandIn::SetParameterName(std::int32_t iIndex, const std::string& sName) {
    if (IsParameter(iIndex))
        m_vNames[iIndex] = sName;
}

std::string CQuorvelEffectModelStandIn::GetParameterName(std::int32_t iIndex, std::int32_t iMaxLength) const {
    if (!IsParameter(iIndex))
        return {};
    const std::string& sName = m_vNames[iIndex];
    // A negative maximum means uncut, 0 gives an empty string, and substr stops at the end of a
    // shorter name.
    return iMaxLength >= 0 ? sName.substr(0, static_cast<std::size_t>(iMaxLength)) : sName;
}

void CQuorvelEffectModelStandIn::SetParameterValue(std::int32_t iIndex, std::int32_t iSource, float fValue) {
    if (!IsParameter(iIndex) || iSource < 0 || iSource >= kSourceCount)
        return;
    float& fStored = m_avValues[iSource][iIndex];
    // A smaller difference is neither stored nor reported: after 0.5, a write of 0.5000001 leaves
    // 0.5 in place.
    if (std::fabs(fStored - fValue) >= kValueEpsilon || std::isnan(fValue)) {
        fStored = fValue;
        NotifyChange(kChangeParameterValue);
    }
}

float CQuorvelEffectModelStandIn::GetParameterValue(std::int32_t iIndex, std::int32_t iSource) const {
    if (!IsParameter(iIndex) || iSource < 0 || iSource >= kSourceCount)
        return -1.0f;
    return m_avValues[iSource][iIndex];
}

void CQuorvelEffectModelStandIn::SetDefaultValue(std::int32_t iIndex, float fValue) {
    if (IsParameter(iIndex))
        m_vDefaults[iIndex] = fValue;
}

float CQuorvelEffectModelStandIn::GetDefaultValue(std::int32_t iIndex) const {
    return IsParameter(iIndex) ? m_vDefaults[iIndex] : -1.0f;
}

void CQuorvelEffectModelStandIn::SetProgramCount(std::int32_t iCount) {
    if (iCount < 0)
        return;
    m_vPrograms.resize(static_cast<std::size_t>(iCount));
    // Together with the loop in SetNumParameters this keeps every program as long as the parameter
    // list, whichever of the two counts is set first.
    for (Program& program : m_vPrograms)
        program.vValues.resize(m_vNames.size(), 0.0f);
    // Cutting 5 programs to 3 while number 3 is selected selects 0, without a change bit. With no
    // programs left the index is still 0, and the program getters answer their neutral values.
    if (m_iCurrentProgram >= iCount)
        m_iCurrentProgram = 0;
}

void CQuorvelEffectModelStandIn::SetProgramName(std::int32_t iProgram, const std::string& sName) {
    if (iProgram >= 0 && iProgram < GetProgramCount())
        m_vPrograms[iProgram].sName = sName;
}

std::string CQuorvelEffectModelStandIn::GetProgramName(std::int32_t iProgram) const {
    return iProgram >= 0 && iProgram < GetProgramCount() ? m_vPrograms[iProgram].sName : std::string();
}

void CQuorvelEffectModelStandIn::SetProgramValue(std::int32_t iProgram, std::int32_t iIndex, float fValue) {
    if (iProgram >= 0 && iProgram < GetProgramCount() && IsParameter(iIndex))
        m_vPrograms[iProgram].vValues[iIndex] = fValue;
}

float CQuorvelEffectModelStandIn::GetProgramValue(std::int32_t iProgram, std::int32_t iIndex) const {
    if (iProgram < 0 || iProgram >= GetProgramCount() || !IsParameter(iIndex))
        return -1.0f;
    return m_vPrograms[iProgram].vValues[iIndex];
}

void CQuorvelEffectModelStandIn::SetCurrentProgram(std::int32_t iProgram) {
    // Only the index moves; the program's values are not copied into the parameter values here.
    if (iProgram >= 0 && iProgram < GetProgramCount() && iProgram != m_iCurrentProgram) {
        m_iCurrentProgram = iProgram;
        NotifyChange(kChangeProgram);
    }
}
