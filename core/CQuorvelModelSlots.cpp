// Extended-feature parameters, sub-plug-in slot tables, channel counts,
// bypass, editor settings, state-slot defaults and the small operations of
// the model interface.

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/CQuorvelModel.h"
#include "core/Project.h"

namespace {


// Bounds test for the indexed getters and setters below. The negative check comes first and the
// size is cast to a signed type, so an index that passes can be used as a subscript. With three
// entries, 0 to 2 pass while -1 and 3 fail; an empty list refuses any index.
template <class T>
bool InList(const std::vector<T>& v, std::int32_t i)
{
    return i >= 0 && i < static_cast<std::int32_t>(v.size());
}

// SetSubPlugin treats this id apart: placing it in a slot notifies observers but triggers neither
// an undo snapshot nor the preset-modified mark.
constexpr const char* kInputOutputBlockId = "revo";

}  // namespace

// ------------------------------------------------------------ extended features

void CQuorvelModel::SetNumExtendedFeatures(std::int32_t iCount)
{
    // The clamp has to come before the cast: a negative count converted straight to size_t would
    // ask for an enormous list.
    const std::size_t n = static_cast<std::size_t>(std::max(iCount, 0));
    // Growing keeps the entries already stored and fills the new ones with 0.0; shrinking drops
    // the tail. A fresh feature therefore reads 0.0, which differs from the -1.0 the getters give
    // for an index outside the list.
    m_vecExtValues.resize(n, 0.0f);
    m_vecExtDefaults.resize(n, 0.0f);
    m_vecExtFactoryValues.resize(n, 0.0f);
    m_vecExtNames.resize(n);
    m_vecExtNames2.resize(n);
    // Bounded by both the program count and the outer table, since a count larger than the table
    // would otherwise index past its end.
    for (std::int32_t p = 0; p < m_iProgramCount && p < static_cast<std::int32_t>(m_vecProgramExtValues.size()); ++p)
        m_vecProgramExtValues[p].resize(n, 0.0f);
    // Counted again from zero, because adding to the old number would count the surviving features
    // twice after a second sizing. No change is notified from this method.
    m_iNumLockableExtendedFeatures = 0;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(n); ++i) {
        if (IsFeatureAvailable(i))
            ++m_iNumLockableExtendedFeatures;
    }
}

// -1.0 marks an index outside the list. Handing that answer back to SetExtValue for a valid index
// asks for the default, as it lies below -0.5.
float CQuorvelModel::GetExtValue(std::int32_t i) const { return InList(m_vecExtValues, i) ? m_vecExtValues[i] : -1.0f; }
float CQuorvelModel::GetExtDefault(std::int32_t i) const { return InList(m_vecExtDefaults, i) ? m_vecExtDefaults[i] : -1.0f; }

float CQuorvelModel::GetExtFactoryValue(std::int32_t i) const
{
    return InList(m_vecExtFactoryValues, i) ? m_vecExtFactoryValues[i] : -1.0f;
}

float CQuorvelModel::GetProgramExtValue(std::int32_t iProgram, std::int32_t i) const
{
    // The order of the tests matters: the outer table must be known to hold the program before its
    // inner list may be read by the third test.
    if (!IsProgramIndex(iProgram) || !InList(m_vecProgramExtValues, iProgram) ||
        !InList(m_vecProgramExtValues[iProgram], i))
        return -1.0f;
    return m_vecProgramExtValues[iProgram][i];
}

