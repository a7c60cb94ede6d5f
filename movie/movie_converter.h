// MovieConverter: loads one QMV movie into memory, walks its tags and writes one HTML page with
// the text the movie shows and the links its action code can open.
//
// The converter reaches the outside world only through four pure virtual operations (putChar,
// putString, readBytes, reportError); a subclass binds them to files, memory or anything else.
//
// Reading model. Every read goes through one cursor, `position`, into the loaded movie (the 8
// header bytes plus the body bytes actually obtained). Readers see the whole loaded movie, not
// just the current tag: a handler may read past its own tag, and only the tag walker puts the
// cursor back at the tag end. The loaded data behaves as if followed by an endless run of zero
// bytes: positions may lie past the end, and every byte or bit read there is 0, so every
// structure ends in its ordinary way (a tag header read there is a TagEnd). Nothing beyond the
// loaded data is ever touched.
//
// Work bound. The walk can revisit bytes (a sprite whose length stops short of its content, a
// handler that reads on past its tag), so every byte whose value is looked at is counted; once
// the count reaches 8 x (loaded length) + 1 MiB, every further byte reads as 0, exactly as past
// the end of the data. Skips and cursor moves look at nothing and cost nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/font_table.h"

namespace reelscan {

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

struct Rect {
    int32_t xMin = 0, xMax = 0, yMin = 0, yMax = 0;
};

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

/// The whole movie in memory, header included. Only `loaded` bytes of `bytes` are defined.
struct MovieBuffer {
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t loaded = 0;
};

class MovieConverter {
public:
    MovieConverter() = default;
    virtual ~MovieConverter() = default;
    MovieConverter(const MovieConverter&) = delete;
    MovieConverter& operator=(const MovieConverter&) = delete;

    // ---- configuration -------------------------------------------------------------------
    void setPrefixes(std::string_view list) { prefixes.assign(list); }
    void setSuffixes(std::string_view list) { suffixes.assign(list); }
    /// -l: links only.
    void setLinksOnly() { linksEnabled = true, textEnabled = false; }
    /// -t: text only.
    void setTextOnly() { textEnabled = true, linksEnabled = false; }
    bool linksOn() const { return linksEnabled; }
    bool textOn() const { return textEnabled; }
    const std::string& prefixList() const { return prefixes; }
    const std::string& suffixList() const { return suffixes; }

    // ---- conversion ----------------------------------------------------------------------
    /// Loads the movie through readBytes, checks its header, inflates a compressed body,
    /// writes the page and reports failures through reportError. True when the page was
    /// written; a failed conversion writes nothing.
    bool convert();

    /// Walks one tag sequence: the top-level one from `firstTagPosition`, or, with `inSprite`,
    /// the nested one of the sprite whose header was just read. Nested sprites are walked with
    /// an explicit stack of remembered tag ends, so no depth exhausts the native stack.
    void walkTags(bool inSprite);

    /// Puts `bytes` in place of a loaded movie and the cursor at offset 0, so readers and
    /// handlers can be driven directly on a fragment (tests, tools). The work bound is reset
    /// for the new data.
    void beginReading(std::string_view bytes, uint16_t movieVersion);

