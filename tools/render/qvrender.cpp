// Renders raw 32-bit float stereo audio through one VST2 bundle, the way a
// host would: open, set rate and block size, resume, process in blocks, close.
//
//   qvrender [--key] [--time] <bundle.vst> <in.f32> <out.f32> <sample rate> [index=value …]
//
// --key feeds the main input to the sidechain pair as well (a compressor keyed
// by the track itself); without it the sidechain pins get silence. --time also
// prints the time spent inside processReplacing, in ns per stereo frame (the
// measure bench/peers.sh compares). The bundle may also be a plain VST2 .so.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/testhost/FakeVstHost.h"

namespace {

constexpr int kBlock = 512;

int Fail(const std::string& why) {
    std::fprintf(stderr, "qvrender: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool key = false, time = false;
    while (argc > 1 && (std::string(argv[1]) == "--key" || std::string(argv[1]) == "--time")) {
        (std::string(argv[1]) == "--key" ? key : time) = true;
        --argc;
        ++argv;
    }
    if (argc < 5)
        return Fail("usage: qvrender [--key] [--time] <bundle.vst> <in.f32> <out.f32> <sample rate> [index=value ...]");
    const std::string bundle = argv[1];
    const int rate = std::atoi(argv[4]);
    if (rate <= 0)
        return Fail("bad sample rate");

    std::ifstream in(argv[2], std::ios::binary);
    if (!in)
        return Fail(std::string("cannot read ") + argv[2]);
    in.seekg(0, std::ios::end);
    const std::streamoff bytes = in.tellg();
    in.seekg(0);
    std::vector<float> interleaved(static_cast<std::size_t>(bytes) / sizeof(float), 0.0f);
    in.read(reinterpret_cast<char*>(interleaved.data()), static_cast<std::streamsize>(interleaved.size() * sizeof(float)));
    const std::size_t frames = interleaved.size() / 2;

    QuorvelTest::FakeVstHost host;
    host.answers.sampleRate = rate;
    host.answers.blockSize = kBlock;
    if (!host.Load(bundle))
        return Fail(host.Error());
    Vst2::AEffect* effect = host.Create();
    if (!effect)
        return Fail("the plug-in refused the host");

    host.Dispatch(effect, Vst2::effOpen);
    host.Dispatch(effect, Vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    host.Dispatch(effect, Vst2::effSetBlockSize, 0, kBlock);
    for (int i = 5; i < argc; ++i) {
        std::string arg = argv[i];
        auto eq = arg.find('=');
        if (eq == std::string::npos)
            return Fail("parameter must be index=value: " + arg);
        effect->setParameter(effect, std::atoi(arg.substr(0, eq).c_str()), std::strtof(arg.c_str() + eq + 1, nullptr));
    }
    host.Dispatch(effect, Vst2::effMainsChanged, 0, 1);

    // The plug-in may have a sidechain pair after the main pair: silence, or the main input.
    const int numIn = effect->numInputs, numOut = effect->numOutputs;
    std::vector<std::vector<float>> inBuf(std::max(numIn, 2), std::vector<float>(kBlock));
    std::vector<std::vector<float>> outBuf(std::max(numOut, 2), std::vector<float>(kBlock));
    std::vector<float*> inPtr, outPtr;
    for (auto& b : inBuf)
        inPtr.push_back(b.data());
    for (auto& b : outBuf)
        outPtr.push_back(b.data());

    std::vector<float> result(frames * 2);
    std::chrono::steady_clock::duration busy{};
    for (std::size_t pos = 0; pos < frames; pos += kBlock) {
        const int n = static_cast<int>(std::min<std::size_t>(kBlock, frames - pos));
        for (auto& b : inBuf)
            std::fill(b.begin(), b.end(), 0.0f);
        for (int i = 0; i < n; ++i) {
            inBuf[0][i] = interleaved[2 * (pos + i)];
            inBuf[1][i] = interleaved[2 * (pos + i) + 1];
            for (int ch = 2; key && ch < numIn; ++ch)
                inBuf[static_cast<std::size_t>(ch)][i] = inBuf[static_cast<std::size_t>(ch % 2)][i];
        }
        const auto start = std::chrono::steady_clock::now();
        effect->processReplacing(effect, inPtr.data(), outPtr.data(), n);
        busy += std::chrono::steady_clock::now() - start;
        for (int i = 0; i < n; ++i) {
            result[2 * (pos + i)] = outBuf[0][i];
            result[2 * (pos + i) + 1] = outBuf[numOut > 1 ? 1 : 0][i];
        }
    }
    host.Dispatch(effect, Vst2::effMainsChanged, 0, 0);
    host.Close(effect);

    std::ofstream out(argv[3], std::ios::binary);
    out.write(reinterpret_cast<const char*>(result.data()), static_cast<std::streamsize>(result.size() * sizeof(float)));
    if (!out)
        return Fail(std::string("cannot write ") + argv[3]);
    std::printf("qvrender: %zu frames at %d Hz through %s\n", frames, rate, bundle.c_str());
    if (time && frames > 0)
        std::printf("qvrender: %.2f ns per frame\n",
                    static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(busy).count()) /
                        static_cast<double>(frames));
    return 0;
}
