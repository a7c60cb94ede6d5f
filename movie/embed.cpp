#include "movie/embed.h"

#include "movie/memory_movie_converter.h"

namespace reelscan {

Conversion convertToHtml(std::string_view movie, const ConvertOptions& options) {
    MemoryMovieConverter converter(movie);
    if (options.content == Content::TextOnly) converter.setTextOnly();
    if (options.content == Content::LinksOnly) converter.setLinksOnly();
    converter.setPrefixes(options.prefixes);
    converter.setSuffixes(options.suffixes);

    Conversion result;
    result.ok = converter.convertInput();
    result.page = converter.page();
    result.diagnostics = converter.diagnostics();
    return result;
}

}  // namespace reelscan