// bNotify silences just the observers. The undo snapshot, the preset-modified mark and the engine
// event do not depend on it, which is what lets the reset methods run through here quietly.
void CQuorvelModel::SetExtValue(std::int32_t i, bool bNotify, float fValue)
{
    if (!InList(m_vecExtValues, i))
        return;
    // The threshold leaves room for inexact requests: -0.7 and -1.0 both fetch the default, while
    // -0.2 is stored as given. Nothing here clamps the value to a range.
    if (fValue < -0.5f)  // asks for the default
        fValue = InList(m_vecExtDefaults, i) ? m_vecExtDefaults[i] : -1.0f;
    // The old value is read before the store, as the comparison needs both. The store itself is
    // unconditional and comes ahead of the notification, so an observer that reads back sees the
    // new value.
    const float fOld = m_vecExtValues[i];
    m_vecExtValues[i] = fValue;
    if (MovedBy(fOld, fValue, 1e-6f)) {
        TriggerUndoSnapshot();
        TriggerPresetModified();
        if (bNotify)
            NotifyChange(QuorvelChange::kExtendedFeatures);
    }
    // Outside the change test, so writing the same value again still reaches the engine. A default
    // request is resolved by now: with a default of 0.25, a call with -0.7 queues 0.25.
    QueueEngineParameterEvent(i, fValue);
}

// Changes the stored default alone. The current value stays where it is until a reset or a request
// below -0.5 picks the default up.
void CQuorvelModel::SetExtDefault(std::int32_t i, float fValue)
{
    if (InList(m_vecExtDefaults, i))
        m_vecExtDefaults[i] = fValue;
}

void CQuorvelModel::SetExtFactoryValue(std::int32_t i, float fValue)
{
    if (InList(m_vecExtFactoryValues, i))
        m_vecExtFactoryValues[i] = fValue;
}

// Follows the same below -0.5 rule as SetExtValue, but writes one program's copy: no undo
// snapshot, preset-modified mark or engine event comes from it.
void CQuorvelModel::SetProgramExtValue(std::int32_t iProgram, std::int32_t i, bool bNotify,
                                       float fValue)
{
    if (!IsProgramIndex(iProgram) || !InList(m_vecProgramExtValues, iProgram) ||
        !InList(m_vecProgramExtValues[iProgram], i))
        return;
    if (fValue < -0.5f)
        fValue = InList(m_vecExtDefaults, i) ? m_vecExtDefaults[i] : -1.0f;
    // The reference is last used before NotifyChange, so an observer that resizes the program
    // tables cannot leave it dangling while still needed.
    float& fStored = m_vecProgramExtValues[iProgram][i];
    const float fOld = fStored;
    fStored = fValue;
    if (bNotify && MovedBy(fOld, fValue, 1e-6f))
        NotifyChange(QuorvelChange::kPrograms);
}

std::string CQuorvelModel::GetExtName(std::int32_t i) const { return InList(m_vecExtNames, i) ? m_vecExtNames[i] : std::string(); }
std::string CQuorvelModel::GetExtName2(std::int32_t i) const { return InList(m_vecExtNames2, i) ? m_vecExtNames2[i] : std::string(); }

void CQuorvelModel::SetExtName(std::int32_t i, const std::string& sText)
{
    if (InList(m_vecExtNames, i))
        m_vecExtNames[i] = sText;
}

void CQuorvelModel::SetExtName2(std::int32_t i, const std::string& sText)
{
    if (InList(m_vecExtNames2, i))
        m_vecExtNames2[i] = sText;
}

// Sends each feature through SetExtValue with notification off, then tells observers once at the
// end. Undo and preset triggers as well as engine events still happen per feature.
void CQuorvelModel::ResetExtendedFeaturesToDefaults()
{
    if (!m_FormatSettings.m_bMultiEngine || m_vecExtValues.empty())
        return;
    bool bChanged = false;
    for (std::int32_t i = 0; i < GetNumExtendedFeatures(); ++i) {
        // Must be read before SetExtValue overwrites it; afterwards there would be no difference
        // left to detect.
        const float fOld = m_vecExtValues[i];
        const float fDefault = GetExtDefault(i);
        // -1.0 leaves it to SetExtValue to look up the default, the same one fetched above for the
        // comparison.
        SetExtValue(i, false, -1.0f);
        bChanged = MovedBy(fOld, fDefault, 1e-4f) || bChanged;
    }
    // One notification covers the whole loop: three features of which two moved give a single
    // kExtendedFeatures change, and none if all were at their defaults.
    if (bChanged)
        NotifyChange(QuorvelChange::kExtendedFeatures);
}

