// Construction, the engine link, parameter setting by source, the engine
// responder, latency and default preset, and the settings-backed state.

#include "core/CQuorvelModelWithEngine.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "Quorvel.Data.ProcessState.pb.h"
#include "Quorvel.Interface.Hub.pb.h"

#include "core/Project.h"
#include "platform/CQuorvelOS.h"
#include "platform/QuorvelCommon.h"
#include "platform/settings/CQuorvelSettings.h"

// Stores each parameter value in a table for its source, passes host values on to the engine, and
// turns real changes into notifications and timer triggers. A user value is stored first and then
// comes back through the host path, which is the one that writes to the engine. When the relay
// says the calling thread must not do this follow-up work, only bits are posted, and they are
// delivered later under the instance lock. The engine is attached after construction, so its
// pointer is tested before use. Parameter locks, preset packs, the default preset and the loudness
// target are kept in the settings registry, where a missing key means nothing is read or written.
bool g_bStateSlotsEnabled = true;
// Matters here only when host-slot remapping is built in. The slot tables are sized from it, with
// a negative count taken as zero.
std::int32_t g_iHostSlotCount = kDefaultHostSlotCount;

namespace {

constexpr const char* kLockedPluginParametersKey = "LOCKED_PLUGIN_PARAMETERS";
constexpr const char* kLockedExtendedParametersKey = "LOCKED_EXTENDED_FEATURES_PARAMETERS";
constexpr const char* kAddedPacksKey = "ADDITIONAL_PRESET_PACKS_ADDED";
constexpr const char* kHiddenPacksKey = "ADDITIONAL_PRESET_PACKS_HIDDEN";
constexpr const char* kLufsTargetKey = "EXTENDED_FEATURES_OUTPUT_LUFS_TARGET";
constexpr const char* kRememberLocksKey = "REMEMBER_PARAMETER_LOCKS";
constexpr const char* kDisregardLocksKey = "DISREGARD_FROM_LOCKED_PARAMETERS_WHEN_COMPARING_PRESETS";
constexpr const char* kDefaultPresetKey = "DEFAULT_PRESET_UUID";
// A target of -14.0 is stored as -1400000 and divided back on reading, so at most five decimals
// survive.
constexpr float kLufsTargetScale = 100000.0f;
constexpr const char* kInternalChangeCounterName = "Internal Change Counter";

// The registry's record of a key, or null when the registry does not define
// it (its lookup then hands out a shared placeholder that must stay unwritten).
CQuorvelSetting* ProductSetting(CQuorvelSettings* pSettings, const std::string& sKey)
{
    // A missing registry gives the same answer as an undefined key, so callers need one test. A
    // non-null result also proves that the registry exists, which is why they call
    // SaveAllPreferences on it without testing again.
    if (pSettings == nullptr)
        return nullptr;
    CQuorvelSetting& setting = pSettings->GetProductSetting(sKey);
    return setting.m_sKey == sKey ? &setting : nullptr;
}

// The result is ascending and free of duplicates, because it is copied from a set in order.
std::vector<std::int32_t> ListOf(const std::set<std::int32_t>& set)
{
    return std::vector<std::int32_t>(set.begin(), set.end());
}

std::vector<std::string> ListOf(const std::set<std::string>& set)
{
    return std::vector<std::string>(set.begin(), set.end());
}

// The single engine's answers (it is no chain engine).
IQuorvelChainEngine& SingleEngineAnswers()
{
    // One object serves every model without a chain engine, and its answers are the interface's
    // own default implementations.
    static IQuorvelChainEngine s_Answers;
    return s_Answers;
}

// Serialises the read-toggle-write of the process-wide default preset.
std::mutex& DefaultPresetMutex()
{
    static std::mutex s_Mutex;
    return s_Mutex;
}

}  // namespace

// ------------------------------------------------------------ construction

CQuorvelModelWithEngine::CQuorvelModelWithEngine(PluginFormatSettings settings)
    : CQuorvelModel(settings)
{
    const std::int32_t iSlotCount = m_FormatSettings.m_iSlotCount;
    if (g_bStateSlotsEnabled && iSlotCount >= 1) {
        for (std::int32_t i = 0; i < iSlotCount; ++i) {
            // Only the current slot starts as visited. With three slots and slot 0 current, the
            // list becomes true, false, false, and each slot gets an empty record of its own.
            m_vbSlotVisited.push_back(i == m_iCurrentStateSlot);
            m_mapSlotSnapshots[i] = std::make_unique<SnapshotRecord>();
        }
    }
    // The callback keeps a bare pointer to this model, so the relay must not outlive it.
    // StopBackgroundWork and the destructor both drop the relay for that reason.
    m_upChangeRelay = std::make_unique<CQuorvelChangeRelay>(
        [this](std::uint32_t uChangeBits, std::uint32_t uTimerBits) { DeliverRelayed(uChangeBits, uTimerBits); });
}

CQuorvelModelWithEngine::~CQuorvelModelWithEngine()
{
    // Before anything its delivery touches is gone.
    m_upChangeRelay.reset();
}

void CQuorvelModelWithEngine::AttachEngine(CQuorvelEngine* pEngine)
{
    m_pEngine = pEngine;
    // The cast gives null for a null engine and for one that is not a chain engine. Both pointers
    // are set together, so Chain() never refers to an engine attached earlier.
    m_pChainEngine = dynamic_cast<IQuorvelChainEngine*>(pEngine);
    if (m_pEngine != nullptr)
        m_pEngine->SetResponder(this);
}

