// SPDX-License-Identifier: MIT
// HtmlWriter: the page sink that writes the HTML page. Every word of HTML the tool writes, the
// escaping of text and the encoding of glyph codes live here and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "movie/page_sink.h"

namespace reelscan {

class HtmlWriter final : public PageSink {
public:
    struct Settings {
        /// Anchors escaped byte by byte, the reference of the shortcut that escapes sixteen
        /// bytes at a time; the page is the same either way.
        bool referencePaths = false;
    };

    /// Writes the page through `out`, which must outlive the writer.
    HtmlWriter(ByteOutput& out, Settings settings) : out(out), settings(settings) {}

    /// The frame up to "<body>\n"; the charset line only from version 6.
    void beginPage(uint16_t version) override;
    void endPage() override;
    void beginParagraph() override;
    /// From version 6 each code as escaped UTF-8 (code 0 writes nothing); below it each code as
    /// its raw bytes, unescaped: the high byte first when there is one.
    void glyphCodes(const uint16_t* codes, size_t count) override;
    /// The bytes glyphCodes writes for each code, for the movie's version.
    bool glyphForms(const uint16_t* codes, size_t count, GlyphForm* forms) override;
    void glyphText(std::string_view text) override;
    void lineBreak() override;
    void endParagraph() override;
    void paragraph(std::string_view text) override;
    void markup(std::string_view html) override;
    /// `<a href="URL">URL</a>` and a line feed, the link escaped in both places.
    void link(std::string_view url, LinkSource source) override;

    /// The version glyph codes are written for, when a fragment is read without a page.
    void useVersion(uint16_t version) { movieVersion = version; }

    /// What byte `c` is written as in the page (five bytes become entities or "<br>"), or
    /// empty when it stands for itself.
    static constexpr std::string_view escapeOf(uint8_t c) {
        switch (c) {
            case '\r':
                return "<br>";
            case '"':
                return "&quot;";
            case '&':
                return "&amp;";
            case '<':
                return "&lt;";
            case '>':
                return "&gt;";
            default:
                return {};
        }
    }

private:
    ByteOutput& out;
    const Settings settings;
    uint16_t movieVersion = 0;
    /// A paragraph or an anchor being put together to go out in one call; kept so its
    /// capacity serves the whole movie.
    std::string assembly;
};

}  // namespace reelscan
