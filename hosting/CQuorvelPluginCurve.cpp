/*
 * Measures display curves by running a test signal through a private plug-in and reducing what
 * comes out to the requested number of points. The shared base loads the plug-in, keeps one buffer
 * per channel and performs a run in Measure; the equaliser and compressor models each supply the
 * test signal and the reduction. A ComputeCurve call first asks ParametersChanged whether the
 * values moved, and returns the curve cached for that point count if not. CreateCurveModel picks
 * the model from the page table's map type.
 */
#include "hosting/CQuorvelPluginCurve.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/CQuorvelFFT.h"
#include "engine/CQuorvelFFT_WrapFFT.h"
#include "hosting/DisplayTable.h"

namespace {

constexpr int kFilterType = 2;
constexpr int kShapeType = 4;
constexpr int kEqualizerType = 5;
// Must stay equal to CQuorvelPlugin::kCompressorMapType, which names the same map type for the
// hosts.
constexpr int kCompressorType = 6;

// A safety limit of ours: a request outside 1 to 2,000 points would size
// the cache and the frequency table by whatever count came in.
bool IsRefusedCount(int count)
{
    return count < 1 || count > DisplayData::kMaxCurveCount;
}

}  // namespace

// --- Shared -------------------------------------------------------------------

CQuorvelPluginCurve::CQuorvelPluginCurve(std::unique_ptr<CQuorvelPlugin> pPlugin,
                                         const CQuorvelPluginPagetable& table, int parameterCount, int testLength)
    : m_pPlugin(std::move(pPlugin)),
      m_sPluginName(table.plugin_name),
      m_vParameterEntries(table.parameters),
      m_iParameterCount(std::max(0, parameterCount)),
      m_vTestInput(static_cast<size_t>(testLength), 0.0f),
      m_vTestOutput(static_cast<size_t>(testLength), 0.0f)
{
}

CQuorvelPluginCurve::~CQuorvelPluginCurve() = default;

// Meant to run once per model, from the derived constructor: the pointer lists are only appended
// to. When loading fails they stay empty, which is how Measure knows that there is nothing to run.
void CQuorvelPluginCurve::LoadPlugin(const std::string& sPath, const CQuorvelPluginPagetable& table, int blockSize)
{
    const int length = static_cast<int>(m_vTestInput.size());
    if (m_pPlugin->LoadWithPagetable(sPath, kSampleRate, false, blockSize, &table) != 1)
        return;
    m_bLoaded = true;
    m_pPlugin->ApplySpeakerArrangement();
    // At least one channel each way, so channel 0 exists even for a plug-in reporting none, and
    // outputs - 1 below cannot wrap around.
    const size_t inputs = static_cast<size_t>(std::max(1, m_pPlugin->GetNumInputs()));
    const size_t outputs = static_cast<size_t>(std::max(1, m_pPlugin->GetNumOutputs()));
    m_vInputChannels.assign(inputs, std::vector<float>(static_cast<size_t>(length), 0.0f));
    m_vOutputChannels.assign(outputs - 1, std::vector<float>(static_cast<size_t>(length), 0.0f));
    for (auto& channel : m_vInputChannels)
        m_vInputPointers.push_back(channel.data());
    // Output channel 0 is m_vTestOutput itself, so that vector must not be resized or reassigned
    // after this point, or the pointer kept here would dangle.
    m_vOutputPointers.push_back(m_vTestOutput.data());
    for (auto& channel : m_vOutputChannels)
        m_vOutputPointers.push_back(channel.data());
}

// Keeps a separate copy of the values for each point count, because each count has its own cached
// curve; measuring one count must not make another look up to date.
bool CQuorvelPluginCurve::ParametersChanged(int count, const float* pParameterValues)
{
    if (m_iParameterCount == 0)
        return false;
    // The copies start at -1, outside the normalised range, so the first real values always differ
    // by at least 1 and force a measurement. Without values, only the first request for a count
    // does.
    auto [entry, added] = m_mapParameterCopies.try_emplace(count, static_cast<size_t>(m_iParameterCount), -1.0f);
    if (pParameterValues == nullptr)
        return added;
    bool changed = false;
    for (int i = 0; i < m_iParameterCount; ++i) {
        float& kept = entry->second[static_cast<size_t>(i)];
        // The kept value is replaced only when the step is large enough, so slow drift adds up:
        // moves of 0.00006 and again 0.00006 are ignored once, then seen as 0.00012.
        if (std::fabs(pParameterValues[i] - kept) > 1e-4f) {
            kept = pParameterValues[i];
            changed = true;
        }
    }
    return changed;
}