// Never yields a null reference, so callers can put chain questions without first asking which
// kind of engine is attached.
IQuorvelChainEngine& CQuorvelModelWithEngine::Chain() const
{
    return m_pChainEngine != nullptr ? *m_pChainEngine : SingleEngineAnswers();
}

bool CQuorvelModelWithEngine::IsEngineParameter(std::int32_t iIndex) const
{
    // A true result also guarantees a non-null engine pointer. Callers rely on this and use
    // m_pEngine right after the test.
    return m_pEngine != nullptr && iIndex >= 0 && iIndex < m_pEngine->GetParameterTotal(0);
}

// ------------------------------------------------- follow-ups and the relay

void CQuorvelModelWithEngine::FollowUpValueChange(std::uint32_t uChangeBits, std::uint32_t uTimerBits)
{
    if (m_upChangeRelay != nullptr && m_upChangeRelay->MustRelay()) {
        // The guards hold for the change, not for the later hand-over: an
        // undo step applied meanwhile neither swallows this change's trigger
        // nor lets one through that was blocked when it was made.
        if (!UndoSnapshotGateOpen())
            uTimerBits &= ~static_cast<std::uint32_t>(CQuorvelChangeRelay::kUndoSnapshotDue);
        if (!PresetModifiedGateOpen())
            uTimerBits &= ~static_cast<std::uint32_t>(CQuorvelChangeRelay::kPresetModifiedDue);
        // With both gates closed and no change kind, no bits are left and nothing is posted. For
        // example, a lone kUndoSnapshotDue with its gate closed ends here.
        if (uChangeBits != 0 || uTimerBits != 0)
            m_upChangeRelay->Post(uChangeBits, uTimerBits);
        return;
    }
    // On the direct path the timers also come before the notification, the same order that
    // DeliverRelayed keeps. Here all change kinds go out in one call instead of one call per bit.
    if (uTimerBits & CQuorvelChangeRelay::kUndoSnapshotDue)
        TriggerUndoSnapshot();
    if (uTimerBits & CQuorvelChangeRelay::kPresetModifiedDue)
        TriggerPresetModified();
    if (uChangeBits != 0)
        NotifyChange(uChangeBits);
}

void CQuorvelModelWithEngine::DeliverRelayed(std::uint32_t uChangeBits, std::uint32_t uTimerBits)
{
    // Main-queue work runs under the instance lock. The relay may have been
    // closed (the effect is closing) while this delivery waited for it.
    std::lock_guard lock(GetHandlerMutex());
    if (m_upChangeRelay == nullptr || !m_upChangeRelay->IsOpen())
        return;
    // Their guards were read when the changes were made.
    if (uTimerBits & CQuorvelChangeRelay::kUndoSnapshotDue)
        GetUndoSnapshotTimer().Trigger();
    if (uTimerBits & CQuorvelChangeRelay::kPresetModifiedDue)
        GetPresetModifiedTimer().Trigger();
    // Observers react to exact kinds: one notification per kind.
    for (std::uint32_t uBit = 1; uBit != 0; uBit <<= 1) {
        // Posted kinds may have been merged: 0x5 is delivered as 0x1 and then 0x4. The unsigned
        // shift turns 0x80000000 into 0, which ends the loop only after the highest kind has had
        // its turn.
        if (uChangeBits & uBit)
            NotifyChange(uBit);
    }
}

void CQuorvelModelWithEngine::StopBackgroundWork()
{
    // A delivery in flight reads the pointer: it ends before the pointer goes.
    if (m_upChangeRelay != nullptr)
        m_upChangeRelay->Stop();
    // From here on FollowUpValueChange finds no relay and does its work directly. The base class
    // stops its own work last, when relayed deliveries can no longer call into it.
    m_upChangeRelay.reset();
    CQuorvelModel::StopBackgroundWork();
}

void CQuorvelModelWithEngine::CollectRelayedChanges()
{
    if (m_upChangeRelay == nullptr)
        return;
    // Opening has to come first, because DeliverRelayed drops whatever reaches it while the relay
    // is not open.
    m_upChangeRelay->Open();
    m_upChangeRelay->Collect();
}

void CQuorvelModelWithEngine::CloseChangeRelay()
{
    // The relay object stays in place, unlike in StopBackgroundWork, so CollectRelayedChanges can
    // open it again. A delivery that arrives in between is dropped.
    if (m_upChangeRelay != nullptr)
        m_upChangeRelay->Close();
}

// ------------------------------------------------ parameter setting by source

void CQuorvelModelWithEngine::SetParameterValue(std::int32_t iIndex, std::int32_t iSource, float fValue)
{
    // Both numbers index the value tables directly, so a wrong index or source must end here.
    if (!IsParameterIndex(iIndex) || !IsSource(iSource))
        return;
    // The new value is stored whatever its distance from the old one. The comparison further down
    // only decides whether anybody is told.
    const float fOld = m_vvSourceValues[iSource][iIndex].Exchange(fValue);
    // The user moved a parameter the host cannot see (a NaN is never equal).
    const bool bUnseen =
        kHostSlotRemapping && iSource == kSourceUser && fOld != fValue && ParameterToHostSlot(iIndex) == -1;
    if (MovedBy(fOld, fValue, kValueChange)) {
        std::uint32_t uTimers = 0;
        // The internal change counter starts neither timer. For other parameters a user value
        // starts the undo timer and any other source starts the preset-modified timer. A user move
        // that comes back through the host path therefore normally triggers both, one on each
        // pass.
        if (iIndex != m_iInternalChangeCounterIndex)
            uTimers =
                iSource == kSourceUser ? CQuorvelChangeRelay::kUndoSnapshotDue : CQuorvelChangeRelay::kPresetModifiedDue;
        FollowUpValueChange(QuorvelChange::kParameters, uTimers);
        // The user's own move is not echoed. It is echoed when the same value arrives again as a
        // host value and counts as a change there.
        if (iSource != kSourceUser)
            PostGuiParameterMessage(iIndex, fValue);
    }
    if (bUnseen)
        FollowUpValueChange(QuorvelChange::kParameterRemap, 0);
}

