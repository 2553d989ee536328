// MIDI learn, the controller map and MIDI input of the model.

#include <algorithm>

#include "core/CQuorvelModel.h"

namespace {

// Guards the row index into the controller map. Pitch bend and the two pressures pass through the
// same check, as they have rows of their own.
bool IsMidiRow(std::int32_t iController)
{
    return iController >= 0 && iController < CQuorvelModel::kMidiRows;
}

}  // namespace

std::int32_t CQuorvelModel::GetMidiLearnMode() const { return m_iMidiLearnMode; }
std::int32_t CQuorvelModel::GetMidiLearnTarget() const { return m_iMidiLearnTarget; }

// Switches between 0 and 1 only. Mode 2 also goes to 0, so a toggle ends a running learn and never
// starts one.
void CQuorvelModel::ToggleMidiLearn()
{
    m_iMidiLearnMode = m_iMidiLearnMode == 0 ? 1 : 0;
    NotifyChange(QuorvelChange::kMidiMap);
}

// Leaves the target as it is, so a later StartMidiLearning picks up the same parameter.
void CQuorvelModel::StopMidiLearn()
{
    m_iMidiLearnMode = 0;
    NotifyChange(QuorvelChange::kMidiMap);
}

void CQuorvelModel::EnableMidiLearn()
{
    m_iMidiLearnMode = 1;
    NotifyChange(QuorvelChange::kMidiMap);
}

// Mode 2 is the one in which OnMidiController assigns. It stays on after an assignment, so the
// next different controller moves the target again until the mode is changed.
void CQuorvelModel::StartMidiLearning()
{
    m_iMidiLearnMode = 2;
    NotifyChange(QuorvelChange::kMidiMap);
}

void CQuorvelModel::SetMidiLearnTarget(std::int32_t iIndex)
{
    // Checked when a controller arrives, not here.
    m_iMidiLearnTarget = iIndex;
    NotifyChange(QuorvelChange::kMidiMap);
}

std::int32_t CQuorvelModel::GetMidiController(std::int32_t iIndex) const
{
    return IsMidiRecord(iIndex) ? m_vecMidiAssignments[iIndex].m_iController : -1;
}

bool CQuorvelModel::IsMidiInverted(std::int32_t iIndex) const
{
    return IsMidiRecord(iIndex) && m_vecMidiAssignments[iIndex].m_bInvert;
}

// An index without a record gets the range of a default-built record, so callers always have a
// usable value.
float CQuorvelModel::GetMidiRangeStart(std::int32_t iIndex) const
{
    return IsMidiRecord(iIndex) ? m_vecMidiAssignments[iIndex].m_fRangeStart : MidiAssignment().m_fRangeStart;
}

float CQuorvelModel::GetMidiRangeEnd(std::int32_t iIndex) const
{
    return IsMidiRecord(iIndex) ? m_vecMidiAssignments[iIndex].m_fRangeEnd : MidiAssignment().m_fRangeEnd;
}

std::vector<std::int32_t> CQuorvelModel::GetMidiMapRow(std::int32_t iController) const
{
    std::vector<std::int32_t> vRow;
    if (!IsMidiRow(iController))
        return vRow;
    // The first -1 ends a row. A full row has none, so the length check must come first to stop
    // the read at the end.
    for (std::int32_t k = 0; k < kMidiRowLength && m_aiMidiMap[iController][k] != -1; ++k)
        vRow.push_back(m_aiMidiMap[iController][k]);
    return vRow;
}

// The caller must have checked iController. Storing 5 in {2, 5, -1} with reuse rewrites the second
// entry; without reuse it fills the third, and 5 is listed twice.
void CQuorvelModel::StoreMidiInRow(std::int32_t iController, std::int32_t iIndex,
                                   bool bReuseSameEntry)
{
    std::int32_t* pRow = m_aiMidiMap[iController];
    for (std::int32_t k = 0; k < kMidiRowLength; ++k) {
        if (pRow[k] == -1 || (bReuseSameEntry && pRow[k] == iIndex)) {
            pRow[k] = iIndex;
            return;
        }
    }
    // A full row takes nothing.
}

void CQuorvelModel::AssignMidiController(std::int32_t iController, std::int32_t iIndex)
{
    if (IsMidiRecord(iIndex) && IsMidiRow(iController)) {
        m_vecMidiAssignments[iIndex] = MidiAssignment{iController, 0.0f, false, 0.0f, 1.0f};
        // Neither looks for the index in this row nor takes it off an earlier one.
        StoreMidiInRow(iController, iIndex, false);
    }
    // Observers are notified even when the pair was refused and nothing changed.
    NotifyChange(QuorvelChange::kMidiMap);
}

void CQuorvelModel::AssignMidiControllerWithRange(std::int32_t iController, std::int32_t iIndex,
                                                  bool bInvert, float fStart, float fEnd)
{
    if (IsMidiRecord(iIndex) && IsMidiRow(iController)) {
        m_vecMidiAssignments[iIndex] = MidiAssignment{iController, 0.0f, bInvert, fStart, fEnd};
        // Reuses an existing entry, so setting a new range for the same pair does not list the
        // parameter twice.
        StoreMidiInRow(iController, iIndex, true);
    }
    NotifyChange(QuorvelChange::kMidiMap);
}

