/*
 * Hosts one VST2 plug-in: opens its library, calls it through the AEffect record, answers its
 * callbacks and applies gains around its process call. Load fills the record and opens the plug-in
 * on one of two paths; later calls go through Dispatch, or through VendorCall for plug-ins that
 * announced the framework's extensions. Callbacks of all instances arrive in one static function,
 * which finds the slot by the handle stored in resvd1 and asks the shared callbacks object. Rate,
 * block size and channel changes are made between Stop and Start. Close has to run before
 * UnloadModule, which drops the record and the library.
 */
#include "hosting/CQuorvelPluginVST2.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Quorvel.Interface.Hub.pb.h"
#include "core/CQuorvelVersion.h"
#include "core/ModuleHooks.h"
#include "platform/QuorvelModule.h"

using namespace Vst2;

namespace {

// Shown to the user, but also a marker: GetParameterDisplay compares against it to learn that it
// must ask the plug-in for its own text.
constexpr const char* kNotImplemented = "NOT IMPLEMENTED";
// The lowest answer that counts as a yes from a plug-in with named parameters; anything smaller is
// taken as not handled.
constexpr IntPtr kNamedParameterAnswer = 0xBEEF;
constexpr int kTextBuffer = 264;
// CutText takes at most 255 characters from a buffer of 264, which leaves a few bytes for a
// plug-in that writes slightly more.
constexpr int kMaxTakenText = 255;

// Callbacks made from inside a plug-in's entry belong to no slot yet.
thread_local int t_iInsideEntry = 0;

// One time record per handle; a plug-in reads its own until its next query.
std::array<VstTimeInfo, 10000> g_TimeInfos{};
// For callers without a slot, one record per thread, so two plug-ins being created on different
// threads do not write into each other's answer.
thread_local VstTimeInfo t_SlotlessTimeInfo{};

}  // namespace

// One pointer for all instances, since the VST2 callback has no argument for the host's own data.
// It is atomic because plug-ins call back on threads of their own choosing.
std::atomic<IQuorvelPluginHostCallbacks*> CQuorvelPluginVST2::s_pCallbacks{nullptr};

// Packs 'R', 'c' and two decimal digits into a four-character id, first character in the top byte:
// 7 gives "Rc07", or 0x52633037. Only 0 to 99 fit into two digits. OpenRecognised takes the id
// apart in the same order.
int32_t CQuorvelPluginVST2::RecognisedId(int i)
{
    return static_cast<int32_t>((uint32_t('R') << 24) | (uint32_t('c') << 16) | (uint32_t('0' + i / 10) << 8) |
                                uint32_t('0' + i % 10));
}

// Five rates have a value of their own; every other rate, 44100 included, takes the default.
float CQuorvelPluginVST2::SmoothingCoefficient(int iRate)
{
    switch (iRate) {
    case 48000: return 0.9993457f;
    case 88200: return 0.9996439f;
    case 96000: return 0.9996728f;
    case 176400: return 0.9998219f;
    case 192000: return 0.9998364f;
    default: return 0.9992879f;
    }
}

CQuorvelPluginVST2::CQuorvelPluginVST2(int iId, IQuorvelPluginHostCallbacks* pCallbacks, IPluginResponder* pTarget)
    : CQuorvelPlugin(iId, pTarget), m_pStatusWord(std::make_unique<int>(0))
{
    // Null leaves the shared pointer alone, so making a plug-in without a host does not cut off
    // the plug-ins that have one.
    if (pCallbacks != nullptr)
        s_pCallbacks.store(pCallbacks);
    for (int i = 0; i < kRecognisedIdCount; ++i)
        m_RecognisedIds.insert(RecognisedId(i));
}

CQuorvelPluginVST2::~CQuorvelPluginVST2() = default;

void CQuorvelPluginVST2::ClearHostCallbacks(IQuorvelPluginHostCallbacks* pCallbacks)
{
    // Clears the pointer only while it is still the caller's own. If a newer host has stored
    // itself since, the exchange fails and that host keeps receiving callbacks.
    s_pCallbacks.compare_exchange_strong(pCallbacks, nullptr);
}