void CQuorvelModel::ResetExtendedFeaturesToFactory()
{
    if (!m_FormatSettings.m_bMultiEngine || m_vecExtValues.empty())
        return;
    bool bChanged = false;
    for (std::int32_t i = 0; i < GetNumExtendedFeatures(); ++i) {
        const float fOld = m_vecExtValues[i];
        const float fFactory = GetExtFactoryValue(i);
        // The factory value is passed explicitly, since the shortcut in SetExtValue leads to the
        // defaults and not to the factory list.
        SetExtValue(i, false, fFactory);
        bChanged = MovedBy(fOld, fFactory, 1e-4f) || bChanged;
    }
    if (bChanged)
        NotifyChange(QuorvelChange::kExtendedFeatures);
}

// Base answer: nothing is queued. SetExtValue ignores the returned flag, so false does not stop
// the value from being stored.
bool CQuorvelModel::QueueEngineParameterEvent(std::int32_t, float) { return false; }

// --------------------------------------------------------- sub-plug-in slots

std::int32_t CQuorvelModel::GetNumSubPluginSlots() const
{
    // The plug-in id list stands for the slot count; SetNumSubPluginSlots gives the other slot
    // lists the same length.
    return static_cast<std::int32_t>(m_vecSlotPluginIds.size());
}

std::string CQuorvelModel::GetSlotPluginId(std::int32_t iSlot) const
{
    return InList(m_vecSlotPluginIds, iSlot) ? m_vecSlotPluginIds[iSlot] : std::string();
}

bool CQuorvelModel::GetSlotFlag(std::int32_t iSlot) const
{
    // A missing slot and a slot whose flag is off both read false.
    return InList(m_vecSlotFlags, iSlot) && m_vecSlotFlags[iSlot];
}

std::string CQuorvelModel::GetSlotPageTable(std::int32_t iSlot) const
{
    return InList(m_vecSlotPageTables, iSlot) ? m_vecSlotPageTables[iSlot] : std::string();
}

std::string CQuorvelModel::GetSlotText(std::int32_t iSlot) const
{
    return InList(m_vecSlotTexts, iSlot) ? m_vecSlotTexts[iSlot] : std::string();
}

std::int32_t CQuorvelModel::GetSlotIntA(std::int32_t iSlot) const
{
    // -1 is the answer for a missing slot and also the value SetNumSubPluginSlots writes, so it
    // cannot tell a caller whether the slot exists.
    return InList(m_vecSlotIntsA, iSlot) ? m_vecSlotIntsA[iSlot] : -1;
}

std::int32_t CQuorvelModel::GetSlotIntB(std::int32_t iSlot) const
{
    return InList(m_vecSlotIntsB, iSlot) ? m_vecSlotIntsB[iSlot] : -1;
}

namespace {

// Returns a copy of one entry, or an empty T for a miss. The program count is tested besides the
// table size, so a row at or past the count stays out of reach even if the table still holds it.
template <class T>
T ProgramSlotEntry(const std::vector<std::vector<T>>& table, std::int32_t iProgramCount,
                   std::int32_t iProgram, std::int32_t iSlot)
{
    if (iProgram < 0 || iProgram >= iProgramCount || !InList(table, iProgram) ||
        !InList(table[iProgram], iSlot))
        return T();
    return table[iProgram][iSlot];
}

// Stores into one program's slot list; false when the program or slot is
// outside the tables (nothing stored).
template <class T>
bool StoreProgramSlotEntry(std::vector<std::vector<T>>& table, std::int32_t iProgramCount,
                           std::int32_t iProgram, std::int32_t iSlot, const T& value,
                           bool* pbChanged)
{
    if (iProgram < 0 || iProgram >= iProgramCount || !InList(table, iProgram) ||
        !InList(table[iProgram], iSlot))
        return false;
    // Compares first, so storing an equal value is not a change. The flag is set but never cleared
    // here, which lets a caller gather several stores into one flag.
    if (!(table[iProgram][iSlot] == value)) {
        table[iProgram][iSlot] = value;
        *pbChanged = true;
    }
    return true;
}

}  // namespace

