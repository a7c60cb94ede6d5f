// SPDX-License-Identifier: MIT
// The checksum that ends a zlib stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace reelscan {

/// The Adler-32 checksum `adler` continued over `bytes[0..n)`; start with 1. Where the
/// processor has AVX2 it sums 32 bytes a step, which keeps the checksum a small part of
/// inflating (zlib's own sums a byte a step).
uint32_t adler32(uint32_t adler, const uint8_t* bytes, size_t n);

}  // namespace reelscan
