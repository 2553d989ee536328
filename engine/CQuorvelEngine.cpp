/*
 * Stands between a plug-in host and one audio model, and keeps one model holder per sample rate in
 * m_mapHolders. SetSampleRate picks or builds the holder, carries settings and state over from the
 * old model and then publishes the new one through an atomic pointer, which the other calls load
 * when they need the model. Host parameter values also go into an atomic table, so a write that
 * races a rate change can be repeated on the new model. The process calls tap the analysers around
 * the model run, and the float path first takes over the newest patch node list. That list is
 * built, with depths and sorting, on the caller's thread and travels through a mailbox. Analyser
 * changes use two flags so that the audio thread does not wait.
 */
#include "engine/CQuorvelEngine.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "Quorvel.Data.PatchForwardNode.pb.h"
#include "engine/QuorvelEngineConfig.h"
#include "engine/QuorvelFloatControl.h"

namespace
{

// Guards the engine count and the three hooks below. The constructor and destructor call the hooks
// with this mutex held, and it is not recursive, so a hook must not call GetEngineCount, set
// hooks, or create or delete an engine on the same thread.
std::mutex g_EngineMutex;
int g_iEngineCount = 0;
void (*g_pLastEngineHook)() = nullptr;
void (*g_pChainCreateHook)(int) = nullptr;
void (*g_pChainDestroyHook)() = nullptr;
// Read without the mutex in CreateHolder. The engine constructor already builds its first holder,
// so the factory has to be set before the first engine that needs models.
std::atomic<ModelHolderFactory> g_ModelHolderFactory{nullptr};
// Probe slots fed with audio: module build constants, 0 in every module.
std::atomic<int> g_iFedTypedProbeSlots{0};
std::atomic<int> g_iFedEqProbeSlots{0};
// Looked at in the engine constructor, so a change reaches engines built later and not those that
// exist.
std::atomic<bool> g_bMacroMapForced{false};

// Lets GetMeterValueArray return a reference even when there is no holder, because the static
// vector outlives the call.
const std::vector<float>& EmptyFloats()
{
    static const std::vector<float> s_vEmpty;
    return s_vEmpty;
}

// A negative length counts as 0 and gives an empty string. The length counts chars, so
// CutText("INVALID", 3) gives "INV".
std::string CutText(const std::string& s, int iMaxLength)
{
    return s.substr(0, static_cast<size_t>(std::max(iMaxLength, 0)));
}

// The flag sits just above the 32 bits of the float. A stored 0.0f has all its value bits clear,
// and this bit is what tells it from a slot that was never written.
constexpr uint64_t kHostValueSet = uint64_t(1) << 32;

// Value and flag share one 64-bit word, so a single atomic store publishes both and a reader
// cannot see one without the other. For example 1.0f has the bits 0x3F800000 and packs to
// 0x13F800000.
uint64_t PackHostValue(float fValue)
{
    uint32_t uBits;
    std::memcpy(&uBits, &fValue, sizeof uBits);
    return kHostValueSet | uBits;
}

// The cast drops the flag bit. A slot that was never written unpacks to 0.0f, so test
// kHostValueSet first wherever that can happen.
float UnpackHostValue(uint64_t uPacked)
{
    const auto uBits = static_cast<uint32_t>(uPacked);
    float fValue;
    std::memcpy(&fValue, &uBits, sizeof fValue);
    return fValue;
}

// Modes 1 to 3 listen to the model's input and 4 to 6 to its output, so a mode passes for at most
// one of the two taps in a block. Mode 0 passes for neither.
bool IsSupportedAnalyserTap(int iMode, bool bBefore)
{
    return bBefore ? (iMode >= 1 && iMode <= 3) : (iMode >= 4 && iMode <= 6);
}

} // namespace

// --- Registry -----------------------------------------------------------------------

void CQuorvelEngine::SetModelHolderFactory(ModelHolderFactory factory)
{
    g_ModelHolderFactory.store(factory);
}

// The counts are handed to the metering object in the engine constructor, so set them before
// engines are created.
void CQuorvelEngine::SetProbeFeedCounts(int iTypedSlots, int iEqSlots)
{
    g_iFedTypedProbeSlots.store(iTypedSlots);
    g_iFedEqProbeSlots.store(iEqSlots);
}

// Both hooks change under one lock, so an engine being built or destroyed sees either the old pair
// or the new one. Null switches a hook off.
void CQuorvelEngine::SetChainHooks(void (*pCreate)(int), void (*pDestroy)())
{
    std::lock_guard<std::mutex> lock(g_EngineMutex);
    g_pChainCreateHook = pCreate;
    g_pChainDestroyHook = pDestroy;
}

void CQuorvelEngine::SetLastEngineHook(void (*pHook)())
{
    std::lock_guard<std::mutex> lock(g_EngineMutex);
    g_pLastEngineHook = pHook;
}

int CQuorvelEngine::GetEngineCount()
{
    std::lock_guard<std::mutex> lock(g_EngineMutex);
    return g_iEngineCount;
}

// The caller owns the returned engine and has to delete it. Note the order: iFirst is the flag
// that stops holder creation and iSecond is the holder variant.
CQuorvelEngine* CreateSingleEngine(int iFirst, PluginFormatSettings* pSettings, int iSecond)
{
    return new CQuorvelEngine(iFirst, pSettings, iSecond);
}


// --- Construction ---------------------------------------------------------------------

CQuorvelEngine::CQuorvelEngine(int iNoHolderCreation, PluginFormatSettings* pSettings, int iHolderVariant)
    : CQuorvelEngine(iNoHolderCreation, pSettings, iHolderVariant, QuorvelEngineConfig::kImpulseResponseMode)
{
}

// An impulse response mode other than 0 or 1 is stored as -1, which leaves m_pImpulseResponses
// null and turns the later impulse response calls into no-ops or empty answers. pSettings may be
// null, and the places that read it check for that.
CQuorvelEngine::CQuorvelEngine(int iNoHolderCreation, PluginFormatSettings* pSettings, int iHolderVariant,
                               int iImpulseResponseMode)
    : m_pFormatSettings(pSettings), m_iNoHolderCreation(iNoHolderCreation), m_iHolderVariant(iHolderVariant),
      m_iImpulseResponseMode(iImpulseResponseMode == 0 || iImpulseResponseMode == 1 ? iImpulseResponseMode : -1)
{
    m_AnalyserSettings = AnalyserSettings();
    m_ParameterEventFifo.SetTotalSize(kParameterEventCapacity);
    m_pParameterEvents = std::make_unique<ParameterEvent[]>(kParameterEventCapacity);
    if (m_pFormatSettings != nullptr && m_pFormatSettings->m_bMultiEngine)
        m_vExtendedFeatureValues.assign(kExtendedFeatureCount, -1.0f);
    // Has to exist before SetSampleRate below, which shares it with the model and sets its rate.
    m_pSignalMetering =
        std::make_shared<CQuorvelSignalMetering>(g_iFedTypedProbeSlots.load(), g_iFedEqProbeSlots.load());
    m_vPatchNodeBuffers.resize(kBufferCount);
    if (QuorvelEngineConfig::kParameterMapping || g_bMacroMapForced.load())
        m_pMacroMap = std::make_unique<MacroMap>();
    // Created before SetSampleRate as well, since in mode 0 the end of that call reloads the
    // responses into the model.
    if (m_iImpulseResponseMode >= 0)
        m_pImpulseResponses = std::make_unique<ImpulseResponseBuffers>(
            m_iImpulseResponseMode, QuorvelEngineConfig::kImpulseResponseLoaderCapacity,
            QuorvelEngineConfig::kImpulseResponseLoaderInputLimit);
    // SetSampleRate replays the host values at its end, but m_pHostValues is allocated only
    // further down, so m_iHostValueCount must still be zero at this point.
    SetSampleRate(kDefaultSampleRate);
    if (CQuorvelKavrin* pHolder = GetCurrentHolderOrNull())
        m_iHostValueCount = pHolder->GetVisibleParameterCount();
    // Sized once, from the model of the default rate, and not resized at a rate change. Parameters
    // with an index beyond it are written straight to the model by SetParameter.
    m_pHostValues = std::make_unique<std::atomic<uint64_t>[]>(static_cast<size_t>(m_iHostValueCount));
    // Zero has no kHostValueSet bit, so SetSampleRate will not replay a slot until the host has
    // written it.
    for (int i = 0; i < m_iHostValueCount; ++i)
        m_pHostValues[static_cast<size_t>(i)].store(0);
    m_bAnalyserReady.exchange(false);
    m_bAnalyserFeeding.exchange(false);
    m_iAuxValue = 0;
    m_bInProcess.exchange(false);

    // Taken only now, so the model building above does not run under the global lock. It is held
    // until the constructor ends, and the count already includes this engine when the hook runs.
    std::lock_guard<std::mutex> lock(g_EngineMutex);
    ++g_iEngineCount;
    if (m_pFormatSettings != nullptr && m_pFormatSettings->m_bMultiEngine && g_pChainCreateHook != nullptr)
        g_pChainCreateHook(m_iSampleRate.load());
    // An engine that may not create holders left SetSampleRate before its own latency update, so
    // this call is what stores its latency of 0.
    UpdateLatency();
}

