// Construction, change notification, the hub's wake, parameters, programs and
// locks of the model.

#include "core/CQuorvelModel.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>

#include "core/HubMux.h"
#include "core/HubWake.h"
#include "core/Project.h"
#include "platform/QuorvelAsyncService.h"

namespace {


// Passed to MovedBy when a parameter or program value is set. It decides whether the change is
// announced, not whether the value is stored.
constexpr float kValueChange = 1e-6f;
// SetParameterName compares names with this one exactly; the parameter that gets it becomes the
// one NotifyChange moves.
constexpr const char* kChangeCounterName = "Internal Change Counter";

}  // namespace

// Both timer callbacks capture this and run later, so the timers have to be stopped before the
// members they use are gone; StopBackgroundWork does that.
CQuorvelModel::CQuorvelModel(PluginFormatSettings settings)
    : CQuorvelModelHub(this, 512),
      m_PresetModifiedTimer(kDebounceIntervalMs,
                            [this] {
                                // Held while m_pPresetManager is tested and used, so that code
                                // holding the hub's handler mutex cannot change it in between.
                                std::lock_guard lock(GetHandlerMutex());
                                if (m_pPresetManager != nullptr)
                                    m_pPresetManager->CheckPresetModified();
                            }),
      m_FormatSettings(settings),
      m_mapExclusiveFlags{{1, false}, {2, false}, {3, false}, {5, false}, {6, false}, {7, false}},
      m_mapFlagValues{{1, 0}, {2, 0}, {3, 0}, {5, 0}, {6, 0}, {7, 0}},
      m_UndoSnapshotTimer(kDebounceIntervalMs, [this] {
          std::lock_guard lock(GetHandlerMutex());
          RecordUndoSnapshot();
      })
{
    // Set before the project gets to know the model, so that a wake asked for from then on finds
    // its callback.
    SetNotifyCallback(&OnHubWakeRequest<CQuorvelModel>);
    m_PresetModifiedTimer.m_bSuspended = true;
    m_pProject = CreateProject();
    m_upSelfHandle = std::make_unique<CQuorvelModel*>(this);
    for (auto& row : m_aiMidiMap)
        std::fill(std::begin(row), std::end(row), -1);
    // The hub joins the multiplexer only when the instance is complete (JoinHubMux).
    m_pProject->RegisterRouter(this);
}

void CQuorvelModel::JoinHubMux()
{
    // The Project decides how the hub joins.
    m_pProject->AttachToHub(this);
}

// Leaves the hub through the project while m_pProject is still alive, then stops whatever could
// still call into the model.
CQuorvelModel::~CQuorvelModel()
{
    m_pProject->DetachFromHub(this);
    StopBackgroundWork();
}

// May run ahead of the destructor, which calls it again. The order counts: first no more
// broadcasts can reach the hub, then the timers stop, and last the service goes.
void CQuorvelModel::StopBackgroundWork()
{
    // A broadcast wakes the hub through the service freed below; the effect
    // stops here long before the model's destructor leaves the multiplexer.
    RemoveHubFromMux(GetHubId());
    m_UndoSnapshotTimer.Stop();
    m_PresetModifiedTimer.Stop();
    Quorvel::OS::DestroyAsyncService(m_pAsyncService);
    // Cleared so that a second call does not hand over the freed service again.
    m_pAsyncService = nullptr;
}

// ---------------------------------------------------------------- notification

bool CQuorvelModel::Notify(std::uint32_t uBits)
{
    // Goes through NotifyChange, so that a call by this name also obeys the enable flag and moves
    // the change counter.
    return NotifyChange(uBits);
}

