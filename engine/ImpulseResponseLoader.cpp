/*
 * Turns the raw samples of an impulse response into six float lists for a partitioned convolution.
 * ComputeImpulseResponseSet drives the chain: check, split into channels, align, resample to 44100
 * or 48000 Hz, cut and fade, then two analysis passes. The first pass supplies the padded samples
 * and the head spectrum from which the gain is taken; the second builds the partition spectra from
 * the scaled samples. The steps exchange plain lists, and the state between them sits in two local
 * IRPartitionSet objects.
 */
#include "engine/ImpulseResponseLoader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/settings/CQuorvelSettings.h"

namespace
{

constexpr float kPi = 3.14159265f;
// Used by the fade alone; putting kPi in its place would slightly change the fade gains.
constexpr float kFadePi = 3.141592f;
constexpr int kFftSize = 128;
constexpr int kPartition = kFftSize / 2;
constexpr int kAlignParameter = 15;
constexpr float kTargetLevel = 10.0f;
constexpr const char* kSettingsFile = "Kavrin";

bool AllFinite(const std::vector<float>& v)
{
    return std::all_of(v.begin(), v.end(), [](float f) { return std::isfinite(f); });
}

} // namespace

// Must stay in ascending order, since Analyse walks its bins forward only. Positions matter too:
// NormaliseImpulseResponseLevel picks its weights by index. Each step multiplies by about 1.0353,
// which is 1000 to the power 1/199.
const std::array<float, kImpulseResponseGridPoints> kImpulseResponseGrid = {
    20.000000f, 20.706437f, 21.437826f, 22.195050f, 22.979020f, 23.790681f, 24.631012f, 25.501025f, 26.401768f,
    27.334327f, 28.299826f, 29.299428f, 30.334338f, 31.405802f, 32.515113f, 33.663607f, 34.852668f, 36.083728f,
    37.358272f, 38.677835f, 40.044007f, 41.458436f, 42.922824f, 44.438937f, 46.008602f, 47.633711f, 49.316222f,
    51.058161f, 52.861630f, 54.728800f, 56.661922f, 58.663326f, 60.735422f, 62.880709f, 65.101772f, 67.401287f,
    69.782024f, 72.246854f, 74.798746f, 77.440776f, 80.176127f, 83.008095f, 85.940094f, 88.975657f, 92.118441f,
    95.372234f, 98.740957f, 102.22867f, 105.83957f, 109.57802f, 113.44852f, 117.45573f, 121.60449f, 125.89978f,
    130.34679f, 134.95088f, 139.71759f, 144.65268f, 149.76208f, 155.05195f, 160.52867f, 166.19884f, 172.06929f,
    178.14709f, 184.43958f, 190.95432f, 197.69918f, 204.68228f, 211.91204f, 219.39716f, 227.14667f, 235.16991f,
    243.47655f, 252.07659f, 260.98040f, 270.19870f, 279.74262f, 289.62365f, 299.85369f, 310.44507f, 321.41056f,
    332.76338f, 344.51719f, 356.68618f, 369.28499f, 382.32882f, 395.83337f, 409.81494f, 424.29036f, 439.27707f,
    454.79315f, 470.85728f, 487.48883f, 504.70783f, 522.53505f, 540.99195f, 560.10078f, 579.88457f, 600.36716f,
    621.57324f, 643.52835f, 666.25896f, 689.79245f, 714.15719f, 739.38254f, 765.49890f, 792.53773f, 820.53162f,
    849.51431f, 879.52072f, 910.58701f, 942.75063f, 976.05032f, 1010.5262f, 1046.2199f, 1083.1743f, 1121.4340f,
    1161.0451f, 1202.0554f, 1244.5142f, 1288.4727f, 1333.9839f, 1381.1027f, 1429.8858f, 1480.3920f, 1532.6822f,
    1586.8193f, 1642.8687f, 1700.8979f, 1760.9767f, 1823.1777f, 1887.5757f, 1954.2483f, 2023.2760f, 2094.7418f,
    2168.7319f, 2245.3355f, 2324.6449f, 2406.7557f, 2491.7667f, 2579.7805f, 2670.9031f, 2765.2443f, 2862.9179f,
    2964.0414f, 3068.7368f, 3177.1303f, 3289.3524f, 3405.5383f, 3525.8282f, 3650.3670f, 3779.3047f, 3912.7967f,
    4051.0039f, 4194.0928f, 4342.2359f, 4495.6117f, 4654.4050f, 4818.8071f, 4989.0163f, 5165.2375f, 5347.6832f,
    5536.5733f, 5732.1352f, 5934.6048f, 6144.2260f, 6361.2514f, 6585.9425f, 6818.5701f, 7059.4146f, 7308.7661f,
    7566.9252f, 7834.2030f, 8110.9215f, 8397.4142f, 8694.0263f, 9001.1154f, 9319.0513f, 9648.2174f, 9989.0102f,
    10341.8405f, 10707.1334f, 11085.3290f, 11476.8833f, 11882.2680f, 12301.9716f, 12736.4999f, 13186.3765f,
    13652.1437f, 14134.3625f, 14633.6143f, 15150.5005f, 15685.6441f, 16239.6900f, 16813.3058f, 17407.1827f,
    18022.0365f, 18658.6081f, 19317.6645f, 20000.0000f
};

