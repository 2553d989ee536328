/*
 * Turns a text map into page tables in one forward pass over the stream: blank-separated tokens
 * outside a map block, whole lines inside one. Header tokens fill values that last for the rest of
 * the file. A start token opens a block, whose lines are sorted into parameter and meter lists,
 * and the end line joins both lists with the file's values into one table for the caller's vector.
 * Text that cannot be accepted throws, and the entry point turns that into a report. A table is
 * appended only when its block ends, so no partial one gets out.
 */
#include "hwmap/LegacyTextMap.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "platform/CQuorvelOS.h"
#include "platform/QuorvelPath.h"

namespace {

// A fault of the file; the reader stops at the first one.
class TextMapFault : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The part counts wherever it stands, so "xxPluginType:yy" passes for the key "PluginType:". A key
// that is also the start of a longer key needs HasWord instead.
bool Has(const std::string& sText, const char* szPart)
{
    return sText.find(szPart) != std::string::npos;
}

// Plain ASCII ranges, so the answer does not change with the locale and a byte of a multi-byte
// character counts as a word boundary.
bool IsWordChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The word alone, as the ECMAScript "\bword\b" finds it.
bool HasWord(const std::string& sText, const std::string& sWord)
{
    // A hit inside a longer word does not end the search: in "PluginDisplayNameShort
    // PluginDisplayName" the first hit fails on the "S" after it and the second one counts.
    for (std::size_t at = sText.find(sWord); at != std::string::npos; at = sText.find(sWord, at + 1)) {
        const std::size_t end = at + sWord.size();
        if ((at == 0 || !IsWordChar(sText[at - 1])) && (end == sText.size() || !IsWordChar(sText[end])))
            return true;
    }
    return false;
}

// Takes the text between the first two quotes and ignores the rest of the line. Two adjacent
// quotes give an empty string, which is no fault here.
std::string BetweenQuotes(const std::string& sText, const char* szWhat)
{
    const std::size_t first = sText.find('"');
    // Without a first quote npos is passed on as it is; npos + 1 would wrap to 0 and search from
    // the start again.
    const std::size_t second = first == std::string::npos ? first : sText.find('"', first + 1);
    if (second == std::string::npos)
        throw TextMapFault(std::string(szWhat) + " without two double quotes");
    return sText.substr(first + 1, second - first - 1);
}

// After the first "<" (all of it without one), up to the next ">".
std::string InAngleBrackets(const std::string& sText, const char* szWhat)
{
    const std::size_t open = sText.find('<');
    const std::string sRest = open == std::string::npos ? sText : sText.substr(open + 1);
    // Searching only behind the "<" means that an earlier ">" cannot end the name. "MapStart<One>"
    // gives "One", and a bare "MapStart" is a fault.
    const std::size_t close = sRest.find('>');
    if (close == std::string::npos)
        throw TextMapFault(std::string(szWhat) + " without \">\"");
    return sRest.substr(0, close);
}

// String-to-float as the maps expect it: leading blanks allowed, the longest
// number that starts there; nothing readable or out of range is a fault.
float StringToFloat(const std::string& sText, const char* szWhat)
{
    const char* begin = sText.c_str();
    char* end = nullptr;
    // strtof sets errno on a range error but does not clear it on success, so an old ERANGE would
    // otherwise be taken for this number's.
    errno = 0;
    const float f = std::strtof(begin, &end);
    if (end == begin)
        throw TextMapFault(std::string(szWhat) + " is not a number: \"" + sText + "\"");
    // ERANGE is also reported for numbers too small for a float. Those come back finite and are
    // accepted, while "1e99" comes back infinite and is a fault.
    if (errno == ERANGE && std::isinf(f))
        throw TextMapFault(std::string(szWhat) + " is out of range: \"" + sText + "\"");
    return f;
}

// A tag's value: after the first "(" of `sPart` (all of it without one), up
// to the next ")" (the end without one).
std::string TagText(const std::string& sPart)
{
    // The value ends at the first ")", so values do not nest: "(a(b)c)" gives "a(b".
    const std::size_t open = sPart.find('(');
    const std::string sRest = open == std::string::npos ? sPart : sPart.substr(open + 1);
    return sRest.substr(0, sRest.find(')'));
}

// The first blank-separated field; a field that is not a number reads as 0.
template <class T>
T FieldNumber(const std::string& sText)
{
    std::istringstream field(sText);
    T value{};
    // Extracting a number that is too large leaves the type's limit in `value` and sets the fail
    // state, so a new zero is returned instead of `value`.
    if (!(field >> value))
        return T{};
    return value;
}

std::string FieldWord(const std::string& sText)
{
    // Skips leading blanks and stops at the next one, so "( SPREAD )" still equals its table word.
    // Nothing but blanks gives an empty string.
    std::istringstream field(sText);
    std::string sWord;
    field >> sWord;
    return sWord;
}

struct WordValue {
    const char* word;
    std::int32_t value;
};

// KnobMode values by their names in the text maps.
constexpr WordValue kKnobModes[] = {{"SINGLE", 2}, {"NORMAL", 0},  {"BIPOLAR", 5},
                                    {"REVERSED", 7}, {"SPREAD", 8}, {"SPREAD_REVERSED", 9}};
// LeadOutcome values by their names in the text maps.
constexpr WordValue kLeadOutcomes[] = {{"OFF", 1}, {"ON", 2}, {"ACTIVE", 3}, {"INACTIVE", 4}};

// The word's value in the table; 0 for any other word.
template <std::size_t N>
std::int32_t ValueOfWord(const WordValue (&table)[N], const std::string& sWord)
{
    // The comparison is exact and case-sensitive: "ON" gives 2 as a lead outcome, but "on" gives
    // 0. For knob modes an unknown word therefore ends up the same as "NORMAL".
    for (const WordValue& row : table)
        if (sWord == row.word)
            return row.value;
    return 0;
}

// Splits the list at "|" and each item into name and value. "Mode,1|Power" adds "Mode" with 1 and
// "Power" with -1, the value for an item without a comma. A comma with no number behind it is a
// fault, and an empty list still adds one nameless leader.
void AddLeaders(CQuorvelParamMapValue& entry, const std::string& sList)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = sList.find('|', start);
        const std::string sItem = sList.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        // The last comma separates the value, so a name may hold commas itself: "A,B,2" is "A,B"
        // with 2.
        const std::size_t comma = sItem.rfind(',');
        if (comma == std::string::npos)
            entry.AddLeaderParam(sItem, -1.0f);
        else
            entry.AddLeaderParam(sItem.substr(0, comma), StringToFloat(sItem.substr(comma + 1), "a leader value"));
        if (bar == std::string::npos)
            return;
        start = bar + 1;
    }
}