IntPtr CQuorvelPluginVST2::HostCallbackVST2(AEffect* pEffect, Int32 iOpcode, Int32 iIndex, IntPtr iValue, void* pPtr,
                                            float fOpt)
{
    // While the entry function runs, resvd1 has not been set yet, so reading a handle from it
    // could reach a stranger's slot. The counter is per thread: callbacks of loaded plug-ins on
    // other threads keep their slots meanwhile.
    const bool slotless = t_iInsideEntry > 0 || pEffect == nullptr;
    const int32_t id = slotless ? -1 : static_cast<int32_t>(pEffect->resvd1);
    // Read once, so the null tests below and the calls after them see the same pointer even if it
    // is cleared in between.
    IQuorvelPluginHostCallbacks* callbacks = s_pCallbacks.load();
    switch (iOpcode) {
    case audioMasterAutomate:
        if (callbacks != nullptr)
            callbacks->OnSubPluginAutomate(id, iIndex, fOpt);
        return 0;
    // 2400 stands for VST 2.4.
    case audioMasterVersion: return 2400;
    case audioMasterIdle:
        // The idle request is turned straight back into an effEditIdle call. It is left out during
        // the entry function, when the record may not be filled in yet.
        if (!slotless && pEffect->dispatcher != nullptr)
            pEffect->dispatcher(pEffect, effEditIdle, 0, 0, nullptr, 0.0f);
        return 0;
    case audioMasterGetTime: {
        // Handles outside the table, such as the -1 of a clone, use the record of the calling
        // thread. The bounds test keeps them from indexing the array.
        VstTimeInfo& info = (id >= 0 && id < static_cast<int32_t>(g_TimeInfos.size()))
                                ? g_TimeInfos[static_cast<size_t>(id)]
                                : t_SlotlessTimeInfo;
        const float tempo = callbacks != nullptr ? callbacks->GetSubPluginTempo(id) : -1.0f;
        const double position = callbacks != nullptr ? callbacks->GetSubPluginPpqPosition(id) : -1.0;
        const bool playing = callbacks != nullptr ? callbacks->IsSubPluginTransportPlaying(id) : true;
        info.tempo = static_cast<double>(tempo);
        info.flags = kVstTempoValid;
        // -1 means that no position is known. The limit of -0.5 sits between that and 0.0, so a
        // song start at exactly 0 is still reported as valid.
        if (position > -0.5) {
            info.ppqPos = position;
            info.flags |= kVstPpqPosValid;
        }
        if (playing)
            info.flags |= kVstTransportPlaying;
        // The plug-in gets an address and reads the record after this call has returned, so the
        // record must not be a local variable.
        return reinterpret_cast<IntPtr>(&info);
    }
    case audioMasterIOChanged: return 1;
    case audioMasterGetSampleRate: return callbacks != nullptr ? callbacks->GetHostSampleRate() : 0;
    case audioMasterGetBlockSize: return callbacks != nullptr ? callbacks->GetSubPluginBlockSize(id) : 0;
    case audioMasterGetVendorString:
        if (pPtr != nullptr)
            std::memcpy(pPtr, Quorvel::kVendorName, std::strlen(Quorvel::kVendorName) + 1);
        return 1;
    case audioMasterGetProductString:
        if (pPtr != nullptr) {
            const std::string name = Quorvel::ModuleProductName();
            // One byte is kept back for the terminator, which memcpy does not add to a shortened
            // name.
            const size_t n = std::min(name.size(), static_cast<size_t>(kMaxProductStrLen) - 1);
            std::memcpy(pPtr, name.data(), n);
            static_cast<char*>(pPtr)[n] = '\0';
        }
        return 1;
    case audioMasterGetVendorVersion: return Quorvel::GetVersionNumber();
    case audioMasterVendorSpecific:
        if (iIndex == 1)
            return callbacks != nullptr ? callbacks->GetSubPluginFormatType(id) : -1;
        // The two sides count success differently: the host's 0 becomes the plug-in's 1, and any
        // other result, or no host at all, becomes 0.
        if (iIndex == 0)
            return (callbacks != nullptr &&
                    callbacks->ForwardSubPluginVendorCall(id, pPtr, static_cast<int32_t>(iValue)) == 0)
                       ? 1
                       : 0;
        return 0;
    case audioMasterCanDo:
        return (pPtr != nullptr && std::strcmp(static_cast<const char*>(pPtr), "isCQuorvelPluginHost") == 0) ? 1 : 0;
    default: return 0;
    }
}

IntPtr CQuorvelPluginVST2::Dispatch(Int32 iOpcode, Int32 iIndex, IntPtr iValue, void* pPtr, float fOpt)
{
    // Every opcode passes this test, so callers may dispatch without an effect and get 0, the
    // usual VST2 answer for an opcode that is not handled.
    if (m_pEffect == nullptr || m_pEffect->dispatcher == nullptr)
        return 0;
    return m_pEffect->dispatcher(m_pEffect, iOpcode, iIndex, iValue, pPtr, fOpt);
}

IntPtr CQuorvelPluginVST2::VendorCall(Int32 iIndex, IntPtr iValue, void* pPtr, float fOpt, IntPtr iEmpty)
{
    // The negative indices used below have a meaning only to modules that answered the extension
    // question in Load; other plug-ins are never sent them from here. `iEmpty` lets each caller
    // choose what a missing answer looks like, for instance -1 in PostModelEvent and 0 in most
    // others.
    if (m_pEffect == nullptr || !m_bFrameworkExtensions)
        return iEmpty;
    return Dispatch(effVendorSpecific, iIndex, iValue, pPtr, fOpt);
}

// Checks two limits because numParams lies in the plug-in's own memory and may change after
// loading, while the value vectors keep the size they got in Load. If a plug-in goes from 10
// parameters to 12, index 11 is refused instead of running past the vectors.
bool CQuorvelPluginVST2::IsParameterIndex(int iIndex) const
{
    return m_pEffect != nullptr && iIndex >= 0 && iIndex < m_pEffect->numParams &&
           static_cast<size_t>(iIndex) < m_vBaseValues.size();
}

// Sends the two calls in the reverse order of Start: processing ends before the plug-in is
// switched off. The flag makes a repeated Stop send nothing.
void CQuorvelPluginVST2::Stop()
{
    if (m_bStarted) {
        Dispatch(effStopProcess);
        Dispatch(effMainsChanged, 0, 0);
    }
    m_bStarted = false;
}

void CQuorvelPluginVST2::Start()
{
    // The flag keeps the calls paired, so a plug-in never gets a second switch-on without a
    // switch-off between.
    if (!m_bStarted) {
        Dispatch(effMainsChanged, 0, 1);
        Dispatch(effStartProcess);
    }
    m_bStarted = true;
}

void CQuorvelPluginVST2::SetSpeakerArrangement(int iInputs, int iOutputs)
{
    VstSpeakerArrangement in{};
    VstSpeakerArrangement out{};
    in.type = kSpeakerArrStereo;
    in.numChannels = iInputs;
    out.type = kSpeakerArrStereo;
    out.numChannels = iOutputs;
    // Both records are local, so the plug-in may read them only during this call. VST2 passes the
    // input record as an address in the value argument and the output record in the pointer.
    Dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<IntPtr>(&in), &out);
}