// Tells the observers first and then, for bits in kCounterMask, moves the counter parameter. The
// result is the observers' answer, or false when notifications are off; the counter has no
// influence on it. SetParameterValue comes back into this method with kParameters, so keep that in
// mind when changing kCounterMask: a bit that matches asks for another move.
bool CQuorvelModel::NotifyChange(std::uint32_t uBits)
{
    if (!m_bNotificationsEnabled)
        return false;
    const bool bResult = CQuorvelObservable::Notify(uBits);
    if (m_iInternalChangeCounterIndex != -1 && m_bBumpChangeCounter &&
        (uBits & QuorvelChange::kCounterMask) != 0 && !IsChangeCounterSuspended(true)) {
        const std::int32_t i = m_iInternalChangeCounterIndex;
        // The index may be out of range after the parameter list has shrunk. The value is then
        // -0.99, one step above the -1.0 that GetParameterValue gives for a bad index, and
        // SetParameterValue ignores it.
        float fValue = IsParameterIndex(i) ? m_vvSourceValues[kSourceUser][i] + 0.01f : -0.99f;
        // Wraps the counter to stay below 1: 0.50 goes to 0.51, while 0.995 would reach 1.005 and
        // starts again at 0. The negated test also sends a NaN to 0.
        if (!(fValue < 1.0f))
            fValue = 0.0f;
        BeginParameterEdit(i);
        SetParameterValue(i, kSourceUser, fValue);
        EndParameterEdit(i);
    }
    if (m_FormatSettings.m_bMultiEngine && (uBits & QuorvelChange::kExtendedFeatures) != 0)
        IsChangeCounterSuspended(true);
    return bResult;
}

bool CQuorvelModel::IsChangeCounterSuspended(bool)
{
    return false;
}

bool CQuorvelModel::IsHostReportsEnabled() const { return m_bHostReportsEnabled; }
bool CQuorvelModel::IsChangeCounterBumpEnabled() const { return m_bBumpChangeCounter; }
void CQuorvelModel::SetHostReportsEnabled(bool bEnabled) { m_bHostReportsEnabled = bEnabled; }
void CQuorvelModel::SetChangeCounterBumpEnabled(bool bEnabled) { m_bBumpChangeCounter = bEnabled; }

// ------------------------------------------------------------------- hub wake

void CQuorvelModel::SetAsyncService(Quorvel::OS::IAsyncService* pService)
{
    // Setting the same service again must do nothing, as the next lines would destroy it and then
    // store the dead pointer.
    if (pService == m_pAsyncService)
        return;
    Quorvel::OS::DestroyAsyncService(m_pAsyncService);
    // The model owns the service from here on: it is destroyed when another replaces it or in
    // StopBackgroundWork.
    m_pAsyncService = pService;
}

std::int32_t CQuorvelModel::SendToCompanionApplication(const Quorvel::Interface::Hub::Message&)
{
    return -1;
}

CQuorvelModelHub* CQuorvelModel::GetHub() { return this; }
Project* CQuorvelModel::GetProject() const { return m_pProject.get(); }

// ------------------------------------------------------------ debounce timers

void CQuorvelModel::TriggerUndoSnapshot()
{
    // The gate is asked at the time of the change; the snapshot itself is taken later by the
    // timer's callback, under the handler mutex.
    if (UndoSnapshotGateOpen())
        m_UndoSnapshotTimer.Trigger();
}

void CQuorvelModel::TriggerPresetModified()
{
    if (PresetModifiedGateOpen())
        m_PresetModifiedTimer.Trigger();
}

void CQuorvelModel::RecordUndoSnapshot() {}

// ----------------------------------------------------------------- parameters

std::int32_t CQuorvelModel::GetParameterCount() const { return m_iParameterCount; }

std::string CQuorvelModel::GetParameterName(std::int32_t iIndex, std::int32_t) const
{
    return IsParameterIndex(iIndex) ? m_vecParameterNames[iIndex] : std::string();
}

// Answers -1.0 for a bad index or source. SetParameterValue stores values unclamped, so a stored
// -1.0 looks the same.
float CQuorvelModel::GetParameterValue(std::int32_t iIndex, std::int32_t iSource) const
{
    if (!IsParameterIndex(iIndex) || !IsSource(iSource))
        return -1.0f;
    return m_vvSourceValues[iSource][iIndex];
}

