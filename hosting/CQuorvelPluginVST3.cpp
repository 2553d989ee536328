/*
 * Hosts one VST3 plug-in and also implements the host interfaces that the plug-in calls back. Load
 * opens the bundle, creates component and controller, builds the parameter tables and starts
 * processing. A value set by the host goes to the controller at once and into an input cell, which
 * the next block hands to the processor. Values the processor reports come back through output
 * cells, which ForwardOutputValues passes to the controller. The flag m_bInProcess keeps the audio
 * thread and GetState from running a block together, and the tables may be rebuilt only after
 * leaving the forwarder.
 */
#include "hosting/CQuorvelPluginVST3.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "Quorvel.Data.VST3Persistence.pb.h"
#include "core/ModuleHooks.h"
#include "hosting/vst3/CQuorvelVST3ParameterForwarder.h"
#include "hosting/vst3/VST3ModuleCache.h"
#include "hosting/vst3/Vst3Support.h"
#include "platform/QuorvelAsyncService.h"

using namespace Vst3;

namespace {

// Asks an object for one of its interfaces. A successful queryInterface hands over a reference, so
// the caller owns the result and has to release it. T must be the type that belongs to iid, since
// the void pointer is cast without a check.
template <typename T>
VST3_CALLS_PLUGIN T* QueryAs(FUnknown* object, const Uid& iid)
{
    if (object == nullptr)
        return nullptr;
    void* result = nullptr;
    if (object->queryInterface(iid.bytes, &result) != kResultOk)
        return nullptr;
    return static_cast<T*>(result);
}

// Creates an object of class cid and returns it as T, with one reference owned by the caller. A
// null factory, an unknown class or a refused interface all end in a null pointer.
template <typename T>
VST3_CALLS_PLUGIN T* CreateFrom(IPluginFactory* factory, const char* cid, const Uid& iid)
{
    void* result = nullptr;
    if (factory == nullptr || factory->createInstance(cid, iid.bytes, &result) != kResultOk)
        return nullptr;
    return static_cast<T*>(result);
}

std::vector<uint8_t> ToBytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace

CQuorvelPluginVST3::CQuorvelPluginVST3(int iId, CQuorvelPluginMux*, IPluginResponder* pTarget)
    : CQuorvelPlugin(iId, pTarget), m_pAsyncService(Quorvel::OS::CreateAsyncService())
{
}

// Undoes Load step by step. Since Load can give up halfway, the parts are checked by their own
// pointers and flags, and terminate goes only to what was initialised. Leaving the forwarder comes
// first, so that it no longer reaches an object being taken apart.
VST3_CALLS_PLUGIN CQuorvelPluginVST3::~CQuorvelPluginVST3()
{
    LeaveForwarder();
    if (!m_bProcessingStopped && m_pProcessor != nullptr)
        m_pProcessor->setProcessing(false);
    m_bProcessingStopped = true;
    if (m_pComponent != nullptr && m_bComponentInitialised)
        m_pComponent->setActive(false);
    if (m_pExtension != nullptr)
        m_pExtension->release();
    if (m_pComponentConnection != nullptr && m_pControllerConnection != nullptr) {
        m_pComponentConnection->disconnect(m_pControllerConnection);
        m_pControllerConnection->disconnect(m_pComponentConnection);
    }
    if (m_pComponentConnection != nullptr)
        m_pComponentConnection->release();
    if (m_pControllerConnection != nullptr)
        m_pControllerConnection->release();
    if (m_pController != nullptr) {
        // When component and controller are one object, the component's own terminate further down
        // covers both, and here just the reference from QueryAs is given back.
        if (m_bSeparateController && m_bControllerInitialised) {
            m_pController->setComponentHandler(nullptr);
            m_pController->terminate();
        }
        m_pController->release();
    }
    if (m_pProcessor != nullptr)
        m_pProcessor->release();
    if (m_pComponent != nullptr) {
        if (m_bComponentInitialised)
            m_pComponent->terminate();
        m_pComponent->release();
    }
    Quorvel::OS::DestroyAsyncService(m_pAsyncService);
}

std::string CQuorvelPluginVST3::BundlePathOf(const std::string& sPath)
{
    // Cuts the path behind the last ".vst3": "/p/Foo.vst3/Contents/x.so" becomes "/p/Foo.vst3". A
    // path without it is returned as it came.
    const size_t at = sPath.rfind(".vst3");
    if (at == std::string::npos || sPath.size() < 5)
        return sPath;
    return sPath.substr(0, at + 5);
}

// --- Loading --------------------------------------------------------------------------

VST3_CALLS_PLUGIN int CQuorvelPluginVST3::Load(const std::string& sPath, int iSampleRate, bool, int iBlockSize,
                             const CQuorvelPluginPagetable* pPageTable)
{
    // The tables are rebuilt below: the forwarder must not read them meanwhile.
    LeaveForwarder();
    m_Setup.maxSamplesPerBlock = iBlockSize;
    m_iBlockSize.store(iBlockSize);
    m_Setup.sampleRate = static_cast<double>(iSampleRate);
    m_sBundlePath = BundlePathOf(sPath);

    int result = 0;
    const VST3ModuleEntry* entry = VST3ModuleCache::Instance().Open(m_sBundlePath, &result);
    if (entry == nullptr)
        return result == 4 ? 4 : 0;
    m_pEntry = entry;
    if (entry->classes.empty())
        return 0;
    const VST3ClassRecord& first = entry->classes.front();
    m_pComponent = CreateFrom<IComponent>(entry->factory, first.info.cid, kIComponentIid);
    if (m_pComponent == nullptr)
        return 0;
    m_sClassId = UidRegistryText(first.info.cid);
    // Compared before initialize, so a plug-in the table was not made for is not brought up.
    if (pPageTable != nullptr && pPageTable->plugin_id != m_sClassId)
        return 7;
    if (m_pComponent->initialize(static_cast<IHostApplication*>(this)) != kResultOk)
        return 0;
    m_bComponentInitialised = true;
    if (!FindEditController(*entry))
        return 0;
    // A controller of its own needs its own initialize, and the handler through which it reports
    // edits, which is performEdit in this class.
    if (m_bSeparateController) {
        if (m_pController->initialize(static_cast<IHostApplication*>(this)) != kResultOk)
            return 0;
        m_bControllerInitialised = true;
        if (m_pController->setComponentHandler(static_cast<IComponentHandler*>(this)) != kResultOk)
            return 0;
    }
    m_pProcessor = QueryAs<IAudioProcessor>(m_pComponent, kIAudioProcessorIid);
    if (m_pProcessor == nullptr)
        return 0;
    // Linking waits until both sides are initialised, because it also copies the component's state
    // into the controller. The parameters are read after that.
    ConnectComponentAndController();
    if (m_pController->getParameterCount() <= 0)
        return 0;
    BuildParameterTable();
    SpeakerArrangement arrangement = 0;
    m_pProcessor->getBusArrangement(kInput, 0, arrangement);
    m_pProcessor->getBusArrangement(kOutput, 0, arrangement);
    // Buses are switched on before ApplySetup activates the component. The delay of the dry path
    // follows the latency and the scratch follows the block size, so both are built after the
    // set-up.
    ActivateAudioBuses(kInput, m_vInputBuses);
    ActivateAudioBuses(kOutput, m_vOutputBuses);
    ApplySetup();
    RebuildDryDelay();
    RebuildChannelScratch();
    // The version is a fixed-size character array that may be filled to its last byte, hence
    // strnlen and not a plain string copy.
    if (first.hasInfo2)
        m_sVersion = std::string(first.info2.version, strnlen(first.info2.version, sizeof first.info2.version));
    m_pExtension = QueryAs<IQuorvelVST3Extension>(m_pController, kIQuorvelVST3ExtensionIid);
    if (pPageTable == nullptr)
        ApplyClassInfoToPagetable(*entry);
    if (m_PageTable.map_type == 4 || m_PageTable.map_type == kCompressorMapType) {
        const std::string& id = m_PageTable.plugin_id;
        // The id is held with one enclosing character at either end, which is cut off: "{12AB}"
        // becomes "12AB". An id too short to have both gives an empty name.
        LoadDisplayTable(id.size() >= 2 ? id.substr(1, id.size() - 2) : std::string(), m_PageTable.map_type);
    }
    return 1;
}

// Tries three sources in turn: the component itself, the class id it names, and then the classes
// of the factory marked as controllers. The last two yield a separate object, which
// m_bSeparateController records for the linking, the saved state and the destructor.
VST3_CALLS_PLUGIN bool CQuorvelPluginVST3::FindEditController(const VST3ModuleEntry& entry)
{
    m_pController = QueryAs<IEditController>(m_pComponent, kIEditControllerIid);
    if (m_pController != nullptr)
        return true;
    TUID controllerId{};
    if (m_pComponent->getControllerClassId(controllerId) == kResultOk && UidIsValid(controllerId)) {
        m_pController = CreateFrom<IEditController>(entry.factory, controllerId, kIEditControllerIid);
        m_bSeparateController = true;
    }
    for (size_t i = 0; m_pController == nullptr && i < entry.classes.size(); ++i) {
        const PClassInfo& info = entry.classes[i].info;
        if (std::strncmp(info.category, "Component Controller Class", sizeof info.category) != 0)
            continue;
        m_pController = CreateFrom<IEditController>(entry.factory, info.cid, kIEditControllerIid);
        if (m_pController != nullptr)
            m_bSeparateController = true;
    }
    return m_pController != nullptr;
}

// A controller that is part of the component needs neither link nor copy. Otherwise the two are
// joined through their connection points, if both have one, and the controller takes its first
// values from the component's state.
VST3_CALLS_PLUGIN void CQuorvelPluginVST3::ConnectComponentAndController()
{
    if (!m_bSeparateController)
        return;
    m_pComponentConnection = QueryAs<IConnectionPoint>(m_pComponent, kIConnectionPointIid);
    m_pControllerConnection = QueryAs<IConnectionPoint>(m_pController, kIConnectionPointIid);
    if (m_pComponentConnection != nullptr && m_pControllerConnection != nullptr) {
        m_pComponentConnection->connect(m_pControllerConnection);
        m_pControllerConnection->connect(m_pComponentConnection);
    }
    MemoryStream stream;
    if (m_pComponent->getState(&stream) == kResultOk) {
        // Writing leaves the position at the end of the data; without the rewind the controller
        // would find nothing to read.
        stream.seek(0, IBStream::kIBSeekSet, nullptr);
        m_pController->setComponentState(&stream);
    }
}

// Builds both directions of the lookup: index to info in m_vParameterInfos, and id to index in
// m_IdMap. With ids 100 and 205 at indices 0 and 1, the map holds 100 to 0 and 205 to 1. If two
// parameters share an id, the later index wins.
VST3_CALLS_PLUGIN void CQuorvelPluginVST3::BuildParameterTable()
{
    m_IdMap.clear();
    const int32 count = std::max(0, m_pController->getParameterCount());
    m_vParameterInfos.resize(static_cast<size_t>(count), ParameterInfo{});
    m_IdMap.max_load_factor(1.0f);
    m_IdMap.reserve(static_cast<size_t>(count));
    m_iBypassIndex = -1;
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo info{};
        // An index that cannot be read keeps its place in the table but gets no entry in the map,
        // so later indices do not shift.
        if (m_pController->getParameterInfo(i, info) != kResultOk)
            continue;
        m_vParameterInfos[static_cast<size_t>(i)] = info;
        m_IdMap[info.id] = i;
        if ((info.flags & kIsBypass) != 0)
            m_iBypassIndex = i;
    }
    m_iCellCount = static_cast<size_t>(count);
    m_pInputCells = std::make_unique<PendingValueCell[]>(m_iCellCount);
    m_pOutputCells = std::make_unique<PendingValueCell[]>(m_iCellCount);
    m_InputChanges.SetCapacity(m_iCellCount);
    m_OutputChanges.SetCapacity(m_iCellCount);
}

