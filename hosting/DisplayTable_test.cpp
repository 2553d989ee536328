#include "hosting/DisplayTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "hosting/testing/DisplayDataFiles.h"
#include "state/BinaryStreamReader.h"

using namespace hosting_test;

namespace {

// Word positions in the standard one-axis table (n 1, m 6, d 12).
constexpr size_t kStride = 4;
constexpr size_t kParameter = 18;
constexpr size_t kMapLength = 19;
constexpr size_t kGrid = 20;
constexpr size_t kMap = 21;

struct Loaded {
    std::unique_ptr<float[]> table;
    size_t words = 0;
};

Loaded Load(const std::string& file)
{
    Loaded loaded;
    loaded.table = DisplayData::ParseTableFile(file, &loaded.words);
    return loaded;
}

// The lookup at the given first parameter for each input.
std::vector<float> Lookup(const TableLayout& layout, float parameter, std::vector<float> inputs)
{
    Loaded loaded = Load(TableFile(layout.Build()));
    EXPECT_NE(loaded.table, nullptr);
    std::vector<float> p(DisplayData::kMaxParameters, 0.0f);
    p[0] = parameter;
    DisplayData::InterpolateDisplayTable(inputs.data(), static_cast<int>(inputs.size()), p.data(), loaded.table.get(),
                                         loaded.words);
    return inputs;
}

}  // namespace

// Curve c of the test tables holds 10 c + point; b = 2, so input 0 reads point 3.
TEST(DisplayTable, InterpolatesBetweenGridCurvesAndAlongTheCurve)
{
    struct Case {
        float parameter;
        float input;
        float expected;
    };
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    for (const Case& c : {
             Case{0.0f, 0.0f, 3.0f},     // first grid curve, point b + 1
             Case{1.0f, 0.0f, 13.0f},    // parameter 1.0: map entry 23, last grid point
             Case{0.5f, 0.0f, 8.0f},     // halfway between the two curves
             Case{1.0f, 0.5f, 14.0f},    // q = 1: point 4
             Case{1.0f, 0.25f, 13.5f},   // between points 3 and 4
             Case{1.0f, 1.0f, 15.0f},    // +1 reads the last interval (points 4, 5) at its end
             Case{1.0f, 7.0f, 15.0f},    // beyond +1 the same
             Case{1.0f, -1.0f, 11.0f},   // -1: points 1 and 2 at their start
             Case{1.0f, -9.0f, 11.0f},
             Case{1.0f, kNaN, 13.0f},    // a NaN input reads as 0
             Case{kNaN, 0.0f, 3.0f},     // a NaN parameter reads as 0
             Case{7.0f, 0.0f, 13.0f},    // parameters beyond 1 and below 0 are clamped
             Case{-3.0f, 0.0f, 3.0f},
         }) {
        const std::vector<float> out = Lookup(TableLayout{}, c.parameter, {c.input});
        EXPECT_NEAR(out[0], c.expected, 2e-5f) << "parameter " << c.parameter << " input " << c.input;
    }
}

TEST(DisplayTable, ParameterOneTakesMapEntry23AloneAndAnAxisPositionOfOneTheLastGridPoint)
{
    // Entry 22 is 0, entry 23 is 0.5: the halfway mix of curves 0 and 1. The
    // map is the last thing in the table, so reading entry 24 would leave it.
    TableLayout half;
    half.axes[0].map = std::vector<float>(24, 0.0f);
    half.axes[0].map[23] = 0.5f;
    EXPECT_NEAR(Lookup(half, 1.0f, {0.0f})[0], 8.0f, 1e-5f);

    // Three grid points: position 1.0 is curve 2 with weight 1.
    TableLayout three;
    three.axes[0].grid = 3;
    EXPECT_NEAR(Lookup(three, 1.0f, {0.0f})[0], 23.0f, 1e-5f);
    EXPECT_NEAR(Lookup(three, 0.75f, {0.0f})[0], 18.0f, 1e-4f);
}

