/*
 * Builds, recognises and takes apart hub envelopes. Typed messages travel packed in the payload
 * and are matched by the name at the end of their type URL, while job notices travel as a fixed
 * block of bytes in payload_bin. MakeJobNoticeEnvelope and JobNoticeFor are the two ends of the
 * notice path, with EncodeJobNotice and DecodeJobNotice doing the byte work. Failures come back as
 * false or nullopt.
 */
#include "protocol/src/MessageHelpers.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "Quorvel.Data.Test.pb.h"

namespace Quorvel::Protocol {

bool TypeUrlNames(std::string_view typeUrl, std::string_view fullName)
{
    // The URL must be longer than the name to have room for the slash, which also keeps the index
    // below from going under zero. "x/A.B" matches "A.B" with nameStart 2, while "x/CA.B" does
    // not, as the character before the name is a C.
    if (fullName.empty() || typeUrl.size() <= fullName.size())
        return false;
    const std::size_t nameStart = typeUrl.size() - fullName.size();
    return typeUrl[nameStart - 1] == '/' && typeUrl.substr(nameStart) == fullName;
}

bool PayloadIs(const Envelope& envelope, std::string_view fullName)
{
    return envelope.has_payload() && TypeUrlNames(envelope.payload().type_url(), fullName);
}

bool UnpackPayload(const Envelope& envelope, google::protobuf::Message* out)
{
    if (out == nullptr || !PayloadIs(envelope, out->GetDescriptor()->full_name()))
        return false;
    return out->ParseFromString(envelope.payload().value());
}

Envelope MakeEnvelope(const google::protobuf::Message& payload, std::int64_t functionId,
                      std::uint32_t subPluginIndex)
{
    Envelope envelope;
    envelope.mutable_payload()->PackFrom(payload);
    envelope.set_function_id(functionId);
    envelope.set_sub_plugin_index(subPluginIndex);
    return envelope;
}

bool ParseEnvelopeFromHost(const void* data, std::int64_t size, Envelope* out)
{
    // ParseFromArray takes an int, so a larger size has to be refused before the cast narrows it.
    if (out == nullptr || data == nullptr || size <= 0 || size > std::numeric_limits<int>::max())
        return false;
    if (!out->ParseFromArray(data, static_cast<int>(size)))
        return false;
    out->clear_payload_bin();
    return true;
}

std::int32_t RequestTag(std::int64_t functionId)
{
    // The id 4294967301 (2^32 + 5) gives tag 5, and 4294967295 gives -1. The upper half is lost,
    // so ReplyFunctionId restores the original id only when that fits a signed 32-bit number.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(functionId)));
}

std::int64_t ReplyFunctionId(std::int32_t tag)
{
    return static_cast<std::int64_t>(tag);
}

bool IsConverToQPT(const Envelope& envelope)
{
    return PayloadIs<::Quorvel::Data::Test::ConverToQPT>(envelope);
}

std::optional<std::string> EncodeJobNotice(std::int32_t code, std::string_view text)
{
    // A NUL inside the text would make DecodeJobNotice end the text there, so it is refused along
    // with texts that leave no room for the terminator.
    if (text.size() > kJobNoticeMaxText || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string bytes(kJobNoticeSize, '\0');
    const auto uCode = static_cast<std::uint32_t>(code);
    // Shifting fixes the byte order whatever the machine's own is: code 258 becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>((uCode >> (8 * i)) & 0xFFu);
    // The buffer starts out zeroed, so the terminator and the padding are already in place behind
    // the text.
    std::memcpy(bytes.data() + 4, text.data(), text.size());
    return bytes;
}

std::optional<JobNotice> DecodeJobNotice(std::string_view bytes)
{
    if (bytes.size() != kJobNoticeSize)
        return std::nullopt;
    const std::string_view field = bytes.substr(4, kJobNoticeTextField);
    // The text ends at the first NUL; bytes behind it in the field are ignored.
    const std::size_t end = field.find('\0');
    if (end == std::string_view::npos)
        return std::nullopt;
    std::uint32_t uCode = 0;
    // The step through unsigned char matters: a plain char of FE may be negative and would fill
    // the higher bits with ones when widened.
    for (int i = 0; i < 4; ++i)
        uCode |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)])) << (8 * i);
    JobNotice notice;
    notice.iCode = static_cast<std::int32_t>(uCode);
    notice.sText.assign(field.substr(0, end));
    return notice;
}

std::optional<JobNotice> JobNoticeFor(const Envelope& envelope, std::int64_t registrationId)
{
    if (envelope.function_id() != registrationId)
        return std::nullopt;
    return DecodeJobNotice(envelope.payload_bin());
}

std::optional<Envelope> MakeJobNoticeEnvelope(std::int64_t registrationId, std::int32_t code,
                                              std::string_view text)
{
    std::optional<std::string> bytes = EncodeJobNotice(code, text);
    if (!bytes)
        return std::nullopt;
    Envelope envelope;
    envelope.set_function_id(registrationId);
    // The payload stays unset, so PayloadIs is false for a notice envelope and the two kinds
    // cannot be mixed up.
    envelope.set_payload_bin(std::move(*bytes));
    return envelope;
}

} // namespace Quorvel::Protocol
