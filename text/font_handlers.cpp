// SPDX-License-Identifier: MIT
// The font tags: they fill the font table that static text decodes its glyphs through. None of
// them writes to the page.
#include "movie/movie_converter.h"
#include "text/font_table.h"

namespace reelscan {

std::vector<uint16_t> MovieConverter::readCodes(uint32_t count, bool wide) {
    const uint64_t width = wide ? 2 : 1;
    std::vector<uint16_t> codes;
    // The whole table in one gated step when it lies inside the data and the work bound.
    if (const uint8_t* p = count > 0 ? reader.takeBytes(count * width) : nullptr) {
        codes.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            codes[i] = wide ? static_cast<uint16_t>(p[2 * i] | p[2 * i + 1] << 8) : p[i];
        }
        return codes;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (reader.exhausted()) {
            // Everything from here on reads as 0. Account for it in one step: a crafted glyph
            // count must not cost a loop and a table per font tag.
            reader.skipZeros((count - i) * width);
            break;
        }
        codes.push_back(wide ? readU16() : readU8());
    }
    return codes;
}

void MovieConverter::handleFont() {
    const uint16_t id = readU16();
    FontRecord record;
    record.glyphCount = readU16() / 2;  // the first offset is also the size of the offset table
    fonts->insertIfAbsent(id, std::move(record));
}

void MovieConverter::handleFont2() {
    const uint16_t id = readU16();
    const uint8_t flags = readU8();
    skip(1);         // language code
    skip(readU8());  // name
    const uint16_t glyphCount = readU16();
    const uint64_t base = cursor();  // offsets count from the start of the offset table
    if (glyphCount == 0) return;

    // Every outline starts afresh (its style widths are re-read), so only the last one in
    // table order decides whether the outlines end where the code table begins; walking the
    // others would only let a crafted font repeat one long outline thousands of times.
    const bool wideOffsets = flags & 0x08;
    const uint64_t offsetWidth = wideOffsets ? 4 : 2;
    skip((uint64_t{glyphCount} - 1) * offsetWidth);
    const uint64_t lastOffset = wideOffsets ? readU32() : readU16();
    const uint64_t codeTableOffset = wideOffsets ? readU32() : readU16();

    seek(base + lastOffset);
    fillBits = readBits(4);
    lineBits = readBits(4);
    // Only where the outline ends matters here: runs of edges are measured, not decoded.
    int32_t x = 0, y = 0;
    do {
        skipEdges();
    } while (!readShapeRecord(x, y, false));
    if (cursor() != base + codeTableOffset) return;

    FontRecord record;
    record.glyphCount = glyphCount;
    FontRecord* stored = fonts->insertIfAbsent(id, std::move(record));
    if (!stored) return;  // the first definition of an id wins
    const bool wideCodes = flags & 0x04;
    seek(base + codeTableOffset);
    stored->setCodes(readCodes(glyphCount, wideCodes));
    stored->wideCodes = wideCodes;
}

void MovieConverter::handleFontInfo(bool second) {
    const uint16_t id = readU16();
    skip(readU8());  // name
    const uint8_t flags = readU8();
    if (second) skip(1);  // language code
    FontRecord* record = fonts->find(id);
    if (!record) return;
    const bool wideCodes = flags & 0x01;
    record->setCodes(std::nullopt);  // the replaced table goes before the new one is built
    record->setCodes(readCodes(static_cast<uint32_t>(record->glyphCount), wideCodes));
    record->wideCodes = wideCodes;
}

}  // namespace reelscan
