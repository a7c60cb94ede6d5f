// SPDX-License-Identifier: MIT
// Converting a movie held in memory, for programs that link the converter instead of running
// the command-line tool: a crawler, an indexer, a server.
//
//     reelscan::ConvertOptions options;
//     options.content = reelscan::Content::LinksOnly;
//     options.prefixes = "mailto";
//     reelscan::Conversion result = reelscan::convertToHtml(movieBytes, options);
//     if (result.ok) index(result.page);
//
// The page is exactly what the command-line tool writes for the same movie and switches. It is
// untrusted content: the markup of HTML edit fields, and the raw character codes of static text
// in movies below version 6, are copied into it unescaped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Installed headers include each other by file name.
#include "error_code.h"
#include "page_sink.h"

namespace reelscan {

/// What the page holds besides the markup of HTML edit fields, which is written in every case.
enum class Content {
    TextAndLinks,  // the default of the command line
    TextOnly,      // -t
    LinksOnly,     // -l
};

struct ConvertOptions {
    Content content = Content::TextAndLinks;
    /// Extra link prefixes, as the value of -p: entries separated by '|'; empty for none.
    std::string prefixes;
    /// Extra link suffixes, as the value of -s: entries separated by '|'; empty for none.
    std::string suffixes;
    /// Read the later forms of movies as -x does: third-form fonts, the string tables of
    /// compiled-script blocks, and well-formed web addresses the filter would drop.
    bool extended = false;
    /// The largest page accepted, in bytes; 0 for no limit. A conversion whose page would
    /// exceed it stops writing (and collecting texts and links), fails with the diagnostic
    /// "reelscan: error: page larger than the limit" and leaves `page` empty.
    size_t maxPageBytes = 0;
    /// The most the texts and links of convertToHtml may hold, in bytes; 0 for no limit. Each
    /// item counts the bytes of its text or URL and 32 for its place in the list, and each link
    /// with a base URL also the URL's and the base's bytes again (at least what its resolved
    /// form holds). A conversion whose results would exceed it stops collecting them, fails
    /// with ErrorCode::ResultsTooLarge and the diagnostic "reelscan: error: results larger
    /// than the limit", and leaves page, texts and links empty.
    size_t maxResultBytes = 0;
    /// The URL the movie was fetched from: each link's `resolved` is the link resolved against
    /// it. Empty for none. The page does not change.
    std::string baseUrl;
};

struct TextItem {
    TextKind kind = TextKind::StaticText;
    /// The text as the movie stores it, unescaped: for static text, the characters of its
    /// glyphs (UTF-8 from version 6, the raw character codes below it) with a line feed where
    /// the page has a line break; for fields, the initial text's bytes.
    std::string text;
};

struct LinkItem {
    LinkSource source = LinkSource::FrameActions;
    /// The link as the movie stores it, unescaped.
    std::string url;
    /// `url` resolved against the options' `baseUrl` as RFC 3986 section 5 resolves a reference
    /// (strict parsing); none without an absolute base URL, or when `url` is not a URI
    /// reference (a space, a raw byte outside ASCII).
    std::optional<std::string> resolved;
};

struct Conversion {
    /// True when the page was written; a failed conversion leaves `page` empty.
    bool ok = false;
    /// Why the conversion failed; None when it succeeded.
    ErrorCode error = ErrorCode::None;
    /// The whole HTML page.
    std::string page;
    /// Each diagnostic as one line, "reelscan: " followed by the message and a line feed. A
    /// failed conversion has exactly one: "reelscan: error: " followed by
    /// conversionMessage(error).
    std::vector<std::string> diagnostics;
    /// The movie's version, whether its body was compressed, and the length its header
    /// announces; 0 and false when the header could not be read.
    unsigned version = 0;
    bool compressed = false;
    uint64_t announcedLength = 0;
    /// What the page shows, in page order: the same items, under the same switches.
    std::vector<TextItem> texts;
    std::vector<LinkItem> links;
};

/// The most bytes of a QMV file a conversion can use, known from its first 8 bytes (`head`
/// may hold more; with fewer, 8): the announced length of a plain movie, and for a compressed
/// one the header and the longest stream that can inflate to the announced length. Bytes past
/// it never change a conversion, so a caller may stop reading the file there.
uint64_t movieBytesUsed(std::string_view head);

/// Converts the movie in `movie` (the bytes of a whole QMV file). Safe on any input: damaged or
/// hostile movies fail or convert, they never read outside `movie`. Calls on different threads
/// share nothing.
Conversion convertToHtml(std::string_view movie, const ConvertOptions& options = {});

}  // namespace reelscan
