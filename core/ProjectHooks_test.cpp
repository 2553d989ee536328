// The model's roads that consult a Project hook: each asks it and uses its
// answer, shown with a Project that answers otherwise than the base.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/testing/CQuorvelTestProject.h"
#include "core/testing/ModelWithEngineFixture.h"

namespace {

class ModelProjectHooks : public ModelWithEngineFixture
{
protected:
    CQuorvelTestProject& Install(FakeEffect& model)
    {
        CQuorvelTestProject& project = InstallTestProject(model);
        project.Clear();
        return project;
    }
};

TEST_F(ModelProjectHooks, ForwardProjectHookHandsTheFirstHooksAnswerToTheSecond)
{
    FakeEffect& model = MakeModel();
    CQuorvelTestProject& project = Install(model);

    model.ForwardProjectHook(1, 2, 3, 4);

    const auto vConsults = project.Consults();
    ASSERT_EQ(vConsults.size(), 2u);
    EXPECT_EQ(vConsults[0].m_sHook, "ProjectHook");
    EXPECT_EQ(vConsults[0].m_vArgs, (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(vConsults[1].m_sHook, "AfterProjectHook");
    EXPECT_EQ(vConsults[1].m_vArgs, (std::vector<std::int64_t>{project.m_iProjectHookAnswer}));
}

// Queries whose answer the Project decides before the engine is asked.
TEST_F(ModelProjectHooks, QueriesTakeTheProjectsAnswer)
{
    FakeEffect& model = MakeModel();
    CQuorvelTestProject& project = Install(model);

    EXPECT_EQ(model.GetControllerParameterName(kGain, 64), "project text");
    EXPECT_EQ(project.Last("GetParameterText").m_vArgs, (std::vector<std::int64_t>{kGain, 64}));

    ASSERT_TRUE(m_upEngine->IsParameterAutomatable(kGain));
    EXPECT_FALSE(model.IsParameterLockable(kGain));
    EXPECT_EQ(project.Count("IsParameterLockableHook"), 1);

    EXPECT_EQ(model.GetProjectParameterValue(kGain, 5, 6, 7), project.m_iParameterValueAnswer);

    model.SetSubSystemCollection(3);
    EXPECT_TRUE(model.ClearSubSystemCollection(1, 2, 3, 4));
    EXPECT_EQ(model.GetSubSystemCollection(), 3);  // the Project handled it
    project.m_ClearCollectionAnswer = {false, 0};
    EXPECT_FALSE(model.ClearSubSystemCollection());
    EXPECT_EQ(model.GetSubSystemCollection(), 0);
}

}  // namespace
