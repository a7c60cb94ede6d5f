// SPDX-License-Identifier: MIT
// The body's inflater: zlib's inflate, run as the one-shot uncompress runs it, into an area
// that grows with what the stream produces.
#include "movie/inflate.h"

#include <endian.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "movie/adler32.h"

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

// The decoder reads a zlib stream as zlib's inflate does, verdicts included: the stream is
// refused exactly where zlib refuses it, which a decoder written only to the format would
// not do for a few shapes no compressor writes:
//   - more than 286 literal/length or 30 distance code lengths in a block header;
//   - literal/length symbols 286 and 287, or distance symbols 30 and 31, in a fixed block;
//   - a code-length code that is not complete (an empty one fails later in zlib, always);
//   - a literal/length or distance code that is not complete, unless it is one symbol one
//     bit long (the codeword 1 is then refused when read) or, for distances, empty (every
//     match is then refused);
//   - a distance reaching before the first byte produced;
//   - and any bit read past the input, or output past the room uncompress was given.
// Whatever else a stream holds, a declared window below 32 KiB included, is decoded.

/// A table entry, in one word:
///   bits 0-4    bits to drop: the codeword's, within its table, and the extra bits after it
///   bits 8-11   the codeword's bits within its table: where the extra bits begin
///   bits 12-15  the flags below
///   bits 16-31  a literal byte, a base length or distance, or where a subtable begins
/// A subtable's entry in the primary table drops the primary table's bits and gives the
/// subtable's index bits in bits 8-11.
constexpr uint32_t literalFlag = 1u << 15;
constexpr uint32_t exceptionalFlag = 1u << 14;  // the end, a subtable or a refused codeword
constexpr uint32_t subtableFlag = 1u << 13;
constexpr uint32_t endFlag = 1u << 12;
constexpr uint32_t refusedEntry = exceptionalFlag;

constexpr uint32_t dropOf(uint32_t entry) { return entry & 31; }
/// The extra bits of `entry`, from the bits it was looked up with.
inline uint32_t extraOf(uint64_t bits, uint32_t entry) {
    return static_cast<uint32_t>(bits & ((uint64_t{1} << dropOf(entry)) - 1)) >> (entry >> 8 & 15);
}
inline uint32_t subtableIndex(uint64_t bits, uint32_t pointer) {
    return (pointer >> 16) + static_cast<uint32_t>(bits & ((1u << (pointer >> 8 & 15)) - 1));
}

