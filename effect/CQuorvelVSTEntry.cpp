// The one function a module bundle exports. Kept alone in its file so that a
// binary that brings its own entry does not pull this one in.
#include "effect/CQuorvelEffectVST.h"

extern "C" __attribute__((visibility("default"))) Vst2::AEffect* VSTPluginMain(Vst2::HostCallback audioMaster) {
    try {
        if (!audioMaster || audioMaster(nullptr, Vst2::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
            return nullptr;
        CQuorvelEffect* effect = CreateEffectForHost(audioMaster);
        return effect ? effect->getAeffect() : nullptr;
    } catch (...) {
        return nullptr;
    }
}
