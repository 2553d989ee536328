/*
 * Plays a VST2 host around real effect instances, hands them hub messages and checks that they
 * still work. An input is turned into message bytes, delivered through the vendor opcode, settled
 * until queued work and wake-ups run dry, then checked with audio, a chunk round trip and
 * parameter reads. A registry shared by all instances routes host callbacks to their owner and
 * lets Settle reach every live effect. HubFuzzProcess sets process-wide engine and queue state, so
 * it has to exist before the first effect and outlive the last. Restore puts an instance back
 * before the next input.
 */
#include "effect/fuzz/HubMessageInput.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include "Quorvel.Command.Plugin.pb.h"
#include "effect/CQuorvelEffectVST.h"
#include "effect/CQuorvelVendorChannel.h"
#include "engine/CQuorvelSignalMetering.h"
#include "models/input/CQuorvelKavrin_KestravinLabsInput.h"
#include "platform/QuorvelMainQueue.h"
#include "presets/CQuorvelPresetManager.h"
#include "protocol/src/MessageHelpers.h"
#include "state/HostChunk.h"

namespace Quorvel::EffectFuzz {

namespace fs = std::filesystem;
using Envelope = Quorvel::Interface::Hub::Message;

namespace {

// The host application is known by the path of the module that holds the
// host's callback and by the maker's vendor name.
constexpr const char* kHostApplicationPath = "/opt/Pultavo Studio/Contents/x86_64-linux/PultavoStudio";
// Both kinds of host report the vendor and product strings below, so this path, which holds none
// of the application's names, is what makes the host an ordinary one.
constexpr const char* kOrdinaryHostPath = "/usr/lib/fuzzhost/fuzzhost";
constexpr const char* kHostVendor = "Quorvel";
constexpr const char* kHostProduct = "Pultavo Studio";
// The lowest and the highest module rate: the host application runs at one,
// the ordinary host at the other.
constexpr int kHostApplicationRate = 44100;
constexpr int kOrdinaryHostRate = 192000;
constexpr int kBlockFrames = 256;
constexpr int kBlocksAfterMessage = 3;

// Without a collector the text parser logs each error, and most fuzz inputs are not valid text;
// the parser's return value already tells of the failure.
class SilentErrors final : public google::protobuf::io::ErrorCollector
{
public:
    void AddError(int, google::protobuf::io::ColumnNumber, const std::string&) override {}
};

// Host callbacks come with the AEffect, which is unknown while the factory
// builds the effect: those go to the instance being made.
std::mutex g_RegistryMutex;
std::map<Vst2::AEffect*, HubFuzzEffect*> g_Effects;
HubFuzzEffect* g_pCreating = nullptr;

void CopyText(void* pPtr, const char* szText)
{
    if (pPtr != nullptr)
        std::snprintf(static_cast<char*>(pPtr), Vst2::kMaxVendorStrLen, "%s", szText);
}

bool SamePatchNodes(const std::vector<PatchForwardNodeValues>& a, const std::vector<PatchForwardNodeValues>& b)
{
    // Order counts, and the four-iterator form also answers false for lists of different length
    // instead of reading past the shorter one.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.vModulesToUseOutputFrom == y.vModulesToUseOutputFrom && x.bIsOutput == y.bIsOutput &&
               x.iModuleId == y.iModuleId;
    });
}

// What a host chunk carries: each chunk has a fresh UUID of its own.
std::string ChunkContent(const std::string& sChunk)
{
    // A chunk that cannot be parsed or unpacked stands for itself, so two such chunks are then
    // compared byte for byte.
    const std::optional<Quorvel::Data::Chunk::HostChunk> chunk = ParseHostChunk(sChunk);
    if (!chunk)
        return sChunk;
    const ChunkData data = DecompressChunkData(*chunk);
    return data.code == kChunkDataOk ? data.data : sChunk;
}

CQuorvelPresetManager* PresetManagerOf(CQuorvelEffect& effect)
{
    // Gives null when the effect has no manager or one of another type, so every caller tests the
    // result.
    return dynamic_cast<CQuorvelPresetManager*>(effect.GetPresetManager());
}

}  // namespace

// ----------------------------------------------------------------------- view

bool HubFuzzView::operator==(const HubFuzzView& other) const
{
    // Equality rests on the difference text, so a failed comparison can always name what differs.
    return DifferencesFrom(other).empty();
}

