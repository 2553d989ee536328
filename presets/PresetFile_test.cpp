/*
 * Exercises the preset file reader and writer in memory and on disk. The in-memory tests build a
 * file with Bundle or WriteQPTFile, often change one part of the parsed message, and pass the
 * bytes to Read, which gathers the answer, the accepted uuids and the alerts so that one table can
 * check the three together. The PresetFolder tests work in a folder of their own and also check
 * which names remain in it. The last test feeds thousands of randomly damaged files to the reader.
 * Alerts are recorded globally, so tests drain them before they count.
 */
#include "presets/PresetFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <zstd.h>

#include "Quorvel.File.QPT.pb.h"
#include "platform/QuorvelAlerts.h"
#include "platform/QuorvelText.h"
#include "presets/PresetImageStore.h"
#include "presets/testing/FakePresetModel.h"
#include "presets/testing/PresetTestSupport.h"
#include "state/ZstdFrame.h"

using QuorvelPresetTest::MakePreset;
using QuorvelPresetTest::StateWith;
using QuorvelPresetTest::TakeAlertTexts;
using QuorvelPresetTest::Uuids;
using Quorvel::File::QPT::QPT;
namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

// The text without its number; cases append "3" for a payload that does not unpack and "4" for a
// list that does not parse. It is written out here rather than taken from PresetCorruptDataText,
// so a change of wording there fails the tests.
constexpr const char* kCorrupt =
    "WARNING: This preset contains corrupt data and cannot be read by the plug-in. Please contact "
    "support@quorvel.com. ERROR ";

// A parse failure is reported but does not stop the test; the caller then goes on with whatever
// was parsed.
QPT Parse(const std::string& bytes)
{
    QPT file;
    EXPECT_TRUE(file.ParseFromString(bytes));
    return file;
}

// Gives each preset a name made from its uuid, so "A" becomes "Preset A", and returns the bytes of
// the whole file.
std::string Bundle(const Strings& uuids)
{
    std::vector<PresetRecord> records;
    for (const std::string& uuid : uuids)
        records.push_back(MakePreset(uuid, "Preset " + uuid));
    return WriteQPTFile(records);
}

struct ReadResult {
    bool ok = false;
    Strings uuids;
    Strings alerts;
};

// Alerts left by earlier work are thrown away first, so the result holds only those of this read.
// The uuids in before are put in the list ahead of the call, which lets a case show that a read
// appends and leaves earlier presets in place.
ReadResult Read(const std::string& bytes, const std::string& filter = "", bool acceptForeign = false,
                Strings before = {})
{
    QuorvelTakeRecordedAlerts();
    std::vector<PresetRecord> out;
    for (const std::string& uuid : before)
        out.push_back(MakePreset(uuid));
    ReadResult result;
    result.ok = ReadQPTFile(nullptr, bytes, out, true, filter, acceptForeign);
    result.uuids = Uuids(out);
    result.alerts = TakeAlertTexts();
    return result;
}

std::string Numbered(std::string prefix, int i)
{
    prefix += std::to_string(i);
    return prefix;
}

std::string VersionWarning()
{
    return VersionIncompatibleWarningText("preset");
}

// The folder name is fixed, so whatever an interrupted run left behind is removed before the
// folder is made again. Two runs at the same time need different roots in QUORVEL_TEST_ROOT.
class PresetFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("QUORVEL_TEST_ROOT");
        folder = fs::path(root ? root : fs::temp_directory_path().string()) / "presets-test";
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // Sorted because a directory is listed in no particular order. Names starting with a dot are
    // listed too, so a temporary file left by a save would show up in the comparison.
    Strings Names() const
    {
        Strings names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path folder;
};

}  // namespace

