/*
 * Carries the parts of hosting a plug-in that do not depend on its format: choosing the VST2 or
 * VST3 class, loading under a per-path lock, threshold gains, the delayed dry signal and the
 * fitting of channels to the plug-in's layout. Process hands a block to ProcessChannels directly
 * when the host supplies every channel needed, and otherwise through prepared scratch memory. The
 * Rebuild methods build that scratch and the dry-delay rings as complete objects and swap them in,
 * while the block methods hold a Reader on the current one.
 */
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
    m_DryDelay.Replace(nullptr);
}

std::unique_ptr<CQuorvelPlugin> CQuorvelPlugin::CreatePlugin(const std::string& sPath, int iId,
                                                             CQuorvelPluginMux* pMux, IPluginResponder* pTarget)
{
    // Matches anywhere in the path, so a file inside a .vst3 bundle folder counts too; the search
    // is case-sensitive, and everything else becomes VST2.
    if (sPath.find(".vst3") != std::string::npos)
        return std::make_unique<CQuorvelPluginVST3>(iId, pMux, pTarget);
    return std::make_unique<CQuorvelPluginVST2>(iId, pMux, pTarget);
}

// Two loads of one path wait for each other, while different paths go side by side. The registry
// lock covers just the lookup; entries are never erased, so the mutex pointer stays valid after
// that lock is released.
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
    // Held until Load returns, so the whole load is serialised, not just the setup here.
    auto lock = LockPluginPath(sPath);
    if (pPageTable == nullptr)
        return 7;
    // Stored before Load runs, so that code it calls can already use the table, the mapped
    // parameters and the path.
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
    // Loaded once, so the null check and the call use the same target even if another thread
    // changes it between them.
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
    // A NaN would ramp the audio into NaN; beyond 0..1 the gains grow without bound.
    if (std::isnan(fValue))
        return;
    fValue = std::clamp(fValue, 0.0f, 1.0f);
    // Maps 0..1 to -40..40 dB: 0.75 gives 20 dB, an input gain of 10 and an output gain of 0.1, so
    // the second undoes the first.
    const float g = 80.0f * fValue - 40.0f;
    // Each relaxed store stands alone; a reader may see a new value beside an old one for a
    // moment.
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

bool CQuorvelPlugin::ParseThresholdText(const std::string& sText, float* pValue)
{
    // Text without a leading number reads as 0 and so yields 0.5.
    const double x = std::atof(sText.c_str());
    if (std::isnan(x))
        return false;
    float v = 0.0f;
    // The scale runs against the decibels: 40 gives 0, -40 gives 1, and 20 gives 60 / -80 + 1 =
    // 0.25. Values outside are held at the ends.
    if (x > 40.0)
        v = 0.0f;
    else if (x < -40.0)
        v = 1.0f;
    else
        v = static_cast<float>((x + 40.0) / -80.0 + 1.0);
    if (pValue != nullptr)
        *pValue = v;
    return true;
}

int CQuorvelPlugin::AcceptedLatency(int64_t iSamples)
{
    // A latency outside the range becomes 0; it is not clamped to the limit.
    return iSamples >= 0 && iSamples <= kMaxHostedLatency ? static_cast<int>(iSamples) : 0;
}

void CQuorvelPlugin::RebuildDryDelay()
{
    // Clones and other map types keep whatever set they have.
    if (m_bIsClone || m_PageTable.map_type != kCompressorMapType)
        return;
    auto set = std::make_unique<DryDelaySet>();
    set->latency = AcceptedLatency(GetLatency());
    const int channels = std::max(BlockInputs(), BlockOutputs());
    if (channels > kMaxHostedChannels) {
        // Without a set ProcessDryDelay copies the dry signal undelayed.
        m_DryDelay.Replace(nullptr);
        return;
    }
    set->channels.resize(static_cast<size_t>(channels));
    for (DryDelayChannel& channel : set->channels) {
        // Room for the latency plus one piece, so writing up to kDryDelayBlock samples does not
        // overwrite those still to be read.
        channel.length = set->latency + kDryDelayBlock;
        channel.storage = std::make_unique<float[]>(static_cast<size_t>(channel.length) + 8);
        std::fill_n(channel.storage.get(), channel.length + 8, 0.0f);
        auto address = reinterpret_cast<std::uintptr_t>(channel.storage.get());
        // Moves the ring to a 32-byte boundary: an address 20 past one is moved 12 bytes, or 3
        // floats. The move is at most 7 floats, which the 8 spare ones cover.
        channel.ring = channel.storage.get() + ((32 - address % 32) % 32) / sizeof(float);
        channel.active = true;
    }
    m_DryDelay.Replace(std::move(set));
}

