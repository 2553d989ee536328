/*
 * Provides the small conversions the host needs around plug-in calls, and the stream through which
 * state passes. Text goes between the UTF-16 of the interfaces and UTF-8 by way of single code
 * points, and damaged input yields replacement characters instead of an error. MemoryStream keeps
 * one position that read, write and seek share, so whoever writes a state has to seek back before
 * reading it.
 */
#include "hosting/vst3/Vst3Support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Vst3 {

// Compares all 16 bytes; a string comparison would stop at the first zero byte.
bool UidEquals(const char* a, const char* b) { return std::memcmp(a, b, 16) == 0; }

bool UidIsValid(const char* uid)
{
    return std::any_of(uid, uid + 16, [](char c) { return c != 0; });
}

std::string UidRegistryText(const char* uid)
{
    // 32 hex digits, 4 dashes and 2 braces make 38 characters, plus the terminator.
    char text[39];
    // Read as unsigned, since a negative char would be widened and print as more than two digits.
    const auto* b = reinterpret_cast<const unsigned char*>(uid);
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

namespace {

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC becomes E2 82 AC: the top 4 bits go into the first byte, then two groups of 6.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string Utf16ToUtf8(const TChar* text, size_t maxUnits)
{
    std::string out;
    if (text == nullptr)
        return out;
    // The limit is tested before the unit is read, so an array filled to its end without a
    // terminator is not overrun.
    for (size_t i = 0; i < maxUnits && text[i] != 0; ++i) {
        const char32_t unit = text[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < maxUnits && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // D83C DFB5 gives 0x10000 + 0xF000 + 0x3B5 = 0x1F3B5. The extra step below skips the
            // second half.
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::u16string Utf8ToUtf16(const std::string& text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Stands unless a branch below matches. A stray continuation byte, or a sequence cut off
        // by the end of the text, therefore gives one U+FFFD per byte, and the loop always
        // advances.
        char32_t code = 0xFFFD;
        size_t length = 1;
        if (c < 0x80) {
            code = c;
        } else if ((c >> 5) == 0x6 && i + 1 < text.size()) {
            // C3 A9 gives (3 << 6) | 0x29 = 0xE9.
            code = ((c & 0x1F) << 6) | (text[i + 1] & 0x3F);
            length = 2;
        } else if ((c >> 4) == 0xE && i + 2 < text.size()) {
            code = ((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
            length = 3;
        } else if ((c >> 3) == 0x1E && i + 3 < text.size()) {
            code = ((c & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6) |
                   (text[i + 3] & 0x3F);
            length = 4;
        }
        if (code >= 0x10000) {
            // 0x1F3B5 leaves 0xF3B5, whose upper bits 0x3C and lower ten bits 0x3B5 become D83C
            // DFB5.
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
        i += length;
    }
    return out;
}

void CopyToString128(const std::u16string& text, String128 target)
{
    const size_t n = std::min<size_t>(text.size(), 127);
    std::copy_n(text.data(), n, target);
    target[n] = 0;
}

int32 MapTypeFromSubCategories(const std::string& subCategories)
{
    // substr throws when the start lies beyond the end. A text of exactly three characters passes
    // and leaves an empty rest, which is a 6 too.
    if (subCategories.size() < 3)
        return 6;
    const std::string rest = subCategories.substr(3);
    // The whole rest has to match, so "Fx|EQ|Stereo" is a 6 and not a 5.
    if (rest == "Distortion")
        return 7;
    if (rest == "EQ")
        return 5;
    if (rest == "Filter")
        return 2;
    return 6;
}

tresult MemoryStream::queryInterface(const TUID iid, void** obj)
{
    if (UidEquals(iid, kIBStreamIid) || UidEquals(iid, kFUnknownIid)) {
        // The caller gets its own reference, to be given back with release.
        addRef();
        *obj = static_cast<IBStream*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
    // The position may lie beyond the end after a seek; it then counts as nothing available, which
    // also keeps the clamp's bounds in order. A short or empty read is still kResultOk, and only
    // the count tells.
    const int64 available = std::max<int64>(0, static_cast<int64>(m_Bytes.size()) - m_iPosition);
    const int64 n = std::clamp<int64>(numBytes, 0, available);
    if (n > 0)
        std::memcpy(buffer, m_Bytes.data() + m_iPosition, static_cast<size_t>(n));
    m_iPosition += n;
    if (numBytesRead != nullptr)
        *numBytesRead = static_cast<int32>(n);
    return kResultOk;
}

tresult MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytes < 0 || (numBytes > 0 && buffer == nullptr))
        return kInvalidArgument;
    const size_t end = static_cast<size_t>(m_iPosition) + static_cast<size_t>(numBytes);
    // Only grows: writing inside the data overwrites in place and keeps what follows. Any gap left
    // by a seek beyond the end is filled with zeros.
    if (end > m_Bytes.size())
        m_Bytes.resize(end);
    if (numBytes > 0)
        std::memcpy(m_Bytes.data() + m_iPosition, buffer, static_cast<size_t>(numBytes));
    m_iPosition = static_cast<int64>(end);
    if (numBytesWritten != nullptr)
        *numBytesWritten = numBytes;
    return kResultOk;
}

tresult MemoryStream::seek(int64 pos, int32 mode, int64* result)
{
    int64 target = pos;
    if (mode == kIBSeekCur)
        target = m_iPosition + pos;
    else if (mode == kIBSeekEnd)
        target = static_cast<int64>(m_Bytes.size()) + pos;
    else if (mode != kIBSeekSet)
        return kInvalidArgument;
    // A target before the start is refused and the position stays; one beyond the end is accepted.
    if (target < 0)
        return kResultFalse;
    m_iPosition = target;
    if (result != nullptr)
        *result = m_iPosition;
    return kResultOk;
}

tresult MemoryStream::tell(int64* pos)
{
    if (pos == nullptr)
        return kInvalidArgument;
    *pos = m_iPosition;
    return kResultOk;
}

}  // namespace Vst3
