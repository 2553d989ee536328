/*
 * Collects samples in a ring, transforms whole blocks through a provider and turns the latest
 * spectrum into decibels at log-spaced points. Configure must return kStatusReady first: until
 * then pushes are ignored, and Process and ReadFrame return false. PushSamples moves the write
 * index, Process moves the read index block by block, and BuildFrame hands its result to the queue
 * that ReadFrame empties. A frame built while an earlier one still waits is dropped, but its
 * smoothing and decibels are kept.
 */
#include "engine/CQuorvelFFT.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "engine/CQuorvelFFT_WrapFFT.h"

namespace
{

// Each size must fit in the ring with one slot left free, or Process would never see enough
// waiting samples; 8192 just fits in 8193. The provider also needs even sizes.
constexpr std::array<int, 5> kSizes = {512, 1024, 2048, 4096, 8192};
constexpr std::array<int, 6> kRates = {44100, 48000, 88200, 96000, 176400, 192000};

// The limit at zero is 1; dividing there would give NaN for a point lying exactly on a bin.
double Sinc(double x)
{
    return x == 0.0 ? 1.0 : std::sin(x) / x;
}

} // namespace

// Symmetric Hann windows, one per supported size, built on first use.
const float* CQuorvelFFT::HannWindow(int iSize)
{
    // The first call allocates and fills all five windows, so Configure makes it and Process uses
    // only the stored pointer. The vectors do not change afterwards, which keeps returned pointers
    // valid.
    static const std::array<std::vector<float>, kSizes.size()> s_aWindows = [] {
        std::array<std::vector<float>, kSizes.size()> a;
        for (size_t k = 0; k < kSizes.size(); ++k)
        {
            const int n = kSizes[k];
            a[k].resize(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i)
                a[k][static_cast<size_t>(i)] = static_cast<float>(
                    0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / static_cast<double>(n - 1)));
        }
        return a;
    }();
    for (size_t k = 0; k < kSizes.size(); ++k)
        if (kSizes[k] == iSize)
            return s_aWindows[k].data();
    return nullptr;
}

CQuorvelFFT::CQuorvelFFT() : CQuorvelFFT(std::make_unique<CQuorvelFFT_WrapFFT>())
{
}

// Takes ownership of the provider, which must not be null because Configure and Process call it
// unchecked.
CQuorvelFFT::CQuorvelFFT(std::unique_ptr<IQuorvelFFTAPIProvider> pProvider)
    : m_vRing(kRingSize, 0.0f), m_pProvider(std::move(pProvider))
{
    Reset();
}

CQuorvelFFT::~CQuorvelFFT() = default;

// Rate, size and provider are kept, so a Configure with the same two values skips the provider's
// Init. Zero points make that Configure refill the frame buffers.
void CQuorvelFFT::Reset()
{
    m_iStatus = kStatusNotConfigured;
    m_fRise = 0.2f;
    m_fFallFactor = 0.7f;
    m_fMinHz = 20.0f;
    m_fMaxHz = 20000.0f;
    m_iBand = 0;
    m_iPoints = 0;
    m_vRing.resize(kRingSize, 0.0f);
    m_iReadIndex = 0;
}