TEST(DisplayTable, TwoAxesMixFourCornersAndScaleAppliesToTheInputs)
{
    TableLayout layout;
    layout.scale = 0.5f;
    layout.axes = {Axis{0, 1, 2, {}}, Axis{1, 2, 2, {}}};  // curves 0..3 at offset g0 + 2 g1
    Loaded loaded = Load(TableFile(layout.Build()));
    ASSERT_NE(loaded.table, nullptr);
    std::vector<float> p(DisplayData::kMaxParameters, 0.0f);
    p[0] = 0.25f;
    p[1] = 0.5f;
    float values[2] = {0.0f, 1.0f};  // the second scales to 0.5, point 4
    DisplayData::InterpolateDisplayTable(values, 2, p.data(), loaded.table.get(), loaded.words);
    // Curve index 0.25 + 2 * 0.5 = 1.25.
    EXPECT_NEAR(values[0], 12.5f + 3.0f, 1e-4f);
    EXPECT_NEAR(values[1], 12.5f + 4.0f, 1e-4f);
}

TEST(DisplayTable, EveryBrokenFieldIsRefused)
{
    struct Case {
        const char* name;
        void (*breakIt)(std::vector<uint32_t>& words);
    };
    const Case cases[] = {
        {"n 31", [](auto& w) { w[0] = 31; }},
        {"n negative", [](auto& w) { w[0] = static_cast<uint32_t>(-1); }},
        {"n past the table", [](auto& w) { w[0] = 30; }},
        {"m 0", [](auto& w) { w[1] = 0; }},
        {"m 1001", [](auto& w) { w[1] = 1001; }},
        {"m below 2b + 2", [](auto& w) { w[3] = 3; }},
        {"b negative", [](auto& w) { w[3] = static_cast<uint32_t>(-1); }},
        {"d past the table", [](auto& w) { w[2] = 1000; }},
        {"d negative", [](auto& w) { w[2] = static_cast<uint32_t>(-6); }},
        {"a corner curve past the block", [](auto& w) { w[kStride] = 2; }},
        {"stride negative", [](auto& w) { w[kStride] = static_cast<uint32_t>(-1); }},
        {"parameter index 3000", [](auto& w) { w[kParameter] = 3000; }},
        {"parameter index negative", [](auto& w) { w[kParameter] = static_cast<uint32_t>(-1); }},
        {"L 23", [](auto& w) { w[kMapLength] = 23; }},
        {"L past the file", [](auto& w) { w[kMapLength] = 25; }},
        {"G 0", [](auto& w) { w[kGrid] = 0; }},
        {"G past the block", [](auto& w) { w[kGrid] = 3; }},
        {"map NaN", [](auto& w) { w[kMap + 5] = FloatBits(std::numeric_limits<float>::quiet_NaN()); }},
        {"map above 1", [](auto& w) { w[kMap + 23] = FloatBits(1.5f); }},
        {"map below 0", [](auto& w) { w[kMap] = FloatBits(-0.1f); }},
        {"descriptor cut off", [](auto& w) { w.resize(kMapLength); }},
    };
    ASSERT_NE(Load(TableFile(TableLayout{}.Build())).table, nullptr);
    for (const Case& c : cases) {
        std::vector<uint32_t> words = TableLayout{}.Build();
        c.breakIt(words);
        EXPECT_EQ(Load(TableFile(words)).table, nullptr) << c.name;
    }
    // W beyond the file, negative, and a file too short for its header.
    const std::vector<uint32_t> words = TableLayout{}.Build();
    EXPECT_EQ(Load(TableFile(words, static_cast<int32_t>(words.size()) + 1)).table, nullptr);
    EXPECT_EQ(Load(TableFile(words, 0x7FFFFFFF)).table, nullptr);
    std::string negative = TableFile(words);
    negative[7] = static_cast<char>(0x80);
    EXPECT_EQ(Load(negative).table, nullptr);
    EXPECT_EQ(Load(std::string("\0\0\0\0\1", 5)).table, nullptr);
    // Words after the table are allowed: W says where it ends.
    std::string longer = TableFile(words);
    longer += std::string(12, '\xFF');
    EXPECT_NE(Load(longer).table, nullptr);
}

