/*
 * Drives the plug-in registry against small fixture bundles and checks what its callers see: the
 * empty values, the order in which handles are reused, the load's result codes and the calls a
 * plug-in receives. LoadedMux does the usual two steps, taking a handle and then loading into it,
 * and keeps the fixture's log beside the registry. A test can therefore work from either end: call
 * the registry and read the logged opcodes, or have the fixture call its host and read the answer.
 * Logs are cleared, or counts taken beforehand, where the calls of the setup would otherwise be
 * counted too.
 */
#include "hosting/CQuorvelPluginMux.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Quorvel.Interface.Hub.pb.h"
#include "engine/testing/AllocationHook.h"
#include "hosting/CQuorvelPluginVST2.h"
#include "hosting/testing/FakeVst2Fixture.h"

using namespace hosting_test;
using namespace Vst2;

namespace {

struct LoadedMux {
    // The page table is moved into the member before the request points at it, so `&loaded.table`
    // stays good for later requests. The registry is declared first and so destroyed last, after
    // the table; the VST2 Load copies the table and does not need it by then.
    explicit LoadedMux(const char* fixture, CQuorvelPluginPagetable pageTable = MakePageTable(),
                       CQuorvelEngine::IPluginResponder* target = nullptr)
        : mux(std::make_unique<CQuorvelPluginMux>(48000, 4, 2)), table(std::move(pageTable)), log(fixture)
    {
        // This call only reserves a handle with an unloaded plug-in in it. The bundle is opened by
        // the next call, which needs that handle.
        handle = mux->LoadPluginIntoSlot(FakePath(fixture));
        result = mux->LoadPluginByPath(MakeLoadRequest(handle, fixture, &table, target));
        effect = log.LastEffect();
    }
    std::unique_ptr<CQuorvelPluginMux> mux;
    CQuorvelPluginPagetable table;
    FakeLog log;
    int32_t handle = -1;
    int32_t result = 0;
    AEffect* effect = nullptr;
};

}  // namespace