constexpr uint16_t lengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                     15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                     67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t lengthExtraBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t distanceBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t distanceExtraBits[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

/// Entries of the three codes' symbols, before the codeword's bits are added.
uint32_t literalSymbol(unsigned symbol) {
    if (symbol < 256) return literalFlag | symbol << 16;
    if (symbol == 256) return exceptionalFlag | endFlag;
    if (symbol < 286)
        return uint32_t{lengthBase[symbol - 257]} << 16 | lengthExtraBits[symbol - 257];
    return refusedEntry;  // 286 and 287, which only a fixed block codes
}
uint32_t distanceSymbol(unsigned symbol) {
    if (symbol < 30) return uint32_t{distanceBase[symbol]} << 16 | distanceExtraBits[symbol];
    return refusedEntry;  // 30 and 31, likewise
}
uint32_t codeLengthSymbol(unsigned symbol) {
    const uint32_t extra = symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0;
    return symbol << 16 | extra;
}

/// Primary tables of 11 bits for literals and lengths and 8 for distances hold nearly every
/// codeword of real streams; longer ones take a subtable. Each subtable holds at least one
/// symbol and at most 2^(15 - primary bits) entries, which bounds the sizes.
constexpr unsigned literalBits = 11;
constexpr unsigned distanceBits = 8;
constexpr unsigned codeLengthBits = 7;
constexpr unsigned literalTableSize = (1u << literalBits) + 288 * (1u << (15 - literalBits));
constexpr unsigned distanceTableSize = (1u << distanceBits) + 32 * (1u << (15 - distanceBits));

struct Tables {
    uint32_t literals[literalTableSize];
    uint32_t distances[distanceTableSize];
};

/// What zlib makes of a code's lengths.
enum class Shape {
    Complete,
    OneShort,  // one symbol, one bit long
    Empty,
    Refused,  // over-subscribed, or incomplete otherwise
};

Shape shapeOf(const uint8_t* lengths, unsigned n, uint16_t count[16]) {
    std::fill(count, count + 16, 0);
    for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    int32_t left = 1;
    for (unsigned length = 1; length <= 15; ++length) {
        left = 2 * left - count[length];
        if (left < 0) return Shape::Refused;
    }
    if (left == 0) return Shape::Complete;
    if (left == 1 << 15) return Shape::Empty;
    if (count[1] == 1 && left == 1 << 14) return Shape::OneShort;
    return Shape::Refused;
}

/// Fills `table`: 2^`bits` primary entries, then the subtables, for a code that is not
/// Refused; `symbolEntry(s)` gives a symbol's entry before its codeword's bits are added.
/// Codewords the code leaves unused get the refused entry. Subtables are sized as zlib sizes
/// them: from the first codeword of a prefix, wide enough for the codewords that share it.
template <typename SymbolEntry>
void buildTable(const uint8_t* lengths, unsigned n, const uint16_t count[16], Shape shape,
                unsigned bits, uint32_t* table, SymbolEntry symbolEntry) {
    const uint32_t primary = 1u << bits;
    if (shape == Shape::Empty) {
        std::fill(table, table + primary, refusedEntry);
        return;
    }

    uint16_t offsets[16];
    offsets[1] = 0;
    for (unsigned length = 1; length < 15; ++length) {
        offsets[length + 1] = static_cast<uint16_t>(offsets[length] + count[length]);
    }
    const unsigned total = offsets[15] + count[15];
    uint16_t sorted[288];
    for (unsigned s = 0; s < n; ++s) {
        if (lengths[s]) sorted[offsets[lengths[s]]++] = static_cast<uint16_t>(s);
    }
    uint16_t remaining[16];
    std::copy(count, count + 16, remaining);
    unsigned longest = 15;
    while (count[longest] == 0) --longest;

    uint32_t code = 0;  // the next codeword, bit-reversed as the stream holds it
    const auto advance = [&](unsigned length) {
        // The next codeword of this length: one added at its last bit, which the stream
        // holds first.
        uint32_t step = 1u << (length - 1);
        while (code & step) step >>= 1;
        code = step ? (code & (step - 1)) + step : 0;
    };
    // Codewords up to the primary bits: each is written once into a table as wide as it,
    // which then doubles by copying, so that the codeword repeats over the bits beyond it.
    // Starting from one refused entry, the codeword 1 of a code of one symbol (one bit long)
    // stays refused.
    unsigned i = 0;
    uint32_t filled = 1;
    table[0] = refusedEntry;
    for (unsigned length = 1; length <= std::min(bits, longest); ++length) {
        std::memcpy(table + filled, table, filled * sizeof *table);
        filled *= 2;
        for (; i < total && lengths[sorted[i]] == length; ++i) {
            table[code] = symbolEntry(sorted[i]) + length + (length << 8);
            --remaining[length];
            advance(length);
        }
    }
    for (; filled < primary; filled *= 2) {
        std::memcpy(table + filled, table, filled * sizeof *table);
    }
    // Longer codewords go into subtables.
    uint32_t next = primary;
    uint32_t prefix = primary;  // the primary index of the current subtable; none yet
    uint32_t subStart = 0, subBits = 0;
    for (; i < total; ++i) {
        const unsigned symbol = sorted[i];
        const unsigned length = lengths[symbol];
        if ((code & (primary - 1)) != prefix) {
            prefix = code & (primary - 1);
            subBits = length - bits;
            int32_t left = 1 << subBits;
            while (subBits + bits < longest) {
                left -= remaining[subBits + bits];
                if (left <= 0) break;
                ++subBits;
                left <<= 1;
            }
            subStart = next;
            next += 1u << subBits;
            table[prefix] = exceptionalFlag | subtableFlag | subStart << 16 | bits | subBits << 8;
        }
        const unsigned rest = length - bits;
        const uint32_t entry = symbolEntry(symbol) + rest + (rest << 8);
        for (uint32_t k = code >> bits; k < (1u << subBits); k += 1u << rest) {
            table[subStart + k] = entry;
        }
        --remaining[length];
        advance(length);
    }
}

const Tables& fixedTables() {
    static const Tables tables = [] {
        Tables t;
        uint8_t lengths[288 + 32];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        std::fill(lengths + 288, lengths + 320, 5);
        uint16_t count[16];
        buildTable(lengths, 288, count, shapeOf(lengths, 288, count), literalBits, t.literals,
                   literalSymbol);
        buildTable(lengths + 288, 32, count, shapeOf(lengths + 288, 32, count), distanceBits,
                   t.distances, distanceSymbol);
        return t;
    }();
    return tables;
}

/// Output room the fast loop keeps: three literals or the longest match, whose copy may write
/// up to 7 bytes past it.
constexpr ptrdiff_t fastOutputRoom = 258 + 8;
static_assert(fastOutputRoom >= 40, "a short match's copy writes 40 bytes");
/// Input the fast loop keeps: a round refills at most twice, each loading 8 bytes and taking
/// at most 7.
constexpr ptrdiff_t fastInputRoom = 16;

/// Inflates one zlib stream into an output that grows up to a limit.
class Decoder {
public:
    /// Into the area `out` from `offset` on, up to `limit` bytes. The area is given all of
    /// them at once, which costs address space but only the pages written, and spares the
    /// steps of growing; where even that is refused (an address-space limit), it grows in
    /// steps with what the stream produces.
    Decoder(const uint8_t* src, uint64_t n, GrowingArea& out, uint64_t offset, uint64_t limit)
        : src(src), end(src + n), area(&out), offset(offset), limit(limit) {
        if (out.resize(offset + limit)) {
            outBegin = out.data() + offset;
            this->out = outBegin;
            outEnd = outBegin + limit;
        }
    }
    /// Into `room` bytes at `dst`, which do not grow.
    Decoder(const uint8_t* src, uint64_t n, uint8_t* dst, uint64_t room)
        : src(src), end(src + n), outBegin(dst), out(dst), outEnd(dst + room), limit(room) {}

    /// The count produced, or none where uncompress would fail. Without `wrapped`, raw
    /// deflate data: no header, no checksum.
    std::optional<uint64_t> run(bool wrapped = true);

private:
    enum class Step { More, End, Failed };

    bool storedBlock();
    bool readDynamicCodes();
    bool huffmanBlock(const Tables& t);
    Step fastLoop(const Tables& t);
    Step carefulStep(const Tables& t);

    /// At least 56 bits buffered; past the input, zero bytes counted in `padding`.
    void refill() {
        if (end - in >= 8) {
            uint64_t word;
            std::memcpy(&word, in, 8);
            bits |= le64toh(word) << count;
            in += (63 - count) >> 3;
            count |= 56;
            return;
        }
        while (count < 56) {
            if (in < end) {
                bits |= uint64_t{*in++} << count;
            } else {
                ++padding;
            }
            count += 8;
        }
    }
    void drop(unsigned n) {
        bits >>= n;
        count -= n;
    }
    uint32_t take(unsigned n) {
        const auto value = static_cast<uint32_t>(bits & ((uint64_t{1} << n) - 1));
        drop(n);
        return value;
    }
    /// True while no bit taken came from past the input.
    bool withinInput() const { return padding * 8 <= count; }
    /// Steps to the next byte boundary and gives back the whole bytes buffered: where the
    /// stream goes on, or null when bits past the input were taken.
    const uint8_t* alignToByte() {
        drop(count & 7);
        if (!withinInput()) return nullptr;
        const uint8_t* at = in - (count / 8 - padding);
        bits = 0;
        count = 0;
        padding = 0;
        in = at;
        return at;
    }

    /// At least `n` bytes of output room, grown into if need be; false past the limit or
    /// when the memory cannot be had.
    bool reserve(uint64_t n) {
        while (static_cast<uint64_t>(outEnd - out) < n) {
            if (!grow()) return false;
        }
        return true;
    }
    bool grow();

    const uint8_t* const src;
    const uint8_t* const end;
    const uint8_t* in = nullptr;
    uint64_t bits = 0;
    unsigned count = 0;    // bits buffered
    unsigned padding = 0;  // zero bytes buffered past the input

    GrowingArea* area = nullptr;
    uint64_t offset = 0;
    uint8_t* outBegin = nullptr;
    uint8_t* out = nullptr;
    uint8_t* outEnd = nullptr;
    uint64_t limit;

    Tables dynamic;
};

bool Decoder::grow() {
    const auto room = static_cast<uint64_t>(outEnd - outBegin);
    if (!area || room >= limit) return false;
    const auto produced = static_cast<uint64_t>(out - outBegin);
    const uint64_t grown = std::min(
        limit, room + (room == 0 ? firstRoom(static_cast<uint64_t>(end - src)) : areaStep(room)));
    if (!area->resize(offset + grown)) return false;
    outBegin = area->data() + offset;
    out = outBegin + produced;
    outEnd = outBegin + grown;
    return true;
}

std::optional<uint64_t> Decoder::run(bool wrapped) {
    in = src;
    if (wrapped) {
        if (end - src < 2) return std::nullopt;
        const unsigned method = src[0], flags = src[1];
        // The header's check, deflate, a window of at most 32 KiB, no preset dictionary.
        if ((method << 8 | flags) % 31 != 0 || (method & 15) != 8 || method >> 4 > 7 ||
            (flags & 0x20) != 0) {
            return std::nullopt;
        }
        in = src + 2;
    }
    bool final = false;
    while (!final) {
        refill();
        final = take(1);
        switch (take(2)) {
            case 0:
                if (!storedBlock()) return std::nullopt;
                break;
            case 1:
                if (!huffmanBlock(fixedTables())) return std::nullopt;
                break;
            case 2:
                if (!readDynamicCodes() || !huffmanBlock(dynamic)) return std::nullopt;
                break;
            default:
                return std::nullopt;
        }
    }
    const uint8_t* check = alignToByte();
    if (!check) return std::nullopt;
    const auto produced = static_cast<uint64_t>(out - outBegin);
    if (!wrapped) return produced;
    if (end - check < 4) return std::nullopt;
    const uint32_t expected =
        uint32_t{check[0]} << 24 | uint32_t{check[1]} << 16 | uint32_t{check[2]} << 8 | check[3];
    if (adler32(1, outBegin, produced) != expected) return std::nullopt;
    return produced;
}

bool Decoder::storedBlock() {
    const uint8_t* at = alignToByte();
    if (!at || end - at < 4) return false;
    const uint32_t length = at[0] | uint32_t{at[1]} << 8;
    const uint32_t complement = at[2] | uint32_t{at[3]} << 8;
    if (length != (~complement & 0xFFFF)) return false;
    at += 4;
    if (static_cast<uint64_t>(end - at) < length || !reserve(length)) return false;
    if (length > 0) std::memcpy(out, at, length);
    out += length;
    in = at + length;
    return true;
}

bool Decoder::readDynamicCodes() {
    const unsigned literalCount = take(5) + 257;
    const unsigned distanceCount = take(5) + 1;
    const unsigned codeLengthCount = take(4) + 4;
    if (literalCount > 286 || distanceCount > 30) return false;
    static constexpr uint8_t order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};
    uint8_t codeLengths[19] = {};
    for (unsigned i = 0; i < codeLengthCount; ++i) {
        refill();
        codeLengths[order[i]] = static_cast<uint8_t>(take(3));
    }
    uint16_t counts[16];
    if (shapeOf(codeLengths, 19, counts) != Shape::Complete) return false;
    uint32_t codeLengthTable[1u << codeLengthBits];
    buildTable(codeLengths, 19, counts, Shape::Complete, codeLengthBits, codeLengthTable,
               codeLengthSymbol);

    const unsigned total = literalCount + distanceCount;
    uint8_t lengths[286 + 30];
    for (unsigned i = 0; i < total;) {
        refill();
        // Complete and at most 7 bits long: every entry is a symbol.
        const uint64_t saved = bits;
        const uint32_t entry = codeLengthTable[bits & ((1u << codeLengthBits) - 1)];
        drop(dropOf(entry));
        const unsigned symbol = entry >> 16;
        if (symbol < 16) {
            lengths[i++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint8_t value = 0;
        unsigned repeat = extraOf(saved, entry);
        if (symbol == 16) {
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat += 3;
        } else {
            repeat += symbol == 17 ? 3 : 11;
        }
        if (repeat > total - i) return false;
        std::fill(lengths + i, lengths + i + repeat, value);
        i += repeat;
    }
    if (!withinInput() || lengths[256] == 0) return false;
    const Shape literals = shapeOf(lengths, literalCount, counts);
    if (literals == Shape::Refused || literals == Shape::Empty) return false;
    buildTable(lengths, literalCount, counts, literals, literalBits, dynamic.literals,
               literalSymbol);
    const Shape distances = shapeOf(lengths + literalCount, distanceCount, counts);
    if (distances == Shape::Refused) return false;
    buildTable(lengths + literalCount, distanceCount, counts, distances, distanceBits,
               dynamic.distances, distanceSymbol);
    return true;
}

bool Decoder::huffmanBlock(const Tables& t) {
    for (;;) {
        Step step = fastLoop(t);
        if (step != Step::More) return step == Step::End;
        // Near the end of the output room, or of the input. Room to grow into is taken in
        // steps; at the limit, and at the input's end, symbols go one by one with every check.
        if (outEnd - out < fastOutputRoom && grow()) continue;
        step = carefulStep(t);
        if (step != Step::More) return step == Step::End;
    }
}

/// Copies a match of `length` bytes from `distance` back, in 8-byte words where the distance
/// allows; may write up to 40 bytes past its start, and up to 7 past its end.
inline void copyMatch(uint8_t* to, uint32_t distance, uint32_t length) {
    const uint8_t* from = to - distance;
    uint8_t* const stop = to + length;
    if (distance >= 8) {
        // Most matches are short: five words cover them without a loop.
        for (int k = 0; k < 5; ++k) std::memcpy(to + 8 * k, from + 8 * k, 8);
        to += 40;
        from += 40;
        while (to < stop) {
            std::memcpy(to, from, 8);
            to += 8;
            from += 8;
        }
    } else if (distance == 1) {
        const uint64_t word = from[0] * uint64_t{0x0101010101010101};
        do {
            std::memcpy(to, &word, 8);
            to += 8;
        } while (to < stop);
    } else {
        do {
            *to = *from;
            ++to;
            ++from;
        } while (to < stop);
    }
}

Decoder::Step Decoder::fastLoop(const Tables& t) {
    // The state in locals: stores to the output may alias the members.
    uint64_t b = bits;
    unsigned c = count;
    const uint8_t* i = in;
    uint8_t* o = out;
    uint8_t* const begin = outBegin;
    const uint8_t* const inputEnd = end;
    uint8_t* const outputEnd = outEnd;
    const uint32_t* const literals = t.literals;
    const uint32_t* const distances = t.distances;
    constexpr uint64_t literalMask = (1u << literalBits) - 1;
    constexpr uint64_t distanceMask = (1u << distanceBits) - 1;
    // Only the low 6 bits of `c` count: whole entries are subtracted from it, since their
    // bits 5 to 7 are clear and the low byte is the bits to drop.
    const auto refill = [&] {
        uint64_t word;
        std::memcpy(&word, i, 8);
        b |= le64toh(word) << (c & 63);
        i += 7 - (c >> 3 & 7);
        c |= 56;
    };
    const auto consume = [&](uint32_t entry) {
        b >>= entry & 63;
        c -= entry;
    };
    // Each round starts with at least 56 bits and the next literal/length entry looked up:
    // enough for three literals (15 bits each at most), or a length (codeword and extra bits:
    // 20) and a distance (28). The next entry is looked up before the refill, so the refill
    // stays out of the chain from one lookup to the next.
    if (inputEnd - i < fastInputRoom || outputEnd - o < fastOutputRoom) return Step::More;
    refill();
    uint32_t entry = literals[b & literalMask];
    Step result = Step::More;
    while (inputEnd - i >= fastInputRoom && outputEnd - o >= fastOutputRoom) {
        uint64_t saved = b;
        consume(entry);
        if (entry & literalFlag) {
            *o++ = static_cast<uint8_t>(entry >> 16);
            entry = literals[b & literalMask];
            if (entry & literalFlag) {
                consume(entry);
                *o++ = static_cast<uint8_t>(entry >> 16);
                entry = literals[b & literalMask];
                if (entry & literalFlag) {
                    consume(entry);
                    *o++ = static_cast<uint8_t>(entry >> 16);
                    // At least 11 bits are left, as many as the lookup takes.
                    entry = literals[b & literalMask];
                }
            }
            refill();
            continue;
        }
        if (entry & exceptionalFlag) {
            if (entry & subtableFlag) {
                saved = b;
                entry = literals[subtableIndex(b, entry)];
                consume(entry);
                if (entry & literalFlag) {
                    *o++ = static_cast<uint8_t>(entry >> 16);
                    entry = literals[b & literalMask];
                    refill();
                    continue;
                }
            }
            if (entry & exceptionalFlag) {
                result = entry & endFlag ? Step::End : Step::Failed;
                break;
            }
        }
        const uint32_t length = (entry >> 16) + extraOf(saved, entry);

        entry = distances[b & distanceMask];
        if (entry & exceptionalFlag) {
            if (!(entry & subtableFlag)) {
                result = Step::Failed;
                break;
            }
            consume(entry);
            entry = distances[subtableIndex(b, entry)];
            if (entry & exceptionalFlag) {
                result = Step::Failed;
                break;
            }
            // A long codeword: the refill below keeps enough bits for the next lookup.
            refill();
        }
        saved = b;
        consume(entry);
        const uint32_t distance = (entry >> 16) + extraOf(saved, entry);
        if (distance > static_cast<uint64_t>(o - begin)) {
            result = Step::Failed;
            break;
        }
        // A length (20 bits) and a distance within the primary table (8 + 13) leave 15 bits,
        // enough to look the next entry up before the refill and the copy.
        entry = literals[b & literalMask];
        refill();
        copyMatch(o, distance, length);
        o += length;
    }
    bits = b;
    count = c & 63;
    in = i;
    out = o;
    return result;
}

Decoder::Step Decoder::carefulStep(const Tables& t) {
    refill();
    // Past the input only zeros follow, which a code may read as literals for ever.
    if (!withinInput()) return Step::Failed;
    uint64_t saved = bits;
    uint32_t entry = t.literals[bits & ((1u << literalBits) - 1)];
    if (entry & subtableFlag) {
        drop(dropOf(entry));
        saved = bits;
        entry = t.literals[subtableIndex(bits, entry)];
    }
    drop(dropOf(entry));
    if (entry & literalFlag) {
        if (!reserve(1)) return Step::Failed;
        *out++ = static_cast<uint8_t>(entry >> 16);
        return Step::More;
    }
    if (entry & endFlag) return Step::End;
    if (entry & exceptionalFlag) return Step::Failed;
    const uint32_t length = (entry >> 16) + extraOf(saved, entry);
    saved = bits;
    entry = t.distances[bits & ((1u << distanceBits) - 1)];
    if (entry & subtableFlag) {
        drop(dropOf(entry));
        saved = bits;
        entry = t.distances[subtableIndex(bits, entry)];
    }
    if (entry & exceptionalFlag) return Step::Failed;
    drop(dropOf(entry));
    const uint32_t distance = (entry >> 16) + extraOf(saved, entry);
    if (distance > static_cast<uint64_t>(out - outBegin) || !reserve(length)) {
        return Step::Failed;
    }
    const uint8_t* from = out - distance;
    for (uint32_t k = 0; k < length; ++k) out[k] = from[k];
    out += length;
    return Step::More;
}

}  // namespace

std::optional<uint64_t> inflateDeflateData(const uint8_t* src, uint64_t n, uint64_t capacity,
                                           GrowingArea& out, uint64_t offset) {
    static const uint8_t nothing = 0;
    if (n == 0) src = &nothing;
    Decoder decoder(src, n, out, offset, std::min(capacity, std::max<uint64_t>(maxInflated(n), 1)));
    const std::optional<uint64_t> produced = decoder.run(false);
    if (!produced || !out.resize(offset + *produced)) return std::nullopt;
    return produced;
}

uint64_t areaStep(uint64_t filled) { return std::clamp(filled, areaStepMin, areaStepMax); }

std::optional<uint64_t> inflateBody(const uint8_t* src, uint64_t n, uint64_t capacity,
                                    GrowingArea& out, uint64_t offset, InflatePath path) {
    static const uint8_t nothing = 0;
    if (n == 0) src = &nothing;
    if (capacity == 0) {
        if (!out.resize(offset)) return std::nullopt;
        if (path == InflatePath::ZlibOnly) return inflateIntoNothing(src, n);
        // As uncompress does, the stream gets one byte of its own.
        uint8_t unused[1];
        if (!Decoder(src, n, unused, 1).run()) return std::nullopt;
        return 0;
    }
    // The stream cannot produce more than its bound, so no more room is ever given: a stream
    // that succeeds never needs it, and one that would use it fails either way.
    const uint64_t limit = std::min(capacity, std::max<uint64_t>(maxInflated(n), 1));

    if (path == InflatePath::Fastest) {
        Decoder decoder(src, n, out, offset, limit);
        const std::optional<uint64_t> produced = decoder.run();
        if (!produced || !out.resize(offset + *produced)) return std::nullopt;
        return produced;
    }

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
