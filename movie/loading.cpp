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
    release();
    const bool converted = load();
    if (converted) {
        putString("<html>\n");
        putString("<head>\n");
        if (version >= 6) {
            putString("<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">\n");
        }
        putString("<title></title>\n");
        putString("</head>\n");
        putString("<body>\n");
        walkTags(false);
        putString("</body>\n");
        putString("</html>\n");
    }
    release();
    return converted;
}

bool MovieConverter::load() {
    uint8_t header[headerSize];
    if (readBytes(header, headerSize) != headerSize) {
        reportError("error: Can't read the header of file\n");
        return false;
    }
    const bool plain = std::memcmp(header, "VMQ", 3) == 0;
    const bool compressed = std::memcmp(header, "KMQ", 3) == 0;
    if (!plain && !compressed) {
        reportError("error: Illegal Header - not a Corvane Tessel File\n");
        return false;
    }
    version = header[3];
    movieLength = uint32_t{header[4]} | uint32_t{header[5]} << 8 | uint32_t{header[6]} << 16 |
                  uint32_t{header[7]} << 24;
    if (movieLength < headerSize) {
        reportError("error: file size is too short\n");
        return false;
    }

    buffer.bytes = allocateUntouched<uint8_t>(movieLength);
    if (!buffer.bytes) return false;
    std::memcpy(buffer.bytes.get(), header, headerSize);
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

    startWorkBound();
    seek(headerSize);
    readRect();
    skip(4);
    firstTagPosition = position;
    return true;
}

void MovieConverter::release() {
    buffer.bytes.reset();
    buffer.loaded = 0;
    position = 0;
    movieLength = 0;
    firstTagPosition = 0;
    version = 0;
    bitsLeft = 0;
    bitBuffer = 0;
}

void MovieConverter::startWorkBound() {
    looked = 0;
    lookBound = 8 * buffer.loaded + (uint64_t{1} << 20);
}

void MovieConverter::beginReading(std::string_view bytes, uint16_t movieVersion) {
    release();
    buffer.bytes = allocateUntouched<uint8_t>(bytes.size());
    if (!bytes.empty()) std::memcpy(buffer.bytes.get(), bytes.data(), bytes.size());
    buffer.loaded = bytes.size();
    movieLength = static_cast<uint32_t>(bytes.size());
    version = movieVersion;
    startWorkBound();
}

}  // namespace reelscan