namespace {

// Copies `count` samples into the ring from `position`, wrapping at its end.
void RingWrite(float* ring, int length, int position, const float* source, int count)
{
    // With length 10, position 8 and count 5, two samples go to the end and three to the start.
    // The count must not exceed the length.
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
    // The remainder of a negative number is negative in C++: -3 with length 10 gives -3, then 7.
    const int r = position % length;
    return r < 0 ? r + length : r;
}

}  // namespace

void CQuorvelPlugin::ProcessDryDelay(float** ppInputs, int iInputs, int iFrames, float** ppDryOutputs, int iOutputs)
{
    RetiringPointer<DryDelaySet>::Reader hold(m_DryDelay);
    const int inputs = std::max(0, iInputs);
    const int outputs = std::max(0, iOutputs);
    const int shared = std::min(inputs, outputs);
    if (iFrames <= 0)
        return;
    DryDelaySet* set = hold.get();
    if (set == nullptr || static_cast<int>(set->channels.size()) != std::max(inputs, outputs)) {
        for (int j = 0; j < shared; ++j)
            std::memcpy(ppDryOutputs[j], ppInputs[j], sizeof(float) * static_cast<size_t>(iFrames));
        return;
    }
    // A ring holds the latency plus one piece: longer blocks go through in pieces.
    for (int done = 0; done < iFrames; done += kDryDelayBlock) {
        const int n = std::min(kDryDelayBlock, iFrames - done);
        // All inputs of a piece enter the rings before any dry output is written; this order
        // matters when an output shares memory with an input.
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
            // Read and write positions advance by the same n, so the start is the old position
            // minus the latency: with length 10, latency 4, old position 2 and n 3 it is 5 - 3 - 4
            // = -2, wrapped to 8.
            channel.readPosition = (channel.readPosition + n) % channel.length;
            const int start = Wrap(channel.readPosition - n - set->latency, channel.length);
            RingRead(channel.ring, channel.length, start, ppDryOutputs[i] + done, n);
        }
    }
}

// --- Channels of a block ------------------------------------------------------------

void CQuorvelPlugin::RebuildChannelScratch()
{
    const int inputs = BlockInputs();
    const int outputs = BlockOutputs();
    if (inputs > kMaxHostedChannels || outputs > kMaxHostedChannels) {
        m_ChannelScratch.Replace(nullptr);
        return;
    }
    // Longer blocks than the plug-in was prepared for go through in pieces; a
    // plug-in whose layout grows to a few channels without a rebuild still runs.
    constexpr int kLeastFrames = 64;
    constexpr int kLeastChannels = 8;
    auto scratch = std::make_unique<ChannelScratch>();
    scratch->frames = std::max(kLeastFrames, m_iBlockSize.load());
    scratch->inputs = std::max(kLeastChannels, inputs);
    scratch->outputs = std::max(kLeastChannels, outputs);
    // One region for inputs and two for outputs, processed and dry: a stereo plug-in gets 8 + 2 *
    // 8 = 24 channels.
    const size_t channels = static_cast<size_t>(scratch->inputs) + 2 * static_cast<size_t>(scratch->outputs);
    scratch->storage = std::make_unique<float[]>(channels * static_cast<size_t>(scratch->frames));
    // Sized here so that Process only stores pointers into the arrays and does not grow them.
    scratch->inputPointers.assign(static_cast<size_t>(scratch->inputs), nullptr);
    scratch->outputPointers.assign(static_cast<size_t>(scratch->outputs), nullptr);
    scratch->dryPointers.assign(static_cast<size_t>(scratch->outputs), nullptr);
    m_ChannelScratch.Replace(std::move(scratch));
}