bool CQuorvelModelWithEngine::PostGuiParameterMessage(std::int32_t iIndex, float fValue)
{
    if (!kGuiEcho)
        return false;
    // Off the main queue (a host's audio thread) nothing may allocate: the
    // echo goes as the ring's plain record of index and value.
    if (m_upChangeRelay != nullptr && m_upChangeRelay->MustRelay()) {
        HubMessage record(Quorvel::ModelHub::ParamSet{iIndex, fValue});
        return PostOrDispatch(&record, 0);
    }
    // Reached when there is no relay or the relay is not needed for this thread, so building a
    // message on the heap is allowed here.
    auto upParameter = std::make_unique<Quorvel::Data::ProcessState::Parameter>();
    upParameter->set_index(iIndex);
    upParameter->set_value(fValue);
    upParameter->set_name("GUI");
    HubMessage message(std::unique_ptr<google::protobuf::Message>(std::move(upParameter)));
    return PostOrDispatch(&message, 0);
}

// Every value is stored under its source, but only two sources go further. A host value is written
// to the engine and the current program. A user value re-enters this method once as a host value,
// either through AutomateParameter or directly. Companion and engine values end after being
// stored. If the user asks for -1 and the default is 0.3, the user list, the host list and the
// engine all receive 0.3.
void CQuorvelModelWithEngine::SetParameterBySource(std::int32_t iIndex, std::int32_t iSource, float fValue)
{
    // A request for the default is resolved first, so that the user's value
    // list holds the default too and not the request's marker.
    if (iSource == kSourceUser && fValue < -0.5f)
        fValue = IsParameterIndex(iIndex) ? m_vDefaultValues[iIndex] : -1.0f;

    // Qualified: the effect routes SetParameterValue back here.
    CQuorvelModelWithEngine::SetParameterValue(iIndex, iSource, fValue);
    // An index outside the model changes nothing and goes no further.
    if (!IsParameterIndex(iIndex))
        return;

    if (iSource == kSourceHost) {
        const bool bHeld = m_pProject != nullptr && m_pProject->HoldsParameter(iIndex);
        if (!IsEngineParameter(iIndex))
            return;
        // While the project holds the parameter, a host value this close to the engine's own is
        // not written again. The host value list has already taken it, but the engine and the
        // program table stay as they are.
        if (bHeld && std::fabs(fValue - m_pEngine->GetParameterValue(iIndex)) < kHeldValueTolerance)
            return;
        m_pEngine->SetParameter(iIndex, 0, fValue);
        const std::int32_t iProgram = GetHostProgram();
        // The current program keeps the value too. The real table sizes are tested as well as the
        // program count, so a program or parameter without a table entry is skipped and not
        // written out of bounds.
        if (m_iProgramCount > 0 && IsProgramIndex(iProgram) &&
            iProgram < static_cast<std::int32_t>(m_vvProgramValues.size()) &&
            iIndex < static_cast<std::int32_t>(m_vvProgramValues[iProgram].size())) {
            const float fOld = m_vvProgramValues[iProgram][iIndex].Exchange(fValue);
            if (MovedBy(fOld, fValue, kValueChange))
                FollowUpValueChange(QuorvelChange::kPrograms, 0);
        }
        // Custom parameters also raise the sub-plug-in kind, whether or not the value moved. Where
        // the relay is required, the bit is posted so that no observer runs on this thread.
        if (Chain().IsCustomParameter(iIndex)) {
            if (m_upChangeRelay != nullptr && m_upChangeRelay->MustRelay())
                m_upChangeRelay->Post(QuorvelChange::kSubPluginSlots, 0);
            else
                NotifyIfReady(QuorvelChange::kSubPluginSlots);
        }
        return;
    }
    if (iSource != kSourceUser)
        return;
    // The host is told by its own index; a parameter without one is set directly.
    const std::int32_t iHostIndex = ParameterToHostSlot(iIndex);
    // Without remapping the host index equals the parameter index, so the engine tests decide.
    // AutomateParameter ends in the host branch above, which does the engine write, so nothing
    // more is needed here.
    if (iHostIndex != -1 && IsEngineParameter(iIndex) && m_pEngine->CheckParameterAutomatable(iIndex)) {
        AutomateParameter(iHostIndex, fValue);
        return;
    }
    // Parameters the host cannot automate take the host branch without the automation call. The
    // parameter kind is then raised even if the value did not move.
    SetParameterBySource(iIndex, kSourceHost, fValue);
    if (m_upChangeRelay != nullptr && m_upChangeRelay->MustRelay())
        m_upChangeRelay->Post(QuorvelChange::kParameters, 0);
    else
        NotifyIfReady(QuorvelChange::kParameters);
}

float CQuorvelModelWithEngine::GetHostParameter(std::int32_t iIndex) const
{
    // Reads the host's value list and not the engine. The answer -1.0 marks an index outside the
    // model.
    return IsParameterIndex(iIndex) ? m_vvSourceValues[kSourceHost][iIndex] : -1.0f;
}

