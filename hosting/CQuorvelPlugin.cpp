#include "hosting/CQuorvelPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "core/CQuorvelVersion.h"
#include "core/QuorvelCoreGlobals.h"
#include "hosting/CQuorvelPluginCurve.h"
#include "hosting/CQuorvelPluginMux.h"
#include "hosting/CQuorvelPluginVST2.h"
#include "hosting/CQuorvelPluginVST3.h"
#include "state/BinaryStreamReader.h"

CQuorvelPlugin::CQuorvelPlugin(int iId, IPluginResponder* pTarget)
    : m_pReadBuffer(std::make_unique<BinaryStreamReader>()), m_iId(iId), m_pTarget(pTarget)
{
}

CQuorvelPlugin::~CQuorvelPlugin()
{
    if (m_pCurveModel) {
        // No job may run on the model once it is gone: drop the waiting ones,
        // wait for the running one.
        CancelWorkerJobs(&DisplayDataWorker(), this);
        m_pCurveModel.reset();
    }
    RetireDryDelay(m_pDryDelay.exchange(nullptr));
}

std::unique_ptr<CQuorvelPlugin> CQuorvelPlugin::CreatePlugin(const std::string& sPath, int iId,
                                                             CQuorvelPluginMux* pMux, IPluginResponder* pTarget)
{
    if (sPath.find(".vst3") != std::string::npos)
        return std::make_unique<CQuorvelPluginVST3>(iId, pMux, pTarget);
    return std::make_unique<CQuorvelPluginVST2>(iId, pMux, pTarget);
}

std::unique_lock<std::mutex> CQuorvelPlugin::LockPluginPath(const std::string& sPath)
{
    static std::mutex registryMutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> registry;
    std::mutex* pathMutex = nullptr;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        auto& entry = registry[sPath];
        if (!entry)
            entry = std::make_unique<std::mutex>();
        pathMutex = entry.get();
    }
    return std::unique_lock<std::mutex>(*pathMutex);
}

int CQuorvelPlugin::LoadWithPagetable(const std::string& sPath, int iSampleRate, bool bSkipSetup, int iBlockSize,
                                      const CQuorvelPluginPagetable* pPageTable)
{
    auto lock = LockPluginPath(sPath);
    if (pPageTable == nullptr)
        return 7;
    m_PageTable = *pPageTable;
    m_vMappedParameters = pPageTable->parameters;
    m_sPath = sPath;
    return Load(sPath, iSampleRate, bSkipSetup, iBlockSize, pPageTable);
}

bool CQuorvelPlugin::IsThresholdParameter(int iIndex) const
{
    // A NaN counts as set.
    if (m_PageTable.external_threshold == 0.0f)
        return false;
    if (iIndex < 0 || iIndex >= static_cast<int>(m_vMappedParameters.size()))
        return false;
    return m_vMappedParameters[static_cast<size_t>(iIndex)].is_virtual;
}

int32_t CQuorvelPlugin::SendMessageToTarget(const void* pData, int32_t iSize)
{
    IPluginResponder* target = m_pTarget.load();
    if (target == nullptr || iSize <= 0)
        return -1;
    return target->PostSubPluginMessage(m_iId, pData, iSize);
}

int32_t CQuorvelPlugin::GetHostFormatType()
{
    return m_pTarget.load() != nullptr ? Quorvel::GetPluginFormatType() : -1;
}

void CQuorvelPlugin::NotifyParameterAutomated(int iIndex, float fValue)
{
    if (IPluginResponder* target = m_pTarget.load())
        target->ForwardSubPluginValueChange(m_iId, iIndex, fValue);
}

void CQuorvelPlugin::SetThresholdValue(float fValue)
{
    const float g = 80.0f * fValue - 40.0f;
    m_fThresholdValue.store(fValue, std::memory_order_relaxed);
    m_fThresholdOffset.store(g, std::memory_order_relaxed);
    m_fNegatedThresholdOffset.store(-g, std::memory_order_relaxed);
    m_fInputGainTarget.store(std::pow(10.0f, 0.05f * g), std::memory_order_relaxed);
    m_fOutputGainTarget.store(std::pow(10.0f, 0.05f * -g), std::memory_order_relaxed);
}

