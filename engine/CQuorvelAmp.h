#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/CQuorvelMeterValue.h"
#include "engine/CQuorvelParameter.h"
#include "engine/ModelEvent.h"
#include "engine/PatchNodeRecord.h"
#include "platform/CQuorvelValueTable.h"
#include "platform/LockFreeFifo.h"
#include "platform/QuorvelRelaxed.h"

class CQuorvelSignalMetering;

// Base of every circuit model: one generated signal-processing object for one
// module at one sample rate. The base owns what all models share (parameter
// mirror, meters, sixteen value tables with double-buffered state tables,
// the event queue, flags, soft mute) and runs the block driver.
//
// A module class:
//   - in its constructor fills m_szModelName, m_iSampleRate, the value tables
//     (m_aValueTables[i].AppendFloats) and its parameter records from one
//     constexpr table (DefineParameterTable), and sets m_bWritesOwnMeters;
//   - overrides ProcessBlockFloat (drain events with DrainEvents(), run the
//     kernel), ControlUpdate, GetNumInputs, GetNumOutputs, GetLatency,
//     GetControlInterval;
//   - reads tables only through m_apTables[i] (state tables move between their
//     two buffers at block starts);
//   - frees its records in its destructor (DeleteParameters()).
// One row of a module's parameter table: id, name, short name, kind
// (CQuorvelParameter::kKind…), steps, default and output flag (the kind a
// meter reports: 3 a level meter, 1 the gain-reduction meter; -1 for the rest).
struct ParameterDefinition
{
    const char* szId;
    const char* szName;
    const char* szShortName;
    int iKind;
    int iSteps;
    float fDefault;
    int iOutputFlag = -1;
};

class CQuorvelAmp
{
public:
    static constexpr int kNumValueTables = 16;
    static constexpr int kNumStateTables = 7;
    // Value tables that are double-buffered state (pristine copy + two halves).
    static constexpr std::array<int, kNumStateTables> kStateTables = {4, 6, 8, 9, 10, 13, 15};
    static constexpr int kEventQueueSize = 100;  // holds at most 99 events
    static constexpr int kFlagArraySize = 100;
    static constexpr int kMaxControlInterval = 1024;  // the fade-gain buffer's length
    static constexpr int kMaxChannels = 40;
    static constexpr int kModelNameSize = 32;
    static constexpr int kPatchNodeBuffers = 2;
    static constexpr float kSilenceThreshold = 1e-20f;

    // Probe positions of the signal metering.
    static constexpr int kProbeInput = 1;
    static constexpr int kProbeSidechain = 2;
    static constexpr int kProbeOutput = 200;

    // Byte offsets of the two fields of the transport record the driver uses.
    static constexpr int kTransportSamplesLeftOffset = 252;
    static constexpr int kTransportAdvanceOffset = 256;

    CQuorvelAmp();
    virtual ~CQuorvelAmp();
    CQuorvelAmp(const CQuorvelAmp&) = delete;
    CQuorvelAmp& operator=(const CQuorvelAmp&) = delete;

    // --- Overridable steps -------------------------------------------------
    // ProcessFloat forwards to ProcessBlockFloat; the driver calls it once per
    // sub-block of 1 .. control-interval frames with pointers positioned at
    // the sub-block. fConstant, the event count/pointer and the transport
    // record are the effect's, passed through unchanged.
    virtual void ProcessFloat(float** ppIn, float** ppOut, int iFrames, bool bMonoIn, bool bMonoOut,
                              float fConstant, float** ppSidechain, int iSidechainChannels, int iEventCount,
                              void* pEvents, int iOffset, void* pTransport);
    virtual void ProcessDouble(double** ppIn, double** ppOut, int iFrames, bool bMonoIn, bool bMonoOut,
                               double dConstant, double** ppSidechain, int iSidechainChannels, int iEventCount,
                               void* pEvents, int iOffset, void* pTransport);
    // Base: CopyThrough (input 0 through ProcessSample into output 0).
    virtual void ProcessBlockFloat(float** ppIn, float** ppOut, int iFrames, bool bMonoIn, bool bMonoOut,
                                   float fConstant, float** ppSidechain, int iSidechainChannels, int iEventCount,
                                   void* pEvents, int iOffset, void* pTransport);
    // Base: does nothing.
    virtual void ProcessBlockDouble(double** ppIn, double** ppOut, int iFrames, bool bMonoIn, bool bMonoOut,
                                    double dConstant, double** ppSidechain, int iSidechainChannels,
                                    int iEventCount, void* pEvents, int iOffset, void* pTransport);
    virtual void CopyThrough(float** ppIn, float** ppOut, int iFrames);
    virtual void ProcessSamples(float* pBuffer, int iCount);
    virtual float ProcessSample(float fSample);
    // Control-rate step: bSwapped is true for the first update after the state
    // tables were switched (a reset). iOffset is always 0, iCount always 1.
    // Base: does nothing.
    virtual void ControlUpdate(bool bSwapped, int iSidechainChannels, int iOffset, int iCount, int iEventCount,
                               void* pEvents);
    // Fills the unused halves of the state tables from their pristine copies
    // (table 15 from its running copy) and requests the switch that the next
    // block start performs. Safe on a host thread while audio runs; host
    // threads only.
    virtual void ResetState();
    virtual int GetLatency();
    virtual int GetNumInputs();
    virtual int GetNumOutputs();
    virtual int GetControlInterval();
    virtual int GetOversamplingFactor();
    // Models of one module whose state table 15 has the same layout at two
    // rates return the same non-zero value; only then does a rate switch carry
    // that table over. 0: never carried.
    virtual uint32_t GetStateLayoutId();