VST3_CALLS_PLUGIN void CQuorvelPluginVST3::ActivateAudioBuses(BusDirection direction, std::vector<AudioBusBuffers>& buses)
{
    buses.clear();
    const int32 count = m_pComponent->getBusCount(kAudio, direction);
    for (int32 i = 0; i < count; ++i) {
        if (m_bIsClone && i > 0)
            break;
        BusInfo info{};
        if (m_pComponent->getBusInfo(kAudio, direction, i, info) != kResultOk)
            continue;
        if (m_pComponent->activateBus(kAudio, direction, i, 1) != kResultOk)
            continue;
        AudioBusBuffers bus{};
        // A negative count would move the next bus's pointers before the array.
        bus.numChannels = std::max<int32>(0, info.channelCount);
        bus.channelBuffers32 = nullptr;
        buses.push_back(bus);
    }
}

void CQuorvelPluginVST3::ApplyClassInfoToPagetable(const VST3ModuleEntry& entry)
{
    const VST3ClassRecord& first = entry.classes.front();
    const std::string vendor(entry.factoryInfo.vendor, strnlen(entry.factoryInfo.vendor, sizeof entry.factoryInfo.vendor));
    m_PageTable.map_name = "Default";
    m_PageTable.display_name = vendor + " " + std::string(first.info.name, strnlen(first.info.name, sizeof first.info.name));
    // "/p/Foo.vst3" gives "Foo.vst3" and then "Foo". Without a slash find_last_of returns npos,
    // and adding 1 wraps to 0, so the whole text is used.
    std::string file = m_sBundlePath.substr(m_sBundlePath.find_last_of('/') + 1);
    m_PageTable.plugin_name = file.substr(0, file.rfind('.'));
    m_PageTable.map_type =
        first.hasInfo2 ? MapTypeFromSubCategories(std::string(first.info2.subCategories,
                                                              strnlen(first.info2.subCategories,
                                                                      sizeof first.info2.subCategories)))
                       : 0;
    if (m_PageTable.map_type == 6) {
        m_PageTable.estimate_display_curves = true;
        m_PageTable.estimate_gr_meter = true;
    } else if (m_PageTable.map_type == 5) {
        m_PageTable.estimate_display_curves = true;
    }
    m_PageTable.plugin_id = m_sClassId;
    m_PageTable.parameters.resize(m_vParameterInfos.size());
    for (size_t i = 0; i < m_vParameterInfos.size(); ++i) {
        CQuorvelParamMapValue& entryValue = m_PageTable.parameters[i];
        entryValue.id = static_cast<int32_t>(i);
        entryValue.name = Utf16ToUtf8(m_vParameterInfos[i].title, 128);
        entryValue.value = GetParameter(static_cast<int>(i));
    }
}