float CQuorvelModel::GetDefaultValue(std::int32_t iIndex) const
{
    return IsParameterIndex(iIndex) ? m_vDefaultValues[iIndex] : -1.0f;
}

// Unlike the setters for names, codes and values, this one tells no observer.
void CQuorvelModel::SetDefaultValue(std::int32_t iIndex, float fValue)
{
    if (IsParameterIndex(iIndex))
        m_vDefaultValues[iIndex] = fValue;
}

std::uint32_t CQuorvelModel::GetParameterCode(std::int32_t iIndex) const
{
    if (!IsParameterIndex(iIndex))
        return 0;
    const auto& code = m_vecParameterCodes[iIndex];
    // The lowest byte comes first: {0x41, 0x42, 0x43} gives 0x434241. A bad index gives 0, which
    // is also the code of a parameter whose bytes are all zero.
    return code[0] + code[1] * 256u + code[2] * 65536u;
}

void CQuorvelModel::SetParameterCode(std::int32_t iIndex, std::uint32_t uCode)
{
    if (!IsParameterIndex(iIndex))
        return;
    // Bits above the 24th are dropped before the comparison. 0x01000005 is stored as {5, 0, 0},
    // reads back as 5, and counts as no change when 5 is already there.
    const std::array<std::uint8_t, 3> code{static_cast<std::uint8_t>(uCode & 0xFF),
                                           static_cast<std::uint8_t>((uCode >> 8) & 0xFF),
                                           static_cast<std::uint8_t>((uCode >> 16) & 0xFF)};
    if (code == m_vecParameterCodes[iIndex])
        return;
    m_vecParameterCodes[iIndex] = code;
    NotifyChange(QuorvelChange::kParameters);
}

void CQuorvelModel::SetParameterName(std::int32_t iIndex, const std::string& sName)
{
    if (!IsParameterIndex(iIndex) || m_vecParameterNames[iIndex] == sName)
        return;
    m_vecParameterNames[iIndex] = sName;
    // Done before the notification, so that the counter is already known when NotifyChange looks
    // for it.
    if (sName == kChangeCounterName)
        m_iInternalChangeCounterIndex = iIndex;
    NotifyChange(QuorvelChange::kParameters);
}

// Resizes each list that is indexed by parameter, treating a negative count as 0. Parameters that
// remain keep their values, names and codes, and new ones get the fill values given here. A new
// list with one entry per parameter has to be resized here too, or an index that passes the range
// check could run past its end.
void CQuorvelModel::SetNumParameters(std::int32_t iCount)
{
    const std::int32_t iOld = m_iParameterCount;
    const std::size_t n = static_cast<std::size_t>(std::max(iCount, 0));
    for (auto& row : m_vvSourceValues)
        row.resize(n, QuorvelRelaxed<float>(0.0f));
    m_vecParamInts.resize(n, 0);
    m_vecParameterCodes.resize(n, {0, 0, 0});
    // Limited by the program count and by the rows that exist, so neither number alone can lead
    // past the end.
    for (std::int32_t p = 0; p < m_iProgramCount && p < static_cast<std::int32_t>(m_vvProgramValues.size()); ++p)
        m_vvProgramValues[p].resize(n, QuorvelRelaxed<float>(0.0f));
    m_vDefaultValues.resize(n, 0.0f);
    m_vecParamSentinels.resize(n, -10000.0f);
    m_vecParameterNames.resize(n);
    m_vecParamFlags.resize(n, false);
    m_vecParamLinks.resize(n, -1);
    m_vecParamFloats.resize(n, -1.0f);
    m_iParameterCount = static_cast<std::int32_t>(n);
    // Uses assign where the other lists use resize: MIDI assignments are all reset, even when the
    // count stays the same.
    m_vecMidiAssignments.assign(n, MidiAssignment());
    // Counted afresh after m_iParameterCount is set, because AllParametersLocked compares the
    // locked set with this number.
    m_iNumLockableParameters = 0;
    for (std::int32_t i = 0; i < m_iParameterCount; ++i) {
        if (IsParameterLockable(i))
            ++m_iNumLockableParameters;
    }
    // Comes last, so that observers find lists, count and lockable total in agreement. Going from
    // 0 to -3 is no change, as the count stays 0.
    if (m_iParameterCount != iOld)
        NotifyChange(QuorvelChange::kParameters);
}

