// SPDX-License-Identifier: MIT
// Static text: paragraphs, line breaks by baseline, fonts, and the encoding of each version.
#include <gtest/gtest.h>

#include "tests/support/convert.h"
#include "tests/support/movie_builder.h"

using namespace reelscan;
using namespace reelscan::test;

namespace {

/// Font 1: glyphs 0, 1, 2 draw a, b, c.
const Bytes abc = font2(1, {'a', 'b', 'c'});

Bytes y(uint16_t offset) {
    return styleRecord({.fontId = {}, .color = {}, .x = {}, .y = offset}, false);
}
Bytes useFont(uint16_t id) {
    return styleRecord({.fontId = id, .color = {}, .x = {}, .y = {}}, false);
}
Bytes glyphs(const std::vector<uint32_t>& g) { return glyphRecord(g, 8, 8); }

TEST(StaticText, EndRecordAloneWritesEmptyParagraph) {
    EXPECT_EQ(convertBody(movie(textTag(1000, ""))), "<p></p>\n");
}

struct BreakCase {
    const char* name;
    Bytes records;
    const char* text;
};

void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }

class LineBreaks : public testing::TestWithParam<BreakCase> {};

TEST_P(LineBreaks, BreakWhereBaselineChanges) {
    const BreakCase& c = GetParam();
    EXPECT_EQ(convertBody(movie(abc + textTag(1000, useFont(1) + c.records))),
              std::string("<p>") + c.text + "</p>\n");
}

INSTANTIATE_TEST_SUITE_P(
    StaticText, LineBreaks,
    testing::Values(BreakCase{"NewBaseline", y(100) + glyphs({0}) + y(200) + glyphs({1}), "a<br>b"},
                    BreakCase{"SameBaseline", y(100) + glyphs({0}) + y(100) + glyphs({1}), "ab"},
                    BreakCase{"AfterBaseline0", y(0) + glyphs({0}) + y(100) + glyphs({1}), "ab"},
                    BreakCase{"BackToBaseline0", y(100) + glyphs({0}) + y(0) + glyphs({1}),
                              "a<br>b"},
                    BreakCase{"StyleWithoutY",
                              y(100) + glyphs({0}) + useFont(1) + glyphs({1}) + y(300), "ab<br>"},
                    BreakCase{"BreakBeforeAnyGlyph", y(100) + y(200) + glyphs({2}), "<br>c"}),
    [](const testing::TestParamInfo<BreakCase>& info) { return info.param.name; });

TEST(StaticText, FirstBaselineOfATagNeverBreaks) {
    EXPECT_EQ(convertBody(movie(abc + textTag(1000, useFont(1) + y(100) + glyphs({0})) +
                                textTag(1001, useFont(1) + y(200) + glyphs({1})))),
              "<p>a</p>\n<p>b</p>\n");
}

TEST(StaticText, GlyphsDecodeOnlyThroughAUsableFont) {
    const Bytes text = textTag(1000, glyphs({0}) + useFont(9) + glyphs({1}) + useFont(1) +
                                         glyphs({2, 3, 200, 0}) + useFont(7) + glyphs({0}));
    // No font before the first change, a change to a missing id, indices beyond the font, a
    // font without codes: none writes anything, and the glyphs around them still decode.
    EXPECT_EQ(convertBody(movie(abc + font(7, 3) + text)), "<p>ca</p>\n");
}

TEST(StaticText, TextIdNamingAFontStartsInThatFont) {
    EXPECT_EQ(convertBody(movie(abc + textTag(1, glyphs({1, 0})))), "<p>ba</p>\n");
}

TEST(StaticText, FontInfoSuppliesCodesOfTagFont) {
    EXPECT_EQ(convertBody(movie(font(3, 2) + fontInfo(3, {'x', 'y'}, false, false) +
                                textTag(1000, useFont(3) + glyphs({1, 0})))),
              "<p>yx</p>\n");
}

TEST(StaticText, Version5WritesRawCodes) {
    const Bytes tags = font2(1, {0x1A2, 'A', '<', 0, 0xE9}) + textTag(1, glyphs({0, 1, 2, 3, 4}));
    EXPECT_EQ(convertBody(movie(tags, {.version = 5})), std::string("<p>\x01\xA2"
                                                                    "A<") +
                                                            '\0' + "\xE9</p>\n");
}

TEST(StaticText, Version6WritesEscapedUtf8) {
    const Bytes tags =
        font2(1, {'<', 0xE9, 13, 0, '&', 0x20AC}) + textTag(1, glyphs({0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(convertBody(movie(tags, {.version = 6})),
              "<p>&lt;\xC3\xA9<br>&amp;\xE2\x82\xAC</p>\n");
}

TEST(StaticText, LinksOnlyWritesNothing) {
    const Bytes tags = abc + textTag(1, y(100) + glyphs({0}) + y(200) + glyphs({1}));
    EXPECT_EQ(convertBody(movie(tags), [](MovieConverter& c) { c.setLinksOnly(); }), "");
}

TEST(StaticText, StyleFieldsSizedByTag) {
    // Colour, x offset and text height are stepped over; the colour has 4 bytes in TagText2.
    const TextStyle all{.fontId = 1, .color = 0x80112233, .x = 5, .y = 100};
    const TextStyle next{.fontId = {}, .color = 0x44556677, .x = 9, .y = 200};
    for (bool withAlpha : {false, true}) {
        const Bytes records =
            styleRecord(all, withAlpha) + glyphs({0}) + styleRecord(next, withAlpha) + glyphs({1});
        EXPECT_EQ(convertBody(movie(abc + textTag(1000, records, 8, 8, withAlpha))),
                  "<p>a<br>b</p>\n")
            << "withAlpha " << withAlpha;
    }
}

TEST(StaticText, OddGlyphWidthsAndLeftoverBits) {
    // 5 + 2 bits per glyph: the record ends mid-byte and the next starts on a fresh byte.
    const Bytes records = useFont(1) + glyphRecord({2, 0, 1}, 5, 2) + glyphRecord({1}, 5, 2);
    EXPECT_EQ(convertBody(movie(abc + textTag(1000, records, 5, 2))), "<p>cabb</p>\n");
}

TEST(StaticText, GlyphWidthsAbove32KeepLow32Bits) {
    BitWriter w;
    w.raw(u8(2));
    w.bits((uint64_t{1} << 35) | 2, 40).bits(0xFFFFFFFFFFull, 40);  // index 2, advance
    w.bits(1, 40).bits(0, 40);                                      // index 1
    const Bytes records = useFont(1) + w.bytes();
    EXPECT_EQ(convertBody(movie(abc + textTag(1000, records, 40, 40))), "<p>cb</p>\n");
}

TEST(StaticText, FontsOfOneIdInTwoMoviesDrawTheirOwnCodes) {
    // One converter, two movies of one version: font 1 draws other codes in the second, and
    // what the first movie's text drew in it must not show there.
    MemoryMovieConverter reused;
    for (const char* text : {"first", "other"}) {
        const Bytes m = movie(fontAndText(1, text));
        reused.setInput(m);
        ASSERT_TRUE(reused.convertInput());
        EXPECT_EQ(bodyOf(reused.takePage()), std::string("<p>") + text + "</p>\n");
    }
}

TEST(StaticText, SampleHelperShowsLines) {
    EXPECT_EQ(convertBody(movie(fontAndLines(4, {"one", "two"}))), "<p>one<br>two</p>\n");
}

}  // namespace
