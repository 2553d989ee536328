/*
 * Sets the calling thread's SSE flush bits and hands back the earlier register value for
 * restoring.
 */
#include "engine/QuorvelFloatControl.h"

#include <xmmintrin.h>

namespace
{
constexpr uint32_t kFlushToZeroAndDenormalsAreZero = 0x8040;
}

uint32_t SetDenormalFlush()
{
    const uint32_t uSaved = _mm_getcsr();
    _mm_setcsr(uSaved | kFlushToZeroAndDenormalsAreZero);
    return uSaved;
}

void RestoreFloatControl(uint32_t uSaved)
{
    _mm_setcsr(uSaved);
}