void CQuorvelModel::SetParameterValue(std::int32_t iIndex, std::int32_t iSource, float fValue)
{
    if (!IsParameterIndex(iIndex) || !IsSource(iSource))
        return;
    // Stores the new value and fetches the old one in a single step. A move too small to announce
    // is therefore still kept.
    const float fOld = m_vvSourceValues[iSource][iIndex].Exchange(fValue);
    if (!MovedBy(fOld, fValue, kValueChange))
        return;
    // NotifyChange moves the counter parameter by itself. Without this test, each such move would
    // ask for an undo snapshot of its own.
    if (iIndex != m_iInternalChangeCounterIndex) {
        // A user value leads to an undo snapshot; a value from another source leads to the check
        // for a modified preset.
        if (iSource == kSourceUser)
            TriggerUndoSnapshot();
        else
            TriggerPresetModified();
    }
    NotifyChange(QuorvelChange::kParameters);
}

// Limits the value to 0..1, so 1.7 is stored as 1.0 and -0.2 as 0.0; SetParameterValue itself
// stores what it is given. The second argument is ignored.
void CQuorvelModel::SetParameterValueClamped(std::int32_t iIndex, std::int32_t,
                                             std::int32_t iSource, float fValue)
{
    // min then max, so a NaN passes through as it is
    fValue = std::max(std::min(fValue, 1.0f), 0.0f);
    SetParameterValue(iIndex, iSource, fValue);
}

void CQuorvelModel::NotifyParameterValues()
{
    NotifyChange(QuorvelChange::kParameters);
}

// --------------------------------------------------------- meter and matrix

const std::vector<float>& CQuorvelModel::GetAuxValues2() const { return m_vecAuxValues2; }
std::int32_t CQuorvelModel::GetNumMeterValues() const { return m_iNumMeterValues; }
std::int32_t CQuorvelModel::GetNumMatrixColumns() const { return m_iNumMatrixColumns; }

void CQuorvelModel::SetNumMeterValues(std::int32_t iCount)
{
    const std::int32_t iNew = std::max(iCount, 0);
    const bool bChanged = iNew != m_iNumMeterValues;
    m_iNumMeterValues = iNew;
    // Count and list are both updated before the notification, so an observer may read up to the
    // new count at once.
    m_vecMeterValues.resize(static_cast<std::size_t>(iNew), 0.0f);
    if (bChanged)
        NotifyChange(QuorvelChange::kMeterCount);
}

float CQuorvelModel::GetMatrixValue(std::int32_t iColumn, std::int32_t iRow) const
{
    if (iColumn < 0 || iColumn >= m_iNumMatrixColumns || !IsSource(iRow))
        return -1.0f;
    return m_vecMatrixValues[iRow][iColumn];
}

void CQuorvelModel::SetMatrixValue(std::int32_t iColumn, std::int32_t iRow, float fValue)
{
    if (!IsSource(iRow) || iColumn < 0 ||
        iColumn >= static_cast<std::int32_t>(m_vecMatrixValues[iRow].size()))
        return;
    float& fStored = m_vecMatrixValues[iRow][iColumn];
    // There is no threshold here, unlike for parameters: the smallest difference is announced.
    // Writing NaN over NaN is announced each time.
    const bool bChanged = !(fStored == fValue);  // unordered values count as different
    fStored = fValue;
    if (bChanged)
        NotifyChange(QuorvelChange::kMatrixValues);
}