std::string CQuorvelModel::GetProgramSlotPluginId(std::int32_t iProgram, std::int32_t iSlot) const
{
    return ProgramSlotEntry(m_vecProgramSlotPluginIds, m_iProgramCount, iProgram, iSlot);
}

std::string CQuorvelModel::GetProgramSlotPageTable(std::int32_t iProgram, std::int32_t iSlot) const
{
    return ProgramSlotEntry(m_vecProgramSlotPageTables, m_iProgramCount, iProgram, iSlot);
}

std::string CQuorvelModel::GetProgramSlotText(std::int32_t iProgram, std::int32_t iSlot) const
{
    return ProgramSlotEntry(m_vecProgramSlotTexts, m_iProgramCount, iProgram, iSlot);
}

CQuorvelModel::Bytes CQuorvelModel::GetProgramSlotChunk(std::int32_t iProgram, std::int32_t iSlot) const
{
    return ProgramSlotEntry(m_vecProgramSlotChunks, m_iProgramCount, iProgram, iSlot);
}

void CQuorvelModel::SetNumSubPluginSlots(std::int32_t iCount)
{
    // Taken before the resizes below, since the count is read from the plug-in id list itself.
    const std::int32_t iOld = GetNumSubPluginSlots();
    const std::size_t n = static_cast<std::size_t>(std::max(iCount, 0));
    for (std::int32_t p = 0; p < m_iProgramCount; ++p) {
        // A program without a row in a table is passed over; this method resizes rows but does not
        // add any.
        if (InList(m_vecProgramSlotPluginIds, p)) m_vecProgramSlotPluginIds[p].resize(n);
        if (InList(m_vecProgramSlotPageTables, p)) m_vecProgramSlotPageTables[p].resize(n);
        if (InList(m_vecProgramSlotTexts, p)) m_vecProgramSlotTexts[p].resize(n);
        if (InList(m_vecProgramSlotChunks, p)) m_vecProgramSlotChunks[p].resize(n);
    }
    // resize keeps the ids and texts of the surviving slots, while assign overwrites the flags and
    // both integer lists completely. Calling with an unchanged count of 2 keeps the ids yet turns
    // the flags to false and the integers to -1.
    m_vecSlotPluginIds.resize(n);
    m_vecSlotFlags.assign(n, false);
    m_vecSlotPageTables.resize(n);
    m_vecSlotTexts.resize(n);
    m_vecSlotIntsA.assign(n, -1);
    m_vecSlotIntsB.assign(n, -1);
    // Compares counts alone, so the wiping of flags and integers at an unchanged count goes
    // unannounced.
    if (static_cast<std::int32_t>(n) != iOld)
        NotifyChange(QuorvelChange::kSubPluginSlots);
}

// Answers true on all its paths, also for a slot that does not exist, so the result does not tell
// whether anything was stored. The two bools and the 64-bit argument are not used.
bool CQuorvelModel::SetSubPlugin(const std::string& sPluginId, const std::string& sPageTable,
                                 std::int32_t iSlot, bool, bool, std::int64_t)
{
    if (!InList(m_vecSlotPluginIds, iSlot))
        return true;
    bool bChanged = false;
    if (m_vecSlotPluginIds[iSlot] != sPluginId) {
        m_vecSlotPluginIds[iSlot] = sPluginId;
        bChanged = true;
    }
    // Needs no range test of its own, as SetNumSubPluginSlots keeps this list as long as the id
    // list checked above.
    if (m_vecSlotPageTables[iSlot] != sPageTable) {
        m_vecSlotPageTables[iSlot] = sPageTable;
        bChanged = true;
    }
    // Placed ahead of the early return: setting the same id and page table again still discards
    // the state kept for this slot.
    m_mapSlotStates.erase(iSlot);
    if (!bChanged)
        return true;
    // Runs with both texts already stored, so observers and the host update that follows see the
    // new slot contents.
    NotifyChange(QuorvelChange::kSubPluginSlots);
    if (IsCompanionHost())
        SendSubPluginUpdate(*m_pProject, *this, 0);
    if (sPluginId != kInputOutputBlockId) {
        TriggerUndoSnapshot();
        TriggerPresetModified();
    }
    return true;
}

