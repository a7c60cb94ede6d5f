// SPDX-License-Identifier: MIT
#include "tests/support/movie_builder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace reelscan::test {

// Builds movies as byte strings from the inside out: small helpers make integers, bit fields and
// records, tag() puts a length before a finished body, and movie() joins tags behind a header.
// Lengths and offsets are computed from parts already built, so inner pieces come first. BitWriter
// fills each byte from its top bit down and keeps its position between calls, so the write helpers
// that take one can continue in the middle of a byte. Integers too large for their field are cut
// to its low bits without an error.
BitWriter& BitWriter::bits(uint64_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
        if (used == 0) data.push_back('\0');
        // Shifting a 64-bit value by 64 or more is undefined, so wider fields get leading zeros.
        // Writing 5 in three bits to an empty writer gives 0xA0.
        if (i < 64 && (value >> i & 1)) data.back() = static_cast<char>(data.back() | 0x80 >> used);
        used = (used + 1) % 8;
    }
    return *this;
}

BitWriter& BitWriter::align() {
    // Only the position is reset: the rest of the last byte stays zero, and the next bit opens a
    // new byte.
    used = 0;
    return *this;
}

BitWriter& BitWriter::raw(std::string_view bytes) {
    align();
    data.append(bytes);
    return *this;
}

Bytes BitWriter::bytes() const { return data; }

Bytes u8(uint32_t v) { return Bytes(1, static_cast<char>(v & 0xFF)); }
Bytes u16(uint32_t v) { return u8(v) + u8(v >> 8); }
// Low half first; bits above the 32nd are dropped.
Bytes u32(uint64_t v) {
    return u16(static_cast<uint32_t>(v)) + u16(static_cast<uint32_t>(v >> 16));
}
Bytes cstr(std::string_view s) { return Bytes(s) + '\0'; }

// The smallest two's complement width that holds `v`: 1 for 0 and -1, 2 for 1, 8 for 100. It is
// never 0, so callers that want an empty field set that themselves.
int signedWidth(int64_t v) {
    int n = 1;
    while (v < -(int64_t{1} << (n - 1)) || v >= (int64_t{1} << (n - 1))) ++n;
    return n;
}

Bytes recordHeader(uint16_t code, uint64_t length, bool longForm) {
    // Length 63 marks the long form, so a body of exactly 63 bytes needs it too. Code 12 with
    // length 5 gives 0x0305, stored as 05 03.
    if (!longForm && length < 63) return u16(static_cast<uint32_t>(code << 6 | length));
    return u16(static_cast<uint32_t>(code << 6 | 63)) + u32(length);
}

Bytes tag(uint16_t code, std::string_view body, bool longForm) {
    return recordHeader(code, body.size(), longForm) + Bytes(body);
}

Bytes sprite(uint16_t id, std::string_view tags) {
    // The tag's length covers the nested tags and their own end tag.
    return tag(39, u16(id) + u16(1) + Bytes(tags) + endTag());
}

Bytes rect(int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax) {
    int n = 0;
    // One width serves all four values, so the largest decides. For 0, 11000, 0, 8000 it is 15: 5
    // + 4 x 15 = 65 bits, padded to 9 bytes.
    for (int32_t v : {xMin, xMax, yMin, yMax}) n = std::max(n, signedWidth(v));
    BitWriter w;
    // The width itself has five bits, so coordinates must fit in 31 signed bits.
    w.bits(n, 5);
    for (int32_t v : {xMin, xMax, yMin, yMax}) w.signedBits(v, n);
    return w.bytes();
}

Bytes header(std::string_view signature, uint8_t version, uint32_t length) {
    return Bytes(signature.substr(0, 3)) + u8(version) + u32(length);
}

Bytes deflate(std::string_view data) {
    // `size` goes in as the buffer's capacity and comes back as the bytes used, hence the resize
    // at the end.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                  Z_BEST_SPEED) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    out.resize(size);
    return out;
}

Bytes movie(std::string_view tags, MovieOptions options) {
    const Bytes body = rect(0, 11000, 0, 8000) + u16(24 << 8) + u16(1) + Bytes(tags) + endTag();
    // The length counts the 8 header bytes and the body before compression, also when the body is
    // then compressed.
    const uint32_t length = static_cast<uint32_t>(8 + body.size());
    if (options.compressed) return header("KMQ", options.version, length) + deflate(body);
    return header("VMQ", options.version, length) + body;
}

