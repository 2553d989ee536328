#include "models/output/OutputBlockKernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "models/output/OutputKernelHarness.h"

namespace
{

std::vector<float> Sine(double fFrequencyHz, double fRateHz, int iFrames, float fAmplitude = 0.5f)
{
    std::vector<float> signal(iFrames);
    for (int i = 0; i < iFrames; ++i)
        signal[i] = fAmplitude * static_cast<float>(std::sin(2.0 * M_PI * fFrequencyHz * i / fRateHz));
    return signal;
}

// Runs the model until every smoothed value, glide and the control slew has
// settled on its target, with a signal present so the model stays active.
void Settle(OutputKernelHarness& model, double fSeconds)
{
    const int iFrames = static_cast<int>(fSeconds * static_cast<double>(model.Info().iSampleRate));
    model.Process(Sine(220.0, static_cast<double>(model.Info().iSampleRate), iFrames, 0.3f));
}

// Each figure holds to half its last stated digit.
struct ImpulseCase
{
    int iRate;
    double fFirst;
    double fFirstTol;
    double fPeak;
    double fPeakTol;
};

TEST(OutputBlockKernelTest, ResamplerImpulseResponse)
{
    const ImpulseCase cases[] = {{kOutputRate44, 6.67e-06, 0.005e-06, 0.654, 0.0005},
                                 {kOutputRate48, 6.67e-06, 0.005e-06, 0.654, 0.0005},
                                 {kOutputRate88, 5.421e-05, 0.0005e-05, 0.6218, 0.00005},
                                 {kOutputRate96, 5.421e-05, 0.0005e-05, 0.6218, 0.00005}};
    for (const ImpulseCase& c : cases)
    {
        OutputKernelHarness model(c.iRate);
        std::vector<float> impulse(64, 0.0f);
        impulse[0] = 1.0f;
        const std::vector<float> out = model.Process(impulse);
        EXPECT_NEAR(out[0], c.fFirst, c.fFirstTol) << c.iRate;
        const auto peak = std::max_element(out.begin(), out.end());
        EXPECT_EQ(peak - out.begin(), 4) << c.iRate;
        EXPECT_NEAR(*peak, c.fPeak, c.fPeakTol) << c.iRate;
    }
}

TEST(OutputBlockKernelTest, HostRateKernelPassesTheSignalWithTheDriveOff)
{
    for (int rate : {kOutputRate176, kOutputRate192})
    {
        OutputKernelHarness model(rate);
        const std::vector<float> in = Sine(1000.0, static_cast<double>(model.Info().iSampleRate), 3000);
        EXPECT_EQ(model.Process(in), in) << rate;
    }
}

// Amplitude of the sine at f in the second half of a signal.
double SineAmplitude(const std::vector<float>& signal, double fFrequencyHz, double fRateHz)
{
    return std::abs(FitSine(signal, fFrequencyHz, fRateHz));
}

// Through both resamplers, the clean path is flat below 20 kHz within twice the
// ripple of one filter (0.05 dB, 0.01 dB) relative to its low-frequency gain. (The published coefficients put
// that gain itself at -0.093 dB at 44.1/48 kHz and -0.019 dB at 88.2/96 kHz.)
TEST(OutputBlockKernelTest, ResamplersAreFlatInThePassBand)
{
    struct Case
    {
        int iRate;
        double fRippleDb;
        double fLevelDb;
    };
    for (const Case& c : {Case{kOutputRate44, 0.1, -0.093}, Case{kOutputRate48, 0.1, -0.093},
                          Case{kOutputRate88, 0.02, -0.019}, Case{kOutputRate96, 0.02, -0.019}})
    {
        double fReferenceDb = 0.0;
        for (double f : {100.0, 1000.0, 10000.0, 19000.0})
        {
            OutputKernelHarness model(c.iRate);
            const double fs = static_cast<double>(model.Info().iSampleRate);
            const std::vector<float> out = model.Process(Sine(f, fs, static_cast<int>(fs / 5), 1.0f));
            const double fDb = 20.0 * std::log10(SineAmplitude(out, f, fs) / 1.0);
            if (f == 100.0)
            {
                fReferenceDb = fDb;
                EXPECT_NEAR(fDb, c.fLevelDb, 0.002) << "rate " << c.iRate;
            }
            EXPECT_NEAR(fDb, fReferenceDb, c.fRippleDb) << "rate " << c.iRate << " at " << f;
        }
    }
}

// The 10 Hz high-pass at the drive path's rate, from its coefficient group.
double HighPassDb(const float* c, double fFrequencyHz, double fRateHz)
{
    const std::complex<double> d = std::polar(1.0, 2.0 * M_PI * fFrequencyHz / fRateHz) - 1.0;
    const std::complex<double> h = (double(c[0]) * d * d + double(c[1]) * d + double(c[2])) /
                                   (d * d - double(c[3]) * d - double(c[4]));
    return 20.0 * std::log10(std::abs(h));
}

TEST(OutputBlockKernelTest, DcBlockFilterFigures)
{
    struct Case
    {
        double fFrequencyHz;
        double fDb;
        double fTolDb;
    };
    const Case cases[] = {{1, -40.0, 0.5},  {5, -12.3, 0.05},   {10, -3.1, 0.05},       {20, -0.3, 0.01},
                          {50, 0.0, 0.02}, {1000, 0.0, 0.02}, {20000, 0.0, 0.02}};
    for (int rate : {kOutputRate176, kOutputRate192})
    {
        const float* c = kOutputModelTables[rate].pData[0] + kHostRateVector0Layout.iDcBlock;
        for (const Case& k : cases)
            EXPECT_NEAR(HighPassDb(c, k.fFrequencyHz, kOutputRates[rate].iSampleRate), k.fDb, k.fTolDb)
                << "rate " << rate << " at " << k.fFrequencyHz << " Hz";
    }
    // The same section run by the kernel's code: a 10 Hz sine comes out 3.1 dB down.
    const float* c = kOutputModelTables[kOutputRate176].pData[0] + kHostRateVector0Layout.iDcBlock;
    float fState[4] = {};
    std::vector<float> left = Sine(10.0, 176400.0, 176400, 1.0f), right = left;
    circuit::DeltaBiquad::Process(c, fState, left.data(), right.data(), static_cast<int>(left.size()));
    float fPeak = 0.0f;
    for (size_t i = left.size() / 2; i < left.size(); ++i)
        fPeak = std::max(fPeak, std::fabs(left[i]));
    EXPECT_NEAR(20.0 * std::log10(fPeak), -3.1, 0.05);
}

// A bypass reached at the stated frame count gives the input delayed by exactly
// the latency.
TEST(OutputBlockKernelTest, BypassRampLengthAndLatency)
{
    const int kRampFrames[kOutputRateCount] = {2205, 2400, 4410, 4800, 8820, 9600};
    for (int rate = 0; rate < kOutputRateCount; ++rate)
    {
        OutputKernelHarness model(rate);
        model.params[kOutputParamDrive] = 0.6f;
        const double fs = static_cast<double>(model.Info().iSampleRate);
        Settle(model, 0.05);
        model.params[kOutputParamBypass] = 1.0f;
        const int iFrames = kRampFrames[rate];
        // The ramp starts with the audio after the next control update.
        const std::vector<float> in = Sine(330.0, fs, 3 * iFrames);
        std::vector<float> outL(in.size()), outR(in.size());
        const int iLead = model.Info().iControlInterval - static_cast<int>(0.05 * fs) % model.Info().iControlInterval;
        model.Process(in.data(), in.data(), outL.data(), outR.data(), iLead + iFrames - 1);
        EXPECT_LT(model.Table(1)[0], 1.0f) << rate;
        const int iRest = static_cast<int>(in.size()) - (iLead + iFrames - 1);
        model.Process(in.data() + iLead + iFrames - 1, in.data() + iLead + iFrames - 1,
                      outL.data() + iLead + iFrames - 1, outR.data() + iLead + iFrames - 1, iRest);
        const int iLatency = model.Info().iLatency;
        for (size_t i = iLead + iFrames; i < in.size(); ++i)
            ASSERT_EQ(outL[i], in[i - iLatency]) << "rate " << rate << " frame " << i;
    }
}

TEST(OutputBlockKernelTest, ResetWithBypassSwitchesToTheDryPartAtOnce)
{
    for (int rate = 0; rate < kOutputRateCount; ++rate)
    {
        OutputKernelHarness model(rate);
        model.params[kOutputParamBypass] = 1.0f;
        model.params[kOutputParamDrive] = 1.0f;
        const std::vector<float> in = Sine(1000.0, static_cast<double>(model.Info().iSampleRate), 500);
        const std::vector<float> out = model.Process(in);
        const int iLatency = model.Info().iLatency;
        for (int i = 0; i < 500; ++i)
            ASSERT_EQ(out[i], i < iLatency ? 0.0f : in[i - iLatency]) << "rate " << rate << " frame " << i;
    }
}

// Calls of 1, 5 and 37 frames give exactly the output of one call of 43.
void ExpectSplitInvariance(OutputKernelHarness& model, const char* pWhat)
{
    const std::vector<float> in = Sine(1234.0, static_cast<double>(model.Info().iSampleRate), 43, 0.7f);
    std::vector<float> inR(in.rbegin(), in.rend());
    std::vector<float> saved[kOutputTableCount];
    for (int t = 0; t < kOutputTableCount; ++t)
        saved[t] = model.Table(t);

    std::vector<float> wholeL(43), wholeR(43);
    model.Audio(in.data(), inR.data(), wholeL.data(), wholeR.data(), 43);
    for (int t = 0; t < kOutputTableCount; ++t)
        model.Table(t) = saved[t];

    std::vector<float> splitL(43), splitR(43);
    int iOffset = 0;
    for (int n : {1, 5, 37})
    {
        model.Audio(in.data() + iOffset, inR.data() + iOffset, splitL.data() + iOffset, splitR.data() + iOffset, n);
        iOffset += n;
    }
    EXPECT_EQ(splitL, wholeL) << pWhat;
    EXPECT_EQ(splitR, wholeR) << pWhat;
}

TEST(OutputBlockKernelTest, SplittingACallChangesNothingOnceSettled)
{
    for (int rate = 0; rate < kOutputRateCount; ++rate)
    {
        OutputKernelHarness off(rate);
        Settle(off, 0.01);
        ExpectSplitInvariance(off, "drive off");

        OutputKernelHarness on(rate);
        on.params[kOutputParamDrive] = 0.7f;
        on.params[kOutputParamDriveCharacter] = 0.3f;
        Settle(on, 5.0);
        ExpectSplitInvariance(on, "drive on, settled");
    }
}

TEST(OutputBlockKernelTest, RecoversFromNotANumber)
{
    for (int rate : {kOutputRate44, kOutputRate96, kOutputRate192})
    {
        OutputKernelHarness model(rate);
        model.params[kOutputParamDrive] = 0.8f;
        const double fs = static_cast<double>(model.Info().iSampleRate);
        Settle(model, 0.05);
        std::vector<float> in = Sine(440.0, fs, 600);
        in[100] = std::numeric_limits<float>::quiet_NaN();
        in[101] = std::numeric_limits<float>::infinity();
        model.Process(in);
        const std::vector<float> after = model.Process(Sine(440.0, fs, 3000));
        for (size_t i = 0; i < after.size(); ++i)
            ASSERT_TRUE(std::isfinite(after[i])) << "rate " << rate << " frame " << i;
        for (float f : model.Table(7))
            EXPECT_TRUE(std::isfinite(f));
        float fPeak = 0.0f;
        for (float f : after)
            fPeak = std::max(fPeak, std::fabs(f));
        EXPECT_GT(fPeak, 0.1f) << "the path still carries signal";
    }
}

// Turning "Drive" off mid-signal fades the driven branch out: no sample-to-sample
// step beyond what the signal itself makes, and the clean signal in the end.
TEST(OutputBlockKernelTest, SwitchingDriveOffDoesNotClick)
{
    for (int rate : {kOutputRate48, kOutputRate176})
    {
        const double fs = kOutputRates[rate].iSampleRate;
        OutputKernelHarness model(rate), clean(rate);
        model.params[kOutputParamDrive] = 1.0f;
        const int n = static_cast<int>(fs * 1.5);
        const std::vector<float> in = Sine(100.0, fs, n, 0.5f);
        const int iSwitch = static_cast<int>(fs * 0.3);
        std::vector<float> outL(n), outR(n);
        model.Process(in.data(), in.data(), outL.data(), outR.data(), iSwitch);
        model.params[kOutputParamDrive] = 0.0f;
        model.Process(in.data() + iSwitch, in.data() + iSwitch, outL.data() + iSwitch, outR.data() + iSwitch,
                      n - iSwitch);
        const std::vector<float> reference = clean.Process(in);

        auto maxStep = [&](const std::vector<float>& s, int from, int to) {
            float fMax = 0.0f;
            for (int i = from + 1; i < to; ++i)
                fMax = std::max(fMax, std::fabs(s[i] - s[i - 1]));
            return fMax;
        };
        const float fDrivenStep = maxStep(outL, iSwitch / 2, iSwitch);
        const float fCleanStep = maxStep(reference, iSwitch / 2, iSwitch);
        EXPECT_LE(maxStep(outL, iSwitch, n), 1.05f * std::max(fDrivenStep, fCleanStep)) << rate;
        // In the end the path has stopped and the output is the clean signal.
        for (int i = n - 1000; i < n; ++i)
            ASSERT_EQ(outL[i], reference[i]) << "rate " << rate << " frame " << i;
    }
}

TEST(OutputBlockKernelTest, CallsLongerThanTheScratchRunAsPieces)
{
    OutputKernelHarness whole(kOutputRate44), pieces(kOutputRate44);
    for (OutputKernelHarness* m : {&whole, &pieces})
    {
        m->params[kOutputParamDrive] = 0.5f;
        Settle(*m, 0.2);
    }
    const std::vector<float> in = Sine(500.0, 44100.0, 700);
    std::vector<float> outWhole(700), outPieces(700), scratchR(700);
    whole.Audio(in.data(), in.data(), outWhole.data(), scratchR.data(), 700);
    int iOffset = 0;
    for (int n : {256, 256, 188})
    {
        pieces.Audio(in.data() + iOffset, in.data() + iOffset, outPieces.data() + iOffset, scratchR.data() + iOffset, n);
        iOffset += n;
    }
    EXPECT_EQ(outWhole, outPieces);
}

// A call of an odd number of samples at the host rate touches no scratch past
// its own samples, and its output owes nothing to what the scratch held.
TEST(OutputBlockKernelTest, AnOddCallKeepsToItsBlock)
{
    for (int rate : {kOutputRate176, kOutputRate192})
        for (int n : {1, 37, 1023})
        {
            OutputKernelHarness model(rate);
            model.params[kOutputParamDrive] = 0.8f;
            Settle(model, 0.2);
            const std::vector<float> inL = Sine(700.0, kOutputRates[rate].iSampleRate, n, 0.9f);
            const std::vector<float> inR = Sine(90.0, kOutputRates[rate].iSampleRate, n, 0.6f);
            std::vector<float> saved[kOutputTableCount];
            for (int t = 0; t < kOutputTableCount; ++t)
                saved[t] = model.Table(t);

            float* pBranch = reinterpret_cast<float*>(model.Scratch().fBranch);
            const int iFloats = 4 * kOutputScratchSamples; // one Float4 a sample
            std::fill(pBranch, pBranch + iFloats, 7.0f);
            std::vector<float> outL(n), outR(n);
            model.Audio(inL.data(), inR.data(), outL.data(), outR.data(), n);
            for (int k = 2 * n; k < iFloats; ++k)
                ASSERT_EQ(pBranch[k], 7.0f) << "rate " << rate << " count " << n << " float " << k;

            for (int t = 0; t < kOutputTableCount; ++t)
                model.Table(t) = saved[t];
            std::fill(pBranch, pBranch + iFloats, std::numeric_limits<float>::quiet_NaN());
            std::vector<float> againL(n), againR(n);
            model.Audio(inL.data(), inR.data(), againL.data(), againR.data(), n);
            EXPECT_EQ(againL, outL) << "rate " << rate << " count " << n;
            EXPECT_EQ(againR, outR) << "rate " << rate << " count " << n;
        }
}

// The drive path stage by stage with the circuit-kernel building blocks, on
// copies of a model's tables at 176.4 kHz (state slots of that kernel).
void ReferenceDrivePath(std::vector<float>* pTables, float* pLeft, float* pRight, int n, bool bReset)
{
    const float* pTarget = pTables[4].data();
    float* pState = pTables[1].data() + 4;
    float* pSections = pTables[7].data();
    const float* pCurve = pTables[0].data() + 501;
    std::vector<float> vL(pLeft, pLeft + n), vR(pRight, pRight + n);
    for (int i = 0; i < n; ++i)
    {
        vL[i] *= 1.41253757f;
        vR[i] *= 1.41253757f;
    }
    // From rest (a dry mix) the path starts on its targets, as after a reset.
    const bool bJump = bReset || (pState[30] == 0.0f && pState[32] == 1.0f);
    const circuit::BlockSmoothing sm(circuit::SmoothingPole(176400), n, bJump);
    circuit::ProcessSmoothedSection<2>(sm, pState + 0, pTarget + 4, pSections + 0, vL.data(), vR.data(), n);
    circuit::ApplySmoothedGain(sm.Advance(pState[10], pTarget[9]), vL.data(), vR.data(), n);
    circuit::ApplyDecibelRamp(circuit::DecibelRampTo(pState[12], pTarget[10], n, bJump), vL.data(), vR.data(), n);
    pState[13] = pState[12];
    for (std::vector<float>* pV : {&vL, &vR})
        for (float& v : *pV)
        {
            float c = v * 0.102760538f;
            c = std::min(std::max(c, -0.999999881f), 0.999999881f) * 500.0f;
            const int k = static_cast<int>(std::floor(c));
            v = pCurve[k] + (c - static_cast<float>(k)) * (pCurve[k + 1] - pCurve[k]);
        }
    circuit::ApplyDecibelRamp(circuit::DecibelRampTo(pState[14], pTarget[11], n, bJump), vL.data(), vR.data(), n);
    pState[15] = pState[14];
    circuit::ProcessSmoothedSection<2>(sm, pState + 16, pTarget + 12, pSections + 4, vL.data(), vR.data(), n);
    circuit::ApplySmoothedGain(circuit::RampTo(pState[26], pTarget[17], n, bJump), vL.data(), vR.data(), n);
    circuit::ApplySmoothedGain(circuit::RampTo(pState[28], pTarget[18], n, bJump), vL.data(), vR.data(), n);
    circuit::DeltaBiquad::Process(pTables[0].data() + 1004, pSections + 8, vL.data(), vR.data(), n);
    circuit::ApplySmoothedGain(circuit::RampTo(pState[30], pTarget[19], n, bJump), vL.data(), vR.data(), n);
    circuit::ApplySmoothedGain(circuit::RampTo(pState[32], pTarget[20], n, bJump), pLeft, pRight, n);
    for (int i = 0; i < n; ++i)
    {
        pLeft[i] += vL[i];
        pRight[i] += vR[i];
    }
}

// While every control value still moves, the kernel's drive path gives exactly
// what its stages give one after the other (the stages' own figures are held
// in OutputFigures_test).
TEST(OutputBlockKernelTest, DrivePathMatchesItsStages)
{
    for (bool bReset : {false, true})
    {
        OutputKernelHarness model(kOutputRate176);
        model.params[kOutputParamDrive] = 0.3f;
        model.params[kOutputParamDriveCharacter] = 0.1f;
        Settle(model, 0.02);
        model.params[kOutputParamDrive] = 0.9f;
        model.params[kOutputParamDriveCharacter] = 0.95f;
        model.Control(false);
        if (bReset)
            circuit::WriteIntSlot(&model.Table(4)[kOutputCtlResetFlag], 1);

        const int n = 300;
        std::vector<float> inL = Sine(700.0, 176400.0, n, 0.9f), inR = Sine(90.0, 176400.0, n, 0.6f);
        std::vector<float> reference[kOutputTableCount];
        for (int t = 0; t < kOutputTableCount; ++t)
            reference[t] = model.Table(t);
        std::vector<float> refL = inL, refR = inR;
        ReferenceDrivePath(reference, refL.data(), refR.data(), n, bReset);

        std::vector<float> outL(n), outR(n);
        model.Audio(inL.data(), inR.data(), outL.data(), outR.data(), n);
        EXPECT_EQ(outL, refL) << bReset;
        EXPECT_EQ(outR, refR) << bReset;
        EXPECT_EQ(std::vector<float>(model.Table(1).begin() + 4, model.Table(1).end()),
                  std::vector<float>(reference[1].begin() + 4, reference[1].end()));
        EXPECT_EQ(model.Table(7), reference[7]);
        EXPECT_NE(outL, inL);
    }
}

// One frame at the host rate: a "Drive Character" value takes one step of its
// pole at 176.4 kHz, (s - T) p + T, the "Drive" values (smoothed by the control
// kernel) arrive on their targets, and the bypass ramp moves by one step.
TEST(OutputBlockKernelTest, SingleFrameAtTheHostRateTakesOneStep)
{
    OutputKernelHarness model(kOutputRate176);
    model.params[kOutputParamDrive] = 1.0f;
    Settle(model, 0.2);
    model.params[kOutputParamDrive] = 0.5f;
    model.params[kOutputParamDriveCharacter] = 0.9f;
    model.params[kOutputParamBypass] = 1.0f;
    model.Control(false);

    std::vector<float>& v1 = model.Table(1);
    const std::vector<float>& v4 = model.Table(4);
    const float p = 0.999821901f;
    const float fExpectedCharacterGain = (v1[4 + 10] - v4[kOutputCtlCharacterGain]) * p + v4[kOutputCtlCharacterGain];
    const int kSlots[] = {4 + 26, 4 + 28, 4 + 30, 4 + 32}; // curve, trim, wet, dry gains
    const int kTargets[] = {kOutputCtlDriveCurveGain, kOutputCtlDriveTrimGain, kOutputCtlDriveMixWet,
                            kOutputCtlDriveMixDry};
    ASSERT_EQ(v1[0], 0.0f);
    ASSERT_NE(v1[kSlots[0]], v4[kTargets[0]]) << "the value was still moving";

    const float in = 0.25f;
    float outL = 0.0f, outR = 0.0f;
    model.Audio(&in, &in, &outL, &outR, 1);
    EXPECT_EQ(v1[4 + 10], fExpectedCharacterGain);
    EXPECT_NE(fExpectedCharacterGain, v4[kOutputCtlCharacterGain]) << "the value was still moving";
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(v1[kSlots[k]], v4[kTargets[k]]) << k;
    EXPECT_EQ(v1[0], 0.000113378686f);
}

TEST(OutputBlockKernelTest, DriveCurveEndsAndIndexing)
{
    const float* T = kOutputModelTables[kOutputRate44].pData[0] + kOversampledVector0Layout.iCurveCentre;
    EXPECT_FLOAT_EQ(OutputDriveCurve(T, 2.0f), T[499] + 0.99994f * (T[500] - T[499]));
    EXPECT_FLOAT_EQ(OutputDriveCurve(T, -2.0f), T[-500] + 0.00006f * (T[-499] - T[-500]));
    EXPECT_EQ(OutputDriveCurve(T, std::numeric_limits<float>::quiet_NaN()), OutputDriveCurve(T, 5.0f));
    EXPECT_EQ(OutputDriveCurve(T, -std::numeric_limits<float>::infinity()), OutputDriveCurve(T, -5.0f));
    // An exactly integral negative position takes k = s - 1, f = 1: T[s].
    EXPECT_EQ(OutputDriveCurve(T, -0.2f), T[-100]);
    EXPECT_EQ(OutputDriveCurve(T, 0.0f), 0.0f);
    EXPECT_EQ(OutputDriveCurve(T, 0.5f), T[250]);
}

TEST(OutputBlockKernelTest, GoesIdleAfterSilence)
{
    OutputKernelHarness model(kOutputRate88);
    model.Process(Sine(440.0, 88200.0, 8820));
    // Past the reset's change flag: parameters unchanged from here on.
    const std::vector<float> silence(512, 0.0f);
    int iFrames = 0;
    while (model.Table(5)[0] >= 0.5f)
    {
        model.Process(silence);
        iFrames += 512;
        ASSERT_LT(iFrames, 200000);
    }
    // 1.1 s (97,020 frames) after the processed output died away.
    EXPECT_GE(iFrames, 97020);
    EXPECT_LE(iFrames, 97020 + 2 * 512);
    const std::vector<float> states = model.Table(7);
    model.Process(silence);
    EXPECT_EQ(model.Table(7), states) << "an idle call leaves the filter states";
}

// With the drive on, the 10 Hz high-pass still rings after the input stops: the
// model stays active while that tail is above 5e-08 and goes idle 1.1 s
// (194,040 frames at 176.4 kHz) after the last call that heard it.
TEST(OutputBlockKernelTest, RingingHighPassKeepsTheModelAwake)
{
    OutputKernelHarness model(kOutputRate176);
    model.params[kOutputParamDrive] = 1.0f;
    const int n = model.Info().iControlInterval;
    model.Process(Sine(40.0, 176400.0, 176400, 0.5f));

    const std::vector<float> silence(n, 0.0f);
    int iFrames = 0, iLastHeard = -1;
    while (model.Table(5)[0] >= 0.5f)
    {
        const std::vector<float> out = model.Process(silence);
        iFrames += n;
        for (float f : out)
            if (std::fabs(f) > 5e-08f)
                iLastHeard = iFrames;
        ASSERT_LT(iFrames, 176400 * 4);
    }
    ASSERT_GT(iLastHeard, 0.1 * 176400) << "the tail outlasts the input";
    EXPECT_GE(iFrames - iLastHeard, 194040);
    EXPECT_LE(iFrames - iLastHeard, 194040 + n);
}

TEST(OutputBlockKernelTest, ResetCallJumpsTheGlides)
{
    OutputKernelHarness model(kOutputRate192);
    model.params[kOutputParamDrive] = 1.0f;
    const std::vector<float> in(1, 0.25f);
    model.Process(in);
    // The reset call moved every glide and smoothed value to its target.
    const std::vector<float>& v1 = model.Table(1);
    const std::vector<float>& v4 = model.Table(4);
    EXPECT_EQ(v1[4 + 12], v4[kOutputCtlDriveInputGain]);
    EXPECT_EQ(v1[4 + 13], v4[kOutputCtlDriveInputGain]);
    EXPECT_EQ(v1[4 + 14], v4[kOutputCtlDriveOutputGain]);
    EXPECT_EQ(v1[4 + 30], 1.0f);
    EXPECT_EQ(v1[4 + 32], 0.0f);
    EXPECT_EQ(circuit::ReadIntSlot(&v4[kOutputCtlResetFlag]), 0);
}

} // namespace
