// Static text: one paragraph per text tag, glyphs mapped back to character codes through the
// font table, a line break wherever the text moves to another baseline.
#include <cstring>

#include "movie/movie_converter.h"
#include "text/font_table.h"

namespace reelscan {

namespace {

/// A glyph record holds at most 127 glyphs: its count byte has bit 7 clear.
constexpr size_t maxGlyphs = 127;

}  // namespace

void MovieConverter::handleText(bool withAlpha) {
    const uint16_t characterId = readU16();
    readRect();
    readMatrix();
    const uint32_t glyphBits = readU8();
    const uint32_t advanceBits = readU8();
    // Glyphs before the first font change are drawn in the font, if any, registered under the
    // text's own id.
    FontRecord* currentFont = fonts->find(characterId);
    int lastY = 0;
    if (!textEnabled) return;
    sink->beginParagraph();
    while (readTextRecord(glyphBits, advanceBits, currentFont, lastY, withAlpha)) {
    }
    sink->endParagraph();
}

bool MovieConverter::readTextRecord(uint32_t glyphBits, uint32_t advanceBits,
                                    FontRecord*& currentFont, int& lastY, bool withAlpha) {
    const uint8_t first = readU8();
    if (first == 0) return false;

    if (first & 0x80) {  // style record
        if (first & 0x08) currentFont = fonts->find(readU16());
        if (first & 0x04) skip(withAlpha ? 4 : 3);  // colour
        if (first & 0x01) skip(2);                  // x offset
        if (first & 0x02) {
            const int y = readU16();
            // A first baseline, or one after baseline 0, starts no new line.
            if (lastY != 0 && lastY != y) sink->lineBreak();
            lastY = y;
        }
        if (first & 0x08) skip(2);  // text height
        return true;
    }

    // Glyph record: `first` glyphs, bit-packed from the next byte on. A glyph whose index and
    // advance are both 0 bits wide reads nothing yet writes a character: uncharged, one count
    // byte would write 127 of them, and a walk that revisits the tag would multiply them far
    // past the work bound. So each such glyph counts as one byte looked at.
    uint16_t codes[maxGlyphs];
    const bool weightless = glyphBits == 0 && advanceBits == 0;
    std::optional<size_t> decoded;
    if (!weightless) decoded = readGlyphsWhole(first, glyphBits, advanceBits, currentFont, codes);
    if (!decoded) {
        decoded = 0;
        for (uint32_t i = 0; i < first; ++i) {
            if (weightless) reader.charge(1);
            const uint32_t index = readBits(glyphBits);
            readBits(advanceBits);
            const std::optional<uint16_t> code =
                currentFont ? currentFont->codeOf(index) : std::nullopt;
            if (code) codes[(*decoded)++] = *code;
        }
    }
    if (*decoded > 0) sink->glyphCodes(codes, *decoded);
    return true;
}

std::optional<size_t> MovieConverter::readGlyphsWhole(uint32_t count, uint32_t glyphBits,
                                                      uint32_t advanceBits, const FontRecord* font,
                                                      uint16_t* codes) {
    // One glyph and its advance must fit a 64-bit window topped up a byte at a time.
    const uint32_t stride = glyphBits + advanceBits;
    if (glyphBits > 32 || advanceBits > 32 || stride > 56) return std::nullopt;
    const uint64_t recordBits = uint64_t{count} * stride;
    const uint64_t bytes = (recordBits + 7) / 8;
    const uint8_t* p = reader.peekBytes(bytes);
    if (p == nullptr) return std::nullopt;

    // Glyphs at or past the glyph count write nothing; those past the stored codes write 0.
    const bool usable = font && font->codes && font->glyphCount > 0;
    const uint32_t glyphCount = usable ? static_cast<uint32_t>(font->glyphCount) : 0;
    const uint16_t* table = usable ? font->codes->data() : nullptr;
    const size_t storedCodes = usable ? font->codes->size() : 0;
    const uint64_t glyphMask = (uint64_t{1} << glyphBits) - 1;
    size_t decoded = 0;
    auto decode = [&](auto nextIndex) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t index = nextIndex();
            codes[decoded] = index < storedCodes ? table[index] : uint16_t{0};
            decoded += index < glyphCount;  // a glyph past the font's count writes nothing
        }
    };
    if (reader.bytesAhead() - bytes >= 8) {
        // Eight bytes can be loaded at every glyph's first byte without leaving the data (the
        // ones past the record are loaded, never used or counted): one load per glyph.
        uint64_t bit = 0;
        decode([&] {
            uint64_t word;
            std::memcpy(&word, p + (bit >> 3), sizeof word);
            word = __builtin_bswap64(word) << (bit & 7);  // bits in reading order, from the top
            bit += stride;
            return static_cast<uint32_t>(word >> (63 - glyphBits) >> 1);  // 0 bits give 0
        });
    } else {
        // Near the end of the data: top up a window a byte at a time, never past the record.
        uint64_t window = 0;  // the low `have` bits are unread; bits above them are stale
        uint32_t have = 0;
        decode([&] {
            while (have < stride) {
                window = window << 8 | *p++;
                have += 8;
            }
            const auto index = static_cast<uint32_t>(window >> (have - glyphBits) & glyphMask);
            have -= stride;
            return index;
        });
    }
    // The bytes were peeked inside the data and the work bound, so taking them cannot fail;
    // the bit state becomes the unread low bits of the record's last byte.
    reader.consumeBits(recordBits);
    return decoded;
}

}  // namespace reelscan
