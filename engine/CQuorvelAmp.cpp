/*
 * Runs a circuit model over host blocks and passes its state between threads without making the
 * audio thread wait. A reset fills the idle half of a double buffer under the state mutex and
 * flags a swap; the next block start flips the halves, repoints the tables and forces a control
 * update. The block driver adapts the channels, cuts the block at control-interval boundaries and
 * hands each piece to the virtual process steps. After the block the running table is published as
 * atomic words under a sequence counter that is odd during a write. Parameters must be defined
 * before the one-time set-up, which binds pointers to them.
 */
#include "engine/CQuorvelAmp.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <thread>
#include <type_traits>

#include "engine/CQuorvelSignalMetering.h"
#include "engine/QuorvelEngineConfig.h"
#include "engine/QuorvelFloatControl.h"

namespace
{

// Copies a table's elements into another of the same count. The pair buffers
// are built with the source's count at set-up, so no reset ever reallocates.
void CopyTableContents(CQuorvelValueTable& dst, const CQuorvelValueTable& src)
{
    // Equal byte sizes are what keeps the memcpy inside both buffers, so a mismatch copies
    // nothing.
    if (&dst == &src || dst.GetByteSize() != src.GetByteSize() || src.GetCount() == 0)
        return;
    std::memcpy(dst.GetItemPointer(0), src.GetItemPointer(0), static_cast<size_t>(src.GetByteSize()));
}

// Appends a copy of src to an empty table (set-up only: allocates).
void CloneTable(CQuorvelValueTable& dst, const CQuorvelValueTable& src)
{
    // A table that already has elements is left alone, so a repeated call cannot append the
    // contents twice.
    if (dst.GetCount() == 0)
        dst.AppendFloats(src.GetItemPointer(0), src.GetCount(), false, false);
}

template <typename T>
void ClearChannel(T* p, int n)
{
    if (p != nullptr)
        std::fill(p, p + n, T(0));
}

template <typename T>
void CopyChannel(T* dst, const T* src, int n)
{
    // memmove also copes with buffers that overlap in part. The same pointer needs no copy, and a
    // missing channel on either side is skipped.
    if (dst != nullptr && src != nullptr && dst != src)
        std::memmove(dst, src, sizeof(T) * static_cast<size_t>(n));
}

template <typename T>
void ScaleChannel(T* p, int n, T scale)
{
    if (p == nullptr)
        return;
    for (int i = 0; i < n; ++i)
        p[i] *= scale;
}

template <typename T>
void ApplyGain(T* p, int n, const float* pGain)
{
    if (p == nullptr)
        return;
    for (int i = 0; i < n; ++i)
        p[i] *= static_cast<T>(pGain[i]);
}

// Null entries stay null, so the null checks in later sub-blocks still recognise a missing
// channel.
template <typename T>
void AdvanceChannels(T** ppChannels, int iCount, int n)
{
    for (int c = 0; c < iCount; ++c)
        if (ppChannels[c] != nullptr)
            ppChannels[c] += n;
}

// The record is untyped and addressed by byte offset; memcpy reads the value without assuming
// alignment or type.
int32_t ReadInt32At(void* pRecord, int iOffset)
{
    int32_t v;
    std::memcpy(&v, static_cast<const char*>(pRecord) + iOffset, sizeof v);
    return v;
}

void WriteInt32At(void* pRecord, int iOffset, int32_t v)
{
    std::memcpy(static_cast<char*>(pRecord) + iOffset, &v, sizeof v);
}

} // namespace

CQuorvelAmp::CQuorvelAmp()
    : m_aValueTables{CQuorvelValueTable(1), CQuorvelValueTable(0), CQuorvelValueTable(0), CQuorvelValueTable(3),
                     CQuorvelValueTable(4), CQuorvelValueTable(5), CQuorvelValueTable(6), CQuorvelValueTable(7),
                     CQuorvelValueTable(8), CQuorvelValueTable(9), CQuorvelValueTable(10), CQuorvelValueTable(11),
                     CQuorvelValueTable(12), CQuorvelValueTable(13), CQuorvelValueTable(14), CQuorvelValueTable(15)}
{
    m_EventFifo.SetTotalSize(kEventQueueSize);
    // These arrays stand in when SetFlagArrayA or SetFlagArrayB is given null, and they start with
    // each flag at 1.
    std::fill(std::begin(m_aOwnFlagArrayA), std::end(m_aOwnFlagArrayA), uint8_t(1));
    std::fill(std::begin(m_aOwnFlagArrayB), std::end(m_aOwnFlagArrayB), uint8_t(1));
    // Each entry starts at the model's own table; PointStateTables later redirects just those
    // listed in kStateTables.
    for (int i = 0; i < kNumValueTables; ++i)
        m_apTables[i] = &m_aValueTables[i];
}

CQuorvelAmp::~CQuorvelAmp() = default;

// --- Overridable steps ------------------------------------------------------

void CQuorvelAmp::ProcessFloat(float** ppIn, float** ppOut, int iFrames, bool bMonoIn, bool bMonoOut,
                               float fConstant, float** ppSidechain, int iSidechainChannels, int iEventCount,
                               void* pEvents, int iOffset, void* pTransport)
{
    ProcessBlockFloat(ppIn, ppOut, iFrames, bMonoIn, bMonoOut, fConstant, ppSidechain, iSidechainChannels,
                      iEventCount, pEvents, iOffset, pTransport);
}

void CQuorvelAmp::ProcessDouble(double** ppIn, double** ppOut, int iFrames, bool bMonoIn, bool bMonoOut,
                                double dConstant, double** ppSidechain, int iSidechainChannels, int iEventCount,
                                void* pEvents, int iOffset, void* pTransport)
{
    ProcessBlockDouble(ppIn, ppOut, iFrames, bMonoIn, bMonoOut, dConstant, ppSidechain, iSidechainChannels,
                       iEventCount, pEvents, iOffset, pTransport);
}

void CQuorvelAmp::ProcessBlockFloat(float** ppIn, float** ppOut, int iFrames, bool, bool, float, float**, int, int,
                                    void*, int, void*)
{
    CopyThrough(ppIn, ppOut, iFrames);
}