TEST(PresetFile, WritesIdentifierVersionAndOneCompressedFrame)
{
    const QPT file = Parse(Bundle({"A", "B"}));
    EXPECT_EQ(file.identifier(), kPresetFileIdentifier);
    EXPECT_EQ(file.preset_version_number().major(), 1);
    EXPECT_EQ(file.preset_version_number().minor(), 0);
    EXPECT_EQ(file.preset_version_number().patch(), 0);
    EXPECT_EQ(file.preset_data_compression(), QPT::QPT_INTERNAL_COMPRESSION_ZSTANDARD);
    EXPECT_EQ(file.preset_data_format(), QPT::QPT_INTERNAL_FORMAT_PROTOBUF);
    // Unpacking and parsing the payload here, without ReadQPTFile, checks the stored form itself;
    // a mistake made alike in writer and reader would pass a round trip.
    const auto payload = QuorvelZstd::DecompressFrame(file.preset_data());
    ASSERT_TRUE(payload);
    Quorvel::Data::Preset::PresetData data;
    ASSERT_TRUE(data.ParseFromString(*payload));
    ASSERT_EQ(data.presets_size(), 2);
    EXPECT_EQ(data.presets(1).preset_metadata().uuid(), "B");
    ASSERT_TRUE(file.has_image_data());
    EXPECT_EQ(file.image_data().type_url(), "type.googleapis.com/Quorvel.Data.Preset.ImageData");
}

// The payload is one level-16 frame: byte for byte what the compressor makes
// at that level (a bundle large enough that levels give different frames).
TEST(PresetFile, ThePayloadIsCompressedAtLevel16)
{
    Strings uuids;
    // The numbers run 0, 919, 838 and so on. 7919 shares no factor with 1000, so the 200 uuids all
    // differ, yet look irregular enough to give the compressor some work.
    for (int i = 0; i < 200; ++i)
        uuids.push_back("preset-" + std::to_string(i * 7919 % 1000));
    const QPT file = Parse(Bundle(uuids));
    const std::optional<std::string> payload = QuorvelZstd::DecompressFrame(file.preset_data());
    ASSERT_TRUE(payload);
    const auto compressed = [&](int level) {
        // Room for the worst case is reserved first, then the string is cut to the size the
        // compressor reports.
        std::string frame(ZSTD_compressBound(payload->size()), '\0');
        frame.resize(ZSTD_compress(frame.data(), frame.size(), payload->data(), payload->size(), level));
        return frame;
    };
    // Guards the comparison below: if levels 16 and 3 gave the same frame, a match would say
    // nothing about the level used.
    ASSERT_NE(compressed(16), compressed(3));
    EXPECT_EQ(file.preset_data(), compressed(16));
}

TEST(PresetFile, EmptyListIsAValidFileWithNoPresets)
{
    // An empty string is the writer's sign of failure, so a file without presets must still have
    // bytes.
    const std::string bytes = WriteQPTFile({});
    ASSERT_FALSE(bytes.empty());
    const ReadResult result = Read(bytes);
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.uuids.empty());
    EXPECT_TRUE(result.alerts.empty());
}

TEST(PresetFile, RecordsRoundTrip)
{
    std::vector<PresetRecord> records{MakePreset("A"), MakePreset("B")};
    // The two records differ on purpose: one has tags and a category, the other the automatic flag
    // and no process state, so the absence of a state has to survive the trip as well.
    records[0].preset_metadata.m_setTags = {"x", "y"};
    records[0].preset_metadata.m_iCategory = 4;
    records[1].add_automatically = true;
    records[1].process_state.reset();
    std::vector<PresetRecord> out;
    ASSERT_TRUE(ReadQPTFile(nullptr, WriteQPTFile(records), out, false, "", false));
    ASSERT_EQ(out.size(), 2u);
    // Records are compared through their messages, which covers the fields a message carries
    // without naming them one by one.
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(PresetRecordToMessage(out[i]).SerializeAsString(),
                  PresetRecordToMessage(records[i]).SerializeAsString());
    EXPECT_TRUE(out[1].add_automatically);
}