// Every axis between two grid points doubles the curves a lookup blends: a
// table with 30 axes of stride 0 passes every other check yet would make each
// lookup walk 2^30 curves. The cost 2^n × (m + n) is bounded instead.
TEST(DisplayTable, ATableWhoseLookupWalksTooManyCurvesIsRefused)
{
    struct Case {
        int axes;
        int stride;
        int points;
        bool accepted;
    };
    const Case cases[] = {
        {30, 0, 6, false},  // the shape: every check but the cost holds
        {16, 0, 2, false},  // 2^16 × 18
        {15, 0, 2, true},   // 2^15 × 17
        {10, 1, 1000, true},  // 2^10 × 1010, just below 2^20
        {11, 0, 1000, false},
    };
    for (const Case& c : cases) {
        TableLayout layout;
        layout.points = c.points;
        layout.half = 0;
        layout.axes.assign(static_cast<size_t>(c.axes), Axis{0, c.stride, 2, IdentityMap()});
        Loaded loaded = Load(TableFile(layout.Build()));
        EXPECT_EQ(loaded.table != nullptr, c.accepted) << c.axes << " axes of " << c.points << " points";
        if (!loaded.table || !c.accepted)
            continue;  // a refused shape is never looked up
        // A parameter between grid points moves every axis: the widest lookup.
        std::vector<float> p(DisplayData::kMaxParameters, 0.5f);
        std::vector<float> values = {0.0f, 0.5f};
        DisplayData::InterpolateDisplayTable(values.data(), 2, p.data(), loaded.table.get(), loaded.words);
        EXPECT_TRUE(std::isfinite(values[0]) && std::isfinite(values[1]));
    }
}

// Under ASan: whatever the damage, a table either fails its checks or is read
// inside its allocation, and the results of a read are finite numbers or none.
TEST(DisplayTable, SeededMutationsNeverReadOutsideTheTable)
{
    TableLayout layout;
    layout.axes = {Axis{0, 1, 2, {}}, Axis{2, 2, 3, {}}};
    const std::string valid = TableFile(layout.Build());
    // A second seed of many stride-0 axes, so mutations reach the lookup-cost check.
    TableLayout wide;
    wide.axes.assign(14, Axis{0, 0, 2, {}});
    wide.points = 2;
    wide.half = 0;
    const std::string wideSeed = TableFile(wide.Build());
    std::mt19937 random(4711);
    const int32_t specials[] = {0, 1, -1, 2, 3, 23, 24, 30, 31, 1000, 1001, 2999, 3000, 0x7FFFFFFF,
                                static_cast<int32_t>(0x80000000)};
    std::vector<float> p(DisplayData::kMaxParameters, 0.0f);
    const float inputs[] = {0.0f, 1.0f, -1.0f, 0.37f, 5.0f, std::numeric_limits<float>::quiet_NaN()};
    int accepted = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string file = round % 8 == 7 ? wideSeed : valid;
        std::uniform_int_distribution<size_t> at(0, file.size() - 1);
        const int changes = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < changes; ++i) {
            if (random() % 2 == 0) {
                file[at(random)] = static_cast<char>(random());
            } else {
                const size_t word = at(random) / 4 * 4;
                const int32_t v = specials[random() % std::size(specials)];
                std::memcpy(file.data() + word, &v, 4);
            }
        }
        if (random() % 8 == 0)
            file.resize(at(random));
        Loaded loaded = Load(file);
        if (!loaded.table)
            continue;
        ++accepted;
        p[0] = std::uniform_real_distribution<float>(-0.5f, 1.5f)(random);
        p[2] = round % 5 == 0 ? 1.0f : std::uniform_real_distribution<float>(0.0f, 1.0f)(random);
        std::vector<float> values(std::begin(inputs), std::end(inputs));
        DisplayData::InterpolateDisplayTable(values.data(), static_cast<int>(values.size()), p.data(),
                                             loaded.table.get(), loaded.words);
    }
    // Damage to curve values and spare bits keeps a table usable: both roads ran.
    EXPECT_GT(accepted, 100);
    EXPECT_LT(accepted, 4000);
}

