// SPDX-License-Identifier: MIT
// MovieReader: the one cursor over a loaded movie, and the two promises that make reading safe.
//
// 1. Every byte past the loaded data reads as 0. Positions may lie anywhere past the end; the
//    data behaves as if followed by an endless run of zero bytes, so every structure ends in
//    its ordinary way (a tag header read there is a TagEnd). Nothing beyond the loaded data is
//    ever touched.
// 2. Every byte looked at counts against the work bound. The walk can revisit bytes (a sprite
//    whose length stops short of its content, a handler that reads on past its tag), so once
//    the count reaches 8 x (loaded length) + 1 MiB, every further byte reads as 0, exactly as
//    past the end of the data. Skips and cursor moves look at nothing and cost nothing.
//
// Integers are little-endian; bit fields are read most significant bit first. Every
// byte-level read, skip and cursor move discards the partly read byte of the bit reader.
//
// Fast paths. Readers take whole runs of bytes in one step when every byte of the run lies
// inside the data and the work bound (`takeBytes`, `peekBytes`); otherwise they fall back to
// fetching byte by byte through the single checked accessor. Shortcuts that take many small
// records at once walk the bytes through the reader's own walks (span_walk.h), which count
// what they take. With `useReferencePaths(true)` every shortcut is off, here and in the code
// that uses these primitives; output and accounting are the same either way, and tests hold
// the shortcuts to this reference.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace reelscan {

/// The 8 bytes at `p` as one big-endian number: the first byte in the top bits, as bit fields
/// are read. (The compiler's own byte-order macros, since installed headers stay within
/// C++17.)
inline uint64_t loadBigEndian64(const uint8_t* p) {
    static_assert(
        __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ || __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__,
        "bytes are put in reading order for a little- or big-endian host only");
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) word = __builtin_bswap64(word);
    return word;
}

struct Rect {
    int32_t xMin = 0, xMax = 0, yMin = 0, yMax = 0;
};

/// A record header as it lies in six bytes at `p` (the long form's length, if any, among them).
struct RecordHeader {
    uint16_t code;
    uint64_t bodyLength;
    uint32_t headerLength;
};
inline RecordHeader decodeRecordHeader(const uint8_t* p) {
    const auto word = static_cast<uint16_t>(p[0] | p[1] << 8);
    if ((word & 0x3F) != 63) return {static_cast<uint16_t>(word >> 6), uint64_t{word & 0x3Fu}, 2};
    const uint64_t bodyLength =
        uint32_t{p[2]} | uint32_t{p[3]} << 8 | uint32_t{p[4]} << 16 | uint32_t{p[5]} << 24;
    return {static_cast<uint16_t>(word >> 6), bodyLength, 6};
}

class MovieReader {
public:
    MovieReader() = default;

    /// Starts reading `loaded` bytes at `data` (which must outlive the reading) from offset 0,
    /// with a fresh work bound and no bits buffered. `version` decides the event-flag width.
    void attach(const uint8_t* data, uint64_t loaded, uint16_t version) {
        bytes = data;
        length = loaded;
        movieVersion = version;
        position = 0;
        tagEnd = 0;
        discardBits();
        looked = 0;
        lookBound = 8 * loaded + (uint64_t{1} << 20);
    }
    /// Forgets the data: everything reads as 0 until the next attach. The work-bound counter
    /// and limit stay, so what a finished conversion looked at can still be inspected.
    void detach() {
        bytes = nullptr;
        length = 0;
        movieVersion = 0;
        position = 0;
        discardBits();
    }

    /// With `on`, every read takes the byte-by-byte path through the single checked accessor,
    /// and the shortcuts built on the primitives below and on the walks find nothing to take.
    void useReferencePaths(bool on) { reference = on; }

