#pragma once

// Table lookups of eight lanes that each read two neighbouring entries, for
// the kernels built for AVX2.

#include <cstdint>

#include <immintrin.h>

namespace circuit
{

// Lane j of first and second: p[index[j]] and p[index[j] + 1]. Each lane's two
// entries are read in one 8-byte load (two gathers are slower on the
// processors we run on) and the pairs split into the two vectors.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline void LoadNeighbourPairs8(const float* p, __m256i index,
                                                                          __m256& first, __m256& second)
{
    typedef int32_t Int8 __attribute__((vector_size(32)));
    const Int8 at = reinterpret_cast<Int8>(index);
    __m128 pair[8];
    for (int j = 0; j < 8; ++j)
        pair[j] = _mm_castsi128_ps(_mm_loadu_si64(p + at[j]));
    const __m256 r0 = _mm256_set_m128(_mm_movelh_ps(pair[4], pair[5]), _mm_movelh_ps(pair[0], pair[1]));
    const __m256 r1 = _mm256_set_m128(_mm_movelh_ps(pair[6], pair[7]), _mm_movelh_ps(pair[2], pair[3]));
    first = _mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 0, 2, 0));
    second = _mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 1, 3, 1));
}

} // namespace circuit