// --- Set-up and processing state -------------------------------------------------

VST3_CALLS_PLUGIN void CQuorvelPluginVST3::ApplySetup()
{
    // VST3 accepts setupProcessing only on an inactive component, so processing stops and the
    // component is switched off around it. A clone is left active but not started, and so it does
    // not join the forwarder.
    StopProcessing();
    m_pComponent->setActive(false);
    m_pProcessor->setupProcessing(m_Setup);
    m_pComponent->setActive(true);
    if (!m_bIsClone)
        StartProcessing();
}

void CQuorvelPluginVST3::SetSampleRate(int iRate)
{
    if (static_cast<double>(iRate) == m_Setup.sampleRate)
        return;
    m_Setup.sampleRate = iRate;
    if (m_pComponent != nullptr && m_pProcessor != nullptr)
        ApplySetup();
}

void CQuorvelPluginVST3::SetBlockSize(int iFrames)
{
    if (iFrames == m_Setup.maxSamplesPerBlock)
        return;
    m_Setup.maxSamplesPerBlock = iFrames;
    m_iBlockSize.store(iFrames);
    if (m_pComponent != nullptr && m_pProcessor != nullptr) {
        ApplySetup();
        RebuildChannelScratch();
    }
}

void CQuorvelPluginVST3::JoinForwarder()
{
    m_bJoined = true;
    CQuorvelVST3ParameterForwarder::Instance().Join(this);
}

