#pragma once
// Writes chunks in the flat form earlier versions saved, for the tests: the
// fixed fields of the default reader (no sub-modules; the track fields only
// when asked for), then whichever tagged sections a test adds, in ascending
// order.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "state/CQuorvelLegacyChunkParser.h"

namespace QuorvelStateTest {

class LegacyChunkWriter {
public:
    LegacyChunkWriter& Int(int32_t value)
    {
        const uint32_t u = static_cast<uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<char>((u >> shift) & 0xFF));
        return *this;
    }
    LegacyChunkWriter& Tag(uint32_t tag) { return Int(static_cast<int32_t>(tag)); }
    LegacyChunkWriter& Float(float value)
    {
        int32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return Int(bits);
    }
    LegacyChunkWriter& Byte(int value)
    {
        bytes.push_back(static_cast<char>(value));
        return *this;
    }
    LegacyChunkWriter& Line(const std::string& text)
    {
        bytes += text;
        bytes.push_back('\n');
        return *this;
    }
    LegacyChunkWriter& Floats(const std::vector<float>& values)
    {
        Int(static_cast<int32_t>(values.size()));
        for (float v : values)
            Float(v);
        return *this;
    }
    LegacyChunkWriter& Blob(const std::string& data)
    {
        Int(static_cast<int32_t>(data.size()));
        bytes += data;
        return *this;
    }

    std::string bytes;
};

// The fields before the sections, as a module without sub-modules writes
// them.
struct LegacyChunkFields {
    int32_t version = 3;
    std::string product;
    std::vector<float> values;
    int32_t programs = -1;
    int32_t parameters = -1;
    bool bypass = false;
    std::string storedState;
    std::string presetUuid;
    int32_t width = 0;
    int32_t height = 0;

    // The controller platform's fields 5, 9 and 14, which a reader with track
    // fields expects: the track number and name, two words and three lists
    // that reader drops. Tests of the effect's set-chunk road write them as
    // its reader reads them (tarnel = kLegacyChunkReadsTarnelFields).
    bool tarnel = false;
    int32_t trackNumber = -1;
    std::string trackName;
    std::array<int32_t, 2> droppedWords{1, 2};  // field 9
    std::vector<int32_t> droppedList{3, 4};      // field 14
    std::vector<std::pair<int32_t, std::string>> droppedLines{{5, "dropped"}};
    std::vector<std::pair<int32_t, int32_t>> droppedPairs{{6, 7}, {8, 9}};
};

// Up to and including the parameter values (fields 1 to 4).
inline LegacyChunkWriter WriteLegacyChunkHead(const LegacyChunkFields& f)
{
    LegacyChunkWriter w;
    w.Int(f.version).Line(f.product).Line("").Floats(f.values);
    return w;
}

inline void WriteTrackFields(LegacyChunkWriter& w, const LegacyChunkFields& f)  // field 5
{
    if (f.tarnel)
        w.Int(f.trackNumber).Line(f.trackName);
}

inline void WriteDroppedWords(LegacyChunkWriter& w, const LegacyChunkFields& f)  // field 9
{
    if (f.tarnel)
        w.Int(f.droppedWords[0]).Int(f.droppedWords[1]);
}

inline void WriteDroppedLists(LegacyChunkWriter& w, const LegacyChunkFields& f)  // field 14
{
    if (!f.tarnel)
        return;
    w.Int(static_cast<int32_t>(f.droppedList.size()));
    for (int32_t word : f.droppedList)
        w.Int(word);
    w.Int(static_cast<int32_t>(f.droppedLines.size()));
    for (const auto& [word, line] : f.droppedLines)
        w.Int(word).Line(line);
    w.Int(static_cast<int32_t>(f.droppedPairs.size()));
    for (const auto& [first, second] : f.droppedPairs)
        w.Int(first).Int(second);
}

