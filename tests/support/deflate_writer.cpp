// SPDX-License-Identifier: MIT
#include "tests/support/deflate_writer.h"

#include <zlib.h>

#include <stdexcept>

namespace reelscan::test {

// Writes deflate data bit by bit and leaves validity to the caller. A block method writes the
// block header and, for Huffman blocks, installs the codes that later literal() and distance()
// calls look up, so one must come before them. The write position carries over between calls, and
// blocks may therefore start in the middle of a byte. zlibStream wraps a finished body, and
// densestStream shows the full sequence.
DeflateWriter& DeflateWriter::bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
        if (used == 0) data.push_back('\0');
        if (value >> i & 1) data.back() = static_cast<char>(data.back() | 1 << used);
        used = (used + 1) & 7;
    }
    return *this;
}

DeflateWriter& DeflateWriter::storedBlock(bool final, std::string_view bytes) {
    const auto n = static_cast<uint32_t>(bytes.size());
    if (n > 0xFFFF) throw std::invalid_argument("a stored block holds at most 65535 bytes");
    bits(final, 1).bits(0, 2);
    // Forgetting the partly filled byte makes the following fields start on a byte boundary, with
    // zeros left as padding.
    used = 0;
    data += u16(n) + u16(~n & 0xFFFF) + Bytes(bytes);
    return *this;
}

DeflateWriter& DeflateWriter::fixedBlock(bool final) {
    // All 288 symbols get codewords, including 286 and 287, which stand for no length; likewise 32
    // distances where 30 have a meaning. Tests can thus write the invalid ones.
    std::vector<uint8_t> lengths(288, 8);
    for (int s = 144; s < 256; ++s) lengths[s] = 9;
    for (int s = 256; s < 280; ++s) lengths[s] = 7;
    literals = canonical(lengths);
    distances = canonical(std::vector<uint8_t>(32, 5));
    return bits(final, 1).bits(1, 2);
}

DeflateWriter& DeflateWriter::dynamicBlock(bool final, const std::vector<uint8_t>& literalLengths,
                                           const std::vector<uint8_t>& distanceLengths) {
    bits(final, 1).bits(2, 2);
    // At least 257 lengths are needed, or the subtraction wraps. For 286 lengths the field holds
    // 29, and five bits reach up to 288.
    bits(static_cast<uint32_t>(literalLengths.size() - 257), 5);
    bits(static_cast<uint32_t>(distanceLengths.size() - 1), 5);
    bits(19 - 4, 4);
    // Code-length symbols 0 to 12 four bits long and 13 to 18 five: a complete code.
    std::vector<uint8_t> lengthCode(19, 4);
    for (int s = 13; s < 19; ++s) lengthCode[s] = 5;
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    // The format sends these lengths in a fixed shuffled order, not by symbol.
    for (int s : order) bits(lengthCode[s], 3);
    const Code lengthCodewords = canonical(lengthCode);
    // Lengths must be 0 to 15: they go out as symbols of their own, and 16 to 18 would be read as
    // repeat codes.
    for (uint8_t length : literalLengths) codeword(lengthCodewords, length);
    for (uint8_t length : distanceLengths) codeword(lengthCodewords, length);
    literals = canonical(literalLengths);
    distances = canonical(distanceLengths);
    return *this;
}

DeflateWriter& DeflateWriter::literal(int symbol) { return codeword(literals, symbol); }

DeflateWriter& DeflateWriter::distance(int symbol) { return codeword(distances, symbol); }

Bytes DeflateWriter::bytes() const { return data; }

// Counts the codewords of each length, derives the first one per length, then hands them out in
// symbol order. Lengths 2, 2 and 1 for 'a', 256 and 285 give 10, 11 and 0.
DeflateWriter::Code DeflateWriter::canonical(const std::vector<uint8_t>& lengths) {
    uint32_t count[16] = {};
    for (uint8_t length : lengths) ++count[length];
    // Unused symbols must not count, or they would shift every first codeword.
    count[0] = 0;
    uint32_t next[16] = {};
    for (int length = 1, code = 0; length < 16; ++length) {
        code = (code + static_cast<int>(count[length - 1])) << 1;
        next[length] = static_cast<uint32_t>(code);
    }
    Code code{std::vector<uint32_t>(lengths.size()), lengths};
    for (size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s]) code.codewords[s] = next[lengths[s]]++;
    }
    return code;
}

DeflateWriter& DeflateWriter::codeword(const Code& code, int symbol) {
    // A symbol outside the table throws here, and one without a codeword throws below.
    const int length = code.lengths.at(static_cast<size_t>(symbol));
    if (length == 0) throw std::invalid_argument("the symbol has no codeword");
    // Huffman codewords go most significant bit first.
    const uint32_t word = code.codewords[static_cast<size_t>(symbol)];
    for (int i = length - 1; i >= 0; --i) bits(word >> i & 1, 1);
    return *this;
}

Bytes zlibStream(std::string_view body, std::string_view inflated) {
    // The two header bytes read as 30721, which is 31 x 991, as zlib's header check demands.
    Bytes out = u8(0x78) + u8(0x01) + Bytes(body);
    const uLong check =
        adler32_z(1, reinterpret_cast<const Bytef*>(inflated.data()), inflated.size());
    // The checksum goes most significant byte first, unlike the fields inside deflate.
    for (int shift = 24; shift >= 0; shift -= 8) out += u8(static_cast<uint32_t>(check >> shift));
    return out;
}

Bytes densestStream(uint32_t matches) {
    // 'a' and the end two bits long, length 258 one bit; the one distance code one bit long.
    std::vector<uint8_t> literalLengths(286, 0);
    literalLengths['a'] = 2;
    literalLengths[256] = 2;
    literalLengths[285] = 1;
    DeflateWriter w;
    w.dynamicBlock(true, literalLengths, {1}).literal('a');
    for (uint32_t i = 0; i < matches; ++i) w.literal(285).distance(0);
    w.literal(256);
    // The expanded data is built in memory just for its checksum, so the cost grows with
    // `matches`: 1000 of them take 258001 bytes here for 250 bytes of codewords.
    return zlibStream(w.bytes(), Bytes(1 + 258 * size_t{matches}, 'a'));
}

}  // namespace reelscan::test
