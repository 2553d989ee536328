// The response measurement on systems whose response is known: plain gains
// and first-order filters computed here, and the input bundle's lowest Low
// Cut step measured through the renderer as run-demo.sh does.
#include "tools/response/ToneSeries.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace QuorvelResponse;

// The tone plan, the test filters and the command-line tools all take this rate, because a cut-off
// computed for one rate would land elsewhere at another.
constexpr int kRate = 48000;

// Each channel of an interleaved stereo signal through its own copy of a
// sample-by-sample system.
std::vector<float> Through(const std::vector<float>& in, const std::function<std::function<float(float)>()>& make) {
    // make runs once per channel, so filter memory or a delay line starts fresh for the right
    // channel instead of carrying over what the left one ended with.
    std::vector<float> out(in.size());
    for (int c = 0; c < 2; ++c) {
        std::function<float(float)> system = make();
        for (std::size_t i = c; i < in.size(); i += 2)
            out[i] = system(in[i]);
    }
    return out;
}

// First-order bilinear low- or high-pass, prewarped so that it is 3.01 dB
// down at exactly fHz.
std::function<std::function<float(float)>()> FirstOrder(double fHz, bool bHighPass) {
    return [=] {
        // For 1000 Hz, k is tan(0.06545) = 0.06554, so a1 is -0.8770 and the low-pass b0 is
        // 0.0615. The gain at 0 Hz is then 2 * b0 / (1 + a1) = 1.
        const double k = std::tan(M_PI * fHz / kRate);
        const double a1 = (k - 1.0) / (k + 1.0);
        const double b0 = bHighPass ? 1.0 / (k + 1.0) : k / (k + 1.0);
        // The opposite sign puts the zero at 0 Hz for a high-pass; equal signs put it at half the
        // sample rate for a low-pass.
        const double b1 = bHighPass ? -b0 : b0;
        // The history stays in double, so rounding the returned sample to float is not fed back
        // into the filter.
        return [=, x1 = 0.0, y1 = 0.0](float x) mutable {
            const double y = b0 * x + b1 * x1 - a1 * y1;
            x1 = x;
            y1 = y;
            return static_cast<float>(y);
        };
    };
}

TEST(ToneSeries, GainAndDelayMeasureFlat)
{
    const std::vector<Tone> plan = TonePlan(kRate);
    const std::vector<float> in = ToneSignal(plan, kRate, 0.25f);
    // Half the level, seven frames late.
    const std::vector<float> out = Through(in, [] {
        return [line = std::vector<float>(7, 0.0f), at = std::size_t{0}](float x) mutable {
            // Reading the slot before overwriting it is what makes the delay seven frames; writing
            // first would return the current sample. At 48 kHz the shortest tone is 40 ms, or 1920
            // frames, and a sixteenth of that is 120, so seven is well within the limit.
            const float y = line[at];
            line[at] = 0.5f * x;
            at = (at + 1) % line.size();
            return y;
        };
    });
    const std::vector<ResponsePoint> points = MeasureResponse(plan, in, out, kRate);
    ASSERT_EQ(points.size(), plan.size());
    EXPECT_NEAR(points.front().fHz, 20.0, 1e-9);
    EXPECT_NEAR(points.back().fHz, 20000.0, 1e-6);
    for (const ResponsePoint& point : points)
        for (double db : point.fDb)
            EXPECT_NEAR(db, -6.0206, 0.001) << point.fHz << " Hz";
    // A flat -6.02 dB lies below half power at every tone, so there is nothing to cross.
    EXPECT_TRUE(HalfPowerCrossings(points, 0).empty());
}

