/*
 * Converts text between the forms the platform operations need: canonical Unicode, code points and
 * Base64. The two UTF-8 converters treat bad input differently: decoding refuses the whole text at
 * the first faulty sequence, while encoding replaces a faulty code point and goes on. Base64 is
 * hand-written around one alphabet, with Base64Value as the inverse of the table. The functions
 * share no mutable state, so they can be called in any order.
 */
#include "platform/QuorvelText.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

std::string QuorvelNormalizeNFC(const std::string& text) {
  if (text.empty()) return text;
  utf8proc_uint8_t* out = nullptr;
  // The length is passed explicitly and no NUL-terminated option is set, so NUL bytes inside the
  // text do not cut it short.
  const utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                          static_cast<utf8proc_ssize_t>(text.size()), &out,
                                          static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  // A negative count is utf8proc's error code, for example for invalid UTF-8. The caller then gets
  // its own bytes back.
  if (n < 0 || out == nullptr) {
    std::free(out);
    return text;
  }
  // utf8proc allocates the result with malloc, so it must go back through free. The owner also
  // releases it when building the string throws.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
  return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
}

std::optional<std::u32string> QuorvelUtf8ToUcs4(const std::string& text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char lead = p[i];
    char32_t cp;
    size_t len;
    // The smallest code point that needs this sequence length, used below to refuse overlong
    // forms.
    char32_t minimum;
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      cp = lead & 0x1F, len = 2, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      cp = lead & 0x0F, len = 3, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      cp = lead & 0x07, len = 4, minimum = 0x10000;
    } else {
      return std::nullopt;
    }
    // Checked before any continuation byte is read. Since i < n, the subtraction cannot wrap.
    if (n - i < len) return std::nullopt;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return std::nullopt;
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
      // 0xE9.
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // C0 80 decodes to 0, below the minimum of 0x80 for two bytes, and is refused as overlong.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string QuorvelUcs4ToUtf8(const std::u32string& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    // One test covers surrogates and values above U+10FFFF. The replacement, U+FFFD, then takes
    // the three-byte branch.
    if (cp >= 0xD800 && (cp <= 0xDFFF || cp > 0x10FFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

namespace {
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string QuorvelBase64Encode(const std::vector<uint8_t>& bytes) {
  std::string out;
  // Each started group of three bytes gives four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(kBase64Alphabet[(v >> 6) & 63]);
    out.push_back(kBase64Alphabet[v & 63]);
  }
  const size_t rest = bytes.size() - i;
  // One or two bytes are left, padded with zero bits. The single byte 0x4D gives the indices 19
  // and 16, hence "TQ==".
  if (rest > 0) {
    uint32_t v = uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= uint32_t{bytes[i + 1]} << 8;
    out.push_back(kBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::vector<uint8_t> QuorvelBase64Decode(const std::string& text) {
  std::vector<uint8_t> out;
  // An empty text passes this test and also returns an empty vector, so the result alone does not
  // tell it from invalid input.
  if (text.size() % 4 != 0) return {};
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only as the third or fourth character of the last group. Anywhere else "="
      // reaches Base64Value, which returns -1, and the text is refused.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return {};  // data after "="
      v[k] = Base64Value(c);
      if (v[k] < 0) return {};
    }
    const uint32_t word = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out.push_back(static_cast<uint8_t>(word >> 16));
    // Each "=" stands for one byte less: "TQ==" has a padding of 2 and gives only 0x4D.
    if (padding < 2) out.push_back(static_cast<uint8_t>(word >> 8));
    if (padding < 1) out.push_back(static_cast<uint8_t>(word));
  }
  return out;
}
