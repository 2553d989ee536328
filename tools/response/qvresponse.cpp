// Measures a plug-in's magnitude response with a series of sine tones, in two
// steps around the renderer:
//
//   qvresponse tones <tones.f32> <sample rate>
//   qvrender <bundle.vst> <tones.f32> <rendered.f32> <sample rate> [index=value …]
//   qvresponse measure <tones.f32> <rendered.f32> <sample rate>  > response.txt
//
// The measurement is a table (Hz, left dB, right dB) that gnuplot reads; lines
// starting with # say where each channel crosses half power.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/response/ToneSeries.h"

namespace {

constexpr float kAmplitude = 0.25f;  // -12 dBFS

int Fail(const std::string& why) {
    std::fprintf(stderr, "qvresponse: %s\n", why.c_str());
    return 1;
}

bool ReadFloats(const char* path, std::vector<float>& samples) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::streamoff bytes = in.tellg();
    in.seekg(0);
    samples.assign(static_cast<std::size_t>(bytes) / sizeof(float), 0.0f);
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return static_cast<bool>(in);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace QuorvelResponse;
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool tones = mode == "tones" && argc == 4;
    const bool measure = mode == "measure" && argc == 5;
    if (!tones && !measure)
        return Fail("usage: qvresponse tones <tones.f32> <sample rate>\n"
                    "       qvresponse measure <tones.f32> <rendered.f32> <sample rate>");
    const int rate = std::atoi(argv[argc - 1]);
    if (rate < 44100)
        return Fail("the sample rate must be 44100 Hz or more to reach 20 kHz");
    const std::vector<Tone> plan = TonePlan(rate);

    if (tones) {
        const std::vector<float> signal = ToneSignal(plan, rate, kAmplitude);
        std::ofstream out(argv[2], std::ios::binary);
        out.write(reinterpret_cast<const char*>(signal.data()),
                  static_cast<std::streamsize>(signal.size() * sizeof(float)));
        out.close();
        if (!out)
            return Fail(std::string("cannot write ") + argv[2]);
        return 0;
    }

    std::vector<float> in, out;
    if (!ReadFloats(argv[2], in))
        return Fail(std::string("cannot read ") + argv[2]);
    if (!ReadFloats(argv[3], out))
        return Fail(std::string("cannot read ") + argv[3]);
    const std::vector<ResponsePoint> points = MeasureResponse(plan, in, out, rate);
    if (points.empty())
        return Fail("the signals are shorter than the tone series at this rate");

    std::printf("# magnitude response, sine tones at -12 dBFS, %d Hz\n", rate);
    const char* names[2] = {"left", "right"};
    for (int c = 0; c < 2; ++c)
        for (const Crossing& crossing : HalfPowerCrossings(points, c))
            std::printf("# -3 dB %s: %.2f Hz %s\n", names[c], crossing.fHz, crossing.bRising ? "rising" : "falling");
    std::printf("# Hz\tleft dB\tright dB\n");
    for (const ResponsePoint& point : points)
        std::printf("%.2f\t%.3f\t%.3f\n", point.fHz, point.fDb[0], point.fDb[1]);
    return 0;
}
