#pragma once
// How the effect tests reach the effect through the fake host: the entry the
// maker's host application would call (host mode 5), and the effect behind an
// AEffect.

#include "effect/CQuorvelEffectVST.h"

extern "C" Vst2::AEffect* VSTPluginMain(Vst2::HostCallback audioMaster);

namespace QuorvelEffectTest {

inline constexpr const char* kMakerHostPath = "/opt/Pultavo Studio/Contents/x86_64-linux/PultavoStudio";

inline Vst2::AEffect* MakerHostEntry(Vst2::HostCallback host)
{
    CQuorvelEffect* effect = CreateEffectForHost(host, kMakerHostPath);
    return effect ? effect->getAeffect() : nullptr;
}

// The next Create of the test host makes an effect for the maker's host
// application (mode 5) or, without makerHost, through the bundle's entry for
// a plain host.
template <class TestHost>
void UseHost(TestHost& host, bool makerHost)
{
    if (makerHost) {
        host.answers.vendor = "Quorvel";
        host.answers.product = "Pultavo Studio";
    }
    host.UseEntry(makerHost ? &MakerHostEntry : &VSTPluginMain);
}

inline CQuorvelEffectVST* Object(Vst2::AEffect* e)
{
    return dynamic_cast<CQuorvelEffectVST*>(static_cast<Vst2::AudioEffectX*>(e->object));
}

}  // namespace QuorvelEffectTest