void CQuorvelAmp::ProcessBlockDouble(double**, double**, int, bool, bool, double, double**, int, int, void*, int,
                                     void*)
{
}

// Works on one channel in place: input 0 goes to output 0, and ProcessSamples rewrites it there.
// With a null input 0 the sample loop runs on whatever output 0 already held. Unless ProcessSample
// is overridden the result is silence, since the base version returns 0.
void CQuorvelAmp::CopyThrough(float** ppIn, float** ppOut, int iFrames)
{
    if (ppIn == nullptr || ppOut == nullptr || ppOut[0] == nullptr)
        return;
    CopyChannel(ppOut[0], ppIn[0], iFrames);
    ProcessSamples(ppOut[0], iFrames);
}

void CQuorvelAmp::ProcessSamples(float* pBuffer, int iCount)
{
    for (int i = 0; i < iCount; ++i)
        pBuffer[i] = ProcessSample(pBuffer[i]);
}

float CQuorvelAmp::ProcessSample(float)
{
    return 0.0f;
}

void CQuorvelAmp::ControlUpdate(bool, int, int, int, int, void*)
{
}

void CQuorvelAmp::ResetState()
{
    std::lock_guard<std::mutex> lock(m_StateMutex);
    ResetLocked();
}

// Builds the next state in the half no block is using, then asks for a swap. The caller must hold
// m_StateMutex. Unless a restored image is waiting, the running table is first brought up to date
// from the live state, so a reset carries it over, while the other tables are refilled from their
// waiting copies.
void CQuorvelAmp::ResetLocked()
{
    constexpr int kLast = kNumStateTables - 1;  // table 15: running state, not a pristine copy
    // A restored image waits in the next copy; the flag the audio thread
    // clears is not relied on alone, or a block start could lose the image.
    const bool bKeepNext = m_bKeepNextOnce || m_bStateRestored;
    m_bKeepNextOnce = false;
    if (!bKeepNext && m_aStateNext[kLast].GetCount() > 0)
        ReadState(static_cast<uint8_t*>(m_aStateNext[kLast].GetItemPointer(0)), false);
    // Withdraw a pending swap while the free half is written; the block start
    // then cannot take it half-copied.
    const uint32_t uState = m_uBufferState.fetch_and(~kSwapPendingBit);
    const int iActive = static_cast<int>(uState & kActiveBufferBit);
    const int iInactive = 1 - iActive;
    // A withdrawn swap means an earlier reset already filled this half and no block has run on it
    // since, so just the running table is refreshed. Otherwise the half is the one the last swap
    // retired, and each table has to be copied again.
    if ((uState & kSwapPendingBit) != 0)
    {
        CopyTableContents(m_aStateBuffers[kLast][iInactive], m_aStateNext[kLast]);
    }
    else
    {
        for (int s = 0; s < kNumStateTables; ++s)
            CopyTableContents(m_aStateBuffers[s][iInactive], m_aStateNext[s]);
    }
    // Set last, once the half is complete: from here on a block start may flip to it.
    m_uBufferState.fetch_or(kSwapPendingBit);
    // Starts the silence count again, so IsIdle does not report true on the strength of silence
    // from before the reset.
    m_iTrailingSilence = 0;
    for (auto& pMeter : m_vMeters)
    {
        pMeter->m_fValue = pMeter->m_fResetValue;
        pMeter->m_bChanged = true;
        if (pMeter->m_pBound != nullptr)
            *pMeter->m_pBound = pMeter->m_fResetValue;
    }
    if (!m_bBeatPositionSet)
        m_dBeatPosition = 0.0;
}

int CQuorvelAmp::GetLatency()
{
    return 0;
}

int CQuorvelAmp::GetNumInputs()
{
    return 1;
}

int CQuorvelAmp::GetNumOutputs()
{
    return 1;
}

int CQuorvelAmp::GetControlInterval()
{
    return 256;
}

int CQuorvelAmp::GetOversamplingFactor()
{
    return 1;
}

uint32_t CQuorvelAmp::GetStateLayoutId()
{
    return 0;
}

// --- Set-up -------------------------------------------------------------------

void CQuorvelAmp::SetupParameters()
{
    // Set-up runs once. A second pass would append the meters again and could move the vector that
    // their bound pointers point into.
    if (m_bSetUp)
        return;
    m_bSetUp = true;

    // The driver's sub-blocks and the gain buffer need 1 .. 1024.
    m_iControlInterval = std::clamp(GetControlInterval(), 1, kMaxControlInterval);

    m_iVisibleParameterCount = 0;
    for (int i = 0; i < m_iParameterCount; ++i)
        if (!m_pParameters[i].m_bHidden)
            ++m_iVisibleParameterCount;

    m_vParameterValues.clear();
    m_vParameterValues.reserve(static_cast<size_t>(m_iParameterCount));
    for (int i = 0; i < m_iParameterCount; ++i)
        m_vParameterValues.push_back(m_pParameters[i].m_fValue);
    // Addresses are taken in a loop of their own, after the vector has its final size; growth
    // after this point would leave them dangling.
    for (int i = 0; i < m_iParameterCount; ++i)
        m_pParameters[i].m_pBoundValue = &m_vParameterValues[static_cast<size_t>(i)];

    // Two passes for the same reason: m_vMeterValues must be complete before the meters below take
    // addresses into it.
    for (int i = 0; i < m_iParameterCount; ++i)
        if (m_pParameters[i].m_bMeter)
            m_vMeterValues.push_back(m_pParameters[i].m_fRawValue);
    size_t k = 0;
    for (int i = 0; i < m_iParameterCount; ++i)
    {
        const CQuorvelParameter& record = m_pParameters[i];
        if (!record.m_bMeter)
            continue;
        // The first six characters of a meter's name are dropped. A name shorter than six makes
        // substr throw std::out_of_range.
        auto pMeter = std::make_unique<CQuorvelMeterValue>(record.m_sName.substr(6), record.m_iOutputFlag,
                                                           record.m_fRawValue);
        pMeter->m_pBound = &m_vMeterValues[k++];
        *pMeter->m_pBound = record.m_fRawValue;
        m_vMeters.push_back(std::move(pMeter));
        m_vMeterParameterIndexes.push_back(i);
    }

    for (int i = 0; i < m_iParameterCount; ++i)
    {
        const std::string& sName = m_pParameters[i].m_sName;
        if (sName == "_bypass")
            m_iBypassIndex = i;
        else if (sName == "_enable")
            m_iEnableIndex = i;
        else if (sName == "_smoothbypass")
            m_iSmoothBypassIndex = i;
    }
    m_iMeterCount = static_cast<int>(m_vMeters.size());

    // Each state table gets three copies: one that waits for the next reset, and two halves, of
    // which half 0 starts as the active one.
    for (int s = 0; s < kNumStateTables; ++s)
    {
        const CQuorvelValueTable& table = m_aValueTables[kStateTables[static_cast<size_t>(s)]];
        CloneTable(m_aStateNext[s], table);
        CloneTable(m_aStateBuffers[s][0], table);
        CloneTable(m_aStateBuffers[s][1], table);
    }
    m_uBufferState.store(0);
    const CQuorvelValueTable& running = m_aStateBuffers[kNumStateTables - 1][0];
    // Counted in whole 32-bit words. A model whose last state table is empty gets 0 words, and the
    // publishing steps then return at once.
    m_nPublishedWords = static_cast<size_t>(running.GetByteSize()) / sizeof(uint32_t);
    m_pPublishedState = std::make_unique<std::atomic<uint32_t>[]>(m_nPublishedWords);
    PublishStateTable(0);
    m_iSilenceLimit = 1024;
    WriteRunModeElement(m_iRunMode);
    // Leaves a swap waiting, so the first block flips to half 1 and opens with a control update
    // whose flag is true.
    ResetState();
}