TEST(CQuorvelPluginMux, HandlesThatNameNoSlotGiveTheEmptyValues)
{
    CQuorvelPluginMux mux(48000, 4, 2);
    // The first handle given out is 0, so 9999 below is a valid number whose slot is still empty.
    const int32_t loaded = mux.LoadPluginIntoSlot(FakePath("FakePlain"));
    // 10000 is the first number past the end. -1 turns into 4294967295 in the unsigned comparison
    // of NamesSlot, so one test refuses both ends. 9999 passes that test and has to be caught by
    // the empty slot instead.
    for (int32_t h : {10000, -1, 123456, 9999}) {
        // A value other than 0 shows that a refused parse leaves the caller's variable alone.
        float value = 3.0f;
        EXPECT_EQ(mux.SlotGetInternalValue(h, 0, false), 0.0f);
        EXPECT_EQ(mux.SlotGetParameter(h, 0), 0.0f);
        EXPECT_EQ(mux.SlotGetAutoMakeup(h), 0.0f);
        EXPECT_FALSE(mux.SlotGetEstimateDisplayCurves(h));
        EXPECT_EQ(mux.SlotGetParameterLabel(h, 0, 8), "NA");
        EXPECT_EQ(mux.SlotGetParameterDisplay(h, 0, 8), "NA");
        EXPECT_EQ(mux.SlotGetParameterDisplayForValue(h, 0, 8, 0.5f), "NA");
        EXPECT_FALSE(mux.SlotParseParameterText(h, 0, "1", &value));
        EXPECT_EQ(value, 3.0f);
        EXPECT_EQ(mux.SlotGetParameterName(h, 0, 8), "NA");
        EXPECT_EQ(mux.SlotGetParameterSteps(h, 0), -1);
        EXPECT_FALSE(mux.SlotIsParameterStepped(h, 0));
        EXPECT_EQ(mux.SlotGetNumParameters(h), -1);
        EXPECT_EQ(mux.SlotGetNumInputs(h), -1);
        EXPECT_EQ(mux.SlotGetNumOutputs(h), -1);
        EXPECT_EQ(mux.SlotVendorQuery1(h), -1);
        EXPECT_EQ(mux.SlotVendorQuery2(h), -1);
        EXPECT_EQ(mux.SlotGetModuleLatency(h), -1);
        EXPECT_EQ(mux.SlotGetModuleSignalMetering(h), nullptr);
        // Latency and tail are 0 for an empty slot where the counts above are -1, so only the
        // counts tell an empty slot from a plug-in without delay.
        EXPECT_EQ(mux.SlotGetLatencySamples(h), 0);
        EXPECT_FALSE(mux.SlotCalculateDisplayData(h, nullptr, nullptr, 0, 0, nullptr));
        EXPECT_FALSE(mux.SlotReadModuleAnalyser(h, nullptr, nullptr, 0, nullptr));
        EXPECT_FALSE(mux.SlotProgramsAreChunks(h));
        EXPECT_TRUE(mux.SlotGetState(h).empty());
        EXPECT_FALSE(mux.SlotIsSynth(h));
        EXPECT_FALSE(mux.SlotHasVendorExtensions(h));
        EXPECT_EQ(mux.SlotGetTail(h), 0);
        EXPECT_FALSE(mux.WithSlotPlugin(h, [](CQuorvelPlugin&) {}));
        EXPECT_FALSE(mux.SlotHasSidechainInput(h));
        EXPECT_FALSE(mux.SlotVendorCall(h, 1));
        EXPECT_EQ(mux.SlotGetBuildString(h), "");
        // Three empty texts are in use: "NA" for parameter texts, "" for the build string and
        // "N/A" for the version.
        EXPECT_EQ(mux.SlotGetVersionString(h), "N/A");
        EXPECT_EQ(mux.SlotToNormalizedValue(h, 0, 1.0f), 0.0f);
        EXPECT_EQ(mux.SlotToPlainValue(h, 0, 1.0f), 0.0f);
        EXPECT_TRUE(mux.SlotGetCustomNames(h).empty());
        EXPECT_FALSE(mux.SlotStateMatches(h, "x", false));
        EXPECT_EQ(mux.ForwardSubPluginVendorCall(h, "x", 1), -1);
        EXPECT_EQ(mux.GetSubPluginBlockSize(h), 0);
        // Tempo, position and transport give the same answers that HostCallbackVST2 uses when no
        // host is set, so a plug-in sees no difference between the two cases.
        EXPECT_EQ(mux.GetSubPluginTempo(h), -1.0f);
        EXPECT_EQ(mux.GetSubPluginPpqPosition(h), -1.0);
        EXPECT_TRUE(mux.IsSubPluginTransportPlaying(h));
        EXPECT_EQ(mux.GetSubPluginFormatType(h), -1);
        // The setters do nothing and do not fail.
        mux.SlotSetSampleRate(h, 44100);
        mux.SlotSetBlockSize(h, 64);
        mux.SlotSetParameter(h, 0, 0.5f, false);
        mux.SlotReset(h);
        mux.SlotSetBypass(h, 1);
        // The channel arrays are null while the frame count is 16, so the call has to return
        // before it looks at a buffer.
        mux.SlotProcess(h, nullptr, 0, nullptr, 0, 16, nullptr);
        mux.SlotSetStateFromBytes(h, {1, 2});
        mux.SlotSetTempo(h, 90.0f);
        mux.SlotSetCustomNames(h, {"a"});
        mux.SlotSendHubMessage(h, Quorvel::Interface::Hub::Message());
        mux.OnSubPluginAutomate(h, 0, 0.5f);
        mux.SlotSetCallbackTarget(h, nullptr);
    }
    // The placeholder of an allocated handle answers as an unloaded plug-in.
    EXPECT_EQ(mux.SlotGetNumInputs(loaded), -1);
    // A reserved slot reports 0 parameters and an empty one -1, although both report -1 inputs.
    // The label differs too: "" here, "NA" above.
    EXPECT_EQ(mux.SlotGetNumParameters(loaded), 0);
    EXPECT_EQ(mux.SlotGetParameterLabel(loaded, 0, 8), "");
    EXPECT_EQ(mux.SlotGetVersionString(loaded), "N/A");
}

// The counts belong to the registry as a whole, so they replace the constructor's 4 and 2 even
// when the handle names no slot.
TEST(CQuorvelPluginMux, ChannelCountsAreKeptForAnyHandle)
{
    CQuorvelPluginMux mux(48000, 4, 2);
    mux.SlotSetChannelCounts(10000, 6, 8);
    EXPECT_EQ(mux.GetInputCount(), 6);
    EXPECT_EQ(mux.GetOutputCount(), 8);
}