std::int32_t CQuorvelModel::GetDawParameterTouch(std::int32_t iIndex) const
{
    if (iIndex < 0 || iIndex >= static_cast<std::int32_t>(m_vecDawTouch.size()))
        return 0;
    return m_vecDawTouch[static_cast<std::size_t>(iIndex)];
}

void CQuorvelModel::SetDawParameterValue(std::int32_t iIndex, std::int32_t iRow, std::int32_t iTouch, float fValue)
{
    if (iIndex < 0 || iIndex >= m_iNumMatrixColumns || !IsSource(iRow))
        return;
    // Stored before the value so that an observer called by SetMatrixValue already sees the new
    // touch state. A new touch state with an unchanged value is stored without a notification.
    m_vecDawTouch[static_cast<std::size_t>(iIndex)] = iTouch;
    SetMatrixValue(iIndex, iRow, fValue);
}

void CQuorvelModel::SetCompanionConnected(bool bConnected)
{
    if (bConnected == m_bCompanionConnected)
        return;
    m_bCompanionConnected = bConnected;
    NotifyChange(QuorvelChange::kHostFeatures);
}

void CQuorvelModel::SetSubPluginVisible(std::int32_t iIndex)
{
    SetExclusiveFlag(iIndex);
}

void CQuorvelModel::SetDawMeterValues(const std::vector<float>& vValues)
{
    // Must be compared before the assignment, which makes both sizes equal. New values in the same
    // number are stored without a notification, so a display has to read them by itself.
    const bool bCountChanged = vValues.size() != m_vecDawMeterValues.size();
    m_vecDawMeterValues = vValues;
    if (bCountChanged)
        NotifyChange(QuorvelChange::kMeterCount);
}

void CQuorvelModel::SetPresets(std::vector<Quorvel::Data::LegacyPreset::PresetMetadata> vPresets)
{
    m_vecPresets = std::move(vPresets);
    // Sent for each call, even when the new list equals the old one.
    NotifyChange(QuorvelChange::kPresetRequest);
}

bool CQuorvelModel::ReadAnalyser(float*, const AnalyserSettings&) { return false; }
bool CQuorvelModel::SubPluginSupportsSidechain(std::int32_t) { return false; }
void CQuorvelModel::SendToSubPlugin(std::int32_t, const Quorvel::Interface::Hub::Message&) {}

bool CQuorvelModel::ComputeDisplayData(std::vector<float>&, const std::vector<float>&, std::int32_t, std::int32_t,
                                       bool& bDefer)
{
    // Written even though the answer is false, so that the caller does not go on with an old flag.
    bDefer = false;
    return false;
}

void CQuorvelModel::SetNumMatrixColumns(std::int32_t iCount)
{
    const std::int32_t iNew = std::max(iCount, 0);
    // Rows and touch list are resized before the count, because GetMatrixValue and
    // SetDawParameterValue check against the count and then index into them.
    for (auto& row : m_vecMatrixValues)
        row.resize(static_cast<std::size_t>(iNew), 0.0f);
    m_vecDawTouch.resize(static_cast<std::size_t>(iNew), 0);
    const bool bChanged = iNew != m_iNumMatrixColumns;
    m_iNumMatrixColumns = iNew;
    if (bChanged)
        NotifyChange(QuorvelChange::kParameters);
}

// ------------------------------------------------------------------- programs

std::int32_t CQuorvelModel::GetProgramCount() const { return m_iProgramCount; }
std::int32_t CQuorvelModel::GetCurrentProgram() const { return m_iCurrentProgram; }
// Neither checked nor announced. GetProgramName and the other program accessors check the index
// they are given, so a bad number ends there in an empty name or -1.0.
void CQuorvelModel::SetCurrentProgram(std::int32_t iProgram) { m_iCurrentProgram = iProgram; }
std::int32_t CQuorvelModel::GetRequestedProgram() const { return m_iRequestedProgram; }
void CQuorvelModel::SetRequestedProgram(std::int32_t iProgram) { m_iRequestedProgram = iProgram; }