void writeMatrix(BitWriter& w, const MatrixSpec& m) {
    // A matrix starts on a byte boundary, but its end is left unaligned for the caller.
    w.align();
    for (const auto& pair : {m.scale, m.rotate}) {
        w.bits(pair ? 1 : 0, 1);
        if (pair) {
            int n = std::max(signedWidth(pair->first), signedWidth(pair->second));
            w.bits(n, 5).signedBits(pair->first, n).signedBits(pair->second, n);
        }
    }
    // No translation is written as width 0 with no value bits, where signedWidth(0) would give 1.
    int n = (m.translateX || m.translateY)
                ? std::max(signedWidth(m.translateX), signedWidth(m.translateY))
                : 0;
    w.bits(n, 5).signedBits(m.translateX, n).signedBits(m.translateY, n);
}

Bytes matrix(const MatrixSpec& m) {
    BitWriter w;
    writeMatrix(w, m);
    return w.bytes();
}

Bytes colorTransform(const ColorTransformSpec& t) {
    BitWriter w;
    // The flag for `add` comes first, yet the terms of `multiply` are written first below. The
    // width has four bits, so it can be at most 15.
    w.bits(t.add ? 1 : 0, 1).bits(t.multiply ? 1 : 0, 1).bits(t.bits, 4);
    const size_t terms = t.withAlpha ? 4 : 3;
    for (const auto& group : {t.multiply, t.add}) {
        if (!group) continue;
        // Terms the group lacks are written as zero, which keeps the field count right for a short
        // list.
        for (size_t i = 0; i < terms; ++i)
            w.signedBits(i < group->size() ? (*group)[i] : 0, t.bits);
    }
    return w.bytes();
}

// The byte 0xFF announces a 16-bit count, so 254 takes one byte and 255 takes three.
Bytes styleCount(uint32_t n) { return n < 0xFF ? u8(n) : u8(0xFF) + u16(n); }

void writeChangeRecord(BitWriter& w, const ShapeChange& c) {
    const uint32_t flags = (c.newStyles ? 0x10 : 0) | (c.line ? 0x08 : 0) | (c.fill1 ? 0x04 : 0) |
                           (c.fill0 ? 0x02 : 0) | (c.moveTo ? 0x01 : 0);
    w.bits(0, 1).bits(flags, 5);
    if (c.moveTo) {
        int n = std::max(signedWidth(c.moveTo->first), signedWidth(c.moveTo->second));
        // A move to the origin needs no value bits, so its width drops to 0.
        if (c.moveTo->first == 0 && c.moveTo->second == 0) n = 0;
        w.bits(n, 5).signedBits(c.moveTo->first, n).signedBits(c.moveTo->second, n);
    }
    // These widths are not written in this record: they must equal the ones the reader holds from
    // the styles before it.
    if (c.fill0) w.bits(*c.fill0, c.fillBits);
    if (c.fill1) w.bits(*c.fill1, c.fillBits);
    if (c.line) w.bits(*c.line, c.lineBits);
    // raw() aligns before the style bytes. The two widths after them replace the earlier ones, so
    // following records must use the new values.
    if (c.newStyles) w.raw(*c.newStyles).bits(c.newFillBits, 4).bits(c.newLineBits, 4);
}

void writeStraightEdge(BitWriter& w, int32_t dx, int32_t dy) {
    // The width is stored less two, so it is at least 2, and four bits limit it to 17. A
    // horizontal edge of 100 has width 8 and stores 6.
    const int n = std::max({signedWidth(dx), signedWidth(dy), 2});
    w.bits(1, 1).bits(1, 1).bits(n - 2, 4);
    // Only an edge with both deltas nonzero carries two values. Otherwise one bit picks the axis,
    // and an edge of length zero goes out as vertical.
    if (dx != 0 && dy != 0) {
        w.bits(1, 1).signedBits(dx, n).signedBits(dy, n);
    } else if (dx == 0) {
        w.bits(0, 1).bits(1, 1).signedBits(dy, n);
    } else {
        w.bits(0, 1).bits(0, 1).signedBits(dx, n);
    }
}

