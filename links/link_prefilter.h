// SPDX-License-Identifier: MIT
// The cheapest refusal of the link filter, for callers that find candidates by the thousand: a
// string that can neither pass as an address (it does not begin with "http") nor end with a
// built-in suffix, while no -p or -s list is given, is refused by the filter whatever else it
// holds, strict addresses of extended reading included.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "movie/movie_converter.h"

namespace reelscan {

/// Bytes that some built-in suffix ends with, in either case.
inline constexpr std::array<bool, 256> builtinSuffixLastBytes = [] {
    std::array<bool, 256> last{};
    std::string_view rest = BUILTIN_SUFFIXES;
    while (!rest.empty()) {
        const size_t bar = std::min(rest.find('|'), rest.size());
        const char c = rest[bar - 1];
        last[static_cast<uint8_t>(c)] = true;
        if (c >= 'a' && c <= 'z') last[static_cast<uint8_t>(c - 'a' + 'A')] = true;
        rest.remove_prefix(std::min(bar + 1, rest.size()));
    }
    return last;
}();

/// False only for a candidate the filter refuses when no prefix or suffix list is given
/// (`noLists`).
inline bool mayBeLink(std::string_view s, bool noLists) {
    if (s.empty()) return false;
    if (!noLists || builtinSuffixLastBytes[static_cast<uint8_t>(s.back())]) return true;
    const auto is = [&s](size_t i, char lower) { return (s[i] | 0x20) == lower; };
    return s.size() >= 4 && is(0, 'h') && is(1, 't') && is(2, 't') && is(3, 'p');
}

}  // namespace reelscan
