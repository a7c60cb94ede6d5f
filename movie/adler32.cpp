// SPDX-License-Identifier: MIT
#include "movie/adler32.h"

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define REELSCAN_ADLER_AVX2 1
#endif

namespace reelscan {

namespace {

constexpr uint32_t modulus = 65521;
/// The most bytes after which the two sums, starting below the modulus, still fit 32 bits.
constexpr size_t mostBeforeReducing = 5552;

uint32_t sumBytes(uint32_t s1, uint32_t s2, const uint8_t* p, size_t n) {
    while (n > 0) {
        size_t k = std::min(n, mostBeforeReducing);
        n -= k;
        for (; k >= 4; k -= 4, p += 4) {
            s1 += p[0];
            s2 += s1;
            s1 += p[1];
            s2 += s1;
            s1 += p[2];
            s2 += s1;
            s1 += p[3];
            s2 += s1;
        }
        for (; k > 0; --k) {
            s1 += *p++;
            s2 += s1;
        }
        s1 %= modulus;
        s2 %= modulus;
    }
    return s2 << 16 | s1;
}

#ifdef REELSCAN_ADLER_AVX2

__attribute__((target("avx2"))) uint64_t lanesTotal(__m256i v) {
    __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
}

/// 32 bytes a step: s1 gains their sum, s2 gains 32 x s1 before them plus the bytes weighted
/// 32 down to 1. The sums before each step are added up lane by lane and multiplied once at
/// the end of a run.
__attribute__((target("avx2"))) uint32_t sumBytesAvx2(uint32_t s1, uint32_t s2, const uint8_t* p,
                                                      size_t n) {
    // Every lane sum, and the total of each kind across lanes, stays within 32 bits for runs
    // of up to 1,000 steps; the new s2 is reduced in 64 bits.
    constexpr size_t stepsPerRun = 512;
    const __m256i weights =
        _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                         13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    while (n >= 32) {
        const size_t steps = std::min(n / 32, stepsPerRun);
        n -= 32 * steps;
        __m256i sum = zero, before = zero, weighted = zero;
        for (size_t k = 0; k < steps; ++k, p += 32) {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            before = _mm256_add_epi32(before, sum);
            sum = _mm256_add_epi32(sum, _mm256_sad_epu8(bytes, zero));
            weighted = _mm256_add_epi32(
                weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), ones));
        }
        const uint64_t total2 =
            s2 + uint64_t{32} * steps * s1 + 32 * lanesTotal(before) + lanesTotal(weighted);
        s1 = static_cast<uint32_t>((s1 + lanesTotal(sum)) % modulus);
        s2 = static_cast<uint32_t>(total2 % modulus);
    }
    return sumBytes(s1, s2, p, n);
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

#endif

}  // namespace

uint32_t adler32(uint32_t adler, const uint8_t* bytes, size_t n) {
    const uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
#ifdef REELSCAN_ADLER_AVX2
    if (n >= 64 && haveAvx2()) return sumBytesAvx2(s1, s2, bytes, n);
#endif
    return sumBytes(s1, s2, bytes, n);
}

}  // namespace reelscan
