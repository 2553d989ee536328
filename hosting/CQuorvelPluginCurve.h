#pragma once
// Curve models: the display curve of a hosted plug-in that cannot draw its
// own, measured offline on a private clone. An equaliser or filter is measured
// with an impulse and a 32,768-point FFT (linear gain per frequency), a
// compressor or shaper with a slow sine level ramp (output peak level in dB per
// input level). Everything assumes 44,100 Hz; the clone is loaded at that rate.
//
// Threads: built on the caller's thread, then ComputeCurve runs on the
// display-data worker only, one job at a time.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "hosting/CQuorvelPlugin.h"
#include "hwmap/CQuorvelParamMapValue.h"
#include "hwmap/CQuorvelPluginPagetable.h"

class CQuorvelFFT_WrapFFT;

class CQuorvelPluginCurve
{
public:
    static constexpr int kSampleRate = 44100;

    virtual ~CQuorvelPluginCurve();
    CQuorvelPluginCurve(const CQuorvelPluginCurve&) = delete;
    CQuorvelPluginCurve& operator=(const CQuorvelPluginCurve&) = delete;

    // Writes `count` curve points into pOut; pParameterValues holds one
    // normalised value per parameter (or none: only fixed display values are set).
    virtual bool ComputeCurve(float* pOut, const float* pLevels, int count, int mode,
                              const float* pParameterValues) = 0;

    bool IsLoaded() const { return m_bLoaded; }
    const std::vector<float>& GetTestInput() const { return m_vTestInput; }

protected:
    CQuorvelPluginCurve(std::unique_ptr<CQuorvelPlugin> pPlugin, const CQuorvelPluginPagetable& table,
                        int parameterCount, int testLength);
    // Loads the clone at 44,100 Hz for blocks of up to blockSize frames, one
    // channel in and out.
    void LoadPlugin(const std::string& sPath, const CQuorvelPluginPagetable& table, int blockSize);
    // True when a parameter moved by more than 1e-4 since the last measurement
    // at this point count (a new count with parameters counts as moved).
    bool ParametersChanged(int count, const float* pParameterValues);
    // Sets the parameters and runs the test input through the clone once.
    void Measure(const float* pParameterValues);

    bool m_bLoaded = false;
    std::unique_ptr<CQuorvelPlugin> m_pPlugin;
    std::string m_sPluginName;
    std::vector<CQuorvelParamMapValue> m_vParameterEntries;
    int m_iParameterCount;
    std::vector<float> m_vTestInput;
    std::vector<float> m_vTestOutput;
    std::unordered_map<int, std::vector<float>> m_mapParameterCopies;
    std::unordered_map<int, std::vector<float>> m_mapCurveCache;

private:
    // Every channel the plug-in reports gets a buffer (it may ignore the
    // one-in, one-out arrangement); channel 0 carries the test signal.
    std::vector<std::vector<float>> m_vInputChannels;
    std::vector<std::vector<float>> m_vOutputChannels;
    std::vector<float*> m_vInputPointers;
    std::vector<float*> m_vOutputPointers;
};

class CQuorvelPluginCurveEq : public CQuorvelPluginCurve
{
public:
    static constexpr int kFftSize = 32768;
    static constexpr int kTestLength = 16384;
    // The clone is prepared for blocks of the transform's length; one
    // measurement processes the test length.
    static constexpr int kBlockSize = kFftSize;
    static constexpr float kImpulse = 0.1f;
    static constexpr float kOutputScale = 10.0f;

    // Plug-ins whose name is in `centredImpulseNames` get a doubled impulse
    // in the middle of the test input instead of one at its start.
    CQuorvelPluginCurveEq(std::unique_ptr<CQuorvelPlugin> pPlugin, const std::string& sPath,
                          const CQuorvelPluginPagetable& table, int parameterCount,
                          const std::vector<std::string>& centredImpulseNames = DefaultCentredImpulseNames());
    ~CQuorvelPluginCurveEq() override;

    bool ComputeCurve(float* pOut, const float* pLevels, int count, int mode, const float* pParameterValues) override;

    // Stand-ins until the three names are configured; no plug-in is called so.
    static const std::vector<std::string>& DefaultCentredImpulseNames();

private:
    std::unique_ptr<CQuorvelFFT_WrapFFT> m_pFft;
    std::unordered_map<int, std::vector<float>> m_mapFrequencyTables;
    std::vector<float> m_vWindow;
    std::vector<float> m_vTransformInput;
};

class CQuorvelPluginCurveComp : public CQuorvelPluginCurve
{
public:
    static constexpr int kTestLength = 22432;
    static constexpr int kLeadIn = 2048;
    static constexpr int kRamp = 16384;

    CQuorvelPluginCurveComp(std::unique_ptr<CQuorvelPlugin> pPlugin, const std::string& sPath,
                            const CQuorvelPluginPagetable& table, int parameterCount);

    // pLevels[0] and pLevels[count - 1] are the input levels in dB; a request
    // for 2 points is refused.
    bool ComputeCurve(float* pOut, const float* pLevels, int count, int mode, const float* pParameterValues) override;

private:
    void MakeTestSignal(float fFromDb, float fToDb);
    std::vector<float> m_vTestSignal;
};

// An equaliser model for map types 2 and 5, a compressor model for 4 and 6;
// none (and the plug-in stays with the caller) for any other type or no plug-in.
std::unique_ptr<CQuorvelPluginCurve> CreateCurveModel(std::unique_ptr<CQuorvelPlugin>& pPlugin,
                                                      const std::string& sPath, const CQuorvelPluginPagetable& table,
                                                      int parameterCount);
