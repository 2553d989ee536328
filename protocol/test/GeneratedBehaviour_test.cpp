// Behaviour of the generated classes that the handlers rely on: oneof
// switching, explicit presence of optional fields, and merging.

#include <gtest/gtest.h>

#include "protocol/src/MessageHelpers.h"
#include "Quorvel.Command.Plugin.DecodeQPTFile.pb.h"
#include "Quorvel.Command.Plugin.pb.h"
#include "Quorvel.Data.Test.pb.h"
#include "Quorvel.Test.Suite.pb.h"

namespace {

TEST(GeneratedBehaviour, SettingAOneofMemberReplacesTheOther)
{
    // Fields outside the oneof are untouched by switching. The copy below starts with both the
    // file id and the active file_to_decode; asking for the mutable answer discards the latter,
    // while "f" stays.
    Quorvel::Command::Plugin::DecodeQPTFile request;
    request.set_fileid("f");
    request.mutable_file_to_decode()->set_identifier("ID");
    EXPECT_EQ(request.query_case(), Quorvel::Command::Plugin::DecodeQPTFile::kFileToDecode);

    Quorvel::Command::Plugin::DecodeQPTFile reply(request);
    reply.mutable_answer()->add_decoded_presets();
    EXPECT_EQ(reply.query_case(), Quorvel::Command::Plugin::DecodeQPTFile::kAnswer);
    EXPECT_FALSE(reply.has_file_to_decode());
    EXPECT_EQ(reply.fileid(), "f");
    EXPECT_EQ(reply.answer().decoded_presets_size(), 1);

    Quorvel::Data::Test::TestCase test;
    test.mutable_qpt_preset()->set_add_automatically(true);
    // Zero is the default value, yet assigning it still selects the member, because a oneof
    // records which member was set rather than looking at its value.
    test.set_program(0);
    EXPECT_EQ(test.setting_case(), Quorvel::Data::Test::TestCase::kProgram);
    EXPECT_FALSE(test.has_qpt_preset());
    test.clear_setting();
    EXPECT_EQ(test.setting_case(), Quorvel::Data::Test::TestCase::SETTING_NOT_SET);
    // Nothing is selected any more, so nothing is written. With program still selected, its zero
    // would have been written and the text would not be empty.
    EXPECT_TRUE(test.SerializeAsString().empty());
}

TEST(GeneratedBehaviour, OptionalFieldsKeepPresence)
{
    Quorvel::Test::TestCase never;
    EXPECT_FALSE(never.has_build_id());
    EXPECT_EQ(never.build_id(), 0);
    EXPECT_FALSE(never.has_error());
    EXPECT_EQ(never.error(), "");

    Quorvel::Test::TestCase set;
    // Both values equal what the getters return for an unset field, so only the presence bits tell
    // this message from the one above. The round trip shows that those bits reach the wire.
    set.set_build_id(0);
    set.set_error("");
    set.set_name("n");
    set.set_passed(true);
    (*set.mutable_settings())["k"] = "v";
    Quorvel::Test::TestCase back;
    ASSERT_TRUE(back.ParseFromString(set.SerializeAsString()));
    EXPECT_TRUE(back.has_build_id());
    EXPECT_TRUE(back.has_error());

    back.Clear();
    EXPECT_FALSE(back.has_build_id());
    EXPECT_FALSE(back.has_error());
    EXPECT_TRUE(back.settings().empty());
    EXPECT_FALSE(back.passed());
    EXPECT_EQ(back.name(), "");
}

TEST(GeneratedBehaviour, MergeCopiesOnlyWhatTheSourceHolds)
{
    Quorvel::Test::TestSuite target;
    target.set_name("target");
    target.set_build_id(4);
    target.add_test_cases()->set_name("a");
    (*target.mutable_vcs())["branch"] = "main";
    (*target.mutable_vcs())["rev"] = "1";

    Quorvel::Test::TestSuite source;
    source.set_time(0.0f);  // present though zero
    source.add_test_cases()->set_name("b");
    (*source.mutable_vcs())["rev"] = "2";

    // Merging works by kind of field: scalars are overwritten if the source holds them, repeated
    // entries are appended (one plus one gives two), and map entries are replaced key by key, so
    // "rev" turns from "1" into "2" and "branch" survives.
    target.MergeFrom(source);
    EXPECT_EQ(target.name(), "target");  // empty text is not copied
    EXPECT_EQ(target.build_id(), 4);     // absent optional is not copied
    EXPECT_TRUE(target.has_time());
    ASSERT_EQ(target.test_cases_size(), 2);
    EXPECT_EQ(target.test_cases(1).name(), "b");
    EXPECT_EQ(target.vcs().at("rev"), "2");
    EXPECT_EQ(target.vcs().at("branch"), "main");
}

TEST(GeneratedBehaviour, PayloadThatDoesNotParseIsStillOfItsType)
{
    Quorvel::Protocol::Envelope envelope;
    envelope.mutable_payload()->set_type_url("type.googleapis.com/Quorvel.Command.Plugin.PresetOp");
    envelope.mutable_payload()->set_value(std::string("\x08\x05\x1A\x7F", 4));  // length runs past the end
    // A match on type says nothing about the bytes, so a handler must still check the result of
    // UnpackPayload before it uses the message.
    EXPECT_TRUE(Quorvel::Protocol::PayloadIs<Quorvel::Command::Plugin::PresetOp>(envelope));
    Quorvel::Command::Plugin::PresetOp op;
    EXPECT_FALSE(Quorvel::Protocol::UnpackPayload(envelope, &op));
}

} // namespace
