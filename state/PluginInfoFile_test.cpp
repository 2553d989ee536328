/*
 * Tests the reader of plug-in information files, mostly by building a valid file in memory,
 * altering it and reading it back from a temporary path. SamplePayload supplies the contents,
 * CompressedFile wraps them in an acceptable outer message, and ReadBytes takes the bytes through
 * the file system. Refusals are all held to the same initial result by ExpectInitial. The
 * decompression step is also called directly, because its error codes do not show in the reader's
 * result.
 */
#include "state/PluginInfoFile.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/testing/NamedPipeGuard.h"
#include "state/ZstdFrame.h"

using Quorvel::File::PluginInfo::PluginInfoFile;
using Quorvel::File::PluginInfo::PluginInfoPayload;

namespace {

PluginInfoPayload SamplePayload()
{
    PluginInfoPayload payload;
    auto* meta = payload.mutable_meta_data();
    meta->set_id("wheg");
    meta->set_name("Pultavo 1 KRV Mosk Tev Comp");
    meta->set_version("2.6.10");
    meta->set_revision("2.6.10 (b128304 311459ba)");
    // Zero differs from the -1 of an unread record, so the test can tell that the format was
    // really copied.
    meta->set_format(0);
    meta->set_project_name("KestravinLabsComp");
    meta->set_build_number("128304");
    meta->set_hash("311459ba");
    for (int i = 1; i <= 3; ++i) {
        auto* dependant = payload.add_dependants();
        // The ids are 41 to 43; DependantRecord has no field for them, so no test compares them.
        dependant->set_installer_id(40 + i);
        dependant->set_plugin_id("id" + std::to_string(i));
        dependant->set_deploy_name("deploy" + std::to_string(i));
        dependant->set_installer_name("installer" + std::to_string(i));
        dependant->set_minimum_version("1.0." + std::to_string(i));
    }
    return payload;
}

// Sets what the reader insists on: identifier, major version 1 and a known compression. Tests
// start from this and break or vary single parts.
PluginInfoFile CompressedFile(const PluginInfoPayload& payload)
{
    PluginInfoFile file;
    file.set_identifier(std::string(kPluginInfoIdentifier));
    file.mutable_version_number()->set_major(1);
    file.set_data_compression(PluginInfoFile::QPI_INTERNAL_COMPRESSION_ZSTANDARD);
    file.set_data(*QuorvelZstd::CompressFrame(payload.SerializeAsString(), 19));
    return file;
}

// Test cases run in parallel processes that share the temporary folder.
std::string UniquePath(const std::string& name)
{
    // Keeps paths apart within one process, where the test name and process id are the same for
    // each call.
    static int s_iCount = 0;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + test->name() + "_" + std::to_string(::getpid()) + "_" +
           std::to_string(++s_iCount) + "_" + name;
}

std::string WriteFile(const std::string& name, const std::string& bytes)
{
    const std::string path = UniquePath(name);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // anyone reads the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

PluginInformationFile ReadBytes(const std::string& bytes)
{
    const std::string path = WriteFile("PluginInfo.qpi", bytes);
    PluginInformationFile result = ReadPluginInformation(path);
    // The result owns its strings, so the file can go before the result is returned.
    std::remove(path.c_str());
    return result;
}

// The format must be -1, not 0: 0 is what a successful read of a payload without metadata gives.
// The text in what names the failing case in the test output.
void ExpectInitial(const PluginInformationFile& result, const char* what)
{
    EXPECT_FALSE(result.success) << what;
    EXPECT_EQ(result.metadata.format, -1) << what;
    EXPECT_TRUE(result.metadata.id.empty()) << what;
    EXPECT_TRUE(result.dependants.empty()) << what;
}

}  // namespace

TEST(PluginInfoFile, CompressedFileReadsMetadataAndDependantsInOrder)
{
    const PluginInformationFile result = ReadBytes(CompressedFile(SamplePayload()).SerializeAsString());
    ASSERT_TRUE(result.success);
    EXPECT_EQ(result.metadata.id, "wheg");
    EXPECT_EQ(result.metadata.name, "Pultavo 1 KRV Mosk Tev Comp");
    EXPECT_EQ(result.metadata.version, "2.6.10");
    EXPECT_EQ(result.metadata.revision, "2.6.10 (b128304 311459ba)");
    EXPECT_EQ(result.metadata.format, 0);
    EXPECT_EQ(result.metadata.projectName, "KestravinLabsComp");
    EXPECT_EQ(result.metadata.buildNumber, "128304");
    EXPECT_EQ(result.metadata.hash, "311459ba");
    // An assertion that stops the test, since the loop below indexes three entries.
    ASSERT_EQ(result.dependants.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i + 1);
        EXPECT_EQ(result.dependants[i].pluginId, "id" + n);
        EXPECT_EQ(result.dependants[i].deployName, "deploy" + n);
        EXPECT_EQ(result.dependants[i].installerName, "installer" + n);
        EXPECT_EQ(result.dependants[i].minimumVersion, "1.0." + n);
    }
}