// --- Resampler ---------------------------------------------------------------

template <int N>
std::vector<float> Resampler<N>::Resample(const std::vector<float>& vInput, float a, float b) const
{
    // Rates this close need no conversion, and the list is spared the low-pass filter that the
    // path below applies.
    if (std::fabs(a - b) < 1e-4f)
        return vInput;
    const int L = static_cast<int>(vInput.size());
    const int iOut = static_cast<int>(b / a * static_cast<float>(L));
    std::vector<float> y(static_cast<size_t>(std::max(iOut, 0)), 0.0f);
    const float d = 1.0f / a;
    const float e = 1.0f / b;
    // Times are in seconds, with d and e the input and output sample periods. For N = 128, h is 65
    // input periods, one more than the real limit R of 64, so rounding the index range cannot lose
    // an output that R would let through.
    const float h = static_cast<float>(N + 2) * d * 0.5f;
    // The window is stretched by 1 / 0.9, so R cuts it off before its end: v runs from 0.5 up to
    // 64 × 0.9 / 128 + 0.5 = 0.95.
    const float W = static_cast<float>(N) * d / 0.9f;
    // min(a, b) / a keeps the level going up as well as down.
    const float g = std::min(a, b) / a * 0.9015711f;
    // Puts the sinc cut-off at 0.9 of half the lower rate, which leaves room for the filter's
    // slope.
    const float c = std::min(a, b) * kPi * 0.9f;
    const float R = static_cast<float>(N / 2) * d;
    for (int i = 0; i < L; ++i)
    {
        const float t = static_cast<float>(i) * d;
        const int jFirst = std::max(0, static_cast<int>(std::floor((t - h) / e)));
        const int jEnd = std::min(iOut, static_cast<int>(std::ceil((t + h) / e)));
        const float x = g * vInput[static_cast<size_t>(i)];
        for (int j = jFirst; j < jEnd; ++j)
        {
            const float u = std::fabs(t - static_cast<float>(j) * e);
            if (u >= R)
                continue;
            const float v = u / W + 0.5f;
            // Blackman-Harris window, 1 at the centre: with v = 0.5 the terms add up as 0.35875 +
            // 0.48829 + 0.14128 + 0.01168.
            const float w = 0.35875f - 0.48829f * std::cos(2.0f * kPi * v) + 0.14128f * std::cos(4.0f * kPi * v) -
                            0.01168f * std::cos(6.0f * kPi * v);
            const float phi = u * c;
            // At the centre sin(0) / 0 would be NaN; the limit there is 1.
            const float k = phi < 1e-10f ? 1.0f : std::sin(phi) / phi;
            y[static_cast<size_t>(j)] += w * x * k;
        }
    }
    return y;
}

template class Resampler<128>;

// --- Alignment, channels, level ----------------------------------------------------

