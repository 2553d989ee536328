#pragma once
// The effect the VST2 factory creates: the module's unique ID, the first
// sample-rate query, the program set-up and the audio hand-over to the engine.

#include "effect/CQuorvelEffect.h"
#include "effect/QuorvelEffectConfig.h"

class CQuorvelEffectVST : public CQuorvelEffect {
public:
    CQuorvelEffectVST(Vst2::HostCallback audioMaster, int fullSetup, CQuorvelEngine* engine,
                      const PluginFormatSettings* settings, int extraParameters);
    ~CQuorvelEffectVST() override;

    bool sizeWindow(Vst2::Int32 width, Vst2::Int32 height) { return AudioEffectX::sizeWindow(width, height); }

    void ProcessFloatBlock(float** inputs, float** outputs, int frames, float** sidechain, int sidechainCount,
                           Vst2::VstEvents* events) override;
    // 64-bit processing is not declared to the host; nothing calls this.
    virtual void ProcessDoubleBlock(double** inputs, double** outputs, int frames, double** sidechain,
                                    int sidechainCount, Vst2::VstEvents* events);
};

// The VST2 factory: recognises the host, fills the format settings, creates the
// engine and the effect. Null when nothing could be made.
CQuorvelEffect* CreateEffectForHost(Vst2::HostCallback audioMaster);
// The same, with the path of the host's module given (tests stand in a host
// application that way).
CQuorvelEffect* CreateEffectForHost(Vst2::HostCallback audioMaster, const std::string& hostModulePath);

// The factory's engine choice: the multi engine when it is forced, or when the
// settings ask for it and it is not forbidden. The products pass the build
// switches; the tests pass every pair.
bool UsesMultiEngine(const PluginFormatSettings& settings, bool force = QuorvelEffectConfig::kForceMultiEngine,
                     bool forbid = QuorvelEffectConfig::kForbidMultiEngine);
