// Static text: one paragraph per text tag, glyphs mapped back to characters through the font
// table, a line break wherever the text moves to another baseline.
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

}  // namespace reelscan