std::vector<float> AlignImpulseResponse(const std::vector<float>& x, unsigned uRate, const int* piParameter)
{
    if (x.empty())
        return x;
    size_t m = 0;
    // The strict comparison keeps the first of several equal peaks.
    for (size_t i = 1; i < x.size(); ++i)
        if (std::fabs(x[i]) > std::fabs(x[m]))
            m = i;
    const float s = x[m] >= 0.0f ? 1.0f : -1.0f;
    const int p = piParameter != nullptr ? *piParameter : kAlignParameter;
    // The position grows with the rate: for p = 15 it is 14 at 44100 and 48000, 28 at 96000, and 0
    // below 22050, where the ratio rounds to 0.
    const long t = static_cast<long>(p - 1) * std::lround(static_cast<float>(uRate) / 44100.0f);
    const long d = t - static_cast<long>(m);
    const long L = static_cast<long>(x.size());
    std::vector<float> y;
    // A late peak loses samples in front, an early one gains zeros. With t = 14, a peak at 100
    // gives d = -86 and the first 86 samples go; a peak at 4 gives d = 10 and ten zeros come
    // first.
    if (d < 0)
    {
        y.resize(static_cast<size_t>(L + d));
        for (long j = 0; j < L + d; ++j)
            y[static_cast<size_t>(j)] = s * x[static_cast<size_t>(j - d)];
    }
    else
    {
        y.assign(static_cast<size_t>(d), 0.0f);
        for (float f : x)
            y.push_back(s * f);
    }
    return y;
}

void DeinterleaveStereo(const std::vector<float>& v, std::vector<float>& vLeft, std::vector<float>& vRight)
{
    vLeft.clear();
    vRight.clear();
    vLeft.reserve(v.size() / 2 + 1);
    vRight.reserve(v.size() / 2);
    for (size_t i = 0; i < v.size(); ++i)
        (i % 2 == 0 ? vLeft : vRight).push_back(v[i]);
}

std::vector<float> InterleaveStereo(const std::vector<float>& vLeft, const std::vector<float>& vRight)
{
    const size_t n = std::max(vLeft.size(), vRight.size());
    std::vector<float> v(2 * n, 0.0f);
    for (size_t i = 0; i < vLeft.size(); ++i)
        v[2 * i] = vLeft[i];
    for (size_t i = 0; i < vRight.size(); ++i)
        v[2 * i + 1] = vRight[i];
    return v;
}

std::vector<float> NormaliseImpulseResponseLevel(const std::vector<float>& x, const std::vector<float>& S,
                                                 bool bNormalise, float fTarget)
{
    static constexpr float kLoudWeights[5] = {3.60f, 3.64f, 3.68f, 3.72f, 3.76f};
    float fSpectral = 0.0f;
    // Starts at 1, so the 20 Hz entry does not count. The entries up to 41, which end at 83 Hz,
    // are turned down, by 14.6 dB at j = 1 easing to 0.36 dB at j = 41.
    for (int j = 1; j < kImpulseResponseGridPoints && j < static_cast<int>(S.size()); ++j)
    {
        float a = std::pow(10.0f, S[static_cast<size_t>(j)] / 20.0f);
        if (j <= 41)
            a *= std::pow(10.0f, (0.35714287f * static_cast<float>(j) - 15.0f) / 20.0f);
        else if (j >= 90 && j <= 94)
            a *= std::pow(10.0f, kLoudWeights[j - 90]);  // +72 to +75.2 dB, as stated
        fSpectral += a * a;
    }
    const float fLambda = std::log10(fSpectral);
    float fEnergy = 0.0f;
    for (float f : x)
        fEnergy += f * f;
    const float A = 20.0f * std::log10(fEnergy);
    float fGain = 1.0f;
    // The cap of 10 dB also covers silence: zero energy makes A minus infinity, and an uncapped
    // infinite gain times 0 would fill the list with NaN. Without normalising, only an energy
    // above 10 (A above 20) is turned down: with a target of 10, an energy of 100 gives A = 40 and
    // a gain of 0.01.
    if (bNormalise)
        fGain = std::pow(10.0f, std::min(10.0f, fTarget - fLambda - A) / 20.0f);
    else if (A > 20.0f)
        fGain = std::pow(10.0f, (fTarget - 10.0f - A) / 20.0f);
    else
        return x;
    std::vector<float> y(x);
    for (float& f : y)
        f *= fGain;
    return y;
}

