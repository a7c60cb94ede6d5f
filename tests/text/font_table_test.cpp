// SPDX-License-Identifier: MIT
// Font tags filling the font table: which fonts get registered, with which glyph count and codes.
#include "text/font_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/converter_probe.h"
#include "tests/support/movie_builder.h"

using namespace reelscan;
using namespace reelscan::test;

namespace {

/// Converts a movie of `tags` and keeps the converter, whose font table outlives the conversion.
class FontTableTest : public testing::Test {
protected:
    FontTable& fontsAfter(const Bytes& tags) {
        data = movie(tags);
        converter.setInput(data);
        EXPECT_TRUE(converter.convertInput());
        return converter.fontTable();
    }

    Bytes data;
    ConverterProbe converter;
};

/// Every glyph's code, -1 where there is none.
std::vector<int> codesOf(const FontRecord& r) {
    std::vector<int> out;
    for (int32_t i = 0; i < r.glyphCount; ++i) {
        auto code = r.codeOf(static_cast<uint32_t>(i));
        out.push_back(code ? *code : -1);
    }
    return out;
}

// The two-glyph font: offsets 6 and 8, code-table offset 10, empty outlines, codes 'A' 'B'.
const Bytes outlines = emptyOutline() + emptyOutline();
const Bytes narrowBody = u16(6) + u16(8) + u16(10) + outlines + u8('A') + u8('B');
const Bytes wideBody = u32(12) + u32(14) + u32(16) + outlines + u8('A') + u8('B');

struct Font2Case {
    const char* name;
    Bytes tag;
    bool registered;
};

void PrintTo(const Font2Case& c, std::ostream* os) { *os << c.name; }

class Font2Consistency : public FontTableTest, public testing::WithParamInterface<Font2Case> {};

TEST_P(Font2Consistency, RegisteredOnlyWhenLastOutlineEndsAtCodeTable) {
    const Font2Case& c = GetParam();
    FontRecord* r = fontsAfter(c.tag).find(5);
    ASSERT_EQ(r != nullptr, c.registered);
    if (!r) return;
    EXPECT_EQ(r->glyphCount, 2);
    EXPECT_EQ(codesOf(*r), (std::vector<int>{'A', 'B'}));
    EXPECT_FALSE(r->wideCodes);
}

BitWriter shapeWithEdges() {
    BitWriter w;
    w.bits(2, 4).bits(1, 4);  // style-index widths
    writeChangeRecord(
        w, {.moveTo = {{-40, 300}}, .fill0 = 1, .line = 1, .fillBits = 2, .lineBits = 1});
    writeStraightEdge(w, 5, 0);
    writeCurvedEdge(w, 1, 2, 3, 4);
    writeEndOfShape(w);
    return w;
}
const Bytes edgesOutline = shapeWithEdges().bytes();

INSTANTIATE_TEST_SUITE_P(
    Fonts, Font2Consistency,
    testing::Values(
        Font2Case{"NarrowOffsets", font2Tag(5, 0, 2, narrowBody), true},
        Font2Case{"WideOffsets", font2Tag(5, 0x08, 2, wideBody), true},
        Font2Case{"OutlineEndsOneByteBeforeCodes",
                  font2Tag(5, 0, 2, u16(6) + u16(8) + u16(11) + outlines + u8(0) + "AB"), false},
        Font2Case{"OutlineEndsOneByteAfterCodes",
                  font2Tag(5, 0, 2, u16(6) + u16(8) + u16(9) + outlines + "AB"), false},
        Font2Case{"WideOffsetsReadAsNarrow", font2Tag(5, 0, 2, wideBody), false},
        Font2Case{"OutlineWithEdges",
                  font2Tag(5, 0, 2,
                           u16(6) + u16(8) + u16(static_cast<uint32_t>(8 + edgesOutline.size())) +
                               emptyOutline() + edgesOutline + "AB"),
                  true},
        Font2Case{"EarlierOffsetPastTheData",
                  font2Tag(5, 0, 2, u16(0xFFF0) + u16(6) + u16(8) + emptyOutline() + "AB"), true}),
    [](const testing::TestParamInfo<Font2Case>& info) { return info.param.name; });

TEST_F(FontTableTest, TagFontCountsGlyphsFromFirstOffset) {
    FontTable& fonts = fontsAfter(tag(TagFont, u16(3) + u16(7) + u16(0)) + font(4, 2));
    ASSERT_NE(fonts.find(3), nullptr);
    EXPECT_EQ(fonts.find(3)->glyphCount, 3);
    EXPECT_FALSE(fonts.find(3)->codes());
    EXPECT_EQ(fonts.find(4)->glyphCount, 2);
}

TEST_F(FontTableTest, GlyphCount0RegistersNothing) {
    FontTable& fonts = fontsAfter(font2(5, {}) + fontInfo(5, {'A'}, false, false));
    EXPECT_EQ(fonts.size(), 0u);
}

TEST_F(FontTableTest, FirstDefinitionOfAnIdWins) {
    FontTable& fonts =
        fontsAfter(font2(5, {'A', 'B'}) + font2(5, {'C'}) + font(6, 3) + font2(6, {'D', 'E'}));
    EXPECT_EQ(codesOf(*fonts.find(5)), (std::vector<int>{'A', 'B'}));
    EXPECT_EQ(fonts.find(6)->glyphCount, 3);
    EXPECT_FALSE(fonts.find(6)->codes());
}

TEST_F(FontTableTest, FontInfoGivesCodesToRegisteredFonts) {
    FontTable& fonts =
        fontsAfter(font(1, 2) + fontInfo(1, {'x', 0x1A2}, true, false) + font2(2, {'A', 'B'}) +
                   fontInfo(2, {'c', 'd'}, false, true) + fontInfo(3, {'e'}, false, false));
    EXPECT_EQ(codesOf(*fonts.find(1)), (std::vector<int>{'x', 0x1A2}));
    EXPECT_TRUE(fonts.find(1)->wideCodes);
    // TagFontInfo2's language byte comes before the codes.
    EXPECT_EQ(codesOf(*fonts.find(2)), (std::vector<int>{'c', 'd'}));
    EXPECT_FALSE(fonts.find(2)->wideCodes);
    EXPECT_EQ(fonts.find(3), nullptr);
}

TEST_F(FontTableTest, FontInfoForEmptyFontLeavesEmptyTable) {
    FontTable& fonts = fontsAfter(font(1, 0) + fontInfo(1, {}, false, false));
    ASSERT_TRUE(fonts.find(1)->codes());
    EXPECT_EQ(fonts.find(1)->codeOf(0), std::nullopt);
}

TEST(FontReading, CodeTablePastTheDataReadsZeros) {
    // A full wide offset table whose last outline and code table lie past the data: the empty
    // outline of zeros checks out, every code is 0, every code byte counts as looked at, and no
    // table of zeros is kept.
    const uint64_t outlineAt = 0x50000;
    const Bytes fields = u16(5) + u8(0x08) + u8(0) + u8(0) + u16(0xFFFF);
    const Bytes body = fields + Bytes(0xFFFE * 4, '\0') + u32(outlineAt) + u32(outlineAt + 2);
    ConverterProbe converter;
    converter.beginReading(body, 6);
    converter.handleFont2();
    const FontRecord* r = converter.fontTable().find(5);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->glyphCount, 0xFFFF);
    EXPECT_EQ(r->codeOf(0), uint16_t{0});
    EXPECT_EQ(r->codeOf(0xFFFE), uint16_t{0});
    EXPECT_EQ(r->codeOf(0xFFFF), std::nullopt);
    EXPECT_LT(r->codes()->size(), 16u);
    EXPECT_EQ(converter.cursor(), fields.size() + outlineAt + 2 + 0xFFFF);
    // Fixed fields but the skipped language, two offsets, two outline bytes, the codes.
    EXPECT_EQ(converter.bytesLookedAt(), 6u + 8 + 2 + 0xFFFF);
}

TEST(FontReading, ManyGlyphsSharingOneOutlineCostOneWalk) {
    const int glyphs = 4000;
    BitWriter w;
    w.bits(0, 8);
    for (int i = 0; i < 200; ++i) writeStraightEdge(w, 1000, -1000);
    writeEndOfShape(w);
    const Bytes outline = w.bytes();
    const uint32_t outlineAt = (glyphs + 1) * 2;
    Bytes table;
    for (int i = 0; i < glyphs; ++i) table += u16(outlineAt);
    table += u16(static_cast<uint32_t>(outlineAt + outline.size()));
    const Bytes body =
        u16(5) + u8(0) + u8(0) + u8(0) + u16(glyphs) + table + outline + Bytes(glyphs, 'z');

    ConverterProbe converter;
    converter.beginReading(body, 6);
    converter.handleFont2();
    ASSERT_NE(converter.fontTable().find(5), nullptr);
    // Fixed fields, the last offset and the code-table offset, one outline, the codes.
    EXPECT_EQ(converter.bytesLookedAt(), 6u + 4 + outline.size() + glyphs);
}

}  // namespace