void CQuorvelPluginVST3::LeaveForwarder()
{
    // Makes leaving harmless when not joined; Load, StopProcessing and the destructor all call it
    // without asking first.
    if (!m_bJoined)
        return;
    m_bJoined = false;
    CQuorvelVST3ParameterForwarder::Instance().Leave(this);
}

VST3_CALLS_PLUGIN void CQuorvelPluginVST3::StopProcessing()
{
    LeaveForwarder();
    if (!m_bProcessingStopped && m_pProcessor != nullptr)
        m_pProcessor->setProcessing(false);
    m_bProcessingStopped = true;
}

VST3_CALLS_PLUGIN void CQuorvelPluginVST3::StartProcessing()
{
    m_bProcessingStopped = false;
    if (m_pProcessor != nullptr)
        m_pProcessor->setProcessing(true);
    if (m_pController != nullptr)
        JoinForwarder();
}

VST3_CALLS_PLUGIN void CQuorvelPluginVST3::Reset()
{
    if (m_pProcessor == nullptr)
        return;
    m_pProcessor->setProcessing(false);
    m_pProcessor->setProcessing(true);
}

VST3_CALLS_PLUGIN void CQuorvelPluginVST3::ApplySpeakerArrangement()
{
    if (m_pComponent == nullptr || m_pProcessor == nullptr)
        return;
    StopProcessing();
    m_pComponent->setActive(false);
    // A negative count from the plug-in would turn into a huge vector size after the cast.
    const int32 inputs = std::max(0, m_pComponent->getBusCount(kAudio, kInput));
    const int32 outputs = std::max(0, m_pComponent->getBusCount(kAudio, kOutput));
    constexpr SpeakerArrangement kSpeakerM = SpeakerArrangement{1} << 19;
    std::vector<SpeakerArrangement> in(static_cast<size_t>(inputs), kSpeakerM);
    std::vector<SpeakerArrangement> out(static_cast<size_t>(outputs), kSpeakerM);
    m_pProcessor->setBusArrangements(in.data(), inputs, out.data(), outputs);
    SpeakerArrangement arrangement = 0;
    m_pProcessor->getBusArrangement(kInput, 0, arrangement);
    m_pProcessor->getBusArrangement(kOutput, 0, arrangement);
    m_pComponent->setActive(true);
    StartProcessing();
}

std::unique_ptr<CQuorvelPlugin> CQuorvelPluginVST3::Clone()
{
    // The clone is empty: it has no plug-in until its own Load. m_bIsClone has to be set before
    // that, because Load then opens at most one bus per direction and does not start processing.
    auto clone = std::make_unique<CQuorvelPluginVST3>(-1, nullptr, nullptr);
    clone->m_bIsClone = true;
    return clone;
}

// --- Parameters -------------------------------------------------------------------------

int CQuorvelPluginVST3::FindIndex(ParamID id) const
{
    const auto found = m_IdMap.find(id);
    return found != m_IdMap.end() ? found->second : -1;
}

// Writes to both halves of the plug-in: the controller now, so that a read or display is up to
// date, and the input cell, from which the next block passes the value to the processor. The
// threshold belongs to the host and stops here.
VST3_CALLS_PLUGIN void CQuorvelPluginVST3::SetParameter(int iIndex, float fValue, bool)
{
    if (IsThresholdParameter(iIndex)) {
        SetThresholdValue(fValue);
        return;
    }
    if (iIndex < 0)
        return;
    const float v = UnitValue(fValue);
    if (IsValidIndex(iIndex) && m_pController != nullptr)
        m_pController->setParamNormalized(m_vParameterInfos[static_cast<size_t>(iIndex)].id, v);
    if (m_pInputCells != nullptr && static_cast<size_t>(iIndex) < m_iCellCount)
        m_pInputCells[static_cast<size_t>(iIndex)].Put(v);
}

VST3_CALLS_PLUGIN float CQuorvelPluginVST3::GetInternalValue(int iIndex, bool bMetersOnly)
{
    if (m_pExtension == nullptr)
        return 0.0f;
    return static_cast<float>(std::pow(10.0, m_pExtension->GetValueLevel(iIndex, bMetersOnly) / 20.0));
}

VST3_CALLS_PLUGIN float CQuorvelPluginVST3::GetParameter(int iIndex)
{
    if (!IsValidIndex(iIndex) || m_pController == nullptr)
        return 0.0f;
    return static_cast<float>(m_pController->getParamNormalized(m_vParameterInfos[static_cast<size_t>(iIndex)].id));
}

VST3_CALLS_PLUGIN int CQuorvelPluginVST3::GetParameterCount()
{
    return m_pController != nullptr ? m_pController->getParameterCount() : 0;
}

VST3_CALLS_PLUGIN std::string CQuorvelPluginVST3::GetParameterLabel(int iIndex, int)
{
    if (IsThresholdParameter(iIndex))
        return "dB";
    ParameterInfo info{};
    if (m_pController == nullptr || m_pController->getParameterInfo(iIndex, info) != kResultOk)
        return {};
    return Utf16ToUtf8(info.units, 128);
}