    // ---- readers ---------------------------------------------------------------------------
    void skip(uint64_t n) {
        discardBits();
        position += n;
    }
    /// Moves the cursor to `offset` (which may lie past the data), dropping the bit state.
    void seek(uint64_t offset) {
        discardBits();
        position = offset;
    }
    uint8_t readU8() {
        discardBits();
        return fetchByte();
    }
    uint16_t readU16() {
        if (const uint8_t* p = takeBytes(2)) return static_cast<uint16_t>(p[0] | p[1] << 8);
        const uint16_t low = fetchByte();
        return static_cast<uint16_t>(low | fetchByte() << 8);
    }
    uint32_t readU32() {
        if (const uint8_t* p = takeBytes(4)) {
            return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                   uint32_t{p[3]} << 24;
        }
        uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8) value |= uint32_t{fetchByte()} << shift;
        return value;
    }
    /// Bytes up to and including the next zero byte (which past the data or past the work
    /// bound is where the data ends); the cursor ends just past it. The view lies inside the
    /// loaded movie and is valid as long as the data.
    std::string_view readString() {
        discardBits();
        // Bytes that can still be looked at for real: inside the data and inside the work
        // bound. The first byte beyond them reads as 0 and ends the string, so one search
        // finds the string however it ends, on every path.
        const uint64_t available = position < length && looked < lookBound
                                       ? std::min(length - position, lookBound - looked)
                                       : 0;
        const uint8_t* first = available ? bytes + position : nullptr;
        const void* zero = available ? std::memchr(first, 0, available) : nullptr;
        const uint64_t stringLength =
            zero ? static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - first) : available;
        position += stringLength + 1;
        // Like fetchByte, count each byte (the terminating zero too) only up to the bound: a
        // string that the bound cuts, or that starts at it, must not push the count past it.
        looked = std::min(looked + stringLength + 1, lookBound);
        return {reinterpret_cast<const char*>(first), static_cast<size_t>(stringLength)};
    }
    /// `n` bytes at the cursor, counted as if fetched one by one (up to the work bound); the
    /// cursor ends just past them. The view holds those that read as data: it stops where the
    /// loaded data or the work bound does, and every byte after it reads as 0.
    std::string_view readRun(uint64_t n);
    /// Red, green, blue and, with `withAlpha`, alpha; packed as 0xAARRGGBB, alpha 255 when the
    /// colour has none.
    uint32_t readColor(bool withAlpha);
    /// 2 bytes below version 6, 4 bytes from version 6.
    uint32_t readEventFlags() { return movieVersion < 6 ? readU16() : readU32(); }
    /// Exactly `n` bits, most significant first. For n up to 32 the value is exact; wider
    /// reads return the low 32 bits of the n-bit value. Bytes are fetched only when needed.
    uint32_t readBits(uint32_t n) {
        if (n <= static_cast<uint32_t>(bitsLeft)) {  // the buffered bits suffice
            const uint32_t result = bitBuffer >> (bitsLeft - n);
            bitsLeft -= static_cast<int>(n);
            bitBuffer &= 0xFFu >> (8 - bitsLeft);
            return result;
        }
        // Bytes to fetch: taken in one step when all lie inside the data and the work bound.
        if (n <= 32) {
            const uint32_t count = (n - bitsLeft + 7) / 8;
            if (const uint8_t* p = wholeBytes(count)) {
                uint64_t bits = bitBuffer;  // only its low bitsLeft bits are ever set
                for (uint32_t i = 0; i < count; ++i) bits = bits << 8 | p[i];
                tookBytes(count);
                const uint32_t left = bitsLeft + 8 * count - n;
                bitsLeft = static_cast<int>(left);
                bitBuffer = static_cast<uint32_t>(bits & ((uint32_t{1} << left) - 1));
                return static_cast<uint32_t>(bits >> left);
            }
        }
        return readBitsOneByOne(n);
    }
    /// `n` bits sign-extended from bit n-1 (n up to 32).
    int32_t readSignedBits(uint32_t n) {
        uint32_t value = readBits(n);
        if (n > 0 && n < 32 && (value >> (n - 1) & 1)) value |= ~0u << n;
        return static_cast<int32_t>(value);
    }
    /// Starts on a fresh byte: 5 bits n, then x min, x max, y min, y max as signed n-bit values.
    Rect readRect();
    /// A tag header (2 bytes, or 6 when the short length is 63). Returns the tag code and sets
    /// the tag end to the end of the tag body, computed exactly (no wrap-around).
    uint16_t readRecordHeader() {
        // Gated on the longer form: when six bytes lie inside the data and the work bound,
        // either form is taken in one step.
        if (const uint8_t* p = wholeBytes(6)) {
            discardBits();
            const RecordHeader header = decodeRecordHeader(p);
            tookBytes(header.headerLength);
            tagEnd = position + header.bodyLength;
            return header.code;
        }
        const uint16_t word = readU16();
        uint64_t bodyLength = word & 0x3F;
        if (bodyLength == 63) bodyLength = readU32();
        // 64-bit sum: a length near 2^32 must not wrap back onto the tag and loop the walk.
        tagEnd = position + bodyLength;
        return word >> 6;
    }

    // ---- primitives for fast paths ----------------------------------------------------------
    /// A gated run of whole bytes: when all `n` bytes at the cursor lie inside the data and the
    /// work bound, discards the bit state, takes them and counts them in one step, and returns
    /// them; otherwise (or on reference paths) returns null, having changed nothing but the
    /// bit state, and the caller reads byte by byte.
    const uint8_t* takeBytes(uint64_t n) {
        discardBits();
        const uint8_t* run = wholeBytes(n);
        if (run) tookBytes(n);
        return run;
    }
    /// The `n` bytes at the cursor when every one lies inside the data and the work bound (and
    /// reference paths are off), without taking them; null otherwise.
    const uint8_t* peekBytes(uint64_t n) const { return wholeBytes(n); }
    /// Bytes of loaded data from the cursor to the end of the data (0 past it): how far a fast
    /// path may load ahead of what it takes, never counting what it only loads.
    uint64_t bytesAhead() const { return position < length ? length - position : 0; }
    /// Counts `n` bytes as looked at without reading anything, up to the bound.
    void charge(uint64_t n) { looked += std::min(n, lookBound - std::min(looked, lookBound)); }
    /// True when every byte from the cursor on reads as 0: the cursor is past the data, or the
    /// work bound is reached.
    bool exhausted() const { return position >= length || looked >= lookBound; }
    /// Steps over `n` bytes that read as 0 (see exhausted()), with the accounting of reading
    /// them one by one: the cursor moves n bytes and n bytes are charged, up to the bound.
    void skipZeros(uint64_t n) {
        discardBits();
        charge(n);
        position += n;
    }
    /// The bit register handed to a 64-bit window: when 8 whole bytes of data follow the
    /// cursor (and reference paths are off), `decode` gets the next 64 bits of the stream, most
    /// significant first (the buffered bits, then the bytes at the cursor), and returns how many
    /// of them it used (at most 64), or 0 to decline. The used bits are consumed as readBits
    /// would consume them, when the bytes that takes lie inside the work bound; otherwise, or
    /// when declined, nothing is. Returns whether bits were consumed.
    template <typename Decode>
    bool readBitWindow(Decode decode) {
        if (reference || position >= length || length - position < 8) return false;
        const uint64_t word = loadBigEndian64(bytes + position);
        const uint64_t window =
            bitsLeft == 0 ? word : uint64_t{bitBuffer} << (64 - bitsLeft) | word >> bitsLeft;
        const uint32_t used = decode(window);
        return used != 0 && consumeBits(used);
    }
    /// Consumes `n` bits where the bit stream stands, as readBits would: the bytes the bit
    /// reader would fetch are counted, and the bit state becomes the unread low bits of the
    /// last one. Only when all those bytes lie inside the data and the work bound (and
    /// reference paths are off); otherwise false, with nothing consumed.
    bool consumeBits(uint64_t n) {
        const auto buffered = static_cast<uint64_t>(bitsLeft);
        const uint64_t fetched = n > buffered ? (n - buffered + 7) / 8 : 0;
        if (fetched > 0 && wholeBytes(fetched) == nullptr) return false;
        const auto left = static_cast<uint32_t>(buffered + 8 * fetched - n);
        const uint32_t lastByte = fetched == 0 ? bitBuffer : bytes[position + fetched - 1];
        bitBuffer = lastByte & (0xFFu >> (8 - left));
        bitsLeft = static_cast<int>(left);
        tookBytes(fetched);
        return true;
    }

    // ---- inspection ------------------------------------------------------------------------
    uint64_t cursor() const { return position; }
    uint64_t currentTagEnd() const { return tagEnd; }
    int bitsBuffered() const { return bitsLeft; }
    uint32_t bufferedBits() const { return bitBuffer; }
    uint16_t version() const { return movieVersion; }
    uint64_t loadedLength() const { return length; }
    /// Bytes looked at so far, and the bound past which they read as 0.
    uint64_t bytesLookedAt() const { return looked; }
    uint64_t lookLimit() const { return lookBound; }

    /// Drops the partly read byte: the next bit read starts on a fresh byte.
    void discardBits() {
        bitsLeft = 0;
        bitBuffer = 0;
    }