void CQuorvelModelWithEngine::SetHostSlotValue(std::int32_t iHostIndex, float fValue)
{
    // An unknown slot maps to -1, which SetParameterBySource ignores, so no range test is needed
    // here.
    SetParameterBySource(HostSlotToParameter(iHostIndex), kSourceHost, fValue);
}

float CQuorvelModelWithEngine::GetHostSlotValue(std::int32_t iHostIndex)
{
    return GetHostParameter(HostSlotToParameter(iHostIndex));
}

void CQuorvelModelWithEngine::AutomateParameter(std::int32_t iHostIndex, float fValue)
{
    // At this level no host is informed. The value simply enters as if the host had sent it.
    SetHostSlotValue(iHostIndex, fValue);
}

void CQuorvelModelWithEngine::NotifyIfReady(std::uint32_t uBits)
{
    NotifyChange(uBits);
}

std::int32_t CQuorvelModelWithEngine::GetHostProgram() const
{
    return m_iCurrentProgram;
}

void CQuorvelModelWithEngine::SetSmoothBypass(bool bOn)
{
    if (m_pEngine == nullptr)
        return;
    // The old state has to be read before the setter runs, otherwise the comparison would always
    // find them equal.
    const bool bChanged = m_pEngine->IsSmoothBypass() != bOn;
    m_pEngine->SetSmoothBypass(bOn);
    // The stored value is inverted: bypass on is 0.0 and off is 1.0. It is written even when the
    // state did not change, which keeps it in step with the engine.
    if (m_FormatSettings.m_bMultiEngine)
        CQuorvelModel::SetExtValue(15, false, bOn ? 0.0f : 1.0f);
    if (!bChanged)
        return;
    NotifyChange(QuorvelChange::kSmoothBypass);
    TriggerUndoSnapshot();
    TriggerPresetModified();
}

bool CQuorvelModelWithEngine::IsSmoothBypass()
{
    return m_pEngine != nullptr && m_pEngine->IsSmoothBypass();
}

void CQuorvelModelWithEngine::SetModelOff(bool bOff)
{
    if (m_pEngine != nullptr)
        m_pEngine->SetModelOff(bOff);
}

void CQuorvelModelWithEngine::ResetEngine()
{
    if (m_pEngine != nullptr)
        m_pEngine->Reset();
}

void CQuorvelModelWithEngine::NotifyParameterSetChanged()
{
    NotifyChange(QuorvelChange::kParameterSet);
}

bool CQuorvelModelWithEngine::QueueEngineParameterEvent(std::int32_t iIndex, float fValue)
{
    return m_pEngine != nullptr && m_pEngine->QueueParameterEvent(iIndex, fValue);
}

std::int32_t CQuorvelModelWithEngine::PushParameterEvent(std::int32_t iFirst, std::int64_t iSecond, float fThird)
{
    return m_pEngine != nullptr ? m_pEngine->PostModelEvent(iFirst, iSecond, fThird) : -1;
}

// ------------------------------------------------------ host-slot remapping
// The build switch is off in every module: the host sees the model's own
// parameters, and the lists stay empty.

void CQuorvelModelWithEngine::SetProgramCount(std::int32_t iCount)
{
    CQuorvelModel::SetProgramCount(iCount);
    if (!kHostSlotRemapping)
        return;
    // The lists must have their size before SaveHostSlotsForAllPrograms runs, because that method
    // fills existing entries and adds none. A negative count leaves no lists.
    m_vvProgramHostSlots.resize(static_cast<std::size_t>(std::max(0, iCount)));
    for (auto& vSlots : m_vvProgramHostSlots)
        vSlots.resize(static_cast<std::size_t>(std::max(0, g_iHostSlotCount)), -1);
    SaveHostSlotsForAllPrograms();
}

std::int32_t CQuorvelModelWithEngine::GetHostParameterCount()
{
    return kHostSlotRemapping ? g_iHostSlotCount : m_iParameterCount;
}

std::int32_t CQuorvelModelWithEngine::ParameterToHostSlot(std::int32_t iIndex)
{
    if (!kHostSlotRemapping)
        return iIndex;
    // The answer -1 covers both an index outside the table and a parameter that no slot shows at
    // present.
    return iIndex >= 0 && iIndex < static_cast<std::int32_t>(m_vParameterToHostSlot.size())
               ? m_vParameterToHostSlot[iIndex]
               : -1;
}

std::int32_t CQuorvelModelWithEngine::HostSlotToParameter(std::int32_t iSlot)
{
    if (!kHostSlotRemapping)
        return iSlot;
    if (iSlot < 0 || iSlot >= static_cast<std::int32_t>(m_vPublishedHostSlots.size()))
        return -1;
    // Reads the atomic copy and not m_vHostSlotToParameter, so another thread can ask while the
    // map is being rebuilt. Relaxed order is enough for single entries, but a reader may see some
    // slots already new and others still old.
    return m_vPublishedHostSlots[static_cast<std::size_t>(iSlot)].load(std::memory_order_relaxed);
}

void CQuorvelModelWithEngine::PublishHostSlots()
{
    // Has to follow every edit of m_vHostSlotToParameter, since HostSlotToParameter keeps giving
    // the old answers until then. The shorter length limits the copy because the atomic list is
    // never resized here.
    const std::size_t n = std::min(m_vPublishedHostSlots.size(), m_vHostSlotToParameter.size());
    for (std::size_t h = 0; h < n; ++h)
        m_vPublishedHostSlots[h].store(m_vHostSlotToParameter[h], std::memory_order_relaxed);
}

