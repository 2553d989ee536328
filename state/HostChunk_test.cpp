/*
 * Tests the envelope from both ends: what a save writes and what a load accepts. The helpers build
 * envelopes and Zstandard frames that WrapInternalChunk would not produce, such as one with a
 * false declared size or an unlisted compression number. Most cases are serialised and parsed
 * again before the check, so they cover what survives on the wire and not just the message in
 * memory. The last test feeds randomly damaged envelopes through parsing and decompression.
 */
#include "state/HostChunk.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <random>
#include <regex>

#include "state/ChunkTestSupport.h"
#include "state/ZstdFrame.h"

using Quorvel::Data::Chunk::HostChunk;

namespace {

// Looks like an internal chunk to the envelope: any bytes, with zeros inside.
std::string SampleInternalBytes()
{
    std::string bytes;
    // 7 and 13 share no factor, so the zero falls on every 13th byte: indexes 0, 13, 26 and so on.
    // Code that treated the data as a C string would stop at once.
    for (int i = 0; i < 3000; ++i)
        bytes.push_back(static_cast<char>((i * 7) % 13 == 0 ? 0 : 'a' + i % 5));
    return bytes;
}

HostChunk Parsed(const std::string& bytes)
{
    HostChunk chunk;
    // EXPECT and not ASSERT, since GoogleTest's ASSERT macros return without a value and so do not
    // compile in a function that returns one.
    EXPECT_TRUE(chunk.ParseFromString(bytes));
    return chunk;
}

// Takes the compression as an int so that a test can write a number the enum does not list, such
// as 2.
std::string Envelope(const std::string& data, int compression)
{
    HostChunk chunk = MakeHostChunk();
    chunk.set_data_compression(static_cast<HostChunk::Compression>(compression));
    chunk.set_data(data);
    return chunk.SerializeAsString();
}

// A frame header that declares `size` bytes of content, followed by one empty
// last raw block: what a crafted project could carry.
std::string FrameDeclaring(unsigned long long size)
{
    std::string frame = {'\x28', '\xB5', '\x2F', '\xFD', '\xE0'};  // single segment, 8-byte content size
    // Writes the size lowest byte first. For 1 << 40 that is five zero bytes, then 0x01, then two
    // more zeros.
    for (int i = 0; i < 8; ++i)
        frame.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
    // The explicit length 3 keeps the two zero bytes; without it the string would end after 0x01.
    frame += std::string("\x01\x00\x00", 3);
    return frame;
}

std::string FrameWithoutContentSize(const std::string& data)
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    // Room for the worst case and a little more, so one call can finish the frame. A result other
    // than 0 would mean that output is still waiting.
    std::string out(ZSTD_compressBound(data.size()) + 64, '\0');
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    ZSTD_inBuffer input{data.data(), data.size(), 0};
    // The streaming road with no pledged size leaves the size out of the header.
    const std::size_t left = ZSTD_compressStream2(context, &output, &input, ZSTD_e_end);
    ZSTD_freeCCtx(context);
    EXPECT_EQ(left, 0u);
    out.resize(output.pos);
    return out;
}

}  // namespace

TEST(HostChunk, MakeHostChunkCarriesIdentifierVersionAndAFreshLowerCaseUuid)
{
    const HostChunk first = MakeHostChunk();
    const HostChunk second = MakeHostChunk();
    EXPECT_EQ(first.identifier(), "51756F7276656C486F73744368756E6B5631");
    EXPECT_EQ(first.chunk_version_number().major(), 1);
    EXPECT_EQ(first.chunk_version_number().minor(), 0);
    EXPECT_EQ(first.chunk_version_number().patch(), 0);
    EXPECT_EQ(first.data_compression(), 0);
    EXPECT_TRUE(first.data().empty());
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(first.uuid(), uuid)) << first.uuid();
    // Two calls in a row must not share a UUID, so it cannot be a constant or be kept from the
    // first call.
    EXPECT_NE(first.uuid(), second.uuid());
}

TEST(HostChunk, CompressedSaveIsOneLevel16FrameDeclaringItsSize)
{
    const std::string internal = SampleInternalBytes();
    const HostChunk chunk = Parsed(WrapInternalChunk(internal, true));
    EXPECT_EQ(chunk.data_compression(), HostChunk::HOST_CHUNK_INTERNAL_COMPRESSION_ZSTANDARD);
    EXPECT_EQ(chunk.data_format(), HostChunk::HOST_CHUNK_INTERNAL_FORMAT_PROTOBUF);
    EXPECT_EQ(ZSTD_getFrameContentSize(chunk.data().data(), chunk.data().size()), internal.size());
    // The first frame's length equals the whole field, so there is no second frame and nothing
    // after it.
    EXPECT_EQ(ZSTD_findFrameCompressedSize(chunk.data().data(), chunk.data().size()), chunk.data().size());
    std::string level16(ZSTD_compressBound(internal.size()), '\0');
    // Compresses the same bytes directly at level 16; the equality below then pins the level as
    // well as the content, since another level may pack them differently.
    level16.resize(ZSTD_compress(level16.data(), level16.size(), internal.data(), internal.size(), 16));
    EXPECT_EQ(chunk.data(), level16);

    const ChunkData unpacked = DecompressChunkData(chunk);
    EXPECT_EQ(unpacked.code, kChunkDataOk);
    EXPECT_EQ(unpacked.data, internal);
}

