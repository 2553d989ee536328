// Full-range jumps of "Drive" and "Drive Character" between two host blocks, as
// automation or a preset recall makes them: the level moves between its two
// steady states without swelling above both, and settles within the slew plus
// the smoothing. Also seeded random automation of every parameter at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "models/output/OutputKernelHarness.h"

namespace
{

constexpr float kAmplitude = 0.3f;
constexpr double kToneHz = 1000.0;
constexpr double kLeadSeconds = 0.4;   // settles every value before the jump
// The 0.1 s slew, then six time constants of the 5 Hz smoothing (to 0.25 %).
constexpr double kSettleSeconds = 0.1 + 6.0 / (2.0 * M_PI * 5.0);
constexpr double kWindowSeconds = 0.05;

// Runs a 1 kHz sine through a model in host blocks of a fixed size, continuing
// the tone's phase across calls.
class ToneRun
{
public:
    ToneRun(int iRate, int iBlock, float fDrive, float fCharacter)
        : m_model(iRate)
        , m_iBlock(iBlock)
        , m_fRate(static_cast<double>(kOutputRates[iRate].iSampleRate))
    {
        m_model.params[kOutputParamDrive] = fDrive;
        m_model.params[kOutputParamDriveCharacter] = fCharacter;
    }

    OutputKernelHarness& Model() { return m_model; }
    int Frames(double fSeconds) const { return static_cast<int>(fSeconds * m_fRate); }

    // Peak of both outputs over the next frames (rounded up to whole blocks).
    float Run(int iFrames)
    {
        float fPeak = 0.0f;
        std::vector<float> in(m_iBlock), outL(m_iBlock), outR(m_iBlock);
        for (int iDone = 0; iDone < iFrames; iDone += m_iBlock)
        {
            for (int i = 0; i < m_iBlock; ++i)
                in[i] = kAmplitude * static_cast<float>(std::sin(2.0 * M_PI * kToneHz * (m_iFrame + i) / m_fRate));
            m_iFrame += m_iBlock;
            m_model.Process(in.data(), in.data(), outL.data(), outR.data(), m_iBlock);
            for (int i = 0; i < m_iBlock; ++i)
            {
                if (!std::isfinite(outL[i]) || !std::isfinite(outR[i]))
                    return INFINITY;
                fPeak = std::max({fPeak, std::fabs(outL[i]), std::fabs(outR[i])});
            }
        }
        return fPeak;
    }

private:
    OutputKernelHarness m_model;
    int m_iBlock;
    double m_fRate;
    long m_iFrame = 0;
};

struct Move
{
    int iParam;
    float fFrom, fTo;
    float fOther; // the other parameter, held
};

struct MoveResult
{
    float fRatio;   // peak after the jump over the larger steady end
    float fSettled; // level after the settling time over the new steady level
};

MoveResult MeasureMove(int iRate, int iBlock, const Move& move)
{
    const int iOther = move.iParam == kOutputParamDrive ? kOutputParamDriveCharacter : kOutputParamDrive;
    auto setting = [&](float fValue) {
        float v[2];
        v[move.iParam] = fValue;
        v[iOther] = move.fOther;
        return std::pair{v[kOutputParamDrive], v[kOutputParamDriveCharacter]};
    };
    const auto [fDriveTo, fCharacterTo] = setting(move.fTo);
    ToneRun after(iRate, iBlock, fDriveTo, fCharacterTo);
    after.Run(after.Frames(kLeadSeconds));
    const float fSteadyAfter = after.Run(after.Frames(kWindowSeconds));

    const auto [fDriveFrom, fCharacterFrom] = setting(move.fFrom);
    ToneRun run(iRate, iBlock, fDriveFrom, fCharacterFrom);
    run.Run(run.Frames(kLeadSeconds - kWindowSeconds));
    const float fSteadyBefore = run.Run(run.Frames(kWindowSeconds));
    run.Model().params[move.iParam] = move.fTo;
    const float fMoving = run.Run(run.Frames(kSettleSeconds));
    const float fSettled = run.Run(run.Frames(kWindowSeconds));
    return {std::max(fMoving, fSettled) / std::max(fSteadyBefore, fSteadyAfter), fSettled / fSteadyAfter};
}

std::vector<Move> Moves()
{
    std::vector<Move> moves;
    for (float fCharacter : {0.0f, 0.5f, 1.0f})
        for (auto [a, b] : {std::pair{1.0f, 0.0f}, std::pair{0.0f, 1.0f}})
            moves.push_back({kOutputParamDrive, a, b, fCharacter});
    for (float fDrive : {0.5f, 1.0f})
        for (auto [a, b] : {std::pair{1.0f, 0.0f}, std::pair{0.0f, 1.0f}})
            moves.push_back({kOutputParamDriveCharacter, a, b, fDrive});
    return moves;
}

// QUORVEL_PRINT_FIGURES=1 prints each move's worst ratio over rates and blocks.
TEST(OutputKnobMoves, FullRangeJumpsStayWithinTheirEndsAndSettle)
{
    const bool bPrint = std::getenv("QUORVEL_PRINT_FIGURES") != nullptr;
    for (const Move& move : Moves())
    {
        float fLowest = INFINITY, fHighest = 0.0f;
        for (int iRate = 0; iRate < kOutputRateCount; ++iRate)
            for (int iBlock : {64, 256, 1024})
            {
                const MoveResult r = MeasureMove(iRate, iBlock, move);
                fLowest = std::min(fLowest, r.fRatio);
                fHighest = std::max(fHighest, r.fRatio);
                const char* pName = move.iParam == kOutputParamDrive ? "Drive" : "Character";
                EXPECT_LE(r.fRatio, 1.25f) << "rate " << iRate << " block " << iBlock << " " << pName << " "
                                           << move.fFrom << " -> " << move.fTo << " at " << move.fOther;
                EXPECT_NEAR(r.fSettled, 1.0f, 0.02f) << "rate " << iRate << " block " << iBlock << " " << pName
                                                     << " " << move.fFrom << " -> " << move.fTo << " at "
                                                     << move.fOther;
            }
        if (bPrint)
            std::printf("%s %.1f -> %.1f at %.1f: %.3f .. %.3f\n",
                        move.iParam == kOutputParamDrive ? "Drive" : "Character", move.fFrom, move.fTo, move.fOther,
                        fLowest, fHighest);
    }
}

// Every parameter at once, a new value every block or every 10 ms, for 3 s.
TEST(OutputKnobMoves, RandomAutomationStaysBounded)
{
    for (int iRate = 0; iRate < kOutputRateCount; ++iRate)
        for (bool bEveryBlock : {true, false})
        {
            const int iBlock = 256;
            ToneRun run(iRate, iBlock, 0.0f, 0.5f);
            std::mt19937 rng(57u + static_cast<unsigned>(iRate));
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            const int iStep = bEveryBlock ? iBlock : run.Frames(0.01);
            float fPeak = 0.0f;
            for (int iDone = 0; iDone < run.Frames(3.0); iDone += iStep)
            {
                for (int p : {kOutputParamDrive, kOutputParamDriveCharacter, kOutputParamDriveOn})
                    run.Model().params[p] = unit(rng);
                run.Model().params[kOutputParamBypass] = unit(rng) < 0.1f ? 1.0f : 0.0f;
                fPeak = std::max(fPeak, run.Run(iStep));
            }
            EXPECT_TRUE(std::isfinite(fPeak)) << iRate;
            EXPECT_LT(fPeak, 4.0f * kAmplitude) << "rate " << iRate << (bEveryBlock ? " every block" : " every 10 ms");
        }
}

} // namespace