void CQuorvelAmp::SetHolderIndex(int iIndex)
{
    for (int i = 0; i < m_iParameterCount; ++i)
        m_pParameters[i].m_iOwnerIndex = iIndex;
}

void CQuorvelAmp::SetHostChannelCounts(int iInputs, int iOutputs)
{
    m_iHostInputs = iInputs;
    m_iHostOutputs = iOutputs;
}

// Replaces the whole array, so pointers into the old one die here. It belongs before
// SetupParameters, which binds values, meters and the special indexes to these records and does
// nothing on a second call.
void CQuorvelAmp::DefineParameterTable(const ParameterDefinition* pRows, int iCount)
{
    DeleteParameters();
    m_pParameters = new CQuorvelParameter[iCount];
    m_iParameterCount = iCount;
    for (int i = 0; i < iCount; ++i)
    {
        const ParameterDefinition& row = pRows[i];
        DefineParameter(m_pParameters[i], row.szId, row.szName, row.szShortName, row.iKind, row.iSteps,
                        row.fDefault, true, row.iOutputFlag);
    }
}

void CQuorvelAmp::DeleteParameters()
{
    delete[] m_pParameters;
    m_pParameters = nullptr;
    m_iParameterCount = 0;
}

// The index goes into the full array, not into a list of the visible ones, so visible parameters
// must come first. With a hidden one at 0 and visible ones at 1 and 2 the count is 2, and index 0
// and index 2 both give null.
CQuorvelParameter* CQuorvelAmp::GetVisibleParameter(int i)
{
    if (i < 0 || i >= m_iVisibleParameterCount || i >= m_iParameterCount || m_pParameters[i].m_bHidden)
        return nullptr;
    return &m_pParameters[i];
}

CQuorvelMeterValue* CQuorvelAmp::GetMeter(int i)
{
    if (i < 0 || i >= m_iMeterCount)
        return nullptr;
    return m_vMeters.at(static_cast<size_t>(i)).get();
}

// Set-up fills both vectors in step, so entry k of the index list names the parameter behind meter
// k.
void CQuorvelAmp::RefreshMeters()
{
    for (size_t k = 0; k < m_vMeters.size(); ++k)
        m_vMeters[k]->WriteMeter(m_pParameters[m_vMeterParameterIndexes[k]].m_fRawValue);
}

void CQuorvelAmp::WriteRunModeElement(int iValue)
{
    if (m_aValueTables[1].GetCount() > 0)
        m_aValueTables[1].SetItem(0, iValue);
}

// The run mode element is 3 for bypass, 1 for off and m_iRunMode otherwise. With both switches on,
// the one set last decides, and releasing it falls back to the other: off and then bypass gives 3,
// and releasing bypass gives 1 again.
void CQuorvelAmp::SetBypass(bool bOn)
{
    WriteRunModeElement(bOn ? 3 : (m_bOff ? 1 : m_iRunMode));
    m_bBypass = bOn;
    if (m_iBypassIndex >= 0)
        SetValue(m_pParameters[m_iBypassIndex], bOn ? 1.0f : 0.0f);
}

void CQuorvelAmp::SetSmoothBypass(bool bOn)
{
    m_bSmoothBypass = bOn;
    if (m_iSmoothBypassIndex >= 0)
        SetValue(m_pParameters[m_iSmoothBypassIndex], bOn ? 1.0f : 0.0f);
}

// Mirrors SetBypass for the run mode element. RunBlock also reads m_bOff itself and clears the
// outputs, whatever the element holds.
void CQuorvelAmp::SetOff(bool bOn)
{
    WriteRunModeElement(bOn ? 1 : (m_bBypass ? 3 : m_iRunMode));
    m_bOff = bOn;
}

void CQuorvelAmp::SetTempo(float fBpm)
{
    // -1 stands for a tempo that is not known: 120 is used in its place and the flag says so.
    if (fBpm == -1.0f)
    {
        m_fTempo = 120.0f;
        m_bTempoKnown.exchange(false);
    }
    else
    {
        m_fTempo = fBpm;
        m_bTempoKnown.exchange(true);
    }
}

// Moves the position while the transport state is 1. At 120 bpm a beat lasts 0.5 s, so 22050
// samples at 44100 Hz add exactly one beat.
void CQuorvelAmp::AdvanceBeatPosition(int64_t iSamples)
{
    if constexpr (!QuorvelEngineConfig::kAdvanceBeatPosition)
        return;
    const float fTempo = m_fTempo;
    // The negated comparison turns away a NaN tempo as well as zero and negative ones.
    if (!(fTempo > 0.0f) || m_iTransportState != 1 || m_iSampleRate <= 0)
        return;
    // Seconds over seconds per beat.
    const double dSecondsPerBeat = 60.0 / static_cast<double>(fTempo);
    m_dBeatPosition = m_dBeatPosition + static_cast<double>(iSamples) / static_cast<double>(m_iSampleRate) /
                                            dSecondsPerBeat;
}

