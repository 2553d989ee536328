#include "presets/IQuorvelPresetModel.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "presets/testing/FakePresetModel.h"

using QuorvelPresetTest::FakePresetModel;
using Log = std::vector<std::string>;

// A sub-plug-in load that throws must not leave the engine waiting: the
// preset-ready mark comes back up however the load ends.
TEST(EnginePresetReadyHold, TheMarkComesBackUpWhenTheLoadThrows)
{
    FakePresetModel model(4);
    try {
        const EnginePresetReadyHold hold(model, true);
        EXPECT_FALSE(model.presetReady);
        throw std::runtime_error("the load failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(model.presetReady);
    EXPECT_EQ(model.legacyLog, (Log{"ready 0", "ready 1"}));
}

TEST(EnginePresetReadyHold, WithoutHoldingNothingIsTouched)
{
    FakePresetModel model(4);
    { const EnginePresetReadyHold hold(model, false); }
    EXPECT_TRUE(model.legacyLog.empty());
}
