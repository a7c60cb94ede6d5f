// SPDX-License-Identifier: MIT
#include "movie/embed.h"

#include <memory>
#include <new>

#include "movie/conversion_stream.h"
#include "movie/memory_movie_converter.h"
#include "movie/uri_resolver.h"
#include "movie/utf8.h"

namespace reelscan {

namespace {

/// Forwards every event to the HTML writer and hands what the page shows to a receiver as
/// items: the structured twin of the page, built from the same events. Once the page passes
/// its limit the conversion fails, so nothing more is handed over.
class RecordingSink final : public PageSink {
public:
    RecordingSink(PageSink& page, const MemoryMovieConverter& converter,
                  ConversionReceiver& receiver, const std::string& baseUrl)
        : page(page), converter(converter), receiver(receiver) {
        if (!baseUrl.empty()) resolver = std::make_unique<UriResolver>(baseUrl);
    }

    void beginPage(uint16_t version) override {
        movieVersion = version;
        receiver.movieVersion(version);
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
        if (!converter.pastPageLimit()) receiver.text(TextKind::StaticText, text);
        text.clear();
        page.endParagraph();
    }
    void paragraph(std::string_view plain) override {
        if (!converter.pastPageLimit()) receiver.text(TextKind::PlainField, plain);
        page.paragraph(plain);
    }
    void markup(std::string_view html) override {
        if (!converter.pastPageLimit()) receiver.text(TextKind::HtmlField, html);
        page.markup(html);
    }
    void link(std::string_view url, LinkSource source) override {
        if (!converter.pastPageLimit()) {
            receiver.link(url, source, resolver ? resolver->resolve(url) : std::nullopt);
        }
        page.link(url, source);
    }

private:
    PageSink& page;
    const MemoryMovieConverter& converter;
    ConversionReceiver& receiver;
    std::unique_ptr<UriResolver> resolver;
    uint16_t movieVersion = 0;
    std::string text;  // the static text being put together
};

/// Hands the page's bytes on to the receiver.
class PageForwarder final : public ByteOutput {
public:
    explicit PageForwarder(ConversionReceiver& receiver) : receiver(receiver) {}
    void putChar(int c) override {
        const char byte = static_cast<char>(c);
        receiver.pageBytes(std::string_view(&byte, 1));
    }
    void putString(std::string_view s) override { receiver.pageBytes(s); }

private:
    ConversionReceiver& receiver;
};

class EmbeddedConverter final : public MemoryMovieConverter {
public:
    EmbeddedConverter(std::string_view movie, const ConvertOptions& options,
                      ConversionReceiver& receiver)
        : MemoryMovieConverter(movie), recorder(htmlWriter(), *this, receiver, options.baseUrl) {
        usePageSink(&recorder);
        if (options.content == Content::TextOnly) setTextOnly();
        if (options.content == Content::LinksOnly) setLinksOnly();
        setPrefixes(options.prefixes);
        setSuffixes(options.suffixes);
        setExtended(options.extended);
        setPageLimit(options.maxPageBytes);
    }

    /// Converts, and gives the result everything but the page and the items.
    Conversion run() {
        Conversion result;
        result.ok = convertInput();
        result.error = failure();
        result.diagnostics = diagnostics();
        const MovieHeader& header = movieHeader();
        if (header.read) {
            result.version = header.version;
            result.compressed = header.compressed;
            result.announcedLength = header.length;
        }
        return result;
    }

    /// Fails a conversion that succeeded, on the caller's account.
    void fail(Conversion& result, ErrorCode code) {
        setFailure(code);
        result.ok = false;
        result.error = code;
        result.diagnostics.push_back("reelscan: error: " + std::string(conversionMessage(code)) +
                                     "\n");
    }

private:
    RecordingSink recorder;
};

/// Keeps the items in the result, up to the limit on what they may hold.
class Collector final : public ConversionReceiver {
public:
    Collector(Conversion& result, const ConvertOptions& options)
        : result(result),
          limit(options.maxResultBytes),
          resolvedExtra(options.baseUrl.empty() ? 0 : options.baseUrl.size()) {}

    void movieVersion(unsigned) override {
        // The items of one page: a conversion tried again hands them over again.
        result.texts.clear();
        result.links.clear();
        held = 0;
        over = false;
    }
    void pageBytes(std::string_view) override {}
    void text(TextKind kind, std::string_view text) override {
        if (admit(text.size())) result.texts.push_back({kind, std::string(text)});
    }
    void link(std::string_view url, LinkSource source,
              const std::optional<std::string>& resolved) override {
        const size_t bytes = resolvedExtra ? 2 * url.size() + resolvedExtra : url.size();
        if (admit(bytes)) result.links.push_back({source, std::string(url), resolved});
    }
    bool overLimit() const { return over; }

private:
    /// Whether an item of `bytes` still fits; once one does not, none does, and what was kept
    /// goes at once.
    bool admit(size_t bytes) {
        if (over) return false;
        held += bytes + 32;
        if (limit == 0 || held <= limit) return true;
        over = true;
        result.texts = {};
        result.links = {};
        return false;
    }

    Conversion& result;
    const size_t limit;
    const size_t resolvedExtra;
    size_t held = 0;
    bool over = false;
};

}  // namespace

Conversion convertToHtml(std::string_view movie, const ConvertOptions& options) {
    Conversion items;
    Collector collector(items, options);
    EmbeddedConverter converter(movie, options, collector);
    Conversion result = converter.run();
    result.page = converter.takePage();
    if (result.ok && collector.overLimit()) converter.fail(result, ErrorCode::ResultsTooLarge);
    if (result.ok) {
        result.texts = std::move(items.texts);
        result.links = std::move(items.links);
    } else {
        // Memory running out midway is the one failure that can leave part of a page behind.
        result.page.clear();
    }
    return result;
}

Conversion convertStreaming(std::string_view movie, const ConvertOptions& options,
                            ConversionReceiver& receiver) {
    PageForwarder forwarder(receiver);
    EmbeddedConverter converter(movie, options, receiver);
    converter.streamPage(&forwarder);
    return converter.run();
}

}  // namespace reelscan