TEST(CQuorvelPluginMux, FreedHandleComesOutAfterTheOtherFreeHandles)
{
    CQuorvelPluginMux mux(48000, 4, 2);
    EXPECT_EQ(mux.LoadPluginIntoSlot(""), 0);
    EXPECT_EQ(mux.LoadPluginIntoSlot(""), 1);
    EXPECT_EQ(mux.LoadPluginIntoSlot(""), 2);
    mux.UnloadPluginFromSlot(1, false);
    int32_t last = -1;
    // Handle 1 is free again but waits behind 3 to 9999, so 9,997 loads come before it is reused.
    // A handle that a caller still holds by mistake is therefore not given to another plug-in at
    // once.
    for (int32_t expected = 3; expected < CQuorvelPluginMux::kSlotCount; ++expected) {
        last = mux.LoadPluginIntoSlot("");
        ASSERT_EQ(last, expected);
    }
    EXPECT_EQ(mux.LoadPluginIntoSlot(""), 1);
    // Every handle in use: no handle, and nothing else changes.
    EXPECT_EQ(mux.LoadPluginIntoSlot(""), -1);
    EXPECT_EQ(mux.SlotGetNumInputs(-1), -1);

    // Unloading a handle twice frees it once.
    mux.UnloadPluginFromSlot(42, false);
    // If the second unload queued 42 again, the two loads below would both get 42 and share one
    // slot. The -1 of the second load shows that it was queued once.
    mux.UnloadPluginFromSlot(42, false);
    mux.UnloadPluginFromSlot(10000, false);
    EXPECT_EQ(mux.LoadPluginIntoSlot(""), 42);
    EXPECT_EQ(mux.LoadPluginIntoSlot(""), -1);
}

// Walks through the result codes: 0 for a handle outside the slots, 4 for a library that does not
// open, 7 for no page table, 5 for a library without the entry point and 1 for success.
TEST(CQuorvelPluginMux, LoadPluginByPathResults)
{
    CQuorvelPluginMux mux(48000, 4, 2);
    CQuorvelPluginPagetable table = MakePageTable();
    SubPluginLoadRequest request;
    request.path = FakePath("FakePlain");
    request.pageTable = &table;

    request.handle = 10000;
    EXPECT_EQ(mux.LoadPluginByPath(request), 0);
    request.handle = -1;
    EXPECT_EQ(mux.LoadPluginByPath(request), 0);

    request.handle = mux.LoadPluginIntoSlot(request.path);
    request.path = "/x/Comp.vst3";  // a VST 3 bundle that is not there
    EXPECT_EQ(mux.LoadPluginByPath(request), 4);
    request.path = FakePath("FakePlain");
    request.pageTable = nullptr;
    EXPECT_EQ(mux.LoadPluginByPath(request), 7);
    request.pageTable = &table;
    EXPECT_EQ(mux.LoadPluginByPath(request), 1);
    EXPECT_EQ(mux.SlotGetNumInputs(request.handle), 2);

    // A failed load keeps the slot's plug-in.
    request.path = FakePath("FakeNoEntry");
    EXPECT_EQ(mux.LoadPluginByPath(request), 5);
    EXPECT_EQ(mux.SlotGetNumInputs(request.handle), 2);
    EXPECT_EQ(mux.SlotGetParameterName(request.handle, 0, 64), "Drive");
}

TEST(CQuorvelPluginMux, ReplacedPluginIsClosedWithTheRequestsSkipFlag)
{
    LoadedMux loaded("FakePlain");
    ASSERT_EQ(loaded.result, 1);
    loaded.log.Clear();
    SubPluginLoadRequest request;
    request.handle = loaded.handle;
    request.path = FakePath("FakePlain");
    request.pageTable = &loaded.table;
    // The old plug-in was started by its own load, yet the flag of the new request decides how it
    // is closed: effClose arrives without effStopProcess or effMainsChanged before it.
    request.skipSetup = true;
    ASSERT_EQ(loaded.mux->LoadPluginByPath(request), 1);
    // The new one is only opened (and asked its version for the update check);
    // the old one is closed without a stop.
    EXPECT_EQ(loaded.log.Opcodes(),
              (std::vector<int32_t>{effCanDo, effOpen, effCanDo, effGetVendorVersion, effClose}));
    loaded.log.Clear();
    loaded.mux->UnloadPluginFromSlot(loaded.handle, false);
    EXPECT_EQ(loaded.log.Opcodes(), (std::vector<int32_t>{effClose}));  // it was never started
}

