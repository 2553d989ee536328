/*
 * Supplies fakes that let a multi-module engine run on a simple model and a mapping set by the
 * test. Tests fill the process-wide ModelConfig() and Mapping(), install page tables, and register
 * CQuorvelKavrin_Chain::Create and TestMappingSource::Make before they build an engine. The chain
 * model copies its settings when it is constructed, while the mapping source reads Mapping()
 * afresh when asked. Small builder functions fill in position, parameter and page-table records,
 * and RecordingCallback collects what it is told. Of the shared state, only the page-table cache
 * is locked here.
 */
#pragma once
// Test support for the multi-module engine: a chain model whose parameters
// carry the names the chain looks up, a mapping source handed over through
// the engine's mapping hook, page tables naming the fake VST2 plug-ins, and a
// position callback that records what it is told.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/CQuorvelAmp.h"
#include "engine/CQuorvelKavrin.h"
#include "hwmap/HWMappingCache.h"
#include "hwmap/IQuorvelHWMappingSource.h"
#include "multi/CQuorvelEngineMulti.h"
#include "platform/IQuorvelOSAPIProvider.h"

namespace multi_test
{

inline std::string FixturePath(const std::string& name)
{
    // The directory comes from the QUORVEL_MULTI_FIXTURES macro, which must be defined wherever
    // this header is included. "FakePlain" becomes that directory followed by "/FakePlain.so".
    return std::string(QUORVEL_MULTI_FIXTURES) + "/" + name + ".so";
}

// Model parameter layout: controller parameters 0..47 share their indexes
// with the model's; then the names the chain looks up; then the handle
// parameters of positions 0..5 (base 60).
enum ChainParam
{
    kCtl0 = 0,
    // Also marks the end of the controller parameters: the naming loop calls indexes below 48
    // "Ctl0" to "Ctl47".
    kSoloMute = 48,
    kMute = 49,
    kOversampling = 50,
    kMakeup = 51,
    kModule1Position = 52,  // 52..55: "Module 1..4 Position"
    kMeter0Count0 = 56,     // "_plugin0MeterIndex0"
    kMeter0Count1 = 57,     // "_plugin0MeterIndex1"
    kMeter1 = 58,           // "_plugin1MeterIndex"
    kHandleBase = 60,       // 60..65
    // Has to stay one past the last handle parameter, 65, because it sizes the parameter array and
    // bounds the loop that names it.
    kChainParamCount = 66
};

// Read once, in the constructor of CQuorvelAmp_Chain. A test must change it before the model is
// built, since later changes reach only models made afterwards.
struct ChainModelConfig
{
    int iOversampling = 1;
    int iLatency = 4;
    bool bNamed = true;  // false: none of the looked-up names exist
};

inline ChainModelConfig& ModelConfig()
{
    // A static inside an inline function is one object for the whole program, so a test and the
    // model constructor see the same settings. It keeps its values from test to test until
    // something assigns it anew.
    static ChainModelConfig config;
    return config;
}

class CQuorvelAmp_Chain : public CQuorvelAmp
{
public:
    explicit CQuorvelAmp_Chain(int iRate) : m_iFactor(ModelConfig().iOversampling), m_iModelLatency(ModelConfig().iLatency)
    {
        m_iSampleRate = iRate;
        // The division drops the remainder, so 44100 gives "Chainn44a" and 96000 gives
        // "Chainn96a".
        std::snprintf(m_szModelName, sizeof m_szModelName, "Chainn%da", iRate / 1000);
        m_bWritesOwnMeters = true;
        // The array belongs to the model, whose destructor releases it through DeleteParameters().
        m_pParameters = new CQuorvelParameter[kChainParamCount];
        m_iParameterCount = kChainParamCount;
        const bool bNamed = ModelConfig().bNamed;
        for (int i = 0; i < kChainParamCount; ++i)
        {
            // The fallback for an index without a special name, such as 59. With bNamed false,
            // indexes 48 to 65 all keep it, so lookups by name fail while the count and indexes
            // stay the same.
            std::string sName = "Spare" + std::to_string(i);
            if (i < kSoloMute)
                sName = "Ctl" + std::to_string(i);
            else if (bNamed && i == kSoloMute)
                sName = "_soloMute";
            else if (bNamed && i == kMute)
                sName = "Mute";
            else if (bNamed && i == kOversampling)
                sName = "_enableOversampling";
            else if (bNamed && i == kMakeup)
                sName = "_plugin3MakeupGainRatio";
            else if (bNamed && i >= kModule1Position && i < kModule1Position + 4)
                sName = "Module " + std::to_string(i - kModule1Position + 1) + " Position";
            else if (bNamed && i == kMeter0Count0)
                sName = "_plugin0MeterIndex0";
            else if (bNamed && i == kMeter0Count1)
                sName = "_plugin0MeterIndex1";
            else if (bNamed && i == kMeter1)
                sName = "_plugin1MeterIndex";
            // Exactly enough for "c", three digits and the terminating zero: index 7 gives "c007".
            // Indexes of 1000 and up would be cut short and repeat one another.
            char szId[5];
            std::snprintf(szId, sizeof szId, "c%03d", i);
            DefineParameter(m_pParameters[i], szId, sName, sName, 0, 100, 0.5f, true, -1);
        }
    }
    ~CQuorvelAmp_Chain() override { DeleteParameters(); }