TEST(DisplayTable, NamesFromPluginsStayPlainFileNames)
{
    for (const char* name : {"Rc00", "A.B", "..", "x y"})
        EXPECT_TRUE(DisplayData::IsPlainFileName(name)) << name;
    for (const std::string& name : {std::string(), std::string("a/b"), std::string("/../../x"), std::string("a\\b"),
                                   std::string("a\0b", 3)})
        EXPECT_FALSE(DisplayData::IsPlainFileName(name)) << name;
}

TEST(ValueNames, ListsHoldTheirNamesThenEmptyStringsAndNamesPastNAreDropped)
{
    BinaryStreamReader reader;
    std::vector<std::vector<std::string>> names;
    ASSERT_TRUE(DisplayData::ParseValueNames(reader, ValueNamesFile(3, {{"Off", "On"}, {"a", "b", "c", "d"}, {}}),
                                             &names));
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], (std::vector<std::string>{"Off", "On", ""}));
    EXPECT_EQ(names[1], (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(names[2], (std::vector<std::string>{"", "", ""}));
    // A last name without its newline still counts.
    std::string file = ValueNamesFile(1, {{"Only"}});
    file.pop_back();
    ASSERT_TRUE(DisplayData::ParseValueNames(reader, file, &names));
    EXPECT_EQ(names, (std::vector<std::vector<std::string>>{{"Only"}}));
}

TEST(ValueNames, BrokenFilesAreRefusedWhole)
{
    const std::vector<std::vector<std::string>> kept{{"kept"}};
    struct Case {
        const char* name;
        std::string file;
    };
    std::string countPastEnd = ValueNamesFile(2, {{"a"}});
    countPastEnd.replace(8, 4, std::string("\x40\x00\x00\x00", 4));
    std::string missingLines = ValueNamesFile(4, {{"a", "b", "c"}});
    missingLines.resize(missingLines.size() - 4);
    std::string negativeCount = ValueNamesFile(2, {{"a"}});
    negativeCount.replace(8, 4, std::string("\xFF\xFF\xFF\xFF", 4));
    std::string morePastFile = ValueNamesFile(2, {{"a"}});
    morePastFile.replace(0, 4, std::string("\x64\x00\x00\x00", 4));  // P 100 in a 14-byte file
    const Case cases[] = {
        {"empty", ""},
        {"header cut off", std::string("\x01\x00\x00\x00\x01\x00", 6)},
        {"P negative", ValueNamesFile(-1, {}).replace(0, 4, std::string("\xFF\xFF\xFF\xFF", 4))},
        {"P 3001", ValueNamesFile(1, std::vector<std::vector<std::string>>(3001))},
        {"P past the file", morePastFile},
        {"N negative", ValueNamesFile(-1, {{"a"}})},
        {"N 1001", ValueNamesFile(1001, {{"a"}})},
        {"count negative", negativeCount},
        {"count past the file", countPastEnd},
        {"lines missing", missingLines},
    };
    BinaryStreamReader reader;
    for (const Case& c : cases) {
        std::vector<std::vector<std::string>> names = kept;
        EXPECT_FALSE(DisplayData::ParseValueNames(reader, c.file, &names)) << c.name;
        EXPECT_EQ(names, kept) << c.name;
    }
}

TEST(ValueNames, SeededMutationsAreReadOrRefusedWithinBounds)
{
    const std::string valid = ValueNamesFile(3, {{"Low", "Mid", "High"}, {"a", "b", "c", "d", "e"}, {"x"}});
    std::mt19937 random(815);
    BinaryStreamReader reader;
    for (int round = 0; round < 3000; ++round) {
        std::string file = valid;
        for (int i = 0; i < 1 + static_cast<int>(random() % 3); ++i)
            file[random() % file.size()] = static_cast<char>(random() % 4 == 0 ? 0xFF : random());
        if (random() % 6 == 0)
            file.resize(random() % file.size());
        std::vector<std::vector<std::string>> names;
        if (DisplayData::ParseValueNames(reader, file, &names)) {
            ASSERT_LE(names.size(), 3000u);
            for (const auto& list : names)
                ASSERT_LE(list.size(), 1000u);
        }
    }
}
