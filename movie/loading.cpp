// SPDX-License-Identifier: MIT
// Loading a movie: header checks, the plain or inflated body, and the page frame around the walk.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "movie/inflate.h"
#include "movie/movie_converter.h"
#include "movie/untouched_memory.h"
#include "text/static_text.h"

namespace reelscan {

namespace {

constexpr size_t headerSize = 8;

}  // namespace

bool MovieConverter::convert() {
    bool converted = false;
    try {
        release();
        converted = load();
        if (converted) {
            sink->beginPage(reader.version());
            walkTags(false);
            sink->endPage();
        }
    } catch (const std::bad_alloc&) {
        // Memory ran out midway (a font table, the page, the sprite stack): the conversion
        // fails like a failed buffer allocation, without a message.
        converted = false;
    }
    release();
    return converted;
}

bool MovieConverter::load() {
    header = {};
    uint8_t bytes[headerSize];
    if (readBytes(bytes, headerSize) != headerSize) {
        reportError("error: Can't read the header of file\n");
        return false;
    }
    const bool plain = std::memcmp(bytes, "VMQ", 3) == 0;
    const bool compressed = std::memcmp(bytes, "KMQ", 3) == 0;
    if (!plain && !compressed) {
        reportError("error: Illegal Header - not a Corvane Tessel File\n");
        return false;
    }
    movieLength = uint32_t{bytes[4]} | uint32_t{bytes[5]} << 8 | uint32_t{bytes[6]} << 16 |
                  uint32_t{bytes[7]} << 24;
    header = {.read = true, .compressed = compressed, .version = bytes[3], .length = movieLength};
    if (movieLength < headerSize) {
        reportError("error: file size is too short\n");
        return false;
    }

    // Every area is sized by what arrives: the announced length only caps the reads, so a
    // header announcing gigabytes costs memory in proportion to the input.
    GrowingArea& area = *buffer.bytes;
    if (!area.resize(headerSize)) return false;
    std::memcpy(area.data(), bytes, headerSize);
    const uint64_t bodyLength = movieLength - headerSize;

    if (plain) {
        const std::optional<uint64_t> got = readInSteps(area, headerSize, bodyLength);
        if (!got || *got != bodyLength) return false;
        buffer.loaded = movieLength;
    } else {
        // The header holds no compressed size. A zlib stream may be longer than what it
        // inflates to (tiny bodies, already-compressed media), so read up to zlib's bound for
        // the announced size and let the stream's own end decide; trailing bytes are ignored.
        GrowingArea input;
        const std::optional<uint64_t> got =
            readInSteps(input, 0, compressBound(static_cast<uLong>(bodyLength)));
        if (!got || !input.resize(*got)) return false;
        // A stream may end before filling the announced size; only what it produced is data.
        const std::optional<uint64_t> produced =
            inflateBody(input.data(), *got, bodyLength, area, headerSize,
                        paths == Paths::Reference ? InflatePath::ZlibOnly : InflatePath::Fastest);
        if (!produced) return false;
        buffer.loaded = headerSize + *produced;
    }

    reader.attach(area.data(), buffer.loaded, header.version);
    reader.seek(headerSize);
    reader.readRect();
    reader.skip(4);
    firstTagPosition = reader.cursor();
    return true;
}

std::optional<uint64_t> MovieConverter::readInSteps(GrowingArea& area, uint64_t offset,
                                                    uint64_t limit) {
    uint64_t total = 0;
    while (total < limit) {
        const uint64_t step = std::min(limit - total, areaStep(total));
        if (!area.resize(offset + total + step)) return std::nullopt;
        const size_t got = readBytes(area.data() + offset + total, step);
        total += std::min<uint64_t>(got, step);
        if (got < step) break;  // the end of the input
    }
    return total;
}

void MovieConverter::release() {
    reader.detach();
    glyphForms->clear();
    buffer.bytes->reset();
    buffer.loaded = 0;
    movieLength = 0;
    firstTagPosition = 0;
}

}  // namespace reelscan
