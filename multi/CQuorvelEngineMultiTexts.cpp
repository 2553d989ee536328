// Controller-parameter texts, steps, flags and value conversions.

#include "multi/CQuorvelEngineMulti.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "hosting/CQuorvelPluginMux.h"
#include "multi/CQuorvelEngineMultiInternal.h"

using namespace QuorvelMultiInternal;

namespace
{
// Five characters long, and GetParameterHostName steps over it with a literal 5, so a change here
// has to be made there as well.
const char* const kPartSeparator = " ### ";
}  // namespace

// --- Controller-parameter texts and flags ---------------------------------------------------

bool CQuorvelEngineMulti::HostedParameter(int i, int& iHandle, int& iId) const
{
    // A true result also promises a non-null multiplexer, which is why callers use
    // GetMultiplexer() straight afterwards without testing it. On this early exit the two outputs
    // keep what the caller put in them.
    if (!ValidParameter(i) || GetMultiplexer() == nullptr)
        return false;
    const CQuorvelHWParameter& parameter = m_vHWParameters[static_cast<size_t>(i)];
    if (parameter.availability != 1 && parameter.availability != 2)
        return false;
    // Both outputs are written even when one of them is -1 and the result is false, so callers
    // have to go by the return value and not by the handle alone.
    iHandle = HandleOf(parameter.GetIndex());
    iId = parameter.GetId();
    return iHandle != -1 && iId != -1;
}

// Chooses one text source under a single hold: a multi control first, then the hosted slot, then
// sText. The caller has already computed sText from the base class, so the base call runs before
// the hold is taken. The two callbacks run inside it and may read the parameter records.
std::string CQuorvelEngineMulti::ChainText(int i, std::string sText, const MultiControlText& multiText,
                                           const HostedText& hostedText)
{
    ChainHold lock(*this);
    if (!ValidParameter(i))
        return sText;
    const CQuorvelHWParameter& parameter = m_vHWParameters[static_cast<size_t>(i)];
    int h = -1, id = -1;
    // Tested before HostedParameter because a multi control takes its text from the mapping and
    // needs neither a handle nor an id. It still gets its text when the slot lookup would fail.
    if ((parameter.availability == 1 || parameter.availability == 2) && parameter.IsMultiControl())
        return multiText(parameter);
    if (HostedParameter(i, h, id))
        return hostedText(h, id);
    return sText;
}

// A null pValue asks for the unit, any other pointer for that value as a percent text. nullopt
// means "not a macro control" and sends the caller on to ChainText; an empty string would not do
// that.
std::optional<std::string> CQuorvelEngineMulti::MacroText(int i, const float* pValue)
{
    ChainHold lock(*this);
    if (!IsMacroControl(i))
        return std::nullopt;
    return pValue != nullptr ? Macros().FormatPercent(i, *pValue) : std::string(MacroMap::PercentUnit());
}

std::string CQuorvelEngineMulti::GetParameterLabel(int i, int iMaxLength)
{
    if (const std::optional<std::string> sMacro = MacroText(i, nullptr))
        return *sMacro;
    return ChainText(
        i, CQuorvelEngine::GetParameterLabel(i, iMaxLength),
        [&](const CQuorvelHWParameter& p) { return m_HWMapping.GetMultiControlDisplayText(p.GetMultiControlId()); },
        [&](int h, int id) { return GetMultiplexer()->SlotGetParameterLabel(h, id, iMaxLength); });
}

std::string CQuorvelEngineMulti::GetParameterDisplay(int i, int iMaxLength)
{
    // Read once and before the hold, so the macro text and the multi-control text describe the
    // same value. The hosted branch passes no value: the slot shows the one it currently has.
    const float fValue = GetParameterValue(i);
    if (const std::optional<std::string> sMacro = MacroText(i, &fValue))
        return *sMacro;
    return ChainText(
        i, CQuorvelEngine::GetParameterDisplay(i, iMaxLength),
        [&](const CQuorvelHWParameter& p) { return m_HWMapping.GetMultiControlValueText(p.GetMultiControlId(), fValue); },
        [&](int h, int id) { return GetMultiplexer()->SlotGetParameterDisplay(h, id, iMaxLength); });
}

