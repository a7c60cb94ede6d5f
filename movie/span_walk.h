// SPDX-License-Identifier: MIT
// The reader's walks: shortcuts that take many small records in one go (the action scanner,
// the sprite run, the edge skipper) see the loaded bytes only through these, so that the
// reader, not the shortcut, counts the bytes they look at.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "movie/movie_reader.h"

namespace reelscan {

/// A walk over the loaded bytes, from the reader's cursor on. Bytes are looked at only where
/// they fit: inside the data and the work bound, so that fetching them would give these bytes
/// and count each once. Every byte taken is counted; bytes stepped over are not looked at. The
/// walk ends by handing back to the reader once (commit): the cursor moves to where the walk
/// stands and what it took is counted. Where a record does not fit, the walk hands back before
/// it and the reader goes on byte by byte. On reference paths nothing fits.
class SpanWalk {
public:
    explicit SpanWalk(MovieReader& reader)
        : reader(reader),
          data(reader.bytes),
          length(reader.reference ? 0 : reader.length),
          countable(reader.lookBound - std::min(reader.looked, reader.lookBound)),
          at(reader.position) {}

    /// Whether the `n` bytes from where the walk stands lie inside the data and may still be
    /// counted: the one check of a record, before any of it is taken. (Records are short, and
    /// offsets and counts lie far below 2^63: the sums do not wrap.)
    bool fits(uint32_t n) const { return at + n <= length && counted + n <= countable; }
    /// Those `n` bytes when they fit, without taking them: to choose what to take, or to load
    /// a record whose header tells how much of it to take. Null when they do not fit.
    const uint8_t* peek(uint32_t n) const { return fits(n) ? data + at : nullptr; }

    // Within a record found to fit, its bytes are taken without further checks.

    /// Takes the `n` bytes from where the walk stands, counts them and returns them.
    const uint8_t* take(uint32_t n) {
        const uint8_t* run = data + at;
        at += n;
        counted += n;
        return run;
    }
    /// The string from where the walk stands when its zero byte lies before offset `before`:
    /// taken and counted with its zero. None, with nothing taken, when there is no zero byte
    /// before it.
    std::optional<std::string_view> takeString(uint64_t before) {
        const uint64_t n = zeroOffset(before);
        if (at + n == before) return std::nullopt;
        const std::string_view s(reinterpret_cast<const char*>(data + at), static_cast<size_t>(n));
        at += n + 1;
        counted += n + 1;
        return s;
    }
    /// Steps over `n` bytes without looking at them.
    void skip(uint32_t n) { at += n; }

    /// Where the walk stands, as an offset in the movie; moveTo goes on at another, before or
    /// after it, inside the data or not.
    uint64_t offset() const { return at; }
    void moveTo(uint64_t offset) { at = offset; }
    /// Hands back to the reader: its cursor moves to where the walk stands, dropping the bit
    /// state, and the bytes taken are counted. The walk takes nothing more.
    void commit() {
        reader.charge(counted);
        reader.seek(at);
        counted = 0;
        countable = 0;
    }

private:
    /// The distance from where the walk stands to the first zero byte before `end` (which
    /// lies neither before the walk nor past the data), or to `end` when there is none. Every
    /// byte of the data may be loaded, though only what is taken counts: blocks of sixteen are
    /// tested in place, the last bytes through the library search.
    uint64_t zeroOffset(uint64_t end) const {
        uint64_t from = at;
#ifdef __SSE2__
        // Blocks start before `end` and lie inside the data.
        const uint64_t blocks = std::min(end, length >= 16 ? length - 15 : 0);
        for (; from < blocks; from += 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
            if (const int zeros = _mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_setzero_si128()))) {
                return std::min(from + std::countr_zero(static_cast<unsigned>(zeros)), end) - at;
            }
        }
        if (from >= end) return end - at;
#endif
        const void* zero = std::memchr(data + from, 0, end - from);
        return (zero ? static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - data) : end) - at;
    }

    MovieReader& reader;
    const uint8_t* const data;
    const uint64_t length;  // of the data; 0 on reference paths
    uint64_t countable;     // bytes that may be counted
    uint64_t at;            // where the walk stands
    uint64_t counted = 0;   // bytes taken
};

/// A walk over the bit stream where it stands, for walks that measure bit-packed records
/// rather than decode them: the bits the reader still holds, then those of the loaded bytes
/// from its cursor on. Windows of 64 bits are loaded 8 whole bytes at a time, never past the
/// data; bits may be taken only where their bytes lie inside the data and the work bound. The
/// walk hands back once (commit): the bits taken are consumed as readBits would consume them,
/// and the bytes they came from are counted. On reference paths, or with fewer than 8 bytes of
/// data ahead, the walk is closed: nothing can be loaded or taken.
class BitWalk {
public:
    explicit BitWalk(MovieReader& reader) : reader(reader) {
        if (reader.reference || reader.position >= reader.length ||
            reader.length - reader.position < 8) {
            return;
        }
        bytes = reader.bytes + reader.position;
        loadBits = 8 * (reader.length - reader.position - 7);
        headBits = static_cast<uint32_t>(reader.bitsLeft);
        head = reader.bitBuffer;
        const uint64_t countable = reader.lookBound - std::min(reader.looked, reader.lookBound);
        takeable = headBits + 8 * std::min(reader.length - reader.position, countable);
    }

    bool open() const { return bytes != nullptr; }
    /// How many bits the reader holds: they come first in the stream.
    uint32_t bufferedBits() const { return headBits; }
    /// The first 64 bits of the stream, most significant first: the bits the reader holds,
    /// then the bytes. Only on an open walk.
    uint64_t first() const {
        const uint64_t word = loadBigEndian64(bytes);
        return headBits == 0 ? word : head << (64 - headBits) | word >> headBits;
    }
    /// How many bits of the stream may be taken.
    uint64_t bitsTakeable() const { return takeable; }
    /// A window can be loaded at each bit of the bytes (counted after the bits the reader
    /// holds) below this one: its 8 bytes lie inside the data.
    uint64_t loadableBits() const { return loadBits; }
    /// The 64 bits from bit `bit` of the bytes on, most significant first, for `bit` below
    /// loadableBits(); the first 64 - (bit mod 8) of them are the stream's.
    uint64_t window(uint64_t bit) const { return loadBigEndian64(bytes + (bit >> 3)) << (bit & 7); }
    /// Hands back, taking the first `bits` bits of the stream (at most bitsTakeable()).
    void commit(uint64_t bits) {
        if (bits > 0) reader.consumeBits(bits);
    }

private:
    MovieReader& reader;
    const uint8_t* bytes = nullptr;
    uint64_t loadBits = 0;  // the bits in the bytes a window may start at
    uint32_t headBits = 0;
    uint64_t head = 0;
    uint64_t takeable = 0;
};

}  // namespace reelscan