// Pairs a tag with a pointer to the member it switches on, so one loop can serve a whole table of
// tags.
struct FlagTag {
    const char* tag;
    bool CQuorvelParamMapValue::*flag;
};

// Row order matters, because a later row overwrites the group number of an earlier one.
// "<CustomMax>(4) <CustomValue>(1)" ends with group 4 and both flags set, in whatever order the
// line has them.
constexpr FlagTag kCustomTags[] = {
    {"<CustomValue>", &CQuorvelParamMapValue::is_custom_value},
    {"<CustomParam>", &CQuorvelParamMapValue::is_custom_param},
    {"<CustomMin>", &CQuorvelParamMapValue::is_custom_min},
    {"<CustomMax>", &CQuorvelParamMapValue::is_custom_max},
};

// Tags that carry no value.
constexpr FlagTag kPresenceTags[] = {
    {"<HiddenFromHost>", &CQuorvelParamMapValue::hidden_from_host},
    {"<MidiChannel>", &CQuorvelParamMapValue::is_midi_channel},
    {"<MidiCVGate>", &CQuorvelParamMapValue::is_midi_cv_gate},
    {"<MidiCVNote>", &CQuorvelParamMapValue::is_midi_cv_note},
    {"<FollowSelf>", &CQuorvelParamMapValue::follow_self},
    {"<Squared>", &CQuorvelParamMapValue::squared},
    {"<SubsystemIndex>", &CQuorvelParamMapValue::is_subsystem_index},
};