TEST(CQuorvelPluginMux, LoadRecordsMappedInputsOfHandlesInUse)
{
    CQuorvelPluginPagetable table = MakePageTable();
    table.parameters[0].virtual_input = 3;
    table.parameters[0].is_midi_cv_gate = true;
    table.parameters[1].virtual_input = 999;
    table.parameters[1].is_midi_cv_note = true;
    // Inputs run from 0 to 999, so 1000 is dropped together with its gate flag. Otherwise
    // parameter 2 would overwrite the gate input 3 that parameter 0 has set.
    table.parameters[2].virtual_input = 1000;  // outside the map
    table.parameters[2].is_midi_cv_gate = true;
    table.parameters[3].is_midi_channel = true;
    LoadedMux loaded("FakePlain", table);
    ASSERT_EQ(loaded.result, 1);
    auto record = loaded.mux->GetHandleRecord(loaded.handle);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->virtualInputs, (std::map<int32_t, int32_t>{{3, 0}, {999, 1}}));
    EXPECT_EQ(record->cvGateInput, 3);
    EXPECT_EQ(record->cvNoteInput, 999);
    // The two 3s are different things: the gate is recorded by its virtual input, the MIDI channel
    // by its parameter id.
    EXPECT_EQ(record->midiChannelParameter, 3);
    loaded.mux->UnloadPluginFromSlot(loaded.handle, false);
    EXPECT_FALSE(loaded.mux->GetHandleRecord(loaded.handle).has_value());
}

TEST(CQuorvelPluginMux, HostCallbacksReachTheSlotsPlugin)
{
    FakeResponder responder;
    LoadedMux loaded("FakePlain", MakePageTable(), &responder);
    ASSERT_EQ(loaded.result, 1);
    CQuorvelPluginMux& mux = *loaded.mux;
    AEffect* e = loaded.effect;
    ASSERT_EQ(e->resvd1, loaded.handle);

    auto* info = reinterpret_cast<VstTimeInfo*>(loaded.log.CallHost(e, audioMasterGetTime));
    // No position flag yet: the position starts at -1, below the -0.5 limit. Position 0.0, set
    // further down, is above it and counts as valid.
    EXPECT_EQ(info->flags, kVstTempoValid | kVstTransportPlaying);
    EXPECT_EQ(info->tempo, -1.0);
    mux.SlotSetTempo(loaded.handle, 98.0f);
    mux.SlotSetPpqPosition(loaded.handle, 0.0);
    mux.SlotSetTransportPlaying(loaded.handle, false);
    info = reinterpret_cast<VstTimeInfo*>(loaded.log.CallHost(e, audioMasterGetTime));
    EXPECT_EQ(info->flags, kVstTempoValid | kVstPpqPosValid);
    EXPECT_EQ(info->tempo, 98.0);
    EXPECT_EQ(info->ppqPos, 0.0);

    EXPECT_EQ(loaded.log.CallHost(e, audioMasterGetBlockSize), 256);
    // The host rate is one value for all slots, and the callback reads it afresh, so the plug-in
    // sees 96000 without a call to the slot.
    mux.SetHostSampleRate(96000);
    EXPECT_EQ(loaded.log.CallHost(e, audioMasterGetSampleRate), 96000);
    EXPECT_EQ(loaded.log.CallHost(e, audioMasterVendorSpecific, 1), 0);  // VST2 format type

    char bytes[] = "hub";
    // The plug-in gets 1 for a message that was delivered and 0 for one that was not, here because
    // its size is 0.
    EXPECT_EQ(loaded.log.CallHost(e, audioMasterVendorSpecific, 0, 3, bytes), 1);
    EXPECT_EQ(loaded.log.CallHost(e, audioMasterVendorSpecific, 0, 0, bytes), 0);
    ASSERT_EQ(responder.messages.size(), 1u);
    EXPECT_EQ(responder.messages[0], "hub");
    EXPECT_EQ(responder.lastHandle, loaded.handle);

    loaded.log.CallHost(e, audioMasterAutomate, 1, 0, nullptr, 0.7f);
    ASSERT_EQ(responder.automated.size(), 1u);
    EXPECT_EQ(responder.automated[0].handle, loaded.handle);
    EXPECT_EQ(responder.automated[0].index, 1);
    EXPECT_FLOAT_EQ(responder.automated[0].value, 0.7f);
    // The automated value is kept as the parameter's own: an offset goes on top of it.
    loaded.log.Clear();
    EXPECT_TRUE(mux.WithSlotPlugin(loaded.handle, [](CQuorvelPlugin& p) { p.SetParameterOffset(1, 0.2f); }));
    ASSERT_FALSE(loaded.log.Calls().empty());
    // 0.7 from the automation plus the offset of 0.2 gives the 0.9 that is sent.
    EXPECT_FLOAT_EQ(loaded.log.Calls().back().opt, 0.9f);

    mux.SlotSetCallbackTarget(loaded.handle, nullptr);
    // The plug-in is still in its slot, but with no target the format query gives -1 instead of 0.
    EXPECT_EQ(loaded.log.CallHost(e, audioMasterVendorSpecific, 1), -1);
    EXPECT_EQ(loaded.log.CallHost(e, audioMasterVendorSpecific, 0, 3, bytes), 0);
}