void CQuorvelPluginVST2::PrepareRate(int iRate)
{
    Dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(iRate));
    m_fSmoothing.store(SmoothingCoefficient(iRate), std::memory_order_relaxed);
    // Both bypass states jump to their target, so no fade begun at the old rate runs on at the new
    // one.
    const float target = m_fBypassTarget.load(std::memory_order_relaxed);
    m_fInputBypass.store(target, std::memory_order_relaxed);
    m_fOutputBypass.store(target, std::memory_order_relaxed);
}

std::string CQuorvelPluginVST2::CutText(const char* pText, int iMaxLength) const
{
    // Limits the length to 0 to 255; a negative one gives an empty string. strnlen stops there
    // too, so a text without a terminator is not read any further. "Threshold" with a length of 8
    // comes back as "Threshol".
    const size_t limit = static_cast<size_t>(std::clamp(iMaxLength, 0, kMaxTakenText));
    return std::string(pText, strnlen(pText, limit));
}

// --- Loading ------------------------------------------------------------------

int CQuorvelPluginVST2::Load(const std::string& sPath, int iSampleRate, bool bSkipSetup, int iBlockSize,
                             const CQuorvelPluginPagetable* pPageTable)
{
    // Stored before any check, so the block size is kept even when the load fails.
    m_iBlockSize.exchange(iBlockSize);
    // The checks return 7 for no page table, 4 for no library, 5 for no entry point, 2 for no
    // effect and 3 for a wrong magic number; 1 is success.
    if (pPageTable == nullptr)
        return 7;
    // Skips the copy when the caller passes this object's own table back in.
    if (&m_PageTable != pPageTable)
        m_PageTable = *pPageTable;
    m_bStarted = false;
    m_bNamedParameters = false;
    m_bFrameworkExtensions = false;

    // The library stays held when one of the later checks fails; UnloadModule is what releases it.
    m_pLibrary = LoadBundleLibrary(sPath);
    if (m_pLibrary == nullptr)
        return 4;
    auto entry = reinterpret_cast<PluginEntryProc>(GetLibrarySymbol(m_pLibrary, "VSTPluginMain"));
    if (entry == nullptr)
        return 5;
    // The count must cover exactly the entry call: the plug-in may already call the host from
    // inside it, before it has a handle.
    ++t_iInsideEntry;
    AEffect* effect = entry(&HostCallbackVST2);
    --t_iInsideEntry;
    if (effect == nullptr)
        return 2;
    // Nothing of a record that is not an effect is read or kept.
    if (effect->magic != kEffectMagic)
        return 3;
    // From here on the plug-in's callbacks reach its own slot.
    effect->resvd1 = m_iId;
    m_pEffect = effect;

    // A negative count from the plug-in would become a huge size_t, so it is raised to 0 first.
    const size_t params = static_cast<size_t>(std::max(0, effect->numParams));
    m_vBaseValues.assign(params, 0.0f);
    m_vOffsets.assign(params, 0.0f);
    // Has to be asked before the plug-in is opened, because OpenPlain already sends a vendor call
    // that depends on the flag.
    m_bFrameworkExtensions = Dispatch(effCanDo, 0, 0, const_cast<char*>("hasQuorvelExtensions")) == 1;
    if (m_RecognisedIds.count(effect->uniqueID) != 0)
        OpenRecognised(iSampleRate, iBlockSize, m_PageTable.map_type);
    else
        OpenPlain(iSampleRate, iBlockSize, bSkipSetup, m_PageTable.map_type);
    // Rebuilt only after opening, since the speaker arrangement sent there can change the
    // plug-in's channel counts.
    RebuildDryDelay();
    RebuildChannelScratch();
    const IntPtr cockos = Dispatch(effCanDo, 0, 0, const_cast<char*>("hasCockosExtensions"));
    // Only the low 32 bits are compared. An answer that was sign-extended to 64 bits,
    // 0xFFFFFFFFBEEF0000, matches as well as the plain 0xBEEF0000.
    m_bNamedParameters = static_cast<uint32_t>(cockos) == 0xBEEF0000u;
    return 1;
}

void CQuorvelPluginVST2::OpenPlain(int iSampleRate, int iBlockSize, bool bSkipSetup, int32_t iMapType)
{
    Dispatch(effOpen);
    // Leaves m_bStarted false, so a later Close sends no stop calls either.
    if (bSkipSetup)
        return;
    PrepareRate(iSampleRate);
    Dispatch(effSetBlockSize, 0, iBlockSize);
    SetSpeakerArrangement(4, 2);
    if (m_pEffect->numPrograms > 0)
        Dispatch(effSetProgram, 0, 0);
    // Sent while the plug-in is still stopped; it does nothing for plug-ins without the
    // extensions.
    VendorCall(-5973, iMapType, nullptr, 0.0f, 0);
    Start();
}

// Differs from OpenPlain in order and content: rate and block size go out before effOpen, no
// speaker arrangement is sent, and there is no way to skip the setup.
void CQuorvelPluginVST2::OpenRecognised(int iSampleRate, int iBlockSize, int32_t iMapType)
{
    m_bRecognised = true;
    const auto id = static_cast<uint32_t>(m_pEffect->uniqueID);
    // Undoes RecognisedId: the top byte is the first character, so 0x52633037 gives "Rc07" again,
    // the key for both tables.
    const char text[5] = {static_cast<char>(id >> 24), static_cast<char>(id >> 16), static_cast<char>(id >> 8),
                          static_cast<char>(id), '\0'};
    LoadDisplayTable(text, iMapType);
    LoadParameterValueNames(text);
    PrepareRate(iSampleRate);
    Dispatch(effSetBlockSize, 0, iBlockSize);
    Dispatch(effOpen);
    if (m_pEffect->numPrograms > 0)
        Dispatch(effSetProgram, 0, 0);
    Start();
}

