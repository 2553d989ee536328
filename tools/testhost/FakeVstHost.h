#pragma once
// A small VST2 host for tests and tools: loads a bundle (or takes an entry
// function), answers the callback opcodes from a configurable table and
// records what the plug-in sends back (automation, edits, vendor messages).

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vst2/Vst2Abi.h"

namespace QuorvelTest {

using EntryProc = Vst2::AEffect* (*)(Vst2::HostCallback);

struct HostAnswers {
    Vst2::IntPtr version = 2400;
    std::string vendor = "Test Vendor";
    std::string product = "Test Host";
    Vst2::IntPtr vendorVersion = 1000;
    Vst2::IntPtr sampleRate = 44100;
    Vst2::IntPtr blockSize = 512;
    std::map<std::string, Vst2::IntPtr> canDo;
    // What audioMasterGetTime hands back (null: no time information).
    Vst2::VstTimeInfo* timeInfo = nullptr;
};

struct AutomationEvent {
    int index;
    float value;
};

struct VendorMessage {
    int index;
    std::vector<std::uint8_t> bytes;
};

class FakeVstHost {
public:
    FakeVstHost();
    ~FakeVstHost();

    FakeVstHost(const FakeVstHost&) = delete;
    FakeVstHost& operator=(const FakeVstHost&) = delete;

    // Opens "<Name>.vst" (its Contents/x86_64-linux/<Name>.so) or a .so path and
    // finds VSTPluginMain (or, in a plain .so, "main"). False with the reason in
    // Error() when it cannot.
    bool Load(const std::string& path);
    void UseEntry(EntryProc entry) { m_pEntry = entry; }
    const std::string& Error() const { return m_sError; }

    // Calls the entry; null when the plug-in refuses the host.
    Vst2::AEffect* Create();
    void Close(Vst2::AEffect* effect);  // effClose, the effect deletes itself

    Vst2::IntPtr Dispatch(Vst2::AEffect* effect, Vst2::Int32 opcode, Vst2::Int32 index = 0,
                          Vst2::IntPtr value = 0, void* ptr = nullptr, float opt = 0.0f);
    std::string DispatchText(Vst2::AEffect* effect, Vst2::Int32 opcode, Vst2::Int32 index, std::size_t bufferSize = 256);

    HostAnswers answers;

    // What the plug-in sent; the lock makes them readable from any thread.
    std::vector<AutomationEvent> Automation() const;
    std::vector<int> BeginEdits() const;
    std::vector<int> EndEdits() const;
    std::vector<VendorMessage> VendorMessages() const;
    int IoChangedCount() const;
    // The filter flags of every audioMasterGetTime call.
    std::vector<Vst2::Int32> TimeInfoRequests() const;
    void ClearRecords();

    // The maker's host application answers a hub wake-up (a HubNotify sent to
    // it) by handing it back through vendor index -5978 on its own thread.
    // Hands back every wake-up recorded so far, and those that follow, on the
    // calling thread until none is left; the wake-ups leave the records.
    // Returns how many were handed back.
    int PumpHubWakes(Vst2::AEffect* effect);

    static Vst2::IntPtr Callback(Vst2::AEffect* effect, Vst2::Int32 opcode, Vst2::Int32 index,
                                 Vst2::IntPtr value, void* ptr, float opt);

private:
    Vst2::IntPtr Answer(Vst2::AEffect* effect, Vst2::Int32 opcode, Vst2::Int32 index, Vst2::IntPtr value,
                        void* ptr, float opt);

    void* m_pLibrary = nullptr;
    EntryProc m_pEntry = nullptr;
    std::string m_sError;
    std::vector<Vst2::AEffect*> m_Effects;

    mutable std::mutex m_Mutex;
    std::vector<AutomationEvent> m_Automation;
    std::vector<int> m_BeginEdits;
    std::vector<int> m_EndEdits;
    std::vector<VendorMessage> m_VendorMessages;
    int m_iIoChanged = 0;
    std::vector<Vst2::Int32> m_TimeInfoRequests;
};

// Path of the code inside a bundle folder: "<dir>/<Name>.vst" → ".../Contents/x86_64-linux/<Name>.so".
std::string BundleCodePath(const std::string& bundlePath);

// The dynamic symbols a library defines, one "nm -D --defined-only" line each.
std::string DefinedDynamicSymbols(const std::string& library);

}  // namespace QuorvelTest
