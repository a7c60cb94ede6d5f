// SPDX-License-Identifier: MIT
// A writer of raw deflate streams, code by code, for the streams no compressor writes: codes
// that are incomplete or empty, codewords no table assigns, symbols outside the format's
// ranges, the densest possible expansion.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tests/support/movie_builder.h"

namespace reelscan::test {

class DeflateWriter {
public:
    /// `count` bits of `value`, least significant first, as deflate packs its fields.
    DeflateWriter& bits(uint32_t value, int count);
    /// A stored block holding `data` (at most 65535 bytes), aligned as the format wants.
    DeflateWriter& storedBlock(bool final, std::string_view data);
    /// A block with the fixed codes.
    DeflateWriter& fixedBlock(bool final);
    /// A block with these code lengths, one per symbol: as many literal/length and distance
    /// lengths as given, so counts beyond the format's own are possible. The lengths are sent
    /// one by one with a complete code-length code.
    DeflateWriter& dynamicBlock(bool final, const std::vector<uint8_t>& literalLengths,
                                const std::vector<uint8_t>& distanceLengths);
    /// The canonical codeword of a literal/length or distance symbol of the current block.
    DeflateWriter& literal(int symbol);
    DeflateWriter& distance(int symbol);
    /// The stream so far, padded to a byte.
    Bytes bytes() const;

private:
    struct Code {
        std::vector<uint32_t> codewords;
        std::vector<uint8_t> lengths;
    };
    static Code canonical(const std::vector<uint8_t>& lengths);
    DeflateWriter& codeword(const Code& code, int symbol);

    Bytes data;
    int used = 0;  // bits used in the last byte; 0 when it is full or absent
    Code literals, distances;
};

/// A zlib stream: header, the raw deflate `body`, and the checksum of `inflated`.
Bytes zlibStream(std::string_view body, std::string_view inflated);

/// A stream of the densest expansion: one literal, then `matches` matches of 258 bytes at
/// distance 1, each two bits long; it inflates to 1 + 258 x `matches` bytes of 'a'.
Bytes densestStream(uint32_t matches);

}  // namespace reelscan::test