// --- Partitions ------------------------------------------------------------------------

void IRPartitionSet::Init(int iFftSize)
{
    m_iFftSize = iFftSize;
    // Room for iFftSize / 2 + 1 bins of two floats, rounded up to a multiple of 8: 128 needs 130
    // and gets 136. Analyse takes half of this, 68, as its bin count, so bins 65 to 67 are filler
    // zeros.
    m_iSpectrumSize = ((iFftSize / 2) * 2 + 9) / 8 * 8;
}

void IRPartitionSet::Analyse(const std::vector<float>& vSamples, int iChannels, float fRate)
{
    m_mapFftSetups.clear();
    m_mapChannelSamples.clear();
    m_mapPartitionSpectra.clear();
    m_mapPartitionCount.clear();
    m_mapHeadSpectrumDb.clear();
    if (iChannels == 2)
        DeinterleaveStereo(vSamples, m_mapChannelSamples[0], m_mapChannelSamples[1]);
    else
        m_mapChannelSamples[0] = vSamples;

    m_vBinFrequencies.resize(static_cast<size_t>(m_iSpectrumSize));
    for (int i = 0; i < m_iSpectrumSize; ++i)
        m_vBinFrequencies[static_cast<size_t>(i)] =
            static_cast<float>(i) / static_cast<float>(m_iSpectrumSize - 1) * fRate;

    const int iHalf = m_iFftSize / 2;
    const int iBins = m_iSpectrumSize / 2;
    for (auto& [iChannel, v] : m_mapChannelSamples)
    {
        // With the values from InitShaping a short channel grows to 129 samples and a long one is
        // cut to 47936; the 65 zeros added next make that 194 and 48001. Those zeros also
        // guarantee one partition at least, because partitions start at index 64.
        if (m_bPadShort)
            while (static_cast<int>(v.size()) <= m_iMinLength)
                v.push_back(0.0f);
        if (m_bLimitLength && static_cast<int>(v.size()) > m_iMaxLength - iHalf)
            v.resize(static_cast<size_t>(std::max(m_iMaxLength - iHalf, 0)));
        v.insert(v.end(), static_cast<size_t>(iHalf + 1), 0.0f);

        auto pFft = std::make_unique<CQuorvelFFT_WrapFFT>();
        pFft->Init(m_iFftSize);
        for (int i = 0; i < m_iFftSize; ++i)
            pFft->SetInput(i, i < static_cast<int>(v.size()) ? v[static_cast<size_t>(i)] : 0.0f);
        pFft->Transform();
        std::vector<float> vMagnitude(static_cast<size_t>(iBins), 0.0f);
        for (int i = 0; i <= iHalf && i < iBins; ++i)
            vMagnitude[static_cast<size_t>(i)] = pFft->Magnitude(i);
        std::vector<float>& vDb = m_mapHeadSpectrumDb[iChannel];
        vDb.resize(kImpulseResponseGridPoints);
        // iBin carries over from one grid point to the next, which works because both frequency
        // lists ascend. Values are interpolated linearly in dB, and the floor of 1e-9 (-180 dB)
        // keeps the logarithm of an empty bin finite.
        int iBin = 1;
        for (int k = 0; k < kImpulseResponseGridPoints; ++k)
        {
            const float f = kImpulseResponseGrid[static_cast<size_t>(k)];
            while (iBin < iBins - 1 && m_vBinFrequencies[static_cast<size_t>(iBin)] < f)
                ++iBin;
            const float f0 = m_vBinFrequencies[static_cast<size_t>(iBin - 1)];
            const float f1 = m_vBinFrequencies[static_cast<size_t>(iBin)];
            const float q = (f - f0) / (f1 - f0);
            const float l1 = 20.0f * std::log10(std::max(vMagnitude[static_cast<size_t>(iBin)], 1e-9f));
            const float l0 = 20.0f * std::log10(std::max(vMagnitude[static_cast<size_t>(iBin - 1)], 1e-9f));
            vDb[static_cast<size_t>(k)] = l1 * q + (1.0f - q) * l0;
        }
        m_mapFftSetups[iChannel] = std::move(pFft);
    }

    for (auto& [iChannel, v] : m_mapChannelSamples)
    {
        CQuorvelFFT_WrapFFT& fft = *m_mapFftSetups[iChannel];
        std::vector<float>& vSpectra = m_mapPartitionSpectra[iChannel];
        int iPartitions = 0;
        // Skips the first 64 samples, which the reversed head carries. Each partition fills half
        // the transform and leaves the rest zero, so that convolving it with a 64-sample block
        // does not wrap around. A channel of 194 samples has starts at 64, 128 and 192, thus three
        // partitions.
        for (size_t iStart = static_cast<size_t>(iHalf); iStart < v.size(); iStart += static_cast<size_t>(iHalf))
        {
            for (int i = 0; i < m_iFftSize; ++i)
            {
                const size_t k = iStart + static_cast<size_t>(i);
                fft.SetInput(i, i < iHalf && k < v.size() ? v[k] : 0.0f);
            }
            fft.Transform();
            const std::vector<float>& vOut = fft.GetOutput();
            // Splits the output pairs into 68 first members followed by 68 second members, 136
            // floats per partition. A channel of 48001 samples has 750 partitions and so needs
            // 102000 floats of output capacity.
            for (int part = 0; part < 2; ++part)
                for (int i = 0; i < iBins; ++i)
                    vSpectra.push_back(i <= iHalf ? vOut[2 * static_cast<size_t>(i) + static_cast<size_t>(part)]
                                                  : 0.0f);
            ++iPartitions;
        }
        m_mapPartitionCount[iChannel] = {static_cast<float>(iPartitions)};
        m_mapFftSetups.erase(iChannel);
    }
}

