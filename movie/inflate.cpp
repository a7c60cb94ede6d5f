// The body's inflater: zlib's inflate, run as the one-shot uncompress runs it, into an area
// that grows with what the stream produces.
#include "movie/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace reelscan {

namespace {

/// Room for a stream of `n` bytes before it has produced anything: a few times its size, as
/// bodies compress, but no more than one step.
uint64_t firstRoom(uint64_t n) { return std::clamp<uint64_t>(4 * n, areaStepMin, areaStepMax); }

/// uncompress with capacity 0 gives the stream one byte of its own to inflate into and
/// reports 0 produced: a stream of 0 or 1 byte succeeds.
std::optional<uint64_t> inflateIntoNothing(const uint8_t* src, uint64_t n) {
    if (n > ULONG_MAX) return std::nullopt;
    uint8_t unused[1];
    uLongf produced = 0;
    if (uncompress(unused, &produced, src, static_cast<uLong>(n)) != Z_OK) return std::nullopt;
    return 0;
}

}  // namespace

uint64_t areaStep(uint64_t filled) { return std::clamp(filled, areaStepMin, areaStepMax); }

std::optional<uint64_t> inflateBody(const uint8_t* src, uint64_t n, uint64_t capacity,
                                    GrowingArea& out, uint64_t offset) {
    static const uint8_t nothing = 0;
    if (n == 0) src = &nothing;
    if (capacity == 0) {
        if (!out.resize(offset)) return std::nullopt;
        return inflateIntoNothing(src, n);
    }
    // The stream cannot produce more than its bound, so no more room is ever given: a stream
    // that succeeds never needs it, and one that would use it fails either way.
    const uint64_t limit = std::min(capacity, std::max<uint64_t>(maxInflated(n), 1));

    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};

    // The loop of uncompress: input and output handed over as each runs out, inflate until
    // it reports anything but progress. Only the output comes in growing steps; inflate keeps
    // its own window across calls, so the area may move between them.
    uint64_t inputLeft = n;
    uint64_t given = 0;  // output room handed to inflate so far
    z.next_in = const_cast<uint8_t*>(src);  // inflate only reads it
    int result = Z_OK;
    do {
        if (z.avail_out == 0 && given < limit) {
            const uint64_t room =
                std::min(limit, given + (given == 0 ? firstRoom(n) : areaStep(given)));
            if (!out.resize(offset + room)) return std::nullopt;
            z.next_out = out.data() + offset + given;
            z.avail_out = static_cast<uInt>(room - given);
            given = room;
        }
        if (z.avail_in == 0) {
            z.avail_in = static_cast<uInt>(std::min<uint64_t>(inputLeft, UINT_MAX));
            inputLeft -= z.avail_in;
        }
        result = inflate(&z, Z_NO_FLUSH);
    } while (result == Z_OK);
    if (result != Z_STREAM_END) return std::nullopt;
    // Give back the room the stream did not fill.
    const uint64_t produced = given - z.avail_out;
    if (!out.resize(offset + produced)) return std::nullopt;
    return produced;
}

}  // namespace reelscan
