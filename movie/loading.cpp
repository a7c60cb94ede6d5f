// SPDX-License-Identifier: MIT
// Loading a movie: header checks, the plain or inflated body, and the page frame around the walk.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "movie/area_pool.h"
#include "movie/embed.h"
#include "movie/inflate.h"
#include "movie/movie_converter.h"
#include "movie/untouched_memory.h"

namespace reelscan {

namespace {

constexpr size_t headerSize = 8;

/// Why `n` bytes of a zlib stream did not inflate as the loading asked: at most `capacity`
/// bytes, up to the stream's end. `fileEnded` tells whether the bytes stop because the movie
/// did, rather than at the most a stream for `capacity` bytes can take. Asked only after the
/// inflater refused, so it may take its time: it inflates the stream again into a scratch
/// window, with zlib's verdicts.
ErrorCode whyNotInflated(const uint8_t* src, uint64_t n, uint64_t capacity, bool fileEnded) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return ErrorCode::OutOfMemory;
    uint8_t window[1 << 14];
    uint64_t produced = 0;
    // Unless the stream says otherwise, it ran out of input.
    ErrorCode why = fileEnded ? ErrorCode::BodyCutShort : ErrorCode::BodyDamaged;
    for (;;) {
        if (z.avail_in == 0 && n > 0) {
            z.next_in = const_cast<Bytef*>(src);
            z.avail_in = static_cast<uInt>(std::min<uint64_t>(n, UINT32_MAX));
            src += z.avail_in;
            n -= z.avail_in;
        }
        z.next_out = window;
        z.avail_out = sizeof window;
        const int result = inflate(&z, Z_NO_FLUSH);
        produced += sizeof window - z.avail_out;
        if (produced > capacity || result == Z_DATA_ERROR || result == Z_NEED_DICT) {
            why = ErrorCode::BodyDamaged;
            break;
        }
        if (result == Z_MEM_ERROR) {
            why = ErrorCode::OutOfMemory;
            break;
        }
        // A whole stream that fits: the inflater refused for want of memory.
        if (result == Z_STREAM_END) {
            why = ErrorCode::OutOfMemory;
            break;
        }
        if (z.avail_in == 0 && n == 0 && z.avail_out != 0) break;  // the input ran out
    }
    inflateEnd(&z);
    return why;
}

/// The header holds no compressed size. A zlib stream may be longer than what it inflates to
/// (tiny bodies, already-compressed media), so a stream is read up to zlib's bound for the
/// announced size and its own end decides; trailing bytes are ignored.
uint64_t streamLimit(uint64_t bodyLength) { return compressBound(static_cast<uLong>(bodyLength)); }

}  // namespace

uint64_t movieBytesUsed(std::string_view head) {
    if (head.size() < headerSize) return headerSize;
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(head[i]); };
    const uint32_t length = uint32_t{byte(4)} | uint32_t{byte(5)} << 8 | uint32_t{byte(6)} << 16 |
                            uint32_t{byte(7)} << 24;
    if (length < headerSize) return headerSize;
    if (head.starts_with("VMQ")) return length;
    if (head.starts_with("KMQ")) return headerSize + streamLimit(length - headerSize);
    return headerSize;
}

bool MovieConverter::convert() {
    bool converted = false;
    try {
        startMovie();
        release();
        converted = load();
        if (converted) {
            sink->beginPage(reader.version());
            walkTags(false);
            sink->endPage();
        }
    } catch (const std::bad_alloc&) {
        // Memory ran out midway (a font table, the page, the sprite stack): the conversion
        // fails like a failed buffer allocation, without a report.
        converted = false;
        failed = ErrorCode::OutOfMemory;
    }
    release();
    return converted;
}

bool MovieConverter::refuse(ErrorCode code) {
    failed = code;
    if (code == ErrorCode::HeaderCutShort || code == ErrorCode::NotAMovie ||
        code == ErrorCode::BadHeader) {
        const std::string line = "error: " + std::string(conversionMessage(code)) + "\n";
        reportError(line.c_str());
    }
    return false;
}

bool MovieConverter::load() {
    uint8_t bytes[headerSize];
    if (readBytes(bytes, headerSize) != headerSize) return refuse(ErrorCode::HeaderCutShort);
    const bool plain = std::memcmp(bytes, "VMQ", 3) == 0;
    const bool compressed = std::memcmp(bytes, "KMQ", 3) == 0;
    if (!plain && !compressed) return refuse(ErrorCode::NotAMovie);
    movieLength = uint32_t{bytes[4]} | uint32_t{bytes[5]} << 8 | uint32_t{bytes[6]} << 16 |
                  uint32_t{bytes[7]} << 24;
    header = {.read = true, .compressed = compressed, .version = bytes[3], .length = movieLength};
    if (movieLength < headerSize) return refuse(ErrorCode::BadHeader);

    // Every area is sized by what arrives: the announced length only caps the reads, so a
    // header announcing gigabytes costs memory in proportion to the input. The thread's kept
    // areas spare the faults of filling fresh pages; what they held before is overwritten or
    // lies past the loaded bytes, where the reader never looks.
    GrowingArea& area = *buffer.bytes;
    area = borrowArea(AreaUse::Movie);
    if (!area.resize(headerSize)) return refuse(ErrorCode::OutOfMemory);
    std::memcpy(area.data(), bytes, headerSize);
    const uint64_t bodyLength = movieLength - headerSize;

    if (plain) {
        const std::optional<uint64_t> got = readInSteps(area, headerSize, bodyLength);
        if (!got) return refuse(ErrorCode::OutOfMemory);
        if (*got != bodyLength) return refuse(ErrorCode::BodyCutShort);
        buffer.loaded = movieLength;
    } else {
        BorrowedArea input(AreaUse::Input);
        const uint64_t bound = streamLimit(bodyLength);
        const std::optional<uint64_t> got = readInSteps(*input, 0, bound);
        if (!got || !input->resize(*got)) return refuse(ErrorCode::OutOfMemory);
        // A stream may end before filling the announced size; only what it produced is data.
        const std::optional<uint64_t> produced =
            inflateBody(input->data(), *got, bodyLength, area, headerSize,
                        paths == Paths::Reference ? InflatePath::ZlibOnly : InflatePath::Fastest);
        if (!produced) {
            return refuse(whyNotInflated(input->data(), *got, bodyLength, *got < bound));
        }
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

}  // namespace reelscan
