/*
 * Draws the magnitude curve of a chain of equaliser bands and returns it inside a probe setting.
 * SetBandData keeps the newest record for each position, CaptureBands copies the newest records
 * into a slot, and GetData evaluates one ready slot at log-spaced frequencies. Slots travel
 * between a free and a ready queue so that each has one holder at a time. SetupInputs has to run
 * first: it sizes the buffers and then sets m_bReady, without which bands are refused and captures
 * skipped.
 */
#include "probes/CQuorvelEQProbe.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "probes/ProbePositions.h"

namespace Quorvel::Probes {

namespace {

namespace Probe = Quorvel::Data::Probe;

constexpr float kFloorMagnitude = 0.00001f;  // -100 dB, whatever db_floor says

bool IsDisplayDataPosition(int iPosition)
{
    return iPosition >= kPositionDisplayDataFirst && iPosition <= kPositionDisplayDataLast;
}

float ToDb(float fMagnitude)
{
    return 20.0f * std::log10(std::max(std::fabs(fMagnitude), kFloorMagnitude));
}

// Quotient with both sides scaled by the power of two of the denominator's
// larger part, so that the squares stay within single precision.
std::complex<float> Divide(std::complex<float> num, std::complex<float> den)
{
    const float fLarger = std::max(std::fabs(den.real()), std::fabs(den.imag()));
    // For a denominator of 3 + 4i the larger part is 4, its exponent 2 and the scale 0.25, giving
    // 0.75 + 1i and a norm of 1.5625. Scaling both sides leaves the quotient unchanged. Zero and
    // infinity have no usable exponent, so they skip this.
    if (fLarger > 0.0f && std::isfinite(fLarger))
    {
        const float fScale = std::ldexp(1.0f, -std::ilogb(fLarger));
        num *= fScale;
        den *= fScale;
    }
    const float a = num.real(), b = num.imag(), c = den.real(), d = den.imag();
    const float fNorm = c * c + d * d;
    return {(a * c + b * d) / fNorm, (b * c - a * d) / fNorm};
}

}  // namespace

// A section of order n takes n + 1 numerator and n denominator coefficients, so three sections of
// order 2 need 3 * 5 = 15. SetBandData refuses records that fail this, and MultiplyBand relies on
// it for its array bounds.
bool BandRecordFits(const BandRecord& record)
{
    return static_cast<int>(record.sectionCount) * (2 * static_cast<int>(record.order) + 1) <= kBandCoefficients;
}

// ------------------------------------------------------------ EQProbeCore

EQProbeCore::EQProbeCore(const ProbeSetting& setting, int iSampleRate, int iLatency,
                         const DisplayDataCallback& callback)
    : m_setting(setting), m_iType(setting.type()), m_iSampleRate(iSampleRate), m_iLatency(std::max(0, iLatency)),
      m_iDisplayPoints(std::max(0, setting.display_points())), m_iScaling(setting.scaling()),
      m_bandDataCallback(callback)
{
    m_setting.set_sample_rate(iSampleRate);
    ReadProbeInputs(m_setting, m_iDisplayPoints, m_configurations, m_inputPairs, m_pairDownsampling, m_positions);
    // One input beyond kPositionOutput is enough to mark the whole probe as read on demand.
    for (const ConfigurationInputs& record : m_configurations)
        for (int iPosition : record.inputs)
            m_bReadOnDemand = m_bReadOnDemand || iPosition > kPositionOutput;
}

// ----------------------------------------------------- CQuorvelEQProbeBase

CQuorvelEQProbeBase::CQuorvelEQProbeBase(const ProbeSetting& setting, int iSampleRate, int iLatency,
                                         const DisplayDataCallback& callback)
    : m_core(setting, iSampleRate, iLatency, callback)
{
    m_bUpdatePending.store(m_core.m_bReadOnDemand);
}

void CQuorvelEQProbeBase::SetupInputs(const ProbeInputMap&)
{
    m_iSlotCount = kProbeSlotCount;
    m_core.m_readySlots.Init(8);
    m_core.m_freeSlots.Init(8);
    // Records are kept per position, also for a configuration without
    // channels.
    const std::size_t uPositions = m_core.m_positions.size();
    m_latestBands = std::vector<BandCell>(uPositions);
    m_slotBands.assign(static_cast<std::size_t>(m_iSlotCount), std::vector<BandRecord>(uPositions, BandRecord{}));
    for (int i = 0; i < m_iSlotCount; ++i)
        m_core.m_freeSlots.Push(i);
    // Set last, so a thread that sees true also sees the sized vectors and the filled free queue.
    m_bReady.store(true);
}

// The binary search needs m_positions in ascending order. With positions 2, 5 and 9, asking for 5
// gives 1; asking for 6 lands on 9, which does not match, and gives -1.
int CQuorvelEQProbeBase::PositionIndex(int iPosition) const
{
    const std::vector<int>& positions = m_core.m_positions;
    const auto it = std::lower_bound(positions.begin(), positions.end(), iPosition);
    return it != positions.end() && *it == iPosition ? static_cast<int>(it - positions.begin()) : -1;
}

bool CQuorvelEQProbeBase::SetBandData(const void* pData, int iPosition, int iBytes)
{
    if (!m_bReady.load() || pData == nullptr || iBytes < 0 || iBytes > kBandRecordBytes)
        return false;
    const int iIndex = PositionIndex(iPosition);
    if (iIndex < 0)
        return false;
    BandCell& cell = m_latestBands[static_cast<std::size_t>(iIndex)];
    bool bIdle = false;
    // Writers to one position take turns here, because the merge below reads and rewrites
    // cell.written. The reader in CopyLatestInto does not take this flag and so never waits for a
    // writer.
    while (!cell.bWriting.compare_exchange_weak(bIdle, true, std::memory_order_acquire))
    {
        // A failed exchange stores the value it saw, true, in bIdle. Without this reset the next
        // try would expect true and succeed while another writer still holds the cell.
        bIdle = false;
        std::this_thread::yield();
    }
    // The given bytes over the newest record; refused whole when its sections
    // would run past the coefficients.
    BandRecord record = cell.written;
    // A short write replaces only the leading bytes and keeps the rest of the last accepted
    // record. The merge is done on a copy, so a refused record leaves the cell as it was.
    std::memcpy(&record, pData, static_cast<std::size_t>(iBytes));
    const bool bFits = BandRecordFits(record);
    if (bFits)
    {
        cell.written = record;
        cell.buffers[cell.back] = record;
        // The filled back buffer is swapped with the middle one and flagged as fresh; the mask
        // strips the flag from the index that comes back. With back 0 and middle 1, middle becomes
        // 0 plus the flag and back becomes 1. Since back then holds an older record, cell.written
        // keeps the newest one for the next merge.
        const std::uint8_t uBack = static_cast<std::uint8_t>(cell.back | BandCell::kFresh);
        cell.back = static_cast<std::uint8_t>(cell.middle.exchange(uBack, std::memory_order_acq_rel) & 3u);
    }
    cell.bWriting.store(false, std::memory_order_release);
    return bFits;
}

void CQuorvelEQProbeBase::CopyLatestInto(std::vector<BandRecord>& target)
{
    for (std::size_t p = 0; p < m_latestBands.size(); ++p)
    {
        BandCell& cell = m_latestBands[p];
        // Swapping front into the middle without the flag marks the record as taken; several
        // writes between two calls leave just the newest to be seen. Without a fresh record the
        // old front is copied again, so a slot is always filled completely. The front index is not
        // atomic, so only one thread may call this at a time.
        if ((cell.middle.load(std::memory_order_relaxed) & BandCell::kFresh) != 0)
            cell.front = static_cast<std::uint8_t>(cell.middle.exchange(cell.front, std::memory_order_acq_rel) & 3u);
        target[p] = cell.buffers[cell.front];
    }
}

// --------------------------------------------------------- CQuorvelEQProbe

CQuorvelEQProbe::CQuorvelEQProbe(const ProbeSetting& setting, int iSampleRate, int iLatency,
                                 const DisplayDataCallback& callback)
    : CQuorvelEQProbeBase(setting, iSampleRate, iLatency, callback)
{
    // A setting that carries another message type leaves m_eqProbe at its defaults.
    if (setting.probe_specific_setting().Is<Probe::EQProbe>())
        setting.probe_specific_setting().UnpackTo(&m_eqProbe);
    m_fMinFrequency = m_eqProbe.min_frequency();
    m_fMaxFrequency = m_eqProbe.max_frequency();
    const std::size_t uPoints = static_cast<std::size_t>(m_core.m_iDisplayPoints);
    m_frequencies.assign(uPoints, 0.0f);
    m_normalisedFrequencies.assign(uPoints, 0.0f);
    m_response.assign(uPoints, {0.0f, 0.0f});
}

void CQuorvelEQProbe::SetupInputs(const ProbeInputMap& inputs)
{
    CQuorvelEQProbeBase::SetupInputs(inputs);
    const int d = m_core.m_iDisplayPoints;
    // The ratio between neighbours is (max / min)^(1 / (d - 1)): from 20 to 20000 with 4 points it
    // is 10, giving 20, 200, 2000 and 20000. A single point would divide by zero, so it takes
    // ratio 1 and sits at the minimum.
    const float fRatio =
        d > 1 ? std::exp((std::log(m_fMaxFrequency) - std::log(m_fMinFrequency)) / static_cast<float>(d - 1)) : 1.0f;
    for (int i = 0; i < d; ++i)
    {
        const std::size_t u = static_cast<std::size_t>(i);
        m_frequencies[u] = i == 0 ? m_fMinFrequency : m_frequencies[u - 1] * fRatio;
        m_normalisedFrequencies[u] = m_frequencies[u] * 0.0000052083333f;
    }
}

void CQuorvelEQProbe::CaptureBands()
{
    int iSlot = -1;
    // When no slot is free, a ready one that GetData has not fetched is overwritten, so newer
    // bands replace a waiting snapshot. If both queues are empty the capture is skipped; the cells
    // still hold the records for the next one.
    if (!m_bReady.load() || !(m_core.m_freeSlots.Pop(&iSlot) || m_core.m_readySlots.Pop(&iSlot)))
        return;
    CopyLatestInto(m_slotBands[static_cast<std::size_t>(iSlot)]);
    m_core.m_readySlots.Push(iSlot);
}

// Multiplies the band's response into m_response, so the caller has to fill that with 1 before the
// first band. An empty, bypassed or oversized band returns early and thus counts as a factor of 1.
void CQuorvelEQProbe::MultiplyBand(const BandRecord& band)
{
    if (band.sectionCount == 0 || band.bypass != 0 || !BandRecordFits(band))
        return;
    const int n = band.order;
    const int iStride = 2 * n + 1;
    // With at least one section of 2n + 1 coefficients fitting, the powers 0 to n fit here too.
    std::complex<float> aPowers[kBandCoefficients];
    for (std::size_t k = 0; k < m_response.size(); ++k)
    {
        // The polynomials run in w = e^(i*omega) - 1. If frequency times factor is 0.25, omega is
        // a quarter turn and w is -1 + i: radius sqrt(2), angle 135 degrees, so w^2 comes out as
        // -2i. At omega 0 the log radius is minus infinity and exp turns each power back into 0.
        const float fOmega = 6.2831855f * m_frequencies[k] * band.frequencyFactor;
        const float fRe = std::cos(fOmega) - 1.0f;
        const float fIm = std::sin(fOmega);
        // w^q in polar form, each power rounded to single precision.
        const double dLogRadius = std::log(std::hypot(static_cast<double>(fRe), static_cast<double>(fIm)));
        const double dAngle = std::atan2(static_cast<double>(fIm), static_cast<double>(fRe));
        aPowers[0] = {1.0f, 0.0f};
        for (int q = 1; q <= n; ++q)
        {
            const double dRadius = std::exp(q * dLogRadius);
            aPowers[q] = {static_cast<float>(dRadius * std::cos(q * dAngle)),
                          static_cast<float>(dRadius * std::sin(q * dAngle))};
        }
        for (int s = 0; s < band.sectionCount; ++s)
        {
            // Numerator coefficients come first, highest power first; the denominator's leading 1
            // is implied and its others are subtracted. For order 2 a section p gives (p[0]w^2 +
            // p[1]w + p[2]) / (w^2 - p[3]w - p[4]).
            const float* pSection = band.coefficients + s * iStride;
            std::complex<float> num(0.0f, 0.0f);
            for (int i = 0; i <= n; ++i)
                num += pSection[i] * aPowers[n - i];
            std::complex<float> den = aPowers[n];
            for (int i = 1; i <= n; ++i)
                den -= pSection[n + i] * aPowers[n - i];
            m_response[k] = Divide(m_response[k] * num, den);
        }
    }
}

ProbeSetting CQuorvelEQProbe::GetData(double)
{
    ProbeSetting& setting = m_core.m_setting;
    const int d = m_core.m_iDisplayPoints;
    const bool bDb = m_core.m_iScaling == Quorvel::Data::Probe::DB;
    // The setting is kept between calls, so old curves stay in the outputs. A count of 0 tells the
    // caller that this call drew nothing new; it is raised only where a curve is written.
    setting.set_returned_display_points(0);

    // Display-data curves do not wait for a snapshot. A callback that draws
    // nothing leaves the values, and their scaling, as they were.
    for (std::size_t c = 0; c < m_core.m_configurations.size(); ++c)
    {
        const ConfigurationInputs& record = m_core.m_configurations[c];
        if (record.inputs.size() != 1 || !IsDisplayDataPosition(record.inputs[0]) || !m_core.m_bandDataCallback ||
            d <= 0)
            continue;
        // The output must already hold d floats, as nothing here resizes it.
        float* pOut = setting.mutable_configurations(static_cast<int>(c))->mutable_output()->mutable_data();
        unsigned char uFlag = 0;
        if (!m_core.m_bandDataCallback(pOut, m_normalisedFrequencies.data(), d, -1,
                                       record.inputs[0] - kPositionDisplayDataFirst, &uFlag))
            continue;
        // Converted in place, so only freshly drawn values may pass: 0.5 becomes -6.02, and a
        // second pass would turn that into about 15.6.
        if (bDb)
            for (int k = 0; k < d; ++k)
                pOut[k] = ToDb(pOut[k]);
        setting.set_returned_display_points(d);
    }

    int iSlot = -1;
    // The popped slot belongs to this call until it is pushed back as free, and all band curves of
    // the call come from this one snapshot. The reference to its records must not be used after
    // the push.
    if (m_bReady.load() && m_core.m_readySlots.Pop(&iSlot))
    {
        const std::vector<BandRecord>& bands = m_slotBands[static_cast<std::size_t>(iSlot)];
        const BandRecord flat{};
        bool bEvaluated = false;
        for (std::size_t c = 0; c < m_core.m_configurations.size(); ++c)
        {
            const ConfigurationInputs& record = m_core.m_configurations[c];
            if (record.inputs.empty() || IsDisplayDataPosition(record.inputs[0]))
                continue;
            bEvaluated = true;
            auto* pConfiguration = setting.mutable_configurations(static_cast<int>(c));
            std::fill(m_response.begin(), m_response.end(), std::complex<float>(1.0f, 0.0f));
            const BandRecord* pBand = &flat;
            for (int iPosition : record.inputs)
            {
                const int iIndex = PositionIndex(iPosition);
                pBand = iIndex >= 0 ? &bands[static_cast<std::size_t>(iIndex)] : &flat;
                MultiplyBand(*pBand);
            }
            // With one input, pBand still points to that band. For a chain it would be just the
            // last band, so no peak or type is reported.
            if (record.inputs.size() == 1)
            {
                Probe::EQProbeResult result;
                result.set_peak_frequency(pBand->peakFrequency);
                result.set_band_type(pBand->bandType != 0
                                         ? static_cast<Probe::EQProbeResult::BandType>(pBand->bandType)
                                         : Probe::EQProbeResult::Bypass);
                pConfiguration->mutable_configuration_specific_result()->PackFrom(result);
            }
            float* pOut = pConfiguration->mutable_output()->mutable_data();
            for (int k = 0; k < d; ++k)
            {
                const float fMagnitude = std::abs(m_response[static_cast<std::size_t>(k)]);
                pOut[k] = bDb ? ToDb(fMagnitude) : fMagnitude;
            }
        }
        // A snapshot with no band configuration brings no new points.
        if (bEvaluated)
            setting.set_returned_display_points(d);
        m_core.m_freeSlots.Push(iSlot);
    }
    setting.mutable_probe_specific_setting()->PackFrom(m_eqProbe);
    return setting;
}

// Changes nothing: true means that the requested frequency range differs from the one this probe
// was built with.
bool CQuorvelEQProbe::ApplySetting(const ProbeSetting& setting) const
{
    Probe::EQProbe next;
    if (setting.probe_specific_setting().Is<Probe::EQProbe>())
        setting.probe_specific_setting().UnpackTo(&next);
    // NaN compares unequal to itself, so without the extra test two NaN limits would be reported
    // as a change each time.
    auto differs = [](float a, float b) { return a != b && !(std::isnan(a) && std::isnan(b)); };
    return differs(next.min_frequency(), m_eqProbe.min_frequency()) ||
           differs(next.max_frequency(), m_eqProbe.max_frequency());
}

}  // namespace Quorvel::Probes