void CQuorvelPluginCurve::Measure(const float* pParameterValues)
{
    for (int i = 0; i < m_iParameterCount; ++i) {
        const float fixed = static_cast<size_t>(i) < m_vParameterEntries.size()
                                ? m_vParameterEntries[static_cast<size_t>(i)].set_value_for_display
                                : -1.0f;
        // A fixed display value from the page table wins over the caller's. Negative means none,
        // as it does for parameters beyond the table's entries.
        if (fixed >= 0.0f)
            m_pPlugin->SetParameter(i, fixed, false);
        else if (pParameterValues != nullptr)
            m_pPlugin->SetParameter(i, pParameterValues[i], false);
    }
    if (m_vInputPointers.empty())
        return;
    // The host trims its inputs in place: the test input itself stays as built.
    std::copy(m_vTestInput.begin(), m_vTestInput.end(), m_vInputChannels[0].begin());
    // Cleared before every run for the same reason: the previous run may have altered these
    // buffers.
    for (size_t ch = 1; ch < m_vInputChannels.size(); ++ch)
        std::fill(m_vInputChannels[ch].begin(), m_vInputChannels[ch].end(), 0.0f);
    m_pPlugin->StartProcessing();
    m_pPlugin->Process(m_vInputPointers.data(), static_cast<int>(m_vInputPointers.size()), m_vOutputPointers.data(),
                       static_cast<int>(m_vOutputPointers.size()), static_cast<int>(m_vTestInput.size()), nullptr);
    m_pPlugin->StopProcessing();
}

std::unique_ptr<CQuorvelPluginCurve> CreateCurveModel(std::unique_ptr<CQuorvelPlugin>& pPlugin,
                                                      const std::string& sPath, const CQuorvelPluginPagetable& table,
                                                      int parameterCount)
{
    // Both model constructors use the plug-in at once to load it, so a null one has to stop here.
    if (!pPlugin)
        return nullptr;
    switch (table.map_type) {
    case kFilterType:
    case kEqualizerType:
        return std::make_unique<CQuorvelPluginCurveEq>(std::move(pPlugin), sPath, table, parameterCount);
    case kShapeType:
    case kCompressorType:
        return std::make_unique<CQuorvelPluginCurveComp>(std::move(pPlugin), sPath, table, parameterCount);
    default:
        return nullptr;
    }
}

// --- Equaliser ----------------------------------------------------------------

const std::vector<std::string>& CQuorvelPluginCurveEq::DefaultCentredImpulseNames()
{
    static const std::vector<std::string> names{"Centred Impulse Plug-in A", "Centred Impulse Plug-in B",
                                                "Centred Impulse Plug-in C"};
    return names;
}

CQuorvelPluginCurveEq::CQuorvelPluginCurveEq(std::unique_ptr<CQuorvelPlugin> pPlugin, const std::string& sPath,
                                             const CQuorvelPluginPagetable& table, int parameterCount,
                                             const std::vector<std::string>& centredImpulseNames)
    : CQuorvelPluginCurve(std::move(pPlugin), table, parameterCount, kTestLength),
      m_pFft(std::make_unique<CQuorvelFFT_WrapFFT>()),
      m_vWindow(kTestLength),
      m_vTransformInput(kFftSize, 0.0f)
{
    m_pFft->Init(kFftSize);
    LoadPlugin(sPath, table, kBlockSize);
    if (std::find(centredImpulseNames.begin(), centredImpulseNames.end(), m_sPluginName) != centredImpulseNames.end())
        m_vTestInput[kTestLength / 2] = 2.0f * kImpulse;  // the window is 0.5 there
    else
        m_vTestInput[1] = kImpulse;
    // A squared cosine falling from 1 at the first sample to 0 at the last, so a response still
    // ringing at the end is faded out rather than cut off. An impulse at the start passes almost
    // whole; the doubled one in the middle becomes 0.2 * 0.5 = 0.1, the same strength.
    for (int i = 0; i < kTestLength; ++i) {
        const double c = std::cos(i * (std::numbers::pi / 2.0) / (kTestLength - 1));
        m_vWindow[static_cast<size_t>(i)] = static_cast<float>(c * c);
    }
}

// Defined here because the header only forward-declares CQuorvelFFT_WrapFFT, and unique_ptr needs
// the complete type to delete it.
CQuorvelPluginCurveEq::~CQuorvelPluginCurveEq() = default;

bool CQuorvelPluginCurveEq::ComputeCurve(float* pOut, const float*, int count, int, const float* pParameterValues)
{
    if (pOut == nullptr || IsRefusedCount(count))
        return false;
    auto [cached, added] = m_mapCurveCache.try_emplace(count, static_cast<size_t>(count), 1.0f);
    // The frequency table depends on the point count alone, so it is built once, together with the
    // cache entry.
    if (added)
        m_mapFrequencyTables[count] = CQuorvelFFT::MakeLogFrequencyTable(count, kSampleRate, 20.0f, 20000.0f);
    if (!ParametersChanged(count, pParameterValues)) {
        std::copy(cached->second.begin(), cached->second.end(), pOut);
        return true;
    }
    Measure(pParameterValues);
    // The scale undoes the impulse height: a plug-in that passes the impulse unchanged gives 0.1 *
    // 10 = 1. Only the first half of the transform input is written; the rest stays zero and pads
    // the response to the transform's length.
    for (int i = 0; i < kTestLength; ++i)
        m_vTransformInput[static_cast<size_t>(i)] =
            m_vTestOutput[static_cast<size_t>(i)] * m_vWindow[static_cast<size_t>(i)] * kOutputScale;
    for (int i = 0; i < kFftSize; ++i)
        m_pFft->SetInput(i, m_vTransformInput[static_cast<size_t>(i)]);
    m_pFft->Transform();
    std::vector<float> magnitudes(kTestLength);
    // Bins lie 44,100 / 32,768, about 1.35 Hz, apart, so these reach just below 22,050 Hz and
    // cover the table's 20,000 Hz top.
    for (int k = 0; k < kTestLength; ++k)
        magnitudes[static_cast<size_t>(k)] = m_pFft->Magnitude(k);
    CQuorvelFFT::InterpolateCurve(magnitudes.data(), pOut, m_mapFrequencyTables[count].data(), kTestLength, count);
    cached->second.assign(pOut, pOut + count);
    return true;
}

