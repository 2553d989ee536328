/*
 * Pins down how a parameter record is defined, quantised, shown as text, parsed back from text and
 * mapped to other values. Helper functions build the usual records and return them by value, so a
 * test can change its copy without touching another test's. A record goes through DefineParameter
 * first and gets its value points or names afterwards. The table tests then send each row through
 * one function and print the row's input on failure, which tells apart rows that share an
 * assertion.
 */
#include "engine/CQuorvelParameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

// A stepped record starting at 0 with no value points, so tests see the quantised position itself
// rather than a mapped number.
CQuorvelParameter Stepped(int iSteps)
{
    CQuorvelParameter record;
    DefineParameter(record, "sTep", "Stepped", "Step", CQuorvelParameter::kKindStepped, iSteps, 0.0f, true, -1);
    return record;
}

// Five points make a curve of straight pieces with uneven slopes. Position 0.375 lies halfway
// between 0.25 (8.0) and 0.5 (12.0) and so stands for 10.0, a figure the format and parse tables
// both use.
CQuorvelParameter TimeRecord()
{
    CQuorvelParameter record;
    DefineParameter(record, "tIme", "Time", "Time", 0, 100, 0.0f, true, -1);
    record.m_iDecimals = 1;
    record.m_sUnit = "ms";
    AppendParameterValue(record, 0.0f, 0.9f);
    AppendParameterValue(record, 0.25f, 8.0f);
    AppendParameterValue(record, 0.5f, 12.0f);
    AppendParameterValue(record, 0.75f, 20.0f);
    AppendParameterValue(record, 1.0f, 100.0f);
    return record;
}

// Both points carry names and no numbers, so text for this record can only be matched by name.
CQuorvelParameter OffOn()
{
    CQuorvelParameter record;
    DefineParameter(record, "sWit", "Switch", "Sw", CQuorvelParameter::kKindStepped, 2, 0.0f, true, -1);
    AppendParameterValueName(record, "Off", 0.0f);
    AppendParameterValueName(record, "On", 1.0f);
    return record;
}

} // namespace

TEST(CQuorvelParameter, DefaultRecord)
{
    CQuorvelParameter record;
    EXPECT_EQ(record.m_sName, "No Parameter");
    EXPECT_EQ(record.GetId(), PackFourCharId("0000"));
    EXPECT_EQ(record.m_iSteps, 101);
    EXPECT_EQ(record.m_iDecimals, 3);
    EXPECT_TRUE(record.m_bAutomatable);
    EXPECT_EQ(record.m_iOutputFlag, 3);
}

TEST(CQuorvelParameter, DefineSetsFlagsAndQuantisedDefault)
{
    float fBound = -5.0f;
    CQuorvelParameter record;
    // The bound float is attached before the definition, so the test also proves that
    // DefineParameter writes the default through the pointer. The -5 it starts with could not be
    // mistaken for a result.
    record.m_pBoundValue = &fBound;
    const float fStored = DefineParameter(record, "cE02", "_meterGR", "GR", 1, 6, 0.99f, true, 1);
    // Six steps: 0.99 * 6 = 5.94 falls in bin 5, and 5 / 5 gives 1.0. The raw value keeps the 0.99
    // that was passed in.
    EXPECT_FLOAT_EQ(fStored, 1.0f);
    EXPECT_FLOAT_EQ(record.m_fRawValue, 0.99f);
    EXPECT_FLOAT_EQ(fBound, 1.0f);
    EXPECT_TRUE(record.m_bHidden);
    EXPECT_TRUE(record.m_bMeter);
    // The scale is 1 / (steps - 1), here 1 / 5.
    EXPECT_FLOAT_EQ(record.m_fStepScale, 0.2f);
    // The id packs the four characters with the first in the highest byte: 'c' 0x63, 'E' 0x45, '0'
    // 0x30, '2' 0x32.
    EXPECT_EQ(record.GetId(), 0x63453032u);

    // Both flags follow the name, so renaming the record has to work them out again and not leave
    // them set.
    SetParameterName(record, "Ratio");
    EXPECT_FALSE(record.m_bHidden);
    EXPECT_FALSE(record.m_bMeter);

    // With one step the scale divides by zero and becomes infinite. Quantising with it would spoil
    // the value, so the default has to come through unchanged.
    DefineParameter(record, "x", "One", "One", 1, 1, 0.3f, true, -1);
    EXPECT_TRUE(std::isinf(record.m_fStepScale));
    EXPECT_FLOAT_EQ(record.m_fValue, 0.3f) << "one step does not quantise";
}

