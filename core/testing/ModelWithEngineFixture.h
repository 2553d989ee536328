#pragma once
// An engine-backed model on the synthetic circuit model, driven the way the
// effect drives it, with the main queue pumped by the test thread and a test
// clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/CQuorvelModelWithEngine.h"
#include "core/Project.h"
#include "core/QuorvelSnapshotCodec.h"
#include "core/testing/ModelTestSupport.h"
#include "engine/testing/SyntheticModel.h"
#include "platform/QuorvelClock.h"
#include "platform/QuorvelMainQueue.h"

// Routes SetParameterValue through SetParameterBySource and records what it
// would tell the host, as the VST2 effect does.
class FakeEffect : public CQuorvelModelWithEngine
{
public:
    using CQuorvelModelWithEngine::CQuorvelModelWithEngine;
    using CQuorvelModelWithEngine::m_pProject;

    void SetParameterValue(std::int32_t iIndex, std::int32_t iSource, float fValue) override
    {
        ++m_iRoutedCalls;
        SetParameterBySource(iIndex, iSource, fValue);
    }
    void AutomateParameter(std::int32_t iIndex, float fValue) override
    {
        m_vAutomated.emplace_back(iIndex, fValue);
        SetHostSlotValue(iIndex, fValue);  // the host sends it back by its index
    }
    std::int32_t GetHostProgram() const override { return m_iHostProgram; }
    void BeginParameterEdit(std::int32_t iIndex) override { m_vEdits.push_back(iIndex); }
    void EndParameterEdit(std::int32_t iIndex) override { m_vEdits.push_back(-1 - iIndex); }

    std::int32_t m_iRoutedCalls = 0;
    std::vector<std::pair<std::int32_t, float>> m_vAutomated;
    std::vector<std::int32_t> m_vEdits;
    std::int32_t m_iHostProgram = 0;
};

// A snapshot codec for the tests: the host values as the process state's
// parameters; applying writes them back through the source-1 road.
struct TestSnapshotCodec
{
    static void Capture(CQuorvelModel& model, Quorvel::Data::Snapshot::Snapshot& out)
    {
        auto* pDetails = out.mutable_process_state()->mutable_process_details();
        for (std::int32_t i = 0; i < model.GetParameterCount(); ++i) {
            auto* pParameter = pDetails->add_parameters();
            pParameter->set_index(i);
            pParameter->set_value(model.GetParameterValue(i, kSourceHost));
        }
        out.set_preset_uuid(model.GetCurrentPresetUuid());
    }
    static void Apply(CQuorvelModel& model, const Quorvel::Data::Snapshot::Snapshot& snapshot)
    {
        auto& effect = static_cast<CQuorvelModelWithEngine&>(model);
        for (const auto& parameter : snapshot.process_state().process_details().parameters())
            effect.SetParameterBySource(parameter.index(), kSourceUser, parameter.value());
        effect.SetCurrentPresetUuid(snapshot.preset_uuid());
    }
    static void Install()
    {
        GetSnapshotCodec() = QuorvelSnapshotCodec();
        GetSnapshotCodec().m_pCapture = &Capture;
        GetSnapshotCodec().m_pApply = &Apply;
    }
};

class ModelWithEngineFixture : public ::testing::Test
{
protected:
    static constexpr std::int32_t kGain = CQuorvelAmp_Synthetic::kParamGain;
    static constexpr std::int32_t kMode = CQuorvelAmp_Synthetic::kParamMode;
    static constexpr std::int32_t kParameterCount = 4;  // the meter is no model parameter

    void SetUp() override
    {
        CQuorvelMainQueue::EnableManualPump();
        QuorvelClock::SetTestClock(1000);
        m_SavedCodec = GetSnapshotCodec();
        TestSnapshotCodec::Install();
        CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_Synthetic::Create);
    }

    void TearDown() override
    {
        DestroyModel();
        m_upEngine.reset();
        CQuorvelEngine::SetModelHolderFactory(nullptr);
        GetSnapshotCodec() = m_SavedCodec;
        CQuorvelMainQueue::Pump();
        QuorvelClock::ClearTestClock();
        CQuorvelMainQueue::DisableManualPump();
    }

    // The model as the program set-up leaves it: engine attached, parameters
    // sized and named from the engine, programs made, guards released, the
    // main queue's first turn done.
    FakeEffect& MakeModel(PluginFormatSettings settings = PluginFormatSettings(), bool bWithEngine = true,
                          std::int32_t iPrograms = 1)
    {
        m_FormatSettings = settings;
        m_upModel = std::make_unique<FakeEffect>(settings);
        m_upModel->SetNumParameters(kParameterCount);
        if (bWithEngine) {
            m_upEngine = std::make_unique<CQuorvelEngine>(0, &m_FormatSettings, 0);
            m_upEngine->SetChannelCounts(2, 2);
            m_upModel->AttachEngine(m_upEngine.get());
            for (std::int32_t i = 0; i < kParameterCount; ++i) {
                m_upModel->SetParameterName(i, m_upEngine->GetParameterName(i, 1000));
                m_upModel->SetDefaultValue(i, m_upEngine->GetParameterDefault(i));
            }
        }
        m_upModel->SetProgramCount(iPrograms);
        m_upModel->SetCurrentProgram(0);
        CQuorvelMainQueue::Pump();
        m_upModel->SetRestoringState(false);
        m_upModel->SetPresetModifiedTimerSuspended(false);
        m_upModel->CollectRelayedChanges();  // built: the relay opens
        m_upModel->AddObserver(&m_Recorder);
        m_Recorder.Clear();
        return *m_upModel;
    }

    // The model goes first: it holds the engine without owning it.
    void DestroyModel()
    {
        if (m_upModel != nullptr) {
            m_upModel->RemoveObserver(&m_Recorder);
            m_upModel->StopBackgroundWork();
        }
        m_upModel.reset();
    }

    CQuorvelAmp_Synthetic& Circuit()
    {
        return *static_cast<CQuorvelAmp_Synthetic*>(m_upEngine->GetCurrentHolderOrNull()->GetModel());
    }

    static void Advance(std::int64_t iMs)
    {
        QuorvelClock::AdvanceTestClock(iMs);
        CQuorvelMainQueue::Pump();
    }

    QuorvelSnapshotCodec m_SavedCodec;
    PluginFormatSettings m_FormatSettings;
    std::unique_ptr<CQuorvelEngine> m_upEngine;
    std::unique_ptr<FakeEffect> m_upModel;
    MaskRecorder m_Recorder;
};
