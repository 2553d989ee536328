#pragma once
// The effect for hosts with Native Instruments' NKS extensions of VST2. Built
// in every module, created by none: the factory's switch for it is off.
// For these modules its product-specific parts (controller table, controller
// timer, renamed parameters) are empty, so it behaves as the base effect but
// for the NKS queries, the label, the chunk calls and one extra parameter.

#include <cstdint>
#include <map>

#include "effect/CQuorvelEffectVST.h"

class CQuorvelEffectNKS : public CQuorvelEffectVST {
public:
    // NKS queries of vendorSpecific: a 16-bit tag over a 16-bit property number.
    static constexpr std::int32_t kTagQuery = 0x4E49;     // "NI"
    static constexpr std::int32_t kTagSize = 0x4E69;      // "Ni"
    static constexpr std::int32_t kTagSizeCheck = 0x6E69; // "ni"

    CQuorvelEffectNKS(Vst2::HostCallback audioMaster, int fullSetup, CQuorvelEngine* engine,
                      const PluginFormatSettings* settings);
    ~CQuorvelEffectNKS() override;

    void resume() override;
    void setParameter(Vst2::Int32 index, float value) override;
    void getParameterLabel(Vst2::Int32 index, char* text) override;
    Vst2::Int32 getChunk(void** data, bool isPreset) override;
    Vst2::Int32 setChunk(void* data, Vst2::Int32 byteSize, bool isPreset) override;
    Vst2::IntPtr vendorSpecific(Vst2::Int32 index, Vst2::IntPtr value, void* ptr, float opt) override;
    Vst2::Int32 canDo(const char* text) override;

private:
    // Handles an NKS query; false sends the call on to the base channel.
    bool NksQuery(Vst2::Int32 index, Vst2::IntPtr value, void* ptr);

    // Parameter index to MIDI controller number, and the controller timer:
    // both stay empty for these modules.
    std::map<std::int32_t, std::int32_t> m_mapControllers;
    struct TimerRecord {
        void (*pCallback)(void*) = nullptr;
        void* pContext = nullptr;
    } m_Timer;
    void* m_pTimerHandle = nullptr;
};