// The previous array stays alive: the audio thread may still be reading it.
void CQuorvelAmp::SetFlagArrayA(uint8_t* pArray)
{
    m_pFlagArrayA = pArray != nullptr ? pArray : m_aOwnFlagArrayA;
}

void CQuorvelAmp::SetFlagArrayB(uint8_t* pArray)
{
    m_pFlagArrayB = pArray != nullptr ? pArray : m_aOwnFlagArrayB;
}

// --- Events -------------------------------------------------------------------

int CQuorvelAmp::PostEvent(int32_t iValue, int64_t iWord, float fAmount)
{
    ModelEvent event;
    event.iValue = iValue;
    event.iWord = iWord;
    event.fAmount = fAmount;
    WriteEvents(&event, 1);
    return 0;
}

// All or nothing: when the queue lacks room for n events none is committed and the result is
// false. Zero events succeed and a negative count fails. The mutex keeps writers apart; the
// reading side does not take it.
bool CQuorvelAmp::WriteEvents(const ModelEvent* pEvents, int n)
{
    if (n <= 0)
        return n == 0;
    std::lock_guard<std::mutex> lock(m_EventWriteMutex);
    int32_t iStart1, iSize1, iStart2, iSize2;
    m_EventFifo.PrepareToWrite(n, iStart1, iSize1, iStart2, iSize2);
    if (iSize1 + iSize2 < n)
        return false;
    // The free space may come in two runs because the ring wraps. With sizes 3 and 2, events 0 to
    // 2 go to iStart1 and events 3 and 4 to iStart2.
    std::copy(pEvents, pEvents + iSize1, m_aEventRing + iStart1);
    std::copy(pEvents + iSize1, pEvents + iSize1 + iSize2, m_aEventRing + iStart2);
    // Committed after the copy, so the reader is not told of events that are not written yet.
    m_EventFifo.FinishedWrite(n);
    return true;
}

// Moves the waiting events into m_aEventScratch and returns how many. The second run is placed
// right behind the first, which undoes the wrap and keeps them in the order they were written.
int CQuorvelAmp::DrainEvents()
{
    const int32_t n = std::min(m_EventFifo.GetNumReady(), int32_t(kEventQueueSize));
    int32_t iStart1, iSize1, iStart2, iSize2;
    m_EventFifo.PrepareToRead(n, iStart1, iSize1, iStart2, iSize2);
    std::copy(m_aEventRing + iStart1, m_aEventRing + iStart1 + iSize1, m_aEventScratch);
    std::copy(m_aEventRing + iStart2, m_aEventRing + iStart2 + iSize2, m_aEventScratch + iSize1);
    m_EventFifo.FinishedRead(iSize1 + iSize2);
    return iSize1 + iSize2;
}

// A model without an "_enable" parameter is never idle. One that has it must be switched off, at
// 0.5 or below, and its output must have been silent for m_iSilenceLimit samples.
bool CQuorvelAmp::IsIdle() const
{
    if (m_iEnableIndex < 0 || m_pParameters[m_iEnableIndex].m_fValue > 0.5f)
        return false;
    return m_iTrailingSilence.load() >= m_iSilenceLimit;
}

bool CQuorvelAmp::IsEnabled() const
{
    return m_iEnableIndex < 0 || m_pParameters[m_iEnableIndex].m_fValue > 0.5f;
}

// Starts a change of patch nodes that the block driver completes: fade out, take the new nodes in
// silence, hold, fade in. Just the pointer to the lists is kept, so the caller must keep them
// alive and unresized while they are in use.
void CQuorvelAmp::SetPatchNodes(const std::vector<PatchNodeList>* pBuffers, int iIndex)
{
    if (!m_bPatchNodeSwitch || pBuffers == nullptr)
        return;
    if (iIndex < 0 || iIndex >= kPatchNodeBuffers || static_cast<size_t>(iIndex) >= pBuffers->size())
        return;
    m_pPatchNodeBuffers = pBuffers;
    m_aiPatchNodeCounts[iIndex] = static_cast<int>((*pBuffers)[static_cast<size_t>(iIndex)].size());
    m_iPatchNodeIndex.store(iIndex);
    m_bHoldFlag.exchange(true);
    m_iHoldCounter = 0;
    // State 1 begins at the present fade level, not at full gain, so a change that arrives during
    // a fade in turns downward without a jump.
    m_iFadeState = 1;
}

// --- Block driver ---------------------------------------------------------------

float* CQuorvelAmp::TableData(int i) const
{
    if (i < 0 || i >= kNumValueTables || m_apTables[i] == nullptr)
        return nullptr;
    return static_cast<float*>(m_apTables[i]->GetItemPointer(0));
}

int CQuorvelAmp::StateSlotOf(int iTable)
{
    for (int s = 0; s < kNumStateTables; ++s)
        if (kStateTables[static_cast<size_t>(s)] == iTable)
            return s;
    return -1;
}

// Stores one slot and announces it to the next block. The entry holds the array pointers, not the
// samples, so the arrays must outlive their use.
void CQuorvelAmp::SetImpulseResponses(const std::vector<std::array<float*, kImpulseResponseArrays>>& vRecords,
                                      const std::vector<std::array<int32_t, kImpulseResponseArrays>>& vLengths,
                                      const std::vector<int32_t>& vResults, int iSlot)
{
    const size_t i = static_cast<size_t>(iSlot);
    if (iSlot < 0 || iSlot >= kImpulseResponseSlots || i >= vRecords.size() || i >= vLengths.size() ||
        i >= vResults.size())
        return;
    // Only the handed slot's entry: the audio thread may hold the other one.
    m_aImpulseResponses[i].apArrays = vRecords[i];
    m_aImpulseResponses[i].aiLengths = vLengths[i];
    m_aImpulseResponses[i].iResult = vResults[i];
    // Stored after the entry is complete: the audio thread learns of the slot through this value.
    m_iPendingImpulseResponse.store(iSlot);
}