// --- The load ----------------------------------------------------------------------------

namespace
{

// Both passes share these limits. The second pass appends its zeros again, so 194 samples from the
// first become 259, while 48001 are cut back and stay 48001.
void InitShaping(IRPartitionSet& set)
{
    set.Init(kFftSize);
    set.m_bPadShort = true;
    set.m_iMinLength = 128;
    set.m_bLimitLength = true;
    set.m_iMaxLength = 48000;
}

// F and T count list entries, not frames. For stereo at 48000 the fade starts at entry 38400,
// which is frame 19200, and the cut falls at entry 96000, frame 48000. A list of F entries or
// fewer is left alone.
void CutAndFade(std::vector<float>& v, int iChannels, int F, int T)
{
    const int n = static_cast<int>(v.size());
    if (n <= F)
        return;
    const int n2 = std::min(T, n);
    v.resize(static_cast<size_t>(n2));
    if (n2 <= F)
        return;
    if (iChannels == 1)
    {
        // The fade spans whatever remains after F, so it starts at gain 1 and falls towards 0 at
        // the list's actual end. With two samples left the gains are 1 and 0.5.
        const int K = n2 - F;
        for (int i = 0; i < K; ++i)
            v[static_cast<size_t>(F + i)] *=
                (std::cos(kFadePi * static_cast<float>(i) / static_cast<float>(K)) + 1.0f) / 2.0f;
        return;
    }
    const int K = (n2 - F) / 2;
    for (int k = 0; k < K; ++k)
    {
        // One gain per pair treats left and right alike; this relies on F being even, as 38400 and
        // 35280 are.
        const float fGain = (std::cos(kFadePi * static_cast<float>(k) / static_cast<float>(K)) + 1.0f) / 2.0f;
        v[static_cast<size_t>(F + 2 * k)] *= fGain;
        v[static_cast<size_t>(F + 2 * k + 1)] *= fGain;
    }
}

} // namespace

