/*
 * Keeps a fixed set of impulse-response buffers and brings new content into them without
 * disturbing the one in use. A load checks the record, does everything that can fail on local
 * data, and only then asks for a free slot, fills it and hands it over, so a refused load leaves
 * slots and stored input as they were. In mode 0 the input goes through the loader and is then
 * stored, which lets Reload repeat the work at another rate; mode 1 copies ready arrays straight
 * into the slot.
 */
#include "engine/ImpulseResponseBuffers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/ImpulseResponseLoader.h"

// All buffers get their full size here and later code only writes into them: the raw pointers in
// m_apInput and m_vSlotArrays would dangle if a vector reallocated. Mode 0 needs an input limit
// and a capacity of at least 128, the length its initial records state.
ImpulseResponseBuffers::ImpulseResponseBuffers(int iMode, int iCapacity, int iInputLimit)
    : m_iMode(iMode), m_iCapacity(iCapacity), m_iInputLimit(iInputLimit)
{
    const float fFill = iMode == 0 ? 0.0f : -1.0f;
    m_vInput[0].assign(static_cast<size_t>(std::max(iInputLimit, 1)), fFill);
    m_vInput[1].assign(1, fFill);
    m_vInput[2].assign(1, fFill);
    for (int i = 0; i < kInputArrays; ++i)
        m_apInput[static_cast<size_t>(i)] = m_vInput[static_cast<size_t>(i)].data();
    m_iInputCount = kInputArrays;
    m_vSlotStorage.resize(kSlots);
    m_vSlotArrays.resize(kSlots);
    m_vSlotLengths.assign(kSlots, {});
    m_vSlotResults.assign(kSlots, iMode == 0 ? kOutputArrays : kInputArrays);
    for (int s = 0; s < kSlots; ++s)
    {
        for (int i = 0; i < kOutputArrays; ++i)
        {
            std::vector<float>& v = m_vSlotStorage[static_cast<size_t>(s)][static_cast<size_t>(i)];
            v.assign(static_cast<size_t>(std::max(iCapacity, 1)), fFill);
            if (iMode == 0)
                v[0] = 1.0f;
            m_vSlotArrays[static_cast<size_t>(s)][static_cast<size_t>(i)] = v.data();
        }
        if (iMode == 0)
            m_vSlotLengths[static_cast<size_t>(s)] = {128, 128, 1, 1, 1, 1};
    }
    if (iMode == 0)
    {
        // A unit impulse at 44.1 kHz until a load brings another response.
        m_vInput[0][63] = 1.0f;
        m_vInput[1][0] = 1.0f;
        m_vInput[2][0] = 44100.0f;
        m_aiInputLengths = {128, 1, 1};
    }
}

bool ImpulseResponseBuffers::Refuse(const std::string& sWhy)
{
    m_sLastError = "Impulse response refused: " + sWhy;
    std::fprintf(stderr, "[Quorvel] %s\n", m_sLastError.c_str());
    return false;
}

bool ImpulseResponseBuffers::CheckInput(float* const* ppArrays, const int32_t* piLengths, int32_t iCount)
{
    if (ppArrays == nullptr || piLengths == nullptr)
        return Refuse("the arrays or their lengths are missing");
    const int iExpected = m_iMode == 0 ? kInputArrays : kOutputArrays;
    if (m_iMode == 0 ? iCount != kInputArrays : (iCount < 1 || iCount > iExpected))
        return Refuse("the record does not hold the expected number of arrays");
    for (int i = 0; i < iCount; ++i)
    {
        // In mode 0 only the samples have a limit, since just the first element of the other two
        // arrays is read. In mode 1 each array is copied whole into a slot buffer of m_iCapacity
        // floats.
        const int iLimit = m_iMode == 0 ? (i == 0 ? m_iInputLimit : INT32_MAX) : m_iCapacity;
        if (ppArrays[i] == nullptr || piLengths[i] < 0 || piLengths[i] > iLimit)
            return Refuse("an array is missing or longer than the limit");
    }
    if (m_iMode == 0)
    {
        if (piLengths[1] < 1 || piLengths[2] < 1)
            return Refuse("the channel count or the sample rate is missing");
        // The exact comparison also refuses 1.5 and NaN, so the later cast to int loses nothing.
        if (ppArrays[1][0] != 1.0f && ppArrays[1][0] != 2.0f)
            return Refuse("the channel count is not 1 or 2");
        const float fRate = ppArrays[2][0];
        if (!std::isfinite(fRate) || fRate <= 0.0f)
            return Refuse("the sample rate is not a positive number");
    }
    return true;
}

// Call this only once the new content is ready to be written: after a withdrawal the model has
// nothing to take until HandOver follows.
int ImpulseResponseBuffers::TakeFreeSlot(CQuorvelAmp* pModel)
{
    // A hand-over no block has taken is withdrawn and its slot reused;
    // otherwise the model holds the current slot and the next one is free.
    const int iWithdrawn = pModel != nullptr ? pModel->WithdrawImpulseResponses() : -1;
    return iWithdrawn >= 0 ? iWithdrawn : (m_iCurrentSlot + 1) % kSlots;
}