std::string CQuorvelModel::GetProgramName(std::int32_t iProgram) const
{
    return IsProgramIndex(iProgram) ? m_vecProgramNames[iProgram] : std::string();
}

void CQuorvelModel::SetProgramName(std::int32_t iProgram, const std::string& sName)
{
    if (!IsProgramIndex(iProgram) || m_vecProgramNames[iProgram] == sName)
        return;
    m_vecProgramNames[iProgram] = sName;
    NotifyChange(QuorvelChange::kPrograms);
}

float CQuorvelModel::GetProgramValue(std::int32_t iProgram, std::int32_t iIndex) const
{
    // The row's own length is checked too, since each program has a row of its own that is sized
    // separately from the parameter count.
    if (!IsProgramIndex(iProgram) || !IsParameterIndex(iIndex) ||
        iIndex >= static_cast<std::int32_t>(m_vvProgramValues[iProgram].size()))
        return -1.0f;
    return m_vvProgramValues[iProgram][iIndex];
}

void CQuorvelModel::SetProgramValue(std::int32_t iProgram, std::int32_t iIndex, float fValue)
{
    if (!IsProgramIndex(iProgram) || !IsParameterIndex(iIndex) ||
        iIndex >= static_cast<std::int32_t>(m_vvProgramValues[iProgram].size()))
        return;
    const float fOld = m_vvProgramValues[iProgram][iIndex].Exchange(fValue);
    // Program values take no part in undo snapshots or the preset check; a change is announced as
    // kPrograms and nothing more.
    if (MovedBy(fOld, fValue, kValueChange))
        NotifyChange(QuorvelChange::kPrograms);
}

// Keeps the programs that remain and fills in just the new ones. Each per-program list has to be
// resized here, as they all share the same index.
void CQuorvelModel::SetProgramCount(std::int32_t iCount)
{
    const std::int32_t iOld = m_iProgramCount;
    const std::size_t n = static_cast<std::size_t>(std::max(iCount, 0));
    m_vecProgramNames.resize(n);
    m_vvProgramValues.resize(n);
    m_vecProgramSlotPluginIds.resize(n);
    m_vecProgramSlotPageTables.resize(n);
    m_vecProgramSlotTexts.resize(n);
    m_vecProgramSlotChunks.resize(n);
    m_vecProgramExtValues.resize(n);
    const std::size_t nSlots = m_vecSlotPluginIds.size();
    // Going from 2 to 5 programs fills 2, 3 and 4; when shrinking, the loop does not run. The old
    // count is raised to 0 before the cast, as a negative one would turn into a huge start index
    // and skip the new programs.
    for (std::size_t t = static_cast<std::size_t>(std::max(iOld, 0)); t < n; ++t) {
        // Gives the new row one value per present parameter; later changes of that number reach it
        // through SetNumParameters.
        m_vvProgramValues[t].assign(static_cast<std::size_t>(m_iParameterCount), QuorvelRelaxed<float>(0.0f));
        m_vecProgramSlotPluginIds[t].resize(nSlots);
        m_vecProgramSlotPageTables[t].resize(nSlots);
        m_vecProgramSlotTexts[t].resize(nSlots);
        m_vecProgramSlotChunks[t].resize(nSlots);
        m_vecProgramExtValues[t].resize(m_vecExtValues.size(), 0.0f);
    }
    m_iProgramCount = static_cast<std::int32_t>(n);
    if (m_iProgramCount != iOld)
        NotifyChange(QuorvelChange::kPrograms);
}

// ---------------------------------------------------------------------- locks

const CQuorvelModel::IndexSet& CQuorvelModel::GetLockedParameters(bool bForce) const
{
    // bForce asks for the stored locks even while locks are being disregarded. The result is a
    // reference to a member, so it follows later lock changes; copy it before changing locks in a
    // loop over it.
    return (!bForce && m_bDisregardLocks) ? m_setNoLocks : m_setLockedParameters;
}

