// SPDX-License-Identifier: MIT
// A small writer of QMV movies for tests, the sample and the fuzz seeds: header, bit writer,
// record headers and the tag bodies the converter reads. Every helper returns the bytes it
// encodes as a std::string so pieces concatenate with +.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reelscan::test {

using Bytes = std::string;

/// Writes bit fields most-significant bit first; `bytes()` pads the last byte with zeros.
class BitWriter {
public:
    BitWriter& bits(uint64_t value, int n);
    BitWriter& signedBits(int64_t value, int n) { return bits(static_cast<uint64_t>(value), n); }
    /// Pads to the next byte boundary with zero bits.
    BitWriter& align();
    /// Appends whole bytes after aligning.
    BitWriter& raw(std::string_view data);
    Bytes bytes() const;
    size_t bitCount() const { return data.size() * 8 - (used ? 8 - used : 0); }

private:
    Bytes data;
    int used = 0;  // bits used in the last byte; 0 when it is full or absent
};

// ---- integers and strings ---------------------------------------------------------------
Bytes u8(uint32_t v);
Bytes u16(uint32_t v);
Bytes u32(uint64_t v);
/// The string followed by its terminating zero byte.
Bytes cstr(std::string_view s);

/// Minimal width that holds `v` as a signed field.
int signedWidth(int64_t v);

// ---- movie frame -------------------------------------------------------------------------
/// A record header: the short form when the length fits below 63, else (or when `longForm`)
/// the long form.
Bytes recordHeader(uint16_t code, uint64_t length, bool longForm = false);
Bytes tag(uint16_t code, std::string_view body, bool longForm = false);
inline Bytes endTag() { return Bytes(2, '\0'); }
/// A sprite: identifier, frame count, then `tags` closed by its own end tag.
Bytes sprite(uint16_t id, std::string_view tags);
Bytes rect(int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax);

struct MovieOptions {
    uint8_t version = 6;
    bool compressed = false;
};
/// A whole movie: header, frame rectangle, frame rate and count, `tags`, then a final end tag.
Bytes movie(std::string_view tags, MovieOptions options = {});
/// Only the 8-byte header, with any signature and length.
Bytes header(std::string_view signature, uint8_t version, uint32_t length);
/// The zlib form of `data`.
Bytes deflate(std::string_view data);

// ---- drawing data ------------------------------------------------------------------------
struct MatrixSpec {
    std::optional<std::pair<int32_t, int32_t>> scale{};
    std::optional<std::pair<int32_t, int32_t>> rotate{};
    int32_t translateX = 0, translateY = 0;
};
void writeMatrix(BitWriter& w, const MatrixSpec& m);
Bytes matrix(const MatrixSpec& m = {});
/// A colour transform with neither add nor multiply terms: one byte.
inline Bytes plainColorTransform() { return Bytes(1, '\0'); }

struct ColorTransformSpec {
    /// Red, green, blue, then alpha (written only with `withAlpha`).
    std::optional<std::vector<int32_t>> multiply = {};
    std::optional<std::vector<int32_t>> add = {};
    int bits = 0;  // width of every term (4-bit field)
    bool withAlpha = false;
};
Bytes colorTransform(const ColorTransformSpec& t);

/// A style-array count: one byte, or 0xFF and a 16-bit count from 0xFF on.
Bytes styleCount(uint32_t n);

// Shape records share one bit stream; these append one record each.
inline void writeEndOfShape(BitWriter& w) { w.bits(0, 6); }
struct ShapeChange {
    std::optional<std::pair<int32_t, int32_t>> moveTo = {};
    std::optional<uint32_t> fill0 = {}, fill1 = {}, line = {};
    /// Style arrays (byte data, starting on the next byte) followed by the two new widths.
    std::optional<Bytes> newStyles = {};
    int newFillBits = 0, newLineBits = 0;
    /// Widths of the style indices in force for this record.
    int fillBits = 0, lineBits = 0;
};
void writeChangeRecord(BitWriter& w, const ShapeChange& c);
/// The shortest straight edge: vertical or horizontal when one delta is 0, else general.
void writeStraightEdge(BitWriter& w, int32_t dx, int32_t dy);
void writeCurvedEdge(BitWriter& w, int32_t controlDx, int32_t controlDy, int32_t anchorDx,
                     int32_t anchorDy);

// ---- fonts and text ----------------------------------------------------------------------
/// The outline of an empty glyph: both style widths 0 and the end-of-shape record (2 bytes).
inline Bytes emptyOutline() { return Bytes(2, '\0'); }
/// TagFont2 with one empty outline per code; offsets and code-table offset computed.
Bytes font2(uint16_t id, const std::vector<uint16_t>& codes, bool wideOffsets = false,
            bool wideCodes = true, std::string_view name = "");
/// TagFont3 (wide codes, empty outlines) laid out as font2 writes TagFont2, followed by
/// `trailingBytes` of layout data after the code table, whatever the flags say.
Bytes font3(uint16_t id, const std::vector<uint16_t>& codes, size_t trailingBytes = 0,
            bool wideOffsets = false);
/// TagFont with `glyphs` empty outlines (first offset 2 x glyphs; 0 when there are none).
Bytes font(uint16_t id, size_t glyphs);
/// TagFont2 with the given flags and glyph count, an empty name, and `rest` (offset table,
/// code-table offset, outlines, codes) written as is.
Bytes font2Tag(uint16_t id, uint8_t flags, uint16_t glyphCount, std::string_view rest);
/// TagFontInfo (or TagFontInfo2 with `second`) giving `codes` to font `id`.
Bytes fontInfo(uint16_t id, const std::vector<uint16_t>& codes, bool wideCodes, bool second,
               std::string_view name = "");

