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

#include <string>
#include <string_view>
#include <vector>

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
};

struct Conversion {
    /// True when the page was written; a failed conversion leaves `page` empty.
    bool ok = false;
    /// The whole HTML page.
    std::string page;
    /// Each diagnostic as one line, "reelscan: " followed by the message and a line feed.
    std::vector<std::string> diagnostics;
};

/// Converts the movie in `movie` (the bytes of a whole QMV file). Safe on any input: damaged or
/// hostile movies fail or convert, they never read outside `movie`. Calls on different threads
/// share nothing.
Conversion convertToHtml(std::string_view movie, const ConvertOptions& options = {});

}  // namespace reelscan
