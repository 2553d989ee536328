/*
 * Checks the choice of the starting preset through real files: the fixture writes presets and
 * programs into temporary folders, runs ImportLegacyProgramFile on a fake model and reads the
 * outcome from the model's current uuid and first value. What a test leaves out matters as much as
 * what it writes: without a bundle or a program file, a failed uuid search has nothing to fall
 * back on. Whole program files are built with protobuf, damaged ones get their bad bytes by hand.
 */
#include "presets/LegacyProgramFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Quorvel.File.ProgramFile.pb.h"
#include "presets/PresetFile.h"
#include "presets/testing/FakePresetModel.h"
#include "presets/testing/PresetTestSupport.h"
#include "presets/testing/TempPresetFolders.h"

namespace fs = std::filesystem;

namespace {

using QuorvelPresetTest::FakePresetModel;
using QuorvelPresetTest::MakePreset;

// Import builds the bundle's path from ModuleProductName, so the bundle written under this name is
// found only while the two agree.
constexpr const char* kProduct = "Pultavo 1 KRV Mosk Tev Comp";

class LegacyProgramFileTest : public ::testing::Test {
protected:
    void SetUp() override { QuorvelTakeRecordedAlerts(); }

    // A preset file of these uuids (each with first value 0.25).
    static void WritePresets(const std::string& path, const std::vector<std::string>& uuids)
    {
        std::vector<PresetRecord> records;
        for (const std::string& uuid : uuids)
            records.push_back(MakePreset(uuid));
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a test reads it.
        std::ofstream(path, std::ios::binary) << WriteQPTFile(records);
    }
    void WriteBundle(const std::vector<std::string>& uuids) const
    {
        WritePresets(m_Factory + kProduct + ".qpt", uuids);
    }
    // Programs as {priority, uuid}, in file order.
    void WriteProgramFile(const std::vector<std::pair<int, std::string>>& programs) const
    {
        Quorvel::File::Default::ProgramFile file;
        file.set_version(1);
        for (const auto& [priority, uuid] : programs) {
            auto* program = file.add_programs();
            program->set_priority(priority);
            program->set_uuid(uuid);
        }
        std::ofstream(m_Programs + ProgramFileName(), std::ios::binary) << file.SerializeAsString();
    }

    bool Import(const std::string& uuid, const std::set<std::string>& packs = {})
    {
        return ImportLegacyProgramFile(model, packs, uuid);
    }