// An index outside the range is clamped, so -1 reads slot 0.
const CQuorvelAmp::ImpulseResponseSlot& CQuorvelAmp::GetImpulseResponseSlot(int iSlot) const
{
    return m_aImpulseResponses[std::clamp(iSlot, 0, kImpulseResponseSlots - 1)];
}

void CQuorvelAmp::TakeImpulseResponses()
{
    // The plain load spares the usual block, with nothing waiting, an atomic exchange. If two
    // slots were announced since the last block, just the later one is taken.
    if (m_iPendingImpulseResponse.load(std::memory_order_relaxed) < 0)
        return;
    const int iSlot = m_iPendingImpulseResponse.exchange(-1);
    if (iSlot >= 0)
        m_iHeldImpulseResponse.store(iSlot);
}

// Flips to the half a reset prepared and returns true when it did. Without a waiting swap it
// leaves before touching the sequence counter, so readers are not made to retry for nothing.
bool CQuorvelAmp::TakeSwap()
{
    uint32_t uState = m_uBufferState.load();
    if ((uState & kSwapPendingBit) == 0)
        return false;
    // Inside one step of the sequence: a host reader sees either the swap
    // waiting or the swapped-in table published, never the gap between.
    m_uPublishSequence.fetch_add(1, std::memory_order_acq_rel);
    bool bTaken = false;
    // A failed exchange reloads uState. If ResetLocked has withdrawn the swap meanwhile, the
    // pending bit is gone and the loop ends without a flip; a spurious failure just tries again.
    while ((uState & kSwapPendingBit) != 0)
    {
        if (m_uBufferState.compare_exchange_weak(uState, (uState ^ kActiveBufferBit) & kActiveBufferBit))
        {
            bTaken = true;
            // A successful exchange leaves uState at the old value, so the new half is worked out
            // again: old half 0 publishes half 1.
            PublishStateTable(static_cast<int>((uState ^ kActiveBufferBit) & kActiveBufferBit));
            break;
        }
    }
    // Needed on both ways out of the loop; an odd count left behind would keep ReadState spinning.
    m_uPublishSequence.fetch_add(1, std::memory_order_release);
    return bTaken;
}

void CQuorvelAmp::PointStateTables()
{
    // Rewritten only when the half changed: other threads may read the array.
    const int iActive = GetActiveBuffer();
    if (iActive != m_iPointedBuffer)
    {
        for (int s = 0; s < kNumStateTables; ++s)
            m_apTables[kStateTables[static_cast<size_t>(s)]] = &m_aStateBuffers[s][iActive];
        m_iPointedBuffer = iActive;
    }
    if (m_bStateRestored.load(std::memory_order_relaxed))
        m_bStateRestored = false;
}

// Copies the running table word by word into atomics, so a reader on another thread has no data
// race, though it may see a mixture of two blocks. Callers on a live instance raise the sequence
// counter before and after, which lets ReadState detect that.
void CQuorvelAmp::PublishStateTable(int iBuffer)
{
    if (m_nPublishedWords == 0)
        return;
    const auto* pBytes =
        static_cast<const uint8_t*>(m_aStateBuffers[kNumStateTables - 1][iBuffer].GetItemPointer(0));
    for (size_t i = 0; i < m_nPublishedWords; ++i)
    {
        uint32_t uWord;
        std::memcpy(&uWord, pBytes + i * sizeof uWord, sizeof uWord);
        m_pPublishedState[i].store(uWord, std::memory_order_release);
    }
}

// Copies the running state to pDst. With bPreferPending a waiting swap counts as the current
// state. ResetLocked passes false because its pDst is the waiting copy itself, which then must not
// be the source too. Both callers hold m_StateMutex, which keeps the waiting copy still.
void CQuorvelAmp::ReadState(uint8_t* pDst, bool bPreferPending)
{
    constexpr int kLast = kNumStateTables - 1;
    const CQuorvelValueTable& next = m_aStateNext[kLast];
    const size_t nBytes = static_cast<size_t>(next.GetByteSize());
    if (!m_bAudioLive.load())
    {
        // No block can run: the tables themselves are the state.
        const uint32_t uState = m_uBufferState.load();
        const CQuorvelValueTable& source = bPreferPending && (uState & kSwapPendingBit) != 0
                                               ? next
                                               : m_aStateBuffers[kLast][uState & kActiveBufferBit];
        std::memcpy(pDst, source.GetItemPointer(0), std::min(nBytes, static_cast<size_t>(source.GetByteSize())));
        return;
    }
    for (;;)
    {
        const uint32_t uBefore = m_uPublishSequence.load(std::memory_order_acquire);
        // An odd count means a write is in progress; an even one is remembered and compared after
        // the copy.
        if ((uBefore & 1) == 0)
        {
            if (bPreferPending && IsSwapPending())
            {
                std::memcpy(pDst, next.GetItemPointer(0), nBytes);
            }
            else
            {
                for (size_t i = 0; i < m_nPublishedWords && (i + 1) * sizeof(uint32_t) <= nBytes; ++i)
                {
                    const uint32_t uWord = m_pPublishedState[i].load(std::memory_order_acquire);
                    std::memcpy(pDst + i * sizeof uWord, &uWord, sizeof uWord);
                }
            }
            // An unchanged count proves that no swap or publication overlapped the copy. Otherwise
            // the bytes may mix two states and the read starts over.
            if (m_uPublishSequence.load(std::memory_order_acquire) == uBefore)
                return;
        }
        std::this_thread::yield();  // a block is publishing right now; it never waits for us
    }
}

// Returns what the next block would start from: the waiting copy if a swap is pending, else the
// running state. A model without a running table gives an empty image.
std::vector<uint8_t> CQuorvelAmp::GetStateImage()
{
    std::lock_guard<std::mutex> lock(m_StateMutex);
    const CQuorvelValueTable& next = m_aStateNext[kNumStateTables - 1];
    if (next.GetCount() == 0)
        return {};
    std::vector<uint8_t> vImage(static_cast<size_t>(next.GetByteSize()));
    ReadState(vImage.data(), true);
    return vImage;
}

