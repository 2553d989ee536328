/*
 * Checks the curve models, which measure a plug-in's display curve by running a test signal
 * through it. CreateCurveModel picks a model by map type and hands it a plug-in instance that is
 * not loaded yet; the model loads it from the path. ComputeCurve then sets the parameters,
 * processes the test input and writes linear gain for the equaliser or output levels for the
 * compressor. The fake plug-ins have a known effect, a pass-through or a gain of one half, so the
 * expected curves are plain numbers. FakeLog records the calls a plug-in received, which makes
 * caching and parameter setting visible.
 */
#include "hosting/CQuorvelPluginCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "hosting/CQuorvelPluginVST2.h"
#include "hosting/testing/FakeVst2Fixture.h"

using namespace hosting_test;

namespace {

constexpr int32_t kEqualizer = 5;
constexpr int32_t kCompressor = 6;

std::unique_ptr<CQuorvelPlugin> NewClone()
{
    return std::make_unique<CQuorvelPluginVST2>(-1, nullptr, nullptr);
}

// A model of a fixture for the map type, measuring `parameters` mapped parameters.
std::unique_ptr<CQuorvelPluginCurve> MakeModel(const char* fixture, int32_t mapType, int parameters = 4,
                                               CQuorvelPluginPagetable table = MakePageTable())
{
    // The table came in by value, so the caller's page table keeps its own map type.
    table.map_type = mapType;
    std::unique_ptr<CQuorvelPlugin> clone = NewClone();
    auto model = CreateCurveModel(clone, FakePath(fixture), table, parameters);
    EXPECT_NE(model, nullptr);
    EXPECT_TRUE(model && model->IsLoaded());
    return model;
}

// One value for each of the four parameters that MakeModel maps by default; ComputeCurve gets a
// bare pointer and cannot check the length.
const std::vector<float> kParameters{0.1f, 0.2f, 0.3f, 0.4f};

}  // namespace

TEST(CQuorvelPluginCurve, MapTypesPickTheModel)
{
    const CQuorvelPluginPagetable table = MakePageTable();
    for (int32_t type : {3, 7, 1, -1}) {
        CQuorvelPluginPagetable t = table;
        t.map_type = type;
        std::unique_ptr<CQuorvelPlugin> clone = NewClone();
        // The clone goes in as an lvalue, so CreateCurveModel is able to move from it; with no
        // model to own the plug-in, it must not.
        EXPECT_EQ(CreateCurveModel(clone, FakePath("FakePlain"), t, 4), nullptr) << type;
        EXPECT_NE(clone, nullptr) << "the plug-in stays with the caller, type " << type;
    }
    for (int32_t type : {2, 5}) {
        auto model = MakeModel("FakePlain", type);
        EXPECT_NE(dynamic_cast<CQuorvelPluginCurveEq*>(model.get()), nullptr) << type;
    }
    for (int32_t type : {4, 6}) {
        auto model = MakeModel("FakePlain", type);
        EXPECT_NE(dynamic_cast<CQuorvelPluginCurveComp*>(model.get()), nullptr) << type;
    }
    std::unique_ptr<CQuorvelPlugin> none;
    CQuorvelPluginPagetable eq = table;
    eq.map_type = kEqualizer;
    EXPECT_EQ(CreateCurveModel(none, FakePath("FakePlain"), eq, 4), nullptr);
    // A plug-in that does not load leaves the model unloaded.
    std::unique_ptr<CQuorvelPlugin> clone = NewClone();
    auto missing = CreateCurveModel(clone, FakePath("FakeMissing"), eq, 4);
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->IsLoaded());
}

TEST(CQuorvelPluginCurve, TheCloneIsPreparedForTheModelsBlockSize)
{
    // The equaliser's clone gets the transform's length, the compressor's its test signal's.
    struct Case {
        int32_t mapType;
        int64_t blockSize;
    };
    FakeLog log("FakePlain");
    for (const Case& c : {Case{kEqualizer, 32768}, Case{kCompressor, 22432}}) {
        // Both cases share the log; once cleared, it holds this model's calls alone.
        log.Clear();
        auto model = MakeModel("FakePlain", c.mapType);
        std::vector<int64_t> sizes;
        for (const LoggedCall& call : log.Calls())
            if (call.opcode == Vst2::effSetBlockSize)
                sizes.push_back(call.value);
        ASSERT_FALSE(sizes.empty()) << c.mapType;
        // The clone may be told other sizes on the way; the last one is in force when it
        // processes.
        EXPECT_EQ(sizes.back(), c.blockSize) << c.mapType;
    }
}