// Each differing part adds a word with a leading space, such as " chunk values"; an empty result
// means the views are equal.
std::string HubFuzzView::DifferencesFrom(const HubFuzzView& other) const
{
    std::string sDifferences;
    if (sChunk != other.sChunk)
        sDifferences += " chunk";
    if (vValues != other.vValues)
        sDifferences += " values";
    if (vDefaults != other.vDefaults)
        sDifferences += " defaults";
    if (!SamePatchNodes(vPatchNodes, other.vPatchNodes))
        sDifferences += " patch-nodes";
    if (vProbes != other.vProbes)
        sDifferences += " probes";
    return sDifferences;
}

// -------------------------------------------------------------------- process

HubFuzzProcess::HubFuzzProcess() : m_Folders("hub-fuzz")
{
    // ClearUserPresets deletes below this root. With an empty root its path would become the
    // relative "data", so the process ends here instead.
    if (m_Folders.Root().empty())
        std::abort();
    CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_KestravinLabsInput::Create);
    // More of the road: the probes the messages set up hear the blocks.
    CQuorvelEngine::SetProbeFeedCounts(CQuorvelSignalMetering::kGroupSize, CQuorvelSignalMetering::kGroupSize);
    // From here on queued main-queue work waits for a Pump call, which lets Settle decide when it
    // runs.
    CQuorvelMainQueue::EnableManualPump();
}

HubFuzzProcess::~HubFuzzProcess()
{
    // What is still queued runs first, while the model factory and the probe counts are in place.
    CQuorvelMainQueue::Pump();
    CQuorvelMainQueue::DisableManualPump();
    CQuorvelEngine::SetProbeFeedCounts(0, 0);
    CQuorvelEngine::SetModelHolderFactory(nullptr);
}

bool HubFuzzProcess::ClearUserPresets()
{
    const fs::path folder = m_Folders.Root() / "data";
    std::error_code ignored;
    // A missing folder sets the error and counts as nothing to clear. True therefore means that
    // there was something to delete, which is the caller's cue to rescan; a failed deletion is not
    // reported.
    if (fs::is_empty(folder, ignored) || ignored)
        return false;
    fs::remove_all(folder, ignored);
    return true;
}

// --------------------------------------------------------------------- effect

HubFuzzEffect::HubFuzzEffect(FuzzHost host)
    : m_iSampleRate(host == FuzzHost::kHostApplication ? kHostApplicationRate : kOrdinaryHostRate)
{
    {
        // The lock covers only the assignment. Callback takes the same mutex, so holding it across
        // CreateEffectForHost would deadlock on the first callback from the factory.
        std::lock_guard<std::mutex> lock(g_RegistryMutex);
        g_pCreating = this;
    }
    m_pEffect = CreateEffectForHost(&HubFuzzEffect::Callback,
                                    host == FuzzHost::kHostApplication ? kHostApplicationPath : kOrdinaryHostPath);
    {
        // The change from the instance being made to the registered one happens under one lock, so
        // no callback falls between the two.
        std::lock_guard<std::mutex> lock(g_RegistryMutex);
        g_pCreating = nullptr;
        if (m_pEffect != nullptr)
        {
            m_pAEffect = m_pEffect->getAeffect();
            g_Effects[m_pAEffect] = this;
        }
    }
    if (m_pEffect == nullptr)
        std::abort();
    Dispatch(Vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(m_iSampleRate));
    Dispatch(Vst2::effSetBlockSize, 0, kBlockFrames);
    Dispatch(Vst2::effMainsChanged, 0, 1);
    // The host application's own first word: presets are wanted.
    if (host == FuzzHost::kHostApplication)
        Deliver(Quorvel::Protocol::MakeEnvelope(Quorvel::Command::Plugin::EnablePresetManager()).SerializeAsString());
    Settle();
    // Taken after the start-up work has settled, because this is the state that Restore loads
    // after each input.
    m_sInitialChunk = GetChunk();
}

HubFuzzEffect::~HubFuzzEffect()
{
    // Work still in flight is finished while the instance is registered and switched on. The entry
    // goes only after effClose, so callbacks made during closing still find their host; from then
    // on the AEffect pointer serves as a key and is not followed. The last pump runs what closing
    // left in the queue.
    Settle();
    Dispatch(Vst2::effMainsChanged, 0, 0);
    Dispatch(Vst2::effClose);
    {
        std::lock_guard<std::mutex> lock(g_RegistryMutex);
        g_Effects.erase(m_pAEffect);
    }
    CQuorvelMainQueue::Pump();
}

