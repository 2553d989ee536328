// What the audio path does before each block when its build switches are on:
// the latency announcement and the host's time information. Audio thread: no
// lock, no allocation; the model hears of a new tempo or transport state
// through its change relay.

#include "effect/CQuorvelEffect.h"

#include <cmath>

#include "effect/QuorvelEffectConfig.h"
#include "engine/CQuorvelEngine.h"
#include "engine/QuorvelEngineConfig.h"

namespace {

constexpr std::uint32_t kChangeHostTempo = 0x800000;
constexpr std::uint32_t kChangeHostTransport = 0x8000000;

}  // namespace

bool CQuorvelEffect::PrepareBlock() {
    if constexpr (QuorvelEffectConfig::kAnnounceLatencyEveryBlock)
        AnnounceLatency();
    if constexpr (!QuorvelEffectConfig::kHostTimeInfo)
        return true;

    Vst2::Int32 filter = 0;
    if (QuorvelEngineConfig::kHostTempo)
        filter |= Vst2::kVstTempoValid;
    if (QuorvelEffectConfig::kHostTransport)
        filter |= Vst2::kVstTransportPlaying;
    if (QuorvelEffectConfig::kHostMusicalPosition)
        filter |= Vst2::kVstPpqPosValid;
    const Vst2::VstTimeInfo* info = getTimeInfo(filter);
    CQuorvelEngine* engine = m_upEngine.get();

    if (QuorvelEngineConfig::kHostTempo) {
        // A tempo that is no number counts as none.
        const float tempo = info && std::isfinite(info->tempo) ? static_cast<float>(info->tempo) : -1.0f;
        m_fHostTempo = tempo;
        if (engine) {
            engine->SetTempo(tempo);
            if (DiffersBeyondRounding(m_fLastHostTempo, tempo)) {
                m_fLastHostTempo = tempo;
                FollowUpValueChange(kChangeHostTempo, 0);
            }
        }
    }
    if (QuorvelEffectConfig::kHostMusicalPosition && engine)
        engine->SetPpqPosition(info && std::isfinite(info->ppqPos) ? info->ppqPos : -1.0);
    if (QuorvelEffectConfig::kHostTransport && engine) {
        const std::int32_t playing = info ? ((info->flags & Vst2::kVstTransportPlaying) != 0 ? 1 : 0) : -1;
        engine->SetTransportPlaying(playing);
        if (playing != m_iLastHostPlaying) {
            m_iLastHostPlaying = playing;
            FollowUpValueChange(kChangeHostTransport, 0);
        }
    }
    return engine != nullptr;
}
