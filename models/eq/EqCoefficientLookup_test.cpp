/*
 * Checks the equaliser's coefficient lookup against expectations worked out independently: fixed
 * cells and fractions, values read straight from the table, and a multilinear blend recomputed in
 * double. Parameter vectors choose the outer band types through entries 0 and 9 and carry
 * frequency, gain and Q in the rest; a lookup fills an EqCoefficientBlock, whose coefficients and
 * reported grid positions are then compared. Many comparisons are bytewise over whole fields, so
 * they depend on the blocks starting from the same known contents, since a lookup leaves the
 * fields of unselected types alone.
 */
#include "models/eq/EqTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

namespace Quorvel {
namespace {

using namespace eqtest;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The neighbours made by std::nextafter are the largest floats below each threshold, so the cases
// pin both limits as inclusive from above. NaN fails the >= test that SelectEqBandType negates,
// which is why it comes out as a shelf, like -5.
TEST(EqBandType, ThresholdsAndNaN)
{
    struct Case
    {
        float fType;
        EqBandType expected;
    };
    const Case cases[] = {
        {0.0f, EqBandType::Shelf},        {std::nextafter(0.33333334f, 0.0f), EqBandType::Shelf},
        {0.33333334f, EqBandType::Bell},  {0.5f, EqBandType::Bell},
        {std::nextafter(0.6666667f, 0.0f), EqBandType::Bell},
        {0.6666667f, EqBandType::Cut},    {1.0f, EqBandType::Cut},
        {kNaN, EqBandType::Shelf},        {-kInf, EqBandType::Shelf},
        {kInf, EqBandType::Cut},          {-5.0f, EqBandType::Shelf}};
    for (const Case& c : cases)
        EXPECT_EQ(SelectEqBandType(c.fType), c.expected) << c.fType;
}

// Fills all 14 parameters with one value, then sets both outer types to 0.5 so that the low and
// high bands are bells. The two Q entries, 5 and 8, get the value too, and since Q is looked up at
// 1 - q they move against the other axes.
std::vector<float> AllBells(float value)
{
    std::vector<float> p(14, value);
    p[0] = p[9] = 0.5f;
    return p;
}

// The grid positions that the value 0.5 gives on every axis.
TEST(EqLookup, GridPositionsAtTheCentre)
{
    // The same cells and fractions are expected at each rate, so the warps must place a setting
    // identically whatever rate the table belongs to.
    for (int r = 0; r < kEqRateCount; ++r) {
        const EqCoefficientBlock b = Lookup(Rate(r), AllBells(0.5f));
        struct Axis
        {
            // Both pointers address a pair: entry 0 belongs to the numerator grid and entry 1 to
            // the denominator grid.
            const int32_t* pCells;
            const float* pFractions;
            int32_t iCell;
            float fFraction;
            const char* pName;
        };
        // Expected cells are written as cell times stride, the stride being the product of the
        // node counts of the axes before it. The low mid has 10 frequency and 9 Q nodes, so its
        // gain stride is 90 and the middle of 13 gain nodes is 6 * 90 = 540 with fraction 0.
        const Axis axes[] = {
            {b.lowBellAt.aiCells, b.lowBellAt.afFractions, 3, 0.6818182f, "low bell frequency"},
            {b.lowBellAt.aiCells + 2, b.lowBellAt.afFractions + 2, 6 * 9, 0.0f, "low bell gain"},
            {b.lowMidAt.aiCells, b.lowMidAt.afFractions, 3, 0.6818182f, "low mid frequency"},
            {b.lowMidAt.aiCells + 2, b.lowMidAt.afFractions + 2, 4 * 10, 0.945652f, "low mid Q"},
            {b.lowMidAt.aiCells + 4, b.lowMidAt.afFractions + 4, 6 * 90, 0.0f, "low mid gain"},
            {b.highMidAt.aiCells, b.highMidAt.afFractions, 3, 0.7886019f, "high mid frequency"},
            {b.highMidAt.aiCells + 2, b.highMidAt.afFractions + 2, 4 * 11, 0.945652f, "high mid Q"},
            {b.highMidAt.aiCells + 4, b.highMidAt.afFractions + 4, 6 * 99, 0.0f, "high mid gain"},
            {b.highBellAt.aiCells, b.highBellAt.afFractions, 4, 0.652174f, "high bell frequency"},
            {b.highBellAt.aiCells + 2, b.highBellAt.afFractions + 2, 6 * 12, 0.0f, "high bell gain"}};
        for (const Axis& a : axes)
            for (int set = 0; set < 2; ++set) {
                EXPECT_EQ(a.pCells[set], a.iCell) << a.pName << " set " << set;
                EXPECT_NEAR(a.pFractions[set], a.fFraction, 1e-6f) << a.pName << " set " << set;
            }
    }
}

// Rows a and a + 1 of a row band blended at f, as the published rule reads them.
EqSectionCoeffs RowBlend(const float* t, const EqRowBand& band, int row, float f)
{
    // Zeroed first, because a band may have fewer than four values and the loops fill just those
    // it has.
    EqSectionCoeffs c{};
    for (int j = 0; j < band.iNumValues; ++j) {
        // Rows lie one after another, so stepping on by the number of values per row reaches the
        // same value in the next row. The row passed in must therefore not be the last.
        const float* n = t + band.iNumRows + band.iNumValues * row + j;
        c.afNum[j] = (n[band.iNumValues] - n[0]) * f + n[0];
    }
    for (int j = 0; j < band.iDenValues; ++j) {
        const float* d = t + band.iDenRows + band.iDenValues * row + j;
        c.afDen[j] = (d[band.iDenValues] - d[0]) * f + d[0];
    }
    return c;
}

// The first half reads the cut fields of a lookup on the default parameters, so it relies on those
// defaults selecting the cut for both outer bands. The second half switches the same parameters to
// shelves.
TEST(EqLookup, RowPositionsAtTheCentre)
{
    const float* t = Rate44().afControlTables;
    std::vector<float> p = DefaultParams();
    const EqCoefficientBlock cuts = Lookup(Rate44(), p);
    // Row 3 at 0.6818182 and row 4 at 0.652174 are the places the low and high bell frequency axes
    // also give for a setting of 0.5.
    const EqSectionCoeffs low = RowBlend(t, kEqLowCut, 3, 0.6818182f);
    const EqSectionCoeffs high = RowBlend(t, kEqHighCut, 4, 0.652174f);
    for (int j = 0; j < 4; ++j) {
        // The tolerance is relative to the expected value; the tiny constant keeps it above zero
        // where a numerator is 0.
        EXPECT_NEAR(cuts.lowCut.afNum[j], low.afNum[j], 1e-6f * std::fabs(low.afNum[j]) + 1e-30f);
        EXPECT_NEAR(cuts.highCut.afNum[j], high.afNum[j], 1e-6f * std::fabs(high.afNum[j]));
    }
    for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(cuts.lowCut.afDen[j], low.afDen[j], 1e-6f * std::fabs(low.afDen[j]));
        EXPECT_NEAR(cuts.highCut.afDen[j], high.afDen[j], 1e-6f * std::fabs(high.afDen[j]));
    }
    p[0] = p[9] = 0.0f;
    const EqCoefficientBlock shelves = Lookup(Rate44(), p);
    // Gain 0.5 lands exactly on shelf row 2.
    EXPECT_EQ(shelves.lowShelf.afNum[0], t[25 + 4]);
    // Shelf rows hold two numerator values, so row 2 starts at 25 + 2 * 2 = 29 and its second
    // value is at 30. Exact equality holds because a fraction of 0 adds nothing to the row.
    EXPECT_EQ(shelves.lowShelf.afNum[1], t[25 + 5]);
    // Denominators take one value per row. The five numerator rows fill 25 to 34, so denominators
    // start at 35 and row 2 is at 37.
    EXPECT_EQ(shelves.lowShelf.afDen[0], t[35 + 2]);
    EXPECT_EQ(shelves.highShelf.afNum[0], t[18779 + 4]);
    EXPECT_EQ(shelves.highShelf.afDen[0], t[18789 + 2]);
}

// Value 1 stays in the last cell with a fraction just below 1; Q 1 is position 0.
TEST(EqLookup, EndsOfEveryAxis)
{
    std::vector<float> p = AllBells(1.0f);
    p[5] = p[8] = 0.0f; // Q 0: position 23
    const EqCoefficientBlock top = Lookup(Rate192(), p);
    struct Axis
    {
        int32_t iCell;
        float fFraction;
        int iNodes;
        int iStride;
    };
    // A cell spans a node and the next one, so the last cell is nodes - 2. With 13 nodes and
    // stride 9 that is 11 * 9 = 99. A fraction of exactly 1, or one cell further, would make the
    // blend use a node past the end.
    auto check = [](const int32_t* cells, const float* fractions, int nodes, int stride, const char* name) {
        for (int set = 0; set < 2; ++set) {
            EXPECT_EQ(cells[set], (nodes - 2) * stride) << name;
            EXPECT_GT(fractions[set], 0.99997f) << name;
            EXPECT_LT(fractions[set], 1.0f) << name;
        }
    };
    check(top.lowBellAt.aiCells, top.lowBellAt.afFractions, 9, 1, "low bell frequency");
    check(top.lowBellAt.aiCells + 2, top.lowBellAt.afFractions + 2, 13, 9, "low bell gain");
    check(top.lowMidAt.aiCells + 2, top.lowMidAt.afFractions + 2, 9, 10, "low mid Q at 0");
    check(top.lowMidAt.aiCells + 4, top.lowMidAt.afFractions + 4, 13, 90, "low mid gain");
    check(top.highMidAt.aiCells + 2, top.highMidAt.afFractions + 2, 9, 11, "high mid Q at 0");
    check(top.highBellAt.aiCells, top.highBellAt.afFractions, 12, 1, "high bell frequency");
    // 11.999988 on a 13-node axis.
    EXPECT_NEAR(top.highBellAt.afFractions[2] + 11.0f, 11.999988f, 2e-6f);

    p = AllBells(0.0f);
    p[5] = p[8] = 1.0f; // Q 1: position 0
    const EqCoefficientBlock bottom = Lookup(Rate192(), p);
    // Six entries are three axes times the numerator and denominator sets.
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(bottom.lowMidAt.aiCells[k], 0);
        EXPECT_EQ(bottom.lowMidAt.afFractions[k], 0.0f);
        EXPECT_EQ(bottom.highMidAt.aiCells[k], 0);
    }
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(bottom.lowBellAt.aiCells[k], 0);
}

