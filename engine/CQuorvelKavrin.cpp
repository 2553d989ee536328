/*
 * Answers requests for parameters, meters, texts and display curves by passing them to the current
 * circuit model. The queries depend on m_pModel, which stays null until AdoptModel receives a
 * first model; until then they give a neutral result such as 0, null or an empty string. Labels,
 * displays and typed texts go first to the virtual hooks, then to the parameter record and the
 * functions of CQuorvelParameter. Where records are indexed directly, the caller must keep the
 * index within the model's parameter array.
 */
#include "engine/CQuorvelKavrin.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/QuorvelEngineConfig.h"

namespace
{

std::string Cut(const std::string& s, int iMaxLength)
{
    const size_t n = static_cast<size_t>(std::clamp(iMaxLength, 0, CQuorvelKavrin::kMaxText));
    return s.substr(0, n);
}

} // namespace

CQuorvelKavrin::CQuorvelKavrin() = default;
CQuorvelKavrin::~CQuorvelKavrin() = default;

bool CQuorvelKavrin::GetDisplayCurve(float*, const float*, int, int, const float*, int)
{
    return false;
}

bool CQuorvelKavrin::GetDisplayCurve(float* pOutput, const float* pInput, int iCount, int iMode, const float* pValues)
{
    // A null pValues passes a count of 0, which asks for the model's own values; otherwise the
    // array must hold one value for each visible parameter.
    return GetDisplayCurve(pOutput, pInput, iCount, iMode, pValues, pValues ? GetVisibleParameterCount() : 0);
}

int CQuorvelKavrin::GatherCurveValues(const float* pValues, int iValueCount, float* pOut, int iMax) const
{
    if (m_pModel == nullptr || pOut == nullptr)
        return 0;
    // The inner max keeps the clamp's bounds in order when iMax is negative. With 10 parameters, 6
    // of them visible, iMax 8 and 4 given values, iTotal is 8 and iGiven 4: entries 0 to 3 come
    // from pValues, 4 to 7 from the records.
    const int iTotal = std::clamp(m_pModel->m_iParameterCount, 0, std::max(iMax, 0));
    const int iGiven = pValues != nullptr ? std::clamp(std::min(iValueCount, GetVisibleParameterCount()), 0, iTotal) : 0;
    for (int i = 0; i < iTotal; ++i)
    {
        const CQuorvelParameter& record = m_pModel->m_pParameters[i];
        pOut[i] = i < iGiven ? Quantise(record, pValues[i]) : record.m_fValue;
    }
    return iTotal;
}

bool CQuorvelKavrin::LabelHook(int, char*, int)
{
    return false;
}

bool CQuorvelKavrin::DisplayHook(int, char*)
{
    return false;
}

bool CQuorvelKavrin::ParseHook(int, const std::string&, float&)
{
    return false;
}

void CQuorvelKavrin::AdoptModel(std::unique_ptr<CQuorvelAmp> pModel)
{
    if (!pModel)
        return;
    // The vector owns each model through a unique_ptr, so the raw m_pModel stays valid when later
    // models make the vector grow.
    m_vModels.push_back(std::move(pModel));
    if (m_pModel == nullptr)
    {
        m_pModel = m_vModels.front().get();
        SetupHolderModel();
    }
}

void CQuorvelKavrin::SetupHolderModel()
{
    if (m_pModel == nullptr)
        return;
    m_pModel->SetupParameters();
    m_pModel->SetHolderIndex(m_iHolderIndex);
}

float CQuorvelKavrin::SetVisibleParameterValue(int iIndex, float fValue)
{
    if (m_pModel == nullptr)
        return fValue;
    CQuorvelParameter* pRecord = m_pModel->GetVisibleParameter(iIndex);
    if (pRecord == nullptr)
        return fValue;
    SetValue(*pRecord, fValue);
    return pRecord->m_fValue;
}

int CQuorvelKavrin::GetVisibleParameterCount() const
{
    return m_pModel != nullptr ? m_pModel->m_iVisibleParameterCount : 0;
}

int CQuorvelKavrin::GetMeterCount() const
{
    return m_pModel != nullptr ? m_pModel->m_iMeterCount : 0;
}

CQuorvelParameter* CQuorvelKavrin::GetParameterRecord(int iIndex) const
{
    return m_pModel != nullptr ? &m_pModel->m_pParameters[iIndex] : nullptr;
}

CQuorvelMeterValue* CQuorvelKavrin::GetMeter(int iIndex) const
{
    return m_pModel != nullptr ? m_pModel->GetMeter(iIndex) : nullptr;
}

void CQuorvelKavrin::SetHostChannelCounts(int iInputs, int iOutputs)
{
    if (m_pModel != nullptr)
        m_pModel->SetHostChannelCounts(iInputs, iOutputs);
}

std::string CQuorvelKavrin::GetParameterLabel(int iIndex, int iMaxLength)
{
    // One byte more than kMaxText and zero-filled, so a hook that writes the full 128 characters
    // still leaves a terminated string.
    char szBuffer[kMaxText + 1] = {};
    if (LabelHook(iIndex, szBuffer, std::clamp(iMaxLength, 0, kMaxText)))
        return Cut(szBuffer, kMaxText);
    if (m_pModel == nullptr)
        return {};
    return m_pModel->m_pParameters[iIndex].m_sUnit;
}

std::string CQuorvelKavrin::GetParameterHostName(int iIndex, int iMaxLength) const
{
    if (m_pModel == nullptr)
        return {};
    const CQuorvelParameter& record = m_pModel->m_pParameters[iIndex];
    return iMaxLength < 9 ? record.m_sShortName : record.m_sName;
}

std::string CQuorvelKavrin::GetParameterDisplay(int iIndex, int iMaxLength)
{
    char szBuffer[kMaxText + 1] = {};
    if (DisplayHook(iIndex, szBuffer))
        return Cut(szBuffer, kMaxText);
    if (m_pModel == nullptr)
        return {};
    const CQuorvelParameter& record = m_pModel->m_pParameters[iIndex];
    // The raw value can be passed as it is, because FormatParameterValue quantises it before
    // building the text.
    return Cut(FormatParameterValue(record, record.m_fRawValue), iMaxLength);
}

std::string CQuorvelKavrin::GetParameterDisplayForValue(int iIndex, int iMaxLength, float fValue)
{
    char szBuffer[kMaxText + 1] = {};
    if (DisplayHook(iIndex, szBuffer))
        return Cut(szBuffer, kMaxText);
    if (m_pModel == nullptr)
        return {};
    return Cut(FormatParameterValue(m_pModel->m_pParameters[iIndex], fValue), iMaxLength);
}

bool CQuorvelKavrin::ParseParameterText(int iIndex, const std::string& sText, float& fValue)
{
    float fHooked = 0.0f;
    if (ParseHook(iIndex, sText, fHooked))
    {
        // Holds a hook's answer to the same range as parsed text: 1.3 becomes 1, and so does a
        // non-finite result.
        fValue = std::isfinite(fHooked) ? std::clamp(fHooked, 0.0f, 1.0f) : 1.0f;
        return true;
    }
    if (m_pModel == nullptr)
        return false;
    // The leading :: is needed because this member function hides the free function of the same
    // name.
    return ::ParseParameterText(m_pModel->m_pParameters[iIndex], sText, fValue);
}

std::string CQuorvelKavrin::GetWarningText() const
{
    if (!m_bSupported)
        return "WARNING: Sample rate not supported";
    if (QuorvelEngineConfig::kHostTempo && m_pModel != nullptr && !m_pModel->m_bTempoKnown.load())
        return "WARNING: Could not get BPM from host";
    return {};
}