const CQuorvelModel::IndexSet& CQuorvelModel::GetLockedExtendedFeatures(bool bForce) const
{
    return (!bForce && m_bDisregardLocks) ? m_setNoLocks : m_setLockedExtendedFeatures;
}

bool CQuorvelModel::IsParameterLocked(std::int32_t iIndex, bool bForce) const
{
    // The same rule as in GetLockedParameters: disregarding hides the locks from normal questions
    // but leaves the sets as they are.
    if (m_bDisregardLocks && !bForce)
        return false;
    return m_setLockedParameters.count(iIndex) != 0;
}

bool CQuorvelModel::IsExtendedFeatureLocked(std::int32_t iIndex, bool bForce) const
{
    if (m_bDisregardLocks && !bForce)
        return false;
    return m_setLockedExtendedFeatures.count(iIndex) != 0;
}

bool CQuorvelModel::AnyParameterLocked() const
{
    // Looks at the stored sets directly, so it still answers true while locks are being
    // disregarded.
    return !m_setLockedParameters.empty() || !m_setLockedExtendedFeatures.empty();
}

// The sets the settings readers fill at start-up, before the model has its
// parameters, are taken as stored: only indexes inside the lists count.
bool CQuorvelModel::AllParametersLocked() const
{
    auto countInside = [](const IndexSet& set, std::int32_t iEnd) {
        // Counts the entries from 0 up to, but not including, iEnd: {-1, 0, 3, 9} with an end of 5
        // gives 2. Raising a negative end to 0 keeps the second iterator from coming before the
        // first, which std::distance could not handle.
        return static_cast<std::int32_t>(std::distance(set.lower_bound(0), set.lower_bound(std::max(iEnd, 0))));
    };
    // Just the numbers are compared, so this holds as long as the set has no unlockable index
    // inside the range. With no lockable parameters, 0 equals 0 and this part passes.
    if (countInside(m_setLockedParameters, m_iParameterCount) != m_iNumLockableParameters)
        return false;
    return !m_FormatSettings.m_bMultiEngine ||
           countInside(m_setLockedExtendedFeatures, GetNumExtendedFeatures()) == m_iNumLockableExtendedFeatures;
}

// Lockable also means in range: the engine-backed model answers false
// outside the parameters.
bool CQuorvelModel::CanLockParameter(std::int32_t iIndex)
{
    return IsParameterIndex(iIndex) && IsParameterLockable(iIndex);
}

bool CQuorvelModel::CanLockExtendedFeature(std::int32_t iIndex)
{
    // The range is tested first, so IsFeatureAvailable is not asked about an index outside the
    // list.
    return iIndex >= 0 && iIndex < GetNumExtendedFeatures() && IsFeatureAvailable(iIndex);
}

// False has three meanings: the parameter cannot be locked, it was already in that state, or
// NotifyChange answered false. In the last case, for example with notifications off, the lock has
// still been changed and saved, so ask IsParameterLocked for the state.
bool CQuorvelModel::SetParameterLocked(std::int32_t iIndex, bool bLocked)
{
    if (!CanLockParameter(iIndex))
        return false;
    if (bLocked) {
        // Insert and erase report whether the set changed, so repeating a lock or unlock neither
        // saves nor notifies.
        if (!m_setLockedParameters.insert(iIndex).second)
            return false;
    } else if (m_setLockedParameters.erase(iIndex) == 0) {
        return false;
    }
    SaveLockedPluginParameters();
    return NotifyChange(QuorvelChange::kParameterLocks);
}

// Works like SetParameterLocked, with the same three meanings of false, but on the feature set and
// its own save method.
bool CQuorvelModel::SetExtendedFeatureLocked(std::int32_t iIndex, bool bLocked)
{
    if (!CanLockExtendedFeature(iIndex))
        return false;
    if (bLocked) {
        if (!m_setLockedExtendedFeatures.insert(iIndex).second)
            return false;
    } else if (m_setLockedExtendedFeatures.erase(iIndex) == 0) {
        return false;
    }
    SaveLockedExtendedParameters();
    return NotifyChange(QuorvelChange::kParameterLocks);
}