CQuorvelEngine::~CQuorvelEngine()
{
    // Held to the end of the body, so the holders below are destroyed under it too, and their
    // destructors must not take it again. When the last engine goes, the hooks run while its
    // models still exist.
    std::lock_guard<std::mutex> lock(g_EngineMutex);
    if (--g_iEngineCount == 0)
    {
        if (g_pChainDestroyHook != nullptr)
            g_pChainDestroyHook();
        if (g_pLastEngineHook != nullptr)
            g_pLastEngineHook();
    }
    // Frees the holders that m_pCurrentHolder points into, so no call may load that pointer from
    // here on.
    m_mapHolders.clear();
    m_pImpulseResponses.reset();  // after the models that point into it
}

// --- Holders --------------------------------------------------------------------------

CQuorvelKavrin* CQuorvelEngine::GetCurrentHolderOrNull()
{
    return m_pCurrentHolder.load();
}

// Null when there is no holder and also when the holder has no model. Another thread may switch
// holders between two calls, so load the pointer once and keep it for the whole operation.
CQuorvelAmp* CQuorvelEngine::CurrentModel()
{
    CQuorvelKavrin* pHolder = GetCurrentHolderOrNull();
    return pHolder != nullptr ? pHolder->GetModel() : nullptr;
}

// Does not return null. If the factory has no model for, say, 50000 Hz, the holder is built for
// kDefaultSampleRate but filed under 50000 with m_bSupported false, so the next visit to that rate
// finds it at once.
CQuorvelKavrin* CQuorvelEngine::CreateHolder(int iRate)
{
    const ModelHolderFactory factory = g_ModelHolderFactory.load();
    std::unique_ptr<CQuorvelKavrin> pHolder(factory != nullptr ? factory(iRate, m_iHolderVariant) : nullptr);
    if (!pHolder || pHolder->GetModelCount() == 0)
    {
        // An unsupported rate runs the 44.1 kHz model and says so.
        pHolder.reset(factory != nullptr ? factory(kDefaultSampleRate, m_iHolderVariant) : nullptr);
        // Reached without a factory or when it returned null twice. An empty holder keeps
        // SetSampleRate from dereferencing null.
        if (!pHolder)
            pHolder = std::make_unique<CQuorvelKavrin>();
        pHolder->m_bSupported = false;
    }
    CQuorvelKavrin* pRaw = pHolder.get();
    // Only rates missing from the map get here, so no existing holder is replaced, and none is
    // removed before the destructor. That is why a raw holder pointer loaded just before a rate
    // change still points to a live object.
    m_mapHolders[iRate] = std::move(pHolder);
    return pRaw;
}

// --- Sample rate ----------------------------------------------------------------------------

void CQuorvelEngine::SetSampleRate(int iRate)
{
    // The new model is filled first, then published through m_pCurrentHolder, and only then come
    // the steps that work through CurrentModel(). Moving a step across that store makes it act on
    // the wrong model.
    if (iRate == m_iSampleRate.load())
        return;
    CQuorvelKavrin* pNewHolder = nullptr;
    if (const auto it = m_mapHolders.find(iRate); it != m_mapHolders.end())
        pNewHolder = it->second.get();
    else if (m_iNoHolderCreation != 0)
        return;  // an engine without models of its own keeps its rate
    else
        pNewHolder = CreateHolder(iRate);

    CQuorvelKavrin* pOldHolder = GetCurrentHolderOrNull();
    CQuorvelAmp* pOld = pOldHolder != nullptr ? pOldHolder->GetModel() : nullptr;
    CQuorvelAmp* pNew = pNewHolder->GetModel();

    if (pOld != nullptr)
    {
        if (pNew != nullptr)
        {
            // Parameters are matched by index, not by name or id. With 12 old and 10 new
            // parameters the first 10 are copied; in the opposite case the last two keep the
            // values the new model already has.
            const int n = std::min(pOld->m_iParameterCount, pNew->m_iParameterCount);
            for (int i = 0; i < n; ++i)
                SetValue(pNew->m_pParameters[i], pOld->m_pParameters[i].m_fRawValue);
        }
        // Goes to the holder and not to the model, so the channel counts are kept even when the
        // new holder has no model.
        pNewHolder->SetHostChannelCounts(pOld->m_iHostInputs, pOld->m_iHostOutputs);
        if (pNew != nullptr)
        {
            // These settings live in the model and are copied one by one. A setting added to the
            // model that should survive a rate change needs its own line here.
            pNew->SetBypass(pOld->m_bBypass);
            pNew->SetSmoothBypass(pOld->m_bSmoothBypass);
            pNew->SetOff(pOld->m_bOff);
            pNew->SetTempo(pOld->m_fTempo);
            pNew->m_iTransportState = pOld->m_iTransportState;
            pNew->m_dBeatPosition = pOld->m_dBeatPosition;
            pNew->m_bHostFlag = pOld->m_bHostFlag;
            pNew->m_bSmoothing = pOld->m_bSmoothing;
            pNew->m_iModelInt = pOld->m_iModelInt;
            pNew->m_bBeatPositionSet = true;
            // The model gets a pointer to the engine's buffers and the active index, so the last
            // list taken from the mailbox stays in use without being posted again.
            pNew->SetPatchNodes(&m_vPatchNodeBuffers, m_iActivePatchNodeBuffer);
        }
        // The old holder stays in the map, so its model is told that it no longer runs live. The
        // engine's own m_bAudioLive is unchanged and goes to the new model below.
        pOld->SetAudioLive(false);
    }
    if (pNew != nullptr)
        pNew->SetAudioLive(m_bAudioLive);

    // The running state table follows only into a model of the same layout.
    std::vector<uint8_t> vImage;
    // GetModelState reads through CurrentModel(), so the image must be taken before the new holder
    // is published, and SetModelState must run after it. A layout id of 0 takes no part in the
    // carry-over.
    if (pOld != nullptr && pNew != nullptr && pOld->GetStateLayoutId() != 0 &&
        pOld->GetStateLayoutId() == pNew->GetStateLayoutId())
        vImage = GetModelState();

    // The rate is set first because ConfigureAnalysers further down reads it. From the next store
    // on, other threads get the new model.
    m_iSampleRate = iRate;
    m_pCurrentHolder.store(pNewHolder);
    // A setParameter that raced the carry-over may have written the old model.
    for (int i = 0; i < m_iHostValueCount; ++i)
        if ((m_pHostValues[static_cast<size_t>(i)].load() & kHostValueSet) != 0)
            WriteHostValue(i);
    // Comes after the replay of the host values, because that replay may itself call ResetState
    // for some parameters.
    if (!vImage.empty())
        SetModelState(vImage);
    // The analysers are configured for a fixed sample rate, so the same settings have to be
    // applied again. Mode 0 feeds no tap and can wait for its next configuration.
    if (m_iAnalyserMode != 0)
        ConfigureAnalysers(m_AnalyserSettings);

    const int n = pNew != nullptr ? pNew->m_iParameterCount : 0;
    // The order starts again as the plain sequence 0 to n - 1, whatever it was before, and is
    // empty without a model.
    m_vParameterOrder.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        m_vParameterOrder[static_cast<size_t>(i)] = i;
    m_iParameterCount = n;
    if (pNew != nullptr)
    {
        pNew->m_bHostApplicationMode =
            m_pFormatSettings != nullptr && m_pFormatSettings->m_iHostMode == kHostModeMakerHost;
        // The metering object belongs to the engine and is shared by its models in turn, so probes
        // survive the change of model.
        pNew->m_pMetering = m_pSignalMetering;
    }
    m_pSignalMetering->SetMeteringSampleRate(iRate);
    UpdateLatency();
    // Only mode 0 reloads the responses on a rate change. The call is given CurrentModel(), so it
    // has to follow the store of the new holder.
    if (m_iImpulseResponseMode == 0 && m_pImpulseResponses)
        m_pImpulseResponses->Reload(CurrentModel(), iRate);
}

