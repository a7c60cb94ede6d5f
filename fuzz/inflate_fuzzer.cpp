// SPDX-License-Identifier: MIT
// Fuzz target: the body's inflater against the one-shot uncompress it stands for. Any
// difference in verdict, count or bytes, on either inflate path, aborts.
//
// Input layout: byte 0 chooses how the stream is made, bytes 1-2 the capacity (a share of 0 to
// twice what the stream inflates to), the rest feeds the stream.
//   mode 0 (bits 0-1)  the rest is the zlib stream itself
//   mode 1             the rest is compressed by zlib (level and strategy from bits 2-6), then
//                      damaged by bytes 3-4: a byte changed, or the stream cut or extended
//   mode 2, 3          the rest is a program for a raw stream built code by code, odd codes
//                      included: incomplete and empty ones, counts beyond the format's,
//                      codewords no table assigns, symbols the format leaves unused
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "movie/inflate.h"
#include "tests/support/deflate_writer.h"

namespace {

using reelscan::test::Bytes;

/// Reads the input byte by byte, zeros after its end.
struct Source {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint32_t byte() { return at < size ? data[at++] : 0; }
    bool empty() const { return at >= size; }
};

Bytes compressed(Source& in, uint8_t mode) {
    const Bytes plain(reinterpret_cast<const char*>(in.data + in.at), in.size - in.at);
    static const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE,
                                     Z_FIXED};
    z_stream z{};
    if (deflateInit2(&z, (mode >> 2 & 7) + 2, Z_DEFLATED, 15, 8, strategies[(mode >> 5) % 5]) !=
        Z_OK) {
        std::abort();
    }
    Bytes out(deflateBound(&z, plain.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

/// What the raw stream `body` inflates to for the more lenient of the two decoders (ours,
/// then zlib's), so the checksum a built stream carries is right wherever one of them accepts
/// its body, and a stream only one accepts shows as a difference.
Bytes leniently(const Bytes& body) {
    constexpr uint64_t room = 64 * 1024;
    reelscan::GrowingArea area;
    const auto ours = reelscan::inflateDeflateData(reinterpret_cast<const uint8_t*>(body.data()),
                                                   body.size(), room, area, 0);
    if (ours) return Bytes(reinterpret_cast<const char*>(area.data()), *ours);
    Bytes out(room, '\0');
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) std::abort();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&z, Z_FINISH);
    out.resize(result == Z_STREAM_END ? z.total_out : 0);
    inflateEnd(&z);
    return out;
}

/// A raw stream from a program: per block a type, code lengths drawn from a few shapes, then
/// items (codes of symbols, or raw bits).
Bytes built(Source& in) {
    reelscan::test::DeflateWriter w;
    for (int block = 0; block < 4 && !in.empty(); ++block) {
        const uint32_t kind = in.byte();
        const bool final = kind & 1 || block == 3;
        if ((kind >> 1 & 3) == 0) {
            w.storedBlock(final, Bytes(in.byte() % 8, 'a'));
        } else if ((kind >> 1 & 3) == 1) {
            w.fixedBlock(final);
        } else {
            // Literal/length lengths: a few symbols given lengths by the program, so the
            // code may be complete, incomplete, empty or over-full.
            std::vector<uint8_t> literals(257 + in.byte() % 32, 0),
                distances(1 + in.byte() % 32, 0);
            for (uint32_t k = in.byte() % 8; k > 0; --k) {
                literals[in.byte() % literals.size()] = static_cast<uint8_t>(in.byte() % 16);
            }
            if (kind & 8) {
                // A usable start: 'a', the end code and a match of 4, complete with one more.
                literals.resize(std::max<size_t>(literals.size(), 258));
                literals[256] = 1, literals['a'] = 2, literals[257] = 2;
            }
            for (uint32_t k = in.byte() % 4; k > 0; --k) {
                distances[in.byte() % distances.size()] = static_cast<uint8_t>(in.byte() % 16);
            }
            w.dynamicBlock(final, literals, distances);
        }
        for (uint32_t items = in.byte() % 64; items > 0 && !in.empty(); --items) {
            const uint32_t item = in.byte();
            try {
                switch (item & 3) {
                    case 0:
                        w.bits(in.byte(), static_cast<int>(item >> 2 & 7) + 1);
                        break;
                    case 1:
                        w.literal(
                            static_cast<int>(item >> 2 & 1 ? 256 + in.byte() % 32 : in.byte()));
                        break;
                    case 2:
                        w.distance(static_cast<int>(in.byte() % 32));
                        break;
                    default:
                        w.literal(256);
                }
            } catch (const std::exception&) {
                // A symbol the block's code does not hold: write nothing for it.
            }
        }
        if (final) break;
    }
    return reelscan::test::zlibStream(w.bytes(), leniently(w.bytes()));
}

[[noreturn]] void differ(const char* path, uint64_t capacity, bool expected, bool got) {
    std::fprintf(stderr, "inflate_fuzzer: %s path differs at capacity %llu: uncompress %s, %s\n",
                 path, static_cast<unsigned long long>(capacity), expected ? "succeeds" : "fails",
                 got ? "succeeds" : "fails");
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t mode = data[0];
    const uint32_t share = uint32_t{data[1]} | uint32_t{data[2]} << 8;
    Source in{data + 3, size - 3};
    Bytes stream;
    switch (mode & 3) {
        case 0:
            stream.assign(reinterpret_cast<const char*>(in.data), in.size);
            break;
        case 1: {
            const uint32_t where = in.byte() | in.byte() << 8;
            stream = compressed(in, mode);
            if (where & 0x8000) {
                stream.resize(where & 0x7FFF, '\x55');  // cut or extended
            } else if (!stream.empty()) {
                stream[where % stream.size()] ^= static_cast<char>(where >> 8 | 1);
            }
            break;
        }
        default:
            stream = built(in);
    }
    const auto* src = reinterpret_cast<const uint8_t*>(stream.data());
    const uint64_t n = stream.size();

    // What the stream inflates to, with room for up to 1 MiB, decides the capacities.
    const uint64_t room = std::min<uint64_t>(reelscan::maxInflated(n), 1 << 20);
    const std::unique_ptr<uint8_t[]> whole(new uint8_t[room + 1]);
    uLongf wholeCount = room;
    const uint64_t inflatesTo =
        uncompress(whole.get(), &wholeCount, src, n) == Z_OK ? wholeCount : 4 * n;
    const uint64_t capacity = share * (2 * inflatesTo + 1) / 0xFFFF;

    const std::unique_ptr<uint8_t[]> expected(new uint8_t[capacity + 1]);
    uLongf expectedCount = capacity;
    const bool expectedOk = uncompress(expected.get(), &expectedCount, src, n) == Z_OK;
    for (auto path : {reelscan::InflatePath::Fastest, reelscan::InflatePath::ZlibOnly}) {
        const char* name = path == reelscan::InflatePath::Fastest ? "our" : "zlib";
        reelscan::GrowingArea area;
        if (!area.resize(3)) std::abort();
        std::memcpy(area.data(), "hdr", 3);
        const auto got = reelscan::inflateBody(src, n, capacity, area, 3, path);
        if (got.has_value() != expectedOk) differ(name, capacity, expectedOk, got.has_value());
        if (!got) continue;
        if (*got != expectedCount || area.size() != 3 + *got ||
            std::memcmp(area.data(), "hdr", 3) != 0 ||
            std::memcmp(area.data() + 3, expected.get(), *got) != 0) {
            std::fprintf(stderr, "inflate_fuzzer: %s path: other count or bytes\n", name);
            std::abort();
        }
    }
    return 0;
}
