// SPDX-License-Identifier: MIT
// Walkers for the bit-packed drawing data: the converter draws nothing, but it must step over
// these structures bit-exactly to find what follows them.
#include <algorithm>
#include <array>

#include "movie/movie_converter.h"
#include "movie/span_walk.h"

namespace reelscan {

namespace {

/// Coordinates of hostile outlines may run off the 32-bit range; they wrap instead of
/// overflowing, since nothing reads them for output.
void addWrapping(int32_t& value, int32_t delta) {
    value = static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(delta));
}

/// Bits in the edge record whose first seven bits are `head` (edge flag, straight flag, 4-bit
/// width less 2, general-line flag for a straight edge), or 0 when it is no edge record.
constexpr std::array<uint8_t, 128> edgeBits = [] {
    std::array<uint8_t, 128> bits{};
    for (uint32_t head = 64; head < 128; ++head) {
        const uint32_t n = (head >> 1 & 15) + 2;
        if ((head & 0x20) == 0) {
            bits[head] = static_cast<uint8_t>(6 + 4 * n);  // curve: control point and anchor
        } else if (head & 1) {
            bits[head] = static_cast<uint8_t>(7 + 2 * n);  // general line
        } else {
            bits[head] = static_cast<uint8_t>(8 + n);  // vertical or horizontal line
        }
    }
    return bits;
}();

}  // namespace

void MovieConverter::skipEdges() {
    BitWalk walk(reader);
    if (!walk.open()) return;
    const uint32_t headBits = walk.bufferedBits();
    const uint64_t limit = walk.bitsTakeable();
    const uint64_t first = walk.first();
    uint64_t taken = 0;  // bits of the stream stepped over
    for (;;) {
        // A window of `valid` bits at `taken`, most significant first.
        uint64_t window;
        uint64_t valid;
        if (taken < headBits) {
            window = first << taken;
            valid = 64 - taken;
        } else {
            const uint64_t bit = taken - headBits;
            if (bit >= walk.loadableBits()) break;
            window = walk.window(bit);
            valid = 64 - (bit & 7);
        }
        valid = std::min(valid, limit - taken);
        // Every edge that lies whole in the window. Bits past `valid` may be stale, but no
        // record is shorter than 10 bits, so one that starts within 7 bits of the end fails
        // the length check whatever they hold.
        uint64_t used = 0;
        uint64_t head = 0;  // of the last edge taken
        uint32_t length = 0;
        for (;;) {
            const uint32_t bits = edgeBits[window >> 57];
            if (bits == 0 || bits > valid - used) break;
            head = window >> 57;
            length = bits;
            used += bits;
            window <<= bits;  // at most 62: a 64-bit edge does not exist
        }
        if (used == 0) break;
        taken += used;
        // Outlines often repeat one kind and width of edge (a crafted one may consist of
        // nothing else): while the next four edges start like the last one, they have its
        // length. Their heads are loaded each on its own, so the loads do not wait on one
        // another as the window's lookups do.
        if (taken < headBits) continue;
        auto headAt = [&](uint64_t bit) { return walk.window(bit) >> 57; };
        const uint64_t four = 4 * uint64_t{length};
        // As far as the four edges may be taken and the head of the last can be loaded.
        const uint64_t runEnd = std::min(limit, headBits + walk.loadableBits() + length - 1);
        while (taken + four <= runEnd) {
            const uint64_t at = taken - headBits;
            const uint64_t differ = (headAt(at) ^ head) | (headAt(at + length) ^ head) |
                                    (headAt(at + 2 * length) ^ head) |
                                    (headAt(at + 3 * length) ^ head);
            if (differ != 0) break;
            taken += four;
        }
    }
    walk.commit(taken);
}

bool MovieConverter::readEdgeWhole(int32_t& x, int32_t& y) {
    int32_t deltas[4] = {};  // x, y pairs, applied in stream order
    const bool read = reader.readBitWindow([&deltas](uint64_t window) -> uint32_t {
        uint32_t used = 0;
        // Every caller keeps used + n within the 64 bits of the window.
        auto take = [&](uint32_t n) -> uint32_t {
            if (n == 0) return 0;
            const auto value = static_cast<uint32_t>(window << used >> (64 - n));
            used += n;
            return value;
        };
        auto takeSigned = [&](uint32_t n) -> int32_t {
            uint32_t value = take(n);
            if (n > 0 && n < 32 && (value >> (n - 1) & 1)) value |= ~0u << n;
            return static_cast<int32_t>(value);
        };
        if (take(1) == 0) return 0;  // a change or end record: left to readShapeRecord
        const bool straight = take(1);
        const uint32_t n = take(4) + 2;
        if (straight) {
            if (take(1)) {  // general line: 41 bits at most
                deltas[0] = takeSigned(n);
                deltas[1] = takeSigned(n);
            } else if (take(1)) {
                deltas[1] = takeSigned(n);
            } else {
                deltas[0] = takeSigned(n);
            }
        } else {
            if (6 + 4 * n > 64) return 0;  // wider curves than the window: left as well
            for (int32_t& delta : deltas) delta = takeSigned(n);
        }
        return used;
    });
    if (!read) return false;
    addWrapping(x, deltas[0]);
    addWrapping(y, deltas[1]);
    addWrapping(x, deltas[2]);
    addWrapping(y, deltas[3]);
    return true;
}

