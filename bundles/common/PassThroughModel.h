#pragma once

// The stand-in circuit model of a module whose own model is not built yet:
// it carries the module's parameter table, so the host sees the module's
// parameters, and passes the audio through unprocessed.

#include <span>

#include "engine/CQuorvelAmp.h"
#include "engine/CQuorvelKavrin.h"

class CQuorvelAmp_PassThrough final : public CQuorvelAmp
{
public:
    CQuorvelAmp_PassThrough(int iSampleRate, const char* szModelName, std::span<const ParameterDefinition> rows);
    ~CQuorvelAmp_PassThrough() override;

    int GetNumInputs() override { return 2; }
    int GetNumOutputs() override { return 2; }
    int GetLatency() override { return 0; }
    int GetControlInterval() override;

    void ProcessBlockFloat(float** ppIn, float** ppOut, int iFrames, bool bMonoIn, bool bMonoOut, float fConstant,
                           float** ppSidechain, int iSidechainChannels, int iEventCount, void* pEvents, int iOffset,
                           void* pTransport) override;
    void ProcessBlockDouble(double** ppIn, double** ppOut, int iFrames, bool bMonoIn, bool bMonoOut,
                            double dConstant, double** ppSidechain, int iSidechainChannels, int iEventCount,
                            void* pEvents, int iOffset, void* pTransport) override;
};

// Holder of the stand-in model at the six rates the modules support.
class CQuorvelKavrin_PassThrough final : public CQuorvelKavrin
{
public:
    CQuorvelKavrin_PassThrough(int iSampleRate, const char* szModuleName,
                               std::span<const ParameterDefinition> rows);
};

// The model factories (ModelHolderFactory) of the three modules that run the
// stand-in: each carries its module's parameter table.
CQuorvelKavrin* CreatePassThroughCompModel(int iSampleRate, int iVariant);
CQuorvelKavrin* CreatePassThroughEQModel(int iSampleRate, int iVariant);

// The module tables, for tests.
std::span<const ParameterDefinition> PassThroughCompParameters();
std::span<const ParameterDefinition> PassThroughEQParameters();
