#pragma once
// A Project whose every hook answers otherwise than the base and records each
// consult, so a test can show that a road asks its hook and uses the answer.
// InstallTestProject puts one into a model in place of the one it created.

#include <google/protobuf/any.pb.h>
#include <google/protobuf/wrappers.pb.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/CQuorvelModel.h"
#include "core/Project.h"

class CQuorvelTestProject : public Project
{
public:
    // What the hooks answer; a test may change them before the road runs.
    bool m_bHoldsEveryParameter = true;
    std::set<std::int32_t> m_setHeldParameters;  // consulted when not holding every one
    bool m_bRecognisesChunk = true;
    bool m_bReadsChunk = true;
    std::int64_t m_iProjectHookAnswer = 0x5151;
    std::int64_t m_iForwardAnswer = 0x6161;
    std::int32_t m_iParameterValueAnswer = 0x7171;
    std::pair<bool, std::int64_t> m_ClearCollectionAnswer{true, 0x8181};
    std::vector<std::int64_t> m_vIdList{7, 8};
    bool m_bEnabled = false;
    std::string m_sParameterText = "project text";
    bool m_bLockable = false;
    bool m_bHandlesComparison = true;
    bool m_bCompareAnswer = false;
    // The text the created Any values carry ("process" / "snapshot" /
    // "settings" prefixed).
    std::string m_sDataTag = "test project";

    // One consult: the hook's name and what it was given, as words.
    struct Consult
    {
        std::string m_sHook;
        std::vector<std::int64_t> m_vArgs;
        std::string m_sText;  // the unpacked Any text, or the chunk's type name
        const CQuorvelModel* m_pModel = nullptr;  // the model a hook was handed
    };

