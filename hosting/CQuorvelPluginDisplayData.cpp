// The display curve of a hosted plug-in: from its display table, from a hosted
// module of ours, or measured on the display-data worker by its curve model.

#include <algorithm>
#include <memory>
#include <vector>

#include "Quorvel.Interface.OSD.pb.h"
#include "core/QuorvelCoreGlobals.h"
#include "hosting/CQuorvelPlugin.h"
#include "hosting/CQuorvelPluginCurve.h"
#include "hosting/DisplayTable.h"
#include "platform/CQuorvelOS.h"
#include "state/BinaryStreamReader.h"

namespace {

// The map types that have a curve model; CalculateDisplayData turns others away before it pays for
// a clone.
constexpr int32_t kFilterType = 2;
constexpr int32_t kShapeType = 4;
constexpr int32_t kEqualizerType = 5;
constexpr int32_t kCompressorType = 6;

// The DisplayData folder path of a file, or empty when the name could leave it.
std::string DisplayDataPath(const std::string& sPrefix, const std::string& sName)
{
    // Callers treat the empty path like a missing file.
    if (!DisplayData::IsPlainFileName(sName))
        return {};
    CQuorvelOS os;
    return os.GetFirstFolder(kPluginKindQSX) + "/DisplayData/" + sPrefix + "_" + sName + ".dat";
}

}  // namespace

// Answers at once from the table or the hosted module, or queues a measurement. A queued request
// returns false with *pPosted true, leaves pOut alone and delivers its curve to the responder as a
// message.
bool CQuorvelPlugin::CalculateDisplayData(float* pOut, const float* pIn, int iCount, int iMode,
                                          const float* pParameterValues, float* pMakeupRatio, bool* pPosted)
{
    // Cleared before the first return, so a refused request cannot leave a stale true.
    if (pPosted != nullptr)
        *pPosted = false;
    if (pOut == nullptr || pIn == nullptr || iCount < 1 || iCount > DisplayData::kMaxCurveCount)
        return false;
    // Two points never go to the curve model, even when the page table asks for estimates: the
    // compressor model refuses that count.
    if (iCount == 2) {
        if (HasDisplayTable())
            return CalculateDisplayDataFromTable(pOut, pIn, iCount, iMode, pParameterValues);
        return CalculateNativeDisplayData(pOut, pIn, 2, iMode, pParameterValues, pMakeupRatio);
    }
    if (m_bRecognised) {
        if (HasDisplayTable())
            return CalculateDisplayDataFromTable(pOut, pIn, iCount, iMode, pParameterValues);
        // std::copy may not write to the start of its own source range, so an in-place call is
        // left as it is. The false below says that these are inputs, not a curve.
        if (pOut != pIn)
            std::copy(pIn, pIn + iCount, pOut);
        return false;
    }
    if (!m_PageTable.estimate_display_curves)
        return CalculateNativeDisplayData(pOut, pIn, iCount, iMode, pParameterValues, pMakeupRatio);

    if (!m_pCurveModel) {
        // A clone does not estimate, or it would need a further clone for a model of its own.
        const int32_t type = m_PageTable.map_type;
        if ((type != kFilterType && type != kShapeType && type != kEqualizerType && type != kCompressorType) ||
            m_bIsClone)
            return false;
        std::unique_ptr<CQuorvelPlugin> clone = Clone();
        if (clone) {
            clone->m_bIsClone = true;
            // The model is sized by the mapped parameters; the values gathered below must keep the
            // same count.
            auto model = CreateCurveModel(clone, m_sPath, m_PageTable, static_cast<int>(m_vMappedParameters.size()));
            if (!model || !model->IsLoaded())
                return false;  // the clone goes with the model; the next request tries again
            m_pCurveModel = std::move(model);
        }
        StartWorkerThread(&DisplayDataWorker());
        if (!m_pCurveModel)
            return false;
    }

    // The job keeps this pointer, so the responder must outlive it.
    IPluginResponder* target = m_pTarget.load();
    if (target == nullptr)
        return false;
    const int32_t position = target->FindSubPluginSlot(m_iId);
    // The job can run after this call has returned, so it gets copies instead of the caller's
    // pointers.
    std::vector<float> input(pIn, pIn + iCount);
    // The model sets every mapped parameter: without values from the caller
    // it measures at the current ones.
    const size_t mapped = m_vMappedParameters.size();
    std::vector<float> parameters(mapped);
    for (size_t i = 0; i < mapped; ++i)
        parameters[i] = pParameterValues != nullptr ? pParameterValues[i] : GetParameter(static_cast<int>(i));
    const float makeup = m_PageTable.auto_makeup;
    // This object owns the model and posts the job under its own address; destroying it drops its
    // waiting jobs and waits for a running one, which keeps the raw pointer valid.
    CQuorvelPluginCurve* model = m_pCurveModel.get();
    WorkerJob job(std::function<void()>([target, model, input = std::move(input), iCount, iMode,
                                         parameters = std::move(parameters), position, makeup] {
        auto message = std::make_unique<Quorvel::Interface::OSD::SendDisplayData>();
        message->mutable_values()->Resize(iCount, 0.0f);
        message->set_sub_plugin_index(position);
        message->set_makeup_ratio(makeup);
        message->set_estimate_display_curves(true);
        message->set_project_specific_handler_applied(false);
        // The curve is written straight into the message, already sized to iCount. A refused
        // measurement is posted too, marked as not valid.
        message->set_valid_display_data(model->ComputeCurve(message->mutable_values()->mutable_data(), input.data(),
                                                            iCount, iMode,
                                                            parameters.empty() ? nullptr : parameters.data()));
        target->PostOwnedHubMessage(std::move(message));
    }));
    // Posting with true replaces a request of this plug-in that is still waiting, so only the
    // newest is measured.
    PostWorkerJob(&DisplayDataWorker(), std::move(job), this, true);
    if (pPosted != nullptr)
        *pPosted = true;
    return false;
}

