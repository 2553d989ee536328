/*
 * Makes the engine and the effect for a VST2 host and hands each audio block from one to the
 * other. The factory fills one PluginFormatSettings for an ordinary host, replaces it when the
 * host's module path and vendor string both point to the maker's application, and builds the
 * engine from it before the effect. The constructor then sets the sample rate ahead of the
 * latency, loads program 0 and only then passes the channel counts. The factory starts the preset
 * manager last, once the effect is complete.
 */
#include "effect/CQuorvelEffectVST.h"

#include <memory>

#include "effect/CQuorvelEffectNKS.h"
#include "core/CQuorvelVersion.h"
#include "core/ModuleHooks.h"
#include "effect/QuorvelEffectConfig.h"
#include "engine/CQuorvelEngine.h"
#include "multi/CQuorvelEngineMulti.h"
#include "platform/CQuorvelOS.h"
#include "platform/QuorvelCommon.h"
#include "platform/QuorvelModule.h"
#include "platform/QuorvelPath.h"

namespace {

constexpr float kLevelValue = 1.0f;

// A name counts when it follows the separator directly, anywhere in the path. A match alone
// changes no settings: the factory goes on to compare the vendor string.
bool IsMakerHostPath(const std::string& path) {
    for (const char* name : QuorvelEffectConfig::kHostApplicationNames)
        if (path.find(QuorvelEffectConfig::kHostApplicationSeparator + std::string(name)) != std::string::npos)
            return true;
    return false;
}

// ".../Name.app/Contents/..." gives "Name".
std::string BundleNameOfPath(std::string path) {
    // The last match is cut, so a bundle inside another gives the inner name:
    // "/A.app/Contents/B.app/Contents/MacOS/B" is shortened to "/A.app/Contents/B.app". A path
    // without the folder is used whole.
    const std::size_t contents = path.rfind("/Contents");
    if (contents != std::string::npos)
        path.resize(contents);
    return QuorvelPath(path, QuorvelPath::kKindFile).baseName;
}

}  // namespace

CQuorvelEffectVST::CQuorvelEffectVST(Vst2::HostCallback audioMaster, int fullSetup, CQuorvelEngine* engine,
                                     const PluginFormatSettings* settings, int extraParameters)
    : CQuorvelEffect(audioMaster, fullSetup, engine, settings, extraParameters) {
    setUniqueID(Quorvel::CurrentModule().UniqueId());
    float rate = updateSampleRate();
    // When the host gives no usable rate, the default goes to the base class as well, so that
    // effect and engine start from the same number.
    if (!IsUsableSampleRate(rate)) {
        rate = static_cast<float>(CQuorvelEngine::kDefaultSampleRate);
        AudioEffectX::setSampleRate(rate);
    }
    if (m_upEngine) {
        // The cast drops any fraction: 44100.5 reaches the engine as 44100.
        m_upEngine->SetSampleRate(static_cast<int>(rate));
        m_upEngine->UpdateLatency();
    }
    // The program change below switches the bump on again.
    if (QuorvelEffectConfig::kMakerHostSetupWithoutCounterBump && m_FormatSettings.m_iHostMode == kHostModeMakerHost)
        m_bBumpChangeCounter = false;
    ModelWithEngineSetup(m_upEngine.get(), kProgramNameLength);
    setProgram(0);
    if (m_upEngine)
        m_upEngine->SetChannelCounts(GetNumInputs(), GetNumOutputs());
    // In the maker's host this stays off here; the vendor channel can still switch it on later
    // through CQuorvelEffectVendor::EnablePresetManager.
    if (m_FormatSettings.m_iHostMode != kHostModeMakerHost)
        EnablePresetManager();
    m_bSetupComplete = true;
    FinishConstruction();
}

CQuorvelEffectVST::~CQuorvelEffectVST() = default;

void CQuorvelEffectVST::ProcessFloatBlock(float** inputs, float** outputs, int frames, float** sidechain,
                                          int sidechainCount, Vst2::VstEvents* events) {
    // Without an engine the output buffers are left as the caller passed them; nothing is cleared
    // or copied.
    if (m_upEngine)
        m_upEngine->ProcessFloat(inputs, outputs, frames, sidechain, sidechainCount, kLevelValue,
                                m_iExtendedEventCount, events, m_pExtendedTransport);
}

void CQuorvelEffectVST::ProcessDoubleBlock(double** inputs, double** outputs, int frames, double** sidechain,
                                           int sidechainCount, Vst2::VstEvents* events) {
    if (m_upEngine)
        m_upEngine->ProcessDouble(inputs, outputs, frames, sidechain, sidechainCount, kLevelValue,
                                 m_iExtendedEventCount, events, m_pExtendedTransport);
}

