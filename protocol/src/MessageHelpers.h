#pragma once

// Helpers around the hub envelope Quorvel.Interface.Hub.Message: building,
// parsing, recognising packed payloads by full type name, the function_id
// pairing of requests and replies, and the preset manager's fixed-size job
// notice carried in payload_bin.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <google/protobuf/message.h>

#include "Quorvel.Interface.Hub.pb.h"

namespace Quorvel::Protocol {

using Envelope = ::Quorvel::Interface::Hub::Message;

// True when `typeUrl` names `fullName`: the URL is longer than the name, ends
// with it, and a "/" stands directly before it. Any prefix is accepted.
bool TypeUrlNames(std::string_view typeUrl, std::string_view fullName);

// True when the envelope carries a payload packed as `fullName`.
bool PayloadIs(const Envelope& envelope, std::string_view fullName);

template <class T>
bool PayloadIs(const Envelope& envelope)
{
    return PayloadIs(envelope, T::descriptor()->full_name());
}

// Matches the payload's type with `out`'s and parses its value into `out`.
// False when the type differs (out untouched) or the value does not parse
// (out holds whatever the parse left).
bool UnpackPayload(const Envelope& envelope, google::protobuf::Message* out);

// A fresh envelope as the module builds it: message_id 0, the payload packed
// with the library's default type-URL prefix.
Envelope MakeEnvelope(const google::protobuf::Message& payload, std::int64_t functionId = 0,
                      std::uint32_t subPluginIndex = 0);

// Parses envelope bytes as they arrive from the host. False for a null
// pointer, a size that is not positive, or bytes that do not parse.
// payload_bin is cleared: job notices are made only inside the process, and a
// host must not be able to forge one.
bool ParseEnvelopeFromHost(const void* data, std::int64_t size, Envelope* out);

// The low 32 bits of a request's function_id, read as a signed number.
std::int32_t RequestTag(std::int64_t functionId);

// function_id of a reply to a request tagged `tag` (sign-extended).
std::int64_t ReplyFunctionId(std::int32_t tag);

// Envelopes from the test tool asking for a preset conversion; the effect
// accepts and drops them without posting them.
bool IsConverToQPT(const Envelope& envelope);

// Preset-manager job notice: a little-endian int32 code followed by a 512-byte
// field holding a NUL-terminated text of at most 511 bytes.
inline constexpr std::size_t kJobNoticeSize = 516;
inline constexpr std::size_t kJobNoticeTextField = 512;
inline constexpr std::size_t kJobNoticeMaxText = kJobNoticeTextField - 1;

struct JobNotice
{
    std::int32_t iCode = 0;
    std::string sText;
};

// The 516 bytes of a notice. Refuses (nullopt) a text longer than 511 bytes
// or one holding a NUL byte, rather than cutting a path short.
std::optional<std::string> EncodeJobNotice(std::int32_t code, std::string_view text);

// Reads a notice; nullopt unless `bytes` is exactly 516 bytes long and its text
// field holds a terminator.
std::optional<JobNotice> DecodeJobNotice(std::string_view bytes);

// An envelope addressed to the hub handler registered as `registrationId`
// that carries a notice (function_id equal, payload_bin a valid notice).
std::optional<JobNotice> JobNoticeFor(const Envelope& envelope, std::int64_t registrationId);

// Envelope carrying a notice for the handler registered as `registrationId`;
// nullopt when the notice is refused.
std::optional<Envelope> MakeJobNoticeEnvelope(std::int64_t registrationId, std::int32_t code,
                                              std::string_view text);

} // namespace Quorvel::Protocol
