// SPDX-License-Identifier: MIT
// The body's inflater against the one-shot uncompress it stands for: same verdict, same
// count, same bytes, whatever the stream and the capacity.
#include "movie/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "movie/adler32.h"
#include "tests/support/converter_probe.h"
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
std::optional<Bytes> inflated(const Bytes& stream, uint64_t capacity,
                              InflatePath path = InflatePath::Fastest) {
    GrowingArea area;
    EXPECT_TRUE(area.resize(8));
    std::memcpy(area.data(), "KMQ\6head", 8);
    const auto count = inflateBody(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(),
                                   capacity, area, 8, path);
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

/// Few common bytes and many rare ones: literal codewords up to 15 bits, and little to match.
Bytes skewed(size_t n) {
    Bytes s;
    uint64_t state = 1;
    for (size_t i = 0; i < n; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        s += static_cast<char>(__builtin_ctzll(state >> 8 | 1u << 31) * 7 + (state >> 60));
    }
    return s;
}

std::vector<uint8_t> lengths(size_t n, std::initializer_list<std::pair<int, uint8_t>> set) {
    std::vector<uint8_t> v(n, 0);
    for (auto [symbol, length] : set) v[static_cast<size_t>(symbol)] = length;
    return v;
}

/// 'a', then matches of 258 at distance 1 up to `size` bytes, in a fixed block left open.
DeflateWriter runOfA(uint32_t matches) {
    DeflateWriter w;
    w.fixedBlock(true).literal('a');
    for (uint32_t i = 0; i < matches; ++i) w.literal(285).distance(0);
    return w;
}

/// A complete literal/length code with codewords of every length from 1 to 15 bits, so that
/// its symbols take every way a walk can decode them: 'a' 1 bit, length symbols 257, 258 and
/// 259 (3, 4 and 5 bytes) 2, 4 and 14 bits, 'b' to 'l' 3 to 15 bits, the end 15 bits.
std::vector<uint8_t> everyLiteralLength() {
    return lengths(286, {{'a', 1},
                         {257, 2},
                         {'b', 3},
                         {258, 4},
                         {'c', 5},
                         {'d', 6},
                         {'e', 7},
                         {'f', 8},
                         {'g', 9},
                         {'h', 10},
                         {'i', 11},
                         {'j', 12},
                         {'k', 13},
                         {259, 14},
                         {'l', 15},
                         {256, 15}});
}

/// Likewise for distances: symbol k is k + 1 bits long, symbols 14 and 15 both 15.
std::vector<uint8_t> everyDistanceLength() {
    std::vector<uint8_t> v(30, 0);
    for (int k = 0; k < 15; ++k) v[static_cast<size_t>(k)] = static_cast<uint8_t>(k + 1);
    v[15] = 15;
    return v;
}

/// 300 literals 'a', then matches through short and long codewords of both codes, and
/// literals of long codewords: it inflates to `everyLengthText()`.
DeflateWriter everyLength() {
    DeflateWriter w;
    w.dynamicBlock(true, everyLiteralLength(), everyDistanceLength());
    for (int i = 0; i < 300; ++i) w.literal('a');
    w.literal(257).distance(14).bits(63, 6);  // 3 bytes from 192 back: 15-bit codeword
    w.literal(259).distance(15).bits(63, 6);  // 5 bytes from 256 back, 14- and 15-bit codewords
    w.literal(258).distance(0);               // 4 bytes from 1 back
    w.literal(258).distance(9).bits(7, 3);    // 4 bytes from 32 back: a 10-bit codeword
    w.literal(258).distance(10).bits(15, 4);  // 4 bytes from 48 back: an 11-bit codeword
    for (char c : std::string("bchilk")) w.literal(c);
    return w.literal(256);
}
Bytes everyLengthText() { return Bytes(300 + 3 + 5 + 4 + 4 + 4, 'a') + "bchilk"; }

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
    const Bytes huge = skewed(3000000);
    Bytes hugeDamaged = deflate(huge);
    hugeDamaged[hugeDamaged.size() - 1000] ^= 0x10;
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
        {"megabytes", deflate(huge), huge.size()},
        {"megabytes, damaged", hugeDamaged, huge.size()},
        {"megabytes, followed by other bytes", deflate(huge) + "trailing", huge.size()},
        {"megabytes, cut in the data", deflate(huge).substr(0, 1500000), huge.size()},
        {"codewords of every length", zlibStream(everyLength().bytes(), everyLengthText()),
         everyLengthText().size()},
        {"header only", one.substr(0, 2), 0},
        {"nothing", "", 0},
    };
}

