#include "models/comp/CompressorBlockKernel.h"

#include <algorithm>
#include <cmath>

#include "models/common/ResamplerCascade.h"
#include "models/comp/CompressorBlocks.h"
#include "models/comp/CompressorControlKernel.h"
#include "models/comp/CompressorDetector.h"
#include "models/comp/CompressorTables.h"

using circuit::BlockSmoothing;

namespace
{

// Level scaling of the circuit (rate-independent).
constexpr float kVoltageScale = 18.4247246f;    // host full scale -> circuit volts
constexpr float kHalfLevel = 0.501187205f;      // -6 dB
constexpr float kFeedScale = 184.247238f;       // sidechain: ten times the voltage scale
constexpr float kClipScale = 0.0757575706f;     // 1 / 13.2 V
constexpr float kLadderScale = 0.0666666701f;   // 1 / 15 V
constexpr float kWetTrim = 0.484172374f;        // -6.3 dB
constexpr float kCleanTapScale = 0.0788538754f;
constexpr float kOutputTrim = 0.749894202f;     // -2.5 dB

// KernelStateTable slots (ModelVector1).
enum : int
{
    kInputHoldL = 16, // held value; counter two slots on
    kInputHoldR = 17,
    kInputClipFollower = 20,
    kFeedFadeGain = 21,
    kThresholdGain = 23,
    kGain = 14,
    kSwitch = 25,      // left, right
    kDrive = 27,
    kPositiveBias = 29,
    kPositiveCoeff = 31, // three left, three right
    kNegativeBias = 37,
    kNegativeCoeff = 39,
    kEnvelopeGain = 45,
    kEnvelope = 47,
    kAmplifierDrive = 49,
    kControlVoltageGain = 51,
    kLedHold = 52,     // held value, counter
    kLadderHold = 54,  // held value, counter
    kGainRedClipFollower = 56,
    kCleanClipFollower = 57,
    kTrimGain = 58,
    kCleanTapGain = 60,
    kCleanBranchGain = 62,
    kSaturatedBranchGain = 64,
    kOutputClipFollower = 66,
    kOutputHoldL = 67, // held value; counter two slots on
    kOutputHoldR = 68,
};

// KernelFilterStateTable slots (ModelVector7).
enum : int
{
    kAntiImagingStates = 0,
    kMainStates = 20,
    kFeedStates = 22,
    kDetectorStates = 24,
    kPositiveStates = 26,
    kNegativeStates = 28,
    kControlVoltageState = 30,
    kDcBlockStates = 31,
    kCleanClipStates = 33,
    kToneFirstStates = 37,
    kToneSecondStates = 39,
    kDecimationStates = 41,
};

using Section1 = circuit::DeltaSection<1>;
using Section2 = circuit::DeltaSection<2>;

// What the stages of one call share.
struct Call
{
    const float* c;  // kernel coefficients, in the oversampling layout
    float* s;        // kernel state
    float* f;        // filter states
    float* o;        // control outputs
    float* m;        // meter readings
    int N;           // internal samples
    float k;         // per-sample smoothing coefficient (0 on a reset)
    float fKs;
    int iHold100;
    int iHold50;
    BlockSmoothing smoothing;
    CompressorKernelScratch& scratch;
};

void Scale(float* pSamples, int iCount, float fGain)
{
    for (int i = 0; i < iCount; ++i)
        pSamples[i] *= fGain;
}

void Copy(const float* pFrom, float* pTo, int iCount)
{
    std::copy(pFrom, pFrom + iCount, pTo);
}

// |x| / full scale through a step breakpoint function, both channels linked by
// their larger reading, into pOut.
void ClipReadings(const float* pTable, const float* pLeft, const float* pRight, float fScale, float* pOut, int N)
{
    for (int i = 0; i < N; ++i)
    {
        const float l = comp::Breakpoints<4>(pTable, std::fabs(pLeft[i]) * fScale);
        const float r = comp::Breakpoints<4>(pTable, std::fabs(pRight[i]) * fScale);
        pOut[i] = std::max(l, r);
    }
}

float HoldPeaks(float* pState, int iHeld, int iLength, const float* pSamples, int N)
{
    comp::PeakHold hold(pState + iHeld, pState + iHeld + 2, iLength);
    hold.Run(pSamples, N);
    return hold.Held();
}

// Each sidechain frame held for a whole frame of internal samples; a missing
// channel reads as silence, one channel feeds both sides.
void SidechainIntake(const KernelContext& ctx, int iOffset, int n, int iFactor, Call& call)
{
    const int iChannels = std::clamp<int>(ctx.SidechainInputs ? ctx.SidechainChannelCount : 0, 0, 2);
    for (int side = 0; side < 2; ++side)
    {
        float* pOut = call.scratch.fSide[side];
        const float* pIn = iChannels == 0 ? nullptr : ctx.SidechainInputs[std::min(side, iChannels - 1)];
        if (!pIn)
        {
            std::fill(pOut, pOut + n * iFactor, 0.0f);
            continue;
        }
        for (int j = 0; j < n; ++j)
            std::fill(pOut + iFactor * j, pOut + iFactor * (j + 1), pIn[iOffset + j]);
    }
}

// Input level meters, the circuit's voltage scale and the input clip detector.
void InputStage(Call& call, float* A, float* B)
{
    const int N = call.N;
    call.m[kCompMeterInputL] = HoldPeaks(call.s, kInputHoldL, call.iHold100, A, N);
    call.m[kCompMeterInputR] = HoldPeaks(call.s, kInputHoldR, call.iHold100, B, N);
    Scale(A, N, kVoltageScale);
    Scale(B, N, kVoltageScale);
    Copy(A, call.scratch.fClean[0], N);
    Copy(B, call.scratch.fClean[1], N);
    Scale(A, N, kHalfLevel);
    Scale(B, N, kHalfLevel);
    Copy(A, call.scratch.fAux[0], N);
    Copy(B, call.scratch.fAux[1], N);
    float* pClip = call.scratch.fMain[0]; // free until the main signal is made
    ClipReadings(call.c + kCoeffInputClip, A, B, kClipScale, pClip, N);
    call.m[kCompMeterInputClip] = comp::Follow(call.s[kInputClipFollower], pClip, N, call.fKs);
}

// The gain element's signal and the detector feed from the sidechain.
void MainAndFeed(Call& call)
{
    const int N = call.N;
    CompressorKernelScratch& x = call.scratch;
    Copy(x.fAux[0], x.fMain[0], N);
    Copy(x.fAux[1], x.fMain[1], N);
    Section1::Process(call.c + kCoeffMainSection, call.f + kMainStates, x.fMain[0], x.fMain[1], N);
    for (int side = 0; side < 2; ++side)
    {
        Copy(x.fSide[side], x.fFeed[side], N);
        Scale(x.fFeed[side], N, kFeedScale);
    }
    circuit::ApplySmoothedGain(call.smoothing.Advance(call.s[kFeedFadeGain], call.o[kCompCtlFeedFade]), x.fFeed[0],
                               x.fFeed[1], N);
    Section1::Process(call.c + kCoeffFeedSection, call.f + kFeedStates, x.fFeed[0], x.fFeed[1], N);
    circuit::ApplySmoothedGain(call.smoothing.Advance(call.s[kThresholdGain], call.o[kCompCtlThresholdLevel]),
                               x.fFeed[0], x.fFeed[1], N);
}

// The loop's smoothed settings and states in and out of the kernel state.
void LoadLoop(comp::FeedbackLoop& loop, const float* s, const float* f)
{
    using L = comp::FeedbackLoop;
    auto pair = [](const float* p) { return Float4{p[0], p[1], 0, 0}; };
    loop.settings[L::kSwitch] = pair(s + kSwitch);
    loop.settings[L::kDrive] = pair(s + kDrive);
    loop.settings[L::kPositiveBias] = pair(s + kPositiveBias);
    loop.settings[L::kNegativeBias] = pair(s + kNegativeBias);
    loop.settings[L::kEnvelopeGain] = pair(s + kEnvelopeGain);
    loop.settings[L::kAmplifierDrive] = pair(s + kAmplifierDrive);
    for (int j = 0; j < 3; ++j)
    {
        loop.settings[L::kPositive0 + j] = Float4{s[kPositiveCoeff + j], s[kPositiveCoeff + 3 + j], 0, 0};
        loop.settings[L::kNegative0 + j] = Float4{s[kNegativeCoeff + j], s[kNegativeCoeff + 3 + j], 0, 0};
    }
    loop.settings[L::kVoltageGain] = Float4{s[kControlVoltageGain], s[kControlVoltageGain], 0, 0};
    loop.detectorState = pair(f + kDetectorStates);
    loop.rectifierState = Float4{f[kPositiveStates], f[kPositiveStates + 1], f[kNegativeStates], f[kNegativeStates + 1]};
    auto finite = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    loop.envelope = Float4{finite(s[kEnvelope]), finite(s[kEnvelope + 1]), 0, 0};
    loop.voltageState = f[kControlVoltageState];
    loop.gain = std::isfinite(s[kGain]) ? s[kGain] : 1.0f;
}

void StoreLoop(const comp::FeedbackLoop& loop, float* s, float* f)
{
    using L = comp::FeedbackLoop;
    for (int side = 0; side < 2; ++side)
    {
        s[kSwitch + side] = loop.settings[L::kSwitch][side];
        s[kDrive + side] = loop.settings[L::kDrive][side];
        s[kPositiveBias + side] = loop.settings[L::kPositiveBias][side];
        s[kNegativeBias + side] = loop.settings[L::kNegativeBias][side];
        s[kEnvelopeGain + side] = loop.settings[L::kEnvelopeGain][side];
        s[kAmplifierDrive + side] = loop.settings[L::kAmplifierDrive][side];
        for (int j = 0; j < 3; ++j)
        {
            s[kPositiveCoeff + 3 * side + j] = loop.settings[L::kPositive0 + j][side];
            s[kNegativeCoeff + 3 * side + j] = loop.settings[L::kNegative0 + j][side];
        }
        f[kDetectorStates + side] = loop.detectorState[side];
        f[kPositiveStates + side] = loop.rectifierState[side];
        f[kNegativeStates + side] = loop.rectifierState[2 + side];
        const float e = loop.envelope[side];
        s[kEnvelope + side] = std::isfinite(e) ? e : 0.0f;
    }
    s[kControlVoltageGain] = loop.settings[L::kVoltageGain][0];
    f[kControlVoltageState] = loop.voltageState;
    s[kGain] = loop.gain;
}

// The feedback loop: the gain found at a sample scales the main signal and the
// detector feed of the next. The loop leaves its gains in a free array; the main
// signal and the LEDs read them afterwards.
void GainComputer(Call& call, float* A, float* B)
{
    const int N = call.N;
    CompressorKernelScratch& x = call.scratch;
    comp::FeedbackLoop loop;
    LoadLoop(loop, call.s, call.f);
    const float fFirst = loop.gain;
    float* pGains = x.fSide[0]; // the sidechain is not read again
    loop.Run(call.c, call.o, call.k, x.fFeed[0], x.fFeed[1], pGains, N);
    StoreLoop(loop, call.s, call.f);
    A[0] = x.fMain[0][0] * fFirst;
    B[0] = x.fMain[1][0] * fFirst;
    for (int i = 1; i < N; ++i)
    {
        A[i] = x.fMain[0][i] * pGains[i - 1];
        B[i] = x.fMain[1][i] * pGains[i - 1];
    }
    comp::PeakHold leds(call.s + kLedHold, call.s + kLedHold + 1, call.iHold50);
    for (int i = 0; i < N; ++i)
        leds.Tick(comp::CentredLookup(call.c + kCoeffLedCurve, kLedHalfWidth, 1.0f, pGains[i]));
    call.m[kCompMeterGainReduction] = std::fabs(loop.gain);
    call.m[kCompMeterGRLeds] = leds.Held();
}

// DC block, the Toasty/Warm ladder and gain-reduction clip, the clean-clip
// detector on the unprocessed copy, and the gain-stage trim.
void PostGainStages(Call& call, float* A, float* B)
{
    const int N = call.N;
    CompressorKernelScratch& x = call.scratch;
    Section1::Process(call.c + kCoeffDcBlock, call.f + kDcBlockStates, A, B, N);
    float* pLadder = x.fMain[0]; // the main signal is not read again
    for (int i = 0; i < N; ++i)
        pLadder[i] = std::max(comp::Breakpoints<16>(call.c + kCoeffToastyLadder, std::fabs(A[i]) * kLadderScale),
                              comp::Breakpoints<16>(call.c + kCoeffToastyLadder, std::fabs(B[i]) * kLadderScale));
    call.m[kCompMeterToastyWarm] = HoldPeaks(call.s, kLadderHold, call.iHold50, pLadder, N);
    for (int i = 0; i < N; ++i)
        pLadder[i] = comp::Breakpoints<4>(call.c + kCoeffGainReductionClip, pLadder[i]);
    call.m[kCompMeterGainRedClip] = comp::Follow(call.s[kGainRedClipFollower], pLadder, N, call.fKs);
    for (int i = 0; i < N; ++i)
    {
        x.fAux[0][i] = A[i] * kWetTrim;
        x.fAux[1][i] = B[i] * kWetTrim;
    }
    // Clean-clip detector: drives its meter only.
    float* pL = x.fMain[0];
    float* pR = x.fMain[1];
    Copy(x.fClean[0], pL, N);
    Copy(x.fClean[1], pR, N);
    Section2::Process(call.c + kCoeffCleanClipFilter, call.f + kCleanClipStates, pL, pR, N);
    ClipReadings(call.c + kCoeffCleanClip, pL, pR, kClipScale, pL, N);
    call.m[kCompMeterCleanClip] = comp::Follow(call.s[kCleanClipFollower], pL, N, call.fKs);
    Copy(x.fAux[0], A, N);
    Copy(x.fAux[1], B, N);
    circuit::ApplySmoothedGain(call.smoothing.Advance(call.s[kTrimGain], call.o[kCompCtlTrim]), A, B, N);
}

// Coupling sections, the clean tap of "Bypass", the clean or saturated branch
// and the output trim. A and B leave untrimmed, the trimmed output in Aux.
void OutputStage(Call& call, float* A, float* B)
{
    const int N = call.N;
    CompressorKernelScratch& x = call.scratch;
    float* pAuxL = x.fAux[0];
    float* pAuxR = x.fAux[1];
    Section1::Process(call.c + kCoeffToneFirst, call.f + kToneFirstStates, A, B, N);
    Copy(A, pAuxL, N);
    Copy(B, pAuxR, N);
    for (int i = 0; i < N; ++i)
    {
        A[i] = x.fClean[0][i] * kCleanTapScale;
        B[i] = x.fClean[1][i] * kCleanTapScale;
    }
    circuit::ApplySmoothedGain(call.smoothing.Advance(call.s[kCleanTapGain], call.o[kCompCtlCleanTap]), A, B, N);
    for (int i = 0; i < N; ++i)
    {
        A[i] += pAuxL[i];
        B[i] += pAuxR[i];
    }
    Section1::Process(call.c + kCoeffToneSecond, call.f + kToneSecondStates, A, B, N);
    Copy(A, pAuxL, N);
    Copy(B, pAuxR, N);
    circuit::ApplySmoothedGain(call.smoothing.Advance(call.s[kCleanBranchGain], call.o[kCompCtlCleanBranch]), pAuxL,
                               pAuxR, N);
    const float* pCurve = call.c + kCoeffSaturation;
    for (int i = 0; i < N; ++i)
        A[i] = comp::CentredLookup(pCurve, kAmplifierHalfWidth, comp::kAmplifierScale, A[i]);
    for (int i = 0; i < N; ++i)
        B[i] = comp::CentredLookup(pCurve, kAmplifierHalfWidth, comp::kAmplifierScale, B[i]);
    circuit::ApplySmoothedGain(call.smoothing.Advance(call.s[kSaturatedBranchGain], call.o[kCompCtlSaturatedBranch]),
                               A, B, N);
    for (int i = 0; i < N; ++i)
    {
        A[i] += pAuxL[i];
        B[i] += pAuxR[i];
        pAuxL[i] = A[i] * kOutputTrim;
        pAuxR[i] = B[i] * kOutputTrim;
    }
}

// Output clip indicator on the untrimmed sum, output levels on the trimmed one;
// A and B leave holding the trimmed output.
void OutputMeters(Call& call, float* A, float* B)
{
    const int N = call.N;
    CompressorKernelScratch& x = call.scratch;
    float* pClip = x.fMain[0];
    ClipReadings(call.c + kCoeffOutputClip, A, B, kClipScale, pClip, N);
    call.m[kCompMeterOutputClip] = comp::Follow(call.s[kOutputClipFollower], pClip, N, call.fKs);
    Copy(x.fAux[0], A, N);
    Copy(x.fAux[1], B, N);
    call.m[kCompMeterOutputL] = HoldPeaks(call.s, kOutputHoldL, call.iHold100, A, N);
    call.m[kCompMeterOutputR] = HoldPeaks(call.s, kOutputHoldR, call.iHold100, B, N);
}

} // namespace

