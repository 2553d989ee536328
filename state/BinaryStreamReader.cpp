/*
 * Holds the block in one string with a read position into it. The fixed-width reads go through
 * Take, which delivers all the bytes asked for or none, while ReadLine searches the string itself;
 * both share the failed flag. Write appends behind the position, so a block can grow between reads
 * until one fails.
 */
#include "state/BinaryStreamReader.h"

#include <cstring>

void BinaryStreamReader::Reset()
{
    m_Bytes.clear();
    m_Position = 0;
    m_bFailed = false;
}

void BinaryStreamReader::Write(const void* pData, std::size_t count)
{
    if (pData != nullptr && count > 0)
        m_Bytes.append(static_cast<const char*>(pData), count);
}

bool BinaryStreamReader::Take(unsigned char* pOut, std::size_t count)
{
    if (m_bFailed || Remaining() < count) {
        // The bytes that were there are consumed; the value is 0 whatever they held.
        m_Position = m_Bytes.size();
        m_bFailed = true;
        std::memset(pOut, 0, count);
        return false;
    }
    std::memcpy(pOut, m_Bytes.data() + m_Position, count);
    m_Position += count;
    return true;
}

int32_t BinaryStreamReader::ReadInt32(int64_t* pCounter)
{
    unsigned char b[4];
    Take(b, 4);
    if (pCounter)
        *pCounter += 4;
    // Built byte by byte, so the host's byte order does not matter: 00 00 80 3F gives 0x3F800000,
    // the bits of 1.0f.
    const uint32_t u = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return static_cast<int32_t>(u);
}

float BinaryStreamReader::ReadFloat32(int64_t* pCounter)
{
    const int32_t bits = ReadInt32(pCounter);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

int32_t BinaryStreamReader::ReadByte(int64_t* pCounter)
{
    unsigned char b = 0;
    Take(&b, 1);
    if (pCounter)
        *pCounter += 1;
    return static_cast<int32_t>(static_cast<int8_t>(b));
}

std::string BinaryStreamReader::ReadLine(int64_t* pCounter)
{
    std::string line;
    if (!m_bFailed) {
        const std::size_t newline = m_Bytes.find('\n', m_Position);
        if (newline == std::string::npos) {
            line.assign(m_Bytes, m_Position, std::string::npos);
            m_Position = m_Bytes.size();
            // A last line without a newline is delivered but still fails the reader.
            m_bFailed = true;
        } else {
            line.assign(m_Bytes, m_Position, newline - m_Position);
            m_Position = newline + 1;
        }
    }
    // Counts the newline even when there was none: "de" adds 3.
    if (pCounter)
        *pCounter += static_cast<int64_t>(line.size()) + 1;
    return line;
}

void BinaryStreamReader::PutBack(std::size_t count)
{
    m_Position -= count < m_Position ? count : m_Position;
}