    // --- Set-up (host thread) -----------------------------------------------
    // Once, right after construction (the holder runs it): control interval,
    // visible count, value mirror, meters, state buffers, then ResetState().
    void SetupParameters();
    void SetHolderIndex(int iIndex);
    void SetHostChannelCounts(int iInputs, int iOutputs);
    // Allocates m_pParameters for the rows and defines each one, automatable.
    void DefineParameterTable(const ParameterDefinition* pRows, int iCount);
    // delete[] of m_pParameters; for module destructors.
    void DeleteParameters();

    CQuorvelParameter* GetVisibleParameter(int i);
    CQuorvelMeterValue* GetMeter(int i);
    // Every meter := its parameter's raw value (when the model does not write
    // its own meters).
    void RefreshMeters();

    void SetBypass(bool bOn);
    bool IsBypassed() const { return m_bBypass; }
    void SetSmoothBypass(bool bOn);
    bool IsSmoothBypass() const { return m_bSmoothBypass; }
    void SetOff(bool bOn);
    bool IsOff() const { return m_bOff; }
    // -1 means "unknown": 120 BPM with the tempo-known flag cleared.
    void SetTempo(float fBpm);
    // Audio thread: moves the beat position on by a number of samples while
    // the transport plays at a known tempo (with its build switch on).
    void AdvanceBeatPosition(int64_t iSamples);
    void SetFlagArrayA(uint8_t* pArray);
    void SetFlagArrayB(uint8_t* pArray);

    // --- Events (host threads write, the audio thread reads) -----------------
    int PostEvent(int32_t iValue, int64_t iWord, float fAmount);
    // All or nothing; false when the queue cannot take all n.
    bool WriteEvents(const ModelEvent* pEvents, int n);
    // Audio thread: moves every waiting event, oldest first, into
    // m_aEventScratch and returns their number.
    int DrainEvents();

    bool IsIdle() const;
    bool IsEnabled() const;

    // --- Running state for host threads ---------------------------------------
    // The running state table (table 15) as a host thread may read it: while
    // the audio runs, as the last block finished it; while a reset waits for
    // the next block, what that block will take. Empty when the model keeps
    // no state table. Never waits for the audio thread.
    std::vector<uint8_t> GetStateImage();
    // Writes an image into the copy that the next ResetState() hands to the
    // audio thread whole (the caller resets); copies whole words only.
    void RestoreStateImage(const uint8_t* pBytes, size_t nBytes);
    // Set while the host may process (resumed): host threads then read the
    // running state from the copy each block publishes, never from the table
    // the audio thread is writing.
    void SetAudioLive(bool bLive);
    bool IsAudioLive() const { return m_bAudioLive.load(); }

