// SPDX-License-Identifier: MIT
// MovieConverter: loads one QMV movie into memory, walks its tags and writes one HTML page with
// the text the movie shows and the links its action code can open.
//
// Three layers: the reader (movie_reader.h) owns the cursor over the loaded movie and keeps its
// two promises (zeros past the data, every byte looked at counted against the work bound); the
// converter walks the tags and its handlers decide what is text and what is a link; a page sink
// (page_sink.h) turns those events into the page, by default the HTML writer.
//
// The converter reaches the outside world only through four pure virtual operations (putChar,
// putString, readBytes, reportError); a subclass binds them to files, memory or anything else.
//
// Readers see the whole loaded movie, not just the current tag: a handler may read past its own
// tag, and only the tag walker puts the cursor back at the tag end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Installed headers include each other by file name: they sit side by side both here and under
// <prefix>/include/reelscan/movie.
#include "error_code.h"
#include "movie_reader.h"
#include "page_sink.h"

namespace reelscan {

class FontTable;
struct FontRecord;
class GlyphFormCache;
struct GlyphForms;
class GrowingArea;
class HtmlWriter;
struct TextFont;

/// Tag codes the walker dispatches on; every other code is stepped over unread.
enum TagCode : uint16_t {
    TagEnd = 0,
    TagButton = 7,
    TagFont = 10,
    TagText = 11,
    TagActions = 12,
    TagFontInfo = 13,
    TagPlace2 = 26,
    TagText2 = 33,
    TagButton2 = 34,
    TagEditText = 37,
    TagSprite = 39,
    TagFont2 = 48,
    TagInitActions = 59,
    TagFontInfo2 = 62,
    // Read only with extended reading.
    TagScriptBlock = 72,
    TagFont3 = 75,
    TagNamedScriptBlock = 82,
};

/// Action codes whose bodies the action scanner examines.
enum ActionCode : uint8_t {
    OpUrl = 0x83,
    OpConstants = 0x88,
    OpPush = 0x96,
    OpFunction = 0x9B,
};

/// The built-in list of web file suffixes that the link filter accepts.
inline constexpr std::string_view BUILTIN_SUFFIXES =
    "htm|html|qmv|jpg|jpeg|gif|mp3|wav|cfm|asp|aspx|php|jsp|shtm|shtml|ehtml|stm|php3|php4|nsf";

struct Matrix {
    int32_t scaleX = 0x10000, rotateSkew0 = 0, rotateSkew1 = 0, scaleY = 0x10000;
    int32_t translateX = 0, translateY = 0;
};

/// Multiplier and addend per channel, in the order alpha, red, green, blue.
struct ColorTransform {
    int16_t alphaMultiply = 256, alphaAdd = 0;
    int16_t redMultiply = 256, redAdd = 0;
    int16_t greenMultiply = 256, greenAdd = 0;
    int16_t blueMultiply = 256, blueAdd = 0;
};

/// The whole movie in memory, header included, in an area sized by what arrived. Only
/// `loaded` bytes of `bytes` are defined.
struct MovieBuffer {
    std::unique_ptr<GrowingArea> bytes;
    uint64_t loaded = 0;
};

/// What the last conversion found in the movie's header.
struct MovieHeader {
    bool read = false;  // 8 bytes with a known signature arrived
    bool compressed = false;
    uint16_t version = 0;
    uint32_t length = 0;  // as announced, header included
};

/// Which code does the work. The shortcuts take whole runs at once where one check allows it;
/// the reference reads byte by byte, escapes byte by byte and inflates with zlib alone. Pages,
/// diagnostics and accounting are the same either way, and tests hold the one to the other.
enum class Paths : uint8_t { Shortcuts, Reference };

class MovieConverter : private ByteOutput {
public:
    MovieConverter() : MovieConverter(Paths::Shortcuts) {}
    virtual ~MovieConverter();
    MovieConverter(const MovieConverter&) = delete;
    MovieConverter& operator=(const MovieConverter&) = delete;

    // ---- configuration -------------------------------------------------------------------
    void setPrefixes(std::string_view list) { prefixes.assign(list); }
    void setSuffixes(std::string_view list) { suffixes.assign(list); }
    /// -l: links only.
    void setLinksOnly() { linksEnabled = true, textEnabled = false; }
    /// -t: text only.
    void setTextOnly() { textEnabled = true, linksEnabled = false; }
    /// -x: also read the later forms of movies (third-form fonts, the string tables of
    /// compiled-script blocks, edit fields with a font class) and keep well-formed web
    /// addresses the filter would drop.
    void setExtended(bool on) { extended = on; }