bool CQuorvelPlugin::CalculateDisplayDataFromTable(float* pOut, const float* pIn, int iCount, int,
                                                   const float* pParameterValues)
{
    const bool threshold = m_PageTable.external_threshold != 0.0f;  // a NaN counts as set
    // Read once, so the same g is added and taken off even if another thread changes it in
    // between. With g = 20, input 0 is looked up at 20, and a result of 13.4 becomes -6.6.
    const float g = m_fThresholdOffset.load(std::memory_order_relaxed);
    if (pOut != pIn && iCount > 0) {
        for (int i = 0; i < iCount; ++i)
            pOut[i] = threshold ? pIn[i] + g : pIn[i];
    }
    float parameters[DisplayData::kMaxParameters] = {};
    // Guards against a negative count as well as one beyond the array; slots that are not filled
    // stay 0.
    const int n = std::clamp(GetParameterCount(), 0, DisplayData::kMaxParameters);
    for (int i = 0; i < n; ++i)
        parameters[i] = pParameterValues != nullptr ? pParameterValues[i] : GetParameter(i);
    if (HasDisplayTable())
        DisplayData::InterpolateDisplayTable(pOut, iCount, parameters, m_apDisplayTables[0].get(),
                                             m_DisplayTableWords);
    else
        std::fill(pOut, pOut + std::max(iCount, 0), 0.0f);
    if (threshold) {
        for (int i = 0; i < iCount; ++i)
            pOut[i] -= g;
    }
    return true;
}

void CQuorvelPlugin::LoadDisplayTable(const std::string& sName, int32_t iMapType)
{
    const char* prefix = iMapType == kCompressorType ? "DisplayComp" : iMapType == kShapeType ? "DisplayShape" : nullptr;
    if (prefix == nullptr)
        return;
    const std::string path = DisplayDataPath(prefix, sName);
    CQuorvelOS os;
    if (path.empty() || !os.provider->PathExists(path))
        return;
    // From here the old table is gone: a file that exists but cannot be read or parsed leaves
    // none, while a missing one has changed nothing.
    m_apDisplayTables[0].reset();
    m_DisplayTableWords = 0;
    std::string bytes;
    if (!DisplayData::ReadWholeFile(path, &bytes))
        return;
    m_apDisplayTables[0] = DisplayData::ParseTableFile(bytes, &m_DisplayTableWords);
}

void CQuorvelPlugin::LoadParameterValueNames(const std::string& sName)
{
    const std::string path = DisplayDataPath("ParamValues", sName);
    CQuorvelOS os;
    std::string bytes;
    // Unlike the table, the current names survive a file that exists but cannot be read.
    if (path.empty() || !os.provider->PathExists(path) || !DisplayData::ReadWholeFile(path, &bytes))
        return;
    std::vector<std::vector<std::string>> names;
    // A file that fails its checks leaves no names.
    if (!DisplayData::ParseValueNames(*m_pReadBuffer, bytes, &names))
        names.clear();
    m_vValueNames = std::move(names);
}