TEST(PluginInfoFile, AcceptedVariants)
{
    // Both the compression value and the data are replaced, because the reader picks its decoding
    // from the former and would otherwise parse a Zstandard frame as the payload.
    PluginInfoFile raw = CompressedFile(SamplePayload());
    raw.set_data_compression(PluginInfoFile::QPI_INTERNAL_COMPRESSION_NONE);
    raw.set_data(SamplePayload().SerializeAsString());
    EXPECT_EQ(ReadBytes(raw.SerializeAsString()).dependants.size(), 3u) << "uncompressed payload";

    PluginInfoFile zeroMagic = CompressedFile(SamplePayload());
    // Replaces exactly the four bytes that DecompressPluginInfoData overwrites with the magic, so
    // the frame is whole again when it is decoded.
    zeroMagic.mutable_data()->replace(0, 4, std::string(4, '\0'));
    EXPECT_TRUE(ReadBytes(zeroMagic.SerializeAsString()).success) << "any four bytes stand where the magic is";

    PluginInfoFile minorAndPatch = CompressedFile(SamplePayload());
    minorAndPatch.mutable_version_number()->set_minor(9);
    minorAndPatch.mutable_version_number()->set_patch(4);
    EXPECT_TRUE(ReadBytes(minorAndPatch.SerializeAsString()).success) << "minor and patch not looked at";

    // The reader copies the default metadata message here, which turns the format from -1 into 0
    // and leaves the name empty.
    PluginInfoPayload noMeta = SamplePayload();
    noMeta.clear_meta_data();
    const PluginInformationFile result = ReadBytes(CompressedFile(noMeta).SerializeAsString());
    EXPECT_TRUE(result.success) << "payload without metadata";
    EXPECT_EQ(result.metadata.format, 0);
    EXPECT_TRUE(result.metadata.name.empty());
}

TEST(PluginInfoFile, RefusedFilesGiveTheInitialResult)
{
    const PluginInfoFile good = CompressedFile(SamplePayload());
    // Takes a fresh copy of the good file for each call, so changes do not add up from case to
    // case.
    auto changed = [&](auto change) {
        PluginInfoFile file = good;
        change(file);
        return file.SerializeAsString();
    };
    ZSTD_CCtx* context = ZSTD_createCCtx();
    // Leaves the content size out of the frame header. The frame is otherwise ordinary, so the
    // case tests that a frame must state its size.
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    const std::string payload = SamplePayload().SerializeAsString();
    // The compression bound plus some spare room lets the single call below finish the whole
    // frame.
    std::string sizeless(ZSTD_compressBound(payload.size()) + 64, '\0');
    ZSTD_outBuffer output{sizeless.data(), sizeless.size(), 0};
    ZSTD_inBuffer input{payload.data(), payload.size(), 0};
    ZSTD_compressStream2(context, &output, &input, ZSTD_e_end);
    ZSTD_freeCCtx(context);
    // Cuts the buffer to the bytes written; the unused tail would otherwise be part of the data.
    sizeless.resize(output.pos);

    // Written out by hand, so a frame can declare a huge size without that much data behind it.
    const std::string huge = {'\x28', '\xB5', '\x2F', '\xFD', '\xE0', 0, 0, 0, 0, 0, 1, 0, 0, '\x01', 0, 0};

    // The identifier cases cover one character too few, one too many, and the right length with
    // one digit altered. That last one chooses its new digit by looking at the old, so the text is
    // sure to change.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"no version", changed([](PluginInfoFile& f) { f.clear_version_number(); })},
        {"major 2", changed([](PluginInfoFile& f) { f.mutable_version_number()->set_major(2); })},
        {"39-character identifier",
         changed([](PluginInfoFile& f) { f.set_identifier(f.identifier().substr(0, 39)); })},
        {"41-character identifier", changed([](PluginInfoFile& f) { f.set_identifier(f.identifier() + "7"); })},
        {"one digit changed",
         changed([](PluginInfoFile& f) { (*f.mutable_identifier())[5] = f.identifier()[5] == '1' ? '2' : '1'; })},
        {"compression 2",
         changed([](PluginInfoFile& f) { f.set_data_compression(static_cast<PluginInfoFile::Compression>(2)); })},
        {"frame without content size", changed([&](PluginInfoFile& f) { f.set_data(sizeless); })},
        {"frame declaring a huge size", changed([&](PluginInfoFile& f) { f.set_data(huge); })},
        {"data shorter than the magic", changed([](PluginInfoFile& f) { f.set_data("ab"); })},
        {"payload that does not parse", changed([](PluginInfoFile& f) {
             // Stored uncompressed, the bytes reach the payload parser as they are, so the refusal
             // comes from there and not from decompression.
             f.set_data_compression(PluginInfoFile::QPI_INTERNAL_COMPRESSION_NONE);
             f.set_data("\xff\xff\xff");
         })},
        {"garbage after the message", good.SerializeAsString() + "\xff\xff"},
        {"not protobuf", "this is no plug-in information file"},
    };
    for (const Case& c : cases)
        ExpectInitial(ReadBytes(c.bytes), c.what);
    // The folder in this path was never created, so opening fails; the next line names something
    // that exists but is not a regular file.
    ExpectInitial(ReadPluginInformation(UniquePath("missing") + "/PluginInfo.qpi"), "missing file");
    ExpectInitial(ReadPluginInformation(::testing::TempDir()), "a folder");
}

