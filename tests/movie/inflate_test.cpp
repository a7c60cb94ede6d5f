// The body's inflater against the one-shot uncompress it stands for: same verdict, same
// count, same bytes, whatever the stream and the capacity.
#include "movie/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <vector>

#include "tests/support/deflate_writer.h"
#include "tests/support/movie_builder.h"

using namespace reelscan;
using namespace reelscan::test;

namespace {

/// What uncompress gives with a destination of `capacity` bytes: the bytes it reports as
/// produced, or none.
std::optional<Bytes> uncompressed(const Bytes& stream, uint64_t capacity) {
    std::vector<Bytef> out(capacity + 1);
    uLongf count = capacity;
    if (uncompress(out.data(), &count, reinterpret_cast<const Bytef*>(stream.data()),
                   stream.size()) != Z_OK) {
        return std::nullopt;
    }
    return Bytes(reinterpret_cast<const char*>(out.data()), count);
}

/// What inflateBody gives, read back from its area past a header it must keep.
std::optional<Bytes> inflated(const Bytes& stream, uint64_t capacity) {
    GrowingArea area;
    EXPECT_TRUE(area.resize(8));
    std::memcpy(area.data(), "KMQ\6head", 8);
    const auto count = inflateBody(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(),
                                   capacity, area, 8);
    if (!count) return std::nullopt;
    EXPECT_EQ(area.size(), 8 + *count);
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(area.data()), 8), "KMQ\6head");
    return Bytes(reinterpret_cast<const char*>(area.data()) + 8, *count);
}

Bytes text(size_t n) {
    Bytes s;
    for (size_t i = 0; s.size() < n; ++i) s += "frame " + std::to_string(i * 7919 % 1000) + ";";
    s.resize(n);
    return s;
}

struct Stream {
    const char* what;
    Bytes bytes;
    size_t inflatesTo;  // when whole; capacities are chosen around it
};

std::vector<Stream> streams() {
    const Bytes small = text(300);
    const Bytes large = text(200000);
    Bytes damaged = deflate(large);
    damaged[damaged.size() / 2] ^= 0x10;
    Bytes badCheck = deflate(small);
    badCheck.back() ^= 1;
    const Bytes one = deflate("x");
    return {
        {"empty", deflate(""), 0},
        {"one byte", one, 1},
        {"small", deflate(small), small.size()},
        {"large", deflate(large), large.size()},
        {"stored", zlibStream(DeflateWriter().storedBlock(true, small).bytes(), small), 300},
        {"empty stored blocks, then data",
         zlibStream(DeflateWriter()
                        .storedBlock(false, "")
                        .storedBlock(false, "")
                        .storedBlock(true, "ab")
                        .bytes(),
                    "ab"),
         2},
        {"followed by other bytes", deflate(small) + "trailing", small.size()},
        {"cut before its checksum", deflate(small).substr(0, deflate(small).size() - 2), 300},
        {"cut in its data", deflate(large).substr(0, 100), large.size()},
        {"damaged data", damaged, large.size()},
        {"wrong checksum", badCheck, small.size()},
        {"densest expansion", densestStream(4000), 1 + 258 * 4000},
        {"header only", one.substr(0, 2), 0},
        {"nothing", "", 0},
    };
}

}  // namespace

TEST(Inflate, SameOutcomeAsUncompressForEveryCapacity) {
    for (const Stream& s : streams()) {
        const uint64_t n = s.inflatesTo;
        // Around the size it inflates to, the edges of capacity 0, and far beyond what the
        // stream can produce (the area is then sized by the stream, not the capacity).
        std::vector<uint64_t> capacities = {
            0, 1, 2, n / 2, n - 1, n, n + 1, 2 * n + 7, n + maxInflated(s.bytes.size()) + 5};
        for (uint64_t capacity : capacities) {
            if (capacity > (uint64_t{1} << 26)) continue;
            const auto expected = uncompressed(s.bytes, capacity);
            const auto got = inflated(s.bytes, capacity);
            ASSERT_EQ(got.has_value(), expected.has_value()) << s.what << ", capacity " << capacity;
            if (expected) {
                EXPECT_TRUE(*got == *expected) << s.what << ", capacity " << capacity;
            }
        }
    }
}

TEST(Inflate, TheExpansionBoundIsTight) {
    // The densest stream comes within 2 % of the bound: a bound much below it would turn a
    // stream that inflates into a failure.
    const Bytes stream = densestStream(40000);
    const uint64_t size = 1 + 258 * 40000;
    EXPECT_GT(size, maxInflated(stream.size()) / 100 * 98);
    EXPECT_LE(size, maxInflated(stream.size()));
    const auto got = inflated(stream, size);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, Bytes(size, 'a'));
}