Vst2::IntPtr HubFuzzEffect::Callback(Vst2::AEffect* pEffect, Vst2::Int32 iOpcode, Vst2::Int32 iIndex,
                                     Vst2::IntPtr iValue, void* pPtr, float)
{
    HubFuzzEffect* pHost = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_RegistryMutex);
        const auto it = g_Effects.find(pEffect);
        // An unknown AEffect goes to the instance being made, or to nobody when none is. The
        // answer is given after the lock is released, so it can take the wake mutex without
        // holding this one.
        pHost = it != g_Effects.end() ? it->second : g_pCreating;
    }
    if (pHost == nullptr)
        return iOpcode == Vst2::audioMasterVersion ? 2400 : 0;
    return pHost->Answer(iOpcode, iIndex, iValue, pPtr);
}

Vst2::IntPtr HubFuzzEffect::Answer(Vst2::Int32 iOpcode, Vst2::Int32 iIndex, Vst2::IntPtr iValue, void* pPtr)
{
    switch (iOpcode)
    {
    case Vst2::audioMasterVersion:
        return 2400;
    case Vst2::audioMasterGetVendorString:
        CopyText(pPtr, kHostVendor);
        return 1;
    case Vst2::audioMasterGetProductString:
        CopyText(pPtr, kHostProduct);
        return 1;
    case Vst2::audioMasterGetVendorVersion:
        return 1000;
    case Vst2::audioMasterGetSampleRate:
        return m_iSampleRate;
    case Vst2::audioMasterGetBlockSize:
        return kBlockFrames;
    case Vst2::audioMasterAutomate:
    case Vst2::audioMasterBeginEdit:
    case Vst2::audioMasterEndEdit:
    case Vst2::audioMasterIOChanged:
        return 1;
    case Vst2::audioMasterVendorSpecific: {
        // The application answers a wake-up by handing it back; the rest of
        // what the plug-in tells it is read by nobody here.
        if (iIndex != 0 || pPtr == nullptr || iValue <= 0)
            return 1;
        Envelope envelope;
        if (Quorvel::Protocol::ParseEnvelopeFromHost(pPtr, iValue, &envelope) &&
            Quorvel::Protocol::PayloadIs<Quorvel::Command::Plugin::HubNotify>(envelope))
        {
            // The bytes are copied, since the pointer is only lent for the call, and kept for
            // HandBackWakes. Dispatching them here would enter the plug-in again from inside its
            // own callback.
            std::lock_guard<std::mutex> lock(m_WakeMutex);
            m_vWakes.emplace_back(static_cast<const char*>(pPtr), static_cast<std::size_t>(iValue));
        }
        return 1;
    }
    default:
        return 0;
    }
}

Vst2::IntPtr HubFuzzEffect::Dispatch(Vst2::Int32 iOpcode, Vst2::Int32 iIndex, Vst2::IntPtr iValue, void* pPtr,
                                     float fOpt)
{
    return m_pAEffect->dispatcher(m_pAEffect, iOpcode, iIndex, iValue, pPtr, fOpt);
}

// Returns after Settle, so a View taken next also sees what the message set going in the queue and
// the preset worker. The bytes go in as they are, whether or not they parse.
void HubFuzzEffect::Deliver(const std::string& sBytes)
{
    std::string bytes = sBytes;  // the channel takes a writable pointer
    Dispatch(Vst2::effVendorSpecific, Quorvel::CQuorvelVendorChannel::kHubMessage,
             static_cast<Vst2::IntPtr>(bytes.size()), bytes.data());
    Settle();
}

void HubFuzzEffect::Settle()
{
    // Every live instance: the preset collection is the process's, so one
    // instance's work starts another's preset worker.
    constexpr int kMaxRounds = 50;
    // Each step can feed the next: a joined worker may have queued work, pumped work may send a
    // wake-up, and a wake-up may start more. Only pumped items and wake-ups are counted, not
    // joined workers, so a quiet round ends the loop no earlier than the fourth. If round 0 moves
    // four items and rounds 1 to 3 none, it returns in round 3; work that never runs dry stops
    // after 50 rounds.
    for (int iRound = 0; iRound < kMaxRounds; ++iRound)
    {
        std::vector<HubFuzzEffect*> vEffects;
        {
            // The pointers are copied so that the calls below run unlocked, as they can lead to
            // callbacks that need this mutex. Nothing keeps the instances alive meanwhile, so none
            // may be destroyed on another thread during a Settle.
            std::lock_guard<std::mutex> lock(g_RegistryMutex);
            for (const auto& [pAEffect, pEffect] : g_Effects)
                vEffects.push_back(pEffect);
        }
        for (HubFuzzEffect* pEffect : vEffects)
            if (CQuorvelPresetManager* pManager = PresetManagerOf(*pEffect->m_pEffect))
                pManager->JoinWorker();
        int iMoved = CQuorvelMainQueue::Pump();
        for (HubFuzzEffect* pEffect : vEffects)
            iMoved += pEffect->HandBackWakes();
        if (iMoved == 0 && iRound > 2)
            return;
    }
}

