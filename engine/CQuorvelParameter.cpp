/*
 * Converts a parameter's normalised 0..1 value into a step, a text or a mapped quantity, and back
 * again. DefineParameter fills a record and SetValue stores later values; both quantise, and the
 * formatter applies the same stepping before it builds a text. The append functions build the
 * value points that FormatParameterValue reads from position to number or name and
 * ParseParameterText reads the other way. The two mapping functions use a separate pair of lists.
 * Points and mapping entries must be in ascending order of position for the searches to work.
 */
#include "engine/CQuorvelParameter.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <locale>
#include <sstream>

namespace
{

float Clamp01(float x)
{
    if (!(x > 0.0f))  // NaN lands here too
        return 0.0f;
    return x > 1.0f ? 1.0f : x;
}

// The stepping of Quantise without the final clamp. The input is first held in
// 0..1 so that int() never sees NaN or a huge value; for every x this gives the
// same result as stepping first and clamping afterwards.
float StepOnly(const CQuorvelParameter& record, float x)
{
    x = Clamp01(x);
    const int c = record.m_iSteps;
    if (record.m_iKind == CQuorvelParameter::kKindStepped && c > 1)
    {
        // Up to 1000 steps the range is cut into c equal slices: with 5 steps the scale is 0.25,
        // so 0.5 gives int(2.5) = 2 and returns 0.5. An input of 1 gives 5 * 0.25 = 1.25, which is
        // why callers clamp the result. A value already on a step stays there: 0.25 gives
        // int(1.25) = 1 and so 0.25 again.
        if (c <= 1000)
            return record.m_fStepScale * static_cast<float>(static_cast<int>(static_cast<float>(c) * x));
        return record.m_fStepScale * static_cast<float>(static_cast<int>(static_cast<float>(c - 1) * x + 0.5f));
    }
    return x;
}

bool StartsWith(const std::string& s, const char* szPrefix)
{
    return s.compare(0, std::strlen(szPrefix), szPrefix) == 0;
}

std::string NumberText(const CQuorvelParameter& record, float fNumber)
{
    std::ostringstream os;
    // Keeps the decimal mark a dot and leaves out digit grouping whatever the global locale is;
    // the parser reads numbers in the same locale.
    os.imbue(std::locale::classic());
    os.setf(std::ios::fixed, std::ios::floatfield);
    if (record.m_bShowSign)
        os.setf(std::ios::showpos);
    int iPrecision = record.m_iDecimals;
    if (fNumber < record.m_fDecimalsFloor || fNumber > record.m_fDecimalsCeiling)
        iPrecision = 0;
    os.precision(std::max(0, iPrecision));
    if (record.m_bKilo && fNumber > 9999.0f)
        os << fNumber / 1000.0f << 'k';
    else
        os << fNumber;
    return os.str();
}

bool IsNamedPoint(const CQuorvelParameter& record, size_t i)
{
    return record.m_vPointKinds[i] == CQuorvelParameter::kPointNamed;
}

bool SameLetter(char a, char b)
{
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// Whether the text from position `at` on is the record's own unit, blanks
// after it and case aside: a "k" that begins "kHz" on a kHz record is the unit,
// not a thousand.
bool IsOwnUnit(const CQuorvelParameter& record, const std::string& sText, std::istringstream::pos_type at)
{
    if (record.m_sUnit.empty() || at < 0)
        return false;
    std::string sRest = sText.substr(static_cast<size_t>(at));
    while (!sRest.empty() && std::isspace(static_cast<unsigned char>(sRest.back())))
        sRest.pop_back();
    return sRest.size() == record.m_sUnit.size() &&
           std::equal(sRest.begin(), sRest.end(), record.m_sUnit.begin(), SameLetter);
}

} // namespace

uint32_t CQuorvelParameter::GetId() const
{
    return PackFourCharId(m_acId);
}

uint32_t PackFourCharId(const char* szId)
{
    uint32_t uId = 0;
    bool bEnded = false;
    for (int i = 0; i < 4; ++i)
    {
        // Once the terminator is seen no further character is read, so a short id is filled up
        // with zero bytes: "cE" gives 0x63450000.
        const unsigned char c = bEnded ? 0 : static_cast<unsigned char>(szId[i]);
        if (c == 0)
            bEnded = true;
        uId = (uId << 8) | c;
    }
    return uId;
}

float DefineParameter(CQuorvelParameter& record, const char* szId, const std::string& sName,
                      const std::string& sShortName, int iKind, int iSteps, float fDefault,
                      bool bAutomatable, int iOutputFlag)
{
    std::memset(record.m_acId, 0, sizeof(record.m_acId));
    if (szId != nullptr)
        std::strncpy(record.m_acId, szId, 4);
    SetParameterName(record, sName);
    record.m_sShortName = sShortName;
    record.m_iKind = iKind;
    record.m_fDefault = fDefault;
    record.m_iSteps = iSteps;
    record.m_fStepScale = 1.0f / static_cast<float>(iSteps - 1);
    record.m_bAutomatable = bAutomatable;
    record.m_iOutputFlag = iOutputFlag;
    // Comes after the kind, step count and scale because quantising needs them. With 5 steps a
    // default of 0.7 is stored as the value 0.75, while the raw value keeps 0.7.
    SetValue(record, fDefault);
    return record.m_fValue;
}

void DestroyParameter(CQuorvelParameter& record)
{
    // Also clears m_pBoundValue, so later writes to the record don't reach the model's value array
    // until it is bound again.
    record = CQuorvelParameter();
}

void SetParameterName(CQuorvelParameter& record, const std::string& sName)
{
    record.m_sName = sName;
    record.m_bHidden = StartsWith(sName, "_");
    record.m_bMeter = StartsWith(sName, "_meter");
}

void AppendParameterValue(CQuorvelParameter& record, float fPosition, float fValue)
{
    record.m_vPointPositions.push_back(fPosition);
    record.m_vPointKinds.push_back(CQuorvelParameter::kPointNumeric);
    record.m_vPointValues.push_back(fValue);
    record.m_vPointNames.emplace_back();
}

void AppendParameterValueName(CQuorvelParameter& record, const std::string& sName, float fPosition)
{
    record.m_vPointPositions.push_back(fPosition);
    record.m_vPointKinds.push_back(CQuorvelParameter::kPointNamed);
    // A placeholder that keeps the lists the same length; the formatter and the parser check a
    // point's kind before they use its number.
    record.m_vPointValues.push_back(-1.0f);
    record.m_vPointNames.push_back(sName);
}

float Quantise(const CQuorvelParameter& record, float x)
{
    return Clamp01(StepOnly(record, x));
}

void SetValue(CQuorvelParameter& record, float x)
{
    const float fValue = Quantise(record, x);
    record.m_fValue = fValue;
    // A NaN would reach hosts and the next rate's model; keep what it became.
    record.m_fRawValue = std::isnan(x) ? fValue : x;
    // Relaxed order keeps this one float whole but orders nothing else, so a reader on another
    // thread may see the mirror and the fields above at different stages of a write.
    if (record.m_pBoundValue != nullptr)
        std::atomic_ref<float>(*record.m_pBoundValue).store(fValue, std::memory_order_relaxed);
}

bool HoldsStep(const CQuorvelParameter& record, float x)
{
    // Read once so that the comparisons share one value. If one writer stores 0.75 and another
    // then overwrites only the raw value and the mirror with 0.25, the raw test fails and the
    // record counts as mixed.
    const float fValue = record.m_fValue;
    if (Quantise(record, x) != fValue || Quantise(record, record.m_fRawValue) != fValue)
        return false;
    return record.m_pBoundValue == nullptr ||
           std::atomic_ref<float>(*record.m_pBoundValue).load(std::memory_order_relaxed) == fValue;
}

std::string FormatParameterValue(const CQuorvelParameter& record, float x)
{
    const float b = Clamp01(StepOnly(record, x));
    const size_t nPoints = record.m_vPointPositions.size();
    if (nPoints == 0)
        return record.m_sPrefix + NumberText(record, b) + record.m_sSuffix;
    if (nPoints == 1)
        return record.m_sPrefix + record.m_sSuffix;

    // Finds the segment from j to i around b: i stops at the first point above b, or at the last
    // point. A value exactly on an inner point therefore belongs to the segment on its right.
    size_t i = 1;
    while (i < nPoints - 1 && !(record.m_vPointPositions[i] > b))
        ++i;
    const size_t j = i - 1;
    const float fPosI = record.m_vPointPositions[i];
    const float fPosJ = record.m_vPointPositions[j];

    std::string sBody;
    if (IsNamedPoint(record, j))
    {
        // Between two names the nearer one is shown, and the left one on a tie: with names at 0
        // and 1, 0.5 still reads as the first.
        if (IsNamedPoint(record, i))
            sBody = (b - fPosJ > fPosI - b) ? record.m_vPointNames[i] : record.m_vPointNames[j];
        else
            sBody = record.m_vPointNames[j];
    }
    else if (IsNamedPoint(record, i))
    {
        sBody = (b == fPosJ) ? NumberText(record, record.m_vPointValues[j]) : record.m_vPointNames[i];
    }
    else
    {
        const float fSpan = fPosI - fPosJ;
        const float t = fSpan != 0.0f ? (b - fPosJ) / fSpan : 0.0f;
        sBody = NumberText(record, (1.0f - t) * record.m_vPointValues[j] + t * record.m_vPointValues[i]);
    }
    return record.m_sPrefix + sBody + record.m_sSuffix;
}

bool ParseParameterText(const CQuorvelParameter& record, std::string sText, float& fOut)
{
    const auto& P = record.m_vPointPositions;
    const auto& V = record.m_vPointValues;
    const size_t nPoints = P.size();
    bool bFound = false;
    float fResult = 0.0f;

    if (nPoints == 0)
    {
        std::istringstream is(sText);
        is.imbue(std::locale::classic());
        float fNumber = 0.0f;
        // Without points the typed number is itself the normalised value, so 0.25 is taken as it
        // stands and 7 ends as 1 after the clamp below.
        if (is >> fNumber)
        {
            bFound = true;
            fResult = fNumber;
        }
    }
    else
    {
        // Name matching: the name agreeing over the longest prefix with the
        // fewest characters of its own left over wins.
        bool bNameMatched = false;
        size_t nBestCompared = 0;
        size_t nBestLeftOver = 100;
        for (size_t k = 0; k < nPoints; ++k)
        {
            const std::string& sName = record.m_vPointNames[k];
            if (!IsNamedPoint(record, k) || sName.empty())
                continue;
            // Only the shared length is compared, so a typed beginning is enough: "hi" matches
            // "High" with 2 characters left over and "High Cut" with 6, and "High" wins.
            const size_t nCompared = std::min(sName.size(), sText.size());
            bool bSame = true;
            for (size_t c = 0; c < nCompared && bSame; ++c)
                bSame = SameLetter(sName[c], sText[c]);
            if (!bSame)
                continue;
            const size_t nLeftOver = sName.size() - nCompared;
            if (nCompared >= nBestCompared && nLeftOver < nBestLeftOver)
            {
                nBestCompared = nCompared;
                nBestLeftOver = nLeftOver;
                fResult = P[k];
                bFound = true;
                bNameMatched = true;
            }
        }
        if (!bNameMatched && !sText.empty())
            std::replace(sText.begin(), sText.end(), ',', '.');

        std::istringstream is(sText);
        is.imbue(std::locale::classic());
        float fNumber = 0.0f;
        // Kept in a flag because the reads that follow may hit the end of the text and put the
        // stream in a failed state although the number was good.
        bool bNumber = static_cast<bool>(is >> fNumber);
        if (bNumber)
        {
            // "k" after the number multiplies by 1000 ("1.2 kHz" on a Hz
            // record is 1200), unless what follows is the record's own unit:
            // "5 kHz" on a kHz record is 5.
            is >> std::ws;
            if (is.peek() == 'k' && !IsOwnUnit(record, sText, is.tellg()))
            {
                is.get();
                fNumber *= 1000.0f;
            }
        }
        if (bNumber && std::isfinite(fNumber))
        {
            std::string sWord;
            is >> sWord;
            // The text "2 band" that matched the name "2 Band" keeps it, since a word follows the
            // number. A bare "2" matches that name too but still tries the numeric pairs, and
            // falls back to the name if none contains 2.
            const bool bNamedStands = !sWord.empty() && bNameMatched;
            if (!bNamedStands && nPoints >= 2)
            {
                int iDirection = 0;  // 1 rising, -1 falling, 0 none seen
                bool bInterpolated = false;
                for (size_t j = 0; j + 1 < nPoints; ++j)
                {
                    if (IsNamedPoint(record, j) || IsNamedPoint(record, j + 1))
                        continue;
                    const float fLo = std::min(V[j], V[j + 1]);
                    const float fHi = std::max(V[j], V[j + 1]);
                    if (fNumber >= fLo && fNumber <= fHi)
                    {
                        const float fSpan = V[j + 1] - V[j];
                        const float t = fSpan != 0.0f ? (fNumber - V[j]) / fSpan : 0.0f;
                        // Inverts the formatter's interpolation: with values 0, 100 and 1000 at 0,
                        // 0.5 and 1, a typed 550 lies halfway along the second pair and gives
                        // 0.75.
                        fResult = (1.0f - t) * P[j] + t * P[j + 1];
                        bFound = true;
                        bInterpolated = true;
                        break;
                    }
                    if (V[j + 1] > V[j])
                        iDirection = 1;
                    else if (V[j + 1] < V[j])
                        iDirection = -1;
                }
                if (!bInterpolated && !bNameMatched && iDirection != 0)
                {
                    // Outside every pair: the end point on the number's side.
                    const bool bRising = iDirection > 0;
                    bool bFirst = false;
                    float fFirst = 0.0f;
                    for (size_t k = 0; k < nPoints; ++k)
                    {
                        if (IsNamedPoint(record, k))
                            continue;
                        if (bRising ? V[k] > fNumber : V[k] < fNumber)
                        {
                            bFirst = true;
                            fFirst = P[k];
                            break;
                        }
                    }
                    bool bLast = false;
                    float fLast = 0.0f;
                    for (size_t k = nPoints; k-- > 0;)
                    {
                        if (IsNamedPoint(record, k))
                            continue;
                        if (bRising ? V[k] < fNumber : V[k] > fNumber)
                        {
                            bLast = true;
                            fLast = P[k];
                            break;
                        }
                    }
                    if (bFirst || bLast)
                    {
                        bFound = true;
                        // Typing 5000 on a rising scale that ends at 1000 finds only a last point
                        // and takes its position. Both are found when the number falls into a gap
                        // made by a name: with 10 at 0.2 and 20 at 0.8 on either side, 15 gives
                        // 0.5.
                        fResult = (bFirst && bLast) ? 0.5f * (fFirst + fLast) : (bFirst ? fFirst : fLast);
                    }
                }
            }
        }
    }

    if (!bFound)
        return false;
    fOut = std::isfinite(fResult) ? Clamp01(fResult) : 1.0f;
    return true;
}

float NormalisedToMappedValue(const CQuorvelParameter& record, float x)
{
    const auto& P = record.m_vMappingPositions;
    const auto& M = record.m_vMappingValues;
    const size_t n = std::min(P.size(), M.size());
    if (record.m_iMapping == -1 || n == 0)
        return 0.0f;
    if (!(x > 0.0f))
        return M.front();
    if (x >= 1.0f)
        return M[n - 1];
    if (record.m_iKind == CQuorvelParameter::kKindStepped)
    {
        // Stepped records pick an entry by step index and ignore the mapping positions: with 5
        // steps, 0.5 gives k = 2, the third entry. The min below covers a list shorter than the
        // step count.
        const float q = record.m_iSteps >= 2 ? StepOnly(record, x) : x;
        const size_t k = static_cast<size_t>(static_cast<float>(std::max(0, record.m_iSteps - 1)) * Clamp01(q));
        return M[std::min(k, n - 1)];
    }
    if (n == 1)
        return M[0];
    size_t lo = 0, hi = n - 1;
    // Halves the range while keeping P[lo] <= x < P[hi]. With values 20, 200 and 2000 at 0, 0.5
    // and 1, x = 0.75 ends between the last two and gives 1100.
    while (hi - lo > 1)
    {
        const size_t mid = (lo + hi) / 2;
        (P[mid] <= x ? lo : hi) = mid;
    }
    const float fSpan = P[hi] - P[lo];
    const float t = fSpan != 0.0f ? (x - P[lo]) / fSpan : 0.0f;
    return (1.0f - t) * M[lo] + t * M[hi];
}

float MappedToNormalisedValue(const CQuorvelParameter& record, float v)
{
    const auto& P = record.m_vMappingPositions;
    const auto& M = record.m_vMappingValues;
    const size_t n = std::min(P.size(), M.size());
    if (record.m_iMapping == -1 || n == 0)
        return 0.0f;
    // The end entries alone decide the direction, so the values must run one way throughout for
    // the search below to hold. A number at or beyond an end goes straight to 0 or 1.
    const bool bRising = M[n - 1] >= M[0];
    float x;
    if (bRising ? v <= M[0] : v >= M[0])
        x = 0.0f;
    else if (bRising ? v >= M[n - 1] : v <= M[n - 1])
        x = 1.0f;
    else
    {
        size_t lo = 0, hi = n - 1;
        while (hi - lo > 1)
        {
            const size_t mid = (lo + hi) / 2;
            const bool bBelow = bRising ? M[mid] <= v : M[mid] >= v;
            (bBelow ? lo : hi) = mid;
        }
        const float fSpan = M[hi] - M[lo];
        const float t = fSpan != 0.0f ? (v - M[lo]) / fSpan : 0.0f;
        x = (1.0f - t) * P[lo] + t * P[hi];
    }
    // On a stepped record this returns a step rather than a position between two.
    return Quantise(record, x);
}