std::int32_t CQuorvelModelWithEngine::GetProgramHostSlot(std::int32_t iProgram, std::int32_t iSlot)
{
    if (iProgram < 0 || iProgram >= static_cast<std::int32_t>(m_vvProgramHostSlots.size()))
        return -1;
    // The entries are parameter indexes, listed by slot. An empty entry and a slot beyond the list
    // both read as -1.
    const auto& vSlots = m_vvProgramHostSlots[iProgram];
    return iSlot >= 0 && iSlot < static_cast<std::int32_t>(vSlots.size()) ? vSlots[iSlot] : -1;
}

void CQuorvelModelWithEngine::SetParameterHostSlot(std::int32_t iIndex, std::int32_t iSlot)
{
    // An index of -1 is ignored, so callers can pass the content of an empty slot without testing
    // it.
    if (iIndex >= 0 && iIndex < static_cast<std::int32_t>(m_vParameterToHostSlot.size()))
        m_vParameterToHostSlot[iIndex] = iSlot;
}

void CQuorvelModelWithEngine::AssignHostSlot(std::int32_t iSlot, std::int32_t iIndex)
{
    if (!kHostSlotRemapping || !IsHostSlot(iSlot) || iIndex < 0 ||
        iIndex >= static_cast<std::int32_t>(m_vParameterToHostSlot.size()))
        return;
    // The old occupant is released before the new one is entered. If slot 2 shows 7 and receives
    // 9, then 7 maps to -1 and 9 maps to 2. Assigning 7 again also ends correctly, because the
    // last write restores its slot.
    SetParameterHostSlot(m_vHostSlotToParameter[iSlot], -1);
    m_vHostSlotToParameter[iSlot] = iIndex;
    m_vParameterToHostSlot[iIndex] = iSlot;
    PublishHostSlots();
}

void CQuorvelModelWithEngine::SetProgramHostSlot(std::int32_t iProgram, std::int32_t iSlot, std::int32_t iIndex)
{
    if (!kHostSlotRemapping || iProgram < 0 || iProgram >= static_cast<std::int32_t>(m_vvProgramHostSlots.size()))
        return;
    // Changes the saved list only. The slots in use stay as they are until ApplyProgramHostSlots
    // runs, and that is also where an index the model lacks is turned into -1.
    auto& vSlots = m_vvProgramHostSlots[iProgram];
    if (iSlot >= 0 && iSlot < static_cast<std::int32_t>(vSlots.size()))
        vSlots[iSlot] = iIndex;
}

void CQuorvelModelWithEngine::ApplyHostSlotMap()
{
    if (!kHostSlotRemapping)
        return;
    // Cleared first, because the loop below writes only parameters that have a slot. The others
    // would otherwise keep a slot they no longer own.
    std::fill(m_vParameterToHostSlot.begin(), m_vParameterToHostSlot.end(), -1);
    m_vHostSlotToParameter = m_vBaseHostSlots;
    for (std::int32_t h = 0; h < static_cast<std::int32_t>(m_vHostSlotToParameter.size()); ++h)
        SetParameterHostSlot(m_vHostSlotToParameter[h], h);
    PublishHostSlots();
}

void CQuorvelModelWithEngine::ApplyProgramHostSlots(std::int32_t iProgram)
{
    if (!kHostSlotRemapping || iProgram < 0 || iProgram >= static_cast<std::int32_t>(m_vvProgramHostSlots.size()))
        return;
    // Both directions are rebuilt from the program's list. If the list names one parameter in two
    // slots, both slots show it, but the parameter maps back to the later one.
    std::fill(m_vParameterToHostSlot.begin(), m_vParameterToHostSlot.end(), -1);
    for (std::int32_t h = 0; h < static_cast<std::int32_t>(m_vHostSlotToParameter.size()); ++h) {
        // A saved parameter the model does not have shows nothing.
        std::int32_t iIndex = GetProgramHostSlot(iProgram, h);
        if (iIndex < 0 || iIndex >= static_cast<std::int32_t>(m_vParameterToHostSlot.size()))
            iIndex = -1;
        m_vHostSlotToParameter[static_cast<std::size_t>(h)] = iIndex;
        SetParameterHostSlot(iIndex, h);
    }
    PublishHostSlots();
}

void CQuorvelModelWithEngine::SaveHostSlotsForAllPrograms()
{
    // The base map is what gets copied, so slots lent out by RebuildHostSlotMap do not enter the
    // program lists.
    if (!kHostSlotRemapping)
        return;
    // Each list keeps its host-slot count of entries.
    for (auto& vSlots : m_vvProgramHostSlots)
        std::copy_n(m_vBaseHostSlots.begin(), std::min(vSlots.size(), m_vBaseHostSlots.size()), vSlots.begin());
}

