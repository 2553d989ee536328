/*
 * Turns one flat chunk into the parser's public members in a single forward pass. Parse loads the
 * bytes into the reader, checks the product name, then runs ReadFixedFields, ReadTrailingFields
 * and ReadSections in that order; as no field carries its own offset, each must be consumed
 * completely even when its value is dropped. The byte counter that the reader advances drives both
 * Ended and Bounded: Ended lets a chunk stop early with defaults kept, and Bounded cuts a stored
 * count to what the bytes left can hold.
 */
#include "state/CQuorvelLegacyChunkParser.h"

#include <cstring>
#include <utility>

#include <zlib.h>

#include "state/InternalChunk.h"

namespace {

// "zlib", the inflated size as int32 at offset 4, the stream from offset 12.
// Empty when the chunk is not packed or does not inflate.
std::string InflatePackedChunk(const unsigned char* pData, int32_t iByteSize)
{
    // The length test comes first, as the code below reads offsets 4 to 7 and passes the stream
    // from offset 12.
    if (iByteSize < 12 || std::memcmp(pData, "zlib", 4) != 0)
        return {};
    const int32_t size = static_cast<int32_t>(uint32_t(pData[4]) | uint32_t(pData[5]) << 8 |
                                              uint32_t(pData[6]) << 16 | uint32_t(pData[7]) << 24);
    // Checked before the allocation: the stated size comes from the chunk, and one with the top
    // bit set is negative here.
    if (size <= 0 || static_cast<std::size_t>(size) > kMaxInternalChunkSize)
        return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    uLongf outSize = static_cast<uLongf>(size);
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &outSize, pData + 12, static_cast<uLong>(iByteSize - 12)) !=
        Z_OK)
        return {};
    // uncompress sets outSize to the bytes it produced, which may be fewer than stated; a stream
    // that needs more room fails above.
    out.resize(outSize);
    return out;
}

}  // namespace

CQuorvelLegacyChunkParser::CQuorvelLegacyChunkParser(std::string productName, std::string versionText,
                                                     bool bReadTarnelFields, bool bReadSubModules)
    : m_bReadTarnelFields(bReadTarnelFields),
      m_bReadSubModules(bReadSubModules),
      m_sProductName(std::move(productName)),
      m_sVersionText(std::move(versionText))
{
}

// Divides the bytes left by the smallest size one item can have: with 100 bytes left, a count of
// 0x7FFFFFFF at width 4 becomes 25. The counter can run beyond m_iLength, since a short read still
// advances it by the full width, so the bytes left are held at 0. The narrowing cast is reached
// only when fits is no larger than count.
int32_t CQuorvelLegacyChunkParser::Bounded(int32_t count, int64_t itemWidth) const
{
    if (count < 1)
        return 0;
    const int64_t left = m_iLength > m_iByteCount ? m_iLength - m_iByteCount : 0;
    const int64_t fits = left / itemWidth;
    return count < fits ? count : static_cast<int32_t>(fits);
}

std::vector<std::string> CQuorvelLegacyChunkParser::ReadLines()
{
    // Width 1, because an empty line still takes its newline.
    const int32_t n = Bounded(ReadInt(), 1);
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        lines.push_back(ReadLine());
    return lines;
}

std::string CQuorvelLegacyChunkParser::ReadBytes(int32_t count, bool bTestEnd)
{
    const int32_t n = Bounded(count, 1);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n && !(bTestEnd && Ended()); ++i)
        bytes.push_back(static_cast<char>(m_Reader.ReadByte(&m_iByteCount)));
    return bytes;
}

