/*
 * Checks the helpers that build, recognise and read envelopes. A message is packed into the
 * payload by MakeEnvelope, recognised by the name in its type URL, and taken out again by
 * UnpackPayload. A job notice travels instead as a fixed block of 516 bytes in payload_bin and is
 * found by its function id. Envelopes that come from a host go through ParseEnvelopeFromHost,
 * which drops payload_bin, so a notice survives only an ordinary parse. The tests share no state
 * and can run in any order.
 */
#include "protocol/src/MessageHelpers.h"

#include <gtest/gtest.h>

#include <string>

#include "Quorvel.Command.Plugin.pb.h"
#include "Quorvel.Command.Plugin.LoadSubplugin.pb.h"
#include "Quorvel.Data.Test.pb.h"

namespace {

using Quorvel::Protocol::Envelope;
namespace P = Quorvel::Protocol;

struct UrlCase
{
    const char* szUrl;
    bool bMatches;
};

TEST(MessageHelpers, TypeUrlMatchesAfterLastSlashOnly)
{
    const std::string name = "Quorvel.Command.Plugin.PresetOp";
    // The name must fill everything after the last slash. Comparing only the end of the URL would
    // accept the row with the extra X in front, and comparing only the start would accept the one
    // with X behind.
    const UrlCase cases[] = {
        {"type.googleapis.com/Quorvel.Command.Plugin.PresetOp", true},
        {"example.org/any/prefix/Quorvel.Command.Plugin.PresetOp", true},
        {"/Quorvel.Command.Plugin.PresetOp", true},
        {"Quorvel.Command.Plugin.PresetOp", false},  // no slash before the name
        {"type.googleapis.com/XQuorvel.Command.Plugin.PresetOp", false},
        {"type.googleapis.com/Quorvel.Command.Plugin.PresetOpX", false},
        {"type.googleapis.com/Quorvel.Command.Plugin.Preset", false},
        {"type.googleapis.com/", false},
        {"", false},
    };
    for (const UrlCase& c : cases)
        EXPECT_EQ(P::TypeUrlNames(c.szUrl, name), c.bMatches) << c.szUrl;
    // An empty name matches nothing, even where the text after the slash is empty too.
    EXPECT_FALSE(P::TypeUrlNames("a/", ""));
}

TEST(MessageHelpers, PackedPayloadIsRecognisedAndUnpacked)
{
    Quorvel::Command::Plugin::LoadPreset load;
    load.set_uuid("6F1C");
    Quorvel::Command::Plugin::PresetOp op;
    op.set_sub_plugin_index(-1);
    *op.mutable_load_preset() = load;

    // The packed type is the outer PresetOp. The LoadPreset inside it is a oneof member and does
    // not show in the type URL, so asking for it directly fails below.
    Envelope envelope = P::MakeEnvelope(op, 7);
    EXPECT_EQ(envelope.payload().type_url(), "type.googleapis.com/Quorvel.Command.Plugin.PresetOp");
    EXPECT_EQ(envelope.message_id(), 0u);
    EXPECT_EQ(envelope.function_id(), 7);
    EXPECT_TRUE(P::PayloadIs<Quorvel::Command::Plugin::PresetOp>(envelope));
    EXPECT_FALSE(P::PayloadIs<Quorvel::Command::Plugin::LoadPreset>(envelope));

    Quorvel::Command::Plugin::PresetOp back;
    ASSERT_TRUE(P::UnpackPayload(envelope, &back));
    EXPECT_EQ(back.op_case(), Quorvel::Command::Plugin::PresetOp::kLoadPreset);
    EXPECT_EQ(back.load_preset().uuid(), "6F1C");

    Quorvel::Command::Plugin::LoadPreset wrongType;
    wrongType.set_uuid("kept");
    // A type mismatch is found before the target is touched, so its earlier content remains. A
    // caller may try several types in turn with messages that are already filled.
    EXPECT_FALSE(P::UnpackPayload(envelope, &wrongType));
    EXPECT_EQ(wrongType.uuid(), "kept");
}

TEST(MessageHelpers, ForeignPrefixIsAcceptedOnReceipt)
{
    Envelope envelope;
    envelope.mutable_payload()->set_type_url("quorvel.example/x/Quorvel.Command.Plugin.HubNotify");
    EXPECT_TRUE(P::PayloadIs<Quorvel::Command::Plugin::HubNotify>(envelope));
    envelope.mutable_payload()->set_type_url("Quorvel.Command.Plugin.HubNotify");
    EXPECT_FALSE(P::PayloadIs<Quorvel::Command::Plugin::HubNotify>(envelope));
    // Without a payload the type URL reads as empty, which has no slash and so matches no type.
    envelope.clear_payload();
    EXPECT_FALSE(P::PayloadIs<Quorvel::Command::Plugin::HubNotify>(envelope));
}

TEST(MessageHelpers, FunctionIdKeepsLow32BitsSigned)
{
    struct Case
    {
        std::int64_t iRequest;
        std::int64_t iReply;
    };
    // Only the low 32 bits survive, read as a signed number: 4294967295 has all of them set and
    // returns as -1, and 0x80000000 becomes -2147483648. Ids that differ only in higher bits fall
    // together, as 5 and 4294967301 both return 5.
    const Case cases[] = {
        {0, 0},
        {5, 5},
        {(1ll << 32) - 1, -1},
        {(1ll << 32) + 5, 5},
        {0x80000000ll, -2147483648ll},
        {0x7FFFFFFFll, 0x7FFFFFFFll},
        {-1, -1},
        {-(1ll << 32) + 3, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(P::ReplyFunctionId(P::RequestTag(c.iRequest)), c.iReply) << c.iRequest;
}

TEST(MessageHelpers, ConverToQptIsRecognisedOnlyWithSlash)
{
    Envelope envelope = P::MakeEnvelope(Quorvel::Data::Test::ConverToQPT());
    EXPECT_TRUE(P::IsConverToQPT(envelope));
    // The message has no content to write, so the type URL is the whole signal and an empty value
    // must not be taken for a missing request.
    EXPECT_TRUE(envelope.payload().value().empty());

    envelope.mutable_payload()->set_type_url("Quorvel.Data.Test.ConverToQPT");
    EXPECT_FALSE(P::IsConverToQPT(envelope));
    envelope.mutable_payload()->set_type_url("other.host/Quorvel.Data.Test.ConverToQPT");
    EXPECT_TRUE(P::IsConverToQPT(envelope));

    EXPECT_FALSE(P::IsConverToQPT(Envelope()));
    EXPECT_FALSE(P::IsConverToQPT(P::MakeEnvelope(Quorvel::Command::Plugin::HubNotify())));
}

TEST(MessageHelpers, JobNoticeRoundTripsThroughEnvelope)
{
    std::optional<Envelope> envelope = P::MakeJobNoticeEnvelope(42, -3, "/home/u/Presets/a.qpt");
    ASSERT_TRUE(envelope.has_value());
    EXPECT_FALSE(envelope->has_payload());
    // Four bytes of code plus a text field of 512. The code -3 is stored in two's complement,
    // lowest byte first, as FD FF FF FF.
    ASSERT_EQ(envelope->payload_bin().size(), 516u);
    // little-endian code, then the NUL-terminated text
    EXPECT_EQ(envelope->payload_bin().substr(0, 4), std::string("\xFD\xFF\xFF\xFF", 4));
    // The path has 21 characters, so its terminator stands at offset 25, after the four bytes of
    // code.
    EXPECT_EQ(envelope->payload_bin()[4 + 21], '\0');

    std::string wire;
    ASSERT_TRUE(envelope->SerializeToString(&wire));
    Envelope parsed;
    ASSERT_TRUE(parsed.ParseFromString(wire));
    std::optional<P::JobNotice> notice = P::JobNoticeFor(parsed, 42);
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->iCode, -3);
    EXPECT_EQ(notice->sText, "/home/u/Presets/a.qpt");

    // The notice is intact, but it belongs to function id 42, so a caller waiting for 41 gets
    // nothing.
    EXPECT_FALSE(P::JobNoticeFor(parsed, 41).has_value());
}

TEST(MessageHelpers, JobNoticeOfAnyOtherLengthIsRefused)
{
    const std::string notice = *P::EncodeJobNotice(1, "x");
    // The sizes lie just beside 516 and at twice that. Cutting to 515 or padding with zeros leaves
    // the code and the text "x" readable, so in those rows the length alone causes the refusal.
    for (std::size_t size : {0u, 4u, 515u, 517u, 1032u})
    {
        std::string bytes = notice;
        bytes.resize(size, '\0');
        EXPECT_FALSE(P::DecodeJobNotice(bytes).has_value()) << size;

        Envelope envelope;
        envelope.set_function_id(9);
        envelope.set_payload_bin(bytes);
        EXPECT_FALSE(P::JobNoticeFor(envelope, 9).has_value()) << size;
    }
    EXPECT_TRUE(P::DecodeJobNotice(notice).has_value());
}

TEST(MessageHelpers, JobNoticeTextLimits)
{
    // 511 characters and the terminator fill the 512-byte field exactly; one more character would
    // leave no room for the terminator.
    const std::string longest(511, 'a');
    std::optional<std::string> bytes = P::EncodeJobNotice(7, longest);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(P::DecodeJobNotice(*bytes)->sText, longest);
    EXPECT_EQ(P::DecodeJobNotice(*P::EncodeJobNotice(0, ""))->sText, "");

    // A longer path is refused, never cut (a cut path names another file).
    EXPECT_FALSE(P::EncodeJobNotice(7, std::string(512, 'a')).has_value());
    EXPECT_FALSE(P::MakeJobNoticeEnvelope(1, 7, std::string(600, 'a')).has_value());
    // The decoder stops at the first zero byte, so this text would come back as "a". The explicit
    // length 3 keeps the inner zero in the string.
    EXPECT_FALSE(P::EncodeJobNotice(7, std::string("a\0b", 3)).has_value());

    // Bytes after the terminator carry no meaning; a field without one is malformed.
    std::string trailing = *bytes;
    // Ends the text after three characters. The "z" placed further on lies behind the terminator
    // and must not appear in the result.
    trailing[4 + 3] = '\0';
    trailing[4 + 10] = 'z';
    EXPECT_EQ(P::DecodeJobNotice(trailing)->sText, "aaa");
    std::string unterminated(516, 'b');
    EXPECT_FALSE(P::DecodeJobNotice(unterminated).has_value());
}

TEST(MessageHelpers, HostEnvelopeParsing)
{
    Envelope sent = P::MakeEnvelope(Quorvel::Command::Plugin::EnablePresetManager(), 3, 2);
    sent.set_payload_bin(*P::EncodeJobNotice(1, "/tmp/forged"));
    std::string wire = sent.SerializeAsString();

    Envelope received;
    ASSERT_TRUE(P::ParseEnvelopeFromHost(wire.data(), static_cast<std::int64_t>(wire.size()), &received));
    EXPECT_TRUE(P::PayloadIs<Quorvel::Command::Plugin::EnablePresetManager>(received));
    EXPECT_EQ(received.function_id(), 3);
    EXPECT_EQ(received.sub_plugin_index(), 2u);
    EXPECT_TRUE(received.payload_bin().empty()) << "a host cannot forge a job notice";

    EXPECT_FALSE(P::ParseEnvelopeFromHost(nullptr, 10, &received));
    // Zero bytes would be a valid empty message for protobuf itself; the helper refuses them, as
    // it does a null pointer or a negative size.
    EXPECT_FALSE(P::ParseEnvelopeFromHost(wire.data(), 0, &received));
    EXPECT_FALSE(P::ParseEnvelopeFromHost(wire.data(), -5, &received));
    const char garbage[] = {'\x0A', '\x7F', '\x01'};  // length runs past the end
    EXPECT_FALSE(P::ParseEnvelopeFromHost(garbage, sizeof garbage, &received));
}

TEST(MessageHelpers, ReplyCarriesRequestTag)
{
    Quorvel::Command::Plugin::LoadSubplugin request;
    request.set_module_index(1);
    // The reply carries the id as it looks after passing through the 32-bit tag, so a sender that
    // used 4294967295 must expect -1. The message id stays 0 and cannot be used to pair the two.
    Envelope in = P::MakeEnvelope(request, (1ll << 32) - 1);
    Envelope reply = P::MakeEnvelope(Quorvel::Command::Plugin::HubNotify(),
                                     P::ReplyFunctionId(P::RequestTag(in.function_id())));
    EXPECT_EQ(reply.function_id(), -1);
    EXPECT_EQ(reply.message_id(), 0u);
}

} // namespace