// Writes the image to the waiting copy; it reaches the blocks through the next reset, which copies
// it to the idle half and asks for the swap.
void CQuorvelAmp::RestoreStateImage(const uint8_t* pBytes, size_t nBytes)
{
    std::lock_guard<std::mutex> lock(m_StateMutex);
    CQuorvelValueTable& next = m_aStateNext[kNumStateTables - 1];
    if (next.GetCount() == 0)
        return;
    // Whole 4-byte words that fit the table: an image of 30 bytes for a table of 64 gives 28, and
    // the rest of the waiting copy keeps its values. A longer image is cut at the table's size.
    nBytes = std::min(static_cast<size_t>(next.GetByteSize()), nBytes) / 4 * 4;
    if (nBytes > 0)
        std::memcpy(next.GetItemPointer(0), pBytes, nBytes);
    m_bStateRestored = true;
    m_bKeepNextOnce = true;
}

// Switches ReadState between the tables themselves and the published words. Going live publishes
// the active half before the flag is set, since readers turn to those words as soon as they see
// it. Repeating the current setting publishes nothing.
void CQuorvelAmp::SetAudioLive(bool bLive)
{
    std::lock_guard<std::mutex> lock(m_StateMutex);
    if (bLive && !m_bAudioLive.load())
    {
        // No block runs before the host resumes: this thread may publish.
        m_uPublishSequence.fetch_add(1, std::memory_order_acq_rel);
        PublishStateTable(GetActiveBuffer());
        m_uPublishSequence.fetch_add(1, std::memory_order_release);
    }
    m_bAudioLive = bLive;
}

void CQuorvelAmp::TakeOverPatchNodes()
{
    // The exchange stands last on purpose: it consumes the request, which must happen only in fade
    // state 2, when the output is silent and the nodes can change unheard.
    if (!m_bPatchNodeSwitch || m_iFadeState != 2 || !m_bHoldFlag.exchange(false))
        return;
    const int iIndex = m_iPatchNodeIndex.load();
    if (m_pPatchNodeBuffers == nullptr || iIndex < 0 || iIndex >= kPatchNodeBuffers ||
        m_aiPatchNodeCounts[iIndex] == 0)
    {
        // An empty list is a valid change too: the model is left without nodes and the fade goes
        // on.
        m_pPatchNodes = nullptr;
        m_iPatchNodeCount = 0;
        return;
    }
    m_pPatchNodes = (*m_pPatchNodeBuffers)[static_cast<size_t>(iIndex)].data();
    m_iPatchNodeCount = m_aiPatchNodeCounts[iIndex];
}

void CQuorvelAmp::RunBlockFloat(float** ppIn, float** ppOut, int iFrames, float** ppSidechain,
                                int iSidechainChannels, float fConstant, int iEventCount, void* pEvents,
                                void* pTransport)
{
    RunBlock<float>(ppIn, ppOut, iFrames, ppSidechain, iSidechainChannels, fConstant, iEventCount, pEvents,
                    pTransport);
}

void CQuorvelAmp::RunBlockDouble(double** ppIn, double** ppOut, int iFrames, double** ppSidechain,
                                 int iSidechainChannels, double dConstant, int iEventCount, void* pEvents,
                                 void* pTransport)
{
    RunBlock<double>(ppIn, ppOut, iFrames, ppSidechain, iSidechainChannels, dConstant, iEventCount, pEvents,
                     pTransport);
}