// False without a holder, and also when CreateHolder fell back to another rate's model, even
// though audio can still be processed then.
bool CQuorvelEngine::IsSampleRateSupported()
{
    CQuorvelKavrin* pHolder = GetCurrentHolderOrNull();
    return pHolder != nullptr && pHolder->m_bSupported;
}

void CQuorvelEngine::SetChannelCounts(int iInputs, int iOutputs)
{
    if (CQuorvelKavrin* pHolder = GetCurrentHolderOrNull())
        pHolder->SetHostChannelCounts(iInputs, iOutputs);
}

void CQuorvelEngine::SetBlockSize(int iFrames)
{
    // The process calls work from their own iFrames argument and not from this value.
    m_iBlockSize = iFrames;
}

int CQuorvelEngine::GetBlockSize()
{
    return m_iBlockSize;
}

std::vector<uint8_t> CQuorvelEngine::GetModelState()
{
    CQuorvelAmp* pModel = CurrentModel();
    return pModel != nullptr ? pModel->GetStateImage() : std::vector<uint8_t>();
}

void CQuorvelEngine::SetModelState(const std::vector<uint8_t>& vImage)
{
    if (vImage.empty())
        return;
    CQuorvelAmp* pModel = CurrentModel();
    // A model whose last state table has no entries has nothing to restore. Layouts are not
    // compared here: SetSampleRate does that before it calls, and another caller has to pass an
    // image of the same layout.
    if (pModel == nullptr || pModel->m_aStateNext[CQuorvelAmp::kNumStateTables - 1].GetCount() == 0)
        return;
    // Restored into the running copy that the next reset hands to the block
    // start whole.
    pModel->RestoreStateImage(vImage.data(), vImage.size());
    Reset();
}

void CQuorvelEngine::SetAudioLive(bool bLive)
{
    // Remembered in the engine as well, so that a model chosen later by SetSampleRate starts with
    // the same setting.
    m_bAudioLive = bLive;
    if (CQuorvelAmp* pModel = CurrentModel())
        pModel->SetAudioLive(bLive);
}

// --- Parameter interface -----------------------------------------------------------------

namespace
{

// The result points into the model that was passed in. After a rate change it still refers to that
// old model, so look it up again for each operation.
CQuorvelParameter* RecordOf(CQuorvelAmp* pModel, int iIndex)
{
    // Host-supplied indexes are checked here, at the boundary.
    if (pModel == nullptr || iIndex < 0 || iIndex >= pModel->m_iParameterCount)
        return nullptr;
    return &pModel->m_pParameters[iIndex];
}

// With bListed false, iIndex counts through the full meter list; with true it counts the listed
// meters only. If meters 0 and 2 of three are listed, listed index 1 finds meter 2, while listed
// index 2 passes the range check and still ends in null.
CQuorvelMeterValue* MeterOf(CQuorvelAmp* pModel, int iIndex, bool bListed)
{
    if (pModel == nullptr || iIndex < 0 || iIndex >= pModel->m_iMeterCount)
        return nullptr;
    if (!bListed)
        return pModel->GetMeter(iIndex);
    int iSeen = 0;
    for (int k = 0; k < pModel->m_iMeterCount; ++k)
    {
        CQuorvelMeterValue* pMeter = pModel->GetMeter(k);
        // The count moves on only for listed meters, because && stops before iSeen++ for the
        // others. Changing the order of the tests would change the numbering.
        if (pMeter != nullptr && pMeter->m_bListed && iSeen++ == iIndex)
            return pMeter;
    }
    return nullptr;
}

} // namespace

// Kind 0 counts parameters and any other kind counts listed meters. The latter is the range for
// meter calls made with bListed true.
int CQuorvelEngine::GetParameterTotal(int iKind)
{
    CQuorvelAmp* pModel = CurrentModel();
    if (pModel == nullptr)
        return 0;
    if (iKind == 0)
        return pModel->m_iParameterCount;
    int iListed = 0;
    for (int k = 0; k < pModel->m_iMeterCount; ++k)
        if (pModel->GetMeter(k)->m_bListed)
            ++iListed;
    return iListed;
}

// Answers an index into the listed meters, so pass it on with bListed true. It is -1 when there is
// none.
int CQuorvelEngine::FindFirstMeterOfKindOne()
{
    for (int i = 0; i < GetParameterTotal(1); ++i)
        if (GetMeterKind(i, true) == 1)
            return i;
    return -1;
}

std::string CQuorvelEngine::GetMeterName(int iIndex, bool bListed)
{
    CQuorvelMeterValue* pMeter = MeterOf(CurrentModel(), iIndex, bListed);
    return pMeter != nullptr ? pMeter->m_sName : std::string("-- Invalid meter --");
}

float CQuorvelEngine::GetMeterValue(int iIndex, bool bListed)
{
    CQuorvelMeterValue* pMeter = MeterOf(CurrentModel(), iIndex, bListed);
    return pMeter != nullptr ? pMeter->ReadMeter() : -1.0f;
}

void CQuorvelEngine::SetMeterValue(int iIndex, float fValue)
{
    // Looks the meter up in the full list, unlike the calls that offer bListed. An index counted
    // over listed meters can name a different meter here.
    CQuorvelMeterValue* pMeter = MeterOf(CurrentModel(), iIndex, false);
    if (pMeter != nullptr && fValue != pMeter->ReadMeter())
        pMeter->WriteMeter(fValue);
}

int CQuorvelEngine::GetMeterKind(int iIndex, bool bListed)
{
    CQuorvelMeterValue* pMeter = MeterOf(CurrentModel(), iIndex, bListed);
    // A kind outside 0 to 4 is reported like a missing meter, so callers can switch over the five
    // known values.
    if (pMeter == nullptr || pMeter->m_iKind < 0 || pMeter->m_iKind > 4)
        return -1;
    return pMeter->m_iKind;
}

bool CQuorvelEngine::IsMeterListed(int iIndex)
{
    CQuorvelMeterValue* pMeter = MeterOf(CurrentModel(), iIndex, false);
    return pMeter != nullptr && pMeter->m_bListed;
}

// Counts the visible parameters only. RecordOf accepts indexes up to the model's full count, so an
// index at or past this number may still name a parameter.
int CQuorvelEngine::GetNumParameters()
{
    CQuorvelKavrin* pHolder = GetCurrentHolderOrNull();
    return pHolder != nullptr ? pHolder->GetVisibleParameterCount() : 0;
}

// A length of -1 means no limit. Up to 8 the short name is cut to fit, and from 9 on the full name
// is. The texts for a bad index follow the same border: 8 gives "INVALID" and 9 gives "-Invalid-",
// which is exactly 9 characters.
std::string CQuorvelEngine::GetParameterName(int iIndex, int iMaxLength)
{
    const CQuorvelParameter* pRecord = RecordOf(CurrentModel(), iIndex);
    if (pRecord == nullptr)
    {
        if (iMaxLength == -1)
            return "-- Invalid parameter --";
        if (iMaxLength > 8)
            return "-Invalid-";
        return CutText("INVALID", iMaxLength);
    }
    if (iMaxLength == -1)
        return pRecord->m_sName;
    if (iMaxLength < 9)
        return CutText(pRecord->m_sShortName, iMaxLength);
    return CutText(pRecord->m_sName, iMaxLength);
}

int CQuorvelEngine::GetParameterSteps(int iIndex)
{
    const CQuorvelParameter* pRecord = RecordOf(CurrentModel(), iIndex);
    return pRecord != nullptr ? pRecord->m_iSteps : -1;
}