void CQuorvelModelWithEngine::RebuildHostSlotMap()
{
    if (!kHostSlotRemapping || m_pEngine == nullptr)
        return;
    // Slots are returned before any are lent, so a slot freed in the first pass can be used in the
    // second. Say slot 0 belongs to parameter 0 and shows 5, and only 7 is active and lacks a
    // slot. The first pass puts 0 back. The second then maps 0 to -1 and lets slot 0 show 7.
    const std::vector<std::int32_t> vActive = Chain().RefreshActiveParameters();
    const auto IsActive = [&vActive](std::int32_t iIndex) {
        return std::find(vActive.begin(), vActive.end(), iIndex) != vActive.end();
    };
    const std::int32_t iSlots = static_cast<std::int32_t>(std::min(m_vHostSlotToParameter.size(), m_vBaseHostSlots.size()));

    // Slots lent to parameters that are no longer active go back to their own.
    for (std::int32_t h = 0; h < iSlots; ++h) {
        const std::int32_t iShown = m_vHostSlotToParameter[h];
        const std::int32_t iBase = m_vBaseHostSlots[h];
        // A slot that shows its own parameter needs no return, and one lent to a parameter that is
        // still active keeps it, so the host sees no needless move.
        if (iShown == iBase || IsActive(iShown))
            continue;
        SetParameterHostSlot(iShown, -1);
        m_vHostSlotToParameter[h] = iBase;
        SetParameterHostSlot(iBase, h);
    }

    // Active parameters without a slot borrow the first slot that shows its
    // own parameter; the change counter takes the last one.
    for (const std::int32_t iIndex : vActive) {
        // Skips parameters outside the table, those that already have a slot and those the engine
        // does not let the host automate.
        if (iIndex < 0 || iIndex >= static_cast<std::int32_t>(m_vParameterToHostSlot.size()) ||
            m_vParameterToHostSlot[iIndex] != -1 || !m_pEngine->CheckParameterAutomatable(iIndex))
            continue;
        const bool bFromTheEnd = m_pEngine->GetParameterName(iIndex, 1000) == kInternalChangeCounterName;
        std::int32_t iFree = -1;
        for (std::int32_t k = 0; k < iSlots && iFree == -1; ++k) {
            // With four slots the change counter tries 3, 2, 1, 0 and the others try 0, 1, 2, 3.
            const std::int32_t h = bFromTheEnd ? iSlots - 1 - k : k;
            // An unused slot holds -1 in both lists, so it counts as free as well.
            if (m_vHostSlotToParameter[h] == m_vBaseHostSlots[h])
                iFree = h;
        }
        // With every slot lent out the parameter stays at -1, and SetParameterBySource then sets
        // it without going through the host.
        if (iFree == -1)
            continue;
        SetParameterHostSlot(m_vBaseHostSlots[iFree], -1);
        m_vHostSlotToParameter[iFree] = iIndex;
        m_vParameterToHostSlot[iIndex] = iFree;
    }
    PublishHostSlots();
}

void CQuorvelModelWithEngine::SetUpHostSlots()
{
    if (!kHostSlotRemapping || m_pEngine == nullptr)
        return;
    const std::int32_t iVisible = std::max(0, m_pEngine->GetNumParameters());
    const std::size_t uSlots = static_cast<std::size_t>(std::max(0, g_iHostSlotCount));
    // Resizing fills only new entries with -1. Entries from an earlier call survive until the loop
    // below writes them again.
    m_vBaseHostSlots.resize(uSlots, -1);
    m_vHostSlotToParameter.resize(uSlots, -1);
    m_vParameterToHostSlot.resize(static_cast<std::size_t>(iVisible), -1);
    // Sized here only, before the host processes.
    if (m_vPublishedHostSlots.size() != uSlots)
        m_vPublishedHostSlots = std::vector<std::atomic<std::int32_t>>(uSlots);

    // The k-th parameter named "Assignable ..." goes to slot k - 1.
    static constexpr std::string_view kAssignablePrefix = "Assignable ";
    // Kept outside the slot loop so that each search resumes after the last match. For the names
    // "Gain", "Assignable 1", "Mix", "Assignable 2", slot 0 gets parameter 1 and slot 1 gets
    // parameter 3. The next search finds nothing and ends the loop.
    std::int32_t p = 0;
    for (std::int32_t h = 0; h < g_iHostSlotCount && h < static_cast<std::int32_t>(uSlots); ++h) {
        for (; p < iVisible; ++p) {
            if (m_pEngine->GetParameterName(p, 1000).starts_with(kAssignablePrefix))
                break;
        }
        if (p >= iVisible)
            break;
        m_vBaseHostSlots[h] = p;
        m_vHostSlotToParameter[h] = p;
        m_vParameterToHostSlot[p] = h;
        ++p;
    }
    // Must come last, since it also publishes the map. Newly created atomic entries read 0, a
    // valid parameter index, until then.
    RebuildHostSlotMap();
}

// ------------------------------------------------------------ engine responder

void CQuorvelModelWithEngine::OnSubPluginParameterChanged(std::int32_t iIndex, float fValue)
{
    CQuorvelOS os;
    // Runs before the edit begins, so that a parameter that has just become active can have its
    // host slot by then.
    RebuildHostSlotMap();
    BeginParameterEdit(iIndex);
    SetParameterValue(iIndex, kSourceUser, fValue);  // through the operation table: the effect's road
    // While the default preset loads, the host list takes the value too, so the user and host
    // lists agree afterwards.
    if (m_bLoadingDefaultPreset)
        SetParameterValue(iIndex, kSourceHost, fValue);
    EndParameterEdit(iIndex);
}

