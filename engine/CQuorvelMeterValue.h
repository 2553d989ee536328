#pragma once

#include <string>

// The value a circuit model publishes for one "_meter" parameter.
class CQuorvelMeterValue
{
public:
    CQuorvelMeterValue(std::string sName, int iKind, float fValue)
        : m_sName(std::move(sName)), m_fValue(fValue), m_fResetValue(fValue), m_iKind(iKind)
    {
    }

    // The bound float when there is one; else the newest written value.
    float ReadMeter()
    {
        if (m_pBound != nullptr)
            return *m_pBound;
        if (m_bChanged)
        {
            m_fLastRead = m_fValue;
            m_bChanged = false;
        }
        return m_fLastRead;
    }

    void WriteMeter(float fValue)
    {
        m_fValue = fValue;
        m_bChanged = true;
        if (m_pBound != nullptr)
            *m_pBound = fValue;
    }

    std::string m_sName;  // parameter name without "_meter"
    float m_fValue;
    float m_fResetValue;
    int m_iKind;  // the parameter's output flag
    bool m_bListed = true;
    bool m_bChanged = false;
    float m_fLastRead = 0.0f;
    float* m_pBound = nullptr;  // element of the model's meter value mirror
};