// A refused call returns before any setting is stored, yet the analyser stays stopped until a
// later call succeeds. The range tests are negated comparisons so that a NaN limit is refused too.
int CQuorvelFFT::Configure(int iSampleRate, int iSize, int iPoints, int iWindowMode, int iBand, float fRise,
                           float fFallDb, float fMinHz, float fMaxHz)
{
    m_iStatus = kStatusNotConfigured;
    if (std::find(kSizes.begin(), kSizes.end(), iSize) == kSizes.end())
        return m_iStatus = kStatusBadSize;
    if (std::find(kRates.begin(), kRates.end(), iSampleRate) == kRates.end())
        return m_iStatus = kStatusBadRate;
    if (iPoints <= 0)
        return m_iStatus = kStatusBadPoints;
    // A display range the log grid cannot span would give NaN points.
    if (!(fMinHz > 0.0f) || !(fMaxHz > fMinHz))
        return m_iStatus = kStatusBadPoints;

    m_fMinHz = fMinHz;
    m_fMaxHz = fMaxHz;
    m_iWindowMode = iWindowMode;
    m_iBand = std::clamp(iBand, 0, kMaxBand);
    m_fFallDb = fFallDb;
    m_fRise = std::isnan(fRise) ? 0.0f : std::clamp(fRise, 0.0f, 1.0f);
    const double dFall = std::pow(10.0, std::log(std::pow(10.0, fFallDb / 20.0)) /
                                            (static_cast<double>(iSampleRate) / iSize));
    // The factor is the share of the old value kept on each fall. A positive fFallDb would exceed
    // 1 and is clamped to 1, which holds peaks; NaN becomes 0, an immediate fall.
    m_fFallFactor = std::isnan(dFall) ? 0.0f : static_cast<float>(std::clamp(dFall, 0.0, 1.0));

    // Samples still waiting are discarded, so no block mixes audio from before and after the
    // change.
    m_iReadIndex = 0;
    m_iWriteIndex = 0;
    if (iPoints != m_iPoints)
    {
        m_iPoints = iPoints;
        m_vFrame.assign(static_cast<size_t>(iPoints), 0.0f);
        m_vFrameSpare.assign(static_cast<size_t>(iPoints), 0.0f);
    }
    // Queue and store get the same length, because the queue's offsets index the store directly.
    m_FrameQueue.SetTotalSize(iPoints + 1);
    m_pFrameStore = std::make_unique<float[]>(static_cast<size_t>(iPoints) + 1);

    // With rate and size unchanged the smoothed magnitudes survive, so the display carries on from
    // its present levels.
    if (iSampleRate == m_iSampleRate && iSize == m_iSize)
    {
        m_iStatus = kStatusReady;
    }
    else
    {
        m_iSampleRate = iSampleRate;
        m_iSize = iSize;
        m_iBins = iSize / 2;
        m_fBinWidth = (static_cast<float>(iSampleRate) / 2.0f) / static_cast<float>(m_iBins);
        m_iStatus = m_pProvider->Init(iSize) == IQuorvelFFTAPIProvider::kInitOk ? kStatusReady : kStatusBadPoints;
        if (m_iStatus != kStatusReady)
            m_iSize = 0;  // a later Configure with these values tries again
        m_vSmoothed.assign(static_cast<size_t>(m_iBins), 0.0f);
        m_vBinPositions.clear();
        const double dSpan = std::log(static_cast<double>(fMaxHz)) - std::log(static_cast<double>(fMinHz));
        for (int k = 1; k < m_iBins; ++k)
        {
            const double dHz = std::min(static_cast<double>(fMaxHz), k * static_cast<double>(m_fBinWidth));
            m_vBinPositions.push_back(static_cast<float>((std::log(dHz) - std::log(double(fMinHz))) / dSpan));
        }
        m_vDecibels.assign(static_cast<size_t>(m_iBins), 0.0f);
    }
    m_pWindow = HannWindow(iSize);
    m_vPointFrequencies = MakeLogFrequencyTable(iPoints, iSampleRate, fMinHz, fMaxHz);
    return m_iStatus;
}

void CQuorvelFFT::PushSamples(int iCount, const float* pSamples)
{
    if (m_iStatus != kStatusReady || pSamples == nullptr || iCount <= 0)
        return;
    // Equal indices mean an empty ring with 8193 free; otherwise this is 8193 minus the waiting
    // count.
    int iFree = m_iReadIndex - m_iWriteIndex;
    if (iFree <= 0)
        iFree += kRingSize;
    for (int i = 0; i < iCount; ++i)
    {
        m_vRing[static_cast<size_t>(m_iWriteIndex)] = pSamples[i];
        m_iWriteIndex = m_iWriteIndex + 1 == kRingSize ? 0 : m_iWriteIndex + 1;
    }
    // Filling the last free slot would make the indices equal and the ring look empty, hence >=
    // and a read index one past the write index, which leaves 8192 waiting.
    if (iCount >= iFree)  // the oldest samples were overwritten
        m_iReadIndex = m_iWriteIndex + 1 == kRingSize ? 0 : m_iWriteIndex + 1;
}