TEST(CQuorvelPluginCurve, EqualiserCurveIsTheLinearGainOfThePlugin)
{
    struct Case {
        const char* fixture;
        float gain;
    };
    for (const Case& c : {Case{"FakePlain", 1.0f}, Case{"FakeGainHalf", 0.5f}}) {
        auto model = MakeModel(c.fixture, kEqualizer);
        // A gain of -1 cannot come from these plug-ins, so a point that was never written fails
        // the check.
        std::vector<float> out(64, -1.0f);
        ASSERT_TRUE(model->ComputeCurve(out.data(), nullptr, 64, 0, kParameters.data()));
        for (float v : out)
            ASSERT_NEAR(v, c.gain, 1e-4f) << c.fixture;
    }
}

TEST(CQuorvelPluginCurve, CentredImpulseForTheNamedPluginsMeasuresTheSame)
{
    CQuorvelPluginPagetable table = MakePageTable(kEqualizer);
    table.plugin_name = "Test Strip";
    std::unique_ptr<CQuorvelPlugin> clone = NewClone();
    // The last argument lists the plug-ins that get the centred impulse. The matching name stands
    // second, so a look at the first entry would not be enough.
    CQuorvelPluginCurveEq centred(std::move(clone), FakePath("FakePlain"), table, 4, {"Other", "Test Strip"});
    ASSERT_TRUE(centred.IsLoaded());
    // The centred impulse is 0.2 at sample 8192, the usual one 0.1 at sample 1. Both must measure
    // a gain of 1, so the curve may depend on neither height nor position.
    EXPECT_EQ(centred.GetTestInput()[8192], 0.2f);
    EXPECT_EQ(centred.GetTestInput()[1], 0.0f);
    std::vector<float> out(32);
    ASSERT_TRUE(centred.ComputeCurve(out.data(), nullptr, 32, 0, kParameters.data()));
    for (float v : out)
        ASSERT_NEAR(v, 1.0f, 1e-3f);

    // The same plug-in name through CreateCurveModel keeps the early impulse: the name matters
    // only when it is in the list the model was given.
    auto plain = MakeModel("FakePlain", kEqualizer, 4, table);
    EXPECT_EQ(plain->GetTestInput()[1], 0.1f);
    EXPECT_EQ(plain->GetTestInput()[8192], 0.0f);
}

TEST(CQuorvelPluginCurve, CompressorCurveOfAPassThroughFollowsTheInputLevels)
{
    auto model = MakeModel("FakePlain", kCompressor);
    const int count = 100;
    std::vector<float> levels(count), out(count, 99.0f);
    // The levels between the ends stay 0, so the expected ramp from -60 to 0 rests on the first
    // and last level alone.
    levels.front() = -60.0f;
    levels.back() = 0.0f;
    ASSERT_TRUE(model->ComputeCurve(out.data(), levels.data(), count, 0, kParameters.data()));
    // 16384 / 100 gives 163 samples a point, and 163 x 60 / 16383 is about 0.6. Point 0 therefore
    // lies between -60 and -59.4, and point 98 starts near -1.5, each with 0.3 to spare.
    const int segment = 16384 / count;
    const float step = 60.0f / 16383.0f;
    for (int j = 0; j + 1 < count; ++j) {
        const float start = -60.0f + static_cast<float>(j * segment) * step;
        // The peak of the segment: at or just above its starting level (the
        // ramp rises by segment x step inside it; the high-pass adds a ripple).
        EXPECT_GT(out[static_cast<size_t>(j)], start - 0.3f) << j;
        EXPECT_LT(out[static_cast<size_t>(j)], start + static_cast<float>(segment) * step + 0.3f) << j;
    }
    EXPECT_NEAR(out.back(), 0.0f, 0.3f);
}

TEST(CQuorvelPluginCurve, CompressorRefusesTwoPointsAndCountsOutOfRange)
{
    auto model = MakeModel("FakePlain", kCompressor);
    const float levels[2] = {-60.0f, 0.0f};
    // 42 marks the buffer, so a write by a refused call would show.
    std::vector<float> out(3, 42.0f);
    EXPECT_FALSE(model->ComputeCurve(out.data(), levels, 2, 0, kParameters.data()));
    EXPECT_FALSE(model->ComputeCurve(out.data(), levels, 0, 0, kParameters.data()));
    EXPECT_FALSE(model->ComputeCurve(out.data(), nullptr, 3, 0, kParameters.data()));
    EXPECT_EQ(out, std::vector<float>(3, 42.0f));
    auto eq = MakeModel("FakePlain", kEqualizer);
    // This must be refused before anything is written, since out holds only three values.
    EXPECT_FALSE(eq->ComputeCurve(out.data(), nullptr, 2001, 0, kParameters.data()));
}