    int GetNumInputs() override { return 2; }
    int GetNumOutputs() override { return 2; }
    int GetLatency() override { return m_iModelLatency; }
    int GetOversamplingFactor() override { return m_iFactor; }
    void ControlUpdate(bool, int, int, int, int, void*) override {}
    // Mono input feeds each output from channel 0, and mono output writes channel 0 alone. With
    // mono in and stereo out, an input sample of 0.25 gives 0.5 on both outputs.
    void ProcessBlockFloat(float** ppIn, float** ppOut, int iFrames, bool bMonoIn, bool bMonoOut, float, float**,
                           int, int, void*, int, void*) override
    {
        // Doubles the signal, so a chain run is told from a bare copy.
        for (int c = 0; c < (bMonoOut ? 1 : 2); ++c)
            for (int i = 0; i < iFrames; ++i)
                ppOut[c][i] = 2.0f * ppIn[bMonoIn ? 0 : c][i];
    }

private:
    int m_iFactor;
    int m_iModelLatency;
};

class CQuorvelKavrin_Chain : public CQuorvelKavrin
{
public:
    explicit CQuorvelKavrin_Chain(int iRate)
    {
        m_iHolderIndex = kModuleHolderIndex;
        // At another rate, such as 88200, the holder reports itself unsupported and adopts no
        // model, which lets tests reach the engine's handling of that case.
        m_bSupported = iRate == 44100 || iRate == 48000 || iRate == 96000;
        if (m_bSupported)
            AdoptModel(std::make_unique<CQuorvelAmp_Chain>(iRate));
    }
    // Has the shape the engine's holder factory expects and ignores the second number. Nothing
    // here keeps the new object, so it passes to the caller.
    static CQuorvelKavrin* Create(int iRate, int) { return new CQuorvelKavrin_Chain(iRate); }
};

// What the next engine's mapping source describes.
struct MappingConfig
{
    std::vector<CQuorvelHWSubSystem> positions;
    std::vector<CQuorvelHWParameter> parameters;
    std::vector<CQuorvelHWParameter> meters;
    std::vector<std::vector<CQuorvelHWSubSystem>> preload;
    // Both functions may stay empty. TestMappingSource then answers with an empty map for resolve
    // and with 0 for operation.
    std::function<std::map<int32_t, float>(const std::string&, int32_t, float)> resolve;
    std::function<std::intptr_t(int32_t, int32_t, std::intptr_t, void*, float)> operation;
};

inline MappingConfig& Mapping()
{
    // Shared by each mapping source in the program and not locked, so change it while no other
    // thread may be asking a source.
    static MappingConfig config;
    return config;
}

class TestMappingSource : public IQuorvelHWMappingSource
{
public:
    std::string GetMapFileBaseName() const override { return "ChainTest"; }
    std::vector<CQuorvelHWSubSystem> GetHWSubSystemList(const HWSubSystemRequest&) override
    {
        // Returns a copy of the list whatever the request says, so the caller can alter its
        // positions without touching the configuration.
        return Mapping().positions;
    }
    std::vector<std::vector<CQuorvelHWSubSystem>> GetPreloadRecords() override { return Mapping().preload; }
    std::map<std::int32_t, float> ResolveMultiControl(const std::string& sId, std::int32_t iParameter,
                                                      float fValue) override
    {
        // The check is needed because calling an empty std::function throws
        // std::bad_function_call.
        return Mapping().resolve ? Mapping().resolve(sId, iParameter, fValue) : std::map<std::int32_t, float>{};
    }
    std::string GetMultiControlDisplayText(const std::string&) override { return {}; }
    std::string GetMultiControlValueText(const std::string&, float) override { return {}; }
    float ParseMultiControlText(const std::string&, const std::string&) override { return 0.0f; }
    std::string GetMultiControlName(const std::string&) override { return {}; }
    std::string GetMultiControlShortName(const std::string&) override { return {}; }
    std::intptr_t EngineOperation(std::int32_t iOperation, std::int32_t iIndex, std::intptr_t iValue, void* pPtr,
                                  float fOpt) override
    {
        return Mapping().operation ? Mapping().operation(iOperation, iIndex, iValue, pPtr, fOpt) : 0;
    }
    std::vector<CQuorvelHWParameter> GetControllerParameters() const override { return Mapping().parameters; }
    std::vector<CQuorvelHWParameter> GetControllerMeters() const override { return Mapping().meters; }

