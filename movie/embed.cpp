// SPDX-License-Identifier: MIT
#include "movie/embed.h"

#include "movie/memory_movie_converter.h"
#include "movie/uri_resolver.h"
#include "movie/utf8.h"

namespace reelscan {

namespace {

/// Forwards every event to the HTML writer and keeps what the page shows as items: the
/// structured twin of the page, built from the same events.
class RecordingSink final : public PageSink {
public:
    RecordingSink(PageSink& page, Conversion& result) : page(page), result(result) {}

    void beginPage(uint16_t version) override {
        // The items of one page: a conversion tried again records them again.
        result.texts.clear();
        result.links.clear();
        movieVersion = version;
        page.beginPage(version);
    }
    void endPage() override { page.endPage(); }
    void beginParagraph() override {
        text.clear();
        page.beginParagraph();
    }
    void glyphCodes(const uint16_t* codes, size_t count) override {
        for (size_t i = 0; i < count; ++i) {
            const uint16_t code = codes[i];
            if (movieVersion >= 6) {
                if (code != 0) appendUtf8(text, code);  // code 0 shows nothing on the page
            } else {
                if (code > 0xFF) text.push_back(static_cast<char>(code >> 8));
                text.push_back(static_cast<char>(code & 0xFF));
            }
        }
        page.glyphCodes(codes, count);
    }
    void lineBreak() override {
        text.push_back('\n');
        page.lineBreak();
    }
    void endParagraph() override {
        result.texts.push_back({TextKind::StaticText, std::move(text)});
        text.clear();
        page.endParagraph();
    }
    void paragraph(std::string_view plain) override {
        result.texts.push_back({TextKind::PlainField, std::string(plain)});
        page.paragraph(plain);
    }
    void markup(std::string_view html) override {
        result.texts.push_back({TextKind::HtmlField, std::string(html)});
        page.markup(html);
    }
    void link(std::string_view url, LinkSource source) override {
        result.links.push_back({source, std::string(url), std::nullopt});
        page.link(url, source);
    }

private:
    PageSink& page;
    Conversion& result;
    uint16_t movieVersion = 0;
    std::string text;  // the static text being put together
};

class EmbeddedConverter final : public MemoryMovieConverter {
public:
    EmbeddedConverter(std::string_view movie, Conversion& result)
        : MemoryMovieConverter(movie), recorder(htmlWriter(), result) {
        usePageSink(&recorder);
    }
    using MovieConverter::movieHeader;

private:
    RecordingSink recorder;
};

}  // namespace

Conversion convertToHtml(std::string_view movie, const ConvertOptions& options) {
    Conversion result;
    EmbeddedConverter converter(movie, result);
    if (options.content == Content::TextOnly) converter.setTextOnly();
    if (options.content == Content::LinksOnly) converter.setLinksOnly();
    converter.setPrefixes(options.prefixes);
    converter.setSuffixes(options.suffixes);
    converter.setExtended(options.extended);
    converter.setPageLimit(options.maxPageBytes);

    result.ok = converter.convertInput();
    result.error = converter.failure();
    result.page = converter.takePage();
    result.diagnostics = converter.diagnostics();
    const MovieHeader& header = converter.movieHeader();
    if (header.read) {
        result.version = header.version;
        result.compressed = header.compressed;
        result.announcedLength = header.length;
    }
    if (!result.ok) {
        // Memory running out midway is the one failure that can leave part of a page behind.
        result.page.clear();
        result.texts.clear();
        result.links.clear();
    }
    if (!options.baseUrl.empty() && !result.links.empty()) {
        const UriResolver resolver(options.baseUrl);
        for (LinkItem& link : result.links) link.resolved = resolver.resolve(link.url);
    }
    return result;
}

}  // namespace reelscan