std::string CQuorvelPlugin::ThresholdText(float fDb)
{
    std::ostringstream text;
    text << fDb;
    return text.str();
}

float CQuorvelPlugin::ParseThresholdText(const std::string& sText)
{
    const double x = std::atof(sText.c_str());
    if (x > 40.0)
        return 0.0f;
    if (x < -40.0)
        return 1.0f;
    return static_cast<float>((x + 40.0) / -80.0 + 1.0);
}

void CQuorvelPlugin::RebuildDryDelay()
{
    if (m_bIsClone || m_PageTable.map_type != kCompressorMapType)
        return;
    auto set = std::make_unique<DryDelaySet>();
    set->latency = std::max(0, GetLatency());
    const int channels = std::max(GetNumInputs(), GetNumOutputs());
    set->channels.resize(static_cast<size_t>(std::max(0, channels)));
    for (DryDelayChannel& channel : set->channels) {
        channel.length = set->latency + kDryDelayBlock;
        channel.storage = std::make_unique<float[]>(static_cast<size_t>(channel.length) + 8);
        std::fill_n(channel.storage.get(), channel.length + 8, 0.0f);
        auto address = reinterpret_cast<std::uintptr_t>(channel.storage.get());
        channel.ring = channel.storage.get() + ((32 - address % 32) % 32) / sizeof(float);
        channel.active = true;
    }
    RetireDryDelay(m_pDryDelay.exchange(set.release()));
}

void CQuorvelPlugin::RetireDryDelay(DryDelaySet* pSet)
{
    while (m_iDryDelayUsers.load() > 0) {
    }
    delete pSet;
}

namespace {

// Copies `count` samples into the ring from `position`, wrapping at its end.
void RingWrite(float* ring, int length, int position, const float* source, int count)
{
    const int first = std::min(count, length - position);
    std::memcpy(ring + position, source, sizeof(float) * static_cast<size_t>(first));
    std::memcpy(ring, source + first, sizeof(float) * static_cast<size_t>(count - first));
}

void RingRead(const float* ring, int length, int position, float* target, int count)
{
    const int first = std::min(count, length - position);
    std::memcpy(target, ring + position, sizeof(float) * static_cast<size_t>(first));
    std::memcpy(target + first, ring, sizeof(float) * static_cast<size_t>(count - first));
}

int Wrap(int position, int length)
{
    const int r = position % length;
    return r < 0 ? r + length : r;
}

}  // namespace

void CQuorvelPlugin::ProcessDryDelay(float** ppInputs, int iFrames, float** ppDryOutputs)
{
    struct UserHold {
        std::atomic<int>& users;
        explicit UserHold(std::atomic<int>& u) : users(u) { users.fetch_add(1); }
        ~UserHold() { users.fetch_sub(1); }
    } hold(m_iDryDelayUsers);

    const int inputs = GetNumInputs();
    const int outputs = GetNumOutputs();
    const int shared = std::min(inputs, outputs);
    if (iFrames <= 0)
        return;
    DryDelaySet* set = m_pDryDelay.load();
    if (set == nullptr || static_cast<int>(set->channels.size()) != std::max(inputs, outputs)) {
        for (int j = 0; j < shared; ++j)
            std::memcpy(ppDryOutputs[j], ppInputs[j], sizeof(float) * static_cast<size_t>(iFrames));
        return;
    }
    // A ring holds the latency plus one piece: longer blocks go through in pieces.
    for (int done = 0; done < iFrames; done += kDryDelayBlock) {
        const int n = std::min(kDryDelayBlock, iFrames - done);
        for (int j = 0; j < inputs; ++j) {
            DryDelayChannel& channel = set->channels[static_cast<size_t>(j)];
            if (!channel.active)
                continue;
            RingWrite(channel.ring, channel.length, channel.writePosition, ppInputs[j] + done, n);
            channel.writePosition = (channel.writePosition + n) % channel.length;
        }
        for (int i = 0; i < shared; ++i) {
            DryDelayChannel& channel = set->channels[static_cast<size_t>(i)];
            if (!channel.active)
                continue;
            channel.readPosition = (channel.readPosition + n) % channel.length;
            const int start = Wrap(channel.readPosition - n - set->latency, channel.length);
            RingRead(channel.ring, channel.length, start, ppDryOutputs[i] + done, n);
        }
    }
}