    // Impulse-response hand-over from the engine (host thread): keeps slot
    // iSlot's entry of the three per-slot lists and raises the pending flag;
    // the next block start takes the slot. No module consumes it yet.
    static constexpr int kImpulseResponseSlots = 2;
    static constexpr int kImpulseResponseArrays = 6;
    struct ImpulseResponseSlot
    {
        std::array<float*, kImpulseResponseArrays> apArrays{};
        std::array<int32_t, kImpulseResponseArrays> aiLengths{};
        int32_t iResult = 0;
    };
    void SetImpulseResponses(const std::vector<std::array<float*, kImpulseResponseArrays>>& vRecords,
                             const std::vector<std::array<int32_t, kImpulseResponseArrays>>& vLengths,
                             const std::vector<int32_t>& vResults, int iSlot);
    // Takes back a hand-over no block has taken yet: its slot, or -1.
    int WithdrawImpulseResponses() { return m_iPendingImpulseResponse.exchange(-1); }
    bool IsImpulseResponsePending() const { return m_iPendingImpulseResponse.load() >= 0; }
    // The slot the audio thread took last, -1 before the first.
    int GetHeldImpulseResponseSlot() const { return m_iHeldImpulseResponse.load(); }
    const ImpulseResponseSlot& GetImpulseResponseSlot(int iSlot) const;

    // Patch-node hand-over; inert unless m_bPatchNodeSwitch is set.
    void SetPatchNodes(const std::vector<PatchNodeList>* pBuffers, int iIndex);

    // --- Block driver (audio thread) ----------------------------------------
    void RunBlockFloat(float** ppIn, float** ppOut, int iFrames, float** ppSidechain, int iSidechainChannels,
                       float fConstant, int iEventCount, void* pEvents, void* pTransport);
    void RunBlockDouble(double** ppIn, double** ppOut, int iFrames, double** ppSidechain, int iSidechainChannels,
                        double dConstant, int iEventCount, void* pEvents, void* pTransport);
    // The control step outside a block.
    void RunControlUpdate(bool bFlag, int iSidechainChannels, int iOffset, int iCount, int iEventCount,
                          void* pEvents);
    void UpdateFadeGain(int n);

    // Element 0 of table i as floats (null when the table is empty).
    float* TableData(int i) const;
    // Index of a table in kStateTables, -1 for constant tables.
    static int StateSlotOf(int iTable);

    // --- Members ------------------------------------------------------------
    // Parameters: records (owned by the module class) and the value mirror
    // that every record's bound pointer writes into, in record order.
    CQuorvelParameter* m_pParameters = nullptr;
    int m_iParameterCount = 0;
    // Host threads write it while the audio thread reads: module code reads an
    // element through ParameterValue().
    std::vector<float> m_vParameterValues;
    float ParameterValue(int i) const
    {
        float& fValue = const_cast<float&>(m_vParameterValues[static_cast<size_t>(i)]);  // loaded only
        return std::atomic_ref<float>(fValue).load(std::memory_order_relaxed);
    }

    // Meters: one per "_meter" record, its record index and the value mirror.
    std::vector<std::unique_ptr<CQuorvelMeterValue>> m_vMeters;
    int m_iMeterCount = 0;
    std::vector<int> m_vMeterParameterIndexes;
    std::vector<float> m_vMeterValues;

    std::shared_ptr<CQuorvelSignalMetering> m_pMetering;

    int m_iRunMode = 0;  // element 0 of table 1 when neither bypass nor off
    int64_t m_iSampleRate = 0;
    int m_iControlCounter = 0;  // samples since the last control update
    // Host calls set these while the audio thread reads them.
    QuorvelRelaxed<bool> m_bBypass{false};
    QuorvelRelaxed<bool> m_bSmoothBypass{false};
    QuorvelRelaxed<bool> m_bOff{false};
    float m_fFadeLevel = 1.0f;

    // Table pointers the module code reads through; the state tables' point
    // at the active half of their pair from every block start on.
    CQuorvelValueTable* m_apTables[kNumValueTables] = {};

    int m_iHostInputs = 1;
    int m_iHostOutputs = 1;

    QuorvelRelaxed<float> m_fTempo{120.0f};
    std::atomic<bool> m_bTempoKnown{false};
    QuorvelRelaxed<int> m_iTransportState{-1};
    QuorvelRelaxed<double> m_dBeatPosition{0.0};
    QuorvelRelaxed<bool> m_bBeatPositionSet{false};

    // Flag arrays handed to the module's audio step: the model's own until
    // the engine hands over others (which the model never frees).
    uint8_t* m_pFlagArrayA = m_aOwnFlagArrayA;
    uint8_t* m_pFlagArrayB = m_aOwnFlagArrayB;
    uint8_t m_aOwnFlagArrayA[kFlagArraySize];
    uint8_t m_aOwnFlagArrayB[kFlagArraySize];

    LockFreeFifo m_EventFifo;
    // Several host threads may post; the FIFO takes one writer at a time.
    // Writers only: the audio thread reads without it.
    std::mutex m_EventWriteMutex;
    ModelEvent m_aEventRing[kEventQueueSize] = {};
    ModelEvent m_aEventScratch[kEventQueueSize] = {};