// Lives as long as the reader and is not reset between blocks. A block reads these values when it
// ends, so a header key placed after a block affects only the blocks that follow.
struct FileValues {
    std::string sPluginId;
    std::string sPluginName;
    std::string sPluginType;
    float fAutoMakeup = 0.0f;
    float fLatencySeconds = 0.0f;
    bool bInputNormalling = false;
    bool bOutputNormalling = false;
    bool bExternalThreshold = false;
    float fLinearGainInput = 1.0f;
    float fLinearGainOutput = 1.0f;
    bool bFakeGrMeter = false;
    bool bSupportsDryWet = false;
};

// Made anew for each block. When a fault leaves the block, this object goes with it and nothing of
// it reaches the output.
struct MapValues {
    std::string sMapName;
    std::string sDisplayName;
    std::string sDisplayNameShort;
    std::string sDisplayType;
    float fLinearGainInput = 1.0f;
    float fLinearGainOutput = 1.0f;
    std::vector<CQuorvelParamMapValue> vParameters;
    std::vector<CQuorvelParamMapValue> vMeters;
};

// Keeps references to the stream, the entry name and the output vector, so all three must outlive
// it. The stream position is shared by every step: each one consumes exactly what it understands
// and the next goes on from there.
class TextMapReader
{
public:
    TextMapReader(std::istream& stream, std::int32_t iFolderKind, const std::string& sEntryName,
                  std::vector<CQuorvelPluginPagetable>& out)
        : m_Stream(stream), m_iFolderKind(iFolderKind), m_sEntryName(sEntryName), m_Out(out)
    {
    }

    void Read()
    {
        std::string sToken;
        while (m_Stream >> sToken)
            HeaderToken(sToken);
    }

private:
    template <class T>
    T HeaderValue(const char* szKey)
    {
        T value{};
        // The value is the next token; text joined to the key is skipped, so "PluginID:joined
        // real" gives "real". A bool accepts only 0 and 1 here, which makes "2" a fault.
        if (!(m_Stream >> value))
            throw TextMapFault(std::string("the value of \"") + szKey + "\" does not read");
        return value;
    }

    // The first key in this chain that the token contains takes it. A token without a key is
    // passed over, so stray text between blocks does no harm.
    void HeaderToken(const std::string& sToken)
    {
        FileValues& f = m_File;
        if (Has(sToken, "PluginID:")) {
            f.sPluginId = HeaderValue<std::string>("PluginID:");
        } else if (Has(sToken, "PluginName:")) {
            std::string sRest;
            // Names may hold blanks, so the rest of the line is read instead of a token. The
            // opening quote must stand apart from the key, whose token is already consumed.
            std::getline(m_Stream, sRest);
            f.sPluginName = BetweenQuotes(sRest, "\"PluginName:\"");
        } else if (Has(sToken, "PluginType:")) {
            f.sPluginType = HeaderValue<std::string>("PluginType:");
        } else if (Has(sToken, "PluginAutoMakeup:")) {
            f.fAutoMakeup = HeaderValue<float>("PluginAutoMakeup:");
        } else if (Has(sToken, "PluginOstrelLatencyInSeconds:")) {
            f.fLatencySeconds = HeaderValue<float>("PluginOstrelLatencyInSeconds:");
        } else if (Has(sToken, "PluginOstrelInputNormalling:")) {
            // Read as a number and compared with one half: 0.6 switches it on, 0.5 does not.
            f.bInputNormalling = HeaderValue<float>("PluginOstrelInputNormalling:") > 0.5f;
        } else if (Has(sToken, "PluginOstrelOutputNormalling:")) {
            f.bOutputNormalling = HeaderValue<float>("PluginOstrelOutputNormalling:") > 0.5f;
        } else if (Has(sToken, "PluginExternalThreshold:")) {
            f.bExternalThreshold = HeaderValue<bool>("PluginExternalThreshold:");
        } else if (Has(sToken, "PluginLinearGainInput:")) {
            f.fLinearGainInput = HeaderValue<float>("PluginLinearGainInput:");
        } else if (Has(sToken, "PluginLinearGainOutput:")) {
            f.fLinearGainOutput = HeaderValue<float>("PluginLinearGainOutput:");
        } else if (Has(sToken, "MapStart")) {
            MapBlock(sToken);
        }
    }