std::string CQuorvelEngineMulti::GetParameterDisplayForValue(int i, int iMaxLength, float fValue)
{
    if (const std::optional<std::string> sMacro = MacroText(i, &fValue))
        return *sMacro;
    return ChainText(
        i, CQuorvelEngine::GetParameterDisplayForValue(i, iMaxLength, fValue),
        [&](const CQuorvelHWParameter& p) {
            return m_HWMapping.GetMultiControlValueText(p.GetMultiControlId(), Shape(p, fValue));
        },
        [&](int h, int id) {
            // The slot is asked about the shaped value, not the controller's raw one. With a map
            // of 0.2 to 0.6, a controller value of 0.5 becomes 0.2 + 0.4 × 0.5 = 0.4.
            const float fPlain = Shape(m_vHWParameters[static_cast<size_t>(i)], fValue);
            return GetMultiplexer()->SlotGetParameterDisplayForValue(h, id, iMaxLength, fPlain);
        });
}

bool CQuorvelEngineMulti::ParseParameterText(int i, const std::string& sText, float& fValue)
{
    // The base class parses first, and its answer stands for indexes outside the list and for
    // parameters that are neither macro, multi control nor hosted. It is handed fValue directly,
    // so a false result does not promise that fValue is unchanged.
    bool bParsed = CQuorvelEngine::ParseParameterText(i, sText, fValue);
    ChainHold lock(*this);
    if (!ValidParameter(i))
        return bParsed;
    const CQuorvelHWParameter& parameter = m_vHWParameters[static_cast<size_t>(i)];
    if (parameter.availability == kMacroState)
    {
        // Parsed into a local, so a macro text that fails does not put a half-read number into
        // fValue.
        float fParsed = 0.0f;
        if (!Macros().ParsePercent(i, sText, &fParsed))
            return false;
        fValue = fParsed;
        return true;
    }
    int h = -1, id = -1;
    float fPlain = 0.0f;
    if ((parameter.availability == 1 || parameter.availability == 2) && parameter.IsMultiControl())
    {
        // This parser reports no failure, so the text counts as parsed unless the NaN test below
        // rejects the number.
        fPlain = m_HWMapping.ParseMultiControlText(parameter.GetMultiControlId(), sText);
        bParsed = true;
    }
    else if (HostedParameter(i, h, id))
    {
        bParsed = GetMultiplexer()->SlotParseParameterText(h, id, sText, &fPlain);
    }
    else
    {
        return bParsed;
    }
    // A text the plug-in reads as no number is no parsed value.
    float v = 0.0f;
    // Takes the plug-in's number back to the controller's 0 to 1 scale. fValue is then written
    // even if the slot reported failure, and bParsed carries that failure to the caller.
    if (!NormalisedReport(i, fPlain, &v))
        return false;
    fValue = v;
    return bParsed;
}