    // Static, so that its address can serve as the mapping hook. The source holds no state of its
    // own, and the new object passes to the caller.
    static IQuorvelHWMappingSource* Make() { return new TestMappingSource; }
};

// A position of the provider's list (handle-parameter base 20).
inline CQuorvelHWSubSystem Position(const std::string& sId, const std::string& sMap = "Default")
{
    CQuorvelHWSubSystem position;
    position.m_sPluginId = sId;
    position.m_sName = sId;
    // This is 60 from ChainParam, the start of the model's handle parameters, so the two have to
    // move together.
    position.m_iHandleParameterBase = kHandleBase;
    position.m_sMapName = sMap;
    return position;
}

// A controller parameter of a position, bindable by the name its page table maps.
inline CQuorvelHWParameter Controller(int iPosition, const std::string& sFunction,
                                      int iKind = CQuorvelHWParameter::kKindPlain)
{
    CQuorvelHWParameter parameter;
    parameter.index = iPosition;
    parameter.mapped_name = sFunction;
    parameter.kind = iKind;
    parameter.keep_state = 1;
    // Starts out unmapped, leaving it to the page table of the loaded plug-in to supply a
    // parameter for mapped_name.
    parameter.availability = CQuorvelHWParameter::kNotMapped;
    return parameter;
}

// Ties a function name to a parameter id of the plug-in. MapValue("Drive", 1) in one map and
// MapValue("Drive", 0) in another make the same control reach different parameters as the map
// changes.
inline CQuorvelParamMapValue MapValue(const std::string& sMapsTo, int iId, float fValue = -1.0f)
{
    CQuorvelParamMapValue value;
    value.maps_to = sMapsTo;
    value.id = iId;
    value.value = fValue;
    return value;
}

// Plug-in id and map name together tell tables apart, so several may share one fixture.
// PageTable("half", "Alt", "FakeGainHalf") is shown as "half Alt" and loads FakeGainHalf.so.
inline CQuorvelPluginPagetable PageTable(const std::string& sId, const std::string& sMap, const std::string& sFixture,
                                         std::vector<CQuorvelParamMapValue> vParameters = {},
                                         std::vector<CQuorvelParamMapValue> vMeters = {})
{
    CQuorvelPluginPagetable table;
    table.plugin_id = sId;
    table.map_name = sMap;
    table.display_name = sId + " " + sMap;
    table.plugin_path = FixturePath(sFixture);
    table.map_type = 1;
    table.parameters = std::move(vParameters);
    table.meters = std::move(vMeters);
    return table;
}

// The processing blocks of chain mode as the fake plug-in that passes audio.
inline std::vector<CQuorvelPluginPagetable> BlockTables(const std::string& sInputFixture = "FakePlain",
                                                        const std::string& sOutputFixture = "FakePlain")
{
    // The order matters to callers that pick by position: [0] is the input block and [1] the
    // output block.
    return {PageTable("revo", "Default", sInputFixture), PageTable("revo", "Output", sOutputFixture)};
}

// Puts the page tables where every mapping made afterwards copies them from.
inline void InstallPagetables(std::vector<CQuorvelPluginPagetable> vTables)
{
    HWMappingCache& cache = GetHWMappingCache();
    // Takes the lock exclusively, so no holder of a shared lock sees the list half replaced. The
    // old tables are replaced, not added to, so an empty vector clears them.
    std::unique_lock<std::shared_mutex> lock(cache.lock);
    cache.pageTables = std::move(vTables);
    cache.kind = kPluginKindQSX;
}

struct Told
{
    int32_t iIndex;
    float fValue;
    // Lets tests compare whole vectors of records. The floats must match exactly, and a NaN equals
    // nothing, not even itself.
    bool operator==(const Told&) const = default;
};

// Appends in the order of the calls without a lock, so one thread at a time may use it. The
// vectors are never cleared here; a test that wants only later events clears them itself.
class RecordingCallback : public CQuorvelEngine::IPluginResponder
{
public:
    void OnSubPluginParameterChanged(int32_t iIndex, float fValue) override { changed.push_back({iIndex, fValue}); }
    void SetDefaultValue(int32_t iIndex, float fValue) override { defaults.push_back({iIndex, fValue}); }
    void ClearParameterMidiMapping(int32_t iIndex) override { unavailable.push_back(iIndex); }
    int32_t PostSubPluginMessage(int32_t, const void*, int32_t) override { return 0; }
    int32_t FindSubPluginSlot(int32_t) override { return -1; }
    float ForwardSubPluginValueChange(int32_t, int32_t, float fValue) override { return fValue; }
    // Takes the message over and reports it as not posted; the message is destroyed with the
    // parameter.
    bool PostOwnedHubMessage(std::unique_ptr<google::protobuf::Message>) override { return false; }

    std::vector<Told> changed;
    std::vector<Told> defaults;
    std::vector<int32_t> unavailable;
};

}  // namespace multi_test
