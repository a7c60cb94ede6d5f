// SPDX-License-Identifier: MIT
// Byte and bit readers over the loaded movie.
#include "movie/movie_reader.h"

#include <cstring>

namespace reelscan {

std::string_view MovieReader::readRun(uint64_t n) {
    discardBits();
    const uint64_t start = position;
    uint64_t real = 0;
    if (start < length && looked < lookBound) {
        real = std::min({n, length - start, lookBound - looked});
    }
    position = start + n;
    charge(n);
    return {reinterpret_cast<const char*>(real ? bytes + start : nullptr),
            static_cast<size_t>(real)};
}

uint32_t MovieReader::readColor(bool withAlpha) {
    discardBits();
    const uint32_t red = fetchByte();
    const uint32_t green = fetchByte();
    const uint32_t blue = fetchByte();
    const uint32_t alpha = withAlpha ? fetchByte() : 255;
    return alpha << 24 | red << 16 | green << 8 | blue;
}

uint32_t MovieReader::readBitsOneByOne(uint32_t n) {
    // Accumulate by shifting the result left by at most 8 at a time: widths above 32 then keep
    // the low 32 bits, and no shift ever reaches the register width.
    uint32_t result = 0;
    while (n > static_cast<uint32_t>(bitsLeft)) {
        result = result << bitsLeft | bitBuffer;
        n -= bitsLeft;
        bitBuffer = fetchByte();
        bitsLeft = 8;
    }
    result = result << n | bitBuffer >> (bitsLeft - n);
    bitsLeft -= static_cast<int>(n);
    bitBuffer &= 0xFFu >> (8 - bitsLeft);
    return result;
}

Rect MovieReader::readRect() {
    discardBits();
    const uint32_t n = readBits(5);
    Rect r;
    r.xMin = readSignedBits(n);
    r.xMax = readSignedBits(n);
    r.yMin = readSignedBits(n);
    r.yMax = readSignedBits(n);
    return r;
}

}  // namespace reelscan
