// SPDX-License-Identifier: MIT
// What static text keeps from one text to the next: the page's form of each glyph of the fonts
// it draws in, as the sink writes them, so that a glyph record goes out with one copy a glyph.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "movie/page_sink.h"
#include "text/font_table.h"

namespace reelscan {

/// The forms of one font's glyphs: one per stored code, then the form of code 0 (for glyphs
/// past the stored codes) and an empty form (for glyphs past the count).
struct GlyphForms {
    std::vector<GlyphForm> forms;
    /// For a font of many codes, the forms are built one by one as glyphs first draw: one bit
    /// per stored code tells whether its form is built. Empty when all were built at once.
    std::vector<uint64_t> built;
};

/// Glyph forms per font id, each built from one generation of the font's codes for one sink
/// and version: when any of them changes, the forms are built afresh.
class GlyphFormCache {
public:
    /// The forms of font `id`, whose record is `font`, as `sink` writes them for `version`;
    /// built on first use. Null for a font without codes, or when the sink writes codes its
    /// own way.
    GlyphForms* formsOf(uint16_t id, const FontRecord& font, PageSink& sink, uint16_t version);
    /// Forgets every font's forms: ids of the next movie name other fonts.
    void clear() { entries.clear(); }

private:
    struct Entry {
        GlyphForms forms;
        uint64_t generation = 0;
        const PageSink* sink = nullptr;  // none yet: built on first use
        uint16_t version = 0;
    };
    std::unordered_map<uint16_t, Entry> entries;
};

/// The font a text draws in from its last font change on: its id, its record (null when none
/// is registered under the id), and its glyph forms, looked up when a glyph record first
/// needs them.
struct TextFont {
    uint16_t id = 0;
    const FontRecord* record = nullptr;
    GlyphForms* forms = nullptr;
    bool formsLooked = false;
};

}  // namespace reelscan