TEST(HostChunk, RawSaveLeavesCompressionOffTheWire)
{
    const std::string internal = SampleInternalBytes();
    const std::string bytes = WrapInternalChunk(internal, false);
    const HostChunk chunk = Parsed(bytes);
    EXPECT_EQ(chunk.data(), internal);
    EXPECT_EQ(chunk.data_compression(), HostChunk::HOST_CHUNK_INTERNAL_COMPRESSION_NONE);
    // Field 3 (varint) would start with the tag byte 0x18 right after the version.
    HostChunk withoutData = chunk;
    // Data bytes could be mistaken for the tag, so they are taken out before the search. The tag
    // is the field number shifted by three plus wire type 0: 3 * 8 + 0 = 24 = 0x18.
    withoutData.clear_data();
    EXPECT_EQ(withoutData.SerializeAsString().find('\x18'), std::string::npos);
    EXPECT_EQ(DecompressChunkData(chunk).data, internal);
}

TEST(HostChunk, TwoSavesDifferOnlyInTheUuid)
{
    for (bool compress : {false, true}) {
        HostChunk first = Parsed(WrapInternalChunk(SampleInternalBytes(), compress));
        HostChunk second = Parsed(WrapInternalChunk(SampleInternalBytes(), compress));
        EXPECT_NE(first.uuid(), second.uuid());
        // With the UUIDs cleared the rest must match byte for byte, which also requires the
        // compressor to give the same frame twice.
        first.clear_uuid();
        second.clear_uuid();
        EXPECT_EQ(first.SerializeAsString(), second.SerializeAsString());
    }
}