    std::vector<Consult> Consults() const
    {
        std::lock_guard lock(m_Mutex);
        return m_vConsults;
    }
    std::int32_t Count(const std::string& sHook) const
    {
        std::lock_guard lock(m_Mutex);
        return static_cast<std::int32_t>(std::count_if(
            m_vConsults.begin(), m_vConsults.end(),
            [&](const Consult& consult) { return consult.m_sHook == sHook; }));
    }
    // The last consult of a hook; an empty one when it was never asked.
    Consult Last(const std::string& sHook) const
    {
        std::lock_guard lock(m_Mutex);
        for (auto it = m_vConsults.rbegin(); it != m_vConsults.rend(); ++it) {
            if (it->m_sHook == sHook)
                return *it;
        }
        return {};
    }
    void Clear()
    {
        std::lock_guard lock(m_Mutex);
        m_vConsults.clear();
    }
    // Where GetProgramContext points, and the word the slot loads carry.
    void* ProgramContext() { return &m_iProgramContext; }
    std::int64_t ContextWord()
    {
        return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(ProgramContext()));
    }

    // The text an Any made by this project (or a test) carries; empty when it
    // holds no text.
    static std::string TextOf(const google::protobuf::Any& data)
    {
        google::protobuf::StringValue text;
        return data.UnpackTo(&text) ? text.value() : std::string();
    }
    static std::unique_ptr<google::protobuf::Any> MakeData(const std::string& sText)
    {
        google::protobuf::StringValue text;
        text.set_value(sText);
        auto upAny = std::make_unique<google::protobuf::Any>();
        upAny->PackFrom(text);
        return upAny;
    }

    std::unique_ptr<google::protobuf::Any> CreateProcessStateData(CQuorvelModel* pModel) override
    {
        Record("CreateProcessStateData", {}, {}, pModel);
        return MakeData("process " + m_sDataTag);
    }
    std::unique_ptr<google::protobuf::Any> CreateSnapshotData(CQuorvelModel* pModel) override
    {
        Record("CreateSnapshotData", {}, {}, pModel);
        return MakeData("snapshot " + m_sDataTag);
    }
    bool HoldsParameter(std::int32_t iIndex) override
    {
        Record("HoldsParameter", {iIndex});
        return m_bHoldsEveryParameter || m_setHeldParameters.count(iIndex) != 0;
    }
    void OnMacrosChanged(const std::vector<std::int32_t>& vMacroIds) override
    {
        Record("OnMacrosChanged", std::vector<std::int64_t>(vMacroIds.begin(), vMacroIds.end()));
    }
    void ApplyProcessStateData(CQuorvelModel* pModel, const google::protobuf::Any& data) override
    {
        Record("ApplyProcessStateData", {}, TextOf(data), pModel);
    }
    void ApplySnapshotData(CQuorvelModel* pModel, const google::protobuf::Any& data) override
    {
        Record("ApplySnapshotData", {}, TextOf(data), pModel);
    }
    bool RecognisesStateChunk(const google::protobuf::Message& state, const google::protobuf::Message&,
                              CQuorvelModel* pModel) override
    {
        Record("RecognisesStateChunk", {}, state.GetTypeName(), pModel);
        return m_bRecognisesChunk;
    }
    bool ReadStateChunk(const google::protobuf::Message& state, const google::protobuf::Message&,
                        bool bRecognised) override
    {
        Record("ReadStateChunk", {bRecognised ? 1 : 0}, state.GetTypeName());
        return m_bReadsChunk;
    }
    void OnProcessStateApplied(CQuorvelModel* pModel, const void* pRecord) override
    {
        Record("OnProcessStateApplied", {pRecord != nullptr ? 1 : 0}, {}, pModel);
    }
    void Unused11() override { Record("Unused11"); }
    bool AttachToHub(CQuorvelModelHubBase* pHub) override
    {
        Record("AttachToHub");
        return Project::AttachToHub(pHub);
    }
    void DetachFromHub(CQuorvelModelHubBase* pHub) override
    {
        Record("DetachFromHub");
        Project::DetachFromHub(pHub);
    }
    void OnCurveComputed(std::int64_t iA, std::int64_t iB, CQuorvelEngine*, std::uint8_t uFlag,
                         float fValue) override
    {
        Record("OnCurveComputed", {iA, iB, uFlag, static_cast<std::int64_t>(fValue)});
    }
    void OnCompanionClientEvent() override { Record("OnCompanionClientEvent"); }
    void OnDisplayData(CQuorvelModel* pModel, Quorvel::Interface::OSD::SendDisplayData&) override
    {
        Record("OnDisplayData", {}, {}, pModel);
    }
    std::int64_t ForwardFromModel(CQuorvelModel* pModel, std::int64_t iA, std::int64_t iB, std::int64_t iC,
                                  std::int64_t iD) override
    {
        Record("ForwardFromModel", {iA, iB, iC, iD}, {}, pModel);
        return m_iForwardAnswer;
    }
    void* GetProgramContext() override
    {
        Record("GetProgramContext");
        return &m_iProgramContext;
    }
    std::int64_t ProjectHook(CQuorvelModel* pModel, std::int64_t iA, std::int64_t iB, std::int64_t iC,
                             std::int64_t iD) override
    {
        Record("ProjectHook", {iA, iB, iC, iD}, {}, pModel);
        return m_iProjectHookAnswer;
    }
    void Unused19() override { Record("Unused19"); }
    void Unused20() override { Record("Unused20"); }
    void AfterProjectHook(CQuorvelModel* pModel, std::int64_t iResult) override
    {
        Record("AfterProjectHook", {iResult}, {}, pModel);
    }
    void Unused22() override { Record("Unused22"); }
    void OnSubPluginSlotChanged(CQuorvelModel* pModel, std::int32_t iSlot, std::int64_t iContext) override
    {
        Record("OnSubPluginSlotChanged", {iSlot, iContext}, {}, pModel);
    }
    void OnSampleRateChanged(CQuorvelModel* pModel) override { Record("OnSampleRateChanged", {}, {}, pModel); }
    std::int32_t GetParameterValueHook(CQuorvelModel* pModel, std::int64_t iA, std::int64_t iB,
                                       std::int64_t iC, std::int64_t iD) override
    {
        Record("GetParameterValueHook", {iA, iB, iC, iD}, {}, pModel);
        return m_iParameterValueAnswer;
    }
    std::pair<bool, std::int64_t> ClearCollectionHook(CQuorvelModel* pModel, std::int64_t iA,
                                                      std::int64_t iB, std::int64_t iC,
                                                      std::int64_t iD) override
    {
        Record("ClearCollectionHook", {iA, iB, iC, iD}, {}, pModel);
        return m_ClearCollectionAnswer;
    }
    void OnProgramsCreated(CQuorvelModel* pModel) override { Record("OnProgramsCreated", {}, {}, pModel); }
    std::vector<std::int64_t> GetIdList() override
    {
        Record("GetIdList");
        return m_vIdList;
    }
    bool IsEnabled() override
    {
        Record("IsEnabled");
        return m_bEnabled;
    }
    std::string GetParameterText(CQuorvelModel* pModel, std::int64_t iA, std::int64_t iB) override
    {
        Record("GetParameterText", {iA, iB}, {}, pModel);
        return m_sParameterText;
    }
    bool IsParameterLockableHook(std::int32_t iIndex) override
    {
        Record("IsParameterLockableHook", {iIndex});
        return m_bLockable;
    }
    void Unused32() override { Record("Unused32"); }
    std::unique_ptr<google::protobuf::Any> GetProjectSpecificSettings(CQuorvelModel* pModel) override
    {
        Record("GetProjectSpecificSettings", {}, {}, pModel);
        return MakeData("settings " + m_sDataTag);
    }
    void SetProjectSpecificSettings(CQuorvelModel* pModel, const google::protobuf::Any& data) override
    {
        Record("SetProjectSpecificSettings", {}, TextOf(data), pModel);
    }
    bool HandlesProjectSpecificComparison() override
    {
        Record("HandlesProjectSpecificComparison");
        return m_bHandlesComparison;
    }
    // The text records both sides as "one|other", "-" for a side with none.
    bool CompareProjectSpecificState(const google::protobuf::Any* pOne, const google::protobuf::Any* pOther) override
    {
        const auto side = [](const google::protobuf::Any* pData) { return pData != nullptr ? TextOf(*pData) : "-"; };
        Record("CompareProjectSpecificState", {}, side(pOne) + "|" + side(pOther));
        return m_bCompareAnswer;
    }