void CQuorvelModel::SetSlotText(std::int32_t iSlot, const std::string& sText)
{
    // The range test guards the subscript in the second half, and the equality test keeps a
    // repeated text from notifying again.
    if (!InList(m_vecSlotTexts, iSlot) || m_vecSlotTexts[iSlot] == sText)
        return;
    m_vecSlotTexts[iSlot] = sText;
    NotifyChange(QuorvelChange::kSubPluginSlots);
}

void CQuorvelModel::SetSlotPageTable(std::int32_t iSlot, const std::string& sText)
{
    if (!InList(m_vecSlotPageTables, iSlot) || m_vecSlotPageTables[iSlot] == sText)
        return;
    m_vecSlotPageTables[iSlot] = sText;
    NotifyChange(QuorvelChange::kSubPluginSlots);
}

// The three program-slot setters answer false for a program or slot outside
// the tables, where nothing is stored: the effect's mirror into the current
// program notifies a change on true, and an index from a message must not
// name a program that is not there.
bool CQuorvelModel::SetProgramSlotPlugin(std::int32_t iProgram, const std::string& sPluginId,
                                         const std::string& sPageTable, std::int32_t iSlot)
{
    // One flag serves both stores, so a changed id together with a changed page table still makes
    // a single notification.
    bool bChanged = false;
    // The || stops at the first refusal, so the page table is not written when the id store has
    // already failed.
    if (!StoreProgramSlotEntry(m_vecProgramSlotPluginIds, m_iProgramCount, iProgram, iSlot,
                               sPluginId, &bChanged) ||
        !StoreProgramSlotEntry(m_vecProgramSlotPageTables, m_iProgramCount, iProgram, iSlot,
                               sPageTable, &bChanged))
        return false;
    if (bChanged)
        NotifyChange(QuorvelChange::kSubPluginSlots);
    return true;
}

bool CQuorvelModel::SetProgramSlotText(std::int32_t iProgram, const std::string& sText,
                                       std::int32_t iSlot)
{
    bool bChanged = false;
    if (!StoreProgramSlotEntry(m_vecProgramSlotTexts, m_iProgramCount, iProgram, iSlot, sText,
                               &bChanged))
        return false;
    if (bChanged)
        NotifyChange(QuorvelChange::kSubPluginSlots);
    return true;
}

bool CQuorvelModel::SetProgramSlotChunk(std::int32_t iProgram, const Bytes& vBytes,
                                        std::int32_t iSlot)
{
    bool bChanged = false;
    // Byte lists are compared by content: storing {1, 2} over {1, 2} succeeds without a
    // notification.
    if (!StoreProgramSlotEntry(m_vecProgramSlotChunks, m_iProgramCount, iProgram, iSlot, vBytes,
                               &bChanged))
        return false;
    if (bChanged)
        NotifyChange(QuorvelChange::kSubPluginSlots);
    return true;
}

// Keeps neither the slot nor the bytes; what remains is the undo snapshot and the preset-modified
// mark.
void CQuorvelModel::SetSlotData(std::int32_t, const Bytes&)
{
    TriggerUndoSnapshot();
    TriggerPresetModified();
}

void CQuorvelModel::SetNumEngineValues(std::int32_t iCount)
{
    // New entries start at 0.0 and a negative count empties the list.
    m_vecEngineValues.resize(static_cast<std::size_t>(std::max(iCount, 0)), 0.0f);
}

// Refreshes the member list and returns a reference to it, so the next call overwrites what an
// earlier caller still holds. A caller that needs the old values must copy them.
const std::vector<float>& CQuorvelModel::FillEngineValues()
{
    for (std::size_t i = 0; i < m_vecEngineValues.size(); ++i)
        m_vecEngineValues[i] = GetSlotParameterValue(static_cast<std::int32_t>(i));
    return m_vecEngineValues;
}