// Converts through a stack buffer to avoid allocating; 600 samples go in as 256, 256 and 88.
void CQuorvelFFT::PushSamples(int iCount, const double* pSamples)
{
    if (m_iStatus != kStatusReady || pSamples == nullptr || iCount <= 0)
        return;
    float afChunk[256];
    for (int iDone = 0; iDone < iCount;)
    {
        const int n = std::min(iCount - iDone, 256);
        for (int i = 0; i < n; ++i)
            afChunk[i] = static_cast<float>(pSamples[iDone + i]);
        PushSamples(n, afChunk);
        iDone += n;
    }
}

// A negative difference means the writer has wrapped: write 3 and read 8190 give -8187 + 8193 = 6.
int CQuorvelFFT::GetWaitingSamples() const
{
    const int iWaiting = m_iWriteIndex - m_iReadIndex;
    return iWaiting < 0 ? iWaiting + kRingSize : iWaiting;
}

// True means configured, not that a frame was made. Blocks do not overlap: 2500 waiting samples at
// size 1024 give two transforms and leave 452. Only the last block reaches BuildFrame, so
// smoothing advances once per call.
bool CQuorvelFFT::Process()
{
    if (m_iStatus != kStatusReady)
        return false;
    bool bTransformed = false;
    while (GetWaitingSamples() >= m_iSize)
    {
        for (int i = 0; i < m_iSize; ++i)
        {
            m_pProvider->SetInput(i, m_vRing[static_cast<size_t>(m_iReadIndex)]);
            m_iReadIndex = m_iReadIndex + 1 == kRingSize ? 0 : m_iReadIndex + 1;
        }
        if (m_iWindowMode == 1 && m_pWindow != nullptr)
            m_pProvider->ApplyWindow(m_pWindow);
        m_pProvider->Transform();
        bTransformed = true;
    }
    if (bTransformed)
        BuildFrame();
    return true;
}

void CQuorvelFFT::BuildFrame()
{
    const float fNorm = static_cast<float>(m_iBins);
    for (int k = 0; k < m_iBins; ++k)
    {
        float m = m_pProvider->Magnitude(k) / fNorm;
        if (!(m <= std::numeric_limits<float>::max()))
            m = 0.0f;  // NaN or Inf input must not stick in the smoothed value
        float& fPrevious = m_vSmoothed[static_cast<size_t>(k)];
        if (!m_bNoSmoothing)
        {
            // f is the weight of the old value: 0 follows the input at once, 1 freezes the bin.
            const float f = m > fPrevious ? m_fRise : m_fFallFactor;
            m = (1.0f - f) * m + f * fPrevious;
            fPrevious = m;
        }
        m_vDecibels[static_cast<size_t>(k)] = m > 1e-5f ? 20.0f * std::log10(m) : kFloorDb;
    }

    // Point frequencies ascend, so bins too low for this point are too low for the later ones, and
    // iStart need not go back.
    int iStart = 0;
    for (int p = 0; p < m_iPoints; ++p)
    {
        // Position in bins: 1000 Hz at 48000 and size 1024 gives 1000 / 24000 * 512 = 21.33, so
        // bins 18 to 25 contribute.
        const float x = m_vPointFrequencies[static_cast<size_t>(p)] * static_cast<float>(m_iBins);
        float fSum = 0.0f;
        for (int j = iStart; j < m_iBins; ++j)
        {
            const float d = static_cast<float>(j) - x;
            if (d < -4.0f)
            {
                iStart = j + 1;
                continue;
            }
            if (d >= 4.0f)
                break;
            fSum += Kernel(d) * m_vDecibels[static_cast<size_t>(j)];
        }
        m_vFrame[static_cast<size_t>(p)] = fSum;
    }

    int32_t iStart1, iSize1, iStart2, iSize2;
    m_FrameQueue.PrepareToWrite(m_iPoints, iStart1, iSize1, iStart2, iSize2);
    if (iSize1 + iSize2 < m_iPoints)
        return;  // the previous frame has not been read
    // The frame may wrap round the end of the store, hence two copies; both must finish before
    // FinishedWrite announces it.
    std::copy(m_vFrame.begin(), m_vFrame.begin() + iSize1, m_pFrameStore.get() + iStart1);
    std::copy(m_vFrame.begin() + iSize1, m_vFrame.begin() + iSize1 + iSize2, m_pFrameStore.get() + iStart2);
    m_FrameQueue.FinishedWrite(m_iPoints);
}