void writeCurvedEdge(BitWriter& w, int32_t controlDx, int32_t controlDy, int32_t anchorDx,
                     int32_t anchorDy) {
    // As for straight edges, the width is stored less two; here all four deltas share it.
    int n = 2;
    for (int32_t v : {controlDx, controlDy, anchorDx, anchorDy}) n = std::max(n, signedWidth(v));
    w.bits(1, 1).bits(0, 1).bits(n - 2, 4);
    for (int32_t v : {controlDx, controlDy, anchorDx, anchorDy}) w.signedBits(v, n);
}

Bytes font(uint16_t id, size_t glyphs) {
    Bytes offsets;
    Bytes outlines;
    for (size_t i = 0; i < glyphs; ++i) {
        // Offsets count from the start of the table, which takes two bytes per glyph. With two
        // glyphs the first outline is at 4.
        offsets += u16(static_cast<uint32_t>(2 * glyphs + outlines.size()));
        outlines += emptyOutline();
    }
    // Even a font without glyphs gets one table entry.
    if (glyphs == 0) offsets = u16(0);
    return tag(10, u16(id) + offsets + outlines);
}

// `glyphCount` is written as given and not checked against `rest`, so a test can make them
// disagree.
Bytes font2Tag(uint16_t id, uint8_t flags, uint16_t glyphCount, std::string_view rest) {
    return tag(48, u16(id) + u8(flags) + u8(0) + u8(0) + u16(glyphCount) + Bytes(rest));
}

namespace {

/// The body shared by TagFont2 and TagFont3, up to and including the code table.
Bytes fontBody(uint16_t id, const std::vector<uint16_t>& codes, bool wideOffsets, bool wideCodes,
               std::string_view name) {
    const size_t width = wideOffsets ? 4 : 2;
    const size_t count = codes.size();
    Bytes offsets;
    Bytes outlines;
    // The extra entry holds the offset of the code table behind the outlines. Three codes with
    // narrow offsets make a table of 8 bytes, so the first outline is at 8.
    const size_t tableSize = (count + 1) * width;
    for (size_t i = 0; i < count; ++i) {
        size_t offset = tableSize + outlines.size();
        offsets += wideOffsets ? u32(offset) : u16(static_cast<uint32_t>(offset));
        outlines += emptyOutline();
    }
    size_t codeOffset = tableSize + outlines.size();
    // Narrow offsets hold at most 65535; a larger font needs `wideOffsets`.
    offsets += wideOffsets ? u32(codeOffset) : u16(static_cast<uint32_t>(codeOffset));
    Bytes codeTable;
    // A narrow code keeps only the low byte, so codes above 255 need `wideCodes`.
    for (uint16_t c : codes) codeTable += wideCodes ? u16(c) : u8(c);
    const uint8_t flags = (wideOffsets ? 0x08 : 0) | (wideCodes ? 0x04 : 0);
    // The name's length has a single byte, so a name may be at most 255 bytes long.
    Bytes body = u16(id) + u8(flags) + u8(0) + u8(static_cast<uint32_t>(name.size())) +
                 Bytes(name) + u16(static_cast<uint32_t>(count));
    // With no codes the body ends at the count, without even the entry for the code table.
    if (count > 0) body += offsets + outlines + codeTable;
    return body;
}

}  // namespace

Bytes font2(uint16_t id, const std::vector<uint16_t>& codes, bool wideOffsets, bool wideCodes,
            std::string_view name) {
    return tag(48, fontBody(id, codes, wideOffsets, wideCodes, name));
}

Bytes font3(uint16_t id, const std::vector<uint16_t>& codes, size_t trailingBytes,
            bool wideOffsets) {
    // Codes are always wide here, and the filler bytes come after the code table.
    return tag(75, fontBody(id, codes, wideOffsets, true, "") + Bytes(trailingBytes, '\x11'));
}

Bytes fontInfo(uint16_t id, const std::vector<uint16_t>& codes, bool wideCodes, bool second,
               std::string_view name) {
    Bytes body =
        u16(id) + u8(static_cast<uint32_t>(name.size())) + Bytes(name) + u8(wideCodes ? 0x01 : 0);
    // The second form has one more byte between the flags and the codes.
    if (second) body += u8(0);
    for (uint16_t c : codes) body += wideCodes ? u16(c) : u8(c);
    return tag(second ? 62 : 13, body);
}