    // ---- byte and bit reader -------------------------------------------------------------
    // Little-endian integers; bit fields most-significant bit first. Every byte-level read,
    // skip and cursor move discards the partly read byte of the bit reader.
    void skip(uint64_t n) {
        discardBits();
        position += n;
    }
    /// Moves the cursor to `offset` (which may lie past the data), dropping the bit state.
    void seek(uint64_t offset) {
        discardBits();
        position = offset;
    }
    uint8_t readU8() {
        discardBits();
        return fetchByte();
    }
    uint16_t readU16() {
        discardBits();
        if (const uint8_t* p = wholeBytes(2)) {
            tookBytes(2);
            return static_cast<uint16_t>(p[0] | p[1] << 8);
        }
        const uint16_t low = fetchByte();
        return static_cast<uint16_t>(low | fetchByte() << 8);
    }
    uint32_t readU32() {
        discardBits();
        if (const uint8_t* p = wholeBytes(4)) {
            tookBytes(4);
            return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                   uint32_t{p[3]} << 24;
        }
        uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8) value |= uint32_t{fetchByte()} << shift;
        return value;
    }
    /// Bytes up to and including the next zero byte (which past the data or past the work
    /// bound is where the data ends); the cursor ends just past it. The view lies inside the
    /// loaded movie and is valid until the movie is released.
    std::string_view readString();
    /// Red, green, blue and, with `withAlpha`, alpha; packed as 0xAARRGGBB, alpha 255 when the
    /// colour has none.
    uint32_t readColor(bool withAlpha);
    /// 2 bytes below version 6, 4 bytes from version 6.
    uint32_t readEventFlags();
    /// Exactly `n` bits, most significant first. For n up to 32 the value is exact; wider
    /// reads return the low 32 bits of the n-bit value. Bytes are fetched only when needed.
    uint32_t readBits(uint32_t n) {
        if (n <= static_cast<uint32_t>(bitsLeft)) {  // the buffered bits suffice
            const uint32_t result = bitBuffer >> (bitsLeft - n);
            bitsLeft -= static_cast<int>(n);
            bitBuffer &= 0xFFu >> (8 - bitsLeft);
            return result;
        }
        // Bytes to fetch: taken in one step when all lie inside the data and the work bound.
        if (n <= 32) {
            const uint32_t bytes = (n - bitsLeft + 7) / 8;
            if (const uint8_t* p = wholeBytes(bytes)) {
                uint64_t bits = bitBuffer;  // only its low bitsLeft bits are ever set
                for (uint32_t i = 0; i < bytes; ++i) bits = bits << 8 | p[i];
                tookBytes(bytes);
                const uint32_t left = bitsLeft + 8 * bytes - n;
                bitsLeft = static_cast<int>(left);
                bitBuffer = static_cast<uint32_t>(bits & ((uint32_t{1} << left) - 1));
                return static_cast<uint32_t>(bits >> left);
            }
        }
        return readBitsOneByOne(n);
    }
    /// `n` bits sign-extended from bit n-1 (n up to 32).
    int32_t readSignedBits(uint32_t n) {
        uint32_t value = readBits(n);
        if (n > 0 && n < 32 && (value >> (n - 1) & 1)) value |= ~0u << n;
        return static_cast<int32_t>(value);
    }
    /// Starts on a fresh byte: 5 bits n, then x min, x max, y min, y max as signed n-bit values.
    Rect readRect();
    /// A tag header (2 bytes, or 6 when the short length is 63). Returns the tag code and sets
    /// `tagEnd` to the end of the tag body, computed exactly (no wrap-around).
    uint16_t readRecordHeader() {
        const uint16_t word = readU16();
        uint64_t length = word & 0x3F;
        if (length == 63) length = readU32();
        // 64-bit sum: a length near 2^32 must not wrap back onto the tag and loop the walk.
        tagEnd = position + length;
        return word >> 6;
    }

    // ---- geometry walkers ----------------------------------------------------------------
    Matrix readMatrix();
    ColorTransform readColorTransform(bool withAlpha);
    void readStyleArrays(bool withAlpha);
    /// One shape record where the bit stream stands; true only for the end-of-shape record.
    bool readShapeRecord(int32_t& x, int32_t& y, bool withAlpha);

    // ---- HTML output primitives ----------------------------------------------------------
    void putEscapedChar(int c);
    void putEscapedString(std::string_view s);
    void putParagraph(std::string_view s);
    /// Appends `s` to `out` escaped exactly as putEscapedString writes it.
    static void appendEscaped(std::string& out, std::string_view s);
    /// What byte `c` is written as in the page, or empty when it stands for itself.
    static constexpr std::string_view escapeOf(uint8_t c) {
        switch (c) {
            case '\r': return "<br>";
            case '"': return "&quot;";
            case '&': return "&amp;";
            case '<': return "&lt;";
            case '>': return "&gt;";
            default: return {};
        }
    }
    /// Writes byte `c` escaped as putEscapedChar would into `out` (room for 6 bytes); returns
    /// how many bytes it took.
    static size_t escapeAscii(uint8_t c, char* out);
    /// UTF-8 form of `code` (1 to 3 bytes) followed by a zero byte; code 0 gives "".
    static void encodeUtf8(uint16_t code, char out[4]);

    // ---- tag handlers --------------------------------------------------------------------
    // Each starts with the cursor at the tag body and may stop anywhere.
    void handleFont();
    void handleFont2();
    void handleFontInfo(bool second);
    void handleText(bool withAlpha);
    bool readTextRecord(uint32_t glyphBits, uint32_t advanceBits, FontRecord*& currentFont,
                        int& lastY, bool withAlpha);
    void handleEditText();
    void handleButton();
    void handleButton2();
    void handlePlace2();

    // ---- links ---------------------------------------------------------------------------
    /// Scans one action stream at the cursor; ends just past its zero action code.
    void scanActions();
    void emitLink(std::string_view candidate);
    bool isLink(std::string_view s) const;
    bool matchesList(std::string_view s, std::string_view list, bool asSuffix) const;
    /// The rest of `s` after a case-insensitive (ASCII) match of the whole `prefix`, or none.
    static std::optional<std::string_view> startsWithNoCase(std::string_view s,
                                                            std::string_view prefix);