TEST(EqLookup, ShelvesIgnoreFrequencyAndCutsIgnoreGain)
{
    for (const float type : {0.0f, 1.0f}) {
        std::vector<float> a = DefaultParams(), b = DefaultParams();
        a[0] = b[0] = a[9] = b[9] = type;
        // Shelves are given differing frequencies (entries 1 and 10) and cuts differing gains
        // (entries 2 and 11), the setting each type should disregard.
        if (type == 0.0f) {
            a[1] = a[10] = 0.1f;
            b[1] = b[10] = 0.9f;
        } else {
            a[2] = a[11] = 0.1f;
            b[2] = b[11] = 0.9f;
        }
        const EqCoefficientBlock x = Lookup(Rate192(), a), y = Lookup(Rate192(), b);
        // Comparing the whole block also covers the fields of unselected types, so Lookup must
        // start each block from the same contents.
        EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << "type " << type;
    }
}

TEST(EqLookup, OnlyTheSelectedTypesFieldsChange)
{
    EqCoefficientBlock block;
    // A non-zero fill pattern makes a stray write visible even if it writes zeros, and the copy
    // below keeps the reference bytes.
    std::memset(&block, 0x5a, sizeof block);
    EqCoefficientBlock before = block;
    std::vector<float> p = DefaultParams();
    p[0] = 0.0f; // low shelf
    p[9] = 1.0f; // high cut
    LookupEqCoefficients(Rate192().afControlTables, p.data(), 7, block);
    EXPECT_EQ(block.iFlag, 7);
    EXPECT_EQ(block.fLowType, 0.0f);
    EXPECT_EQ(block.fHighType, 1.0f);
    EXPECT_EQ(std::memcmp(&block.lowBell, &before.lowBell, sizeof block.lowBell), 0);
    EXPECT_EQ(std::memcmp(&block.lowBellAt, &before.lowBellAt, sizeof block.lowBellAt), 0);
    EXPECT_EQ(std::memcmp(&block.lowCut, &before.lowCut, sizeof block.lowCut), 0);
    EXPECT_EQ(std::memcmp(&block.highShelf, &before.highShelf, sizeof block.highShelf), 0);
    EXPECT_EQ(std::memcmp(&block.highBell, &before.highBell, sizeof block.highBell), 0);
    EXPECT_EQ(std::memcmp(&block.highBellAt, &before.highBellAt, sizeof block.highBellAt), 0);
    // Three floats are the part a shelf lookup writes: two numerator values and the first
    // denominator value.
    EXPECT_NE(std::memcmp(&block.lowShelf, &before.lowShelf, sizeof(float) * 3), 0);
    EXPECT_NE(std::memcmp(&block.highCut, &before.highCut, sizeof block.highCut), 0);
    EXPECT_NE(std::memcmp(&block.lowMid, &before.lowMid, sizeof block.lowMid), 0);
    EXPECT_NE(std::memcmp(&block.highMid, &before.highMid, sizeof block.highMid), 0);
    // The unused last denominator entries stay as they were.
    EXPECT_EQ(std::memcmp(&block.lowShelf.afDen[1], &before.lowShelf.afDen[1], sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(&block.lowMid.afDen[3], &before.lowMid.afDen[3], sizeof(float)), 0);
}

// A hand-made table with grids of random values: the lookup's value is the
// multilinear blend of the corners at the cells and fractions it reports, and
// those follow the warps.
TEST(EqLookup, HandMadeGridGivesTheMultilinearValue)
{
    // Starts from a copy of the real table so that the warps stay genuine while the grids alone
    // are overwritten. Neighbouring random values are unrelated, so a wrong corner, stride or
    // fraction changes the result clearly.
    std::vector<float> table(Rate192().afControlTables, Rate192().afControlTables + kEqControlTablesFloats);
    // The fixed seed repeats the same generator sequence on each run, so a failure can be
    // reproduced.
    std::mt19937 random(27);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (const EqGridBand* band : {&kEqLowBell, &kEqLowMid, &kEqHighMid, &kEqHighBell}) {
        // The product of the axis sizes is the node count: the low bell's 9 by 13 nodes make 117,
        // with 468 numerator and 351 denominator values.
        int nodes = 1;
        for (int k = 0; k < band->iAxes; ++k)
            nodes *= band->axes[k].iNodes;
        for (int i = 0; i < 4 * nodes; ++i)
            table[band->iNumGrid + i] = value(random);
        for (int i = 0; i < 3 * nodes; ++i)
            table[band->iDenGrid + i] = value(random);
    }
    std::uniform_real_distribution<float> setting(0.0f, 1.0f);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<float> p(14);
        for (float& v : p)
            v = setting(random);
        // Both types are forced to bell, otherwise the random value could select a shelf or cut
        // and leave the outer bell fields at zero.
        p[0] = p[9] = 0.5f;
        EqCoefficientBlock b{};
        LookupEqCoefficients(table.data(), p.data(), 0, b);

        struct Band
        {
            const EqGridBand* pLayout;
            const EqSectionCoeffs* pCoeffs;
            const int32_t* pCells;
            const float* pFractions;
            float afValues[3];
        };
        // Values follow the axis order frequency, Q, gain, whereas the parameters run frequency,
        // gain, Q; hence p[3], 1 - p[5], p[4]. The trailing 0 of the two-axis bands is padding
        // that the axis loop does not reach.
        const Band bands[] = {
            {&kEqLowBell, &b.lowBell, b.lowBellAt.aiCells, b.lowBellAt.afFractions, {p[1], p[2], 0}},
            {&kEqLowMid, &b.lowMid, b.lowMidAt.aiCells, b.lowMidAt.afFractions, {p[3], 1.0f - p[5], p[4]}},
            {&kEqHighMid, &b.highMid, b.highMidAt.aiCells, b.highMidAt.afFractions, {p[6], 1.0f - p[8], p[7]}},
            {&kEqHighBell, &b.highBell, b.highBellAt.aiCells, b.highBellAt.afFractions, {p[10], p[11], 0}}};
        for (const Band& band : bands) {
            const EqGridBand& g = *band.pLayout;
            for (int set = 0; set < 2; ++set) {
                const int width = set == 0 ? 4 : 3;
                const int grid = set == 0 ? g.iNumGrid : g.iDenGrid;
                int offset = 0;
                for (int k = 0; k < g.iAxes; ++k) {
                    // The coordinate by the warp, in double.
                    const double pos = 23.0 * band.afValues[k];
                    const int i = static_cast<int>(pos);
                    const float* w = table.data() + g.axes[k].iWarp;
                    // The warp is interpolated between two entries and scaled to a node
                    // coordinate. For gain 0.5, pos is 11.5, halfway between w[11] and w[12]; the
                    // result 0.5 times 12 gives node 6.
                    const double c = (g.axes[k].iNodes - 1) * (w[i] + (w[i + 1] - w[i]) * (pos - i));
                    const int32_t cell = band.pCells[2 * k + set];
                    EXPECT_EQ(cell % g.axes[k].iStride, 0);
                    // Cell and fraction are compared as a sum, because a coordinate close to a
                    // node may round to either side of it in float and double: cell 5 with
                    // 0.999999 and cell 6 with 0 are the same place.
                    EXPECT_NEAR(cell / g.axes[k].iStride + band.pFractions[2 * k + set], c, 2e-5);
                    // The cells already include their strides, so their sum is the node index of
                    // the lowest corner.
                    offset += cell;
                }
                for (int e = 0; e < width - set; ++e) {
                    double expected = 0.0;
                    // Each bit of the corner number selects the lower or upper node on one axis,
                    // giving 4 corners for two axes and 8 for three. The weights multiply f or 1 -
                    // f per axis and add up to 1.
                    for (int corner = 0; corner < (1 << g.iAxes); ++corner) {
                        double weight = 1.0;
                        int node = offset;
                        for (int k = 0; k < g.iAxes; ++k) {
                            const bool step = (corner >> k) & 1;
                            const double f = band.pFractions[2 * k + set];
                            weight *= step ? f : 1.0 - f;
                            node += step ? g.axes[k].iStride : 0;
                        }
                        expected += weight * table[grid + width * node + e];
                    }
                    const float got = set == 0 ? band.pCoeffs->afNum[e] : band.pCoeffs->afDen[e];
                    EXPECT_NEAR(got, expected, 2e-6) << "grid " << g.iNumGrid << " set " << set << " value " << e;
                }
            }
        }
    }
}