TEST(PresetFile, IdentifierMustBeExactlyOursAndIsRefusedSilently)
{
    const std::string good(kPresetFileIdentifier);
    std::string oneOff = good;
    // Picks whichever of the two letters is not already there, so the character is sure to change.
    oneOff[17] = oneOff[17] == 'A' ? 'B' : 'A';
    std::string lower = good;
    lower[5] = 'f';  // 'F' in lower case
    // One character short, one too long, one changed, one in the other case, none at all, and the
    // right length with the wrong content.
    const Strings identifiers{good.substr(0, 39), good + "0", oneOff, lower, "", std::string(40, 'F')};
    for (const std::string& identifier : identifiers) {
        QPT file = Parse(Bundle({"A"}));
        file.set_identifier(identifier);
        const ReadResult result = Read(file.SerializeAsString());
        EXPECT_FALSE(result.ok) << identifier;
        EXPECT_TRUE(result.uuids.empty()) << identifier;
        EXPECT_TRUE(result.alerts.empty()) << identifier;
    }
    // Empty input is a valid message with nothing set, so it gets past the parser and is refused
    // for its identifier.
    for (const std::string& junk : {std::string(), std::string("not a preset"), std::string("\xff\xff\xff\xff")}) {
        const ReadResult result = Read(junk);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.alerts.empty());
    }
}

TEST(PresetFile, VersionsAndTheirWarning)
{
    struct Case {
        int major, minor, patch;
        bool ok;
        bool warned;
    };
    // The patch number has no effect, a minor number above 0 warns and reads on, and a major
    // number of 2 or more refuses. The 0.3.0 case shows that the minor rule also holds below major
    // 1.
    const Case cases[] = {
        {1, 0, 0, true, false}, {1, 0, 9, true, false}, {1, 1, 0, true, true},
        {0, 3, 0, true, true},  {2, 0, 0, false, true}, {7, 0, 0, false, true},
    };
    for (const Case& c : cases) {
        QPT file = Parse(Bundle({"A"}));
        file.mutable_preset_version_number()->set_major(c.major);
        file.mutable_preset_version_number()->set_minor(c.minor);
        file.mutable_preset_version_number()->set_patch(c.patch);
        const ReadResult result = Read(file.SerializeAsString());
        const std::string where = std::to_string(c.major) + "." + std::to_string(c.minor) + "." + std::to_string(c.patch);
        EXPECT_EQ(result.ok, c.ok) << where;
        EXPECT_EQ(result.uuids, c.ok ? Strings{"A"} : Strings{}) << where;
        // Comparing the whole list also proves that the warning is shown once and not repeated.
        EXPECT_EQ(result.alerts, c.warned ? Strings{VersionWarning()} : Strings{}) << where;
    }
}

TEST(PresetFile, PayloadCompressionAndCorruptData)
{
    Quorvel::Data::Preset::PresetData data;
    *data.add_presets() = PresetRecordToMessage(MakePreset("A"));
    const std::string raw = data.SerializeAsString();
    std::string tera("\x28\xB5\x2F\xFD\xE0", 5);  // single segment, 8-byte content size
    // Appends the size low byte first: 1 << 40 gives five zero bytes, then a 1, then two more
    // zeros.
    for (int i = 0; i < 8; ++i)
        tera.push_back(static_cast<char>(((1ULL << 40) >> (8 * i)) & 0xFF));
    tera += std::string("\x01\x00\x00", 3);
    // The second byte announces five bytes of content, but only two follow.
    const std::string notAList = "\x12\x05\x0a\x03";  // presets: a message cut short

    struct Case {
        const char* name;
        int compression;
        std::string payload;
        bool ok;
        Strings alerts;
    };
    // A compression value of 7 is read raw like 0, because only Zstandard is unpacked. The frame
    // over the cap is one byte too large once unpacked, although its run of equal characters packs
    // small. The broken list appears both framed and raw, since the two paths meet at the same
    // parse and must give the same error 4.
    const Case cases[] = {
        {"raw, none", 0, raw, true, {}},
        {"raw, compression 7", 7, raw, true, {}},
        {"raw, claimed zstandard", 1, raw, false, {kCorrupt + std::string("3")}},
        {"frame declaring 1 TiB", 1, tera, false, {kCorrupt + std::string("3")}},
        {"frame over the payload cap", 1, *QuorvelZstd::CompressFrame(std::string(kMaxPresetPayloadSize + 1, 'x'), 1),
         false, {kCorrupt + std::string("3")}},
        {"frame of no preset list", 1, *QuorvelZstd::CompressFrame(notAList, 3), false,
         {kCorrupt + std::string("4")}},
        {"raw, no preset list", 0, notAList, false, {kCorrupt + std::string("4")}},
    };
    for (const Case& c : cases) {
        QPT file = Parse(Bundle({}));
        file.set_preset_data_compression(static_cast<QPT::Compression>(c.compression));
        file.set_preset_data(c.payload);
        const ReadResult result = Read(file.SerializeAsString());
        EXPECT_EQ(result.ok, c.ok) << c.name;
        EXPECT_EQ(result.uuids, c.ok ? Strings{"A"} : Strings{}) << c.name;
        EXPECT_EQ(result.alerts, c.alerts) << c.name;
    }
}