    void MapBlock(const std::string& sStartToken)
    {
        MapValues map;
        // The name comes from the start token alone and so cannot hold a blank: "MapStart<My Map>"
        // breaks off before its ">" and is a fault.
        map.sMapName = InAngleBrackets(sStartToken, "\"MapStart\"");
        std::string sLine;
        std::getline(m_Stream, sLine);  // the rest of the start line
        // The block starts with copies of the file's gains and may replace them. With 3 in the
        // header and 0.25 in the first block, the second block starts from 3 again.
        map.fLinearGainInput = m_File.fLinearGainInput;
        map.fLinearGainOutput = m_File.fLinearGainOutput;
        for (;;) {
            if (!std::getline(m_Stream, sLine))
                throw TextMapFault("the file ends inside map block \"" + map.sMapName + "\"");
            // A substring test that comes before any parsing: a line such as "MapEndless
            // <Control>(b)" closes the block and adds no entry.
            if (Has(sLine, "MapEnd"))
                break;
            MapLine(sLine, map);
        }
        EndBlock(map);
    }

    // Runs on every line of a block, including those that place an entry, so one line may carry
    // both keys and tags.
    void MapKeys(const std::string& sLine, MapValues& map)
    {
        // The whole word is required because the short-name key begins with the same letters; a
        // plain search would store the short name here too.
        if (HasWord(sLine, "PluginDisplayName"))
            map.sDisplayName = BetweenQuotes(sLine, "a \"PluginDisplayName\" line");
        if (Has(sLine, "PluginDisplayNameShort"))
            map.sDisplayNameShort = BetweenQuotes(sLine, "a \"PluginDisplayNameShort\" line");
        // Leaves the keys below without effect on such a line, while the two name keys above have
        // already been handled.
        if (Has(sLine, "RetainValuesOnLoad"))
            return;
        if (Has(sLine, "PluginDoFakeGRMeter")) {
            // "true" may stand anywhere in the line, quoted or not; a line without it switches the
            // flag off. The result goes into the file's values and so holds for later blocks as
            // well.
            m_File.bFakeGrMeter = Has(sLine, "true");
        } else if (Has(sLine, "PluginSupportsDryWet")) {
            m_File.bSupportsDryWet = Has(sLine, "true");
        } else if (Has(sLine, "PluginDisplayType")) {
            map.sDisplayType = InAngleBrackets(sLine, "a \"PluginDisplayType\" line");
        } else if (Has(sLine, "PluginLinearGainInput:")) {
            map.fLinearGainInput = StringToFloat(GainText(sLine), "\"PluginLinearGainInput:\"");
        } else if (Has(sLine, "PluginLinearGainOutput:")) {
            map.fLinearGainOutput = StringToFloat(GainText(sLine), "\"PluginLinearGainOutput:\"");
        }
    }

    // What follows the first ":" or blank of the line, whichever comes first.
    static std::string GainText(const std::string& sLine)
    {
        // "PluginLinearGainOutput:4" leaves "4". An indented line is cut at its first blank, so
        // the key itself is left, which is no number and ends the file.
        const std::size_t at = sLine.find_first_of(": ");
        return sLine.substr(at + 1);
    }