TEST(ToneSeries, FirstOrderFiltersCrossHalfPowerAtTheirCutOff)
{
    struct Case {
        double fHz;
        bool bHighPass;
    };
    const std::vector<Tone> plan = TonePlan(kRate);
    const std::vector<float> in = ToneSignal(plan, kRate, 0.25f);
    // Neighbouring tones are about 6% apart, yet the cut-off must be found within 0.1% (1 Hz at
    // 1000 Hz), so this also tests the interpolation between them.
    for (const Case& c : {Case{100.0, true}, Case{1000.0, false}, Case{31.0, true}}) {
        SCOPED_TRACE(::testing::Message() << c.fHz << " Hz " << (c.bHighPass ? "high-pass" : "low-pass"));
        const std::vector<ResponsePoint> points = MeasureResponse(plan, in, Through(in, FirstOrder(c.fHz, c.bHighPass)), kRate);
        for (int channel = 0; channel < 2; ++channel) {
            const std::vector<Crossing> crossings = HalfPowerCrossings(points, channel);
            ASSERT_EQ(crossings.size(), 1u);
            EXPECT_NEAR(crossings[0].fHz, c.fHz, 0.001 * c.fHz);
            EXPECT_EQ(crossings[0].bRising, c.bHighPass);
        }
    }
}

TEST(ToneSeries, ShortSignalsAreRefused)
{
    const std::vector<Tone> plan = TonePlan(kRate);
    std::vector<float> in = ToneSignal(plan, kRate, 0.25f);
    std::vector<float> out = in;
    // Two floats are one stereo frame, the smallest shortfall that keeps the channels paired. Both
    // argument orders are tried because either signal may be the short one.
    out.resize(out.size() - 2);
    EXPECT_TRUE(MeasureResponse(plan, in, out, kRate).empty());
    EXPECT_TRUE(MeasureResponse(plan, out, in, kRate).empty());
}

#ifdef QUORVEL_INPUT_BUNDLE
// Runs a tool with its standard output going to a file; its exit status.
int RunTool(const std::vector<std::string>& args, const std::string& output)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // Only standard output is redirected, so a tool's error messages still show up in the
        // test's own output. The child leaves through _exit, which skips the exit handlers and
        // stdio buffers inherited from the test process.
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0)
            ::_exit(126);
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        // execv needs a null pointer after the last argument, and it does not search PATH, so
        // args[0] has to be a path.
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // A tool killed by a signal has no exit status and gives -1, while 126 and 127 mean that it
    // never started.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The input model's tests pin the lowest Low Cut step's -3 dB point at 30.3 Hz.
TEST(ToneSeries, InputBundleAtItsLowestLowCutStep)
{
    const std::string dir = std::string(std::getenv("HOME")) + "/";
    const std::string rate = std::to_string(kRate);
    ASSERT_EQ(RunTool({QUORVEL_QVRESPONSE, "tones", dir + "tones.f32", rate}, dir + "log"), 0);
    // Low Cut at its first step (1 of 8), High Cut off.
    ASSERT_EQ(RunTool({QUORVEL_QVRENDER, QUORVEL_INPUT_BUNDLE, dir + "tones.f32", dir + "out.f32", rate, "0=0.125", "1=1"},
                  dir + "log"),
              0);
    ASSERT_EQ(RunTool({QUORVEL_QVRESPONSE, "measure", dir + "tones.f32", dir + "out.f32", rate}, dir + "response.txt"), 0);

    std::ifstream response(dir + "response.txt");
    std::string line;
    std::vector<std::string> crossings;
    int rows = 0;
    while (std::getline(response, line)) {
        if (line.rfind("# -3 dB ", 0) == 0)
            crossings.push_back(line);
        else if (!line.empty() && line[0] != '#')
            ++rows;
    }
    // 20 Hz to 20 kHz is 9.97 octaves, which makes 120 steps of about 1/12 octave and so 121
    // tones.
    EXPECT_EQ(rows, 121);
    ASSERT_EQ(crossings.size(), 2u);
    for (const std::string& crossing : crossings) {
        SCOPED_TRACE(crossing);
        // From "# -3 dB left: 30.30 Hz rising" the text after the colon yields 30.30, "Hz" and
        // "rising".
        std::istringstream words(crossing.substr(crossing.find(':') + 1));
        double hz = 0.0;
        std::string unit, direction;
        words >> hz >> unit >> direction;
        EXPECT_NEAR(hz, 30.3, 0.02 * 30.3);
        EXPECT_EQ(direction, "rising");
    }
}
#endif

}  // namespace