// A factory bundle or pack within the file cap reads whole, larger than any
// host chunk (one over the cap: PayloadCompressionAndCorruptData).
TEST(PresetFile, ALargeBundleWithinTheFileCapReads)
{
    // Two states of 5 MiB each make a list of more than 10 MiB, while the repeated character keeps
    // the compressed file far smaller.
    std::vector<PresetRecord> records;
    for (const std::string uuid : {"A", "B"}) {
        records.push_back(MakePreset(uuid));
        records.back().process_state->processDetails->stored_state.assign(std::size_t(5) << 20, 'q');
    }
    const std::string bytes = WriteQPTFile(records);
    ASSERT_LE(bytes.size(), kMaxPresetFileSize);
    const auto declared = QuorvelZstd::DecompressFrame(Parse(bytes).preset_data(), kMaxPresetPayloadSize);
    ASSERT_TRUE(declared);
    // Makes sure that the list really has the intended size, or the read below would prove little.
    ASSERT_GT(declared->size(), std::size_t(10) << 20);

    QuorvelTakeRecordedAlerts();
    std::vector<PresetRecord> out;
    ASSERT_TRUE(ReadQPTFile(nullptr, bytes, out, false, "", false));
    EXPECT_EQ(Uuids(out), (Strings{"A", "B"}));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].process_state->processDetails->stored_state, records[1].process_state->processDetails->stored_state);
    EXPECT_TRUE(TakeAlertTexts().empty());
}

// A few kilobytes of file that unpack to a list of more fields than any
// collection holds (here empty presets) are refused unparsed, error 4.
TEST(PresetFile, AListOfTooManyFieldsIsRefusedUnparsed)
{
    std::string empties;
    // The loop includes its upper bound, giving 250001 records of two bytes, one more than the
    // limit of 250000. The budget falls below zero at the last of them.
    for (int64_t i = 0; i <= kMaxPresetListFields; ++i)
        empties += std::string("\x0a\x00", 2);
    const std::string frame = *QuorvelZstd::CompressFrame(empties, 3);
    // Confirms the premise: half a megabyte of empty records fits in less than 64 KiB.
    EXPECT_LT(frame.size(), std::size_t(64) << 10);
    QPT file = Parse(Bundle({"A"}));
    file.set_preset_data(frame);
    // The error number alone does not tell a refused count from a failed parse, as both give 4.
    ReadResult result = Read(file.SerializeAsString());
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.uuids.empty());
    EXPECT_EQ(result.alerts, Strings{kCorrupt + std::string("4")});

    // The same kind of list within the limit reads.
    Quorvel::Data::Preset::PresetData data;
    // A thousand real presets cost more than a thousand fields, since their nested fields count
    // too, and still stay within the budget.
    for (int i = 0; i < 1000; ++i)
        *data.add_presets() = PresetRecordToMessage(MakePreset(Numbered("p", i)));
    file.set_preset_data(*QuorvelZstd::CompressFrame(data.SerializeAsString(), 3));
    result = Read(file.SerializeAsString());
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.uuids.size(), 1000u);
    EXPECT_TRUE(result.alerts.empty());
}