VST3_CALLS_PLUGIN std::string CQuorvelPluginVST3::GetParameterName(int iIndex, int)
{
    if (IsThresholdParameter(iIndex))
        return "Threshold";
    ParameterInfo info{};
    if (m_pController == nullptr || m_pController->getParameterInfo(iIndex, info) != kResultOk)
        return {};
    return Utf16ToUtf8(info.title, 128);
}

VST3_CALLS_PLUGIN int CQuorvelPluginVST3::GetParameterSteps(int iIndex)
{
    if (IsThresholdParameter(iIndex))
        return 0;
    ParameterInfo info{};
    if (m_pController == nullptr || m_pController->getParameterInfo(iIndex, info) != kResultOk)
        return 0;
    // VST3 counts the steps between values, so a switch with stepCount 1 has 2 values. A
    // continuous parameter has stepCount 0 and gives 1 here, so IsParameterStepped is the call
    // that tells them apart.
    return info.stepCount + 1;
}

VST3_CALLS_PLUGIN bool CQuorvelPluginVST3::IsParameterStepped(int iIndex)
{
    if (IsThresholdParameter(iIndex))
        return false;
    ParameterInfo info{};
    if (m_pController == nullptr || m_pController->getParameterInfo(iIndex, info) != kResultOk)
        return false;
    return info.stepCount != 0;
}

VST3_CALLS_PLUGIN bool CQuorvelPluginVST3::CanParameterBeAutomated(int iIndex)
{
    // The virtual threshold is ours: the engine moves it like any mapped parameter.
    if (IsThresholdParameter(iIndex))
        return true;
    ParameterInfo info{};
    if (m_pController == nullptr || m_pController->getParameterInfo(iIndex, info) != kResultOk)
        return false;
    return (info.flags & kCanAutomate) != 0;
}

std::string CQuorvelPluginVST3::GetParameterDisplay(int iIndex, int iMaxLength)
{
    if (IsThresholdParameter(iIndex))
        return ThresholdText(m_fNegatedThresholdOffset.load(std::memory_order_relaxed));
    if (!IsValidIndex(iIndex) || m_pController == nullptr)
        return {};
    return GetParameterDisplayForValue(iIndex, iMaxLength, GetParameter(iIndex));
}

VST3_CALLS_PLUGIN std::string CQuorvelPluginVST3::GetParameterDisplayForValue(int iIndex, int, float fValue)
{
    // Maps 0 to 1 onto 80 dB around the middle and flips the sign: 0.75 gives 80 * 0.75 - 40 = 20
    // and is shown as -20.
    if (IsThresholdParameter(iIndex))
        return ThresholdText(-(80.0f * fValue - 40.0f));
    if (!IsValidIndex(iIndex) || m_pController == nullptr)
        return {};
    String128 text{};
    if (m_pController->getParamStringByValue(m_vParameterInfos[static_cast<size_t>(iIndex)].id,
                                             UnitValue(fValue), text) != kResultOk)
        return {};
    return Utf16ToUtf8(text, 128);
}

VST3_CALLS_PLUGIN bool CQuorvelPluginVST3::ParseParameterText(int iIndex, const std::string& sText, float* pValue)
{
    if (IsThresholdParameter(iIndex))
        return ParseThresholdText(sText, pValue);
    if (m_pController == nullptr || !IsValidIndex(iIndex))
        return false;
    // The plug-in takes a pointer to mutable text, hence a local copy. pValue stays untouched on
    // failure and may be null when just the check is wanted.
    std::u16string text = Utf8ToUtf16(sText);
    double d = -1.0;
    if (m_pController->getParamValueByString(m_vParameterInfos[static_cast<size_t>(iIndex)].id, text.data(), d) !=
        kResultOk)
        return false;
    if (pValue != nullptr)
        *pValue = static_cast<float>(d);
    return true;
}

void CQuorvelPluginVST3::SetBypass(int iBypass)
{
    if (m_iBypassIndex >= 0)
        SetParameter(m_iBypassIndex, iBypass != 0 ? 1.0f : 0.0f, false);
}

VST3_CALLS_PLUGIN int CQuorvelPluginVST3::GetLatency()
{
    return m_pProcessor != nullptr ? AcceptedLatency(m_pProcessor->getLatencySamples()) : 0;
}

VST3_CALLS_PLUGIN int CQuorvelPluginVST3::GetTailSize()
{
    if (m_pProcessor == nullptr)
        return 0;
    // VST3 reports an endless tail as the largest uint32, which does not fit an int; it is held at
    // the largest int.
    const uint32 tail = m_pProcessor->getTailSamples();
    return tail > static_cast<uint32>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                      : static_cast<int>(tail);
}

int CQuorvelPluginVST3::ChannelSum(const std::vector<AudioBusBuffers>& buses)
{
    int sum = 0;
    for (const AudioBusBuffers& bus : buses)
        sum += bus.numChannels;
    return sum;
}

int CQuorvelPluginVST3::GetNumInputs()
{
    const int sum = ChannelSum(m_vInputBuses);
    return sum > 0 ? sum : -1;
}

int CQuorvelPluginVST3::GetNumOutputs()
{
    const int sum = ChannelSum(m_vOutputBuses);
    return sum > 0 ? sum : -1;
}

VST3_CALLS_PLUGIN bool CQuorvelPluginVST3::HasSidechainInput()
{
    if (m_pComponent == nullptr)
        return false;
    // Asks the component and not m_vInputBuses, so it finds a sidechain bus even on a clone, which
    // activates just its first bus.
    const int32 count = m_pComponent->getBusCount(kAudio, kInput);
    for (int32 i = 0; i < count; ++i) {
        BusInfo info{};
        if (m_pComponent->getBusInfo(kAudio, kInput, i, info) == kResultOk && info.busType == kAux)
            return true;
    }
    return false;
}

