#pragma once
// Text helpers behind the platform operations: Unicode normalisation, strict
// UTF-8 <-> UCS-4 conversion and Base64. None of them throws on bad input.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// NFC of UTF-8 text; the text unchanged when it is not valid UTF-8.
std::string QuorvelNormalizeNFC(const std::string& text);

// Code points of valid UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF); nothing when the text is not valid.
std::optional<std::u32string> QuorvelUtf8ToUcs4(const std::string& text);
std::string QuorvelUcs4ToUtf8(const std::u32string& text);

// Standard Base64 (RFC 4648), one line, "=" padding.
std::string QuorvelBase64Encode(const std::vector<uint8_t>& bytes);
// Empty when the text is not valid padded Base64.
std::vector<uint8_t> QuorvelBase64Decode(const std::string& text);