void CQuorvelModel::UnassignMidiController(std::int32_t iController, std::int32_t iIndex)
{
    if (IsMidiRecord(iIndex)) {
        // The record is reset even if the row turns out not to list the parameter.
        m_vecMidiAssignments[iIndex] = MidiAssignment();
        const std::int32_t n = std::min(m_iParameterCount, kMidiRowLength);
        if (n > 0 && IsMidiRow(iController)) {
            std::int32_t* pRow = m_aiMidiMap[iController];
            std::int32_t k = 0;
            while (k < n && pRow[k] != iIndex)
                ++k;
            if (k < n) {
                // Close up within the first n entries; entries from n on stay.
                for (std::int32_t j = k; j + 1 < n; ++j)
                    pRow[j] = pRow[j + 1];
                pRow[n - 1] = -1;
            }
        }
    }
    NotifyChange(QuorvelChange::kMidiMap);
}

void CQuorvelModel::ClearParameterMidiMapping(std::int32_t iIndex)
{
    // The controller number is passed by value, so it survives the reset of the record inside the
    // call. An assigned parameter causes two notices, one from there and one from here.
    if (IsMidiRecord(iIndex) && m_vecMidiAssignments[iIndex].m_iController >= 0)
        UnassignMidiController(m_vecMidiAssignments[iIndex].m_iController, iIndex);
    NotifyChange(QuorvelChange::kMidiMap);
}

void CQuorvelModel::ClearMidiMap()
{
    // Records and rows describe the same links from opposite ends and have to be emptied together.
    // Learn mode and target stay.
    std::fill(m_vecMidiAssignments.begin(), m_vecMidiAssignments.end(), MidiAssignment());
    for (auto& row : m_aiMidiMap)
        std::fill(std::begin(row), std::end(row), -1);
    NotifyChange(QuorvelChange::kMidiMap);
}

// Each of these three inputs is treated as a controller with a fixed row, so it can be learned and
// mapped like any other.
void CQuorvelModel::OnPitchBend(float fValue) { OnMidiController(kPitchBendRow, fValue); }
void CQuorvelModel::OnChannelPressure(float fValue) { OnMidiController(kChannelPressureRow, fValue); }
void CQuorvelModel::OnPolyPressure(float fValue) { OnMidiController(kPolyPressureRow, fValue); }

// Handles one controller value: first, if learning is on, ties the controller to the target, then
// sends the value to each parameter in the row. A newly learned parameter therefore moves at once.
void CQuorvelModel::OnMidiController(std::int32_t iController, float fValue)
{
    if (!IsMidiRow(iController))
        return;
    CQuorvelModelControllable& controllable = *this;
    controllable.RebuildHostSlotMap();

    // The last condition stops a controller that keeps sending from being assigned again with
    // every value.
    if (m_iMidiLearnMode == 2 && IsMidiRecord(m_iMidiLearnTarget) &&
        m_vecMidiAssignments[m_iMidiLearnTarget].m_iController != iController) {
        // A copy, because UnassignMidiController resets the record. Inversion and range are
        // carried over to the new controller.
        const MidiAssignment previous = m_vecMidiAssignments[m_iMidiLearnTarget];
        if (previous.m_iController >= 0)
            UnassignMidiController(previous.m_iController, m_iMidiLearnTarget);
        NotifyChange(QuorvelChange::kMidiMap);
        const std::int32_t t = m_iMidiLearnTarget;  // an observer may have moved it
        if (IsMidiRecord(t)) {
            m_vecMidiAssignments[t] = MidiAssignment{iController, 0.0f, previous.m_bInvert,
                                                     previous.m_fRangeStart, previous.m_fRangeEnd};
            StoreMidiInRow(iController, t, true);
        }
        NotifyChange(QuorvelChange::kMidiMap);
    }

    const std::int32_t* pRow = m_aiMidiMap[iController];
    for (std::int32_t k = 0; k < kMidiRowLength && pRow[k] != -1; ++k) {
        const std::int32_t d = pRow[k];
        if (!IsMidiRecord(d))
            continue;  // listed before the parameter count shrank
        MidiAssignment& record = m_vecMidiAssignments[d];
        // Maps 0 to 1 onto the range: with 0.2 to 0.8, a value of 0.25 gives 0.35. Inversion then
        // mirrors about the full 0 to 1, not within the range, so the result is 0.65.
        float v = record.m_fRangeStart + (record.m_fRangeEnd - record.m_fRangeStart) * fValue;
        if (record.m_bInvert)
            v = 1.0f - v;
        // An exact comparison with the last value sent, so a repeated value opens no new edit.
        if (v == record.m_fLastValue)
            continue;
        // Stored before the calls below, which may run observers; the record is not touched after
        // them.
        record.m_fLastValue = v;
        controllable.BeginParameterEdit(d);
        SetParameterValue(d, kSourceUser, v);
        controllable.EndParameterEdit(d);
    }
}