    // Has to stay in front of the references below: members are initialized in declaration order,
    // and these bind to strings inside it.
    QuorvelPresetTest::TempPresetFolders folders{kProduct};
    const std::string& m_User = folders.user;
    const std::string& m_Factory = folders.factory;
    const std::string& m_Programs = folders.programs;
    FakePresetModel model{4};
};

TEST_F(LegacyProgramFileTest, TheProgramFileLivesInTheSystemDataFolder)
{
    EXPECT_EQ(ProgramFileName(), std::string(kProduct) + ".quorvelprogram");
    EXPECT_EQ(ProgramFilePath(),
              (folders.root / "system" / "Quorvel" / "Data" / "Program" / kProduct / ProgramFileName()).string());
}

TEST_F(LegacyProgramFileTest, WithoutADefaultUuidTheBundleAndTheProgramFileAreNeeded)
{
    // Neither: nothing.
    EXPECT_FALSE(Import(""));
    // The bundle without a program file: nothing.
    WriteBundle({"A", "B"});
    // The bundle alone does not choose a preset, as nothing says which of A and B comes first.
    EXPECT_FALSE(Import(""));
    EXPECT_EQ(model.presetUuid, "");
    // Priority 1 before priority 2, whatever the file order.
    WriteProgramFile({{2, "B"}, {1, "A"}});
    EXPECT_TRUE(Import(""));
    EXPECT_EQ(model.presetUuid, "A");
    EXPECT_FLOAT_EQ(model.values[0], 0.25f);
}

TEST_F(LegacyProgramFileTest, OfTwoProgramsWithOnePriorityTheImportTakesTheLaterTheLookupTheEarlier)
{
    WriteBundle({"A", "B"});
    // C is in no bundle. The lookup still returns it, because it answers from the program file
    // without checking that such a preset exists.
    WriteProgramFile({{1, "A"}, {1, "B"}, {3, "C"}});
    EXPECT_TRUE(Import(""));
    EXPECT_EQ(model.presetUuid, "B");
    EXPECT_EQ(ReadDefaultProgramFile(1), "A");
    EXPECT_EQ(ReadDefaultProgramFile(3), "C");
    EXPECT_EQ(ReadDefaultProgramFile(2), "");
    fs::remove(m_Programs + ProgramFileName());
    EXPECT_EQ(ReadDefaultProgramFile(1), "");
}

TEST_F(LegacyProgramFileTest, AProgramFileDamagedAtItsStartOrTooLargeHoldsNoPrograms)
{
    WriteBundle({"A"});
    const std::string path = m_Programs + ProgramFileName();
    // 0x0a opens a program, and the next five bytes are the length 0xFFFFFFFF. As an int that is
    // -1, so the read fails before any program is added.
    std::ofstream(path, std::ios::binary) << std::string("\x0a\xff\xff\xff\xff\x0f garbage");
    EXPECT_EQ(ReadDefaultProgramFile(1), "");
    EXPECT_FALSE(Import(""));

    WriteProgramFile({{1, "A"}});
    // Shows that the file is good as written, so the empty answer after the resize comes from its
    // size alone.
    ASSERT_EQ(ReadDefaultProgramFile(1), "A");
    // One byte over the limit. The zeros themselves would do no harm: a zero tag ends the loop
    // with A already read, so only the size check can make the answer empty.
    fs::resize_file(path, kMaxPresetFileSize + 1);  // zeros after the message
    EXPECT_EQ(ReadDefaultProgramFile(1), "");
    EXPECT_FALSE(Import(""));
    EXPECT_EQ(model.presetUuid, "");
}

// Whole programs in front of the damage are used; the damaged one and what
// follows it are not, even where a good program comes after.
TEST_F(LegacyProgramFileTest, ADamagedProgramFileKeepsTheProgramsBeforeTheDamage)
{
    Quorvel::File::Default::ProgramFile good;
    for (const auto& [priority, uuid] : {std::pair<int, const char*>{2, "B"}, {1, "A"}}) {
        auto* program = good.add_programs();
        program->set_priority(priority);
        program->set_uuid(uuid);
    }
    Quorvel::File::Default::ProgramFile after;
    // No priority is set, so it reads as 0. If the loop went on past the damage, C would answer
    // for 0 and, as the lowest priority, win the import.
    after.add_programs()->set_uuid("C");
    const std::string tail = after.SerializeAsString();
    // The byte counts are given because a string built from a bare literal ends at its first zero
    // byte. In the first case the length says 16 and two bytes follow. In the second, priority 3
    // is readable but the uuid is not, so the whole program must go. 0x0f is field 1 with wire
    // type 7, and 0x0c is field 1 with wire type 4, a group end.
    const struct {
        const char* what;
        std::string damage;
    } cases[] = {
        {"a program cut short", std::string("\x0a\x10\x10\x03", 4)},
        {"a program whose uuid is not UTF-8", std::string("\x0a\x06\x10\x03\x1a\x02\xff\xfe", 8) + tail},
        {"field number zero", std::string("\x00\x01", 2) + tail},
        {"an unknown wire type", std::string("\x0f\x01", 2) + tail},
        {"a group end with no group", std::string("\x0c", 1) + tail},
        {"a length past the end", std::string("\x0a\xff\xff\xff\xff\x0f", 6) + tail},
    };
    // C is in the bundle, so an import that wrongly read the tail would find it and show it.
    WriteBundle({"A", "B", "C"});
    const std::string path = m_Programs + ProgramFileName();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << good.SerializeAsString() + c.damage;
        EXPECT_EQ(ReadDefaultProgramFile(2), "B");
        EXPECT_EQ(ReadDefaultProgramFile(1), "A");
        // 3 is the priority in the damaged program, 0 that of the good one behind it; neither may
        // answer.
        EXPECT_EQ(ReadDefaultProgramFile(3), "");
        EXPECT_EQ(ReadDefaultProgramFile(0), "");
        // The model is shared by all cases; without this an A left by the case before would pass
        // the last check.
        model.presetUuid.clear();
        EXPECT_TRUE(Import(""));
        EXPECT_EQ(model.presetUuid, "A");
    }
}

