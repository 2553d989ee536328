// The state roads that consult the model's Project, shown with a Project
// that answers otherwise than the base: a snapshot carries the Project's
// snapshot data and hands it back to the snapshot hook; a process state
// carries and hands back the process-state data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/testing/CQuorvelTestProject.h"
#include "core/testing/CQuorvelTestModel.h"
#include "state/CQuorvelModelStateAccess.h"
#include "state/ProcessStateApply.h"
#include "state/ProcessStateCapture.h"
#include "state/records/SnapshotRecord.h"

namespace {

void SetUpModel(CQuorvelModel& model)
{
    model.SetNumParameters(2);
    model.SetProgramCount(1);
    for (int32_t i = 0; i < 2; ++i)
        model.SetParameterName(i, "P" + std::to_string(i));
}

TEST(ProjectStateHooks, ASnapshotCarriesTheSnapshotDataAndGivesItToTheSnapshotHook)
{
    CQuorvelTestModel source;
    SetUpModel(source);
    CQuorvelTestProject& sourceProject = InstallTestProject(source);
    sourceProject.Clear();
    CQuorvelModelStateAccess sourceAccess(source);

    // Through the message form too, as undo entries and state slots keep it.
    const Quorvel::Snapshot snapshot = CopySnapshot(NewSnapshotFromModel(sourceAccess));

    EXPECT_EQ(sourceProject.Count("CreateSnapshotData"), 1);
    EXPECT_EQ(sourceProject.Count("CreateProcessStateData"), 0);  // one hook, the snapshot's
    ASSERT_FALSE(snapshot.IsEmpty());
    ASSERT_TRUE(snapshot.processState->projectSpecific);
    EXPECT_EQ(CQuorvelTestProject::TextOf(*snapshot.processState->projectSpecific), "snapshot test project");

    CQuorvelTestModel target;
    SetUpModel(target);
    CQuorvelTestProject& targetProject = InstallTestProject(target);
    targetProject.Clear();
    CQuorvelModelStateAccess targetAccess(target);
    ApplySnapshot(snapshot, targetAccess);

    EXPECT_EQ(targetProject.Count("ApplySnapshotData"), 1);
    EXPECT_EQ(targetProject.Last("ApplySnapshotData").m_sText, "snapshot test project");
    EXPECT_EQ(targetProject.Count("ApplyProcessStateData"), 0);
    EXPECT_EQ(targetProject.Count("OnProcessStateApplied"), 1);
}

TEST(ProjectStateHooks, AProcessStateCarriesTheProcessDataAndGivesItToTheProcessHook)
{
    CQuorvelTestModel model;
    SetUpModel(model);
    CQuorvelTestProject& project = InstallTestProject(model);
    project.Clear();
    CQuorvelModelStateAccess access(model);

    const std::unique_ptr<ProcessStateRecord> upRecord = NewProcessStateFromModel(access);
    ASSERT_TRUE(upRecord->projectSpecific);
    EXPECT_EQ(CQuorvelTestProject::TextOf(*upRecord->projectSpecific), "process test project");
    EXPECT_EQ(project.Count("CreateSnapshotData"), 0);

    ApplyProcessStateRecord(*upRecord, access);
    EXPECT_EQ(project.Last("ApplyProcessStateData").m_sText, "process test project");
    EXPECT_EQ(project.Count("ApplySnapshotData"), 0);
    EXPECT_EQ(project.Count("OnProcessStateApplied"), 1);
}

TEST(ProjectStateHooks, WithTheBaseProjectASnapshotCarriesNoProjectData)
{
    CQuorvelTestModel model;
    SetUpModel(model);
    CQuorvelModelStateAccess access(model);
    const Quorvel::Snapshot snapshot = NewSnapshotFromModel(access);
    ASSERT_FALSE(snapshot.IsEmpty());
    EXPECT_FALSE(snapshot.processState->projectSpecific);
}

}  // namespace