// --- Audio ------------------------------------------------------------------------------

void CQuorvelPluginVST3::Ramp(float** ppChannels, int iChannels, int iFrames, float& gainNow, float target)
{
    if (ppChannels == nullptr || iChannels <= 0 || iFrames <= 0)
        return;
    // Multiplies by a fixed factor per frame, so the gain moves evenly in dB: from 1 to 10 takes
    // 2304 frames, 48 ms at 48 kHz. That needs a gain above 0 to start from. On arrival it is set
    // to the target, so no rounding error remains; a gain already there stays there.
    float s = gainNow;
    const bool rising = target > s;
    for (int f = 0; f < iFrames; ++f) {
        if (rising) {
            s *= 1.001f;
            if (!(s < target))  // a NaN lands on the target too
                s = target;
        } else {
            s *= 0.99900097f;
            if (!(s > target))
                s = target;
        }
        for (int c = 0; c < iChannels; ++c)
            if (ppChannels[c] != nullptr)
                ppChannels[c][f] *= s;
    }
    gainNow = s;
}

int CQuorvelPluginVST3::BlockInputs()
{
    // A clone runs one channel; the bus layout is fixed once loaded.
    return m_bIsClone ? 1 : std::max(0, GetNumInputs());
}

int CQuorvelPluginVST3::BlockOutputs()
{
    return m_bIsClone ? 1 : std::max(0, GetNumOutputs());
}

void CQuorvelPluginVST3::ProcessChannels(float** ppInputs, int iInputs, float** ppOutputs, int iOutputs, int iFrames,
                                         float** ppDryOutputs)
{
    // GetState decides by this id whether it may run a block itself. The relaxed read is enough,
    // as the audio thread compares against what it stored itself.
    const std::thread::id self = std::this_thread::get_id();
    if (m_AudioThread.load(std::memory_order_relaxed) != self)
        m_AudioThread.store(self, std::memory_order_release);
    // Only GetState's 0-frame block, run before the first block, can hold the
    // flag: this block then passes its inputs through rather than leave the
    // host's buffers as they were.
    if (m_bInProcess.exchange(true, std::memory_order_acquire)) {
        PassThrough(ppInputs, iInputs, ppOutputs, iOutputs, iFrames, ppDryOutputs);
        return;
    }
    RunBlock(ppInputs, iInputs, ppOutputs, iOutputs, iFrames, ppDryOutputs);
    m_bInProcess.store(false, std::memory_order_release);
}

// Copies inputs to outputs; an output without a matching input gets silence, so no stale samples
// are heard. The dry delay still runs, so that it does not lose a block.
void CQuorvelPluginVST3::PassThrough(float** ppInputs, int iInputs, float** ppOutputs, int iOutputs, int iFrames,
                                     float** ppDryOutputs)
{
    if (ppOutputs == nullptr || iFrames <= 0)
        return;
    const size_t bytes = sizeof(float) * static_cast<size_t>(iFrames);
    for (int c = 0; c < iOutputs; ++c) {
        float* out = ppOutputs[c];
        if (out == nullptr)
            continue;
        const float* in = ppInputs != nullptr && c < iInputs ? ppInputs[c] : nullptr;
        if (in == nullptr)
            std::memset(out, 0, bytes);
        else if (in != out)
            std::memmove(out, in, bytes);
    }
    if (ppDryOutputs != nullptr && ppInputs != nullptr)
        ProcessDryDelay(ppInputs, iInputs, std::min(iFrames, m_iBlockSize.load()), ppDryOutputs, iOutputs);
}