bool ComputeImpulseResponseSet(int iTargetRate, const float* pSamples, int iSamples, int iChannels, float fRate,
                               bool bAlign, bool bNormalise, ImpulseResponseSet& result, std::string& sError)
{
    if (iChannels != 1 && iChannels != 2)
    {
        sError = "the channel count is not 1 or 2";
        return false;
    }
    // Written as a negated range so that NaN, which fails both comparisons, is refused.
    if (!(fRate >= kImpulseResponseMinRate && fRate <= kImpulseResponseMaxRate))
    {
        sError = "the sample rate is outside 1 kHz to 768 kHz";
        return false;
    }
    if (iSamples < 0 || (iSamples > 0 && pSamples == nullptr))
    {
        sError = "the sample count is negative or the samples are missing";
        return false;
    }
    std::vector<float> v(pSamples, pSamples + iSamples);
    if (!AllFinite(v))
    {
        sError = "a sample is not a finite number";
        return false;
    }
    // Applies to mono too: 101 samples become 100 and a single sample becomes none, which is why
    // the empty check comes afterwards. Without alignment an empty list goes on and ends up as
    // padded silence.
    if (v.size() % 2 != 0)
        v.pop_back();
    if (bAlign && v.empty())
    {
        sError = "there is no sample to align on";
        return false;
    }

    // The result is made for a base rate, not for the target rate itself: 96000 and 192000 give
    // 48000, while 88200 and any other rate that is not a multiple of 48000 give 44100.
    const int B = iTargetRate % 48000 == 0 ? 48000 : 44100;
    const int r = static_cast<int>(fRate);
    const int F = static_cast<int>(static_cast<float>(B) * 0.8f);
    const int T = B * iChannels;
    Resampler<128> resampler;
    const int iAlignParameter = kAlignParameter;
    // Only the first second at the base rate is kept, and an output sample
    // hears input within half a kernel of it: the rest of a long input cannot
    // change the result, so it is not resampled.
    const size_t iKeep = static_cast<size_t>(r) + 2 * 128 + 2;
    auto keepFirst = [&](std::vector<float> vChannel) {
        if (r != B && vChannel.size() > iKeep)
            vChannel.resize(iKeep);
        return vChannel;
    };

    std::vector<float> vList;
    if (iChannels == 2)
    {
        std::vector<float> vLeft, vRight;
        DeinterleaveStereo(v, vLeft, vRight);
        if (bAlign)
        {
            // Each channel is aligned on its own peak, so a delay or polarity difference between
            // left and right disappears. The lengths may then differ, which InterleaveStereo evens
            // out. This must come before resampling, because the position is worked out for the
            // source rate.
            vLeft = AlignImpulseResponse(vLeft, static_cast<unsigned>(r), &iAlignParameter);
            vRight = AlignImpulseResponse(vRight, static_cast<unsigned>(r), &iAlignParameter);
        }
        if (r == B)
            vList = InterleaveStereo(vLeft, vRight);
        else
            vList = InterleaveStereo(
                resampler.Resample(keepFirst(std::move(vLeft)), static_cast<float>(r), static_cast<float>(B)),
                resampler.Resample(keepFirst(std::move(vRight)), static_cast<float>(r), static_cast<float>(B)));
    }
    else
    {
        vList = bAlign ? AlignImpulseResponse(v, static_cast<unsigned>(r), &iAlignParameter) : v;
        if (r != B)
            vList = resampler.Resample(keepFirst(std::move(vList)), static_cast<float>(r), static_cast<float>(B));
    }
    CutAndFade(vList, iChannels, F, T);

    IRPartitionSet P;
    InitShaping(P);
    P.Analyse(vList, iChannels, static_cast<float>(B));
    std::vector<float> vNormalised[2];
    // Each channel gets its own gain, so the balance between left and right can change. The energy
    // covers the whole channel, while the spectrum comes from its first 128 samples.
    for (int c = 0; c < iChannels; ++c)
        vNormalised[c] = NormaliseImpulseResponseLevel(P.m_mapChannelSamples[c], P.m_mapHeadSpectrumDb[c],
                                                       bNormalise, kTargetLevel);
    IRPartitionSet Q;
    InitShaping(Q);
    Q.Analyse(iChannels == 2 ? InterleaveStereo(vNormalised[0], vNormalised[1]) : vNormalised[0], iChannels,
              static_cast<float>(B));

    for (int c = 0; c < 2; ++c)
    {
        const int iSource = iChannels == 2 ? c : 0;
        std::vector<float>& vHead = result.vArrays[static_cast<size_t>(c)];
        vHead = Q.m_mapChannelSamples[iSource];
        // Only this copy changes: the first 64 samples are reversed, the next four become zero and
        // the rest stay in order. The partition spectra were computed earlier and are not
        // affected.
        const size_t iReversed = std::min<size_t>(kPartition, vHead.size());
        std::reverse(vHead.begin(), vHead.begin() + static_cast<long>(iReversed));
        for (size_t i = kPartition; i < kPartition + 4 && i < vHead.size(); ++i)
            vHead[i] = 0.0f;
        result.vArrays[static_cast<size_t>(2 + c)] = Q.m_mapPartitionSpectra[iSource];
        result.vArrays[static_cast<size_t>(4 + c)] = Q.m_mapPartitionCount[iSource];
    }
    // Finite samples can still overflow in the sums above. The lists are already filled here, so a
    // caller must go by the return value.
    for (const std::vector<float>& vArray : result.vArrays)
    {
        if (!AllFinite(vArray))
        {
            sError = "the prepared impulse response is not finite";
            return false;
        }
    }
    return true;
}

