// Loading a movie: header checks, the plain or inflated body, and the page frame around the walk.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "movie/movie_converter.h"
#include "movie/untouched_memory.h"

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

    buffer.bytes = allocateUntouched<uint8_t>(movieLength);
    if (!buffer.bytes) return false;
    std::memcpy(buffer.bytes.get(), bytes, headerSize);
    const uint64_t bodyLength = movieLength - headerSize;
    uint8_t* body = buffer.bytes.get() + headerSize;

    if (plain) {
        if (readBytes(body, bodyLength) != bodyLength) return false;
        buffer.loaded = movieLength;
    } else {
        // The header holds no compressed size. A zlib stream may be longer than what it
        // inflates to (tiny bodies, already-compressed media), so read up to zlib's bound for
        // the announced size and let the stream's own end decide; trailing bytes are ignored.
        const uLong bound = compressBound(static_cast<uLong>(bodyLength));
        std::unique_ptr<uint8_t[]> scratch = allocateUntouched<uint8_t>(bound);
        if (!scratch) return false;
        const size_t sourceLength = readBytes(scratch.get(), bound);
        uLongf produced = static_cast<uLongf>(bodyLength);
        if (uncompress(body, &produced, scratch.get(), static_cast<uLong>(sourceLength)) != Z_OK) {
            return false;
        }
        // A stream may end before filling the announced size; only what it produced is data.
        buffer.loaded = headerSize + produced;
    }

    reader.attach(buffer.bytes.get(), buffer.loaded, header.version);
    reader.seek(headerSize);
    reader.readRect();
    reader.skip(4);
    firstTagPosition = reader.cursor();
    return true;
}

void MovieConverter::release() {
    reader.detach();
    buffer.bytes.reset();
    buffer.loaded = 0;
    movieLength = 0;
    firstTagPosition = 0;
}

}  // namespace reelscan
