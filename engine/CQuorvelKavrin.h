#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/CQuorvelAmp.h"

// Holds a module's circuit model for one sample rate. A module derives its
// holder from this one: its constructor builds the rate's model, hands it to
// AdoptModel (which makes it current and runs SetupHolderModel), and sets
// m_bSupported; GetDisplayCurve draws the module's response.
class CQuorvelKavrin
{
public:
    CQuorvelKavrin();
    virtual ~CQuorvelKavrin();
    CQuorvelKavrin(const CQuorvelKavrin&) = delete;
    CQuorvelKavrin& operator=(const CQuorvelKavrin&) = delete;

    // Display curve: iCount output values for iCount inputs (levels or
    // frequencies, by module) from the iValueCount parameter values at pValues
    // (in parameter order; null or 0: the model's own). A holder reads no more
    // values than it was given and takes the rest from the model. Base: false.
    virtual bool GetDisplayCurve(float* pOutput, const float* pInput, int iCount, int iMode, const float* pValues,
                                 int iValueCount);
    // A request whose values cover the visible parameters.
    bool GetDisplayCurve(float* pOutput, const float* pInput, int iCount, int iMode, const float* pValues);

    // The curve's parameter values: the model's own, the first visible ones
    // replaced by the given values (at most iValueCount), each quantised as the
    // record quantises and so within 0..1. Writes at most iMax values; returns
    // how many (the model's parameter count, capped), 0 without a model.
    int GatherCurveValues(const float* pValues, int iValueCount, float* pOut, int iMax) const;

    // Module text hooks, asked before the records; true when they answered
    // (the text goes into szBuffer, at most 128 characters). Base: no answer.
    virtual bool LabelHook(int iIndex, char* szBuffer, int iMaxLength);
    virtual bool DisplayHook(int iIndex, char* szBuffer);
    virtual bool ParseHook(int iIndex, const std::string& sText, float& fValue);

    // Appends a model (owned); the first becomes current and is set up.
    void AdoptModel(std::unique_ptr<CQuorvelAmp> pModel);
    void SetupHolderModel();

    CQuorvelAmp* GetModel() const { return m_pModel; }
    int GetModelCount() const { return static_cast<int>(m_vModels.size()); }
    float SetVisibleParameterValue(int iIndex, float fValue);
    int GetVisibleParameterCount() const;
    int GetMeterCount() const;
    CQuorvelParameter* GetParameterRecord(int iIndex) const;
    CQuorvelMeterValue* GetMeter(int iIndex) const;
    void SetHostChannelCounts(int iInputs, int iOutputs);

    std::string GetParameterLabel(int iIndex, int iMaxLength);
    std::string GetParameterHostName(int iIndex, int iMaxLength) const;
    std::string GetParameterDisplay(int iIndex, int iMaxLength);
    std::string GetParameterDisplayForValue(int iIndex, int iMaxLength, float fValue);
    bool ParseParameterText(int iIndex, const std::string& sText, float& fValue);

    std::string GetWarningText() const;
    const std::vector<float>& GetEmptyMeterValues() const { return m_vEmptyMeterValues; }

    static constexpr int kModuleHolderIndex = 32;
    static constexpr int kMaxText = 128;

    int m_iHolderIndex = -1;
    int m_iReserved = -1;
    int64_t m_iReserved64 = -1;
    bool m_bSupported = true;
    CQuorvelAmp* m_pModel = nullptr;
    std::vector<std::unique_ptr<CQuorvelAmp>> m_vModels;
    std::vector<float> m_vEmptyMeterValues;
};

// Builds a module's holder for (sample rate, variant); a rate without a model
// gives a holder whose model list is empty.
using ModelHolderFactory = CQuorvelKavrin* (*)(int iSampleRate, int iVariant);
