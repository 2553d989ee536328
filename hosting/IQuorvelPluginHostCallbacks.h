#pragma once
// What the glue of a hosted plug-in asks its host for, by the plug-in's handle.

#include <cstdint>

class IQuorvelPluginHostCallbacks
{
public:
    virtual ~IQuorvelPluginHostCallbacks() = default;
    virtual int32_t ForwardSubPluginVendorCall(int32_t iHandle, const void* pData, int32_t iSize) = 0;
    virtual int32_t GetHostSampleRate() = 0;
    virtual int32_t GetSubPluginBlockSize(int32_t iHandle) = 0;
    virtual float GetSubPluginTempo(int32_t iHandle) = 0;
    virtual double GetSubPluginPpqPosition(int32_t iHandle) = 0;
    virtual bool IsSubPluginTransportPlaying(int32_t iHandle) = 0;
    virtual void OnSubPluginAutomate(int32_t iHandle, int32_t iIndex, float fValue) = 0;
    virtual int32_t GetSubPluginFormatType(int32_t iHandle) = 0;
};