// The default uuid names a user preset file by its base name; extensions are
// compared as they are, and a base name may hold dots.
TEST_F(LegacyProgramFileTest, TheUsersDefaultPresetIsFoundByItsFileName)
{
    // The base name fits, but "QPT" is not "qpt", so the file is never listed.
    WritePresets(m_User + "U.QPT", {"U"});
    EXPECT_FALSE(Import("U"));
    EXPECT_EQ(model.presetUuid, "");

    // Only the last dot parts off the extension, which leaves "a.b" as the base name.
    WritePresets(m_User + "a.b.qpt", {"a.b"});
    EXPECT_TRUE(Import("a.b"));
    EXPECT_EQ(model.presetUuid, "a.b");
}

TEST_F(LegacyProgramFileTest, AnUnreadableUserPresetEndsTheSearch)
{
    // Both later stages could supply U, so a false result shows that the search ended at the
    // user's file and did not merely find nothing.
    WriteBundle({"U"});
    WriteProgramFile({{1, "U"}});
    std::ofstream(m_User + "U.qpt", std::ios::binary) << "not a preset file";
    EXPECT_FALSE(Import("U"));
    EXPECT_EQ(model.presetUuid, "");
}

TEST_F(LegacyProgramFileTest, AUserPresetWithoutAStateLeadsOnToThePacksAndTheBundle)
{
    PresetRecord empty = MakePreset("U");
    // The file still matches by name and reads well; only the missing state sends the search on.
    empty.process_state.reset();
    std::vector<PresetRecord> records;
    records.push_back(std::move(empty));
    std::ofstream(m_User + "U.qpt", std::ios::binary) << WriteQPTFile(records);
    WriteBundle({"U"});
    EXPECT_TRUE(Import("U"));
    EXPECT_EQ(model.presetUuid, "U");
    // The user's record holds no values, so 0.25 can only come from the bundle's U.
    EXPECT_FLOAT_EQ(model.values[0], 0.25f);
}

TEST_F(LegacyProgramFileTest, OnlyPacksTheUserAddedAreSearched)
{
    // P is there to be found, but the pack's file name is not among the added ones, so the file is
    // not opened.
    WritePresets(m_Factory + "Not Added.qpt", {"P"});
    EXPECT_FALSE(Import("P", {"Added"}));
    EXPECT_EQ(model.presetUuid, "");

    // Q comes first in the pack, so the result also shows that the uuid picks the preset inside
    // the file, not its position.
    WritePresets(m_Factory + "Added.qpt", {"Q", "P"});
    EXPECT_TRUE(Import("P", {"Added"}));
    EXPECT_EQ(model.presetUuid, "P");
}

// A pack added under its composed name is found in a file whose name the file
// system keeps decomposed, and read from that file.
TEST_F(LegacyProgramFileTest, ADecomposedPackFileNameMatchesTheComposedPackName)
{
    // The same name in two forms: one code point U+00E9, or a plain e followed by the combining
    // accent U+0301. Their bytes differ, so they match only after ComparableName has been applied
    // to both sides.
    const std::string composed = "Caf\xC3\xA9";
    const std::string decomposed = "Caf\x65\xCC\x81";
    WritePresets(m_Factory + decomposed + ".qpt", {"P"});
    EXPECT_TRUE(Import("P", {composed}));
    EXPECT_EQ(model.presetUuid, "P");
}

}  // namespace
