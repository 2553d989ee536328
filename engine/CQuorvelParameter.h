#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/QuorvelRelaxed.h"

// One parameter of a circuit model: names, id, kind and steps, the raw and
// quantised values, how the value reads as text, and the float that mirrors
// every new value into the model's value array (m_pBoundValue).
class CQuorvelParameter
{
public:
    CQuorvelParameter() = default;

    // Four-character id with the first character in the most significant byte.
    uint32_t GetId() const;

    std::string m_sName = "No Parameter";
    std::string m_sShortName;
    std::string m_sUnit;
    std::string m_sPrefix;
    std::string m_sSuffix;
    int m_iDecimals = 3;
    // Outside [floor, ceiling] the value text has no decimals.
    float m_fDecimalsFloor = -std::numeric_limits<float>::infinity();
    float m_fDecimalsCeiling = std::numeric_limits<float>::infinity();

    // Value points, four parallel lists in the order appended.
    std::vector<float> m_vPointPositions;
    std::vector<int> m_vPointKinds;  // kPointNumeric or kPointNamed
    std::vector<float> m_vPointValues;
    std::vector<std::string> m_vPointNames;

    bool m_bShowSign = false;
    bool m_bKilo = false;

    // Written by host calls while the audio thread reads them.
    QuorvelRelaxed<float> m_fRawValue{0.0f};  // as last written, before quantisation
    float m_fDefault = 0.0f;
    QuorvelRelaxed<float> m_fValue{0.0f};     // quantised and clamped to 0..1

    char m_acId[8] = {'0', '0', '0', '0', 0, 0, 0, 0};
    int m_iKind = 0;  // kKindContinuous or kKindStepped
    int m_iSteps = 101;
    bool m_bAutomatable = true;
    bool m_bHidden = false;  // name begins with "_"
    bool m_bMeter = false;   // name begins with "_meter"
    int m_iOwnerIndex = -1;
    int m_iOutputFlag = 3;
    float m_fStepScale = 1.0f;
    float* m_pBoundValue = nullptr;  // written as a relaxed atomic
    bool m_bResetsState = false;

    int m_iMapping = -1;  // -1: no value mapping
    std::vector<float> m_vMappingPositions;
    std::vector<float> m_vMappingValues;

    static constexpr int kKindContinuous = 0;
    static constexpr int kKindStepped = 1;
    static constexpr int kPointNumeric = 0;
    static constexpr int kPointNamed = 1;
};

// Packs "cE02" into 0x63453032; texts shorter than four characters compare
// their terminating zero (and so never equal a four-character id).
uint32_t PackFourCharId(const char* szId);

// Fills a record from a row of a module's parameter table; returns the stored
// (quantised) value.
float DefineParameter(CQuorvelParameter& record, const char* szId, const std::string& sName,
                      const std::string& sShortName, int iKind, int iSteps, float fDefault,
                      bool bAutomatable, int iOutputFlag);
void DestroyParameter(CQuorvelParameter& record);
void SetParameterName(CQuorvelParameter& record, const std::string& sName);
void AppendParameterValue(CQuorvelParameter& record, float fPosition, float fValue);
void AppendParameterValueName(CQuorvelParameter& record, const std::string& sName, float fPosition);

// Stepped records snap to their steps; every value ends in 0..1 (NaN reads as 0).
float Quantise(const CQuorvelParameter& record, float x);
// Raw value := x, value := Quantise(x), mirrored through the bound pointer.
void SetValue(CQuorvelParameter& record, float x);
// True when the record holds the step x quantises to and is whole: its raw
// value on that step and the bound mirror equal to it. Two writers whose
// stores interleave can leave the fields of two different values.
bool HoldsStep(const CQuorvelParameter& record, float x);

std::string FormatParameterValue(const CQuorvelParameter& record, float x);
// Reads a typed text back into a normalised value; writes fOut only on success.
bool ParseParameterText(const CQuorvelParameter& record, std::string sText, float& fOut);

float NormalisedToMappedValue(const CQuorvelParameter& record, float x);
float MappedToNormalisedValue(const CQuorvelParameter& record, float v);
