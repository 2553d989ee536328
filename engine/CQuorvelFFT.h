#pragma once

#include <memory>
#include <vector>

#include "engine/IQuorvelFFTAPIProvider.h"
#include "platform/LockFreeFifo.h"

// Turns a stream of samples into smoothed spectrum frames for a display:
// a ring of samples, real FFTs of 512 .. 8192 points, rise/fall smoothing,
// decibels, resampling onto a logarithmic grid of display points, and a
// single-frame queue to one reader thread. Pushing and processing happen on
// one thread (the audio thread) and allocate nothing; Configure runs only
// while no push is under way.
class CQuorvelFFT
{
public:
    static constexpr int kStatusReady = 0;
    static constexpr int kStatusBadSize = 1;
    static constexpr int kStatusBadRate = 2;
    static constexpr int kStatusBadPoints = 3;
    static constexpr int kStatusNotConfigured = 4;
    static constexpr int kRingSize = 8193;
    static constexpr int kMaxBand = 24;
    static constexpr float kFloorDb = -120.0f;

    CQuorvelFFT();
    // For tests: a provider of one's own.
    explicit CQuorvelFFT(std::unique_ptr<IQuorvelFFTAPIProvider> pProvider);
    virtual ~CQuorvelFFT();
    CQuorvelFFT(const CQuorvelFFT&) = delete;
    CQuorvelFFT& operator=(const CQuorvelFFT&) = delete;

    void Reset();
    int Configure(int iSampleRate, int iSize, int iPoints, int iWindowMode, int iBand, float fRise, float fFallDb,
                  float fMinHz, float fMaxHz);
    void PushSamples(int iCount, const float* pSamples);
    void PushSamples(int iCount, const double* pSamples);
    bool Process();
    bool ReadFrame(int iCount, float* pDestination);
    bool HasFrame() const;
    // The fields the engine's analyser settings carry besides the mode.
    bool SettingsDiffer(int iPoints, int iSize, int iWindowMode, int iBand, float fRise, float fFallDb) const;

    static std::vector<float> MakeLogFrequencyTable(int n, int iSampleRate, float fMinHz, float fMaxHz);
    static void InterpolateCurve(const float* pTable, float* pOutput, const float* pPositions, int iCount, int n);
    // The symmetric Hann window of a supported size (512 ... 8192), else null;
    // one set shared by every analyser of the process.
    static const float* HannWindow(int iSize);
    // The resampling kernel sinc(pi d) sinc(pi d / 4), zero outside -4 <= d < 4.
    static float Kernel(float d);

    int GetStatus() const { return m_iStatus; }
    int GetPoints() const { return m_iPoints; }
    float GetFallFactor() const { return m_fFallFactor; }
    int GetWaitingSamples() const;
    const std::vector<float>& GetDecibels() const { return m_vDecibels; }
    const std::vector<float>& GetPointFrequencies() const { return m_vPointFrequencies; }

private:
    void BuildFrame();

    int m_iStatus = kStatusNotConfigured;
    int m_iSize = 0;
    float m_fRise = 0.2f;
    float m_fFallFactor = 0.7f;
    std::vector<float> m_vSmoothed;
    std::unique_ptr<float[]> m_pFrameStore;
    std::vector<float> m_vRing;
    int m_iReadIndex = 0;
    int m_iWriteIndex = 0;
    int m_iSampleRate = 0;
    int m_iBins = 0;
    float m_fBinWidth = 0.0f;
    int m_iWindowMode = 0;
    const float* m_pWindow = nullptr;
    LockFreeFifo m_FrameQueue;
    std::vector<float> m_vBinPositions;
    float m_fMinHz = 20.0f;
    float m_fMaxHz = 20000.0f;
    int m_iBand = 0;
    int m_iPoints = 0;
    std::vector<float> m_vDecibels;
    std::vector<float> m_vFrame;
    std::vector<float> m_vFrameSpare;
    std::vector<float> m_vPointFrequencies;
    float m_fFallDb = 0.0f;
    bool m_bNoSmoothing = false;
    std::unique_ptr<IQuorvelFFTAPIProvider> m_pProvider;
};
