// SPDX-License-Identifier: MIT
// The body's inflater: zlib's inflate, run as the one-shot uncompress runs it, into an area
// that grows with what the stream produces.
#include "movie/inflate.h"

#include <endian.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <thread>

#ifdef REELSCAN_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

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

#ifdef REELSCAN_HAVE_LIBDEFLATE

// libdeflate inflates faster than zlib, and agrees with it on every stream but a few that no
// compressor writes, which libdeflate accepts and zlib rejects:
//   - more than 286 literal/length or 30 distance code lengths in a block header;
//   - literal/length symbols 286 and 287, or distance symbols 30 and 31, in a fixed block;
//   - a code of one symbol one bit long, read through the codeword the code leaves unused;
//   - a match in a block whose distance code is empty;
//   - (and it accepts incomplete code-length codes, though no stream then inflates whole).
// A stream libdeflate accepts is therefore walked once more, decoding its codes without
// writing anything, and zlib is asked whenever the walk meets one of these or anything it
// does not expect.

/// A deflate stream's bits, least significant first. Past the input it reads zeros and
/// counts them, so a walk that overruns the input can tell.
class BitSource {
public:
    BitSource(const uint8_t* begin, const uint8_t* end) : begin(begin), next(begin), end(end) {}

    /// At least 57 bits in the buffer.
    void refill() {
        if (end - next >= 8) {
            uint64_t word;
            std::memcpy(&word, next, 8);
            buffer |= le64toh(word) << count;
            next += (63 - count) >> 3;
            count |= 56;
            return;
        }
        while (count <= 56) {
            if (next < end) {
                buffer |= uint64_t{*next++} << count;
            } else {
                ++padding;
            }
            count += 8;
        }
    }
    uint32_t peek(unsigned n) const {
        return static_cast<uint32_t>(buffer & ((uint64_t{1} << n) - 1));
    }
    void drop(unsigned n) {
        buffer >>= n;
        count -= n;
    }
    uint32_t take(unsigned n) {
        const uint32_t value = peek(n);
        drop(n);
        return value;
    }
    /// Steps to the next byte boundary, then over `n` whole bytes; false when they are not
    /// all in the input.
    bool skipBytes(uint64_t n) {
        drop(count & 7);
        const uint64_t unused = count / 8;
        if (unused < padding) return false;
        const uint64_t left = static_cast<uint64_t>(end - next) + (unused - padding);
        if (n > left) return false;
        next = end - (left - n);
        buffer = 0;
        count = 0;
        padding = 0;
        return true;
    }
    /// True when every bit taken so far came from the input.
    bool withinInput() const { return padding * 8 <= count; }
    /// Bytes from the start up to the one holding the last bit taken.
    uint64_t bytesTaken() const {
        const uint64_t loaded = static_cast<uint64_t>(next - begin) + padding;
        return (8 * loaded - count + 7) / 8;
    }

private:
    const uint8_t* begin;
    const uint8_t* next;
    const uint8_t* end;
    uint64_t buffer = 0;
    unsigned count = 0;
    unsigned padding = 0;  // zero bytes loaded past the end
};

/// What a walk does with a decoded symbol. The kinds from `End` on leave the fast loop.
enum class Kind : uint8_t {
    Plain,   // a literal, or a distance: nothing more
    Length,  // a distance follows
    End,     // the block ends
    Stop,    // a symbol zlib rejects: zlib must be asked
    Slow,    // a codeword longer than the table, or one the code leaves unused
};

/// An entry of a look-up table: bits to drop (codeword and extra bits), the symbol's kind,
/// and a value: for the literal/length and distance codes, where in the walk's table the
/// next codeword is looked up; for the code-length code, the symbol.
struct Entry {
    uint8_t drop;
    Kind kind;
    uint16_t value;
};

struct SymbolClass {
    Kind kind;
    unsigned extra;
    uint16_t value;
};

/// A canonical Huffman code for walking. Codewords of up to `PrimaryBits` bits decode with
/// one look-up in a table the caller provides, which also gives the symbol's extra bits, so a
/// walk drops both at once; longer codewords decode bit by bit.
template <unsigned PrimaryBits, unsigned Symbols>
class WalkCode {
public:
    static constexpr unsigned primaryBits = PrimaryBits;
    enum class Shape { Complete, Empty, OneShortSymbol, Other };