// For states 1 and 2 the sources are tried in this order: custom value, multi control, display
// name, the slot's own name. The base class text is the answer when none of them applies. Macros
// and state 0 have shorter paths further down.
std::string CQuorvelEngineMulti::GetParameterHostName(int i, int iMaxLength)
{
    const std::string sText = CQuorvelEngine::GetParameterHostName(i, iMaxLength);
    ChainHold lock(*this);
    if (!ValidParameter(i))
        return sText;
    const CQuorvelHWParameter& parameter = m_vHWParameters[static_cast<size_t>(i)];
    const int s = parameter.availability;
    if (s == 1 || s == 2)
    {
        if (parameter.map_value.is_custom_value)
        {
            // The home position wins over the current index; -1 means there is none. The range
            // test below covers a result that fits no entry in m_vPositionNames.
            const int p = parameter.home_position != -1 ? parameter.home_position : parameter.GetIndex();
            const std::string sNames =
                p >= 0 && p < static_cast<int>(m_vPositionNames.size()) ? m_vPositionNames[static_cast<size_t>(p)]
                                                                        : std::string();
            // "H ### A ### B": the parts after the head belong to groups 0, 1, ...
            std::vector<std::string> vParts;
            if (sNames.size() >= 5)
            {
                size_t at = sNames.find(kPartSeparator);
                while (at != std::string::npos)
                {
                    // With "H ### A ### B" the first separator is at 1, so the part starts at 6
                    // and ends at 7, giving "A". The next starts at 12 with no separator after it
                    // and runs to the end, giving "B".
                    const size_t from = at + 5;
                    at = sNames.find(kPartSeparator, from);
                    vParts.push_back(sNames.substr(from, at == std::string::npos ? std::string::npos : at - from));
                }
            }
            const int g = parameter.map_value.custom_group;
            // A group without a part, or with an empty one, falls back to the base class text, so
            // the host is not shown a blank name.
            if (g >= 0 && g < static_cast<int>(vParts.size()) && !vParts[static_cast<size_t>(g)].empty())
                return vParts[static_cast<size_t>(g)];
            return sText;
        }
        if (parameter.IsMultiControl())
            return m_HWMapping.GetMultiControlName(parameter.GetMultiControlId());
        if (!parameter.GetDisplayName().empty())
            return parameter.GetDisplayName();
        int h = -1, id = -1;
        if (HostedParameter(i, h, id))
            return GetMultiplexer()->SlotGetParameterName(h, id, iMaxLength);
        return sText;
    }
    if (s == kMacroState)
    {
        const std::string sName = Macros().Get(i).m_Metadata.m_sName;
        return sName.empty() ? sText : sName;
    }
    if (s == 0 && !parameter.GetDisplayName().empty())
        return parameter.GetDisplayName();
    return sText;
}

int CQuorvelEngineMulti::GetParameterSteps(int i)
{
    int h = -1, id = -1;
    ChainHold lock(*this);
    if (HostedParameter(i, h, id))
        return GetMultiplexer()->SlotGetParameterSteps(h, id);
    return CQuorvelEngine::GetParameterSteps(i);
}

bool CQuorvelEngineMulti::IsParameterStepped(int i)
{
    int h = -1, id = -1;
    {
        ChainHold lock(*this);
        if (HostedParameter(i, h, id))
            return GetMultiplexer()->SlotIsParameterStepped(h, id);
    }
    // Reached after the inner block has ended, so GetParameterKind runs without this function's
    // hold.
    return GetParameterKind(i) == 1;
}

float CQuorvelEngineMulti::PlainToNormalised(int i, float fPlain)
{
    int h = -1, id = -1;
    {
        ChainHold lock(*this);
        // The range test has to come first because the record is indexed right after it. Only
        // state 1 is converted by the slot; state 2, which the text functions treat as hosted,
        // takes the base class conversion here.
        if (ValidParameter(i) && m_vHWParameters[static_cast<size_t>(i)].availability == 1 && HostedParameter(i, h, id))
            return GetMultiplexer()->SlotToNormalizedValue(h, id, fPlain);
    }
    return CQuorvelEngine::PlainToNormalised(i, fPlain);
}

float CQuorvelEngineMulti::NormalisedToPlain(int i, float fValue)
{
    int h = -1, id = -1;
    {
        ChainHold lock(*this);
        // Same condition as in PlainToNormalised. The two must stay alike, or a value would go out
        // through the slot and come back through the base class.
        if (ValidParameter(i) && m_vHWParameters[static_cast<size_t>(i)].availability == 1 && HostedParameter(i, h, id))
            return GetMultiplexer()->SlotToPlainValue(h, id, fValue);
    }
    return CQuorvelEngine::NormalisedToPlain(i, fValue);
}

bool CQuorvelEngineMulti::IsCustomParameter(std::int32_t i)
{
    ChainHold lock(*this);
    return ValidParameter(i) && m_vHWParameters[static_cast<size_t>(i)].map_value.is_custom_param;
}