// Fields 1 to 18, ready for sections.
inline LegacyChunkWriter WriteLegacyChunk(const LegacyChunkFields& f)
{
    LegacyChunkWriter w = WriteLegacyChunkHead(f);
    WriteTrackFields(w, f);
    w.Int(f.programs).Int(f.parameters).Int(f.bypass ? 1 : 0);
    WriteDroppedWords(w, f);
    w.Blob(f.storedState);
    WriteDroppedLists(w, f);
    w.Line(f.presetUuid).Int(0).Int(f.width).Int(f.height);
    return w;
}

// What a reader with sub-modules, external parameters and MIDI assignments
// (the switched-on tree's) reads besides the fields above.
struct LegacyMidiRecord {
    int32_t parameter = 0;
    int32_t controller = 0;
    bool invert = false;
    float rangeStart = 0.0f;
    float rangeEnd = 1.0f;
};

struct LegacyChunkExtras {
    bool subModules = false;  // fields 6, 10 and 12
    std::vector<std::string> ids;
    int32_t subModuleValue = 0;
    std::vector<std::string> mapFiles;
    int32_t subModuleCount = 0;
    std::vector<std::string> names;
    std::vector<std::string> chunks;  // one per identifier
    int32_t externalCount = -1;       // field 11
    std::vector<int32_t> external;
    std::vector<LegacyMidiRecord> midi;  // field 15
};

inline LegacyChunkWriter& Lines(LegacyChunkWriter& w, const std::vector<std::string>& lines)
{
    w.Int(static_cast<int32_t>(lines.size()));
    for (const std::string& line : lines)
        w.Line(line);
    return w;
}

// Fields 1 to 18 with fields 6, 10, 11, 12 and 15, ready for sections.
inline LegacyChunkWriter WriteLegacyChunk(const LegacyChunkFields& f, const LegacyChunkExtras& x)
{
    LegacyChunkWriter w = WriteLegacyChunkHead(f);
    WriteTrackFields(w, f);
    if (x.subModules)
        Lines(w, x.ids);
    w.Int(f.programs).Int(f.parameters).Int(f.bypass ? 1 : 0);
    WriteDroppedWords(w, f);
    if (x.subModules) {
        w.Int(x.subModuleValue);
        Lines(w, x.mapFiles);
        w.Int(x.subModuleCount);
        Lines(w, x.names);
    }
    w.Int(x.externalCount).Int(static_cast<int32_t>(x.external.size()));
    for (int32_t value : x.external)
        w.Int(value);
    if (x.subModules)
        for (std::size_t i = 0; i < x.ids.size(); ++i)
            w.Blob(i < x.chunks.size() ? x.chunks[i] : std::string());
    w.Blob(f.storedState);
    WriteDroppedLists(w, f);
    w.Int(static_cast<int32_t>(x.midi.size()));
    for (const LegacyMidiRecord& m : x.midi)
        w.Int(m.parameter).Int(m.controller).Int(m.invert ? 1 : 0).Float(m.rangeStart).Float(m.rangeEnd);
    w.Line(f.presetUuid).Int(0).Int(f.width).Int(f.height);
    return w;
}

// The zlib-packed form: "zlib", the unpacked size, four bytes not read, then
// the zlib stream.
inline std::string PackLegacyChunk(const std::string& bytes)
{
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string stream(size, '\0');
    compress(reinterpret_cast<Bytef*>(stream.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
             static_cast<uLong>(bytes.size()));
    stream.resize(size);
    LegacyChunkWriter w;
    w.bytes = "zlib";
    w.Int(static_cast<int32_t>(bytes.size())).Int(0);
    return w.bytes + stream;
}

// Section 2: every state's data bytes, one int32 each.
inline void WriteLegacyStates(LegacyChunkWriter& w, int32_t active, const std::vector<std::string>& states)
{
    w.Tag(0x80000002u).Int(static_cast<int32_t>(states.size())).Int(active);
    for (const std::string& data : states) {
        w.Int(static_cast<int32_t>(data.size()));
        for (unsigned char c : data)
            w.Int(c);
    }
}

}  // namespace QuorvelStateTest
