// SPDX-License-Identifier: MIT
// Text under extended reading: third-form fonts join the font table, edit fields with a font
// class are read through it, and nothing changes without the switch.
#include <gtest/gtest.h>

#include "tests/support/convert.h"
#include "tests/support/movie_builder.h"

using namespace reelscan;
using namespace reelscan::test;

namespace {

void extended(MovieConverter& c) { c.setExtended(true); }

/// A text tag drawing glyphs 0, 1, 2 of font `id`.
Bytes textIn(uint16_t id) {
    return textTag(1000, styleRecord({.fontId = id}, false) + glyphRecord({0, 1, 2}, 8, 8));
}

struct FontCase {
    const char* name;
    Bytes tags;
    const char* plain;     // the body without the switch
    const char* extended;  // and with it
};

void PrintTo(const FontCase& c, std::ostream* os) { *os << c.name; }

class ThirdFormFonts : public testing::TestWithParam<FontCase> {};

TEST_P(ThirdFormFonts, DecodeTextOnlyWithTheSwitch) {
    const FontCase& c = GetParam();
    EXPECT_EQ(convertBody(movie(c.tags)), c.plain);
    EXPECT_EQ(convertBody(movie(c.tags), extended), c.extended);
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, ThirdFormFonts,
    testing::Values(
        FontCase{"Plain", font3(7, {'a', 'b', 'c'}) + textIn(7), "<p></p>\n", "<p>abc</p>\n"},
        FontCase{"WideOffsets", font3(7, {'a', 'b', 'c'}, 0, true) + textIn(7), "<p></p>\n",
                 "<p>abc</p>\n"},
        // Layout data after the code table, with the layout flag clear, is not read.
        FontCase{"BytesAfterTheCodeTable", font3(7, {'a', 'b', 'c'}, 5558) + textIn(7), "<p></p>\n",
                 "<p>abc</p>\n"},
        // One table for every font form: the first definition of an id wins, either way.
        FontCase{"EarlierTagFont2Wins",
                 font2(7, {'x', 'y', 'z'}) + font3(7, {'a', 'b', 'c'}) + textIn(7), "<p>xyz</p>\n",
                 "<p>xyz</p>\n"},
        FontCase{"LaterTagFont2Loses",
                 font3(7, {'a', 'b', 'c'}) + font2(7, {'x', 'y', 'z'}) + textIn(7), "<p>xyz</p>\n",
                 "<p>abc</p>\n"},
        // Font-information tags replace its codes like those of any registered font.
        FontCase{"FontInfoReplacesItsCodes",
                 font3(7, {'a', 'b', 'c'}) + fontInfo(7, {'d', 'e', 'f'}, false, true) + textIn(7),
                 "<p></p>\n", "<p>def</p>\n"},
        // The outline check of TagFont2 holds: an outline ending off the code table registers
        // nothing.
        FontCase{"OutlineOffTheCodeTable",
                 tag(TagFont3, u16(7) + u8(0x04) + u8(0) + u8(0) + u16(1) + u16(4) + u16(5) +
                                   emptyOutline() + u16('a')) +
                     textIn(7),
                 "<p></p>\n", "<p></p>\n"}),
    [](const testing::TestParamInfo<FontCase>& info) { return info.param.name; });

struct FieldCase {
    const char* name;
    EditField field;
    const char* plain;     // the body without the switch, when it is worth stating
    const char* extended;  // and with it
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class FieldsWithAFontClass : public testing::TestWithParam<FieldCase> {};

TEST_P(FieldsWithAFontClass, AreReadThroughTheirClassOnlyWithTheSwitch) {
    const FieldCase& c = GetParam();
    if (c.plain != nullptr) {
        EXPECT_EQ(convertBody(movie(editText(c.field))), c.plain);
    }
    EXPECT_EQ(convertBody(movie(editText(c.field)), extended), c.extended);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, FieldsWithAFontClass,
    testing::Values(
        // Without the switch the class is taken for the variable name and the height for the
        // initial text, as before.
        FieldCase{"ClassAlone",
                  {.text = "hi", .fontClass = "x", .variable = "v"},
                  "<p>\xF0</p>\n",
                  "<p>hi</p>\n"},
        FieldCase{"ClassAndFontId",
                  {.text = "a<b", .font = true, .fontClass = "Serif"},
                  nullptr,
                  "<p>a&lt;b</p>\n"},
        FieldCase{"EveryGroup",
                  {.text = "<b>all</b>",
                   .html = true,
                   .font = true,
                   .fontClass = "",
                   .color = true,
                   .maxLength = true,
                   .layout = true},
                  nullptr,
                  "<b>all</b>\n"},
        FieldCase{"Password", {.text = "secret", .password = true, .fontClass = "Sans"}, "", ""},
        // A field without a class reads the same either way.
        FieldCase{
            "FontWithoutClass", {.text = "same", .font = true}, "<p>same</p>\n", "<p>same</p>\n"}),
    [](const testing::TestParamInfo<FieldCase>& info) { return info.param.name; });

}  // namespace
