/*
 * Measures a stereo processor's frequency response with a series of sine tones laid end to end.
 * The plan fixes where each tone lies, the signal is rendered from it, and the processed result is
 * compared with that input tone by tone, giving a level in dB per channel. Rendering and measuring
 * must use the same plan and rate, since tones are found by frame position alone. The half-power
 * search then works on the measured points.
 */
#include "tools/response/ToneSeries.h"

#include <algorithm>
#include <cmath>

namespace QuorvelResponse {

namespace {

constexpr double kLowHz = 20.0;
constexpr double kHighHz = 20000.0;
constexpr int kTones = 121;  // 120 steps over the ten octaves, about 1/12 octave each

// Amplitude of the sine at fHz in frames [start, start + frames) of one
// channel, by a least-squares fit of sine and cosine (exact for any length).
double SineAmplitude(const std::vector<float>& signal, int iChannel, std::int64_t iStart, int iFrames, double fHz,
                     int iRate) {
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    const double w = 2.0 * M_PI * fHz / iRate;
    for (int i = 0; i < iFrames; ++i) {
        const double s = std::sin(w * i), c = std::cos(w * i);
        const double x = signal[static_cast<std::size_t>(2 * (iStart + i) + iChannel)];
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += x * s;
        xc += x * c;
    }
    const double det = ss * cc - sc * sc;
    // No frames, or a sine and cosine that are not independent, leave nothing to solve; the
    // negated test also catches NaN.
    if (!(det > 0.0))
        return 0.0;
    // Combining both coefficients makes the result independent of phase, so a delayed tone still
    // measures at full level.
    return std::hypot((xs * cc - xc * sc) / det, (xc * ss - xs * sc) / det);
}

std::int64_t PlanFrames(const std::vector<Tone>& plan) {
    return plan.empty() ? 0 : plan.back().iStart + plan.back().iFrames;
}

}  // namespace

std::vector<Tone> TonePlan(int iRate) {
    std::vector<Tone> plan;
    std::int64_t start = 0;
    for (int k = 0; k < kTones; ++k) {
        const double hz = kLowHz * std::pow(kHighHz / kLowHz, static_cast<double>(k) / (kTones - 1));
        // Twelve cycles, but at least 40 ms: at 48000 Hz, 20 Hz gets 28800 frames and everything
        // from 300 Hz up gets 1920.
        const int frames = static_cast<int>(std::ceil(std::max(0.04, 12.0 / hz) * iRate));
        plan.push_back({hz, start, frames});
        start += frames;
    }
    return plan;
}

std::vector<float> ToneSignal(const std::vector<Tone>& plan, int iRate, float fAmplitude) {
    std::vector<float> signal(static_cast<std::size_t>(2 * PlanFrames(plan)), 0.0f);
    for (const Tone& tone : plan) {
        const double w = 2.0 * M_PI * tone.fHz / iRate;
        for (int i = 0; i < tone.iFrames; ++i) {
            const std::size_t at = static_cast<std::size_t>(2 * (tone.iStart + i));
            signal[at] = signal[at + 1] = fAmplitude * static_cast<float>(std::sin(w * i));
        }
    }
    return signal;
}

std::vector<ResponsePoint> MeasureResponse(const std::vector<Tone>& plan, const std::vector<float>& in,
                                           const std::vector<float>& out, int iRate) {
    const std::size_t needed = static_cast<std::size_t>(2 * PlanFrames(plan));
    // A recording shorter than the plan gives no points at all; extra frames at the end are
    // ignored.
    if (in.size() < needed || out.size() < needed)
        return {};
    std::vector<ResponsePoint> points;
    for (const Tone& tone : plan) {
        // The second half of the tone, less a sixteenth at its end for the
        // plug-in's latency.
        const std::int64_t start = tone.iStart + tone.iFrames / 2;
        // A 1920-frame tone is measured over frames 960 to 1799, leaving 120 spare.
        const int frames = tone.iFrames / 2 - tone.iFrames / 16;
        ResponsePoint point{tone.fHz, {}};
        for (int c = 0; c < 2; ++c) {
            const double a = SineAmplitude(in, c, start, frames, tone.fHz, iRate);
            const double b = SineAmplitude(out, c, start, frames, tone.fHz, iRate);
            // Floor at -200 dB so that silence plots and compares as a number.
            point.fDb[c] = a > 0.0 ? 20.0 * std::log10(std::max(b / a, 1e-10)) : -200.0;
        }
        points.push_back(point);
    }
    return points;
}

std::vector<Crossing> HalfPowerCrossings(const std::vector<ResponsePoint>& points, int iChannel) {
    std::vector<Crossing> crossings;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const double d0 = points[i - 1].fDb[iChannel] - kHalfPowerDb;
        const double d1 = points[i].fDb[iChannel] - kHalfPowerDb;
        // A point exactly on the level counts as above it.
        if ((d0 < 0.0) == (d1 < 0.0))
            continue;
        // Interpolates dB over log frequency: offsets of 1 and -3 give t = 0.25. The signs differ,
        // so the divisor is never zero.
        const double t = d0 / (d0 - d1);
        const double l0 = std::log(points[i - 1].fHz), l1 = std::log(points[i].fHz);
        crossings.push_back({std::exp(l0 + t * (l1 - l0)), d1 > d0});
    }
    return crossings;
}

}  // namespace QuorvelResponse