private:
    // The walks (span_walk.h) look at the data from the cursor on, and hand back through
    // charge, seek and consumeBits.
    friend class SpanWalk;
    friend class BitWalk;

    /// The single checked accessor: the byte at the cursor, or 0 past the loaded data or past
    /// the work bound. Advances the cursor and counts the byte as looked at.
    uint8_t fetchByte() {
        const uint64_t at = position++;
        if (looked >= lookBound) return 0;
        ++looked;
        return at < length ? bytes[at] : 0;
    }
    /// The `n` bytes at the cursor when every one of them lies inside the loaded data and
    /// inside the work bound, so that fetching them one by one would give exactly these bytes
    /// and count each once; otherwise null. The checks subtract from the limits instead of
    /// adding to the cursor, so they cannot wrap.
    const uint8_t* wholeBytes(uint64_t n) const {
        if (reference || position >= length || length - position < n || looked >= lookBound ||
            lookBound - looked < n) {
            return nullptr;
        }
        return bytes + position;
    }
    void tookBytes(uint64_t n) {
        position += n;
        looked += n;
    }
    /// readBits fetching byte by byte through the single checked accessor: the reference.
    uint32_t readBitsOneByOne(uint32_t n);

    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    uint64_t position = 0;
    uint64_t tagEnd = 0;
    int bitsLeft = 0;
    uint32_t bitBuffer = 0;
    uint64_t looked = 0;
    uint64_t lookBound = 0;
    uint16_t movieVersion = 0;
    bool reference = false;
};

}  // namespace reelscan