/// Streams a decoder written only to the format would accept and zlib rejects, each beside
/// its nearest stream zlib accepts. Each inflates to a run of 'a', whatever distance a match
/// names.
struct Loose {
    const char* what;
    Bytes loose;  // zlib rejects it
    Bytes near;   // both accept it
    size_t inflatesTo;
};

std::vector<Loose> looseStreams() {
    std::vector<Loose> out;
    const auto add = [&](const char* what, const DeflateWriter& loose, const DeflateWriter& near,
                         size_t size) {
        out.push_back({what, zlibStream(loose.bytes(), Bytes(size, 'a')),
                       zlibStream(near.bytes(), Bytes(size, 'a')), size});
    };
    // A code of one symbol one bit long: zlib reads only the codeword 0.
    const auto onlyEnd = lengths(257, {{256, 1}});
    add("only an end code, read through codeword 1",
        DeflateWriter().dynamicBlock(true, onlyEnd, {1}).bits(1, 1),
        DeflateWriter().dynamicBlock(true, onlyEnd, {1}).bits(0, 1), 0);
    const auto aMatchEnd = lengths(258, {{'a', 2}, {256, 2}, {257, 1}});
    // `symbols`, the last a length, then its distance through the one-bit codeword `codeword`.
    const auto oneDistanceCode = [](const std::vector<uint8_t>& literals,
                                    std::initializer_list<int> symbols, uint32_t codeword) {
        DeflateWriter w;
        w.dynamicBlock(true, literals, {1});
        for (int symbol : symbols) w.literal(symbol);
        return w.bits(codeword, 1).literal(256);
    };
    add("one distance code, read through codeword 1", oneDistanceCode(aMatchEnd, {'a', 257}, 1),
        oneDistanceCode(aMatchEnd, {'a', 257}, 0), 4);
    // The same after a length symbol of a 14-bit codeword.
    add("one distance code, read through codeword 1 after a long codeword",
        oneDistanceCode(everyLiteralLength(), {'a', 'a', 259}, 1),
        oneDistanceCode(everyLiteralLength(), {'a', 'a', 259}, 0), 7);
    // An empty distance code: a lenient decoder may read a match's distance as 1.
    add("a match with an empty distance code",
        DeflateWriter()
            .dynamicBlock(true, aMatchEnd, {0})
            .literal('a')
            .literal(257)
            .bits(0, 1)
            .literal(256),
        DeflateWriter()
            .dynamicBlock(true, aMatchEnd, {1})
            .literal('a')
            .literal(257)
            .bits(0, 1)
            .literal(256),
        4);
    // Counts beyond the format's: 31 or 32 distance lengths, 287 or 288 literal ones, unused.
    for (size_t count : {31, 32}) {
        std::vector<uint8_t> loose(count, 0), near(30, 0);
        loose[0] = loose[1] = near[0] = near[1] = 1;
        add(count == 31 ? "31 distance code lengths" : "32 distance code lengths",
            DeflateWriter()
                .dynamicBlock(true, aMatchEnd, loose)
                .literal('a')
                .literal(257)
                .distance(0)
                .literal(256),
            DeflateWriter()
                .dynamicBlock(true, aMatchEnd, near)
                .literal('a')
                .literal(257)
                .distance(0)
                .literal(256),
            4);
    }
    for (size_t count : {287, 288}) {
        const auto loose = lengths(count, {{'a', 2}, {256, 2}, {257, 2}, {count - 1, 2}});
        const auto near = lengths(286, {{'a', 2}, {256, 2}, {257, 2}, {285, 2}});
        add(count == 287 ? "287 literal/length code lengths" : "288 literal/length code lengths",
            DeflateWriter()
                .dynamicBlock(true, loose, {1, 1})
                .literal('a')
                .literal(257)
                .distance(0)
                .literal(256),
            DeflateWriter()
                .dynamicBlock(true, near, {1, 1})
                .literal('a')
                .literal(257)
                .distance(0)
                .literal(256),
            4);
    }
    // Symbols a fixed block codes but the format leaves unused: a lenient decoder may read
    // length symbols 286 and 287 as 258, distance symbols 30 and 31 as distances past 32768.
    for (int symbol : {286, 287}) {
        add(symbol == 286 ? "length symbol 286 in a fixed block"
                          : "length symbol 287 in a fixed block",
            runOfA(0).literal(symbol).distance(0).literal(256),
            runOfA(0).literal(285).distance(0).literal(256), 259);
    }
    // The same after a megabyte of output.
    DeflateWriter afterMegabyte;
    const size_t stored = 20 * 65535;
    for (int i = 0; i < 20; ++i) afterMegabyte.storedBlock(false, Bytes(65535, 'a'));
    DeflateWriter nearAfterMegabyte = afterMegabyte;
    afterMegabyte.fixedBlock(true).literal('a').literal(285).distance(30).bits(0, 13).literal(256);
    nearAfterMegabyte.fixedBlock(true).literal('a').literal(285).distance(0).literal(256);
    add("distance symbol 30 in a fixed block after a megabyte", afterMegabyte, nearAfterMegabyte,
        stored + 1 + 258);
    for (int symbol : {30, 31}) {
        add(symbol == 30 ? "distance symbol 30 in a fixed block"
                         : "distance symbol 31 in a fixed block",
            runOfA(300).literal(285).distance(symbol).bits(0, 13).literal(256),
            runOfA(300).literal(285).distance(29).bits(0, 13).literal(256), 1 + 301 * 258);
    }
    return out;
}

}  // namespace

