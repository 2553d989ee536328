#pragma once

#include <vector>

#include "engine/IQuorvelFFTAPIProvider.h"

struct kiss_fftr_state;

// The FFT provider on KISS FFT's real transform (N/2 + 1 bins, unscaled).
class CQuorvelFFT_WrapFFT : public IQuorvelFFTAPIProvider
{
public:
    CQuorvelFFT_WrapFFT() = default;
    ~CQuorvelFFT_WrapFFT() override;
    CQuorvelFFT_WrapFFT(const CQuorvelFFT_WrapFFT&) = delete;
    CQuorvelFFT_WrapFFT& operator=(const CQuorvelFFT_WrapFFT&) = delete;

    int Init(int iSize) override;
    void SetInput(int iIndex, float fSample) override;
    void ApplyWindow(const float* pWindow) override;
    bool Transform() override;
    float Magnitude(int iBin) const override;

    // Bin k as (real, imaginary) at [2k], [2k + 1], k = 0 .. N/2.
    const std::vector<float>& GetOutput() const { return m_vOutput; }

private:
    void Release();
    int m_iSize = 0;
    kiss_fftr_state* m_pConfig = nullptr;
    std::vector<float> m_vInput;
    std::vector<float> m_vOutput;
};
