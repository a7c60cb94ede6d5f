// SPDX-License-Identifier: MIT
// Inflating a compressed body with exactly the outcome of zlib's one-shot uncompress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "movie/untouched_memory.h"

namespace reelscan {

/// The most bytes a zlib stream of `n` bytes can inflate to. Every code is at least one bit
/// long, so the longest match (258 bytes) costs at least two bits: 1032 bytes per byte.
constexpr uint64_t maxInflated(uint64_t n) { return 1032 * n; }

/// Which inflater runs; the outcome is the same either way.
enum class InflatePath {
    Fastest,   // the decoder of our own, with zlib's verdicts built in
    ZlibOnly,  // zlib's inflate: the reference
};

/// Areas that grow with what arrives grow by what they hold, within these bounds: few steps
/// for a large area, and never more than one step of room beyond what arrived.
inline constexpr uint64_t areaStepMin = uint64_t{64} << 10;
inline constexpr uint64_t areaStepMax = uint64_t{32} << 20;
uint64_t areaStep(uint64_t filled);

/// The outcome of zlib's uncompress(dst, &count, src, n) for a destination of `capacity`
/// bytes: the count it reports as produced, or none when it does not succeed (or the memory
/// for the result cannot be had). The inflated bytes land in `out` from `offset` on; `out`
/// grows in steps with what the stream produces, never beyond what a stream of `n` bytes can
/// produce, and ends holding `offset` plus the count.
std::optional<uint64_t> inflateBody(const uint8_t* src, uint64_t n, uint64_t capacity,
                                    GrowingArea& out, uint64_t offset,
                                    InflatePath path = InflatePath::Fastest);

/// What the decoder of our own makes of raw deflate data (no zlib header or checksum): the
/// count produced into `out` as inflateBody produces it, or none. The differential fuzz
/// target builds streams whose checksum is this decoder's own, so that a stream it accepts
/// and zlib refuses shows.
std::optional<uint64_t> inflateDeflateData(const uint8_t* src, uint64_t n, uint64_t capacity,
                                           GrowingArea& out, uint64_t offset);

}  // namespace reelscan