std::int32_t CQuorvelModelWithEngine::PostSubPluginMessage(std::int32_t iHandle, const void* pBytes,
                                                           std::int32_t iLength)
{
    if (m_pEngine == nullptr)
        return -1;
    const std::int32_t iSlot = FindSubPluginSlot(iHandle);
    auto upMessage = std::make_unique<Quorvel::Interface::Hub::Message>();
    // The pointer and length are tested before parsing. Bytes that do not form a message are
    // answered with -1 and nothing is posted.
    if (iLength <= 0 || pBytes == nullptr || !upMessage->ParseFromArray(pBytes, iLength))
        return -1;
    // Replaces any index the sender put in the message with the slot found from its handle.
    upMessage->set_sub_plugin_index(static_cast<std::uint32_t>(iSlot));
    std::int32_t iMode = 0;
    // Mode 1 is used only when an owner exists and its engine is not loading. Without an owner, or
    // during loading, the mode stays 0.
    if (CQuorvelModel* pOwner = GetOwner())
        iMode = pOwner->IsEngineLoading() ? 0 : 1;
    HubMessage message(std::unique_ptr<google::protobuf::Message>(std::move(upMessage)));
    PostOrDispatch(&message, iMode);
    // Zero means that the bytes were parsed and handed over. The result of the posting itself is
    // not reported.
    return 0;
}

bool CQuorvelModelWithEngine::PostHubMessage(HubMessage* pMessage, std::int32_t iMode)
{
    return PostOrDispatch(pMessage, iMode);
}

bool CQuorvelModelWithEngine::PostOwnedHubMessage(std::unique_ptr<google::protobuf::Message> pMessage)
{
    if (!pMessage)
        return false;
    HubMessage message(std::move(pMessage));
    return PostHubMessage(&message, 0);
}

std::int32_t CQuorvelModelWithEngine::FindSubPluginSlot(std::int32_t iHandle)
{
    return m_pEngine != nullptr ? Chain().FindSubPluginSlot(iHandle) : -1;
}

float CQuorvelModelWithEngine::ForwardSubPluginValueChange(std::int32_t iHandle, std::int32_t iParameterId,
                                                           float fValue)
{
    return m_pEngine != nullptr ? Chain().ForwardSubPluginValueChange(iHandle, iParameterId, fValue) : 0.0f;
}

// ------------------------------------------------- latency and default preset

void CQuorvelModelWithEngine::UpdateLatency()
{
    if (m_pEngine != nullptr)
        m_pEngine->UpdateLatency();
}

std::string CQuorvelModelWithEngine::GetDefaultPresetUuid()
{
    return GetDefaultPresetUUID();
}

void CQuorvelModelWithEngine::SetDefaultPreset(const std::string& sUuid)
{
    std::string sDefault;
    {
        // Read, toggle and write as one step: other instances share the value.
        std::lock_guard lock(DefaultPresetMutex());
        // The stored value is read inside the lock, so the toggle starts from what another
        // instance may have just written. Without a registry record the model's own answer is used
        // and the result is not saved.
        CQuorvelSetting* pSetting = ProductSetting(m_pSettings, kDefaultPresetKey);
        const std::string sStored = pSetting != nullptr ? pSetting->GetString() : GetDefaultPresetUUID();
        sDefault = ToggleDefaultPresetUUID(sStored, sUuid);
        if (pSetting != nullptr) {
            pSetting->SetString(sDefault);
            m_pSettings->SaveAllPreferences();
        }
    }
    if (sDefault.empty()) {
        // No user default any more: the factory values are the defaults again.
        if (m_pEngine != nullptr) {
            const std::int32_t iCount = m_pEngine->GetNumParameters();
            for (std::int32_t i = 0; i < iCount; ++i) {
                const float fDefault = m_pEngine->GetParameterDefault(i);
                // The engine may report more parameters than the model or its default list holds,
                // so both limits are tested.
                if (IsParameterIndex(i) && i < static_cast<std::int32_t>(m_vDefaultValues.size()))
                    m_vDefaultValues[i] = fDefault;
            }
        }
        if (m_FormatSettings.m_bMultiEngine) {
            // At most the first 20 extended defaults are reset. With 12 factory values, existing
            // entries 12 to 19 become -1.0.
            for (std::size_t i = 0; i < 20 && i < m_vecExtDefaults.size(); ++i)
                m_vecExtDefaults[i] = i < m_vecExtFactoryValues.size() ? m_vecExtFactoryValues[i] : -1.0f;
        }
        if (g_bStateSlotsEnabled && m_pInitialSnapshot != nullptr) {
            // Converted once and loaded into each unvisited slot. Slots that were already visited
            // keep their content.
            const Quorvel::Data::Snapshot::Snapshot initial = SnapshotToMessage(*m_pInitialSnapshot);
            for (std::int32_t i = 0; i < m_FormatSettings.m_iSlotCount; ++i) {
                if (IsStateSlotUnvisited(i))
                    LoadSlotSnapshotFromMessage(initial, i);
            }
        }
    }
    // Set before the notification, so that an observer reacting to the preset request already
    // finds the new number. This happens whether a default was set or removed.
    m_iPresetRequest = 31;
    NotifyChange(QuorvelChange::kPresetRequest);
}

// ------------------------------------------ settings-backed locks and packs

void CQuorvelModelWithEngine::SaveLockedPluginParameters()
{
    // A companion host leaves the stored locks alone, and ReadLockedParameterSettings skips them
    // under the same condition.
    if (IsCompanionHost())
        return;
    if (CQuorvelSetting* pSetting = ProductSetting(m_pSettings, kLockedPluginParametersKey)) {
        pSetting->SetIntList(ListOf(m_setLockedParameters));
        m_pSettings->SaveAllPreferences();
    }
}

void CQuorvelModelWithEngine::SaveLockedExtendedParameters()
{
    if (!m_FormatSettings.m_bMultiEngine || IsCompanionHost())
        return;
    if (CQuorvelSetting* pSetting = ProductSetting(m_pSettings, kLockedExtendedParametersKey)) {
        pSetting->SetIntList(ListOf(m_setLockedExtendedFeatures));
        m_pSettings->SaveAllPreferences();
    }
}