// Drives one host block in three stages: fit the host's channels to the model, run the sub-blocks
// between control updates, then finish the outputs and publish the state. The double version
// leaves out metering, fades and patch node changes.
template <typename T>
void CQuorvelAmp::RunBlock(T** ppIn, T** ppOut, int iFrames, T** ppSidechain, int iSidechainChannels, T constant,
                           int iEventCount, void* pEvents, void* pTransport)
{
    constexpr bool kFloat = std::is_same_v<T, float>;
    const int iHostIn = m_iHostInputs;
    const int iHostOut = m_iHostOutputs;
    if (iHostIn < 0 || iHostOut < 0)
        return;
    // A layout needs equal counts, a single channel on either side, or 0 or 2 inputs. 2 in and 6
    // out passes; 4 in and 2 out returns with the outputs untouched.
    if (!(iHostOut == 1 || iHostIn == 1 || iHostIn == iHostOut || iHostIn == 0 || iHostIn == 2))
        return;
    // Our own limits: the local pointer arrays hold 40 channels, and every
    // accepted layout writes output channel 0.
    if (iHostIn > kMaxChannels || iHostOut > kMaxChannels || iHostOut < 1 || ppOut == nullptr || iFrames <= 0)
        return;
    if (iSidechainChannels > kMaxChannels || ppSidechain == nullptr)
        iSidechainChannels = std::max(0, std::min(iSidechainChannels, ppSidechain ? kMaxChannels : 0));

    ScopedDenormalFlush flush;
    // Taken before anything reads a table, so that the whole block runs on one half.
    bool bSwapped = TakeSwap();
    TakeImpulseResponses();

    // Channel adaptation.
    const int iModelIn = GetNumInputs();
    const int iModelOut = GetNumOutputs();
    T** ppModelIn = ppIn;
    int iModelInCount = iHostIn;
    bool bMonoIn = false;
    // Without host inputs the model is fed a cleared output channel 0 and works in place on the
    // output buffers.
    if (iHostIn == 0 && iModelIn >= 1)
    {
        ClearChannel(ppOut[0], iFrames);
        ppModelIn = ppOut;
        iModelInCount = iHostOut;
        bMonoIn = iModelIn >= 2;
    }
    else if (iHostIn == 2 && iModelIn >= 3)
    {
        CopyChannel(ppOut[0], ppIn[0], iFrames);
        if (iHostOut >= 2)
            CopyChannel(ppOut[1], ppIn[1], iFrames);
        for (int c = 2; c < iHostOut; ++c)
            ClearChannel(ppOut[c], iFrames);
        ppModelIn = ppOut;
        iModelInCount = iHostOut;
    }
    else if (iHostIn == 1 && iModelIn == 1)
    {
        iModelInCount = 1;
    }
    else if (iHostIn >= 2 && iModelIn == 1)
    {
        // The average of the host inputs, built in output channel 0.
        CopyChannel(ppOut[0], ppIn[0], iFrames);
        for (int c = 1; c < iHostIn; ++c)
            if (ppIn[c] != nullptr && ppOut[0] != nullptr)
                for (int i = 0; i < iFrames; ++i)
                    ppOut[0][i] += ppIn[c][i];
        // Divided by the number of host inputs, null ones included: 0.5 and 0.3 become 0.4.
        ScaleChannel(ppOut[0], iFrames, T(1) / static_cast<T>(iHostIn));
        ppModelIn = ppOut;
        iModelInCount = std::min(iHostIn, iHostOut);
    }
    else
    {
        bMonoIn = iHostIn == 1 && iModelIn >= 2;
        iModelInCount = bMonoIn ? 1 : iHostIn;
    }
    const bool bMonoOut = iHostOut == 1 && iModelOut >= 2;

    PointStateTables();

    // The advance is the host's: summed wide, so no value can overflow, and held
    // so the grid stays within 0 .. interval.
    int64_t iCounter = m_iControlCounter;
    if (pTransport != nullptr)
    {
        const int32_t iAdvance = ReadInt32At(pTransport, kTransportAdvanceOffset);
        iCounter += iAdvance;
        AdvanceBeatPosition(iAdvance);
    }
    // A full counter makes the first pass run a control update, so the new tables are not used for
    // audio before the model has seen them.
    if (bSwapped)
        iCounter = m_iControlInterval;
    m_iControlCounter = static_cast<int>(std::clamp<int64_t>(iCounter, 0, m_iControlInterval));

    // Working copies, because the loop moves these pointers forward while the steps after it need
    // ppOut at the block's start. Unused entries stay null.
    T* apIn[kMaxChannels] = {};
    T* apOut[kMaxChannels] = {};
    T* apSidechain[kMaxChannels] = {};
    for (int c = 0; c < iModelInCount && ppModelIn != nullptr; ++c)
        apIn[c] = ppModelIn[c];
    for (int c = 0; c < iHostOut; ++c)
        apOut[c] = ppOut[c];
    for (int c = 0; c < iSidechainChannels; ++c)
        apSidechain[c] = ppSidechain[c];

    CQuorvelSignalMetering* pMetering = m_pMetering.get();
    // Sub-blocks end on the control grid. With interval 256, counter 200 and 512 frames, the
    // passes handle 56, 0, 256, 0 and 200 samples. A pass of 0 samples comes when the counter is
    // full: it runs the control update and sets the counter to 0. After a swap the first pass does
    // both, the update and one sample.
    for (int iPos = 0; iPos < iFrames;)
    {
        const int n = bSwapped ? 1 : std::min(m_iControlInterval - m_iControlCounter, iFrames - iPos);
        // Comes before the control update, so an update in this pass already sees the new patch
        // nodes.
        if constexpr (kFloat)
            TakeOverPatchNodes();
        if (m_iControlCounter >= m_iControlInterval)
        {
            ControlUpdate(bSwapped, iSidechainChannels, 0, 1, iEventCount, pEvents);
            bSwapped = false;
            m_iControlCounter = 0;
        }
        if (n > 0)
        {
            if constexpr (kFloat)
            {
                if (pMetering != nullptr)
                {
                    // Input and sidechain probes are fed before the fade gain is applied, the
                    // output probes after it.
                    pMetering->FeedProbes(apIn, kProbeInput, iHostIn, n);
                    if (iSidechainChannels > 0)
                        pMetering->FeedProbes(apSidechain, kProbeSidechain, iSidechainChannels, n);
                    else
                        pMetering->FeedProbesAtPosition(kProbeSidechain, n);
                }
                UpdateFadeGain(n);
                // The gain goes on both sides of the model: on the input, so that the signal fed
                // into its running state fades too, and on the output below.
                if (!m_bGainIsUnity)
                    for (int c = 0; c < iModelInCount; ++c)
                        ApplyGain(apIn[c], n, m_afFadeGain);
                ProcessFloat(apIn, apOut, n, bMonoIn, bMonoOut, constant, apSidechain, iSidechainChannels,
                             iEventCount, pEvents, iPos, pTransport);
                if (!m_bGainIsUnity)
                    for (int c = 0; c < iHostOut; ++c)
                        ApplyGain(apOut[c], n, m_afFadeGain);
                if (pMetering != nullptr)
                    pMetering->FeedProbes(apOut, kProbeOutput, iHostOut, n);
            }
            else
            {
                ProcessDouble(apIn, apOut, n, bMonoIn, bMonoOut, constant, apSidechain, iSidechainChannels,
                              iEventCount, pEvents, iPos, pTransport);
            }
        }
        AdvanceChannels(apIn, iModelInCount, n);
        AdvanceChannels(apOut, iHostOut, n);
        AdvanceChannels(apSidechain, iSidechainChannels, n);
        m_iControlCounter += n;
        AdvanceBeatPosition(n);
        // Tells the owner of the transport record how many samples are left until the next control
        // update is due.
        if (pTransport != nullptr)
            WriteInt32At(pTransport, kTransportSamplesLeftOffset, m_iControlInterval - m_iControlCounter);
        if (!m_bWritesOwnMeters)
            RefreshMeters();
        iPos += n;
    }

    // A model with one output wrote channel 0 alone; the other host channels get copies of it.
    if (iModelOut == 1)
        for (int c = 1; c < iHostOut; ++c)
            CopyChannel(ppOut[c], ppOut[0], iFrames);
    // Turns a sum of the model's outputs in channel 0 into their mean: 0.6 and 0.2 arrive as 0.8
    // and leave as 0.4.
    if (bMonoOut)
        ScaleChannel(ppOut[0], iFrames, T(1) / static_cast<T>(iModelOut));
    // Cleared after processing, so the model's state keeps moving while it is off.
    if (m_bOff)
        for (int c = 0; c < iHostOut; ++c)
            ClearChannel(ppOut[c], iFrames);
    PublishFinishedBlock();

    // Trailing silence: samples after the last one above 1e-20 in magnitude.
    int iShortest = INT_MAX;
    for (int c = 0; c < iHostOut; ++c)
    {
        const T* p = ppOut[c];
        if (p == nullptr)
            continue;
        for (int i = iFrames - 1; i >= 0; --i)
        {
            if (!(std::fabs(p[i]) <= static_cast<T>(kSilenceThreshold)))  // NaN is not silence
            {
                // The channel that sounded last decides. In a block of 512 frames whose last
                // audible sample is number 411, 100 silent samples follow.
                iShortest = std::min(iShortest, iFrames - 1 - i);
                break;
            }
        }
    }
    // A block that is silent throughout adds its length to the earlier count, in 64 bits so the
    // sum cannot overflow. The cap at the limit means that from 0, four silent blocks of 256 reach
    // 1024 and the count stays there.
    const int64_t iSilence = iShortest != INT_MAX ? iShortest : int64_t(m_iTrailingSilence.load()) + iFrames;
    m_iTrailingSilence.store(static_cast<int>(std::min<int64_t>(iSilence, m_iSilenceLimit)));
}