bool CQuorvelLegacyChunkParser::Parse(const void* pData, int32_t iByteSize, const PluginFormatSettings& settings)
{
    if (pData == nullptr || iByteSize < 0)
        iByteSize = 0;
    const auto* pBytes = static_cast<const unsigned char*>(pData);
    // Declared out here because pBytes may point into it until Write has copied the bytes.
    std::string inflated;
    if constexpr (kLegacyChunkInflates) {
        if (iByteSize > 0)
            inflated = InflatePackedChunk(pBytes, iByteSize);
        if (!inflated.empty()) {
            pBytes = reinterpret_cast<const unsigned char*>(inflated.data());
            iByteSize = static_cast<int32_t>(inflated.size());
        }
    }

    m_Reader.Reset();
    m_Reader.Write(pBytes, static_cast<std::size_t>(iByteSize));
    // The length after inflating, as Ended and Bounded measure the bytes the reader holds.
    m_iLength = iByteSize;

    m_vfParameterValues.clear();
    m_vsSubModuleIds.clear();
    m_vsSubModuleMapFiles.clear();
    m_vsSubModuleNames.clear();
    m_vvSubModuleChunks.clear();
    m_viExternalParameters.clear();
    m_iPresetIndex = -1;
    m_mapStateData.clear();
    m_iByteCount = 0;

    m_iChunkVersion = ReadInt();
    std::string product = ReadLine();
    // A foreign name ends the parse with the lists already cleared and the chunk version stored;
    // when accepted, it replaces the expected name.
    if (product != m_sProductName) {
        if (!m_bAcceptOtherProduct)
            return false;
        m_sProductName = std::move(product);
    }

    ReadFixedFields();
    if (m_bSkipTrailingSections)
        return true;
    ReadTrailingFields();
    ReadSections(settings);
    return true;
}

void CQuorvelLegacyChunkParser::ReadFixedFields()
{
    ReadLine();  // field 3

    const int32_t values = Bounded(ReadInt(), 4);
    m_vfParameterValues.reserve(static_cast<std::size_t>(values));
    for (int32_t i = 0; i < values; ++i)
        m_vfParameterValues.push_back(ReadFloat());

    if (m_bReadTarnelFields) {
        m_iTrackNumber = ReadInt();
        m_sTrackName = ReadLine();
    }
    if (m_bReadSubModules && !Ended())
        m_vsSubModuleIds = ReadLines();
    // One end test covers both counts: with just 4 bytes left, the program count is read and the
    // parameter count becomes 0, not -1.
    if (!Ended()) {
        m_iProgramCount = ReadInt();
        m_iParameterCount = ReadInt();
    }
    if (!Ended())
        m_bBypass = ReadInt() != 0;
    if (m_bReadTarnelFields) {
        for (int k = 0; k < 2; ++k)
            if (!Ended())
                ReadInt();
    }
    if (m_bReadSubModules) {
        if (!Ended())
            m_iSubModuleValue = ReadInt();
        if (!Ended())
            m_vsSubModuleMapFiles = ReadLines();
        if (!Ended())
            m_iSubModuleCount = ReadInt();
        else
            m_iSubModuleCount = static_cast<int32_t>(m_vsSubModuleIds.size());
        if (!Ended())
            m_vsSubModuleNames = ReadLines();
    }
    if constexpr (kLegacyChunkReadsExternalParameters) {
        if (m_bReadExternalParameters) {
            if (!Ended())
                m_iExternalParameterCount = ReadInt();
            if (!Ended()) {
                const int32_t n = Bounded(ReadInt(), 4);
                for (int32_t i = 0; i < n && !Ended(); ++i)
                    m_viExternalParameters.push_back(ReadInt());
            }
        }
    }
    if constexpr (kLegacyChunkClearsStandardMapFiles) {
        for (std::size_t i = 0; i < m_vsSubModuleIds.size() && i < m_vsSubModuleMapFiles.size(); ++i)
            if (m_vsSubModuleIds[i].empty() && m_vsSubModuleMapFiles[i] == "<standard>")
                m_vsSubModuleMapFiles[i].clear();
    }

    if (m_bReadSubModules) {
        // One entry for each identifier, even past the end, so the chunks match m_vsSubModuleIds
        // index by index.
        for (std::size_t i = 0; i < m_vsSubModuleIds.size(); ++i) {
            const int32_t k = Ended() ? 0 : ReadInt();
            m_vvSubModuleChunks.push_back(ReadBytes(k, true));
        }
    }
    const int32_t stored = Ended() ? 0 : ReadInt();
    m_vStoredState = ReadBytes(stored, true);
}

