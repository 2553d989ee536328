#pragma once
// Magnitude response of a plug-in measured with a series of sine tones: the
// tones, the gain of each one through the plug-in, and where the response
// crosses half power.

#include <cstdint>
#include <vector>

namespace QuorvelResponse {

// One tone of the series: its frequency and the frames it occupies.
struct Tone {
    double fHz;
    std::int64_t iStart;
    int iFrames;
};

// 20 Hz to 20 kHz in steps of about 1/12 octave; each tone lasts 40 ms or
// 12 periods, whichever is longer, so low tones settle before they are read.
std::vector<Tone> TonePlan(int iRate);

// The series at the given amplitude, the same on both channels of an
// interleaved stereo signal.
std::vector<float> ToneSignal(const std::vector<Tone>& plan, int iRate, float fAmplitude);

struct ResponsePoint {
    double fHz;
    double fDb[2];  // left, right
};

// The gain of each tone from in to out (interleaved stereo), read from the
// second half of the tone so that the plug-in has settled; a delay of up to a
// sixteenth of the shortest tone does not change it. Empty when the signals
// are shorter than the plan.
std::vector<ResponsePoint> MeasureResponse(const std::vector<Tone>& plan, const std::vector<float>& in,
                                           const std::vector<float>& out, int iRate);

constexpr double kHalfPowerDb = -3.0102999566398120;

struct Crossing {
    double fHz;
    bool bRising;
};

// Where one channel's response crosses half power, interpolated in dB over
// log frequency between neighbouring tones.
std::vector<Crossing> HalfPowerCrossings(const std::vector<ResponsePoint>& points, int iChannel);

}  // namespace QuorvelResponse
