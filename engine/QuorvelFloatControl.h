#pragma once

#include <cstdint>

// Flush-to-zero and denormals-are-zero (MXCSR bits 0x8040) for the whole of a
// block or control step; the previous register is always restored so the host
// thread keeps its own setting.
uint32_t SetDenormalFlush();
void RestoreFloatControl(uint32_t uSaved);

class ScopedDenormalFlush
{
public:
    ScopedDenormalFlush() : m_uSaved(SetDenormalFlush()) {}
    ~ScopedDenormalFlush() { RestoreFloatControl(m_uSaved); }
    ScopedDenormalFlush(const ScopedDenormalFlush&) = delete;
    ScopedDenormalFlush& operator=(const ScopedDenormalFlush&) = delete;

private:
    uint32_t m_uSaved;
};
