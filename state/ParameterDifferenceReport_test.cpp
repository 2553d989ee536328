#include "state/ParameterDifferenceReport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct FakeParameters {
    std::vector<std::string> names;
    std::vector<std::string> altNames;  // empty text: the single engine's answer
    std::vector<float> row0;
    std::vector<float> row1;

    // The callbacks capture this, so the fake must outlive the source it returns; the tests keep
    // it in a local variable.
    ParameterDifferenceSource Source()
    {
        ParameterDifferenceSource source;
        source.productIdentifier = "Pultavo 1 KRV Mosk Tev Comp";
        // The count comes from names alone, and altNames is indexed without a check, so it needs
        // at least as many entries.
        source.parameterCount = static_cast<std::int32_t>(names.size());
        source.name = [this](std::int32_t i, std::int32_t maxLength) {
            EXPECT_EQ(maxLength, 1000);
            return names[i];
        };
        source.altName = [this](std::int32_t i, std::int32_t maxLength) {
            EXPECT_EQ(maxLength, 100);
            return altNames[i].empty() ? std::string("Not Implemented") : altNames[i];
        };
        source.value = [this](std::int32_t row, std::int32_t i) {
            const auto& values = row == 0 ? row0 : row1;
            return i >= 0 && i < static_cast<std::int32_t>(values.size()) ? values[i] : -1.0f;
        };
        return source;
    }
};

}  // namespace

TEST(ParameterDifferenceReport, NoParametersGiveTheHeaderAlone)
{
    FakeParameters none;
    EXPECT_EQ(ComposeParameterDifferences(none.Source()), std::vector<std::string>{"In plugin : Pultavo 1 KRV Mosk Tev Comp"});
}

TEST(ParameterDifferenceReport, LabelsAndMarkers)
{
    // Attack differs by exactly the tolerance, 0.0001, and is marked because the comparison is
    // strict. Mix differs by about 0.00005 and stays unmarked. Release has a NaN on one side and
    // is marked.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    FakeParameters parameters{
        {"Threshold", "Ratio", "Attack", "Release", "Mix"},
        {"Threshold", "", "Atk", "", ""},
        {0.25f, 0.5f, 0.0f, nan, 0.3f},
        {0.25f, 0.0f, 0.0001f, 0.5f, 0.30005f},
    };
    const std::string marker = kParameterDiffersMarker;
    EXPECT_EQ(ComposeParameterDifferences(parameters.Source()), (std::vector<std::string>{
                                                                    "In plugin : Pultavo 1 KRV Mosk Tev Comp",
                                                                    "Threshold",
                                                                    "Not Implemented (Ratio)" + marker,
                                                                    "Atk (Attack)" + marker,
                                                                    "Not Implemented (Release)" + marker,
                                                                    "Not Implemented (Mix)",
                                                                }));
}