void CQuorvelPluginVST2::UnloadModule()
{
    // The effect lives in the library: neither is touched again.
    m_pEffect = nullptr;
    // With both pointers null a second call does nothing, and every later Dispatch answers 0
    // instead of jumping into code that is gone.
    if (m_pLibrary != nullptr)
        UnloadBundleLibrary(m_pLibrary);
    m_pLibrary = nullptr;
}

void CQuorvelPluginVST2::Close(bool bAlreadyStopped)
{
    if (!bAlreadyStopped)
        Stop();
    // The plug-in may free its effect record here, so nothing may be dispatched afterwards;
    // UnloadModule has to follow and clear the pointer.
    Dispatch(effClose);
}

std::unique_ptr<CQuorvelPlugin> CQuorvelPluginVST2::Clone()
{
    // Gives a fresh, unloaded instance; no path, parameter or state is carried over. With the id
    // -1 its callbacks name no slot.
    return std::make_unique<CQuorvelPluginVST2>(-1, s_pCallbacks.load(), nullptr);
}

// --- Configuration ------------------------------------------------------------

void CQuorvelPluginVST2::SetSampleRate(int iRate)
{
    if (m_pEffect == nullptr)
        return;
    // The rate is changed only while the plug-in is switched off. Start runs in any case, so this
    // also starts a plug-in that was loaded with its setup skipped.
    Stop();
    PrepareRate(iRate);
    Start();
}

void CQuorvelPluginVST2::SetBlockSize(int iFrames)
{
    if (m_iBlockSize.load() == iFrames)
        return;
    // Kept even without an effect, so a size set before loading makes a later call with the same
    // size return early.
    m_iBlockSize.exchange(iFrames);
    if (m_pEffect == nullptr)
        return;
    // Only recognised plug-ins are told the new size. For the others just the host's own buffers
    // below follow it.
    if (m_bRecognised) {
        Stop();
        Dispatch(effSetBlockSize, 0, iFrames);
        Start();
    }
    RebuildDryDelay();
    RebuildChannelScratch();
}

void CQuorvelPluginVST2::SetChannelCounts(int iInputs, int iOutputs)
{
    if (m_pEffect == nullptr)
        return;
    Stop();
    SetSpeakerArrangement(iInputs, iOutputs);
    Start();
    // The plug-in may have changed its channel counts.
    RebuildChannelScratch();
}

void CQuorvelPluginVST2::ApplySpeakerArrangement()
{
    if (m_pEffect == nullptr)
        return;
    // Asks for one channel each way and, unlike SetChannelCounts, does so without stopping the
    // plug-in. The scratch is rebuilt because the channel counts may change in response.
    SetSpeakerArrangement(1, 1);
    RebuildChannelScratch();
}

void CQuorvelPluginVST2::Reset()
{
    if (m_pEffect == nullptr)
        return;
    // Ends a bypass fade at its target at once, so the restarted plug-in does not begin in the
    // middle of one.
    const float target = m_fBypassTarget.load(std::memory_order_relaxed);
    m_fInputBypass.store(target, std::memory_order_relaxed);
    m_fOutputBypass.store(target, std::memory_order_relaxed);
    Stop();
    Start();
}

void CQuorvelPluginVST2::SetBypass(int iBypass)
{
    // The base keeps the bypass also without an effect; only the call needs one.
    m_bBypassed = iBypass != 0;
    // Only the target changes here. ApplyTrim reads it on the audio path and moves its own state
    // towards it, so the trim gain does not simply switch.
    m_fBypassTarget.store(iBypass != 0 ? 1.0f : 0.0f, std::memory_order_relaxed);
    Dispatch(effSetBypass, 0, iBypass & 0xFF);
}

// --- Parameters -----------------------------------------------------------------

void CQuorvelPluginVST2::SetParameter(int iIndex, float fValue, bool bViaModule)
{
    // The threshold is the host's own: its index names a page-table entry, not
    // a parameter of the plug-in, so nothing is sent even where it is below
    // numParams.
    if (IsThresholdParameter(iIndex)) {
        SetThresholdValue(fValue);
        return;
    }
    if (!IsParameterIndex(iIndex))
        return;
    // The value is kept without its offset, so the offset can change later without being added
    // twice.
    m_vBaseValues[static_cast<size_t>(iIndex)] = fValue;
    // This way the value goes out as given, with neither the offset nor UnitValue applied. Without
    // the extensions it is stored but not sent.
    if (bViaModule) {
        VendorCall(-5971, iIndex, nullptr, fValue, 0);
        return;
    }
    if (m_pEffect->setParameter != nullptr)
        m_pEffect->setParameter(m_pEffect, iIndex, UnitValue(fValue + m_vOffsets[static_cast<size_t>(iIndex)]));
}

void CQuorvelPluginVST2::SetParameterOffset(int iIndex, float fOffset)
{
    if (!IsParameterIndex(iIndex))
        return;
    const auto i = static_cast<size_t>(iIndex);
    m_vOffsets[i] = fOffset;
    // Adds the offset to the stored base, not to the value sent last: with a base of 0.5, offsets
    // of 0.2 and then 0.1 send 0.7 and then 0.6. An offset of 0 brings the base back.
    if (m_pEffect->setParameter != nullptr)
        m_pEffect->setParameter(m_pEffect, iIndex, UnitValue(m_vBaseValues[i] + fOffset));
}

