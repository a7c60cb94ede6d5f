// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "movie/utf8.h"
#include "tests/support/converter_probe.h"

using reelscan::MovieConverter;
using reelscan::test::ConverterProbe;

namespace {

std::string escaped(std::string_view s) {
    ConverterProbe c;
    c.putEscapedString(s);
    return c.page();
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

TEST(HtmlOutput, EscapedCharLooksOnlyAtTheLowByte) {
    // Records the raw argument of every putChar so a value outside a byte would show.
    class Recorder : public ConverterProbe {
    public:
        std::vector<int> chars;

    protected:
        void putChar(int c) override {
            chars.push_back(c);
            ConverterProbe::putChar(c);
        }
    };
    Recorder r;
    r.putEscapedChar(0x13C);  // low byte '<'
    r.putEscapedChar(0x10D);  // low byte carriage return
    r.putEscapedChar(-1);     // low byte 0xFF
    r.putEscapedChar(0x141);  // low byte 'A'
    EXPECT_EQ(r.page(),
              "&lt;<br>\xFF"
              "A");
    EXPECT_EQ(r.chars, (std::vector<int>{0xFF, 0x41}));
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
