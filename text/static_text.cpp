// SPDX-License-Identifier: MIT
// Static text: one paragraph per text tag, glyphs mapped back to character codes through the
// font table, a line break wherever the text moves to another baseline.
#include "text/static_text.h"

#include <cstring>

#include "movie/movie_converter.h"
#include "text/font_table.h"

namespace reelscan {

namespace {

/// A glyph record holds at most 127 glyphs: its count byte has bit 7 clear.
constexpr size_t maxGlyphs = 127;

/// Fonts of up to this many codes have all their forms built when text first draws in them.
constexpr size_t eagerForms = 1024;

}  // namespace

void MovieConverter::handleText(bool withAlpha) {
    const uint16_t characterId = readU16();
    readRect();
    readMatrix();
    const uint32_t glyphBits = readU8();
    const uint32_t advanceBits = readU8();
    // Glyphs before the first font change are drawn in the font, if any, registered under the
    // text's own id.
    TextFont font{.id = characterId, .record = fonts->find(characterId)};
    int lastY = 0;
    if (!textEnabled) return;
    sink->beginParagraph();
    while (readTextRecord(glyphBits, advanceBits, font, lastY, withAlpha)) {
    }
    sink->endParagraph();
}

bool MovieConverter::readTextRecord(uint32_t glyphBits, uint32_t advanceBits, TextFont& font,
                                    int& lastY, bool withAlpha) {
    const uint8_t first = readU8();
    if (first == 0) return false;

    if (first & 0x80) {  // style record
        if (first & 0x08) {
            const uint16_t id = readU16();
            font = {.id = id, .record = fonts->find(id)};
        }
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
    if (!weightless) {
        // Where the sink writes each code as fixed bytes, the record goes out in that form.
        GlyphForms* forms = glyphFormsOf(font);
        if (forms && (forms->built.empty() ? writeGlyphsWhole(first, glyphBits, advanceBits,
                                                              *font.record, forms->forms.data())
                                           : writeGlyphsLazily(first, glyphBits, advanceBits,
                                                               *font.record, *forms))) {
            return true;
        }
        decoded = readGlyphsWhole(first, glyphBits, advanceBits, font.record, codes);
    }
    if (!decoded) {
        decoded = 0;
        for (uint32_t i = 0; i < first; ++i) {
            if (weightless) reader.charge(1);
            const uint32_t index = readBits(glyphBits);
            readBits(advanceBits);
            const std::optional<uint16_t> code =
                font.record ? font.record->codeOf(index) : std::nullopt;
            if (code) codes[(*decoded)++] = *code;
        }
    }
    if (*decoded > 0) sink->glyphCodes(codes, *decoded);
    return true;
}

namespace {

/// Calls `take` with the glyph index of each of the `count` glyphs of a record at `p`, `stride`
/// bits apart. With `loadAhead`, eight bytes can be loaded at every glyph's first byte without
/// leaving the data.
template <typename Take>
void forEachGlyphIndex(const uint8_t* p, uint32_t count, uint32_t glyphBits, uint32_t stride,
                       bool loadAhead, Take take) {
    if (glyphBits == 0) {  // every index is 0
        for (uint32_t i = 0; i < count; ++i) take(0);
        return;
    }
    if (loadAhead) {
        // One load per glyph, or per two when two fit the 57 bits a load always holds (the
        // bytes past the record are loaded, never used or counted).
        const uint32_t down = 64 - glyphBits;
        const uint32_t perLoad = 2 * stride <= 57 ? 2 : 1;
        uint64_t bit = 0;
        uint32_t i = 0;
        auto load = [&] { return loadBigEndian64(p + (bit >> 3)) << (bit & 7); };
        if (perLoad == 2) {
            for (; count - i >= 2; i += 2) {
                const uint64_t word = load();
                bit += 2 * stride;
                take(static_cast<uint32_t>(word >> down));
                take(static_cast<uint32_t>(word << stride >> down));
            }
        }
        for (; i < count; ++i) {
            const uint64_t word = load();
            bit += stride;
            take(static_cast<uint32_t>(word >> down));
        }
        return;
    }
    // Near the end of the data: top up a window a byte at a time, never past the record.
    const uint64_t glyphMask = (uint64_t{1} << glyphBits) - 1;
    uint64_t window = 0;  // the low `have` bits are unread; bits above them are stale
    uint32_t have = 0;
    for (uint32_t i = 0; i < count; ++i) {
        while (have < stride) {
            window = window << 8 | *p++;
            have += 8;
        }
        take(static_cast<uint32_t>(window >> (have - glyphBits) & glyphMask));
        have -= stride;
    }
}

/// Builds the forms of the glyphs of the record at `p` that are not built yet.
void buildForms(PageSink& sink, const std::vector<uint16_t>& codes, GlyphForms& forms,
                const uint8_t* p, uint32_t count, uint32_t glyphBits, uint32_t advanceBits,
                bool loadAhead) {
    forEachGlyphIndex(p, count, glyphBits, glyphBits + advanceBits, loadAhead, [&](uint32_t index) {
        if (index >= codes.size()) return;
        uint64_t& word = forms.built[index / 64];
        const uint64_t bit = uint64_t{1} << (index % 64);
        if ((word & bit) != 0) return;
        sink.glyphForms(&codes[index], 1, &forms.forms[index]);
        word |= bit;
    });
}

}  // namespace

const uint8_t* MovieConverter::wholeGlyphRecord(uint32_t count, uint32_t glyphBits,
                                                uint32_t advanceBits, bool& loadAhead) const {
    // One glyph and its advance must fit a 64-bit window topped up a byte at a time.
    const uint32_t stride = glyphBits + advanceBits;
    if (glyphBits > 32 || advanceBits > 32 || stride > 56) return nullptr;
    const uint64_t bytes = (uint64_t{count} * stride + 7) / 8;
    const uint8_t* p = reader.peekBytes(bytes);
    loadAhead = p != nullptr && reader.bytesAhead() - bytes >= 8;
    return p;
}

std::optional<size_t> MovieConverter::readGlyphsWhole(uint32_t count, uint32_t glyphBits,
                                                      uint32_t advanceBits, const FontRecord* font,
                                                      uint16_t* codes) {
    bool loadAhead = false;
    const uint8_t* p = wholeGlyphRecord(count, glyphBits, advanceBits, loadAhead);
    if (p == nullptr) return std::nullopt;

    // Glyphs at or past the glyph count write nothing; those past the stored codes write 0.
    const bool usable = font && font->codes() && font->glyphCount > 0;
    const uint32_t glyphCount = usable ? static_cast<uint32_t>(font->glyphCount) : 0;
    const uint16_t* table = usable ? font->codes()->data() : nullptr;
    const size_t storedCodes = usable ? font->codes()->size() : 0;
    size_t decoded = 0;
    forEachGlyphIndex(p, count, glyphBits, glyphBits + advanceBits, loadAhead, [&](uint32_t index) {
        codes[decoded] = index < storedCodes ? table[index] : uint16_t{0};
        decoded += index < glyphCount;  // past the font's count: nothing
    });
    // The bytes were peeked inside the data and the work bound, so taking them cannot fail;
    // the bit state becomes the unread low bits of the record's last byte.
    reader.consumeBits(uint64_t{count} * (glyphBits + advanceBits));
    return decoded;
}

GlyphForms* GlyphFormCache::formsOf(uint16_t id, const FontRecord& font, PageSink& sink,
                                    uint16_t version) {
    if (!font.codes() || font.glyphCount <= 0) return nullptr;
    Entry& entry = entries[id];
    if (entry.sink != &sink || entry.version != version || entry.generation != font.generation()) {
        // Built once per font and sink, from codes already read: at most one form per code. A
        // font of many codes (a crafted one has 65535) builds each form when its glyph first
        // draws instead, so that it costs only the glyphs a text uses.
        const std::vector<uint16_t>& codes = *font.codes();
        std::vector<GlyphForm> forms(codes.size() + 2);
        std::vector<uint64_t> built;
        const uint16_t zero = 0;
        const bool eager = codes.size() <= eagerForms;
        if ((!eager || sink.glyphForms(codes.data(), codes.size(), forms.data())) &&
            sink.glyphForms(&zero, 1, &forms[codes.size()])) {
            forms.back() = GlyphForm{};  // glyphs past the count write nothing
            if (!eager) built.resize((codes.size() + 63) / 64);
        } else {
            forms = {};
        }
        entry = {.forms = {std::move(forms), std::move(built)},
                 .generation = font.generation(),
                 .sink = &sink,
                 .version = version};
    }
    return entry.forms.forms.empty() ? nullptr : &entry.forms;
}

GlyphForms* MovieConverter::glyphFormsOf(TextFont& font) {
    if (!font.formsLooked) {
        font.forms = font.record && paths == Paths::Shortcuts
                         ? glyphForms->formsOf(font.id, *font.record, *sink, reader.version())
                         : nullptr;
        font.formsLooked = true;
    }
    return font.forms;
}

bool MovieConverter::writeGlyphsLazily(uint32_t count, uint32_t glyphBits, uint32_t advanceBits,
                                       const FontRecord& font, GlyphForms& forms) {
    bool loadAhead = false;
    const uint8_t* p = wholeGlyphRecord(count, glyphBits, advanceBits, loadAhead);
    if (p == nullptr) return false;
    buildForms(*sink, *font.codes(), forms, p, count, glyphBits, advanceBits, loadAhead);
    return writeGlyphsWhole(count, glyphBits, advanceBits, font, forms.forms.data());
}

bool MovieConverter::writeGlyphsWhole(uint32_t count, uint32_t glyphBits, uint32_t advanceBits,
                                      const FontRecord& font, const GlyphForm* forms) {
    bool loadAhead = false;
    const uint8_t* p = wholeGlyphRecord(count, glyphBits, advanceBits, loadAhead);
    if (p == nullptr) return false;

    const size_t stored = font.codes()->size();  // forms[stored]: code 0; forms[stored + 1]: none
    const uint32_t glyphCount = static_cast<uint32_t>(font.glyphCount);
    char text[maxGlyphs * sizeof(GlyphForm) + sizeof(GlyphForm)];
    size_t length = 0;
    forEachGlyphIndex(p, count, glyphBits, glyphBits + advanceBits, loadAhead, [&](uint32_t index) {
        const size_t slot = index < stored ? index : stored + (index < glyphCount ? 0 : 1);
        std::memcpy(text + length, &forms[slot], sizeof(GlyphForm));
        length += forms[slot].length;
    });
    reader.consumeBits(uint64_t{count} * (glyphBits + advanceBits));
    sink->glyphText({text, length});
    return true;
}

}  // namespace reelscan