void CQuorvelPluginVST2::StoreAutomatedValue(int iIndex, float fValue)
{
    // Only stores the value: the plug-in reported it itself and already has it. Sending it back
    // could set off another automate callback.
    if (iIndex >= 0 && static_cast<size_t>(iIndex) < m_vBaseValues.size())
        m_vBaseValues[static_cast<size_t>(iIndex)] = fValue;
}

float CQuorvelPluginVST2::GetParameter(int iIndex)
{
    if (!IsParameterIndex(iIndex) || m_pEffect->getParameter == nullptr)
        return 0.0f;
    // This is what the plug-in holds now, so it includes any offset that was sent.
    return m_pEffect->getParameter(m_pEffect, iIndex);
}

int CQuorvelPluginVST2::GetParameterCount() { return m_pEffect != nullptr ? m_pEffect->numParams : 0; }
int CQuorvelPluginVST2::GetNumParameters() { return GetParameterCount(); }
int CQuorvelPluginVST2::GetNumInputs() { return m_pEffect != nullptr ? m_pEffect->numInputs : -1; }
int CQuorvelPluginVST2::GetNumOutputs() { return m_pEffect != nullptr ? m_pEffect->numOutputs : -1; }
int CQuorvelPluginVST2::GetLatency() { return m_pEffect != nullptr ? AcceptedLatency(m_pEffect->initialDelay) : 0; }

int CQuorvelPluginVST2::GetTailSize()
{
    // The answer can be wider than an int, so it is limited before the cast; a negative one
    // becomes 0.
    return static_cast<int>(std::clamp<IntPtr>(Dispatch(effGetTailSize), 0, std::numeric_limits<int>::max()));
}

std::string CQuorvelPluginVST2::GetParameterLabel(int iIndex, int iMaxLength)
{
    if (IsThresholdParameter(iIndex))
        return "dB";
    if (!IsParameterIndex(iIndex))
        return {};
    char buffer[kTextBuffer] = {};
    Dispatch(effGetParamLabel, iIndex, 0, buffer);
    // The last byte is set again after the call, because the plug-in may have filled the whole
    // buffer. If it writes nothing, the zeroed buffer gives an empty text.
    buffer[kTextBuffer - 1] = '\0';
    return CutText(buffer, iMaxLength);
}

std::string CQuorvelPluginVST2::GetParameterName(int iIndex, int iMaxLength)
{
    if (IsThresholdParameter(iIndex))
        return "Threshold";
    if (!IsParameterIndex(iIndex))
        return {};
    char buffer[kTextBuffer] = {};
    Dispatch(effGetParamName, iIndex, 0, buffer);
    buffer[kTextBuffer - 1] = '\0';
    return CutText(buffer, iMaxLength);
}

std::string CQuorvelPluginVST2::GetParameterDisplayForValue(int iIndex, int iMaxLength, float fValue)
{
    // The range 0 to 1 covers 80 dB, falling: 0 passes 40 on, 0.5 passes 0 and 0.75 passes -20.
    if (IsThresholdParameter(iIndex))
        return ThresholdText(-(80.0f * fValue - 40.0f));
    if (!IsParameterIndex(iIndex))
        return kNotImplemented;
    if (m_bNamedParameters) {
        char buffer[256] = {};
        const IntPtr answer = Dispatch(effVendorSpecific, 7, iIndex, buffer, fValue);
        buffer[sizeof buffer - 1] = '\0';
        // Both signs are needed: a plug-in may answer yes and still leave the buffer empty, and
        // then the next source is tried.
        if (answer >= kNamedParameterAnswer && buffer[0] != '\0') {
            std::string text(buffer);
            // A negative length means no shortening here, whereas CutText turns it into an empty
            // text.
            if (iMaxLength >= 0 && text.size() > static_cast<size_t>(iMaxLength))
                text.resize(static_cast<size_t>(iMaxLength));
            return text;
        }
    }
    if (m_bRecognised && static_cast<size_t>(iIndex) < m_vValueNames.size()) {
        const auto& names = m_vValueNames[static_cast<size_t>(iIndex)];
        if (!names.empty()) {
            const long last = static_cast<long>(names.size()) - 1;
            // Spreads the names evenly over 0 to 1 and rounds to the nearest: with five names a
            // value of 0.6 gives 2.4, so the third name is taken. The clamp catches values outside
            // the range.
            const long pick = std::clamp(std::lround(static_cast<double>(last) * fValue), 0L, last);
            return names[static_cast<size_t>(pick)];
        }
    }
    return kNotImplemented;
}

std::string CQuorvelPluginVST2::GetParameterDisplay(int iIndex, int iMaxLength)
{
    if (IsThresholdParameter(iIndex))
        return ThresholdText(m_fNegatedThresholdOffset.load(std::memory_order_relaxed));
    if (!IsParameterIndex(iIndex))
        return {};
    std::string text = GetParameterDisplayForValue(iIndex, iMaxLength, GetParameter(iIndex));
    // Any other text is final. The marker means that neither the vendor call nor a name list knew
    // the value, so the plug-in is asked for its current display text.
    if (text != kNotImplemented)
        return text;
    char buffer[kTextBuffer] = {};
    Dispatch(effGetParamDisplay, iIndex, 0, buffer);
    buffer[kTextBuffer - 1] = '\0';
    return CutText(buffer, iMaxLength);
}