TEST(PresetFile, PresetsOfAnotherPlugInAreRefusedWithTheirName)
{
    struct Case {
        const char* name;
        std::vector<PresetRecord> records;
        bool acceptForeign;
        bool ok;
        Strings uuids;
        Strings alerts;
    };
    // Each case starts with "Before" in the list, and it has to be there afterwards too. In the
    // bundle "Mine" precedes the foreign preset, so it is already appended when the read is
    // refused.
    std::vector<Case> cases;
    {
        std::vector<PresetRecord> two;
        two.push_back(MakePreset("Mine"));
        two.push_back(MakePreset("Theirs", "X", "abcd"));
        cases.push_back({"bundle, second foreign", std::move(two), false, false, {"Before", "Mine"},
                         {"Cannot load these presets since they belong to Other abcd."}});
    }
    {
        std::vector<PresetRecord> one;
        one.push_back(MakePreset("Theirs", "X", "iycn"));
        cases.push_back({"one foreign", std::move(one), false, false, {"Before"},
                         {"Cannot load this preset since it belongs to Other iycn."}});
    }
    {
        // Ids compare byte for byte: the module's own in other case is another's.
        std::vector<PresetRecord> one;
        one.push_back(MakePreset("Cased", "X", "Wheg"));
        cases.push_back({"the module's id in other case", std::move(one), false, false, {"Before"},
                         {"Cannot load this preset since it belongs to Other Wheg."}});
    }
    {
        std::vector<PresetRecord> accepted;
        accepted.push_back(MakePreset("Theirs", "X", "abcd"));
        // With acceptForeign the owner is not compared, so the same foreign preset is taken and no
        // alert appears.
        cases.push_back({"foreign accepted", std::move(accepted), true, true, {"Before", "Theirs"}, {}});
    }
    for (const Case& c : cases) {
        const ReadResult result = Read(WriteQPTFile(c.records), "", c.acceptForeign, {"Before"});
        EXPECT_EQ(result.ok, c.ok) << c.name;
        EXPECT_EQ(result.uuids, c.uuids) << c.name;
        EXPECT_EQ(result.alerts, c.alerts) << c.name;
    }
}

TEST(PresetFile, UuidFilterTakesTheOneMatchingPreset)
{
    const std::string bytes = Bundle({"A", "B", "C"});
    struct Case {
        const char* filter;
        bool ok;
        Strings uuids;
    };
    // "Z" matches nothing, so the read fails without an alert and adds no preset. The empty filter
    // means no filter, and the three presets come in file order.
    const Case cases[] = {{"B", true, {"B"}}, {"C", true, {"C"}}, {"Z", false, {}}, {"", true, {"A", "B", "C"}}};
    for (const Case& c : cases) {
        const ReadResult result = Read(bytes, c.filter);
        EXPECT_EQ(result.ok, c.ok) << c.filter;
        EXPECT_EQ(result.uuids, c.uuids) << c.filter;
        EXPECT_TRUE(result.alerts.empty()) << c.filter;
    }
    // Duplicates: the first match is taken and the read succeeds.
    const ReadResult twice = Read(Bundle({"B", "B"}), "B");
    EXPECT_TRUE(twice.ok);
    EXPECT_EQ(twice.uuids, Strings{"B"});
}