float CQuorvelModel::GetSlotParameterValue(std::int32_t) { return 0.0f; }

// Without the engine's macro map the queries give their empty answers.
void CQuorvelModel::ReplaceAllMacros(const std::vector<MacroRecord>&) {}
bool CQuorvelModel::HasMacro(std::int32_t) { return false; }
void CQuorvelModel::UpsertMacro(const MacroRecord&) {}
void CQuorvelModel::SetMacroMetadata(std::int32_t, const MacroMetadata&) {}

MacroRecord CQuorvelModel::GetMacro(std::int32_t)
{
    MacroRecord record;
    // Set explicitly; the other fields keep the values a default MacroRecord has.
    record.m_iMacroOrder = 0;
    return record;
}

void CQuorvelModel::EraseMacro(std::int32_t) {}
std::vector<MacroRecord> CQuorvelModel::GetAllMacros() { return {}; }
std::vector<std::int32_t> CQuorvelModel::GetMacroIdsForModule(std::int32_t) { return {}; }
std::vector<std::int32_t> CQuorvelModel::GetMacroIds() { return {}; }
std::vector<std::int32_t> CQuorvelModel::GetModulesOfMacro(std::int32_t) { return {}; }
std::vector<MacroTarget> CQuorvelModel::EvaluateMacro(std::int32_t, bool, float) { return {}; }

// ------------------------------------------------- channels, bypass, editor

std::int32_t CQuorvelModel::GetNumInputs() const { return m_iNumInputs; }
std::int32_t CQuorvelModel::GetNumOutputs() const { return m_iNumOutputs; }
std::int32_t CQuorvelModel::GetNumSidechainInputs() const { return m_iNumSidechainInputs; }

void CQuorvelModel::SetNumInputs(std::int32_t iCount)
{
    if (iCount == m_iNumInputs)
        return;
    // Stored before the notification so that observers read the new count. Any differing number is
    // accepted, as no range is checked here.
    m_iNumInputs = iCount;
    NotifyChange(QuorvelChange::kChannelCounts);
}

void CQuorvelModel::SetNumOutputs(std::int32_t iCount)
{
    if (iCount == m_iNumOutputs)
        return;
    m_iNumOutputs = iCount;
    NotifyChange(QuorvelChange::kChannelCounts);
}

void CQuorvelModel::SetNumSidechainInputs(std::int32_t iCount)
{
    if (iCount == m_iNumSidechainInputs)
        return;
    m_iNumSidechainInputs = iCount;
    NotifyChange(QuorvelChange::kChannelCounts);
}

bool CQuorvelModel::GetBypass() const { return m_bBypass; }

void CQuorvelModel::SetBypass(bool bBypass)
{
    if (bBypass == m_bBypass)
        return;
    // Has to precede both calls below: the update is built from the model, and observers read the
    // flag from it too.
    m_bBypass = bBypass;
    SendSubPluginUpdate(*m_pProject, *this, 1);
    NotifyChange(QuorvelChange::kBypass);
}

std::int32_t CQuorvelModel::GetHostId() const { return m_iHostId; }
bool CQuorvelModel::IsSavedWithNewerVersion() const { return m_bSavedWithNewerVersion; }

void CQuorvelModel::SetSavedWithNewerVersion(bool bFlag)
{
    if (bFlag == m_bSavedWithNewerVersion)
        return;
    m_bSavedWithNewerVersion = bFlag;
    NotifyChange(QuorvelChange::kHostFeatures);
}

std::int32_t CQuorvelModel::GetStoredValue() const { return m_iStoredValue; }
void CQuorvelModel::SetStoredValue(std::int32_t iValue) { m_iStoredValue = iValue; }
bool CQuorvelModel::GetStatusTextFlag() const { return m_bStatusTextFlag; }
void CQuorvelModel::SetStatusTextFlag(bool bFlag) { m_bStatusTextFlag = bFlag; }