// --- Compressor ---------------------------------------------------------------

CQuorvelPluginCurveComp::CQuorvelPluginCurveComp(std::unique_ptr<CQuorvelPlugin> pPlugin, const std::string& sPath,
                                                 const CQuorvelPluginPagetable& table, int parameterCount)
    : CQuorvelPluginCurve(std::move(pPlugin), table, parameterCount, kTestLength), m_vTestSignal(kTestLength)
{
    // The block size is the whole test length, since Measure passes the signal in a single Process
    // call.
    LoadPlugin(sPath, table, kTestLength);
    MakeTestSignal(-60.0f, 0.0f);
}

// Builds a 3 kHz sine in three parts: a steady lead-in, a ramp linear in dB, and a tail near the
// final level. One running time feeds them all, so the phase has no jump where they meet.
void CQuorvelPluginCurveComp::MakeTestSignal(float fFromDb, float fToDb)
{
    const double twoPiF = 2.0 * std::numbers::pi * 3000.0;
    const float step = 1.0f / kSampleRate;
    float t = 0.0f;
    size_t at = 0;
    auto emit = [&](float levelDb) {
        const float amplitude = std::pow(10.0f, levelDb / 20.0f);
        m_vTestSignal[at++] = amplitude * static_cast<float>(std::sin(twoPiF * t));
        t += step;
    };
    // About 46 ms at the starting level, letting the plug-in's gain settle before the ramp begins.
    for (int i = 0; i < kLeadIn; ++i)
        emit(fFromDb);
    float level = fFromDb;
    const float rise = (fToDb - fFromDb) / (kRamp - 1);
    for (int i = 0; i < kRamp; ++i) {
        emit(level);
        level += rise;
    }
    // The tail is 22,432 - 2,048 - 16,384 = 4,000 samples, room for a delayed ramp to come out
    // completely at latencies up to 4,000.
    while (at < m_vTestSignal.size())
        emit(level);
    m_vTestInput = m_vTestSignal;
}

bool CQuorvelPluginCurveComp::ComputeCurve(float* pOut, const float* pLevels, int count, int,
                                           const float* pParameterValues)
{
    if (count == 2 || pOut == nullptr || pLevels == nullptr || IsRefusedCount(count))
        return false;
    const auto cached = m_mapCurveCache.try_emplace(count, static_cast<size_t>(count), 0.0f).first;
    if (!ParametersChanged(count, pParameterValues)) {
        std::copy(cached->second.begin(), cached->second.end(), pOut);
        return true;
    }
    const int latency = std::max(0, m_pPlugin->GetLatency());
    const float a = pLevels[0];
    MakeTestSignal(a, pLevels[count - 1]);
    Measure(pParameterValues);

    // One-pole 50 Hz high-pass over the first 16,384 samples.
    float low = 0.0f;
    for (int i = 1; i < kRamp; ++i) {
        float& x = m_vTestOutput[static_cast<size_t>(i)];
        // The factor is about exp(-2 * pi * 50 / 44100), and the two add up to 1, so low settles
        // on a constant offset and the subtraction removes it.
        low = 0.99290162f * low + 0.0070983768f * x;
        x -= low;
    }

    // Peaks are held at 20 dB below the first level, so silence never reaches log10 as zero: from
    // -60 dB the lowest point is -80 dB.
    const float floorLevel = std::pow(10.0f, (a - 20.0f) / 20.0f);
    const long segment = count > kRamp ? 0 : kRamp / count;
    // The ramp appears in the output after the lead-in plus the plug-in's latency: with 500
    // samples of latency it starts at 2,548.
    const long start = static_cast<long>(latency) + kLeadIn;
    const long windowEnd = std::min<long>(start + kRamp, kTestLength);
    auto peakDb = [&](long from, long to) {
        float peak = floorLevel;
        for (long i = from; i < to; ++i)
            peak = std::max(peak, std::fabs(m_vTestOutput[static_cast<size_t>(i)]));
        return 20.0f * std::log10(peak);
    };
    for (int j = 0; j < count; ++j) {
        const long from = start + j * segment;
        // Segments past the end of the output (a long latency) keep their values.
        if (from >= windowEnd)
            continue;
        // The last stretch also takes the division's remainder: for 100 points the others have 163
        // samples and the last 247.
        const long to = j == count - 1 ? windowEnd : std::min(from + segment, windowEnd);
        pOut[j] = peakDb(from, to);
    }
    cached->second.assign(pOut, pOut + count);
    return true;
}
