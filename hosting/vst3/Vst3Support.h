#pragma once
// Class-ID operations, UTF-16 text and an in-memory stream for the VST 3 host.

#include <atomic>
#include <string>
#include <vector>

#include "hosting/vst3/Vst3Abi.h"

namespace Vst3 {

bool UidEquals(const char* a, const char* b);
inline bool UidEquals(const char* a, const Uid& b) { return UidEquals(a, b.bytes); }
// False for the all-zero ID.
bool UidIsValid(const char* uid);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": 38 characters, the bytes in order.
std::string UidRegistryText(const char* uid);

// UTF-16 up to its terminator (at most `maxUnits` units) to UTF-8; an unpaired
// surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const TChar* text, size_t maxUnits = static_cast<size_t>(-1));
std::u16string Utf8ToUtf16(const std::string& text);
// Copies the text into a String128 with its terminator, cut at 127 units.
void CopyToString128(const std::u16string& text, String128 target);

// The map type of a VST 3 class from its sub-category list ("Fx|EQ" and so
// on): what follows the first three characters decides; anything unknown is
// a compressor (6).
int32 MapTypeFromSubCategories(const std::string& subCategories);

// A growable byte stream the host hands to a plug-in's setState/getState.
// Owned by its creator: release never deletes it.
class MemoryStream : public IBStream
{
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<char> bytes) : m_Bytes(std::move(bytes)) {}

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return ++m_iReferences; }
    uint32 release() override { return --m_iReferences; }
    tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult seek(int64 pos, int32 mode, int64* result) override;
    tresult tell(int64* pos) override;

    const std::vector<char>& Bytes() const { return m_Bytes; }

private:
    std::atomic<uint32> m_iReferences{1};
    std::vector<char> m_Bytes;
    int64 m_iPosition = 0;
};

}  // namespace Vst3