Matrix MovieConverter::readMatrix() {
    reader.discardBits();
    Matrix m;
    if (readBits(1)) {
        const uint32_t n = readBits(5);
        m.scaleX = readSignedBits(n);
        m.scaleY = readSignedBits(n);
    }
    if (readBits(1)) {
        const uint32_t n = readBits(5);
        m.rotateSkew0 = readSignedBits(n);
        m.rotateSkew1 = readSignedBits(n);
    }
    const uint32_t n = readBits(5);
    m.translateX = readSignedBits(n);
    m.translateY = readSignedBits(n);
    return m;
}

ColorTransform MovieConverter::readColorTransform(bool withAlpha) {
    reader.discardBits();
    ColorTransform t;
    const bool hasAdd = readBits(1);
    const bool hasMultiply = readBits(1);
    const uint32_t n = readBits(4);
    // A 4-bit width keeps every term within 16 bits.
    auto term = [&] { return static_cast<int16_t>(readSignedBits(n)); };
    if (hasMultiply) {
        t.redMultiply = term();
        t.greenMultiply = term();
        t.blueMultiply = term();
        if (withAlpha) t.alphaMultiply = term();
    }
    if (hasAdd) {
        t.redAdd = term();
        t.greenAdd = term();
        t.blueAdd = term();
        if (withAlpha) t.alphaAdd = term();
    }
    return t;
}

void MovieConverter::readStyleArrays(bool withAlpha) {
    // Every field is read rather than skipped so that the work bound sees these bytes; past the
    // bound the counts read as 0 and the loops end.
    auto readCount = [&]() -> uint32_t {
        const uint32_t count = readU8();
        return count == 0xFF ? readU16() : count;
    };
    const uint32_t fillCount = readCount();
    for (uint32_t i = 0; i < fillCount; ++i) {
        const uint8_t type = readU8();
        if (type & 0x10) {  // gradient
            readMatrix();
            const uint32_t entries = readU8();
            for (uint32_t e = 0; e < entries; ++e) {
                readU8();  // ratio
                readColor(withAlpha);
            }
        } else if (type & 0x40) {  // bitmap
            readU16();
            readMatrix();
        } else {  // solid
            readColor(withAlpha);
        }
    }
    const uint32_t lineCount = readCount();
    for (uint32_t i = 0; i < lineCount; ++i) {
        readU16();  // width
        readColor(withAlpha);
    }
}

bool MovieConverter::readShapeRecord(int32_t& x, int32_t& y, bool withAlpha) {
    if (readEdgeWhole(x, y)) return false;
    if (readBits(1) == 0) {
        const uint32_t flags = readBits(5);
        if (flags == 0) return true;  // end of shape
        if (flags & 0x01) {
            const uint32_t n = readBits(5);
            x = readSignedBits(n);
            y = readSignedBits(n);
        }
        if (flags & 0x02) readBits(fillBits);
        if (flags & 0x04) readBits(fillBits);
        if (flags & 0x08) readBits(lineBits);
        if (flags & 0x10) {
            readStyleArrays(withAlpha);
            fillBits = readBits(4);
            lineBits = readBits(4);
        }
        return false;
    }
    const bool straight = readBits(1);
    const uint32_t n = readBits(4) + 2;
    if (straight) {
        if (readBits(1)) {  // general line
            addWrapping(x, readSignedBits(n));
            addWrapping(y, readSignedBits(n));
        } else if (readBits(1)) {  // vertical
            addWrapping(y, readSignedBits(n));
        } else {
            addWrapping(x, readSignedBits(n));
        }
    } else {
        for (int i = 0; i < 2; ++i) {  // control point, then anchor
            addWrapping(x, readSignedBits(n));
            addWrapping(y, readSignedBits(n));
        }
    }
    return false;
}

}  // namespace reelscan
