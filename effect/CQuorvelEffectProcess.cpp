// The audio, parameter and MIDI path. processReplacing and what it calls run
// on the host's audio thread: no lock, no allocation.

#include "effect/CQuorvelEffect.h"

#include <cmath>

#include "engine/CQuorvelEngine.h"

namespace {

constexpr std::int32_t kControllerPitchBend = 128;
constexpr std::int32_t kControllerChannelPressure = 129;
constexpr std::int32_t kControllerPolyPressure = 130;

}  // namespace

bool MapMidiEvent(const Vst2::VstEvent& event, std::int32_t& controller, float& value) {
    if (event.type != Vst2::kVstMidiType)
        return false;
    const auto& midi = reinterpret_cast<const Vst2::VstMidiEvent&>(event);
    const int status = static_cast<unsigned char>(midi.midiData[0]) & 0xF0;
    const int data1 = static_cast<unsigned char>(midi.midiData[1]) & 0x7F;
    const int data2 = static_cast<unsigned char>(midi.midiData[2]) & 0x7F;
    switch (status) {
    case 0xB0: controller = data1; value = static_cast<float>(data2) / 127.0f; return true;
    case 0xA0: controller = kControllerPolyPressure; value = static_cast<float>(data2) / 127.0f; return true;
    case 0xD0: controller = kControllerChannelPressure; value = static_cast<float>(data1) / 127.0f; return true;
    case 0xE0:
        controller = kControllerPitchBend;
        value = static_cast<float>(data2 * 128 + data1) / 16384.0f;
        return true;
    default: return false;
    }
}

void CQuorvelEffect::processReplacing(float** inputs, float** outputs, Vst2::Int32 frames) {
    // Events and the transport record serve this block only: none of them is
    // read again once the call that handed them over is done with it.
    const Quorvel::CQuorvelExtendedProcessInput::Block handed = m_Vendor.GetExtendedProcessInput().TakeForBlock();
    if (!inputs || !outputs || frames <= 0)
        return;
    if (!PrepareBlock())
        return;
    // The host application's list goes to the engine in place of the host's
    // events; only the host's own are read as VstEvents.
    auto* hostEvents = static_cast<Vst2::VstEvents*>(handed.pHostEvents);
    m_pPendingEvents = handed.pEvents != nullptr ? static_cast<Vst2::VstEvents*>(handed.pEvents) : hostEvents;
    m_iExtendedEventCount = handed.pEvents != nullptr ? handed.iEventCount : 0;
    m_pExtendedTransport = handed.pTransport;
    HandleMidiEvents(hostEvents);

    // The sidechain buffers follow the main inputs in the host's array.
    float** sidechain = nullptr;
    int sidechainCount = 0;
    const int n = GetNumSidechainInputs();
    if (QuorvelSidechainSupport().load(std::memory_order_relaxed) && n > 0) {
        sidechain = inputs + GetNumInputs();
        sidechainCount = n;
        for (int k = 0; k < n; ++k) {
            if (!sidechain[k]) {
                sidechain = nullptr;
                sidechainCount = 0;
                break;
            }
        }
    }
    ProcessFloatBlock(inputs, outputs, frames, sidechain, sidechainCount, m_pPendingEvents);
    m_pPendingEvents = nullptr;
    m_iExtendedEventCount = 0;
    m_pExtendedTransport = nullptr;
}

Vst2::Int32 CQuorvelEffect::processEvents(Vst2::VstEvents* events) {
    m_Vendor.GetExtendedProcessInput().HandHostEvents(events);
    return 1;
}

void CQuorvelEffect::HandleMidiEvents(Vst2::VstEvents* events) {
    if (m_iExtendedEventCount != 0 || !events || events->numEvents <= 0)
        return;
    for (Vst2::Int32 i = 0; i < events->numEvents; ++i) {
        const Vst2::VstEvent* event = events->events[i];
        std::int32_t controller = 0;
        float value = 0.0f;
        if (!event || !MapMidiEvent(*event, controller, value))
            continue;
        std::int32_t start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        m_MidiFifo.PrepareToWrite(1, start1, size1, start2, size2);
        if (size1 == 0)
            return;  // the main queue is behind: the rest of the block is dropped
        m_aMidiRing[start1] = {controller, value};
        m_MidiFifo.FinishedWrite(1);
    }
}

void CQuorvelEffect::DeliverMidiControllers() {
    std::lock_guard<std::recursive_mutex> lock(GetInstanceLock());
    std::int32_t start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    m_MidiFifo.PrepareToRead(m_MidiFifo.GetNumReady(), start1, size1, start2, size2);
    for (std::int32_t i = 0; i < size1; ++i)
        OnMidiController(m_aMidiRing[start1 + i].controller, m_aMidiRing[start1 + i].value);
    for (std::int32_t i = 0; i < size2; ++i)
        OnMidiController(m_aMidiRing[start2 + i].controller, m_aMidiRing[start2 + i].value);
    m_MidiFifo.FinishedRead(size1 + size2);
}

void CQuorvelEffect::setParameter(Vst2::Int32 index, float value) {
    // A host value that is no number would be stored, saved and refused by
    // the next load; keep the value the parameter has.
    if (!std::isfinite(value))
        return;
    SetHostSlotValue(index, value);
}

float CQuorvelEffect::getParameter(Vst2::Int32 index) {
    return GetHostSlotValue(index);
}

bool CQuorvelEffect::canParameterBeAutomated(Vst2::Int32 index) {
    return index >= 0 && index < GetParameterCount() && m_upEngine && m_upEngine->CheckParameterAutomatable(index);
}

void CQuorvelEffect::SetParameterValue(std::int32_t index, std::int32_t source, float value) {
    SetParameterBySource(index, source, value);
}

void CQuorvelEffect::AutomateParameter(std::int32_t index, float value) {
    setParameterAutomated(index, value);
}

void CQuorvelEffect::BeginParameterEdit(std::int32_t index) {
    if (m_upEngine && index != -1 && m_upEngine->CheckParameterAutomatable(index))
        beginEdit(index);
}

void CQuorvelEffect::EndParameterEdit(std::int32_t index) {
    if (m_upEngine && index != -1 && m_upEngine->CheckParameterAutomatable(index))
        endEdit(index);
}