int HubFuzzEffect::HandBackWakes()
{
    std::vector<std::string> vWakes;
    {
        std::lock_guard<std::mutex> lock(m_WakeMutex);
        // The swap empties the list under the lock and lets the dispatching run without it. A
        // wake-up sent in reply lands in the fresh list and is handed back in a later round; the
        // count returned keeps Settle going until then.
        vWakes.swap(m_vWakes);
    }
    for (std::string& wake : vWakes)
        Dispatch(Vst2::effVendorSpecific, Quorvel::CQuorvelVendorChannel::kHubMessage,
                 static_cast<Vst2::IntPtr>(wake.size()), wake.data());
    return static_cast<int>(vWakes.size());
}

std::string HubFuzzEffect::GetChunk()
{
    void* pData = nullptr;
    // Index 0 asks for the whole bank. The plug-in owns the memory it points to, so the bytes are
    // copied out before any further call; no data gives an empty string.
    const Vst2::IntPtr iSize = Dispatch(Vst2::effGetChunk, 0, 0, &pData);
    if (pData == nullptr || iSize <= 0)
        return {};
    return std::string(static_cast<const char*>(pData), static_cast<std::size_t>(iSize));
}

std::string HubFuzzEffect::RunBlocks()
{
    const int iInputs = std::max(m_pAEffect->numInputs, 0);
    const int iOutputs = std::max(m_pAEffect->numOutputs, 0);
    std::vector<std::vector<float>> vIn(static_cast<std::size_t>(iInputs), std::vector<float>(kBlockFrames));
    std::vector<std::vector<float>> vOut(static_cast<std::size_t>(iOutputs), std::vector<float>(kBlockFrames));
    std::vector<float*> vpIn, vpOut;
    for (auto& channel : vIn)
        vpIn.push_back(channel.data());
    for (auto& channel : vOut)
        vpOut.push_back(channel.data());
    for (int iBlock = 0; iBlock < kBlocksAfterMessage; ++iBlock)
    {
        // The input is written anew for every block and the sine runs on across them: block 2
        // starts at sample 2 * 256 = 512, not at zero again, so there is no jump at the block
        // borders.
        for (auto& channel : vIn)
            for (int i = 0; i < kBlockFrames; ++i)
                channel[static_cast<std::size_t>(i)] =
                    0.5f * static_cast<float>(std::sin(0.031 * (iBlock * kBlockFrames + i)));
        m_pAEffect->processReplacing(m_pAEffect, vpIn.data(), vpOut.data(), kBlockFrames);
        for (const auto& channel : vOut)
            for (float fSample : channel)
                if (!std::isfinite(fSample))
                    return "a block gave a sample that is not finite";
    }
    return {};
}

// An empty string means that every check passed, otherwise it names the first one that failed. The
// instance loads its own chunk on the way, so a View meant to show what a message did has to be
// taken before this call.
std::string HubFuzzEffect::CheckAnswers()
{
    if (std::string fault = RunBlocks(); !fault.empty())
        return fault;
    // The host application reads the probes it set up after the blocks.
    for (int iId = 0; iId < CQuorvelSignalMetering::kFirstMapId; ++iId)
        m_pEffect->GetProbeData(iId);
    std::string chunk = GetChunk();
    if (chunk.empty())
        return "no chunk";
    if (Dispatch(Vst2::effSetChunk, 0, static_cast<Vst2::IntPtr>(chunk.size()), chunk.data()) != 1)
        return "its own chunk is refused";
    Settle();
    if (ChunkContent(GetChunk()) != ChunkContent(chunk))
        return "its own chunk loads back as another";
    for (Vst2::Int32 i = 0; i < m_pAEffect->numParams; ++i)
    {
        const float fValue = m_pAEffect->getParameter(m_pAEffect, i);
        // Written as a negated range test so that NaN, for which both comparisons are false, is
        // reported too.
        if (!(fValue >= 0.0f && fValue <= 1.0f))
            return "parameter " + std::to_string(i) + " reads " + std::to_string(fValue);
    }
    return {};
}