std::pair<std::int32_t, std::int32_t> CQuorvelModel::GetWindowSize() const
{
    return {m_iWindowWidth, m_iWindowHeight};
}

void CQuorvelModel::SetWindowSize(std::int32_t iWidth, std::int32_t iHeight)
{
    // Stored as given, with no range check and no notification.
    m_iWindowWidth = iWidth;
    m_iWindowHeight = iHeight;
}

std::vector<bool> CQuorvelModel::GetPanelVisibility() const
{
    // The order south, west, east is the contract with callers, who get bare positions: showing
    // south and east alone gives {true, false, true}.
    return {m_bShowSouthPanel, m_bShowWestPanel, m_bShowEastPanel};
}

void CQuorvelModel::SetPanelVisibility(bool bSouth, bool bWest, bool bEast)
{
    m_bShowSouthPanel = bSouth;
    m_bShowWestPanel = bWest;
    m_bShowEastPanel = bEast;
}

std::map<std::string, std::int32_t> CQuorvelModel::GetMeterLayout() const { return m_mapMeterLayout; }

std::int32_t CQuorvelModel::GetMeterLayoutValue(const std::string& sName) const
{
    const auto it = m_mapMeterLayout.find(sName);
    // find is used because operator[] would insert the missing name. A stored -1 looks the same as
    // a missing entry.
    return it != m_mapMeterLayout.end() ? it->second : -1;
}

void CQuorvelModel::SetMeterLayoutValue(const std::string& sName, std::int32_t iValue)
{
    m_mapMeterLayout[sName] = iValue;
}

bool CQuorvelModel::IsSweetspotCalibrateUnclicked() const { return m_bSweetspotCalibrateUnclicked; }

void CQuorvelModel::SetSweetspotCalibrateUnclicked(bool bFlag)
{
    if (bFlag == m_bSweetspotCalibrateUnclicked)
        return;
    // Sent before the store, unlike in the other setters here: an observer that reads the flag
    // during the notification still gets the old value.
    NotifyChange(QuorvelChange::kEditorSetting);
    m_bSweetspotCalibrateUnclicked = bFlag;
}

std::map<std::int32_t, bool> CQuorvelModel::GetExclusiveFlags() const { return m_mapExclusiveFlags; }

void CQuorvelModel::SetExclusiveFlag(std::int32_t iKind)
{
    // Kinds 1 to 3 are paired with 5 to 7 at a distance of 4, and setting one clears its partner.
    // Kind 2 sets 2 and clears 6; kind 6 does the reverse. Other pairs are untouched, and 0, 4 or
    // 8 change nothing.
    if (iKind >= 1 && iKind <= 3) {
        m_mapExclusiveFlags[iKind] = true;
        m_mapExclusiveFlags[iKind + 4] = false;
    } else if (iKind >= 5 && iKind <= 7) {
        m_mapExclusiveFlags[iKind - 4] = false;
        m_mapExclusiveFlags[iKind] = true;
    }
}

const std::map<std::int32_t, std::int32_t>& CQuorvelModel::GetFlagValues() const { return m_mapFlagValues; }
void CQuorvelModel::SetFlagValue(std::int32_t iKey, std::int32_t iValue) { m_mapFlagValues[iKey] = iValue; }

void CQuorvelModel::SetPatchNodes(const Quorvel::Command::Plugin::SetPatchNodes&)
{
    TriggerPresetModified();
}

bool CQuorvelModel::IsCompanionHost() const { return m_FormatSettings.m_iHostMode == kHostModeMakerHost; }
bool CQuorvelModel::IsMultiEngine() const { return m_FormatSettings.m_bMultiEngine; }
std::int32_t CQuorvelModel::GetSlotCount() const { return m_FormatSettings.m_iSlotCount; }

// ---------------------------------------------------------------- state slots

std::int32_t CQuorvelModel::GetStateSlotStatus() const { return m_iStateSlotStatus; }
std::int32_t CQuorvelModel::GetCurrentStateSlot() const { return m_iCurrentStateSlot; }
std::int32_t CQuorvelModel::GetLastUndoRedoAction() const { return m_iLastUndoRedoAction; }