// Values outside 0..1 and values that are no number stay inside the table:
// below 0 and NaN read as 0, above 1 as 1.
TEST(EqLookup, OutOfRangeValuesReadInsideTheTable)
{
    // A copy on the heap of exactly the table's size, so a stray read shows in ASan.
    const std::vector<float> table(Rate192().afControlTables,
                                   Rate192().afControlTables + kEqControlTablesFloats);
    // The block starts at zero, so fields of unselected types are equal in all results. The
    // comparisons below can then name each field for each type, while those of the selected type
    // carry looked-up values.
    auto lookup = [&table](float value, float type) {
        std::vector<float> p(14, value);
        p[0] = p[9] = type;
        EqCoefficientBlock b{};
        LookupEqCoefficients(table.data(), p.data(), 0, b);
        return b;
    };
    for (const float type : {0.0f, 0.5f, 1.0f}) {
        const EqCoefficientBlock zero = lookup(0.0f, type);
        const EqCoefficientBlock one = lookup(1.0f, type);
        for (const float bad : {-5.0f, kNaN, -kInf}) {
            const EqCoefficientBlock b = lookup(bad, type);
            EXPECT_EQ(std::memcmp(&b.lowShelf, &zero.lowShelf, sizeof b.lowShelf), 0) << bad;
            EXPECT_EQ(std::memcmp(&b.lowBell, &zero.lowBell, sizeof b.lowBell), 0) << bad;
            EXPECT_EQ(std::memcmp(&b.lowCut, &zero.lowCut, sizeof b.lowCut), 0) << bad;
            EXPECT_EQ(std::memcmp(&b.highShelf, &zero.highShelf, sizeof b.highShelf), 0) << bad;
            EXPECT_EQ(std::memcmp(&b.highBell, &zero.highBell, sizeof b.highBell), 0) << bad;
            EXPECT_EQ(std::memcmp(&b.highCut, &zero.highCut, sizeof b.highCut), 0) << bad;
            // The mids read their Q at 1 - q: whatever it gives, every cell is inside.
            for (int k = 0; k < 3; ++k)
                for (int set = 0; set < 2; ++set) {
                    // The mids are not compared with the zero block because NaN differs there: 1 -
                    // NaN is still NaN and reads as position 0, while -5 gives 6, is held at 23
                    // and matches a Q of 0.
                    EXPECT_GE(b.lowMidAt.aiCells[2 * k + set], 0);
                    EXPECT_LE(b.lowMidAt.aiCells[2 * k + set], (kEqLowMid.axes[k].iNodes - 2) * kEqLowMid.axes[k].iStride);
                    EXPECT_GE(b.highMidAt.aiCells[2 * k + set], 0);
                    EXPECT_LE(b.highMidAt.aiCells[2 * k + set], (kEqHighMid.axes[k].iNodes - 2) * kEqHighMid.axes[k].iStride);
                }
            for (int j = 0; j < 4; ++j)
                EXPECT_TRUE(std::isfinite(b.lowMid.afNum[j]) && std::isfinite(b.highMid.afNum[j]));
        }
        const EqCoefficientBlock b = lookup(kInf, type);
        EXPECT_EQ(std::memcmp(&b.lowBell, &one.lowBell, sizeof b.lowBell), 0);
        EXPECT_EQ(std::memcmp(&b.lowCut, &one.lowCut, sizeof b.lowCut), 0);
        EXPECT_EQ(std::memcmp(&b.highShelf, &one.highShelf, sizeof b.highShelf), 0);
        EXPECT_EQ(std::memcmp(&b.highCut, &one.highCut, sizeof b.highCut), 0);
    }
    // A type that is no number is a shelf, and the block says so.
    const EqCoefficientBlock nanType = lookup(0.5f, kNaN);
    // The stored type is judged through SelectEqBandType, not by value, since a stored NaN would
    // compare unequal even to itself.
    EXPECT_EQ(SelectEqBandType(nanType.fLowType), EqBandType::Shelf);
    EXPECT_EQ(SelectEqBandType(nanType.fHighType), EqBandType::Shelf);
    const EqCoefficientBlock shelf = lookup(0.5f, 0.0f);
    EXPECT_EQ(std::memcmp(&nanType.lowShelf, &shelf.lowShelf, sizeof shelf.lowShelf), 0);
    EXPECT_EQ(std::memcmp(&nanType.highShelf, &shelf.highShelf, sizeof shelf.highShelf), 0);
}

TEST(EqLookup, DefaultTableIsThe192kHzTable)
{
    const std::vector<float> p = DefaultParams();
    // Both blocks are zeroed so that the fields neither call writes still match in the bytewise
    // comparison.
    EqCoefficientBlock a{}, b{};
    LookupEqCoefficients(p.data(), 3, a);
    LookupEqCoefficients(Rate192().afControlTables, p.data(), 3, b);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

} // namespace
} // namespace Quorvel
