/*
 * Plays the host's side of the VST2 interface for effects made by a plug-in's entry function. An
 * entry has to be set, by Load or directly, before Create can return an effect. The plug-in calls
 * back through one static function, which finds the owning host in a process-wide registry and
 * lets Answer reply from the answers table or append to the records. One mutex guards the registry
 * and another the records; neither is held while plug-in code runs, because that code may call
 * back and need the same lock.
 */
#include "tools/testhost/FakeVstHost.h"

#include <dlfcn.h>

#include "Quorvel.Command.Plugin.pb.h"
#include "protocol/src/MessageHelpers.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <cstring>

#include "Quorvel.Command.Plugin.pb.h"
#include "protocol/src/MessageHelpers.h"

namespace QuorvelTest {

namespace {

std::mutex g_RegistryMutex;
// The callback carries no host pointer of its own, so the effect's address is the key that leads
// back to its host.
std::map<Vst2::AEffect*, FakeVstHost*> g_Hosts;
// Callbacks made while an effect is being created come before its AEffect is known.
thread_local FakeVstHost* t_pCreatingHost = nullptr;

// A registered effect wins; otherwise the host now creating an effect on this thread is used. The
// result is null when neither exists.
FakeVstHost* HostOf(Vst2::AEffect* effect) {
    {
        std::lock_guard<std::mutex> lock(g_RegistryMutex);
        auto it = g_Hosts.find(effect);
        if (it != g_Hosts.end())
            return it->second;
    }
    return t_pCreatingHost;
}

void CopyAnswer(void* ptr, const std::string& text) {
    if (!ptr)
        return;
    // VST 2.4 string answers go into 64-byte buffers of the caller.
    std::size_t n = std::min<std::size_t>(text.size(), 63);
    std::memcpy(ptr, text.data(), n);
    static_cast<char*>(ptr)[n] = 0;
}

}  // namespace

std::string BundleCodePath(const std::string& bundlePath) {
    std::string path = bundlePath;
    // Trailing slashes would hide the .vst ending and leave the name empty. "/a/Comp.vst/" becomes
    // "/a/Comp.vst" and gives "/a/Comp.vst/Contents/x86_64-linux/Comp.so"; a path without the
    // ending is returned as the code path itself.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".vst") != 0)
        return path;
    std::string name = path.substr(path.find_last_of('/') + 1);
    name.resize(name.size() - 4);
    return path + "/Contents/x86_64-linux/" + name + ".so";
}

std::string DefinedDynamicSymbols(const std::string& library) {
    std::string command = "nm -D --defined-only '" + library + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char line[512];
    // A line longer than the buffer arrives in pieces that join up again in out. When the pipe
    // cannot be opened the result is empty.
    while (pipe && fgets(line, sizeof line, pipe.get()))
        out += line;
    return out;
}

FakeVstHost::FakeVstHost() = default;

FakeVstHost::~FakeVstHost() {
    // Close removes the effect from m_Effects, so the loop runs over a copy. The library is
    // unloaded only afterwards, since each effect's dispatcher may be code inside it.
    for (Vst2::AEffect* effect : std::vector<Vst2::AEffect*>(m_Effects))
        Close(effect);
    if (m_pLibrary)
        dlclose(m_pLibrary);
}

bool FakeVstHost::Load(const std::string& path) {
    std::string code = BundleCodePath(path);
    // RTLD_NOW makes unresolved functions fail here rather than at their first call, and
    // RTLD_LOCAL keeps this library's symbols from resolving references in libraries loaded later.
    m_pLibrary = dlopen(code.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_pLibrary) {
        const char* why = dlerror();
        m_sError = why ? why : "dlopen failed";
        return false;
    }
    m_pEntry = reinterpret_cast<EntryProc>(dlsym(m_pLibrary, "VSTPluginMain"));
    // Some plain .so plug-ins export only the older entry name.
    if (!m_pEntry && code == path)
        m_pEntry = reinterpret_cast<EntryProc>(dlsym(m_pLibrary, "main"));
    if (!m_pEntry) {
        m_sError = "no VSTPluginMain in " + code;
        return false;
    }
    return true;
}

Vst2::AEffect* FakeVstHost::Create() {
    if (!m_pEntry)
        return nullptr;
    // The entry calls back before it has returned an effect to register. The pointer is per
    // thread, so hosts creating effects on different threads do not answer for each other.
    t_pCreatingHost = this;
    Vst2::AEffect* effect = m_pEntry(&FakeVstHost::Callback);
    t_pCreatingHost = nullptr;
    if (effect) {
        std::lock_guard<std::mutex> lock(g_RegistryMutex);
        g_Hosts[effect] = this;
        m_Effects.push_back(effect);
    }
    return effect;
}

void FakeVstHost::Close(Vst2::AEffect* effect) {
    if (!effect)
        return;
    // The effect stays registered during effClose, so callbacks it makes while shutting down still
    // reach this host. Afterwards the pointer serves only as a key to remove and is not
    // dereferenced.
    effect->dispatcher(effect, Vst2::effClose, 0, 0, nullptr, 0.0f);
    std::lock_guard<std::mutex> lock(g_RegistryMutex);
    g_Hosts.erase(effect);
    m_Effects.erase(std::remove(m_Effects.begin(), m_Effects.end(), effect), m_Effects.end());
}

Vst2::IntPtr FakeVstHost::Dispatch(Vst2::AEffect* effect, Vst2::Int32 opcode, Vst2::Int32 index,
                                   Vst2::IntPtr value, void* ptr, float opt) {
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

std::string FakeVstHost::DispatchText(Vst2::AEffect* effect, Vst2::Int32 opcode, Vst2::Int32 index,
                                      std::size_t bufferSize) {
    // bufferSize must be at least 1. The last byte is forced to zero so that an answer filling the
    // whole buffer still ends inside it.
    std::vector<char> buffer(bufferSize, 0);
    effect->dispatcher(effect, opcode, index, 0, buffer.data(), 0.0f);
    buffer.back() = 0;
    return buffer.data();
}

Vst2::IntPtr FakeVstHost::Callback(Vst2::AEffect* effect, Vst2::Int32 opcode, Vst2::Int32 index,
                                   Vst2::IntPtr value, void* ptr, float opt) {
    FakeVstHost* host = HostOf(effect);
    if (!host)
        return opcode == Vst2::audioMasterVersion ? 2400 : 0;
    return host->Answer(effect, opcode, index, value, ptr, opt);
}

Vst2::IntPtr FakeVstHost::Answer(Vst2::AEffect* effect, Vst2::Int32 opcode, Vst2::Int32 index,
                                 Vst2::IntPtr value, void* ptr, float opt) {
    switch (opcode) {
    case Vst2::audioMasterVersion: return answers.version;
    case Vst2::audioMasterGetVendorString: CopyAnswer(ptr, answers.vendor); return 1;
    case Vst2::audioMasterGetProductString: CopyAnswer(ptr, answers.product); return 1;
    case Vst2::audioMasterGetVendorVersion: return answers.vendorVersion;
    case Vst2::audioMasterGetSampleRate: return answers.sampleRate;
    case Vst2::audioMasterGetBlockSize: return answers.blockSize;
    case Vst2::audioMasterCanDo: {
        if (!ptr)
            return 0;
        auto it = answers.canDo.find(static_cast<const char*>(ptr));
        return it == answers.canDo.end() ? 0 : it->second;
    }
    case Vst2::audioMasterAutomate: {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Automation.push_back({index, opt});
        return 1;
    }
    case Vst2::audioMasterBeginEdit: {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_BeginEdits.push_back(index);
        return 1;
    }
    case Vst2::audioMasterEndEdit: {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_EndEdits.push_back(index);
        return 1;
    }
    case Vst2::audioMasterVendorSpecific: {
        VendorMessage message{index, {}};
        // The bytes are copied because the plug-in's buffer need not outlive the call. A null
        // pointer or a size of zero or less is still recorded, as a message without bytes.
        if (ptr && value > 0) {
            auto* bytes = static_cast<const std::uint8_t*>(ptr);
            message.bytes.assign(bytes, bytes + value);
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_VendorMessages.push_back(std::move(message));
        return 1;
    }
    case Vst2::audioMasterIOChanged: {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_iIoChanged;
        return 1;
    }
    case Vst2::audioMasterGetTime: {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // For this opcode value holds the filter flags, which are recorded even when timeInfo is
        // null and the plug-in gets 0 back.
        m_TimeInfoRequests.push_back(static_cast<Vst2::Int32>(value));
        return reinterpret_cast<Vst2::IntPtr>(answers.timeInfo);
    }
    default: return 0;
    }
}

std::vector<AutomationEvent> FakeVstHost::Automation() const {
    // The record getters return copies made under the lock, so a caller can walk the result while
    // the plug-in keeps sending.
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Automation;
}

std::vector<Vst2::Int32> FakeVstHost::TimeInfoRequests() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_TimeInfoRequests;
}

std::vector<int> FakeVstHost::BeginEdits() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_BeginEdits;
}

std::vector<int> FakeVstHost::EndEdits() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_EndEdits;
}