// A saved set (a chunk's, above all) may name parameters this model lacks or
// cannot lock; only what SetParameterLocked would take is kept, so that the
// count of AllParametersLocked stays true.
void CQuorvelModel::SetLockedParameters(const IndexSet& setLocked)
{
    // GetLockedParameters can hand out this very set, so a caller may pass it straight back.
    if (&setLocked == &m_setLockedParameters)
        return;
    IndexSet setKept;
    // The source set is in ascending order, so each kept index belongs at the end and the hint
    // saves the search.
    for (const std::int32_t i : setLocked)
        if (CanLockParameter(i))
            setKept.insert(setKept.end(), i);
    // Replaces the set without saving or notifying, unlike SetParameterLocked. The parameters must
    // already be set up, since CanLockParameter drops indexes the model does not have yet.
    m_setLockedParameters = std::move(setKept);
}

// The extended-feature list exists only with the multi engine; without it
// the set is kept as it came, as it is never in force.
void CQuorvelModel::SetLockedExtendedFeatures(const IndexSet& setLocked)
{
    if (&setLocked == &m_setLockedExtendedFeatures)
        return;
    if (!m_FormatSettings.m_bMultiEngine) {
        m_setLockedExtendedFeatures = setLocked;
        return;
    }
    IndexSet setKept;
    // The feature list must be known by now: an index beyond GetNumExtendedFeatures is dropped for
    // good, not kept for later.
    for (const std::int32_t i : setLocked)
        if (CanLockExtendedFeature(i))
            setKept.insert(setKept.end(), i);
    m_setLockedExtendedFeatures = std::move(setKept);
}

// Saves and notifies once at the end instead of once per index, which calling SetParameterLocked
// in a loop would do.
void CQuorvelModel::LockAll()
{
    bool bChanged = false;
    for (std::int32_t i = 0; i < m_iParameterCount; ++i) {
        // The lockable test comes first, so that insert does not run for parameters that cannot be
        // locked.
        if (IsParameterLockable(i) && m_setLockedParameters.insert(i).second)
            bChanged = true;
    }
    if (m_FormatSettings.m_bMultiEngine) {
        for (std::int32_t i = 0; i < GetNumExtendedFeatures(); ++i) {
            if (IsFeatureAvailable(i) && m_setLockedExtendedFeatures.insert(i).second)
                bChanged = true;
        }
    }
    if (!bChanged)
        return;
    // Both sets are saved even if just one of them changed, as bChanged does not tell which.
    SaveLockedPluginParameters();
    SaveLockedExtendedParameters();
    NotifyChange(QuorvelChange::kParameterLocks);
}

void CQuorvelModel::UnlockAll()
{
    // Taken before the sets are cleared, as it is the only record of whether there was anything to
    // unlock. Stored indexes that are not lockable count and are removed too.
    const std::size_t n = m_setLockedParameters.size() + m_setLockedExtendedFeatures.size();
    m_setLockedParameters.clear();
    m_setLockedExtendedFeatures.clear();
    if (n == 0)
        return;
    SaveLockedPluginParameters();
    SaveLockedExtendedParameters();
    NotifyChange(QuorvelChange::kParameterLocks);
}

// Changes what the lock queries answer without bForce and leaves the stored sets alone, so
// clearing the flag brings the locks back. No observer is told.
void CQuorvelModel::SetDisregardLocks(bool bFlag) { m_bDisregardLocks = bFlag; }
bool CQuorvelModel::IsDisregardingLockedParametersWhenComparing() { return true; }
void CQuorvelModel::SaveLockedPluginParameters() {}
void CQuorvelModel::SaveLockedExtendedParameters() {}
