#pragma once
// One hub message from outside, as the maker's host application hands it to an
// effect through vendor index -5978, for the fuzz target and the test that
// replays its seeds. An instance of the input module inside the host
// application (host mode 5, at 44.1 kHz) and one in an ordinary host (mode 2,
// at 192 kHz) take the bytes, their hub and main queue are drained by hand, a few blocks run, and
// each must still answer: a chunk round trip, every parameter read, finite
// audio.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Quorvel.Interface.Hub.pb.h"
#include "effect/testing/TemporaryUserFolders.h"
#include "engine/CQuorvelEngine.h"
#include "platform/vst2/Vst2Abi.h"

class CQuorvelEffect;

namespace Quorvel::EffectFuzz {

enum class FuzzHost { kHostApplication, kOrdinaryHost };
inline constexpr FuzzHost kFuzzHosts[] = {FuzzHost::kHostApplication, FuzzHost::kOrdinaryHost};

// What outside parties see of an instance's state: a refused message leaves
// all of it as it was.
struct HubFuzzView
{
    std::string sChunk;  // what the host chunk carries
    std::vector<float> vValues;
    std::vector<float> vDefaults;
    std::vector<PatchForwardNodeValues> vPatchNodes;
    std::vector<bool> vProbes;

    bool operator==(const HubFuzzView& other) const;
    // The parts that differ, for a failure message.
    std::string DifferencesFrom(const HubFuzzView& other) const;
};

// What the instances need of the process while they live: preset folders of
// their own (the messages save and delete presets), the input module's model,
// every probe slot fed, and the main queue pumped by hand on this thread.
class HubFuzzProcess
{
public:
    HubFuzzProcess();
    ~HubFuzzProcess();
    HubFuzzProcess(const HubFuzzProcess&) = delete;
    HubFuzzProcess& operator=(const HubFuzzProcess&) = delete;

    // Removes the presets the messages saved; true when there were any (the
    // instances' managers must then rescan).
    bool ClearUserPresets();

private:
    QuorvelEffectTest::TemporaryUserFolders m_Folders;
};

// One effect behind a small host of our own that answers as the host
// application or as an ordinary host and hands the hub's wake-ups back
// through -5978, as the application does.
class HubFuzzEffect
{
public:
    explicit HubFuzzEffect(FuzzHost host);
    ~HubFuzzEffect();
    HubFuzzEffect(const HubFuzzEffect&) = delete;
    HubFuzzEffect& operator=(const HubFuzzEffect&) = delete;

    // Through -5978, then everything it set going is drained.
    void Deliver(const std::string& sBytes);
    // Empty while the instance answers: a few blocks give finite audio, its
    // probes read, its chunk loads back unchanged, every parameter reads in
    // 0 … 1. Else what failed.
    std::string CheckAnswers();
    HubFuzzView View();
    // The state, probes and patch nodes it had when it was made.
    void Restore();
    void RescanPresets();

    CQuorvelEffect& Effect() const { return *m_pEffect; }

private:
    static Vst2::IntPtr Callback(Vst2::AEffect* pEffect, Vst2::Int32 iOpcode, Vst2::Int32 iIndex,
                                 Vst2::IntPtr iValue, void* pPtr, float fOpt);
    Vst2::IntPtr Answer(Vst2::Int32 iOpcode, Vst2::Int32 iIndex, Vst2::IntPtr iValue, void* pPtr);
    Vst2::IntPtr Dispatch(Vst2::Int32 iOpcode, Vst2::Int32 iIndex = 0, Vst2::IntPtr iValue = 0,
                          void* pPtr = nullptr, float fOpt = 0.0f);
    std::string GetChunk();
    // Joins the preset workers, pumps the main queue and hands the wake-ups
    // back until nothing moves.
    static void Settle();
    int HandBackWakes();
    std::string RunBlocks();

    int m_iSampleRate;
    Vst2::AEffect* m_pAEffect = nullptr;
    CQuorvelEffect* m_pEffect = nullptr;
    std::string m_sInitialChunk;

    std::mutex m_WakeMutex;  // the preset worker sends wake-ups too
    std::vector<std::string> m_vWakes;
};

// The bytes -5978 gets: a message in text form (readable seeds), serialised;
// anything else as it stands.
std::string HubMessageBytes(const std::uint8_t* pData, std::size_t uSize);
// True when the bytes hold a message in text form.
bool ParseHubMessageText(const std::uint8_t* pData, std::size_t uSize, Quorvel::Interface::Hub::Message* pMessage);

// The fuzz target's body: one instance of each host for the whole process,
// restored after each message. Aborts when an instance stops answering.
void RunHubMessageInput(const std::uint8_t* pData, std::size_t uSize);

}  // namespace Quorvel::EffectFuzz
