#pragma once
// Reads a block of bytes front to back as little-endian int32, float32, single
// bytes and newline-terminated lines. The caller keeps a byte counter that
// every read advances by the width it stands for, whether or not the bytes
// were there; the caller compares it with the length it wrote.
//
// A read past the end delivers 0 (an empty line) and leaves the reader failed:
// every later read delivers nothing until Reset. One thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>

class BinaryStreamReader {
public:
    BinaryStreamReader() = default;

    // Empties the block and clears the failed state.
    void Reset();
    // Appends bytes at the end of the block.
    void Write(const void* pData, std::size_t count);

    int32_t ReadInt32(int64_t* pCounter);
    float ReadFloat32(int64_t* pCounter);
    // The byte as a signed 8-bit value.
    int32_t ReadByte(int64_t* pCounter);
    // The bytes up to the next 0x0A, which is consumed and not kept (a 0x0D
    // before it stays); at the end of the block, what was left.
    std::string ReadLine(int64_t* pCounter);

    // Moves the read position back by `count` bytes (not before the start);
    // a failed reader stays failed.
    void PutBack(std::size_t count);

    bool Failed() const { return m_bFailed; }
    std::size_t Remaining() const { return m_Bytes.size() - m_Position; }

private:
    bool Take(unsigned char* pOut, std::size_t count);

    std::string m_Bytes;
    std::size_t m_Position = 0;
    bool m_bFailed = false;
};
