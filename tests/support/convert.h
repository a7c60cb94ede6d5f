// SPDX-License-Identifier: MIT
// Runs whole conversions in memory for tests.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "movie/memory_movie_converter.h"

namespace reelscan::test {

struct Converted {
    bool ok = false;
    ErrorCode error = ErrorCode::None;
    std::string page;
    std::vector<std::string> diagnostics;
};

/// Converts `movie` with a fresh in-memory converter, after `configure` (switches, lists).
Converted convertMovie(std::string_view movie,
                       const std::function<void(MovieConverter&)>& configure = {});

/// What the page holds between "<body>\n" and "</body>\n"; the whole page when the frame is
/// not there.
std::string bodyOf(const std::string& page);

/// The page's line for a link to `url` (one that needs no escaping).
inline std::string anchor(std::string_view url) {
    return "<a href=\"" + std::string(url) + "\">" + std::string(url) + "</a>\n";
}

/// Shorthand: the body of `movie`'s page.
std::string convertBody(std::string_view movie,
                        const std::function<void(MovieConverter&)>& configure = {});

}  // namespace reelscan::test