int CQuorvelEngine::GetParameterId(int iIndex)
{
    const CQuorvelParameter* pRecord = RecordOf(CurrentModel(), iIndex);
    return pRecord != nullptr ? static_cast<int>(pRecord->GetId()) : -1;
}

int CQuorvelEngine::GetParameterKind(int iIndex)
{
    const CQuorvelParameter* pRecord = RecordOf(CurrentModel(), iIndex);
    if (pRecord == nullptr || (pRecord->m_iKind != 0 && pRecord->m_iKind != 1))
        return -1;
    return pRecord->m_iKind;
}

void CQuorvelEngine::SetParameterName(int iIndex, const std::string& sName)
{
    // The leading :: is needed, since a plain SetParameterName would find this member function and
    // not the free one that takes a record.
    if (CQuorvelParameter* pRecord = RecordOf(CurrentModel(), iIndex))
        ::SetParameterName(*pRecord, sName);
}

// Takes the first parameter whose full name matches exactly and does nothing when none does. The
// value goes in through SetValue, so the step test and the state reset in WriteRecord do not
// apply.
void CQuorvelEngine::SetParameterByName(const std::string& sName, float fValue)
{
    CQuorvelAmp* pModel = CurrentModel();
    if (pModel == nullptr)
        return;
    for (int i = 0; i < pModel->m_iParameterCount; ++i)
    {
        if (pModel->m_pParameters[i].m_sName == sName)
        {
            StoreHostValue(i, fValue);
            SetValue(pModel->m_pParameters[i], fValue);
            return;
        }
    }
}

void CQuorvelEngine::SetParameter(int iIndex, int, float fValue)
{
    CQuorvelKavrin* pHolder = GetCurrentHolderOrNull();
    if (RecordOf(pHolder != nullptr ? pHolder->GetModel() : nullptr, iIndex) == nullptr)
        return;
    // An index with a slot is stored first and then written from the slot, so a rate change on
    // another thread can find and repeat it. An index beyond the table has no slot and is written
    // once, directly.
    if (iIndex < m_iHostValueCount)
    {
        StoreHostValue(iIndex, fValue);
        WriteHostValue(iIndex);
    }
    else
    {
        WriteRecord(pHolder, iIndex, fValue);
    }
}

void CQuorvelEngine::StoreHostValue(int iIndex, float fValue)
{
    if (iIndex >= 0 && iIndex < m_iHostValueCount)
        m_pHostValues[static_cast<size_t>(iIndex)].store(PackHostValue(fValue));
}

// Writes the stored value and then checks that neither the value nor the holder changed meanwhile;
// if one did, it writes again. If one thread loaded 0.2 and another then stored 0.7, the first
// sees the difference and writes 0.7 too. The packed bits are compared and not the floats, so even
// a NaN ends the loop.
void CQuorvelEngine::WriteHostValue(int iIndex)
{
    std::atomic<uint64_t>& value = m_pHostValues[static_cast<size_t>(iIndex)];
    for (;;)
    {
        const uint64_t uPacked = value.load();
        CQuorvelKavrin* pHolder = GetCurrentHolderOrNull();
        WriteRecord(pHolder, iIndex, UnpackHostValue(uPacked));
        if (value.load() == uPacked && GetCurrentHolderOrNull() == pHolder)
            return;
    }
}

void CQuorvelEngine::WriteRecord(CQuorvelKavrin* pHolder, int iIndex, float fValue)
{
    CQuorvelAmp* pModel = pHolder != nullptr ? pHolder->GetModel() : nullptr;
    CQuorvelParameter* pRecord = RecordOf(pModel, iIndex);
    if (pRecord == nullptr || HoldsStep(*pRecord, fValue))
        return;
    // Repairing a torn record on its own step is no new setting.
    const bool bNewSetting = Quantise(*pRecord, fValue) != pRecord->m_fValue;
    // bNewSetting is worked out before this write because it compares with the value the record
    // held until now.
    pHolder->SetVisibleParameterValue(iIndex, fValue);
    // Only a real change of a parameter marked this way resets the model. Otherwise a host that
    // repeats the same value would interrupt the sound each time.
    if (bNewSetting && pRecord->m_bResetsState)
    {
        pModel->ResetState();
        m_bStateReset = true;
    }
}

float CQuorvelEngine::GetParameterValue(int iIndex)
{
    const CQuorvelParameter* pRecord = RecordOf(CurrentModel(), iIndex);
    // Reads m_fRawValue, the field SetSampleRate copies to the next model, and not m_fValue, which
    // WriteRecord compares with the quantised value.
    return pRecord != nullptr ? pRecord->m_fRawValue : -1.0f;
}

float CQuorvelEngine::GetParameterDefault(int iIndex)
{
    const CQuorvelParameter* pRecord = RecordOf(CurrentModel(), iIndex);
    return pRecord != nullptr ? pRecord->m_fDefault : -1.0f;
}

std::string CQuorvelEngine::GetParameterLabel(int iIndex, int iMaxLength)
{
    CQuorvelKavrin* pHolder = GetCurrentHolderOrNull();
    if (pHolder == nullptr || RecordOf(pHolder->GetModel(), iIndex) == nullptr)
        return {};
    return pHolder->GetParameterLabel(iIndex, iMaxLength);
}

std::string CQuorvelEngine::GetParameterHostName(int iIndex, int iMaxLength)
{
    CQuorvelKavrin* pHolder = GetCurrentHolderOrNull();
    if (pHolder == nullptr || RecordOf(pHolder->GetModel(), iIndex) == nullptr)
        return {};
    return pHolder->GetParameterHostName(iIndex, iMaxLength);
}

std::string CQuorvelEngine::GetParameterDisplay(int iIndex, int iMaxLength)
{
    CQuorvelKavrin* pHolder = GetCurrentHolderOrNull();
    if (pHolder == nullptr || RecordOf(pHolder->GetModel(), iIndex) == nullptr)
        return {};
    return pHolder->GetParameterDisplay(iIndex, iMaxLength);
}

std::string CQuorvelEngine::GetParameterDisplayForValue(int iIndex, int iMaxLength, float fValue)
{
    CQuorvelKavrin* pHolder = GetCurrentHolderOrNull();
    if (pHolder == nullptr || RecordOf(pHolder->GetModel(), iIndex) == nullptr)
        return {};
    return pHolder->GetParameterDisplayForValue(iIndex, iMaxLength, fValue);
}

// With a bad index or no model, fValue is left as it was, so use it only after a true result.
bool CQuorvelEngine::ParseParameterText(int iIndex, const std::string& sText, float& fValue)
{
    CQuorvelKavrin* pHolder = GetCurrentHolderOrNull();
    if (pHolder == nullptr || RecordOf(pHolder->GetModel(), iIndex) == nullptr)
        return false;
    return pHolder->ParseParameterText(iIndex, sText, fValue);
}

std::string CQuorvelEngine::GetParameterIdText(int iIndex)
{
    const CQuorvelParameter* pRecord = RecordOf(CurrentModel(), iIndex);
    if (pRecord == nullptr)
        return {};
    const uint32_t uId = pRecord->GetId();
    std::string s;
    // Takes the id apart from the highest byte down and stops at the first zero byte, so shorter
    // ids work too: 0x47414E00 gives "GAN".
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const char c = static_cast<char>((uId >> shift) & 0xFF);
        if (c == 0)
            break;
        s.push_back(c);
    }
    return s;
}

int CQuorvelEngine::FindParameterById(const std::string& sId)
{
    CQuorvelAmp* pModel = CurrentModel();
    if (pModel == nullptr)
        return -1;
    const uint32_t uId = PackFourCharId(sId.c_str());
    // The search stops at the smaller of the two counts and skips hidden records, so a parameter
    // that RecordOf would accept may not be found here. The first match wins.
    for (int i = 0; i < pModel->m_iVisibleParameterCount && i < pModel->m_iParameterCount; ++i)
        if (!pModel->m_pParameters[i].m_bHidden && pModel->m_pParameters[i].GetId() == uId)
            return i;
    return -1;
}