bool CQuorvelPluginVST2::ParseParameterText(int iIndex, const std::string& sText, float* pValue)
{
    if (IsThresholdParameter(iIndex))
        return ParseThresholdText(sText, pValue);
    if (!IsParameterIndex(iIndex) || !m_bNamedParameters)
        return false;
    char buffer[kTextBuffer] = {};
    // The same buffer carries the text in and the number back out. Longer input is cut at 263
    // characters, which keeps the terminator from the zeroed buffer.
    std::memcpy(buffer, sText.data(), std::min(sText.size(), static_cast<size_t>(kTextBuffer - 1)));
    const IntPtr answer = Dispatch(effVendorSpecific, 27, iIndex, buffer);
    buffer[kTextBuffer - 1] = '\0';
    if (answer < kNamedParameterAnswer || buffer[0] == '\0')
        return false;
    // Written only on success, so on every refusal above the caller keeps its old value.
    if (pValue != nullptr)
        *pValue = static_cast<float>(std::atof(buffer));
    return true;
}

int CQuorvelPluginVST2::GetParameterSteps(int iIndex)
{
    if (IsThresholdParameter(iIndex) || !IsParameterIndex(iIndex))
        return 0;
    return static_cast<int>(VendorCall(-5989, iIndex, nullptr, 0.0f, 0));
}

bool CQuorvelPluginVST2::IsParameterStepped(int iIndex)
{
    if (IsThresholdParameter(iIndex) || !IsParameterIndex(iIndex))
        return false;
    return VendorCall(-5988, iIndex, nullptr, 0.0f, 0) != 0;
}

bool CQuorvelPluginVST2::CanParameterBeAutomated(int iIndex)
{
    // The virtual threshold is ours: the engine moves it like any mapped parameter.
    if (IsThresholdParameter(iIndex))
        return true;
    return IsParameterIndex(iIndex) && Dispatch(effCanBeAutomated, iIndex, 0, nullptr, 0.0f) != 0;
}

char* CQuorvelPluginVST2::GetProgramNameBuffer(int* pCapacity)
{
    if (pCapacity != nullptr)
        *pCapacity = kProgramNameCapacity;
    return m_acProgramName;
}

// --- Private calls to modules of this framework -----------------------------------

void CQuorvelPluginVST2::SetInternalValue(int iIndex, float fValue) { VendorCall(-5998, iIndex, nullptr, fValue, 0); }

void CQuorvelPluginVST2::SendModuleValue(int iIndex, float fValue)
{
    VendorCall(-5964, iIndex, nullptr, UnitValue(fValue), 0);
}

float CQuorvelPluginVST2::GetInternalValue(int iIndex, bool bMetersOnly)
{
    // The answer comes back through the cell; its 0 is what the caller gets when the call is not
    // made or nothing is written.
    float cell = 0.0f;
    VendorCall(-5999, iIndex, &cell, bMetersOnly ? 1.0f : 0.0f, 0);
    return cell;
}

int CQuorvelPluginVST2::VendorQuery1() { return static_cast<int>(VendorCall(-5972, 0, nullptr, 0.0f, 0)); }
int CQuorvelPluginVST2::VendorQuery2() { return static_cast<int>(VendorCall(-5963, 0, nullptr, 0.0f, 0)); }
int CQuorvelPluginVST2::GetModuleLatency() { return static_cast<int>(VendorCall(-5960, 0, nullptr, 0.0f, 0)); }

CQuorvelSignalMetering* CQuorvelPluginVST2::GetModuleSignalMetering()
{
    return reinterpret_cast<CQuorvelSignalMetering*>(VendorCall(-5958, 0, nullptr, 0.0f, 0));
}

void CQuorvelPluginVST2::SetEnabled(bool bOn) { VendorCall(-5970, bOn ? 1 : 0, nullptr, 0.0f, 0); }
bool CQuorvelPluginVST2::ModuleFlagQuery() { return VendorCall(-5957, 0, nullptr, 0.0f, 0) != 0; }

void CQuorvelPluginVST2::AttachModuleBuffer(int iValue, void* pData) { VendorCall(-5993, iValue, pData, 0.0f, 0); }
void CQuorvelPluginVST2::AttachModelTableA(void* pData, int iSize) { VendorCall(-5991, iSize, pData, 0.0f, 0); }
void CQuorvelPluginVST2::AttachModelTableB(void* pData, int iSize) { VendorCall(-5990, iSize, pData, 0.0f, 0); }
void CQuorvelPluginVST2::AttachModulePointer(void* pData) { VendorCall(-5992, 0, pData, 0.0f, 0); }

bool CQuorvelPluginVST2::IsEnabled()
{
    // A plug-in that cannot be asked counts as enabled, unlike the other yes-or-no queries here,
    // whose missing answer is false.
    if (m_pEffect == nullptr || !m_bFrameworkExtensions)
        return true;
    return VendorCall(-5995, 0, nullptr, 0.0f, 1) != 0;
}

bool CQuorvelPluginVST2::ReadModuleAnalyser(void* pA, void* pB, int iC, void* pD)
{
    // The module gets the address of this record and finds the fields by their position, so
    // neither their order nor the two zero fields may change. Note that `b` comes before `a`.
    struct {
        void* b;
        void* a;
        int32_t zero;
        int32_t c;
        int64_t zero2;
        void* d;
    } record{pB, pA, 0, iC, 0, pD};
    return VendorCall(-5994, 0, &record, 0.0f, 0) != 0;
}