    /// Builds the code of `lengths[0..n)` and its `2^PrimaryBits` entries in `table`;
    /// `classify(symbol)` gives a symbol's kind, extra bits and value. The shape says whether
    /// zlib and libdeflate read the code alike.
    template <typename Classify>
    Shape build(const uint8_t* lengths, unsigned n, Classify classify, Entry* table) {
        std::fill(std::begin(counts), std::end(counts), 0);
        for (unsigned s = 0; s < n; ++s) ++counts[lengths[s]];
        counts[0] = 0;
        int64_t left = 1;
        for (unsigned length = 1; length <= 15; ++length) {
            left = left * 2 - counts[length];
            if (left < 0) return Shape::Other;  // over-subscribed
        }
        uint16_t offsets[16];
        offsets[1] = 0;
        for (unsigned length = 1; length < 15; ++length) {
            offsets[length + 1] = static_cast<uint16_t>(offsets[length] + counts[length]);
        }
        for (unsigned s = 0; s < n; ++s) {
            if (lengths[s]) symbols[offsets[lengths[s]]++] = static_cast<uint16_t>(s);
        }
        // Each short codeword, bit-reversed, repeated over the bits beyond it. Entries of
        // long or unused codewords are left to the bit-by-bit decoding.
        std::fill(table, table + (1u << PrimaryBits), Entry{0, Kind::Slow, 0});
        uint32_t code = 0;
        unsigned index = 0;
        for (unsigned length = 1; length <= PrimaryBits; ++length) {
            for (unsigned k = 0; k < counts[length]; ++k, ++code, ++index) {
                uint32_t reversed = 0;
                for (unsigned b = 0; b < length; ++b)
                    reversed |= (code >> b & 1) << (length - 1 - b);
                const SymbolClass c = classify(symbols[index]);
                const Entry entry{static_cast<uint8_t>(length + c.extra), c.kind, c.value};
                for (uint32_t e = reversed; e < (1u << PrimaryBits); e += 1u << length) {
                    table[e] = entry;
                }
            }
            code <<= 1;
        }
        if (left == 0) return Shape::Complete;
        if (left == 1 << 15) return Shape::Empty;
        if (counts[1] == 1 && left == 1 << 14) return Shape::OneShortSymbol;
        return Shape::Other;
    }

