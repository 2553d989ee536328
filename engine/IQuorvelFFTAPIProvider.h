#pragma once

// The real FFT behind the analysers: Init once per size, then per block
// SetInput for every sample, optionally ApplyWindow, Transform, and read bin
// magnitudes 0 .. size/2 (unscaled).
class IQuorvelFFTAPIProvider
{
public:
    static constexpr int kInitOk = 0;
    static constexpr int kInitFailed = 3;

    virtual ~IQuorvelFFTAPIProvider() = default;
    virtual int Init(int iSize) = 0;
    virtual void SetInput(int iIndex, float fSample) = 0;
    // Multiplies the input by a window of size floats, element by element.
    virtual void ApplyWindow(const float* pWindow) = 0;
    virtual bool Transform() = 0;
    virtual float Magnitude(int iBin) const = 0;
};