const std::vector<float>& CQuorvelEngine::GetMeterValueArray()
{
    CQuorvelKavrin* pHolder = GetCurrentHolderOrNull();
    if (pHolder == nullptr)
        return EmptyFloats();
    // The reference leads into the current model's own vector. After a rate change it still shows
    // the old model's values, so ask for it again.
    return pHolder->GetModel() != nullptr ? pHolder->GetModel()->m_vMeterValues : pHolder->GetEmptyMeterValues();
}

std::string CQuorvelEngine::GetParameterAltName(int, int)
{
    return GetNotImplementedText();
}

// --- Texts ----------------------------------------------------------------------------

std::string CQuorvelEngine::GetWarningText()
{
    CQuorvelKavrin* pHolder = GetCurrentHolderOrNull();
    return pHolder != nullptr ? pHolder->GetWarningText() : std::string();
}

std::string CQuorvelEngine::GetInfoText()
{
    return {};  // no sub-plug-ins are hosted by this engine
}

std::string CQuorvelEngine::GetNotImplementedText()
{
    return "Not Implemented";
}

// --- Tempo, transport, events ------------------------------------------------------------

void CQuorvelEngine::SetTempo(float fBpm)
{
    if (CQuorvelAmp* pModel = CurrentModel())
        pModel->SetTempo(fBpm);
}

bool CQuorvelEngine::IsTempoKnown()
{
    CQuorvelAmp* pModel = CurrentModel();
    return pModel != nullptr && pModel->m_bTempoKnown.load();
}

void CQuorvelEngine::SetTransportPlaying(int iState)
{
    if (CQuorvelAmp* pModel = CurrentModel())
        pModel->m_iTransportState = iState;
}

void CQuorvelEngine::SetPpqPosition(double dPpq)
{
    if (CQuorvelAmp* pModel = CurrentModel())
    {
        pModel->m_dBeatPosition = dPpq;
        pModel->m_bBeatPositionSet = true;
    }
}

void CQuorvelEngine::SetFlagArrayA(uint8_t* pArray)
{
    // The pointer goes to the current model only and is not among the values SetSampleRate carries
    // over.
    if (CQuorvelAmp* pModel = CurrentModel())
        pModel->SetFlagArrayA(pArray);
}

void CQuorvelEngine::SetFlagArrayB(uint8_t* pArray)
{
    if (CQuorvelAmp* pModel = CurrentModel())
        pModel->SetFlagArrayB(pArray);
}

int CQuorvelEngine::PostModelEvent(int32_t iFirst, int64_t iSecond, float fThird)
{
    CQuorvelAmp* pModel = CurrentModel();
    if (pModel == nullptr)
        return -1;
    return pModel->PostEvent(iFirst, iSecond, fThird);
}

void CQuorvelEngine::SetModelInt(int iValue)
{
    if (CQuorvelAmp* pModel = CurrentModel())
        pModel->m_iModelInt = iValue;
}

// --- Block processing ------------------------------------------------------------------------

void CQuorvelEngine::ProcessFloat(float** ppIn, float** ppOut, int iFrames, float** ppSidechain,
                                  int iSidechainChannels, float fConstant, int iEventCount, void* pEvents,
                                  void* pTransport)
{
    ScopedDenormalFlush flush;  // the analyser taps too
    // Passed on before the model runs, since UpdateLatency may have changed the value since the
    // last block.
    m_pSignalMetering->UpdateMeteringLatency(m_iLatency.load());
    ProcessModelFloat(ppIn, ppOut, iFrames, ppSidechain, iSidechainChannels, fConstant, iEventCount, pEvents,
                      pTransport);
}

void CQuorvelEngine::ProcessModelFloat(float** ppIn, float** ppOut, int iFrames, float** ppSidechain,
                                       int iSidechainChannels, float fConstant, int iEventCount, void* pEvents,
                                       void* pTransport)
{
    // Loaded once for the model run, so a rate change during the block lets this model finish it.
    // The input tap must come before the run, because hosts may pass the same buffers for input
    // and output.
    CQuorvelAmp* pModel = CurrentModel();
    TapAnalyser(ppIn, ppOut, iFrames, true);
    if (pModel != nullptr)
    {
        // A model that is off is not run, and its outputs are filled with zeros so that old buffer
        // contents are not heard. Null channel pointers are skipped, and lists in the mailbox wait
        // until the model runs again.
        if (pModel->IsOff())
        {
            const int iOutputs = std::min(pModel->m_iHostOutputs, CQuorvelAmp::kMaxChannels);
            for (int c = 0; c < iOutputs && ppOut != nullptr && iFrames > 0; ++c)
                if (ppOut[c] != nullptr)
                    std::fill(ppOut[c], ppOut[c] + iFrames, 0.0f);
        }
        else
        {
            // Done before the run, so the model works with one and the same node list for the
            // whole block.
            DrainPatchNodeMailbox(pModel);
            m_bInProcess.exchange(true);
            pModel->RunBlockFloat(ppIn, ppOut, iFrames, ppSidechain, iSidechainChannels, fConstant, iEventCount,
                                  pEvents, pTransport);
            m_bInProcess.exchange(false);
        }
    }
    // Also runs after the zero fill, so an output analyser shows silence while the model is off.
    TapAnalyser(ppIn, ppOut, iFrames, false);
}

void CQuorvelEngine::ProcessDouble(double** ppIn, double** ppOut, int iFrames, double** ppSidechain,
                                   int iSidechainChannels, double dConstant, int iEventCount, void* pEvents,
                                   void* pTransport)
{
    // Lives until the function returns and so covers both taps and the model run. The order
    // matches the float path: input tap, model run or silence, output tap.
    ScopedDenormalFlush flush;
    CQuorvelAmp* pModel = CurrentModel();
    TapAnalyserDouble(ppIn, ppOut, iFrames, true);
    if (pModel != nullptr)
    {
        if (pModel->IsOff())
        {
            const int iOutputs = std::min(pModel->m_iHostOutputs, CQuorvelAmp::kMaxChannels);
            for (int c = 0; c < iOutputs && ppOut != nullptr && iFrames > 0; ++c)
                if (ppOut[c] != nullptr)
                    std::fill(ppOut[c], ppOut[c] + iFrames, 0.0);
        }
        else
        {
            m_bInProcess.exchange(true);
            pModel->RunBlockDouble(ppIn, ppOut, iFrames, ppSidechain, iSidechainChannels, dConstant, iEventCount,
                                   pEvents, pTransport);
            m_bInProcess.exchange(false);
        }
    }
    TapAnalyserDouble(ppIn, ppOut, iFrames, false);
}

void CQuorvelEngine::DrainPatchNodeMailbox(CQuorvelAmp* pModel)
{
    const int n = m_PatchNodeMailbox.Pending();
    if (n <= 0)
        return;
    // The new list goes into the buffer after the active one, so the list the model was last given
    // is not overwritten while filling. With 3 buffers and 2 active, the next is (2 + 1) % 3 = 0.
    const int iNext = (m_iActivePatchNodeBuffer + 1) % kBufferCount;
    // In the loop below, Take stands to the left of ||, so it runs on each pass. The other way
    // round the loop would stop taking after its first success and leave newer lists in the
    // mailbox.
    bool bTaken = false;
    // Each take exchanges storage with the cell: the newest list wins and
    // nothing is allocated or freed here.
    for (int i = 0; i < n; ++i)
        bTaken = m_PatchNodeMailbox.Take(m_vPatchNodeBuffers[static_cast<size_t>(iNext)]) || bTaken;
    if (!bTaken)
        return;  // a writer has claimed a cell but not published it yet
    // Kept in the engine too, because SetSampleRate hands this index to the next model.
    m_iActivePatchNodeBuffer = iNext;
    pModel->SetPatchNodes(&m_vPatchNodeBuffers, iNext);
}

// --- Model flags ----------------------------------------------------------------------------

void CQuorvelEngine::Reset()
{
    if (CQuorvelAmp* pModel = CurrentModel())
        pModel->ResetState();
}

void CQuorvelEngine::SetBypass(bool bOn)
{
    if (CQuorvelAmp* pModel = CurrentModel())
        pModel->SetBypass(bOn);
}

bool CQuorvelEngine::IsBypassed()
{
    CQuorvelAmp* pModel = CurrentModel();
    return pModel != nullptr && pModel->IsBypassed();
}