struct TextStyle {
    std::optional<uint16_t> fontId{};
    std::optional<uint32_t> color{};
    std::optional<uint16_t> x{};
    std::optional<uint16_t> y{};
};
Bytes styleRecord(const TextStyle& s, bool withAlpha, uint16_t height = 240);
Bytes glyphRecord(const std::vector<uint32_t>& glyphs, int glyphBits, int advanceBits);
/// TagText (or TagText2 with `withAlpha`): `records` then the end record.
Bytes textTag(uint16_t characterId, std::string_view records, int glyphBits = 8,
              int advanceBits = 8, bool withAlpha = false);
/// A font whose glyph i draws `text[i]`'s character (one glyph per byte of text, codes the
/// bytes) and a text tag showing the whole text on one line in it.
Bytes fontAndText(uint16_t fontId, std::string_view text, uint16_t textId = 1000);

/// A font holding every byte of `lines` as a glyph and one text tag showing each line on its
/// own baseline (100, 200, ...).
Bytes fontAndLines(uint16_t fontId, const std::vector<std::string>& lines, uint16_t textId = 1000);

struct EditField {
    std::optional<std::string> text{};  // initial text; sets the has-text flag
    bool html = false;
    bool password = false;
    bool font = false;
    /// A font class: its name after the font id, and the height after both.
    std::optional<std::string> fontClass{};
    bool color = false;
    bool maxLength = false;
    bool layout = false;
    std::string variable = "field";
};
Bytes editText(const EditField& f, uint16_t characterId = 1);

// ---- actions -----------------------------------------------------------------------------
/// One action: its code, and for codes from 0x80 its 2-byte length and body.
Bytes action(uint8_t code, std::string_view body = {});
Bytes urlAction(std::string_view url, std::string_view target = "");
Bytes constantsAction(const std::vector<std::string>& strings);
/// A push of string values.
Bytes pushStrings(const std::vector<std::string>& strings);
/// Push value of type 0: a string.
inline Bytes pushString(std::string_view s) { return u8(0) + cstr(s); }
Bytes functionAction(std::string_view name, const std::vector<std::string>& params,
                     uint16_t codeSize);
/// Actions followed by the terminating zero byte.
Bytes actionStream(std::initializer_list<Bytes> actions);
/// An action stream that opens `url`.
inline Bytes linkTo(std::string_view url) { return actionStream({urlAction(url)}); }
Bytes actionsTag(std::initializer_list<Bytes> actions);
Bytes initActionsTag(uint16_t spriteId, std::initializer_list<Bytes> actions);

// ---- compiled-script blocks ------------------------------------------------------------
/// A variable-length integer: 7 bits a byte, least significant first, the top bit set on every
/// byte but the last.
Bytes varint(uint64_t v);
struct ScriptPools {
    std::vector<uint32_t> integers{};
    std::vector<uint32_t> unsignedIntegers{};
    std::vector<double> doubles{};
    std::vector<std::string> strings{};
    uint16_t majorVersion = 46;
};
/// A block: minor and major version, the four pools (each a count of entries + 1, or 0 when
/// empty, then the entries), then a few bytes standing for the rest, which is not read.
Bytes scriptBlock(const ScriptPools& pools);
/// TagScriptBlock: the block is the whole body.
Bytes scriptTag(std::string_view block);
/// TagNamedScriptBlock: 4 bytes of flags, the name and its zero byte, then the block.
Bytes namedScriptTag(std::string_view name, std::string_view block, uint32_t flags = 1);

// ---- buttons and placements --------------------------------------------------------------
/// TagButton with `records` button records (each with an identity matrix), then `actions`.
Bytes buttonTag(std::string_view actions, int records = 1);
/// A condition record of TagButton2: size (0 for the last), condition flags, action stream.
Bytes condition(std::string_view actions, bool last, uint16_t conditionFlags = 0x08);
/// TagButton2 with `records` button records, then `conditions` reached through the action
/// offset (0 when `conditions` is empty).
Bytes button2Tag(std::string_view conditions, int records = 1);

struct ClipAction {
    uint32_t events = 0x04;                // a non-zero event flags word
    std::string actions;                   // an action stream
    std::optional<uint32_t> recordSize{};  // the stored size; the real one when absent
    uint8_t keyCode = 0;                   // written when events has 0x20000
};
struct Placement {
    std::optional<uint16_t> character = 1;
    std::optional<MatrixSpec> matrix{};
    bool colorTransform = false;
    std::optional<uint16_t> ratio{};
    std::optional<std::string> name{};
    std::optional<uint16_t> clipDepth{};
    std::optional<std::vector<ClipAction>> clipActions{};
    std::string reserved = std::string(2, '\0');  // the reserved field before the clip actions
};
/// TagPlace2; event flags are 2 bytes below `version` 6, else 4.
Bytes place2Tag(const Placement& p, uint8_t version);

// ---- crafted movies ----------------------------------------------------------------------
/// The movie with the largest page per byte known: a font whose one glyph draws '"' (6 bytes
/// escaped), sprites that stop short of their content so the walk revisits what follows until
/// the work bound ends it, and one text tag of `records` glyph records of 127 one-bit glyphs.
Bytes pageAmplifier(size_t records);

/// A compressed movie whose body of about `bodyBytes` is one frame action tag of URL actions,
/// all the same link: a link per 34 bytes of body, a line and a page far larger than the file.
Bytes linkFlood(size_t bodyBytes);

}  // namespace reelscan::test