void CQuorvelModel::SetCurrentStateSlot(std::int32_t iSlot)
{
    // Any number is accepted, even one without an undo history; the history queries below then
    // throw. Status and notification follow even when the slot is already current.
    m_iCurrentStateSlot = iSlot;
    m_iStateSlotStatus = 2;
    NotifyChange(QuorvelChange::kStateSlot);
}

void CQuorvelModel::CopyCurrentStateToSlot(std::int32_t)
{
    // Base behaviour copies no state: it records status 1 and tells observers. The methods below
    // do the same with statuses 2, 3 and 4.
    m_iStateSlotStatus = 1;
    NotifyChange(QuorvelChange::kStateSlot);
}

void CQuorvelModel::LoadStateSlotsFromMessages(const std::vector<Quorvel::Data::Snapshot::Snapshot>&,
                                               std::int32_t)
{
    m_iStateSlotStatus = 2;
    NotifyChange(QuorvelChange::kStateSlot);
}

void CQuorvelModel::SwitchToStateSlot(std::int32_t)
{
    // The current slot number stays as it was; SetCurrentStateSlot is the method that moves it.
    m_iStateSlotStatus = 3;
    NotifyChange(QuorvelChange::kStateSlot);
}

bool CQuorvelModel::LoadDefaultProgram(std::int32_t)
{
    m_iStateSlotStatus = 4;
    NotifyChange(QuorvelChange::kStateSlot);
    return true;
}

// ------------------------------------------------------------------ history

std::int32_t CQuorvelModel::GetUndoPosition() const
{
    // at() throws std::out_of_range when the current state slot has no history, where operator[]
    // would not compile in a const method.
    return m_iUndoRedoCurrentIndex.at(m_iCurrentStateSlot);
}

std::int32_t CQuorvelModel::GetUndoHistorySize() const
{
    return static_cast<std::int32_t>(m_UndoRedoHistory.at(m_iCurrentStateSlot).size());
}

bool CQuorvelModel::CanUndo() const
{
    // Answers before the lookup, so a model with undo switched off needs no history and cannot
    // throw here.
    if (!m_FormatSettings.m_bUndoEnabled)
        return false;
    const std::int32_t iIndex = m_iUndoRedoCurrentIndex.at(m_iCurrentStateSlot);
    // Index 0 has nothing before it. With two entries, index 1 can be undone and index 0 cannot.
    return iIndex != -1 && iIndex > 0;
}

bool CQuorvelModel::CanRedo() const
{
    if (!m_FormatSettings.m_bUndoEnabled)
        return false;
    const std::int32_t iIndex = m_iUndoRedoCurrentIndex.at(m_iCurrentStateSlot);
    const std::int32_t iLength = GetUndoHistorySize();
    // The last entry has nothing after it: with two entries, index 0 allows a redo and index 1
    // does not. The -1 test is needed here, because -1 would pass the second comparison for a
    // history of one entry.
    return iIndex != -1 && iIndex < iLength - 1;
}

void CQuorvelModel::Undo(std::uint32_t) {}
void CQuorvelModel::Redo(std::uint32_t) {}

// ------------------------------------------------------------ small operations

const std::string& CQuorvelModel::GetNotImplementedText() const
{
    // A function-local static outlives each call, which keeps the returned reference valid.
    static const std::string sText = "Not implemented!";
    return sText;
}

void CQuorvelModel::ForwardProjectHook(std::int64_t iA, std::int64_t iB, std::int64_t iC, std::int64_t iD)
{
    // The result of the first hook is the input of the second, so the two calls cannot be swapped.
    const std::int64_t iResult = m_pProject->ProjectHook(this, iA, iB, iC, iD);
    m_pProject->AfterProjectHook(this, iResult);
}

std::int64_t CQuorvelModel::ForwardToProject(std::int64_t iA, std::int64_t iB, std::int64_t iC,
                                             std::int64_t iD)
{
    return m_pProject->ForwardFromModel(this, iA, iB, iC, iD);
}