void CQuorvelEngine::SetSmoothBypass(bool bOn)
{
    if (CQuorvelAmp* pModel = CurrentModel())
        pModel->SetSmoothBypass(bOn);
}

bool CQuorvelEngine::IsSmoothBypass()
{
    CQuorvelAmp* pModel = CurrentModel();
    return pModel != nullptr && pModel->IsSmoothBypass();
}

void CQuorvelEngine::SetModelOff(bool bOn)
{
    if (CQuorvelAmp* pModel = CurrentModel())
        pModel->SetOff(bOn);
}

bool CQuorvelEngine::IsModelOff()
{
    CQuorvelAmp* pModel = CurrentModel();
    return pModel != nullptr && pModel->IsOff();
}

// Asks the model and stores the answer in both the model and the engine's atomic, which the audio
// thread reads in ProcessFloat. It does not tell the host, so the caller has to act on the
// returned value.
int CQuorvelEngine::UpdateLatency()
{
    CQuorvelAmp* pModel = CurrentModel();
    const int iLatency = pModel != nullptr ? pModel->GetLatency() : 0;
    if (pModel != nullptr)
        pModel->m_iLatency = iLatency;
    m_iLatency.store(iLatency);
    return iLatency;
}

bool CQuorvelEngine::GetHostFlag()
{
    CQuorvelAmp* pModel = CurrentModel();
    return pModel != nullptr && pModel->m_bHostFlag;
}

void CQuorvelEngine::SetHostFlag(bool bOn)
{
    if (CQuorvelAmp* pModel = CurrentModel())
        pModel->m_bHostFlag = bOn;
}

bool CQuorvelEngine::IsIdle()
{
    CQuorvelAmp* pModel = CurrentModel();
    return pModel != nullptr && pModel->IsIdle();
}

bool CQuorvelEngine::IsEnabled()
{
    CQuorvelAmp* pModel = CurrentModel();
    return pModel != nullptr && pModel->IsEnabled();
}

bool CQuorvelEngine::GetCurveData(float* pOutput, const float* pInput, int iCount, int iMode, const float* pValues,
                                  int iValueCount)
{
    CQuorvelKavrin* pHolder = GetCurrentHolderOrNull();
    return pHolder != nullptr && pHolder->GetDisplayCurve(pOutput, pInput, iCount, iMode, pValues, iValueCount);
}

void CQuorvelEngine::SetControlFlag(bool bOn)
{
    if (CQuorvelAmp* pModel = CurrentModel())
        pModel->m_bSmoothing = bOn;
}

void CQuorvelEngine::RunControlUpdate(bool bFlag, int iSidechainChannels, int iOffset, int iCount, int iEventCount,
                                      void* pEvents)
{
    CQuorvelAmp* pModel = CurrentModel();
    if (pModel == nullptr)
        return;
    pModel->RunControlUpdate(bFlag, iSidechainChannels, iOffset, iCount, iEventCount, pEvents);
    // Models that write their own meters are left alone. For the others the refresh follows the
    // control update, so the meters reflect its results.
    if (!pModel->m_bWritesOwnMeters)
        pModel->RefreshMeters();
}

bool CQuorvelEngine::TestAndClearFlag()
{
    const bool bFlag = m_bLatchedFlag;
    m_bLatchedFlag = false;
    return bFlag;
}

int CQuorvelEngine::GetModelParameterCount()
{
    CQuorvelAmp* pModel = CurrentModel();
    return pModel != nullptr ? pModel->m_iParameterCount : 0;
}

// Like SetParameterByName this goes past WriteRecord, so it never resets the model state. The
// stored copy still makes the value survive a rate change.
void CQuorvelEngine::SetParameterDirect(int iIndex, float fValue)
{
    if (CQuorvelParameter* pRecord = RecordOf(CurrentModel(), iIndex))
    {
        StoreHostValue(iIndex, fValue);
        SetValue(*pRecord, fValue);
    }
}

int CQuorvelEngine::GetControlInterval()
{
    CQuorvelAmp* pModel = CurrentModel();
    return pModel != nullptr ? pModel->GetControlInterval() : kNoModelControlInterval;
}

bool CQuorvelEngine::IsParameterAutomatable(int iIndex)
{
    const CQuorvelParameter* pRecord = RecordOf(CurrentModel(), iIndex);
    return pRecord != nullptr && pRecord->m_bAutomatable;
}

void* CQuorvelEngine::GetModelBufferA()
{
    CQuorvelAmp* pModel = CurrentModel();
    return pModel != nullptr ? pModel->m_pModelBufferA : nullptr;
}

void* CQuorvelEngine::GetModelBufferB()
{
    CQuorvelAmp* pModel = CurrentModel();
    return pModel != nullptr ? pModel->m_pModelBufferB : nullptr;
}

float CQuorvelEngine::PlainToNormalised(int iIndex, float fPlain)
{
    const CQuorvelParameter* pRecord = RecordOf(CurrentModel(), iIndex);
    // 0.0f for a bad index looks the same as a real result, so check the index beforehand if the
    // difference matters.
    return pRecord != nullptr ? MappedToNormalisedValue(*pRecord, fPlain) : 0.0f;
}

float CQuorvelEngine::NormalisedToPlain(int iIndex, float fValue)
{
    const CQuorvelParameter* pRecord = RecordOf(CurrentModel(), iIndex);
    return pRecord != nullptr ? NormalisedToMappedValue(*pRecord, fValue) : 0.0f;
}

// The pointer is not kept, so the engine puts no condition on the responder's lifetime.
void CQuorvelEngine::SetResponder(IPluginResponder*)
{
}

void CQuorvelEngine::ForwardToSubPlugin(int, const Quorvel::Interface::Hub::Message&)
{
}

void CQuorvelEngine::OnSubPluginLoadedPreset(int)
{
}

void CQuorvelEngine::SendHubMessageToSubPlugin(int, const Quorvel::Interface::Hub::Message&)
{
}

// --- Analysers ----------------------------------------------------------------------------------

void CQuorvelEngine::ConfigureAnalysers(const AnalyserSettings& settings)
{
    // The configuring thread clears ready and then reads feeding, while the audio thread sets
    // feeding and then reads ready. With sequentially consistent atomics at least one sees the
    // other, so a feed never overlaps the changes below. This works between one configuring thread
    // and the audio thread, and calling it from inside a feed would spin forever.
    m_bAnalyserReady.exchange(false);
    while (m_bAnalyserFeeding.load())
        ;  // the audio thread is inside one feed; it never waits on us
    m_iAnalyserMode = settings.iMode;
    m_AnalyserSettings = settings;
    // Both analysers get the same settings, which is why GetAnalyserData can read either one with
    // the same number of points.
    for (CQuorvelFFT& analyser : m_Analyser)
        analyser.Configure(m_iSampleRate, settings.iSize, settings.iPoints, settings.iWindowMode, settings.iBand,
                           settings.fRise, settings.fFallDb, settings.fMinHz, settings.fMaxHz);
    // Must stay last, as the next feed may start right after it.
    m_bAnalyserReady.exchange(true);
}

template <typename T>
void CQuorvelEngine::FeedBothAnalysers(int iFrames, T** ppChannels, int iChannels)
{
    // Set before ready is tested; testing first would let ConfigureAnalysers start in between. If
    // the analysers are not ready, the block's samples are dropped and not kept for later.
    m_bAnalyserFeeding.exchange(true);
    // Channel c feeds analyser c. Mono leaves the second analyser without samples, and any other
    // channel count than 1 or 2 feeds nothing.
    if (m_bAnalyserReady.load() && ppChannels != nullptr && (iChannels == 1 || iChannels == 2))
    {
        for (int c = 0; c < iChannels; ++c)
        {
            m_Analyser[c].PushSamples(iFrames, ppChannels[c]);
            m_Analyser[c].Process();
        }
    }
    m_bAnalyserFeeding.exchange(false);
}

template <typename T>
void CQuorvelEngine::TapBothAnalysers(T** ppInputs, T** ppOutputs, int iFrames, bool bBeforeModel)
{
    CQuorvelAmp* pModel = CurrentModel();
    // Called before and after the model, and the mode lets at most one of the calls through. Mode
    // 5, for example, fails the first test and feeds the outputs. Both channels are fed in any
    // active mode, and GetAnalyserData picks which to show.
    if (pModel == nullptr || !IsSupportedAnalyserTap(m_iAnalyserMode.load(), bBeforeModel))
        return;
    if (bBeforeModel)
        FeedBothAnalysers(iFrames, ppInputs, pModel->m_iHostInputs);
    else
        FeedBothAnalysers(iFrames, ppOutputs, pModel->m_iHostOutputs);
}

