// Static text: one paragraph per text tag, glyphs mapped back to characters through the font
// table, a line break wherever the text moves to another baseline.
#include <cstring>

#include "movie/movie_converter.h"

namespace reelscan {

void MovieConverter::handleText(bool withAlpha) {
    const uint16_t characterId = readU16();
    readRect();
    readMatrix();
    const uint32_t glyphBits = readU8();
    const uint32_t advanceBits = readU8();
    // Glyphs before the first font change are drawn in the font, if any, registered under the
    // text's own id.
    FontRecord* currentFont = fonts.find(characterId);
    int lastY = 0;
    if (!textEnabled) return;
    putString("<p>");
    while (readTextRecord(glyphBits, advanceBits, currentFont, lastY, withAlpha)) {
    }
    putString("</p>\n");
}

bool MovieConverter::readTextRecord(uint32_t glyphBits, uint32_t advanceBits,
                                    FontRecord*& currentFont, int& lastY, bool withAlpha) {
    const uint8_t first = readU8();
    if (first == 0) return false;

    if (first & 0x80) {  // style record
        if (first & 0x08) currentFont = fonts.find(readU16());
        if (first & 0x04) skip(withAlpha ? 4 : 3);  // colour
        if (first & 0x01) skip(2);                  // x offset
        if (first & 0x02) {
            const int y = readU16();
            // A first baseline, or one after baseline 0, starts no new line.
            if (lastY != 0 && lastY != y) putString("<br>");
            lastY = y;
        }
        if (first & 0x08) skip(2);  // text height
        return true;
    }

    // Glyph record: `first` glyphs, bit-packed from the next byte on. A glyph whose index and
    // advance are both 0 bits wide reads nothing yet writes a character: uncharged, one count
    // byte would write 127 of them, and a walk that revisits the tag would multiply them far
    // past the work bound. So each such glyph counts as one byte looked at.
    const bool weightless = glyphBits == 0 && advanceBits == 0;
    if (!weightless && readGlyphsWhole(first, glyphBits, advanceBits, currentFont)) return true;
    for (uint32_t i = 0; i < first; ++i) {
        if (weightless && looked < lookBound) ++looked;
        const uint32_t index = readBits(glyphBits);
        readBits(advanceBits);
        const std::optional<uint16_t> code =
            currentFont ? currentFont->codeOf(index) : std::nullopt;
        if (!code) continue;
        if (version >= 6) {
            char encoded[4];
            encodeUtf8(*code, encoded);
            putEscapedString(encoded);
        } else {
            // Older movies carry the page's own byte encoding: the code goes out as is.
            if (*code > 0xFF) putChar(*code >> 8);
            putChar(*code & 0xFF);
        }
    }
    return true;
}

bool MovieConverter::readGlyphsWhole(uint32_t count, uint32_t glyphBits, uint32_t advanceBits,
                                     const FontRecord* font) {
    // One glyph and its advance must fit a 64-bit window topped up a byte at a time.
    const uint32_t stride = glyphBits + advanceBits;
    if (glyphBits > 32 || advanceBits > 32 || stride > 56) return false;
    const uint64_t bytes = (uint64_t{count} * stride + 7) / 8;
    const uint8_t* p = wholeBytes(bytes);
    if (p == nullptr) return false;

    // Glyphs at or past the glyph count write nothing; those past the stored codes write 0.
    const bool usable = font && font->codes && font->glyphCount > 0;
    const uint32_t glyphCount = usable ? static_cast<uint32_t>(font->glyphCount) : 0;
    const uint16_t* codes = usable ? font->codes->data() : nullptr;
    const size_t storedCodes = usable ? font->codes->size() : 0;
    const bool utf8 = version >= 6;
    const uint64_t glyphMask = (uint64_t{1} << glyphBits) - 1;
    // At most 127 glyphs, each at most 6 bytes escaped: the record goes out in one piece
    // instead of one call per glyph. Only ASCII needs escaping, and UTF-8 sequences of other
    // codes hold no ASCII bytes, so escaping code by code equals escaping the whole text.
    char text[127 * 6];
    size_t length = 0;
    auto decode = [&](auto nextIndex) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t index = nextIndex();
            if (index >= glyphCount) continue;
            const uint16_t code = index < storedCodes ? codes[index] : uint16_t{0};
            if (!utf8) {
                // Older movies carry the page's own byte encoding: the code goes out as is.
                if (code > 0xFF) text[length++] = static_cast<char>(code >> 8);
                text[length++] = static_cast<char>(code & 0xFF);
            } else if (code < 0x80) {
                if (escapeOf(static_cast<uint8_t>(code)).empty()) {
                    if (code != 0) text[length++] = static_cast<char>(code);
                } else {
                    length += escapeAscii(static_cast<uint8_t>(code), text + length);
                }
            } else if (code < 0x800) {
                text[length++] = static_cast<char>(0xC0 | code >> 6);
                text[length++] = static_cast<char>(0x80 | (code & 0x3F));
            } else {
                text[length++] = static_cast<char>(0xE0 | code >> 12);
                text[length++] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
                text[length++] = static_cast<char>(0x80 | (code & 0x3F));
            }
        }
    };
    const uint32_t leftover = static_cast<uint32_t>(bytes * 8 - uint64_t{count} * stride);
    if (buffer.loaded - position - bytes >= 8) {
        // Eight bytes can be loaded at every glyph's first byte without leaving the data (the
        // ones past the record are loaded, never used or counted): one load per glyph.
        uint64_t bit = 0;
        decode([&] {
            uint64_t word;
            std::memcpy(&word, p + (bit >> 3), sizeof word);
            word = __builtin_bswap64(word) << (bit & 7);  // bits in reading order, from the top
            bit += stride;
            return glyphBits == 0 ? 0u : static_cast<uint32_t>(word >> (64 - glyphBits));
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
    // The bit state the glyph-by-glyph reads leave: the unread low bits of the last byte.
    bitsLeft = static_cast<int>(leftover);
    bitBuffer = leftover == 0 ? 0 : buffer.bytes[position + bytes - 1] & (0xFFu >> (8 - leftover));
    tookBytes(bytes);
    if (length > 0) putString({text, length});
    return true;
}

}  // namespace reelscan