    QuorvelRelaxed<bool> m_bHostFlag{false};  // engine SetHostFlag (the effect sets 1)
    QuorvelRelaxed<bool> m_bSmoothing{true};  // control flag: kernels slew parameters while on
    bool m_bWritesOwnMeters = false;     // every module constructor sets it
    bool m_bHostApplicationMode = false; // host mode 5, set at every rate switch

    // Soft mute (patch-node changes only).
    std::atomic<bool> m_bHoldFlag{false};
    int m_iHoldCounter = 0;
    int m_iFadeState = 0;  // 0 open, 1 fading out, 2 holding, 3 fading in
    float m_afFadeGain[kMaxControlInterval] = {};
    bool m_bGainIsUnity = false;
    int m_iHoldDivisor = 8;
    float m_fFadeSpeed = 200.0f;  // per second

    // Patch-node selection.
    bool m_bPatchNodeSwitch = false;  // build switch: off in every module
    const std::vector<PatchNodeList>* m_pPatchNodeBuffers = nullptr;
    int m_aiPatchNodeCounts[kPatchNodeBuffers] = {};
    std::atomic<int> m_iPatchNodeIndex{-1};
    const PatchNodeRecord* m_pPatchNodes = nullptr;
    int m_iPatchNodeCount = 0;

    CQuorvelValueTable m_aValueTables[kNumValueTables];
    CQuorvelValueTable m_aStateBuffers[kNumStateTables][2];
    CQuorvelValueTable m_aStateNext[kNumStateTables];
    // Active half (bit 0) and swap request (bit 1) in one word, so that a
    // reset on a host thread and a block start agree on which half is free.
    static constexpr uint32_t kActiveBufferBit = 1;
    static constexpr uint32_t kSwapPendingBit = 2;
    std::atomic<uint32_t> m_uBufferState{0};
    int GetActiveBuffer() const { return static_cast<int>(m_uBufferState.load() & kActiveBufferBit); }
    bool IsSwapPending() const { return (m_uBufferState.load() & kSwapPendingBit) != 0; }

    std::atomic<int> m_iTrailingSilence{0};  // reset from host threads
    int m_iSilenceLimit = 1024;
    int m_iControlInterval = 256;
    int m_iBypassIndex = -1;
    int m_iSmoothBypassIndex = -1;
    int m_iEnableIndex = -1;
    int m_iVisibleParameterCount = 0;
    std::atomic<bool> m_bStateRestored{false};
    char m_szModelName[kModelNameSize] = {};

    int m_iLatency = 0;
    QuorvelRelaxed<int> m_iModelInt{-1};
    void* m_pModelBufferA = nullptr;
    void* m_pModelBufferB = nullptr;

private:
    template <typename T>
    void RunBlock(T** ppIn, T** ppOut, int iFrames, T** ppSidechain, int iSidechainChannels, T constant,
                  int iEventCount, void* pEvents, void* pTransport);
    bool TakeSwap();
    void TakeImpulseResponses();
    void PointStateTables();
    // Audio thread (or a host thread while no block can run): copies the
    // running table into the published words.
    void PublishStateTable(int iBuffer);
    void PublishFinishedBlock();
    // Host threads, under m_StateMutex: the running table into pDst (its
    // byte size), or with bPreferPending the copy a waiting swap brings.
    void ReadState(uint8_t* pDst, bool bPreferPending);
    void ResetLocked();

    // Published copy of the running table: words written between two steps
    // of the sequence number (odd while a copy is written); readers retry.
    std::unique_ptr<std::atomic<uint32_t>[]> m_pPublishedState;
    size_t m_nPublishedWords = 0;
    std::atomic<uint32_t> m_uPublishSequence{0};
    std::atomic<bool> m_bAudioLive{false};
    int m_iPointedBuffer = -1;  // audio thread: the half m_apTables points at
    // Host threads only: resets, restores and reads of the state copies.
    std::mutex m_StateMutex;
    bool m_bKeepNextOnce = false;  // under m_StateMutex: a restored image waits
    void TakeOverPatchNodes();
    void WriteRunModeElement(int iValue);
    bool m_bSetUp = false;
    ImpulseResponseSlot m_aImpulseResponses[kImpulseResponseSlots];
    std::atomic<int> m_iPendingImpulseResponse{-1};
    std::atomic<int> m_iHeldImpulseResponse{-1};
};