TEST(CQuorvelPluginCurve, RepeatedValuesMeasureOnceAndANewPointCountMeasuresAgain)
{
    FakeLog log("FakePlain");
    for (int32_t type : {kEqualizer, kCompressor}) {
        auto model = MakeModel("FakePlain", type);
        const std::vector<float> levels(64, -40.0f);
        std::vector<float> first(64), again(64, -7.0f), other(32);
        const int before = log.ProcessCount();
        ASSERT_TRUE(model->ComputeCurve(first.data(), levels.data(), 64, 0, kParameters.data()));
        EXPECT_EQ(log.ProcessCount(), before + 1) << type;
        ASSERT_TRUE(model->ComputeCurve(again.data(), levels.data(), 64, 0, kParameters.data()));
        EXPECT_EQ(log.ProcessCount(), before + 1) << type;
        EXPECT_EQ(again, first) << "the cached curve, type " << type;
        ASSERT_TRUE(model->ComputeCurve(other.data(), levels.data(), 32, 0, kParameters.data()));
        EXPECT_EQ(log.ProcessCount(), before + 2) << type;
        // A move of 1e-4 or less is no change; more is.
        std::vector<float> moved = kParameters;
        moved[2] += 0.00005f;
        // This goes back to 64 points after a request for 32 and still measures nothing, so the
        // 64-point curve has to survive a request for another count.
        ASSERT_TRUE(model->ComputeCurve(again.data(), levels.data(), 64, 0, moved.data()));
        EXPECT_EQ(log.ProcessCount(), before + 2) << type;
        // Now 0.30105 stands against the measured 0.3, well over the limit.
        moved[2] += 0.001f;
        ASSERT_TRUE(model->ComputeCurve(again.data(), levels.data(), 64, 0, moved.data()));
        EXPECT_EQ(log.ProcessCount(), before + 3) << type;
    }
}

TEST(CQuorvelPluginCurve, FixedDisplayValuesAreMeasuredWhateverTheCurrentValue)
{
    FakeLog log("FakePlain");
    CQuorvelPluginPagetable table = MakePageTable();
    table.parameters[1].set_value_for_display = 0.25f;
    auto model = MakeModel("FakePlain", kEqualizer, 3, table);
    // Cleared after the model is made, so parameter calls from loading stay out of the comparison.
    log.Clear();
    const float values[3] = {0.9f, 0.8f, 0.7f};
    std::vector<float> out(16);
    ASSERT_TRUE(model->ComputeCurve(out.data(), nullptr, 16, 0, values));
    std::vector<std::pair<int32_t, float>> set;
    for (const LoggedCall& call : log.Calls())
        if (call.opcode == -1)
            set.emplace_back(call.index, call.opt);
    // Opcode -1 marks a parameter call in the log. Parameter 1 gets the table's 0.25 in place of
    // the caller's 0.8, while its neighbours keep 0.9 and 0.7.
    EXPECT_EQ(set, (std::vector<std::pair<int32_t, float>>{{0, 0.9f}, {1, 0.25f}, {2, 0.7f}}));
}

TEST(CQuorvelPluginCurve, WithoutParametersTheCurveKeepsItsInitialValues)
{
    FakeLog log("FakePlain");
    struct Case {
        int32_t type;
        float initial;
    };
    for (const Case& c : {Case{kEqualizer, 1.0f}, Case{kCompressor, 0.0f}}) {
        // This plug-in halves its input, so a real measurement would give the equaliser 0.5; a
        // curve of 1 shows that it was not run.
        auto model = MakeModel("FakeGainHalf", c.type, 0);
        FakeLog half("FakeGainHalf");
        const int before = half.ProcessCount();
        const std::vector<float> levels(8, -20.0f);
        std::vector<float> out(8, 5.0f);
        ASSERT_TRUE(model->ComputeCurve(out.data(), levels.data(), 8, 0, nullptr));
        EXPECT_EQ(out, std::vector<float>(8, c.initial)) << c.type;
        EXPECT_EQ(half.ProcessCount(), before) << c.type;
    }
}