    // ---- conversion ----------------------------------------------------------------------
    /// Loads the movie through readBytes, checks its header, inflates a compressed body,
    /// writes the page and reports failures of the header through reportError. True when the
    /// page was written; a failed conversion writes nothing, except when memory runs out
    /// midway. Every movie starts afresh: nothing of an earlier one (its fonts included) is
    /// kept, so one converter serves any number of movies.
    bool convert();
    /// Why the last conversion failed; None after one that succeeded. A body that cannot be
    /// loaded and memory running out have a code but no report: the command-line tool has
    /// always failed on them without a message.
    ErrorCode failure() const { return failed; }

protected:
    /// For subclasses that drive the inside and compare both ways (see Paths).
    explicit MovieConverter(Paths paths);

    // The only ways out of the converter. The page's bytes go out through the first two.
    void putChar(int c) override = 0;
    void putString(std::string_view s) override = 0;
    /// Reads up to `count` movie bytes into `dst`; returns how many arrived (fewer only at the
    /// end of the input or on a read error).
    virtual size_t readBytes(void* dst, size_t count) = 0;
    /// `message` is a full line ending in a newline.
    virtual void reportError(const char* message) = 0;

    /// The sink the handlers write to from now on, for subclasses that want the page's events
    /// (the HTML writer is still there to forward to); null restores the HTML writer.
    void usePageSink(PageSink* other);
    PageSink& htmlWriter();
    /// The header of the movie converted last (kept after the conversion).
    const MovieHeader& movieHeader() const { return header; }
    /// For subclasses that fail a conversion on their own account (a page over its limit).
    void setFailure(ErrorCode code) { failed = code; }

    // ---- the inside, for subclasses that drive it directly (tests, tools) -----------------
    /// Puts `bytes` in place of a loaded movie and the cursor at offset 0, so readers and
    /// handlers can be driven directly on a fragment. The work bound is reset for the new data.
    void beginReading(std::string_view bytes, uint16_t movieVersion);

    /// Walks one tag sequence: the top-level one from `firstTagPosition`, or, with `inSprite`,
    /// the nested one of the sprite whose header was just read. Nested sprites are walked with
    /// an explicit stack of remembered tag ends, so no depth exhausts the native stack.
    void walkTags(bool inSprite);

    // Byte and bit readers, as the reader defines them.
    void skip(uint64_t n) { reader.skip(n); }
    void seek(uint64_t offset) { reader.seek(offset); }
    uint8_t readU8() { return reader.readU8(); }
    uint16_t readU16() { return reader.readU16(); }
    uint32_t readU32() { return reader.readU32(); }
    std::string_view readString() { return reader.readString(); }
    uint32_t readColor(bool withAlpha) { return reader.readColor(withAlpha); }
    uint32_t readEventFlags() { return reader.readEventFlags(); }
    uint32_t readBits(uint32_t n) { return reader.readBits(n); }
    int32_t readSignedBits(uint32_t n) { return reader.readSignedBits(n); }
    Rect readRect() { return reader.readRect(); }
    uint16_t readRecordHeader() { return reader.readRecordHeader(); }

    // Geometry walkers: drawing data stepped over bit-exactly.
    Matrix readMatrix();
    ColorTransform readColorTransform(bool withAlpha);
    void readStyleArrays(bool withAlpha);
    /// One shape record where the bit stream stands; true only for the end-of-shape record.
    bool readShapeRecord(int32_t& x, int32_t& y, bool withAlpha);

    /// A plain paragraph, written only when text is enabled.
    void putParagraph(std::string_view s);

    // Tag handlers: each starts with the cursor at the tag body and may stop anywhere.
    void handleFont();
    void handleFont2();
    void handleFontInfo(bool second);
    void handleText(bool withAlpha);
    bool readTextRecord(uint32_t glyphBits, uint32_t advanceBits, TextFont& font, int& lastY,
                        bool withAlpha);
    void handleEditText();
    void handleButton();
    void handleButton2();
    void handlePlace2();
    /// A compiled-script block (TagScriptBlock, or with `named` TagNamedScriptBlock): the
    /// strict web addresses of its string table that the filter accepts, or that name a site's
    /// home ("http://host/"), become links.
    void handleScriptBlock(bool named);

    // Links.
    /// Scans one action stream at the cursor; ends just past its zero action code.
    void scanActions();
    /// scanActions from the reader's span, as far as its actions fit it: true when the stream ended
    /// there; false, with the cursor at the next action and the bytes looked at counted, where the
    /// reader must go on. Same links and accounting.
    bool scanActionsWhole();
    void emitLink(std::string_view candidate);
    bool isLink(std::string_view s) const;
    bool matchesList(std::string_view s, std::string_view list, bool asSuffix) const;
    /// A well-formed absolute web address: "http://" or "https://" in any case, a host of at
    /// least two labels (letters, digits, '-') ending in a label of two or more letters, an
    /// optional port of 1 to 5 digits, then the end or '/', '?' or '#' followed only by
    /// printable ASCII other than '"', '\'', '<' and '>'.
    static bool isStrictWebAddress(std::string_view s);
    /// The rest of `s` after a case-insensitive (ASCII) match of the whole `prefix`, or none.
    static std::optional<std::string_view> startsWithNoCase(std::string_view s,
                                                            std::string_view prefix);