void CQuorvelEngine::FeedAnalysers(int iFrames, float** ppChannels, int iChannels)
{
    // Does not test the analyser mode, unlike TapBothAnalysers, so the caller decides when samples
    // go in.
    FeedBothAnalysers(iFrames, ppChannels, iChannels);
}

void CQuorvelEngine::FeedAnalysersDouble(int iFrames, double** ppChannels, int iChannels)
{
    FeedBothAnalysers(iFrames, ppChannels, iChannels);
}

void CQuorvelEngine::TapAnalyser(float** ppInputs, float** ppOutputs, int iFrames, bool bBeforeModel)
{
    TapBothAnalysers(ppInputs, ppOutputs, iFrames, bBeforeModel);
}

void CQuorvelEngine::TapAnalyserDouble(double** ppInputs, double** ppOutputs, int iFrames, bool bBeforeModel)
{
    TapBothAnalysers(ppInputs, ppOutputs, iFrames, bBeforeModel);
}

bool CQuorvelEngine::GetAnalyserData(float* pDestination, int, int, const AnalyserSettings& settings)
{
    bool bDiffer = settings.iMode != m_iAnalyserMode;
    for (const CQuorvelFFT& analyser : m_Analyser)
        bDiffer = bDiffer || analyser.SettingsDiffer(settings.iPoints, settings.iSize, settings.iWindowMode,
                                                     settings.iBand, settings.fRise, settings.fFallDb);
    // A reader that asks with other settings reconfigures the analysers first, even if
    // pDestination is null, so a null destination can be used just to apply settings.
    if (bDiffer)
        ConfigureAnalysers(settings);
    if (pDestination == nullptr)
        return false;
    const int iPoints = settings.iPoints;
    switch (m_iAnalyserMode.load())
    {
    // Input and output modes share a case because the tap has already decided which signal the
    // analysers hold; only the channel is chosen here.
    case 1:
    case 4:
        return m_Analyser[0].HasFrame() && m_Analyser[0].ReadFrame(iPoints, pDestination);
    case 2:
    case 5:
        return m_Analyser[1].HasFrame() && m_Analyser[1].ReadFrame(iPoints, pDestination);
    case 3:
    case 6:
        // Both frames are checked before either is read, so one channel is not read while the
        // other is missing. The destination needs room for twice iPoints: with 256 points the
        // first channel fills 0 to 255 and the second 256 to 511.
        if (!m_Analyser[0].HasFrame() || !m_Analyser[1].HasFrame())
            return false;
        return m_Analyser[0].ReadFrame(iPoints, pDestination) &&
               m_Analyser[1].ReadFrame(iPoints, pDestination + iPoints);
    default:
        return false;
    }
}

// --- Probes ---------------------------------------------------------------------------------

void CQuorvelEngine::SetMeteringCallback(DisplayDataCallback callback)
{
    m_pSignalMetering->SetDisplayDataCallback(std::move(callback));
}

ProbeSetting CQuorvelEngine::GetProbeData(int iId)
{
    // -1 is what a failed add returns in AddProbeAtSlot, and it gets a default setting without
    // asking the metering object.
    if (iId == -1)
        return ProbeSetting();
    return m_pSignalMetering->GetProbeData(iId);
}

bool CQuorvelEngine::SetProbe(int iId, const ProbeSetting& setting)
{
    return m_pSignalMetering->SetProbe(iId, setting);
}

int CQuorvelEngine::AddProbe(const ProbeSetting& setting)
{
    return m_pSignalMetering->AddProbe(setting);
}

int CQuorvelEngine::AddProbeAtBlock(bool, const ProbeSetting& setting)
{
    return AddProbe(setting);  // processing blocks exist only in chain mode
}

int CQuorvelEngine::AddProbeAtSlot(int iSlot, const ProbeSetting&)
{
    if (iSlot < 0 || iSlot >= GetSubPluginCount())
        return -1;
    return -1;
}

bool CQuorvelEngine::DestroyProbe(int iId)
{
    return m_pSignalMetering->DestroyProbe(iId);
}

void CQuorvelEngine::ResetProbe(int iId)
{
    m_pSignalMetering->ResetProbe(iId);
}

// --- Macro map ----------------------------------------------------------------------------------

void CQuorvelEngine::SetMacroMapForced(bool bOn)
{
    g_bMacroMapForced.store(bOn);
}

// An engine without a macro map answers with a shared empty one, so callers need no null test. The
// editing calls below do nothing in that case.
const MacroMap& CQuorvelEngine::Macros() const
{
    static const MacroMap s_Empty;
    return m_pMacroMap != nullptr ? *m_pMacroMap : s_Empty;
}

void CQuorvelEngine::ReplaceAllMacros(const std::vector<MacroRecord>& vMacros)
{
    if (m_pMacroMap != nullptr)
        m_pMacroMap->ReplaceAll(vMacros);
}

void CQuorvelEngine::UpsertMacro(const MacroRecord& record)
{
    if (m_pMacroMap != nullptr)
        m_pMacroMap->Upsert(record);
}

void CQuorvelEngine::EraseMacro(int32_t iMacroId)
{
    if (m_pMacroMap != nullptr)
        m_pMacroMap->Erase(iMacroId);
}

void CQuorvelEngine::SetMacroMetadata(int32_t iMacroId, const MacroMetadata& metadata)
{
    if (m_pMacroMap != nullptr)
        m_pMacroMap->SetMetadata(iMacroId, metadata);
}

// --- Patch nodes ------------------------------------------------------------------------------

bool CQuorvelEngine::SetPatchNodes(
    const google::protobuf::RepeatedPtrField<Quorvel::Data::PatchForwardNode::PatchForwardNode>& nodes)
{
    // Tested before the conversion, so an oversized message costs no copying. The other overload
    // tests again for callers that come to it directly.
    if (static_cast<size_t>(nodes.size()) > kMaxPatchNodes)
        return false;
    std::vector<PatchForwardNodeValues> vNodes;
    vNodes.reserve(static_cast<size_t>(nodes.size()));
    for (const auto& node : nodes)
    {
        PatchForwardNodeValues values;
        values.vModulesToUseOutputFrom.assign(node.modules_to_use_output_from().begin(),
                                              node.modules_to_use_output_from().end());
        values.bIsOutput = node.is_output();
        values.iModuleId = node.module_id();
        vNodes.push_back(std::move(values));
    }
    return SetPatchNodes(vNodes);
}

// Sorting and allocation happen here on the calling thread, so the audio thread only has to
// exchange storage. True means the list was posted, not that the model has it yet. A rejected list
// leaves the previous one in place, and an empty one is posted like any other.
bool CQuorvelEngine::SetPatchNodes(const std::vector<PatchForwardNodeValues>& vNodes)
{
    if (vNodes.size() > kMaxPatchNodes)
        return false;
    m_vPatchForwardNodes = vNodes;
    m_PatchNodeMailbox.Post(BuildPatchNodeRecords(vNodes));
    return true;
}