private:
    void Record(const char* pHook, std::vector<std::int64_t> vArgs = {}, std::string sText = {},
                const CQuorvelModel* pModel = nullptr)
    {
        std::lock_guard lock(m_Mutex);
        m_vConsults.push_back({pHook, std::move(vArgs), std::move(sText), pModel});
    }

    mutable std::mutex m_Mutex;
    std::vector<Consult> m_vConsults;
    std::int32_t m_iProgramContext = 0;
};

namespace quorvel_testing_detail {
// Reaches the model's own Project: a member pointer named through a derived
// class applies to any model.
struct ProjectAccess : CQuorvelModel
{
    static std::unique_ptr<Project>& Of(CQuorvelModel& model)
    {
        return model.*(&ProjectAccess::m_pProject);
    }
};
}  // namespace quorvel_testing_detail

// Replaces the model's Project with a test one, whose router takes over the
// hub; the old router registration goes with the old Project. Answers the
// installed project, which the model owns.
inline CQuorvelTestProject& InstallTestProject(CQuorvelModel& model)
{
    auto upProject = std::make_unique<CQuorvelTestProject>();
    CQuorvelTestProject& project = *upProject;
    std::unique_ptr<Project>& upSlot = quorvel_testing_detail::ProjectAccess::Of(model);
    if (upSlot != nullptr)
        upSlot->DetachFromHub(nullptr);  // router only; the hub stays in the multiplexer
    upSlot = std::move(upProject);
    project.RegisterRouter(&model);
    return project;
}