Bytes styleRecord(const TextStyle& s, bool withAlpha, uint16_t height) {
    // The flags must match the optional fields below. A font and `y` alone give 0x8A, followed by
    // the font, `y` and height.
    uint32_t flags =
        0x80 | (s.fontId ? 0x08 : 0) | (s.color ? 0x04 : 0) | (s.x ? 0x01 : 0) | (s.y ? 0x02 : 0);
    Bytes out = u8(flags);
    if (s.fontId) out += u16(*s.fontId);
    if (s.color) {
        out += u8(*s.color >> 16) + u8(*s.color >> 8) + u8(*s.color);
        // Alpha is the top byte of the color but is written last, after red, green and blue.
        if (withAlpha) out += u8(*s.color >> 24);
    }
    if (s.x) out += u16(*s.x);
    if (s.y) out += u16(*s.y);
    // The height belongs to the font but comes after the offsets, and is left out when no font is
    // set.
    if (s.fontId) out += u16(height);
    return out;
}

Bytes glyphRecord(const std::vector<uint32_t>& glyphs, int glyphBits, int advanceBits) {
    BitWriter w;
    w.raw(u8(static_cast<uint32_t>(glyphs.size())));
    // Each glyph is followed by a fixed advance of 200, which needs 8 bits. A width of 0 writes no
    // advance at all.
    for (uint32_t g : glyphs) w.bits(g, glyphBits).bits(200, advanceBits);
    return w.bytes();
}

Bytes textTag(uint16_t characterId, std::string_view records, int glyphBits, int advanceBits,
              bool withAlpha) {
    // The zero byte at the end closes the list of records.
    Bytes body = u16(characterId) + rect(0, 2000, 0, 400) + matrix() + u8(glyphBits) +
                 u8(advanceBits) + Bytes(records) + u8(0);
    return tag(withAlpha ? 33 : 11, body);
}

Bytes fontAndText(uint16_t fontId, std::string_view text, uint16_t textId) {
    std::vector<uint16_t> codes;
    // Each byte of the text gets a glyph of its own, repeats included, so a glyph's index is
    // simply its position in the text.
    for (unsigned char c : text) codes.push_back(c);
    const int glyphBits = text.size() <= 256 ? 8 : 16;
    Bytes records = styleRecord({.fontId = fontId, .y = 100}, false);
    // A glyph count must stay below 128, because 0x80 in the first byte marks a style record. A
    // text of 300 bytes becomes records of 127, 127 and 46 glyphs.
    for (size_t start = 0; start < text.size(); start += 127) {
        std::vector<uint32_t> glyphs;
        for (size_t i = start; i < text.size() && i < start + 127; ++i) {
            glyphs.push_back(static_cast<uint32_t>(i));
        }
        records += glyphRecord(glyphs, glyphBits, 8);
    }
    return font2(fontId, codes) + textTag(textId, records, glyphBits, 8);
}

Bytes fontAndLines(uint16_t fontId, const std::vector<std::string>& lines, uint16_t textId) {
    std::vector<uint16_t> codes;
    for (const auto& line : lines) {
        for (unsigned char c : line) codes.push_back(c);
    }
    // The highest index is one below the count, so 256 glyphs still fit in 8 bits.
    const int glyphBits = codes.size() <= 256 ? 8 : 16;
    Bytes records;
    // The index runs on across lines, since all lines share one font with their codes in the same
    // order.
    uint32_t glyph = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const uint16_t y = static_cast<uint16_t>(100 * (i + 1));
        // Each line starts with a style record at its own height: 100, 200 and so on. An empty
        // line has the style record but no glyphs.
        records += styleRecord({.fontId = fontId, .color = {}, .x = {}, .y = y}, false);
        for (size_t start = 0; start < lines[i].size(); start += 127) {
            std::vector<uint32_t> glyphs;
            for (size_t k = start; k < lines[i].size() && k < start + 127; ++k) {
                glyphs.push_back(glyph++);
            }
            records += glyphRecord(glyphs, glyphBits, 8);
        }
    }
    return font2(fontId, codes) + textTag(textId, records, glyphBits, 8);
}