template void CQuorvelAmp::RunBlock<float>(float**, float**, int, float**, int, float, int, void*, void*);
template void CQuorvelAmp::RunBlock<double>(double**, double**, int, double**, int, double, int, void*, void*);

// A control update outside RunBlock. A model with elements in table 0 or 1 gets the call as it is.
// For the others this does what a block start and end would do: take the swap, point the tables,
// take over patch nodes and publish afterwards.
void CQuorvelAmp::RunControlUpdate(bool bFlag, int iSidechainChannels, int iOffset, int iCount, int iEventCount,
                                   void* pEvents)
{
    if (m_aValueTables[0].GetCount() > 0 || m_aValueTables[1].GetCount() > 0)
    {
        ControlUpdate(bFlag, iSidechainChannels, iOffset, iCount, iEventCount, pEvents);
        return;
    }
    ScopedDenormalFlush flush;
    // Taking the swap here uses it up, so the next block will not report it; the flag has to tell
    // the model now.
    if (TakeSwap())
        bFlag = true;
    PointStateTables();
    TakeOverPatchNodes();
    ControlUpdate(bFlag, iSidechainChannels, iOffset, iCount, iEventCount, pEvents);
    PublishFinishedBlock();
}

// Does nothing until PointStateTables has chosen a half for the first time, since no block has
// changed a table before that.
void CQuorvelAmp::PublishFinishedBlock()
{
    if (m_nPublishedWords == 0 || m_iPointedBuffer < 0)
        return;
    m_uPublishSequence.fetch_add(1, std::memory_order_acq_rel);
    PublishStateTable(m_iPointedBuffer);
    m_uPublishSequence.fetch_add(1, std::memory_order_release);
}

// Fills the first n gains and moves the fade on: state 0 is unity, 1 fades out, 2 holds silence
// and 3 fades in. One call can pass through several states, with i marking how far the buffer is
// filled.
void CQuorvelAmp::UpdateFadeGain(int n)
{
    n = std::clamp(n, 0, kMaxControlInterval);
    // The change per sample: a fade speed of 100 at 48000 Hz gives 1/480, a fade of about 480
    // samples or 10 ms.
    const float fStep = m_iSampleRate > 0 ? m_fFadeSpeed / static_cast<float>(m_iSampleRate) : 1.0f;
    const int iHold = m_iHoldDivisor > 0 ? static_cast<int>(m_iSampleRate / m_iHoldDivisor) : 0;
    float* g = m_afFadeGain;
    int i = 0;
    for (;;)
    {
        switch (m_iFadeState)
        {
        case 0:
            // The full buffer is set to 1 once. After that the flag lets this call return early
            // and RunBlock skip the multiplication.
            if (!m_bGainIsUnity)
            {
                std::fill(g, g + kMaxControlInterval, 1.0f);
                m_bGainIsUnity = true;
            }
            return;
        case 1:
            m_bGainIsUnity = false;
            while (i < n && m_fFadeLevel >= 0.0f)
            {
                g[i++] = m_fFadeLevel;
                m_fFadeLevel -= fStep;
            }
            if (m_fFadeLevel < 0.0f)
            {
                // The level has passed below zero; it is set to exactly 0 for the fade in, and the
                // next turn of the loop fills the rest of the buffer with silence.
                m_fFadeLevel = 0.0f;
                m_iFadeState = 2;
                continue;
            }
            return;
        case 2:
        {
            const int iRemaining = n - i;
            // While the flag is set the new nodes have not been taken yet: silence goes on and the
            // hold time does not run.
            const bool bHeld = m_bHoldFlag.load();
            if (!bHeld && m_iHoldCounter + iRemaining > iHold)
            {
                // The hold ends inside this buffer. With a hold of 480, 400 already counted and
                // 256 to fill, 80 zeros are written and the fade in starts at index 80.
                const int iRest = std::max(0, iHold - m_iHoldCounter);
                std::fill(g + i, g + i + iRest, 0.0f);
                i += iRest;
                m_iHoldCounter = 0;
                m_iFadeState = 3;
                continue;
            }
            std::fill(g + i, g + n, 0.0f);
            if (!bHeld)
                m_iHoldCounter += iRemaining;
            return;
        }
        case 3:
        {
            const int iFirst = i;
            while (i < n && m_fFadeLevel <= 1.0f)
            {
                g[i++] = m_fFadeLevel;
                m_fFadeLevel += fStep;
            }
            if (m_fFadeLevel > 1.0f)
            {
                m_fFadeLevel = 1.0f;
                m_iFadeState = 0;
                if (!m_bGainIsUnity)
                {
                    // Unity may be flagged here only if this call wrote no gain at all. Otherwise
                    // RunBlock would skip the ramp or silence at the front of the buffer and the
                    // level would jump, so just the rest is filled and the next call sets the
                    // flag.
                    if (i == 0 && iFirst == 0)
                    {
                        std::fill(g, g + kMaxControlInterval, 1.0f);
                        m_bGainIsUnity = true;
                    }
                    else
                    {
                        std::fill(g + i, g + n, 1.0f);
                    }
                }
            }
            return;
        }
        default:
            // The break leaves the switch, not the loop, so an unknown state goes round once more
            // as state 0 and ends at unity.
            m_iFadeState = 0;
            break;
        }
    }
}