bool CQuorvelFFT::ReadFrame(int iCount, float* pDestination)
{
    if (m_iStatus != kStatusReady || iCount != m_iPoints || pDestination == nullptr ||
        m_FrameQueue.GetNumReady() < m_iPoints)
        return false;
    int32_t iStart1, iSize1, iStart2, iSize2;
    m_FrameQueue.PrepareToRead(m_iPoints, iStart1, iSize1, iStart2, iSize2);
    std::copy(m_pFrameStore.get() + iStart1, m_pFrameStore.get() + iStart1 + iSize1, pDestination);
    std::copy(m_pFrameStore.get() + iStart2, m_pFrameStore.get() + iStart2 + iSize2, pDestination + iSize1);
    m_FrameQueue.FinishedRead(iSize1 + iSize2);
    return true;
}

bool CQuorvelFFT::HasFrame() const
{
    return m_iStatus == kStatusReady && m_FrameQueue.GetNumReady() > 0;
}

// Compares with the stored, clamped values: after a Configure with band 30, 24 matches and 30 does
// not. The negated tests make NaN count as a difference.
bool CQuorvelFFT::SettingsDiffer(int iPoints, int iSize, int iWindowMode, int iBand, float fRise,
                                 float fFallDb) const
{
    return iPoints != m_iPoints || iSize != m_iSize || iWindowMode != m_iWindowMode || iBand != m_iBand ||
           !(std::fabs(fRise - m_fRise) <= 0.01f) || !(std::fabs(fFallDb - m_fFallDb) <= 0.01f);
}

// Entries are fractions of half the sample rate, evenly spaced in log frequency: 20 to 20000 Hz
// with n = 4 gives 20, 200, 2000 and 20000 Hz before the division. A single point sits at fMinHz.
std::vector<float> CQuorvelFFT::MakeLogFrequencyTable(int n, int iSampleRate, float fMinHz, float fMaxHz)
{
    std::vector<float> v(static_cast<size_t>(std::max(n, 0)));
    const double dLo = std::log10(static_cast<double>(fMinHz));
    const double dHi = std::log10(static_cast<double>(fMaxHz));
    for (int i = 0; i < n; ++i)
    {
        const double t = n > 1 ? static_cast<double>(i) / (n - 1) : 0.0;
        v[static_cast<size_t>(i)] =
            static_cast<float>(std::pow(10.0, dLo + t * (dHi - dLo)) / (iSampleRate / 2.0));
    }
    return v;
}

// Positions are fractions of iCount and must ascend, since j only moves forward. Outputs whose
// place is negative, NaN or at least iCount - 1 keep their old value, as no right-hand neighbour
// exists there.
void CQuorvelFFT::InterpolateCurve(const float* pTable, float* pOutput, const float* pPositions, int iCount, int n)
{
    int j = 0;
    for (int p = 0; p < n; ++p)
    {
        const float fPlace = pPositions[p] * static_cast<float>(iCount);
        while (j + 1 < iCount && static_cast<float>(j + 1) <= fPlace)
            ++j;
        if (!(fPlace < static_cast<float>(iCount - 1)) || fPlace < 0.0f)
            continue;
        const float t = fPlace - static_cast<float>(j);
        pOutput[p] = (1.0f - t) * pTable[j] + t * pTable[j + 1];
    }
}

float CQuorvelFFT::Kernel(float d)
{
    if (d < -4.0f || d >= 4.0f)
        return 0.0f;
    const double x = std::numbers::pi * d;
    return static_cast<float>(Sinc(x) * Sinc(x / 4.0));
}