    // State, for inspection.
    uint64_t cursor() const { return reader.cursor(); }
    uint64_t currentTagEnd() const { return reader.currentTagEnd(); }
    int bitsBuffered() const { return reader.bitsBuffered(); }
    uint32_t bufferedBits() const { return reader.bufferedBits(); }
    uint64_t loadedLength() const { return reader.loadedLength(); }
    /// Bytes looked at so far in this conversion, and the bound past which they read as 0.
    uint64_t bytesLookedAt() const { return reader.bytesLookedAt(); }
    uint64_t lookLimit() const { return reader.lookLimit(); }
    FontTable& fontTable() { return *fonts; }

private:
    /// Forgets everything a conversion learns from its movie.
    void startMovie();
    bool load();
    /// Records why the movie failed and returns false; the header's failures are reported.
    bool refuse(ErrorCode code);
    /// Reads up to `limit` bytes into `area` from `offset` on, in steps that grow with what
    /// has arrived, so the area grows only as far as the input fills it. The count that
    /// arrived, or none when the area could not grow.
    std::optional<uint64_t> readInSteps(GrowingArea& area, uint64_t offset, uint64_t limit);
    void release();
    void dispatch(uint16_t code);
    /// `count` character codes at the cursor, 2 bytes each when `wide`, else 1. The run of
    /// codes that lies past the data or past the work bound reads as 0: it is stepped over with
    /// the same cursor and work-bound accounting as reading it, and left out of the result.
    std::vector<uint16_t> readCodes(uint32_t count, bool wide);
    /// A glyph record's `count` glyph codes decoded in one go into `codes`, when the whole
    /// record lies inside the data and the work bound and its widths are at most 32 bits each
    /// and 56 together; none, with nothing read, otherwise. Same codes, cursor, bit state and
    /// accounting as the glyph-by-glyph loop of readTextRecord.
    std::optional<size_t> readGlyphsWhole(uint32_t count, uint32_t glyphBits, uint32_t advanceBits,
                                          const FontRecord* font, uint16_t* codes);
    /// The one gate of both whole-record paths: the record's bytes when its widths fit and it
    /// lies inside the data and the work bound; null otherwise. `loadAhead` tells whether eight
    /// bytes can be loaded at each of its bytes without leaving the data.
    const uint8_t* wholeGlyphRecord(uint32_t count, uint32_t glyphBits, uint32_t advanceBits,
                                    bool& loadAhead) const;
    /// The forms of `font`'s glyphs as the sink writes them (see GlyphFormCache), looked up
    /// once per font change; null for a font without codes, on reference paths, or when the
    /// sink writes codes its own way.
    GlyphForms* glyphFormsOf(TextFont& font);
    /// A glyph record written in one go through `font`'s `forms`, under the gate of
    /// readGlyphsWhole; false, with nothing read or written, otherwise. Same page, cursor, bit
    /// state and accounting as decoding the codes and handing them to the sink.
    bool writeGlyphsWhole(uint32_t count, uint32_t glyphBits, uint32_t advanceBits,
                          const FontRecord& font, const GlyphForm* forms);
    /// writeGlyphsWhole for a font whose forms are built as its glyphs first draw: builds
    /// those of the record's glyphs first, under the same gate.
    bool writeGlyphsLazily(uint32_t count, uint32_t glyphBits, uint32_t advanceBits,
                           const FontRecord& font, GlyphForms& forms);
    /// An edge record decoded from one 64-bit window, when it is one, fits the window, and
    /// every byte it takes lies inside the data and the work bound; false, with nothing read,
    /// otherwise. Same deltas, cursor, bit state and accounting as readShapeRecord's reads.
    bool readEdgeWhole(int32_t& x, int32_t& y);
    /// Steps over the run of edge records where the bit stream stands, measuring each from its
    /// first seven bits instead of reading its coordinates, as far as every edge lies inside
    /// the data and the work bound; stops before the first other record. Same cursor, bit
    /// state and accounting as reading those edges with readShapeRecord; nothing on reference
    /// paths.
    void skipEdges();

    /// Fixed for the converter's life, and handed to the reader, the writer and the inflater.
    const Paths paths;
    MovieBuffer buffer;
    MovieReader reader;
    MovieHeader header;
    ErrorCode failed = ErrorCode::None;
    uint32_t movieLength = 0;
    uint64_t firstTagPosition = 0;
    std::string prefixes;
    std::string suffixes;
    uint32_t fillBits = 0;
    uint32_t lineBits = 0;
    std::unique_ptr<FontTable> fonts;
    std::unique_ptr<GlyphFormCache> glyphForms;
    bool linksEnabled = true;
    bool textEnabled = true;
    bool extended = false;
    /// Where the action streams being scanned sit, for the links they yield.
    LinkSource linkSource = LinkSource::FrameActions;
    std::unique_ptr<HtmlWriter> html;
    PageSink* sink = nullptr;
};

}  // namespace reelscan