// Runs one block and must be called with m_bInProcess held, as both callers do. With 0 frames it
// carries no audio and just delivers the pending parameter values.
VST3_CALLS_PLUGIN void CQuorvelPluginVST3::RunBlock(float** ppInputs, int iInputs, float** ppOutputs, int iOutputs,
                                                    int iFrames, float** ppDryOutputs)
{
    const int n = std::min(iFrames, m_iBlockSize.load());
    if (iFrames <= 0) {
        ppInputs = nullptr;
        ppOutputs = nullptr;
    }
    // The dry signal is taken first, because the threshold gain below scales the input buffers in
    // place.
    if (ppDryOutputs != nullptr && n > 0)
        ProcessDryDelay(ppInputs, iInputs, n, ppDryOutputs, iOutputs);
    if (m_pProcessor == nullptr)
        return;

    ProcessData data{};
    data.symbolicSampleSize = kSample32;
    data.numSamples = std::max(0, n);
    data.inputs = m_vInputBuses.data();
    data.outputs = m_vOutputBuses.data();
    int inputChannels = 0;
    int outputChannels = 0;
    if (m_bIsClone) {
        data.processMode = kOffline;
        if (!m_vInputBuses.empty()) {
            m_vInputBuses[0].numChannels = 1;
            m_vInputBuses[0].channelBuffers32 = ppInputs;
            data.numInputs = 1;
        }
        if (!m_vOutputBuses.empty()) {
            m_vOutputBuses[0].numChannels = 1;
            m_vOutputBuses[0].channelBuffers32 = ppOutputs;
            data.numOutputs = 1;
        }
        inputChannels = outputChannels = 1;
    } else {
        data.processMode = kRealtime;
        // The host gives one flat list of channels, and the buses take consecutive stretches of
        // it: with two stereo buses the second starts at ppInputs + 2. The sum, 4, is then the
        // channel count for the ramp.
        for (AudioBusBuffers& bus : m_vInputBuses) {
            bus.channelBuffers32 = ppInputs != nullptr ? ppInputs + inputChannels : nullptr;
            inputChannels += bus.numChannels;
        }
        for (AudioBusBuffers& bus : m_vOutputBuses) {
            bus.channelBuffers32 = ppOutputs != nullptr ? ppOutputs + outputChannels : nullptr;
            outputChannels += bus.numChannels;
        }
        // Without frames no buses are declared, the form VST3 uses for a call that just flushes
        // parameters.
        data.numInputs = n > 0 ? static_cast<int32>(m_vInputBuses.size()) : 0;
        data.numOutputs = n > 0 ? static_cast<int32>(m_vOutputBuses.size()) : 0;
    }

    m_InputChanges.Clear();
    // A pending value becomes a single point at sample 0, so changes take effect at block borders.
    // The variable index serves twice, first for the queue's place and then for the point's.
    for (size_t i = 0; i < m_iCellCount; ++i) {
        float value = 0.0f;
        if (!m_pInputCells[i].IsPending() || !m_pInputCells[i].Take(value))
            continue;
        const ParamID id = i < m_vParameterInfos.size() ? m_vParameterInfos[i].id : 0;
        int32 index = 0;
        if (IParamValueQueue* queue = m_InputChanges.addParameterData(id, index))
            queue->addPoint(0, value, index);
    }
    m_OutputChanges.Clear();
    data.inputParameterChanges = &m_InputChanges;
    data.outputParameterChanges = &m_OutputChanges;

    const bool threshold = m_PageTable.external_threshold != 0.0f;  // a NaN counts as set
    // The pair shifts the level the plug-in works at: one gain before it, one after. A clone jumps
    // to the target, whereas the live plug-in ramps there to avoid clicks.
    if (threshold) {
        const float target = m_fInputGainTarget.load(std::memory_order_relaxed);
        if (m_bIsClone) {
            m_fInputGainNow = target;
            if (ppInputs != nullptr && ppInputs[0] != nullptr)
                for (int f = 0; f < iFrames; ++f)
                    ppInputs[0][f] *= target;
        } else {
            Ramp(ppInputs, inputChannels, iFrames, m_fInputGainNow, target);
        }
    }
    m_pProcessor->process(data);
    if (threshold) {
        const float target = m_fOutputGainTarget.load(std::memory_order_relaxed);
        if (m_bIsClone) {
            m_fOutputGainNow = target;
            if (ppOutputs != nullptr && ppOutputs[0] != nullptr)
                for (int f = 0; f < iFrames; ++f)
                    ppOutputs[0][f] *= target;
        } else {
            Ramp(ppOutputs, outputChannels, iFrames, m_fOutputGainNow, target);
        }
    }

    // One value per queue is kept, its first point; ids not in the map are dropped. The values
    // wait in cells because the controller is not called from here, where the audio thread runs.
    const int32 changes = m_OutputChanges.getParameterCount();
    for (int32 q = 0; q < changes; ++q) {
        IParamValueQueue* queue = m_OutputChanges.getParameterData(q);
        if (queue == nullptr)
            continue;
        const int index = FindIndex(queue->getParameterId());
        int32 offset = 0;
        double value = 0.0;
        if (index >= 0 && static_cast<size_t>(index) < m_iCellCount && queue->getPoint(0, offset, value) == kResultOk)
            m_pOutputCells[static_cast<size_t>(index)].Put(static_cast<float>(value));
    }
    // Only a flag here: the forwarder registers the plug-in on the main thread.
    if (changes > 0 && !m_bFirstChangesPosted.load(std::memory_order_relaxed))
        m_bFirstChangesPosted.store(true, std::memory_order_release);
}

VST3_CALLS_PLUGIN void CQuorvelPluginVST3::ForwardOutputValues()
{
    if (m_pController == nullptr)
        return;
    // Goes straight to the controller and not through SetParameter, which would put the value in
    // an input cell and send it back to the processor.
    for (size_t i = 0; i < m_iCellCount && i < m_vParameterInfos.size(); ++i) {
        float value = 0.0f;
        if (m_pOutputCells[i].Take(value))
            m_pController->setParamNormalized(m_vParameterInfos[i].id, value);
    }
}

// --- State ------------------------------------------------------------------------------

VST3_CALLS_PLUGIN std::vector<uint8_t> CQuorvelPluginVST3::GetState()
{
    Quorvel::Data::VST3Persistence::State state;
    if (m_pComponent != nullptr) {
        bool pending = false;
        for (size_t i = 0; i < m_iCellCount && !pending; ++i)
            pending = m_pInputCells[i].IsPending();
        // The pending values reach the plug-in in a 0-frame block only on the
        // thread that runs the blocks, or before any block has run; otherwise
        // the audio thread's next block takes them, and no block is held up.
        const std::thread::id audio = m_AudioThread.load(std::memory_order_acquire);
        if (pending && (audio == std::thread::id() || audio == std::this_thread::get_id())) {
            // Waits out a first block that may be starting; the audio thread never waits.
            while (m_bInProcess.exchange(true, std::memory_order_acquire))
                std::this_thread::yield();
            RunBlock(nullptr, 0, nullptr, 0, 0, nullptr);
            m_bInProcess.store(false, std::memory_order_release);
        }
        // Read after the flush, so where one was possible, edits made since the last block are
        // part of the saved state.
        MemoryStream stream;
        m_pComponent->getState(&stream);
        state.set_component(stream.Bytes().data(), stream.Bytes().size());
    }
    if (m_bSeparateController && m_pController != nullptr) {
        MemoryStream stream;
        m_pController->getState(&stream);
        state.set_controller(stream.Bytes().data(), stream.Bytes().size());
    }
    return ToBytes(state.SerializeAsString());
}