TEST(PresetFile, ImagesOfEachKeyAreStoredOnce)
{
    const QuorvelBytes picture{0x89, 'P', 'N', 'G', 0, 1, 2};
    const std::string key = StoreImage(picture);
    // Four records but two keys: A and B share one, C has its own, and D is left as it was made.
    // The map therefore has two entries.
    std::vector<PresetRecord> records{MakePreset("A"), MakePreset("B"), MakePreset("C"), MakePreset("D")};
    records[0].preset_metadata.m_sImageKey = key;
    records[1].preset_metadata.m_sImageKey = key;
    records[2].preset_metadata.m_sImageKey = "0123456789abcdef0123456789abcdef";  // not in the store
    const std::string bytes = WriteQPTFile(records);

    Quorvel::Data::Preset::ImageData images;
    ASSERT_TRUE(Parse(bytes).image_data().UnpackTo(&images));
    ASSERT_EQ(images.images_size(), 2);
    // The seven picture bytes in base64: two full groups of three give eight characters, and the
    // last byte gives two more and "==".
    EXPECT_EQ(images.images().at(key), "iVBORwABAg==");
    // A key without a picture in the store is written with empty text rather than left out.
    EXPECT_EQ(images.images().at("0123456789abcdef0123456789abcdef"), "");

    // The bundle with its image reads back whole.
    std::vector<PresetRecord> out;
    ASSERT_TRUE(ReadQPTFile(nullptr, bytes, out, true, "", false));
    ASSERT_EQ(Uuids(out), (Strings{"A", "B", "C", "D"}));
    EXPECT_EQ(out[1].preset_metadata.m_sImageKey, key);
    out.clear();
    // The filter picks one preset from a file that also carries pictures, so the two options are
    // shown to work together.
    EXPECT_TRUE(ReadQPTFile(nullptr, bytes, out, true, "B", false));
    EXPECT_EQ(Uuids(out), Strings{"B"});
}

TEST(PresetFile, ExtendedFeaturesFollowTheModel)
{
    // The same bytes are read twice and only the model differs, so the presence of the extended
    // features can come only from the model.
    for (const bool multi : {false, true}) {
        QuorvelPresetTest::FakePresetModel model(4);
        model.multiModule = multi;
        std::vector<PresetRecord> out;
        ASSERT_TRUE(ReadQPTFile(&model, Bundle({"A"}), out, false, "", false));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].process_state->extendedFeatures.has_value(), multi);
    }
}

TEST_F(PresetFolder, SavingClearsBypassInTheFileAndInTheCallersRecords)
{
    std::vector<PresetRecord> records{MakePreset("A")};
    records[0].process_state->processDetails->bypass = true;
    records[0].process_state->processDetails->smooth_bypass = true;
    const std::string path = (folder / "A.qpt").string();
    ASSERT_TRUE(WritePresetFileAt(records, path));
    // The caller's own records are checked before the file is read, because the save changes them
    // in place.
    EXPECT_FALSE(records[0].process_state->processDetails->bypass);
    EXPECT_FALSE(records[0].process_state->processDetails->smooth_bypass);

    std::vector<PresetRecord> out;
    ASSERT_TRUE(ReadPresetFileAt(out, path, nullptr));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].process_state->processDetails->bypass);
    EXPECT_FALSE(out[0].process_state->processDetails->smooth_bypass);
    // Only the target is left, so the temporary file was renamed and not copied.
    EXPECT_EQ(Names(), Strings{"A.qpt"});
}

TEST_F(PresetFolder, SavingReplacesAnExistingFileWhole)
{
    const std::string path = (folder / "A.qpt").string();
    std::vector<PresetRecord> big;
    // The first file is much larger than the second. Had the save written into the old file
    // without shortening it, remains of the fifty presets would follow the new one.
    for (int i = 0; i < 50; ++i)
        big.push_back(MakePreset(Numbered("A", i)));
    ASSERT_TRUE(WritePresetFileAt(big, path));
    std::vector<PresetRecord> small{MakePreset("S")};
    ASSERT_TRUE(WritePresetFileAt(small, path));
    std::vector<PresetRecord> out;
    ASSERT_TRUE(ReadPresetFileAt(out, path, nullptr));
    EXPECT_EQ(Uuids(out), Strings{"S"});
    EXPECT_EQ(Names(), Strings{"A.qpt"});
}