TEST(HostChunk, ParseAcceptsOnlyOurIdentifier)
{
    const std::string good = WrapInternalChunk("x", true);
    EXPECT_TRUE(ParseHostChunk(good));

    std::string id(kHostChunkIdentifier);
    std::string oneDigitChanged = id;
    // The character at index 20 is 7, so it becomes A. The test for A guarantees a change whatever
    // digit stands there.
    oneDigitChanged[20] = oneDigitChanged[20] == 'A' ? 'B' : 'A';
    std::string lowerCase = id;
    for (char& c : lowerCase)
        c = static_cast<char>(std::tolower(c));
    struct Case {
        const char* what;
        std::string identifier;
    } cases[] = {
        {"35 characters", id.substr(0, 35)},
        {"37 characters", id + "0"},
        {"one digit changed", oneDigitChanged},
        {"lower case", lowerCase},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        // Starts from an envelope that is accepted and changes nothing but the identifier, so a
        // refusal can have no other cause.
        HostChunk chunk = Parsed(good);
        chunk.set_identifier(c.identifier);
        EXPECT_FALSE(ParseHostChunk(chunk.SerializeAsString())) << c.what;
    }
    // Empty bytes do parse as protobuf, so it is the identifier check that refuses them.
    EXPECT_FALSE(ParseHostChunk("")) << "empty bytes";
    // The first five bytes form the tag 0xFFFFFFFF, whose low three bits give wire type 7.
    // Protobuf has no such type, so parsing itself fails.
    EXPECT_FALSE(ParseHostChunk(std::string("\xff\xff\xff\xff\x0f garbage", 14))) << "not protobuf";
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noise(512, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    EXPECT_FALSE(ParseHostChunk(noise)) << "random bytes";
}

TEST(HostChunk, VersionRule)
{
    struct Case {
        bool present;
        int major, minor, patch;
        ChunkVersionCheck expected;
    } cases[] = {
        {false, 0, 0, 0, ChunkVersionCheck::kAccept},
        {true, 1, 0, 0, ChunkVersionCheck::kAccept},
        {true, 1, 0, 9, ChunkVersionCheck::kAccept},
        {true, 0, 0, 0, ChunkVersionCheck::kAccept},
        {true, 1, 1, 0, ChunkVersionCheck::kAcceptWithWarning},
        {true, 0, 3, 0, ChunkVersionCheck::kAcceptWithWarning},
        {true, 2, 0, 0, ChunkVersionCheck::kRefuse},
        {true, 7, 5, 1, ChunkVersionCheck::kRefuse},
    };
    for (const Case& c : cases) {
        HostChunk chunk = MakeHostChunk();
        if (c.present) {
            chunk.mutable_chunk_version_number()->set_major(c.major);
            chunk.mutable_chunk_version_number()->set_minor(c.minor);
            chunk.mutable_chunk_version_number()->set_patch(c.patch);
        } else {
            // Takes out the version MakeHostChunk put in. This differs from the case that writes
            // 0.0.0, although both must be accepted.
            chunk.clear_chunk_version_number();
        }
        EXPECT_EQ(CheckChunkVersion(Parsed(chunk.SerializeAsString())), c.expected)
            << c.major << "." << c.minor << "." << c.patch;
    }
}

TEST(HostChunk, DecompressionOutcomes)
{
    const std::string internal = SampleInternalBytes();
    // Packed at level 3 where saves use 16: the level is not needed for decoding, so the load must
    // take either.
    const std::string frame = *QuorvelZstd::CompressFrame(internal, 3);
    struct Case {
        const char* what;
        std::string data;
        int compression;
        int code;
        std::string expected;
    } cases[] = {
        {"raw bytes used unchanged", internal, 0, kChunkDataOk, internal},
        {"unlisted compression 2 counts as raw", frame, 2, kChunkDataOk, frame},
        {"empty raw data", "", 0, kChunkDataOk, ""},
        {"frame", frame, 1, kChunkDataOk, internal},
        {"not Zstandard", "not a frame at all", 1, kChunkErrorDecompress, ""},
        {"empty frame data", "", 1, kChunkErrorDecompress, ""},
        {"no declared size", FrameWithoutContentSize(internal), 1, kChunkErrorDecompress, ""},
        {"huge declared size", FrameDeclaring(1ull << 40), 1, kChunkErrorDecompress, ""},
        {"declared just over the cap", FrameDeclaring(QuorvelZstd::kMaxFrameContentSize + 1), 1,
         kChunkErrorDecompress, ""},
        {"truncated frame", frame.substr(0, frame.size() - 3), 1, kChunkErrorDecompress, ""},
        {"bytes after the frame", frame + "tail", 1, kChunkErrorDecompress, ""},
        {"two frames", frame + frame, 1, kChunkErrorDecompress, ""},
    };
    // Failures must leave the data empty as well as report the code, so no partly decoded bytes
    // reach a caller. The last two cases show that the field has to be exactly one frame: trailing
    // bytes fail, and so does a second valid frame.
    for (const Case& c : cases) {
        const ChunkData result = DecompressChunkData(Parsed(Envelope(c.data, c.compression)));
        EXPECT_EQ(result.code, c.code) << c.what;
        EXPECT_EQ(result.data, c.expected) << c.what;
    }
}

TEST(HostChunk, DeclaredSizeIsCappedBeforeDecoding)
{
    const std::string content(1000, 'q');
    const std::string frame = *QuorvelZstd::CompressFrame(content, 16);
    // The cap is inclusive: 1000 bytes of content fail at a cap of 999 and pass at 1000.
    EXPECT_FALSE(QuorvelZstd::DecompressFrame(frame, 999));
    EXPECT_EQ(QuorvelZstd::DecompressFrame(frame, 1000), content);
    // Empty content is a success that holds an empty string, not the empty optional that stands
    // for failure.
    EXPECT_EQ(QuorvelZstd::DecompressFrame(*QuorvelZstd::CompressFrame("", 16)), std::string());
}

TEST(HostChunk, WarningTexts)
{
    EXPECT_EQ(CorruptDataWarningText(3),
              "WARNING: This project contains corrupt data and cannot be read by the plug-in. Please contact "
              "support@quorvel.com. ERROR 3");
    EXPECT_EQ(ForeignDataWarningText("Pultavo 1 KRV Mosk Tev Deesser"),
              "WARNING: Cannot parse this data since it was saved using Pultavo 1 KRV Mosk Tev Deesser. Please verify "
              "that everything is installed correctly. If the problem persists, please contact support@quorvel.com.");
}

// Flipped, dropped and inserted bytes of a valid envelope never crash the
// envelope road; whatever parses still has our identifier.
TEST(HostChunk, MutatedEnvelopesNeverCrash)
{
    const std::string valid = WrapInternalChunk(SampleInternalBytes(), true);
    // One generator runs through all rounds, so each round draws new edits, while the fixed seed
    // makes the whole sequence repeatable.
    std::mt19937 random(20261217);
    for (int round = 0; round < 3000; ++round) {
        const std::string bytes = QuorvelChunkTest::Mutated(valid, random);
        // Many damaged inputs stop here, which is a correct outcome. The checks inside apply to
        // those that still parse.
        if (std::optional<HostChunk> chunk = ParseHostChunk(bytes)) {
            EXPECT_EQ(chunk->identifier(), kHostChunkIdentifier);
            const ChunkData data = DecompressChunkData(*chunk);
            EXPECT_TRUE(data.code == kChunkDataOk || data.code == kChunkErrorDecompress);
            // Holds for data used raw too, as when an edit changes the compression field: six
            // edits of up to three inserted bytes add at most 18 bytes to a small envelope.
            EXPECT_LE(data.data.size(), QuorvelZstd::kMaxFrameContentSize);
        }
    }
}