TEST(PluginInfoFile, DecompressionTellsAFailedFrameFromAnUnknownCompression)
{
    const std::string payload = SamplePayload().SerializeAsString();
    std::string corrupt = *QuorvelZstd::CompressFrame(payload, 19);
    // Dropping the last three bytes leaves the start of the frame intact, so the failure shows
    // only once the decoder runs out of input.
    corrupt.resize(corrupt.size() - 3);
    // Code 3 has two routes: "abc" is stopped by the length check, while "abcdefghijkl" gets the
    // magic written over "abcd" and then fails in the decoder. Code 4 depends on the compression
    // value alone, even when the data is a good frame.
    const struct {
        const char* what;
        int compression;
        std::string data;
        int code;
    } cases[] = {
        {"stored as it is", PluginInfoFile::QPI_INTERNAL_COMPRESSION_NONE, "as it is", 0},
        {"a good frame", PluginInfoFile::QPI_INTERNAL_COMPRESSION_ZSTANDARD, *QuorvelZstd::CompressFrame(payload, 3), 0},
        {"a frame cut short", PluginInfoFile::QPI_INTERNAL_COMPRESSION_ZSTANDARD, corrupt, 3},
        {"shorter than the magic", PluginInfoFile::QPI_INTERNAL_COMPRESSION_ZSTANDARD, "abc", 3},
        {"no frame at all", PluginInfoFile::QPI_INTERNAL_COMPRESSION_ZSTANDARD, "abcdefghijkl", 3},
        {"compression 2", 2, *QuorvelZstd::CompressFrame(payload, 3), 4},
        {"compression -1", -1, "as it is", 4},
    };
    for (const auto& c : cases) {
        // Neither identifier nor version is set, as DecompressPluginInfoData looks at the
        // compression and the data only.
        PluginInfoFile file;
        file.set_data_compression(static_cast<PluginInfoFile::Compression>(c.compression));
        file.set_data(c.data);
        const PluginInfoData result = DecompressPluginInfoData(file);
        EXPECT_EQ(result.code, c.code) << c.what;
        // A failed call must not hand back partial output together with its code.
        if (c.code != 0) {
            EXPECT_TRUE(result.data.empty()) << c.what;
        }
    }
    // The compression is left unset, which has to act as no compression.
    PluginInfoFile stored;
    stored.set_data("as it is");
    EXPECT_EQ(DecompressPluginInfoData(stored).data, "as it is");
    PluginInfoFile framed;
    framed.set_data_compression(PluginInfoFile::QPI_INTERNAL_COMPRESSION_ZSTANDARD);
    framed.set_data(*QuorvelZstd::CompressFrame(payload, 3));
    // The loop above checks only codes for good input; this compares the decompressed bytes
    // themselves.
    EXPECT_EQ(DecompressPluginInfoData(framed).data, payload);
}

// A named pipe at the path is refused at once.
TEST(PluginInfoFile, ANamedPipeAtThePathDoesNotBlockTheReader)
{
    const std::string path = UniquePath("PluginInfo.qpi");
    // Without the pipe the path would merely be missing, and the test would pass for the wrong
    // reason, so it stops here on failure.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    PluginInformationFile result;
    // Starts from a value the reader must overwrite. A default result would satisfy ExpectInitial
    // even if the read had never finished.
    result.success = true;
    const bool ended = QuorvelTest::EndsWithoutWaitingOnPipes([&] { result = ReadPluginInformation(path); }, {path});
    // Removed before the checks, so the pipe is gone whatever they report.
    std::remove(path.c_str());
    EXPECT_TRUE(ended);
    ExpectInitial(result, "a named pipe");
}