TEST(CQuorvelParameter, QuantiseTable)
{
    struct Case
    {
        int iKind, iSteps;
        float x, fExpected;
    };
    // The stepped rows fit equal bins, not rounding to the nearest step: the bin is the whole part
    // of x * steps, capped at steps - 1, then divided by steps - 1. With 6 steps 0.16 gives 0.96,
    // bin 0, result 0.0, where rounding 0.16 * 5 would give 0.2. At 1.0 the product is 6 and the
    // cap brings it back to 5. Kind 0 is only clamped to 0 ... 1, and NaN becomes 0.
    const Case aCases[] = {
        {1, 6, 0.6f, 0.6f},
        {1, 6, 1.0f, 1.0f},
        {1, 6, 0.99f, 1.0f},
        {1, 6, 0.16f, 0.0f},
        {1, 2, 0.49f, 0.0f},
        {1, 2, 0.5f, 1.0f},
        {1, 3, 0.5f, 0.5f},
        {1, 2000, 0.5f, 1000.0f / 1999.0f},
        {0, 100, -0.2f, 0.0f},
        {0, 100, 1.7f, 1.0f},
        {0, 100, 0.123f, 0.123f},
        {1, 6, std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {1, 6, std::numeric_limits<float>::infinity(), 1.0f},
        {0, 100, -std::numeric_limits<float>::infinity(), 0.0f},
    };
    for (const Case& c : aCases)
    {
        CQuorvelParameter record;
        DefineParameter(record, "qUan", "Q", "Q", c.iKind, c.iSteps, 0.0f, true, -1);
        EXPECT_FLOAT_EQ(Quantise(record, c.x), c.fExpected)
            << "kind " << c.iKind << " steps " << c.iSteps << " x " << c.x;
    }
}

TEST(CQuorvelParameter, SetValueKeepsRawAndMirrors)
{
    float fBound = 0.0f;
    CQuorvelParameter record = Stepped(6);
    record.m_pBoundValue = &fBound;
    // 0.65 * 6 = 3.9, bin 3, so 3 / 5 = 0.6 is stored and mirrored while the raw value stays 0.65.
    SetValue(record, 0.65f);
    EXPECT_FLOAT_EQ(record.m_fRawValue, 0.65f);
    EXPECT_FLOAT_EQ(record.m_fValue, 0.6f);
    EXPECT_FLOAT_EQ(fBound, 0.6f);
    // A NaN must not survive even in the raw field, since it would compare unequal to everything
    // from then on.
    SetValue(record, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(record.m_fValue, 0.0f);
    EXPECT_FALSE(std::isnan(record.m_fRawValue));
}

// Two writers interleaving SetValue's stores can leave the fields of two
// values; only a whole record on x's step counts as holding it.
TEST(CQuorvelParameter, HoldsStepOnlyWhenWholeAndOnTheStep)
{
    float fBound = 0.0f;
    CQuorvelParameter record = Stepped(6);
    record.m_pBoundValue = &fBound;
    SetValue(record, 0.65f);
    EXPECT_TRUE(HoldsStep(record, 0.65f));
    // 0.61 * 6 = 3.66 is bin 3, like 0.65; 0.85 * 6 = 5.1 is bin 5.
    EXPECT_TRUE(HoldsStep(record, 0.61f)) << "another raw value on the same step";
    EXPECT_FALSE(HoldsStep(record, 0.85f)) << "another step";

    struct Torn
    {
        const char* szWhat;
        float fRaw, fValue, fBound;
    };
    // Each row leaves one field behind from a write of 0.25, whose step is 0.2 (0.25 * 6 = 1.5,
    // bin 1), beside two fields of the 0.65 write. One stale field must be enough to fail the
    // check.
    const Torn aTorn[] = {
        {"raw value of the older write", 0.25f, 0.6f, 0.6f},
        {"quantised value of the older write", 0.65f, 0.2f, 0.6f},
        {"bound mirror of the older write", 0.65f, 0.6f, 0.2f},
    };
    for (const Torn& t : aTorn)
    {
        record.m_fRawValue = t.fRaw;
        record.m_fValue = t.fValue;
        fBound = t.fBound;
        EXPECT_FALSE(HoldsStep(record, 0.65f)) << t.szWhat;
    }
    SetValue(record, std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(HoldsStep(record, 0.0f)) << "a NaN is kept as the step it became";
}

TEST(CQuorvelParameter, FormatTable)
{
    CQuorvelParameter plain;
    DefineParameter(plain, "pLai", "Plain", "Plain", 0, 100, 0.0f, true, -1);
    // Copied while plain has no points, so the points added below belong to this record alone.
    CQuorvelParameter signedKilo = plain;
    signedKilo.m_bShowSign = true;
    signedKilo.m_iDecimals = 2;
    AppendParameterValue(signedKilo, 0.0f, 0.0f);
    AppendParameterValue(signedKilo, 1.0f, 20000.0f);
    signedKilo.m_bKilo = true;
    CQuorvelParameter coarse = TimeRecord();
    // Values above the ceiling lose their decimals. The table checks both sides: 10.0 sits on the
    // ceiling and keeps them, 12 does not.
    coarse.m_fDecimalsCeiling = 10.0f;
    CQuorvelParameter framed = TimeRecord();
    framed.m_sPrefix = "<";
    framed.m_sSuffix = ">";
    // Names at both ends and numbers between them. Halfway between a name and a number the name is
    // shown, whichever side it is on: 0.05 gives "Off" and 0.95 gives "Max".
    CQuorvelParameter mixed;
    DefineParameter(mixed, "mIxd", "Mixed", "Mixed", 0, 100, 0.0f, true, -1);
    AppendParameterValueName(mixed, "Off", 0.0f);
    AppendParameterValue(mixed, 0.1f, 1.0f);
    AppendParameterValue(mixed, 0.9f, 9.0f);
    AppendParameterValueName(mixed, "Max", 1.0f);
    // A lone value point gives no stretch to interpolate over, so the text is empty between prefix
    // and suffix.
    CQuorvelParameter single = plain;
    AppendParameterValue(single, 0.5f, 3.0f);
    single.m_sPrefix = "[";
    single.m_sSuffix = "]";

    struct Case
    {
        const CQuorvelParameter* pRecord;
        float x;
        const char* szExpected;
    };
    const CQuorvelParameter time = TimeRecord();
    const CQuorvelParameter offOn = OffOn();
    // Positions outside 0 ... 1 are clamped first, so 2.0 reads like 1.0. A record without points
    // prints the position itself. The unit "ms" does not appear in the result. In the kilo rows
    // 5000 stays whole, while 15000 is divided by 1000 and gains a "k".
    const Case aCases[] = {
        {&time, 0.5f, "12.0"},
        {&time, 0.375f, "10.0"},
        {&time, 1.0f, "100.0"},
        {&time, 2.0f, "100.0"},
        {&plain, 0.25f, "0.250"},
        {&plain, -1.0f, "0.000"},
        {&signedKilo, 0.25f, "+5000.00"},
        {&signedKilo, 0.75f, "+15.00k"},
        {&coarse, 0.375f, "10.0"},
        {&coarse, 0.5f, "12"},
        {&framed, 0.5f, "<12.0>"},
        {&offOn, 0.0f, "Off"},
        {&offOn, 0.7f, "On"},
        {&mixed, 0.05f, "Off"},
        {&mixed, 0.5f, "5.000"},
        {&mixed, 0.9f, "9.000"},
        {&mixed, 0.95f, "Max"},
        {&single, 0.7f, "[]"},
    };
    for (const Case& c : aCases)
        EXPECT_EQ(FormatParameterValue(*c.pRecord, c.x), c.szExpected) << "x " << c.x;
}

TEST(CQuorvelParameter, NearerOfTwoNamedPoints)
{
    CQuorvelParameter record;
    DefineParameter(record, "nAme", "Names", "Names", 0, 100, 0.0f, true, -1);
    AppendParameterValueName(record, "Low", 0.0f);
    AppendParameterValueName(record, "Mid", 0.5f);
    AppendParameterValueName(record, "High", 1.0f);
    EXPECT_EQ(FormatParameterValue(record, 0.2f), "Low");
    EXPECT_EQ(FormatParameterValue(record, 0.25f), "Low") << "a tie keeps the lower point";
    EXPECT_EQ(FormatParameterValue(record, 0.3f), "Mid");
    EXPECT_EQ(FormatParameterValue(record, 0.8f), "High");
}

TEST(CQuorvelParameter, ParseTable)
{
    const CQuorvelParameter time = TimeRecord();
    const CQuorvelParameter offOn = OffOn();
    CQuorvelParameter plain;
    DefineParameter(plain, "pLai", "Plain", "Plain", 0, 100, 0.0f, true, -1);
    // Values fall as the position rises, so the parser has to search a descending curve and pick
    // the right end: 5 is above the highest value and gives position 0, -50 gives 1.
    CQuorvelParameter falling;
    DefineParameter(falling, "fAll", "Falling", "Falling", 0, 100, 0.0f, true, -1);
    AppendParameterValue(falling, 0.0f, 0.0f);
    AppendParameterValue(falling, 0.5f, -10.0f);
    AppendParameterValue(falling, 1.0f, -40.0f);
    // "10.01k" is 10010, and (10010 - 20) / (20000 - 20) = 0.5.
    CQuorvelParameter kilo;
    DefineParameter(kilo, "kIlo", "Freq", "Freq", 0, 100, 0.0f, true, -1);
    AppendParameterValue(kilo, 0.0f, 20.0f);
    AppendParameterValue(kilo, 1.0f, 20000.0f);

    struct Case
    {
        const CQuorvelParameter* pRecord;
        const char* szText;
        bool bFound;
        float fExpected;
    };
    // Names match without regard to case, over the shorter of the two lengths: "Onward" matches
    // "On". "O" agrees with both "Off" and "On", and the shorter name wins.
    const Case aCases[] = {
        {&time, "12", true, 0.5f},
        {&time, "10", true, 0.375f},
        {&time, "10,0", true, 0.375f},
        {&time, "10.0 ms", true, 0.375f},
        {&time, "0.5", true, 0.0f},     // below the lowest value: the end point
        {&time, "500", true, 1.0f},     // above the highest
        {&time, "abc", false, 0.0f},
        {&offOn, "off", true, 0.0f},
        {&offOn, "OFF", true, 0.0f},
        {&offOn, "Onward", true, 1.0f},
        {&offOn, "O", true, 1.0f},
        {&offOn, "x", false, 0.0f},
        {&plain, "0.25", true, 0.25f},
        {&plain, "7", true, 1.0f},
        {&plain, "-3", true, 0.0f},
        {&plain, "", false, 0.0f},
        {&falling, "-10", true, 0.5f},
        {&falling, "-25", true, 0.75f},
        {&falling, "5", true, 0.0f},
        {&falling, "-50", true, 1.0f},
        {&kilo, "10.01k", true, 0.5f},
    };
    for (const Case& c : aCases)
    {
        // -7 lies outside the 0 ... 1 a successful parse returns, so a failed parse that wrote
        // anything would show.
        float fOut = -7.0f;
        EXPECT_EQ(ParseParameterText(*c.pRecord, c.szText, fOut), c.bFound) << '"' << c.szText << '"';
        if (c.bFound)
            EXPECT_NEAR(fOut, c.fExpected, 1e-5f) << '"' << c.szText << '"';
        else
            EXPECT_EQ(fOut, -7.0f) << "out untouched for \"" << c.szText << '"';
    }
}

TEST(CQuorvelParameter, NameFollowedByNumberAndWord)
{
    CQuorvelParameter record;
    DefineParameter(record, "mIxd", "Mixed", "Mixed", 0, 100, 0.0f, true, -1);
    AppendParameterValueName(record, "Off", 0.0f);
    AppendParameterValue(record, 0.5f, 1.0f);
    AppendParameterValue(record, 1.0f, 2.0f);
    float fOut = -1.0f;
    // An empty text agrees with every name over zero characters: the shortest wins.
    EXPECT_TRUE(ParseParameterText(record, "", fOut));
    EXPECT_FLOAT_EQ(fOut, 0.0f);
    // Numbers are looked up between the numeric points only: 1.5 is halfway from 1.0 at 0.5 to 2.0
    // at 1.0, hence 0.75.
    EXPECT_TRUE(ParseParameterText(record, "1.5", fOut));
    EXPECT_FLOAT_EQ(fOut, 0.75f);
}

TEST(CQuorvelParameter, ValueMapping)
{
    CQuorvelParameter record;
    DefineParameter(record, "mAp0", "Map", "Map", 0, 100, 0.0f, true, -1);
    EXPECT_FLOAT_EQ(NormalisedToMappedValue(record, 0.5f), 0.0f) << "no mapping";
    // The default index means no mapping; 0 switches it on. Positions and values are parallel
    // lists and need equal lengths.
    record.m_iMapping = 0;
    record.m_vMappingPositions = {0.0f, 0.5f, 1.0f};
    record.m_vMappingValues = {100.0f, 50.0f, 0.0f};
    EXPECT_FLOAT_EQ(NormalisedToMappedValue(record, 0.25f), 75.0f);
    EXPECT_FLOAT_EQ(NormalisedToMappedValue(record, -1.0f), 100.0f);
    EXPECT_FLOAT_EQ(NormalisedToMappedValue(record, 2.0f), 0.0f);
    // The values fall from 100 to 0, so 25 is found halfway between 50 and 0, at 0.75. Inputs past
    // either end give that end's position.
    EXPECT_FLOAT_EQ(MappedToNormalisedValue(record, 25.0f), 0.75f);
    EXPECT_FLOAT_EQ(MappedToNormalisedValue(record, 200.0f), 0.0f);
    EXPECT_FLOAT_EQ(MappedToNormalisedValue(record, -5.0f), 1.0f);

    CQuorvelParameter stepped = Stepped(3);
    stepped.m_iMapping = 0;
    stepped.m_vMappingPositions = {0.0f, 0.5f, 1.0f};
    stepped.m_vMappingValues = {1.0f, 2.0f, 4.0f};
    // 0.6 * 3 = 1.8 is bin 1, position 0.5, so the value is read from the middle point and not
    // interpolated towards 4.
    EXPECT_FLOAT_EQ(NormalisedToMappedValue(stepped, 0.6f), 2.0f);
    // 2.5 lies a quarter of the way from 2 to 4, at position 0.625; 0.625 * 3 = 1.875 is bin 1, so
    // the answer is 0.5.
    EXPECT_FLOAT_EQ(MappedToNormalisedValue(stepped, 2.5f), 0.5f) << "quantised back onto a step";
}

// "k" after a number multiplies by 1000, unless what follows is the record's
// own unit: typed into a kHz record, "5 kHz" is 5.
TEST(CQuorvelParameter, KiloSuffixAndUnits)
{
    CQuorvelParameter hertz;
    DefineParameter(hertz, "pLai", "Freq", "Freq", 0, 100, 0.0f, true, -1);
    AppendParameterValue(hertz, 0.0f, 0.0f);
    AppendParameterValue(hertz, 1.0f, 20000.0f);
    hertz.m_sUnit = "Hz";
    // All three records keep the range 0 ... 20000 and differ only in the unit text, so any
    // difference in the results comes from how the suffix is read.
    CQuorvelParameter kilohertz = hertz;
    kilohertz.m_sUnit = "kHz";
    CQuorvelParameter bare = hertz;
    bare.m_sUnit.clear();
    struct Case
    {
        const CQuorvelParameter* pRecord;
        const char* szText;
        float fExpected;
    };
    // "5 kHzz" is not the record's unit, so its "k" still multiplies: 5000 / 20000 = 0.25. Case
    // and a trailing space do not stop the unit from matching, as "5khz " shows.
    for (const Case& c : {Case{&hertz, "5 kHz", 0.25f}, Case{&hertz, "5kHz", 0.25f}, Case{&hertz, "5k", 0.25f},
                          Case{&hertz, "5 k", 0.25f}, Case{&hertz, "5 Hz", 5.0f / 20000.0f},
                          Case{&kilohertz, "5 kHz", 5.0f / 20000.0f}, Case{&kilohertz, "5khz ", 5.0f / 20000.0f},
                          Case{&kilohertz, "5k", 0.25f}, Case{&kilohertz, "5 kHzz", 0.25f},
                          Case{&bare, "5 kHz", 0.25f}, Case{&bare, "5", 5.0f / 20000.0f}})
    {
        float fOut = -1.0f;
        EXPECT_TRUE(ParseParameterText(*c.pRecord, c.szText, fOut)) << c.szText << " " << c.pRecord->m_sUnit;
        EXPECT_FLOAT_EQ(fOut, c.fExpected) << c.szText << " " << c.pRecord->m_sUnit;
    }
}