bool CQuorvelPlugin::CoversChannels(float** ppChannels, int iGiven, int iNeeded)
{
    // A side without channels is covered even when its array is null.
    if (iNeeded <= 0)
        return true;
    if (ppChannels == nullptr || iGiven < iNeeded)
        return false;
    for (int c = 0; c < iNeeded; ++c)
        if (ppChannels[c] == nullptr)
            return false;
    return true;
}

void CQuorvelPlugin::SilenceOutputs(float** ppOutputs, int iOutputs, int iFrames)
{
    if (ppOutputs == nullptr || iFrames <= 0)
        return;
    for (int c = 0; c < iOutputs; ++c)
        if (ppOutputs[c] != nullptr)
            std::memset(ppOutputs[c], 0, sizeof(float) * static_cast<size_t>(iFrames));
}

void CQuorvelPlugin::Process(float** ppInputs, int iInputs, float** ppOutputs, int iOutputs, int iFrames,
                             float** ppDryOutputs)
{
    const int inputs = BlockInputs();
    const int outputs = BlockOutputs();
    // ProcessDryDelay writes only channels that exist on both sides, so no more dry buffers are
    // needed.
    const int dry = std::min(inputs, outputs);
    if (CoversChannels(ppInputs, iInputs, inputs) && CoversChannels(ppOutputs, iOutputs, outputs) &&
        (ppDryOutputs == nullptr || CoversChannels(ppDryOutputs, iOutputs, dry))) {
        ProcessChannels(ppInputs, inputs, ppOutputs, outputs, iFrames, ppDryOutputs);
        return;
    }
    RetiringPointer<ChannelScratch>::Reader hold(m_ChannelScratch);
    ChannelScratch* scratch = hold.get();
    if (scratch == nullptr || scratch->inputs < inputs || scratch->outputs < outputs) {
        // No channels prepared for this layout (yet): the plug-in is not run.
        SilenceOutputs(ppOutputs, iOutputs, iFrames);
        if (ppDryOutputs != nullptr)
            SilenceOutputs(ppDryOutputs, iOutputs, iFrames);
        return;
    }
    const auto frames = static_cast<size_t>(scratch->frames);
    float* silentInputs = scratch->storage.get();
    // Three regions follow each other: inputs, outputs, dry. Channel c of a region starts c *
    // frames floats into it.
    float* droppedOutputs = silentInputs + static_cast<size_t>(scratch->inputs) * frames;
    float* droppedDry = droppedOutputs + static_cast<size_t>(scratch->outputs) * frames;
    auto given = [](float** pp, int iCount, int c, int done) -> float* {
        return pp != nullptr && c < iCount && pp[c] != nullptr ? pp[c] + done : nullptr;
    };
    // A block of 0 frames still reaches the plug-in once (pending values).
    int done = 0;
    do {
        // With 64 frames prepared, a block of 150 runs as 64, 64 and 22.
        const int n = std::max(0, std::min(scratch->frames, iFrames - done));
        for (int c = 0; c < inputs; ++c) {
            float* p = given(ppInputs, iInputs, c, done);
            if (p == nullptr) {
                p = silentInputs + static_cast<size_t>(c) * frames;
                std::fill_n(p, n, 0.0f);  // the plug-in may have written into it
            }
            scratch->inputPointers[static_cast<size_t>(c)] = p;
        }
        for (int c = 0; c < outputs; ++c) {
            float* p = given(ppOutputs, iOutputs, c, done);
            // What the plug-in writes for a channel the host did not give lands in scratch and is
            // discarded.
            scratch->outputPointers[static_cast<size_t>(c)] =
                p != nullptr ? p : droppedOutputs + static_cast<size_t>(c) * frames;
            float* d = given(ppDryOutputs, iOutputs, c, done);
            scratch->dryPointers[static_cast<size_t>(c)] = d != nullptr ? d : droppedDry + static_cast<size_t>(c) * frames;
        }
        ProcessChannels(scratch->inputPointers.data(), inputs, scratch->outputPointers.data(), outputs, n,
                        ppDryOutputs != nullptr ? scratch->dryPointers.data() : nullptr);
        done += n;
    } while (done < iFrames);
}