std::vector<VendorMessage> FakeVstHost::VendorMessages() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_VendorMessages;
}

int FakeVstHost::IoChangedCount() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_iIoChanged;
}

void FakeVstHost::ClearRecords() {
    // One lock covers all the lists, so a callback from another thread is recorded either before
    // the clearing or after it. The answers and the open effects are left alone.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Automation.clear();
    m_BeginEdits.clear();
    m_EndEdits.clear();
    m_VendorMessages.clear();
    m_iIoChanged = 0;
    m_TimeInfoRequests.clear();
}

int FakeVstHost::PumpHubWakes(Vst2::AEffect* effect) {
    constexpr Vst2::Int32 kHubMessageIndex = -5978;
    // A wake-up is a message sent with index 0 whose bytes parse as an envelope holding a
    // HubNotify; anything else stays in the records.
    auto isWake = [](const VendorMessage& message) {
        Quorvel::Protocol::Envelope envelope;
        return message.index == 0 &&
               Quorvel::Protocol::ParseEnvelopeFromHost(message.bytes.data(),
                                                        static_cast<std::int64_t>(message.bytes.size()), &envelope) &&
               Quorvel::Protocol::PayloadIs<Quorvel::Command::Plugin::HubNotify>(envelope);
    };
    int handedBack = 0;
    for (;;) {
        std::vector<VendorMessage> wakes;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // The stable partition keeps both groups in the order they arrived, so wake-ups are
            // handed back in sequence and the remaining records read as before.
            auto firstWake = std::stable_partition(m_VendorMessages.begin(), m_VendorMessages.end(),
                                                   [&](const VendorMessage& m) { return !isWake(m); });
            wakes.assign(std::make_move_iterator(firstWake), std::make_move_iterator(m_VendorMessages.end()));
            m_VendorMessages.erase(firstWake, m_VendorMessages.end());
        }
        // Handing a wake-up back can make the plug-in send another, so the records are searched
        // again until a pass finds none. A plug-in that answers every wake-up with a new one would
        // keep this loop running.
        if (wakes.empty())
            return handedBack;
        for (VendorMessage& wake : wakes) {
            Dispatch(effect, Vst2::effVendorSpecific, kHubMessageIndex, static_cast<Vst2::IntPtr>(wake.bytes.size()),
                     wake.bytes.data());
            ++handedBack;
        }
    }
}

}  // namespace QuorvelTest