bool WriteImpulseResponseSet(const ImpulseResponseSet& set, float* const* ppOutput, int32_t* piOutputLengths,
                             int iCapacity, std::string& sError)
{
    if (ppOutput == nullptr || piOutputLengths == nullptr)
    {
        sError = "no output arrays";
        return false;
    }
    // All six lists are checked before the first is copied; a test inside the copy loop would
    // leave earlier arrays overwritten when a later one did not fit. Floats beyond a new length
    // keep their old values, so readers must go by piOutputLengths.
    for (int i = 0; i < ImpulseResponseSet::kArrays; ++i)
    {
        if (ppOutput[i] == nullptr || static_cast<long>(set.vArrays[static_cast<size_t>(i)].size()) > iCapacity)
        {
            sError = "the prepared impulse response does not fit its buffers";
            return false;
        }
    }
    for (int i = 0; i < ImpulseResponseSet::kArrays; ++i)
    {
        const std::vector<float>& v = set.vArrays[static_cast<size_t>(i)];
        if (!v.empty())
            std::memcpy(ppOutput[i], v.data(), v.size() * sizeof(float));
        piOutputLengths[i] = static_cast<int32_t>(v.size());
    }
    return true;
}

bool ImpulseResponseAlignSetting()
{
    return ReadPreferenceBool("LOADIR_ALIGNS_IRS", kSettingsFile, kSettingsFile);
}

bool ImpulseResponseNormaliseSetting()
{
    return ReadPreferenceBool("LOADIR_NORMALIZES_IRS", kSettingsFile, kSettingsFile);
}

bool LoadImpulseResponseSet(int iTargetRate, const float* const* ppInput, float* const* ppOutput,
                            const int32_t* piInputLengths, int32_t* piOutputLengths, int, int32_t* piResult,
                            int iCapacity, std::string& sError)
{
    if (ppInput == nullptr || piInputLengths == nullptr || ppInput[0] == nullptr || ppInput[1] == nullptr ||
        ppInput[2] == nullptr || piInputLengths[1] < 1 || piInputLengths[2] < 1)
    {
        sError = "the input record is incomplete";
        return false;
    }
    const float fChannels = ppInput[1][0];
    if (fChannels != 1.0f && fChannels != 2.0f)
    {
        sError = "the channel count is not 1 or 2";
        return false;
    }
    ImpulseResponseSet set;
    // The write runs only after a successful computation, so a refusal leaves outputs, lengths and
    // *piResult as they were. Missing output arrays are noticed only by the write, once the whole
    // computation is done.
    if (!ComputeImpulseResponseSet(iTargetRate, ppInput[0], piInputLengths[0], static_cast<int>(fChannels),
                                   ppInput[2][0], ImpulseResponseAlignSetting(), ImpulseResponseNormaliseSetting(),
                                   set, sError) ||
        !WriteImpulseResponseSet(set, ppOutput, piOutputLengths, iCapacity, sError))
        return false;
    if (piResult != nullptr)
        *piResult = ImpulseResponseSet::kArrays;
    return true;
}