bool CQuorvelModelWithEngine::SaveAddedPresetPacks()
{
    return SaveTextList(kAddedPacksKey, ListOf(QuorvelPresetPacks::Added()));
}

bool CQuorvelModelWithEngine::SaveHiddenPresetPacks()
{
    return SaveTextList(kHiddenPacksKey, ListOf(QuorvelPresetPacks::Hidden()));
}

bool CQuorvelModelWithEngine::SaveTextList(const char* szKey, const std::vector<std::string>& vList)
{
    CQuorvelSetting* pSetting = ProductSetting(m_pSettings, szKey);
    // False means that nothing was written because the key is undefined or there is no registry.
    // Otherwise the answer is that of the save itself.
    if (pSetting == nullptr)
        return false;
    pSetting->SetStringList(vList);
    return m_pSettings->SaveAllPreferences();
}

bool CQuorvelModelWithEngine::IsDisregardingLockedParametersWhenComparing()
{
    if (m_pSettings == nullptr)
        return CQuorvelModel::IsDisregardingLockedParametersWhenComparing();
    // This is a global setting and is only read, so it does not go through ProductSetting and its
    // key check.
    return m_pSettings->GetGlobalSetting(kDisregardLocksKey).GetBool();
}

void CQuorvelModelWithEngine::SetOutputLufsTarget(float fValue, bool bPersist)
{
    if (!m_FormatSettings.m_bMultiEngine)
        return;
    // The setting keeps the value x 100000 as a 32-bit integer: a value that
    // could not be written back (no number, or too large) is refused.
    const float fScaled = fValue * kLufsTargetScale;
    // The limits are those of a 32-bit integer, which puts the largest target just below 21474.84.
    // The test is written as a negation because every comparison with NaN is false.
    if (!(fScaled < 2147483648.0f && fScaled >= -2147483648.0f))  // NaN fails too
        return;
    if (DiffersBeyondRounding(m_fOutputLufsTarget, fValue))
        NotifyChange(QuorvelChange::kLoudnessTarget);
    m_fOutputLufsTarget = fValue;
    if (!bPersist)
        return;
    if (CQuorvelSetting* pSetting = ProductSetting(m_pSettings, kLufsTargetKey)) {
        // The cast drops any fraction left after scaling. It cannot overflow, because the range
        // test above has already refused larger values.
        pSetting->SetInt(static_cast<std::int32_t>(m_fOutputLufsTarget * kLufsTargetScale));
        m_pSettings->SaveAllPreferences();
    }
}

std::vector<std::int32_t> CQuorvelModelWithEngine::GetIntList(std::int32_t iKey)
{
    // Asking for an unknown key creates an empty list under it, and GetIntListMap then includes
    // that key. The caller gets a copy, so edits have to come back through SetIntList.
    return m_mapIntLists[iKey];
}

std::map<std::int32_t, std::vector<std::int32_t>> CQuorvelModelWithEngine::GetIntListMap()
{
    return m_mapIntLists;
}

void CQuorvelModelWithEngine::SetIntList(std::int32_t iKey, const std::vector<std::int32_t>& vList)
{
    m_mapIntLists[iKey] = vList;
}

// ------------------------------------------------------------ settings readers

float CQuorvelModelWithEngine::ReadOutputLufsTarget()
{
    // Without a registry record the current target stays and is returned. Loading a stored value
    // sends no notification, unlike SetOutputLufsTarget.
    if (CQuorvelSetting* pSetting = ProductSetting(m_pSettings, kLufsTargetKey))
        m_fOutputLufsTarget = static_cast<float>(pSetting->GetInt()) / kLufsTargetScale;
    return m_fOutputLufsTarget;
}

void CQuorvelModelWithEngine::ReadLockedParameterSettings()
{
    CQuorvelSetting* pRemember = ProductSetting(m_pSettings, kRememberLocksKey);
    // Stored locks are restored only when remembering is switched on, and an undefined key counts
    // as off. The save methods do not look at this switch, so the stored lists can be newer than
    // the last restore.
    if (pRemember == nullptr || !pRemember->GetBool() || IsCompanionHost())
        return;
    if (CQuorvelSetting* pLocked = ProductSetting(m_pSettings, kLockedPluginParametersKey)) {
        const std::vector<std::int32_t> vList = pLocked->GetIntList();
        // The stored list replaces the current locks and is not merged with them. If its key is
        // undefined, the locks stay as they are.
        m_setLockedParameters = IndexSet(vList.begin(), vList.end());
    }
    if (!m_FormatSettings.m_bMultiEngine)
        return;
    if (CQuorvelSetting* pLocked = ProductSetting(m_pSettings, kLockedExtendedParametersKey)) {
        const std::vector<std::int32_t> vList = pLocked->GetIntList();
        m_setLockedExtendedFeatures = IndexSet(vList.begin(), vList.end());
    }
}

void CQuorvelModelWithEngine::ReadPresetPackSettings()
{
    CQuorvelSetting* pAdded = ProductSetting(m_pSettings, kAddedPacksKey);
    CQuorvelSetting* pHidden = ProductSetting(m_pSettings, kHiddenPacksKey);
    // Both lists are passed in one call, and a missing key gives an empty list. The choices are
    // held by QuorvelPresetPacks and not by this model.
    QuorvelPresetPacks::LoadChoices(pAdded != nullptr ? pAdded->GetStringList() : std::vector<std::string>(),
                                    pHidden != nullptr ? pHidden->GetStringList() : std::vector<std::string>());
}