    // Fills two candidate entries from one line, and MapLine decides which of them is kept. A tag
    // that is absent leaves its field at the default.
    static void Tags(const std::string& sLine, CQuorvelParamMapValue& parameter, CQuorvelParamMapValue& meter)
    {
        // Each tag at its first occurrence, in this order: where two set one
        // field, the later one wins.
        auto part = [&sLine](const char* szTag, std::string& sText) {
            const std::size_t at = sLine.find(szTag);
            if (at == std::string::npos)
                return false;
            sText = TagText(sLine.substr(at));
            return true;
        };
        std::string s;
        if (part("<Control>", s))
            parameter.maps_to = s;
        // Comes after "<Control>" and so replaces its target: "<Control>(C) <MultiControl>(T,G1)"
        // maps to "T" with the id "G1". Without a comma the whole text is the target and the id is
        // empty.
        if (part("<MultiControl>", s)) {
            const std::size_t comma = s.find(',');
            parameter.maps_to = s.substr(0, comma);
            parameter.multi_control_id = comma == std::string::npos ? std::string() : s.substr(comma + 1);
            parameter.multi_control = true;
        }
        if (part("<Value>", s))
            parameter.value = FieldNumber<float>(s);
        // Of the four custom tags the lowest in this list decides the group.
        for (const auto& [szTag, flag] : kCustomTags) {
            if (part(szTag, s)) {
                parameter.custom_group = FieldNumber<std::int32_t>(s);
                parameter.*flag = true;
            }
        }
        for (const auto& [szTag, flag] : kPresenceTags)
            if (Has(sLine, szTag))
                parameter.*flag = true;
        if (part("<VirtualInput>", s))
            parameter.virtual_input = FieldNumber<std::int32_t>(s);
        if (part("<MidiCC>", s))
            parameter.midi_cc = FieldNumber<std::int32_t>(s);
        if (part("<KnobMode>", s))
            parameter.knob_mode = ValueOfWord(kKnobModes, FieldWord(s));
        if (part("<LeadOutcome>", s))
            parameter.lead_outcome = ValueOfWord(kLeadOutcomes, FieldWord(s));
        // Stricter than the numeric tags around it: a missing or unreadable number here ends the
        // file instead of reading as 0.
        if (part("<LeadValue>", s))
            parameter.lead_param_value = StringToFloat(FieldWord(s), "a \"<LeadValue>\"");
        // Only the text up to the first blank is used, so a list must be written without blanks.
        if (part("<FollowParam>", s))
            AddLeaders(parameter, FieldWord(s));
        if (part("<Min>", s))
            parameter.min_value = FieldNumber<float>(s);
        if (part("<Max>", s))
            parameter.max_value = FieldNumber<float>(s);
        if (part("<GuiQuantization>", s))
            parameter.gui_quantization = FieldNumber<std::int32_t>(s);
        if (part("<BypassValue>", s))
            parameter.bypass_value = FieldNumber<float>(s);
        if (part("<DisplayName>", s))
            parameter.display_name = s;
        if (part("<DisplayUnit>", s))
            parameter.display_unit = s;
        if (Has(sLine, "<Meter>")) {
            // The first parentheses of the whole line, wherever the tag stands.
            meter.meter_maps_to = TagText(sLine);
            // Empty parentheses do not make a meter; only the tag below marks one that has no
            // target.
            meter.is_meter = !meter.meter_maps_to.empty();
        }
        if (Has(sLine, "<MeterNotMapped>")) {
            meter.meter_maps_to.clear();
            meter.is_meter = true;
        }
    }

    void MapLine(const std::string& sLine, MapValues& map)
    {
        MapKeys(sLine, map);

        CQuorvelParamMapValue parameter;
        // The id is the entry's index in its own list. It is used up only when the entry is
        // stored, so lines without an entry leave no gaps.
        parameter.id = static_cast<std::int32_t>(map.vParameters.size());
        CQuorvelParamMapValue meter;
        meter.id = static_cast<std::int32_t>(map.vMeters.size());
        Tags(sLine, parameter, meter);

        // A value of -1 means that none was given, so "<Value>(-1)" without a control adds
        // nothing.
        const bool bParameterUsed = !parameter.maps_to.empty() || parameter.value != -1.0f;
        const bool bMeterUsed = !meter.meter_maps_to.empty() || meter.is_meter;
        if (!bParameterUsed && !bMeterUsed)
            return;
        std::string sName;
        // On a line that gives both entries, the parameter gets the name and the meter stays
        // nameless.
        if (TextMapEntryName(sLine, sName))
            (bParameterUsed ? parameter : meter).name = sName;
        if (bParameterUsed)
            map.vParameters.push_back(std::move(parameter));
        if (bMeterUsed)
            map.vMeters.push_back(std::move(meter));
    }