TEST_F(PresetFolder, ANameAsLongAsTheFolderAllowsIsSaved)
{
    // A temporary name made by adding to this one would pass the 255 bytes and fail to open; the
    // save works because its temporary name does not contain the target's.
    const std::string name = std::string(251, 'n') + ".qpt";  // 255 bytes, the longest name
    std::vector<PresetRecord> records{MakePreset("L")};
    ASSERT_TRUE(WritePresetFileAt(records, (folder / name).string()));
    EXPECT_EQ(Names(), Strings{name});
}

TEST_F(PresetFolder, AFailedWriteLeavesTheOldFileAndNoTemporary)
{
    const std::string path = (folder / "A.qpt").string();
    std::vector<PresetRecord> old{MakePreset("Old")};
    ASSERT_TRUE(WritePresetFileAt(old, path));
    const auto oldSize = fs::file_size(path);

    std::vector<PresetRecord> bigger;
    for (int i = 0; i < 20; ++i)
        bigger.push_back(MakePreset(Numbered("New", i), Numbered(std::string(200, 'n'), i)));
    // The new file must be larger than the limit set below, or the write would succeed and the
    // test would check nothing.
    ASSERT_GT(WriteQPTFile(bigger).size(), oldSize + 16);

    // The file-size limit makes the write fail part-way, as a full disk would.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // write return an error that the save can handle.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Leaves room for 16 bytes more than the old file has, so part of the new file is written
    // before the failure.
    small.rlim_cur = oldSize + 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked later, so that the limit and the signal handler are put back
    // before an expectation can print or write.
    const bool written = WritePresetFileAt(bigger, path);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(Names(), Strings{"A.qpt"});
    std::vector<PresetRecord> out;
    // The old file has to be readable with its old content; that its name still exists is not
    // enough.
    EXPECT_TRUE(ReadPresetFileAt(out, path, nullptr));
    EXPECT_EQ(Uuids(out), Strings{"Old"});

    // A folder that does not exist: nothing written, nothing created.
    EXPECT_FALSE(WritePresetFileAt(old, (folder / "missing" / "B.qpt").string()));
    EXPECT_EQ(Names(), Strings{"A.qpt"});
}

TEST_F(PresetFolder, ReadingAPathPassesTheReadersAnswerOn)
{
    QuorvelTakeRecordedAlerts();
    std::vector<PresetRecord> records{MakePreset("Mine"), MakePreset("Theirs", "X", "abcd")};
    const std::string half = (folder / "half.qpt").string();
    {
        // Written directly, without WritePresetFileAt, and in a block of its own so that the
        // stream is flushed and closed before the file is read.
        std::ofstream(half, std::ios::binary) << WriteQPTFile(records);
    }
    std::vector<PresetRecord> out;
    EXPECT_FALSE(ReadPresetFileAt(out, half, nullptr));
    // The preset accepted before the refusal reaches the caller through the path version as well.
    EXPECT_EQ(Uuids(out), Strings{"Mine"});
    EXPECT_EQ(TakeAlertTexts(), Strings{"Cannot load these presets since they belong to Other abcd."});

    out.clear();
    EXPECT_FALSE(ReadPresetFileAt(out, (folder / "none.qpt").string(), nullptr));
    EXPECT_FALSE(ReadPresetFileAt(out, folder.string(), nullptr));  // a folder
    const std::string huge = (folder / "huge.qpt").string();
    {
        std::ofstream(huge, std::ios::binary) << Bundle({"H"});
    }
    // One byte over the limit, the smallest size that must be refused.
    fs::resize_file(huge, kMaxPresetFileSize + 1);  // sparse: the valid file plus zeros
    EXPECT_FALSE(ReadPresetFileAt(out, huge, nullptr));
    EXPECT_TRUE(out.empty());
    // A file that is missing, not regular or too large is refused before the parser sees it, so
    // the user gets no message.
    EXPECT_TRUE(TakeAlertTexts().empty());
}