void CQuorvelLegacyChunkParser::ReadTrailingFields()
{
    if (m_bReadTarnelFields) {
        if (!Ended()) {
            const int32_t n = Bounded(ReadInt(), 4);
            for (int32_t i = 0; i < n; ++i)
                ReadInt();
        }
        if (!Ended()) {
            // Width 5: an int and at least the newline of a line.
            const int32_t n = Bounded(ReadInt(), 5);
            for (int32_t i = 0; i < n; ++i) {
                ReadInt();
                ReadLine();
            }
        }
        if (!Ended()) {
            const int32_t n = Bounded(ReadInt(), 8);
            for (int32_t i = 0; i < 2 * n; ++i)
                ReadInt();
        }
    }
    if constexpr (kLegacyChunkReadsMidiAssignments) {
        if (m_bReadMidiAssignments && !Ended()) {
            // Five fields of 4 bytes make one assignment; a repeated index replaces the earlier
            // entry.
            const int32_t n = Bounded(ReadInt(), 20);
            for (int32_t i = 0; i < n; ++i) {
                const int32_t index = ReadInt();
                LegacyMidiAssignment entry;
                entry.controller = ReadInt();
                entry.invert = ReadInt() != 0;
                entry.rangeStart = ReadFloat();
                entry.rangeEnd = ReadFloat();
                m_mapMidiAssignments[index] = entry;
            }
        }
    }
    if (!Ended())
        m_sPresetUuid = ReadLine();
    if (!Ended())
        ReadInt();  // field 17
    if (!Ended()) {
        m_iWindowWidth = ReadInt();
        m_iWindowHeight = ReadInt();
    }
}

// Lets sections be missing as long as those present come in ascending order: asked for 2 with
// 0x80000007 next, it puts the tag back, as do 3 to 6, and 7 then owns it. The absent marker is
// used up and so stands for one section. A tag cut off by the end reads as 0 and counts as
// kTagOther; the reader stays failed, so the later sections get the same answer.
int CQuorvelLegacyChunkParser::ReadSectionTag(int32_t section)
{
    if (Ended())
        return kTagNotRead;
    const uint32_t tag = static_cast<uint32_t>(ReadInt());
    if (tag == kLegacySectionTagBase + static_cast<uint32_t>(section))
        return kTagOwn;
    if (tag != kLegacySectionAbsent) {
        // Put back: a later section may own it.
        m_Reader.PutBack(4);
        // The counter goes back with the position, or Ended and Bounded would miss 4 bytes for
        // each tag put back.
        m_iByteCount -= 4;
    }
    return kTagOther;
}