CompressorKernelRecord MakeCompressorKernelRecord(double fSampleRateHz, int iOversampling)
{
    const double fInternalRateHz = fSampleRateHz * iOversampling;
    CompressorKernelRecord record;
    record.iOversampling = iOversampling;
    record.iCapacity = kCompressorScratchSamples / iOversampling;
    record.frame = circuit::MakeFrameRateConstants(fSampleRateHz);
    record.fKs = circuit::SmoothingPole(fInternalRateHz);
    record.iHold100 = static_cast<int>(std::lround(0.1 * fInternalRateHz));
    record.iHold50 = static_cast<int>(std::lround(0.05 * fInternalRateHz));
    if (iOversampling == 1)
    {
        record.iCoeffOffset = kHostRateShift;
        record.iStateOffset = kHostRateStateShift;
        record.iSectionOffset = kHostRateSectionShift;
    }
    return record;
}

void RunCompressorBlockKernel(const KernelContext& ctx, const CompressorKernelRecord& record)
{
    auto* pScratch = static_cast<CompressorKernelScratch*>(ctx.Scratch);
    if (!pScratch || ctx.FrameCount <= 0)
        return;
    circuit::FrameConfig config;
    config.rates = record.frame;
    config.iCapacity = record.iCapacity;
    config.bDryDelay = record.iOversampling > 1; // the resamplers' 4-frame latency
    config.iActivitySlot = kCompMeterActivity;
    config.bSidechainActivity = true;
    circuit::FrameBuffers buffers;
    buffers.pLeft = pScratch->fLeft;
    buffers.pRight = pScratch->fRight;
    buffers.pDryLeft = pScratch->fDryLeft;
    buffers.pDryRight = pScratch->fDryRight;
    buffers.pRamp = pScratch->fRamp;
    buffers.pFade = pScratch->fFade;
    const int iFactor = record.iOversampling;
    const float fGain = ctx.fGain;
    circuit::RunKernelFrame(ctx, config, buffers, [&](float* A, float* B, int n, bool bReset, int iOffset) {
        const int N = n * iFactor;
        Call call{ctx.ModelVector0 - record.iCoeffOffset,
                  ctx.ModelVector1 - record.iStateOffset,
                  ctx.ModelVector7 - record.iSectionOffset,
                  ctx.ModelVector4,
                  ctx.ModelVector5,
                  N,
                  bReset ? 0.0f : record.fKs,
                  record.fKs,
                  record.iHold100,
                  record.iHold50,
                  BlockSmoothing(record.fKs, N, bReset),
                  *pScratch};
        SidechainIntake(ctx, iOffset, n, iFactor, call);
        if (iFactor > 1)
            circuit::ResamplerCascade<5>::Interpolate(call.c + kCoeffAntiImaging, call.f + kAntiImagingStates, A, B,
                                                      n, iFactor);
        InputStage(call, A, B);
        MainAndFeed(call);
        GainComputer(call, A, B);
        PostGainStages(call, A, B);
        OutputStage(call, A, B);
        OutputMeters(call, A, B);
        if (iFactor > 1)
            circuit::ResamplerCascade<6>::Decimate(call.c + kCoeffDecimation, call.f + kDecimationStates, A, B, n,
                                                   iFactor);
        else // of the band-limiting cascade only its output high-pass remains
            circuit::ResamplerCascade<1>::Run(call.c + kCoeffDecimation, call.f + kDecimationStates, A, B, n);
        Scale(A, n, fGain);
        Scale(B, n, fGain);
    });
}