namespace
{

// The depths of the records listed so far, each against the whole list: a
// record without inputs is 0; otherwise each input takes the first record of
// that module id, which contributes its own depth plus 1, and an id no record
// has contributes 1. So a record fed by one listed after it sits deeper once
// that one is listed. The walk keeps its own stack (no frame per record), and
// a record already on the walk's path counts as a source, so cycles end.
class PatchNodeDepths
{
public:
    // Index r was just appended; answers its depth.
    int32_t Append(const PatchNodeList& list, size_t r)
    {
        // Take node 5 fed by 9, then node 9 without inputs, then node 6 fed by 5. Node 5 gets 1,
        // as 9 is unknown; node 9 gets 0 and triggers a new pass that leaves 5 at 1; node 6 then
        // gets 1 + 1 = 2.
        const PatchNodeRecord& record = list[r];
        // With a repeated module id, emplace keeps the first record and answers false. Later
        // records of that id get a depth of their own but never feed others.
        const bool bNewId = m_mapFirst.emplace(record.iModuleId, r).second;
        // Keeps the depths as long as the list, so that both ways below can write to index r.
        m_vDepths.push_back(0);
        // An earlier record names this id as an input: every depth that
        // reaches it may grow, so all are found again (at most once per id).
        if (bNewId && m_setUnresolved.erase(record.iModuleId) > 0)
            Recompute(list, r);
        else
            m_vDepths[r] = FromInputs(record, r);
        // Runs after this record's id is in m_mapFirst, so a record that names itself is not noted
        // as waiting for an unknown id.
        for (int k = 0; k < record.iInputCount; ++k)
            if (m_mapFirst.find(record.aiInputs[k]) == m_mapFirst.end())
                m_setUnresolved.insert(record.aiInputs[k]);
        return m_vDepths[r];
    }

private:
    // The input's record, or none (an id no record has, or the record itself).
    bool Feeder(int32_t iInput, size_t self, size_t& feeder) const
    {
        const auto it = m_mapFirst.find(iInput);
        // A record that names itself is treated like an unknown id and contributes 1, the same as
        // a cycle in Recompute.
        if (it == m_mapFirst.end() || it->second == self)
            return false;
        feeder = it->second;
        return true;
    }

    // From the depths the inputs' records already have.
    int32_t FromInputs(const PatchNodeRecord& record, size_t self) const
    {
        // Stays 0 without inputs. With one feeder at depth 2 and one unknown id the result is
        // max(2 + 1, 1) = 3.
        int32_t iDepth = 0;
        for (int k = 0; k < record.iInputCount; ++k)
        {
            size_t feeder = 0;
            iDepth = std::max(iDepth, Feeder(record.aiInputs[k], self, feeder) ? m_vDepths[feeder] + 1 : 1);
        }
        return iDepth;
    }

    // Every depth again, from record `root` first.
    void Recompute(const PatchNodeList& list, size_t root)
    {
        const size_t n = list.size();
        // vOnPath marks records whose walk has begun but not ended, and vDone those whose depth is
        // final for this pass.
        std::vector<char> vDone(n, 0), vOnPath(n, 0);
        // Holds what a recursive call would keep: the record, the input to continue with and the
        // largest contribution so far.
        struct Frame
        {
            size_t node;
            int iNextInput;
            int32_t iDepth;
        };
        std::vector<Frame> vStack;
        auto walk = [&](size_t start) {
            if (vDone[start])
                return;
            vStack.push_back({start, 0, 0});
            vOnPath[start] = 1;
            while (!vStack.empty())
            {
                Frame& top = vStack.back();
                const PatchNodeRecord& record = list[top.node];
                if (top.iNextInput < record.iInputCount)
                {
                    // The input counter moves on before a feeder is pushed, so the record
                    // continues with its next input when the feeder is done.
                    const int32_t iInput = record.aiInputs[top.iNextInput++];
                    const auto it = m_mapFirst.find(iInput);
                    int32_t iContribution = 1;
                    if (it != m_mapFirst.end() && !vOnPath[it->second])
                    {
                        const size_t j = it->second;
                        if (!vDone[j])
                        {
                            // The push may move the stack's storage and leave top and its fields
                            // invalid, so the loop has to go round again without touching them.
                            vOnPath[j] = 1;
                            vStack.push_back({j, 0, 0});  // its contribution comes when it is done
                            continue;
                        }
                        iContribution = m_vDepths[j] + 1;
                    }
                    top.iDepth = std::max(top.iDepth, iContribution);
                    continue;
                }
                // Copied out because pop_back ends the life of top.
                const size_t node = top.node;
                const int32_t iDepth = top.iDepth;
                vStack.pop_back();
                vOnPath[node] = 0;
                vDone[node] = 1;
                m_vDepths[node] = iDepth;
                // Gives the waiting record the contribution it skipped when it pushed this one.
                if (!vStack.empty())
                    vStack.back().iDepth = std::max(vStack.back().iDepth, iDepth + 1);
            }
        };
        // In a cycle the depths depend on where the walk enters. If nodes 1 and 2 feed each other
        // and 2 was just added, starting at 2 gives node 1 depth 1 and node 2 depth 2; starting at
        // 1 would swap them.
        walk(root);
        for (size_t i = 0; i < n; ++i)
            walk(i);
    }

    std::unordered_map<int32_t, size_t> m_mapFirst;  // module id -> index of its first record
    std::unordered_set<int32_t> m_setUnresolved;     // input ids no record has yet
    std::vector<int32_t> m_vDepths;                  // against the list so far
};

} // namespace

// Each record's depth is taken as it is appended, against the list so far.
// Work grows with the list, plus one pass over it per id that an earlier
// record named before its node came.
PatchNodeList CQuorvelEngine::BuildPatchNodeRecords(const std::vector<PatchForwardNodeValues>& vNodes)
{
    PatchNodeList list;
    list.reserve(vNodes.size());
    PatchNodeDepths depths;
    for (const PatchForwardNodeValues& node : vNodes)
    {
        PatchNodeRecord record;
        // Negative ids are skipped and use up no slot, so {-1, 4, 7} becomes two inputs, 4 and 7.
        // Inputs beyond kMaxInputs are dropped.
        for (int32_t iInput : node.vModulesToUseOutputFrom)
        {
            if (iInput < 0)
                continue;
            if (record.iInputCount == PatchNodeRecord::kMaxInputs)
                break;
            record.aiInputs[record.iInputCount++] = iInput;
        }
        record.iModuleId = node.iModuleId;
        record.bIsOutput = node.bIsOutput;
        // Appended before its depth is known, because Append reads the record from the list by its
        // index.
        list.push_back(record);
        list.back().iDepth = depths.Append(list, list.size() - 1);
    }
    // Records of equal depth keep the order they were given in: depths 1, 0, 1 become second,
    // first, third. An unstable sort could reorder equals from one call to the next.
    std::stable_sort(list.begin(), list.end(),
                     [](const PatchNodeRecord& a, const PatchNodeRecord& b) { return a.iDepth < b.iDepth; });
    return list;
}

void CQuorvelEngine::LoadImpulseResponses(float** ppSamples, int* piLengths, int iChannels)
{
    if (m_iImpulseResponseMode < 0 || !m_pImpulseResponses)
        return;
    // The model may be null here, as an engine can hold responses before it has a model.
    m_pImpulseResponses->Load(CurrentModel(), m_iSampleRate, ppSamples, piLengths, iChannels);
}

int32_t CQuorvelEngine::GetImpulseResponseCount() const
{
    return m_pImpulseResponses ? m_pImpulseResponses->GetInputCount() : 0;
}

const int32_t* CQuorvelEngine::GetImpulseResponseLengths() const
{
    // Null when the engine was built without impulse responses, so ask GetImpulseResponseCount
    // first; it is 0 then.
    return m_pImpulseResponses ? m_pImpulseResponses->GetInputLengths() : nullptr;
}

const float* const* CQuorvelEngine::GetImpulseResponseArrays() const
{
    return m_pImpulseResponses ? m_pImpulseResponses->GetInputArrays() : nullptr;
}

bool CQuorvelEngine::QueueParameterEvent(int32_t iIndex, float fValue)
{
    // Lets several threads queue events into a FIFO that expects one writer at a time. The reading
    // side does not take this lock and is not held up by it.
    std::lock_guard<std::mutex> lock(m_ParameterEventWriteMutex);  // writers only
    int32_t iStart1, iSize1, iStart2, iSize2;
    m_ParameterEventFifo.PrepareToWrite(1, iStart1, iSize1, iStart2, iSize2);
    // No free slot means the event is dropped and the caller is told; nothing waits for room.
    if (iSize1 + iSize2 < 1)
        return false;
    // The free space can be split in two where the ring wraps. For a single event just one part
    // has size 1, and its start is the slot to fill.
    ParameterEvent& event = m_pParameterEvents[static_cast<size_t>(iSize1 > 0 ? iStart1 : iStart2)];
    event.iIndex = iIndex;
    event.fValue = fValue;
    // Comes after both fields are written, because it hands the slot to the reader.
    m_ParameterEventFifo.FinishedWrite(1);
    return true;
}