Bytes editText(const EditField& f, uint16_t characterId) {
    // Both flag bytes announce the optional fields that follow, so flags and fields have to change
    // together and keep their order.
    uint32_t first = (f.text ? 0x80 : 0) | (f.password ? 0x10 : 0) | (f.color ? 0x04 : 0) |
                     (f.maxLength ? 0x02 : 0) | (f.font ? 0x01 : 0);
    uint32_t second = (f.fontClass ? 0x80 : 0) | (f.layout ? 0x20 : 0) | (f.html ? 0x02 : 0);
    Bytes body = u16(characterId) + rect(0, 2000, 0, 400) + u8(first) + u8(second);
    if (f.font) body += u16(1);
    if (f.fontClass) body += cstr(*f.fontClass);
    // The height is written once, whichever way the font is given.
    if (f.font || f.fontClass) body += u16(240);
    if (f.color) body += u8(0x11) + u8(0x22) + u8(0x33) + u8(0xFF);
    if (f.maxLength) body += u16(100);
    if (f.layout) body += u8(0) + u16(20) + u16(20) + u16(0) + u16(40);
    // The variable name has no flag: an empty one still takes its terminating zero byte.
    body += cstr(f.variable);
    if (f.text) body += cstr(*f.text);
    return tag(37, body);
}

Bytes action(uint8_t code, std::string_view body) {
    // Codes below 0x80 have neither length nor body, so a body passed with one is dropped.
    if (code < 0x80) return u8(code);
    return u8(code) + u16(static_cast<uint32_t>(body.size())) + Bytes(body);
}

Bytes urlAction(std::string_view url, std::string_view target) {
    return action(0x83, cstr(url) + cstr(target));
}

Bytes constantsAction(const std::vector<std::string>& strings) {
    Bytes body = u16(static_cast<uint32_t>(strings.size()));
    for (const auto& s : strings) body += cstr(s);
    return action(0x88, body);
}

Bytes pushStrings(const std::vector<std::string>& strings) {
    Bytes body;
    for (const auto& s : strings) body += pushString(s);
    return action(0x96, body);
}

Bytes functionAction(std::string_view name, const std::vector<std::string>& params,
                     uint16_t codeSize) {
    Bytes body = cstr(name) + u16(static_cast<uint32_t>(params.size()));
    for (const auto& p : params) body += cstr(p);
    // Only the size of the function's code is recorded. The code itself is not part of this action
    // and has to follow it in the stream.
    return action(0x9B, body + u16(codeSize));
}

Bytes actionStream(std::initializer_list<Bytes> actions) {
    Bytes out;
    for (const auto& a : actions) out += a;
    return out + u8(0);
}

Bytes actionsTag(std::initializer_list<Bytes> actions) { return tag(12, actionStream(actions)); }

Bytes initActionsTag(uint16_t spriteId, std::initializer_list<Bytes> actions) {
    return tag(59, u16(spriteId) + actionStream(actions));
}

// Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC 02.
// The loop runs at least once, so 0 still yields a byte.
Bytes varint(uint64_t v) {
    Bytes out;
    do {
        const uint64_t low = v & 0x7F;
        v >>= 7;
        out += u8(static_cast<uint32_t>(v ? low | 0x80 : low));
    } while (v);
    return out;
}

Bytes scriptBlock(const ScriptPools& pools) {
    // A pool that isn't empty states one more than its entries, and an empty one states 0: two
    // entries are written as 3.
    const auto count = [](size_t entries) { return varint(entries ? entries + 1 : 0); };
    Bytes out = u16(16) + u16(pools.majorVersion) + count(pools.integers.size());
    for (uint32_t v : pools.integers) out += varint(v);
    out += count(pools.unsignedIntegers.size());
    for (uint32_t v : pools.unsignedIntegers) out += varint(v);
    out += count(pools.doubles.size());
    for (double v : pools.doubles) {
        uint64_t bits;
        // Copying the bits out and writing them by shifts gives the low half first on any host.
        std::memcpy(&bits, &v, sizeof bits);
        out += u32(bits & 0xFFFFFFFF) + u32(bits >> 32);
    }
    out += count(pools.strings.size());
    // Strings carry a byte length and no terminator, so they may contain zero bytes.
    for (const auto& s : pools.strings) out += varint(s.size()) + s;
    return out + u8(0) + u8(0) + u8(0);  // namespaces, sets, names: empty
}

Bytes scriptTag(std::string_view block) { return tag(72, block); }

Bytes namedScriptTag(std::string_view name, std::string_view block, uint32_t flags) {
    return tag(82, u32(flags) + cstr(name) + Bytes(block));
}

