#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/CQuorvelAmp.h"

// The engine's impulse-response buffers (modes 0 and 1): one input record and
// one output record per slot. Loads run on host threads; the circuit model
// receives a slot through its pending hand-over and takes it at a block start.
// A load never writes a slot the audio thread may still read and never waits:
// it rewrites a hand-over no block has taken yet, or the other slot.
class ImpulseResponseBuffers
{
public:
    static constexpr int kInputArrays = 3;
    static constexpr int kOutputArrays = CQuorvelAmp::kImpulseResponseArrays;
    static constexpr int kSlots = CQuorvelAmp::kImpulseResponseSlots;

    ImpulseResponseBuffers(int iMode, int iCapacity, int iInputLimit);

    // The record of a load: the three input arrays (mode 0) or up to six raw
    // arrays (mode 1). Refused records change nothing (false, GetLastError).
    bool Load(CQuorvelAmp* pModel, int iTargetRate, float* const* ppArrays, const int32_t* piLengths,
              int32_t iCount);
    // Mode 0 after a rate switch: the stored input again at the new rate.
    bool Reload(CQuorvelAmp* pModel, int iTargetRate);

    int GetMode() const { return m_iMode; }
    int GetCurrentSlot() const { return m_iCurrentSlot; }
    const std::string& GetLastError() const { return m_sLastError; }
    int32_t GetInputCount() const { return m_iInputCount; }
    const int32_t* GetInputLengths() const { return m_aiInputLengths.data(); }
    const float* const* GetInputArrays() const { return m_apInput.data(); }
    const std::array<float*, kOutputArrays>& GetSlotArrays(int iSlot) const;
    const std::array<int32_t, kOutputArrays>& GetSlotLengths(int iSlot) const;
    int32_t GetSlotResult(int iSlot) const;

private:
    bool Refuse(const std::string& sWhy);
    bool CheckInput(float* const* ppArrays, const int32_t* piLengths, int32_t iCount);
    bool Prepare(CQuorvelAmp* pModel, int iTargetRate, const float* pSamples, int32_t iSamples, float fChannels,
                 float fRate);
    int TakeFreeSlot(CQuorvelAmp* pModel);
    void HandOver(CQuorvelAmp* pModel, int iSlot);

    int m_iMode;
    int m_iCapacity;
    int m_iInputLimit;
    int m_iCurrentSlot = 0;
    std::string m_sLastError;
    std::array<std::vector<float>, kInputArrays> m_vInput;
    std::array<float*, kInputArrays> m_apInput{};
    std::array<int32_t, kInputArrays> m_aiInputLengths{};
    int32_t m_iInputCount = 0;
    std::vector<std::array<std::vector<float>, kOutputArrays>> m_vSlotStorage;
    std::vector<std::array<float*, kOutputArrays>> m_vSlotArrays;
    std::vector<std::array<int32_t, kOutputArrays>> m_vSlotLengths;
    std::vector<int32_t> m_vSlotResults;
};
