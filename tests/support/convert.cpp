// SPDX-License-Identifier: MIT
#include "tests/support/convert.h"

namespace reelscan::test {

// Runs one conversion over a movie in memory and gathers its outcome for a test to inspect. The
// optional hook sees the converter before it runs, and results are collected only afterwards.
Converted convertMovie(std::string_view movie,
                       const std::function<void(MovieConverter&)>& configure) {
    MemoryMovieConverter converter(movie);
    if (configure) configure(converter);
    Converted result;
    result.ok = converter.convertInput();
    result.error = converter.failure();
    result.page = converter.takePage();
    result.diagnostics = converter.diagnostics();
    return result;
}

std::string bodyOf(const std::string& page) {
    const std::string open = "<body>\n";
    const size_t start = page.find(open);
    // Searching from the back finds the last closing tag, so the same text inside the body does
    // not cut it short.
    const size_t end = page.rfind("</body>\n");
    if (start == std::string::npos || end == std::string::npos || end < start) return page;
    return page.substr(start + open.size(), end - start - open.size());
}

std::string convertBody(std::string_view movie,
                        const std::function<void(MovieConverter&)>& configure) {
    return bodyOf(convertMovie(movie, configure).page);
}

}  // namespace reelscan::test