void CQuorvelPluginVST2::RefreshModuleEditor() { VendorCall(-5968, 0, nullptr, 0.0f, 0); }
bool CQuorvelPluginVST2::HasSidechainInput() { return VendorCall(-5983, 0, nullptr, 0.0f, 0) != 0; }
bool CQuorvelPluginVST2::VendorQuery4(int iValue) { return VendorCall(-5962, iValue, nullptr, 0.0f, 0) > 0; }

int64_t CQuorvelPluginVST2::VendorRequest(int32_t iIndex, int64_t iValue, void* pData, float fOpt)
{
    return static_cast<int64_t>(VendorCall(iIndex, static_cast<IntPtr>(iValue), pData, fOpt, 0));
}

int CQuorvelPluginVST2::GetModuleChannelFactor()
{
    int32_t cell = 1;
    const IntPtr answer = VendorCall(-5961, 0, &cell, 0.0f, 0);
    // A refused call or a count of 0 or less gives 1, so callers never get a factor of 0.
    return (answer > 0 && cell > 0) ? cell : 1;
}

int CQuorvelPluginVST2::PostModelEvent(int iIndex, const void* pEvent)
{
    // -1 keeps a plug-in without the extensions apart from a module that answered 0.
    return static_cast<int>(VendorCall(-5987, iIndex, const_cast<void*>(pEvent), 0.0f, -1));
}

