/*
 * Opens a fixture library a second time by its path and reads its counters and call log through
 * exported functions looked up by name. Builders prepare the page table and load request that a
 * hosting test passes on, and a responder keeps what the engine side is told in public fields. Log
 * and responder can both hold a call, so a test can act while another thread is still inside it. A
 * held call has to be let go before the test waits for that thread to finish.
 */
#pragma once
// Test access to the fake VST2 plug-ins of hosting/fixtures: their paths,
// their call logs, and the records the hosting tests build around them.

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <google/protobuf/message.h>

#include "engine/CQuorvelEngine.h"
#include "hosting/CQuorvelPluginMux.h"
#include "hwmap/CQuorvelPluginPagetable.h"
#include "platform/vst2/Vst2Abi.h"

namespace hosting_test {

inline std::string FakePath(const std::string& name)
{
    // FakePath("x") gives the fixtures folder, then /x.so. Load requests and FakeLog both build
    // their paths here, so they name the same file and dlopen gives both the same instance.
    return std::string(QUORVEL_HOSTING_FIXTURES) + "/" + name + ".so";
}

// One entry of the fixture's log. FakeLogEntry fills the four fields through pointers, so their
// types must match the pointer types in the signature that Calls() uses.
struct LoggedCall {
    int32_t opcode;
    int32_t index;
    int64_t value;
    float opt;
};

// A second handle on a loaded fixture (the same instance of the library),
// through which the test reads what the plug-in saw.
class FakeLog
{
public:
    // dlopen counts references per library, so this handle also keeps the fixture and its log
    // loaded after the host has closed its own. A failed open leaves a null handle, which Loaded()
    // reports.
    explicit FakeLog(const std::string& name) : m_pLibrary(::dlopen(FakePath(name).c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~FakeLog()
    {
        // Gives back this handle's reference only; the library stays loaded while another handle
        // is open.
        if (m_pLibrary != nullptr)
            ::dlclose(m_pLibrary);
    }
    // A copy would close the same handle a second time.
    FakeLog(const FakeLog&) = delete;
    FakeLog& operator=(const FakeLog&) = delete;

    // F is the full function pointer type and nothing checks it against the export, so it must
    // match the fixture's definition. The name is looked up as written, without C++ mangling.
    // Callers use the result without a null test, so check Loaded() first.
    template <typename F>
    F Symbol(const char* name) const
    {
        return reinterpret_cast<F>(::dlsym(m_pLibrary, name));
    }
    std::vector<LoggedCall> Calls() const
    {
        std::vector<LoggedCall> calls;
        // The count is read once, so calls logged while the loop runs are left for the next
        // Calls().
        const int count = Symbol<int (*)()>("FakeLogCount")();
        auto entry = Symbol<void (*)(int, int32_t*, int32_t*, int64_t*, float*)>("FakeLogEntry");
        for (int i = 0; i < count; ++i) {
            LoggedCall call{};
            entry(i, &call.opcode, &call.index, &call.value, &call.opt);
            calls.push_back(call);
        }
        return calls;
    }
    // Keeps the order of the log, so a test can compare a whole sequence of calls with one
    // expected vector.
    std::vector<int32_t> Opcodes() const
    {
        std::vector<int32_t> opcodes;
        for (const LoggedCall& call : Calls())
            opcodes.push_back(call.opcode);
        return opcodes;
    }
    void Clear() const { Symbol<void (*)()>("FakeLogClear")(); }
    int ProcessCount() const { return Symbol<int (*)()>("FakeProcessCount")(); }
    void HoldProcess(bool hold) const { Symbol<void (*)(int)>("FakeHoldProcess")(hold ? 1 : 0); }
    int InsideProcess() const { return Symbol<int (*)()>("FakeInsideProcess")(); }
    // Holds whoever calls the dispatcher with this opcode (-1: none).
    void HoldOpcode(int opcode) const { Symbol<void (*)(int)>("FakeHoldOpcode")(opcode); }
    int InsideDispatcher() const { return Symbol<int (*)()>("FakeInsideDispatcher")(); }
    bool ClosedWhileInside() const { return Symbol<int (*)()>("FakeClosedWhileInside")() != 0; }
    int CloseCount() const { return Symbol<int (*)()>("FakeCloseCount")(); }
    void SetChunkSize(Vst2::IntPtr size) const { Symbol<void (*)(Vst2::IntPtr)>("FakeSetChunkSize")(size); }
    Vst2::IntPtr EntryBlockSize() const { return Symbol<Vst2::IntPtr (*)()>("FakeEntryBlockSize")(); }
    Vst2::IntPtr OpenBlockSize() const { return Symbol<Vst2::IntPtr (*)()>("FakeOpenBlockSize")(); }
    // Makes the fixture itself place the call, from the thread that runs the test; only the effect
    // and the opcode have no default.
    Vst2::IntPtr CallHost(Vst2::AEffect* effect, Vst2::Int32 opcode, Vst2::Int32 index = 0, Vst2::IntPtr value = 0,
                          void* ptr = nullptr, float opt = 0.0f) const
    {
        return Symbol<Vst2::IntPtr (*)(Vst2::AEffect*, Vst2::Int32, Vst2::Int32, Vst2::IntPtr, void*, float)>(
            "FakeCallHost")(effect, opcode, index, value, ptr, opt);
    }
    Vst2::AEffect* LastEffect() const { return Symbol<Vst2::AEffect* (*)()>("FakeLastEffect")(); }
    bool Loaded() const { return m_pLibrary != nullptr; }

private:
    void* m_pLibrary;
};

// A page table of the given map type; `thresholdAt` >= 0 makes that mapped
// parameter the virtual threshold.
inline CQuorvelPluginPagetable MakePageTable(int32_t mapType = 1, int thresholdAt = -1, float inputTrim = 1.0f,
                                            float outputTrim = 1.0f)
{
    CQuorvelPluginPagetable table;
    table.plugin_id = "fake";
    table.map_type = mapType;
    table.linear_gain_input = inputTrim;
    table.linear_gain_output = outputTrim;
    // Four parameters with ids 0 to 3. With thresholdAt 2, the entry with id 2 is virtual and the
    // others are not; with the default -1 none is.
    for (int i = 0; i < 4; ++i) {
        CQuorvelParamMapValue entry;
        entry.id = i;
        entry.is_virtual = (i == thresholdAt);
        table.parameters.push_back(entry);
    }
    // Set only along with a virtual entry; otherwise the table keeps its own default. An index
    // above 3 would set this without marking an entry.
    if (thresholdAt >= 0)
        table.external_threshold = 1.0f;
    return table;
}

// A load of a fixture at 48 kHz in 256-frame blocks.
inline SubPluginLoadRequest MakeLoadRequest(int32_t handle, const std::string& fixture,
                                            const CQuorvelPluginPagetable* table,
                                            CQuorvelEngine::IPluginResponder* target = nullptr)
{
    SubPluginLoadRequest request;
    request.handle = handle;
    request.path = FakePath(fixture);
    request.sampleRate = 48000;
    request.blockSize = 256;
    // The table is not copied here, so the caller keeps it alive for as long as the request is in
    // use.
    request.pageTable = table;
    request.callbackTarget = target;
    return request;
}

// Records what a hosted plug-in tells its module.
class FakeResponder : public CQuorvelEngine::IPluginResponder
{
public:
    void OnSubPluginParameterChanged(int32_t, float) override {}
    void SetDefaultValue(int32_t, float) override {}
    void ClearParameterMidiMapping(int32_t) override {}
    int32_t PostSubPluginMessage(int32_t iHandle, const void* pBytes, int32_t iLength) override
    {
        // Copied by length, so zero bytes inside the message survive and the caller's buffer may
        // go away.
        messages.emplace_back(static_cast<const char*>(pBytes), static_cast<size_t>(iLength));
        lastHandle = iHandle;
        return 0;
    }
    // Answers the same slot for whichever handle is asked about; a test sets the field beforehand.
    int32_t FindSubPluginSlot(int32_t) override { return slot; }
    float ForwardSubPluginValueChange(int32_t iHandle, int32_t iParameterId, float fValue) override
    {
        automated.push_back({iHandle, iParameterId, fValue});
        return fValue;
    }
    // Called on the display-data worker: kept under a lock, waiters woken.
    bool PostOwnedHubMessage(std::unique_ptr<google::protobuf::Message> pMessage) override
    {
        std::unique_lock lock(mutex);
        // Stored and announced before the wait below, so WaitForPosts can return while the posting
        // thread is still held.
        posted.push_back(std::move(pMessage));
        changed.notify_all();
        // Waiting gives up the mutex, which lets the test read the count and call ReleasePosts.
        // With holdPosts false the call returns at once.
        changed.wait(lock, [this] { return !holdPosts; });
        return true;
    }
    // Waits until `count` messages were posted (false after ten seconds).
    bool WaitForPosts(size_t count)
    {
        std::unique_lock lock(mutex);
        // The count is a total since construction, not since the last wait: after two posts,
        // WaitForPosts(2) returns at once and a third post needs WaitForPosts(3).
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return posted.size() >= count; });
    }
    void ReleasePosts()
    {
        std::lock_guard lock(mutex);
        // Changed under the mutex so that a post between its check and its sleep cannot miss the
        // wake-up. Later posts pass straight through as well.
        holdPosts = false;
        changed.notify_all();
    }

    struct Automation {
        int32_t handle;
        int32_t index;
        float value;
    };
    // This list, the automation list and the two integers are used without the mutex, so read them
    // on the calling thread or once the calls are over.
    std::vector<std::string> messages;
    std::vector<Automation> automated;
    int32_t lastHandle = -2;
    int32_t slot = -1;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<google::protobuf::Message>> posted;  // under the mutex
    bool holdPosts = false;  // set before posting starts: a post then waits for ReleasePosts

};

}  // namespace hosting_test
