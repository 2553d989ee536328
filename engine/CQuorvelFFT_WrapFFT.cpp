/*
 * Runs KISS FFT's real transform behind the provider interface. After a successful Init, a block
 * is written with SetInput, optionally windowed in place, transformed, and read bin by bin through
 * Magnitude.
 */
#include "engine/CQuorvelFFT_WrapFFT.h"

#include <cmath>
#include <new>

#include <kiss_fftr.h>

CQuorvelFFT_WrapFFT::~CQuorvelFFT_WrapFFT()
{
    Release();
}

void CQuorvelFFT_WrapFFT::Release()
{
    if (m_pConfig != nullptr)
        kiss_fftr_free(m_pConfig);
    m_pConfig = nullptr;
    m_iSize = 0;
}

int CQuorvelFFT_WrapFFT::Init(int iSize)
{
    // Releasing first sets the size to 0, so after a failed Init SetInput and ApplyWindow do
    // nothing and Transform returns false.
    Release();
    if (iSize < 2 || iSize % 2 != 0)
        return kInitFailed;
    try
    {
        m_vInput.assign(static_cast<size_t>(iSize), 0.0f);
        // Room for N/2 + 1 complex bins as float pairs: 512 gives 257 pairs, 514 floats.
        m_vOutput.assign(static_cast<size_t>(iSize) + 2, 0.0f);
    }
    catch (const std::bad_alloc&)
    {
        return kInitFailed;
    }
    m_pConfig = kiss_fftr_alloc(iSize, 0, nullptr, nullptr);
    if (m_pConfig == nullptr)
        return kInitFailed;
    m_iSize = iSize;
    return kInitOk;
}

void CQuorvelFFT_WrapFFT::SetInput(int iIndex, float fSample)
{
    if (iIndex >= 0 && iIndex < m_iSize)
        m_vInput[static_cast<size_t>(iIndex)] = fSample;
}

void CQuorvelFFT_WrapFFT::ApplyWindow(const float* pWindow)
{
    for (int i = 0; i < m_iSize; ++i)
        m_vInput[static_cast<size_t>(i)] *= pWindow[i];
}

bool CQuorvelFFT_WrapFFT::Transform()
{
    if (m_pConfig == nullptr)
        return false;
    static_assert(sizeof(kiss_fft_cpx) == 2 * sizeof(float), "interleaved complex output");
    kiss_fftr(m_pConfig, m_vInput.data(), reinterpret_cast<kiss_fft_cpx*>(m_vOutput.data()));
    return true;
}

// Unscaled; BuildFrame divides by N/2.
float CQuorvelFFT_WrapFFT::Magnitude(int iBin) const
{
    if (iBin < 0 || iBin > m_iSize / 2)
        return 0.0f;
    const float fRe = m_vOutput[2 * static_cast<size_t>(iBin)];
    const float fIm = m_vOutput[2 * static_cast<size_t>(iBin) + 1];
    return std::sqrt(fRe * fRe + fIm * fIm);
}
