// What the engine answers for the model: parameter texts and properties,
// meters, the display curve, probes, the analyser, impulse responses and the
// sub-plug-in positions of a chain engine.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <stdexcept>

#include "Quorvel.Command.Plugin.SetPatchNodes.pb.h"

#include "core/CQuorvelModelWithEngine.h"
#include "core/Project.h"
#include "core/QuorvelCoreGlobals.h"


namespace {

// IsParameterLockable compares this text in full with the parameter's name, so a parameter named
// differently by even one character is judged by the other lock rules instead.
constexpr const char* kInternalChangeCounterName = "Internal Change Counter";
// GetEngineInfoText returns this in place of the engine's own warning text; the two are never
// joined.
constexpr const char* kNewerVersionWarning =
    "WARNING: This project or preset was saved with a newer version of the plug-in. Please update the "
    "plug-in or data might be lost.";
// Only SetSubPlugin reads this map name. Together with an empty plug-in id it counts as no map at
// all.
constexpr const char* kStandardMapName = "<standard>";
// Extended features occupy the engine's fixed indexes 10-19.
constexpr std::size_t kFirstExtendedFeature = 10;
// Exclusive end: loops run while the index is below 20, so 19 is the last feature compared.
constexpr std::size_t kEndOfExtendedFeatures = 20;
// Indexes 9-17 of GetSlotParameterValue address the output block.
constexpr std::int32_t kFirstOutputBlockParameter = 9;
// Inclusive end, unlike the one for the extended features: index 17 still belongs to the output
// block and 18 does not.
constexpr std::int32_t kLastOutputBlockParameter = 17;

// Compares two value lists over the extended feature indexes alone; differences at other indexes
// don't count. An index past the end of a list reads as -1.0. With 12 values in vA and 20 in vB,
// index 12 compares -1.0 with vB[12], while two lists that both end before index 10 are equal.
bool SameExtendedValues(const std::vector<float>& vA, const std::vector<float>& vB)
{
    for (std::size_t i = kFirstExtendedFeature; i < kEndOfExtendedFeatures; ++i) {
        const float fA = i < vA.size() ? vA[i] : -1.0f;
        const float fB = i < vB.size() ? vB[i] : -1.0f;
        // The comparison is exact, with no tolerance. Written as a negated equality it also treats
        // a NaN on either side as a difference, because NaN equals nothing, itself included.
        if (!(fA == fB))
            return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------- texts and properties

std::string CQuorvelModelWithEngine::GetParameterName(std::int32_t iIndex, std::int32_t iMaxLength) const
{
    // The engine's name wins for the indexes it has. The model's stored names serve indexes beyond
    // the engine's count, and all indexes while no engine is attached.
    if (m_pEngine != nullptr && iIndex >= 0 && iIndex < m_pEngine->GetNumParameters())
        return m_pEngine->GetParameterHostName(iIndex, iMaxLength);
    // The name list has its own size check because it may hold fewer entries than there are
    // parameters. A stored name is returned whole: iMaxLength is not applied to it.
    if (IsParameterIndex(iIndex) && iIndex < static_cast<std::int32_t>(m_vecParameterNames.size()))
        return m_vecParameterNames[iIndex];
    return std::string();
}

std::string CQuorvelModelWithEngine::GetParameterLabel(std::int32_t iIndex, std::int32_t iMaxLength)
{
    // This method and its neighbours dereference m_pEngine right after IsEngineParameter says yes,
    // so that check has to answer false while no engine is attached.
    return IsEngineParameter(iIndex) ? m_pEngine->GetParameterLabel(iIndex, iMaxLength) : std::string();
}

std::string CQuorvelModelWithEngine::GetControllerParameterName(std::int32_t iIndex, std::int32_t iMaxLength)
{
    // The project is asked first and can name a controller parameter even without an engine. An
    // empty text from it means that it has no name to give, and the engine is asked next.
    std::string sText = m_pProject != nullptr ? m_pProject->GetParameterText(this, iIndex, iMaxLength) : std::string();
    if (!sText.empty() || m_pEngine == nullptr)
        return sText;
    // The single engine names no controller parameter.
    return m_pChainEngine != nullptr ? m_pEngine->GetParameterAltName(iIndex, iMaxLength)
                                     : m_pEngine->GetNotImplementedText();
}

std::string CQuorvelModelWithEngine::GetParameterDisplay(std::int32_t iIndex, std::int32_t iMaxLength)
{
    if (!IsEngineParameter(iIndex))
        return std::string();
    // The text is made from the host's value (source 1) as the model stores it, not from the value
    // the engine holds at that moment.
    return m_pEngine->GetParameterDisplayForValue(iIndex, iMaxLength, GetHostParameter(iIndex));
}

std::string CQuorvelModelWithEngine::GetParameterDisplayForValue(std::int32_t iIndex, std::int32_t iMaxLength,
                                                                 float fValue)
{
    return IsEngineParameter(iIndex) ? m_pEngine->GetParameterDisplayForValue(iIndex, iMaxLength, fValue)
                                     : std::string();
}

std::int32_t CQuorvelModelWithEngine::ParseParameterText(std::int32_t iIndex, const std::string& sText, float* pfOut)
{
    if (!IsEngineParameter(iIndex) || pfOut == nullptr)
        return 0;
    // The engine writes through a reference, so the null check on pfOut has to come before the
    // dereference here. The engine's yes or no becomes 1 or 0, and 0 also stands for an index
    // outside the engine.
    return m_pEngine->ParseParameterText(iIndex, std::string(sText), *pfOut) ? 1 : 0;
}

float CQuorvelModelWithEngine::GetParameterDefault(std::int32_t iIndex)
{
    return IsEngineParameter(iIndex) ? m_pEngine->GetParameterDefault(iIndex) : 0.0f;
}

std::int32_t CQuorvelModelWithEngine::GetParameterSteps(std::int32_t iIndex)
{
    // 0 stands for an index that the engine doesn't have.
    return IsEngineParameter(iIndex) ? m_pEngine->GetParameterSteps(iIndex) : 0;
}

bool CQuorvelModelWithEngine::IsParameterStepped(std::int32_t iIndex)
{
    // Kind 1 is the engine's stepped kind; any other kind, and an index outside the engine,
    // answers false.
    return IsEngineParameter(iIndex) && m_pEngine->GetParameterKind(iIndex) == 1;
}

float CQuorvelModelWithEngine::PlainToNormalised(std::int32_t iIndex, float fPlain)
{
    // An index outside the engine gets its value back unconverted, as in NormalisedToPlain, so a
    // caller can't tell from the result that no conversion took place.
    return IsEngineParameter(iIndex) ? m_pEngine->PlainToNormalised(iIndex, fPlain) : fPlain;
}

float CQuorvelModelWithEngine::NormalisedToPlain(std::int32_t iIndex, float fValue)
{
    return IsEngineParameter(iIndex) ? m_pEngine->NormalisedToPlain(iIndex, fValue) : fValue;
}

// Controller parameters exist only in a chain engine; the single engine's
// defaults answer available, no plain activity and values unchanged.
bool CQuorvelModelWithEngine::IsParameterAvailable(std::int32_t iIndex)
{
    // Without an engine the answer is yes here but no in GetParameterAvailability. The two ask
    // different questions of the chain and can't stand in for each other.
    return m_pEngine == nullptr || Chain().IsMappedOrSpecial(iIndex);
}

bool CQuorvelModelWithEngine::GetParameterAvailability(std::int32_t iIndex)
{
    return m_pEngine != nullptr && Chain().IsPlainActive(iIndex);
}

float CQuorvelModelWithEngine::DenormalizeParameter(std::int32_t iIndex, float fValue)
{
    return m_pEngine != nullptr ? Chain().Denormalize(iIndex, fValue) : fValue;
}

float CQuorvelModelWithEngine::NormalizeParameter(std::int32_t iIndex, float fValue)
{
    return m_pEngine != nullptr ? Chain().Normalize(iIndex, fValue) : fValue;
}

std::int32_t CQuorvelModelWithEngine::GetProjectParameterValue(std::int32_t iIndex, std::int64_t iA,
                                                               std::int64_t iB, std::int64_t iC)
{
    return m_pProject != nullptr ? m_pProject->GetParameterValueHook(this, iIndex, iA, iB, iC) : 0;
}

bool CQuorvelModelWithEngine::IsParameterLockable(std::int32_t iIndex)
{
    // A parameter has to pass each test below to be lockable: the name, the project's hook and the
    // engine. Without an engine none of them runs and everything counts as lockable.
    if (m_pEngine == nullptr)
        return true;
    // The limit of 1000 characters lies far above the 23 of the compared name, so shortening can't
    // spoil the comparison.
    if (GetParameterName(iIndex, 1000) == kInternalChangeCounterName)
        return false;
    // The project can only forbid a lock. When its hook agrees, the engine's test below still
    // decides.
    if (m_pProject != nullptr && !m_pProject->IsParameterLockableHook(iIndex))
        return false;
    // Only parameters that the engine has and lets the host automate can be locked.
    return IsEngineParameter(iIndex) && m_pEngine->IsParameterAutomatable(iIndex);
}

bool CQuorvelModelWithEngine::IsFeatureAvailable(std::int32_t iIndex)
{
    if (m_pEngine == nullptr)
        return true;
    // The engine's feature table as these builds set it: extended features
    // 10-14 on, 15 off, the side-chain features with side-chain support.
    if (iIndex >= 10 && iIndex <= 14)
        return true;
    // The side-chain answer is read anew at each call, so it follows a later change of the
    // process-wide switch. Indexes 15 and 19, and those outside 10 to 19, fall through to false.
    if (iIndex >= 16 && iIndex <= 18)
        return QuorvelSidechainSupport().load();
    return false;
}

std::string CQuorvelModelWithEngine::GetEngineInfoText()
{
    std::string sText = m_pEngine != nullptr ? m_pEngine->GetWarningText() : std::string();
    // The saved-with-newer-version flag belongs to the model, so its warning appears even without
    // an engine and hides an engine warning that exists at the same time.
    if (m_bSavedWithNewerVersion)
        sText = kNewerVersionWarning;
    return sText;
}

std::string CQuorvelModelWithEngine::GetEngineInfoReport()
{
    return m_pEngine != nullptr ? m_pEngine->GetInfoText() : std::string();
}

std::int32_t CQuorvelModelWithEngine::GetEngineReservedValue()
{
    // The answer is fixed and does not depend on an engine.
    return -1;
}

double CQuorvelModelWithEngine::GetEngineSampleRate()
{
    // -1.0 means that there is no engine, so callers have to check the sign before they calculate
    // with the rate.
    return m_pEngine != nullptr ? m_pEngine->GetSampleRate() : -1.0;
}

float CQuorvelModelWithEngine::GetModelTempo()
{
    // The tempo lies two steps behind the engine, and either the holder or its model may be
    // missing. Each step is checked, and a gap anywhere gives 120.
    CQuorvelKavrin* pHolder = m_pEngine != nullptr ? m_pEngine->GetCurrentHolderOrNull() : nullptr;
    CQuorvelAmp* pModel = pHolder != nullptr ? pHolder->GetModel() : nullptr;
    return pModel != nullptr ? pModel->m_fTempo : 120.0f;
}

std::int32_t CQuorvelModelWithEngine::GetModelTransportState()
{
    CQuorvelKavrin* pHolder = m_pEngine != nullptr ? m_pEngine->GetCurrentHolderOrNull() : nullptr;
    CQuorvelAmp* pModel = pHolder != nullptr ? pHolder->GetModel() : nullptr;
    // -1 says that no model is there to ask; it is also the header's start value for the host's
    // last playing state.
    return pModel != nullptr ? pModel->m_iTransportState : -1;
}

void CQuorvelModelWithEngine::SetDawFeatureBits(std::int32_t iBits, bool bOn)
{
    // Only the bits in iBits change. With a mask of 5 and iBits of 3, switching on gives 7 and
    // switching off gives 4. Going through SetDawFeatureMask keeps the notification and the
    // engine's copy in step.
    SetDawFeatureMask(bOn ? (m_iDawFeatureMask | iBits) : (m_iDawFeatureMask & ~iBits));
}

void CQuorvelModelWithEngine::SetDawFeatureMask(std::int32_t iMask)
{
    // Observers hear of real changes only, and they are notified before the engine gets the new
    // mask below.
    if (iMask != m_iDawFeatureMask) {
        m_iDawFeatureMask = iMask;
        NotifyChange(QuorvelChange::kHostFeatures);
    }
    // The engine gets the mask even when it is unchanged. An engine attached after the mask was
    // set therefore receives it with the next call.
    if (m_pEngine != nullptr)
        m_pEngine->SetAuxValue(m_iDawFeatureMask);
}

// ------------------------------------------------------------------- meters

bool CQuorvelModelWithEngine::GetMeterValue(std::int32_t iMeter, float* pfOut)
{
    if (m_pEngine == nullptr || iMeter < 0 || pfOut == nullptr)
        return false;
    // An index within the engine's total is not enough: the meter must also be listed. On every
    // false answer *pfOut keeps what the caller had in it.
    if (iMeter >= m_pEngine->GetParameterTotal(0) || !m_pEngine->IsMeterListed(iMeter))
        return false;
    *pfOut = m_pEngine->GetMeterValue(iMeter, false);
    return true;
}

bool CQuorvelModelWithEngine::GetPositionValue(std::int32_t iPosition, std::int32_t iIndex, float* pfOut)
{
    // The upper bound comes from GetSlotVendorValue1, not from GetSlotParameterCount. An index
    // equal to the bound is already refused, and *pfOut then stays untouched.
    if (m_pEngine == nullptr || iIndex < 0 || pfOut == nullptr || iIndex >= GetSlotVendorValue1(iPosition))
        return false;
    *pfOut = Chain().SlotGetParameterNormalized(iPosition, iIndex, 0);
    return true;
}

const std::vector<float>& CQuorvelModelWithEngine::GetMeterValueArray()
{
    // The caller receives a reference to the engine's array or to the model's own, not a copy.
    // Both branches must stay references to lasting objects: if the engine's getter returned by
    // value, the result would refer to a destroyed temporary.
    return m_pEngine != nullptr ? m_pEngine->GetMeterValueArray() : m_vecMeterValues;
}

// ------------------------------------------------------------- display curve

bool CQuorvelModelWithEngine::GetCurveData(std::int32_t iKind, std::vector<float>* pvOut)
{
    // The host values are copied into plain floats because the engine takes the whole list as one
    // float array.
    const std::vector<float> vValues(m_vvSourceValues[kSourceHost].begin(), m_vvSourceValues[kSourceHost].end());
    return GetCurveDataForValues(iKind, vValues, pvOut);
}

bool CQuorvelModelWithEngine::GetCurveDataForValues(std::int32_t iKind, const std::vector<float>& vValues,
                                                    std::vector<float>* pvOut)
{
    // This road always asks for the project's curve hook; DrawDisplayData lets its caller decide.
    return DrawCurve(iKind, vValues, pvOut, true);
}

bool CQuorvelModelWithEngine::DrawDisplayData(float* pOutput, const float* pFrequencies, int iCount, int iItem,
                                              bool bNotify)
{
    if (pOutput == nullptr || pFrequencies == nullptr || iCount <= 0)
        return false;
    // The vector goes in holding the frequencies and comes back holding the curve, as DrawCurve
    // uses one vector for both. It keeps its iCount elements throughout, so the copy below fits an
    // output of iCount floats.
    std::vector<float> vCurve(pFrequencies, pFrequencies + iCount);
    const std::vector<float> vValues(m_vvSourceValues[kSourceHost].begin(), m_vvSourceValues[kSourceHost].end());
    if (!DrawCurve(iItem, vValues, &vCurve, bNotify))
        return false;
    // The output is written only after the curve was drawn, so a failed draw leaves the caller's
    // earlier points in place.
    std::copy(vCurve.begin(), vCurve.end(), pOutput);
    return true;
}

bool CQuorvelModelWithEngine::DrawCurve(std::int32_t iKind, const std::vector<float>& vValues,
                                        std::vector<float>* pvOut, bool bNotify)
{
    // *pvOut holds the positions to draw at and receives the curve there.
    if (m_pEngine == nullptr || pvOut == nullptr || pvOut->empty())
        return false;
    // The engine writes the curve into *pvOut while it takes the positions from its own argument.
    // Without this copy each written point would overwrite a position in the same memory.
    const std::vector<float> vPositions = *pvOut;
    // An empty value list is passed as a null pointer with a count of 0, not as whatever pointer
    // an empty vector would give.
    if (!m_pEngine->GetCurveData(pvOut->data(), vPositions.data(), static_cast<int>(vPositions.size()), iKind,
                                 vValues.empty() ? nullptr : vValues.data(), static_cast<int>(vValues.size())))
        return false;
    // The hook runs only for a curve that the engine did draw, so the project never sees a failed
    // or partly filled one from here.
    if (bNotify && m_pProject != nullptr)
        m_pProject->OnCurveComputed(0, static_cast<std::int64_t>(pvOut->size()), m_pEngine, 0,
                                    m_pEngine->GetUnityValue());
    return true;
}

bool CQuorvelModelWithEngine::AreExtendedFeaturesAtDefaults()
{
    // Equal here means equal at indexes 10 to 19 under the rules of SameExtendedValues. The
    // factory check below works alike but against another list, so a model can match one and not
    // the other.
    return SameExtendedValues(m_vecExtValues, m_vecExtDefaults);
}

bool CQuorvelModelWithEngine::AreExtendedFeaturesAtFactoryValues()
{
    return SameExtendedValues(m_vecExtValues, m_vecExtFactoryValues);
}

// ---------------------------------------------------- patch nodes, state image

void CQuorvelModelWithEngine::SetPatchNodes(const Quorvel::Command::Plugin::SetPatchNodes& nodes)
{
    // Without an engine the nodes are dropped; the model keeps no copy to hand over later.
    if (m_pEngine == nullptr)
        return;
    // A list the engine refuses changes nothing to check.
    if (m_pEngine->SetPatchNodes(nodes.patch_forward_nodes()))
        TriggerPresetModified();
}

std::vector<Quorvel::Data::PatchForwardNode::PatchForwardNode> CQuorvelModelWithEngine::GetPatchForwardNodes()
{
    std::vector<Quorvel::Data::PatchForwardNode::PatchForwardNode> vNodes;
    if (m_pEngine == nullptr)
        return vNodes;
    for (const PatchForwardNodeValues& values : m_pEngine->GetPatchForwardNodes()) {
        // The reference points into the vector and would become invalid if the vector grew. It is
        // used only until the end of its own round, before the next node is added.
        Quorvel::Data::PatchForwardNode::PatchForwardNode& node = vNodes.emplace_back();
        for (std::int32_t iModule : values.vModulesToUseOutputFrom)
            node.add_modules_to_use_output_from(iModule);
        node.set_is_output(values.bIsOutput);
        node.set_module_id(values.iModuleId);
    }
    return vNodes;
}

CQuorvelModel::Bytes CQuorvelModelWithEngine::GetModelState()
{
    // Empty bytes are the answer without an engine. ApplyModelState in turn does nothing then, so
    // a state applied before the engine is attached is lost.
    return m_pEngine != nullptr ? m_pEngine->GetModelState() : Bytes();
}

void CQuorvelModelWithEngine::ApplyModelState(const Bytes& vBytes)
{
    if (m_pEngine != nullptr)
        m_pEngine->SetModelState(Bytes(vBytes));
}

// ------------------------------------------------------------------- probes

std::unique_ptr<google::protobuf::Message> CQuorvelModelWithEngine::GetProbeData(std::int32_t iId)
{
    // -1 is what the AddProbe methods answer without an engine, so a caller may pass such a result
    // straight on and gets null instead of a lookup.
    if (m_pEngine == nullptr || iId == -1)
        return nullptr;
    // The metering raises for a handle id it does not hold; the model's
    // getters answer neutrally (the hub and the host must not see it).
    try {
        // The caller owns the returned message, whose concrete type is the probe setting. Only
        // std::out_of_range is turned into null; any other exception passes through.
        return std::make_unique<Quorvel::Data::Probe::Setting>(m_pEngine->GetProbeData(iId));
    } catch (const std::out_of_range&) {
        return nullptr;
    }
}

bool CQuorvelModelWithEngine::SetProbe(std::int32_t iId, const Quorvel::Data::Probe::Setting& setting)
{
    // A refused setting, or a handle id the metering lacks (which it raises
    // for), answers false: the router's SetProbe command ends here.
    if (m_pEngine == nullptr)
        return false;
    try {
        // A false from the engine and a missing handle id look the same to the caller.
        return m_pEngine->SetProbe(iId, setting);
    } catch (const std::out_of_range&) {
        return false;
    }
}

std::int32_t CQuorvelModelWithEngine::AddProbe(const Quorvel::Data::Probe::Setting& setting)
{
    return m_pEngine != nullptr ? m_pEngine->AddProbe(setting) : -1;
}

std::int32_t CQuorvelModelWithEngine::AddProbeAtBlock(bool bUseInputBlock, const Quorvel::Data::Probe::Setting& setting)
{
    if (m_pEngine == nullptr)
        return -1;
    // The choice between input and output block counts only in the multi-engine format. Otherwise
    // bUseInputBlock is ignored and the probe is added as AddProbe does it.
    if (!m_FormatSettings.m_bMultiEngine)
        return AddProbe(setting);
    return m_pEngine->AddProbeAtBlock(bUseInputBlock, setting);
}

std::int32_t CQuorvelModelWithEngine::AddProbeAtPosition(std::int32_t iPosition,
                                                         const Quorvel::Data::Probe::Setting& setting)
{
    // Unlike AddProbeAtBlock this does not look at the format: the position goes to the engine in
    // either case.
    return m_pEngine != nullptr ? m_pEngine->AddProbeAtSlot(iPosition, setting) : -1;
}

bool CQuorvelModelWithEngine::RemoveProbe(std::int32_t iId)
{
    return m_pEngine != nullptr && m_pEngine->DestroyProbe(iId);
}

// A handle id the metering lacks raises std::out_of_range through here, as
// the metering's own reset does; nothing in these modules calls it with one.
void CQuorvelModelWithEngine::ResetProbe(std::int32_t iId)
{
    if (m_pEngine != nullptr)
        m_pEngine->ResetProbe(iId);
}

std::int32_t CQuorvelModelWithEngine::GetAnalyserData(std::int32_t iChannel, float* pfOut, std::int32_t iCount)
{
    if (m_pEngine == nullptr)
        return 0;
    // A read with the analysers' own settings, but for the tap and the point
    // count asked: a size or window of 0 would configure an analyser that
    // never answers.
    AnalyserSettings settings = m_pEngine->GetAnalyserSettings();
    // The settings are a local copy, so the channel and the point count set here hold for this one
    // read and the engine's own settings stay as they are.
    settings.iMode = iChannel;
    settings.iPoints = iCount;
    return m_pEngine->GetAnalyserData(pfOut, 0, 0, settings) ? 1 : 0;
}

bool CQuorvelModelWithEngine::ReadAnalyser(float* pOut, const AnalyserSettings& settings)
{
    // The caller's settings go on unaltered. Nothing is filled in from the engine as in
    // GetAnalyserData, so the size and window have to be set by the caller.
    return m_pEngine != nullptr && m_pEngine->GetAnalyserData(pOut, 0, 0, settings);
}

void CQuorvelModelWithEngine::SendToSubPlugin(std::int32_t iSubPlugin, const Quorvel::Interface::Hub::Message& message)
{
    if (m_pEngine != nullptr)
        m_pEngine->SendHubMessageToSubPlugin(iSubPlugin, message);
}

bool CQuorvelModelWithEngine::SubPluginSupportsSidechain(std::int32_t iSubPlugin)
{
    return m_pChainEngine != nullptr && m_pChainEngine->SlotHasSidechainInput(iSubPlugin);
}

bool CQuorvelModelWithEngine::ComputeDisplayData(std::vector<float>& vValues, const std::vector<float>& vPoints,
                                                 std::int32_t iCount, std::int32_t iSubPlugin, bool& bDefer)
{
    // The flag is cleared before the checks so that an early return can't leave an old true in the
    // caller's variable, which would make it wait for a curve that was never ordered.
    bDefer = false;
    // The points have to cover the whole count, since the chain engine receives bare pointers and
    // can't see how long the lists are.
    if (m_pChainEngine == nullptr || iCount <= 0 || vPoints.size() < static_cast<std::size_t>(iCount))
        return false;
    // The list grows but never shrinks. With iCount 5, a list of 3 becomes 5 with zeros at the
    // end, while a list of 8 stays at 8 and its last three values are not part of this request.
    if (vValues.size() < static_cast<std::size_t>(iCount))
        vValues.resize(static_cast<std::size_t>(iCount), 0.0f);
    // A curve measured on the display-data worker comes later through the hub.
    bool bPosted = false;
    const bool bValid = m_pChainEngine->SlotCalculateDisplayData(iSubPlugin, vValues.data(), vPoints.data(), iCount,
                                                                 0, &bPosted);
    // Whether values are valid now and whether a curve comes later are two separate answers; the
    // caller has to look at both.
    bDefer = bPosted;
    return bValid;
}

// -------------------------------------------------------- impulse responses

void CQuorvelModelWithEngine::LoadImpulseResponses(const std::vector<std::vector<float>>& vChannels)
{
    // The engine keeps copies of its own; these live only for the call.
    std::vector<std::vector<float>> vCopies(vChannels);
    std::vector<float*> vArrays;
    std::vector<std::int32_t> vLengths;
    // The loop has to run by reference: the pointers collected here must lead into vCopies and not
    // into a loop variable that ends with each round. For the same reason vCopies must not change
    // until the call below returns. A channel without samples goes along with length 0.
    for (std::vector<float>& vChannel : vCopies) {
        vArrays.push_back(vChannel.data());
        vLengths.push_back(static_cast<std::int32_t>(vChannel.size()));
    }
    LoadImpulseResponsesRaw(vArrays.data(), vLengths.data(), static_cast<std::int32_t>(vCopies.size()));
}

void CQuorvelModelWithEngine::LoadImpulseResponsesRaw(float** ppArrays, std::int32_t* piLengths, std::int32_t iCount)
{
    if (m_pEngine != nullptr)
        m_pEngine->LoadImpulseResponses(ppArrays, piLengths, iCount);
}

// The engine's stored input (a count of 0 and nulls while its loader is off).
std::int32_t CQuorvelModelWithEngine::GetImpulseResponseCount()
{
    return m_pEngine != nullptr ? m_pEngine->GetImpulseResponseCount() : 0;
}

const std::int32_t* CQuorvelModelWithEngine::GetImpulseResponseLengths()
{
    // The engine's own array is handed through without a copy, so its entries belong to the
    // engine; GetImpulseResponseCount tells how many there are.
    return m_pEngine != nullptr ? m_pEngine->GetImpulseResponseLengths() : nullptr;
}

const float* const* CQuorvelModelWithEngine::GetImpulseResponseArrays()
{
    return m_pEngine != nullptr ? m_pEngine->GetImpulseResponseArrays() : nullptr;
}

// ------------------------------------------------------- sub-plug-in slots

bool CQuorvelModelWithEngine::SetSubPlugin(const std::string& sPluginId, const std::string& sPageTable,
                                           std::int32_t iSlot, bool bNotify, bool bOption, std::int64_t iContext)
{
    // The engine loads first and the base model records the texts afterwards. The result tells
    // whether the slot holds a loaded plug-in, not whether the call changed something. A slot
    // outside the list is refused before anything is touched.
    if (iSlot < 0 || iSlot >= static_cast<std::int32_t>(m_vecSlotPluginIds.size()))
        return false;
    // An empty id with the map "<standard>" becomes an empty id with an empty map, which is how an
    // emptied slot is stored. With a plug-in id the map name stays as given.
    const std::string sMap = sPluginId.empty() && sPageTable == kStandardMapName ? std::string() : sPageTable;
    bool bResult = false;
    // Without an engine only the texts are recorded further down. The result stays false because
    // nothing could be loaded.
    if (m_pEngine == nullptr) {
        RebuildHostSlotMap();
    } else if (Chain().GetSlotName(iSlot) == IQuorvelChainEngine::kBlockPluginId) {
        // A position that holds one of the chain's own blocks loads nothing: the texts are
        // recorded, the flag follows the format settings and the answer is false even if the flag
        // is set.
        CQuorvelModel::SetSubPlugin(sPluginId, sMap, iSlot, bNotify, bOption, iContext);
        SetSlotFlag(iSlot, !m_FormatSettings.m_bSubPluginFlag);
        return false;
    } else {
        // Observers are kept quiet while the slot is half changed. Each case of the switch has to
        // reach the call that turns notifications on again, so a return added in between would
        // leave them off.
        SetNotificationsEnabled(false);
        const std::int32_t iLoad = Chain().LoadIntoPosition(sPluginId, sMap, iSlot, bNotify, this, bOption);
        bool bRebuild = true;
        // Change bits follow the caller's wish, except that a real load forces them on.
        bool bChangeBitsDue = bNotify;
        switch (iLoad) {
        case IQuorvelChainEngine::kLoadLoaded:
            // The newly loaded plug-in gets the model's host values, so that it starts from what
            // the host shows. The loop ends at the first index that is not an engine parameter.
            for (std::int32_t i = 0; i < m_iParameterCount && IsEngineParameter(i); ++i) {
                const float fValue = m_vvSourceValues[kSourceHost][i];
                const bool bHeld = m_pProject != nullptr && m_pProject->HoldsParameter(i);
                // A held parameter keeps the engine's value when the two are closer than 0.0001.
                // With 0.5 in the model, an engine value of 0.50005 stays and one of 0.5002 is
                // overwritten. A parameter that is not held is written even if it is equal.
                if (!(bHeld && std::fabs(fValue - m_pEngine->GetParameterValue(i)) < kHeldValueTolerance))
                    m_pEngine->SetParameter(i, 0, fValue);
            }
            // The project hears of the new plug-in after the parameter values are in place, so its
            // hook works on the final values.
            if (m_pProject != nullptr)
                m_pProject->OnSubPluginSlotChanged(this, iSlot, iContext);
            bResult = true;
            bChangeBitsDue = true;
            break;
        case IQuorvelChainEngine::kLoadEmptied:
            if (m_pProject != nullptr)
                m_pProject->OnSubPluginSlotChanged(this, iSlot, iContext);
            break;
        case IQuorvelChainEngine::kLoadUnchanged:
            // Nothing was loaded anew, so the slot counts as loaded only if both texts name
            // something. sMap is the name after the step above, so an empty slot asked for
            // "<standard>" answers false. The host slot map can stay as it is.
            bResult = !sPluginId.empty() && !sMap.empty();
            bRebuild = false;
            break;
        // A failed load leaves the result false, which clears the slot's flag below, and the host
        // slot map is still rebuilt.
        default:  // failed
            break;
        }
        // Notifications have to be on again before the flag, the change bits and the channel
        // counts, since each of these may have something to report.
        SetNotificationsEnabled(true);
        SetSlotFlag(iSlot, bResult);
        if (bChangeBitsDue) {
            NotifyChange(QuorvelChange::kParameters);
            NotifyChange(QuorvelChange::kSubPluginSlots);
        }
        // The counts are read after the load, because they depend on the plug-in that now sits at
        // the position.
        StoreSlotInputsAndOutputs(iSlot);
        if (bRebuild)
            RebuildHostSlotMap();
    }
    // The base record answers whether it took the texts (always, unchanged
    // texts included): a reload of the same plug-in keeps its loaded flag.
    if (CQuorvelModel::SetSubPlugin(sPluginId, sMap, iSlot, bNotify, bOption, iContext))
        return bResult;
    // If the base model doesn't take the texts, the slot must not count as loaded, whatever the
    // engine answered. The flag is cleared and the map rebuilt to match.
    SetSlotFlag(iSlot, false);
    RebuildHostSlotMap();
    return false;
}

void CQuorvelModelWithEngine::SetSlotFlag(std::int32_t iSlot, bool bFlag)
{
    // An unknown slot and an unchanged flag both end here, so observers hear only of a real
    // change.
    if (iSlot < 0 || iSlot >= static_cast<std::int32_t>(m_vecSlotFlags.size()) || m_vecSlotFlags[iSlot] == bFlag)
        return;
    m_vecSlotFlags[iSlot] = bFlag;
    NotifyChange(QuorvelChange::kSubPluginSlots);
}

void CQuorvelModelWithEngine::StoreSlotInputsAndOutputs(std::int32_t iSlot)
{
    // The slot has to exist in both count lists before either is written, so that the pair is
    // updated together or not at all.
    if (m_pEngine == nullptr || iSlot < 0 || iSlot >= static_cast<std::int32_t>(m_vecSlotIntsA.size()) ||
        iSlot >= static_cast<std::int32_t>(m_vecSlotIntsB.size()))
        return;
    const std::int32_t iInputs = Chain().SlotGetNumInputs(iSlot);
    // Each count is compared and reported on its own: a change from 1 in and 2 out to 2 in and 4
    // out notifies twice.
    if (m_vecSlotIntsA[iSlot] != iInputs) {
        m_vecSlotIntsA[iSlot] = iInputs;
        NotifyChange(QuorvelChange::kSubPluginSlots);
    }
    const std::int32_t iOutputs = Chain().SlotGetNumOutputs(iSlot);
    if (m_vecSlotIntsB[iSlot] != iOutputs) {
        m_vecSlotIntsB[iSlot] = iOutputs;
        NotifyChange(QuorvelChange::kSubPluginSlots);
    }
}

void CQuorvelModelWithEngine::SetSlotText(std::int32_t iSlot, const std::string& sText)
{
    // The base model records the text even without an engine; the chain's position is named in
    // addition.
    CQuorvelModel::SetSlotText(iSlot, sText);
    if (m_pEngine != nullptr)
        Chain().SetPositionName(iSlot, sText);
}

void CQuorvelModelWithEngine::SetSlotPageTable(std::int32_t iSlot, const std::string& sText)
{
    CQuorvelModel::SetSlotPageTable(iSlot, sText);
    if (m_pEngine == nullptr)
        return;
    // The map name has to reach the chain first, because the channel counts and the host slot map
    // below are worked out from the position after the change.
    Chain().SetPositionMapName(iSlot, sText);
    StoreSlotInputsAndOutputs(iSlot);
    RebuildHostSlotMap();
}

void CQuorvelModelWithEngine::SetSlotData(std::int32_t iSlot, const Bytes& vBytes)
{
    // Both triggers fire before the engine gets the bytes, and also when there is no engine.
    // SetSlotStateBytes hands over a state without either of them.
    TriggerUndoSnapshot();
    TriggerPresetModified();
    if (m_pEngine != nullptr)
        Chain().SlotSetStateFromBytes(iSlot, Bytes(vBytes));
}

std::string CQuorvelModelWithEngine::GetSubPluginName(const std::string& sPluginId)
{
    return GetSubPluginName(sPluginId, std::string());
}

std::string CQuorvelModelWithEngine::GetSubPluginName(const std::string& sPluginId, const std::string& sVendor)
{
    const std::string sName = m_pEngine != nullptr ? Chain().FindPositionDisplayName(sPluginId, sVendor) : std::string();
    // An empty name, from a missing engine or an id the chain doesn't know, becomes "Unknown", so
    // callers can't use an empty text as the sign for not found.
    return sName.empty() ? std::string("Unknown") : sName;
}

std::int32_t CQuorvelModelWithEngine::GetSlotParameterCount(std::int32_t iPosition)
{
    return m_pEngine != nullptr ? Chain().SlotGetNumParameters(iPosition) : 0;
}

std::int32_t CQuorvelModelWithEngine::GetSlotVendorValue1(std::int32_t iPosition)
{
    return m_pEngine != nullptr ? Chain().SlotVendorQuery1(iPosition) : 0;
}

std::int32_t CQuorvelModelWithEngine::GetSlotVendorValue2(std::int32_t iPosition)
{
    return m_pEngine != nullptr ? Chain().SlotVendorQuery2(iPosition) : 0;
}

float CQuorvelModelWithEngine::GetSlotVendorValue3(std::int32_t iPosition, float* pfLatencyMs)
{
    // Without an engine *pfLatencyMs is not written, so the caller has to give it a start value.
    return m_pEngine != nullptr ? Chain().SlotVendorQuery3(iPosition, pfLatencyMs) : 0.0f;
}

std::int32_t CQuorvelModelWithEngine::GetSlotEditorSize(std::int32_t iPosition, std::int32_t* piWidth,
                                                        std::int32_t* piHeight)
{
    // With the single engine the answer is 0 and neither the width nor the height is written.
    return m_pChainEngine != nullptr ? m_pChainEngine->SlotGetEditorSize(iPosition, piWidth, piHeight) : 0;
}

bool CQuorvelModelWithEngine::GetSlotChunk(std::int32_t iPosition, Bytes* pvOut)
{
    return m_pEngine != nullptr && Chain().SlotGetChunk(iPosition, pvOut);
}

bool CQuorvelModelWithEngine::IsSlotSynth(std::int32_t iPosition)
{
    return m_pEngine != nullptr && Chain().SlotIsSynth(iPosition);
}

bool CQuorvelModelWithEngine::SlotHasVendorExtensions(std::int32_t iPosition)
{
    return m_pEngine != nullptr && Chain().SlotHasVendorExtensions(iPosition);
}

std::int32_t CQuorvelModelWithEngine::GetVendorVersion(std::int32_t iPosition)
{
    return m_pEngine != nullptr ? Chain().SlotGetVendorVersion(iPosition) : 0;
}

CQuorvelModel::Bytes CQuorvelModelWithEngine::GetSlotState(std::int32_t iPosition)
{
    return m_pEngine != nullptr ? Chain().SlotGetState(iPosition) : Bytes();
}

CQuorvelModel::StringList CQuorvelModelWithEngine::GetProgramNamesOfSlot(std::int32_t iPosition)
{
    return m_pEngine != nullptr ? Chain().SlotGetProgramNames(iPosition) : StringList();
}

std::string CQuorvelModelWithEngine::GetPositionText(std::int32_t iPosition)
{
    return m_pEngine != nullptr ? Chain().SlotGetPluginName(iPosition) : std::string();
}

void CQuorvelModelWithEngine::SetSlotStateBytes(std::int32_t iPosition, const Bytes& vBytes)
{
    if (m_pEngine != nullptr)
        Chain().SlotSetState(iPosition, vBytes);
}

void CQuorvelModelWithEngine::SaveSlotState(std::int32_t iPosition, const Quorvel::Interface::Hub::Message& envelope)
{
    // Despite the name, the caller's envelope is what goes to the position; SendToLoadedSubPlugins
    // uses this as its way to deliver a message.
    if (m_pEngine != nullptr)
        Chain().SlotSaveState(iPosition, envelope);
}

std::int32_t CQuorvelModelWithEngine::GetSubPluginStatus(const std::string& sPluginId,
                                                         const std::string& sPageTable) const
{
    return m_pEngine != nullptr ? Chain().GetSubPluginStatus(sPluginId, sPageTable) : IQuorvelChainEngine::kStatusNone;
}

std::vector<std::pair<std::string, std::string>> CQuorvelModelWithEngine::GetOfferedSubPluginPagetables() const
{
    return m_pEngine != nullptr ? Chain().GetOfferedPagetables() : std::vector<std::pair<std::string, std::string>>();
}

std::vector<IQuorvelChainEngine::PagetableTag> CQuorvelModelWithEngine::GetPagetableTags() const
{
    return m_pEngine != nullptr ? Chain().GetPagetableTags() : std::vector<IQuorvelChainEngine::PagetableTag>();
}

void CQuorvelModelWithEngine::SendToLoadedSubPlugins(const Quorvel::Interface::Hub::Message& envelope)
{
    // The loaded flag, which SetSubPlugin keeps, decides who gets the message. Slots that are
    // empty or failed to load are skipped.
    for (std::int32_t i = 0; i < GetNumSubPluginSlots(); ++i)
        if (GetSlotFlag(i))
            SaveSlotState(i, envelope);
}

void CQuorvelModelWithEngine::SetSlotPresetNames(std::int32_t iPosition, const std::vector<std::string>& vNames)
{
    // The engine gets a temporary copy of the names, so nothing it may write into the list comes
    // back to the caller.
    if (m_pEngine != nullptr)
        Chain().SlotGetPresetList(iPosition, StringList(vNames));
}

namespace {
// Availability states in which a controller parameter drives its plug-in.
bool IsBoundState(std::int32_t iState) { return iState == 1 || iState == 2; }
}  // namespace

bool CQuorvelModelWithEngine::LoadSubPlugin(const std::string& sPluginId, const std::string& sPageTable,
                                            std::int32_t iSlot, bool bResetDefaults, bool bClearMidiCc)
{
    // The bound parameters have to be noted before the load, because the load changes the mapping
    // states and the old ones can't be asked for afterwards. Without an engine the list stays
    // empty, so the chain is not asked below either.
    std::vector<std::int32_t> vBound;
    if (bClearMidiCc && m_pEngine != nullptr)
        for (std::int32_t i = 0; i < m_iParameterCount; ++i)
            if (IsBoundState(Chain().GetMappingState(i)))
                vBound.push_back(i);
    const bool bLoaded = SetSubPlugin(sPluginId, sPageTable, iSlot);
    // SetSubPlugin also answers true for a plug-in that was already there unchanged, so its
    // defaults are sent again in that case too.
    if (bResetDefaults && bLoaded)
        SendSlotDefaults(iSlot);
    // Only parameters that were bound before and are not now lose their MIDI mapping, and this
    // also runs after a failed load. A parameter going from state 2 to 0 with controller 7 is
    // cleared; one that stays at 1, or has no controller (below 0), is left alone.
    for (std::int32_t i : vBound)
        if (!IsBoundState(Chain().GetMappingState(i)) && GetMidiController(i) >= 0)
            ClearParameterMidiMapping(i);
    return bLoaded;
}

void CQuorvelModelWithEngine::SendSlotDefaults(std::int32_t iPosition)
{
    if (m_pEngine != nullptr)
        Chain().SendPositionDefaults(iPosition);
}

void CQuorvelModelWithEngine::SetSlotForwardValueChanges(bool bFlag)
{
    if (m_pEngine != nullptr)
        Chain().SetForwardValueChanges(bFlag);
}

bool CQuorvelModelWithEngine::IsEngineLoading()
{
    return m_pEngine != nullptr && Chain().IsLoading();
}

bool CQuorvelModelWithEngine::IsParameterSlaved(std::int32_t iIndex)
{
    return m_pEngine != nullptr && Chain().IsParameterSlaved(iIndex);
}

float CQuorvelModelWithEngine::GetMasterValue(std::int32_t iIndex)
{
    return m_pEngine != nullptr ? Chain().GetMasterValue(iIndex) : 0.0f;
}

std::int32_t CQuorvelModelWithEngine::GetMasterIndex(std::int32_t iIndex)
{
    return m_pEngine != nullptr ? Chain().GetMasterIndex(iIndex) : 0;
}

std::int32_t CQuorvelModelWithEngine::GetParameterAutomatableState(std::int32_t iIndex)
{
    // The answer without an engine is -1 here and in GetParameterGuiQuantization but 0 in
    // GetParameterProperty, so one check for a missing engine doesn't fit them all.
    return m_pEngine != nullptr ? Chain().GetParameterAutomatableState(iIndex) : -1;
}

float CQuorvelModelWithEngine::GetParameterGuiQuantization(std::int32_t iIndex)
{
    return m_pEngine != nullptr ? Chain().GetParameterGuiQuantization(iIndex) : -1.0f;
}

std::int32_t CQuorvelModelWithEngine::GetParameterProperty(std::int32_t iIndex)
{
    return m_pEngine != nullptr ? Chain().GetParameterProperty(iIndex) : 0;
}

bool CQuorvelModelWithEngine::IsSlotMapped(std::int32_t iIndex)
{
    // Without an engine each index counts as mapped, in line with IsParameterAvailable.
    return m_pEngine == nullptr || Chain().IsMapped(iIndex);
}

std::int32_t CQuorvelModelWithEngine::GetSlotMappingFlag(std::int32_t iIndex)
{
    return m_pEngine != nullptr ? Chain().GetHiddenFromHost(iIndex) : 0;
}

float CQuorvelModelWithEngine::GetMappingProviderValue(std::int32_t iId, std::int32_t iParameter, float fValue)
{
    return m_pEngine != nullptr ? Chain().GetMappingProviderValue(iId, iParameter, fValue) : 0.0f;
}

CQuorvelModel::StringList CQuorvelModelWithEngine::GetPagetablesOfType(std::int32_t iType)
{
    return m_pEngine != nullptr ? Chain().ListPagetablesOfType(iType) : StringList();
}

std::int32_t CQuorvelModelWithEngine::GetMappingState(std::int32_t iIndex)
{
    return m_pEngine != nullptr ? Chain().GetMappingState(iIndex) : 0;
}

std::string CQuorvelModelWithEngine::FindPagetable(const std::string& sPluginId, const std::string& sMapName)
{
    return m_pChainEngine != nullptr ? m_pChainEngine->FindPagetable(sPluginId, sMapName) : std::string();
}

CQuorvelModel::StringList CQuorvelModelWithEngine::GetMappingPluginIds()
{
    return m_pChainEngine != nullptr ? m_pChainEngine->GetMappingPluginIds() : StringList();
}

CQuorvelModel::StringList CQuorvelModelWithEngine::GetMappingPluginMapNames()
{
    return m_pChainEngine != nullptr ? m_pChainEngine->GetMappingPluginMapNames() : StringList();
}

std::int64_t CQuorvelModelWithEngine::CallSlotVendor(std::int32_t iPosition, std::int32_t iIndex, std::int64_t iValue,
                                                     void* pData, float fOpt)
{
    // A missing engine gives -1 here but 0 in the two block calls below.
    return m_pEngine != nullptr ? Chain().SlotVendorCall(iPosition, iIndex, iValue, pData, fOpt) : -1;
}

std::int64_t CQuorvelModelWithEngine::CallFirstPositionOperation(std::int32_t iIndex, std::int64_t iValue, void* pData,
                                                                 float fOpt)
{
    return m_pEngine != nullptr ? Chain().InputBlockVendorCall(iIndex, iValue, pData, fOpt) : 0;
}

std::int64_t CQuorvelModelWithEngine::CallSecondPositionOperation(std::int32_t iIndex, std::int64_t iValue, void* pData,
                                                                  float fOpt)
{
    return m_pEngine != nullptr ? Chain().OutputBlockVendorCall(iIndex, iValue, pData, fOpt) : 0;
}

float CQuorvelModelWithEngine::GetSlotParameterValue(std::int32_t iIndex)
{
    // The single engine has no block positions to read.
    if (m_pChainEngine == nullptr)
        return 0.0f;
    // Indexes 9 to 17 go to the output block and all others to the input block: 12 reads the
    // output block, 18 the input block. The index itself is passed on as it is, not counted from
    // the start of the block.
    const bool bOutputBlock = iIndex >= kFirstOutputBlockParameter && iIndex <= kLastOutputBlockParameter;
    const std::int32_t iPosition =
        bOutputBlock ? m_pChainEngine->GetOutputBlockSlot() : m_pChainEngine->GetInputBlockSlot();
    // A negative position means that the chain has no such block, which reads as 0.
    return iPosition >= 0 ? m_pChainEngine->SlotGetParameterNormalized(iPosition, iIndex, 1) : 0.0f;
}

// The current position's operations: the single engine has no positions, so
// only a chain engine is asked.
bool CQuorvelModelWithEngine::GetSlotParameterAutomatable(std::int32_t iIndex)
{
    return m_pChainEngine != nullptr && m_pChainEngine->GetSlotParameterAutomatable(iIndex);
}

std::string CQuorvelModelWithEngine::GetSlotParameterDisplayForValue(std::int32_t iIndex, float fValue)
{
    return m_pChainEngine != nullptr ? m_pChainEngine->GetSlotParameterDisplay(iIndex, fValue) : std::string();
}

bool CQuorvelModelWithEngine::ParseSlotParameterText(std::int32_t iIndex, const std::string& sText, float* pfOut)
{
    // The null check stands before the call, so the chain engine never receives a null output
    // pointer from here.
    return m_pChainEngine != nullptr && pfOut != nullptr && m_pChainEngine->ParseSlotParameterText(iIndex, sText, pfOut);
}

std::string CQuorvelModelWithEngine::GetSlotPluginInfo()
{
    return m_pChainEngine != nullptr ? m_pChainEngine->GetSlotPluginInfo() : std::string();
}

std::string CQuorvelModelWithEngine::GetSlotPluginName()
{
    // In spite of the method's name, the text returned is the chain engine's version text.
    return m_pChainEngine != nullptr ? m_pChainEngine->GetSlotPluginVersionText() : std::string();
}

float CQuorvelModelWithEngine::GetSlotPluginVersion(std::int32_t iIndex, float fPlain)
{
    // The name misleads: this converts a plain value of the current position's parameter to its
    // normalised one. GetSlotPluginVendor is the way back.
    return m_pChainEngine != nullptr ? m_pChainEngine->SlotParameterToNormalized(iIndex, fPlain) : 0.0f;
}

float CQuorvelModelWithEngine::GetSlotPluginVendor(std::int32_t iIndex, float fNormalized)
{
    return m_pChainEngine != nullptr ? m_pChainEngine->SlotParameterToPlain(iIndex, fNormalized) : 0.0f;
}

// --- Macro map ------------------------------------------------------------------------------

void CQuorvelModelWithEngine::ReplaceAllMacros(const std::vector<MacroRecord>& vMacros)
{
    // The ids have to be collected before the engine replaces the map, or the macros that
    // disappear could no longer be reported.
    std::vector<std::int32_t> vBefore = GetMacroIds();
    if (m_pEngine != nullptr)
        m_pEngine->ReplaceAllMacros(vMacros);
    std::vector<std::int32_t> vAfter = GetMacroIds();
    // The Project hears of every macro that went, came or stayed, once each.
    std::sort(vBefore.begin(), vBefore.end());
    // std::set_union needs both lists sorted; GetMacroIds promises no order.
    std::sort(vAfter.begin(), vAfter.end());
    std::vector<std::int32_t> vChanged;
    // The union of before and after holds each id that was touched: {1, 3} and {1, 4} give {1, 3,
    // 4}.
    std::set_union(vBefore.begin(), vBefore.end(), vAfter.begin(), vAfter.end(), std::back_inserter(vChanged));
    // std::set_union keeps an id as often as the list that has it more often, so {2, 2} and {2}
    // give {2, 2}. This step reduces them to one.
    vChanged.erase(std::unique(vChanged.begin(), vChanged.end()), vChanged.end());
    // The project and the observers are told even if no engine took the macros; the list is then
    // empty.
    if (m_pProject != nullptr)
        m_pProject->OnMacrosChanged(vChanged);
    NotifyChange(QuorvelChange::kSubPluginSlots);
}

bool CQuorvelModelWithEngine::HasMacro(std::int32_t iMacroId)
{
    return m_pEngine != nullptr && m_pEngine->Macros().Has(iMacroId);
}

void CQuorvelModelWithEngine::UpsertMacro(const MacroRecord& record)
{
    if (m_pEngine == nullptr)
        return;
    // Single changes reach the observers but not the project's OnMacrosChanged hook, which only
    // ReplaceAllMacros calls here.
    m_pEngine->UpsertMacro(record);
    NotifyChange(QuorvelChange::kSubPluginSlots);
}

void CQuorvelModelWithEngine::SetMacroMetadata(std::int32_t iMacroId, const MacroMetadata& metadata)
{
    if (m_pEngine == nullptr)
        return;
    m_pEngine->SetMacroMetadata(iMacroId, metadata);
    NotifyChange(QuorvelChange::kSubPluginSlots);
}

MacroRecord CQuorvelModelWithEngine::GetMacro(std::int32_t iMacroId)
{
    // Without an engine the base model decides what a missing macro looks like.
    return m_pEngine != nullptr ? m_pEngine->Macros().Get(iMacroId) : CQuorvelModel::GetMacro(iMacroId);
}

void CQuorvelModelWithEngine::EraseMacro(std::int32_t iMacroId)
{
    if (m_pEngine == nullptr)
        return;
    // The notification follows whether or not the id existed, since nothing here checks for it.
    m_pEngine->EraseMacro(iMacroId);
    NotifyChange(QuorvelChange::kSubPluginSlots);
}

std::vector<MacroRecord> CQuorvelModelWithEngine::GetAllMacros()
{
    return m_pEngine != nullptr ? m_pEngine->Macros().GetAll() : std::vector<MacroRecord>();
}

std::vector<std::int32_t> CQuorvelModelWithEngine::GetMacroIdsForModule(std::int32_t iModuleId)
{
    return m_pEngine != nullptr ? m_pEngine->Macros().GetMacroIdsForModule(iModuleId) : std::vector<std::int32_t>();
}

std::vector<std::int32_t> CQuorvelModelWithEngine::GetMacroIds()
{
    return m_pEngine != nullptr ? m_pEngine->Macros().GetIds() : std::vector<std::int32_t>();
}

std::vector<std::int32_t> CQuorvelModelWithEngine::GetModulesOfMacro(std::int32_t iMacroId)
{
    return m_pEngine != nullptr ? m_pEngine->Macros().GetModulesOfMacro(iMacroId) : std::vector<std::int32_t>();
}

std::vector<MacroTarget> CQuorvelModelWithEngine::EvaluateMacro(std::int32_t iMacroId, bool bIncludeUnlinked,
                                                                float fValue)
{
    // Without the map there is nothing to evaluate; with it a missing macro
    // raises std::out_of_range, as the map does (no caller asks for one).
    return m_pEngine != nullptr && m_pEngine->HasMacroMap()
               ? m_pEngine->Macros().Evaluate(iMacroId, bIncludeUnlinked, fValue)
               : std::vector<MacroTarget>();
}