bool CQuorvelEngineMulti::IsParameterSlaved(std::int32_t i)
{
    ChainHold lock(*this);
    return ValidParameter(i) && m_vHWParameters[static_cast<size_t>(i)].lead != -1;
}

float CQuorvelEngineMulti::GetMasterValue(std::int32_t i)
{
    int lead = -1;
    CQuorvelHWParameter leader;
    {
        ChainHold lock(*this);
        if (!ValidParameter(i))
            return 0.0f;
        lead = m_vHWParameters[static_cast<size_t>(i)].lead;
        if (!ValidParameter(lead))
            return 0.0f;
        leader = m_vHWParameters[static_cast<size_t>(lead)];  // a load may rewrite the record
    }
    return leader.availability == 1 ? Shape(leader, GetParameterValue(lead)) : 0.0f;
}

std::int32_t CQuorvelEngineMulti::GetMasterIndex(std::int32_t i)
{
    ChainHold lock(*this);
    // -1 means either that i is out of range or that the parameter follows no other.
    return ValidParameter(i) ? m_vHWParameters[static_cast<size_t>(i)].lead : -1;
}

float CQuorvelEngineMulti::GetParameterGuiQuantization(std::int32_t i)
{
    ChainHold lock(*this);
    // -1.0 marks an index outside the controller parameters.
    return ValidParameter(i) ? static_cast<float>(m_vHWParameters[static_cast<size_t>(i)].GetGuiQuantization()) : -1.0f;
}

std::int32_t CQuorvelEngineMulti::GetHiddenFromHost(std::int32_t i)
{
    ChainHold lock(*this);
    return ValidParameter(i) && m_vHWParameters[static_cast<size_t>(i)].map_value.hidden_from_host ? 1 : 0;
}

// Outside the controller parameters: mapped, not plain, values unchanged.
bool CQuorvelEngineMulti::IsMappedOrSpecial(std::int32_t i)
{
    ChainHold lock(*this);
    return !ValidParameter(i) || m_vHWParameters[static_cast<size_t>(i)].IsMappedOrSpecial();
}

bool CQuorvelEngineMulti::IsPlainActive(std::int32_t i)
{
    ChainHold lock(*this);
    return ValidParameter(i) && m_vHWParameters[static_cast<size_t>(i)].IsPlainActive();
}

float CQuorvelEngineMulti::Denormalize(std::int32_t i, float fValue)
{
    ChainHold lock(*this);
    return ValidParameter(i) ? m_vHWParameters[static_cast<size_t>(i)].Denormalize(fValue) : fValue;
}

// Turns a plain value into the controller's position and leaves *pValue alone when it returns
// false. A squared parameter is undone with a root: a normalised 0.25 is reported as 0.5, the
// position whose square it is.
bool CQuorvelEngineMulti::NormalisedReport(int i, float fPlain, float* pValue)
{
    const float fNormalised = Normalize(i, fPlain);
    // Has to come before the clamp, because std::clamp gives no defined answer for NaN.
    if (std::isnan(fNormalised))
        return false;
    float v = std::clamp(fNormalised, 0.0f, 1.0f);
    if (ValidParameter(i) && m_vHWParameters[static_cast<size_t>(i)].IsSquared() && v > 0.0f)
        v = std::sqrt(v);
    *pValue = v;
    return true;
}

// ParseParameterText gets here through NormalisedReport while it already holds the chain, so
// ChainHold has to allow nesting on one thread.
float CQuorvelEngineMulti::Normalize(std::int32_t i, float fValue)
{
    ChainHold lock(*this);
    if (!ValidParameter(i))
        return fValue;
    const CQuorvelHWParameter& parameter = m_vHWParameters[static_cast<size_t>(i)];
    // A map whose range is one point has nothing to scale against.
    if (!(parameter.GetMaxValue() != parameter.GetMinValue()))
        return 0.0f;
    return parameter.Normalize(fValue);
}
