// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/convert.h"
#include "tests/support/converter_probe.h"
#include "tests/support/movie_builder.h"

using namespace reelscan::test;
using reelscan::MovieConverter;
using reelscan::test::ConverterProbe;

namespace {

using Configure = std::function<void(MovieConverter&)>;
const Configure defaults = [](MovieConverter&) {};
const Configure linksOnly = [](MovieConverter& c) { c.setLinksOnly(); };
const Configure textOnly = [](MovieConverter& c) { c.setTextOnly(); };

// The three strings are the expected pages under `defaults`, `linksOnly` and `textOnly`, in that
// order. The cases fill them by position, so a reordering here would silently swap expectations.
struct FieldCase {
    const char* name;
    EditField field;
    std::string page, pageLinksOnly, pageTextOnly;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `FieldCase`; without it a failure would show the parameter as raw bytes.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class EditFields : public testing::TestWithParam<FieldCase> {};

TEST_P(EditFields, WriteTheirInitialTextUnderEachSwitch) {
    const FieldCase& c = GetParam();
    const Bytes m = movie(editText(c.field));
    EXPECT_EQ(convertBody(m, defaults), c.page);
    EXPECT_EQ(convertBody(m, linksOnly), c.pageLinksOnly);
    EXPECT_EQ(convertBody(m, textOnly), c.pageTextOnly);
}

// Plain text is escaped, wrapped in a paragraph and has its carriage return turned into a break,
// while HTML text passes through as it stands, even with links only. Empty text still writes its
// paragraph or newline, unlike a password field or one with no text flag, which write nothing.
// `NoTextFlag` puts markup in the variable name, so taking that name for the text would show on
// the page. Case names become test name suffixes and must be unique, with no spaces.
INSTANTIATE_TEST_SUITE_P(
    Fields, EditFields,
    testing::Values(
        FieldCase{"Plain",
                  {.text = "a<b & \"c\"\r"},
                  "<p>a&lt;b &amp; &quot;c&quot;<br></p>\n",
                  "",
                  "<p>a&lt;b &amp; &quot;c&quot;<br></p>\n"},
        FieldCase{"PlainEmpty", {.text = ""}, "<p></p>\n", "", "<p></p>\n"},
        FieldCase{"Html",
                  {.text = "<b>bold</b> &amp;", .html = true},
                  "<b>bold</b> &amp;\n",
                  "<b>bold</b> &amp;\n",
                  "<b>bold</b> &amp;\n"},
        FieldCase{"HtmlEmpty", {.text = "", .html = true}, "\n", "\n", "\n"},
        FieldCase{"Password", {.text = "secret", .password = true}, "", "", ""},
        FieldCase{
            "HtmlPassword", {.text = "<b>secret</b>", .html = true, .password = true}, "", "", ""},
        FieldCase{"NoTextFlag",
                  {.text = std::nullopt, .html = true, .variable = "<p>not text</p>"},
                  "",
                  "",
                  ""}),
    [](const testing::TestParamInfo<FieldCase>& info) { return info.param.name; });

/// The body of the single tag `tagBytes`, without its record header.
Bytes bodyOfTag(const Bytes& tagBytes) {
    // The low six bits of the first byte hold the short length; 63 there marks the long form,
    // whose header is 6 bytes instead of 2.
    const bool longForm = (static_cast<uint8_t>(tagBytes[0]) & 0x3F) == 0x3F;
    return tagBytes.substr(longForm ? 6 : 2);
}

TEST(EditFields, OptionalGroupsAreSteppedOverAndOnlyTheColourIsLookedAt) {
    // Every combination of font, colour, maximum length and layout.
    for (int groups = 0; groups < 16; ++groups) {
        // The four low bits of `groups` each switch one optional group on, so 5 gives a font and a
        // maximum length.
        EditField f{.text = "hello", .variable = "name"};
        f.font = groups & 1;
        f.color = groups & 2;
        f.maxLength = groups & 4;
        f.layout = groups & 8;
        const Bytes body = bodyOfTag(editText(f));
        ConverterProbe c;
        c.beginReading(body, 6);
        c.handleEditText();
        EXPECT_EQ(c.page(), "<p>hello</p>\n") << groups;
        // Ending exactly at the end of the body shows that each group present was stepped over by
        // its full width.
        EXPECT_EQ(c.cursor(), body.size()) << groups;
        // All but the character id, the font fields, the maximum length and the layout.
        const uint64_t skipped = 2 + (f.font ? 4 : 0) + (f.maxLength ? 2 : 0) + (f.layout ? 9 : 0);
        // The colour's 4 bytes are not subtracted, as they count as looked at. With all groups on,
        // `skipped` is 2 + 4 + 2 + 9 = 17.
        EXPECT_EQ(c.bytesLookedAt(), body.size() - skipped) << groups;
        // The 19 bytes are 4 of font, 4 of colour, 2 of maximum length and 9 of layout.
        if (groups == 15) {
            // 19 bytes of optional groups lie between the flags and the variable name.
            EXPECT_EQ(
                body.size() - bodyOfTag(editText({.text = "hello", .variable = "name"})).size(),
                19u);
        }
    }
}

TEST(EditFields, FieldCutShortByTheDataWritesAnEmptyParagraph) {
    // Flags say text follows, but the data ends inside the layout: the rest reads as zeros.
    const Bytes body = bodyOfTag(editText({.text = "hello", .layout = true}));
    // The variable name `field` and the text `hello` take 6 bytes each with their zero bytes, so
    // cutting 20 also removes 8 of the 9 layout bytes. A longer name or text here would need a new
    // count.
    const Bytes cut = body.substr(0, body.size() - 20);
    ConverterProbe c;
    c.beginReading(cut, 6);
    c.handleEditText();
    EXPECT_EQ(c.page(), "<p></p>\n");
}

TEST(EditFields, SwitchesOnAPageWithTextFieldsAndLinks) {
    const Bytes m =
        movie(editText({.text = "Hello"}) + actionsTag({urlAction("http://example.com")}) +
              editText({.text = "<i>x</i>", .html = true}) +
              initActionsTag(2, {pushStrings({"menu.html", "label"})}));
    const std::string link1 = "<a href=\"http://example.com\">http://example.com</a>\n";
    const std::string link2 = "<a href=\"menu.html\">menu.html</a>\n";
    // Output follows tag order, and of the two pushed strings only `menu.html` becomes a link. The
    // HTML field survives both switches.
    EXPECT_EQ(convertBody(m, defaults), "<p>Hello</p>\n" + link1 + "<i>x</i>\n" + link2);
    EXPECT_EQ(convertBody(m, linksOnly), link1 + "<i>x</i>\n" + link2);
    EXPECT_EQ(convertBody(m, textOnly), "<p>Hello</p>\n<i>x</i>\n");
}

}  // namespace