TEST(Inflate, StreamsZlibRefusesFailAsInZlib) {
    for (const Loose& s : looseStreams()) {
        const uint64_t n = s.inflatesTo;
        ASSERT_FALSE(uncompressed(s.loose, n + 10)) << s.what;
        ASSERT_TRUE(uncompressed(s.near, n + 10)) << s.what;
        for (uint64_t capacity : {uint64_t{0}, n, n + 1, 2 * n + 10}) {
            for (InflatePath path : {InflatePath::Fastest, InflatePath::ZlibOnly}) {
                EXPECT_FALSE(inflated(s.loose, capacity, path))
                    << s.what << ", capacity " << capacity;
                EXPECT_EQ(inflated(s.near, capacity, path), uncompressed(s.near, capacity))
                    << s.what << ", capacity " << capacity;
            }
        }
        // Through the converter, both ways: the movie fails to load.
        const Bytes movie = header("KMQ", 6, static_cast<uint32_t>(8 + n + 10)) + s.loose;
        for (bool reference : {false, true}) {
            ConverterProbe c(movie, reference ? Paths::Reference : Paths::Shortcuts);
            EXPECT_FALSE(c.convertInput()) << s.what;
        }
    }
}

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
            for (InflatePath path : {InflatePath::Fastest, InflatePath::ZlibOnly}) {
                const auto got = inflated(s.bytes, capacity, path);
                ASSERT_EQ(got.has_value(), expected.has_value())
                    << s.what << ", capacity " << capacity;
                if (expected) {
                    EXPECT_TRUE(*got == *expected) << s.what << ", capacity " << capacity;
                }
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

TEST(Inflate, ChecksumAgreesWithZlibAtEveryLengthStartAndValue) {
    // Bytes of 255 push the sums nearest their bounds; the lengths cross the 32-byte steps and
    // the runs the sums are reduced after.
    const Bytes data = skewed(200000);
    const Bytes ones(70000, '\xFF');
    for (const Bytes* bytes : {&data, &ones}) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes->data());
        for (size_t n : {0, 1, 31, 32, 33, 63, 64, 65, 100, 5552, 16383, 16384, 16415, 65536}) {
            for (size_t start : {0, 1, 7}) {
                for (uint32_t adler : {1u, 0xFFF0FFF0u, 0x12345678u}) {
                    EXPECT_EQ(reelscan::adler32(adler, p + start, n),
                              adler32_z(adler, p + start, n))
                        << "length " << n << ", start " << start << ", value " << adler;
                }
            }
        }
    }
}