TEST(CQuorvelPluginMux, CallbacksPointerIsClearedWithTheMultiplexer)
{
    auto mux = std::make_unique<CQuorvelPluginMux>(48000, 4, 2);
    // Even a plug-in made for an empty path sets the static callbacks pointer, because its
    // constructor stores it.
    mux->LoadPluginIntoSlot("");
    EXPECT_EQ(CQuorvelPluginVST2::GetHostCallbacks(), mux.get());
    mux.reset();
    EXPECT_EQ(CQuorvelPluginVST2::GetHostCallbacks(), nullptr);
    // A later plug-in's callbacks answer without a host.
    FakeLog log("FakePlain");
    // A null callbacks argument leaves the static pointer as it is, here null since the reset.
    CQuorvelPluginVST2 plugin(0, nullptr, nullptr);
    CQuorvelPluginPagetable table = MakePageTable();
    ASSERT_EQ(plugin.LoadWithPagetable(FakePath("FakePlain"), 48000, false, 256, &table), 1);
    EXPECT_EQ(log.CallHost(plugin.GetEffect(), audioMasterGetBlockSize), 0);
}

TEST(CQuorvelPluginMux, PreloadLeavesNoHandleInUse)
{
    CQuorvelPluginMux mux(48000, 4, 2);
    CQuorvelPluginPagetable table = MakePageTable();
    FakeLog log("FakePlain");
    log.Clear();
    mux.PreloadPlugin(FakePath("FakePlain"), &table, 48000);
    // The preload takes the short path of a load with skipped setup: no rate, block size or start
    // is sent, and so no stop before effClose.
    EXPECT_EQ(log.Opcodes(), (std::vector<int32_t>{effCanDo, effOpen, effCanDo, effClose}));
    EXPECT_EQ(mux.LoadPluginIntoSlot(""), 1);  // handle 0 went to the back of the queue
}

TEST(CQuorvelPluginMux, ProcessAllocatesNothing)
{
    LoadedMux loaded("FakeLatency", MakePageTable(CQuorvelPlugin::kCompressorMapType, 0, 2.0f, 0.5f));
    ASSERT_EQ(loaded.result, 1);
    loaded.mux->SlotSetParameter(loaded.handle, 0, 0.7f, false);
    std::vector<std::vector<float>> buffers(6, std::vector<float>(4096, 0.5f));
    float* inputs[2] = {buffers[0].data(), buffers[1].data()};
    float* outputs[2] = {buffers[2].data(), buffers[3].data()};
    float* dry[2] = {buffers[4].data(), buffers[5].data()};
    const int before = loaded.log.ProcessCount();
    int calls = 0;
    {
        quorvel_test::ScopedAllocationCheck check;
        // 256 is the block size of the load and 4096 the full length of the buffers, so a block
        // far above the announced size must not make any buffer grow.
        for (int frames : {256, 4096, 1})
            loaded.mux->SlotProcess(loaded.handle, inputs, 2, outputs, 2, frames, dry);
        // The count is copied out so that the EXPECT, which may allocate itself, runs after the
        // check has ended.
        calls = check.Calls();
    }
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(loaded.log.ProcessCount(), before + 3);
}
