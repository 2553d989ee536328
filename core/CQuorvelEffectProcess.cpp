// The audio, parameter and MIDI path. processReplacing and what it calls run
// on the host's audio thread: no lock, no allocation.
#include <cmath>

#include "core/CQuorvelEffect.h"
#include "engine/CQuorvelEngine.h"

namespace {

constexpr std::uint32_t kChangeUserValue = 0x1;
constexpr std::uint32_t kChangeProgramValues = 0x4;
constexpr float kProgramEpsilon = 1e-6f;

constexpr std::int32_t kControllerPitchBend = 128;
constexpr std::int32_t kControllerChannelPressure = 129;
constexpr std::int32_t kControllerPolyPressure = 130;

}  // namespace

// Turns a short MIDI message into a controller number and a value from 0 to 1. On false both
// outputs are left untouched. The 0xF0 mask drops the channel, so all sixteen channels map alike.
bool MapMidiEvent(const Vst2::VstEvent& event, std::int32_t& controller, float& value) {
    if (event.type != Vst2::kVstMidiType)
        return false;
    // The type test has to come first, because only an event of that type has the layout this cast
    // relies on.
    const auto& midi = reinterpret_cast<const Vst2::VstMidiEvent&>(event);
    const int status = static_cast<unsigned char>(midi.midiData[0]) & 0xF0;
    const int data1 = static_cast<unsigned char>(midi.midiData[1]) & 0x7F;
    const int data2 = static_cast<unsigned char>(midi.midiData[2]) & 0x7F;
    switch (status) {
    case 0xB0: controller = data1; value = static_cast<float>(data2) / 127.0f; return true;
    // The key number in data1 is dropped, so pressure on any key lands on the same controller.
    case 0xA0: controller = kControllerPolyPressure; value = static_cast<float>(data2) / 127.0f; return true;
    case 0xD0: controller = kControllerChannelPressure; value = static_cast<float>(data1) / 127.0f; return true;
    case 0xE0:
        controller = kControllerPitchBend;
        // data2 holds the upper seven bits. The centre position, 64 and 0, gives 8192 / 16384 =
        // 0.5; the top, 127 and 127, gives 16383 / 16384, just below 1.
        value = static_cast<float>(data2 * 128 + data1) / 16384.0f;
        return true;
    default: return false;
    }
}

void CQuorvelEffect::processReplacing(float** inputs, float** outputs, Vst2::Int32 frames) {
    if (!inputs || !outputs || frames <= 0) {
        // Dropped for a refused block too, so that a later block does not read a list the host may
        // have reused.
        m_pPendingEvents = nullptr;
        return;
    }
    // Controllers are handed over before the block's audio is processed, whatever their offset
    // within the block. The same list then goes on to ProcessFloatBlock.
    HandleMidiEvents(m_pPendingEvents);

    // The sidechain buffers follow the main inputs in the host's array.
    float** sidechain = nullptr;
    int sidechainCount = 0;
    const int n = GetNumSidechainInputs();
    if (QuorvelSidechainSupport().load(std::memory_order_relaxed) && n > 0) {
        sidechain = inputs + GetNumInputs();
        sidechainCount = n;
        // One null buffer drops the whole sidechain, so a partial set is not passed on. With 2
        // main and 2 sidechain inputs, inputs[2] and inputs[3] are tested.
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
}

Vst2::Int32 CQuorvelEffect::processEvents(Vst2::VstEvents* events) {
    // Only the pointer is kept, and processReplacing reads it later; a second call before that
    // replaces the first list. The zeroed count lets HandleMidiEvents read this list.
    m_pPendingEvents = events;
    m_iExtendedEventCount = 0;
    return 1;
}

void CQuorvelEffect::HandleMidiEvents(Vst2::VstEvents* events) {
    if (m_iExtendedEventCount != 0 || !events || events->numEvents <= 0)
        return;
    for (Vst2::Int32 i = 0; i < events->numEvents; ++i) {
        const Vst2::VstEvent* event = events->events[i];
        std::int32_t controller = 0;
        float value = 0.0f;
        if (event && MapMidiEvent(*event, controller, value))
            OnMidiController(controller, value);
    }
}

void CQuorvelEffect::setParameter(Vst2::Int32 index, float value) {
    SetParameterBySource(index, 1, value);
}

float CQuorvelEffect::getParameter(Vst2::Int32 index) {
    if (index < 0 || index >= GetParameterCount())
        return -1.0f;
    return GetParameterValue(index, 1);
}

bool CQuorvelEffect::canParameterBeAutomated(Vst2::Int32 index) {
    return index >= 0 && index < GetParameterCount() && m_pEngine && m_pEngine->CheckParameterAutomatable(index);
}

// Source 1 carries a value to the engine and the current program. Source 0 offers it to the host
// if the parameter is automatable, and otherwise applies it as source 1. Other sources end with
// the model's store.
void CQuorvelEffect::SetParameterBySource(std::int32_t index, std::int32_t source, float value) {
    // The model's own bookkeeping, by name: the effect's override must not be
    // reached again from here.
    CQuorvelEffectModelBase::SetParameterValue(index, source, value);

    if (source == 1) {
        if (!m_pEngine)
            return;
        m_pEngine->SetParameter(index, 0, value);
        const std::int32_t program = GetCurrentProgram();
        if (GetProgramCount() > 0 && program >= 0 && program < GetProgramCount() && index >= 0 &&
            index < GetParameterCount()) {
            // Read before the store, so that the change bit follows a real difference. The store
            // itself happens even when the difference is below the epsilon.
            const float stored = GetProgramValue(program, index);
            SetProgramValue(program, index, value);
            if (std::fabs(stored - value) >= kProgramEpsilon)
                NotifyChange(kChangeProgramValues);
        }
        return;
    }
    if (source == 0) {
        // A value such as -1 asks for the default, which then takes the same route as an ordinary
        // edit.
        if (value < -0.5f)
            value = GetDefaultValue(index);
        if (m_pEngine && index != -1 && m_pEngine->CheckParameterAutomatable(index)) {
            setParameterAutomated(index, value);
        } else {
            // The source 1 branch does not call back with source 0, so this recursion ends after
            // one step.
            SetParameterBySource(index, 1, value);
            NotifyIfReady(kChangeUserValue);
        }
    }
}

void CQuorvelEffect::BeginParameterEdit(std::int32_t index) {
    // The same test as in the source 0 branch above, so edit brackets go to the host only for
    // parameters whose edits are automated there.
    if (m_pEngine && index != -1 && m_pEngine->CheckParameterAutomatable(index))
        beginEdit(index);
}

void CQuorvelEffect::EndParameterEdit(std::int32_t index) {
    if (m_pEngine && index != -1 && m_pEngine->CheckParameterAutomatable(index))
        endEdit(index);
}