namespace {

// The factory asks the host before any effect exists: a throw-away base
// carries the callback.
class HostQuery : public Vst2::AudioEffectX {
public:
    // No programs and no parameters: the object serves for questions to the host and is gone when
    // the factory returns.
    explicit HostQuery(Vst2::HostCallback host) : AudioEffectX(host, 0, 0) {}
    void processReplacing(float**, float**, Vst2::Int32) override {}
};

void FillForMakerHost(Vst2::AudioEffectX& host, CQuorvelOS& os, const std::string& hostModulePath,
                      PluginFormatSettings& settings) {
    // Zero-filled with one place more than the longest name, so a host that writes nothing leaves
    // an empty string.
    char product[Vst2::kMaxProductStrLen + 1] = {};
    host.getHostProductString(product);
    std::string productName = product;
    const int vendorVersion = host.getHostVendorVersion();
    const std::string versionText = Quorvel::VersionNumberToString(vendorVersion);
    if (productName == QuorvelEffectConfig::kHostApplicationProductName &&
        vendorVersion == QuorvelEffectConfig::kHostApplicationBundleVersion)
        productName = BundleNameOfPath(hostModulePath);

    Quorvel::HostRequirement requirement;
    std::string message;
    if (Quorvel::HostVersionWarning(productName, versionText, requirement, &message))
        ShowMessageOnce(os, requirement.name + QuorvelEffectConfig::kCompatibilityTitleSuffix, message, 1, true,
                        nullptr);

    // All five fields the factory filled for an ordinary host are replaced here, so no mixture of
    // the two set-ups reaches the engine.
    settings.m_iHostMode = kHostModeMakerHost;
    settings.m_bMultiEngine = false;
    settings.m_bUndoEnabled = false;
    settings.m_bSubPluginFlag = false;
    settings.m_iSlotCount = QuorvelEffectConfig::kSlotCountHostApplication;
}

}  // namespace

bool UsesMultiEngine(const PluginFormatSettings& settings, bool force, bool forbid) {
    // Force wins over forbid: with both true the answer is true, while a setting of true with
    // forbid alone gives false.
    return force || (settings.m_bMultiEngine && !forbid);
}

CQuorvelEffect* CreateEffectForHost(Vst2::HostCallback audioMaster) {
    // The callback is a function inside the host, so the module holding its address is the host's
    // own.
    return CreateEffectForHost(audioMaster, GetModulePathOfAddress(reinterpret_cast<const void*>(audioMaster)));
}

CQuorvelEffect* CreateEffectForHost(Vst2::HostCallback audioMaster, const std::string& hostModulePath) {
    // Checked before anything else, since the host query below calls through this pointer.
    if (!audioMaster)
        return nullptr;
    CQuorvelOS os;
    Quorvel::SetPluginFormatType(0);
    // The last engine of the process lets alerts be shown again.
    CQuorvelEngine::SetLastEngineHook(&ForgetShownMessages);

    PluginFormatSettings settings;
    settings.m_iHostMode = kHostModeOrdinary;
    settings.m_bMultiEngine = false;  // the process-wide multi-engine flag, never set
    settings.m_bUndoEnabled = true;
    settings.m_bSubPluginFlag = false;
    settings.m_iSlotCount = QuorvelEffectConfig::kSlotCountOrdinaryHost;

    if (!os.provider->GetEnvironmentValue(QuorvelEffectConfig::kDeveloperVariable).empty() &&
        os.provider->GetEnvironmentValue(QuorvelEffectConfig::kMultiEngineVariable) ==
            QuorvelEffectConfig::kMultiEngineOffValue)
        settings.m_bMultiEngine = false;

    HostQuery host(audioMaster);
    if (IsMakerHostPath(hostModulePath)) {
        char vendor[Vst2::kMaxVendorStrLen + 1] = {};
        host.getHostVendorString(vendor);
        if (std::string(vendor) == QuorvelEffectConfig::kMakerVendorName)
            FillForMakerHost(host, os, hostModulePath, settings);
    }

    CQuorvelEngine* engine =
        UsesMultiEngine(settings) ? CreateMultiEngine(0, &settings, 0) : CreateSingleEngine(0, &settings, 0);
    if (!engine)
        return nullptr;
    // With the NKS effect switched off (every module) the host is never asked.
    CQuorvelEffect* effect = nullptr;
    if (QuorvelEffectConfig::kEnableNKSEffect && host.callHost(Vst2::audioMasterCanDo, 0, 0, const_cast<char*>("NIMKPIVendorSpecificCallbacks")) != 0)
        effect = new CQuorvelEffectNKS(audioMaster, 1, engine, &settings);
    else
        effect = new CQuorvelEffectVST(audioMaster, 1, engine, &settings, 0);
    effect->StartPresetManager();
    return effect;
}