Bytes buttonTag(std::string_view actions, int records) {
    Bytes body = u16(1);
    for (int i = 0; i < records; ++i) body += u8(0x08) + u16(2) + u16(1 + i) + matrix();
    // The zero byte ends the records; the actions follow it directly, with no offset or length.
    return tag(7, body + u8(0) + Bytes(actions));
}

Bytes condition(std::string_view actions, bool last, uint16_t conditionFlags) {
    // The size covers its own two bytes and the two of the flags: 10 bytes of actions give 14. The
    // last condition states 0 in its place.
    const auto size = static_cast<uint32_t>(4 + actions.size());
    return u16(last ? 0 : size) + u16(conditionFlags) + Bytes(actions);
}

Bytes button2Tag(std::string_view conditions, int records) {
    Bytes list;
    for (int i = 0; i < records; ++i) {
        list += u8(0x08) + u16(2) + u16(1 + i) + matrix() + plainColorTransform();
    }
    list += u8(0);
    // The offset counts from its own field: its two bytes plus the list with its end byte. With no
    // records it is 3, and 0 says there are no conditions.
    const auto offset = static_cast<uint32_t>(conditions.empty() ? 0 : 2 + list.size());
    return tag(34, u16(1) + u8(0) + u16(offset) + list + Bytes(conditions));
}

Bytes place2Tag(const Placement& p, uint8_t version) {
    const uint32_t flags = (p.character ? 0x02 : 0) | (p.matrix ? 0x04 : 0) |
                           (p.colorTransform ? 0x08 : 0) | (p.ratio ? 0x10 : 0) |
                           (p.name ? 0x20 : 0) | (p.clipDepth ? 0x40 : 0) |
                           (p.clipActions ? 0x80 : 0);
    Bytes body = u8(flags) + u16(1);
    if (p.character) body += u16(*p.character);
    if (p.matrix) body += matrix(*p.matrix);
    if (p.colorTransform) body += plainColorTransform();
    if (p.ratio) body += u16(*p.ratio);
    if (p.name) body += cstr(*p.name);
    if (p.clipDepth) body += u16(*p.clipDepth);
    if (p.clipActions) {
        // Event flags take two bytes before version 6 and four from then on, in every place they
        // occur below.
        auto events = [version](uint32_t e) { return version < 6 ? u16(e) : u32(e); };
        uint32_t all = 0;
        // The union of all events stands before the list, so it has to be gathered first.
        for (const auto& c : *p.clipActions) all |= c.events;
        body += p.reserved + events(all);
        for (const auto& c : *p.clipActions) {
            const bool key = (c.events & 0x20000) != 0;
            // The key byte counts toward the record's size. `recordSize` replaces only the stated
            // number, not the data.
            const auto size = static_cast<uint32_t>(c.actions.size() + (key ? 1 : 0));
            body += events(c.events) + u32(c.recordSize.value_or(size));
            if (key) body += u8(c.keyCode);
            body += c.actions;
        }
        // Empty event flags, in the same width as the others, end the list.
        body += events(0);
    }
    return tag(26, body);
}

Bytes pageAmplifier(size_t records) {
    // Each sprite's length covers only its identifier and frame count: the visits of what
    // follows double with every one, far more than the work bound allows.
    Bytes sprites;
    for (int i = 0; i < 24; ++i) sprites += recordHeader(39, 4) + u16(1) + u16(1);
    // One bit per glyph and no advances: 127 bits fill 16 bytes, so each record shows 127
    // characters for 17 bytes.
    const Bytes record = glyphRecord(std::vector<uint32_t>(127, 0), 1, 0);
    Bytes text;
    text.reserve(record.size() * records);
    for (size_t i = 0; i < records; ++i) text += record;
    return movie(font2(1, {'"'}) + sprites + textTag(1, text, 1, 0));
}

Bytes linkFlood(size_t bodyBytes) {
    const Bytes one = urlAction("http://example.com/index.html");
    Bytes actions;
    // The final size is bounded by `bodyBytes`, so reserving once avoids repeated copying as the
    // string grows.
    actions.reserve(bodyBytes + one.size());
    while (actions.size() + one.size() < bodyBytes) actions += one;
    // The long form is used even if the body would fit the short one. A `bodyBytes` too small for
    // one action leaves just the end byte.
    return movie(tag(12, actions + u8(0), true), {.compressed = true});
}

}  // namespace reelscan::test
