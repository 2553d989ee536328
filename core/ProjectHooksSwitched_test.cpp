// What the switched-on tree changes in the model's Project roads: with the
// engine's macro map built, replacing the macros tells the Project of each
// macro that went, came or stayed. Without the map the list stays empty.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/testing/CQuorvelTestProject.h"
#include "core/testing/ModelWithEngineFixture.h"
#include "engine/QuorvelEngineConfig.h"

namespace {

class ModelMacroHook : public ModelWithEngineFixture
{
};

MacroRecord Macro(std::int32_t iId)
{
    MacroRecord record;
    record.m_iMacroId = iId;
    return record;
}

TEST_F(ModelMacroHook, ReplacingTheMacrosHandsTheProjectEveryIdBeforeOrAfterOnce)
{
    struct Case
    {
        std::vector<std::int32_t> vBefore, vAfter, vExpected;
    };
    const Case cases[] = {
        {{1, 3}, {2, 3}, {1, 2, 3}},
        {{}, {5}, {5}},
        {{9, 4}, {}, {4, 9}},
        {{}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vExpected.size());
        FakeEffect& model = MakeModel();
        std::vector<MacroRecord> vBefore, vAfter;
        for (std::int32_t i : c.vBefore)
            vBefore.push_back(Macro(i));
        for (std::int32_t i : c.vAfter)
            vAfter.push_back(Macro(i));
        model.ReplaceAllMacros(vBefore);
        CQuorvelTestProject& project = InstallTestProject(model);
        m_Recorder.Clear();

        model.ReplaceAllMacros(vAfter);

        ASSERT_EQ(project.Count("OnMacrosChanged"), 1);
        std::vector<std::int64_t> vExpected;
        if (QuorvelEngineConfig::kParameterMapping)
            vExpected.assign(c.vExpected.begin(), c.vExpected.end());
        EXPECT_EQ(project.Last("OnMacrosChanged").m_vArgs, vExpected);
        EXPECT_EQ(m_Recorder.Changes(), (std::vector<std::uint32_t>{32}));
        DestroyModel();
        m_upEngine.reset();
    }
}

}  // namespace