void CQuorvelLegacyChunkParser::ReadSections(const PluginFormatSettings& settings)
{
    // 2: state data (no end tests inside; the counts are bounded all the same)
    if (ReadSectionTag(2) == kTagOwn) {
        m_iStateCount = ReadInt();
        m_iActiveState = ReadInt();
        const int32_t states = Bounded(m_iStateCount, 4);
        for (int32_t i = 0; i < states; ++i) {
            // Each byte was stored as a whole int, so a state of 2 bytes takes 4 + 2 * 4 = 12.
            const int32_t k = Bounded(ReadInt(), 4);
            std::string bytes;
            bytes.reserve(static_cast<std::size_t>(k));
            for (int32_t j = 0; j < k; ++j)
                bytes.push_back(static_cast<char>(ReadInt() & 0xFF));
            m_mapStateData[i] = std::move(bytes);
        }
    }
    // Dropped after reading, not skipped, so that section 3 is found behind the data.
    if (settings.m_iSlotCount <= 0) {
        m_iStateCount = 0;
        m_iActiveState = 0;
        m_mapStateData.clear();
    }

    // 3: settings
    if (ReadSectionTag(3) == kTagOwn) {
        ReadInt();
        std::array<bool, 3> panels{};
        for (bool& panel : panels)
            panel = ReadInt() != 0;
        const int32_t n = Bounded(ReadInt(), 4);
        std::vector<float> values;
        values.reserve(static_cast<std::size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            values.push_back(ReadFloat());
        const int32_t m = Bounded(ReadInt(), 5);
        std::map<std::string, int32_t> layouts;
        for (int32_t i = 0; i < m; ++i) {
            // Read in a statement of its own: in an assignment the right side is evaluated first,
            // and the int would be read before the name.
            std::string name = ReadLine();
            layouts[std::move(name)] = ReadInt();
        }
        if (settings.m_bSubPluginFlag) {
            m_vbPanelVisibility = panels;
            m_vfExtendedFeatureValues.insert(m_vfExtendedFeatureValues.end(), values.begin(), values.end());
            m_mapMeterLayouts = std::move(layouts);
        }
    }

    // 4
    m_bFavouriteTrack = false;
    // ReadInt stands before the flag so that && cannot skip the read and leave the value in front
    // of section 5.
    if (ReadSectionTag(4) == kTagOwn)
        m_bFavouriteTrack = ReadInt() != 0 && m_bReadTarnelFields;

    // 5
    m_vsFavouriteLimitedTracks.clear();
    if (ReadSectionTag(5) == kTagOwn) {
        m_vsFavouriteLimitedTracks = ReadLines();
        if (!m_bReadTarnelFields)
            m_vsFavouriteLimitedTracks.clear();
    }

    // 6: impulse-response data
    switch (ReadSectionTag(6)) {
    case kTagOwn: {
        m_vsImpulseResponsePaths = ReadLines();
        const int32_t h = Bounded(ReadInt(), 4);
        m_iImpulseResponseCount = h;
        m_viImpulseResponseSizes.clear();
        // All sizes are stored before the first sample, so they need a loop of their own.
        for (int32_t e = 0; e < h; ++e)
            m_viImpulseResponseSizes.push_back(ReadInt());
        m_vvfImpulseResponseData.clear();
        for (int32_t e = 0; e < h; ++e) {
            // Bounded again, since the samples of the earlier responses have used up bytes in the
            // meantime; the list keeps the size as read.
            const int32_t samples = Bounded(m_viImpulseResponseSizes[static_cast<std::size_t>(e)], 4);
            std::vector<float> data;
            data.reserve(static_cast<std::size_t>(samples));
            for (int32_t i = 0; i < samples; ++i)
                data.push_back(ReadFloat());
            m_vvfImpulseResponseData.push_back(std::move(data));
        }
        break;
    }
    case kTagOther:
        m_iImpulseResponseCount = 0;
        m_viImpulseResponseSizes.clear();
        m_vvfImpulseResponseData.clear();
        m_vsImpulseResponsePaths.clear();
        break;
    // At the end of the data the members keep what they held before Parse.
    default:
        break;
    }

    // 7
    switch (ReadSectionTag(7)) {
    case kTagOwn:
        m_iPresetIndex = ReadInt();
        break;
    case kTagOther:
        m_iPresetIndex = -1;
        break;
    default:
        break;
    }

    // 8
    m_bMainOutVolumeSelected = false;
    if (ReadSectionTag(8) == kTagOwn)
        m_bMainOutVolumeSelected = ReadInt() != 0 && m_bReadTarnelFields;

    // 9
    m_sMainOutVolumeUuid.clear();
    if (ReadSectionTag(9) == kTagOwn) {
        std::string uuid = ReadLine();
        if (m_bReadTarnelFields)
            m_sMainOutVolumeUuid = std::move(uuid);
    }

    // 10
    m_iSection10Value = -1;
    if (ReadSectionTag(10) == kTagOwn)
        m_iSection10Value = ReadInt();

    // 11
    m_mapParameterFlags.clear();
    if (ReadSectionTag(11) == kTagOwn) {
        const int32_t n = Bounded(ReadInt(), 8);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t index = ReadInt();
            m_mapParameterFlags[index] = ReadInt() != 0;
        }
    }
}