std::string CQuorvelPluginVST2::GetBuildString()
{
    char buffer[256] = {};
    // The value argument tells the module how much room the buffer has.
    VendorCall(-5981, sizeof buffer, buffer, 0.0f, 0);
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

std::string CQuorvelPluginVST2::GetVersionString()
{
    if (m_pEffect == nullptr)
        return "N/A";
    // Uses the ordinary VST2 opcode, so plug-ins without the extensions give a version too.
    return Quorvel::VersionNumberToString(static_cast<int>(Dispatch(effGetVendorVersion)));
}

float CQuorvelPluginVST2::ToNormalizedValue(int iIndex, float fPlain)
{
    float cell = 0.0f;
    VendorCall(-5985, iIndex, &cell, fPlain, 0);
    return cell;
}

float CQuorvelPluginVST2::ToPlainValue(int iIndex, float fNormalized)
{
    float cell = 0.0f;
    VendorCall(-5984, iIndex, &cell, fNormalized, 0);
    return cell;
}

void CQuorvelPluginVST2::LoadModuleImpulseResponses(void* pA, void* pB, int iC)
{
    struct {
        void* a;
        void* b;
        int32_t c;
    } record{pA, pB, iC};
    VendorCall(-5977, 0, &record, 0.0f, 0);
}

void CQuorvelPluginVST2::SetCustomNames(const std::vector<std::string>& vNames)
{
    if (m_pEffect == nullptr || !m_bFrameworkExtensions)
        return;
    // The module gets writable pointers, so it works on copies, and whatever it writes there is
    // lost. The copies must not be resized once their addresses are taken.
    std::vector<std::string> copies(vNames);
    std::vector<char*> addresses;
    for (std::string& name : copies)
        addresses.push_back(name.data());
    std::vector<int32_t> sizes(vNames.size(), static_cast<int32_t>(vNames.size() + 1));
    struct {
        char** names;
        int32_t* sizes;
        int32_t count;
    } record{addresses.data(), sizes.data(), static_cast<int32_t>(vNames.size())};
    VendorCall(-5976, 0, &record, 0.0f, 0);
}

std::vector<std::string> CQuorvelPluginVST2::GetCustomNames()
{
    if (m_pEffect == nullptr || !m_bFrameworkExtensions)
        return {};
    std::vector<std::string> names;
    // The result is either empty or exactly two names. A null answer becomes an empty text, so the
    // second name does not move to the first place.
    for (IntPtr i = 0; i < 2; ++i) {
        const char* text = reinterpret_cast<const char*>(VendorCall(-5975, i, nullptr, 0.0f, 0));
        names.emplace_back(text != nullptr ? text : "");
    }
    return names;
}

bool CQuorvelPluginVST2::StateMatches(const std::string& sBytes, bool bFlag)
{
    return VendorCall(-5959, static_cast<IntPtr>(sBytes.size()), const_cast<char*>(sBytes.data()),
                      bFlag ? 1.0f : 0.0f, 0) != 0;
}

void CQuorvelPluginVST2::SendHubMessage(const Quorvel::Interface::Hub::Message& message)
{
    if (m_pEffect == nullptr || !m_bFrameworkExtensions)
        return;
    std::string bytes;
    // A message that does not serialise is dropped whole. The bytes are local, so the module has
    // to copy what it needs during the call.
    if (!message.SerializeToString(&bytes))
        return;
    VendorCall(-5978, static_cast<IntPtr>(bytes.size()), bytes.data(), 0.0f, 0);
}

bool CQuorvelPluginVST2::CalculateNativeDisplayData(float* pOut, const float* pIn, int iCount, int iMode,
                                                    const float* pParameterValues, float* pMakeupRatio)
{
    // Set before the checks, so the caller gets the ratio also when the answer is false.
    if (pMakeupRatio != nullptr)
        *pMakeupRatio = m_PageTable.auto_makeup;
    if (!m_bFrameworkExtensions || m_bRecognised)
        return false;
    struct {
        const float* in;
        float* out;
        int32_t count;
        int32_t mode;
        const float* parameterValues;
    } record{pIn, pOut, iCount, iMode, pParameterValues};
    return VendorCall(-5997, 0, &record, 0.0f, 0) != 0;
}

// --- State ---------------------------------------------------------------------

bool CQuorvelPluginVST2::ProgramsAreChunks()
{
    // Recognised plug-ins count as having no chunks even if their flag says otherwise, so GetState
    // gives nothing for them.
    if (m_pEffect == nullptr || m_bRecognised)
        return false;
    return (m_pEffect->flags & effFlagsProgramChunks) != 0;
}

bool CQuorvelPluginVST2::IsSynth() { return m_pEffect != nullptr && (m_pEffect->flags & effFlagsIsSynth) != 0; }

std::vector<uint8_t> CQuorvelPluginVST2::GetState()
{
    if (!ProgramsAreChunks())
        return {};
    void* data = nullptr;
    // Index 1 asks for the current program, not the whole bank. The memory stays the plug-in's
    // own, so it is copied out before any further call can change it.
    const IntPtr size = Dispatch(effGetChunk, 1, 0, &data);
    if (data == nullptr || size < 1 || size > kMaxChunkBytes)
        return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

void CQuorvelPluginVST2::SetState(const std::vector<uint8_t>& vBytes)
{
    // An empty state, which GetState also returns for a plug-in without chunks, is ignored and
    // does not reset anything.
    if (vBytes.empty() || m_pEffect == nullptr)
        return;
    std::vector<uint8_t> copy(vBytes);
    Dispatch(effSetChunk, 1, static_cast<IntPtr>(copy.size()), copy.data());
}

// --- Audio -----------------------------------------------------------------------

namespace {

// Gains are worked out for a piece of the block at a time, once for every
// channel, then applied channel by channel.
constexpr int kGainPiece = 64;

void ApplyGains(float** ppChannels, int iChannels, int offset, const float* gains, int count)
{
    for (int ch = 0; ch < iChannels; ++ch) {
        float* samples = ppChannels[ch] + offset;
        for (int s = 0; s < count; ++s)
            samples[s] *= gains[s];
    }
}

}  // namespace

void CQuorvelPluginVST2::ApplyTrim(float** ppChannels, int iChannels, int iFrames, float c,
                                   std::atomic<float>& state)
{
    // With a trim of practically 1 every gain below would be 1 as well, so the work is skipped.
    // The tolerance covers rounding in the stored factor.
    const float distance = std::fabs(c - 1.0f);
    if (distance < FLT_MIN || distance <= 2.0f * FLT_EPSILON * std::max(1.0f, std::fabs(c)) || iChannels <= 0)
        return;
    const float target = m_fBypassTarget.load(std::memory_order_relaxed);
    const float k = m_fSmoothing.load(std::memory_order_relaxed);
    // Every channel starts from the stored state, so all see the same gains.
    float d = state.load(std::memory_order_relaxed);
    float gains[kGainPiece];
    for (int done = 0; done < iFrames; done += kGainPiece) {
        // The last piece may be short: 150 frames run as 64, 64 and 22. The fixed array keeps the
        // audio path free of allocations.
        const int n = std::min(kGainPiece, iFrames - done);
        for (int s = 0; s < n; ++s) {
            // Blends between the trim at d = 0 and unity at d = 1, the bypassed state. With a trim
            // of 2 and d = 0.25 the gain is 0.75 * 2 + 0.25 = 1.75.
            gains[s] = (1.0f - d) * c + d;
            d += (target - d) * k;
        }
        ApplyGains(ppChannels, iChannels, done, gains, n);
    }
    state.store(d, std::memory_order_relaxed);
}

void CQuorvelPluginVST2::ApplyRamp(float** ppChannels, int iChannels, int iFrames, float& gainNow, float target)
{
    float m = gainNow;
    float gains[kGainPiece];
    for (int done = 0; done < iFrames; done += kGainPiece) {
        const int n = std::min(kGainPiece, iFrames - done);
        for (int s = 0; s < n; ++s) {
            // Each sample moves the gain by about 0.1 percent and stops exactly at the target:
            // from 1.0 to 1.002 it takes 1.001 and then 1.002. The steps multiply, so the gain has
            // to stay above 0; from 0 it could not rise again.
            if (m < target)
                m = std::min(m * 1.001f, target);
            else if (m > target)
                m = std::max(m * 0.99900097f, target);
            gains[s] = m;
        }
        ApplyGains(ppChannels, iChannels, done, gains, n);
    }
    gainNow = m;
}

void CQuorvelPluginVST2::ProcessChannels(float** ppInputs, int iInputs, float** ppOutputs, int iOutputs, int iFrames,
                                         float** ppDryOutputs)
{
    AEffect* effect = m_pEffect;
    if (effect == nullptr)
        return;
    // Has to come first: the trim and the ramp below change the input buffers in place, and the
    // dry signal must be taken before that.
    if (ppDryOutputs != nullptr)
        ProcessDryDelay(ppInputs, iInputs, iFrames, ppDryOutputs, iOutputs);
    ApplyTrim(ppInputs, iInputs, iFrames, m_PageTable.linear_gain_input, m_fInputBypass);
    const bool threshold = m_PageTable.external_threshold != 0.0f;  // a NaN counts as set
    if (threshold)
        ApplyRamp(ppInputs, iInputs, iFrames, m_fInputGainNow, m_fInputGainTarget.load(std::memory_order_relaxed));
    if (effect->processReplacing != nullptr)
        effect->processReplacing(effect, ppInputs, ppOutputs, iFrames);
    // The input ramp runs before the plug-in and this one after it, each with its own running
    // gain, so the two can move towards different targets.
    if (threshold)
        ApplyRamp(ppOutputs, iOutputs, iFrames, m_fOutputGainNow, m_fOutputGainTarget.load(std::memory_order_relaxed));
    ApplyTrim(ppOutputs, iOutputs, iFrames, m_PageTable.linear_gain_output, m_fOutputBypass);
}
