// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "movie/html_writer.h"
#include "movie/utf8.h"
#include "tests/support/converter_probe.h"

using reelscan::ByteOutput;
using reelscan::HtmlWriter;
using reelscan::test::ConverterProbe;

namespace {

/// The page's bytes, as they arrive.
class PageBytes final : public ByteOutput {
public:
    void putChar(int c) override { text.push_back(static_cast<char>(c)); }
    void putString(std::string_view s) override { text.append(s); }

    std::string text;
};

/// `s` as the writer escapes it in a paragraph.
std::string escaped(std::string_view s) {
    PageBytes page;
    HtmlWriter(page, {}).paragraph(s);
    const std::string_view open = "<p>", close = "</p>\n";
    EXPECT_TRUE(page.text.starts_with(open) && page.text.ends_with(close)) << page.text;
    return page.text.substr(open.size(), page.text.size() - open.size() - close.size());
}

std::string utf8(uint16_t code) {
    char out[3];
    return std::string(out, reelscan::encodeUtf8(code, out));
}

}  // namespace

TEST(HtmlOutput, EscapesExactlyTheFiveBytesInPlace) {
    EXPECT_EQ(escaped("a<b>&\"c'\td\r\ne"), "a&lt;b&gt;&amp;&quot;c'\td<br>\ne");
    EXPECT_EQ(escaped(""), "");
    EXPECT_EQ(escaped("&&"), "&amp;&amp;");
    // High bytes, UTF-8 sequences among them, pass unchanged.
    EXPECT_EQ(escaped("\xC3\xA9<\xFF\x80"), "\xC3\xA9&lt;\xFF\x80");
}

TEST(HtmlOutput, EscapesAtEveryPlaceOfTheWordsScannedWhole) {
    // Each byte that needs escaping, and its neighbours in value, at every place of strings that
    // span a few eight-byte words, after any head; each string escaped byte by byte as well.
    for (const char special : {'\r', '"', '&', '<', '>', '\x0C', '!', '%', '=', '?', '\x8D'}) {
        for (size_t length = 1; length <= 27; ++length) {
            for (size_t at = 0; at < length; ++at) {
                std::string s(length, 'x');
                s[at] = special;
                if (at + 2 < length) s[length - 1] = '<';
                std::string expected;
                for (const char c : s) expected += escaped(std::string(1, c));
                EXPECT_EQ(escaped(s), expected) << length << " " << at << " " << int{special};
            }
        }
    }
}

TEST(HtmlOutput, ParagraphFollowsTheTextSwitch) {
    ConverterProbe on;
    on.putParagraph("x<y");
    on.putParagraph("");
    EXPECT_EQ(on.page(), "<p>x&lt;y</p>\n<p></p>\n");

    ConverterProbe off;
    off.setLinksOnly();
    off.putParagraph("x<y");
    EXPECT_EQ(off.page(), "");
}

TEST(Utf8, FormsAtEveryLengthBoundary) {
    EXPECT_EQ(utf8(0), std::string(1, '\0'));
    EXPECT_EQ(utf8(0x41), "A");
    EXPECT_EQ(utf8(0x7F), "\x7F");
    EXPECT_EQ(utf8(0x80), "\xC2\x80");
    EXPECT_EQ(utf8(0x7FF), "\xDF\xBF");
    EXPECT_EQ(utf8(0x800), "\xE0\xA0\x80");
    EXPECT_EQ(utf8(0xD800), "\xED\xA0\x80");  // a surrogate is encoded like its neighbours
    EXPECT_EQ(utf8(0xFFFF), "\xEF\xBF\xBF");
}