    /// The next symbol decoded bit by bit, or -1 for a codeword the code leaves unused.
    /// Needs 15 bits buffered.
    int decodeSlowly(BitSource& bits) const {
        int code = 0, first = 0, index = 0;
        for (unsigned length = 1; length <= 15; ++length) {
            code |= static_cast<int>(bits.take(1));
            const int count = counts[length];
            if (code - count < first) return symbols[index + (code - first)];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    uint16_t counts[16];
    uint16_t symbols[Symbols];
};

constexpr uint8_t lengthExtraBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t distanceExtraBits[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The walk looks every codeword up in one table: the literal/length code's entries, then the
// distance code's. An entry says where the next codeword is looked up, so literals and
// matches, which alternate unpredictably, take the same steps without a branch between them.
// Codewords of up to 10 bits cover nearly every symbol of real streams, and the tables are
// rebuilt for every block, so they stay small.
using LiteralCode = WalkCode<10, 288>;
using DistanceCode = WalkCode<10, 32>;
using LengthCode = WalkCode<7, 19>;
constexpr uint16_t literalTable = 0;
constexpr uint16_t distanceTable = 1 << LiteralCode::primaryBits;
constexpr unsigned walkTableSize = distanceTable + (1 << DistanceCode::primaryBits);
static_assert(LiteralCode::primaryBits == DistanceCode::primaryBits, "one mask for both");

/// Literal/length symbols 286 and 287 exist only in fixed blocks, and zlib rejects them.
SymbolClass literalClass(unsigned symbol) {
    if (symbol < 256) return {Kind::Plain, 0, literalTable};
    if (symbol == 256) return {Kind::End, 0, literalTable};
    if (symbol <= 285) return {Kind::Length, lengthExtraBits[symbol - 257], distanceTable};
    return {Kind::Stop, 0, literalTable};
}
/// So are distance symbols 30 and 31.
SymbolClass distanceClass(unsigned symbol) {
    if (symbol < 30) return {Kind::Plain, distanceExtraBits[symbol], literalTable};
    return {Kind::Stop, 0, literalTable};
}
SymbolClass lengthCodeClass(unsigned symbol) {
    return {Kind::Plain, 0, static_cast<uint16_t>(symbol)};
}

/// One block's codes as the walk reads them.
struct BlockCodes {
    LiteralCode literals;
    DistanceCode distances;
    Entry table[walkTableSize];
};

/// Builds the fixed block's codes. They are complete, with symbols zlib rejects marked.
void buildFixedCodes(BlockCodes& codes) {
    uint8_t lengths[288 + 32];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    std::fill(lengths + 288, lengths + 320, 5);
    codes.literals.build(lengths, 288, literalClass, codes.table + literalTable);
    codes.distances.build(lengths + 288, 32, distanceClass, codes.table + distanceTable);
}

/// Walks one Huffman-coded block's symbols up to its end; false when it meets a symbol or
/// codeword zlib rejects, or a match when there is no distance code (whose table then holds
/// only unused codewords).
bool walkSymbols(BitSource& bits, const BlockCodes& codes) {
    uint32_t next = literalTable;
    for (;;) {
        // A refill gives at least 56 bits: two table steps take at most 2 x (10 + 13), and
        // the slow steps below at most 15 + 13 after a fresh refill.
        bits.refill();
        // Past the input only zeros follow, and a code may read them as literals forever.
        if (!bits.withinInput()) return false;
        Entry entry = codes.table[next + (bits.peek(LiteralCode::primaryBits))];
        if (entry.kind < Kind::End) {
            bits.drop(entry.drop);
            next = entry.value;
            entry = codes.table[next + (bits.peek(LiteralCode::primaryBits))];
            if (entry.kind < Kind::End) {
                bits.drop(entry.drop);
                next = entry.value;
                continue;
            }
            bits.refill();
        }
        if (entry.kind == Kind::End) {
            bits.drop(entry.drop);
            return true;
        }
        if (entry.kind == Kind::Stop) return false;
        // A codeword the table leaves to bit-by-bit decoding.
        if (next == distanceTable) {
            const int symbol = codes.distances.decodeSlowly(bits);
            if (symbol < 0 || symbol >= 30) return false;
            bits.drop(distanceExtraBits[symbol]);
            next = literalTable;
            continue;
        }
        const int symbol = codes.literals.decodeSlowly(bits);
        if (symbol < 0) return false;
        const SymbolClass c = literalClass(static_cast<unsigned>(symbol));
        if (c.kind == Kind::End) return true;
        if (c.kind == Kind::Stop) return false;
        bits.drop(c.extra);
        next = c.value;
    }
}

}  // namespace

/// Walks the deflate data of the zlib stream in `src[0..n)` without inflating it: where it
/// ends (bytes from `src`, header included), or none when it holds one of the shapes zlib
/// rejects and libdeflate accepts, or anything else the walk does not expect.
std::optional<uint64_t> deflateEnd(const uint8_t* src, size_t n) {
    if (n < 2) return std::nullopt;
    BitSource bits(src + 2, src + n);
    BlockCodes dynamic;
    LengthCode lengthCode;
    Entry lengthTable[1 << LengthCode::primaryBits];
    // The fixed codes are built once: a stream of many tiny fixed blocks must not pay for
    // them block by block.
    BlockCodes fixed;
    bool fixedBuilt = false;
    bool final = false;
    while (!final) {
        bits.refill();
        final = bits.take(1);
        const uint32_t type = bits.take(2);
        if (type == 0) {
            if (!bits.skipBytes(0)) return std::nullopt;
            bits.refill();
            const uint32_t length = bits.take(16);
            bits.take(16);
            if (!bits.skipBytes(length)) return std::nullopt;
            continue;
        }
        if (type == 1) {
            if (!fixedBuilt) {
                buildFixedCodes(fixed);
                fixedBuilt = true;
            }
            if (!walkSymbols(bits, fixed)) return std::nullopt;
            continue;
        }
        if (type != 2) return std::nullopt;
        const unsigned literalCount = bits.take(5) + 257;
        const unsigned distanceCount = bits.take(5) + 1;
        const unsigned lengthCount = bits.take(4) + 4;
        if (literalCount > 286 || distanceCount > 30) return std::nullopt;
        static constexpr uint8_t order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                              11, 4,  12, 3, 13, 2, 14, 1, 15};
        uint8_t lengths[288 + 32] = {};
        for (unsigned i = 0; i < lengthCount; ++i) {
            bits.refill();
            lengths[order[i]] = static_cast<uint8_t>(bits.take(3));
        }
        if (lengthCode.build(lengths, 19, lengthCodeClass, lengthTable) !=
            LengthCode::Shape::Complete) {
            return std::nullopt;
        }
        const unsigned total = literalCount + distanceCount;
        std::fill(lengths, lengths + 19, 0);
        for (unsigned i = 0; i < total;) {
            bits.refill();
            // The code-length code is complete and at most 7 bits long: every entry is used.
            const Entry entry = lengthTable[bits.peek(LengthCode::primaryBits)];
            bits.drop(entry.drop);
            const unsigned symbol = entry.value;
            if (symbol < 16) {
                lengths[i++] = static_cast<uint8_t>(symbol);
                continue;
            }
            unsigned repeat;
            uint8_t value = 0;
            if (symbol == 16) {
                if (i == 0) return std::nullopt;
                value = lengths[i - 1];
                repeat = 3 + bits.take(2);
            } else if (symbol == 17) {
                repeat = 3 + bits.take(3);
            } else {
                repeat = 11 + bits.take(7);
            }
            if (repeat > total - i) return std::nullopt;
            std::fill(lengths + i, lengths + i + repeat, value);
            i += repeat;
        }
        if (lengths[256] == 0) return std::nullopt;
        if (dynamic.literals.build(lengths, literalCount, literalClass,
                                   dynamic.table + literalTable) != LiteralCode::Shape::Complete) {
            return std::nullopt;
        }
        // A distance code of one symbol one bit long leaves the codeword 1 unused, and an
        // empty one leaves every codeword unused: zlib rejects a match through them, and the
        // walk asks zlib.
        if (dynamic.distances.build(lengths + literalCount, distanceCount, distanceClass,
                                    dynamic.table + distanceTable) == DistanceCode::Shape::Other) {
            return std::nullopt;
        }
        if (!walkSymbols(bits, dynamic)) return std::nullopt;
    }
    if (!bits.withinInput()) return std::nullopt;
    return 2 + bits.bytesTaken();
}

bool zlibAgrees(const uint8_t* src, size_t n) {
    // The deflate data ends right before the checksum: a walk that ends anywhere else lost
    // its way, and zlib decides.
    const std::optional<uint64_t> end = deflateEnd(src, n);
    return end && *end + 4 == n;
}

namespace {

/// Streams from this size on are walked on a thread of their own while libdeflate inflates
/// them: the walk reads only the stream, the inflation writes only its output, and the walk
/// costs about as much as the inflation. Below it, a thread costs more than it saves.
constexpr uint64_t walkBesideFrom = uint64_t{1} << 20;

/// libdeflate's verdict where it is zlib's: the count, or none when zlib must be asked.
std::optional<uint64_t> inflateFast(const uint8_t* src, uint64_t n, uint64_t room, uint8_t* dst) {
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    if (!decompressor) return std::nullopt;
    // The walk covers the whole input: where libdeflate stopped is known only afterwards.
    std::optional<uint64_t> end;
    std::thread walk;
    if (n >= walkBesideFrom) {
        try {
            walk = std::thread([&end, src, n] { end = deflateEnd(src, n); });
        } catch (const std::exception&) {
            // No thread to be had (a process or memory limit): the walk runs after.
        }
    }
    size_t used = 0;
    size_t produced = 0;
    const libdeflate_result result =
        libdeflate_zlib_decompress_ex(decompressor, src, n, dst, room, &used, &produced);
    libdeflate_free_decompressor(decompressor);
    if (walk.joinable()) {
        walk.join();
    } else if (result == LIBDEFLATE_SUCCESS) {
        end = deflateEnd(src, n);
    }
    // The deflate data must end where libdeflate found its checksum.
    if (result != LIBDEFLATE_SUCCESS || !end || *end + 4 != used) return std::nullopt;
    return produced;
}

#endif

}  // namespace

uint64_t areaStep(uint64_t filled) { return std::clamp(filled, areaStepMin, areaStepMax); }

std::optional<uint64_t> inflateBody(const uint8_t* src, uint64_t n, uint64_t capacity,
                                    GrowingArea& out, uint64_t offset, InflatePath path) {
    static const uint8_t nothing = 0;
    if (n == 0) src = &nothing;
    if (capacity == 0) {
        if (!out.resize(offset)) return std::nullopt;
        return inflateIntoNothing(src, n);
    }
    // The stream cannot produce more than its bound, so no more room is ever given: a stream
    // that succeeds never needs it, and one that would use it fails either way.
    const uint64_t limit = std::min(capacity, std::max<uint64_t>(maxInflated(n), 1));

#ifdef REELSCAN_HAVE_LIBDEFLATE
    // libdeflate wants all its room at once: the bound, which costs address space but only
    // the pages written. Where even that is refused (an address-space limit), zlib inflates
    // in growing steps below; so it does for every stream libdeflate does not settle.
    if (path == InflatePath::Fastest && limit <= SIZE_MAX && out.resize(offset + limit)) {
        if (const auto produced = inflateFast(src, n, limit, out.data() + offset)) {
            if (!out.resize(offset + *produced)) return std::nullopt;
            return produced;
        }
        out.resize(offset);
    }
#else
    (void)path;
#endif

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
    uint64_t given = 0;                     // output room handed to inflate so far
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
