// When the instance is complete its hub joins the multiplexer through the
// Project's AttachToHub, so a Project of a module decides how it joins.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/HubMux.h"
#include "core/Project.h"
#include "core/testing/CQuorvelTestProject.h"
#include "core/testing/ModelWithEngineFixture.h"

namespace {

bool Listed(std::int32_t iId)
{
    const std::vector<std::int32_t> vIds = ListedHubIds();
    return std::find(vIds.begin(), vIds.end(), iId) != vIds.end();
}

// A Project that keeps its hub out of the multiplexer and counts the asks.
class SolitaryProject : public Project
{
public:
    bool AttachToHub(CQuorvelModelHubBase* pHub) override
    {
        m_vHubs.push_back(pHub);
        return false;
    }
    std::vector<CQuorvelModelHubBase*> m_vHubs;
};

class ProjectAttach : public ModelWithEngineFixture
{
};

TEST_F(ProjectAttach, TheHubJoinsThroughTheProjectsHook)
{
    FakeEffect& model = MakeModel(PluginFormatSettings(), false);
    auto upProject = std::make_unique<SolitaryProject>();
    SolitaryProject& project = *upProject;
    std::unique_ptr<Project>& upSlot = quorvel_testing_detail::ProjectAccess::Of(model);
    upSlot->DetachFromHub(nullptr);
    upSlot = std::move(upProject);

    model.JoinHubMux();
    ASSERT_EQ(project.m_vHubs.size(), 1u);
    EXPECT_EQ(project.m_vHubs[0], static_cast<CQuorvelModelHubBase*>(&model));
    EXPECT_FALSE(Listed(model.GetHubId()));
}

// The base Project lists the hub and keeps the router the model registered
// while it was built: one registration, in its place among the handlers.
TEST_F(ProjectAttach, TheBaseHookListsTheHubAndKeepsTheRouter)
{
    FakeEffect& model = MakeModel(PluginFormatSettings(), false);
    const HubRegistration* pRouter = model.GetProject()->GetRouterRegistration();
    ASSERT_NE(pRouter, nullptr);
    EXPECT_FALSE(Listed(model.GetHubId()));

    model.JoinHubMux();
    EXPECT_TRUE(Listed(model.GetHubId()));
    EXPECT_EQ(model.GetProject()->GetRouterRegistration(), pRouter);

    // A Project whose router was detached gets one again.
    model.GetProject()->DetachFromHub(&model);
    ASSERT_EQ(model.GetProject()->GetRouterRegistration(), nullptr);
    EXPECT_FALSE(Listed(model.GetHubId()));
    EXPECT_TRUE(model.GetProject()->AttachToHub(&model));
    EXPECT_NE(model.GetProject()->GetRouterRegistration(), nullptr);
    EXPECT_TRUE(Listed(model.GetHubId()));
}

}  // namespace