TEST(PresetFile, MutatedFilesNeverCrashTheReader)
{
    const QuorvelBytes picture{1, 2, 3, 4};
    std::vector<PresetRecord> records{MakePreset("A"), MakePreset("B"), MakePreset("C")};
    records[0].preset_metadata.m_sImageKey = StoreImage(picture);
    // Gives B some parameter values, so the mutations also have a state with content to damage.
    records[1].process_state = StateWith({{0, 0.5f}, {1, 0.25f}, {3, 1.0f}});
    const std::string compressed = WriteQPTFile(records);
    // The same presets stored raw, so mutations reach the preset list itself.
    QPT rawFile = Parse(compressed);
    rawFile.set_preset_data(*QuorvelZstd::DecompressFrame(rawFile.preset_data()));
    rawFile.set_preset_data_compression(QPT::QPT_INTERNAL_COMPRESSION_NONE);
    const std::string raw = rawFile.SerializeAsString();

    // A fixed seed repeats the same damage in each run, so the round number printed with a failure
    // is enough to find it again.
    std::mt19937 random(20261217);
    QuorvelPresetTest::FakePresetModel model(4);
    model.multiModule = true;
    // The settings change with different periods: storage every 2 rounds, model 3, filter 5,
    // foreign presets 7. These share no factor, so each combination comes up within 210 rounds.
    for (int round = 0; round < 3000; ++round) {
        std::string bytes = round % 2 ? raw : compressed;
        const int edits = 1 + static_cast<int>(random() % 4);
        // Erasing can use up a short input, and an empty string would make the modulo below divide
        // by zero.
        for (int e = 0; e < edits && !bytes.empty(); ++e) {
            const std::size_t at = random() % bytes.size();
            switch (random() % 4) {
            case 0:
                bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
                break;
            case 1:
                bytes[at] = static_cast<char>(random());
                break;
            case 2:
                // Removes one to eight bytes; near the end erase takes just those that are left.
                bytes.erase(at, 1 + random() % 8);
                break;
            default:
                bytes.insert(at, 1, static_cast<char>(random()));
                break;
            }
        }
        std::vector<PresetRecord> out;
        const std::string filter = round % 5 ? "" : "B";
        const bool ok = ReadQPTFile(round % 3 ? &model : nullptr, bytes, out, true, filter, round % 7 == 0);
        // Every record taken is whole: it writes and reads back the same.
        for (const PresetRecord& record : out) {
            // Checked after failed reads too, since those can leave presets they accepted before
            // the failure.
            const std::string once = PresetRecordToMessage(record).SerializeAsString();
            Quorvel::Data::Preset::Preset message;
            ASSERT_TRUE(message.ParseFromString(once)) << round;
            EXPECT_EQ(PresetRecordToMessage(PresetRecordFromMessage(message, round % 3 ? &model : nullptr))
                          .SerializeAsString(),
                      once)
                << round;
        }
        if (ok && !filter.empty()) {
            // A successful filtered read must add exactly one preset, the one asked for, however
            // damaged the file around it is.
            ASSERT_EQ(out.size(), 1u) << round;
            EXPECT_EQ(out[0].preset_metadata.m_sUuid, "B") << round;
        }
        // A file that reads writes a file that reads back to the same presets.
        if (ok && filter.empty()) {
            std::vector<PresetRecord> again;
            // Foreign presets are accepted here because a mutated id may have been let in by the
            // first read; refusing them now would fail for the wrong reason.
            EXPECT_TRUE(ReadQPTFile(round % 3 ? &model : nullptr, WriteQPTFile(out), again, true, "", true)) << round;
            EXPECT_EQ(Uuids(again), Uuids(out)) << round;
        }
        // Emptied each round, so alerts do not pile up over the 3000 rounds or reach another test.
        QuorvelTakeRecordedAlerts();
    }
}