void ImpulseResponseBuffers::HandOver(CQuorvelAmp* pModel, int iSlot)
{
    m_iCurrentSlot = iSlot;
    if (pModel != nullptr)
        pModel->SetImpulseResponses(m_vSlotArrays, m_vSlotLengths, m_vSlotResults, iSlot);
}

bool ImpulseResponseBuffers::Prepare(CQuorvelAmp* pModel, int iTargetRate, const float* pSamples, int32_t iSamples,
                                     float fChannels, float fRate)
{
    // Everything that can be refused works on this local set, before TakeFreeSlot touches a
    // hand-over.
    ImpulseResponseSet set;
    std::string sError;
    try
    {
        if (!ComputeImpulseResponseSet(iTargetRate, pSamples, iSamples, static_cast<int>(fChannels), fRate,
                                       ImpulseResponseAlignSetting(), ImpulseResponseNormaliseSetting(), set,
                                       sError))
            return Refuse(sError);
    }
    catch (const std::bad_alloc&)
    {
        return Refuse("out of memory");
    }
    for (const std::vector<float>& v : set.vArrays)
        if (static_cast<long>(v.size()) > m_iCapacity)
            return Refuse("the prepared impulse response does not fit its buffers");
    const int iSlot = TakeFreeSlot(pModel);
    const size_t s = static_cast<size_t>(iSlot);
    // Cannot be refused here: the sizes were just checked against the same capacity, and the
    // constructor set the slot pointers.
    WriteImpulseResponseSet(set, m_vSlotArrays[s].data(), m_vSlotLengths[s].data(), m_iCapacity, sError);
    m_vSlotResults[s] = ImpulseResponseSet::kArrays;
    HandOver(pModel, iSlot);
    m_sLastError.clear();
    return true;
}

bool ImpulseResponseBuffers::Load(CQuorvelAmp* pModel, int iTargetRate, float* const* ppArrays,
                                  const int32_t* piLengths, int32_t iCount)
{
    if (!CheckInput(ppArrays, piLengths, iCount))
        return false;
    if (m_iMode == 1)
    {
        const int iSlot = TakeFreeSlot(pModel);
        const size_t s = static_cast<size_t>(iSlot);
        for (int i = 0; i < iCount; ++i)
        {
            if (piLengths[i] > 0)
                std::memcpy(m_vSlotArrays[s][static_cast<size_t>(i)], ppArrays[i],
                            static_cast<size_t>(piLengths[i]) * sizeof(float));
            m_vSlotLengths[s][static_cast<size_t>(i)] = piLengths[i];
        }
        // Arrays the record did not bring get length 0, so what an earlier load left in this slot
        // no longer counts.
        for (int i = iCount; i < kOutputArrays; ++i)
            m_vSlotLengths[s][static_cast<size_t>(i)] = 0;
        m_vSlotResults[s] = iCount;
        m_iInputCount = iCount;
        HandOver(pModel, iSlot);
        return true;
    }
    // The stored input is replaced only after Prepare succeeds, so a refused load leaves the
    // previous response for Reload.
    if (!Prepare(pModel, iTargetRate, ppArrays[0], piLengths[0], ppArrays[1][0], ppArrays[2][0]))
        return false;
    // Kept for the rate switch's reload and the model's getters.
    if (piLengths[0] > 0)
        std::memcpy(m_vInput[0].data(), ppArrays[0], static_cast<size_t>(piLengths[0]) * sizeof(float));
    m_vInput[1][0] = ppArrays[1][0];
    m_vInput[2][0] = ppArrays[2][0];
    m_aiInputLengths = {piLengths[0], 1, 1};
    m_iInputCount = kInputArrays;
    return true;
}

// Before the first load this works on the constructor's impulse: 128 mono samples with a 1 at
// index 63. Mode 1 copies its arrays as given, has nothing to recompute and answers false without
// setting an error.
bool ImpulseResponseBuffers::Reload(CQuorvelAmp* pModel, int iTargetRate)
{
    if (m_iMode != 0)
        return false;
    return Prepare(pModel, iTargetRate, m_vInput[0].data(), m_aiInputLengths[0], m_vInput[1][0], m_vInput[2][0]);
}

const std::array<float*, ImpulseResponseBuffers::kOutputArrays>& ImpulseResponseBuffers::GetSlotArrays(int iSlot) const
{
    // An index out of range falls back to the nearest slot, such as -1 to slot 0, instead of
    // reading outside the vector.
    return m_vSlotArrays[static_cast<size_t>(std::clamp(iSlot, 0, kSlots - 1))];
}

const std::array<int32_t, ImpulseResponseBuffers::kOutputArrays>& ImpulseResponseBuffers::GetSlotLengths(
    int iSlot) const
{
    return m_vSlotLengths[static_cast<size_t>(std::clamp(iSlot, 0, kSlots - 1))];
}

int32_t ImpulseResponseBuffers::GetSlotResult(int iSlot) const
{
    return m_vSlotResults[static_cast<size_t>(std::clamp(iSlot, 0, kSlots - 1))];
}