    /// With `on`, every read takes the byte-by-byte path through the single checked accessor,
    /// and the shortcuts that take whole runs of bytes at once are off. Output and accounting
    /// are the same either way; tests hold the shortcuts to this reference.
    void useReferencePaths(bool on) { referencePaths = on; }

    // ---- state, for inspection -----------------------------------------------------------
    uint64_t cursor() const { return position; }
    uint64_t currentTagEnd() const { return tagEnd; }
    int bitsBuffered() const { return bitsLeft; }
    uint32_t bufferedBits() const { return bitBuffer; }
    uint16_t movieVersion() const { return version; }
    uint64_t loadedLength() const { return buffer.loaded; }
    /// Bytes looked at so far in this conversion, and the bound past which they read as 0.
    uint64_t bytesLookedAt() const { return looked; }
    uint64_t lookLimit() const { return lookBound; }
    const FontTable& fontTable() const { return fonts; }
    FontTable& fontTable() { return fonts; }

protected:
    // The only ways out of the converter.
    virtual void putChar(int c) = 0;
    virtual void putString(std::string_view s) = 0;
    /// Reads up to `count` movie bytes into `dst`; returns how many arrived (fewer only at the
    /// end of the input or on a read error).
    virtual size_t readBytes(void* dst, size_t count) = 0;
    /// `message` is a full line ending in a newline.
    virtual void reportError(const char* message) = 0;

private:
    bool load();
    void release();
    void startWorkBound();
    void dispatch(uint16_t code);
    /// `count` character codes at the cursor, 2 bytes each when `wide`, else 1. The run of
    /// codes that lies past the data or past the work bound reads as 0: it is stepped over with
    /// the same cursor and work-bound accounting as reading it, and left out of the result.
    std::vector<uint16_t> readCodes(uint32_t count, bool wide);
    /// A glyph record's `count` glyphs decoded and written in one go, when the whole record
    /// lies inside the data and the work bound and its widths are at most 32 bits each and 56
    /// together; false, with nothing read, otherwise. Same output, cursor, bit state and
    /// accounting as the glyph-by-glyph loop of readTextRecord.
    bool readGlyphsWhole(uint32_t count, uint32_t glyphBits, uint32_t advanceBits,
                         const FontRecord* font);
    /// An edge record decoded from one 64-bit window, when it is one, fits the window, and
    /// every byte it takes lies inside the data and the work bound; false, with nothing read,
    /// otherwise. Same deltas, cursor, bit state and accounting as readShapeRecord's reads.
    bool readEdgeWhole(int32_t& x, int32_t& y);
    /// readBits fetching byte by byte through the single checked accessor: the reference.
    uint32_t readBitsOneByOne(uint32_t n);
    void discardBits() {
        bitsLeft = 0;
        bitBuffer = 0;
    }
    /// The single checked accessor: the byte at the cursor, or 0 past the loaded data or past
    /// the work bound. Advances the cursor and counts the byte as looked at.
    uint8_t fetchByte() {
        uint64_t at = position++;
        if (looked >= lookBound) return 0;
        ++looked;
        return at < buffer.loaded ? buffer.bytes[at] : 0;
    }

    /// The `n` bytes at the cursor when every one of them lies inside the loaded data and
    /// inside the work bound, so that fetching them one by one would give exactly these bytes
    /// and count each once; otherwise null, and the caller fetches byte by byte. The checks
    /// subtract from the limits instead of adding to the cursor, so they cannot wrap.
    const uint8_t* wholeBytes(uint64_t n) const {
        if (referencePaths || position >= buffer.loaded || buffer.loaded - position < n ||
            looked >= lookBound || lookBound - looked < n) {
            return nullptr;
        }
        return buffer.bytes.get() + position;
    }
    /// Advances past `n` bytes obtained from wholeBytes and counts them as looked at.
    void tookBytes(uint64_t n) {
        position += n;
        looked += n;
    }

    MovieBuffer buffer;
    uint64_t position = 0;
    uint32_t movieLength = 0;
    uint64_t firstTagPosition = 0;
    uint16_t version = 0;
    std::string prefixes;
    std::string suffixes;
    int bitsLeft = 0;
    uint32_t bitBuffer = 0;
    uint64_t tagEnd = 0;
    uint32_t fillBits = 0;
    uint32_t lineBits = 0;
    FontTable fonts;
    bool linksEnabled = true;
    bool textEnabled = true;
    uint64_t looked = 0;
    uint64_t lookBound = 0;
    bool referencePaths = false;
    /// A paragraph or an anchor being put together to go out in one call; kept so its
    /// capacity serves the whole movie.
    std::string assembly;
};

}  // namespace reelscan