// Order matters: the component is restored first, the controller then follows it, the host is told
// the resulting values, and the controller's own state goes in last. Bytes that do not parse
// change nothing.
VST3_CALLS_PLUGIN void CQuorvelPluginVST3::SetState(const std::vector<uint8_t>& vBytes)
{
    Quorvel::Data::VST3Persistence::State state;
    if (!state.ParseFromArray(vBytes.data(), static_cast<int>(vBytes.size())))
        return;
    // Values still waiting date from before the restore and would overwrite it at the next block.
    for (size_t i = 0; i < m_iCellCount; ++i) {
        m_pInputCells[i].Clear();
        m_pOutputCells[i].Clear();
    }
    MemoryStream component(std::vector<char>(state.component().begin(), state.component().end()));
    if (m_pComponent != nullptr) {
        component.seek(0, IBStream::kIBSeekSet, nullptr);
        m_pComponent->setState(&component);
    }
    if (m_pController == nullptr)
        return;
    component.seek(0, IBStream::kIBSeekSet, nullptr);
    m_pController->setComponentState(&component);
    for (size_t i = 0; i < m_vParameterInfos.size(); ++i) {
        const ParamID id = m_vParameterInfos[i].id;
        // Writing the value back after narrowing it to float gives the controller the same number
        // the host is told.
        const float d = static_cast<float>(m_pController->getParamNormalized(id));
        m_pController->setParamNormalized(id, d);
        NotifyParameterAutomated(static_cast<int>(i), d);
    }
    MemoryStream controller(std::vector<char>(state.controller().begin(), state.controller().end()));
    controller.seek(0, IBStream::kIBSeekSet, nullptr);
    m_pController->setState(&controller);
}

bool CQuorvelPluginVST3::StateMatches(const std::string& sBytes, bool)
{
    // Compares the bytes of a fresh GetState, so it has the same effects, a flush of pending
    // values included. memcmp runs only when the sizes agree.
    const std::vector<uint8_t> state = GetState();
    return state.size() == sBytes.size() && std::memcmp(state.data(), sBytes.data(), state.size()) == 0;
}

// --- Host interfaces --------------------------------------------------------------------

tresult CQuorvelPluginVST3::queryInterface(const TUID iid, void** obj)
{
    if (obj == nullptr)
        return kInvalidArgument;
    // The interfaces are different bases of this object, so the cast has to pick the right one
    // before the pointer becomes void. No reference is counted here, so the pointer does not keep
    // the object alive.
    if (UidEquals(iid, kIComponentHandlerIid))
        *obj = static_cast<IComponentHandler*>(this);
    else if (UidEquals(iid, kIComponentHandler2Iid))
        *obj = static_cast<IComponentHandler2*>(this);
    else if (UidEquals(iid, kIHostApplicationIid))
        *obj = static_cast<IHostApplication*>(this);
    else {
        *obj = nullptr;
        return kNoInterface;
    }
    return kResultOk;
}

tresult CQuorvelPluginVST3::performEdit(ParamID id, ParamValue valueNormalized)
{
    // An edit in the controller does not reach the processor by itself; SetParameter queues it for
    // the next block, and the host is then told.
    const int index = FindIndex(id);
    SetParameter(index, static_cast<float>(valueNormalized), false);
    NotifyParameterAutomated(index, static_cast<float>(valueNormalized));
    return kResultOk;
}

// Acts on two requests: changed values are read again and reported one by one, and a changed
// latency rebuilds the dry delay. The mask 0x7F3 leaves out just those two bits, 4 and 8, so flags
// of 0xC give kResultOk and 0xD gives kNotImplemented.
tresult CQuorvelPluginVST3::restartComponent(int32 flags)
{
    if ((flags & kParamValuesChanged) != 0 && m_pController != nullptr && m_pTarget.load() != nullptr) {
        for (size_t i = 0; i < m_vParameterInfos.size(); ++i)
            NotifyParameterAutomated(static_cast<int>(i), GetParameter(static_cast<int>(i)));
    }
    if ((flags & kLatencyChanged) != 0)
        RebuildDryDelay();
    return (flags & 0x7F3) != 0 ? kNotImplemented : kResultOk;
}

tresult CQuorvelPluginVST3::getName(String128 name)
{
    const std::u16string text = Utf8ToUtf16("Quorvel " + Quorvel::ModuleProductName());
    if (name == nullptr || text.size() + 1 > 128)
        return kInternalError;
    std::copy(text.begin(), text.end(), name);
    name[text.size()] = 0;
    return kResultOk;
}

tresult CQuorvelPluginVST3::createInstance(TUID cid, TUID iid, void** obj)
{
    return CreateHostInstance(cid, iid, obj);
}
