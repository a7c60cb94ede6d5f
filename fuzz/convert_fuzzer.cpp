// SPDX-License-Identifier: MIT
// Fuzz target: one whole conversion of an in-memory movie.
//
// Input layout: the first byte chooses the switches, the rest is the movie.
//   bits 0-1  1: -l (links only), 2: -t (text only), 3: -x (extended reading), 0: none
//   bits 2-4  the -p list, from `prefixLists`
//   bits 5-7  the -s list, from `suffixLists`
//
// Beyond "no crash, no sanitizer report, no hang", the target checks what every conversion
// promises whatever the movie holds, and aborts when a promise is broken.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "movie/memory_movie_converter.h"

namespace {

// The lists include the awkward shapes: empty entries, a lone bar, entries that are prefixes
// of one another, upper case, one long entry.
constexpr std::string_view prefixLists[8] = {
    "",
    "ftp://",
    "mailto:|news:",
    "|",
    "javascript:|asfunction:|event:",
    "http://|https://|HTTP",
    "a|ab|abc||",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
};
constexpr std::string_view suffixLists[8] = {
    "", "txt", "|", "pdf|zip|exe", "HTM|Qmv", ".cgi|.pl||", "x", "s|ss|sss",
};

/// The converter with the work-bound accounting it keeps inside open for inspection.
class InspectedConverter : public reelscan::MemoryMovieConverter {
public:
    using MemoryMovieConverter::MemoryMovieConverter;
    using MovieConverter::bytesLookedAt;
    using MovieConverter::loadedLength;
    using MovieConverter::lookLimit;
};

void require(bool promise, const char* what) {
    if (promise) return;
    std::fprintf(stderr, "convert_fuzzer: broken promise: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t options = data[0];
    const std::string_view movie(reinterpret_cast<const char*>(data + 1), size - 1);

    InspectedConverter converter(movie);
    switch (options & 3) {
        case 1:
            converter.setLinksOnly();
            break;
        case 2:
            converter.setTextOnly();
            break;
        case 3:
            converter.setExtended(true);
            break;
        default:
            break;
    }
    converter.setPrefixes(prefixLists[options >> 2 & 7]);
    converter.setSuffixes(suffixLists[options >> 5 & 7]);

    const bool ok = converter.convertInput();
    const std::string_view page = converter.page();
    if (ok) {
        require(page.starts_with("<html>\n<head>\n"), "a converted page opens its frame");
        require(page.ends_with("</body>\n</html>\n"), "a converted page is closed");
        require(converter.diagnostics().empty(), "a converted movie reports nothing");
        require(converter.failure() == reelscan::ErrorCode::None, "a converted movie has no code");
    } else {
        require(page.empty(), "a failed conversion writes nothing");
        require(converter.diagnostics().size() == 1, "a failure is reported once");
        require(converter.failure() != reelscan::ErrorCode::None, "a failure has a code");
    }
    require(converter.bytesLookedAt() <= converter.lookLimit(), "work stays within its bound");
    // The densest writer is a glyph record of 1-bit glyphs: 8 escaped characters of at most 6
    // bytes per byte looked at (anchors of quotes give 12 bytes per byte); what a handler
    // finishes after the bound is reached is a few hundred bytes more. This is the page size
    // the README states: 384 times the movie plus 48 MiB.
    require(page.size() <= 48 * converter.lookLimit() + 4096,
            "the page grows at most in proportion to the work bound");
    require(converter.loadedLength() == 0, "the movie is released after the conversion");
    return 0;
}