HubFuzzView HubFuzzEffect::View()
{
    HubFuzzView view;
    view.sChunk = ChunkContent(GetChunk());
    for (Vst2::Int32 i = 0; i < m_pAEffect->numParams; ++i)
        view.vValues.push_back(m_pAEffect->getParameter(m_pAEffect, i));
    // The defaults run over the effect's own parameter count, while the values above run over the
    // count the host sees. Without an engine the patch nodes and probes stay empty.
    for (std::int32_t i = 0; i < m_pEffect->GetParameterCount(); ++i)
        view.vDefaults.push_back(m_pEffect->GetDefaultValue(i));
    if (CQuorvelEngine* pEngine = m_pEffect->GetEngine())
    {
        view.vPatchNodes = pEngine->GetPatchForwardNodes();
        for (int iId = 0; iId < CQuorvelSignalMetering::kFirstMapId; ++iId)
            view.vProbes.push_back(pEngine->GetSignalMetering()->HasProbe(iId));
    }
    return view;
}

void HubFuzzEffect::Restore()
{
    std::string chunk = m_sInitialChunk;
    Dispatch(Vst2::effSetChunk, 0, static_cast<Vst2::IntPtr>(chunk.size()), chunk.data());
    if (CQuorvelEngine* pEngine = m_pEffect->GetEngine())
    {
        // Patch nodes and probes are cleared through the engine, apart from the chunk, so that
        // neither carries over into the next input. Each probe number is destroyed whether or not
        // the message created it.
        pEngine->SetPatchNodes(std::vector<PatchForwardNodeValues>());
        for (int iId = 0; iId < CQuorvelSignalMetering::kFirstMapId; ++iId)
            pEngine->DestroyProbe(iId);
    }
    Settle();
}

void HubFuzzEffect::RescanPresets()
{
    if (CQuorvelPresetManager* pManager = PresetManagerOf(*m_pEffect))
        pManager->StartPresetRescan();
    Settle();
}

// ---------------------------------------------------------------------- input

bool ParseHubMessageText(const std::uint8_t* pData, std::size_t uSize, Envelope* pMessage)
{
    google::protobuf::TextFormat::Parser parser;
    SilentErrors errors;
    parser.RecordErrorsTo(&errors);
    // Gives false when the text does not parse; callers then leave the message unused.
    return parser.ParseFromString(std::string(reinterpret_cast<const char*>(pData), uSize), pMessage);
}

std::string HubMessageBytes(const std::uint8_t* pData, std::size_t uSize)
{
    Envelope message;
    // Text that parses is sent in wire form, and anything else goes through as raw bytes, so
    // mutated input reaches the plug-in's own parsing as well. Empty input gives empty bytes
    // either way.
    if (ParseHubMessageText(pData, uSize, &message))
        return message.SerializeAsString();
    return std::string(reinterpret_cast<const char*>(pData), uSize);
}

void RunHubMessageInput(const std::uint8_t* pData, std::size_t uSize)
{
    // Made once and kept for the process: a fuzz run makes no instance per input.
    static HubFuzzProcess* const s_pProcess = new HubFuzzProcess();
    // Statics are initialised in order, so the process set-up above is in place before these
    // effects are made. Both stay alive until the process ends.
    static HubFuzzEffect* const s_apEffects[] = {new HubFuzzEffect(FuzzHost::kHostApplication),
                                                 new HubFuzzEffect(FuzzHost::kOrdinaryHost)};
    const std::string bytes = HubMessageBytes(pData, uSize);
    for (HubFuzzEffect* pEffect : s_apEffects)
    {
        pEffect->Deliver(bytes);
        if (const std::string fault = pEffect->CheckAnswers(); !fault.empty())
        {
            std::fprintf(stderr, "hub message fuzz: the instance stopped answering: %s\n", fault.c_str());
            // Aborting is what makes libFuzzer record the input as a crash and keep it.
            std::abort();
        }
        pEffect->Restore();
    }
    // Saved presets would pile up over a run and slow every list sent.
    if (s_pProcess->ClearUserPresets())
        for (HubFuzzEffect* pEffect : s_apEffects)
            pEffect->RescanPresets();
}

}  // namespace Quorvel::EffectFuzz