    void EndBlock(MapValues& map)
    {
        if (map.sDisplayName.empty())
            map.sDisplayName = m_File.sPluginName;
        // Must follow the fallback above, so that a block with neither name shows the plug-in name
        // in both places.
        if (map.sDisplayNameShort.empty())
            map.sDisplayNameShort = map.sDisplayName;
        if (map.sDisplayType.empty())
            map.sDisplayType = m_File.sPluginType;
        std::string sPath;
        // The name comes from the map and is used to look in a folder, so one like "../qsx/Plug"
        // is not looked up. The table is still made, with an empty path.
        if (IsSinglePathComponent(m_File.sPluginName))
            sPath = m_Os.provider->FindPluginExecutable(m_File.sPluginName, static_cast<PluginKind>(m_iFolderKind));
        m_Out.emplace_back(m_File.sPluginId, m_File.sPluginName, map.sDisplayName, map.sDisplayNameShort,
                           ModuleTypeFromName(map.sDisplayType), m_File.fAutoMakeup, m_File.fLatencySeconds,
                           map.fLinearGainInput, map.fLinearGainOutput, map.sMapName, sPath, map.vParameters,
                           map.vMeters, m_iFolderKind, m_File.bExternalThreshold, m_File.bInputNormalling,
                           m_File.bOutputNormalling, false, m_File.bFakeGrMeter, m_File.bSupportsDryWet,
                           m_sEntryName);
    }

    std::istream& m_Stream;
    const std::int32_t m_iFolderKind;
    const std::string& m_sEntryName;
    std::vector<CQuorvelPluginPagetable>& m_Out;
    FileValues m_File;
    CQuorvelOS m_Os;
};

}  // namespace

// A plain scan whose stack use does not grow with the line, however long that is. `sName` is left
// untouched when the result is false.
bool TextMapEntryName(const std::string& sLine, std::string& sName)
{
    // "." matches no line terminator, and "\S*" can hold none, so a line
    // with one never matches.
    if (sLine.find_first_of("\r\n") != std::string::npos)
        return false;
    // Only a space can end the name here; a tab, "\v" or "\f" stops the run of non-blanks without
    // matching. "a=b <Control>(x)" gives "a=b", and a leading space gives an empty name but still
    // a match.
    const std::size_t blank = sLine.find_first_of(" \t\v\f");
    if (blank != std::string::npos && sLine[blank] == ' ') {
        sName = sLine.substr(0, blank);
        return true;
    }
    // Otherwise the longest run before an "=" that holds no blank.
    const std::size_t end = blank == std::string::npos ? sLine.size() : blank;
    // With `end` at 0 there is nothing to search, and end - 1 would wrap round to the whole line.
    // "k=v" before a tab gives "k".
    const std::size_t equals = end == 0 ? std::string::npos : sLine.rfind('=', end - 1);
    if (equals == std::string::npos)
        return false;
    sName = sLine.substr(0, equals);
    return true;
}

void ReportFailedMapRead(const std::string& sMapPath, const std::string& sWhat)
{
    std::cerr << "HWMAP: Failed reading \"" << sMapPath << "\", error message: " << sWhat << std::endl;
}

void ReadLegacyTextMap(std::istream& stream, std::int32_t iFolderKind, const std::string& sEntryName,
                       const std::string& sMapPath, std::vector<CQuorvelPluginPagetable>& out)
{
    try {
        // The tables go straight into the caller's vector, so those appended before a throw remain
        // there.
        TextMapReader(stream, iFolderKind, sEntryName, out).Read();
    } catch (const std::exception& error) {
        // Runs under the cache lock in whichever host thread asked: stop here,
        // keep the blocks read so far.
        ReportFailedMapRead(sMapPath, error.what());
    }
}
